#pragma once
// The archive object: the one way the rest of the code base drives the zip
// engine. It sets the engine up for backups, forwards its events in the
// shapes the callers know (ArchivingTypes), keeps progress in uncompressed
// bytes, turns engine failures into EArchivingException with fixed texts,
// extracts into several relative roots, names split parts, and extracts
// single entries (or one file spread over several archives) into temporary
// files or memory.

#include "archive/BlockFileStream.h"
#include "archive/ZipReader.h"
#include "archive/ZipWriter.h"
#include "archive/ZipTools.h"
#include "platform/Exception.h"
#include "plugin/CommonTypes.h"
#include "services/ArchivingTypes.h"

#include <QHash>
#include <atomic>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMemoryStream;
class TStream;

QUORVEX_DECLARE_EXCEPTION(EArchivingException, Exception);
QUORVEX_DECLARE_EXCEPTION(EArchivingStopException, Exception);

class TArchive;
using TArchiveNotify = std::function<void(TArchive *p_Sender)>;
using TArchiveMessage = std::function<void(const QString &p_strText)>;
using TArchiveStartCopy = std::function<void(const QString &p_strArchive, int64_t p_nSize)>;
using TArchiveGetFileBlocks = TOnGetFileBlocks;
using TArchiveBeforeSplit = std::function<void()>;
using TArchiveEndFileUnzip = std::function<void(const QString &p_strFileName, int32_t p_nFileSize)>;

// The engine's message texts as the archive reports them; an id without a
// text gives the id in decimal.
QString ArchiveZipMessageText(int32_t p_nMessageID);
// The name of a skip reason ("srBadPassword" ...); "" for another value.
QString SkipReasonName(TSkipReason p_Reason);

class TArchive : public TObject
{
public:
    TArchive();
    ~TArchive() override;
    TArchive(const TArchive &) = delete;
    TArchive &operator=(const TArchive &) = delete;

    // --- settings mapped onto the engine --------------------------------------
    QString Password() const;
    void SetPassword(const QString &p_strValue);
    QString ZipFile() const { return f_objZipEngine->ZipName(); }
    void SetZipFile(const QString &p_strValue);
    TStream *ZipStream() const { return f_objZipEngine->ArchiveStream(); }
    void SetZipStream(TStream *p_Value) { f_objZipEngine->SetArchiveStream(p_Value); }
    bool RestoreDirs() const { return f_objZipEngine->RecreateDirs(); }
    void SetRestoreDirs(bool p_bValue) { f_objZipEngine->SetRecreateDirs(p_bValue); }
    TArchiveCP OEMConvert() const;
    void SetOEMConvert(TArchiveCP p_Value);
    int32_t FileCount() const { return f_objZipEngine->Count(); }
    bool KeepZipOpen() const { return f_objZipEngine->KeepZipOpen(); }
    void SetKeepZipOpen(bool p_bValue) { f_objZipEngine->SetKeepZipOpen(p_bValue); }
    QString DestinationDir() const { return f_objZipEngine->DestDir(); }
    void SetDestinationDir(const QString &p_strValue) { f_objZipEngine->SetDestDir(p_strValue); }
    bool SortFileList() const { return f_objZipEngine->SortMode() == ByName; }
    void SetSortFileList(bool p_bValue);
    QString RootDir() const { return f_objZipEngine->RootDir(); }
    void SetRootDir(const QString &p_strValue);
    QStringList ZipRelativePath() const { return f_objZipEngine->RelativePathList(); }
    void SetZipRelativePath(const QStringList &p_lstValue) { f_objZipEngine->SetRelativePathList(p_lstValue); }
    int32_t ZipStreamBuffer() const { return f_objZipEngine->BufferedStreamSize(); }
    void SetZipStreamBuffer(int32_t p_nValue) { f_objZipEngine->SetBufferedStreamSize(p_nValue); }
    TMultiMode MultiMode() const { return f_objZipEngine->MultiMode(); }
    const QString &TempDir() const { return f_strTempPath; }
    void SetTempDir(const QString &p_strValue);
    bool UseAes() const { return f_objZipEngine->UseAESEncryption(); }
    // Also turns WinZip compatibility on, in either case.
    void SetUseAes(bool p_bValue);
    // 1, 2, 3 for 128-, 192- and 256-bit keys.
    int32_t KeyLength() const { return int32_t(f_objZipEngine->AESKeyLength()) + 1; }
    void SetKeyLength(int32_t p_nValue);
    bool WinzipCompatible() const { return f_objZipEngine->WinzipCompatible(); }
    // The engine's flag stays on: the archive writes AES entries only in
    // the WinZip form.
    void SetWinzipCompatible(bool) {}
    QString FilterForCompression() const { return f_objZipEngine->CompressionFilter(); }
    void SetFilterForCompression(const QString &p_strValue) { f_objZipEngine->SetCompressionFilter(p_strValue); }
    bool FinishedOK() const { return f_objZipEngine->FinishedOK(); }
    void SetFinishedOK(bool p_bValue) { f_objZipEngine->SetFinishedOK(p_bValue); }
    // Size of the archive of a partial copy if it were closed now.
    int64_t ZipFileSize() const { return f_objZipEngine->PartialZipSize(); }
    uint16_t FileOpenMode() const { return f_objZipEngine->FileOpenMode(); }
    bool ResetArchiveBit() const { return f_objZipEngine->ResetArchiveBitOnZip(); }
    void SetResetArchiveBit(bool p_bValue) { f_objZipEngine->SetResetArchiveBitOnZip(p_bValue); }
    int64_t NbrFilesInSpan() const { return f_objZipEngine->NbrFilesInZip(); }
    bool CanZipOpenFiles() const { return f_objZipEngine->ZipLockedFiles(); }
    void SetCanZipOpenFiles(bool p_bValue) { f_objZipEngine->SetZipLockedFiles(p_bValue); }
    bool StorePaths() const { return f_objZipEngine->StorePaths(); }
    void SetStorePaths(bool p_bValue) { f_objZipEngine->SetStorePaths(p_bValue); }
    bool IndepSplits() const { return f_objZipEngine->IndepSplits(); }
    void SetIndepSplits(bool p_bValue) { f_objZipEngine->SetIndepSplits(p_bValue); }
    int64_t TotalCentralSize() const { return f_objZipEngine->TotalCentralSize(); }
    int64_t TotalLocalSize() const { return f_objZipEngine->TotalLocalSize(); }
    int64_t WorkingBlockSize() const { return f_objZipEngine->WorkingBlockSize(); }
    // Deflate level of the next zip run, 0..9 (low 7 bits kept).
    void SetPackLevel(int32_t p_nLevel) { f_objZipEngine->SetPackLevel(p_nLevel & 0x7F); }
    int32_t PackLevel() const { return f_objZipEngine->PackLevel(); }

    // Constant answers kept for callers written against older archive kinds.
    uint32_t ErrorCode() const { return 0; }
    bool NoError() const { return false; }
    int32_t SuccesCnt() const { return 1; }

    // --- state kept for the caller ----------------------------------------------
    int64_t UncompFilesSize() const { return f_nUncompFilesSize; }
    void SetUncompFilesSize(int64_t p_nValue) { f_nUncompFilesSize = p_nValue; }
    int64_t UncompDoneSize() const { return f_nUncompDoneSize; }
    void SetUncompDoneSize(int64_t p_nValue) { f_nUncompDoneSize = p_nValue; }
    uint32_t TotalFileNo() const { return f_nTotalFileNo; }
    void SetTotalFileNo(uint32_t p_nValue) { f_nTotalFileNo = p_nValue; }
    int32_t NumSplits() const { return f_nNumSplits; }
    void SetNumSplits(int32_t p_nValue) { f_nNumSplits = p_nValue; }
    int32_t LastPartNum() const { return f_nLastPartNum; }
    void SetLastPartNum(int32_t p_nValue) { f_nLastPartNum = p_nValue; }
    QStringList &RelativePaths() { return f_lstRelativePaths; }
    bool IsCustomBackup() const { return f_bIsCustomBackup; }
    void SetIsCustomBackup(bool p_bValue) { f_bIsCustomBackup = p_bValue; }
    TObject *CustomSources() const { return f_CustomSources; }
    void SetCustomSources(TObject *p_Value) { f_CustomSources = p_Value; }
    bool FullRestore() const { return f_bFullRestore; }
    void SetFullRestore(bool p_bValue) { f_bFullRestore = p_bValue; }
    int64_t SpanByNbrCnt() const { return f_SpanByNbrCnt; }
    void SetSpanByNbrCnt(int64_t p_nValue) { f_SpanByNbrCnt = p_nValue; }
    bool DontOverwrite() const { return f_bDontOverwrite; }
    void SetDontOverwrite(bool p_bValue) { f_bDontOverwrite = p_bValue; }
    int64_t Tag() const { return f_nTag; }
    void SetTag(int64_t p_nValue) { f_nTag = p_nValue; }
    bool ReadingZip() const { return f_bReadingZip; }
    TMemoryStream *MemStream() const { return f_MemStream.get(); }
    int32_t MainProgress() const { return f_nMainProgress; }
    int64_t StageProgress() const { return f_nStageProgress; }
    int64_t StageTotal() const { return f_nStageTotal; }
    TZipStage LastZipStage() const { return f_LastZipStage; }
    // The engine itself, for callers that need a setting the archive does
    // not present.
    TZipWriter &Engine() { return *f_objZipEngine; }

    // Cancel, stop and pause requests; setting one lets the engine pump
    // messages so that it notices.
    bool Aborted() const { return f_bAborted; }
    void SetAborted(bool p_bValue);
    bool Stopped() const { return f_bStoppped; }
    void SetStopped(bool p_bValue);
    bool Paused() const { return f_bPaused; }
    void SetPaused(bool p_bValue);

    // --- events --------------------------------------------------------------------
    void SetOnNewFile(TOnNewFileInZip p_Event) { f_OnNewFile = std::move(p_Event); }
    void SetOnFileAdded(TOnFileZipped p_Event) { f_OnFileAdded = std::move(p_Event); }
    void SetOnFileUpdate(TOnFileUpdate p_Event) { f_OnFileUpdate = std::move(p_Event); }
    void SetOnSkipFile(TSkippedNotification p_Event) { f_OnSkipFile = std::move(p_Event); }
    void SetOnFileSplitted(TOnFileSplitted p_Event) { f_OnFileSplitted = std::move(p_Event); }
    void SetOnBeforeNewSpan(TOnBeforeNewSpan p_Event) { f_OnBeforeNewSpan = std::move(p_Event); }
    void SetOnFileUnzip(TOnFileUnzip p_Event) { f_OnFileUnzip = std::move(p_Event); }
    void SetOnEndFileUnzip(TArchiveEndFileUnzip p_Event) { f_OnEndFileUnzip = std::move(p_Event); }
    void SetOnErrMessage(TArchiveMessage p_Event) { f_OnErrMessage = std::move(p_Event); }
    void SetOnOverwriteFile(TArchiveOverwriteEvent p_Event) { f_OnOverwrite = std::move(p_Event); }
    void SetOnPassword(TPasswordEvent p_Event) { f_OnPassword = std::move(p_Event); }
    void SetOnNewSpan(TNewSpan p_Event) { f_OnNewSpan = std::move(p_Event); }
    void SetOnSpanCreated(TSpanCreated p_Event) { f_OnSpanCreated = std::move(p_Event); }
    void SetOnStartCopy(TArchiveStartCopy p_Event) { f_OnStartCopy = std::move(p_Event); }
    void SetOnArchMessage(TArchiveMessage p_Event) { f_OnArchMessage = std::move(p_Event); }
    void SetOnProgress(TArchiveNotify p_Event) { f_OnProgress = std::move(p_Event); }
    void SetOnChangeStage(TArchiveNotify p_Event) { f_OnChangeStage = std::move(p_Event); }
    void SetOnGetFileBlocks(TArchiveGetFileBlocks p_Event) { f_OnGetFileBlocks = std::move(p_Event); }
    void SetOnBeforeArchiveSplit(TArchiveBeforeSplit p_Event) { f_OnBeforeArchiveSplit = std::move(p_Event); }
    void SetOnFileUnzipAn(TOnFileUnzipAn p_Event) { f_OnFileUnzipAn = std::move(p_Event); }

    // --- reading and extraction ----------------------------------------------
    bool ReadZip();
    void OpenZip() { f_objZipEngine->OpenZip(); }
    void CloseZip() { f_objZipEngine->CloseZip(); }
    void Extract();
    int32_t UnzipSelectedFiles();
    bool ExtractFileByIndex(const QString &p_strFile, int32_t p_nIndex);
    void SetFileSelectedInZip(int32_t p_nIndex, bool p_bValue) { f_objZipEngine->SetSelected(p_nIndex, p_bValue); }
    void SetSelected(int32_t p_nIndex, bool p_bValue) { f_objZipEngine->SetSelected(p_nIndex, p_bValue); }
    bool GetSelected(int32_t p_nIndex) const { return f_objZipEngine->Selected(p_nIndex); }
    QString GetFileItem(int32_t p_nIndex) const { return f_objZipEngine->FullName(p_nIndex); }
    QString GetFileName(int32_t p_nIndex) const { return f_objZipEngine->Filename(p_nIndex); }
    // The entry the file would be stored as, or -1.
    int32_t GetFileIndex(const QString &p_strName) { return f_objZipEngine->GetFileIndex(p_strName); }
    // Uncompressed size of the entry of that full name (any case), or -1.
    int64_t GetFileSize(const QString &p_strFullName) const;
    int64_t GetUncompressedSize(int32_t p_nIndex) const { return f_objZipEngine->UnCompressedSize(p_nIndex); }
    int64_t FileSize(int32_t p_nIndex) const { return f_objZipEngine->UnCompressedSize(p_nIndex); }
    uint32_t FileCRC(int32_t p_nIndex) const { return f_objZipEngine->Crc(p_nIndex); }
    bool Encrypted(int32_t p_nIndex) const { return f_objZipEngine->IsEncrypted(p_nIndex); }
    bool FileIsOk(int32_t p_nIndex, bool p_bZipAlreadyOpened);
    // True when the full name of any entry is in the list (any case).
    bool CommonFiles(const QStringList &p_lstArchiveFiles) const;

    // --- the list of files to zip ----------------------------------------------
    // The archive keeps the object, at the index of the path.
    void ZipAddFileObject(const QString &p_strPath, std::unique_ptr<TArchFileInfo> p_objInfo);
    QString ZipGetFilePath(int32_t p_nIndex) const { return f_objZipEngine->FilesList().at(p_nIndex); }
    TArchFileInfo *ZipGetFileObject(int32_t p_nIndex) const;
    void ZipAssignFiles(const QStringList &p_lstFiles) { f_objZipEngine->SetFilesList(p_lstFiles); }
    // The paths, each with the information object of its index (none past
    // the objects added); the objects stay the archive's.
    void ZipInverseAssignFiles(QStringList &v_lstFiles, std::vector<TArchFileInfo *> &v_lstObjects) const;
    int32_t ZipGetFilesCount() const { return int32_t(f_objZipEngine->FilesList().size()); }
    void ZipClearFilesList(bool p_bFreeObjects);

    void SetRetryValues(int32_t p_nRetryCnt, int32_t p_nRetrySeconds);

    // --- writing ---------------------------------------------------------------------
    // Zips FilesList into the archive (p_strTemp is not used); the engine's
    // multi mode is restored afterwards.
    void AddFilesToArchive(const QString &p_strArchive, const QString &p_strTemp, int64_t p_nUncompSize,
                           bool p_bCloseZip);
    // Zips FilesList into p_strArchive without folders, relative to the
    // first file's folder.
    void ArchiveFiles(const QString &p_strArchive, const QString &p_strDest);
    int32_t DeleteSelectedFiles();

    // --- memory streams ---------------------------------------------------------
    // The target receives a whole archive with one entry "1" holding the
    // source's bytes.
    void ZipStreamToStream(TMemoryStream &p_Source, TMemoryStream &p_Target);
    // The target receives the bytes of the source archive's first entry.
    void UnzipStreamToStream(TMemoryStream &p_Source, TMemoryStream &p_Target);

    // --- parts -------------------------------------------------------------------
    // The size of every part; -1 stands for 4294967295.
    void SetSplitSize(int64_t p_nSize);
    int64_t GetSplitSize() const;
    // Cuts the archive (ZipFile) into parts of p_nSize bytes in the folder of
    // p_strNewArch, deleting the archive; the number of parts.
    int32_t Split(int64_t p_nSize, const QString &p_strNewArch);
    // Splits the archive when it is larger than the part size; the parts
    // keep its name.
    void SplitIfNeeded(const QString &p_strArchive);
    // The name of independent part nSplitNum (see the implementation).
    void GetFNameForIndSplitPart(QString &v_strName, int32_t nSplitNum, const QString &p_strZipName);
    // Reports a finished archive or its last part to OnSpanCreated.
    void DOZipComplete(TObject *p_Sender, int32_t p_nFileCount);

    // --- partial copy ---------------------------------------------------------------
    // Builds a new archive (ZipFile) from entries of other archives:
    // BeginCopyFromZips, CopyFileFromZips per file, then, with FinishedOK set
    // to keep the result, EndCopyFromZips.
    void BeginCopyFromZips(bool p_bDynamicSplit, int64_t p_nSize);
    // The file whose contents are the entries of that name in the archives
    // (each read), in order, becomes one entry.
    void CopyFileFromZips(const QString &p_strFName, const std::vector<TArchive *> &p_lstArchives);
    // One file, buffer or piece of a file into the partial copy; 1 when it
    // was added.
    int32_t AddFileToPartialZip(const uint8_t *p_Buf, uint32_t p_nLen, const QString &p_strPath,
                                const QString &p_strNameInZip, bool p_bMemory, int32_t p_nVersionID, int64_t p_nSize,
                                uint32_t p_nLastModifiedDate, uint32_t p_nAttribs, TZipSplitInfo &v_SplitInfo);
    void EndCopyFromZips();

    // --- contents cache and temporary extraction ----------------------------------
    // The entry full names of an archive with their indexes, kept until the
    // partial copy ends (or the archive object goes).
    const QHash<QString, int32_t> &ChacheInfoOfZip(TArchive &p_objZip);
    uint32_t ChachedFileIndex(TArchive &p_objZip, const QString &p_strFileName);
    // One file whose contents are the entries of that name in the archives,
    // in order: into p_objMemStream when given and the total is at most
    // 4 MiB, else into a temporary file named in v_strExtractedFileName.
    void ExtractFileFromZipsInTemp(const QString &p_strFileName, const std::vector<TArchive *> &p_lstArchives,
                                   TMemoryStream *p_objMemStream, QString &v_strExtractedFileName,
                                   bool &v_bInMemory, uint32_t &v_nAttribs, uint32_t &v_nLastModif,
                                   int64_t &v_nFileSize);
    // One entry into a new temporary file (a folder for a name ending in
    // "\"), which then belongs to the caller.
    void ExtractFileInTemp(const QString &p_strFileName, QString &v_strExtractedFileName);

    // A free temporary file name in the temp folder.
    QString GetTempFileName() const;

protected:
    // The engine's events land here; protected so that tests can raise them
    // as the engine does.
    void PrepareRelativeRoots();
    // One entry of an archive into the stream; raises EArchivingException
    // when the entry fails.
    static void ExtractEntryToStream(TArchive &p_objZip, int32_t p_nIndex, TStream &p_Target);
    template<class F>
    int32_t RunExtraction(F &&p_Run);
    void ZipToArchive(const QString &p_strArchive, int64_t p_nUncompSize);
    [[noreturn]] void RaiseCannotOpen(const QString &p_strArchive, const QString &p_strReason);
    void AbortTest();
    // Creates a temporary file, drawing a new name up to 19 times; raises
    // when none can be created.
    int CreateTempFile(QString &v_strName) const;

    void DOChangeStage(TZipStage p_Stage);
    void DOTotalPercentDone();
    void DOFilePercentDone(int32_t p_nPercent, int64_t p_nFileSize);
    void DOBytesDone(int64_t p_nBytes);
    void DOSkippingFile(TSkipReason p_Reason, const QString &p_strName, const QString &p_strReasonText,
                        uint32_t p_nError, int32_t p_nIndex, bool &v_bRetry);
    void DONoSuchFile(const QString &p_strName, uint32_t p_nError, int64_t p_nIndex);
    void DOPromptForOverwrite(bool &v_bOverwrite, int32_t p_nIndex, QString &v_strName);
    void DOBadPassword(int32_t p_nIndex, QByteArray &v_Password);
    void DOHandleMessage(int32_t p_nMessageID, const QString &p_strMsg2, int32_t &v_nReturn);
    void DOStartUnZip(int32_t p_nIndex, QString &v_strName, bool &v_bSkip);
    void DOEndUnZip(int32_t p_nIndex, const QString &p_strName);
    void DOFileNameForSplitPart(QString &v_strName, int32_t p_nPartNum, TSplitPartType p_SplitType);

private:

    std::unique_ptr<TZipWriter> f_objZipEngine;
    std::vector<std::unique_ptr<TArchFileInfo>> m_lstObjects;
    int64_t f_nUncompFilesSize = 0;
    int64_t f_nUncompDoneSize = 0;
    uint32_t f_nTotalFileNo = 0;
    int32_t f_nNumSplits = 0;
    TOnNewFileInZip f_OnNewFile;
    TOnFileZipped f_OnFileAdded;
    TOnFileUpdate f_OnFileUpdate;
    TSkippedNotification f_OnSkipFile;
    TOnFileSplitted f_OnFileSplitted;
    TOnBeforeNewSpan f_OnBeforeNewSpan;
    TOnFileUnzip f_OnFileUnzip;
    TArchiveEndFileUnzip f_OnEndFileUnzip;
    TArchiveMessage f_OnErrMessage;
    // A host sets these from another thread while a run goes on.
    std::atomic<bool> f_bAborted{false};
    std::atomic<bool> f_bStoppped{false};
    std::atomic<bool> f_bPaused{false};
    TArchiveOverwriteEvent f_OnOverwrite;
    bool f_bDontOverwrite = false;
    TPasswordEvent f_OnPassword;
    TNewSpan f_OnNewSpan;
    TSpanCreated f_OnSpanCreated;
    QString f_strPrevSpanName;
    int32_t f_nLastPartNum = 0;
    bool f_bReadingZip = false;
    bool f_bZipping = false;
    bool f_bMultiRelativePaths = false;
    QStringList f_lstRelativePaths;
    // Folders on disk of the relative roots during one extraction, sorted.
    QStringList f_lstPathOnHDD;
    bool f_bSkipAllEncripted = false;
    bool f_bCreatingTempArch = false;
    QString f_strSplitPath;
    TArchiveStartCopy f_OnStartCopy;
    TArchiveMessage f_OnArchMessage;
    bool f_bPartialCopying = false;
    // Upper-cased archive name -> (upper-cased entry full name -> index).
    QHash<QString, QHash<QString, int32_t>> f_lstZipInfoChache;
    std::unique_ptr<TMemoryStream> f_MemStream;
    bool f_bIsCustomBackup = false;
    TObject *f_CustomSources = nullptr;
    bool f_bFullRestore = false;
    int32_t f_nMainProgress = 0;
    int64_t f_nStageProgress = 0;
    int64_t f_nStageTotal = 0;
    TZipStage f_LastZipStage = zsIdle;
    TArchiveNotify f_OnProgress;
    TArchiveNotify f_OnChangeStage;
    int64_t f_SpanByNbrCnt = 0;
    TArchiveGetFileBlocks f_OnGetFileBlocks;
    TArchiveBeforeSplit f_OnBeforeArchiveSplit;
    TOnFileUnzipAn f_OnFileUnzipAn;
    QString f_strTempPath;
    int64_t f_nTag = 0;
};
