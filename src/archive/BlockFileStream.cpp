/*
 * Opens files either through a process-wide replaceable opener (falling back to the built-in open
 * and create) or through the ordinary file open. InitBlocks lays the given blocks end to end in an
 * interval tree, each node recording its file offset, its size and where it starts in the stream.
 * Read finds the node covering the logical position, seeks the descriptor to the matching file
 * offset and reads no further than that block, looping across blocks. Seek only moves the logical
 * position, clamped to the total size, while Write goes straight to the descriptor.
 */
#include "archive/BlockFileStream.h"

#include "common/FileUtils.h"
#include "platform/WinError.h"

#include <QMutex>
#include <QMutexLocker>
#include <algorithm>

namespace {

// Guards g_Opener; SetBlockFileOpener and CurrentOpener both take it.
QMutex g_OpenerLock;
TBlockFileOpener g_Opener;

// The trailing flag is not used here; the error code is read only when the open fails and is 0
// otherwise.
int BuiltInOpenEx(const QString &p_strFileName, uint16_t p_nMode, uint32_t &v_nError, bool)
{
    const int fd = TFileStream::OpenFile(AddLongPathPrefix(p_strFileName), p_nMode);
    v_nError = fd < 0 ? win::GetLastError() : 0;
    return fd;
}

int BuiltInCreateEx(const QString &p_strFileName, uint16_t p_nShareMode, uint32_t &v_nError, bool)
{
    // Only the sharing bits of the requested mode are kept and combined with fmCreate.
    const int fd = TFileStream::OpenFile(AddLongPathPrefix(p_strFileName),
                                         static_cast<uint16_t>(fmCreate | (p_nShareMode & 0xF0)));
    v_nError = fd < 0 ? win::GetLastError() : 0;
    return fd;
}

// Returns a copy taken under the lock so the opener runs without holding it, with empty members
// replaced by the built-ins.
TBlockFileOpener CurrentOpener()
{
    QMutexLocker lock(&g_OpenerLock);
    TBlockFileOpener o = g_Opener;
    if (!o.OpenEx)
        o.OpenEx = BuiltInOpenEx;
    if (!o.CreateEx)
        o.CreateEx = BuiltInCreateEx;
    return o;
}

} // namespace

void SetBlockFileOpener(TBlockFileOpener p_Opener)
{
    QMutexLocker lock(&g_OpenerLock);
    g_Opener = std::move(p_Opener);
}

TBlockFileStream::TBlockFileStream(int AFileHandle, const TBlocksList *p_lstBlocks, bool)
    : TFileStream(NoOpen{}, QString())
{
    FHandle = AFileHandle;
    InitBlocks(p_lstBlocks);
}

TBlockFileStream::TBlockFileStream(const QString &AFileName, uint16_t Mode, uint32_t,
                                   const TBlocksList *p_lstBlocks, bool p_bOpenLockedFiles)
    : TFileStream(NoOpen{}, AFileName), f_strFileName(AFileName)
{
    // Block lists and the locked-files option go through the opener; all other opens use the
    // ordinary file open.
    if (p_lstBlocks || p_bOpenLockedFiles) {
        const TBlockFileOpener opener = CurrentOpener();
        uint32_t nError = 0;
        if ((Mode & fmCreate) == fmCreate) {
            // The low byte of the mode is taken as the sharing mode, and a value of 0xFF is
            // replaced by exclusive sharing.
            uint16_t nShare = Mode & 0xFF;
            if (nShare == 0xFF)
                nShare = fmShareExclusive;
            FHandle = opener.CreateEx(AFileName, nShare, nError, p_bOpenLockedFiles);
        } else {
            FHandle = opener.OpenEx(AFileName, Mode, nError, p_bOpenLockedFiles);
        }
        if (FHandle < 0) {
            // The system error code is kept on the stream and also carried in the exception, whose
            // message is the file name.
            f_nError = nError;
            throw EFileStreamCreateError(AFileName, nError);
        }
    } else {
        FHandle = OpenFileOrRaise(AFileName, Mode);
    }
    // A constructor that throws runs no destructor, so the descriptor is closed here before the
    // exception is rethrown.
    try {
        InitBlocks(p_lstBlocks);
    } catch (...) {
        CloseFile(FHandle);
        FHandle = -1;
        throw;
    }
}

TBlockFileStream::TBlockFileStream(const QString &AFileName, uint16_t Mode, const TBlocksList *p_lstBlocks,
                                   bool p_bOpenLockedFiles)
    : TBlockFileStream(AFileName, Mode, 0, p_lstBlocks, p_bOpenLockedFiles)
{
}

TBlockFileStream::TBlockFileStream(const QString &FileName, uint16_t Mode, uint32_t Rights, bool p_bOpenLockedFiles)
    : TBlockFileStream(FileName, Mode, Rights, nullptr, p_bOpenLockedFiles)
{
}

TBlockFileStream::TBlockFileStream(const QString &FileName, uint16_t Mode, bool p_bOpenLockedFiles)
    : TBlockFileStream(FileName, Mode, 0, nullptr, p_bOpenLockedFiles)
{
}

TBlockFileStream::TBlockFileStream(const QString &FileName, uint16_t Mode)
    : TBlockFileStream(FileName, Mode, 0, nullptr, false)
{
}

TBlockFileStream::~TBlockFileStream()
{
    f_lstBlocks.reset();
}

void TBlockFileStream::InitBlocks(const TBlocksList *p_lstBlocks)
{
    // Position and size are reset even without a block list; in that case Read and Seek use the
    // descriptor directly.
    f_nPosition = 0;
    f_nSize = 0;
    if (!p_lstBlocks)
        return;
    f_lstBlocks = std::make_unique<TIntervalTree>();
    for (const TBlocksRec &rec : *p_lstBlocks) {
        // An empty block before any data has no stream range to occupy; it
        // is passed over rather than given a range that wraps around. A
        // negative offset or size is no block at all.
        if (rec.Size == 0 && f_nSize == 0)
            continue;
        if (rec.Size < 0 || rec.Offset < 0)
            throw EInvalidArgument(QStringLiteral("Start cannot be larger than End of interval"));
        // For blocks (100,10) and (500,20), stream bytes 0..9 map to file 100..109 and stream
        // bytes 10..29 map to file 500..519, giving f_nSize 30.
        f_lstBlocks->Add(std::make_unique<TStreamBlockRec>(static_cast<uint64_t>(rec.Offset),
                                                           static_cast<uint64_t>(rec.Size),
                                                           static_cast<uint64_t>(f_nSize)));
        f_nSize += rec.Size;
    }
}

int32_t TBlockFileStream::Read(void *Buffer, int32_t Count)
{
    if (!f_lstBlocks)
        return THandleStream::Read(Buffer, Count);
    // The request is clipped to the bytes left, so a read at or past the end returns 0.
    const int64_t nCount = std::min<int64_t>(Count, f_nSize - f_nPosition);
    if (nCount <= 0)
        return 0;
    auto *p = static_cast<uint8_t *>(Buffer);
    int64_t nDone = 0;
    while (nDone < nCount) {
        const int64_t nPos = f_nPosition + nDone;
        const TStreamBlockRec *pBlock = f_lstBlocks->Search(static_cast<uint64_t>(nPos));
        if (!pBlock)
            throw EFileNotFoundException(f_strFileName + QStringLiteral(" block not found at pos ") +
                                         QString::number(nPos));
        // For the blocks above with nPos 15, the search finds the second block, so the file
        // position is 500+(15-10)=505 and 30-15=15 bytes remain in that block.
        const int64_t nFilePos = static_cast<int64_t>(pBlock->Offset) + (nPos - static_cast<int64_t>(pBlock->StreamOffset()));
        const int64_t nAvail = static_cast<int64_t>(pBlock->StreamOffset() + pBlock->Size()) - nPos;
        const int32_t nWant = static_cast<int32_t>(std::min(nCount - nDone, nAvail));
        // A failed seek or a short read of 0 ends the loop; the bytes read so far are still
        // counted and returned.
        if (THandleStream::Seek(nFilePos, soBeginning) < 0)
            break;
        const int32_t n = THandleStream::Read(p + nDone, nWant);
        if (n <= 0)
            break;
        nDone += n;
    }
    f_nPosition += nDone;
    return static_cast<int32_t>(nDone);
}

int32_t TBlockFileStream::Write(const void *Buffer, int32_t Count)
{
    return THandleStream::Write(Buffer, Count);
}

int64_t TBlockFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    if (!f_lstBlocks)
        return THandleStream::Seek(Offset, Origin);
    int64_t nPos = Offset;
    if (Origin == soCurrent)
        nPos = f_nPosition + Offset;
    else if (Origin == soEnd)
        nPos = f_nSize + Offset;
    // Any target is clamped: seeking to -5 gives 0, and seeking past the end gives f_nSize.
    f_nPosition = std::clamp<int64_t>(nPos, 0, f_nSize);
    return f_nPosition;
}
