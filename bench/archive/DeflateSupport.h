#pragma once
// Shared by the deflate benchmarks: a corpus read into memory, zlib's raw
// deflate with the zip writer's parameters, and lists of levels.

#include "archive/IsalDeflate.h"
#include "archive/ZipWriter.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace deflatebench {

using Bytes = std::vector<unsigned char>;

// Every regular file under the folder, whole.
inline std::vector<Bytes> ReadCorpus(const char *p_Dir)
{
    std::vector<Bytes> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(p_Dir)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream f(e.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return files;
}

// Raw deflate (window bits -15, memory level 8), as the zip writer asks zlib.
inline Bytes Deflate(const Bytes &in, int level)
{
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    Bytes out(deflateBound(&zs, uLong(in.size())));
    zs.next_in = const_cast<unsigned char *>(in.data());
    zs.avail_in = uInt(in.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        std::abort();
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The room the zip writer gives a whole input's packed data: libdeflate's
// bound, which covers the stored blocks both packers fall back to.
inline size_t PackedRoom(size_t p_nInput) { return libdeflate_deflate_compress_bound(nullptr, p_nInput); }

// The zip writer's whole-input packing at a pack level (ISA-L or
// libdeflate, as the writer picks), set up once for every input.
class TWholePacker
{
public:
    explicit TWholePacker(int p_nPackLevel) : f_Packer(TZipWriter::WholeInputPacker(p_nPackLevel))
    {
        if (f_Packer.isal)
            f_pIsal = std::make_unique<TIsalDeflater>(f_Packer.level);
        else if (!(f_pLibdeflate = libdeflate_alloc_compressor(f_Packer.level)))
            std::abort();
    }
    ~TWholePacker()
    {
        if (f_pLibdeflate)
            libdeflate_free_compressor(f_pLibdeflate);
    }
    TWholePacker(const TWholePacker &) = delete;
    TWholePacker &operator=(const TWholePacker &) = delete;

    // Packs in into out; the packed size.
    size_t Pack(const Bytes &in, Bytes &out)
    {
        out.resize(PackedRoom(in.size()));
        const size_t n = f_pIsal ? f_pIsal->Deflate(in.data(), in.size(), out.data(), out.size())
                                 : libdeflate_deflate_compress(f_pLibdeflate, in.data(), in.size(), out.data(),
                                                               out.size());
        if (n == 0)
            std::abort();
        return n;
    }

private:
    TZipWriter::TWholeInputPacker f_Packer;
    std::unique_ptr<TIsalDeflater> f_pIsal;
    libdeflate_compressor *f_pLibdeflate = nullptr;
};

// "1,6,9" as a list; empty text gives the empty list.
inline std::vector<int> Levels(const std::string &p_Text)
{
    std::vector<int> out;
    for (size_t at = 0; at < p_Text.size();) {
        const size_t comma = p_Text.find(',', at);
        out.push_back(std::atoi(p_Text.substr(at, comma - at).c_str()));
        at = comma == std::string::npos ? p_Text.size() : comma + 1;
    }
    return out;
}

} // namespace deflatebench
