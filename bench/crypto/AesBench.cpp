// Prints MB/s of fcrypt_encrypt_d for 32768-byte buffers (the deflate
// driver's size with AES on) and for 16-byte calls, and of libcrypto's
// big-endian counter mode plus HMAC-SHA1 as the floor for the same work.

#include "platform/AesLib.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kTotal = 256u << 20;

template <class F>
double MBps(F &&f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return double(kTotal) / (1 << 20) / s;
}

double Ours(int mode, uint32_t chunk)
{
    std::vector<uint8_t> buf(chunk, 0x5A);
    const uint8_t salt[16] = {};
    uint8_t ver[2], mac[AES_MAC_LENGTH];
    Tfcrypt_ctx ctx;
    fcrypt_init_d(mode, reinterpret_cast<const uint8_t *>("password"), 8, salt, ver, ctx);
    const double r = MBps([&] {
        for (size_t done = 0; done < kTotal; done += chunk)
            fcrypt_encrypt_d(buf.data(), chunk, ctx);
    });
    fcrypt_end_d(mac, ctx);
    return r;
}

double Floor(uint32_t chunk)
{
    std::vector<uint8_t> buf(chunk, 0x5A), out(chunk + 16);
    const uint8_t key[32] = {}, iv[16] = {};
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_ctr(), nullptr, key, iv);
    EVP_MD_CTX *h = EVP_MD_CTX_new();
    EVP_PKEY *pk = EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr, key, 32);
    EVP_DigestSignInit(h, nullptr, EVP_sha1(), nullptr, pk);
    const double r = MBps([&] {
        int n = 0;
        for (size_t done = 0; done < kTotal; done += chunk) {
            EVP_EncryptUpdate(c, out.data(), &n, buf.data(), int(chunk));
            EVP_DigestSignUpdate(h, out.data(), size_t(n));
        }
    });
    EVP_PKEY_free(pk);
    EVP_MD_CTX_free(h);
    EVP_CIPHER_CTX_free(c);
    return r;
}

} // namespace

int main()
{
    std::printf("%-44s %10s\n", "run (256 MiB)", "MB/s");
    for (int mode = 1; mode <= 3; ++mode)
        std::printf("fcrypt_encrypt_d, mode %d, 32768-byte calls     %10.1f\n", mode, Ours(mode, 32768));
    std::printf("fcrypt_encrypt_d, mode 3, 16-byte calls        %10.1f\n", Ours(3, 16));
    std::printf("libcrypto AES-256-CTR + HMAC-SHA1, 32768 bytes %10.1f\n", Floor(32768));
    return 0;
}
