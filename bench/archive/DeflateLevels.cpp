// bench_archive_deflatelevels DIR [ZLIB_LEVELS] [LIBDEFLATE_LEVELS] [ISAL_LEVELS]
//
// Which packer the zip writer is to use for each zlib level: every file
// under DIR is read into memory, then each file is packed, on one thread, by
// zlib at each of ZLIB_LEVELS (default 1-9; raw deflate with the writer's
// parameters), by libdeflate at each of LIBDEFLATE_LEVELS (default 1-9)
// and by ISA-L at each of ISAL_LEVELS (default 1-3; its level 0 writes no
// stored blocks and grows incompressible input by a fifth). The writer packs input
// of up to 4 KiB and beyond 64 MiB with zlib at the asked level, and the
// whole-input packer takes the rest, so for a zlib level L and a packer P
// the archive's entry data are the zlib bytes of those files plus P's bytes
// of the others.
//
// Sizes are exact; times are the thread's CPU time (less at the mercy of
// other work on the machine than wall time). Output, one line per pair:
//   zlib=L packer=P bytes=B zlib_bytes=Z cpu_s=T zlib_cpu_s=TZ
// with P as libdeflate-D or isal-I, and one line per zlib level with the
// writer's current choice and what its own packing of the files gives:
//   zlib=L chosen=P writer_bytes=B writer_cpu_s=T zlib_bytes=Z zlib_cpu_s=TZ

#include "DeflateSupport.h"
#include "archive/IsalDeflate.h"
#include "archive/ZipWriter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using deflatebench::Bytes;

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [ZLIB_LEVELS e.g. 1,6,9] [LIBDEFLATE_LEVELS e.g. 5,6,7] "
                             "[ISAL_LEVELS e.g. 1,3]\n", argv[0]);
        return 2;
    }
    const std::vector<int> zlibLevels = deflatebench::Levels(argc > 2 ? argv[2] : "1,2,3,4,5,6,7,8,9");
    const std::vector<int> ldLevels = deflatebench::Levels(argc > 3 ? argv[3] : "1,2,3,4,5,6,7,8,9");
    const std::vector<int> isalLevels = deflatebench::Levels(argc > 4 ? argv[4] : "1,2,3");
    const std::vector<Bytes> files = deflatebench::ReadCorpus(argv[1]);
    auto whole = [](const Bytes &b) { return b.size() > 4096 && b.size() <= (size_t(64) << 20); };

    Bytes out;
    // Per zlib level: the bytes and CPU time of the files zlib keeps, and of
    // all files.
    struct ZlibRun {
        size_t kept = 0, all = 0;
        double keptCpu = 0, allCpu = 0;
    };
    std::vector<ZlibRun> zlib(zlibLevels.size());
    for (size_t z = 0; z < zlibLevels.size(); ++z) {
        for (const Bytes &f : files) {
            const double t0 = CpuSeconds();
            const size_t n = deflatebench::Deflate(f, zlibLevels[z]).size();
            const double t = CpuSeconds() - t0;
            zlib[z].all += n;
            zlib[z].allCpu += t;
            if (!whole(f)) {
                zlib[z].kept += n;
                zlib[z].keptCpu += t;
            }
        }
    }
    auto report = [&](const char *p_Packer, int p_nLevel, size_t p_nBytes, double p_nCpu) {
        for (size_t z = 0; z < zlibLevels.size(); ++z)
            std::printf("zlib=%d packer=%s-%d bytes=%zu zlib_bytes=%zu cpu_s=%.3f zlib_cpu_s=%.3f\n", zlibLevels[z],
                        p_Packer, p_nLevel, p_nBytes + zlib[z].kept, zlib[z].all, p_nCpu + zlib[z].keptCpu,
                        zlib[z].allCpu);
        std::fflush(stdout);
    };
    for (const int d : ldLevels) {
        libdeflate_compressor *c = libdeflate_alloc_compressor(d);
        if (!c)
            std::abort();
        size_t bytes = 0;
        double cpu = 0;
        for (const Bytes &f : files) {
            if (!whole(f))
                continue;
            out.resize(libdeflate_deflate_compress_bound(c, f.size()));
            const double t0 = CpuSeconds();
            bytes += libdeflate_deflate_compress(c, f.data(), f.size(), out.data(), out.size());
            cpu += CpuSeconds() - t0;
        }
        libdeflate_free_compressor(c);
        report("libdeflate", d, bytes, cpu);
    }
    for (const int i : isalLevels) {
        size_t bytes = 0;
        double cpu = 0;
        TIsalDeflater packer(i);
        for (const Bytes &f : files) {
            if (!whole(f))
                continue;
            out.resize(deflatebench::PackedRoom(f.size()));
            const double t0 = CpuSeconds();
            const size_t n = packer.Deflate(f.data(), f.size(), out.data(), out.size());
            cpu += CpuSeconds() - t0;
            if (n == 0)
                std::abort();
            bytes += n;
        }
        report("isal", i, bytes, cpu);
    }
    // The writer's own packing at each level, as it packs an entry held
    // whole (zlib's try from level 6 on included).
    for (size_t z = 0; z < zlibLevels.size(); ++z) {
        const int l = zlibLevels[z];
        size_t bytes = 0;
        double cpu = 0;
        for (const Bytes &f : files) {
            if (!whole(f))
                continue;
            size_t n = 0;
            const double t0 = CpuSeconds();
            if (!TZipWriter::PackWholeInput(l, f.data(), f.size(), n))
                std::abort();
            cpu += CpuSeconds() - t0;
            bytes += n;
        }
        std::printf("zlib=%d chosen=libdeflate-%d writer_bytes=%zu writer_cpu_s=%.3f zlib_bytes=%zu zlib_cpu_s=%.3f\n",
                    l, TZipWriter::WholeInputLevel(l), bytes + zlib[z].kept, cpu + zlib[z].keptCpu, zlib[z].all,
                    zlib[z].allCpu);
    }
    return 0;
}
