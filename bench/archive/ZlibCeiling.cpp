// bench_archive_zlibceiling DIR [REPEATS [LEVELS]]
//
// The zlib ceiling of the zip benchmarks: every file under DIR is read into
// memory first, then timed alone on one thread are
//   deflate   raw zlib deflate at level 6 of each file, with the parameters
//             the zip writer gives zlib (window bits -15, memory level 8),
//             and at each further level of LEVELS (e.g. 1,9);
//   inflate   zlib inflate of the level-6 streams plus the CRC-32 of the
//             output.
// No file system, no archive format: what zlib itself costs for the corpus.
// Each phase runs REPEATS times (default 3) and the median is printed, with
// the sizes, and how many files the zip writer's choice packs bigger than
// zlib at level 6: zlib for input of up to 4 KiB, the writer's whole-input
// packer for level 6 up to 64 MiB, zlib beyond.
//
// Output, one line:  files=N bytes=B deflated=D writer=W
//                    writer_bigger=K deflate_s=S inflate_crc_s=S
//                    [deflate_s_1=S deflated_1=D ...]

#include "DeflateSupport.h"
#include "archive/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using deflatebench::Bytes;
using deflatebench::Deflate;

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uLong InflateCrc(const Bytes &packed, Bytes &scratch)
{
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        std::abort();
    zs.next_in = const_cast<unsigned char *>(packed.data());
    zs.avail_in = uInt(packed.size());
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = scratch.data();
        zs.avail_out = uInt(scratch.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            std::abort();
        crc = crc32(crc, scratch.data(), uInt(scratch.size() - zs.avail_out));
    }
    inflateEnd(&zs);
    return crc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [REPEATS]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<Bytes> files = deflatebench::ReadCorpus(argv[1]);
    size_t total = 0;
    for (const Bytes &f : files)
        total += f.size();

    std::vector<Bytes> packed(files.size());
    std::vector<double> deflateTimes, inflateTimes;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < files.size(); ++i)
            packed[i] = Deflate(files[i], 6);
        deflateTimes.push_back(Seconds(t0));
    }
    size_t deflated = 0;
    for (const auto &p : packed)
        deflated += p.size();

    // The zip reader's output block.
    Bytes scratch(32768);
    uLong check = 0;
    for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto &p : packed)
            check ^= InflateCrc(p, scratch);
        inflateTimes.push_back(Seconds(t0));
    }

    size_t viaWriter = 0, bigger = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        size_t n = 0;
        const bool whole = TZipWriter::PackWholeInput(6, files[i].data(), files[i].size(), n) != nullptr;
        const size_t used = whole ? n : packed[i].size();
        viaWriter += used;
        bigger += used > packed[i].size();
    }

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("files=%zu bytes=%zu deflated=%zu writer=%zu writer_bigger=%zu deflate_s=%.4f "
                "inflate_crc_s=%.4f check=%lx",
                files.size(), total, deflated, viaWriter, bigger, median(deflateTimes), median(inflateTimes),
                check);
    for (const int level : deflatebench::Levels(argc > 3 ? argv[3] : "")) {
        std::vector<double> times;
        size_t bytes = 0;
        for (int r = 0; r < repeats; ++r) {
            bytes = 0;
            const auto t0 = std::chrono::steady_clock::now();
            for (const Bytes &f : files)
                bytes += Deflate(f, level).size();
            times.push_back(Seconds(t0));
        }
        std::printf(" deflate_s_%d=%.4f deflated_%d=%zu", level, median(times), level, bytes);
    }
    std::printf("\n");
    return 0;
}
