#pragma once
// The traditional zip stream cipher: three 32-bit keys, started from fixed
// values and stirred with each password byte, then with each plain byte of
// the data; every data byte is combined with a keystream byte drawn from the
// third key.

#include <QByteArray>
#include <array>
#include <cstdint>

using DecryptKey = std::array<uint32_t, 3>;

// Keys after the password bytes.
void InitZipKeys(DecryptKey &Key, const QByteArray &Password);
void UpdateZipKeys(DecryptKey &Key, uint8_t PlainByte);
// Decrypts or encrypts bytes in place, moving the keys on.
void ZipDecryptBuffer(DecryptKey &Key, uint8_t *p_Data, int64_t p_nCount);
void ZipEncryptBuffer(DecryptKey &Key, uint8_t *p_Data, int64_t p_nCount);
