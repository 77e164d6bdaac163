#pragma once
// The Rijndael block cipher in byte-oriented form, decryption direction:
// block and key lengths of 128, 192 or 256 bits. State and round keys are 4
// rows of BC columns (BC = block bits / 32); byte n of a block or key goes to
// row n % 4, column n / 4.

#include <cstdint>

inline constexpr int RIJNDAEL_MAXBC = 256 / 32;
inline constexpr int RIJNDAEL_MAXKC = 256 / 32;
inline constexpr int RIJNDAEL_MAXROUNDS = 14;

using TRijndaelRoundKeys = uint8_t[RIJNDAEL_MAXROUNDS + 1][4][RIJNDAEL_MAXBC];

// Rounds for a key and block length in bits: 10, 12 or 14 by the larger of
// the two; 0 for a length other than 128, 192, 256.
int RijndaelRounds(int p_nKeyBits, int p_nBlockBits);

// Expands the key k[4][KC] into the round keys. Returns 0, or -1 for a bad
// key length, -2 for a bad block length, -3 when the pair has no rounds.
int RijndaelKeySched(const uint8_t p_Key[4][RIJNDAEL_MAXKC], int p_nKeyBits, int p_nBlockBits,
                     TRijndaelRoundKeys v_RoundKeys);

// Decrypts one state in place with the round keys of RijndaelKeySched.
// Returns 0, or -1 / -2 / -3 as above.
int RijndaelDecrypt(uint8_t v_State[4][RIJNDAEL_MAXBC], int p_nKeyBits, int p_nBlockBits,
                    const TRijndaelRoundKeys p_RoundKeys);
