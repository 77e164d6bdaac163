// CRC-32 and Adler-32 throughput of the engine's checksum unit beside zlib's,
// on the same buffer (256 MiB unless a size in MiB is given).

#include "archive/Crc32.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Measures the CRC-32 and Adler-32 of the engine's checksum unit against zlib's over one
// pseudo-random buffer, keeping each routine's best of three timed runs. Every timed lambda stores
// its result in a volatile sink so the work cannot be dropped. main then computes both sums once
// more on each side to check that they agree, prints MiB/s and the zlib-to-ours time ratio, and
// exits with 1 when they differ.
template<class F>
double BestSeconds(F f)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    const size_t nMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    // Shifting by 20 turns MiB into bytes: 256 gives 268435456.
    const size_t n = nMiB << 20;
    std::vector<uint8_t> buf(n);
    std::mt19937_64 rng(1);
    // n is a multiple of 8 here, so these 8-byte words fill every byte; the fixed seed gives the
    // same buffer on every run.
    for (size_t i = 0; i + 8 <= n; i += 8) {
        const uint64_t v = rng();
        std::copy_n(reinterpret_cast<const uint8_t *>(&v), 8, buf.data() + i);
    }
    // zlib takes at most 4 GiB - 1 per call; feed it in 1 GiB pieces.
    const auto zlibSum = [&](auto fn, unsigned long start) {
        unsigned long v = start;
        // A 3 GiB buffer takes three 1 GiB calls, and the min trims a shorter last piece.
        for (size_t off = 0; off < n; off += size_t(1) << 30)
            v = fn(v, buf.data() + off, static_cast<uInt>(std::min(n - off, size_t(1) << 30)));
        return v;
    };
    volatile uint32_t sink = 0;
    const double tCrc = BestSeconds([&] { sink = CalcCrc32(0, buf.data(), int64_t(n)); });
    const double tZCrc = BestSeconds([&] { sink = static_cast<uint32_t>(zlibSum(crc32, 0)); });
    // Adler-32 starts from 1 and CRC-32 from 0 on both sides.
    const double tAdler = BestSeconds([&] { sink = CalcAdler32(1, buf.data(), int64_t(n)); });
    const double tZAdler = BestSeconds([&] { sink = static_cast<uint32_t>(zlibSum(adler32, 1)); });
    const bool bSame = CalcCrc32(0, buf.data(), int64_t(n)) == zlibSum(crc32, 0) &&
                       CalcAdler32(1, buf.data(), int64_t(n)) == zlibSum(adler32, 1);
    const double mb = double(n) / (1 << 20);
    std::printf("buffer: %zu MiB, results equal zlib's: %s\n", nMiB, bSame ? "yes" : "NO");
    // A ratio above 1 means ours took less time than zlib.
    std::printf("CRC-32    ours %8.1f MiB/s  zlib %8.1f MiB/s  ratio %.2f (target >= 0.50)\n", mb / tCrc, mb / tZCrc,
                tZCrc / tCrc);
    std::printf("Adler-32  ours %8.1f MiB/s  zlib %8.1f MiB/s  ratio %.2f (target >= 1.00)\n", mb / tAdler,
                mb / tZAdler, tZAdler / tAdler);
    return bSame ? 0 : 1;
}
