/*
 * Implements the traditional zip stream cipher declared in the header. A CRC table built at
 * compile time drives the first and third keys, and the second key is a multiplicative mix of the
 * first. Encryption and decryption differ only in when the plain byte becomes available: after XOR
 * when decrypting, before it when encrypting. Both sides must therefore feed the same bytes to the
 * keys in the same order.
 */
#include "archive/ZipClassicCrypt.h"

namespace {

// One CRC-32 step per byte, without the pre- and post-inversion of a
// finished CRC value.
constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> c_CrcTable = MakeTable();

inline uint32_t CrcStep(uint32_t c, uint8_t b) { return c_CrcTable[(c ^ b) & 0xFF] ^ (c >> 8); }

inline uint8_t KeyStreamByte(const DecryptKey &Key)
{
    const uint32_t t = (Key[2] & 0xFFFF) | 2;
    return uint8_t((t * (t ^ 1)) >> 8);
}

} // namespace

void UpdateZipKeys(DecryptKey &Key, uint8_t PlainByte)
{
    Key[0] = CrcStep(Key[0], PlainByte);
    Key[1] = (Key[1] + (Key[0] & 0xFF)) * 134775813u + 1;
    Key[2] = CrcStep(Key[2], uint8_t(Key[1] >> 24));
}

void InitZipKeys(DecryptKey &Key, const QByteArray &Password)
{
    Key = {0x12345678u, 0x23456789u, 0x34567890u};
    for (char c : Password)
        UpdateZipKeys(Key, uint8_t(c));
}

void ZipDecryptBuffer(DecryptKey &Key, uint8_t *p_Data, int64_t p_nCount)
{
    for (int64_t i = 0; i < p_nCount; ++i) {
        // The keystream byte comes from the keys before they move; the recovered plain byte then
        // advances them for the next byte.
        const uint8_t plain = p_Data[i] ^ KeyStreamByte(Key);
        UpdateZipKeys(Key, plain);
        p_Data[i] = plain;
    }
}

void ZipEncryptBuffer(DecryptKey &Key, uint8_t *p_Data, int64_t p_nCount)
{
    for (int64_t i = 0; i < p_nCount; ++i) {
        const uint8_t plain = p_Data[i];
        p_Data[i] = plain ^ KeyStreamByte(Key);
        UpdateZipKeys(Key, plain);
    }
}
