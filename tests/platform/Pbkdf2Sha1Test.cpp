/*
 * Checks the PBKDF2-HMAC-SHA1 routine byte for byte against OpenSSL's PKCS5_PBKDF2_HMAC_SHA1, once
 * per SHA-1 kernel that can run here, and against one fixed expected output. Repeat builds long or
 * patterned passwords and salts, and Reference computes the libcrypto result for the same row.
 */
#include "platform/Pbkdf2Sha1.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Appends s until at least n characters, then truncates to exactly n. Repeat("pw", 3) goes "",
// "pw", "pwpw", then "pwp".
std::string Repeat(const std::string &s, size_t n)
{
    std::string out;
    while (out.size() < n)
        out += s;
    out.resize(n);
    return out;
}

std::vector<uint8_t> Reference(const std::string &pwd, const std::string &salt, int iterations, size_t len)
{
    std::vector<uint8_t> out(len);
    static const char kEmpty = 0;
    // libcrypto returns 1 on success. Failure is recorded as a test failure, not an abort.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(pwd.empty() ? &kEmpty : pwd.data(), int(pwd.size()),
                                     reinterpret_cast<const unsigned char *>(salt.data()), int(salt.size()),
                                     iterations, int(len), out.data()),
              1);
    return out;
}

// Every kernel the processor has gives libcrypto's bytes: the published
// vectors, the AES key sets (salts of 8, 12, 16 bytes, 1000 iterations, 34, 50
// and 66 bytes out), keys at and past the block size (the long one is hashed),
// salts whose first message needs a second padding block, and outputs of more
// lanes than run together.
TEST(Pbkdf2Sha1Test, MatchesLibcrypto)
{
    const struct
    {
        std::string pwd, salt;
        int iterations;
        size_t len;
    } rows[] = {
        {"password", "salt", 1, 20},
        {"password", "salt", 2, 20},
        {"password", "salt", 4096, 20},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16},
        {"S3cret pw", Repeat("\x01\x02\x03", 8), 1000, 34},
        {"S3cret pw", Repeat("\xfe\x80", 12), 1000, 50},
        {"S3cret pw", Repeat("\x11\x7f", 16), 1000, 66},
        {"", Repeat("s", 16), 1000, 66},
        {Repeat("k", 64), Repeat("s", 16), 1000, 66},
        {Repeat("k", 65), Repeat("s", 16), 1000, 66},
        {Repeat("pw", 200), Repeat("s", 8), 3, 34},
        {"pw", Repeat("s", 51), 5, 20},
        {"pw", Repeat("s", 52), 5, 20},
        {"pw", Repeat("s", 60), 5, 20},
        {"pw", Repeat("s", 200), 5, 20},
        {"pw", "salt", 7, 181},
        {"pw", "", 1, 1},
    };
    // Each kernel that KernelAvailable rejects on this processor is skipped. The rest all run
    // every row.
    for (const auto kernel : {pbkdf2::Sha1Kernel::Best, pbkdf2::Sha1Kernel::Portable, pbkdf2::Sha1Kernel::ShaNi}) {
        if (!pbkdf2::KernelAvailable(kernel))
            continue;
        for (const auto &row : rows) {
            SCOPED_TRACE(::testing::Message() << "kernel " << int(kernel) << ", password length " << row.pwd.size()
                                              << ", salt length " << row.salt.size() << ", " << row.iterations
                                              << " iterations, " << row.len << " bytes");
            // One extra byte set to 0xEE sits after the requested length, so any write past len
            // changes it.
            std::vector<uint8_t> out(row.len + 1, 0xEE);
            pbkdf2::HmacSha1(reinterpret_cast<const uint8_t *>(row.pwd.data()), row.pwd.size(),
                             reinterpret_cast<const uint8_t *>(row.salt.data()), row.salt.size(),
                             uint32_t(row.iterations), out.data(), row.len, kernel);
            // Only the first len bytes are compared with the reference.
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1),
                      Reference(row.pwd, row.salt, row.iterations, row.len));
            EXPECT_EQ(out.back(), 0xEE) << "wrote past the output";
        }
    }
}

// The published value itself, so a fault shared with the reference would
// still show.
TEST(Pbkdf2Sha1Test, PublishedVector)
{
    const uint8_t expected[] = {0x4b, 0x00, 0x79, 0x01, 0xb7, 0x65, 0x48, 0x9a, 0xbe, 0xad,
                                0x49, 0xd9, 0x26, 0xf7, 0x21, 0xd0, 0x65, 0xa4, 0x29, 0xc1};
    uint8_t out[20];
    // Called without a kernel argument, and the result is compared with fixed bytes rather than
    // with libcrypto.
    pbkdf2::HmacSha1(reinterpret_cast<const uint8_t *>("password"), 8, reinterpret_cast<const uint8_t *>("salt"), 4,
                     4096, out, sizeof out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 20), std::vector<uint8_t>(expected, expected + 20));
}

} // namespace
