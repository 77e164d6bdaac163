/*
 * Implements the decryption direction of Rijndael over a state of 4 rows. The field log tables and
 * both S-boxes are computed once, on first use. The key schedule expands the key into one round
 * key per round plus one, and decryption applies these round keys from last to first. State and
 * round-key bytes are addressed [row][column], with BC columns set by the block length. Each
 * public entry checks the key and block lengths first and returns a negative code instead of
 * working on a bad size.
 */
#include "services/rijndael_alg_ref.h"

#include <algorithm>
#include <cstring>

namespace {

// GF(2^8) arithmetic and the S-boxes, built once from their definitions
// rather than typed in as tables.
struct Tables
{
    // alog[i] holds 3 to the power i and logt inverts it. logt[0] keeps its zero because Mul never
    // looks it up.
    uint8_t logt[256] = {};
    uint8_t alog[256] = {};
    uint8_t s[256] = {};
    uint8_t si[256] = {};
    // Thirty constants cover the longest schedule: a 128-bit key with 256-bit blocks needs 15 * 8
    // = 120 words, 4 taken from the key and the rest made in 29 expansion steps.
    uint8_t rcon[30] = {};

    Tables()
    {
        // 3 generates the multiplicative group.
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            alog[i] = x;
            logt[x] = uint8_t(i);
            // x ^ Xtime(x) multiplies by 3, so x runs 1, 3, 5, 0x0F and so on through all 255
            // nonzero values.
            x = uint8_t(x ^ Xtime(x));
        }
        // 3^255 = 1, so the last entry repeats the first.
        alog[255] = alog[0];
        for (int i = 0; i < 256; ++i) {
            // The inverse of i is 3^(255 - log i); for i = 1 that is alog[0] = 1. Zero has no
            // inverse and maps to 0.
            const uint8_t inv = i == 0 ? 0 : alog[(255 - logt[i]) % 255];
            uint8_t b = inv;
            uint8_t r = 0x63;
            // The affine step XORs 0x63 with the inverse and with its rotations by 1 to 4 bits, so
            // S(0) = 0x63.
            for (int k = 0; k < 5; ++k) {
                r ^= b;
                b = uint8_t(b << 1 | b >> 7);
            }
            s[i] = r;
            // Because s is a permutation, si records the reverse lookup in the same pass.
            si[r] = uint8_t(i);
        }
        uint8_t c = 1;
        for (auto &r : rcon) {
            r = c;
            // The constants double each step: 1, 2, 4 up to 0x80, then Xtime wraps to 0x1B.
            c = Xtime(c);
        }
    }

    // Doubles a in the field: the shift drops bit 7, and 0x1B folds it back, so 0x80 gives 0x1B.
    static uint8_t Xtime(uint8_t a) { return uint8_t(a << 1 ^ (a & 0x80 ? 0x1B : 0)); }

    // Adds the logarithms modulo 255. A zero factor has no logarithm, so it is handled first and
    // gives 0.
    uint8_t Mul(uint8_t a, uint8_t b) const { return a && b ? alog[(logt[a] + logt[b]) % 255] : 0; }
};

const Tables &T()
{
    // Built on the first call; the language makes this static initialisation happen once even with
    // concurrent callers.
    static const Tables t;
    return t;
}

// Right shifts of rows 1 to 3 undoing the encryption's left shifts.
int Shift(int p_nBC, int p_nRow)
{
    // The row is picked by block width: 4 columns use index 0, 6 use index 1 and 8 use index 2.
    // Row 0 never moves.
    static const int kShifts[3][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 3, 4}};
    return kShifts[(p_nBC - 4) / 2][p_nRow];
}

bool ValidBits(int p_nBits)
{
    return p_nBits == 128 || p_nBits == 192 || p_nBits == 256;
}

int CheckLengths(int p_nKeyBits, int p_nBlockBits)
{
    if (!ValidBits(p_nKeyBits))
        return -1;
    if (!ValidBits(p_nBlockBits))
        return -2;
    // With both lengths valid, the round count is nonzero.
    return RijndaelRounds(p_nKeyBits, p_nBlockBits) ? 0 : -3;
}

void AddRoundKey(uint8_t a[4][RIJNDAEL_MAXBC], const uint8_t rk[4][RIJNDAEL_MAXBC], int bc)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < bc; ++j)
            a[i][j] ^= rk[i][j];
}

// Applies the inverse S-box and the right row shift in one pass. The two steps commute because one
// acts on each byte and the other only moves bytes. Writing through tmp keeps a row from
// overwriting bytes that are not yet read.
void InvSubShift(uint8_t a[4][RIJNDAEL_MAXBC], int bc)
{
    const auto &t = T();
    uint8_t tmp[RIJNDAEL_MAXBC];
    for (int i = 0; i < 4; ++i) {
        const int sh = Shift(bc, i);
        for (int j = 0; j < bc; ++j)
            tmp[(j + sh) % bc] = t.si[a[i][j]];
        std::memcpy(a[i], tmp, size_t(bc));
    }
}

// Each column is multiplied by the inverse mixing matrix, whose rows rotate 0E 0B 0D 09. Results
// go to b first, since every output byte reads all four inputs.
void InvMixColumns(uint8_t a[4][RIJNDAEL_MAXBC], int bc)
{
    const auto &t = T();
    for (int j = 0; j < bc; ++j) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i)
            b[i] = uint8_t(t.Mul(0x0E, a[i][j]) ^ t.Mul(0x0B, a[(i + 1) % 4][j]) ^ t.Mul(0x0D, a[(i + 2) % 4][j])
                           ^ t.Mul(0x09, a[(i + 3) % 4][j]));
        for (int i = 0; i < 4; ++i)
            a[i][j] = b[i];
    }
}

} // namespace

int RijndaelRounds(int p_nKeyBits, int p_nBlockBits)
{
    if (!ValidBits(p_nKeyBits) || !ValidBits(p_nBlockBits))
        return 0;
    // 128/128 gives 10 rounds, 192/128 gives 12 and 128/256 gives 14.
    return 6 + std::max(p_nKeyBits, p_nBlockBits) / 32;
}

int RijndaelKeySched(const uint8_t p_Key[4][RIJNDAEL_MAXKC], int p_nKeyBits, int p_nBlockBits,
                     TRijndaelRoundKeys v_RoundKeys)
{
    if (const int err = CheckLengths(p_nKeyBits, p_nBlockBits))
        return err;
    const auto &t = T();
    const int kc = p_nKeyBits / 32, bc = p_nBlockBits / 32;
    // Example: 128-bit key and block give (10 + 1) * 4 = 44 words.
    const int total = (RijndaelRounds(p_nKeyBits, p_nBlockBits) + 1) * bc;
    uint8_t tk[4][RIJNDAEL_MAXKC];
    std::memcpy(tk, p_Key, sizeof tk);

    int n = 0;
    // Copies the current kc key words out. Word n lands in round n / bc, column n % bc, and
    // copying stops at total words.
    auto store = [&] {
        for (int j = 0; j < kc && n < total; ++j, ++n)
            for (int i = 0; i < 4; ++i)
                v_RoundKeys[n / bc][i][n % bc] = tk[i][j];
    };
    store();
    int rc = 0;
    while (n < total) {
        uint8_t rot[4];
        for (int i = 0; i < 4; ++i)
            rot[i] = t.s[tk[(i + 1) % 4][kc - 1]];
        for (int i = 0; i < 4; ++i)
            tk[i][0] ^= rot[i];
        // rc advances once per expansion step, never once per round.
        tk[0][0] ^= t.rcon[rc++];
        for (int j = 1; j < kc; ++j)
            for (int i = 0; i < 4; ++i)
                tk[i][j] ^= (kc == 8 && j == 4) ? t.s[tk[i][j - 1]] : tk[i][j - 1];
        store();
    }
    // Clears the working copy of the key before it goes out of scope.
    std::memset(tk, 0, sizeof tk);
    return 0;
}

int RijndaelDecrypt(uint8_t v_State[4][RIJNDAEL_MAXBC], int p_nKeyBits, int p_nBlockBits,
                    const TRijndaelRoundKeys p_RoundKeys)
{
    if (const int err = CheckLengths(p_nKeyBits, p_nBlockBits))
        return err;
    const int bc = p_nBlockBits / 32;
    const int rounds = RijndaelRounds(p_nKeyBits, p_nBlockBits);
    // Decryption runs the encryption rounds backwards. The last round key comes first, then the
    // inverse of the round that had no column mixing.
    AddRoundKey(v_State, p_RoundKeys[rounds], bc);
    InvSubShift(v_State, bc);
    for (int r = rounds - 1; r > 0; --r) {
        AddRoundKey(v_State, p_RoundKeys[r], bc);
        InvMixColumns(v_State, bc);
        InvSubShift(v_State, bc);
    }
    // Round key 0 is the key itself, so removing it ends the block.
    AddRoundKey(v_State, p_RoundKeys[0], bc);
    return 0;
}
