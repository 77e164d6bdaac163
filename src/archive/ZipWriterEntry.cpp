// Writing one entry of a zip run: input, header, stored or deflated data,
// the rewritten local header and progress; and the zlib helpers that
// compress data outside any archive.

#include "archive/Crc32.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipUI.h"
#include "archive/ZipWildcard.h"
#include "archive/ZipWriter.h"
#include "platform/FileApi.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"


#include <libdeflate.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Only a regular file (or a link to one) is read for zipping: a FIFO, a
// socket or a device would block the run or never end.
bool IsRegularFile(const QString &p_strPath)
{
    QByteArray native;
    uint32_t nError = 0;
    struct stat st {};
    return win::MapToNativePath(p_strPath, native, nError) && ::stat(native.constData(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// A link is zipped as its target's content, so the entry is no reparse
// point: peers refuse to extract entries that carry the bit.
uint32_t StoredAttributes(uint32_t p_nAttrs)
{
    return p_nAttrs & ~uint32_t(win::FILE_ATTRIBUTE_REPARSE_POINT);
}

constexpr int MSG_SHORT_READ = 208;
constexpr int MSG_NOT_ENOUGH_ROOM = 204;
constexpr int32_t STORE_BUFFER = 32768;
constexpr int32_t HELPER_BUFFER = 32768;


void CheckZ(int p_nResult)
{
    if (p_nResult < 0)
        throw EZCompressionError(QStringLiteral("Compression error"));
}

// Sets up a deflate stream: raw (window bits -15, memory level 9) for the
// helpers' HTTP form, else a zlib-format stream with the library's defaults.
void InitHelperStream(z_stream &zs, int p_nLevel, bool HttpCompression)
{
    zs = z_stream{};
    if (HttpCompression)
        CheckZ(deflateInit2(&zs, p_nLevel, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY));
    else
        CheckZ(deflateInit(&zs, p_nLevel));
}

struct DeflateEnd {
    z_stream *zs;
    ~DeflateEnd() { deflateEnd(zs); }
};

// Input of up to 64 MiB is deflated in one call by libdeflate: at the level
// WholeInputLevel picks it comes out no bigger than zlib at the asked level
// and takes a fraction of zlib's time. Input of a few
// kilobytes, where the packers differ by a few bytes either way, stays with
// zlib, so that no such entry comes out bigger than zlib makes it. Larger
// input, a file that grows past the limit while it is read, and input read
// piece by piece for a partial zip go through zlib's running stream.
//
// Memory: the input and its packed form are held whole, so a run needs up to
// 64 MiB + 1 for the input and libdeflate's bound for it (64 MiB and about
// 70 KiB) for the output, besides the packer, and from level 6 on up to
// 8 MiB for zlib's try at input that packs to an eighth. The buffers are
// sized to the largest file met and reused from file to file; at the end of
// a run those larger than the input stream's buffer are released, so
// between runs a thread keeps no more than it did with whole input of up to
// 4 MiB.
constexpr int64_t WHOLE_INPUT_LIMIT = int64_t(64) << 20;
constexpr int64_t SMALL_INPUT_LIMIT = 4096;
constexpr size_t KEPT_BUFFER_SIZE = size_t(TLFNFileStream::c_nBufferSize) + 65536;

// The compressor and the two buffers of the whole-input path, kept for the
// next entry of the thread: a run zips its files one after another.
class TWholeInputDeflater
{
public:
    ~TWholeInputDeflater()
    {
        if (f_pCompressor)
            libdeflate_free_compressor(f_pCompressor);
        if (f_nZlibLevel >= 0)
            deflateEnd(&f_Zlib);
    }

    // zlib's raw deflate of input held whole in one call; the stream is
    // reset, not set up again, for each entry. 0 when the packed data do
    // not fit the room.
    size_t Zlib(int p_nLevel, const uint8_t *p_Input, size_t p_nLength, uint8_t *v_Out, size_t p_nRoom)
    {
        if (f_nZlibLevel != p_nLevel) {
            if (f_nZlibLevel >= 0)
                deflateEnd(&f_Zlib);
            f_nZlibLevel = -1;
            f_Zlib = z_stream{};
            CheckZ(deflateInit2(&f_Zlib, p_nLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
            f_nZlibLevel = p_nLevel;
        } else {
            CheckZ(deflateReset(&f_Zlib));
        }
        f_Zlib.next_in = const_cast<Bytef *>(p_Input);
        f_Zlib.avail_in = uInt(p_nLength);
        f_Zlib.next_out = v_Out;
        f_Zlib.avail_out = uInt(p_nRoom);
        const int rc = deflate(&f_Zlib, Z_FINISH);
        if (rc == Z_STREAM_END)
            return size_t(f_Zlib.total_out);
        if ((rc == Z_OK || rc == Z_BUF_ERROR) && f_Zlib.avail_out == 0)
            return 0;
        throw EZCompressionError(QStringLiteral("Compression error"));
    }

    // Null when the memory cannot be had.
    libdeflate_compressor *Compressor(int p_nLevel)
    {
        if (!f_pCompressor || f_nLevel != p_nLevel) {
            if (f_pCompressor)
                libdeflate_free_compressor(f_pCompressor);
            f_pCompressor = libdeflate_alloc_compressor(p_nLevel);
            f_nLevel = p_nLevel;
        }
        return f_pCompressor;
    }

    // Room for p_nSize bytes of input, the first p_nKeep bytes kept; null
    // when the memory cannot be had (the buffer then still holds its bytes).
    uint8_t *Input(size_t p_nSize, size_t p_nKeep)
    {
        return Room(f_Input, f_nInputSize, p_nSize, size_t(WHOLE_INPUT_LIMIT) + 1, p_nKeep);
    }
    uint8_t *Output(size_t p_nSize, size_t p_nMost) { return Room(f_Output, f_nOutputSize, p_nSize, p_nMost, 0); }
    uint8_t *Spare(size_t p_nSize, size_t p_nMost) { return Room(f_Spare, f_nSpareSize, p_nSize, p_nMost, 0); }

    void ReleaseLarge()
    {
        if (f_nInputSize > KEPT_BUFFER_SIZE) {
            f_Input.reset();
            f_nInputSize = 0;
        }
        if (f_nOutputSize > KEPT_BUFFER_SIZE) {
            f_Output.reset();
            f_nOutputSize = 0;
        }
        if (f_nSpareSize > KEPT_BUFFER_SIZE) {
            f_Spare.reset();
            f_nSpareSize = 0;
        }
    }

private:
    // A buffer grows at least to twice its size (up to p_nMost), so files
    // met in growing size do not each cost a new allocation.
    static uint8_t *Room(std::unique_ptr<uint8_t[]> &v_Block, size_t &v_nSize, size_t p_nSize, size_t p_nMost,
                         size_t p_nKeep) noexcept
    {
        if (v_nSize >= p_nSize)
            return v_Block.get();
        const size_t size = std::max(p_nSize, std::min(2 * v_nSize, p_nMost));
        if (p_nKeep == 0) {
            v_Block.reset();
            v_nSize = 0;
        }
        std::unique_ptr<uint8_t[]> grown;
        try {
            grown = std::make_unique_for_overwrite<uint8_t[]>(size);
        } catch (const std::bad_alloc &) {
            return nullptr;
        }
        if (p_nKeep > 0)
            std::memcpy(grown.get(), v_Block.get(), p_nKeep);
        v_Block = std::move(grown);
        v_nSize = size;
        return v_Block.get();
    }

    libdeflate_compressor *f_pCompressor = nullptr;
    int f_nLevel = -1;
    z_stream f_Zlib{};
    int f_nZlibLevel = -1;
    std::unique_ptr<uint8_t[]> f_Input, f_Output, f_Spare;
    size_t f_nInputSize = 0, f_nOutputSize = 0, f_nSpareSize = 0;
};

thread_local TWholeInputDeflater t_WholeInput;

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int TZipWriter::WholeInputLevel(int p_nPackLevel)
{
    // For each zlib level the fastest packer whose output stays no bigger
    // than zlib's at that level over every set measured: files of the kinds
    // users back up most (C and C++ headers, a python library, programs,
    // package logs) and generated corpora (mixed files, files of 8-64 MiB,
    // text files of 10-20 MB, and repeats 5-32 KB apart). libdeflate below
    // zlib's level is smaller on generated text but up to 10% bigger than
    // zlib on source code and logs, so from level 4 on it runs at zlib's
    // level or one above. ISA-L's level 3, a third quicker than libdeflate's
    // level 1, came out bigger than zlib's level 1 on the python library
    // and on package logs, and its levels 1 and 2 miss repeats 5-32 KB
    // apart (seven times zlib's size). At 9 libdeflate's 9: its 8 is as
    // small but for a few bytes, and there the user asked for the smallest.
    // bench/run --levels prints the sizes and times behind the choice.
    static constexpr int levels[10] = {1, 1, 2, 2, 4, 6, 7, 8, 8, 9};
    return levels[std::clamp(p_nPackLevel, 0, 9)];
}

// ---------------------------------------------------------------------------
// Input and output

void TZipWriter::ReleaseInput()
{
    f_OwnIFile.reset();
    IFile = nullptr;
}

void TZipWriter::ReportSkip(TSkipReason p_Reason, const QString &p_strPath, const QString &p_strDesc,
                            uint32_t p_nError, bool *v_pRetry)
{
    bool retry = false;
    if (FOnSkippingFile)
        FOnSkippingFile(this, p_Reason, p_strPath, p_strDesc, p_nError, f_nCurrentIndex, retry);
    if (v_pRetry)
        *v_pRetry = retry;
}

bool TZipWriter::OpenInputFile(const QString &p_strPath, const TBlocksList *p_lstBlocks)
{
    for (;;) {
        QString desc;
        uint32_t code = 0;
        try {
            // With a block list only those blocks of the file are read, one
            // after the other, as the entry's data.
            if (p_lstBlocks)
                f_OwnIFile = std::make_unique<TBlockFileStream>(p_strPath, FFileOpenMode, p_lstBlocks,
                                                                FZipLockedFiles);
            else
                f_OwnIFile = std::make_unique<TLFNFileStream>(p_strPath, FFileOpenMode, false, FBufferedStreamSize,
                                                              false, nullptr, FZipLockedFiles, 0u, 0u);
            IFile = f_OwnIFile.get();
            return true;
        } catch (const EFileStreamCreateError &e) {
            code = e.f_nError;
            desc = win::SystemErrorText(code);
        } catch (const EFOpenError &) {
            code = win::GetLastError();
            desc = win::SystemErrorText(code);
        } catch (const EFCreateError &) {
            code = win::GetLastError();
            desc = win::SystemErrorText(code);
        } catch (const Exception &e) {
            desc = e.Message();
        }
        bool retry = false;
        ReportSkip(srFileOpenError, p_strPath, desc, code, &retry);
        if (!retry)
            return false;
    }
}

bool TZipWriter::MatchesNoCompress(const QString &p_strPath) const
{
    if (FNoCompressList.isEmpty())
        return false;
    const QString path = p_strPath.toLower();
    const QString name = FileNameOfPath(path);
    for (const QString &m : FNoCompressList) {
        const QString mask = m.trimmed().toLower();
        if (mask.isEmpty())
            continue;
        if (ZipWildcard::IsMatch(mask, mask.contains(QLatin1Char('\\')) ? path : name))
            return true;
    }
    return false;
}

int32_t TZipWriter::ReadInputBuffer(uint8_t *p_Buffer, int32_t p_nLength, bool p_bChainCrc)
{
    if (f_Partial.limited && !PartialReadAllowed())
        return 0;
    p_bChainCrc = p_bChainCrc || f_Partial.active;
    int32_t count = 0;
    if (MemZipping) {
        count = int32_t(std::min<int64_t>(p_nLength, MemLeft));
        if (count > 0) {
            std::memcpy(p_Buffer, CurrMem, size_t(count));
            CurrMem += count;
            MemLeft -= count;
        }
    } else if (IFile) {
        count = IFile->Read(p_Buffer, p_nLength);
    }
    if (count <= 0)
        return 0;
    if (f_Partial.active) {
        f_Partial.readSoFar += count;
        ++f_Partial.reads;
    }
    const int64_t whole = int64_t(tmpfile_info->uncompressed_size());
    if (FOnFilePercentDone) {
        FileBytes += count;
        FOnFilePercentDone(this, PercentOf(FileBytes, whole), whole);
    }
    DoBytesDone(count);
    if (FOnTotalPercentDone) {
        f_nTotalBytesDone += count;
        FOnTotalPercentDone(this, PercentOf(f_nTotalBytesDone, FTotalFilesSize));
    }
    const uint32_t before = Crc32Val;
    Crc32Val = CalcCrc32(Crc32Val, p_Buffer, count);
    if (p_bChainCrc)
        Crc32ValFull = Crc32ValFull == before ? Crc32Val : CalcCrc32(Crc32ValFull, p_Buffer, count);
    if (f_bEncrypting && FEncryptBeforeCompress)
        EncryptBuffer(p_Buffer, count);
    return count;
}

void TZipWriter::CheckControlsAfterWrite()
{
    if (!FDoProcessMessages)
        return;
    // Pumping is the costly part; the flags are looked at every time.
    const int64_t now = NowMs();
    if (now - f_nLastPumpMs >= 16) {
        f_nLastPumpMs = now;
        ZipUI().PumpMessages();
    }
    if (CancelOperation)
        RaiseUserAborted();
    while (PauseOperation) {
        ZipUI().Sleep(1000);
        ZipUI().PumpMessages();
        if (CancelOperation)
            RaiseUserAborted();
    }
}

int32_t TZipWriter::WriteOutputBuffer(const uint8_t *p_Buffer, int32_t p_nSize, int32_t p_nCount)
{
    const int32_t total = p_nSize * p_nCount;
    const uint8_t *data = p_Buffer;
    std::vector<uint8_t> scratch;
    if (f_bEncrypting && !FEncryptBeforeCompress && total > 0) {
        scratch.assign(p_Buffer, p_Buffer + total);
        EncryptBuffer(scratch.data(), total);
        data = scratch.data();
    }
    TStream *out = mfile ? mfile.get() : zfile;
    win::SetLastError(0);
    const int32_t written = total > 0 ? out->Write(data, total) : 0;
    if (written < total) {
        const uint32_t code = win::GetLastError();
        throw ENotEnoughRoom(ZipMessageText(MSG_NOT_ENOUGH_ROOM) + QStringLiteral(" (") + FZipName
                             + QStringLiteral("). ") + win::SystemErrorText(code));
    }
    AmountWritten += written;
    CheckControlsAfterWrite();
    return written;
}

void TZipWriter::StoreInput(int64_t &v_nBytesRead)
{
    v_nBytesRead = 0;
    const auto buf = std::make_unique_for_overwrite<uint8_t[]>(STORE_BUFFER);
    for (;;) {
        const int32_t n = ReadInputBuffer(buf.get(), STORE_BUFFER, false);
        if (n <= 0)
            break;
        v_nBytesRead += n;
        WriteOutputBuffer(buf.get(), n, 1);
    }
}

int64_t TZipWriter::DeflateInput(int64_t &v_nBytesRead)
{
    // The AES call takes its length as a 16-bit count.
    const int32_t size = f_bEncrypting && FUseAESEncryption ? 32768 : 65535;
    v_nBytesRead = 0;
    // Input read ahead for the whole-input path; served first to the running
    // stream when it turns out larger than the limit (a file that grew) or
    // when the memory for whole input cannot be had.
    const uint8_t *ahead = nullptr;
    int64_t aheadLen = 0;
    if (!f_Partial.active && int64_t(tmpfile_info->uncompressed_size()) <= WHOLE_INPUT_LIMIT) {
        // One byte more than the size found at the open shows a file that
        // grew; the room then grows with it up to one byte past the limit.
        int64_t room = int64_t(tmpfile_info->uncompressed_size()) + 1;
        uint8_t *in = t_WholeInput.Input(size_t(room), 0);
        // Only input read to its end is deflated whole; input cut short by
        // the limit or by a room that could not grow goes to the stream.
        bool atEnd = false;
        while (in) {
            if (aheadLen == room) {
                if (room > WHOLE_INPUT_LIMIT)
                    break;
                room = std::min(room + std::max<int64_t>(room, size), WHOLE_INPUT_LIMIT + 1);
                uint8_t *grown = t_WholeInput.Input(size_t(room), size_t(aheadLen));
                if (!grown)
                    break;
                in = grown;
            }
            const int32_t got = ReadInputBuffer(in + aheadLen, int32_t(std::min<int64_t>(size, room - aheadLen)), false);
            if (got <= 0) {
                atEnd = true;
                break;
            }
            aheadLen += got;
        }
        v_nBytesRead = aheadLen;
        if (atEnd) {
            const int64_t written = DeflateWholeInput(in, aheadLen, size);
            if (written >= 0)
                return written;
        }
        ahead = in;
    }
    return DeflateBuffers(
        size,
        [&](uint8_t *p_Buffer) {
            if (aheadLen > 0) {
                const int32_t n = int32_t(std::min<int64_t>(size, aheadLen));
                std::memcpy(p_Buffer, ahead, size_t(n));
                ahead += n;
                aheadLen -= n;
                return n;
            }
            const int32_t got = ReadInputBuffer(p_Buffer, size, false);
            v_nBytesRead += got;
            return got;
        },
        [&](const uint8_t *p_Buffer, int32_t p_nCount) { WriteOutputBuffer(p_Buffer, p_nCount, 1); });
}

const uint8_t *TZipWriter::PackWholeInput(int p_nPackLevel, const uint8_t *p_Input, size_t p_nLength,
                                          size_t &v_nPacked)
{
    const int level = std::clamp(p_nPackLevel, 0, 9);
    v_nPacked = 0;
    if (p_nLength <= size_t(SMALL_INPUT_LIMIT)) {
        // Stored blocks at worst: 5 bytes a block, and one empty block.
        const size_t room = p_nLength + 64;
        uint8_t *out = t_WholeInput.Output(room, room);
        if (!out)
            return nullptr;
        v_nPacked = t_WholeInput.Zlib(level, p_Input, p_nLength, out, room);
        if (v_nPacked == 0)
            throw EZCompressionError(QStringLiteral("Compression error"));
        return out;
    }
    if (p_nLength > size_t(WHOLE_INPUT_LIMIT))
        return nullptr;
    // libdeflate's bound covers its stored blocks, which both packers fall
    // back to for input that does not shrink.
    const size_t bound = libdeflate_deflate_compress_bound(nullptr, p_nLength);
    uint8_t *out = t_WholeInput.Output(bound, libdeflate_deflate_compress_bound(nullptr, size_t(WHOLE_INPUT_LIMIT)));
    if (!out)
        return nullptr;
    libdeflate_compressor *c = t_WholeInput.Compressor(WholeInputLevel(level));
    if (!c)
        return nullptr;
    const size_t packed = libdeflate_deflate_compress(c, p_Input, p_nLength, out, bound);
    if (packed == 0)
        throw EZCompressionError(QStringLiteral("Compression error"));
    // From level 6 on zlib follows hash chains of 128 to 4,096 positions,
    // deeper than libdeflate's search at its quick levels, and on highly
    // repetitive text (package and service logs, which pack to a tenth) it
    // finds matches libdeflate misses: libdeflate came out up to 1.6%
    // bigger there. Input packed to less than an eighth is therefore packed
    // by zlib too, into no more room than libdeflate needed, and the smaller
    // kept; zlib is quick on such input.
    if (level >= 6 && packed < p_nLength / 8) {
        uint8_t *spare = t_WholeInput.Spare(packed, size_t(WHOLE_INPUT_LIMIT) / 8);
        const size_t z = spare ? t_WholeInput.Zlib(level, p_Input, p_nLength, spare, packed - 1) : 0;
        if (z > 0) {
            v_nPacked = z;
            return spare;
        }
    }
    v_nPacked = packed;
    return out;
}

int64_t TZipWriter::DeflateWholeInput(const uint8_t *p_Input, int64_t p_nLength, int32_t p_nWriteSize)
{
    size_t packed = 0;
    const uint8_t *out = PackWholeInput(FPackLevel, p_Input, size_t(p_nLength), packed);
    if (!out)
        return -1;
    // Written in the driver's buffer size, so encryption and the cancel
    // checks see the same pieces as from the running stream.
    for (size_t at = 0; at < packed; at += size_t(p_nWriteSize))
        WriteOutputBuffer(out + at, int32_t(std::min<size_t>(size_t(p_nWriteSize), packed - at)), 1);
    return int64_t(packed);
}

void TZipWriter::ReleaseWholeInputBuffers() { t_WholeInput.ReleaseLarge(); }

int64_t TZipWriter::DeflateBuffers(int32_t p_nSize, const TFillBuffer &p_Read, const TTakeBuffer &p_Write)
{
    const auto inBlock = std::make_unique_for_overwrite<uint8_t[]>(size_t(p_nSize));
    const auto outBlock = std::make_unique_for_overwrite<uint8_t[]>(size_t(p_nSize));
    uint8_t *const inData = inBlock.get();
    uint8_t *const outData = outBlock.get();
    int64_t written = 0;
    int32_t got = p_Read(inData);

    z_stream zs{};
    CheckZ(deflateInit2(&zs, std::clamp(FPackLevel, 0, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
    DeflateEnd end{&zs};
    zs.next_in = inData;
    zs.avail_in = uInt(got);
    int flush = got > 0 ? Z_NO_FLUSH : Z_FINISH;
    zs.next_out = outData;
    zs.avail_out = uInt(p_nSize);
    for (;;) {
        if (zs.avail_in == 0 && flush != Z_FINISH) {
            got = p_Read(inData);
            zs.next_in = inData;
            zs.avail_in = uInt(got);
            if (got == 0)
                flush = Z_FINISH;
        }
        const int rc = deflate(&zs, flush);
        CheckZ(rc);
        const int32_t filled = p_nSize - int32_t(zs.avail_out);
        if ((zs.avail_out == 0 || flush == Z_FINISH) && filled > 0) {
            p_Write(outData, filled);
            written += filled;
            zs.next_out = outData;
            zs.avail_out = uInt(p_nSize);
        }
        if (rc == Z_STREAM_END)
            break;
    }
    return written;
}

// ---------------------------------------------------------------------------
// Encryption

bool TZipWriter::BeginEntryEncryption(bool p_bFolder)
{
    f_Crypt.Begin(FPassword, FUseAESEncryption, FAESKeyLength, p_bFolder);
    return f_Crypt.Active();
}

void TZipWriter::WriteEncryptionHeader(uint32_t p_nCrc)
{
    // In single-file output the AES header is preceded by the room that the
    // AES field takes when the local header is rewritten.
    if (mfile)
        f_Crypt.WriteHeader(*mfile, p_nCrc, false);
    else
        f_Crypt.WriteHeader(*zfile, p_nCrc, true);
}

void TZipWriter::EncryptBuffer(uint8_t *v_Buffer, int32_t p_nLength)
{
    f_Crypt.EncryptBuffer(v_Buffer, uint32_t(p_nLength), this);
}

void TZipWriter::WriteEncryptionTrailer() { f_Crypt.WriteTrailer(mfile ? *mfile : *zfile); }

void TZipWriter::FinishEntryEncryption(TZipHeaderInfo &v_Entry, uint64_t p_nDataSize)
{
    f_Crypt.FinishEntry(v_Entry, p_nDataSize);
}

void TZipWriter::EndEntryEncryption() { f_Crypt.End(); }

// ---------------------------------------------------------------------------
// One entry

bool TZipWriter::ZipOneFile(const QString &p_strPath)
{
    TZipHeaderInfo &e = *tmpfile_info;
    if (StopOperation) {
        ReportSkip(srFileOpenError, p_strPath, QStringLiteral("Stopping backup"), 0);
        return false;
    }
    FileBytes = 0;
    f_strCurrFileName = p_strPath;
    QString path = p_strPath;
    const bool folder = path.endsWith(QLatin1Char('\\'));
    const uint32_t now = DateTimeToDosDateTime(NowDateTime());

    // The input, the entry's temporary stream and its keys never outlive
    // the entry.
    struct Release {
        TZipWriter *w;
        ~Release()
        {
            // The temporary stream deletes its file while it still holds
            // the file's lock.
            w->mfile.reset();
            w->mZipName.clear();
            if (!w->StreamZipping)
                w->ReleaseInput();
            if (w->f_bEncrypting) {
                w->f_bEncrypting = false;
                w->EndEntryEncryption();
            }
        }
    } release{this};

    const bool fileInput = !folder && !StreamZipping && !MemZipping;
    if (folder) {
        const QString bare = path.chopped(1);
        const bool exists = !StreamZipping && !MemZipping && DirectoryExistsLP(bare);
        const int64_t dos = exists ? GetFileDosTime(bare) : -1;
        e.Setlast_mod_file_date_time(dos < 0 ? now : uint32_t(dos));
        e.Setuncompressed_size(0);
        e.Setcompressed_size(0);
        e.Setcompression_method(0);
        e.Setinternal_file_attributes(0);
        e.Setcrc32(0);
        if (exists) {
            const uint32_t attrs = win::GetFileAttributesW(bare);
            if (attrs != win::INVALID_FILE_ATTRIBUTES)
                e.Setexternal_file_attributes(StoredAttributes(attrs));
        }
    } else if (StreamZipping || MemZipping) {
        if (StreamZipping)
            IFile = ZipStream;
        e.Setlast_mod_file_date_time(now);
    } else {
        uint32_t err = 0;
        if (!FileExistsLP(path, err)) {
            if (FOnNoSuchFile)
                FOnNoSuchFile(this, path, err, f_nCurrentIndex);
            return false;
        }
        if (!IsRegularFile(path)) {
            ReportSkip(srFileOpenError, path, win::SystemErrorText(win::ERROR_NOT_SUPPORTED),
                       win::ERROR_NOT_SUPPORTED);
            return false;
        }
        const uint32_t attrs = win::GetFileAttributesW(path);
        if (attrs != win::INVALID_FILE_ATTRIBUTES)
            e.Setexternal_file_attributes(StoredAttributes(attrs));
        std::unique_ptr<TBlocksList> blocks;
        if (FOnGetFileBlocks) {
            blocks = std::make_unique<TBlocksList>();
            if (!FOnGetFileBlocks(*blocks, f_nCurrentIndex))
                blocks.reset();
        }
        if (!OpenInputFile(path, blocks.get()))
            return false;
        const int64_t dos = GetFileDosTime(path);
        e.Setlast_mod_file_date_time(dos < 0 ? now : uint32_t(dos));
    }

    if (f_Partial.active)
        ApplyPartialOverrides(e);
    mfile.reset();
    if (!folder)
        e.Setuncompressed_size(uint64_t(MemZipping ? MemLen : (IFile ? IFile->Size() : 0)));
    const int64_t expected = int64_t(e.uncompressed_size());

    if (FStore83Names)
        path = ToShortPathName(path);
    const QString stored = StoredNameSource(path);
    e.SetPathAndFile(StoredFolder(stored), folder ? QString() : FileNameOfPath(stored));
    e.Setgeneral_purpose_bit_flag(ZIP_FLAG_UTF8);
    e.Setrelative_offset(uint64_t(zfile->Position()));
    e.Setinternal_file_attributes(0);
    e.Setdisk_number_start(uint32_t(CurrentDisk));

    int32_t found = 0;
    if (tmpfiles->Search(static_cast<const TObject *>(&e), found)) {
        ReportSkip(srNoOverwrite, p_strPath, QStringLiteral("File already in zip"), 0);
        if (fileInput) {
            ReleaseInput();
            f_nTotalUncompressedSize -= expected;
        }
        return false;
    }

    f_bEncrypting = !FPassword.isEmpty() && BeginEntryEncryption(folder);

    bool skip = false;
    if (FOnStartZip)
        FOnStartZip(this, path, f_nCurrentIndex, e, skip);
    if (skip) {
        if (fileInput) {
            ReleaseInput();
            f_nTotalUncompressedSize -= expected;
        }
        ReportSkip(srSkippedInStartZip, p_strPath, QStringLiteral("skipped in FOnStartZip"), 0);
        return false;
    }

    // Multi-part output may open the entry's temporary stream here; the
    // header then goes to the part once the data are known.
    BeforeLocalHeader(e);
    if (!mfile)
        e.SaveLocalToStream(*zfile);
    const int64_t headerEnd = zfile->Position();

    if (folder) {
        if (!StreamZipping && FResetArchiveBitOnZip) {
            const QString bare = path.chopped(1);
            const uint32_t attrs = win::GetFileAttributesW(bare);
            if (attrs != win::INVALID_FILE_ATTRIBUTES)
                win::SetFileAttributesW(bare, attrs & ~uint32_t(win::FILE_ATTRIBUTE_ARCHIVE));
        }
        if (FOnEndZip)
            FOnEndZip(this, path, 0, 0, zfile->Size(), 0, f_nCurrentIndex);
        return true;
    }

    if (f_bEncrypting) {
        // The classic header carries the CRC of the whole input: one pass
        // over the input first. The AES header has no use for it; a piece of
        // a partial zip still takes its pre-pass, which also sizes the piece.
        uint32_t crc = 0;
        if (f_Partial.limited)
            crc = PieceCrcPrePass(FPackLevel == 0 || MatchesNoCompress(path));
        else if (f_Crypt.Cipher() == TZipEntryCipher::Classic)
            crc = ComputeInputCrc(MemZipping ? MemBuffer : nullptr, MemLen, IFile);
        else if (!MemZipping && IFile)
            IFile->Seek(0, soBeginning); // where the pass would have left it
        WriteEncryptionHeader(crc);
    }

    if (f_Partial.active)
        PositionPartialInput(FPackLevel == 0 || MatchesNoCompress(path));
    Crc32Val = 0;
    int64_t bytesRead = 0;
    // Where the data start in the entry's stream (the temporary stream in
    // multi-part output).
    const int64_t dataStart = mfile ? mfile->Position() : zfile->Position();
    if (FPackLevel == 0 || MatchesNoCompress(path)) {
        StoreInput(bytesRead);
        e.Setcompression_method(0);
        e.Setinternal_file_attributes(0);
    } else {
        DeflateInput(bytesRead);
    }
    const int64_t dataSize = (mfile ? mfile->Position() : zfile->Position()) - dataStart;
    if (!MemZipping || f_Partial.limited) {
        if (bytesRead < expected && !f_Partial.limited)
            DoHandleMessage(MSG_SHORT_READ, QStringLiteral(" (") + FZipName + QLatin1Char(')'), 0, path);
        e.Setuncompressed_size(uint64_t(bytesRead));
    }
    e.Setcompressed_size(uint64_t(dataSize));
    if (f_bEncrypting)
        WriteEncryptionTrailer();

    e.Setcrc32(Crc32Val);
    uint16_t flags = e.general_purpose_bit_flag() & ~uint16_t(0x6);
    if (FPackLevel <= 2)
        flags |= 0x4;
    else if (FPackLevel >= 8)
        flags |= 0x2;
    e.Setgeneral_purpose_bit_flag(flags);
    if (f_bEncrypting)
        FinishEntryEncryption(e, uint64_t(dataSize));

    // The header written before the data held provisional values (in
    // multi-part output none was written yet).
    const int64_t endPos = zfile->Position();
    zfile->Seek(int64_t(e.relative_offset()), soBeginning);
    const uint64_t offset = e.relative_offset();
    e.SaveLocalToStream(*zfile);
    e.Setrelative_offset(offset);
    if (mfile) {
        CopyEntryFromTemp(e);
    } else {
        // The final header must fit the room of the provisional one, or it
        // would overwrite the entry's data.
        const int64_t rewrittenEnd = zfile->Position();
        if (rewrittenEnd > dataStart || (!f_bEncrypting && rewrittenEnd != headerEnd))
            throw EZipException(QStringLiteral("The local header of \"%1\" changed its size while it was written (%2)")
                                    .arg(p_strPath, FZipName));
        zfile->Seek(endPos, soBeginning);
    }

    if (fileInput && FResetArchiveBitOnZip) {
        const uint32_t attrs = win::GetFileAttributesW(path);
        if (attrs != win::INVALID_FILE_ATTRIBUTES)
            win::SetFileAttributesW(path, attrs & ~uint32_t(win::FILE_ATTRIBUTE_ARCHIVE));
    }
    // The data's CRC also for an AES entry, whose header holds 0 instead.
    if (FOnEndZip)
        FOnEndZip(this, path, int64_t(e.uncompressed_size()), int64_t(e.compressed_size()), zfile->Size(), Crc32Val,
                  f_nCurrentIndex);
    return true;
}

// ---------------------------------------------------------------------------
// zlib helpers

void TZipWriter::ZLibCompressStream(TStream &inStream, TStream &outStream, bool HttpCompression)
{
    z_stream zs;
    InitHelperStream(zs, std::clamp(FPackLevel, 0, 9), HttpCompression);
    DeflateEnd end{&zs};
    std::vector<uint8_t> in(HELPER_BUFFER);
    std::vector<uint8_t> out(HELPER_BUFFER);
    const int64_t inSize = inStream.Size();
    int64_t readTotal = 0;
    auto drain = [&](int flush) {
        int rc = Z_OK;
        do {
            zs.next_out = out.data();
            zs.avail_out = uInt(HELPER_BUFFER);
            rc = deflate(&zs, flush);
            CheckZ(rc);
            const int32_t filled = HELPER_BUFFER - int32_t(zs.avail_out);
            if (filled > 0)
                outStream.WriteBuffer(out.data(), filled);
        } while (flush == Z_FINISH ? (rc != Z_STREAM_END || zs.avail_out == 0)
                                   : (zs.avail_in > 0 || zs.avail_out == 0));
    };
    for (;;) {
        const int32_t n = inStream.Read(in.data(), HELPER_BUFFER);
        if (n <= 0)
            break;
        readTotal += n;
        zs.next_in = in.data();
        zs.avail_in = uInt(n);
        drain(Z_NO_FLUSH);
        if (FDoProcessMessages) {
            ZipUI().PumpMessages();
            if (CancelOperation)
                RaiseUserAborted();
            while (PauseOperation) {
                ZipUI().Sleep(1000);
                ZipUI().PumpMessages();
            }
        }
        if (FOnFilePercentDone)
            FOnFilePercentDone(this, PercentOf(readTotal, inSize), inSize);
    }
    zs.next_in = nullptr;
    zs.avail_in = 0;
    drain(Z_FINISH);
}

void TZipWriter::ZLibCompressBuffer(const void *inBuffer, int64_t inSize, uint8_t *&outBuffer, int64_t &outSize,
                                    bool HttpCompression)
{
    outBuffer = nullptr;
    outSize = 0;
    if (inSize < 0 || inSize > int64_t(std::numeric_limits<uInt>::max()) / 2)
        throw EZCompressionError(QStringLiteral("Compression error"));
    int64_t blockSize = ((inSize + inSize / 10 + 12) + 255) / 256 * 256;
    std::vector<uint8_t> block(static_cast<size_t>(blockSize));
    z_stream zs;
    InitHelperStream(zs, std::clamp(FPackLevel, 0, 9), HttpCompression);
    {
        DeflateEnd end{&zs};
        zs.next_in = static_cast<Bytef *>(const_cast<void *>(inBuffer));
        zs.avail_in = uInt(inSize);
        zs.next_out = block.data();
        zs.avail_out = uInt(blockSize);
        for (;;) {
            const int rc = deflate(&zs, Z_FINISH);
            CheckZ(rc);
            if (rc == Z_STREAM_END)
                break;
            // Data that does not shrink needs more room than the first
            // estimate: grow by a small step and go on.
            const int64_t used = int64_t(zs.total_out);
            blockSize += 256;
            block.resize(size_t(blockSize));
            zs.next_out = block.data() + used;
            zs.avail_out = uInt(blockSize - used);
        }
        outSize = int64_t(zs.total_out);
    }
    outBuffer = ZipAllocMem(std::max<int64_t>(outSize, 1));
    std::memcpy(outBuffer, block.data(), size_t(outSize));
}

QByteArray TZipWriter::ZLibCompressStr(const QByteArray &s, bool HttpCompression)
{
    uint8_t *out = nullptr;
    int64_t size = 0;
    ZLibCompressBuffer(s.constData(), s.size(), out, size, HttpCompression);
    QByteArray result(reinterpret_cast<const char *>(out), qsizetype(size));
    ZipFreeMem(out);
    return result;
}
