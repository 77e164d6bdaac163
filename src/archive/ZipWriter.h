#pragma once
// The zip engine's writer component. A zip run writes a new archive or
// rewrites an existing one: entries already in the archive are copied byte
// for byte, replaced or dropped, the files named in FilesList are added,
// and a new central directory and end record follow. An existing
// single-file archive is never changed in place: the run writes a
// temporary file and replaces the archive only once everything is written.
//
// The run works on explicit paths: every line of FilesList is one file (a
// line ending in "\" is a folder entry); the caller expands masks and
// folders.
//
// Extension points for multi-part output, partial zips and encryption are
// the protected virtual hooks below; each has a plain single-file default.

#include "archive/ZipEncryptWrite.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipReader.h"
#include "archive/ZipSplitWrite.h"
#include "archive/ZipTools.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

enum TZipAction : uint8_t { zaUpdate, zaReplace, zaFreshen };
enum TUpdateAction : uint8_t { uaReplacing, uaKeeping };

using TStartZipInfo = std::function<void(TObject *Sender, int32_t NumFiles, int64_t TotalBytes,
                                         TEndCentral &EndCentralRecord, bool &StopNow)>;
using TStartZipEvent = std::function<void(TObject *Sender, const QString &FName, int32_t p_nIndex,
                                          TZipHeaderInfo &ZipHeader, bool &Skip)>;
using TBeforeStartZipEvent = std::function<void(TObject *Sender, const QString &FName, int32_t p_nIndex,
                                                QString &v_strFileNameInZip, bool &Skip)>;
using TEndZipEvent = std::function<void(TObject *Sender, const QString &FName, int64_t UncompressedSize,
                                        int64_t CompressedSize, int64_t CurrentZipSize, uint32_t f_nCRC32,
                                        int32_t p_Index)>;
using TDisposeFileEvent = std::function<void(TObject *Sender, const QString &FName, bool &Skip)>;
using TDeleteEntryEvent = std::function<void(TObject *Sender, const QString &FName, bool &Skip)>;
using TNoSuchFileEvent = std::function<void(TObject *Sender, const QString &FName, uint32_t p_nError,
                                            int64_t p_nCurrentFileIndex)>;
using TZipComplete = std::function<void(TObject *Sender, int32_t FileCount)>;
using TUpdateEvent = std::function<void(TObject *Sender, TUpdateAction UDAction, int32_t FileIndex)>;
using TFileUpdateInSplitEvent = std::function<void(TObject *Sender, int32_t p_nFileIndex, uint32_t p_nDiskIndex)>;
using TPrepareNextDisk = std::function<void(TObject *Sender, int32_t DiskNum)>;
using TRecursingFile = std::function<void(TObject *Sender, const QByteArray &FName)>;
using TStartSpanCopy = std::function<void(TObject *Sender, const QString &FName, int64_t FileSize)>;
using TGetNextStream = std::function<void(TObject *Sender, TStream *&stream, QString &NextFileName)>;

class TZipWriter : public TZipReader
{
public:
    TZipWriter();
    ~TZipWriter() override;

    void Assign(const TZipReader &Source) override;
    void Loaded() override;
    // Only a name that differs resets the archive.
    void SetZipName(const QString &Value) override;
    // Read and written through MultiZipInfo; setting also sets the reader's
    // field.
    void SetMultiMode(TMultiMode v) override;
    void SetCheckDiskLabels(bool v) override;

    // --- settings ------------------------------------------------------------
    const QString &CompressionFilter() const { return FCompressionFilter; }
    void SetCompressionFilter(const QString &v) { FCompressionFilter = v; }
    int32_t CompressFilterPackLevel() const { return FCompressFilterPackLevel; }
    void SetCompressFilterPackLevel(int32_t v) { FCompressFilterPackLevel = v; }
    int32_t PackLevel() const { return FPackLevel; }
    void SetPackLevel(int32_t v) { FPackLevel = v; }
    bool Recurse() const { return FRecurse; }
    void SetRecurse(bool v) { FRecurse = v; }
    bool Dispose() const { return FDispose; }
    void SetDispose(bool v) { FDispose = v; }
    bool StorePaths() const { return FStorePaths; }
    void SetStorePaths(bool v);
    bool RelativePaths() const { return FRelativePaths; }
    void SetRelativePaths(bool v);
    bool StoreVolumes() const { return FStoreVolumes; }
    void SetStoreVolumes(bool v);
    TZipAction ZipAction() const { return FZipAction; }
    void SetZipAction(TZipAction v) { FZipAction = v; }
    bool FilesAreUnique() const { return FFilesAreUnique; }
    void SetFilesAreUnique(bool v) { FFilesAreUnique = v; }
    bool Store83Names() const { return FStore83Names; }
    void SetStore83Names(bool v) { FStore83Names = v; }
    const QString &TempPath() const { return FTempPath; }
    void SetTempPath(const QString &v) { FTempPath = v; }
    bool SkipIfArchiveBitNotSet() const { return FSkipIfArchiveBitNotSet; }
    void SetSkipIfArchiveBitNotSet(bool v) { FSkipIfArchiveBitNotSet = v; }
    bool ResetArchiveBitOnZip() const { return FResetArchiveBitOnZip; }
    void SetResetArchiveBitOnZip(bool v) { FResetArchiveBitOnZip = v; }
    const QStringList &ExcludeList() const { return FExcludeList; }
    void SetExcludeList(const QStringList &v) { FExcludeList = v; }
    const QStringList &NoCompressList() const { return FNoCompressList; }
    void SetNoCompressList(const QStringList &v) { FNoCompressList = v; }
    bool AddDirEntriesOnRecurse() const { return FAddDirEntriesOnRecurse; }
    void SetAddDirEntriesOnRecurse(bool v) { FAddDirEntriesOnRecurse = v; }
    bool IncludeHiddenFiles() const { return (FFileAttrMask & 0x2) != 0; }
    void SetIncludeHiddenFiles(bool v) { SetAttrBit(0x2, v); }
    bool IncludeSysFiles() const { return (FFileAttrMask & 0x4) != 0; }
    void SetIncludeSysFiles(bool v) { SetAttrBit(0x4, v); }
    bool IncludeReadOnlyFiles() const { return (FFileAttrMask & 0x1) != 0; }
    void SetIncludeReadOnlyFiles(bool v) { SetAttrBit(0x1, v); }
    bool IncludeArchiveFiles() const { return (FFileAttrMask & 0x20) != 0; }
    void SetIncludeArchiveFiles(bool v) { SetAttrBit(0x20, v); }
    bool FinishedOK() const { return FFinishedOK; }
    void SetFinishedOK(bool v) { FFinishedOK = v; }
    bool UseAESEncryption() const { return FUseAESEncryption; }
    void SetUseAESEncryption(bool v) { FUseAESEncryption = v; }
    TAESKeyLength AESKeyLength() const { return FAESKeyLength; }
    void SetAESKeyLength(TAESKeyLength v) { FAESKeyLength = v; }
    bool ZipLockedFiles() const { return FZipLockedFiles; }
    void SetZipLockedFiles(bool v) { FZipLockedFiles = v; }
    bool WinzipCompatible() const { return FWinzipCompatible; }
    void SetWinzipCompatible(bool v) { FWinzipCompatible = v; }
    TZipStage ZipStage() const { return FZipStage; }
    int32_t RetryCnt() const { return FRetryCnt; }
    void SetRetryCnt(int32_t v) { FRetryCnt = v; }
    int32_t RetrySleep() const { return FRetrySleep; }
    void SetRetrySleep(int32_t v) { FRetrySleep = v; }
    int64_t TotalFilesSize() const { return FTotalFilesSize; }
    void SetTotalFilesSize(int64_t v) { FTotalFilesSize = v; }
    int64_t NbrFilesInZip() const { return tmpecrec ? int64_t(tmpecrec->num_entries_this_disk()) : 0; }
    const QString &CurrFileName() const { return f_strCurrFileName; }
    void SetCurrFileName(const QString &v) { f_strCurrFileName = v; }
    bool IndepSplits() const { return FIndepSplits; }
    void SetIndepSplits(bool v) { FIndepSplits = v; }
    int64_t TotalCentralSize() const { return FTotalCentralSize; }
    void SetTotalCentralSize(int64_t v) { FTotalCentralSize = v; }
    int64_t TotalLocalSize() const { return FTotalLocalSize; }
    void SetTotalLocalSize(int64_t v) { FTotalLocalSize = v; }
    int64_t WorkingBlockSize() const { return FWorkingBlockSize; }
    void SetWorkingBlockSize(int64_t v) { FWorkingBlockSize = v; }
    bool IsModified() const { return ecrec.Modified(); }
    // Split and span settings; writing copies the given settings.
    const TMultiZipInfo &MultiZipInfo() const { return FMultiZipInfo; }
    TMultiZipInfo &MultiZipInfo() { return FMultiZipInfo; }
    void SetMultiZipInfo(const TMultiZipInfo &v);
    bool PreserveStubs() const { return FPreserveStubs; }
    void SetPreserveStubs(bool v) { FPreserveStubs = v; }
    uint16_t FileOpenMode() const { return FFileOpenMode; }
    void SetFileOpenMode(uint16_t v) { FFileOpenMode = v; }

    // --- events ----------------------------------------------------------------
    void SetOnStartZipInfo(TStartZipInfo h) { FOnStartZipInfo = std::move(h); }
    void SetOnStartZip(TStartZipEvent h) { FOnStartZip = std::move(h); }
    void SetOnBeforeStartZip(TBeforeStartZipEvent h) { FOnBeforeStartZip = std::move(h); }
    void SetOnEndZip(TEndZipEvent h) { FOnEndZip = std::move(h); }
    void SetOnDisposeFile(TDisposeFileEvent h) { FOnDisposeFile = std::move(h); }
    void SetOnDeleteEntry(TDeleteEntryEvent h) { FOnDeleteEntry = std::move(h); }
    void SetOnNoSuchFile(TNoSuchFileEvent h) { FOnNoSuchFile = std::move(h); }
    void SetOnZipComplete(TZipComplete h) { FOnZipComplete = std::move(h); }
    void SetOnUpdate(TUpdateEvent h) { FOnUpdate = std::move(h); }
    void SetOnFileUpdateInSplit(TFileUpdateInSplitEvent h) { FOnFileUpdateInSplit = std::move(h); }
    void SetOnPrepareNextDisk(TPrepareNextDisk h) { FOnPrepareNextDisk = std::move(h); }
    void SetOnRecursingFile(TRecursingFile h) { FOnRecursingFile = std::move(h); }
    void SetOnStartSpanCopy(TStartSpanCopy h) { FOnStartSpanCopy = std::move(h); }
    void SetOnGetNextStream(TGetNextStream h) { FOnGetNextStream = std::move(h); }
    void SetOnChangeStage(TOnChangeStage h) { FOnChangeStage = std::move(h); }
    // Replaces the built-in encryption of each data buffer.
    void SetOnEncrypt(TEncryptEvent h) { f_Crypt.SetOnEncrypt(std::move(h)); }

    // --- operations --------------------------------------------------------------
    // Runs a zip run over FilesList; entries added plus entries deleted.
    int32_t Zip(int64_t p_nTotalUncompSize);
    // Zips a caller's stream (read from position 0) or a block of memory as
    // one entry named FName.
    int32_t ZipFromStream(TStream *theStream, const QString &FName, bool FreeStreamWhenDone = false);
    int32_t ZipFromBuffer(const uint8_t *Buffer, int64_t Amount, const QString &FName);
    // The size pass: the number of lines and the bytes they hold.
    void ExpandFilesList(int32_t &NumFiles, int64_t &TotalBytes);
    // Deletes the selected entries, or else the entries named in FilesList.
    int32_t DeleteEntries();
    // Writes the edited names, dates and comments to the archive.
    void SaveModifiedZipFile();
    // Rewrites an archive without the entries that fail their test.
    int32_t FixZip(const QString &InputFile, const QString &OutputFile);
    // Index in the presented list of the entry the file would be stored as.
    int32_t GetFileIndex(const QString &p_strFile);
    void SetFilename(int32_t Index, const QString &Value);
    void SetPathname(int32_t Index, const QString &Value);
    void SetDateTime(int32_t Index, double DT);

    // zlib helpers outside any archive: a zlib-format stream, or with
    // HttpCompression a raw deflate stream, at PackLevel.
    void ZLibCompressStream(TStream &inStream, TStream &outStream, bool HttpCompression);
    // outBuffer comes from ZipAllocMem and belongs to the caller.
    void ZLibCompressBuffer(const void *inBuffer, int64_t inSize, uint8_t *&outBuffer, int64_t &outSize,
                            bool HttpCompression);
    QByteArray ZLibCompressStr(const QByteArray &s, bool HttpCompression);

    // The folder an entry for the path is stored under (with its trailing
    // "\"), empty when folders are not stored.
    QString StoredFolder(const QString &p_strPath) const;

    // Cuts the current archive into block parts in DestDir (the archive's
    // folder when empty); true when every part was written.
    bool Split(bool DeleteOriginal);

    // Self-extracting archives (ZipSFX.cpp). MakeSFX writes the current
    // archive after the stub as ZipName with the extension ".EXE" and keeps
    // the archive; ModHeaders has no effect.
    void MakeSFX(const QString &SFXStub, bool ModHeaders);
    // Zips FilesList after the stub (followed by OptionsLen bytes of
    // Options) into FName, or beside an existing ".zip" FName as ".exe".
    int32_t MakeNewSFX(const QString &SFXStub, const QString &FName, const uint8_t *Options, int32_t OptionsLen);
    // Writes the archive without its stub as ZipName with the extension
    // ".zip" and reads that; DeleteSFX deletes the old file.
    void SFXToZip(bool DeleteSFX);

    // Partial zip (ZipPartial.cpp): BeginPartialZip opens the new archive,
    // AddFileToPartialZip adds a file, a buffer or a piece of a file,
    // SavePartialZip writes the directory when FinishedOK is set and
    // EndPartialZip commits (FinishedOK) or discards the result.
    bool BeginPartialZip(int64_t p_nSize);
    int32_t AddFileToPartialZip(const uint8_t *p_Buf, uint32_t p_nLen, const QString &p_strPath,
                                const QString &p_strNameInZip, bool p_bMemory, int32_t p_nVersionID, int64_t p_nSize,
                                uint32_t p_nLastModifiedDate, uint32_t p_nAttribs, TZipSplitAddInfo &v_ZipSplitInfo);
    void SavePartialZip();
    bool EndPartialZip();
    // The archive's size if it were closed now.
    int64_t PartialZipSize() const;

    // The libdeflate level that packs whole input of an entry for a pack
    // level (0 to 9).
    static int WholeInputLevel(int p_nPackLevel);
    // Packs an entry's input held whole as the writer does at the pack
    // level: up to 4 KiB with zlib, up to 64 MiB with the level's
    // whole-input packer (from level 6 on with zlib where that comes out
    // smaller on highly repetitive input). The packed data stay in the
    // thread's buffers until its next call. Null when the memory cannot be
    // had or the input is for zlib's running stream (larger than 64 MiB, or
    // not fitting the packer's bound); raises EZCompressionError when a
    // packer fails.
    static const uint8_t *PackWholeInput(int p_nPackLevel, const uint8_t *p_Input, size_t p_nLength,
                                         size_t &v_nPacked);

protected:
    // The step text of copy errors while entries are moved.
    static const QString &MovingFilesText();
    // The part of a path after its last "\".
    static QString FileNameOfPath(const QString &p_strPath);

    // The entry of the presented list that an edit changes; a bad index
    // raises EListError naming the archive.
    TZipHeaderInfo *EditedEntry(int32_t Index) const;

    // --- the run ---------------------------------------------------------------
    int32_t RunZipOperation();
    // Zips the caller's stream as line 0, then each stream OnGetNextStream
    // hands over, under the name it gives, until it gives none.
    void ZipCallerStreams(const std::function<void()> &p_AddLine);
    void MergeExisting(int32_t &v_nCount);
    void CopyExistingEntry(TZipHeaderInfo &v_Entry);
    bool AddListedFile(int32_t n, int32_t &v_nCount);
    // Moves the entry just zipped (tmpfile_info) into the new archive's lists
    // and counts it; a file from the disk joins the dispose list.
    void KeepZippedEntry(const QString &p_strLine, int32_t &v_nCount);
    void FinishSuccess();
    void ReplaceOldArchive(const QString &p_strArchive);
    // Writes what the run's own output file still buffers and closes it;
    // raises when the data cannot be written, before anything calls them
    // good. A stream output is only let go.
    void CloseOutputChecked();
    // Lets the run's own output go after a failure, without writing what
    // it still buffers.
    void DropOutput();
    // A file was created under p_strName: its folder is flushed before the
    // run reports success (FlushNewNames), so that the name survives a
    // crash.
    void NoteNewName(const QString &p_strName);
    void FlushNewNames();
    void DisposeFiles();
    void SetZipStage(TZipStage p_Stage);
    bool MatchesCompressionFilter(const QString &p_strPath) const;
    bool MatchesNoCompress(const QString &p_strPath) const;
    QString TempFolder() const;
    [[noreturn]] void RaiseUserAborted();
    void CheckControlsAfterWrite();

    // --- one entry ---------------------------------------------------------------
    bool ZipOneFile(const QString &p_strPath);
    int32_t ReadInputBuffer(uint8_t *p_Buffer, int32_t p_nLength, bool p_bChainCrc);
    int32_t WriteOutputBuffer(const uint8_t *p_Buffer, int32_t p_nSize, int32_t p_nCount);
    int64_t DeflateInput(int64_t &v_nBytesRead);
    // Raw deflate at the pack level over buffers of p_nSize bytes: p_Read
    // fills the input buffer (0 at the end), p_Write takes each full output
    // buffer and the last one. Answers the bytes handed to p_Write.
    using TFillBuffer = std::function<int32_t(uint8_t *p_Buffer)>;
    using TTakeBuffer = std::function<void(const uint8_t *p_Buffer, int32_t p_nCount)>;
    int64_t DeflateBuffers(int32_t p_nSize, const TFillBuffer &p_Read, const TTakeBuffer &p_Write);
    // Raw deflate of input held whole, written in p_nWriteSize pieces;
    // answers the bytes written, or -1 (nothing written) when the memory it
    // needs cannot be had.
    int64_t DeflateWholeInput(const uint8_t *p_Input, int64_t p_nLength, int32_t p_nWriteSize);
    // Releases the thread's whole-input buffers that large files grew.
    static void ReleaseWholeInputBuffers();
    void StoreInput(int64_t &v_nBytesRead);
    void ReleaseInput();
    void ReportSkip(TSkipReason p_Reason, const QString &p_strPath, const QString &p_strDesc, uint32_t p_nError,
                    bool *v_pRetry = nullptr);
    // Opens the file to zip, over the blocks given when there are any.
    bool OpenInputFile(const QString &p_strPath, const TBlocksList *p_lstBlocks);

    // --- hooks -------------------------------------------------------------------
    // Opens the run's output on tmpZipName (or a memory stream for a stream
    // archive); multi-part output names its first part first.
    virtual void OpenOutput();
    // Multi-part preparation before the first entry.
    virtual void PrepareMultiPart();
    // Multi-part output: moves to the next part when the local header does
    // not fit; the default writes everything to one file.
    // --- partial entries (ZipPartial.cpp) --------------------------------------
    bool AddPartialFile(int32_t n, const QString &p_strNameInZip, uint32_t p_nDate, uint32_t p_nAttribs,
                        TZipSplitAddInfo &v_Info, int32_t &v_nCount);
    // Date and attributes given by the caller of a partial entry.
    void ApplyPartialOverrides(TZipHeaderInfo &v_Entry);
    // The name an entry is stored under: the partial entry's name in zip,
    // else the path.
    QString StoredNameSource(const QString &p_strPath) const;
    // A piece starts at its position in the input.
    void PositionPartialInput(bool p_bStored);
    // Whether a limited piece may read another buffer.
    bool PartialReadAllowed() const;
    // CRC-32 of exactly the input a limited piece will take, found by
    // running its drivers' limits without writing.
    uint32_t PieceCrcPrePass(bool p_bStored);
    // The run's central directory (across parts) and end record.
    void WriteCentralAndEnd();
    void OpenRunOutput(TZipSortMode p_Order);

    // While a self-extractor is made: the stub at the start of the output.
    void WriteSFXStub();
    virtual void BeforeLocalHeader(TZipHeaderInfo &v_Entry);
    virtual void BeforeCentralHeader(TZipHeaderInfo &v_Entry);
    virtual void BeforeEndRecord();

    // --- multi-part output (ZipSplitWrite.cpp) ---------------------------------
    QString ArchiveDriveRoot() const;
    int64_t RoomInPart() const;
    [[noreturn]] void RaiseDiskCanceled();
    void OpenPartStream();
    QString FirstPartName();
    // Raises EZipException unless the block sizes allow parts that hold
    // something.
    void CheckPartSizes() const;
    void LabelDisk();
    void StartNextPart();
    // Copies the entry's data from its temporary stream after its header.
    void CopyEntryFromTemp(TZipHeaderInfo &v_Entry);
    // Last part's name, last disk's label and the configuration file.
    void FinishMultiPart();
    void SaveConfigurationFile();
    void SplitCopyEntryData(int32_t p_nIndex, int64_t p_nAmount, int64_t p_nArchiveSize, int64_t &v_nCopied);
    // Removes the parts a failed Split created, never the archive split.
    void RemoveSplitParts(const QString &p_strSource);
    // Encryption of one entry (the built-in ciphers by default): whether the
    // entry's data are encrypted, its header before the data, each buffer,
    // the trailer after the data, and the header values of the data area.
    virtual bool BeginEntryEncryption(bool p_bFolder);
    virtual void WriteEncryptionHeader(uint32_t p_nCrc);
    virtual void EncryptBuffer(uint8_t *v_Buffer, int32_t p_nLength);
    virtual void WriteEncryptionTrailer();
    virtual void FinishEntryEncryption(TZipHeaderInfo &v_Entry, uint64_t p_nDataSize);
    virtual void EndEntryEncryption();

    void SetAttrBit(uint32_t p_nBit, bool v) { FFileAttrMask = v ? (FFileAttrMask | p_nBit) : (FFileAttrMask & ~p_nBit); }

    QString FCompressionFilter;
    int32_t FCompressFilterPackLevel = 0;
    int32_t FPackLevel = 6;
    bool FRecurse = false;
    bool FDispose = false;
    bool FStorePaths = false;
    bool FRelativePaths = false;
    bool FStoreVolumes = false;
    TZipAction FZipAction = zaUpdate;
    bool FFilesAreUnique = false;
    bool FStore83Names = false;
    QString FTempPath;
    bool FSkipIfArchiveBitNotSet = false;
    bool FResetArchiveBitOnZip = false;
    QStringList FExcludeList;
    QStringList FNoCompressList;
    bool FAddDirEntriesOnRecurse = false;
    uint32_t FFileAttrMask = 511 & ~uint32_t(0x6);
    bool FFinishedOK = false;
    bool FUseAESEncryption = false;
    TAESKeyLength FAESKeyLength = aesKL128;
    bool FZipLockedFiles = true;
    bool FWinzipCompatible = false;
    TZipStage FZipStage = zsIdle;
    int32_t FRetryCnt = 0;
    int32_t FRetrySleep = 0;
    int64_t FTotalFilesSize = 0;
    bool FIndepSplits = false;
    int64_t FTotalCentralSize = 0;
    int64_t FTotalLocalSize = 0;
    int64_t FWorkingBlockSize = 0;
    bool FPreserveStubs = false;
    uint16_t FFileOpenMode = 64;

    TStartZipInfo FOnStartZipInfo;
    TStartZipEvent FOnStartZip;
    TBeforeStartZipEvent FOnBeforeStartZip;
    TEndZipEvent FOnEndZip;
    TDisposeFileEvent FOnDisposeFile;
    TDeleteEntryEvent FOnDeleteEntry;
    TNoSuchFileEvent FOnNoSuchFile;
    TZipComplete FOnZipComplete;
    TUpdateEvent FOnUpdate;
    TFileUpdateInSplitEvent FOnFileUpdateInSplit;
    TPrepareNextDisk FOnPrepareNextDisk;
    TRecursingFile FOnRecursingFile;
    TStartSpanCopy FOnStartSpanCopy;
    TGetNextStream FOnGetNextStream;
    TOnChangeStage FOnChangeStage;

    // --- working state of a run ------------------------------------------------
    int64_t AmountWritten = 0;
    int64_t AmountToWrite = 0;
    int64_t FilenameSize = 0;
    bool UsingTempFile = false;
    bool CreatingSFX = false;
    bool FFreeStream = false;
    // The output; f_OwnZFile holds it unless it is the caller's archive
    // stream.
    TStream *zfile = nullptr;
    std::unique_ptr<TStream> f_OwnZFile;
    TStream *IFile = nullptr;
    std::unique_ptr<TStream> f_OwnIFile;
    std::unique_ptr<TStream> mfile;
    QString f_strCurrFileName;
    std::unique_ptr<TSortedZip> tmpfiles;
    std::unique_ptr<TSortedZip> tmpfiles2;
    std::unique_ptr<TEndCentral> tmpecrec;
    std::unique_ptr<TZipHeaderInfo> tmpfile_info;
    QString tmpZipName;
    // Held while tmpZipName is the run's temporary archive.
    TTempFileLock f_TempLock;
    // While an archive is split: the archive whose owner, group and mode
    // every part takes.
    QString f_strPartIdentityOf;
    QString mZipName;
    bool Deleting = false;
    int64_t FileBytes = 0;
    QString SaveNewName;
    // Name of the next caller's stream (OnGetNextStream).
    QString f_strNextFile;
    int32_t f_nCurrentIndex = 0;
    std::unique_ptr<QStringList> f_lstDisposeFiles;
    // The entry being written is encrypted, with these keys.
    bool f_bEncrypting = false;
    TZipWriteEncryption f_Crypt;
    TMultiZipInfo FMultiZipInfo;
    std::unique_ptr<TStream> SFXStubFile;
    uint32_t f_dwClusterSize = 0;
    // Central directory across parts: headers on the current part (-1
    // before the first), bytes on earlier parts, start on this part.
    int32_t f_nHeadersOnPart = -1;
    int64_t f_nCentralDone = 0;
    int64_t f_nPartCentralStart = 0;
    // Folder of the parts that Split writes.
    QString f_strPartsDir;
    // Folders where the run created names, to be flushed before success.
    QStringList f_lstNewNameFolders;
    // The parts Split has created so far, removed when it fails.
    QStringList f_lstSplitParts;

    // The partial zip in progress and its entry being written.
    struct TPartialEntry {
        bool active = false;
        QString nameInZip;
        uint32_t date = 0;
        uint32_t attribs = 0;
        bool limited = false;
        bool stored = false;
        int64_t start = 0;
        int64_t limit = 0;
        int64_t writtenBase = 0;
        int64_t readSoFar = 0;
        int32_t reads = 0;
    };
    TPartialEntry f_Partial;
    // Refuses the settings a partial zip was not made for.
    void CheckPartialZipOptions() const;
    bool f_bPartialOpen = false;
    bool f_bOldBusy_part = false;
    TZipSortMode f_SaveSortMode_part = ByNone;
    bool f_SaveKeepZipOpen_part = false;
    TOperationMode f_OldOperationMode = omNone;
    std::unique_ptr<TZipMemStream> f_Stream;
};
