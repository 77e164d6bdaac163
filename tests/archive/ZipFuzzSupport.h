#pragma once
// The reader every zip fuzz target starts from: the input as a caller's
// stream, no message pumping, the recovery scan on; and the bound on the
// work of its scans.

#include "archive/ZipReader.h"
#include "platform/Stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline void OpenFuzzInput(TZipReader &v_Zip, TMemoryStream &v_Stream, const uint8_t *p_Data, size_t p_nSize)
{
    if (p_nSize)
        v_Stream.WriteBuffer(p_Data, int64_t(p_nSize));
    v_Zip.SetDoProcessMessages(false);
    v_Zip.SetIncompleteZipMode(izAssumeBad);
    v_Zip.SetArchiveStream(&v_Stream);
}

// The scan's work grows with the archive in proportion: at most this many
// looks a byte, past a fixed allowance that small inputs may spend on their
// fixed costs. An input over the bound has a shape whose work grows faster
// than the file, and fuzzing finds the next larger one as easily: it is a
// finding, not a slow input.
constexpr int64_t c_nScanWorkPerByte = 64;
constexpr int64_t c_nScanWorkAllowance = int64_t(4) << 20;

// Stops the process as a crash (libFuzzer keeps the input) when the last
// read's scans worked more than the bound allows for p_nSize bytes.
inline void CheckScanWork(const TZipReader &p_Zip, size_t p_nSize)
{
    const TZipReader::TScanWork &w = p_Zip.LastScanWork();
    const int64_t nBound = c_nScanWorkPerByte * int64_t(p_nSize) + c_nScanWorkAllowance;
    if (w.Total() <= nBound)
        return;
    std::fprintf(stderr,
                 "scan work %lld over its bound %lld (%lld a byte + %lld) for %zu bytes: inflated %lld in, %lld out; "
                 "%lld index entries; %lld bytes through CRCs; %lld bytes searched; %lld tries\n",
                 static_cast<long long>(w.Total()), static_cast<long long>(nBound),
                 static_cast<long long>(c_nScanWorkPerByte), static_cast<long long>(c_nScanWorkAllowance), p_nSize,
                 static_cast<long long>(w.inflatedIn), static_cast<long long>(w.inflatedOut),
                 static_cast<long long>(w.indexEntries), static_cast<long long>(w.crcIn),
                 static_cast<long long>(w.searched), static_cast<long long>(w.tries));
    std::abort();
}

// ReadZip, its scans' work then held to the bound, whether it read the
// archive, refused it or raised.
inline bool ReadFuzzInput(TZipReader &v_Zip, size_t p_nSize)
{
    struct Check {
        const TZipReader &zip;
        size_t size;
        ~Check() { CheckScanWork(zip, size); }
    } check{v_Zip, p_nSize};
    return v_Zip.ReadZip();
}
