// Prints the key setup time of one AES entry (fcrypt_init_d, mode 3: 66
// bytes of PBKDF2-HMAC-SHA1 at 1000 iterations) beside the same derivation on
// the portable SHA-1 and with libcrypto's generic PBKDF2; then MB/s of
// fcrypt_encrypt_d for 32768-byte buffers (the deflate driver's size with AES
// on) and for 16-byte calls, and of libcrypto's big-endian counter mode plus
// HMAC-SHA1 as the floor for the same work.

#include "platform/AesLib.h"
#include "platform/Pbkdf2Sha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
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

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Milliseconds of this thread's CPU time per call (the machine is shared, so
// wall time would count other programs' turns): median of nine batches of
// 200 calls.
template <class F>
double MsPerCall(F &&f)
{
    std::vector<double> batches;
    for (int b = 0; b < 9; ++b) {
        const double t0 = ThreadCpuMs();
        for (int i = 0; i < 200; ++i)
            f();
        batches.push_back((ThreadCpuMs() - t0) / 200);
    }
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

void KeySetup()
{
    const uint8_t salt[16] = {0x5e, 0x11, 0x72, 0x03, 0x9a, 0x44, 0xc1, 0x08,
                              0x6d, 0xf0, 0x21, 0xb7, 0x3c, 0x90, 0x0e, 0x55};
    const uint8_t pwd[] = "S3cret pw";
    uint8_t ver[2], mac[AES_MAC_LENGTH], out[66];
    const double ours = MsPerCall([&] {
        Tfcrypt_ctx ctx;
        fcrypt_init_d(3, pwd, 9, salt, ver, ctx);
        fcrypt_end_d(mac, ctx);
    });
    const double portable = MsPerCall([&] {
        pbkdf2::HmacSha1(pwd, 9, salt, 16, 1000, out, sizeof out, pbkdf2::Sha1Kernel::Portable);
    });
    const double generic = MsPerCall([&] {
        PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(pwd), 9, salt, 16, 1000, int(sizeof out), out);
    });
    std::printf("%-44s %10s\n", "key setup per AES-256 entry", "CPU ms");
    std::printf("fcrypt_init_d + fcrypt_end_d (SHA %s)%*s %10.3f\n",
                pbkdf2::KernelAvailable(pbkdf2::Sha1Kernel::ShaNi) ? "instructions" : "portable",
                pbkdf2::KernelAvailable(pbkdf2::Sha1Kernel::ShaNi) ? 0 : 8, "", ours);
    std::printf("derivation on the portable SHA-1             %10.3f\n", portable);
    std::printf("libcrypto PKCS5_PBKDF2_HMAC_SHA1             %10.3f\n", generic);
    std::printf("keysetup_ms=%.4f generic_ms=%.4f\n\n", ours, generic);
}

} // namespace

int main()
{
    KeySetup();
    std::printf("%-44s %10s\n", "run (256 MiB)", "MB/s");
    for (int mode = 1; mode <= 3; ++mode)
        std::printf("fcrypt_encrypt_d, mode %d, 32768-byte calls     %10.1f\n", mode, Ours(mode, 32768));
    std::printf("fcrypt_encrypt_d, mode 3, 16-byte calls        %10.1f\n", Ours(3, 16));
    std::printf("libcrypto AES-256-CTR + HMAC-SHA1, 32768 bytes %10.1f\n", Floor(32768));
    return 0;
}
