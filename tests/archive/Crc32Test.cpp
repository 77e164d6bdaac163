#include "archive/Crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// zlib is the reference: whole buffers of many lengths, starting at every
// alignment, summed in random pieces (which split the 8-byte steps and the
// 5552-byte Adler blocks anywhere) must give zlib's values.
TEST(Checksums, EqualZlibOnRandomBuffersSummedInRandomPieces)
{
    std::mt19937 rng(12345);
    const size_t lengths[] = {0, 1, 3, 7, 8, 15, 16, 17, 31, 63, 64, 65, 79, 80, 127, 128, 129, 5551, 5552, 5553, 11104, 70001, 1 << 20};
    for (size_t len : lengths) {
        const auto buf = RandomBytes(rng, len + 8);
        for (size_t shift = 0; shift < 8; shift += (len > 70001 ? 7 : 1)) {
            const uint8_t *p = buf.data() + shift;
            const uint32_t zc = static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(len)));
            const uint32_t za = static_cast<uint32_t>(adler32(1, p, static_cast<uInt>(len)));
            ASSERT_EQ(CalcCrc32(0, p, static_cast<int64_t>(len)), zc) << len << "+" << shift;
            ASSERT_EQ(CalcCrc32Portable(0, p, static_cast<int64_t>(len)), zc) << len << "+" << shift;
            ASSERT_EQ(CalcAdler32(1, p, static_cast<int64_t>(len)), za) << len << "+" << shift;

            uint32_t c = 0, cp = 0, a = 1;
            size_t done = 0;
            while (done < len) {
                const size_t piece = std::min<size_t>(len - done, rng() % 9000);
                UpdateCrc32(c, p + done, static_cast<int64_t>(piece));
                cp = CalcCrc32Portable(cp, p + done, static_cast<int64_t>(piece));
                a = CalcAdler32(a, p + done, static_cast<int64_t>(piece));
                done += piece;
            }
            ASSERT_EQ(c, zc) << len << "+" << shift;
            ASSERT_EQ(cp, zc) << len << "+" << shift;
            ASSERT_EQ(a, za) << len << "+" << shift;
        }
    }
}

TEST(Checksums, KnownValuesAndEmptyInputs)
{
    EXPECT_EQ(CalcCrc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CalcAdler32(1, "Wikipedia", 9), 0x11E60398u);
    // A zero count keeps any starting value; so does a missing buffer.
    EXPECT_EQ(CalcCrc32(0xDEADBEEF, "x", 0), 0xDEADBEEFu);
    EXPECT_EQ(CalcCrc32(0xDEADBEEF, nullptr, 5), 0xDEADBEEFu);
    // Adler-32 of a missing buffer is the fresh start, whatever came before.
    EXPECT_EQ(CalcAdler32(0x12345678, nullptr, 5), 1u);
    EXPECT_EQ(CalcAdler32(0x12345678, "x", 0), 0x12345678u);
    // Long runs of 0xFF push the deferred Adler sums to their limit.
    const std::vector<uint8_t> ff(100000, 0xFF);
    EXPECT_EQ(CalcAdler32(0xFFF0FFF0u, ff.data(), 100000),
              static_cast<uint32_t>(adler32(0xFFF0FFF0u, ff.data(), 100000)));
}

} // namespace
