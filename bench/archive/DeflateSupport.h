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
