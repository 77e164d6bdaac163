#pragma once
// Key and cipher objects over the Rijndael algorithm, with the error codes
// its callers test. Only decryption is provided: the stored texts it reads
// are written elsewhere.

#include "services/rijndael_alg_ref.h"

#include <QByteArray>

inline constexpr uint8_t RIJNDAEL_DIR_ENCRYPT = 0;
inline constexpr uint8_t RIJNDAEL_DIR_DECRYPT = 1;
inline constexpr uint8_t RIJNDAEL_MODE_ECB = 1;
inline constexpr uint8_t RIJNDAEL_MODE_CBC = 2;
inline constexpr uint8_t RIJNDAEL_MODE_CFB1 = 3;

inline constexpr int RIJNDAEL_TRUE = 1;
inline constexpr int RIJNDAEL_BAD_KEY_DIR = -1;
inline constexpr int RIJNDAEL_BAD_KEY_MAT = -2;
inline constexpr int RIJNDAEL_BAD_KEY_INSTANCE = -3;
inline constexpr int RIJNDAEL_BAD_CIPHER_STATE = -5;

struct TRijndaelKey
{
    uint8_t direction = RIJNDAEL_DIR_DECRYPT;
    int keyLen = 0;
    // The key as hex text, keyLen / 4 characters.
    QByteArray keyMaterial;
    // Set by the caller before the key is made.
    int blockLen = 128;
    TRijndaelRoundKeys keySched = {};

    TRijndaelKey() = default;
    TRijndaelKey(const TRijndaelKey &) = delete;
    TRijndaelKey &operator=(const TRijndaelKey &) = delete;
    ~TRijndaelKey();
};

struct TRijndaelCipher
{
    uint8_t mode = RIJNDAEL_MODE_CBC;
    int blockLen = 128;
    uint8_t IV[16] = {};
};

// Checks and stores direction and length, converts the first keyLen / 4 hex
// characters into the key and computes the round keys. Returns
// RIJNDAEL_TRUE, or RIJNDAEL_BAD_KEY_DIR, RIJNDAEL_BAD_KEY_MAT (bad length, a
// character that is not a hex digit, or too few of them),
// RIJNDAEL_BAD_KEY_INSTANCE (no key object), or the key schedule's code.
int RijndaelMakeKey(TRijndaelKey *v_Key, uint8_t p_Direction, int p_nKeyLen, const QByteArray &p_KeyMaterial);

// Decrypts p_nInputBits / block length whole blocks (ECB or CBC; CBC XORs
// the first block with the IV). Input and output may be the same buffer.
// Returns the bits processed, RIJNDAEL_BAD_KEY_MAT or
// RIJNDAEL_BAD_CIPHER_STATE.
int RijndaelBlockDecrypt(const TRijndaelCipher *p_Cipher, const TRijndaelKey *p_Key, const uint8_t *p_Input,
                         uint8_t *v_Output, int p_nInputBits);
