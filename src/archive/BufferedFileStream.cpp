/*
 * Implements a buffered file stream over POSIX descriptors, with every system call going through a
 * replaceable TBufferedFileCalls object. A stream keeps one buffer that mirrors the file range
 * [FBufStartPos, FBufEndPos). Read and Write copy inside that window while FFilePos stays in it.
 * Otherwise SyncBuffer writes modified bytes back at FBufStartPos and then refills or empties the
 * window. Raw transfers go through Transfer, which on failure closes, reopens and re-seeks the
 * file before it retries or raises. f_nHandlePos tracks the descriptor's offset so that MoveHandle
 * seeks only when needed, and buffers of equal size are recycled per thread.
 */
#include "archive/BufferedFileStream.h"

#include "common/NetworkDrives.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace {

// The system's code for a seek before the start of a file.
constexpr uint32_t c_nErrorNegativeSeek = 131;

// Guards g_Calls, which any thread may replace or read.
QMutex g_CallsLock;
// Null until first asked for; BufferedFileCalls then creates the system layer.
std::shared_ptr<TBufferedFileCalls> g_Calls;

// Per thread, so a stream destroyed on one thread never overwrites the error another thread is
// about to read.
thread_local QString t_strLastDestroyError;

// Runs a call that answers 0 on success, again while a signal interrupts
// it; Error gets the system's code of a failure, 0 on success.
template <typename Call>
bool SucceedsPastInterrupts(Call p_Call, uint32_t &Error)
{
    int nRc;
    do {
        nRc = p_Call();
    } while (nRc != 0 && errno == EINTR);
    Error = nRc == 0 ? 0 : win::ErrnoToError(errno);
    return nRc == 0;
}

} // namespace

// ------------------------------------------------------- TBufferedFileCalls

namespace {

// Maps the name, opens the file and refuses folders; on failure it answers -1 with Error set, and
// on success it sets Error to 0.
int OpenNative(const QString &FileName, bool Create, bool ReadOnly, int p_nSyncFlags, uint32_t &Error)
{
    QByteArray native;
    if (!win::MapToNativePath(FileName, native, Error))
        return -1;
    // A stream that only reads never asks for writing: a running program
    // (ETXTBSY) or a read-only medium would refuse it, and file watchers
    // would see the file closed after writing.
    int nFlags = O_CLOEXEC;
    // p_nSyncFlags only reaches the flags when the file is opened for writing, and creating always
    // asks for read-write.
    if (ReadOnly && !Create)
        nFlags |= O_RDONLY;
    else
        nFlags |= O_RDWR | p_nSyncFlags;
    if (Create)
        nFlags |= O_CREAT | O_TRUNC;
    int fd;
    // An open interrupted by a signal is repeated.
    do {
        fd = ::open(native.constData(), nFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Error = win::ErrnoToError(errno);
        return -1;
    }
    struct stat st {};
    // Opening a folder for reading succeeds under POSIX, so the stat catches it and reports access
    // denied instead of handing back a folder's descriptor.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        Error = win::ERROR_ACCESS_DENIED;
        return -1;
    }
    Error = 0;
    return fd;
}

} // namespace

int TBufferedFileCalls::Open(const QString &FileName, bool Create, bool ReadOnly, uint32_t &Error)
{
    // Write-through: a buffer handed to the system is on the medium when
    // the write returns, as an archive on a network share needs.
    return OpenNative(FileName, Create, ReadOnly, O_DSYNC, Error);
}

// Always asks for read-write access whatever the stream's mode, and adds no sync flag.
int TBufferedFileCalls::OpenPlain(const QString &FileName, bool Create, uint32_t &Error)
{
    return OpenNative(FileName, Create, false, 0, Error);
}

void TBufferedFileCalls::Close(int Handle)
{
    // Negative handles are the stream's value for no file (after a release or a failed reopen), so
    // no close is attempted for them.
    if (Handle >= 0)
        ::close(Handle);
}

int32_t TBufferedFileCalls::Read(int Handle, void *Buffer, int32_t Count, uint32_t &Error)
{
    return win::ReadHandle(Handle, Buffer, Count, Error);
}

int32_t TBufferedFileCalls::Write(int Handle, const void *Buffer, int32_t Count, uint32_t &Error)
{
    return win::WriteHandle(Handle, Buffer, Count, Error);
}

int64_t TBufferedFileCalls::Seek(int Handle, int64_t Offset, TSeekOrigin Origin, uint32_t &Error)
{
    // Any origin other than current or end counts from the start.
    const int nWhence = Origin == soCurrent ? SEEK_CUR : (Origin == soEnd ? SEEK_END : SEEK_SET);
    const off_t r = ::lseek(Handle, static_cast<off_t>(Offset), nWhence);
    if (r < 0) {
        Error = win::ErrnoToError(errno);
        return -1;
    }
    Error = 0;
    return static_cast<int64_t>(r);
}

bool TBufferedFileCalls::Truncate(int Handle, int64_t Size, uint32_t &Error)
{
    return SucceedsPastInterrupts([&] { return ::ftruncate(Handle, static_cast<off_t>(Size)); }, Error);
}

void TBufferedFileCalls::Sleep(uint32_t Milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

bool TBufferedFileCalls::DataSync(int Handle, uint32_t &Error)
{
    return SucceedsPastInterrupts([&] { return ::fdatasync(Handle); }, Error);
}

// The result is ignored: it is only a hint, and a real failure shows up at the later DataSync.
void TBufferedFileCalls::StartWriteBack(int Handle, int64_t Offset, int64_t Length)
{
    ::sync_file_range(Handle, static_cast<off_t>(Offset), static_cast<off_t>(Length), SYNC_FILE_RANGE_WRITE);
}

bool TBufferedFileCalls::SyncFileSystem(int Handle, uint32_t &Error)
{
    return SucceedsPastInterrupts([&] { return ::syncfs(Handle); }, Error);
}

// A failed fstatfs answers false, so the file is treated as needing its own flush.
bool TBufferedFileCalls::WritesBackWhole(int Handle)
{
    struct statfs st {};
    if (::fstatfs(Handle, &st) != 0)
        return false;
    switch (static_cast<unsigned long>(st.f_type)) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC: return true;
    default: return false;
    }
}

bool TBufferedFileCalls::CheckWrittenBack(int Handle, uint32_t &Error)
{
    // The wait reports the write-back error recorded for the file since
    // this descriptor was opened, as a flush of the file would.
    return SucceedsPastInterrupts(
        [&] {
            // Offset 0 with length 0 covers the file from its start to its end.
            return ::sync_file_range(Handle, 0, 0,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        },
        Error);
}

// Opens the folder read-only and fsyncs it; the descriptor is closed whether or not the fsync
// succeeds.
bool TBufferedFileCalls::SyncFolder(const QString &FolderName, uint32_t &Error)
{
    QByteArray native;
    if (!win::MapToNativePath(FolderName, native, Error))
        return false;
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Error = win::ErrnoToError(errno);
        return false;
    }
    const bool bOk = SucceedsPastInterrupts([&] { return ::fsync(fd); }, Error);
    ::close(fd);
    return bOk;
}

// Each stream keeps the pointer it took at construction, so a replacement affects only streams
// made later. After a null pointer, the next BufferedFileCalls creates a fresh system layer.
void SetBufferedFileCalls(std::shared_ptr<TBufferedFileCalls> p_Calls)
{
    QMutexLocker lock(&g_CallsLock);
    g_Calls = std::move(p_Calls);
}

std::shared_ptr<TBufferedFileCalls> BufferedFileCalls()
{
    QMutexLocker lock(&g_CallsLock);
    // Created lazily under the lock, so concurrent first calls share one instance.
    if (!g_Calls)
        g_Calls = std::make_shared<TBufferedFileCalls>();
    return g_Calls;
}

// ------------------------------------------------------ TBufferedFileStream

namespace {

// A zip run opens its files one after another on one thread, each stream
// with the same (large) buffer size: the buffer a stream releases is kept for
// the next one instead of going back to the allocator. It is never cleared:
// a read returns only bytes that came from the file.
struct TSpareBuffer
{
    std::unique_ptr<uint8_t[]> block;
    int32_t size = 0;
};
// One spare per thread, so it needs no locking.
thread_local TSpareBuffer t_SpareBuffer;

std::unique_ptr<uint8_t[]> TakeBuffer(int32_t p_nSize)
{
    // Only a block of exactly the requested size is reused; a spare of another size is freed
    // rather than kept.
    if (t_SpareBuffer.block && t_SpareBuffer.size == p_nSize)
        return std::move(t_SpareBuffer.block);
    t_SpareBuffer.block.reset();
    // Left uninitialised: every byte a read hands out is first filled from the file.
    return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(p_nSize));
}

void GiveBackBuffer(std::unique_ptr<uint8_t[]> p_Block, int32_t p_nSize)
{
    if (!p_Block)
        return;
    // Replaces, and so frees, any spare already held.
    t_SpareBuffer.block = std::move(p_Block);
    t_SpareBuffer.size = p_nSize;
}

} // namespace

TBufferedFileStream::TBufferedFileStream(const QString &AFileName, uint16_t Mode, int32_t BufferSize)
    : TBufferedFileStream(AFileName, Mode, 0, BufferSize)
{
}

// The Rights argument is unnamed and unused.
TBufferedFileStream::TBufferedFileStream(const QString &AFileName, uint16_t Mode, uint32_t, int32_t BufferSize,
                                         bool p_bWriteThrough)
    : TFileStream(NoOpen{}, AFileName), f_Calls(BufferedFileCalls()), f_bWriteThrough(p_bWriteThrough)
{
    fFileName = AFileName;
    // Create only when the whole high byte is set (for example 0xFF00); the stream is then
    // read-write.
    const bool bCreate = (Mode & 0xFF00) == 0xFF00;
    f_Mode = bCreate ? uint16_t(fmOpenReadWrite) : Mode;
    // A size of 0 or less becomes 1, so the buffer always has room for at least one byte.
    FBufferSize = std::max<int32_t>(BufferSize, 1);
    OpenWithRetry(bCreate);
    try {
        FBuffer = TakeBuffer(FBufferSize);
        FBuffered = true;
        // Fills the window from offset 0 at once. The destructor does not run for an object whose
        // constructor throws, so a failure here closes the handle itself.
        SyncBuffer(true);
    } catch (...) {
        f_Calls->Close(FHandle);
        FHandle = -1;
        throw;
    }
}

// A failed write-back is dropped first, so the flush below neither retries it nor raises a second
// time.
TBufferedFileStream::~TBufferedFileStream()
{
    // A destructor must not throw: the write-back error is kept for the
    // thread and logged instead of ending the program.
    if (f_bWriteBackFailed)
        DiscardBuffer();
    try {
        FlushBuffer();
    } catch (const Exception &e) {
        t_strLastDestroyError = e.Message();
        qWarning("%s: %s", qUtf8Printable(fFileName), e.what());
    } catch (const std::exception &e) {
        t_strLastDestroyError = QString::fromLocal8Bit(e.what());
        qWarning("%s: %s", qUtf8Printable(fFileName), e.what());
    }
    // FHandle is -1 after ReleaseHandle, so a released handle stays open for its new owner.
    if (FHandle >= 0)
        f_Calls->Close(FHandle);
    FHandle = -1;
    // The next stream on this thread with the same buffer size skips the allocation.
    GiveBackBuffer(std::move(FBuffer), FBufferSize);
}

int TBufferedFileStream::ReleaseHandle()
{
    // If this throws, FHandle is untouched and the stream still owns it.
    FlushBuffer();
    const int nHandle = FHandle;
    FHandle = -1;
    return nHandle;
}

QString TBufferedFileStream::LastDestroyError()
{
    QString s;
    s.swap(t_strLastDestroyError);
    return s;
}

void TBufferedFileStream::OpenWithRetry(bool p_bCreate)
{
    // Only the two low bits select access, so extra bits in Mode do not stop a read-only open.
    const bool bReadOnly = (f_Mode & 0x3) == fmOpenRead;
    uint32_t nError = 0;
    // Example: f_nRetryCnt 2 gives three attempts; with the default 0 there is one attempt and no
    // pause.
    const uint32_t nAttempts = f_nRetryCnt + 1;
    for (uint32_t i = 1; i <= nAttempts; ++i) {
        FHandle = f_bWriteThrough ? f_Calls->Open(fFileName, p_bCreate, bReadOnly, nError)
                                  : f_Calls->OpenPlain(fFileName, p_bCreate, nError);
        if (FHandle >= 0) {
            // A freshly opened descriptor stands at offset 0.
            f_nHandlePos = 0;
            return;
        }
        if (i < f_nRetryCnt)
            f_Calls->Sleep(f_nRetrySleep);
    }
    // The message and the last error both come from the final attempt.
    const QString strMsg = win::TrimmedSysErrorMessage(nError);
    win::SetLastError(nError);
    if (p_bCreate)
        throw EFOpenError(QStringLiteral("Cannot create file \"%1\". %2").arg(ExpandFileName(fFileName), strMsg));
    throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(ExpandFileName(fFileName), strMsg));
}

void TBufferedFileStream::MoveHandle(int64_t p_nPos)
{
    // A failed seek stores -1, which no valid position equals, so the next call seeks again.
    if (p_nPos == f_nHandlePos)
        return;
    uint32_t nError = 0;
    f_nHandlePos = f_Calls->Seek(FHandle, p_nPos, soBeginning, nError);
}

void TBufferedFileStream::RaiseTransferError(bool p_bRead) const
{
    if (p_bRead)
        throw EReadError(QStringLiteral("Stream read error"));
    throw EWriteError(QStringLiteral("Stream write error"));
}

// Returns the count the call layer moved; for a read it is short only at end of file.
int32_t TBufferedFileStream::Transfer(bool p_bRead, void *Buffer, int32_t Count)
{
    uint32_t nTries = 0;
    for (;;) {
        uint32_t nError = 0;
        // Kept so that a retry resumes at the offset where this attempt began.
        const int64_t nStart = f_nHandlePos;
        const int32_t n = p_bRead ? f_Calls->Read(FHandle, Buffer, Count, nError)
                                  : f_Calls->Write(FHandle, Buffer, Count, nError);
        if (n >= 0) {
            f_nHandlePos += n;
            return n;
        }
        // Even the last failed attempt reopens the file, so the stream stays
        // usable (and its handle valid) after the error.
        f_Calls->Close(FHandle);
        FHandle = -1;
        f_Calls->Sleep(f_nRetrySleep);
        OpenWithRetry(false);
        // After reopening, the handle stands at 0, so a transfer that began at 0 needs no seek.
        if (nStart > 0)
            MoveHandle(nStart);
        ++nTries;
        // Example: with f_nRetryCnt 3 and a retryable error each time, the first and second
        // failures loop again and the third (nTries 3) raises, so three attempts are made. A
        // non-retryable error raises after the first failure, with the file already reopened.
        if (!(IsRetryableError(nError) && nTries < f_nRetryCnt)) {
            win::SetLastError(nError);
            RaiseTransferError(p_bRead);
        }
    }
}

int32_t TBufferedFileStream::ReadRaw(void *Buffer, int32_t Count)
{
    return Transfer(true, Buffer, Count);
}

int32_t TBufferedFileStream::WriteRaw(const void *Buffer, int32_t Count)
{
    // Transfer passes the pointer on to the call layer's Write, which takes it as const.
    return Transfer(false, const_cast<void *>(Buffer), Count);
}

void TBufferedFileStream::SyncBuffer(bool p_bReRead)
{
    // When modified, the whole window is written back at its start, including bytes that were only
    // read.
    if (FModified) {
        MoveHandle(FBufStartPos);
        try {
            WriteRaw(FBuffer.get(), static_cast<int32_t>(FBufEndPos - FBufStartPos));
        } catch (...) {
            // FModified stays true so the bytes still count as unwritten, and f_bWriteBackFailed
            // makes the destructor drop them.
            f_bWriteBackFailed = true;
            throw;
        }
        FModified = false;
        f_bWriteBackFailed = false;
        if (f_bEarlyWriteBack)
            f_Calls->StartWriteBack(FHandle, FBufStartPos, FBufEndPos - FBufStartPos);
    }
    // The next raw transfer then happens at the stream's position.
    MoveHandle(FFilePos);
    if (p_bReRead) {
        // The window is emptied at the new position before reading, so a read that throws leaves
        // no stale bytes in it.
        FBufStartPos = FFilePos;
        FBufEndPos = FFilePos;
        const int32_t n = ReadRaw(FBuffer.get(), FBufferSize);
        // Example: buffer 4096, FFilePos 10000, file 12000 bytes long: ReadRaw gives 2000 bytes,
        // so the window becomes [10000, 12000).
        FBufEndPos = FBufStartPos + n;
    } else {
        // The window is left empty at its old start; the next read or write outside it refills it.
        FBufEndPos = FBufStartPos;
    }
}

void TBufferedFileStream::FlushBuffer()
{
    if (FBuffer)
        SyncBuffer(false);
}

void TBufferedFileStream::FlushToMedium()
{
    FlushBuffer();
    uint32_t nError = 0;
    // With write-through, each write is on the medium when it returns, so only a plainly opened
    // file needs DataSync.
    if (!f_bWriteThrough && !f_Calls->DataSync(FHandle, nError))
        RaiseTransferError(false);
}

void TBufferedFileStream::DiscardBuffer()
{
    // FFilePos is kept and only the window is emptied, so the next SyncBuffer writes nothing.
    FModified = false;
    FBufEndPos = FBufStartPos;
}

int32_t TBufferedFileStream::Read(void *Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    int32_t n;
    // A request at least as large as the buffer goes straight to the file after pending bytes are
    // written back.
    if (Count >= FBufferSize) {
        SyncBuffer(false);
        n = ReadRaw(Buffer, Count);
    } else {
        // Refills when the window does not hold every requested byte.
        if (FFilePos < FBufStartPos || FFilePos + Count > FBufEndPos)
            SyncBuffer(true);
        // Example: 100-byte file, FFilePos 98, Count 4: 102 > 100 refills from 98, the read gives
        // 2 bytes, so n is 2.
        n = static_cast<int32_t>(std::clamp<int64_t>(FBufEndPos - FFilePos, 0, Count));
        const uint8_t *pSrc = FBuffer.get() + (FFilePos - FBufStartPos);
        switch (n) {
        case 1: *static_cast<uint8_t *>(Buffer) = *pSrc; break;
        case 2: std::memcpy(Buffer, pSrc, 2); break;
        case 4: std::memcpy(Buffer, pSrc, 4); break;
        case 8: std::memcpy(Buffer, pSrc, 8); break;
        default: std::memcpy(Buffer, pSrc, static_cast<size_t>(n)); break;
        }
    }
    FFilePos += n;
    return n;
}

int32_t TBufferedFileStream::Write(const void *Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    if (Count >= FBufferSize) {
        SyncBuffer(false);
        const int32_t n = WriteRaw(Buffer, Count);
        // Hints the range just written directly, from the position before it.
        if (f_bEarlyWriteBack)
            f_Calls->StartWriteBack(FHandle, FFilePos, n);
        FFilePos += n;
        return n;
    }
    // The position must lie in the window or at its end, since a gap would be written back with
    // whatever the buffer held, and the bytes must fit in the buffer. Example: window [0, 4096),
    // buffer 4096, FFilePos 4094, Count 4: 4098 > 4096, so the buffer is written back and refilled
    // from 4094. The reread keeps the file's later bytes in the window for the next write-back.
    if (FFilePos < FBufStartPos || FFilePos > FBufEndPos || FFilePos + Count > FBufStartPos + FBufferSize)
        SyncBuffer(true);
    uint8_t *pDst = FBuffer.get() + (FFilePos - FBufStartPos);
    switch (Count) {
    case 1: *pDst = *static_cast<const uint8_t *>(Buffer); break;
    case 2: std::memcpy(pDst, Buffer, 2); break;
    case 4: std::memcpy(pDst, Buffer, 4); break;
    case 8: std::memcpy(pDst, Buffer, 8); break;
    default: std::memcpy(pDst, Buffer, static_cast<size_t>(Count)); break;
    }
    FModified = true;
    FFilePos += Count;
    // Writing past the window's end extends the window.
    if (FFilePos > FBufEndPos)
        FBufEndPos = FFilePos;
    return Count;
}

int64_t TBufferedFileStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    uint32_t nError = 0;
    // Only SetSize clears FBuffered; its seek then goes straight to the handle.
    if (!FBuffered) {
        const int64_t r = f_Calls->Seek(FHandle, Offset, Origin, nError);
        if (r >= 0)
            FFilePos = f_nHandlePos = r;
        return r;
    }
    if (Origin == soEnd) {
        // Pending bytes are written first, so the end seek sees the file's full length.
        SyncBuffer(false);
        const int64_t r = f_Calls->Seek(FHandle, Offset, soEnd, nError);
        if (r < 0) {
            win::SetLastError(nError);
            return -1;
        }
        FFilePos = f_nHandlePos = r;
        return FFilePos;
    }
    const int64_t nPos = Origin == soCurrent ? FFilePos + Offset : Offset;
    // Every later transfer moves the handle to the position first; one
    // before the start would leave the handle where it was and transfer
    // the wrong bytes, so it is refused here.
    if (nPos < 0) {
        win::SetLastError(c_nErrorNegativeSeek);
        return -1;
    }
    // A position inside the window, or at its end, keeps the buffer and needs no system call.
    if (nPos < FBufStartPos || nPos > FBufEndPos)
        SyncBuffer(false);
    FFilePos = nPos;
    return FFilePos;
}

void TBufferedFileStream::SetSize(int64_t NewSize)
{
    // Buffered bytes at or past NewSize are written before the cut, so that a later write-back
    // does not restore them.
    if (NewSize < FBufEndPos)
        SyncBuffer(false);
    // The guard below sets FBuffered back to true on every exit, including a raised error.
    FBuffered = false;
    struct Rebuffer {
        bool &b;
        ~Rebuffer() { b = true; }
    } rebuffer{FBuffered};
    if (NewSize < 0) {
        win::SetLastError(c_nErrorNegativeSeek);
        win::RaiseLastOSError();
    }
    // With FBuffered false, this is a raw seek that sets both FFilePos and f_nHandlePos to
    // NewSize.
    Seek(NewSize, soBeginning);
    uint32_t nError = 0;
    if (!f_Calls->Truncate(FHandle, NewSize, nError)) {
        win::SetLastError(nError);
        win::RaiseLastOSError();
    }
}
