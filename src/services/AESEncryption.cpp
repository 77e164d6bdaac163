/*
 * Helpers for passwords kept in settings. They read and write the pieces of an AES header (salt,
 * verifier, authentication code) on a stream, make salts from clock readings and secure random
 * bytes hashed with SHA-1, and wrap SHA-1 over OpenSSL's EVP. DecryptAesBlob checks the password
 * verifier, then the authentication code. DecodeStoredPassword picks how to decode a stored text
 * from its first character and returns every decoded password with kMarkerPassword in front.
 * SHA-512 digests are used to check a master password against a salted check value.
 */
#include "services/AESEncryption.h"

#include "common/SystemInfo.h"
#include "platform/CodePage.h"
#include "services/AppSettings.h"
#include "services/rc_codecs.h"
#include "services/rc_rndcrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QDateTime>

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// A stored text whose first character lies in 1..5 is marked; DecodeStoredPassword dispatches on
// this character.
constexpr char16_t kMarkerDpapiAnsi = 1;
constexpr char16_t kMarkerAes = 2;
constexpr char16_t kMarkerNotStored = 3;
constexpr char16_t kMarkerPassword = 4;
constexpr char16_t kMarkerReserved = 5;
constexpr int kEntropyLength = 16;
constexpr int kCheckSaltLength = 16;

struct MdCtxFree
{
    void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};

// Little-endian: 0x01020304 is written as 04 03 02 01.
void PutLe32(uint8_t *v_At, uint32_t p_nValue)
{
    for (int i = 0; i < 4; ++i)
        v_At[i] = uint8_t(p_nValue >> (8 * i));
}

void Wipe(QByteArray &v_Bytes)
{
    if (!v_Bytes.isEmpty())
        OPENSSL_cleanse(v_Bytes.data(), size_t(v_Bytes.size()));
    v_Bytes.clear();
}

QString Marked(char16_t p_Marker, const QString &p_strText)
{
    return QChar(p_Marker) + p_strText;
}

// The first kEntropyLength bytes go to DpapiDecrypt as entropy and the rest as data; the result is
// read as UTF-16LE and wiped after the conversion.
QString DecodeDpapi(const QByteArray &p_Bytes)
{
    QByteArray plain = DpapiDecrypt(p_Bytes.mid(kEntropyLength), p_Bytes.left(kEntropyLength));
    const QString text = TextFromUtf16LE(plain);
    Wipe(plain);
    return Marked(kMarkerPassword, text);
}

} // namespace

// Gives the byte count written, cut to 16 bits; the salt length depends on the mode.
uint16_t WriteAesSaltAndVerifier(const TAESHdr &p_Header, int p_nMode, TStream &p_Stream)
{
    const int saltLen = AesSaltLength(p_nMode);
    int32_t n = p_Stream.Write(p_Header.Salt.data(), saltLen);
    n += p_Stream.Write(p_Header.PW_Ver.data(), int32_t(p_Header.PW_Ver.size()));
    return uint16_t(n);
}

uint16_t ReadAesSaltAndVerifier(TAESHdr &v_Header, int p_nMode, TStream &p_Stream)
{
    const int saltLen = AesSaltLength(p_nMode);
    int32_t n = p_Stream.Read(v_Header.Salt.data(), saltLen);
    n += p_Stream.Read(v_Header.PW_Ver.data(), int32_t(v_Header.PW_Ver.size()));
    return uint16_t(n);
}

void WriteAesAuthCode(const uint8_t *p_Code, TStream &p_Stream)
{
    p_Stream.Write(p_Code, AES_MAC_LENGTH);
}

void ReadAesAuthCode(uint8_t *v_Code, TStream &p_Stream)
{
    p_Stream.Read(v_Code, AES_MAC_LENGTH);
}

bool SameAesVerifier(const pwdver_array &p_A, const pwdver_array &p_B)
{
    return p_A == p_B;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ.
bool SameAesAuthCode(const uint8_t *p_A, const uint8_t *p_B)
{
    return CRYPTO_memcmp(p_A, p_B, AES_MAC_LENGTH) == 0;
}

void GenerateAesSalt(TAESHdr &v_Header, int p_nMode)
{
    const int saltLen = AesSaltLength(p_nMode);
    // Seed layout: bytes 0-3 monotonic milliseconds, 8-11 the rounded Julian day, 12-15 local
    // seconds since the epoch, 16-19 random; bytes 4-7 stay zero.
    uint8_t seed[20] = {};
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    PutLe32(seed, uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u));
    const QDateTime now = QDateTime::currentDateTime();
    // Local milliseconds are turned into days and shifted to a Julian day: midnight at the epoch
    // gives 2440587.5, which llround makes 2440588.
    const double julian = double(now.toMSecsSinceEpoch() + qint64(now.offsetFromUtc()) * 1000) / 86400000.0 + 2440587.5;
    PutLe32(seed + 8, uint32_t(int64_t(std::llround(julian))));
    PutLe32(seed + 12, uint32_t(now.toSecsSinceEpoch() + now.offsetFromUtc()));
    // The last four bytes come from the system's secure generator, not from
    // a generator seeded with the clock: two entries salted within the same
    // clock tick must not share a salt, or they would share the key stream.
    if (RAND_bytes(seed + 16, 4) != 1)
        throw EAesError(QStringLiteral("No random bytes for an AES salt."));

    uint8_t digest[20];
    TSha1Ctx sha;
    sha.Begin();
    sha.Hash(seed, sizeof seed);
    sha.End(digest);
    // The salt is the first saltLen bytes of the SHA-1 digest of the seed.
    std::memcpy(v_Header.Salt.data(), digest, size_t(saltLen));
    OPENSSL_cleanse(digest, sizeof digest);
}

struct TSha1Ctx::Impl
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md{EVP_MD_CTX_new()};
};

TSha1Ctx::TSha1Ctx() : f_pImpl(std::make_unique<Impl>()) {}
TSha1Ctx::~TSha1Ctx() = default;

// Must come before Hash and End; it also throws when the context could not be allocated.
void TSha1Ctx::Begin()
{
    if (!f_pImpl->md || EVP_DigestInit_ex(f_pImpl->md.get(), EVP_sha1(), nullptr) != 1)
        throw EAesError(QStringLiteral("SHA-1 is not available."));
}

void TSha1Ctx::Hash(const void *p_Data, uint32_t p_nCount)
{
    if (p_nCount > 0 && EVP_DigestUpdate(f_pImpl->md.get(), p_Data, p_nCount) != 1)
        throw EAesError(QStringLiteral("SHA-1 failed."));
}

// The context is reset even on failure, so Begin is needed before any reuse.
void TSha1Ctx::End(uint8_t v_Digest[20])
{
    unsigned len = 0;
    const bool ok = EVP_DigestFinal_ex(f_pImpl->md.get(), v_Digest, &len) == 1 && len == 20;
    EVP_MD_CTX_reset(f_pImpl->md.get());
    if (!ok)
        throw EAesError(QStringLiteral("SHA-1 failed."));
}

// Input layout: salt, verifier, authentication code, then ciphertext. Only modes 1..3 are
// accepted, and v_bFailed stays true on every early return. A wrong password is rejected by the
// verifier before any data is decrypted.
void DecryptAesBlob(const QByteArray &p_Bytes, const QString &p_strPassword, int p_nMode, QByteArray &v_Data,
                    bool &v_bFailed)
{
    v_bFailed = true;
    v_Data.clear();
    if (p_nMode < 1 || p_nMode > 3)
        return;
    const int head = AesSaltLength(p_nMode) + AES_PWD_VER_LENGTH + AES_MAC_LENGTH;
    if (p_Bytes.size() < head)
        return;

    // The bytes are copied into a memory stream so that the stream readers above can take the
    // header apart.
    TMemoryStream stream;
    stream.Write(p_Bytes.constData(), int32_t(p_Bytes.size()));
    stream.SetPosition(0);
    TAESHdr hdr;
    uint8_t stored[AES_MAC_LENGTH] = {};
    ReadAesSaltAndVerifier(hdr, p_nMode, stream);
    ReadAesAuthCode(stored, stream);

    QByteArray password = p_strPassword.toUtf8();
    pwdver_array verifier = {};
    Tfcrypt_ctx ctx;
    fcrypt_init_d(p_nMode, reinterpret_cast<const uint8_t *>(password.constData()), uint32_t(password.size()),
                  hdr.Salt.data(), verifier.data(), ctx);
    Wipe(password);
    if (!SameAesVerifier(verifier, hdr.PW_Ver))
        return;

    QByteArray data = p_Bytes.mid(head);
    fcrypt_decrypt_d(reinterpret_cast<uint8_t *>(data.data()), uint32_t(data.size()), ctx);
    uint8_t computed[AES_MAC_LENGTH];
    fcrypt_end_d(computed, ctx);
    // A mismatched code discards the decrypted bytes after wiping them, so v_Data stays empty.
    if (!SameAesAuthCode(computed, stored)) {
        Wipe(data);
        return;
    }
    v_Data = data;
    v_bFailed = false;
}

// Empty input gives empty output and no failure. A marker alone is returned unchanged. Unmarked
// text is taken as plain or as legacy-encrypted, depending on p_bPlainIfUnmarked.
QString DecodeStoredPassword(const QString &p_strText, bool &v_bFailed, bool p_bPlainIfUnmarked)
{
    v_bFailed = false;
    if (p_strText.isEmpty())
        return QString();
    const char16_t marker = p_strText.at(0).unicode();
    if (marker >= kMarkerDpapiAnsi && marker <= kMarkerReserved) {
        if (p_strText.size() == 1)
            return p_strText;
        const QString rest = p_strText.mid(1);
        switch (marker) {
        case kMarkerDpapiAnsi:
            return DecodeDpapi(win::UnicodeToAnsi(rest));
        case kMarkerPassword:
            return DecodeDpapi(Utf16LEBytes(rest));
        case kMarkerAes: {
            QString master;
            RequestPassword(GetAppGlobals(), v_bFailed, master);
            QByteArray plain;
            bool failed = true;
            // Stored AES blobs always use mode 3 with the master password, which is overwritten
            // with zeros right after use.
            DecryptAesBlob(Utf16LEBytes(rest), master, 3, plain, failed);
            master.fill(QChar(0));
            if (failed)
                return QString();
            const QString text = TextFromUtf16LE(plain);
            Wipe(plain);
            return Marked(kMarkerPassword, text);
        }
        case kMarkerNotStored:
            return QString(QChar(kMarkerNotStored));
        // The reserved marker yields an empty text.
        default:
            return QString();
        }
    }
    if (p_bPlainIfUnmarked)
        return Marked(kMarkerPassword, p_strText);
    return Marked(kMarkerPassword, DecryptLegacyPassword(p_strText));
}

QString DecryptLegacyPassword(const QString &p_strText)
{
    // Legacy texts are in the two-digit form, so in their four-digit
    // encoding the first group starts with the escaped "%" (0025). Any other
    // text would reach the four-digit branch, which decrypts the text's own
    // characters: a plain password whose length is a multiple of eight would
    // come back as noise instead of itself.
    const QString encoded = PercentEncodeUnicodeText(p_strText);
    const qsizetype first = encoded.indexOf(QLatin1Char('%'));
    const qsizetype second = first < 0 ? -1 : encoded.indexOf(QLatin1Char('%'), first + 1);
    // Needs two '%' with at least five units between them, and "0025" right after the first;
    // otherwise the text is returned unchanged.
    if (second < 0 || second - first - 1 < 5 || !QStringView(encoded).mid(first + 1).startsWith(u"0025"))
        return p_strText;
    return DecryptValue(encoded, p_strText);
}

// SHA-512 of the text's UTF-16LE bytes, always 64 bytes; the input copy is wiped whether or not
// hashing succeeds.
QByteArray PasswordDigest(const QString &p_strText)
{
    QByteArray bytes = Utf16LEBytes(p_strText);
    QByteArray digest(64, '\0');
    unsigned len = 0;
    const bool ok = EVP_Digest(bytes.constData(), size_t(bytes.size()), reinterpret_cast<uint8_t *>(digest.data()),
                               &len, EVP_sha512(), nullptr) == 1;
    Wipe(bytes);
    if (!ok || len != 64)
        throw EAesError(QStringLiteral("SHA-512 failed."));
    return digest;
}

bool SameDigest(const QString &p_strText, const QByteArray &p_Digest)
{
    // An empty text matches an empty digest without hashing; otherwise the sizes must match before
    // the constant-time compare.
    if (p_strText.isEmpty() && p_Digest.isEmpty())
        return true;
    const QByteArray digest = PasswordDigest(p_strText);
    return digest.size() == p_Digest.size()
           && CRYPTO_memcmp(digest.constData(), p_Digest.constData(), size_t(digest.size())) == 0;
}

bool VerifyMasterPassword(const QString &p_strPassword, const QByteArray &p_CheckValue)
{
    if (p_strPassword.isEmpty() && p_CheckValue.isEmpty())
        return true;
    // The first 16 bytes of the check value are a salt read as 8 UTF-16LE characters and put in
    // front of the password; the remaining bytes are the digest to match.
    return SameDigest(TextFromUtf16LE(p_CheckValue.left(kCheckSaltLength)) + p_strPassword,
                      p_CheckValue.mid(kCheckSaltLength));
}
