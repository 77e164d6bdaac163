/*
 * Implements Windows-style file calls over POSIX. Each call maps the Windows path through
 * MapToNativePath, calls the system and reports through SetLastError; success stores
 * ERROR_SUCCESS, so a stale error never outlives a good call. Attributes come from lstat modes:
 * links are reparse points, dot-names are hidden, and a file without write bits is read-only.
 * FindFirstFileW lists and stats every matching entry at once and stores them under an increasing
 * handle in a mutex-guarded table; FindNextFileW hands out the stored entries until FindClose
 * drops them. MoveFileW tries a no-replace rename, then a link or tested-rename fallback, then a
 * copy across devices.
 */
#include "platform/FileApi.h"

#include "platform/PathMap.h"
#include "platform/WinError.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

namespace {

// Owner, group and other write bits. A mode with none of them counts as read-only, and clearing
// all three is how read-only is set.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Returns false so that failure paths read as "return Fail(...)"; handle-returning calls ignore
// the value.
bool Fail(uint32_t p_nError)
{
    SetLastError(p_nError);
    return false;
}

bool Succeed()
{
    SetLastError(ERROR_SUCCESS);
    return true;
}

// MapToNativePath reports its error code on failure, and that code becomes the last error here.
bool Map(const QString &p_strPath, QByteArray &v_native)
{
    uint32_t error = 0;
    if (!MapToNativePath(p_strPath, v_native, error))
        return Fail(error);
    return true;
}

QByteArray ParentOf(const QByteArray &p_native)
{
    QByteArray path = p_native;
    // Trailing slashes go first, so "/a/b/" has the parent "/a". A path with no slash after
    // position 0, such as "/a", gives "/".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The system tells a missing file (2) from a missing folder on the way to
// it (3); errno has ENOENT for both.
uint32_t ErrorForPath(int p_nErrno, const QByteArray &p_native)
{
    if (p_nErrno == ENOENT) {
        struct stat st {};
        // The parent is statted with links followed. If it is missing or not a folder, the folder
        // part was not found: "/x/y" without /x gives ERROR_PATH_NOT_FOUND, while a missing y in
        // an existing /x falls through to the errno mapping.
        if (::stat(ParentOf(p_native).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return ERROR_PATH_NOT_FOUND;
    }
    return ErrnoToError(p_nErrno);
}

bool FailErrno(const QByteArray &p_native)
{
    // errno is read here, before ErrorForPath's own stat can change it.
    return Fail(ErrorForPath(errno, p_native));
}

// Maps the path and reads its status (of a link itself unless p_bFollow);
// on failure the last error is set.
bool MapAndStat(const QString &p_strPath, QByteArray &v_native, struct stat &v_Stat, bool p_bFollow)
{
    if (!Map(p_strPath, v_native))
        return false;
    // Existence checks follow links, so a link to a folder counts as a folder; attribute and
    // delete calls use lstat and act on the link itself.
    const int rc = p_bFollow ? ::stat(v_native.constData(), &v_Stat) : ::lstat(v_native.constData(), &v_Stat);
    return rc == 0 || FailErrno(v_native);
}

// Last component of a Windows-form path, ignoring trailing delimiters.
QString LastComponent(const QString &p_strPath)
{
    qsizetype end = p_strPath.size();
    // Example: "C:\dir\name\\" gives "name", and "C:\" gives "C:".
    while (end > 0 && (p_strPath[end - 1] == QLatin1Char('\\') || p_strPath[end - 1] == QLatin1Char('/')))
        --end;
    qsizetype start = end;
    while (start > 0 && p_strPath[start - 1] != QLatin1Char('\\') && p_strPath[start - 1] != QLatin1Char('/'))
        --start;
    return p_strPath.mid(start, end - start);
}

bool IsHiddenName(const QString &p_strName)
{
    // "." and ".." are excluded so that the entries FindFirstFileW adds are not marked hidden.
    return p_strName.startsWith(QLatin1Char('.')) && p_strName != u"." && p_strName != u"..";
}

uint32_t AttributesOf(const struct stat &p_Lstat, const QByteArray &p_native, const QString &p_strName)
{
    uint32_t attrs = 0;
    mode_t mode = p_Lstat.st_mode;
    // A link takes its target's mode only when the target is a folder. A link to a file, or a
    // dangling link, keeps the link mode and so never gets read-only.
    if (S_ISLNK(mode)) {
        attrs |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        if (::stat(p_native.constData(), &target) == 0 && S_ISDIR(target.st_mode))
            mode = target.st_mode;
    }
    if (S_ISDIR(mode)) {
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attrs |= FILE_ATTRIBUTE_ARCHIVE;
        if (!S_ISLNK(mode) && (mode & kWriteBits) == 0)
            attrs |= FILE_ATTRIBUTE_READONLY;
    }
    if (IsHiddenName(p_strName))
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    return attrs;
}

QByteArray WithoutTrailingSlash(QByteArray p_native)
{
    while (p_native.size() > 1 && p_native.endsWith('/'))
        p_native.chop(1);
    return p_native;
}

// Copies a regular file to a target that must not exist yet, then removes
// the source. On any failure the partial target is removed again.
bool CopyThenDelete(const QByteArray &p_from, const QByteArray &p_to, const struct stat &p_Source)
{
    const int in = ::open(p_from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FailErrno(p_from);
    // O_EXCL makes the copy fail if a target appeared after rename reported EXDEV, so nothing is
    // overwritten; the source's permission bits are kept.
    const int out = ::open(p_to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, p_Source.st_mode & 07777);
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        return Fail(ErrorForPath(saved, p_to));
    }
    char buffer[65536];
    int failure = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failure = got < 0 ? errno : 0;
            break;
        }
        // A short write resumes where it stopped, and EINTR retries without counting as a failure.
        for (ssize_t done = 0; done < got && !failure;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                failure = errno;
            else if (put > 0)
                done += put;
        }
        if (failure)
            break;
    }
    // Access and modification times go onto the open target before it is closed, so the moved file
    // keeps its dates.
    const struct timespec times[2] = {p_Source.st_atim, p_Source.st_mtim};
    ::futimens(out, times);
    // close can report a delayed write error; it counts only when no earlier error was recorded.
    if (::close(out) != 0 && !failure)
        failure = errno;
    ::close(in);
    // The partial target is removed, so only the intact source remains.
    if (failure) {
        ::unlink(p_to.constData());
        return Fail(ErrnoToError(failure));
    }
    if (::unlink(p_from.constData()) != 0) {
        // Keep one copy only: the move did not happen.
        const int saved = errno;
        ::unlink(p_to.constData());
        return Fail(ErrnoToError(saved));
    }
    return Succeed();
}

// Open searches: the entries are read when the search starts.
struct FindState {
    // Entry data is captured when the search starts; later changes to the folder are not seen by
    // FindNextFileW.
    QList<WIN32_FIND_DATAW> entries;
    qsizetype next = 0;
};
QMutex g_FindLock;
QHash<FindHandle, FindState> g_Finds;
// Starts at 1 and only grows, so the number of a closed handle is not handed out again.
FindHandle g_nNextHandle = 1;

bool FillFindData(const QByteArray &p_native, const QString &p_strName, WIN32_FIND_DATAW &v_Data)
{
    struct statx sx {};
    // AT_SYMLINK_NOFOLLOW describes a link itself. STATX_BTIME is requested, but a file system may
    // not supply it, which the mask test below handles.
    if (::statx(AT_FDCWD, p_native.constData(), AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    struct stat st {};
    st.st_mode = sx.stx_mode;
    v_Data = WIN32_FIND_DATAW();
    v_Data.dwFileAttributes = AttributesOf(st, p_native, p_strName);
    // Without a birth time, the modification time stands in for the creation time.
    const auto birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    v_Data.ftCreationTime = UnixTimeToFileTime(birth.tv_sec, birth.tv_nsec);
    v_Data.ftLastAccessTime = UnixTimeToFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    v_Data.ftLastWriteTime = UnixTimeToFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
    // Folders keep size 0 from the value-initialised data.
    if (!(v_Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        v_Data.nFileSizeHigh = uint32_t(sx.stx_size >> 32);
        v_Data.nFileSizeLow = uint32_t(sx.stx_size & 0xFFFFFFFFu);
    }
    v_Data.cFileName = p_strName;
    return true;
}

// Folder part of a search path, and whether it is the root of its drive or
// share (which has no "." and ".." entries).
bool SplitSearchPath(const QString &p_strPattern, QByteArray &v_folder, QString &v_strName, bool &v_bRoot)
{
    // cut ends just after the last delimiter: "C:\dir\*.txt" splits into the folder "C:\dir\" and
    // the name "*.txt".
    qsizetype cut = p_strPattern.size();
    while (cut > 0 && p_strPattern[cut - 1] != QLatin1Char('\\') && p_strPattern[cut - 1] != QLatin1Char('/'))
        --cut;
    if (cut == 0) {
        // "X:name" keeps a drive's current folder, which is not kept here.
        return Fail(ERROR_INVALID_NAME);
    }
    const QString folderPath = p_strPattern.left(cut);
    v_strName = p_strPattern.mid(cut);
    QString bare = folderPath;
    // Long-path prefixes are stripped only for the root test; MapToNativePath gets the folder as
    // given. "\\?\UNC\srv\sh" becomes "\\srv\sh".
    if (bare.startsWith(QLatin1String("\\\\?\\UNC\\"), Qt::CaseInsensitive))
        bare = QLatin1String("\\\\") + bare.mid(8);
    else if (bare.startsWith(QLatin1String("\\\\?\\")))
        bare = bare.mid(4);
    QByteArray root;
    uint32_t error = 0;
    if (!MapToNativePath(folderPath, v_folder, error))
        return Fail(error);
    v_folder = WithoutTrailingSlash(v_folder);
    QString rootPath;
    // A drive root is "X:\"; a share root is "\\server\share\", built from the first two
    // components. The root is mapped and compared without trailing slashes to the folder.
    if (bare.size() >= 2 && bare[1] == QLatin1Char(':')) {
        rootPath = bare.left(2) + QLatin1Char('\\');
    } else {
        const QStringList parts = bare.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
        if (parts.size() >= 2)
            rootPath = QLatin1String("\\\\") + parts[0] + QLatin1Char('\\') + parts[1] + QLatin1Char('\\');
    }
    // A root that fails to map only makes v_bRoot false; the folder itself was mapped above.
    v_bRoot = !rootPath.isEmpty() && MapToNativePath(rootPath, root, error)
        && WithoutTrailingSlash(root) == v_folder;
    return true;
}

} // namespace

FILETIME UnixTimeToFileTime(int64_t p_nSeconds, uint32_t p_nNanoseconds)
{
    // 1601-01-01 lies 11644473600 seconds before 1970-01-01.
    const int64_t ticks = (p_nSeconds + 11644473600LL) * 10000000LL + p_nNanoseconds / 100;
    // Times before 1601 clamp to 0 rather than wrapping. The Unix epoch gives 116444736000000000
    // ticks.
    const uint64_t value = ticks < 0 ? 0 : uint64_t(ticks);
    return FILETIME{uint32_t(value & 0xFFFFFFFFu), uint32_t(value >> 32)};
}

uint32_t GetFileAttributesW(const QString &p_strPath)
{
    QByteArray native;
    struct stat st {};
    if (!MapAndStat(p_strPath, native, st, false))
        return INVALID_FILE_ATTRIBUTES;
    // MapAndStat sets no error on success, so success is recorded here.
    SetLastError(ERROR_SUCCESS);
    return AttributesOf(st, native, LastComponent(p_strPath));
}

bool SetFileAttributesW(const QString &p_strPath, uint32_t p_nAttributes)
{
    QByteArray native;
    struct stat st {};
    if (!MapAndStat(p_strPath, native, st, false))
        return false;
    // Only a file's read-only attribute has a native form; links stay untouched.
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode))
        return Succeed();
    // Only the permission bits are kept, so the file-type bits of st_mode never reach fchmodat.
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears all three write bits. Clearing it adds only the owner's write bit,
    // and only when no write bit was set, so an already writable file keeps its mode.
    if (p_nAttributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~kWriteBits;
    else if ((mode & kWriteBits) == 0)
        mode |= S_IWUSR;
    // chmod is skipped when the mode would not change, and the call then succeeds without touching
    // the file.
    if (mode != (st.st_mode & 07777) && ::fchmodat(AT_FDCWD, native.constData(), mode, AT_SYMLINK_NOFOLLOW) != 0)
        return FailErrno(native);
    return Succeed();
}

namespace {

// Whether the path, links followed, is a folder (p_bFolder) or anything else.
bool ExistsAs(const QString &p_strPath, bool p_bFolder)
{
    QByteArray native;
    struct stat st {};
    if (!MapAndStat(p_strPath, native, st, true))
        return false;
    // Example: FileExists on a folder fails with ERROR_FILE_NOT_FOUND, and DirectoryExists on a
    // file fails with ERROR_DIRECTORY.
    if (S_ISDIR(st.st_mode) != p_bFolder)
        return Fail(p_bFolder ? ERROR_DIRECTORY : ERROR_FILE_NOT_FOUND);
    return Succeed();
}

} // namespace

bool FileExists(const QString &p_strPath)
{
    return ExistsAs(p_strPath, false);
}

bool DirectoryExists(const QString &p_strPath)
{
    return ExistsAs(p_strPath, true);
}

bool DeleteFileW(const QString &p_strPath)
{
    QByteArray native;
    struct stat st {};
    if (!MapAndStat(p_strPath, native, st, false))
        return false;
    // Folders, and files without write bits, are refused even when the folder would allow the
    // unlink. A link has no read-only test and is removed itself, not its target.
    if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & kWriteBits) == 0))
        return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(native.constData()) != 0)
        return FailErrno(native);
    return Succeed();
}

bool MoveFileW(const QString &p_strExisting, const QString &p_strNew)
{
    QByteArray from, to;
    if (!Map(p_strExisting, from) || !Map(p_strNew, to))
        return false;
    // Trailing slashes are removed so that the source lstat and the rename name the entry itself,
    // not what a slash-terminated link resolves to.
    from = WithoutTrailingSlash(from);
    to = WithoutTrailingSlash(to);
    struct stat source {};
    if (::lstat(from.constData(), &source) != 0)
        return FailErrno(from);
    // RENAME_NOREPLACE makes an existing target fail with EEXIST instead of being replaced.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return Succeed();
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without no-replace renames: a hard link fails on an
        // existing target just as well; folders fall back to a test first.
        if (!S_ISDIR(source.st_mode)) {
            // link fails with EEXIST when the target exists, which keeps the no-replace rule
            // without renameat2.
            if (::link(from.constData(), to.constData()) == 0) {
                ::unlink(from.constData());
                return Succeed();
            }
        } else {
            struct stat target {};
            // lstat counts even a dangling link at the target as existing.
            if (::lstat(to.constData(), &target) == 0)
                return Fail(ERROR_ALREADY_EXISTS);
            if (::rename(from.constData(), to.constData()) == 0)
                return Succeed();
        }
        error = errno;
    }
    // EXDEV means different file systems. Only regular files are copied; folders and links report
    // ERROR_NOT_SAME_DEVICE.
    if (error == EXDEV) {
        if (S_ISREG(source.st_mode))
            return CopyThenDelete(from, to, source);
        return Fail(ERROR_NOT_SAME_DEVICE);
    }
    // The error is mapped against the target, since the source was found by the lstat above.
    return Fail(ErrorForPath(error, to));
}

bool CreateDirectoryW(const QString &p_strPath)
{
    QByteArray native;
    if (!Map(p_strPath, native))
        return false;
    if (::mkdir(native.constData(), 0777) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
    return Succeed();
}

bool MatchesFindPattern(const QString &p_strPattern, const QString &p_strName)
{
    QString pattern = p_strPattern;
    // "*.*" matches every name, with or without a dot.
    if (pattern == u"*.*")
        pattern = QStringLiteral("*");
    else if (pattern.endsWith(QLatin1Char('.')) && !p_strName.contains(QLatin1Char('.'))) {
        while (pattern.endsWith(QLatin1Char('.')))
            pattern.chop(1);
    }
    // Case folding both sides makes the match case-insensitive.
    const QString p = pattern.toCaseFolded();
    const QString n = p_strName.toCaseFolded();
    // Wildcard matching with backtracking: star keeps the last "*" and mark the name position it
    // stands for. On a mismatch the "*" takes one more character and matching resumes after it.
    // "a*c" against "abbc" tries positions 1, 2 and 3 until "c" matches at 3.
    qsizetype pi = 0, ni = 0, star = -1, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == QLatin1Char('?') || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == QLatin1Char('*')) {
            star = pi++;
            mark = ni;
        } else if (star >= 0) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    // Trailing "*" match the empty rest, so "abc*" matches "abc".
    while (pi < p.size() && p[pi] == QLatin1Char('*'))
        ++pi;
    return pi == p.size();
}

FindHandle FindFirstFileW(const QString &p_strPattern, WIN32_FIND_DATAW &v_Data)
{
    QByteArray native;
    QString name;
    bool root = false;
    if (!SplitSearchPath(p_strPattern, native, name, root))
        return INVALID_HANDLE_VALUE;
    // A pattern ending in a delimiter names no entry and finds nothing.
    if (name.isEmpty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    DIR *dir = ::opendir(native.constData());
    if (!dir) {
        // ENOTDIR also means the folder part is not a folder.
        Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
        return INVALID_HANDLE_VALUE;
    }
    FindState state;
    QStringList names;
    while (const dirent *entry = ::readdir(dir))
        names.append(QFile::decodeName(entry->d_name));
    ::closedir(dir);
    // The system lists "." and ".." first; readdir's order is otherwise kept.
    names.removeAll(QStringLiteral("."));
    names.removeAll(QStringLiteral(".."));
    // "." and ".." are put first in every non-root folder, whether or not readdir listed them, and
    // are then filtered by the pattern like any other name.
    if (!root)
        names = QStringList{QStringLiteral("."), QStringLiteral("..")} + names;
    for (const QString &entryName : std::as_const(names)) {
        if (!MatchesFindPattern(name, entryName))
            continue;
        // The root "/" is special-cased so that entries become "/name" rather than "//name".
        const QByteArray entryPath = (native == "/" ? QByteArray() : native) + '/' + QFile::encodeName(entryName);
        WIN32_FIND_DATAW data;
        // An entry removed since the listing is simply not found.
        if (FillFindData(entryPath, entryName, data))
            state.entries.append(data);
    }
    // When nothing matches, no handle is created.
    if (state.entries.isEmpty()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    v_Data = state.entries.first();
    state.next = 1;
    // The lock is held only to register the handle; listing and stat ran without it.
    QMutexLocker lock(&g_FindLock);
    const FindHandle handle = g_nNextHandle++;
    g_Finds.insert(handle, std::move(state));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

bool FindNextFileW(FindHandle p_hFind, WIN32_FIND_DATAW &v_Data)
{
    QMutexLocker lock(&g_FindLock);
    const auto it = g_Finds.find(p_hFind);
    if (it == g_Finds.end())
        return Fail(ERROR_INVALID_HANDLE);
    if (it->next >= it->entries.size())
        return Fail(ERROR_NO_MORE_FILES);
    // next points past the entry handed out; it starts at 1 because FindFirstFileW returned the
    // first entry.
    v_Data = it->entries[it->next++];
    return Succeed();
}

bool FindClose(FindHandle p_hFind)
{
    QMutexLocker lock(&g_FindLock);
    // Removing the entry drops the unread entries; a second FindClose on the same handle fails
    // with ERROR_INVALID_HANDLE.
    if (g_Finds.remove(p_hFind) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return Succeed();
}

} // namespace win
