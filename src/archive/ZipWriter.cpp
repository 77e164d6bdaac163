/*
 * Writes zip archives through one run, RunZipOperation: adding files, caller streams or memory
 * buffers, deleting entries, saving edited names and dates, and rebuilding damaged archives. A run
 * writes straight to the destination when nothing must be kept, otherwise to a temporary file.
 * MergeExisting copies kept old entries, replacing or deleting those the file list names, and the
 * remaining lines are then zipped. The central directory follows, then a flush, and only then does
 * the new archive take the old one's place. New entries go to two lists: tmpfiles sorted by name
 * for lookups, and tmpfiles2, which owns them in write order and becomes the entry list on
 * success.
 */
#include "archive/ZipWriter.h"

#include "archive/OutputBatch.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipUI.h"
#include "platform/FileApi.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"

#include <QDateTime>

namespace {

constexpr int MSG_INDEX_RANGE = 179;
constexpr int MSG_USER_ABORTED = 181;
constexpr int MSG_USER_CANCELED_ZIP = 187;
constexpr int MSG_FIX_TITLE = 188;
constexpr int MSG_FIX_FILTER = 189;
// Chunk size for copying kept entries; progress events and the message pump run once per chunk.
constexpr int64_t COPY_STEP = 65536;


// Keeps the trailing backslash: "C:\a\b.txt" gives "C:\a\", and a path with no backslash gives
// empty.
QString FolderOf(const QString &p_strPath)
{
    const qsizetype cut = p_strPath.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? QString() : p_strPath.left(cut + 1);
}


// Restores a value when the scope ends, also on an exception.
template<class T>
class ScopedValue
{
public:
    ScopedValue(T &v_Target, T p_Old) : f_Target(v_Target), f_Old(p_Old) {}
    ~ScopedValue() { f_Target = f_Old; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &f_Target;
    T f_Old;
};

// The extra fields of an old local header that a copy carries over: all
// except those the header writer writes from the entry's own records
// (zip64, AES, Unicode path), so none of them ends up twice. A truncated
// field at the end is dropped.
QByteArray CarriedLocalExtra(const QByteArray &p_Extra)
{
    QByteArray out;
    const auto *d = reinterpret_cast<const uint8_t *>(p_Extra.constData());
    qsizetype i = 0;
    // Each field is a little-endian tag and size followed by that many bytes, so a field of size 5
    // takes 9 bytes and the next starts 9 bytes on.
    while (i + 4 <= p_Extra.size()) {
        const uint16_t tag = uint16_t(d[i] | (d[i + 1] << 8));
        const qsizetype size = d[i + 2] | (d[i + 3] << 8);
        if (i + 4 + size > p_Extra.size())
            break;
        if (tag != 0x0001 && tag != 0x9901 && tag != 0x7075)
            out.append(p_Extra.mid(i, 4 + size));
        i += 4 + size;
    }
    return out;
}

// Little-endian: 0x08074B50 becomes the bytes 50 4B 07 08.
void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

} // namespace

// Detail text given to the checked copies that move kept entries, so their read and write errors
// name this step.
const QString &TZipWriter::MovingFilesText()
{
    static const QString text = QStringLiteral("While moving files");
    return text;
}

// With no backslash, lastIndexOf gives -1 and the whole path is returned; a path ending in a
// backslash gives empty.
QString TZipWriter::FileNameOfPath(const QString &p_strPath)
{
    return p_strPath.mid(p_strPath.lastIndexOf(QLatin1Char('\\')) + 1);
}

// ---------------------------------------------------------------------------
// Lifetime and settings

TZipWriter::TZipWriter() = default;

TZipWriter::~TZipWriter()
{
    mfile.reset();
    f_OwnIFile.reset();
    f_OwnZFile.reset();
}

// Reader settings are always taken; the writer's options and events only when the source is itself
// a writer, otherwise they stay as they were.
void TZipWriter::Assign(const TZipReader &Source)
{
    TZipReader::Assign(Source);
    const auto *w = dynamic_cast<const TZipWriter *>(&Source);
    if (!w)
        return;
    FPackLevel = w->FPackLevel;
    FRecurse = w->FRecurse;
    FDispose = w->FDispose;
    FStorePaths = w->FStorePaths;
    FRelativePaths = w->FRelativePaths;
    FStoreVolumes = w->FStoreVolumes;
    FZipAction = w->FZipAction;
    FCheckDiskLabels = w->FCheckDiskLabels;
    FMultiMode = w->FMultiMode;
    FMultiZipInfo.Assign(w->FMultiZipInfo);
    FStore83Names = w->FStore83Names;
    FTempPath = w->FTempPath;
    FSkipIfArchiveBitNotSet = w->FSkipIfArchiveBitNotSet;
    FResetArchiveBitOnZip = w->FResetArchiveBitOnZip;
    FExcludeList = w->FExcludeList;
    FNoCompressList = w->FNoCompressList;
    FPreserveStubs = w->FPreserveStubs;
    FAddDirEntriesOnRecurse = w->FAddDirEntriesOnRecurse;
    FOnStartZip = w->FOnStartZip;
    FOnStartZipInfo = w->FOnStartZipInfo;
    FOnEndZip = w->FOnEndZip;
    FOnDisposeFile = w->FOnDisposeFile;
    FOnDeleteEntry = w->FOnDeleteEntry;
    FOnNoSuchFile = w->FOnNoSuchFile;
    FOnZipComplete = w->FOnZipComplete;
    FOnUpdate = w->FOnUpdate;
    FOnFileUpdateInSplit = w->FOnFileUpdateInSplit;
}

// The reader's disk-label and multi-part settings are taken from FMultiZipInfo, which holds them
// for the writer.
void TZipWriter::Loaded()
{
    TZipReader::Loaded();
    TZipReader::SetCheckDiskLabels(FMultiZipInfo.CheckDiskLabels());
    TZipReader::SetMultiMode(FMultiZipInfo.MultiMode());
}

void TZipWriter::SetZipName(const QString &Value)
{
    // Names are compared exactly: "A.zip" and "a.zip" are two files here.
    if (Value != FZipName)
        TZipReader::SetZipName(Value);
}

// Turning paths off also turns off volumes and relative paths, which need them; turning them on
// changes nothing else.
void TZipWriter::SetStorePaths(bool v)
{
    FStorePaths = v;
    if (!v) {
        FStoreVolumes = false;
        FRelativePaths = false;
    }
}

// Relative paths need stored paths and recursion, so setting it turns both on; clearing it leaves
// them as they are.
void TZipWriter::SetRelativePaths(bool v)
{
    FRelativePaths = v;
    if (v) {
        FStorePaths = true;
        FRecurse = true;
    }
}

// Volumes need stored paths, so setting it turns them on.
void TZipWriter::SetStoreVolumes(bool v)
{
    FStoreVolumes = v;
    if (v)
        FStorePaths = true;
}

void TZipWriter::SetZipStage(TZipStage p_Stage)
{
    FZipStage = p_Stage;
    if (FOnChangeStage)
        FOnChangeStage(this, p_Stage);
}

// Builds the folder part stored for a source path; e.g. with paths and no volumes, "C:\data\a.txt"
// gives "data\" and "\\srv\sh\x\f" gives "x\".
QString TZipWriter::StoredFolder(const QString &p_strPath) const
{
    const bool folderEntry = p_strPath.endsWith(QLatin1Char('\\'));
    if (!FStorePaths) {
        // A folder entry has no file name, so without its own folder it
        // would be stored without any name: it keeps its last component.
        if (!folderEntry)
            return QString();
        // E.g. the folder entry "C:\a\b\" is stored as "b\".
        return FileNameOfPath(p_strPath.chopped(1)) + QLatin1Char('\\');
    }
    QString folder = FolderOf(p_strPath);
    // A path ending in two delimiters keeps just one of them.
    if (folder.endsWith(QLatin1String("\\\\")))
        folder.chop(1);
    if (FRelativePaths) {
        for (const QString &r : FRelativePathList) {
            // Only the first prefix that matches, compared without case, is removed, so with
            // nested prefixes the list order decides which one.
            if (!r.isEmpty() && folder.startsWith(r, Qt::CaseInsensitive)) {
                folder = folder.mid(r.size());
                break;
            }
        }
    }
    if (!FStoreVolumes) {
        if (folder.size() >= 2 && folder[1] == QLatin1Char(':')) {
            folder = folder.mid(2);
        } else if (folder.startsWith(QLatin1String("\\\\"))) {
            // A share: the server and share names are its volume.
            const qsizetype server = folder.indexOf(QLatin1Char('\\'), 2);
            const qsizetype share = server < 0 ? -1 : folder.indexOf(QLatin1Char('\\'), server + 1);
            folder = share < 0 ? QString() : folder.mid(share);
        }
        // Stored names are relative: no leading delimiter survives.
        while (folder.startsWith(QLatin1Char('\\')))
            folder.remove(0, 1);
    }
    return folder;
}

// Empty when no temp path is set or it is not an existing folder; callers receive that empty name
// as it is.
QString TZipWriter::TempFolder() const
{
    return !FTempPath.isEmpty() && DirectoryExistsLP(FTempPath) ? FTempPath : QString();
}

// Each "|"-separated mask is tried against the upper-cased last name of the path with trailing
// delimiters removed, so a folder entry is tested by its own name; e.g. "*.PNG" matches
// "C:\p\A.PNG".
bool TZipWriter::MatchesCompressionFilter(const QString &p_strPath) const
{
    const QString filter = FCompressionFilter.trimmed();
    if (filter.isEmpty())
        return false;
    QString path = p_strPath;
    while (path.endsWith(QLatin1Char('\\')))
        path.chop(1);
    const QString name = FileNameOfPath(path).toUpper();
    for (const QString &mask : filter.split(QLatin1Char('|'))) {
        if (!mask.isEmpty() && win::MatchesFindPattern(mask.trimmed(), name))
            return true;
    }
    return false;
}

// The cancel flag is cleared before throwing, so it is not left set after the exception.
[[noreturn]] void TZipWriter::RaiseUserAborted()
{
    CancelOperation = false;
    throw EUserCanceled(ZipMessageText(MSG_USER_ABORTED) + QStringLiteral(" (") + FZipName + QLatin1Char(')'));
}

// ---------------------------------------------------------------------------
// Operations

int32_t TZipWriter::Zip(int64_t p_nTotalUncompSize)
{
    // Busy comes back when the block ends even if the run throws; the completion event fires only
    // after a run that returned.
    const bool oldBusy = SetBusy(true);
    int32_t result = 0;
    {
        ScopedValue<bool> restoreBusy(FBusy, oldBusy);
        // This total is what the start event reports to the caller.
        f_nTotalUncompressedSize = p_nTotalUncompSize;
        result = RunZipOperation();
    }
    if (FOnZipComplete)
        FOnZipComplete(this, result);
    return result;
}

// The Finish guard runs on return and on exceptions: it frees a handed-over stream, clears the
// stream state and closes the archive, swallowing errors from the close.
int32_t TZipWriter::ZipFromStream(TStream *theStream, const QString &FName, bool FreeStreamWhenDone)
{
    // A blank name or no stream returns 0 with nothing changed.
    if (FName.trimmed().isEmpty() || !theStream)
        return 0;
    FFreeStream = FreeStreamWhenDone;
    CancelOperation = false;
    StopOperation = false;
    StreamZipping = true;
    ZipStream = theStream;
    theStream->Seek(0, soBeginning);
    FFilesList = QStringList{FName};
    struct Finish {
        TZipWriter *w;
        ~Finish()
        {
            w->StreamZipping = false;
            // A stream handed over is freed also when the run failed.
            if (w->FFreeStream)
                delete w->ZipStream;
            w->ZipStream = nullptr;
            w->FFreeStream = false;
            try {
                w->CloseZip();
            } catch (...) { // NOLINT(bugprone-empty-catch): closing only releases a read stream
            }
        }
    } finish{this};
    return Zip(theStream->Size());
}

// Same shape as ZipFromStream for a memory block the caller keeps owning; a blank name, a null
// buffer or a non-positive Amount returns 0.
int32_t TZipWriter::ZipFromBuffer(const uint8_t *Buffer, int64_t Amount, const QString &FName)
{
    if (FName.trimmed().isEmpty() || Amount <= 0 || !Buffer)
        return 0;
    MemZipping = true;
    // The writer only reads through these.
    MemBuffer = const_cast<uint8_t *>(Buffer);
    CurrMem = MemBuffer;
    MemLen = Amount;
    MemLeft = Amount;
    f_bMemOwned = false;
    FFilesList = QStringList{FName};
    struct Finish {
        TZipWriter *w;
        ~Finish()
        {
            w->MemZipping = false;
            w->MemBuffer = nullptr;
            w->CurrMem = nullptr;
            w->MemLen = 0;
            w->MemLeft = 0;
            try {
                w->CloseZip();
            } catch (...) { // NOLINT(bugprone-empty-catch): closing only releases a read stream
            }
        }
    } finish{this};
    return Zip(Amount);
}

// Counts the listed lines and sums the sizes of listed files found on disk, for progress; lines
// ending in a delimiter are folders and add no size, and a missing file adds nothing.
void TZipWriter::ExpandFilesList(int32_t &NumFiles, int64_t &TotalBytes)
{
    f_nTotalUncompressedSize = 0;
    f_nTotalBytesDone = 0;
    FilenameSize = 0;
    if (FZipAction == zaFreshen)
        Sort(ByName);
    for (const QString &line : std::as_const(FFilesList)) {
        if (!line.endsWith(QLatin1Char('\\'))) {
            win::WIN32_FIND_DATAW fd;
            const win::FindHandle h = win::FindFirstFileW(line, fd);
            if (h != win::INVALID_HANDLE_VALUE) {
                win::FindClose(h);
                // E.g. a hidden file (attribute 2) whose mask lacks bit 2 adds no size.
                const uint32_t attrs = fd.dwFileAttributes & ~uint32_t(win::FILE_ATTRIBUTE_DIRECTORY);
                // An attribute outside the search mask hides the file from
                // the size pass, as a search with that mask would.
                if ((attrs & 0x7 & ~FFileAttrMask) == 0)
                    f_nTotalUncompressedSize += SearchRecSize(fd.nFileSizeHigh, fd.nFileSizeLow);
            }
        }
        if (MultiMode() != mmNone && FStorePaths)
            FilenameSize += line.size() - 2;
    }
    NumFiles = int32_t(FFilesList.size());
    TotalBytes = f_nTotalUncompressedSize;
}

// When entries are selected, the file list is dropped so the selection decides; otherwise
// MergeExisting deletes the entries the listed names match. Deleting is cleared on leaving, even
// on an exception.
int32_t TZipWriter::DeleteEntries()
{
    if (FNumSelected > 0)
        FFilesList.clear();
    Deleting = true;
    ScopedValue<bool> restore(Deleting, false);
    return RunZipOperation();
}

// Does nothing without edits; otherwise a run with an empty file list rewrites every kept entry
// under its edited header, and the result is read back.
void TZipWriter::SaveModifiedZipFile()
{
    if (!ecrec.Modified())
        return;
    FFilesList.clear();
    RunZipOperation();
    ecrec.SetModified(false);
    ReadZip();
}

// Rebuilds an archive from its readable entries: it reads the archive with Fixing set and checks
// each entry, then runs a copy into OutputFile or a file the user picks. Finally the writer is
// pointed at the new file.
int32_t TZipWriter::FixZip(const QString &InputFile, const QString &OutputFile)
{
    try {
        // Without an input file, the current name is kept only when entries are loaded and the
        // archive is marked bad; otherwise it becomes its folder followed by "?".
        if (!InputFile.isEmpty())
            SetZipName(InputFile);
        else if (Count() == 0 || !ZipIsBad)
            SetZipName(FolderOf(FZipName) + QLatin1Char('?'));
        Fixing = true;
        ScopedValue<bool> restoreFixing(Fixing, false);
        ReadZip();
        for (int32_t i = 0; i < Count(); ++i)
            GetFileIsOK(i);
    } catch (const EUserCanceled &) {
        // A cancel while reading or checking ends with 0 and no output.
        return 0;
    }
    SaveNewName = OutputFile;
    if (SaveNewName.isEmpty()) {
        QString dir = FolderOf(FZipName);
        // The dialog opens in the archive's folder when that exists, else in "C:\".
        if (dir.isEmpty() || !DirectoryExistsLP(dir))
            dir = QStringLiteral("C:\\");
        SaveNewName = ZipUI().OpenFileDialog(ZipMessageText(MSG_FIX_TITLE), ZipMessageText(MSG_FIX_FILTER), dir);
        if (SaveNewName.isEmpty())
            return 0;
    }
    // The emptied file list makes the run copy kept entries only; it comes back afterwards, also
    // on failure, and SaveNewName is cleared either way.
    const QStringList saved = FFilesList;
    FFilesList.clear();
    int32_t result = 0;
    try {
        result = RunZipOperation();
    } catch (...) {
        FFilesList = saved;
        SaveNewName.clear();
        throw;
    }
    FFilesList = saved;
    const QString newName = SaveNewName;
    SaveNewName.clear();
    // On success the writer names the rebuilt archive.
    SetZipName(newName);
    return result;
}

// Probes the edited list with the stored folder (given a trailing delimiter) and file name a
// source path would get, none for a folder entry. Each entry is compared ByName in turn; the
// result is -1 when there is no list or no match.
int32_t TZipWriter::GetFileIndex(const QString &p_strFile)
{
    if (!sortfiles || sortfiles->Count() == 0)
        return -1;
    TZipHeaderInfo probe;
    QString folder = StoredFolder(p_strFile);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('\\');
    // A folder entry gets an empty file name, so it matches by its folder alone.
    probe.SetPathAndFile(folder, p_strFile.endsWith(QLatin1Char('\\')) ? QString() : FileNameOfPath(p_strFile));
    for (int32_t i = 0; i < sortfiles->Count(); ++i) {
        if (TSortedZip::CompareEntries(ByName, sortfiles->Item(i), &probe) == 0)
            return i;
    }
    return -1;
}

// Raises EListError naming the index and archive for any index outside the sorted list.
TZipHeaderInfo *TZipWriter::EditedEntry(int32_t Index) const
{
    if (!sortfiles || Index < 0 || Index >= sortfiles->Count())
        throw EListError(ZipMessageText(MSG_INDEX_RANGE).replace(QLatin1String("%d"), QString::number(Index))
                         + QStringLiteral(" (") + FZipName + QLatin1Char(')'));
    return sortfiles->Item(Index);
}

void TZipWriter::SetFilename(int32_t Index, const QString &Value)
{
    TZipHeaderInfo *e = EditedEntry(Index);
    if (e->filename() != Value) {
        e->Setfilename(Value);
        ecrec.SetModified(true);
    }
}

void TZipWriter::SetPathname(int32_t Index, const QString &Value)
{
    TZipHeaderInfo *e = EditedEntry(Index);
    QString v = Value;
    // A non-empty folder gets a trailing delimiter before the comparison, so "docs" on an entry
    // already in "docs\" marks nothing.
    if (!v.isEmpty() && !v.endsWith(QLatin1Char('\\')))
        v += QLatin1Char('\\');
    if (e->directory() != v) {
        e->Setdirectory(v);
        ecrec.SetModified(true);
    }
}

// Marks the archive modified even when the stamp does not change.
void TZipWriter::SetDateTime(int32_t Index, double DT)
{
    TZipHeaderInfo *e = EditedEntry(Index);
    e->Setlast_mod_file_date_time(DateTimeToDosDateTime(DT));
    ecrec.SetModified(true);
}

// ---------------------------------------------------------------------------
// The run

void TZipWriter::OpenOutput()
{
    // For an archive stream, a temporary run writes into an owned memory stream that
    // ReplaceOldArchive later copies into the caller's stream; a direct run writes into the
    // caller's stream itself.
    if (ArchiveIsStream) {
        if (UsingTempFile) {
            f_OwnZFile = std::make_unique<TMemoryStream>();
            zfile = f_OwnZFile.get();
        } else {
            zfile = theZipFile;
        }
        WriteSFXStub();
        return;
    }
    if (MultiMode() != mmNone)
        tmpZipName = FirstPartName();
    // Write-through only where the retries need a write error at the write:
    // on a network file system, and for the parts of a split archive, each
    // closed where the next one starts. Elsewhere the archive is written
    // with plain writes and flushed once, before it is called good
    // (CloseOutputChecked).
    const bool bWriteThrough = MultiMode() != mmNone
                               || IsOnNetworkFileSystem(win::ExtractFileDir(tmpZipName), win::ReadMountTable());
    auto archive = std::make_unique<TLFNFileStream>(tmpZipName, fmCreate, FFlushFilesOnClose, FBufferedStreamSize,
                                                    false, nullptr, false, nullptr, uint32_t(FRetryCnt),
                                                    uint32_t(FRetrySleep), bWriteThrough);
    // Plain writes go on their way to the disk at once, so that the flush
    // at the end has little left to wait for.
    archive->StartWriteBackEarly();
    f_OwnZFile = std::move(archive);
    zfile = f_OwnZFile.get();
    // A temporary archive takes its final name by a rename, which flushes
    // the folder itself.
    if (!UsingTempFile)
        NoteNewName(tmpZipName);
    WriteSFXStub();
}

// Steps 4 to 7 of a run: the dispose list, the start event, the output
// (directly, or a temporary file when an archive exists), the lists of new
// entries (p_Order ByName refuses equal names) and the new end record.
void TZipWriter::OpenRunOutput(TZipSortMode p_Order)
{
    // The dispose list exists only with FDispose; later steps test whether it exists, not the
    // flag.
    if (FDispose)
        f_lstDisposeFiles = std::make_unique<QStringList>();
    // The start event gets an empty end record and can stop the run before any output exists,
    // ending it with EUserCanceled; deletions and empty lists skip it.
    if (!Deleting && !FFilesList.isEmpty() && FOnStartZipInfo) {
        TEndCentral empty;
        bool stop = false;
        FOnStartZipInfo(this, int32_t(FFilesList.size()), f_nTotalUncompressedSize, empty, stop);
        if (stop)
            throw EUserCanceled(ZipMessageText(MSG_USER_CANCELED_ZIP) + QStringLiteral(" (") + FZipName
                                + QLatin1Char(')'));
    }

    f_lstNewNameFolders.clear();
    f_lstSplitParts.clear();
    // Temporary files that killed runs left go first: in the temp folder,
    // and beside the archive, where a replacement across file systems
    // builds its copy (there only those their records prove: the folder is
    // the user's).
    if (!ArchiveIsStream) {
        RemoveStaleTempFiles(TempFolder());
        RemoveRecordedLeftovers(win::ExtractFileDir(FinalLinkTarget(FZipName)));
    }

    // Output goes straight to its destination when nothing must be kept: an empty or absent
    // archive stream, a file archive that does not exist yet, or a multi-part run. E.g. adding to
    // an existing archive takes the temporary path.
    const bool streamEmpty = !ArchiveIsStream || !theZipFile || theZipFile->Size() == 0;
    const bool direct = streamEmpty && (ArchiveIsStream || !ZipFileExists(FZipName) || MultiMode() != mmNone);
    if (direct) {
        UsingTempFile = false;
        if (!ArchiveIsStream)
            tmpZipName = FZipName;
        OpenOutput();
    } else {
        UsingTempFile = true;
        // The old archive and its list first: the new end record starts
        // from the old one.
        OpenZip();
        Sort(ByNone);
        if (!ArchiveIsStream) {
            // The temporary name is tied to f_TempLock, which the run later releases or uses to
            // remove the file.
            tmpZipName = MakeTempFileName(TempFolder(), f_TempLock);
            if (tmpZipName.isEmpty())
                throw EZipException(QStringLiteral("Cannot create a temporary file in \"%1\". %2")
                                        .arg(TempFolder(), win::SystemErrorText(win::GetLastError()).trimmed()));
        }
        OpenOutput();
    }

    // Room for every listed line plus every old entry.
    const int32_t room = int32_t(FFilesList.size()) + Count();
    tmpfiles = std::make_unique<TSortedZip>(p_Order == ByName ? dupError : dupAccept);
    // tmpfiles only indexes; tmpfiles2 owns the records, which KeepZippedEntry and MergeExisting
    // hand to both.
    tmpfiles->SetDestroyObjects(false);
    tmpfiles->SetSortMode(p_Order);
    tmpfiles->SetCapacity(room);
    tmpfiles2 = std::make_unique<TSortedZip>(dupAccept);
    tmpfiles2->SetCapacity(room);
    tmpecrec = std::make_unique<TEndCentral>();
    // When old entries are carried or edited, the new end record starts from the old one, its
    // comment loaded first if unread, with entry counts reset for this run to add up.
    if (UsingTempFile || ecrec.Modified()) {
        if (!ecrec.IsCommentLoaded() && ecrec.ZipHasComment() && theZipFile)
            ZipComment();
        *tmpecrec = ecrec;
        tmpecrec->Setnum_entries(0);
        tmpecrec->Setnum_entries_this_disk(0);
        tmpecrec->SetModified(false);
    }
}

void TZipWriter::ZipCallerStreams(const std::function<void()> &p_AddLine)
{
    f_strNextFile.clear();
    for (;;) {
        IFile = ZipStream;
        p_AddLine();
        if (FFreeStream) {
            delete ZipStream;
            ZipStream = nullptr;
        }
        IFile = nullptr;
        if (!FOnGetNextStream)
            break;
        FFilesList.clear();
        TStream *next = nullptr;
        FOnGetNextStream(this, next, f_strNextFile);
        if (!next)
            break;
        // Each next stream is rewound before it is zipped.
        next->Seek(0, soBeginning);
        ZipStream = next;
        FFilesList.append(f_strNextFile);
    }
}

int32_t TZipWriter::RunZipOperation()
{
    int32_t count = 0;
    f_nCurrentIndex = 0;
    CancelOperation = false;
    StopOperation = false;
    // With neither an archive name nor an archive stream there is nothing to write to, and 0 is
    // returned.
    if (FZipName.trimmed().isEmpty() && !theZipFile)
        return 0;

    const bool oldBusy = SetBusy(true);
    CurrentDisk = 0;
    const TZipSortMode oldSort = FSortMode;
    const bool oldKeep = FKeepZipOpen;
    // The archive stays open for the whole run; finishing puts the caller's setting back.
    FKeepZipOpen = true;
    // The run works in stored order; the caller's sort comes back after success here, or in
    // finishing after a failure.
    Sort(ByNone);
    const TOperationMode oldMode = SetOperationMode(omZip);
    tmpZipName.clear();
    UsingTempFile = false;
    bool ok = false;

    // Restores what the run changed; it runs on both paths, after the success steps or after the
    // failure cleanup.
    auto finishing = [&]() {
        // The temporary archive has its final name or is gone by now.
        f_TempLock.Release();
        FKeepZipOpen = oldKeep;
        tmpfiles.reset();
        tmpecrec.reset();
        tmpfile_info.reset();
        f_lstDisposeFiles.reset();
        mfile.reset();
        ReleaseInput();
        ReleaseWholeInputBuffers();
        if (!ok) {
            Sort(oldSort);
        }
        CloseZip();
        FBusy = oldBusy;
        FFilesList.clear();
        FOperationMode = oldMode;
        SetZipStage(zsIdle);
    };

    try {
        OpenRunOutput(ByName);

        if (MultiMode() != mmNone)
            PrepareMultiPart();

        if (UsingTempFile)
            MergeExisting(count);

        if (!Deleting && !FFilesList.isEmpty()) {
            if (StreamZipping) {
                ZipCallerStreams([&] { AddListedFile(0, count); });
            } else {
                const int32_t lines = int32_t(FFilesList.size());
                for (int32_t n = 0; n < lines; ++n)
                    AddListedFile(n, count);
            }
        }

        // Central directory and end record.
        WriteCentralAndEnd();
        // A file archive is flushed and closed before anything treats it as good; an archive
        // stream stays open for the replace step.
        if (!ArchiveIsStream)
            CloseOutputChecked();
        // The folders of new names are flushed after the archive file itself.
        FlushNewNames();
        ok = true;
        FinishSuccess();
        if (MultiMode() != mmNone)
            FinishMultiPart();
        Sort(oldSort);
    } catch (...) {
        // Working state goes first, so the partial output can be dropped and finishing can restore
        // the rest.
        tmpfiles2.reset();
        tmpfile_info.reset();
        mfile.reset();
        ReleaseInput();
        // The unfinished output is released with its buffered bytes discarded, not written.
        DropOutput();
        // A temporary archive is dropped whenever the run fails, also after
        // its directory was written (the replace step may fail); a new
        // archive written in place only when it was not finished. Made
        // through a link, it is the file where the link leads that goes,
        // and the link stays.
        if (UsingTempFile)
            f_TempLock.RemoveFile();
        else if (!tmpZipName.isEmpty() && !ArchiveIsStream && !ok && ZipFileExists(tmpZipName))
            win::DeleteFileW(FinalLinkTarget(tmpZipName));
        try {
            finishing();
        } catch (...) { // NOLINT(bugprone-empty-catch): the run's own error is the one to report
        }
        throw;
    }
    finishing();
    // A stream archive's new directory is read back from the stream after the run.
    if (ArchiveIsStream && theZipFile && theZipFile->Size() > 0)
        ReadCentralDirectory(theZipFile);
    return count;
}

void TZipWriter::FinishSuccess()
{
    const QString name = FZipName;
    // A self-extractor goes to its own file; the component keeps the
    // archive it had.
    if (UsingTempFile) {
        // The old archive is cleared from the reader before it is replaced, and its name is set
        // again afterwards.
        if (!ArchiveIsStream && !CreatingSFX)
            ClearZip();
        ReplaceOldArchive(name);
        if (!ArchiveIsStream && !CreatingSFX)
            TZipReader::SetZipName(name);
    }
    f_OwnZFile.reset();
    zfile = nullptr;
    if (f_lstDisposeFiles)
        DisposeFiles();
    // A self-extractor run keeps the old entry list and end record; only the disk count and final
    // progress are set.
    if (CreatingSFX) {
        tmpfiles2.reset();
        FNumDisks = CurrentDisk + 1;
        if (FOnTotalPercentDone)
            FOnTotalPercentDone(this, 100);
        return;
    }

    // The new end record and the write-order list become the archive's state, unsorted.
    ecrec = *tmpecrec;
    DropList();
    files = std::move(tmpfiles2);
    files->SetSortMode(ByNone);
    sortfiles = files.get();
    FSortMode = ByNone;
    // The entries kept from the old archive stand at new offsets.
    MarkEntryRanges(-1);
    if (!ArchiveIsStream) {
        const int64_t dos = GetFileDosTime(FZipName);
        double when = 0;
        // A negative result from GetFileDosTime converts a fixed packed value instead of the
        // file's time.
        DosDateTimeToDateTime(uint32_t(dos < 0 ? (1u << 21) | (1u << 16) : dos), when);
        filesDate = when;
        RememberArchiveStamp();
    }
    FNumDisks = CurrentDisk + 1;
    if (FOnTotalPercentDone)
        FOnTotalPercentDone(this, 100);
}

// A stream archive receives a copy of the memory archive; a file archive is replaced by renaming
// or copying the temporary file to SaveNewName when FixZip set one, else to p_strArchive, at the
// end of any link.
void TZipWriter::ReplaceOldArchive(const QString &p_strArchive)
{
    if (ArchiveIsStream) {
        // The archive stream stays the caller's object: the new archive is
        // copied into it.
        CloseArchiveStream();
        // The caller's stream is emptied, filled with the whole new archive from its start and
        // left rewound.
        theZipFile->SetSize(0);
        theZipFile->Seek(0, soBeginning);
        zfile->Seek(0, soBeginning);
        CopyStreamChecked(*theZipFile, *zfile, MovingFilesText(), zfile->Size());
        theZipFile->Seek(0, soBeginning);
        return;
    }
    // The old archive stays until the new one has taken its name; an
    // archive reached through a link is replaced where the link leads.
    RenameOrCopyFile(tmpZipName, FinalLinkTarget(SaveNewName.isEmpty() ? p_strArchive : SaveNewName));
    // Left only by a copy across file systems.
    f_TempLock.RemoveFile();
}

void TZipWriter::CloseOutputChecked()
{
    // Only a buffered file stream is flushed to the medium; an exception from the flush reaches
    // the run's catch before the replace step.
    if (auto *file = dynamic_cast<TBufferedFileStream *>(f_OwnZFile.get()))
        file->FlushToMedium();
    f_OwnZFile.reset();
    zfile = nullptr;
}

void TZipWriter::DropOutput()
{
    // The buffered bytes are thrown away, not written, since this output is being abandoned.
    if (auto *file = dynamic_cast<TBufferedFileStream *>(f_OwnZFile.get()))
        file->DiscardBuffer();
    f_OwnZFile.reset();
    zfile = nullptr;
}

void TZipWriter::NoteNewName(const QString &p_strName)
{
    // Made through a link, the new name is where the link leads: that
    // folder holds it, not the link's.
    const QString folder = win::ExtractFileDir(FinalLinkTarget(p_strName));
    // Each folder is held once however many new names it receives.
    if (!f_lstNewNameFolders.contains(folder))
        f_lstNewNameFolders.append(folder);
}

void TZipWriter::FlushNewNames()
{
    // The list is taken out before flushing, so it is empty afterwards even if a flush throws.
    for (const QString &folder : std::exchange(f_lstNewNameFolders, QStringList()))
        FlushFolder(folder);
}

void TZipWriter::DisposeFiles()
{
    // Each zipped or up-to-date source file is deleted unless FOnDisposeFile sets skip.
    for (const QString &line : std::as_const(*f_lstDisposeFiles)) {
        bool skip = false;
        if (FOnDisposeFile)
            FOnDisposeFile(this, line, skip);
        if (!skip)
            win::DeleteFileW(line);
    }
    f_lstDisposeFiles.reset();
}

// Zips one list line into a fresh header record; true when ZipOneFile wrote it, after which
// KeepZippedEntry files the record.
bool TZipWriter::AddListedFile(int32_t n, int32_t &v_nCount)
{
    f_nCurrentIndex = n;
    const QString line = FFilesList.value(n);
    tmpfile_info = NewHeaderInfo();
    const int32_t oldLevel = FPackLevel;
    // The filter's pack level applies to this line only; the saved level comes back when the
    // function ends.
    ScopedValue<int32_t> restoreLevel(FPackLevel, oldLevel);
    if (MatchesCompressionFilter(line))
        FPackLevel = FCompressFilterPackLevel;
    if (!ZipOneFile(line)) {
        tmpfile_info.reset();
        return false;
    }
    KeepZippedEntry(line, v_nCount);
    return true;
}

void TZipWriter::KeepZippedEntry(const QString &p_strLine, int32_t &v_nCount)
{
    // The same record goes into both lists; only tmpfiles2 takes ownership, through release.
    tmpfiles->AddObject(tmpfile_info.get());
    tmpfiles2->AddObject(tmpfile_info.release());
    ++v_nCount;
    tmpecrec->Setnum_entries(tmpecrec->num_entries() + 1);
    tmpecrec->Setnum_entries_this_disk(tmpecrec->num_entries_this_disk() + 1);
    if (f_lstDisposeFiles && !StreamZipping && !MemZipping)
        f_lstDisposeFiles->append(p_strLine);
}

void TZipWriter::MergeExisting(int32_t &v_nCount)
{
    for (int32_t Index = 0; files && Index < files->Count(); ++Index) {
        TZipHeaderInfo *src = files->Item(Index);
        // With FPreserveStubs, the bytes before the first entry's offset are copied first so they
        // stay in front of the entries.
        if (Index == 0 && src->relative_offset() > 0 && FPreserveStubs) {
            theZipFile->Seek(0, soBeginning);
            CopyStreamChecked(*zfile, *theZipFile, MovingFilesText(), int64_t(src->relative_offset()));
        }
        // Entries whose FileIsOK is 2 are not carried over.
        if (src->FileIsOK() == 2)
            continue;
        // An unloaded comment is loaded first so the copy carries it, and the item is fetched
        // again after the load.
        if (src->HasComment() && !src->IsCommentLoaded()) {
            FileComment(Index);
            src = files->Item(Index);
        }
        auto e = std::make_unique<TZipHeaderInfo>(*src);
        e->SetOEMConvert(FOEMConvert);

        bool keep = true;
        // A selected entry in a delete run goes unless FOnDeleteEntry skips it, and each removal
        // counts toward the result.
        if (Deleting && e->Selected()) {
            e->SetSelected(false);
            bool skip = false;
            if (FOnDeleteEntry)
                FOnDeleteEntry(this, e->FullName(), skip);
            if (!skip) {
                keep = false;
                ++v_nCount;
            }
        } else if (!FFilesList.isEmpty() && !FFilesAreUnique) {
            // Each line is compared, lowercased, with the entry's full name: as the line would be
            // stored, or as given for deletions. FFilesAreUnique skips this search.
            const QString entryName = e->FullName().toLower();
            for (int32_t i = 0; i < FFilesList.size(); ++i) {
                // A cancel is checked before each comparison.
                if (CancelOperation) {
                    CancelOperation = false;
                    throw EUserCanceled(ZipMessageText(MSG_USER_ABORTED) + QLatin1Char('(') + FZipName
                                        + QLatin1Char(')'));
                }
                const QString line = FFilesList[i];
                const QString stored = Deleting ? line : StoredFolder(line) + FileNameOfPath(line);
                if (stored.toLower() != entryName)
                    continue;
                bool replace = StreamZipping || MemZipping || Deleting || FZipAction == zaReplace;
                // Without forced replacement, only a file newer than the entry replaces it; an
                // older or equal one leaves the entry as it is.
                if (!replace)
                    replace = GetFileModifiedTime(line) > DosDateTimeToDateTime(e->last_mod_file_date_time());
                // An up-to-date file keeps its entry and is still queued for disposal. TotalMinus
                // and TotalPlus adjust the total by its disk size and the entry's compressed size,
                // and its line leaves the list so it is not zipped again.
                if (!replace) {
                    if (f_lstDisposeFiles)
                        f_lstDisposeFiles->append(line);
                    win::WIN32_FIND_DATAW fd;
                    const win::FindHandle h = win::FindFirstFileW(line, fd);
                    if (h != win::INVALID_HANDLE_VALUE) {
                        win::FindClose(h);
                        const int64_t onDisk = SearchRecSize(fd.nFileSizeHigh, fd.nFileSizeLow);
                        f_nTotalUncompressedSize = TotalPlus(TotalMinus(f_nTotalUncompressedSize, uint64_t(onDisk)),
                                                             e->compressed_size());
                    }
                    FFilesList.removeAt(i);
                } else if (StopOperation) {
                    // A stop request drops the line and keeps the old entry.
                    FFilesList.removeAt(i);
                } else if (Deleting) {
                    bool skip = false;
                    if (FOnDeleteEntry)
                        FOnDeleteEntry(this, e->FullName(), skip);
                    if (!skip) {
                        keep = false;
                        ++v_nCount;
                    }
                    FFilesList.removeAt(i);
                } else {
                    if (FOnUpdate)
                        FOnUpdate(this, uaReplacing, Index);
                    // A replacement that could not be written (the file
                    // vanished, could not be opened or was skipped) leaves
                    // the old entry in the archive rather than losing it.
                    keep = !AddListedFile(i, v_nCount);
                    // The line is removed only after AddListedFile has read it by index i.
                    FFilesList.removeAt(i);
                }
                // The search ends at the first line that matches this entry.
                break;
            }
        }
        if (!keep)
            continue;
        if (FOnUpdate)
            FOnUpdate(this, uaKeeping, Index);
        CopyExistingEntry(*e);
        tmpfiles->AddObject(e.get());
        tmpfiles2->AddObject(e.release());
        tmpecrec->Setnum_entries(tmpecrec->num_entries() + 1);
        tmpecrec->Setnum_entries_this_disk(tmpecrec->num_entries_this_disk() + 1);
    }
}

// Reads the old local header only for its extra fields, then writes a new header from the entry's
// records plus the carried extras, followed by the compressed data in chunks. When the descriptor
// is kept, a new data descriptor closes the entry.
void TZipWriter::CopyExistingEntry(TZipHeaderInfo &v_Entry)
{
    TStream &in = *theZipFile;
    in.Seek(int64_t(v_Entry.relative_offset()), soBeginning);
    uint8_t raw[local_file_header::SIZE];
    in.ReadBuffer(raw, local_file_header::SIZE);
    local_file_header lh;
    lh.Decode(raw);
    // A wrong signature at the entry's offset raises EBadZipFile naming the entry and the archive.
    if (lh.Signature != ZipSignatures().Local)
        throw EBadZipFile(QStringLiteral("Local header of \"%1\" not found (%2)").arg(v_Entry.FullName(), FZipName));
    // The old name is skipped; the new header writes the entry's own name.
    in.Seek(lh.filename_length, soCurrent);
    QByteArray extra(lh.extra_field_length, Qt::Uninitialized);
    if (!extra.isEmpty())
        in.ReadBuffer(extra.data(), extra.size());
    const QByteArray carried = CarriedLocalExtra(extra);
    // The entry's local extra length becomes the carried bytes, which are written right after its
    // header.
    v_Entry.SetLextra_field_length(uint16_t(carried.size()));

    // A classic-encrypted entry with a data descriptor checks its password
    // against the time, not the CRC: it keeps the descriptor.
    const bool keepDescriptor =
        v_Entry.HasDescriptor() && v_Entry.Encrypted() && v_Entry.compression_method() != ZIP_METHOD_AES;
    // Otherwise the descriptor flag is cleared and no descriptor follows the data.
    if (!keepDescriptor)
        v_Entry.Setgeneral_purpose_bit_flag(v_Entry.general_purpose_bit_flag() & ~ZIP_FLAG_DESCRIPTOR);
    v_Entry.SaveLocalToStream(*zfile);
    if (!carried.isEmpty())
        zfile->WriteBuffer(carried.constData(), carried.size());

    const int64_t total = int64_t(v_Entry.compressed_size());
    int64_t done = 0;
    while (done < total) {
        // E.g. an entry of 150000 bytes is copied in steps of 65536, 65536 and 18928; the file
        // percentage is reported before each step is counted.
        const int64_t step = std::min<int64_t>(COPY_STEP, total - done);
        SetZipStage(zsMovingFiles);
        CopyStreamChecked(*zfile, in, MovingFilesText(), step);
        if (FOnFilePercentDone)
            FOnFilePercentDone(this, PercentOf(done, total), total);
        done += step;
        if (FOnTotalPercentDone) {
            f_nTotalBytesDone += step;
            FOnTotalPercentDone(this, PercentOf(f_nTotalBytesDone, FTotalFilesSize));
        }
        if (FDoProcessMessages)
            ZipUI().PumpMessages();
    }
    // Signature, CRC and the two sizes, each size capped at 0xFFFFFFFF, 16 bytes in all.
    if (keepDescriptor) {
        uint8_t dd[16];
        PutU32(dd, 0x08074B50);
        PutU32(dd + 4, v_Entry.crc32());
        PutU32(dd + 8, uint32_t(std::min<uint64_t>(v_Entry.compressed_size(), 0xFFFFFFFFu)));
        PutU32(dd + 12, uint32_t(std::min<uint64_t>(v_Entry.uncompressed_size(), 0xFFFFFFFFu)));
        zfile->WriteBuffer(dd, sizeof dd);
    }
}
