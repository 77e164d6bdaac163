#pragma once
// A file stream that, given a list of blocks of a file (offset and size),
// reads those blocks one after the other as one contiguous read-only stream.
// Without a block list it is an ordinary file stream, which can also be
// opened through the file-open wrapper for locked files.

#include "archive/IntervalTree.h"
#include "platform/Exception.h"
#include "platform/Stream.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// One block of a file: its position in the file and its size in bytes.
struct TBlocksRec {
    int64_t Offset = 0;
    int64_t Size = 0;
};
using TBlocksList = std::vector<TBlocksRec>;
// Asks for the blocks of a file about to be read: the handler fills the
// list it is given and answers true, or answers false to read the whole
// file. p_nFileIndex is the file's line in the list being zipped.
using TOnGetFileBlocks = std::function<bool(TBlocksList &v_lstBlocks, int32_t p_nFileIndex)>;

// The file cannot be opened through the wrapper; the message is the file
// name and f_nError the system error code.
class EFileStreamCreateError : public Exception
{
public:
    EFileStreamCreateError(const QString &p_strFileName, uint32_t p_nError)
        : Exception(p_strFileName), f_nError(p_nError)
    {
    }
    uint32_t f_nError;
};

QUORVEX_DECLARE_EXCEPTION(EFileNotFoundException, Exception);

// The file-open wrapper the stream uses for block lists and for the
// open-locked-files option: each gives a descriptor, or -1 with the system
// error code. OpenEx takes the stream's open mode, CreateEx the sharing
// mode of a create request.
struct TBlockFileOpener {
    std::function<int(const QString &p_strFileName, uint16_t p_nMode, uint32_t &v_nError, bool p_bUseSubstitution)> OpenEx;
    std::function<int(const QString &p_strFileName, uint16_t p_nShareMode, uint32_t &v_nError, bool p_bUseSubstitution)> CreateEx;
};

// Replaces the wrapper (an empty member keeps the built-in one, which opens
// the long-path form of the name as a file stream does).
void SetBlockFileOpener(TBlockFileOpener p_Opener);

class TBlockFileStream : public TFileStream
{
public:
    // On an open descriptor, which the stream closes when destroyed.
    TBlockFileStream(int AFileHandle, const TBlocksList *p_lstBlocks, bool p_bOpenLockedFiles);
    TBlockFileStream(const QString &AFileName, uint16_t Mode, uint32_t Rights,
                     const TBlocksList *p_lstBlocks, bool p_bOpenLockedFiles);
    TBlockFileStream(const QString &AFileName, uint16_t Mode, const TBlocksList *p_lstBlocks,
                     bool p_bOpenLockedFiles);
    TBlockFileStream(const QString &FileName, uint16_t Mode, uint32_t Rights, bool p_bOpenLockedFiles);
    TBlockFileStream(const QString &FileName, uint16_t Mode, bool p_bOpenLockedFiles);
    TBlockFileStream(const QString &FileName, uint16_t Mode);
    ~TBlockFileStream() override;

    using TStream::Read;
    using TStream::Write;
    int32_t Read(void *Buffer, int32_t Count) override;
    // Written at the descriptor's position in either mode.
    int32_t Write(const void *Buffer, int32_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    const QString &FileNameGiven() const { return f_strFileName; }
    bool IsBlockMode() const { return f_lstBlocks != nullptr; }

    uint8_t f_nFlushCount = 0;

protected:
    void InitBlocks(const TBlocksList *p_lstBlocks);

    QString f_strFileName;
    uint32_t f_nError = 0;
    std::unique_ptr<TIntervalTree> f_lstBlocks;
    int64_t f_nPosition = 0;
    int64_t f_nSize = 0;
};
