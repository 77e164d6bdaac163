#pragma once
// Byte streams with the semantics the code base is written against: a 32-bit
// Read/Write that may transfer less than asked, 64-bit positions and sizes,
// a seek from the start, the current position or the end that may go past
// the end, and ReadBuffer/WriteBuffer that raise on a short transfer.
// QIODevice is not used because its seek and size rules differ (no seek past
// the end for sequential devices, no size change through the stream).

#include "platform/Exception.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

// Stream errors. The reading and writing errors derive from EFilerError as
// callers of the platform expect.
QUORVEX_DECLARE_EXCEPTION(EStreamError, Exception);
QUORVEX_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QUORVEX_DECLARE_EXCEPTION(EFOpenError, EStreamError);
QUORVEX_DECLARE_EXCEPTION(EFilerError, EStreamError);
QUORVEX_DECLARE_EXCEPTION(EReadError, EFilerError);
QUORVEX_DECLARE_EXCEPTION(EWriteError, EFilerError);

// A failed system call, with its system error code.
class EOSError : public Exception
{
public:
    EOSError(const QString &p_strMessage, uint32_t p_nErrorCode)
        : Exception(p_strMessage), ErrorCode(p_nErrorCode)
    {
    }
    uint32_t ErrorCode;
};

namespace win {
// The system's message for an error code as it is embedded in other
// messages: trailing blanks, line breaks and the final period removed;
// "Error %d" for a code without a text.
QString TrimmedSysErrorMessage(uint32_t p_nCode);

// Transfers on a POSIX descriptor that continue short transfers until the
// whole count moved, the file ended (reads) or an error occurred: the count
// moved, or -1 with the error's system code.
int32_t ReadHandle(int p_nHandle, void *p_Buffer, int32_t p_nCount, uint32_t &v_nError);
int32_t WriteHandle(int p_nHandle, const void *p_Buffer, int32_t p_nCount, uint32_t &v_nError);

// Raises EOSError "System Error.  Code: %d.\r\n%s" for the calling thread's
// last error.
[[noreturn]] void RaiseLastOSError();
} // namespace win

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
constexpr TSeekOrigin soFromBeginning = soBeginning;
constexpr TSeekOrigin soFromCurrent = soCurrent;
constexpr TSeekOrigin soFromEnd = soEnd;

// Open modes: the low nibble is the access, the next one the sharing; the
// create mode occupies the high byte and may be combined with a sharing mode.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

class TStream
{
public:
    TStream() = default;
    TStream(const TStream &) = delete;
    TStream &operator=(const TStream &) = delete;
    virtual ~TStream() = default;

    // Transfers up to Count bytes at the position and returns how many moved
    // (0 at the end or on failure, with the last error set).
    virtual int32_t Read(void *Buffer, int32_t Count) = 0;
    virtual int32_t Write(const void *Buffer, int32_t Count) = 0;
    int32_t Read(QByteArray &Buffer, int32_t Offset, int32_t Count);
    int32_t Write(const QByteArray &Buffer, int32_t Offset, int32_t Count);

    // Returns the new position, or -1 when the stream cannot seek there.
    virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t Pos) { Seek(Pos, soBeginning); }
    int64_t Size() { return GetSize(); }
    virtual int64_t GetSize();
    virtual void SetSize(int64_t NewSize);

    // Exact transfers: raise EReadError "Stream read error" or EWriteError
    // "Stream write error" when fewer than Count bytes move.
    void ReadBuffer(void *Buffer, int64_t Count);
    void WriteBuffer(const void *Buffer, int64_t Count);

    // Copies Count bytes from the source's position; a Count of 0 copies the
    // whole source from its start. Returns the number of bytes copied.
    int64_t CopyFrom(TStream &Source, int64_t Count);
};

// A stream over an open POSIX file descriptor, which it does not own.
class THandleStream : public TStream
{
public:
    explicit THandleStream(int AHandle);

    int Handle() const { return FHandle; }

    using TStream::Read;
    using TStream::Write;
    int32_t Read(void *Buffer, int32_t Count) override;
    int32_t Write(const void *Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    // Sets the size; the position moves to NewSize. Raises EOSError.
    void SetSize(int64_t NewSize) override;

protected:
    int FHandle;
};

// A file opened by its (Windows-form) name. Raises EFOpenError "Cannot open
// file \"%s\". %s" or EFCreateError "Cannot create file \"%s\". %s". The
// sharing modes are kept with advisory locks between streams that ask for
// them; fmShareCompat and fmShareDenyNone take no lock.
class TFileStream : public THandleStream
{
public:
    TFileStream(const QString &AFileName, uint16_t Mode, uint32_t Rights = 0);
    ~TFileStream() override;

    const QString &FileName() const { return FFileName; }

    // Opens a file the way TFileStream does and returns the descriptor, or -1
    // with the last error set. Exposed for streams that reopen their file.
    static int OpenFile(const QString &AFileName, uint16_t Mode);
    // Closes a descriptor obtained from OpenFile.
    static void CloseFile(int AHandle);
    // The fully expanded form of a name for messages.
    static QString ExpandFileName(const QString &AFileName);
    // OpenFile, raising EFOpenError or EFCreateError as the constructor does.
    static int OpenFileOrRaise(const QString &AFileName, uint16_t Mode);

protected:
    // For derived streams that open the file themselves.
    struct NoOpen {};
    TFileStream(NoOpen, const QString &AFileName);

    QString FFileName;
};

// A stream over a block of memory that it owns and grows on demand.
class TMemoryStream : public TStream
{
public:
    TMemoryStream() = default;

    using TStream::Read;
    using TStream::Write;
    int32_t Read(void *Buffer, int32_t Count) override;
    int32_t Write(const void *Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t GetSize() override { return FSize; }
    void SetSize(int64_t NewSize) override;

    uint8_t *Memory() { return FData.data(); }
    const uint8_t *Memory() const { return FData.data(); }
    int64_t Capacity() const { return static_cast<int64_t>(FData.size()); }
    void Clear();

    QByteArray ToByteArray() const;
    void LoadFromStream(TStream &Stream);
    void SaveToStream(TStream &Stream);
    void LoadFromFile(const QString &FileName);
    void SaveToFile(const QString &FileName);

protected:
    void SetCapacity(int64_t NewCapacity);

    std::vector<uint8_t> FData;
    int64_t FSize = 0;
    int64_t FPosition = 0;
};
