#pragma once
// A file stream with one buffer over the file, so that many small reads and
// writes become few large system calls, and that rides out short network
// outages: a system read or write that fails with a retryable network error
// closes the file, waits, opens it again and repeats the transfer, up to a
// retry count set by the stream's user.

#include "platform/Stream.h"

#include <QString>
#include <cstdint>
#include <memory>

// The system calls the buffered stream makes, and those that make its files
// durable, replaceable as a whole so that tests can make a chosen call fail
// with a chosen error code and take the pauses without waiting. Handles are
// POSIX descriptors; failures give -1 (or false) and a system error code.
class TBufferedFileCalls
{
public:
    virtual ~TBufferedFileCalls() = default;
    // Opens for reading and writing, shared, with write-through; Create
    // creates or truncates. With ReadOnly (a stream that only reads) the
    // file is opened for reading only.
    virtual int Open(const QString &FileName, bool Create, bool ReadOnly, uint32_t &Error);
    // Open without write-through: writes end in the page cache, and the
    // file's user makes them durable (DataSync).
    virtual int OpenPlain(const QString &FileName, bool Create, uint32_t &Error);
    virtual void Close(int Handle);
    // Transfers the whole count unless the file ends (reads) or an error
    // occurs; POSIX short transfers are continued, never taken as the end.
    virtual int32_t Read(int Handle, void *Buffer, int32_t Count, uint32_t &Error);
    virtual int32_t Write(int Handle, const void *Buffer, int32_t Count, uint32_t &Error);
    virtual int64_t Seek(int Handle, int64_t Offset, TSeekOrigin Origin, uint32_t &Error);
    virtual bool Truncate(int Handle, int64_t Size, uint32_t &Error);
    virtual void Sleep(uint32_t Milliseconds);
    // Returns once the file's data, and what it takes to read it back, is
    // on the medium.
    virtual bool DataSync(int Handle, uint32_t &Error);
    // Asks the system to start writing a range of the file back now,
    // without waiting; the DataSync that follows then has less to wait for.
    // Only a hint: whatever fails here fails again, and is reported, there.
    virtual void StartWriteBack(int Handle, int64_t Offset, int64_t Length);
    // Writes back the whole file system the file lies on and waits for it.
    virtual bool SyncFileSystem(int Handle, uint32_t &Error);
    // Whether a write-back of the file system the file lies on
    // (SyncFileSystem) puts every file's data and metadata on the medium:
    // true for the local disk file systems known to (ext2-4, XFS, Btrfs,
    // F2FS), false for the others (FUSE and network file systems among
    // them), whose files need their own flush.
    virtual bool WritesBackWhole(int Handle);
    // For a file whose data a successful SyncFileSystem on such a file
    // system already put on the medium: waits for whatever of the file's
    // write-back is still under way and reports the write-back error the
    // file met since it was opened, without flushing the medium again.
    virtual bool CheckWrittenBack(int Handle, uint32_t &Error);
    // Flushes a folder, so that the names made in it survive a power cut.
    virtual bool SyncFolder(const QString &FolderName, uint32_t &Error);
};

// The call layer that streams created from now on use; none restores the
// system's.
void SetBufferedFileCalls(std::shared_ptr<TBufferedFileCalls> p_Calls);
std::shared_ptr<TBufferedFileCalls> BufferedFileCalls();

class TBufferedFileStream : public TFileStream
{
public:
    // Mode fmCreate (high byte 0xFF) creates or truncates; any other mode
    // opens an existing file. Rights has no effect. Raises EFOpenError.
    TBufferedFileStream(const QString &AFileName, uint16_t Mode, int32_t BufferSize);
    // Without p_bWriteThrough the file is opened for plain writes (OpenPlain)
    // and its user makes it durable.
    TBufferedFileStream(const QString &AFileName, uint16_t Mode, uint32_t Rights, int32_t BufferSize,
                        bool p_bWriteThrough = true);
    // Closes the file. Whoever calls the written data good flushes them
    // first (FlushBuffer), where a failure can be reported; what the
    // destructor still finds unwritten it writes back once, unless writing
    // it back has failed already: the failure was reported then, and the
    // bytes are dropped rather than tried again. A write-back failure
    // cannot leave a destructor: it is kept (LastDestroyError) and logged.
    ~TBufferedFileStream() override;

    void FlushBuffer();
    // Writes the buffer back and, for a file opened for plain writes, waits
    // until its data are on the medium. Raises EWriteError when they cannot
    // be.
    void FlushToMedium();
    // Drops the buffered bytes not yet written, for a file that is going
    // away after a failure.
    void DiscardBuffer();
    // Writes the buffer back and hands the file's handle to the caller, who
    // closes it (with the stream's calls); the stream no longer owns it.
    // Raises as FlushBuffer does, keeping the handle then.
    int ReleaseHandle();
    bool WritesThrough() const { return f_bWriteThrough; }
    // For a file written plainly and flushed at its end (FlushToMedium):
    // every buffer written back is also handed to the system's write-back
    // at once, so that the disk works while the writer goes on and the
    // final flush finds little left to do.
    void StartWriteBackEarly() { f_bEarlyWriteBack = !f_bWriteThrough; }

    using TStream::Read;
    using TStream::Write;
    int32_t Read(void *Buffer, int32_t Count) override;
    int32_t Write(const void *Buffer, int32_t Count) override;
    // A position before the start is refused (-1) and the position kept.
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(int64_t NewSize) override;
    // The system write with retries at the handle's position.
    virtual int32_t WriteRaw(const void *Buffer, int32_t Count);

    int32_t BufferSize() const { return FBufferSize; }

    // The write-back error of the last stream destroyed on this thread
    // (empty when it closed cleanly); reading it clears it.
    static QString LastDestroyError();

    // Set by the user right after creation; 0 at creation.
    uint32_t f_nRetryCnt = 0;
    uint32_t f_nRetrySleep = 0;

protected:
    void OpenWithRetry(bool p_bCreate);
    int32_t ReadRaw(void *Buffer, int32_t Count);
    void SyncBuffer(bool p_bReRead);
    void MoveHandle(int64_t p_nPos);
    [[noreturn]] void RaiseTransferError(bool p_bRead) const;
    int32_t Transfer(bool p_bRead, void *Buffer, int32_t Count);

    int64_t FFilePos = 0;
    int64_t FBufStartPos = 0;
    int64_t FBufEndPos = 0;
    std::unique_ptr<uint8_t[]> FBuffer;
    int32_t FBufferSize = 0;
    QString fFileName;
    bool FModified = false;
    bool FBuffered = false;
    uint16_t f_Mode = 0;

private:
    std::shared_ptr<TBufferedFileCalls> f_Calls;
    bool f_bWriteThrough = true;
    bool f_bEarlyWriteBack = false;
    // Writing the buffer back failed, and the failure was raised.
    bool f_bWriteBackFailed = false;
    // Where the handle stands, so that a transfer that follows the last one
    // needs no seek (-1: unknown).
    int64_t f_nHandlePos = -1;
};
