// Partial zip: an archive built entry by entry over several calls, large
// files cut into pieces that each fit a size limit.

#include "archive/Crc32.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipTools.h"
#include "archive/ZipUI.h"
#include "archive/ZipWriter.h"
#include "platform/FileApi.h"
#include "platform/WinError.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace {

// Both header totals start at this reserve in BeginPartialZip, and each kept entry's header sizes
// are added to it. So a first piece is read against a reserve of 2048 bytes.
constexpr int64_t PARTIAL_RESERVE = 1024;
constexpr int64_t WORKING_BLOCK = 65536;
// Read size of a stored piece and the step PartialReadAllowed adds before a stored read. With
// limit 100000, reserve 2048 and 65536 read, 65536+32768+2048 = 100352 is not below 100000, so no
// further read.
constexpr int64_t STORE_STEP = 32768;
// Read size of a deflated piece, held back twice. With 10000 written, reserve 2048 and limit
// 200000: 10000+131070+2048 = 143118, so another read is allowed.
constexpr int64_t DEFLATE_STEP = 65535;

} // namespace

// The bytes written so far plus the central headers counted so far, reserve included; written
// counts as 0 while no output stream is open.
int64_t TZipWriter::PartialZipSize() const { return (zfile ? zfile->Size() : 0) + FTotalCentralSize; }

// Throws for the first refused option; BeginPartialZip calls it after saving the state
// EndPartialZip restores, so a refusal still leaves that state restorable.
void TZipWriter::CheckPartialZipOptions() const
{
    auto refuse = [](const char *p_Text) { throw EZipException(QString::fromLatin1(p_Text)); };
    if (MultiMode() != mmBlocks && MultiMode() != mmNone)
        refuse("method was designed only for MMBlocks");
    if (FMultiZipInfo.SaveZipInfoOnFirstDisk())
        refuse("designed only for regular zip archive");
    if (FDispose)
        refuse("not designed for dispose option Enabled");
    if (ArchiveIsStream)
        refuse("not designed for this option");
    if (CreatingSFX)
        refuse("not designed for thsi option");
}

bool TZipWriter::BeginPartialZip(int64_t p_nSize)
{
    // EndPartialZip restores these whatever happens below, so they are
    // taken before anything can fail.
    f_bOldBusy_part = FBusy;
    f_SaveSortMode_part = FSortMode;
    f_SaveKeepZipOpen_part = FKeepZipOpen;
    f_OldOperationMode = FOperationMode;
    CheckPartialZipOptions();

    FTotalCentralSize = PARTIAL_RESERVE;
    FTotalLocalSize = PARTIAL_RESERVE;
    FWorkingBlockSize = WORKING_BLOCK;
    // SetBusy hands back the previous flag, so the saved copy still holds FBusy as it was on
    // entry.
    f_bOldBusy_part = SetBusy(true);
    f_nCurrentIndex = 0;
    CancelOperation = false;
    f_Stream = std::make_unique<TZipMemStream>(8192);
    // Returning here leaves f_bPartialOpen false, so EndPartialZip takes its failure branch and
    // restores the saved state.
    if (FZipName.trimmed().isEmpty() && !theZipFile)
        return false;

    FFinishedOK = false;
    CurrentDisk = 0;
    f_SaveSortMode_part = FSortMode;
    f_SaveKeepZipOpen_part = FKeepZipOpen;
    // Every later AddFileToPartialZip appends to this one output, so it must not close between
    // calls.
    FKeepZipOpen = true;
    // The saved sort mode comes back in EndPartialZip only on success; until then entries stay in
    // the order added.
    Sort(ByNone);
    f_OldOperationMode = SetOperationMode(omZip);
    // Gates AddFileToPartialZip, SavePartialZip and the deletion of the temporary archive on
    // failure.
    f_bPartialOpen = true;
    f_nTotalUncompressedSize = p_nSize;
    // The output as a zip run chooses it; the existing entries are never
    // copied, so the archive holds only what is added, in the order added.
    OpenRunOutput(ByNone);
    if (MultiMode() != mmNone)
        PrepareMultiPart();
    return true;
}

// Returns how many entries this call kept; 0 when no partial zip is open, no tmpfiles list exists,
// a delete is running or the file list is empty. The guard below clears the memory-input fields on
// every exit, exceptions included.
int32_t TZipWriter::AddFileToPartialZip(const uint8_t *p_Buf, uint32_t p_nLen, const QString &p_strPath,
                                        const QString &p_strNameInZip, bool p_bMemory, int32_t p_nVersionID,
                                        int64_t p_nSize, uint32_t p_nLastModifiedDate, uint32_t p_nAttribs,
                                        TZipSplitAddInfo &v_ZipSplitInfo)
{
    Q_UNUSED(p_nVersionID);
    Q_UNUSED(p_nSize);
    if (!f_bPartialOpen || !tmpfiles)
        return 0;
    int32_t count = 0;
    MemBuffer = const_cast<uint8_t *>(p_Buf);
    MemLen = p_nLen;
    MemZipping = p_bMemory;
    struct Finally {
        TZipWriter *w;
        ~Finally()
        {
            w->MemBuffer = nullptr;
            w->MemLen = 0;
            w->MemLeft = 0;
            w->CurrMem = nullptr;
            w->MemZipping = false;
        }
    } finally{this};
    // A non-empty path replaces the list with that one file; an empty one zips what FFilesList
    // already holds.
    if (!p_strPath.isEmpty())
        FFilesList = QStringList{p_strPath};
    if (Deleting || FFilesList.isEmpty())
        return 0;
    // Without independent splits each file starts from a fresh split state built from the first
    // block size, discarding what the caller passed. With them the caller's start position and CRC
    // carry over.
    auto resetSplit = [&] {
        if (!FIndepSplits)
            v_ZipSplitInfo = TZipSplitAddInfo{true, 0, FMultiZipInfo.FirstBlockSize(), 0, 0};
    };
    if (StreamZipping) {
        // The call's name in zip names its own stream; each stream handed
        // over after it is stored under the name that came with it.
        bool first = true;
        ZipCallerStreams([&] {
            resetSplit();
            AddPartialFile(0, first ? p_strNameInZip : QString(), p_nLastModifiedDate, p_nAttribs, v_ZipSplitInfo,
                           count);
            first = false;
        });
        return count;
    }
    const int32_t lines = int32_t(FFilesList.size());
    for (int32_t n = 0; n < lines; ++n) {
        // Remaining lines are still visited so that each one gets its own skip report.
        if (StopOperation) {
            ReportSkip(srFileOpenError, FFilesList.value(n), QStringLiteral("Stopping backup"), 0);
            continue;
        }
        resetSplit();
        // The memory input is rewound for each line, so every line reads the buffer from its
        // start.
        MemLeft = MemLen;
        CurrMem = MemBuffer;
        AddPartialFile(n, p_strNameInZip, p_nLastModifiedDate, p_nAttribs, v_ZipSplitInfo, count);
    }
    return count;
}

// Zips one list line as one entry or piece through ZipOneFile; f_Partial tells the shared zipping
// code the name, date, attributes, start and limit to use. Returns false when the callback skips
// the line or nothing was written. On an exception it restores the pack level, clears f_Partial
// and rethrows.
bool TZipWriter::AddPartialFile(int32_t n, const QString &p_strNameInZip, uint32_t p_nDate, uint32_t p_nAttribs,
                                TZipSplitAddInfo &v_Info, int32_t &v_nCount)
{
    f_nCurrentIndex = n;
    const QString line = FFilesList.value(n);
    QString name = p_strNameInZip.isEmpty() ? line : p_strNameInZip;
    if (FOnBeforeStartZip) {
        bool skip = false;
        FOnBeforeStartZip(this, line, n, name, skip);
        if (skip) {
            ReportSkip(srFileOpenError, line, QStringLiteral("Network path was not found (zip1)."), 53);
            return false;
        }
    }
    tmpfile_info = NewHeaderInfo();
    const int32_t oldLevel = FPackLevel;
    if (MatchesCompressionFilter(line))
        FPackLevel = FCompressFilterPackLevel;
    f_Partial = TPartialEntry();
    f_Partial.active = true;
    f_Partial.nameInZip = name;
    f_Partial.date = p_nDate;
    f_Partial.attribs = p_nAttribs;
    // A piece is limited only when the split info is not ignored. For example, a start of 100000
    // makes PositionPartialInput seek the input to 100000.
    f_Partial.limited = !v_Info.m_bIgnore;
    f_Partial.start = v_Info.m_bIgnore ? 0 : v_Info.m_nStartPos;
    f_Partial.limit = v_Info.m_nMaxCompSize;
    // The CRC runs on from the previous piece and is handed back at 208, so consecutive pieces
    // build one CRC over the whole file.
    Crc32ValFull = v_Info.m_nStartCRC;
    bool written = false;
    try {
        written = ZipOneFile(line);
    } catch (const Exception &e) {
        ReportSkip(srCreateError, name, e.Message(), 0);
        FPackLevel = oldLevel;
        f_Partial = TPartialEntry();
        tmpfile_info.reset();
        throw;
    }
    FPackLevel = oldLevel;
    const bool folder = line.endsWith(QLatin1Char('\\'));
    // A folder line (trailing backslash) or an unlimited add reports no input taken.
    v_Info.m_nReadSize = folder || v_Info.m_bIgnore ? 0 : f_Partial.readSoFar;
    v_Info.m_nStartCRC = Crc32ValFull;
    f_Partial = TPartialEntry();
    if (!written) {
        tmpfile_info.reset();
        return false;
    }
    // Later pieces' read limits then hold back room for these headers too.
    FTotalCentralSize += tmpfile_info->CentralSize();
    FTotalLocalSize += tmpfile_info->LocalSize();
    KeepZippedEntry(line, v_nCount);
    return true;
}

void TZipWriter::ApplyPartialOverrides(TZipHeaderInfo &v_Entry)
{
    // A date or attributes of 0 keeps what the file itself gives.
    if (f_Partial.date != 0)
        v_Entry.Setlast_mod_file_date_time(f_Partial.date);
    if (f_Partial.attribs != 0)
        v_Entry.Setexternal_file_attributes(f_Partial.attribs);
}

QString TZipWriter::StoredNameSource(const QString &p_strPath) const
{
    return f_Partial.active && !f_Partial.nameInZip.isEmpty() ? f_Partial.nameInZip : p_strPath;
}

// Resets the per-piece counters; writtenBase lets PartialReadAllowed count only this piece's
// output. An unlimited piece leaves the input where it is.
void TZipWriter::PositionPartialInput(bool p_bStored)
{
    f_Partial.stored = p_bStored;
    f_Partial.readSoFar = 0;
    f_Partial.reads = 0;
    f_Partial.writtenBase = AmountWritten;
    FWorkingBlockSize = WORKING_BLOCK;
    if (!f_Partial.limited)
        return;
    if (MemZipping) {
        // A start past the buffer gives empty input: with MemLen 1000 and start 1500, start
        // becomes 1000 and MemLeft 0.
        const int64_t start = std::clamp<int64_t>(f_Partial.start, 0, MemLen);
        CurrMem = MemBuffer + start;
        MemLeft = MemLen - start;
    } else if (IFile) {
        IFile->Seek(std::max<int64_t>(f_Partial.start, 0), soBeginning);
    }
}

bool TZipWriter::PartialReadAllowed() const
{
    // The first buffer is always read, so that every piece moves the input
    // on. The reserve keeps room for what is still to come (the rest of
    // the compressor's output and the headers), so nothing has to be taken
    // back.
    if (f_Partial.limit < 0 || f_Partial.reads == 0)
        return true;
    if (f_Partial.stored)
        return f_Partial.readSoFar + STORE_STEP + FTotalCentralSize + FTotalLocalSize < f_Partial.limit;
    return (AmountWritten - f_Partial.writtenBase) + 2 * DEFLATE_STEP + FTotalCentralSize + FTotalLocalSize
        <= f_Partial.limit;
}

// Returns the CRC of the input a piece takes under the same limits as PartialReadAllowed, with the
// same first-read rule. It leaves the input past what it read and the counters raised.
uint32_t TZipWriter::PieceCrcPrePass(bool p_bStored)
{
    // The classic header's check byte is the top byte of the piece's CRC,
    // and how much input a deflated piece takes depends on its output: the
    // piece is compressed once without being written to find it.
    PositionPartialInput(p_bStored);
    const int32_t size = p_bStored ? int32_t(STORE_STEP) : int32_t(DEFLATE_STEP);
    uint32_t crc = 0;
    int64_t written = 0;
    auto read = [&](uint8_t *p_Buffer) -> int32_t {
        if (f_Partial.reads > 0 && f_Partial.limit >= 0) {
            const int64_t reserve = FTotalCentralSize + FTotalLocalSize;
            if (p_bStored ? f_Partial.readSoFar + STORE_STEP + reserve >= f_Partial.limit
                          : written + 2 * DEFLATE_STEP + reserve > f_Partial.limit)
                return 0;
        }
        int32_t got = 0;
        if (MemZipping) {
            got = int32_t(std::min<int64_t>(size, MemLeft));
            std::copy(CurrMem, CurrMem + got, p_Buffer);
            CurrMem += got;
            MemLeft -= got;
        } else if (IFile) {
            // A failed read counts as 0, which ends the loop.
            got = std::max(IFile->Read(p_Buffer, size), 0);
        }
        if (got > 0) {
            crc = CalcCrc32(crc, p_Buffer, got);
            f_Partial.readSoFar += got;
            ++f_Partial.reads;
        }
        return got;
    };
    if (p_bStored) {
        std::vector<uint8_t> in(size_t(size), 0);
        while (read(in.data()) > 0) {
        }
    } else {
        // The same compressor as the real pass, so that the output counted
        // here is the output the piece will have.
        DeflateBuffers(size, read, [&](const uint8_t *, int32_t p_nCount) { written += p_nCount; });
    }
    return crc;
}

// Writes each header of tmpfiles2 from the current position, then the end record with the
// directory's measured offset and size.
void TZipWriter::WriteCentralAndEnd()
{
    tmpecrec->Setoffset_central(uint64_t(zfile->Position()));
    tmpecrec->Setstart_central_disk(uint32_t(CurrentDisk));
    const int64_t centralStart = zfile->Position();
    for (int32_t i = 0; i < tmpfiles2->Count(); ++i) {
        TZipHeaderInfo *e = tmpfiles2->Item(i);
        BeforeCentralHeader(*e);
        e->SaveCentralToStream(*zfile, UsingTempFile ? theZipFile : nullptr, UsingTempFile);
    }
    tmpecrec->Setsize_central(uint64_t(zfile->Position() - centralStart));
    BeforeEndRecord();
    tmpecrec->Setthis_disk(uint32_t(CurrentDisk));
    tmpecrec->SaveToStream(*zfile);
    // Cuts off bytes left past the end record by an earlier, longer content of the output.
    if (zfile->Size() > zfile->Position())
        zfile->SetSize(zfile->Position());
}

void TZipWriter::SavePartialZip()
{
    // Only a finished run with open output is closed off; spanned output also gets its disk
    // labelled.
    if (!FFinishedOK || !f_bPartialOpen || !zfile)
        return;
    WriteCentralAndEnd();
    if (MultiMode() == mmSpan)
        LabelDisk();
}

// Returns true or rethrows. Both paths restore busy, keep-open and operation mode, free the lists
// and close the archive.
bool TZipWriter::EndPartialZip()
{
    f_Stream.reset();
    // Success needs a finished run, an open partial zip and an output stream; anything else
    // discards the output.
    const bool ok = FFinishedOK && f_bPartialOpen && zfile;
    try {
        if (ok) {
            if (!ArchiveIsStream)
                CloseOutputChecked();
            FlushNewNames();
            // The entries stay in the order added.
            FinishSuccess();
            if (MultiMode() == mmBlocks)
                FinishMultiPart();
            else if (MultiMode() == mmSpan && FMultiZipInfo.SaveZipInfoOnFirstDisk() && ecrec.this_disk() != 0)
                SaveConfigurationFile();
        } else {
            // The new entries and output are dropped, and a temporary archive is deleted unless
            // the archive is a stream or the begin step stopped early.
            tmpfiles2.reset();
            DropOutput();
            if (!tmpZipName.isEmpty() && !ArchiveIsStream && f_bPartialOpen)
                win::DeleteFileW(tmpZipName);
        }
    } catch (...) {
        // A temporary archive that could not take the archive's place is of
        // no further use.
        DropOutput();
        // A temporary file is removed before its lock is released.
        if (UsingTempFile)
            f_TempLock.RemoveFile();
        f_TempLock.Release();
        tmpfiles.reset();
        tmpfiles2.reset();
        tmpecrec.reset();
        f_lstDisposeFiles.reset();
        f_bPartialOpen = false;
        FKeepZipOpen = f_SaveKeepZipOpen_part;
        FBusy = f_bOldBusy_part;
        FOperationMode = f_OldOperationMode;
        CloseZip();
        FFilesList.clear();
        throw;
    }
    f_TempLock.Release();
    FKeepZipOpen = f_SaveKeepZipOpen_part;
    // The sort mode comes back only on success; a failed run keeps ByNone.
    if (ok)
        Sort(f_SaveSortMode_part);
    FBusy = f_bOldBusy_part;
    FOperationMode = f_OldOperationMode;
    tmpfiles.reset();
    tmpecrec.reset();
    f_lstDisposeFiles.reset();
    f_bPartialOpen = false;
    CloseZip();
    FFilesList.clear();
    SetZipStage(zsIdle);
    return true;
}
