/*
 * Puts a TZipWriter engine behind TArchive to read, create, extract, split and partly copy zip
 * archives. The constructor sends each engine event to a DO method that updates the progress
 * counters and passes the event on to the f_On callbacks, when they are set. Operations set flags
 * such as f_bZipping, f_bPartialCopying and f_bCreatingTempArch, and the event handlers read these
 * to choose part names, progress and part reports. Some engine errors come back as
 * EArchivingException naming the archive. One file's data can be pulled out of several archives,
 * into memory up to a size limit and otherwise into a private temporary file.
 */
#include "archive/ArchivingTools.h"

#include "archive/ZipFileUtils.h"

#include "common/FileNameUtilities.h"
#include "common/FileUtils.h"
#include "common/IntList.h"
#include "platform/CodePage.h"
#include "platform/PathUtils.h"
#include "platform/Stream.h"
#include "platform/WinError.h"
#include "services/AppSettings.h"
#include "services/FileTypes.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace {

// Files larger than this are assembled in a temporary file, not in memory.
constexpr int64_t MaxInMemoryFileSize = 4194304;
// The count DOZipComplete takes as "this is the last part".
constexpr int32_t LastPartMarker = -100;

// Network errors after which a skipped file's size is not counted as done:
// the file may still be there once the share answers again.
bool IsNetworkError(uint32_t p_nError)
{
    // The ranges are system error codes compared as numbers; any code outside them counts as
    // final, so the skipped file's size is added.
    return (p_nError >= 50 && p_nError <= 55) || (p_nError >= 57 && p_nError <= 59) ||
           (p_nError >= 64 && p_nError <= 67);
}

// Upper-casing gives the key for case-insensitive lookups in sets and hashes: names that differ
// only in case share one key.
QString CaseKey(const QString &p_strText) { return p_strText.toUpper(); }

// Archive passwords are keyed in the ANSI code page. A character it cannot
// represent would become "?", and different passwords would give the same
// key, so such a password is refused.
QByteArray AnsiPassword(const QString &p_strPassword)
{
    const QByteArray ansi = win::UnicodeToAnsi(p_strPassword);
    // The round trip detects a lossy conversion: the password is accepted only when converting
    // back gives exactly the same text.
    if (win::AnsiToUnicode(ansi) != p_strPassword)
        throw EArchivingException(
            QStringLiteral("The password contains characters that the ANSI code page (%1) cannot represent")
                .arg(win::AnsiCodePage()));
    return ansi;
}

// Name of engine split part n while writing: the archive path without its
// ".zip" and ".z" with the number in at least two digits.
QString EnginePartName(const QString &p_strSplitPath, int32_t p_nPart)
{
    // The last four characters are cut off as the extension. For example, "C:\B\arch.zip" with
    // part 3 gives "C:\B\arch.z03", and part 123 gives "arch.z123".
    return p_strSplitPath.left(p_strSplitPath.size() - 4) + QStringLiteral(".z%1").arg(p_nPart, 2, 10, QLatin1Char('0'));
}

// Replaces p_strTo by p_strFrom, so that p_strTo is the old or the new file
// at every moment and a failed move loses neither: one rename on one file
// system; across file systems a copy built beside p_strTo, flushed and
// renamed over it, after which p_strFrom goes. The part takes the owner,
// group and mode of the file it replaces and keeps its own when it replaces
// none (it is a part, not a private temporary file). A failed rename raises
// the system's last error.
void MoveReplacing(const QString &p_strFrom, const QString &p_strTo)
{
    // The file whose identity is copied is chosen before the rename, because afterwards p_strTo is
    // already the new file.
    const QString identityOf = FileExistsLong(p_strTo) ? p_strTo : p_strFrom;
    if (RenameWithBackup(p_strFrom, p_strTo, identityOf))
        return;
    // Only a cross-device failure falls back to copying. Any other rename error is raised at once,
    // and p_strFrom stays where it was.
    if (win::GetLastError() != win::ERROR_NOT_SAME_DEVICE)
        win::RaiseLastOSError();
    CopyOverFile(p_strFrom, p_strTo, identityOf);
    // The source is deleted only after the copy has replaced p_strTo.
    DeleteFileLong(p_strFrom);
}

} // namespace

QString ArchiveZipMessageText(int32_t p_nMessageID)
{
    switch (p_nMessageID) {
    case 184: return QStringLiteral("Disk is not in drive.");
    case 193: return QStringLiteral("The OS is low in memory.");
    case 195: return QStringLiteral("Replacing file.");
    case 196: return QStringLiteral("File does not exist.");
    case 197: return QStringLiteral("Unknown compression method.");
    case 198: return QStringLiteral("Zip has errors.");
    case 208: return QStringLiteral("File is corrupt or was overwritten by another application.");
    // Unlisted IDs come back as their decimal number, so every ID yields some text.
    default: return QString::number(p_nMessageID);
    }
}

QString SkipReasonName(TSkipReason p_Reason)
{
    switch (p_Reason) {
    case srBadPassword: return QStringLiteral("srBadPassword");
    case srNoOverwrite: return QStringLiteral("srNoOverwrite");
    case srFileOpenError: return QStringLiteral("srFileOpenError");
    case srCreateError: return QStringLiteral("srCreateError");
    case srExcludeList: return QStringLiteral("srExcludeList");
    case srArchiveBitNotSet: return QStringLiteral("srArchiveBitNotSet");
    case srNoFileToFreshen: return QStringLiteral("srNoFileToFreshen");
    case srSkippedInStartZip: return QStringLiteral("srSkippedInStartZip");
    case srDuplicateFile: return QStringLiteral("srDuplicateFile");
    }
    // Reached only by a value outside the enum's cases, which gets the empty text.
    return QString();
}

// ---------------------------------------------------------------------------
// Creation and destruction

TArchive::TArchive()
{
    // Every setter below needs the engine. The handlers capture this, so the destructor resets the
    // engine before the object goes.
    f_objZipEngine = std::make_unique<TZipWriter>();
    TZipWriter &e = *f_objZipEngine;
    e.SetStore83Names(false);
    e.SetOnChangeStage([this](TObject *, TZipStage p_Stage) { DOChangeStage(p_Stage); });
    e.SetOnTotalPercentDone([this](TObject *, int32_t) { DOTotalPercentDone(); });
    e.SetOnFilePercentDone([this](TObject *, int32_t p, int64_t s) { DOFilePercentDone(p, s); });
    e.SetOnBytesDone([this](TObject *, int64_t n) { DOBytesDone(n); });
    e.SetOnBeforeStartZip([this](TObject *, const QString &n, int32_t i, QString &inZip, bool &skip) {
        if (f_OnNewFile)
            f_OnNewFile(n, i, inZip, skip);
    });
    // The engine pumps messages only once a cancel, stop or pause request
    // was made; until then it runs without re-entering the event loop.
    e.SetDoProcessMessages(false);
    e.SetOnFileNameForSplitPart(
        [this](TObject *, QString &n, int32_t p, TSplitPartType t) { DOFileNameForSplitPart(n, p, t); });
    e.SetOnEndZip([this](TObject *, const QString &n, int64_t u, int64_t c, int64_t, uint32_t crc, int32_t i) {
        if (f_OnFileAdded)
            f_OnFileAdded(n, u, c, crc, i);
    });
    e.SetOnFileUpdateInSplit([this](TObject *, int32_t i, uint32_t) {
        if (f_OnFileUpdate)
            f_OnFileUpdate(i >= 0 && size_t(i) < m_lstObjects.size() ? m_lstObjects[size_t(i)].get() : nullptr);
    });
    e.SetIncludeSysFiles(true);
    e.SetIncludeReadOnlyFiles(true);
    e.SetIncludeHiddenFiles(true);
    e.SetIncludeArchiveFiles(true);
    // Block mode is only the starting value; most operations below set the mode they need before
    // running.
    e.SetMultiMode(mmBlocks);
    e.SetOnSkippingFile([this](TObject *, TSkipReason r, const QString &n, const QString &d, uint32_t c, int32_t i,
                               bool &retry) { DOSkippingFile(r, n, d, c, i, retry); });
    e.SetOnZipComplete([this](TObject *sender, int32_t n) { DOZipComplete(sender, n); });
    e.SetStorePaths(true);
    e.SetOnPromptForOverwrite([this](TObject *, bool &o, int32_t i, QString &n) { DOPromptForOverwrite(o, i, n); });
    e.SetOnHandleMessage([this](TObject *, int32_t id, const QString &, const QString &m2, uint32_t, int32_t &r) {
        DOHandleMessage(id, m2, r);
    });
    e.SetOnStartUnZip([this](TObject *, int32_t i, QString &n, bool &s) { DOStartUnZip(i, n, s); });
    e.SetOnEndUnZip([this](TObject *, int32_t i, const QString &n) { DOEndUnZip(i, n); });
    e.SetOnBadPassword([this](TObject *, int32_t i, QByteArray &p) { DOBadPassword(i, p); });
    e.SetOnNoSuchFile([this](TObject *, const QString &n, uint32_t c, int64_t i) { DONoSuchFile(n, c, i); });
    // Without a handler every file is read whole.
    e.SetOnGetFileBlocks([this](TBlocksList &v_lstBlocks, int32_t p_nFileIndex) {
        return f_OnGetFileBlocks ? f_OnGetFileBlocks(v_lstBlocks, p_nFileIndex) : false;
    });
    e.SetOEMConvert(oemFlexible);
    // AES starts switched off with 128-bit keys; SetUseAes and SetKeyLength change these later.
    e.SetAESKeyLength(aesKL128);
    e.SetUseAESEncryption(false);
    e.SetWinzipCompatible(true);

    // The folder is also kept in f_strTempPath, from which GetTempFileName builds its names.
    f_strTempPath = GetAppTempFolder();
    e.SetTempPath(f_strTempPath);
    // Without a program-settings object there is nothing to retry with.
    if (const TAppSettings *settings = GetAppSettings())
        SetRetryValues(settings->RetryCount(), settings->RetryPause());
}

TArchive::~TArchive()
{
    // A destructor must not throw; the engine only releases its streams.
    try {
        m_lstObjects.clear();
        f_objZipEngine->SetFilesList({});
        f_objZipEngine.reset();
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing left to report to
    }
}

// ---------------------------------------------------------------------------
// Settings

QString TArchive::Password() const { return win::AnsiToUnicode(f_objZipEngine->Password()); }

// AnsiPassword throws before the engine is touched, so a refused password leaves the previous one
// in place.
void TArchive::SetPassword(const QString &p_strValue) { f_objZipEngine->SetPassword(AnsiPassword(p_strValue)); }

void TArchive::SetZipFile(const QString &p_strValue)
{
    f_objZipEngine->SetZipName(p_strValue);
    // f_strSplitPath follows the name, so part naming in DOFileNameForSplitPart starts from the
    // archive's own path.
    f_strSplitPath = p_strValue;
}

TArchiveCP TArchive::OEMConvert() const
{
    switch (f_objZipEngine->OEMConvert()) {
    case oemAlways: return acpOEM;
    case oemNever: return acpANSI;
    case oemFlexible: break;
    }
    // The flexible mode and any engine value not listed both report acpBOTH.
    return acpBOTH;
}

void TArchive::SetOEMConvert(TArchiveCP p_Value)
{
    switch (p_Value) {
    case acpOEM: f_objZipEngine->SetOEMConvert(oemAlways); break;
    case acpANSI: f_objZipEngine->SetOEMConvert(oemNever); break;
    case acpBOTH: f_objZipEngine->SetOEMConvert(oemFlexible); break;
    }
}

void TArchive::SetSortFileList(bool p_bValue)
{
    // Turning sorting off always writes ByNone; turning it on writes ByName only when the engine
    // is not already on it.
    if (!p_bValue)
        f_objZipEngine->SetSortMode(ByNone);
    else if (f_objZipEngine->SortMode() != ByName)
        f_objZipEngine->SetSortMode(ByName);
}

void TArchive::SetRootDir(const QString &p_strValue)
{
    f_objZipEngine->SetRootDir(p_strValue);
    // A non-empty root also turns relative paths on; an empty root leaves that setting as it was.
    if (!p_strValue.isEmpty())
        f_objZipEngine->SetRelativePaths(true);
}

void TArchive::SetTempDir(const QString &p_strValue)
{
    // The stored path always ends with a delimiter.
    f_strTempPath = win::IncludeTrailingPathDelimiter(p_strValue);
    f_objZipEngine->SetTempPath(f_strTempPath);
}

void TArchive::SetUseAes(bool p_bValue)
{
    f_objZipEngine->SetUseAESEncryption(p_bValue);
    // WinZip compatibility is set again on every call, whether AES is being turned on or off.
    f_objZipEngine->SetWinzipCompatible(true);
}

void TArchive::SetKeyLength(int32_t p_nValue)
{
    // Values other than 1..3 leave the engine outside its three lengths;
    // they are written only while AES is off.
    f_objZipEngine->SetAESKeyLength(TAESKeyLength(uint8_t(p_nValue - 1)));
}

void TArchive::SetRetryValues(int32_t p_nRetryCnt, int32_t p_nRetrySeconds)
{
    f_objZipEngine->SetRetryCnt(p_nRetryCnt);
    // The settings hold seconds and the engine takes milliseconds, so 5 becomes 5000.
    f_objZipEngine->SetRetrySleep(p_nRetrySeconds * 1000);
}

void TArchive::SetAborted(bool p_bValue)
{
    f_bAborted = p_bValue;
    // Setting false only clears the flag; it does not take back a cancel already sent to the
    // engine.
    if (p_bValue) {
        // Message pumping is switched on before the request, so the engine can notice it while it
        // runs.
        f_objZipEngine->SetDoProcessMessages(true);
        f_objZipEngine->CancelTheOperation();
    }
}

void TArchive::SetStopped(bool p_bValue)
{
    f_bStoppped = p_bValue;
    if (p_bValue) {
        f_objZipEngine->SetDoProcessMessages(true);
        f_objZipEngine->StopTheOperation();
    }
}

void TArchive::SetPaused(bool p_bValue)
{
    f_bPaused = p_bValue;
    // Pumping is switched on for both directions, so un-pausing also restarts the engine.
    f_objZipEngine->SetDoProcessMessages(true);
    if (p_bValue)
        f_objZipEngine->PauseTheOperation();
    else
        f_objZipEngine->RestartTheOperation();
}

// ---------------------------------------------------------------------------
// Reading

void TArchive::RaiseCannotOpen(const QString &p_strArchive, const QString &p_strReason)
{
    // Always throws, so the catch blocks that call it leave their method here.
    throw EArchivingException(QStringLiteral("Cannot open archive \"%1\". %2").arg(p_strArchive, p_strReason));
}

bool TArchive::ReadZip()
{
    // The flag is up only while the engine reads, and it is cleared on every way out, including
    // the rethrow of other exceptions.
    f_bReadingZip = true;
    const QString name = f_objZipEngine->ZipName();
    bool result = false;
    try {
        result = f_objZipEngine->ReadZip();
    } catch (const EBadZipFile &e) {
        f_bReadingZip = false;
        RaiseCannotOpen(name, e.Message());
    } catch (const EFileStreamCreateError &e) {
        f_bReadingZip = false;
        RaiseCannotOpen(name, win::SystemErrorText(e.f_nError));
    } catch (const EFOpenError &e) {
        // The reader opens its archive through a plain file stream; a file
        // that cannot be opened is the same failure for the caller.
        f_bReadingZip = false;
        RaiseCannotOpen(name, e.Message());
    } catch (...) {
        f_bReadingZip = false;
        throw;
    }
    f_bReadingZip = false;
    return result;
}

int64_t TArchive::GetFileSize(const QString &p_strFullName) const
{
    const TZipWriter &e = *f_objZipEngine;
    // A linear, case-insensitive search on full names; the first match wins, and -1 means the name
    // was not found.
    for (int32_t i = 0; i < e.Count(); ++i)
        if (e.FullName(i).compare(p_strFullName, Qt::CaseInsensitive) == 0)
            return e.UnCompressedSize(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Writing

void TArchive::ZipToArchive(const QString &p_strArchive, int64_t p_nUncompSize)
{
    // The name is set for this call and cleared only after a run that returns normally.
    f_objZipEngine->SetZipName(p_strArchive);
    f_bZipping = true;
    f_objZipEngine->SetMultiMode(mmNone);
    try {
        f_objZipEngine->Zip(p_nUncompSize);
    } catch (const EBadZipFile &e) {
        RaiseCannotOpen(p_strArchive, e.Message());
    } catch (const EFileStreamCreateError &e) {
        RaiseCannotOpen(p_strArchive, win::SystemErrorText(e.f_nError));
    }
    f_objZipEngine->SetZipName(QString());
}

void TArchive::AddFilesToArchive(const QString &p_strArchive, const QString &, int64_t p_nUncompSize,
                                 bool p_bCloseZip)
{
    f_strSplitPath = p_strArchive;
    const TMultiMode mode = f_objZipEngine->MultiMode();
    // A zip kept open lets later calls append to the same archive; p_bCloseZip closes it after
    // this batch.
    f_objZipEngine->SetKeepZipOpen(!p_bCloseZip);
    f_objZipEngine->SetMultiMode(mmNone);
    f_objZipEngine->SetFilesAreUnique(true);
    f_bCreatingTempArch = true;
    f_bZipping = true;
    try {
        ZipToArchive(p_strArchive, p_nUncompSize);
    } catch (...) {
        // The caller's multi mode comes back on failure as well as on success.
        f_objZipEngine->SetMultiMode(mode);
        throw;
    }
    f_objZipEngine->SetMultiMode(mode);
}

void TArchive::ArchiveFiles(const QString &p_strArchive, const QString &p_strDest)
{
    f_bCreatingTempArch = false;
    const QStringList &files = f_objZipEngine->FilesList();
    // The folder of the first listed file becomes the root, and an empty list clears the root.
    // Because paths are not stored, entries go in under their bare names.
    f_objZipEngine->SetRootDir(files.isEmpty() ? QString() : win::ExtractFilePath(files.first()));
    f_objZipEngine->SetMultiMode(mmNone);
    f_objZipEngine->SetDestDir(p_strDest);
    f_objZipEngine->SetStorePaths(false);
    ZipToArchive(p_strArchive, 0);
}

int32_t TArchive::DeleteSelectedFiles()
{
    f_objZipEngine->SetMultiMode(mmNone);
    return f_objZipEngine->DeleteEntries();
}

bool TArchive::FileIsOk(int32_t p_nIndex, bool p_bZipAlreadyOpened)
{
    // The check result is reset first, so the check really runs again.
    f_objZipEngine->ResetFileIsOK(p_nIndex);
    return f_objZipEngine->CheckFileIsOK(p_nIndex, p_bZipAlreadyOpened);
}

bool TArchive::CommonFiles(const QStringList &p_lstArchiveFiles) const
{
    // Names are compared through CaseKey, and one shared name is enough for true.
    QSet<QString> names;
    for (const QString &name : p_lstArchiveFiles)
        names.insert(CaseKey(name));
    for (int32_t i = 0; i < f_objZipEngine->Count(); ++i)
        if (names.contains(CaseKey(f_objZipEngine->FullName(i))))
            return true;
    return false;
}

// ---------------------------------------------------------------------------
// Extraction

void TArchive::PrepareRelativeRoots()
{
    // No relative roots clears the root dir, and one root becomes the engine's root dir. Several
    // roots become full destination paths, sorted, that DOStartUnZip strips from each file name.
    f_bMultiRelativePaths = false;
    f_lstPathOnHDD.clear();
    if (f_lstRelativePaths.isEmpty()) {
        f_objZipEngine->SetRootDir(QString());
    } else if (f_lstRelativePaths.size() == 1) {
        f_objZipEngine->SetRootDir(f_lstRelativePaths.first());
    } else {
        f_bMultiRelativePaths = true;
        for (const QString &root : std::as_const(f_lstRelativePaths))
            f_lstPathOnHDD.append(
                win::IncludeTrailingPathDelimiter(JoinPath(f_objZipEngine->DestDir(), root)));
        f_lstPathOnHDD.sort(Qt::CaseInsensitive);
    }
}

template<class F>
int32_t TArchive::RunExtraction(F &&p_Run)
{
    // Each extraction starts with the abort, stop, pause and skip-all flags cleared, so a request
    // from an earlier run does not carry over.
    f_bZipping = false;
    f_bAborted = false;
    f_bStoppped = false;
    f_bPaused = false;
    PrepareRelativeRoots();
    f_bSkipAllEncripted = false;
    f_objZipEngine->SetMultiMode(mmBlocks);
    f_objZipEngine->SetOnBytesDone([this](TObject *, int64_t n) { DOBytesDone(n); });
    int32_t count = 0;
    try {
        // A cancel yields a count of 0 and sets f_bAborted. Any other exception leaves after the
        // multi-root paths are cleared.
        count = p_Run();
    } catch (const EUserCanceled &) {
        // A cancel is an answer, not a failure: callers read Aborted.
        f_bAborted = true;
        count = 0;
    } catch (...) {
        if (f_bMultiRelativePaths)
            f_lstPathOnHDD.clear();
        throw;
    }
    if (f_bMultiRelativePaths)
        f_lstPathOnHDD.clear();
    return count;
}

void TArchive::Extract()
{
    RunExtraction([this] { return f_objZipEngine->UnZip(); });
}

int32_t TArchive::UnzipSelectedFiles()
{
    return RunExtraction([this] { return f_objZipEngine->UnZipSelected(); });
}

bool TArchive::ExtractFileByIndex(const QString &p_strFile, int32_t p_nIndex)
{
    // The files list becomes the one target name, and the roots are prepared without the flag
    // resets that RunExtraction makes.
    f_objZipEngine->SetFilesList({p_strFile});
    PrepareRelativeRoots();
    return f_objZipEngine->UnZipFileByIndex(p_nIndex);
}

void TArchive::DOStartUnZip(int32_t p_nIndex, QString &v_strName, bool &v_bSkip)
{
    if (f_bMultiRelativePaths) {
        // The longest matching root wins. With destination D:\Out and roots A and A\B, the name
        // D:\Out\A\B\x.txt matches both, the longer one is stripped and the file goes to
        // D:\Out\x.txt.
        qsizetype best = -1;
        for (const QString &root : std::as_const(f_lstPathOnHDD))
            if (root.size() > best && v_strName.startsWith(root, Qt::CaseInsensitive))
                best = root.size();
        // best stays -1 when no root matches, and the name is left as it was.
        if (best > 0)
            v_strName = win::IncludeTrailingPathDelimiter(f_objZipEngine->DestDir()) + v_strName.mid(best);
    }
    // Only one unzip handler runs, and f_OnFileUnzip takes precedence over f_OnFileUnzipAn.
    if (f_OnFileUnzip)
        f_OnFileUnzip(v_strName, p_nIndex, v_bSkip);
    else if (f_OnFileUnzipAn)
        f_OnFileUnzipAn(v_strName, p_nIndex, v_bSkip);
}

void TArchive::DOEndUnZip(int32_t p_nIndex, const QString &p_strName)
{
    if (f_OnEndFileUnzip)
        f_OnEndFileUnzip(p_strName, p_nIndex);
}

// ---------------------------------------------------------------------------
// The list of files to zip

void TArchive::ZipAddFileObject(const QString &p_strPath, std::unique_ptr<TArchFileInfo> p_objInfo)
{
    // The engine's list is copied, extended and set back, and the object goes to the same position
    // in m_lstObjects, so an engine index also finds its object.
    QStringList files = f_objZipEngine->FilesList();
    files.append(p_strPath);
    f_objZipEngine->SetFilesList(files);
    m_lstObjects.push_back(std::move(p_objInfo));
}

TArchFileInfo *TArchive::ZipGetFileObject(int32_t p_nIndex) const
{
    // An index out of range throws instead of answering null.
    if (p_nIndex < 0 || size_t(p_nIndex) >= m_lstObjects.size())
        throw EArchivingException(QStringLiteral("List index out of bounds (%1)").arg(p_nIndex));
    return m_lstObjects[size_t(p_nIndex)].get();
}

void TArchive::ZipInverseAssignFiles(QStringList &v_lstFiles, std::vector<TArchFileInfo *> &v_lstObjects) const
{
    v_lstFiles = f_objZipEngine->FilesList();
    // The result is sized to the files list, and positions with no owned object stay null.
    v_lstObjects.assign(size_t(v_lstFiles.size()), nullptr);
    for (size_t i = 0; i < v_lstObjects.size() && i < m_lstObjects.size(); ++i)
        v_lstObjects[i] = m_lstObjects[i].get();
}

void TArchive::ZipClearFilesList(bool p_bFreeObjects)
{
    if (p_bFreeObjects)
        m_lstObjects.clear();
    f_objZipEngine->SetFilesList({});
}

// ---------------------------------------------------------------------------
// Engine events

void TArchive::AbortTest()
{
    // Thrown from inside an engine callback so that the engine unwinds; RunExtraction turns it
    // into a count of zero.
    if (f_bAborted)
        throw EUserCanceled(QStringLiteral("User Aborted Operation"));
}

void TArchive::DOChangeStage(TZipStage p_Stage)
{
    f_LastZipStage = p_Stage;
    if (f_OnChangeStage)
        f_OnChangeStage(this);
}

void TArchive::DOTotalPercentDone()
{
    // Outside zipping the main progress reads 0. While zipping it is done over total, capped at
    // 100: 3 MB of 4 MB gives 75. A zero total leaves the previous value.
    if (!f_bZipping)
        f_nMainProgress = 0;
    else if (f_nUncompFilesSize > 0)
        f_nMainProgress = f_nUncompDoneSize > f_nUncompFilesSize
                              ? 100
                              : int32_t(double(f_nUncompDoneSize) / double(f_nUncompFilesSize) * 100.0);
    if (f_OnProgress)
        f_OnProgress(this);
    AbortTest();
}

void TArchive::DOFilePercentDone(int32_t p_nPercent, int64_t p_nFileSize)
{
    // Rounded half to even, as the platform's rounding does.
    f_nStageProgress = int64_t(std::nearbyint(double(p_nPercent) * double(p_nFileSize) / 100.0));
    f_nStageTotal = p_nFileSize;
    if (f_OnProgress)
        f_OnProgress(this);
    // Both percent handlers end in AbortTest, so an abort takes effect at the next progress
    // report.
    AbortTest();
}

void TArchive::DOBytesDone(int64_t p_nBytes) { f_nUncompDoneSize += p_nBytes; }

void TArchive::DOSkippingFile(TSkipReason p_Reason, const QString &p_strName, const QString &p_strReasonText,
                              uint32_t p_nError, int32_t p_nIndex, bool &v_bRetry)
{
    // The reason text gets the enum name in brackets, for example "... (srFileOpenError)", and the
    // handler may set v_bRetry.
    if (f_OnSkipFile)
        f_OnSkipFile(p_strName, uint32_t(p_nIndex),
                     p_strReasonText + QStringLiteral(" (") + SkipReasonName(p_Reason) + QLatin1Char(')'), p_nError,
                     v_bRetry);
    // The skipped file still counts as done, so that the percent reaches
    // 100, unless a network error may let it come back.
    if (!IsNetworkError(p_nError))
        f_nUncompDoneSize += GetFileSizeByName(p_strName);
}

void TArchive::DONoSuchFile(const QString &p_strName, uint32_t p_nError, int64_t p_nIndex)
{
    bool retry = false;
    // The handler gets a local retry flag whose answer is ignored, and only the low 32 bits of the
    // 64-bit index.
    if (f_OnSkipFile)
        f_OnSkipFile(p_strName, uint32_t(p_nIndex & 0xFFFFFFFF), win::SystemErrorText(p_nError), p_nError, retry);
}

void TArchive::DOPromptForOverwrite(bool &v_bOverwrite, int32_t p_nIndex, QString &v_strName)
{
    // f_bDontOverwrite wins over the handler. When neither applies, v_bOverwrite keeps the
    // engine's value.
    if (f_bDontOverwrite)
        v_bOverwrite = false;
    else if (f_OnOverwrite)
        f_OnOverwrite(v_strName, f_objZipEngine->FullName(p_nIndex), p_nIndex, v_bOverwrite);
}

void TArchive::DOBadPassword(int32_t p_nIndex, QByteArray &v_Password)
{
    // No prompt comes after an abort, after the user chose to skip all encrypted files, or when no
    // handler is set, and the engine then keeps its password.
    if (f_bAborted || f_bSkipAllEncripted || !f_OnPassword)
        return;
    QString password = win::AnsiToUnicode(v_Password);
    bool skipAll = false;
    bool keep = false;
    f_OnPassword(f_objZipEngine->FullName(p_nIndex), password, skipAll, keep);
    // Skip-all and keep both leave the engine's password; otherwise the new text is converted and
    // throws if the ANSI code page cannot hold it.
    if (skipAll)
        f_bSkipAllEncripted = true;
    else if (!keep)
        v_Password = AnsiPassword(password);
}

void TArchive::DOHandleMessage(int32_t p_nMessageID, const QString &p_strMsg2, int32_t &v_nReturn)
{
    // The engine always gets 0 back. The text is the message text, a dot and the second text; an
    // unknown ID 5 with "x" gives "5.x".
    v_nReturn = 0;
    if (f_OnArchMessage)
        f_OnArchMessage(ArchiveZipMessageText(p_nMessageID) + QLatin1Char('.') + p_strMsg2);
}

// ---------------------------------------------------------------------------
// Memory streams

namespace {

// Lets go of a caller's stream when the call ends, so that the engine never
// keeps a stream that is about to go away.
struct TReleaseArchiveStream {
    // The holder keeps only a reference, so it must not outlive the engine it releases.
    TZipWriter &engine;
    ~TReleaseArchiveStream()
    {
        try {
            engine.SetArchiveStream(nullptr);
        } catch (...) { // NOLINT(bugprone-empty-catch): releasing only drops references
        }
    }
};

} // namespace

void TArchive::ZipStreamToStream(TMemoryStream &p_Source, TMemoryStream &p_Target)
{
    TZipWriter &e = *f_objZipEngine;
    // release is built right after the stream is set, so every way out below, throws included,
    // detaches the stream.
    e.SetArchiveStream(&p_Target);
    TReleaseArchiveStream release{e};
    f_bZipping = true;
    e.SetMultiMode(mmNone);
    // The source goes in under the entry name "1", and anything other than one added entry is a
    // failure.
    if (e.ZipFromStream(&p_Source, QStringLiteral("1")) != 1)
        throw EArchivingException(QStringLiteral("The stream could not be added to the archive"));
}

void TArchive::UnzipStreamToStream(TMemoryStream &p_Source, TMemoryStream &p_Target)
{
    TZipWriter &e = *f_objZipEngine;
    e.SetArchiveStream(&p_Source);
    TReleaseArchiveStream release{e};
    e.SetMultiMode(mmNone);
    // A stream that holds no readable entry is a failure, not an empty
    // result.
    if (!e.ReadZip() || e.Count() < 1)
        throw EArchivingException(QStringLiteral("The stream holds no archive entry"));
    // A wrong password, a bad checksum or data cut short leave nothing to
    // hand on.
    if (e.UnZipToStreamByIndex(&p_Target, 0) != 1) {
        // The target is emptied so that partial output cannot be taken for data.
        p_Target.SetSize(0);
        throw EArchivingException(QStringLiteral("The archive entry could not be extracted"));
    }
}

// ---------------------------------------------------------------------------
// Parts

void TArchive::DOFileNameForSplitPart(QString &v_strName, int32_t p_nPartNum, TSplitPartType p_SplitType)
{
    const bool last = p_SplitType == spLast;
    if (last) {
        // The last part always gets the archive's own name; while zipping, its number is recorded
        // as the split count.
        v_strName = f_strSplitPath;
        if (f_objZipEngine->OperationMode() == omZip)
            f_nNumSplits = p_nPartNum;
    } else if (f_bPartialCopying) {
        if (p_nPartNum == 1) {
            // In a partial copy, part 1 is written under the archive's own name, because it is not
            // yet known whether a second part will follow.
            v_strName = f_strSplitPath;
        } else if (p_nPartNum == 2) {
            // The finished first part carries the archive's own name; it
            // becomes .z01 now that there is a second one.
            const QString first = EnginePartName(f_strSplitPath, 1);
            MoveReplacing(f_strSplitPath, first);
            f_strPrevSpanName = first;
            v_strName = EnginePartName(f_strSplitPath, 2);
        } else {
            v_strName = EnginePartName(f_strSplitPath, p_nPartNum);
        }
    } else {
        v_strName = EnginePartName(f_strSplitPath, p_nPartNum);
    }
    if (!last) {
        // Naming part n means n-1 parts are finished, and from part 2 on the previous part is
        // reported as created.
        f_nLastPartNum = p_nPartNum - 1;
        if (p_nPartNum != 1 && f_OnSpanCreated)
            f_OnSpanCreated(f_strPrevSpanName, f_nLastPartNum, false);
    }
    f_strPrevSpanName = v_strName;
    if (f_OnNewSpan) {
        int64_t size = 0;
        // When unzipping, a part counts as last once its number reaches f_nNumSplits; when
        // zipping, the engine's part type decides.
        if (f_objZipEngine->OperationMode() == omUnZip) {
            f_OnNewSpan(v_strName, size, p_nPartNum, p_nPartNum >= f_nNumSplits, false);
        } else {
            f_OnNewSpan(v_strName, size, p_nPartNum, last, false);
            // The handler chooses the size of the part it named.
            TMultiZipInfo &info = f_objZipEngine->MultiZipInfo();
            info.SetBlockSize(size);
            // The first-block size changes only for part 1 or for independent splits; otherwise
            // only the size of the following blocks is set.
            if (p_nPartNum == 1 || f_objZipEngine->IndepSplits())
                info.SetFirstBlockSize(size);
        }
    }
}

void TArchive::DOZipComplete(TObject *p_Sender, int32_t p_nFileCount)
{
    // Temporary archives, and calls made without a handler, report nothing.
    if (!f_OnSpanCreated || f_bCreatingTempArch)
        return;
    if (!p_Sender) {
        // A null sender reports the archive's own name as the last part, with f_nLastPartNum.
        f_OnSpanCreated(f_strSplitPath, f_nLastPartNum, true);
        return;
    }
    QString name = f_strSplitPath;
    // An archive that never split and ends without the marker is renamed to its first numbered
    // name, so "arch.zip" becomes "arch001.zip".
    if (f_nNumSplits == 0 && p_nFileCount != LastPartMarker) {
        const QString numbered = f_strSplitPath.left(f_strSplitPath.size() - 4) + QStringLiteral("001.zip");
        MoveReplacing(f_strSplitPath, numbered);
        name = numbered;
        f_strPrevSpanName = numbered;
    }
    f_OnSpanCreated(name, f_nNumSplits, p_nFileCount == LastPartMarker);
}

void TArchive::SetSplitSize(int64_t p_nSize)
{
    // Both the first block and the later blocks get the same size.
    const int64_t size = p_nSize == -1 ? int64_t(4294967295) : p_nSize;
    f_objZipEngine->MultiZipInfo().SetFirstBlockSize(size);
    f_objZipEngine->MultiZipInfo().SetBlockSize(size);
}

int64_t TArchive::GetSplitSize() const { return f_objZipEngine->MultiZipInfo().FirstBlockSize(); }

int32_t TArchive::Split(int64_t p_nSize, const QString &p_strNewArch)
{
    if (f_OnBeforeArchiveSplit)
        f_OnBeforeArchiveSplit();
    TZipWriter &e = *f_objZipEngine;
    e.SetMultiMode(mmBlocks);
    e.MultiZipInfo().SetFirstBlockSize(p_nSize);
    e.MultiZipInfo().SetBlockSize(p_nSize);
    e.SetDestDir(win::ExtractFileDir(p_strNewArch));
    e.Split(true);
    // The part count is the f_nLastPartNum that part naming left behind during the split, plus
    // one.
    f_nNumSplits = f_nLastPartNum + 1;
    return f_nNumSplits;
}

void TArchive::SplitIfNeeded(const QString &p_strArchive)
{
    const int64_t blockSize = f_objZipEngine->MultiZipInfo().BlockSize();
    // An archive no larger than the block size is left whole.
    if (blockSize >= GetFileSizeByName(p_strArchive))
        return;
    const QString folder = win::IncludeTrailingPathDelimiter(win::ExtractFileDir(p_strArchive));
    QString moved;
    // Names are tried until a free one comes up: the unique id, three upper-case hex digits from
    // 000 to FFE, then ".zip".
    do {
        moved = folder + GenerateUniqueId() +
                QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(4095), 3, 16, QLatin1Char('0')).toUpper() +
                QStringLiteral(".zip");
    } while (FileExistsLong(moved));
    ResetFileAttributes(p_strArchive);
    if (!MoveFileLong(p_strArchive, moved)) {
        const uint32_t error = win::GetLastError();
        throw EOSError(QStringLiteral("Unable to rename the zip file \"%1\" to \"%2\"").arg(p_strArchive, moved) +
                           win::SystemErrorText(error),
                       error);
    }
    // f_strSplitPath keeps the original name, so the parts are named after it while the engine
    // reads the moved file.
    f_strSplitPath = p_strArchive;
    f_objZipEngine->SetZipName(moved);
    try {
        Split(blockSize, moved);
    } catch (...) {
        // The archive is deleted only once every part is written: a split
        // that fails gives it its name back.
        f_objZipEngine->SetZipName(QString());
        // The original name is given back only when the moved file exists and nothing has taken
        // the original name.
        if (FileExistsLong(moved) && !FileExistsLong(p_strArchive))
            MoveFileLong(moved, p_strArchive);
        throw;
    }
}

void TArchive::GetFNameForIndSplitPart(QString &v_strName, int32_t nSplitNum, const QString &p_strZipName)
{
    f_strSplitPath = p_strZipName;
    QString number;
    // Split 0 keeps the zip name, split 1 takes the first numbered name built from it, and later
    // splits rebuild the base from the previous numbered part.
    if (nSplitNum == 0) {
        v_strName = p_strZipName;
    } else if (nSplitNum == 1) {
        GetSplitPartFileName(p_strZipName, 1, number, v_strName);
    } else {
        // p_strZipName is the previous numbered part: its number and ".zip"
        // come off before the next number goes on.
        const int cut = nSplitNum < 1000 ? 7 : (nSplitNum < 10000 ? 8 : 9);
        GetSplitPartFileName(p_strZipName.left(p_strZipName.size() - cut) + QStringLiteral(".zip"), nSplitNum,
                             number, v_strName);
    }
    f_strPrevSpanName = v_strName;
    f_nLastPartNum = nSplitNum;
}

// ---------------------------------------------------------------------------
// Partial copy

void TArchive::BeginCopyFromZips(bool p_bDynamicSplit, int64_t p_nSize)
{
    // A second Begin throws without changing any state.
    if (f_bPartialCopying)
        throw EArchivingException(QStringLiteral("A partial copy operation is already executed by this archive"));
    f_bPartialCopying = true;
    f_objZipEngine->SetMultiMode(p_bDynamicSplit ? mmBlocks : mmNone);
    // One memory stream serves every small file of the copy and is freed in EndCopyFromZips.
    f_MemStream = std::make_unique<TMemoryStream>();
    f_objZipEngine->BeginPartialZip(p_nSize);
}

void TArchive::CopyFileFromZips(const QString &p_strFName, const std::vector<TArchive *> &p_lstArchives)
{
    TZipSplitInfo info;
    // m_bIgnore keeps the start position, CRC and size limit from being passed to the engine, so
    // the file is added whole.
    info.m_bIgnore = true;
    info.m_nStartCRC = 0xFFFFFFFF;
    QString extracted;
    bool inMemory = false;
    uint32_t attribs = 0;
    uint32_t modified = 0;
    int64_t size = 0;
    int32_t added = 0;
    try {
        ExtractFileFromZipsInTemp(p_strFName, p_lstArchives, f_MemStream.get(), extracted, inMemory, attribs,
                                  modified, size);
        if (inMemory)
            added = AddFileToPartialZip(f_MemStream->Memory(), uint32_t(size), p_strFName, p_strFName, true, 0, 0,
                                        modified, attribs, info);
        else
            added = AddFileToPartialZip(nullptr, 0, extracted, p_strFName, false, 0, 0, modified, attribs, info);
    } catch (...) {
        // Only a file extracted to disk is deleted; the memory stream is kept for the next file.
        if (!inMemory && !extracted.isEmpty())
            DeleteFileLong(extracted);
        throw;
    }
    if (!inMemory && !extracted.isEmpty())
        DeleteFileLong(extracted);
    // Exactly one added entry counts as success.
    if (added != 1)
        throw EArchivingException(QStringLiteral("Cannot copy file \"%1\" to archive").arg(p_strFName));
}

int32_t TArchive::AddFileToPartialZip(const uint8_t *p_Buf, uint32_t p_nLen, const QString &p_strPath,
                                      const QString &p_strNameInZip, bool p_bMemory, int32_t p_nVersionID,
                                      int64_t p_nSize, uint32_t p_nLastModifiedDate, uint32_t p_nAttribs,
                                      TZipSplitInfo &v_SplitInfo)
{
    TZipWriter &e = *f_objZipEngine;
    f_bZipping = true;
    TZipSplitAddInfo add;
    add.m_bIgnore = v_SplitInfo.m_bIgnore;
    if (!add.m_bIgnore) {
        add.m_nStartPos = v_SplitInfo.m_nStartPos;
        add.m_nStartCRC = v_SplitInfo.m_nStartCRC;
        add.m_nMaxCompSize = v_SplitInfo.m_nMaxCompSize - 1;
    }
    f_strSplitPath = e.ZipName();
    int32_t added = 0;
    auto fail = [&](const QString &p_strMessage) {
        // When the path is blank, the engine's current file name names the failure.
        const QString path = p_strPath.trimmed().isEmpty() ? e.CurrFileName() : p_strPath;
        return EArchivingException(QStringLiteral("Cannot add file \"%1\" to \"%2\". \r\nZip error: %3")
                                       .arg(path, e.ZipName(), p_strMessage));
    };
    try {
        added = e.AddFileToPartialZip(p_Buf, p_nLen, p_strPath, p_strNameInZip, p_bMemory, p_nVersionID, p_nSize,
                                      p_nLastModifiedDate, p_nAttribs, add);
    } catch (const EUserCanceled &x) {
        throw EArchivingStopException(x.Message());
    } catch (const Exception &x) {
        throw fail(x.Message());
    } catch (const std::exception &x) {
        throw fail(QString::fromLocal8Bit(x.what()));
    }
    if (!add.m_bIgnore) {
        // The read size and running CRC go back into the caller's split info only when the split
        // fields were used.
        v_SplitInfo.m_nReadSize = add.m_nReadSize;
        v_SplitInfo.m_nStartCRC = add.m_nStartCRC;
    }
    return added;
}

void TArchive::EndCopyFromZips()
{
    if (!f_bPartialCopying)
        throw EArchivingException(QStringLiteral("No partian copy for this end of copy"));
    // The contents cache and the memory stream are released before the save.
    f_lstZipInfoChache.clear();
    f_MemStream.reset();
    // Parts are still named as a partial copy names them while the central
    // directory is written, so the flag drops only afterwards.
    struct TEndCopy {
        bool &flag;
        ~TEndCopy() { flag = false; }
    } end{f_bPartialCopying};
    try {
        f_objZipEngine->SavePartialZip();
    } catch (...) {
        // EndPartialZip also runs when the save fails, before the exception leaves.
        f_objZipEngine->EndPartialZip();
        throw;
    }
    f_objZipEngine->EndPartialZip();
}

// ---------------------------------------------------------------------------
// Contents cache and temporary extraction

const QHash<QString, int32_t> &TArchive::ChacheInfoOfZip(TArchive &p_objZip)
{
    // The cache holds one entry per archive name, upper-cased, and is built once. Later changes to
    // that archive are not seen until EndCopyFromZips clears the cache.
    const QString key = CaseKey(p_objZip.ZipFile());
    auto it = f_lstZipInfoChache.find(key);
    if (it == f_lstZipInfoChache.end()) {
        QHash<QString, int32_t> entries;
        for (int32_t i = 0; i < p_objZip.FileCount(); ++i) {
            const QString name = CaseKey(p_objZip.GetFileItem(i));
            // For a duplicate name, the first index is kept.
            if (!entries.contains(name))
                entries.insert(name, i);
        }
        it = f_lstZipInfoChache.insert(key, std::move(entries));
    }
    return it.value();
}

uint32_t TArchive::ChachedFileIndex(TArchive &p_objZip, const QString &p_strFileName)
{
    // A name shorter than three characters is never looked up and throws the not-located error. A
    // leading delimiter is removed, so "\dir\f.txt" is looked up as "dir\f.txt".
    if (p_strFileName.size() >= 3) {
        const QString name = p_strFileName.startsWith(win::PathDelim) ? p_strFileName.mid(1) : p_strFileName;
        const QHash<QString, int32_t> &entries = ChacheInfoOfZip(p_objZip);
        const auto it = entries.constFind(CaseKey(name));
        if (it != entries.constEnd())
            return uint32_t(it.value());
    }
    throw EArchivingException(
        QStringLiteral("File \"%1\" could not be located in archive \"%2\"").arg(p_strFileName, p_objZip.ZipFile()));
}

namespace {

// A temporary file name in the folder: a unique id, ".t" and two hex digits.
QString TempFileNameIn(const QString &p_strFolder)
{
    // Two upper-case hex digits from 00 to FE follow ".t".
    return win::IncludeTrailingPathDelimiter(p_strFolder) + GenerateUniqueId() + QStringLiteral(".t") +
           QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(255), 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString TArchive::GetTempFileName() const
{
    QString name;
    do {
        // New names are drawn until one names neither a file nor a folder.
        name = TempFileNameIn(f_strTempPath);
    } while (PathExistsLong(name));
    return name;
}

int TArchive::CreateTempFile(QString &v_strName) const
{
    // Extracted data may be decrypted data: a new file of its own (0600) in
    // the user's private temporary folder (0700), never in a shared one. Its
    // name is not one of the engine's temporary archives, which runs sweep
    // away when no one holds them: the file may be handed to the caller.
    const QString folder = PrivateTempFolder();
    // error starts as the current last error, so an empty private folder still has an error to
    // report.
    uint32_t error = win::GetLastError();
    // At most 19 names are tried, and an empty folder goes straight to the throw.
    for (int attempt = 0; !folder.isEmpty() && attempt < 19; ++attempt) {
        v_strName = TempFileNameIn(folder);
        const int handle = CreatePrivateFile(v_strName);
        if (handle >= 0)
            return handle;
        error = win::GetLastError();
    }
    // The name is cleared before the throw, so a caller that deletes on failure deletes nothing.
    v_strName.clear();
    throw EFCreateError(QStringLiteral("Cannot create a temporary file. %1").arg(win::TrimmedSysErrorMessage(error)));
}

namespace {

// A temporary file opened by CreateTempFile, closed when the holder goes.
class TTempFile
{
public:
    explicit TTempFile(int p_nHandle) : f_Stream(p_nHandle) {}
    // Only the handle is closed; the file stays on disk.
    ~TTempFile() { TFileStream::CloseFile(f_Stream.Handle()); }
    TTempFile(const TTempFile &) = delete;
    TTempFile &operator=(const TTempFile &) = delete;
    THandleStream &Stream() { return f_Stream; }

private:
    THandleStream f_Stream;
};

} // namespace

void TArchive::ExtractEntryToStream(TArchive &p_objZip, int32_t p_nIndex, TStream &p_Target)
{
    // The engine reports a wrong password, a bad checksum or data cut short
    // by its count, not by an exception.
    if (p_objZip.f_objZipEngine->UnZipToStreamByIndex(&p_Target, p_nIndex) != 1)
        throw EArchivingException(QStringLiteral("File \"%1\" could not be extracted from \"%2\"")
                                      .arg(p_objZip.f_objZipEngine->FullName(p_nIndex), p_objZip.ZipFile()));
}

void TArchive::ExtractFileFromZipsInTemp(const QString &p_strFileName, const std::vector<TArchive *> &p_lstArchives,
                                         TMemoryStream *p_objMemStream, QString &v_strExtractedFileName,
                                         bool &v_bInMemory, uint32_t &v_nAttribs, uint32_t &v_nLastModif,
                                         int64_t &v_nFileSize)
{
    v_strExtractedFileName.clear();
    v_bInMemory = false;
    v_nAttribs = 0;
    v_nLastModif = 0;
    v_nFileSize = 0;
    TInt64List indexes;
    // Every archive must hold the file, and ChachedFileIndex throws otherwise. The sizes add up
    // because the file is its pieces in archive order.
    for (TArchive *zip : p_lstArchives) {
        const uint32_t index = ChachedFileIndex(*zip, p_strFileName);
        v_nFileSize += zip->GetUncompressedSize(int32_t(index));
        indexes.Add(index);
    }
    // Each piece overwrites the attributes and date, so those of the last archive remain.
    auto takeHeader = [&](TArchive &zip, int32_t index) {
        const TZipHeaderInfo *entry = zip.f_objZipEngine->Entry(index);
        v_nAttribs = entry->external_file_attributes();
        v_nLastModif = entry->last_mod_file_date_time();
    };
    auto startCopy = [&](TArchive &zip) {
        if (f_OnStartCopy)
            f_OnStartCopy(zip.ZipFile(), 0);
    };

    // With at most 4194304 bytes in total and a stream given, the pieces go back to back into
    // memory. Pieces of 1 MB and 2 MB start at 0 and at 1 MB.
    if (v_nFileSize <= MaxInMemoryFileSize && p_objMemStream) {
        v_bInMemory = true;
        // The stream only grows, so its size can exceed the file, and the caller reads v_nFileSize
        // bytes.
        if (p_objMemStream->Size() < v_nFileSize)
            p_objMemStream->SetSize(v_nFileSize);
        p_objMemStream->SetPosition(0);
        int64_t place = 0;
        for (size_t i = 0; i < p_lstArchives.size(); ++i) {
            TArchive &zip = *p_lstArchives[i];
            const int32_t index = int32_t(indexes.GetItem(int(i)));
            takeHeader(zip, index);
            startCopy(zip);
            const int64_t size = zip.GetUncompressedSize(index);
            if (size > 0) {
                uint8_t *at = p_objMemStream->Memory() + place;
                // The buffer length is this piece's size during the call and returns to 0
                // afterwards.
                zip.f_objZipEngine->SetBufferLength(int32_t(size));
                const int32_t done = zip.f_objZipEngine->UnZipToBufferByIndex(at, index, false);
                zip.f_objZipEngine->SetBufferLength(0);
                if (done != 1)
                    throw EArchivingException(QStringLiteral("wrong calculated size"));
            }
            place += size;
        }
        return;
    }

    QString fileName;
    // Larger files, or calls without a stream, go to a private temporary file.
    TTempFile file(CreateTempFile(fileName));
    QString stagingName;
    std::unique_ptr<TTempFile> staging;
    // Cleanup closes and deletes the staging file on every way out. The result file is closed by
    // its holder but deleted only on failure.
    struct Cleanup {
        QString &name;
        std::unique_ptr<TTempFile> &stream;
        ~Cleanup()
        {
            stream.reset();
            if (!name.isEmpty())
                DeleteFileLong(name);
        }
    } cleanStaging{stagingName, staging};
    try {
        // With several archives, each piece is extracted into the staging file, appended to the
        // result, and the staging file is then emptied for the next piece.
        if (p_lstArchives.size() > 1)
            staging = std::make_unique<TTempFile>(CreateTempFile(stagingName));
        for (size_t i = 0; i < p_lstArchives.size(); ++i) {
            TArchive &zip = *p_lstArchives[i];
            const int32_t index = int32_t(indexes.GetItem(int(i)));
            startCopy(zip);
            takeHeader(zip, index);
            if (!staging) {
                ExtractEntryToStream(zip, index, file.Stream());
            } else {
                THandleStream &s = staging->Stream();
                ExtractEntryToStream(zip, index, s);
                s.SetPosition(0);
                if (s.Size() > 0)
                    CopyStreamChecked(file.Stream(), s, fileName, s.Size());
                s.SetSize(0);
            }
        }
    } catch (...) {
        DeleteFileLong(fileName);
        throw;
    }
    // The name is handed out only on success, and the file stays on disk for the caller.
    v_strExtractedFileName = fileName;
}

void TArchive::ExtractFileInTemp(const QString &p_strFileName, QString &v_strExtractedFileName)
{
    v_strExtractedFileName.clear();
    const int32_t index = GetFileIndex(p_strFileName);
    // An entry that is not found throws before any file is made.
    if (index < 0)
        throw Exception(QStringLiteral("File \"%1\" does not exists in \"%2\"")
                            .arg(p_strFileName, f_objZipEngine->ZipName()));
    // A name ending in the delimiter is a folder entry, for which a new empty folder named "QZT"
    // plus a unique id is made instead of extracting data.
    if (p_strFileName.endsWith(win::PathDelim)) {
        // A folder entry becomes a new folder in the private temporary
        // folder.
        const QString folder = PrivateTempFolder();
        if (folder.isEmpty())
            throw EFCreateError(QStringLiteral("Cannot create a temporary folder. %1")
                                    .arg(win::TrimmedSysErrorMessage(win::GetLastError())));
        const QString name = folder + win::PathDelim + QStringLiteral("QZT") + GenerateUniqueId();
        uint32_t error = 0;
        if (!ForceDirectoriesLong(name, error))
            throw EFCreateError(
                QStringLiteral("Cannot create folder \"%1\". %2").arg(name, win::TrimmedSysErrorMessage(error)));
        v_strExtractedFileName = name;
        return;
    }
    QString name;
    bool created = false;
    try {
        TTempFile file(CreateTempFile(name));
        // created is set only once the file exists, so a failed creation, which already cleared
        // the name, deletes nothing.
        created = true;
        ExtractEntryToStream(*this, index, file.Stream());
    } catch (...) {
        // The file is of no use to the caller once the entry failed.
        if (created)
            DeleteFileLong(name);
        throw;
    }
    v_strExtractedFileName = name;
}
