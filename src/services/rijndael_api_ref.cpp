/*
 * Wraps the Rijndael routines in key and cipher objects. RijndaelMakeKey turns hex key text into a
 * decryption key schedule, and RijndaelBlockDecrypt runs whole blocks through that schedule in ECB
 * or CBC mode. The key object holds both the schedule and the text it came from, and it clears
 * both when destroyed.
 */
#include "services/rijndael_api_ref.h"

#include "services/rc_codecs.h"

#include <cstring>

namespace {

bool ValidBits(int p_nBits)
{
    return p_nBits == 128 || p_nBits == 192 || p_nBits == 256;
}

} // namespace

TRijndaelKey::~TRijndaelKey()
{
    // Writing through a volatile pointer keeps the compiler from dropping these stores to an
    // object that is about to die.
    volatile uint8_t *p = &keySched[0][0][0];
    for (size_t i = 0; i < sizeof keySched; ++i)
        p[i] = 0;
    keyMaterial.fill('\0');
}

int RijndaelMakeKey(TRijndaelKey *v_Key, uint8_t p_Direction, int p_nKeyLen, const QByteArray &p_KeyMaterial)
{
    if (!v_Key)
        return RIJNDAEL_BAD_KEY_INSTANCE;
    if (p_Direction != RIJNDAEL_DIR_ENCRYPT && p_Direction != RIJNDAEL_DIR_DECRYPT)
        return RIJNDAEL_BAD_KEY_DIR;
    // The direction is stored before the length check, while keyLen and keyMaterial keep their old
    // values when the length is refused.
    v_Key->direction = p_Direction;
    if (!ValidBits(p_nKeyLen))
        return RIJNDAEL_BAD_KEY_MAT;
    v_Key->keyLen = p_nKeyLen;
    // keyLen / 4 hex digits, so 32 for 128 bits; a shorter text fails below when a digit is
    // missing.
    v_Key->keyMaterial = p_KeyMaterial.left(p_nKeyLen / 4);

    uint8_t k[4][RIJNDAEL_MAXKC] = {};
    const QByteArray &hex = v_Key->keyMaterial;
    for (int i = 0; i < p_nKeyLen / 8; ++i) {
        // Example: text starting "0A1F" puts 0x0A in k[0][0] and 0x1F in k[1][0], and byte 5 goes
        // to row 1, column 1.
        const int hi = 2 * i < hex.size() ? HexDigitValue(hex[2 * i]) : -1;
        const int lo = 2 * i + 1 < hex.size() ? HexDigitValue(hex[2 * i + 1]) : -1;
        if (hi < 0 || lo < 0) {
            // Clears the bytes converted so far before reporting the bad key text.
            std::memset(k, 0, sizeof k);
            return RIJNDAEL_BAD_KEY_MAT;
        }
        k[i % 4][i / 4] = uint8_t(hi * 16 + lo);
    }
    // The schedule uses the blockLen the caller set on the key, which must already match the
    // cipher that will use it.
    const int r = RijndaelKeySched(k, v_Key->keyLen, v_Key->blockLen, v_Key->keySched);
    std::memset(k, 0, sizeof k);
    return r == 0 ? RIJNDAEL_TRUE : r;
}

int RijndaelBlockDecrypt(const TRijndaelCipher *p_Cipher, const TRijndaelKey *p_Key, const uint8_t *p_Input,
                         uint8_t *v_Output, int p_nInputBits)
{
    // An encrypt-direction key, a block-length mismatch or an unknown mode is reported as a bad
    // cipher state. Only then is an odd direction or key length reported as bad key material.
    if (!p_Cipher || !p_Key || p_Key->direction == RIJNDAEL_DIR_ENCRYPT || p_Cipher->blockLen != p_Key->blockLen
        || !ValidBits(p_Cipher->blockLen)
        || (p_Cipher->mode != RIJNDAEL_MODE_ECB && p_Cipher->mode != RIJNDAEL_MODE_CBC))
        return RIJNDAEL_BAD_CIPHER_STATE;
    if (p_Key->direction != RIJNDAEL_DIR_DECRYPT || !ValidBits(p_Key->keyLen))
        return RIJNDAEL_BAD_KEY_MAT;

    const int bytes = p_Cipher->blockLen / 8;
    // Bits short of a whole block are left unprocessed. A zero or negative length gives no blocks
    // and a return of 0.
    const int blocks = p_nInputBits > 0 ? p_nInputBits / p_Cipher->blockLen : 0;
    uint8_t state[4][RIJNDAEL_MAXBC];
    uint8_t plain[32];
    // Last block first, so that in place the previous ciphertext block is
    // still there when a block needs it.
    for (int b = blocks - 1; b >= 0; --b) {
        const uint8_t *in = p_Input + size_t(b) * size_t(bytes);
        for (int n = 0; n < bytes; ++n)
            state[n % 4][n / 4] = in[n];
        RijndaelDecrypt(state, p_Key->keyLen, p_Cipher->blockLen, p_Key->keySched);
        for (int n = 0; n < bytes; ++n)
            plain[n] = state[n % 4][n / 4];
        if (p_Cipher->mode == RIJNDAEL_MODE_CBC) {
            // A block longer than the 16-byte vector takes zeros beyond it.
            const uint8_t *prev = b > 0 ? in - bytes : nullptr;
            for (int n = 0; n < bytes; ++n)
                plain[n] ^= prev ? prev[n] : (n < 16 ? p_Cipher->IV[n] : 0);
        }
        std::memcpy(v_Output + size_t(b) * size_t(bytes), plain, size_t(bytes));
    }
    std::memset(state, 0, sizeof state);
    std::memset(plain, 0, sizeof plain);
    // Example: 48 bytes are 384 bits, three 128-bit blocks, so the return is 384.
    return blocks * p_Cipher->blockLen;
}
