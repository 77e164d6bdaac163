#pragma once
// The zip engine's reader component: it holds one archive at a time (a
// file, a set of split parts or spanned disks, or a caller's stream), reads
// its end record and central directory into a list of entries, and presents
// that list sorted, selected and described. The writer derives from it and
// shares its state.

#include "archive/BlockFileStream.h"
#include "archive/ZipClassicCrypt.h"
#include "archive/ZipRecords.h"
#include "platform/Exception.h"
#include "platform/Lists.h"
#include "platform/PlatformErrors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

class TStream;

QUORVEX_DECLARE_EXCEPTION(EZipException, Exception);
QUORVEX_DECLARE_EXCEPTION(EBadZipFile, EZipException);
QUORVEX_DECLARE_EXCEPTION(EIncompleteZip, EZipException);
QUORVEX_DECLARE_EXCEPTION(ENotAZipFile, EZipException);
QUORVEX_DECLARE_EXCEPTION(EFatalUnzipError, EZipException);
QUORVEX_DECLARE_EXCEPTION(EUserCanceled, EZipException);
QUORVEX_DECLARE_EXCEPTION(EBiggerThanUncompressed, EZipException);
QUORVEX_DECLARE_EXCEPTION(ENotEnoughRoom, EZipException);
QUORVEX_DECLARE_EXCEPTION(ECantWriteUCF, EZipException);
QUORVEX_DECLARE_EXCEPTION(ECanceledUnzipToBuffer, EZipException);
QUORVEX_DECLARE_EXCEPTION(EConfigFileSaveError, EZipException);
// Errors of the engine's deflate and inflate wrappers.
QUORVEX_DECLARE_EXCEPTION(EZLibError, Exception);
QUORVEX_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
QUORVEX_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// The allocator of the blocks the engine hands to its callers (memory
// extraction, buffer inflate); such a block goes back through ZipFreeMem.
// Raises EZipException when the block cannot be had.
uint8_t *ZipAllocMem(int64_t p_nSize);
// Resizes a block from ZipAllocMem (none: a new block); raises EZipException
// when the size cannot be had.
uint8_t *ZipReAllocMem(uint8_t *p_Block, int64_t p_nSize);
void ZipFreeMem(void *p_Block);

// The engine's message texts by number (176 "Open a Zip File" ... 207);
// empty for a number without a text.
QString ZipMessageText(int p_nMessageID);

enum class TUZOverwriteMode : uint8_t { Prompt, Always, Never, ifNewer, ifOlder };
enum TIncompleteZipMode : uint8_t { izAssumeMulti, izAssumeBad, izAssumeNotAZip };
enum TMultiMode : uint8_t { mmNone, mmSpan, mmBlocks };
enum TOperationMode : uint8_t { omZip, omUnZip, omNone };
enum TBlockMode : uint8_t { bmStandard, bmClassic };
enum TSplitPartType : uint8_t { spFirst, spMiddle, spLast };
enum TSkipReason : uint8_t {
    srBadPassword,
    srNoOverwrite,
    srFileOpenError,
    srCreateError,
    srExcludeList,
    srArchiveBitNotSet,
    srNoFileToFreshen,
    srSkippedInStartZip,
    srDuplicateFile
};

using DecryptHeaderType = std::array<uint8_t, 12>;

using TStartUnzipInfo = std::function<void(TObject *Sender, int32_t NumFiles, int64_t TotalBytes, bool &StopNow)>;
using TStartUnZipEvent = std::function<void(TObject *Sender, int32_t FileIndex, QString &FName, bool &Skip)>;
using TEndUnZipEvent = std::function<void(TObject *Sender, int32_t FileIndex, const QString &FName)>;
using TPromptForOverwrite = std::function<void(TObject *Sender, bool &OverWriteIt, int32_t FileIndex, QString &FName)>;
using TBadPassword = std::function<void(TObject *Sender, int32_t FileIndex, QByteArray &NewPassword)>;
using TBadCRC = std::function<void(TObject *Sender, uint32_t CalcCRC, uint32_t StoredCRC, int32_t FileIndex)>;
using TIncompleteZip = std::function<void(TObject *Sender, TIncompleteZipMode &IncompleteMode)>;
using TUnZipComplete = std::function<void(TObject *Sender, int32_t FileCount)>;
using TGetNextBuffer = std::function<void(TObject *Sender, uint8_t *&Buffer, const QString &FName, int64_t AmountUsed,
                                          int32_t BufferNum, bool &Quit)>;
using TDecryptEvent = std::function<void(TObject *Sender, uint8_t *buffer, int32_t length, const QByteArray &Password)>;
using TFilePercentDone = std::function<void(TObject *Sender, int32_t Percent, int64_t p_nFileSize)>;
using TTotalPercentDone = std::function<void(TObject *Sender, int32_t Percent)>;
using TOnBytesDone = std::function<void(TObject *Sender, int64_t p_nBytesDone)>;
using TSkippingFile = std::function<void(TObject *Sender, TSkipReason Reason, const QString &FName,
                                         const QString &p_strReasonDesc, uint32_t p_nWinErrorCode, int32_t FileIndex,
                                         bool &Retry)>;
using TGetNextDisk = std::function<void(TObject *Sender, int32_t NextDisk, QString &FName)>;
using TFileNameForSplitPartEvent = std::function<void(TObject *Sender, QString &FName, int32_t PartNum,
                                                      TSplitPartType SplitType)>;
using THandleMessageEvent = std::function<void(TObject *Sender, int32_t MessageID, const QString &Msg1,
                                               const QString &Msg2, uint32_t flags, int32_t &Return)>;

struct TUnzipRun;
class TLegacyIO;

class TZipReader : public TObject
{
public:
    TZipReader();
    ~TZipReader() override;
    TZipReader(const TZipReader &) = delete;
    TZipReader &operator=(const TZipReader &) = delete;

    // Copies the settings and handlers another reader's user chose.
    virtual void Assign(const TZipReader &Source);
    // Called once the settings were loaded: the fixed version values and the
    // scratch entry's name code page.
    virtual void Loaded();

    // --- settings ----------------------------------------------------------
    const QString &ZipName() const { return FZipName; }
    // A name ending in "?" asks for the archive with the open dialog.
    virtual void SetZipName(const QString &Value);
    const QString &DestDir() const { return FDestDir; }
    void SetDestDir(const QString &Value);
    const QString &RootDir() const { return FRootDir; }
    void SetRootDir(const QString &Value);
    TZipSortMode SortMode() const { return FSortMode; }
    void SetSortMode(TZipSortMode Value) { Sort(Value); }
    bool RecreateDirs() const { return FReCreateDir; }
    void SetRecreateDirs(bool v) { FReCreateDir = v; }
    TUZOverwriteMode OverwriteMode() const { return FOverwriteMode; }
    void SetOverwriteMode(TUZOverwriteMode v) { FOverwriteMode = v; }
    const QStringList &FilesList() const { return FFilesList; }
    void SetFilesList(const QStringList &v) { FFilesList = v; }
    const QStringList &RelativePathList() const { return FRelativePathList; }
    void SetRelativePathList(const QStringList &v) { FRelativePathList = v; }
    bool DoAll() const { return FDoAll; }
    void SetDoAll(bool v) { FDoAll = v; }
    const QByteArray &Password() const { return FPassword; }
    void SetPassword(const QByteArray &v) { FPassword = v; }
    TIncompleteZipMode IncompleteZipMode() const { return FIncompleteZipMode; }
    void SetIncompleteZipMode(TIncompleteZipMode v) { FIncompleteZipMode = v; }
    bool KeepZipOpen() const { return FKeepZipOpen; }
    void SetKeepZipOpen(bool v) { FKeepZipOpen = v; }
    bool DoProcessMessages() const { return FDoProcessMessages; }
    void SetDoProcessMessages(bool v) { FDoProcessMessages = v; }
    int32_t NumDisks() const { return FNumDisks; }
    bool RetainAttributes() const { return FRetainAttributes; }
    void SetRetainAttributes(bool v) { FRetainAttributes = v; }
    int32_t ThisVersion() const { return FThisVersion; }
    void SetThisVersion(int32_t) { FThisVersion = 100; }
    int32_t ThisBuild() const { return FThisBuild; }
    void SetThisBuild(int32_t) { FThisBuild = 1; }
    bool ReplaceReadOnly() const { return FReplaceReadOnly; }
    void SetReplaceReadOnly(bool v) { FReplaceReadOnly = v; }
    int32_t NumSelected() const { return FNumSelected; }
    int32_t BufferLength() const { return FBufferLength; }
    void SetBufferLength(int32_t v) { FBufferLength = v; }
    // The list is not the archive as written: it was found by the scan
    // over local headers, its directory needed a repair, or bytes after
    // the end record were left out.
    bool ImproperZip() const { return FImproperZip; }
    // The archive is damaged: the list came from the scan over local
    // headers or from a repaired directory. Such an archive never tests
    // as good, whatever its entries do.
    bool DamagedZip() const { return ZipIsBad || f_bDirectoryRepaired; }
    // The work of the last scan over local headers: the bytes inflate took
    // in and gave out while the ends of entries with data descriptors were
    // sought, and the descriptor signatures it indexed. All three stay
    // within a small multiple of the archive's size, whatever it holds.
    // What the last read's scans over local headers cost; every look
    // (bytes read, headers and descriptors tried, CRCs computed) counts, so
    // that a caller can hold the whole to a multiple of the archive's size.
    struct TScanWork {
        int64_t inflatedIn = 0;
        int64_t inflatedOut = 0;
        int64_t indexEntries = 0;
        // Bytes of stored data looked at for their CRC.
        int64_t crcIn = 0;
        // Bytes searched for a signature or read as a header.
        int64_t searched = 0;
        // Local headers, descriptors and central headers tried.
        int64_t tries = 0;
        // The looks in one figure: a try counts as much as a header's bytes.
        int64_t Total() const { return inflatedIn + crcIn + searched + tries * 32; }
    };
    const TScanWork &LastScanWork() const { return f_ScanWork; }
    bool EncryptBeforeCompress() const { return FEncryptBeforeCompress; }
    void SetEncryptBeforeCompress(bool v) { FEncryptBeforeCompress = v; }
    TOEMConvert OEMConvert() const { return FOEMConvert; }
    void SetOEMConvert(TOEMConvert v);
    TOperationMode OperationMode() const { return FOperationMode; }
    TBlockMode BlockMode() const { return FBlockMode; }
    void SetBlockMode(TBlockMode v) { FBlockMode = v; }
    bool Busy() const { return FBusy; }
    bool FlushFilesOnClose() const { return FFlushFilesOnClose; }
    void SetFlushFilesOnClose(bool v) { FFlushFilesOnClose = v; }
    int32_t BufferedStreamSize() const { return FBufferedStreamSize; }
    void SetBufferedStreamSize(int32_t v) { FBufferedStreamSize = v; }
    virtual bool GetCheckDiskLabels() const { return FCheckDiskLabels; }
    virtual void SetCheckDiskLabels(bool v) { FCheckDiskLabels = v; }
    bool CheckDiskLabels() const { return GetCheckDiskLabels(); }
    virtual TMultiMode GetMultiMode() const { return FMultiMode; }
    virtual void SetMultiMode(TMultiMode v) { FMultiMode = v; }
    TMultiMode MultiMode() const { return GetMultiMode(); }
    int64_t TotalUncompressedSize() const { return f_nTotalUncompressedSize; }
    int64_t TotalBytesDone() const { return f_nTotalBytesDone; }
    int64_t TotalSizeDone() const { return f_nTotalBytesDone; }
    int32_t CurrentDiskNumber() const { return CurrentDisk; }

    // --- events ------------------------------------------------------------
    void SetOnStartUnZipInfo(TStartUnzipInfo h) { FOnStartUnzipInfo = std::move(h); }
    void SetOnStartUnZip(TStartUnZipEvent h) { FOnStartUnZip = std::move(h); }
    void SetOnEndUnZip(TEndUnZipEvent h) { FOnEndUnZip = std::move(h); }
    void SetOnPromptForOverwrite(TPromptForOverwrite h) { FOnPromptForOverwrite = std::move(h); }
    void SetOnBadPassword(TBadPassword h) { FOnBadPassword = std::move(h); }
    void SetOnBadCRC(TBadCRC h) { FOnBadCRC = std::move(h); }
    void SetOnInCompleteZip(TIncompleteZip h) { FOnInCompleteZip = std::move(h); }
    void SetOnUnZipComplete(TUnZipComplete h) { FOnUnZipComplete = std::move(h); }
    void SetOnGetNextBuffer(TGetNextBuffer h) { FOnGetNextBuffer = std::move(h); }
    void SetOnDecrypt(TDecryptEvent h) { FOnDecrypt = std::move(h); }
    void SetOnFilePercentDone(TFilePercentDone h) { FOnFilePercentDone = std::move(h); }
    void SetOnTotalPercentDone(TTotalPercentDone h) { FOnTotalPercentDone = std::move(h); }
    void SetOnBytesDone(TOnBytesDone h) { FOnBytesDone = std::move(h); }
    void SetOnSkippingFile(TSkippingFile h) { FOnSkippingFile = std::move(h); }
    void SetOnGetNextDisk(TGetNextDisk h) { FOnGetNextDisk = std::move(h); }
    void SetOnFileNameForSplitPart(TFileNameForSplitPartEvent h) { FOnFileNameForSplitPart = std::move(h); }
    void SetOnHandleMessage(THandleMessageEvent h) { FOnHandleMessage = std::move(h); }
    // The writer asks it for the blocks of each file it zips.
    void SetOnGetFileBlocks(TOnGetFileBlocks h) { FOnGetFileBlocks = std::move(h); }

    // --- archive and list --------------------------------------------------
    // Opens the archive, loads its list and closes it again (unless it is
    // kept open). False when the archive is incomplete.
    bool ReadZip();
    void OpenZip();
    void CloseZip();
    void ClearZip();
    // The caller keeps owning the stream; none returns to the empty state.
    void SetArchiveStream(TStream *Value);
    TStream *ArchiveStream() const { return theZipFile; }
    TStream *AskForNewDisk(int32_t NewDisk) { return SwapDisk(NewDisk); }

    void CancelTheOperation();
    void StopTheOperation() { StopOperation = true; }
    void PauseTheOperation();
    void RestartTheOperation() { PauseOperation = false; }

    virtual void DefaultGetNextDisk(TObject *Sender, int32_t NextDisk, QString &FName);
    virtual void DefaultFileNameForSplitPart(TObject *Sender, QString &FName, int32_t PartNum,
                                             TSplitPartType SplitType);
    virtual int32_t DefaultHandleMessage(int32_t MessageID, const QString &Msg1, const QString &Msg2,
                                         uint32_t flags);

    // --- entry list --------------------------------------------------------
    int32_t Count() const;
    QString Filename(int32_t Index) const;
    QString Pathname(int32_t Index) const;
    QString FullName(int32_t Index) const;
    uint16_t CompressMethod(int32_t Index) const;
    QString CompressMethodStr(int32_t Index) const;
    double DateTime(int32_t Index) const;
    uint32_t Crc(int32_t Index) const;
    int64_t CompressedSize(int32_t Index) const;
    int64_t UnCompressedSize(int32_t Index) const;
    uint32_t ExternalFileAttributes(int32_t Index) const;
    bool IsEncrypted(int32_t Index) const;
    bool FileHasComment(int32_t Index) const;
    QByteArray FileComment(int32_t Index);
    void SetFileComment(int32_t Index, const QByteArray &theComment);
    // Whether the entry passes a test extraction; the test runs when no
    // result is remembered.
    bool FileIsOK(int32_t Index) { return GetFileIsOK(Index); }
    bool GetFileIsOK(int32_t Index);
    bool CheckFileIsOK(int32_t Index, bool p_bZipAlreadyOpened);
    void ResetFileIsOK(int32_t Index);
    // Tests every entry; true when all passed.
    bool CheckArchive();

    // The 12-byte classic encryption header as stored (zeros for an entry
    // without encryption).
    DecryptHeaderType DecryptHeader(int32_t Index);
    void GetDecryptHeaderPtr(int32_t Index, uint8_t *dhPtr);
    // Decrypts a copy of a header with the password's keys and returns its
    // last byte, the check byte of the password.
    uint8_t DecryptHeaderByte(const QByteArray &Passwrd, const DecryptHeaderType &dh);
    uint8_t DecryptHeaderByteByPtr(const QByteArray &Passwrd, const uint8_t *dh);
    // Decrypts bytes in place with the current keys.
    void decrypt_buff(uint8_t *bufptr, int64_t num_to_decrypt);

    // --- extraction ----------------------------------------------------------
    // Each returns the number of entries extracted.
    int32_t UnZip();
    int32_t UnZipSelected();
    bool UnZipFileByIndex(int32_t p_nIndex);
    // The first entry whose folder and name match FName (a name or mask,
    // any case) into the caller's stream.
    int32_t UnZipToStream(TStream *theStream, const QString &FName);
    int32_t UnZipToStreamByIndex(TStream *theStream, int32_t Index);
    // Into memory: Buffer none lets the engine allocate the entry's size
    // (released with ZipFreeMem by the caller); otherwise the caller's block,
    // of BufferLength bytes when that is above 0.
    int32_t UnZipToBuffer(uint8_t *&Buffer, const QString &FName);
    int32_t UnZipToBufferByIndex(uint8_t *&Buffer, int32_t Index, bool p_bZipAlreadyOpened);

    // --- zlib ------------------------------------------------------------------
    // Inflate a zlib stream (header and Adler-32 trailer) or, with
    // HttpCompression, a raw deflate stream. A damaged or truncated stream
    // raises EZDecompressionError.
    void ZLibDecompressStream(TStream &inStream, TStream &outStream, bool HttpCompression);
    // outBuffer comes from ZipAllocMem and belongs to the caller.
    static void ZLibDecompressBuffer(const void *inBuffer, int64_t inSize, uint8_t *&outBuffer, int64_t &outSize,
                                     int64_t outEstimate, bool HttpCompression);
    static QByteArray ZLibDecompressString(const QByteArray &s, bool HttpCompression);
    int32_t DiskNo(int32_t Index) const;
    bool Selected(int32_t Index) const;
    void SetSelected(int32_t Index, bool Value);
    void ClearSelected();
    // The entry behind an index of the presented order.
    TZipHeaderInfo *Entry(int32_t Index) const;

    QByteArray ZipComment();
    void SetZipComment(const QByteArray &Value);
    bool ZipHasComment() const { return ecrec.ZipHasComment(); }
    int64_t ZipSize();
    bool isZip64() const;
    const TEndCentral &EndCentral() const { return ecrec; }

    void Sort(TZipSortMode SMode);
    // One line per entry in the presented order (see the implementation).
    void FillList(QStringList &List);

    // Method names of the listing: 0..8 from the classic table, a few later
    // methods by their usual short names, anything else as its number.
    static QString MethodName(uint16_t p_nMethod);

protected:
    // The extraction run and its steps.
    int32_t UnZipFiles(TStream *S, int32_t Index);
    void UnZipOneFile(int32_t i, int32_t tag);
    QString GetDestPath(const TZipHeaderInfo &e) const;
    bool CheckPassword(int32_t i, int32_t tag, TZipHeaderInfo &e, const QString &FName);
    // Why an entry cannot be read as its own (damage found with the list, a
    // local header that is not there, data past the end of the archive or
    // into the next entry's local header, in a test a local name other than
    // the central one); empty when it can. Reads the local header into lrec,
    // sets where the entry's data must stop and leaves the archive where
    // its data starts.
    QString LocalHeaderFault(const TZipHeaderInfo &e);
    // Reports an entry that fails for a reason other than its checksum or
    // its password.
    void FailEntry(const TZipHeaderInfo &e, const QString &p_strWhy, int32_t tag);
    bool OpenOutput(int32_t tag, TZipHeaderInfo &e, const QString &FName);
    void DropFromTotals();
    void SkipEntry(TSkipReason Reason, const QString &FName, const QString &Desc, uint32_t Code, int32_t tag);
    void ReadArchiveBlock(uint8_t *p_Buffer, int32_t p_nCount);
    void DecryptInput(uint8_t *p_Buffer, int32_t p_nCount);
    // Pumps messages and honours cancel and pause at every block of data
    // (PollControls pumps at most every few milliseconds).
    void PollEachBlock();
    bool FillInput();
    int ReadInputByte();
    void UnStore();
    void InflateEntry();
    void Unshrink();
    void Unreduce();
    void Explode();
    // Runs a decoder of the early methods on the run's input and output.
    void RunLegacyDecoder(const std::function<void(TLegacyIO &)> &p_Decode);
    void FlushOutput(uint8_t *p_Data, int32_t p_nCount);
    void FlushMemory(const uint8_t *p_Data, int32_t p_nCount);
    bool TestEntries(int32_t Index, bool p_bZipAlreadyOpened);
    // Runs an extraction call: Busy for its duration, the control flags
    // cleared at its end.
    template<class F>
    int32_t ExtractCall(F &&p_Run);
    // An extraction call into memory: the caller's block or none (then the
    // engine's block comes back in Buffer).
    template<class F>
    int32_t MemoryCall(uint8_t *&Buffer, F &&p_Run);
    // An extraction call into a caller's stream of the first entry that
    // the run finds.
    template<class F>
    int32_t StreamCall(TStream *theStream, F &&p_Run);

    TStream *SwapDisk(int32_t n);
    void NextDiskForCentral(TZipHeaderInfo *Sender, TStream *&S);
    // Whether the disk offered as disk n (1-based) is that disk: by its
    // volume label, or by its own records when it carries no disk label.
    bool CheckDiskLabel(int32_t n, const QString &p_strDisk);
    bool DiskRecordsMatch(const QString &p_strDisk, int32_t n);
    bool DiskRecordsMatch(TStream &p_Disk, int32_t n);
    void ReadCentralDirectory(TStream *S);
    // The steps of ReadCentralDirectory, in their order, and what they hand
    // on to one another (defined in ZipReader.cpp).
    struct TDirectoryRead;
    // Reads the end record from the archive, or from a side file where the
    // archive holds none that is valid.
    void ReadEndRecord(TDirectoryRead &v_Read);
    // The end record's repairs before the directory is read: a record they
    // show is not the archive's leaves the read without one.
    void MendEndRecord(TDirectoryRead &v_Read);
    // Leaves the directory's stream where the directory starts, or, without
    // an end record, reads the entries over the local headers (throwing
    // where the mode or the file allows no such read).
    void PlaceDirectory(TDirectoryRead &v_Read);
    // Makes the list, with room for the entries the end record counts
    // where a directory in p_Dir can hold them.
    void MakeRoomForEntries(TStream &p_Dir);
    // Reads the central headers, those the end record counts and those that
    // follow them before the directory's end.
    void ReadCentralHeaders(TDirectoryRead &v_Read);
    // What became of a central header that read, as ListCentralHeader found
    // it: listed (the directory reading on after its extra field and
    // comment), completing an entry a scan over local headers found, past
    // the count an entry already read (a directory written twice: the
    // headers end), or a damaged header that names another entry (read on
    // from as from a header that does not read).
    enum class TCentralListed { Listed, CompletesScanned, RepeatsPastCount, NamesAnotherEntry };
    // Lists v_Entry, a central header just read from the directory (the
    // list takes it where it is listed). Listed or completing, it leaves the
    // directory after the header's extra field and comment, the comment
    // kept where it cannot be fetched later. Throws where a second central
    // header of one local header shares its bytes. p_bCounted: the end
    // record counts the header; v_Completed: the scanned entries central
    // headers have completed.
    TCentralListed ListCentralHeader(TDirectoryRead &v_Read, std::unique_ptr<TZipHeaderInfo> &v_Entry,
                                     bool p_bCounted, std::unordered_set<const TZipHeaderInfo *> &v_Completed);
    // The header loop's repair of a central header that does not read
    // after one that counted an extra field (v_Prev's, p_nExtra bytes) that
    // is not there: v_Prev loses the field, and v_Entry is read again from
    // where the field would have started. True where it reads; the archive
    // is then marked as not as written.
    bool DropExtraFieldNotThere(TStream *&v_Dir, TZipHeaderInfo &v_Prev, uint16_t p_nExtra, TZipHeaderInfo &v_Entry,
                                const TZipHeaderInfo::TNewDiskEvent &p_NextDisk);
    // Keeps the headers past the count whose local header stands, and
    // counts them in the end record.
    void SettleHeadersPastCount(TDirectoryRead &v_Read);
    // Reads the entries behind p_nPrefix bytes in front that the offsets do
    // not count: moved with the directory, or at their own offsets.
    void PlaceEntriesBehindPrefix(TStream &S, int64_t p_nPrefix);
    // The repairs that the local records make of the entries read: those of
    // the mode that assumes damage, the entries in front of a cut one, and
    // the entries a scan found that the directory disowns. True where
    // entries were placed where their header stands, or records outside the
    // directory read.
    bool MendEntriesFromLocalRecords(TDirectoryRead &v_Read);
    // Marks the entries' ranges; p_bOutside as MendEntriesFromLocalRecords
    // gave it.
    void MarkRangesAfterRead(const TDirectoryRead &p_Read, bool p_bOutside);
    // Keeps the archive's comment where it cannot be fetched later: from
    // another part or from the side file.
    void KeepCommentOfPartsOrSideFile(const TDirectoryRead &p_Read);
    // The end record's repairs (their list stands at the top of
    // ZipReader.cpp). Each mends ecrec where the file shows the damage.
    // A disk number damaged in a file that holds the whole directory of
    // disk 0; true where mended (the caller marks the archive as not as
    // written).
    bool MendDiskNumber(TStream &S);
    // What MendEntryCounts found: counts that need no mending, counts
    // mended (the archive marked as not as written), or a record that
    // places no directory, the file being read over its local headers.
    enum class TCountsMend { NothingToMend, Mended, NoDirectory };
    // Counts of entries damaged (zeroed, or the two disagree): the directory
    // is read from its start, what a walk back from the end record found
    // added to it, v_nWalkedFrom set where that walk stopped at a damaged
    // header, v_nPrefix to the length of bytes in front that the offsets do
    // not count where the walked headers show it.
    TCountsMend MendEntryCounts(TStream &S, int64_t &v_nWalkedFrom, int64_t &v_nPrefix);
    // MendEntryCounts's counts where a walk back from the end record read
    // p_nCount headers from p_nWalked on: the directory placed in front of
    // them, or from them on, its counts, size and offset set in the record,
    // and v_nWalkedFrom and v_nPrefix as MendEntryCounts gives them.
    void CountWalkedDirectory(TStream &S, int64_t p_nWalked, uint64_t p_nCount, int64_t &v_nWalkedFrom,
                              int64_t &v_nPrefix);
    // Whether the end record, whose directory stands p_nPrefix bytes after
    // where it says, is not the archive's: an archive's inside an entry, or
    // another archive's put in place of this one's last block. An archive
    // that stands whole over the data of an entry cut in front is the
    // file's: v_Front then gets the entries in front whose records stand,
    // and v_bOverCutEntry is set.
    bool EndRecordIsNotTheArchives(TStream &S, int64_t p_nPrefix, bool &v_bOverCutEntry,
                                   std::vector<std::unique_ptr<TZipHeaderInfo>> &v_Front);
    // Marks the archive read over an entry cut in front of it as damaged,
    // and in the mode that assumes damage adds p_Front, the entries in
    // front whose records stand, to its entries.
    void KeepEntriesBeforeCut(std::vector<std::unique_ptr<TZipHeaderInfo>> &p_Front);
    // Stores a comment read from the archive, keeping the Modified flag.
    void KeepZipComment(const QByteArray &p_Comment);
    // Bytes of the archive at a position (see the implementation).
    QByteArray ReadFromArchive(int64_t p_nPos, int32_t p_nLength);
    bool RecoverFromLocalHeaders(TStream *S);
    // Where the end record read, whose directory stands p_nPrefix bytes
    // after where it says, lies for the walk over the entries from the
    // start of the file: inside an entry's data, or behind the first entry
    // of an archive put over the data of the last entry the walk reaches
    // (see the implementation). In the latter case v_Front gets the entries
    // the walk read before that one, whose ends it found.
    enum class TEndRecordPlace { NotInEntry, InsideEntry, OverCutEntry };
    TEndRecordPlace EndRecordInsideEntry(TStream &S, int64_t p_nPrefix,
                                         std::vector<std::unique_ptr<TZipHeaderInfo>> *v_Front = nullptr);
    // In the mode that assumes damage: gives each of p_Entries the sizes,
    // CRC and method of its local header where the data proves those and
    // not the directory's. True where one was taken.
    bool TakeProvenLocalFields(TStream &S, const std::vector<TZipHeaderInfo *> &p_Entries);
    // After a scan over local headers: fails each entry found whose CRC and
    // sizes the whole central headers of its name, walked back from
    // p_nDirectoryEnd, disown (see the implementation). True where one
    // failed.
    bool FailEntriesTheDirectoryDisowns(TStream &S, int64_t p_nDirectoryEnd);
    // In the mode that assumes damage: reads the local records that stand
    // whole from p_nFrom on, outside the data of every entry that stands,
    // whether the directory read lists them or not (see the
    // implementation). True where one was added, an entry placed at one or
    // a listed entry dropped for one that stands at its offset.
    bool ReadRecordsOutsideDirectory(TStream &S, int64_t p_nFrom);
    // Moves each entry whose local header does not stand at its offset to
    // where bytes lost or doubled before it put it: p_nOther bytes away, or
    // near where the entry before it moved (see the implementation). True
    // when any moved.
    bool PlaceShiftedEntries(TStream &S, int64_t p_nOther);
    // In the mode that assumes damage: places each entry whose local header
    // does not stand at its offset where one that agrees with it stands,
    // and gives in v_Differing the entries whose local header may state
    // other fields (see the implementation). True where one was placed, or
    // where an entry's own header stands at its offset with a field
    // damaged.
    bool PlaceEntriesOfDamagedOffsets(TStream &S, std::vector<TZipHeaderInfo *> &v_Differing);
    // Keeps the entries of central headers past the end record's count
    // (v_PastCount, in the order read) whose offset holds a local header
    // that reads; the others leave the list and v_PastCount. False when
    // any left.
    bool KeepHeadersPastCount(TStream &S, std::vector<TZipHeaderInfo *> &v_PastCount, int64_t p_nPrefix);
    // Gives each entry whose central name (read from p_Dir) holds a zero
    // byte the name its local header in S holds, where that header agrees
    // with it (LocalNameOverZeros). True where any central name held one:
    // such a directory is not as written, whether or not a local header
    // gave the name back.
    bool TakeLocalNamesOverZeros(TStream &S, TStream &p_Dir);
    // The first plausible local header at or after a position; -1 for none.
    int64_t NextLocalHeader(TStream &S, int64_t p_nFrom);
    // p_nNext, a header a search found from p_nFrom on, or the first header
    // before it that a text-mode transfer garbled, which searches pass over.
    int64_t GarbledOrNext(TStream &S, int64_t p_nFrom, int64_t p_nNext);
    void DoGetNextDisk(int32_t NextDisk, QString &FName);
    void DoFileNameForSplitPart(QString &FName, int32_t PartNum, TSplitPartType SplitType);
    int32_t DoHandleMessage(int32_t MessageID, const QString &Msg1, uint32_t flags, const QString &Msg2);
    void DoBytesDone(int64_t n);
    void WaitWhilePaused();
    // Honours the cancel and pause flags, pumping messages first (at most
    // every few milliseconds, so long lists do not spend their time in the
    // event loop).
    void PollControls();
    bool SetBusy(bool Value);
    TOperationMode SetOperationMode(TOperationMode Value);
    std::unique_ptr<TZipHeaderInfo> NewHeaderInfo() const;
    void DropList();
    // Marks the entries of the list whose data cannot be theirs and gives
    // each where the next entry starts (see the implementation); a list
    // made by a run is marked again for the archive it now describes.
    void MarkEntryRanges(int64_t p_nArchiveSize);
    void CheckIndex(int32_t Index) const;
    // Opens an archive file or part for reading.
    virtual std::unique_ptr<TStream> OpenArchiveFile(const QString &p_strName, uint16_t p_nMode);
    void CloseArchiveStream();

    QString FZipName;
    QString FDestDir;
    TZipSortMode FSortMode = ByNone;
    bool FReCreateDir = false;
    TUZOverwriteMode FOverwriteMode = TUZOverwriteMode::Prompt;
    QStringList FFilesList;
    bool FDoAll = false;
    QByteArray FPassword;
    TIncompleteZipMode FIncompleteZipMode = izAssumeMulti;
    bool FKeepZipOpen = false;
    bool FDoProcessMessages = true;
    int32_t FNumDisks = 1;
    bool FRetainAttributes = true;
    int32_t FThisVersion = 100;
    int32_t FThisBuild = 1;
    bool FReplaceReadOnly = false;
    int32_t FNumSelected = 0;
    int32_t FBufferLength = 0;
    bool FImproperZip = false;
    bool FEncryptBeforeCompress = false;
    TOEMConvert FOEMConvert = oemAlways;

    TStartUnzipInfo FOnStartUnzipInfo;
    TStartUnZipEvent FOnStartUnZip;
    TEndUnZipEvent FOnEndUnZip;
    TPromptForOverwrite FOnPromptForOverwrite;
    TBadPassword FOnBadPassword;
    TBadCRC FOnBadCRC;
    TIncompleteZip FOnInCompleteZip;
    TUnZipComplete FOnUnZipComplete;
    TGetNextBuffer FOnGetNextBuffer;
    TDecryptEvent FOnDecrypt;
    TFilePercentDone FOnFilePercentDone;
    TTotalPercentDone FOnTotalPercentDone;
    TOnBytesDone FOnBytesDone;
    TSkippingFile FOnSkippingFile;
    TGetNextDisk FOnGetNextDisk;
    TFileNameForSplitPartEvent FOnFileNameForSplitPart;
    THandleMessageEvent FOnHandleMessage;
    TOnGetFileBlocks FOnGetFileBlocks;

    TOperationMode FOperationMode = omNone;
    TBlockMode FBlockMode = bmStandard;
    bool FBusy = false;
    QString FRootDir;
    QStringList FRelativePathList;
    bool FTestMode = false;
    bool FFlushFilesOnClose = false;
    int32_t FBufferedStreamSize = 1048576;
    bool ArchiveIsStream = false;
    bool FCheckDiskLabels = true;
    TMultiMode FMultiMode = mmNone;

    std::unique_ptr<TZipHeaderInfo> file_info;
    std::unique_ptr<TSortedZip> files;
    // The presented order: files itself in ByNone order, else a list of its
    // own (f_OwnSortFiles) that does not own the entries.
    TSortedZip *sortfiles = nullptr;
    std::unique_ptr<TSortedZip> f_OwnSortFiles;
    double filesDate = 0;
    // Size and modification time (nanoseconds) of the archive file the list
    // was read from; the list is reused only while both are unchanged.
    struct TArchiveStamp {
        int64_t size = -1;
        int64_t mtimeNs = -1;
        bool operator==(const TArchiveStamp &) const = default;
    };
    TArchiveStamp f_ListStamp;
    static TArchiveStamp ArchiveStampOf(const QString &p_strName);
    void RememberArchiveStamp() { f_ListStamp = ArchiveStampOf(FZipName); }
    bool ZipIsBad = false;
    // The directory was read only after a repair: a central header after
    // the one before it lost an extra field that is not there, a directory
    // found away from where the end record says while the entries stand at
    // their own offsets, or more entries than the end record counts.
    bool f_bDirectoryRepaired = false;
    TScanWork f_ScanWork;
    int32_t CurrentDisk = 0;
    // The open archive stream; f_OwnZipFile holds it unless it is the
    // caller's.
    TStream *theZipFile = nullptr;
    std::unique_ptr<TStream> f_OwnZipFile;
    TEndCentral ecrec;
    QString tmpMStr;
    // Set from a host's other threads while a run goes on.
    std::atomic<bool> CancelOperation{false};
    std::atomic<bool> StopOperation{false};
    std::atomic<bool> PauseOperation{false};
    bool Fixing = false;
    QString FZipNameNoExtension;
    int64_t f_nTotalUncompressedSize = 0;
    int64_t f_nTotalBytesDone = 0;
    int64_t f_nLastPumpMs = 0;

    // Extraction state (see the extraction unit).
    uint32_t Crc32Val = 0;
    uint32_t Crc32ValFull = 0;
    local_file_header lrec;
    bool UnZippingSelected = false;
    DecryptKey Key{};
    TStream *ZipStream = nullptr;
    bool StreamZipping = false;
    bool MemZipping = false;
    uint8_t *MemBuffer = nullptr;
    int64_t MemLen = 0;
    int64_t MemLeft = 0;
    uint8_t *CurrMem = nullptr;
    // MemBuffer came from ZipAllocMem during this run.
    bool f_bMemOwned = false;
    // Bytes allocated at MemBuffer while it is the run's own; -1 for a
    // caller's block.
    int64_t f_nMemCapacity = -1;
    // The working state of the run in progress (owned by the run).
    TUnzipRun *f_Run = nullptr;
};
