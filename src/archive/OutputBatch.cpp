#include "archive/OutputBatch.h"

#include "archive/BufferedFileStream.h"
#include "archive/ZipTools.h"
#include "common/FileUtils.h"
#include "platform/WinError.h"

#include <QHash>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr int32_t c_nMostFiles = 8192;
constexpr size_t c_nFlushThreads = 16;
// Batches of fewer files are flushed file by file only: their flushes run
// at once anyway, and a flush of the whole file system would also wait for
// other programs' data.
constexpr size_t c_nFileSystemSyncFiles = c_nFlushThreads;

// Runs p_Do(0) .. p_Do(p_nCount - 1) on up to c_nFlushThreads threads at
// once. Each flush ends with a cache flush of the device; flushes issued
// together share one, where one after another each waits for its own (a
// few milliseconds each on a busy disk).
template<class F>
void ForEachAtOnce(size_t p_nCount, const F &p_Do)
{
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i = next++; i < p_nCount; i = next++)
            p_Do(i);
    };
    std::vector<std::thread> threads;
    const size_t nThreads = std::min(p_nCount, c_nFlushThreads);
    for (size_t t = 1; t < nThreads; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break; // the threads there are do the work, this one included
        }
    }
    work();
    for (std::thread &t : threads)
        t.join();
}

QString WithoutTrailingDelimiters(QString s)
{
    while (s.size() > 1 && s.endsWith(QLatin1Char('\\')) && !s.endsWith(QLatin1String(":\\")))
        s.chop(1);
    return s;
}

// The folder holding a file or folder; a drive's root keeps its delimiter.
// Empty when there is none.
QString ParentOf(const QString &p_strPath)
{
    const qsizetype nCut = p_strPath.lastIndexOf(QLatin1Char('\\'));
    if (nCut <= 0)
        return QString();
    QString parent = p_strPath.left(nCut);
    if (parent.endsWith(QLatin1Char(':')))
        parent += QLatin1Char('\\');
    return parent;
}

// A flush the file or folder cannot take (a pipe, a device, a file system
// without folder flushes) is no loss of data.
bool FlushedOrUnflushable(bool p_bOk, uint32_t p_nError)
{
    return p_bOk || p_nError == win::ERROR_INVALID_PARAMETER;
}

// Whether the name still leads to the file behind the handle, so that a
// file another entry or program has put there since is never removed.
bool NameLeadsTo(const QString &p_strFileName, int p_nHandle)
{
    QByteArray native;
    uint32_t nError = 0;
    struct stat byHandle {}, byName {};
    return win::MapToNativePath(p_strFileName, native, nError) && ::fstat(p_nHandle, &byHandle) == 0
        && ::lstat(native.constData(), &byName) == 0 && byHandle.st_dev == byName.st_dev
        && byHandle.st_ino == byName.st_ino;
}

// Renames a file over another in one step (the old one keeps its name until
// the new one has it).
bool MoveFileOver(const QString &p_strFrom, const QString &p_strTo, uint32_t &v_nError)
{
    QByteArray from, to;
    if (!win::MapToNativePath(p_strFrom, from, v_nError) || !win::MapToNativePath(p_strTo, to, v_nError))
        return false;
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    v_nError = win::ErrnoToError(errno);
    return false;
}

} // namespace

int32_t TOutputBatch::BatchFiles()
{
    // The handles held must leave the process room for its other files;
    // a quarter of the soft limit does with the usual limit of 1,024.
    struct rlimit lim {};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY)
        return c_nMostFiles;
    return int32_t(std::clamp<rlim_t>(lim.rlim_cur / 4, 1, c_nMostFiles));
}

TOutputBatch::TOutputBatch() : f_Calls(BufferedFileCalls()), f_nBatchFiles(BatchFiles()) {}

TOutputBatch::~TOutputBatch()
{
    // A replacement that was never flushed has not taken its name: the
    // existing file stays, and so must no temporary file.
    for (THeld &h : f_Held) {
        if (!h.strTempName.isEmpty())
            Discard(h);
        f_Calls->Close(h.nHandle);
    }
}

void TOutputBatch::Discard(THeld &h)
{
    const QString &strName = h.strTempName.isEmpty() ? h.strFileName : h.strTempName;
    if (NameLeadsTo(strName, h.nHandle))
        DeleteFileLong(strName);
    h.lock.Release();
}

bool IsOnNetworkFileSystem(const QString &p_strFolder, const QList<win::MountEntry> &p_Mounts)
{
    QByteArray native;
    uint32_t nError = 0;
    if (!win::MapToNativePath(p_strFolder, native, nError))
        return false;
    // The mount the folder really lies on, whatever links lead there.
    if (char *real = ::realpath(native.constData(), nullptr)) {
        native = real;
        std::free(real);
    }
    return win::IsNetworkLocation(p_Mounts, native);
}

bool TOutputBatch::WritesThrough(const QString &p_strFolder)
{
    const auto it = f_WritesThrough.constFind(p_strFolder);
    if (it != f_WritesThrough.constEnd())
        return it.value();
    if (!f_bMountsRead) {
        f_Mounts = win::ReadMountTable();
        f_bMountsRead = true;
    }
    const bool bNetwork = IsOnNetworkFileSystem(p_strFolder, f_Mounts);
    f_WritesThrough.insert(p_strFolder, bNetwork);
    return bNetwork;
}

void TOutputBatch::NoteFolder(const QString &p_strFolder)
{
    if (p_strFolder.isEmpty() || f_FolderSet.contains(p_strFolder))
        return;
    f_FolderSet.insert(p_strFolder);
    f_Folders.append(p_strFolder);
}

void TOutputBatch::MakeFolders(const QString &p_strFolder)
{
    // Each folder made gives its parent a new name. One that could not be
    // made (a name too long, a file in the way) gives none, nor do the
    // folders below it: their parents are not there to be flushed.
    QStringList missing;
    QString strFolder = WithoutTrailingDelimiters(p_strFolder);
    while (!strFolder.isEmpty() && !DirectoryExistsLP(strFolder)) {
        const QString strParent = ParentOf(strFolder);
        if (strParent.size() >= strFolder.size())
            break;
        missing.prepend(strFolder);
        strFolder = strParent;
    }
    if (missing.isEmpty())
        return;
    ForceDirectoriesLP(p_strFolder);
    for (const QString &strMade : std::as_const(missing)) {
        if (!DirectoryExistsLP(strMade))
            break;
        NoteFolder(ParentOf(strMade));
    }
}

void TOutputBatch::Keep(TBufferedFileStream &p_Stream, const QString &p_strFileName, int64_t p_nSize)
{
    if (p_Stream.WritesThrough())
        return;
    const int nHandle = p_Stream.ReleaseHandle();
    f_Held.push_back({nHandle, p_strFileName, QString(), TTempFileLock(), false});
    f_nHeldBytes += std::max<int64_t>(p_nSize, 0);
    NoteFolder(ParentOf(p_strFileName));
}

void TOutputBatch::KeepReplacing(TBufferedFileStream &p_Stream, const QString &p_strTempName, TTempFileLock &&p_Lock,
                                 const QString &p_strFileName, int64_t p_nSize)
{
    const bool bDurable = p_Stream.WritesThrough();
    const int nHandle = p_Stream.ReleaseHandle();
    f_Held.push_back({nHandle, p_strFileName, p_strTempName, std::move(p_Lock), bDurable});
    f_nHeldBytes += std::max<int64_t>(p_nSize, 0);
    ++f_nHeldLocks;
    NoteFolder(ParentOf(p_strFileName));
}

bool TOutputBatch::Full() const
{
    // A replacement holds its lock's descriptor as well.
    return int32_t(f_Held.size()) + f_nHeldLocks >= f_nBatchFiles || f_nHeldBytes >= c_nBatchBytes;
}

std::vector<char> TOutputBatch::SyncFileSystems(const std::vector<THeld> &p_Held)
{
    // One write-back of each file system the batch lies on writes the data
    // of all its files in one go and commits their metadata together, where
    // the files' own flushes would each wait for a commit and a flush of the
    // medium of their own. Where it succeeded on a file system whose
    // write-back reaches the medium, each file's data are there: what is
    // left is each file's own write-back error, which a wait for its
    // write-back reports. Elsewhere (the write-back failed, or a FUSE file
    // system may not pass it on) each file is still flushed on its own,
    // mostly finding its data written already, so every failure stays the
    // failure of its file.
    std::vector<char> covered(p_Held.size(), 0);
    QHash<dev_t, bool> done;
    for (size_t i = 0; i < p_Held.size(); ++i) {
        struct stat st {};
        if (::fstat(p_Held[i].nHandle, &st) != 0)
            continue;
        auto it = done.constFind(st.st_dev);
        if (it == done.constEnd()) {
            uint32_t nError = 0;
            const bool bWhole = f_Calls->SyncFileSystem(p_Held[i].nHandle, nError)
                                && f_Calls->WritesBackWhole(p_Held[i].nHandle);
            it = done.insert(st.st_dev, bWhole);
        }
        covered[i] = it.value();
    }
    return covered;
}

QList<TOutputBatch::TFailure> TOutputBatch::FlushFiles()
{
    QList<TFailure> failures;
    std::vector<THeld> held;
    held.swap(f_Held);
    f_nHeldBytes = 0;
    f_nHeldLocks = 0;
    const std::vector<char> covered =
        held.size() >= c_nFileSystemSyncFiles ? SyncFileSystems(held) : std::vector<char>(held.size(), 0);
    std::vector<uint32_t> errors(held.size(), 0);
    std::vector<char> flushed(held.size(), 0);
    ForEachAtOnce(held.size(), [&](size_t i) {
        flushed[i] = held[i].bDurable
                     || (covered[i] ? f_Calls->CheckWrittenBack(held[i].nHandle, errors[i])
                                    : f_Calls->DataSync(held[i].nHandle, errors[i]));
    });
    // In the order the files were done: of two entries with one name the
    // later one ends up under it, as when each was written in place.
    for (size_t i = 0; i < held.size(); ++i) {
        THeld &h = held[i];
        uint32_t nError = errors[i];
        bool bOk = FlushedOrUnflushable(flushed[i], nError);
        // A replacement takes the name only with its data on the medium.
        if (bOk && !h.strTempName.isEmpty() && !MoveFileOver(h.strTempName, h.strFileName, nError))
            bOk = false;
        if (!bOk) {
            // As after a failed write: the file goes, its data is not sure.
            Discard(h);
            failures.append({h.strFileName, nError, false});
        }
        h.lock.Release();
        f_Calls->Close(h.nHandle);
    }
    return failures;
}

QList<TOutputBatch::TFailure> TOutputBatch::FlushAll()
{
    QList<TFailure> failures = FlushFiles();
    QStringList folders;
    // Names on a network share are the server's to keep.
    for (const QString &strFolder : std::exchange(f_Folders, QStringList()))
        if (!WritesThrough(strFolder))
            folders << strFolder;
    f_FolderSet.clear();
    std::vector<uint32_t> errors(size_t(folders.size()), 0);
    std::vector<char> flushed(size_t(folders.size()), 0);
    ForEachAtOnce(errors.size(), [&](size_t i) { flushed[i] = f_Calls->SyncFolder(folders[qsizetype(i)], errors[i]); });
    for (size_t i = 0; i < errors.size(); ++i) {
        // A folder that could not be made holds no name to keep.
        const bool bGone = errors[i] == win::ERROR_PATH_NOT_FOUND || errors[i] == win::ERROR_FILE_NOT_FOUND;
        if (!FlushedOrUnflushable(flushed[i], errors[i]) && !bGone)
            failures.append({folders[qsizetype(i)], errors[i], true});
    }
    return failures;
}
