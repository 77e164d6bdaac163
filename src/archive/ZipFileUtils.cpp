#include "archive/ZipFileUtils.h"

#include "archive/ZipTools.h"
#include "common/FileUtils.h"
#include "platform/FileApi.h"
#include "platform/FileIdentity.h"
#include "platform/PathMap.h"
#include "platform/TempFolder.h"
#include "platform/WinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStorageInfo>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

bool MapName(const QString &p_strName, QByteArray &v_native)
{
    uint32_t nError = 0;
    if (!win::MapToNativePath(p_strName, v_native, nError)) {
        win::SetLastError(nError);
        return false;
    }
    return true;
}

QString WithoutTrailingDelimiter(QString s)
{
    while (s.size() > 1 && s.endsWith(QLatin1Char('\\')))
        s.chop(1);
    return s;
}

// Renames without replacing an existing target, as the system's move does.
bool RenameNoReplace(const QByteArray &p_from, const QByteArray &p_to)
{
    if (::renameat2(AT_FDCWD, p_from.constData(), AT_FDCWD, p_to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the no-replace flag: test, then rename.
        struct stat st {};
        if (::lstat(p_to.constData(), &st) == 0) {
            win::SetLastError(win::ERROR_ALREADY_EXISTS);
            return false;
        }
        if (::rename(p_from.constData(), p_to.constData()) == 0)
            return true;
    }
    win::SetLastErrorFromErrno();
    return false;
}

// The file system (device) holding a native path; -1, with the last error
// set, when it cannot be told.
int64_t FileSystemOf(const QByteArray &p_native)
{
    struct stat st {};
    if (::stat(p_native.constData(), &st) != 0) {
        win::SetLastErrorFromErrno();
        return -1;
    }
    return static_cast<int64_t>(st.st_dev);
}

// The file a replacement takes its identity from: the named one, else the
// target it replaces.
bool MapIdentityModel(const QString &p_strIdentityOf, const QByteArray &p_target, QByteArray &v_model)
{
    if (p_strIdentityOf.isEmpty()) {
        v_model = p_target;
        return true;
    }
    return MapName(p_strIdentityOf, v_model);
}

// Gives the file at p_source the owner, group and mode of p_model before it
// takes a name in the open: built as a private temporary file, it would
// otherwise show up with mode 0600 and the owner of this process.
bool TakeOverIdentityOf(const QByteArray &p_source, const QByteArray &p_model)
{
    const int fd = ::open(p_source.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        win::SetLastErrorFromErrno();
        return false;
    }
    const bool ok = platform::TakeOverIdentity(fd, p_model);
    if (!ok)
        win::SetLastErrorFromErrno();
    ::close(fd);
    return ok;
}

// "QZT", four upper-case hexadecimal digits and ".tmp": the names
// MakeTempFileName gives, and the only ones a sweep touches.
bool IsEngineTempName(const char *p_pName)
{
    if (std::strlen(p_pName) != 11 || std::strncmp(p_pName, "QZT", 3) != 0 || std::strcmp(p_pName + 7, ".tmp") != 0)
        return false;
    for (int i = 3; i < 7; ++i) {
        const char c = p_pName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// The names that p_pIs accepts among the folder's regular files (and the
// entries whose type the listing does not tell); the folder's descriptor
// stays the caller's.
std::vector<QByteArray> FileNamesIn(int p_nFolder, bool (*p_pIs)(const char *))
{
    std::vector<QByteArray> names;
    const int nList = ::fcntl(p_nFolder, F_DUPFD_CLOEXEC, 0);
    DIR *dir = nList >= 0 ? ::fdopendir(nList) : nullptr;
    if (!dir) {
        if (nList >= 0)
            ::close(nList);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && p_pIs(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// A file's identity for as long as it exists and never again after: file
// system, inode and birth time (an inode number alone is soon given to a
// new file once the old one is deleted).
struct TFileStamp {
    uint64_t nDev = 0;
    uint64_t nIno = 0;
    int64_t nBirthSec = 0;
    uint32_t nBirthNsec = 0;
    bool operator==(const TFileStamp &) const = default;
};

// The stamp of the open file, or of the name (a link is not followed) in
// the folder; false, with errno set, when it cannot be had, also on a file
// system that tells no birth time (ENOTSUP then).
bool StampOf(int p_nFolderOrFile, const char *p_pName, TFileStamp &v_Stamp)
{
    struct statx stx {};
    const int nFlags = p_pName ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
    if (::statx(p_nFolderOrFile, p_pName ? p_pName : "", nFlags, STATX_INO | STATX_BTIME, &stx) != 0)
        return false;
    if ((stx.stx_mask & STATX_BTIME) == 0) {
        errno = ENOTSUP;
        return false;
    }
    v_Stamp = {uint64_t(makedev(stx.stx_dev_major, stx.stx_dev_minor)), uint64_t(stx.stx_ino),
               int64_t(stx.stx_btime.tv_sec), uint32_t(stx.stx_btime.tv_nsec)};
    return true;
}

// Deletes one temporary file of the folder when no run holds it. Only a
// regular file is opened (never through a link), and it is deleted only
// while this process holds the exclusive lock and the name still leads to
// the file that was locked; with p_pExpected, only when the file is that
// one. True when it was deleted.
bool RemoveIfStale(int p_nFolder, const char *p_pName, const TFileStamp *p_pExpected = nullptr)
{
    constexpr int c_nFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(p_nFolder, p_pName, O_RDWR | c_nFlags);
    if (fd < 0 && errno == EACCES) // a copy that took a read-only mode
        fd = ::openat(p_nFolder, p_pName, O_RDONLY | c_nFlags);
    if (fd < 0)
        return false; // not ours to judge, or gone already
    struct stat locked {}, named {};
    TFileStamp stamp;
    const bool bRemoved = ::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode)
                          && (!p_pExpected || (StampOf(fd, nullptr, stamp) && stamp == *p_pExpected))
                          && ::flock(fd, LOCK_EX | LOCK_NB) == 0
                          && ::fstatat(p_nFolder, p_pName, &named, AT_SYMLINK_NOFOLLOW) == 0
                          && named.st_dev == locked.st_dev && named.st_ino == locked.st_ino
                          && ::unlinkat(p_nFolder, p_pName, 0) == 0;
    ::close(fd);
    return bRemoved;
}

// Outside the private temporary folder a temporary file lies among the
// user's own files, where its name proves nothing: a user's file, or an
// entry restored a moment ago, may bear it. While the engine holds such a
// file, a record in the private folder (the user's own, mode 0700) names
// it: its path and its stamp. A file is a killed run's leftover only when
// a record names it, it is still at that path with that stamp, and nobody
// holds it; nothing else in such a folder is ever deleted. A file whose
// record cannot be written (or whose file system tells no birth time) is
// unproven: a killed run leaves it behind for good, which is safe.
constexpr int c_nRecordHexDigits = 16;

// "QZR", sixteen upper-case hexadecimal digits and ".rec".
bool IsRecordName(const char *p_pName)
{
    if (std::strlen(p_pName) != size_t(3 + c_nRecordHexDigits + 4) || std::strncmp(p_pName, "QZR", 3) != 0
        || std::strcmp(p_pName + 3 + c_nRecordHexDigits, ".rec") != 0)
        return false;
    for (int i = 3; i < 3 + c_nRecordHexDigits; ++i) {
        const char c = p_pName[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool SameFile(const struct stat &p_a, const struct stat &p_b)
{
    return p_a.st_dev == p_b.st_dev && p_a.st_ino == p_b.st_ino;
}

// A record's payload: the file's stamp and its native path, "%" and line
// ends escaped so that one record is one line.
QByteArray RecordPayload(const TFileStamp &p_Stamp, const QByteArray &p_native)
{
    QByteArray path = p_native;
    path.replace('%', "%25").replace('\n', "%0A").replace('\r', "%0D");
    return QByteArray::number(qulonglong(p_Stamp.nDev)) + ' ' + QByteArray::number(qulonglong(p_Stamp.nIno)) + ' '
         + QByteArray::number(qlonglong(p_Stamp.nBirthSec)) + ' ' + QByteArray::number(p_Stamp.nBirthNsec) + ' '
         + path;
}

bool ParseRecord(const QByteArray &p_Stamp, const QByteArray &p_path, TFileStamp &v_Stamp, QByteArray &v_path)
{
    const QList<QByteArray> fields = p_Stamp.split(' ');
    if (fields.size() != 4)
        return false;
    bool bOk[4] = {};
    v_Stamp = {fields[0].toULongLong(&bOk[0]), fields[1].toULongLong(&bOk[1]), fields[2].toLongLong(&bOk[2]),
               fields[3].toUInt(&bOk[3])};
    v_path = p_path;
    return bOk[0] && bOk[1] && bOk[2] && bOk[3] && v_path.startsWith('/') && !v_path.contains('\0');
}

// The files a run's record log still names: each "+ payload" line not
// taken back by a "- payload" line after it. An older record holds one
// file alone, as "dev ino sec nsec", a line end and the path.
struct TLoggedFile {
    TFileStamp stamp;
    QByteArray path;
};
std::vector<TLoggedFile> ParseRecordLog(const QByteArray &p_Text)
{
    std::vector<TLoggedFile> files;
    TLoggedFile file;
    if (!p_Text.startsWith('+') && !p_Text.startsWith('-')) {
        const qsizetype nEnd = p_Text.indexOf('\n');
        if (nEnd >= 0 && ParseRecord(p_Text.left(nEnd), p_Text.mid(nEnd + 1), file.stamp, file.path))
            files.push_back(file);
        return files;
    }
    QHash<QByteArray, int> net;
    std::vector<QByteArray> order;
    for (qsizetype at = 0; at < p_Text.size();) {
        qsizetype nEnd = p_Text.indexOf('\n', at);
        if (nEnd < 0)
            break; // a line cut short by a kill is no record
        const QByteArray line = p_Text.mid(at, nEnd - at);
        at = nEnd + 1;
        if (line.size() < 2 || line[1] != ' ')
            continue;
        const QByteArray payload = line.mid(2);
        int &n = net[payload];
        if (line[0] == '+') {
            if (n++ == 0)
                order.push_back(payload);
        } else if (line[0] == '-') {
            --n;
        }
    }
    for (const QByteArray &payload : order) {
        if (net.value(payload) <= 0)
            continue;
        // The stamp's four fields, then the path.
        qsizetype nCut = -1;
        for (int k = 0; k < 4 && (nCut = payload.indexOf(' ', nCut + 1)) >= 0; ++k) {
        }
        if (nCut > 0
            && ParseRecord(payload.left(nCut), QByteArray::fromPercentEncoding(payload.mid(nCut + 1)), file.stamp,
                           file.path))
            files.push_back(file);
    }
    return files;
}

// Reads the whole of an open record log, up to a size no run's log
// reaches; false when it cannot be read or is larger.
bool ReadRecordLog(int p_nFile, QByteArray &v_Text)
{
    constexpr qsizetype c_nMost = qsizetype(64) << 20;
    char buffer[65536];
    v_Text.clear();
    for (;;) {
        const ssize_t n = ::read(p_nFile, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || v_Text.size() + n > c_nMost)
            return false;
        v_Text.append(buffer, qsizetype(n));
        // A regular file reads short only at its end, and nobody writes a
        // log it reads.
        if (size_t(n) < sizeof buffer)
            return true;
    }
}

// The folder opened for listing, with its identity; -1 when it cannot be.
int OpenFolder(const QString &p_strFolder, struct stat &v_st)
{
    QByteArray native;
    if (p_strFolder.isEmpty() || !MapName(p_strFolder, native))
        return -1;
    const int nFolder = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFolder >= 0 && ::fstat(nFolder, &v_st) != 0) {
        ::close(nFolder);
        return -1;
    }
    return nFolder;
}

QByteArray NativeFolderOf(const QByteArray &p_native)
{
    const qsizetype nCut = p_native.lastIndexOf('/');
    if (nCut < 0)
        return QByteArrayLiteral(".");
    return nCut == 0 ? QByteArrayLiteral("/") : p_native.left(nCut);
}

QString WindowsFolderOf(const QString &p_strPath)
{
    const qsizetype nCut = p_strPath.lastIndexOf(QLatin1Char('\\'));
    return nCut < 0 ? QString() : p_strPath.left(nCut);
}

// A renamed name is on disk only once its folder is.
void SyncFolder(const QByteArray &p_native)
{
    const int fd = ::open(p_native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // the rename itself stands; only its durability is unconfirmed
    ::fsync(fd);
    ::close(fd);
}

bool IsValidDosParts(int p_nYear)
{
    return p_nYear >= 1980 && p_nYear <= 2107;
}

} // namespace

// ------------------------------------------------------------ TLFNFileStream

TLFNFileStream::TLFNFileStream(const QString &FileName, uint16_t Mode, bool, int32_t, bool, TZipMemStream *,
                               bool p_bOpenLockedFiles, const TBlocksList *p_lstBlocks, uint32_t p_nRetryCnt,
                               uint32_t p_nRetrySleep, bool p_bWriteThrough)
    : TBufferedFileStream(AddLongPathPrefix(FileName), Mode, 0, c_nBufferSize, p_bWriteThrough),
      f_nMode(Mode),
      f_bOpenLockedFiles(p_bOpenLockedFiles),
      f_lstBlocks(p_lstBlocks ? std::make_unique<TBlocksList>(*p_lstBlocks) : nullptr),
      f_strFileName(AddLongPathPrefix(FileName))
{
    f_nRetryCnt = p_nRetryCnt;
    f_nRetrySleep = p_nRetrySleep;
}

TLFNFileStream::TLFNFileStream(const QString &FileName, uint16_t Mode, bool FlushOut, int32_t BufSize, bool p_bMemory,
                               TZipMemStream *p_Stream, bool p_bOpenLockedFiles, uint32_t p_nRetryCnt,
                               uint32_t p_nRetrySleep)
    : TLFNFileStream(FileName, Mode, FlushOut, BufSize, p_bMemory, p_Stream, p_bOpenLockedFiles, nullptr,
                     p_nRetryCnt, p_nRetrySleep)
{
}

TLFNFileStream::~TLFNFileStream() = default;

// ------------------------------------------------------------------ helpers

int64_t SearchRecSize(uint32_t p_nSizeHigh, uint32_t p_nSizeLow)
{
    return static_cast<int64_t>((uint64_t(p_nSizeHigh) << 32) | p_nSizeLow);
}

int64_t TotalPlus(int64_t p_nTotal, uint64_t p_nSize)
{
    const uint64_t nTotal = uint64_t(std::max<int64_t>(p_nTotal, 0));
    const uint64_t nMax = uint64_t(std::numeric_limits<int64_t>::max());
    return int64_t(p_nSize >= nMax - nTotal ? nMax : nTotal + p_nSize);
}

int64_t TotalMinus(int64_t p_nTotal, uint64_t p_nSize)
{
    const uint64_t nTotal = uint64_t(std::max<int64_t>(p_nTotal, 0));
    return int64_t(p_nSize >= nTotal ? 0 : nTotal - p_nSize);
}

int64_t Min64(int64_t a, int64_t b) { return a < b ? a : b; }
int64_t Max64(int64_t a, int64_t b) { return a > b ? a : b; }

int32_t PercentOf(int64_t p_nPart, int64_t p_nWhole)
{
    if (p_nWhole <= 0)
        return 0;
    // nearbyint rounds halves to even in the default rounding mode.
    const double r = std::nearbyint(static_cast<double>(p_nPart) * 100.0 / static_cast<double>(p_nWhole));
    return static_cast<int32_t>(std::min(r, 100.0));
}

QString ToSlashPath(const QString &p_strPath)
{
    QString s = p_strPath;
    return s.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString ToBackslashPath(const QString &p_strPath)
{
    QString s = p_strPath;
    return s.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString RightChars(const QString &p_strText, int p_nCount)
{
    return p_nCount >= p_strText.size() ? p_strText : p_strText.right(std::max(p_nCount, 0));
}

QString LeftChars(const QString &p_strText, int p_nCount)
{
    return p_strText.left(std::max(p_nCount, 0));
}

uint32_t ClampDosDateTime(uint32_t p_nDosDateTime)
{
    const uint32_t nSec = (p_nDosDateTime & 0x1F) * 2;
    const uint32_t nMin = (p_nDosDateTime >> 5) & 0x3F;
    const uint32_t nHour = (p_nDosDateTime >> 11) & 0x1F;
    const uint32_t nDay = (p_nDosDateTime >> 16) & 0x1F;
    const uint32_t nMonth = (p_nDosDateTime >> 21) & 0x0F;
    const uint32_t nYear = 1980 + ((p_nDosDateTime >> 25) & 0x7F);
    const uint32_t cSec = std::min(nSec, 59u), cMin = std::min(nMin, 59u), cHour = std::min(nHour, 23u);
    const uint32_t cDay = std::clamp(nDay, 1u, 31u), cMonth = std::clamp(nMonth, 1u, 12u);
    const uint32_t cYear = std::clamp(nYear, 1980u, 2099u);
    if (cSec == nSec && cMin == nMin && cHour == nHour && cDay == nDay && cMonth == nMonth && cYear == nYear)
        return p_nDosDateTime;
    const uint32_t nTime = (cSec / 2) | (cMin << 5) | (cHour << 11);
    const uint32_t nDate = cDay | (cMonth << 5) | ((cYear - 1980) << 9);
    return (nDate << 16) | nTime;
}

QDateTime DosDateTimeToDateTime(uint32_t p_nDosDateTime)
{
    const QDate date(static_cast<int>(1980 + ((p_nDosDateTime >> 25) & 0x7F)),
                     static_cast<int>((p_nDosDateTime >> 21) & 0x0F), static_cast<int>((p_nDosDateTime >> 16) & 0x1F));
    const QTime time(static_cast<int>((p_nDosDateTime >> 11) & 0x1F), static_cast<int>((p_nDosDateTime >> 5) & 0x3F),
                     static_cast<int>((p_nDosDateTime & 0x1F) * 2));
    return QDateTime(date, time, Qt::LocalTime);
}

// Seconds since 1970 of the last-write time of the first entry a name with
// "*" or "?" in its last component finds.
static bool SearchedWriteTime(const QString &p_strName, int64_t &v_nSeconds)
{
    win::WIN32_FIND_DATAW data;
    const win::FindHandle h = win::FindFirstFileW(p_strName, data);
    if (h == win::INVALID_HANDLE_VALUE)
        return false;
    win::FindClose(h);
    constexpr uint64_t c_nTicksPerSecond = 10000000;
    constexpr uint64_t c_nSecondsTo1970 = 11644473600;
    const uint64_t ticks = (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    v_nSeconds = int64_t(ticks / c_nTicksPerSecond) - int64_t(c_nSecondsTo1970);
    return true;
}

int64_t GetFileDosTime(const QString &p_strName)
{
    int64_t seconds = 0;
    const QString strLast = p_strName.mid(p_strName.lastIndexOf(QLatin1Char('\\')) + 1);
    if (strLast.contains(QLatin1Char('*')) || strLast.contains(QLatin1Char('?'))) {
        if (!SearchedWriteTime(p_strName, seconds))
            return -1;
    } else {
        // A plain name needs no listing of its folder.
        QByteArray native;
        if (!MapName(p_strName, native))
            return -1;
        struct stat st {};
        if (::stat(native.constData(), &st) != 0)
            return -1;
        seconds = st.st_mtim.tv_sec;
    }
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime);
    const QDate d = dt.date();
    const QTime t = dt.time();
    if (!dt.isValid() || !IsValidDosParts(d.year()))
        return -1;
    const uint32_t nTime = uint32_t(t.second() / 2) | (uint32_t(t.minute()) << 5) | (uint32_t(t.hour()) << 11);
    const uint32_t nDate = uint32_t(d.day()) | (uint32_t(d.month()) << 5) | (uint32_t(d.year() - 1980) << 9);
    return static_cast<int64_t>((nDate << 16) | nTime);
}

QDateTime GetFileModifiedTime(const QString &p_strName)
{
    QString strName = p_strName;
    if (strName.endsWith(QLatin1Char('\\')))
        strName.chop(1);
    const int64_t nDos = GetFileDosTime(strName);
    if (nDos >= 0) {
        const QDateTime dt = DosDateTimeToDateTime(ClampDosDateTime(static_cast<uint32_t>(nDos)));
        if (dt.isValid())
            return dt;
    }
    return QDateTime::currentDateTime();
}

bool ZipFileExists(const QString &p_strName)
{
    uint32_t nError = 0;
    return FileExistsLP(p_strName, nError);
}

QString GetCurrentDirOfDrive(int p_nDrive)
{
    const QString strCurrent = win::NativeToWindowsPath(QDir::currentPath());
    if (p_nDrive <= 0 || p_nDrive > 26)
        return strCurrent;
    const QChar letter(QLatin1Char(char('A' + p_nDrive - 1)));
    if (!strCurrent.isEmpty() && strCurrent[0].toUpper() == letter)
        return strCurrent;
    return QString(letter) + QStringLiteral(":\\");
}

bool RenameWithBackup(const QString &p_strSource, const QString &p_strTarget, const QString &p_strIdentityOf)
{
    QByteArray source, target, model;
    if (!MapName(p_strSource, source) || !MapName(p_strTarget, target) ||
        !MapIdentityModel(p_strIdentityOf, target, model))
        return false;
    // Only a rename within one file system replaces the target in one step;
    // anything else is a copy, which the caller makes.
    const int64_t nSourceDev = FileSystemOf(source);
    if (nSourceDev < 0)
        return false;
    const int64_t nTargetDev = FileSystemOf(NativeFolderOf(target));
    if (nTargetDev < 0)
        return false;
    if (nSourceDev != nTargetDev) {
        win::SetLastError(win::ERROR_NOT_SAME_DEVICE);
        return false;
    }
    if (!TakeOverIdentityOf(source, model))
        return false;
    // rename() swaps the name over in one step: the old target keeps its
    // name until the new file has it, so no backup copy is needed, and no
    // backup left by an earlier crash changes what happens here.
    if (::rename(source.constData(), target.constData()) != 0) {
        win::SetLastErrorFromErrno();
        return false;
    }
    SyncFolder(NativeFolderOf(target));
    return true;
}

void CopyOverFile(const QString &p_strSource, const QString &p_strTarget, const QString &p_strIdentityOf)
{
    const auto fail = [&] {
        return Exception(QStringLiteral("Error: Could not copy from ") + p_strSource + QStringLiteral(" -> ") +
                         p_strTarget);
    };
    // The copy is built beside the target and renamed over it once it is
    // complete and on disk; the live target is never opened for writing.
    QByteArray target, model;
    if (!MapName(p_strTarget, target) || !MapIdentityModel(p_strIdentityOf, target, model))
        throw fail();
    const QString strFolder = WindowsFolderOf(p_strTarget);
    // Copies that killed runs left beside the target go first.
    RemoveRecordedLeftovers(strFolder);
    TTempFileLock lock;
    const QString strTemp = MakeTempFileName(strFolder, lock);
    if (strTemp.isEmpty())
        throw fail();
    QByteArray temp;
    try {
        if (!MapName(strTemp, temp))
            throw fail();
        TBlockFileStream source(p_strSource, fmOpenRead | fmShareDenyWrite);
        // Written through the descriptor that holds the lock.
        THandleStream copy(lock.Handle());
        const int64_t nSize = source.Size();
        const int64_t nCopied = nSize > 0 ? copy.CopyFrom(source, 0) : 0;
        if (nCopied != nSize)
            throw fail();
        // The copy takes the target's owner, group and mode (a new target
        // those of a new file), not the private ones of a temporary file.
        if (!platform::TakeOverIdentity(lock.Handle(), model) || ::fsync(lock.Handle()) != 0)
            throw fail();
    } catch (...) {
        if (!temp.isEmpty())
            ::unlink(temp.constData());
        throw;
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        ::unlink(temp.constData());
        throw fail();
    }
    SyncFolder(NativeFolderOf(target));
}

void RenameOrCopyFile(const QString &p_strSource, const QString &p_strTarget, const QString &p_strIdentityOf)
{
    if (!RenameWithBackup(p_strSource, p_strTarget, p_strIdentityOf))
        CopyOverFile(p_strSource, p_strTarget, p_strIdentityOf);
}

void FlushFolder(const QString &p_strFolder)
{
    uint32_t nError = 0;
    if (BufferedFileCalls()->SyncFolder(p_strFolder, nError) || nError == win::ERROR_INVALID_PARAMETER)
        return;
    throw EOSError(QStringLiteral("Cannot flush the folder \"%1\". %2").arg(p_strFolder, win::TrimmedSysErrorMessage(nError)),
                   nError);
}

QString FinalLinkTarget(const QString &p_strName)
{
    QByteArray native;
    if (!MapName(p_strName, native))
        return p_strName;
    bool bLink = false;
    // As many links as the system itself follows in one path.
    for (int i = 0; i < 40; ++i) {
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 4095) + 1);
        const ssize_t n = ::readlink(native.constData(), target.data(), target.size());
        if (n <= 0 || size_t(n) >= target.size())
            return p_strName;
        const QByteArray next(target.data(), qsizetype(n));
        native = next.startsWith('/') ? next : NativeFolderOf(native) + '/' + next;
        bLink = true;
    }
    if (!bLink)
        return p_strName;
    // The folder in its real form: ".." after a link in the link's text
    // means the parent of where that link leads, not a lexical step back.
    char *real = ::realpath(NativeFolderOf(native).constData(), nullptr);
    if (!real)
        return p_strName;
    const QByteArray folder(real);
    std::free(real);
    const QString strFinal =
        win::NativeToWindowsPath(QFile::decodeName(folder + '/' + native.mid(native.lastIndexOf('/') + 1)));
    return strFinal.isEmpty() ? p_strName : strFinal;
}

bool RenameByHandle(const QString &p_strOldPath, const QString &p_strNewPath)
{
    QByteArray from, to;
    if (!MapName(WithoutTrailingDelimiter(p_strOldPath), from) || !MapName(WithoutTrailingDelimiter(p_strNewPath), to))
        return false;
    return RenameNoReplace(from, to);
}

QByteArray AnsiFromPChar(const char *p_pText)
{
    return p_pText ? QByteArray(p_pText) : QByteArray();
}

std::unique_ptr<char[]> NewPCharCopy(const QByteArray &p_Text)
{
    if (p_Text.isEmpty())
        return nullptr;
    auto p = std::make_unique<char[]>(static_cast<size_t>(p_Text.size()) + 1);
    std::memcpy(p.get(), p_Text.constData(), static_cast<size_t>(p_Text.size()));
    p[static_cast<size_t>(p_Text.size())] = '\0';
    return p;
}

bool SetDriveLabel(const QString &, const QString &)
{
    // Relabelling a volume needs the file system's own tools and, as a rule,
    // administrator rights; the program does not do it.
    win::SetLastError(win::ERROR_NOT_SUPPORTED);
    return false;
}

bool IsRemovableDrive(const QString &p_strRoot)
{
    QByteArray native;
    if (!MapName(p_strRoot, native))
        return false;
    const QStorageInfo info(QString::fromUtf8(native));
    if (!info.isValid())
        return false;
    const QByteArray fs = info.fileSystemType();
    if (fs == "iso9660" || fs == "udf")
        return true;
    const QString strDevice = QFileInfo(QString::fromUtf8(info.device())).fileName();
    if (strDevice.isEmpty())
        return false;
    // A partition's flag is kept by the disk that holds it.
    const QString strBlock = win::CurrentHostRoots().sys + QStringLiteral("/class/block/") + strDevice;
    const QStringList flags = {strBlock + QStringLiteral("/removable"), strBlock + QStringLiteral("/../removable")};
    for (const QString &flag : flags) {
        QFile f(flag);
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().trimmed() == "1";
    }
    return false;
}

QString GetDriveLabel(const QString &p_strRoot)
{
    QByteArray native;
    if (!MapName(p_strRoot, native))
        return QString();
    const QStorageInfo info(QString::fromUtf8(native));
    return info.isValid() ? info.name() : QString();
}

QString PrivateTempFolder()
{
    // The per-user folder the program's temp folder and log also live in.
    const QString strFolder = win::UserTempFolderPath();
    QString strReason;
    const uint32_t nError = win::MakePrivateFolder(strFolder, strReason);
    if (nError != win::ERROR_SUCCESS) {
        win::SetLastError(nError);
        return QString();
    }
    return strFolder;
}

// The record log of one run: a file in the private folder, locked by the
// run for as long as it lives, to which each temporary file the run makes
// outside that folder adds a line ("+" and its payload) and from which it
// takes the line back ("-") when released: an append each, no file made or
// deleted per temporary file. A log no run holds is a killed run's; the
// lines it did not take back name what that run left. The log is emptied
// whenever nothing is held, and rewritten with what is held when the lines
// taken back outnumber them, so that it stays about as large as what is
// held; it goes when the last lock on it does.
struct TRecordLog {
    int fd = -1;
    QByteArray native;
    QSet<QByteArray> held;
    int64_t dropped = 0;

    ~TRecordLog()
    {
        ::unlink(native.constData());
        ::close(fd);
    }

    bool Add(const QByteArray &p_Payload)
    {
        if (!Append('+', p_Payload))
            return false;
        held.insert(p_Payload);
        return true;
    }

    void Drop(const QByteArray &p_Payload)
    {
        if (!held.remove(p_Payload))
            return;
        ++dropped;
        if (held.isEmpty()) {
            if (::ftruncate(fd, 0) == 0) {
                dropped = 0;
                return;
            }
        } else if (dropped >= 4096 && dropped >= 2 * int64_t(held.size())) {
            QByteArray text;
            for (const QByteArray &payload : std::as_const(held))
                text += "+ " + payload + '\n';
            if (::ftruncate(fd, 0) == 0 && WriteAll(text)) {
                dropped = 0;
                return;
            }
            // What the rewrite lost is unproven now, which is safe; the
            // log goes on from where it stands.
        }
        Append('-', p_Payload);
    }

private:
    bool Append(char p_cSign, const QByteArray &p_Payload)
    {
        return WriteAll(p_cSign + (' ' + p_Payload) + '\n');
    }

    bool WriteAll(const QByteArray &p_Text)
    {
        qsizetype done = 0;
        while (done < p_Text.size()) {
            const ssize_t n = ::write(fd, p_Text.constData() + done, size_t(p_Text.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
};

TTempFileLock::~TTempFileLock() { Release(); }

TTempFileLock::TTempFileLock(TTempFileLock &&p_Other) noexcept
    : f_nHandle(std::exchange(p_Other.f_nHandle, -1)), f_native(std::exchange(p_Other.f_native, QByteArray())),
      f_Log(std::move(p_Other.f_Log)), f_recorded(std::exchange(p_Other.f_recorded, QByteArray()))
{
}

TTempFileLock &TTempFileLock::operator=(TTempFileLock &&p_Other) noexcept
{
    if (this != &p_Other) {
        Release();
        f_nHandle = std::exchange(p_Other.f_nHandle, -1);
        f_native = std::exchange(p_Other.f_native, QByteArray());
        f_Log = std::move(p_Other.f_Log);
        f_recorded = std::exchange(p_Other.f_recorded, QByteArray());
    }
    return *this;
}

void TTempFileLock::Release()
{
    // The record is taken back while the file is still held: never is the
    // file unheld and recorded, for a sweep to take it, unless the run is
    // killed.
    if (f_Log)
        f_Log->Drop(f_recorded);
    f_Log.reset();
    f_recorded.clear();
    if (f_nHandle >= 0)
        ::close(std::exchange(f_nHandle, -1));
    f_native.clear();
}

void TTempFileLock::RemoveFile()
{
    struct stat locked {}, named {};
    if (f_nHandle >= 0 && ::fstat(f_nHandle, &locked) == 0 && ::lstat(f_native.constData(), &named) == 0 &&
        named.st_dev == locked.st_dev && named.st_ino == locked.st_ino)
        ::unlink(f_native.constData());
    Release();
}

QString MakeTempFileName(const QString &p_strFolder, TTempFileLock &v_Lock, TLeftoverRecords *p_pRecords)
{
    v_Lock.Release();
    const QString strFolder = p_strFolder.isEmpty() ? PrivateTempFolder() : p_strFolder;
    if (strFolder.isEmpty())
        return QString();
    std::optional<TLeftoverRecords> ownRecords;
    TLeftoverRecords &records = p_pRecords ? *p_pRecords : ownRecords.emplace();
    const bool bRecord = !p_strFolder.isEmpty() && records.RecordsFilesIn(strFolder);
    QString strBase = strFolder;
    if (!strBase.endsWith(QLatin1Char('\\')))
        strBase += QLatin1Char('\\');
    uint32_t nUnique = QRandomGenerator::system()->bounded(0x10000u);
    for (int i = 0; i < 0x10000; ++i, nUnique = (nUnique + 1) & 0xFFFF) {
        if (nUnique == 0)
            continue;
        const QString strName =
            strBase + QStringLiteral("QZT%1.tmp").arg(QString::number(nUnique, 16).toUpper().rightJustified(4, QLatin1Char('0')));
        QByteArray native;
        if (!MapName(strName, native))
            return QString();
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno != EEXIST) {
                win::SetLastErrorFromErrno();
                return QString();
            }
            continue;
        }
        // Until the lock is taken the new file looks like a leftover: a sweep
        // that took it first deletes it, and another name is drawn. A file
        // system without locks cannot be swept either, and the file is used
        // unlocked.
        const bool sweptFirst = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        struct stat mine {}, named {};
        if (sweptFirst || ::fstat(fd, &mine) != 0 || ::lstat(native.constData(), &named) != 0 ||
            mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        v_Lock.f_nHandle = fd;
        v_Lock.f_native = native;
        if (bRecord)
            records.Record(v_Lock, native);
        return strName;
    }
    win::SetLastError(win::ERROR_FILE_EXISTS);
    return QString();
}

int CreatePrivateFile(const QString &p_strName)
{
    QByteArray native;
    if (!MapName(p_strName, native))
        return -1;
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        win::SetLastErrorFromErrno();
        return -1;
    }
    // Nobody else can hold a lock on a file this new.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// One run's view of the records. The private folder is found once; the
// logs of other runs are read once, at the first sweep, and what they name
// is kept by the folder it is in, so that a folder none of them names is
// swept without a call to the system; the run's own log is never read.
struct TLeftoverRecords::TState {
    bool bLookedUp = false;
    int nPrivate = -1; // the private folder, open; -1 for none
    QByteArray privNative;
    struct stat privSt {};
    bool bLoaded = false;
    // A killed run's log and how many of the files it names are still to
    // be judged; it goes when none is.
    struct TDeadLog {
        QByteArray name;
        int nLeft = 0;
    };
    struct TOther {
        std::shared_ptr<TDeadLog> log;
        TFileStamp stamp;
        QByteArray name; // of the file, in its folder
    };
    std::map<std::pair<dev_t, ino_t>, std::vector<TOther>> others;
    QSet<QString> swept;
    // Per folder given to MakeTempFileName: whether its files are recorded.
    QHash<QString, bool> recordsIn;
    // This run's log, made with its first record.
    std::shared_ptr<TRecordLog> log;
};

TLeftoverRecords::TLeftoverRecords() : f_State(std::make_unique<TState>()) {}

TLeftoverRecords::~TLeftoverRecords()
{
    if (f_State->nPrivate >= 0)
        ::close(f_State->nPrivate);
}

int TLeftoverRecords::PrivateFolder()
{
    TState &st = *f_State;
    if (!st.bLookedUp) {
        st.bLookedUp = true;
        const QString strFolder = PrivateTempFolder();
        if (!strFolder.isEmpty() && MapName(strFolder, st.privNative)) {
            st.nPrivate = ::open(st.privNative.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (st.nPrivate >= 0 && ::fstat(st.nPrivate, &st.privSt) != 0) {
                ::close(st.nPrivate);
                st.nPrivate = -1;
            }
        }
    }
    return st.nPrivate;
}

void TLeftoverRecords::Load()
{
    TState &st = *f_State;
    if (st.bLoaded)
        return;
    st.bLoaded = true;
    const int nPriv = PrivateFolder();
    if (nPriv < 0)
        return;
    const QByteArray own = st.log ? st.log->native.mid(st.log->native.lastIndexOf('/') + 1) : QByteArray();
    for (const QByteArray &record : FileNamesIn(nPriv, IsRecordName)) {
        if (record == own)
            continue;
        const int fd = ::openat(nPriv, record.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A log its run holds is not judged: what it names is held, or
        // taken back, or on its way to be.
        QByteArray text;
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0 || !ReadRecordLog(fd, text)) {
            ::close(fd);
            continue;
        }
        auto dead = std::make_shared<TState::TDeadLog>(TState::TDeadLog{record, 0});
        for (const TLoggedFile &file : ParseRecordLog(text)) {
            TFileStamp named;
            if (!StampOf(AT_FDCWD, file.path.constData(), named)) {
                if (errno != ENOENT && errno != ENOTDIR)
                    ++dead->nLeft; // cannot be told now: the log stays
                continue;
            }
            if (named != file.stamp)
                continue; // another file now
            const qsizetype nCut = file.path.lastIndexOf('/');
            struct stat folder {};
            if (::stat(nCut == 0 ? "/" : file.path.left(nCut).constData(), &folder) != 0) {
                ++dead->nLeft;
                continue;
            }
            ++dead->nLeft;
            st.others[{folder.st_dev, folder.st_ino}].push_back({dead, file.stamp, file.path.mid(nCut + 1)});
        }
        // Held shared, the log is nobody's: one that names nothing any
        // more goes.
        if (dead->nLeft == 0)
            ::unlinkat(nPriv, record.constData(), 0);
        ::close(fd);
    }
}

void TLeftoverRecords::Sweep(const QString &p_strFolder)
{
    TState &st = *f_State;
    if (st.swept.contains(p_strFolder))
        return;
    st.swept.insert(p_strFolder);
    Load();
    if (st.others.empty())
        return;
    struct stat folderSt {};
    const int nFolder = OpenFolder(p_strFolder, folderSt);
    if (nFolder < 0)
        return;
    const auto found = st.others.find({folderSt.st_dev, folderSt.st_ino});
    if (found != st.others.end()) {
        for (const TState::TOther &other : found->second) {
            if (IsEngineTempName(other.name.constData()) && RemoveIfStale(nFolder, other.name.constData(), &other.stamp)
                && --other.log->nLeft == 0)
                ::unlinkat(st.nPrivate, other.log->name.constData(), 0);
        }
        // Whatever was not removed now is held by a run or is not the
        // engine's any more: this run does not look at it again.
        st.others.erase(found);
    }
    ::close(nFolder);
}

bool TLeftoverRecords::RecordsFilesIn(const QString &p_strFolder)
{
    TState &st = *f_State;
    const auto known = st.recordsIn.constFind(p_strFolder);
    if (known != st.recordsIn.constEnd())
        return *known;
    bool bRecords = PrivateFolder() >= 0;
    QByteArray native;
    struct stat folder {};
    if (bRecords && MapName(p_strFolder, native) && ::stat(native.constData(), &folder) == 0
        && SameFile(folder, st.privSt))
        bRecords = false; // the private folder itself, under whatever name
    st.recordsIn.insert(p_strFolder, bRecords);
    return bRecords;
}

std::shared_ptr<TRecordLog> TLeftoverRecords::Log()
{
    TState &st = *f_State;
    if (st.log || st.nPrivate < 0)
        return st.log;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Drawn from the system: a generator's state would be the same in
        // every process forked from one.
        const QByteArray name = "QZR"
                              + QByteArray::number(qulonglong(QRandomGenerator::system()->generate64()), 16)
                                    .toUpper()
                                    .rightJustified(c_nRecordHexDigits, '0')
                              + ".rec";
        const int fd = ::openat(st.nPrivate, name.constData(),
                                O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        // A sweep that opened the new, empty log first may delete it: the
        // log is used only when locked before any sweep held it, and still
        // under its name.
        struct stat mine {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0
            || ::fstatat(st.nPrivate, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(mine, named)) {
            ::close(fd);
            continue;
        }
        st.log = std::make_shared<TRecordLog>();
        st.log->fd = fd;
        st.log->native = st.privNative + '/' + name;
        return st.log;
    }
    return nullptr;
}

void TLeftoverRecords::Record(TTempFileLock &v_Lock, const QByteArray &p_native)
{
    TFileStamp stamp;
    if (!StampOf(v_Lock.f_nHandle, nullptr, stamp))
        return;
    const std::shared_ptr<TRecordLog> log = Log();
    const QByteArray payload = RecordPayload(stamp, p_native);
    if (log && log->Add(payload)) {
        v_Lock.f_Log = log;
        v_Lock.f_recorded = payload;
    }
}

void RemoveRecordedLeftovers(const QString &p_strFolder)
{
    TLeftoverRecords().Sweep(p_strFolder);
}

void RemoveStaleTempFiles(const QString &p_strFolder)
{
    const QString strFolder = p_strFolder.isEmpty() ? PrivateTempFolder() : p_strFolder;
    TLeftoverRecords records;
    struct stat folderSt {};
    const int nFolder = OpenFolder(strFolder, folderSt);
    if (nFolder < 0)
        return; // nothing to sweep where nothing can be listed
    if (records.PrivateFolder() < 0 || !SameFile(folderSt, records.f_State->privSt)) {
        // A user's folder: names prove nothing there.
        ::close(nFolder);
        records.Sweep(strFolder);
        return;
    }
    // Records whose file is gone go too.
    records.Load();
    for (const QByteArray &name : FileNamesIn(nFolder, IsEngineTempName))
        RemoveIfStale(nFolder, name.constData());
    ::close(nFolder);
}

QString ToShortPathName(const QString &p_strPath)
{
    QString s = p_strPath;
    if (s.size() >= 2 && s[1] == QLatin1Char(':') && (s.size() == 2 || s[2] != QLatin1Char('\\')))
        s.insert(2, QLatin1Char('\\'));
    const bool bTrailing = s.endsWith(QLatin1Char('\\'));
    if (bTrailing)
        s.chop(1);
    QString strResult;
    QString strRest;
    if (s.size() >= 2 && s[1] == QLatin1Char(':')) {
        strResult = s.left(2) + QLatin1Char('\\');
        strRest = s.mid(3);
    } else if (s.startsWith(QLatin1Char('\\'))) {
        strResult = QStringLiteral("\\");
        strRest = s.mid(1);
    } else {
        strRest = s;
    }
    if (!strRest.isEmpty())
        for (const QString &strPart : strRest.split(QLatin1Char('\\')))
            strResult += strPart + QLatin1Char('\\');
    if (!bTrailing && strResult.endsWith(QLatin1Char('\\')))
        strResult.chop(1);
    return strResult;
}

int64_t GetClusterSize(const QString &p_strRoot)
{
    QByteArray native;
    if (!MapName(p_strRoot, native))
        win::RaiseLastOSError();
    struct statvfs sv {};
    if (::statvfs(native.constData(), &sv) != 0) {
        win::SetLastErrorFromErrno();
        win::RaiseLastOSError();
    }
    return static_cast<int64_t>(sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize);
}
