#pragma once
// Builders for the stored-password tests: the storing side of the AES blob
// and of the master password's check value.

#include "platform/AesLib.h"
#include "services/rc_codecs.h"

#include <openssl/evp.h>

#include <QByteArray>
#include <QString>

namespace cryptotest {

// Salt, verifier, authentication code, then the encrypted bytes.
inline QByteArray AesBlob(const QByteArray &plain, const QByteArray &password, int mode = 3)
{
    QByteArray salt(AesSaltLength(mode), '\0');
    for (int i = 0; i < salt.size(); ++i)
        salt[i] = char(0x30 + i * 3);
    uint8_t ver[AES_PWD_VER_LENGTH], mac[AES_MAC_LENGTH];
    Tfcrypt_ctx ctx;
    fcrypt_init_d(mode, reinterpret_cast<const uint8_t *>(password.constData()), uint32_t(password.size()),
                  reinterpret_cast<const uint8_t *>(salt.constData()), ver, ctx);
    QByteArray data = plain;
    fcrypt_encrypt_d(reinterpret_cast<uint8_t *>(data.data()), uint32_t(data.size()), ctx);
    fcrypt_end_d(mac, ctx);
    return salt + QByteArray(reinterpret_cast<const char *>(ver), sizeof ver)
           + QByteArray(reinterpret_cast<const char *>(mac), sizeof mac) + data;
}

// AES-CBC encryption without padding; the key's length picks the variant.
inline QByteArray CbcEncrypt(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    const EVP_CIPHER *c = key.size() == 16   ? EVP_aes_128_cbc()
                          : key.size() == 24 ? EVP_aes_192_cbc()
                                             : EVP_aes_256_cbc();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, c, nullptr, reinterpret_cast<const uint8_t *>(key.constData()),
                       reinterpret_cast<const uint8_t *>(iv.constData()));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    QByteArray out(plain.size(), '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<uint8_t *>(out.data()), &n,
                      reinterpret_cast<const uint8_t *>(plain.constData()), int(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The legacy storing side: AES-128-CBC, zero vector, under the first 32 hex
// digits of a key text.
inline QByteArray LegacyEncrypt(const QByteArray &plain, const QByteArray &keyHex)
{
    return CbcEncrypt(plain, QByteArray::fromHex(keyHex.left(32)), QByteArray(16, '\0'));
}

// Each byte as "%" and two upper-case hex digits.
inline QByteArray TwoDigitForm(const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes)
        out += '%' + QByteArray(1, c).toHex().toUpper();
    return out;
}

// 16 salt bytes and SHA-512 over the salt followed by the password's
// UTF-16LE bytes.
inline QByteArray CheckValue(const QByteArray &salt16, const QString &password)
{
    const QByteArray input = salt16 + Utf16LEBytes(password);
    QByteArray digest(64, '\0');
    EVP_Digest(input.constData(), size_t(input.size()), reinterpret_cast<uint8_t *>(digest.data()), nullptr,
               EVP_sha512(), nullptr);
    return salt16 + digest;
}

} // namespace cryptotest
