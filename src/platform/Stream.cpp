/*
 * Implements the stream family declared in the header over POSIX calls, reporting failures through
 * the Windows-style last error and error codes from WinError. TStream supplies the shared logic,
 * which is exact ReadBuffer/WriteBuffer loops, size by seeking and CopyFrom, all built on the
 * virtual Read, Write and Seek. THandleStream maps those onto read, write and lseek of a
 * descriptor, and its Read, Write and Seek return 0 or -1 with the last error set instead of
 * throwing. TFileStream opens that descriptor from a Windows-form name and maps sharing modes onto
 * flock. TMemoryStream keeps its bytes in a vector whose size is the capacity, with FSize and
 * FPosition tracked apart so positions past the end are allowed.
 */
#include "platform/Stream.h"

#include "platform/WinError.h"

#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PathMap.h"

namespace {

// The system's code for a seek before the start of a file.
constexpr uint32_t c_nErrorNegativeSeek = 131;

// Texts of EReadError and EWriteError, raised both for bad buffer ranges and for short exact
// transfers.
const char *const c_szReadError = "Stream read error";
const char *const c_szWriteError = "Stream write error";

} // namespace

namespace win {

QString TrimmedSysErrorMessage(uint32_t p_nCode)
{
    // An empty text means the system has no message for the code, which then reads as e.g. "Error
    // 5".
    QString strText = SystemErrorText(p_nCode);
    if (strText.isEmpty())
        return QStringLiteral("Error %1").arg(p_nCode);
    // Walks back over trailing control characters, spaces and periods, so a text such as "Access
    // is denied.\r\n" becomes "Access is denied" and fits inside a longer sentence.
    qsizetype n = strText.size();
    while (n > 0 && (strText[n - 1].unicode() <= 32 || strText[n - 1] == QLatin1Char('.')))
        --n;
    strText.truncate(n);
    return strText;
}

int32_t ReadHandle(int p_nHandle, void *p_Buffer, int32_t p_nCount, uint32_t &v_nError)
{
    auto *p = static_cast<uint8_t *>(p_Buffer);
    int32_t nDone = 0;
    // Keeps reading until Count bytes arrived or read returns 0 at the end of the file, so a short
    // result means only end of file, never a partial transfer.
    while (nDone < p_nCount) {
        const ssize_t n = ::read(p_nHandle, p + nDone, static_cast<size_t>(p_nCount - nDone));
        if (n < 0) {
            // A signal interrupting read is not an error; the same remaining range is asked for
            // again.
            if (errno == EINTR)
                continue;
            v_nError = ErrnoToError(errno);
            return -1;
        }
        if (n == 0)
            break;
        nDone += static_cast<int32_t>(n);
    }
    v_nError = ERROR_SUCCESS;
    return nDone;
}

int32_t WriteHandle(int p_nHandle, const void *p_Buffer, int32_t p_nCount, uint32_t &v_nError)
{
    // POSIX may write fewer bytes than asked without an error; the rest is
    // written in further calls, and only a real error ends the loop short.
    const auto *p = static_cast<const uint8_t *>(p_Buffer);
    int32_t nDone = 0;
    while (nDone < p_nCount) {
        const ssize_t n = ::write(p_nHandle, p + nDone, static_cast<size_t>(p_nCount - nDone));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            v_nError = ErrnoToError(errno);
            return -1;
        }
        // A write returning 0 for a nonzero count would make the loop spin forever, so it is
        // turned into a write fault.
        if (n == 0) {
            v_nError = ERROR_WRITE_FAULT;
            return -1;
        }
        nDone += static_cast<int32_t>(n);
    }
    v_nError = ERROR_SUCCESS;
    return nDone;
}

void RaiseLastOSError()
{
    // The code is taken once, before the message is built, and used for both the number and the
    // text.
    const uint32_t nError = GetLastError();
    throw EOSError(QStringLiteral("System Error.  Code: %1.\r\n%2")
                       .arg(nError)
                       .arg(TrimmedSysErrorMessage(nError)),
                   nError);
}

} // namespace win

// ---------------------------------------------------------------- TStream

int32_t TStream::Read(QByteArray &Buffer, int32_t Offset, int32_t Count)
{
    // Count is compared with the room left after Offset rather than adding the two, so large
    // values cannot overflow; e.g. size 10, Offset 8, Count 3 fails because 3 > 2.
    if (Offset < 0 || Count < 0 || Offset > Buffer.size() || Count > Buffer.size() - Offset)
        throw EReadError(QString::fromLatin1(c_szReadError));
    return Read(Buffer.data() + Offset, Count);
}

int32_t TStream::Write(const QByteArray &Buffer, int32_t Offset, int32_t Count)
{
    // Same range rule as the reading overload, raising EWriteError instead.
    if (Offset < 0 || Count < 0 || Offset > Buffer.size() || Count > Buffer.size() - Offset)
        throw EWriteError(QString::fromLatin1(c_szWriteError));
    return Write(Buffer.constData() + Offset, Count);
}

int64_t TStream::GetSize()
{
    // Finds the size by seeking to the end and back to the saved position, so a derived stream
    // only needs Seek.
    const int64_t nPos = Seek(0, soCurrent);
    const int64_t nSize = Seek(0, soEnd);
    Seek(nPos, soBeginning);
    return nSize;
}

void TStream::SetSize(int64_t)
{
    // A stream without its own size rule cannot change its size; saying so
    // beats leaving the caller to believe the size changed.
    throw EStreamError(QStringLiteral("Stream size cannot be changed"));
}

// Read takes an int32 count, so requests are split into chunks of at most INT_MAX, and each chunk
// repeats because Read may move fewer bytes than asked. A Read of 0 means end of data or a
// failure, and either way the exact transfer cannot complete.
void TStream::ReadBuffer(void *Buffer, int64_t Count)
{
    auto *p = static_cast<uint8_t *>(Buffer);
    while (Count > 0) {
        const int32_t nChunk = static_cast<int32_t>(std::min<int64_t>(Count, INT_MAX));
        const int32_t nRead = Read(p, nChunk);
        if (nRead <= 0)
            throw EReadError(QString::fromLatin1(c_szReadError));
        p += nRead;
        Count -= nRead;
    }
}

// Mirrors ReadBuffer; THandleStream::Write returns 0 on failure, which arrives here as
// EWriteError.
void TStream::WriteBuffer(const void *Buffer, int64_t Count)
{
    const auto *p = static_cast<const uint8_t *>(Buffer);
    while (Count > 0) {
        const int32_t nChunk = static_cast<int32_t>(std::min<int64_t>(Count, INT_MAX));
        const int32_t nWritten = Write(p, nChunk);
        if (nWritten <= 0)
            throw EWriteError(QString::fromLatin1(c_szWriteError));
        p += nWritten;
        Count -= nWritten;
    }
}

int64_t TStream::CopyFrom(TStream &Source, int64_t Count)
{
    // A Count of 0 means the whole source: it is rewound first, so its current position is
    // ignored.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    const int64_t nResult = Count;
    // The buffer is capped at 1 MiB; e.g. Count 3 MiB + 5 bytes gives three full passes and one of
    // 5 bytes.
    const int32_t nBufSize = static_cast<int32_t>(std::min<int64_t>(Count, 0x100000));
    // At least one byte so the buffer is never empty when the count is 0 or negative, in which
    // case the loop does not run.
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int32_t>(nBufSize, 1)));
    while (Count > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, nBufSize));
        // A source shorter than Count ends the copy with EReadError, after the earlier chunks were
        // already written.
        Source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        Count -= n;
    }
    return nResult;
}

// ---------------------------------------------------------- THandleStream

THandleStream::THandleStream(int AHandle) : FHandle(AHandle) {}

int32_t THandleStream::Read(void *Buffer, int32_t Count)
{
    uint32_t nError = 0;
    const int32_t n = win::ReadHandle(FHandle, Buffer, Count, nError);
    // Failures become a return of 0 with the last error holding the system code, matching the Read
    // contract, so ReadBuffer then raises.
    if (n < 0) {
        win::SetLastError(nError);
        return 0;
    }
    return n;
}

int32_t THandleStream::Write(const void *Buffer, int32_t Count)
{
    uint32_t nError = 0;
    const int32_t n = win::WriteHandle(FHandle, Buffer, Count, nError);
    if (n < 0) {
        win::SetLastError(nError);
        return 0;
    }
    return n;
}

int64_t THandleStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    // Maps the three origins onto SEEK_SET, SEEK_CUR and SEEK_END; any other origin value counts
    // as from the beginning.
    int nWhence = SEEK_SET;
    if (Origin == soCurrent)
        nWhence = SEEK_CUR;
    else if (Origin == soEnd)
        nWhence = SEEK_END;
    const off_t nPos = ::lseek(FHandle, static_cast<off_t>(Offset), nWhence);
    // lseek may go past the end without error; only a failure, such as a negative resulting
    // position, returns -1 with the last error taken from errno.
    if (nPos < 0) {
        win::SetLastErrorFromErrno();
        return -1;
    }
    return static_cast<int64_t>(nPos);
}

void THandleStream::SetSize(int64_t NewSize)
{
    // The position is moved to NewSize before truncating, so after the call it sits at the new
    // end.
    Seek(NewSize, soBeginning);
    // A negative size raises EOSError with code 131, the negative-seek code.
    if (NewSize < 0) {
        win::SetLastError(c_nErrorNegativeSeek);
        win::RaiseLastOSError();
    }
    int nRc;
    do {
        // ftruncate is retried on EINTR; it both shrinks the file and extends it with bytes that
        // read as zeros.
        nRc = ::ftruncate(FHandle, static_cast<off_t>(NewSize));
    } while (nRc != 0 && errno == EINTR);
    if (nRc != 0) {
        win::SetLastErrorFromErrno();
        win::RaiseLastOSError();
    }
}

// ------------------------------------------------------------ TFileStream

int TFileStream::OpenFile(const QString &AFileName, uint16_t Mode)
{
    QByteArray native;
    uint32_t nError = 0;
    // The Windows-form name is converted to a native path first; a name that cannot be mapped
    // fails with the mapper's error code.
    if (!win::MapToNativePath(AFileName, native, nError)) {
        win::SetLastError(nError);
        return -1;
    }
    // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
    int nFlags = O_CLOEXEC;
    // fmCreate is the whole high byte, so it is tested as a full mask; e.g. 0xFF20 is create with
    // deny-write sharing, opening read/write, creating or truncating, and ignoring the access
    // bits.
    const bool bCreate = (Mode & fmCreate) == fmCreate;
    if (bCreate) {
        nFlags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        // Only the two low access bits count; the value 3 falls to read-only.
        switch (Mode & 0x3) {
        case fmOpenWrite: nFlags |= O_WRONLY; break;
        case fmOpenReadWrite: nFlags |= O_RDWR; break;
        default: nFlags |= O_RDONLY; break;
        }
    }
    int fd;
    do {
        // For a created file, mode 0666 is further reduced by the process umask.
        fd = ::open(native.constData(), nFlags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        win::SetLastErrorFromErrno();
        return -1;
    }
    struct stat st {};
    // open accepts a folder for reading on POSIX, so a folder is refused with access denied and
    // its descriptor closed.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        win::SetLastError(win::ERROR_ACCESS_DENIED);
        return -1;
    }
    int nLock = 0;
    // Sharing modes become advisory flock locks: exclusive and deny-read take an exclusive lock,
    // deny-write a shared one, so two deny-write readers coexist but either refuses an exclusive
    // opener.
    switch (Mode & 0xF0) {
    case fmShareExclusive:
    case fmShareDenyRead: nLock = LOCK_EX; break;
    case fmShareDenyWrite: nLock = LOCK_SH; break;
    default: break;
    }
    // LOCK_NB makes a conflicting lock fail at once as a sharing violation instead of waiting for
    // the other holder.
    if (nLock != 0 && ::flock(fd, nLock | LOCK_NB) != 0) {
        ::close(fd);
        win::SetLastError(win::ERROR_SHARING_VIOLATION);
        return -1;
    }
    // Success clears the last error so callers never see a stale code.
    win::SetLastError(win::ERROR_SUCCESS);
    return fd;
}

void TFileStream::CloseFile(int AHandle)
{
    // Negative handles, as kept by a stream built with NoOpen, are ignored.
    if (AHandle >= 0)
        ::close(AHandle);
}

QString TFileStream::ExpandFileName(const QString &AFileName)
{
    // Names inside the code base are absolute Windows-form paths; a relative
    // one is shown against the process's current folder.
    if (AFileName.startsWith(QLatin1Char('\\')) || AFileName.startsWith(QLatin1Char('/')) ||
        (AFileName.size() >= 2 && AFileName[1] == QLatin1Char(':')))
        return AFileName;
    return QFileInfo(AFileName).absoluteFilePath();
}

int TFileStream::OpenFileOrRaise(const QString &AFileName, uint16_t Mode)
{
    const int fd = OpenFile(AFileName, Mode);
    if (fd < 0) {
        // The last error is read straight after OpenFile, which set it on each failure path.
        const QString strMsg = win::TrimmedSysErrorMessage(win::GetLastError());
        // Creation failures raise EFCreateError and all others EFOpenError, both naming the
        // expanded file name.
        if ((Mode & fmCreate) == fmCreate)
            throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                    .arg(ExpandFileName(AFileName), strMsg));
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2")
                              .arg(ExpandFileName(AFileName), strMsg));
    }
    return fd;
}

// The file is opened in the initializer, so a failure throws before the object exists and the
// destructor never runs on an invalid handle; Rights is accepted and ignored.
TFileStream::TFileStream(const QString &AFileName, uint16_t Mode, uint32_t)
    : THandleStream(OpenFileOrRaise(AFileName, Mode)), FFileName(AFileName)
{
}

// Starts with handle -1; the derived stream stores its own descriptor in FHandle.
TFileStream::TFileStream(NoOpen, const QString &AFileName)
    : THandleStream(-1), FFileName(AFileName)
{
}

TFileStream::~TFileStream()
{
    // TFileStream owns the descriptor opened for it and closes it here, unlike a plain
    // THandleStream.
    CloseFile(FHandle);
}

// ---------------------------------------------------------- TMemoryStream

int32_t TMemoryStream::Read(void *Buffer, int32_t Count)
{
    // Reading at or past FSize, which a seek past the end allows, returns 0.
    if (Count <= 0 || FPosition >= FSize)
        return 0;
    // Copies only what lies before FSize; e.g. FSize 10, FPosition 7, Count 5 moves 3 bytes.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, FSize - FPosition));
    std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int32_t TMemoryStream::Write(const void *Buffer, int32_t Count)
{
    if (Count <= 0)
        return 0;
    // Position and count are added in 64 bits, so the end cannot wrap for int32 counts.
    const int64_t nEnd = FPosition + Count;
    if (nEnd > FSize) {
        // Grows by at least a quarter of the current capacity so a run of appends reallocates
        // rarely; e.g. capacity 8192 and end 8200 ask for 10240, which SetCapacity rounds to
        // 16384.
        if (nEnd > Capacity())
            SetCapacity(std::max<int64_t>(nEnd, Capacity() + Capacity() / 4));
        // A gap left by a seek past the end reads as zeros.
        if (FPosition > FSize)
            std::memset(FData.data() + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = nEnd;
    }
    std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(Count));
    FPosition = nEnd;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin)
{
    int64_t nPos = Offset;
    if (Origin == soCurrent)
        nPos += FPosition;
    else if (Origin == soEnd)
        nPos += FSize;
    // A negative target fails with code 131 and leaves the position unchanged; no upper limit
    // applies, so any position past FSize is accepted.
    if (nPos < 0) {
        win::SetLastError(c_nErrorNegativeSeek);
        return -1;
    }
    FPosition = nPos;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize)
{
    // A negative size raises the same EStreamError as a failed allocation.
    if (NewSize < 0)
        throw EStreamError(QStringLiteral("Out of memory while expanding memory stream"));
    const int64_t nOld = FSize;
    // Capacity only grows here; shrinking the size keeps the memory.
    if (NewSize > Capacity())
        SetCapacity(NewSize);
    // Bytes gained by growing read as zeros, even where earlier data once lay.
    if (NewSize > nOld)
        std::memset(FData.data() + nOld, 0, static_cast<size_t>(NewSize - nOld));
    FSize = NewSize;
    // The position is clamped so it never lies past a shrunk end.
    if (FPosition > NewSize)
        FPosition = NewSize;
}

void TMemoryStream::SetCapacity(int64_t NewCapacity)
{
    // Rounded up to 8 KiB so that many small writes reallocate rarely.
    NewCapacity = (NewCapacity + 0x1FFF) & ~int64_t(0x1FFF);
    try {
        // E.g. 5000 becomes 8192 and 8193 becomes 16384; resizing keeps the existing bytes and
        // turns an allocation failure into EStreamError.
        FData.resize(static_cast<size_t>(NewCapacity));
    } catch (const std::bad_alloc &) {
        throw EStreamError(QStringLiteral("Out of memory while expanding memory stream"));
    }
}

void TMemoryStream::Clear()
{
    FData.clear();
    // clear alone keeps the capacity; shrink_to_fit asks the vector to release the memory as well.
    FData.shrink_to_fit();
    FSize = 0;
    FPosition = 0;
}

QByteArray TMemoryStream::ToByteArray() const
{
    // Copies only the FSize used bytes, not the spare capacity.
    return QByteArray(reinterpret_cast<const char *>(FData.data()), static_cast<qsizetype>(FSize));
}

void TMemoryStream::LoadFromStream(TStream &Stream)
{
    // Loads the whole source from its start regardless of its position; SetSize zero-fills first,
    // then ReadBuffer overwrites and raises if the source delivers fewer bytes than its size.
    Stream.SetPosition(0);
    const int64_t nCount = Stream.Size();
    SetSize(nCount);
    if (nCount != 0)
        Stream.ReadBuffer(FData.data(), nCount);
    // The loaded stream reads from its start.
    FPosition = 0;
}

void TMemoryStream::SaveToStream(TStream &Stream)
{
    // Writes all FSize bytes at the target's position, whatever this stream's own position is.
    if (FSize != 0)
        Stream.WriteBuffer(FData.data(), FSize);
}

void TMemoryStream::LoadFromFile(const QString &FileName)
{
    // A shared lock: other deny-write readers may open the file too, but an exclusive or deny-read
    // opener is refused while this one is open.
    TFileStream fs(FileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(fs);
}

void TMemoryStream::SaveToFile(const QString &FileName)
{
    // fmCreate creates or truncates the file and takes no sharing lock; the file closes when fs
    // leaves scope.
    TFileStream fs(FileName, fmCreate);
    SaveToStream(fs);
}
