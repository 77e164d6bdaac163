/*
 * Long-path file helpers map each Windows-style name to a native path through NativeOf, then query
 * or create it with stat, lstat, pathconf and mkdir, leaving failures in the win last-error value.
 * CopyStreamChecked copies between streams in chunks of at most 64 KiB and turns a short write
 * into an EWriteError that names the file when the stream type gives one. PumpMessages runs either
 * a pump installed with SetMessagePump, held under a mutex, or Qt's own event processing.
 */
#include "archive/ZipTools.h"

#include "archive/BlockFileStream.h"
#include "archive/ZipFileUtils.h"
#include "common/FileUtils.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// g_PumpLock guards g_Pump; an empty g_Pump means PumpMessages falls back to Qt's event loop.
QMutex g_PumpLock;
std::function<bool()> g_Pump;

// The native form of a name's long-path form; false with the last error set.
bool NativeOf(const QString &p_strName, QByteArray &v_native)
{
    uint32_t nError = 0;
    // The mapping's error goes into the last-error value, so callers read it with GetLastError as
    // after a failed system call.
    if (!win::MapToNativePath(AddLongPathPrefix(p_strName), v_native, nError)) {
        win::SetLastError(nError);
        return false;
    }
    return true;
}

QString WithoutTrailingDelimiter(const QString &p_strPath)
{
    QString s = p_strPath;
    if (s.endsWith(QLatin1Char('\\')))
        s.chop(1);
    return s;
}

// The folder part of a path without its trailing delimiter ("C:\a\b" gives
// "C:\a", "C:\a" gives "C:").
QString ParentOf(const QString &p_strPath)
{
    // A path with neither delimiter gives an empty parent, because lastIndexOf returns -1 and
    // left(0) is empty.
    const qsizetype i = std::max(p_strPath.lastIndexOf(QLatin1Char('\\')), p_strPath.lastIndexOf(QLatin1Char(':')));
    return WithoutTrailingDelimiter(p_strPath.left(i + 1));
}

// The longest name the file system at a native path takes: that of its
// nearest folder that exists.
qsizetype NameLimitAt(QByteArray p_native)
{
    // Walks up one folder per pass: "/a/b/c" tries "/a/b", then "/a", then "/", where truncating
    // to at least 1 byte keeps the root.
    for (;;) {
        const qsizetype nCut = p_native.lastIndexOf('/');
        if (nCut < 0)
            return NAME_MAX;
        p_native.truncate(std::max<qsizetype>(nCut, 1));
        errno = 0;
        const long nLimit = ::pathconf(p_native.constData(), _PC_NAME_MAX);
        if (nLimit >= 0)
            return qsizetype(nLimit);
        // pathconf returning -1 without setting errno means the file system sets no limit; with
        // errno set, usually a missing folder, the loop tries the parent.
        if (errno == 0)
            return std::numeric_limits<qsizetype>::max(); // no limit
        if (p_native == "/")
            return NAME_MAX;
    }
}

} // namespace

// A positive size is reserved up front, then the position is rewound so writes start at offset 0.
TZipMemStream::TZipMemStream(int64_t p_nInitialSize)
{
    if (p_nInitialSize > 0) {
        SetSize(p_nInitialSize);
        SetPosition(0);
    }
}

// Always throws: the file name comes from a long-name or block stream, and any other stream gets
// the generic message.
void RaiseStreamWriteError(TStream *p_Stream, uint32_t p_nError, const QString &p_strDetail)
{
    QString strFileName;
    if (const auto *pLfn = dynamic_cast<const TLFNFileStream *>(p_Stream))
        strFileName = pLfn->FileNameLP();
    else if (const auto *pBlock = dynamic_cast<const TBlockFileStream *>(p_Stream))
        strFileName = pBlock->FileNameGiven();
    const QString strSys = win::TrimmedSysErrorMessage(p_nError);
    if (!strFileName.isEmpty())
        throw EWriteError(QStringLiteral("Cannot write file \"%1\"\r\n%2 (%3)").arg(strFileName, strSys, p_strDetail));
    throw EWriteError(QStringLiteral("Stream write error.\r\n%1 (%2)").arg(strSys, p_strDetail));
}

// A count of 0 means the whole source from its start. The buffer is clamped to 1..65536 bytes, so
// 100000 bytes go as 65536 then 34464.
int64_t CopyStreamChecked(TStream &p_Dest, TStream &p_Source, const QString &p_strDetail, int64_t p_nCount)
{
    if (p_nCount == 0) {
        p_Source.SetPosition(0);
        p_nCount = p_Source.Size();
    }
    const int32_t nBufSize = static_cast<int32_t>(std::clamp<int64_t>(p_nCount, 1, 65536));
    std::vector<uint8_t> buf(static_cast<size_t>(nBufSize));
    int64_t nLeft = p_nCount;
    while (nLeft > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(nLeft, nBufSize));
        p_Source.ReadBuffer(buf.data(), n);
        if (p_Dest.Write(buf.data(), n) != n)
            RaiseStreamWriteError(&p_Dest, win::GetLastError(), p_strDetail);
        nLeft -= n;
    }
    return p_nCount;
}

// A folder counts as missing with ERROR_FILE_NOT_FOUND; every outcome also sets the last-error
// value.
bool FileExistsLP(const QString &p_strName, uint32_t &v_nError)
{
    QByteArray native;
    if (!NativeOf(p_strName, native)) {
        v_nError = win::GetLastError();
        return false;
    }
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        v_nError = win::SetLastErrorFromErrno();
        return false;
    }
    v_nError = S_ISDIR(st.st_mode) ? win::ERROR_FILE_NOT_FOUND : win::ERROR_SUCCESS;
    win::SetLastError(v_nError);
    return !S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a symbolic link to a folder is not a folder here;
// DirectoryExistsFollowLinks below follows it.
bool DirectoryExistsLP(const QString &p_strName)
{
    QByteArray native;
    struct stat st {};
    return NativeOf(WithoutTrailingDelimiter(p_strName), native) && ::lstat(native.constData(), &st) == 0 &&
           S_ISDIR(st.st_mode);
}

bool DirectoryExistsFollowLinks(const QString &p_strName)
{
    QByteArray native;
    struct stat st {};
    return NativeOf(p_strName, native) && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A name that cannot be mapped is not judged here: it returns true with v_nError left at success.
bool PathFitsLP(const QString &p_strName, uint32_t &v_nError)
{
    v_nError = win::ERROR_SUCCESS;
    QByteArray native;
    if (!NativeOf(p_strName, native))
        return true;
    // The system takes no path of PATH_MAX bytes or more, its terminating
    // zero counted; a folder that deep cannot be made, nor a file opened.
    bool bFits = native.size() < PATH_MAX;
    if (bFits) {
        qsizetype nLongest = 0;
        // Measures the longest component between '/' separators.
        for (qsizetype nFrom = 0; nFrom < native.size();) {
            qsizetype nTo = native.indexOf('/', nFrom);
            if (nTo < 0)
                nTo = native.size();
            nLongest = std::max(nLongest, nTo - nFrom);
            nFrom = nTo + 1;
        }
        // Names up to NAME_MAX bytes are what file systems take; only a
        // longer one asks the file system for its own limit.
        bFits = nLongest <= NAME_MAX || nLongest <= NameLimitAt(native);
    }
    if (!bFits)
        v_nError = win::ERROR_FILENAME_EXCED_RANGE;
    return bFits;
}

bool CreateDirLP(const QString &p_strName)
{
    QByteArray native;
    if (!NativeOf(WithoutTrailingDelimiter(p_strName), native))
        return false;
    // mkdir fails when the folder already exists; the requested mode 0777 is reduced by the
    // process umask.
    if (::mkdir(native.constData(), 0777) != 0) {
        win::SetLastErrorFromErrno();
        return false;
    }
    return true;
}

// Recursion stops at paths under 3 characters or at an existing folder: "C:\a\b" creates "C:\a"
// first, whose parent "C:" counts as present.
bool ForceDirectoriesLP(const QString &p_strPath)
{
    if (p_strPath.isEmpty())
        return false;
    const QString strPath = WithoutTrailingDelimiter(p_strPath);
    if (strPath.size() < 3 || DirectoryExistsLP(strPath))
        return true;
    const QString strParent = ParentOf(strPath);
    if (strParent == strPath)
        return true;
    return ForceDirectoriesLP(strParent) && CreateDirLP(strPath);
}

void ForceDirectoriesQuiet(const QString &p_strPath)
{
    // Callers go on and meet the missing folder at their next step, which
    // reports it with the file it concerns.
    ForceDirectoriesLP(p_strPath);
}

void SetMessagePump(std::function<bool()> p_Pump)
{
    QMutexLocker lock(&g_PumpLock);
    g_Pump = std::move(p_Pump);
}

// The pump is copied under the lock and run outside it, so a pump may call SetMessagePump without
// deadlocking on the mutex, which is not recursive.
bool PumpMessages()
{
    std::function<bool()> pump;
    {
        QMutexLocker lock(&g_PumpLock);
        pump = g_Pump;
    }
    if (pump)
        return pump();
    QCoreApplication *app = QCoreApplication::instance();
    // Without an installed pump, events are processed only on the application's thread; the result
    // is whether the application is closing down.
    if (!app || app->thread() != QThread::currentThread())
        return false;
    QCoreApplication::processEvents();
    return QCoreApplication::closingDown();
}
