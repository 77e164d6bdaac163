/*
 * Encrypts and decrypts a byte stream with an AES key derived from a password, producing a
 * password verifier and an authentication code. fcrypt_init_d derives the keys with
 * PBKDF2-HMAC-SHA1 and builds the context. Then fcrypt_encrypt_d or fcrypt_decrypt_d are called
 * any number of times: each XORs data with a counter-mode key stream and feeds the ciphertext to
 * HMAC-SHA1. fcrypt_end_d yields the truncated MAC and empties the context, so a new init is
 * needed before reuse.
 */
#include "platform/AesLib.h"

#include "platform/Pbkdf2Sha1.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kIterations = 1000;
constexpr int kBlock = 16;
// Counter blocks encrypted per ECB call; one call per block would cost more
// than the cipher itself.
constexpr int kBatchBlocks = 64;

// Deleters that let unique_ptr own the OpenSSL objects, so a throw at any step still frees them.
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct MacCtxFree
{
    void operator()(EVP_MAC_CTX *p) const { EVP_MAC_CTX_free(p); }
};
struct MacFree
{
    void operator()(EVP_MAC *p) const { EVP_MAC_free(p); }
};

[[noreturn]] void RaiseBadMode(int p_nMode)
{
    throw EAesError(QStringLiteral("Invalid AES key mode %1.").arg(p_nMode));
}

[[noreturn]] void RaiseCrypto(const char *p_szWhat)
{
    throw EAesError(QStringLiteral("AES library failure: %1.").arg(QLatin1String(p_szWhat)));
}

// Modes 1, 2 and 3 select AES-128, -192 and -256, matching the 16, 24 and 32 key bytes from
// AesKeyLength.
const EVP_CIPHER *EcbCipher(int p_nMode)
{
    switch (p_nMode) {
    case 1:
        return EVP_aes_128_ecb();
    case 2:
        return EVP_aes_192_ecb();
    case 3:
        return EVP_aes_256_ecb();
    default:
        RaiseBadMode(p_nMode);
    }
}

} // namespace

struct Tfcrypt_ctx::Impl
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac;
    // The counter starts at zero and is incremented before use, so the first block encrypted holds
    // counter 1.
    uint8_t nonce[kBlock] = {};
    // Key stream not yet used, from stream[pos] to stream[len].
    uint8_t stream[kBlock * kBatchBlocks] = {};
    int pos = 0;
    int len = 0;

    ~Impl() { OPENSSL_cleanse(stream, sizeof stream); }

    // Counters are incremented little-endian with carry: byte 0 at 0xFF wraps to 0 and byte 1 is
    // incremented. Encrypting the 64 counter blocks in ECB mode without padding gives 1024 bytes
    // of counter-mode key stream. Any other output size is a failure.
    void NextStream()
    {
        uint8_t counters[kBlock * kBatchBlocks];
        for (int b = 0; b < kBatchBlocks; ++b) {
            for (int i = 0; i < kBlock && ++nonce[i] == 0; ++i) {
            }
            std::memcpy(counters + b * kBlock, nonce, kBlock);
        }
        int out = 0;
        if (EVP_EncryptUpdate(cipher.get(), stream, &out, counters, sizeof counters) != 1 || out != int(sizeof stream))
            RaiseCrypto("encrypt");
        pos = 0;
        len = out;
    }

    // The key stream is used in order across calls. Any split of the data into chunks gives the
    // same result as one call. The initial pos == len of 0 forces the first refill.
    void Xor(uint8_t *v_Data, uint32_t p_nLength)
    {
        while (p_nLength > 0) {
            if (pos == len)
                NextStream();
            const uint32_t n = std::min<uint32_t>(p_nLength, uint32_t(len - pos));
            const uint8_t *ks = stream + pos;
            uint32_t i = 0;
            // Word-wide XOR; the byte loop alone does not vectorise because
            // the data may alias the key stream as far as the compiler knows.
            for (; i + 8 <= n; i += 8) {
                uint64_t d, k;
                std::memcpy(&d, v_Data + i, 8);
                std::memcpy(&k, ks + i, 8);
                d ^= k;
                std::memcpy(v_Data + i, &d, 8);
            }
            for (; i < n; ++i)
                v_Data[i] ^= ks[i];
            pos += int(n);
            v_Data += n;
            p_nLength -= n;
        }
    }

    void Authenticate(const uint8_t *p_Data, uint32_t p_nLength)
    {
        if (p_nLength > 0 && EVP_MAC_update(mac.get(), p_Data, p_nLength) != 1)
            RaiseCrypto("mac");
    }
};

// Salt of 8, 12 or 16 bytes for modes 1 to 3.
int AesSaltLength(int p_nMode)
{
    if (p_nMode < 1 || p_nMode > 3)
        RaiseBadMode(p_nMode);
    return 4 + 4 * p_nMode;
}

int AesKeyLength(int p_nMode)
{
    if (p_nMode < 1 || p_nMode > 3)
        RaiseBadMode(p_nMode);
    return 8 + 8 * p_nMode;
}

Tfcrypt_ctx::Tfcrypt_ctx() = default;
Tfcrypt_ctx::~Tfcrypt_ctx() = default;

void Tfcrypt_ctx::Clear()
{
    f_pImpl.reset();
}

bool Tfcrypt_ctx::Ready() const
{
    return f_pImpl != nullptr;
}

// Derives 2 * keyLen + AES_PWD_VER_LENGTH bytes: the AES key, then the HMAC key, then the
// verifier. Mode 3 takes 32 + 32 bytes plus the verifier, which fills the buffer. The context is
// cleared first, so a throw leaves it not ready. The verifier is still written out when setup
// fails.
int fcrypt_init_d(int p_nMode, const uint8_t *p_Password, uint32_t p_nPasswordLength, const uint8_t *p_Salt,
                  uint8_t *v_PwdVer, Tfcrypt_ctx &v_Ctx)
{
    v_Ctx.Clear();
    const int keyLen = AesKeyLength(p_nMode);
    const int saltLen = AesSaltLength(p_nMode);

    // AES key, HMAC key, verifier.
    uint8_t derived[2 * 32 + AES_PWD_VER_LENGTH];
    const int derivedLen = 2 * keyLen + AES_PWD_VER_LENGTH;
    pbkdf2::HmacSha1(p_Password, p_nPasswordLength, p_Salt, size_t(saltLen), kIterations, derived, size_t(derivedLen));

    auto impl = std::make_unique<Tfcrypt_ctx::Impl>();
    impl->cipher.reset(EVP_CIPHER_CTX_new());
    // ECB takes no IV; padding is off so each update returns exactly its input length.
    bool ok = impl->cipher && EVP_EncryptInit_ex(impl->cipher.get(), EcbCipher(p_nMode), nullptr, derived, nullptr) == 1
              && EVP_CIPHER_CTX_set_padding(impl->cipher.get(), 0) == 1;
    if (ok) {
        std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (mac)
            impl->mac.reset(EVP_MAC_CTX_new(mac.get()));
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        ok = impl->mac && EVP_MAC_init(impl->mac.get(), derived + keyLen, size_t(keyLen), params) == 1;
    }
    std::memcpy(v_PwdVer, derived + 2 * keyLen, AES_PWD_VER_LENGTH);
    // Wiped before the possible throw so no key bytes stay on the stack.
    OPENSSL_cleanse(derived, sizeof derived);
    if (!ok)
        RaiseCrypto("init");
    v_Ctx.f_pImpl = std::move(impl);
    return 0;
}

namespace {
Tfcrypt_ctx::Impl &ReadyImpl(const std::unique_ptr<Tfcrypt_ctx::Impl> &p_pImpl)
{
    if (!p_pImpl)
        throw EAesError(QStringLiteral("AES context used before initialisation."));
    return *p_pImpl;
}
} // namespace

// The MAC covers the ciphertext, so encryption XORs first and decryption authenticates first. Both
// sides thus feed the MAC the same bytes.
void fcrypt_encrypt_d(uint8_t *v_Data, uint32_t p_nLength, Tfcrypt_ctx &v_Ctx)
{
    auto &impl = ReadyImpl(v_Ctx.f_pImpl);
    impl.Xor(v_Data, p_nLength);
    impl.Authenticate(v_Data, p_nLength);
}

void fcrypt_decrypt_d(uint8_t *v_Data, uint32_t p_nLength, Tfcrypt_ctx &v_Ctx)
{
    auto &impl = ReadyImpl(v_Ctx.f_pImpl);
    impl.Authenticate(v_Data, p_nLength);
    impl.Xor(v_Data, p_nLength);
}

// Only the first AES_MAC_LENGTH bytes of the HMAC are returned. Clearing the context makes any
// later call throw until fcrypt_init_d runs again.
int fcrypt_end_d(uint8_t *v_Mac, Tfcrypt_ctx &v_Ctx)
{
    auto &impl = ReadyImpl(v_Ctx.f_pImpl);
    uint8_t full[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (EVP_MAC_final(impl.mac.get(), full, &len, sizeof full) != 1 || len < size_t(AES_MAC_LENGTH))
        RaiseCrypto("mac");
    std::memcpy(v_Mac, full, AES_MAC_LENGTH);
    v_Ctx.Clear();
    return AES_MAC_LENGTH;
}
