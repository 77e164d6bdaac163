#include "platform/PathMap.h"

#include "platform/WinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <climits>
#include <dirent.h>
#include <optional>
#include <unistd.h>

namespace win {

namespace {

QMutex g_Lock;
std::optional<DriveTable> g_Drives; // empty until first use or injection
HostRoots g_Roots;

const QString kLongPrefix = QStringLiteral("\\\\?\\");
const QString kLongUncPrefix = QStringLiteral("\\\\?\\UNC\\");

QByteArray CleanRoot(const QString &p_strFolder)
{
    QString clean = QDir::cleanPath(QFileInfo(p_strFolder).absoluteFilePath());
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return QFile::encodeName(clean);
}

bool IsSeparator(QChar c) { return c == QLatin1Char('\\') || c == QLatin1Char('/'); }

// Splits at "\" and "/", drops empty and "." components and resolves ".."
// without ever climbing above the first component (the root the caller
// has already fixed).
QStringList NormalisedComponents(QStringView p_rest)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= p_rest.size(); ++i) {
        if (i < p_rest.size() && !IsSeparator(p_rest[i]))
            continue;
        const QStringView part = p_rest.mid(start, i - start);
        start = i + 1;
        if (part.isEmpty() || part == u".")
            continue;
        if (part == u"..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part.toString());
    }
    return parts;
}

QByteArray JoinNative(const QByteArray &p_root, const QStringList &p_parts, bool p_bTrailing)
{
    QByteArray native = p_root;
    for (const QString &part : p_parts) {
        if (!native.endsWith('/'))
            native += '/';
        native += QFile::encodeName(part);
    }
    if (p_bTrailing && !native.endsWith('/'))
        native += '/';
    return native;
}

bool Fail(QByteArray &v_native, uint32_t &v_nError, uint32_t p_nCode)
{
    v_native.clear();
    v_nError = p_nCode;
    return false;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

QByteArray DecodeMountField(const QByteArray &p_field)
{
    // The kernel writes blanks, tabs, newlines and backslashes as "\ooo".
    QByteArray out;
    out.reserve(p_field.size());
    for (qsizetype i = 0; i < p_field.size(); ++i) {
        if (p_field[i] == '\\' && i + 3 < p_field.size() && IsOctal(p_field[i + 1])
            && IsOctal(p_field[i + 2]) && IsOctal(p_field[i + 3])) {
            out += char(((p_field[i + 1] - '0') << 6) | ((p_field[i + 2] - '0') << 3)
                        | (p_field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += p_field[i];
    }
    return out;
}

// Server and share components of a network mount's source: "//server/a/b"
// for SMB, "host:/a/b" or "[v6addr]:/a/b" for NFS.
bool SplitNetworkSource(const MountEntry &p_Mount, QString &v_strServer, QStringList &v_Share)
{
    QString source = QString::fromUtf8(p_Mount.source);
    if (p_Mount.fsType.startsWith(u"nfs")) {
        const qsizetype colon = source.indexOf(QLatin1String(":/"));
        if (colon <= 0)
            return false;
        v_strServer = source.left(colon);
        if (v_strServer.startsWith(QLatin1Char('[')) && v_strServer.endsWith(QLatin1Char(']')))
            v_strServer = v_strServer.mid(1, v_strServer.size() - 2);
        v_Share = source.mid(colon + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        source.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!source.startsWith(QLatin1String("//")))
            return false;
        QStringList parts = source.mid(2).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return false;
        v_strServer = parts.takeFirst();
        v_Share = parts;
    }
    return !v_strServer.isEmpty() && !v_Share.isEmpty();
}

bool IsGvfsMount(const MountEntry &p_Mount) { return p_Mount.fsType == u"fuse.gvfsd-fuse"; }

// A share the desktop mounted: the GVfs FUSE mount holds one folder per
// mount, named after the mount's keys ("smb-share:server=S,share=X", keys
// in any order, with domain and user beside them, values percent-encoded).
// Only Windows shares have a UNC name.
bool SplitGvfsShareName(const QByteArray &p_name, QString &v_strServer, QString &v_strShare)
{
    static const QByteArray kSmbShare = "smb-share:";
    if (!p_name.startsWith(kSmbShare))
        return false;
    QString server;
    QString share;
    for (const QByteArray &item : p_name.mid(kSmbShare.size()).split(',')) {
        const qsizetype eq = item.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = item.left(eq);
        const QString value = QString::fromUtf8(QByteArray::fromPercentEncoding(item.mid(eq + 1)));
        if (key == "server")
            server = value;
        else if (key == "share")
            share = value;
    }
    // A delimiter inside either would make the name say another place.
    const auto sound = [](const QString &p_str) {
        return !p_str.isEmpty() && !p_str.contains(QLatin1Char('\\')) && !p_str.contains(QLatin1Char('/'))
            && p_str != u"." && p_str != u"..";
    };
    if (!sound(server) || !sound(share))
        return false;
    v_strServer = server;
    v_strShare = share;
    return true;
}

// Where a native path meets a share: its server, the share's components as
// the mount names them, and the native folder that is the share's root.
struct TShareRoot {
    QString strServer;
    QStringList Share;
    QByteArray native;
};

// The share a native path lies in, found in the mount table alone.
std::optional<TShareRoot> ShareRootOf(const QList<MountEntry> &p_Mounts, const QByteArray &p_native)
{
    const int index = FindMountFor(p_Mounts, p_native);
    if (index < 0)
        return std::nullopt;
    const MountEntry &mount = p_Mounts[index];
    TShareRoot root;
    if (IsNetworkFileSystem(mount.fsType)) {
        if (!SplitNetworkSource(mount, root.strServer, root.Share))
            return std::nullopt;
        root.native = mount.mountPoint;
        return root;
    }
    if (!IsGvfsMount(mount) || mount.mountPoint == "/")
        return std::nullopt;
    // The first component below the mount point names the desktop's mount.
    const QByteArray below = p_native.mid(mount.mountPoint.size());
    if (!below.startsWith('/'))
        return std::nullopt;
    const qsizetype end = below.indexOf('/', 1);
    const QByteArray name = below.mid(1, end < 0 ? -1 : end - 1);
    QString share;
    if (!SplitGvfsShareName(name, root.strServer, share))
        return std::nullopt;
    root.Share = QStringList{share};
    root.native = mount.mountPoint + '/' + name;
    return root;
}

// The folders of the desktop's shares, read from the GVfs mounts' top
// folders (the desktop's daemon answers that listing itself, without the
// servers). Folders of other users' mounts cannot be listed and give none.
QList<TShareRoot> GvfsShareRoots(const QList<MountEntry> &p_Mounts)
{
    QList<TShareRoot> roots;
    for (const MountEntry &mount : p_Mounts) {
        if (!IsGvfsMount(mount) || mount.mountPoint == "/")
            continue;
        DIR *dir = ::opendir(mount.mountPoint.constData());
        if (!dir)
            continue;
        QList<QByteArray> names;
        while (const dirent *entry = ::readdir(dir))
            names.append(QByteArray(entry->d_name));
        ::closedir(dir);
        std::sort(names.begin(), names.end());
        for (const QByteArray &name : std::as_const(names)) {
            TShareRoot root;
            QString share;
            if (!SplitGvfsShareName(name, root.strServer, share))
                continue;
            root.Share = QStringList{share};
            root.native = mount.mountPoint + '/' + name;
            roots.append(root);
        }
    }
    return roots;
}

bool MapUncPath(QStringView p_rest, QByteArray &v_native, uint32_t &v_nError)
{
    // p_rest is "server\share\..." without the leading "\\".
    QStringList parts;
    for (const QStringView part : p_rest.split(u'\\')) {
        for (const QStringView sub : part.split(u'/'))
            parts.append(sub.toString());
    }
    parts.removeAll(QString());
    if (parts.size() < 2 || parts[0] == u"." || parts[0] == u".." || parts[1] == u"."
        || parts[1] == u"..")
        return Fail(v_native, v_nError, ERROR_BAD_NETPATH);
    const QString server = parts.takeFirst();
    const QString share = parts.takeFirst();
    // Below the share the path resolves like any other; the share stays its root.
    QStringList below = NormalisedComponents(parts.join(QLatin1Char('\\')));
    below.prepend(share);
    const bool trailing = !p_rest.isEmpty() && IsSeparator(p_rest.back());

    // The deepest share root that holds the path; later ones hide earlier
    // roots of the same share, as later mounts do.
    const auto bestOf = [&](const QList<TShareRoot> &p_Roots) -> const TShareRoot * {
        const TShareRoot *best = nullptr;
        for (const TShareRoot &root : p_Roots) {
            if (root.strServer.compare(server, Qt::CaseInsensitive) != 0 || root.Share.size() > below.size())
                continue;
            bool same = true;
            for (qsizetype k = 0; same && k < root.Share.size(); ++k)
                same = root.Share[k].compare(below[k], Qt::CaseInsensitive) == 0;
            if (same && (!best || root.Share.size() >= best->Share.size()))
                best = &root;
        }
        return best;
    };
    const QList<MountEntry> mounts = ReadMountTable();
    QList<TShareRoot> roots;
    for (const MountEntry &mount : mounts) {
        TShareRoot root;
        if (IsNetworkFileSystem(mount.fsType) && SplitNetworkSource(mount, root.strServer, root.Share)) {
            root.native = mount.mountPoint;
            roots.append(root);
        }
    }
    // The system's own mounts first; the desktop's folders are listed only
    // for a share the system has not mounted.
    const TShareRoot *best = bestOf(roots);
    QList<TShareRoot> desktopRoots;
    if (!best) {
        desktopRoots = GvfsShareRoots(mounts);
        best = bestOf(desktopRoots);
    }
    if (!best)
        return Fail(v_native, v_nError, ERROR_BAD_NETPATH);
    v_native = JoinNative(best->native, below.mid(best->Share.size()), trailing);
    v_nError = ERROR_SUCCESS;
    return true;
}

DriveTable LoadDrivesLocked()
{
    if (!g_Drives)
        g_Drives = ReadWinePrefixDrives(WinePrefixFolder());
    return *g_Drives;
}

} // namespace

QString WinePrefixFolder()
{
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = QDir::homePath() + QLatin1String("/.wine");
    return QFileInfo(prefix).isDir() ? QDir::cleanPath(QFileInfo(prefix).absoluteFilePath()) : QString();
}

DriveTable ReadWinePrefixDrives(const QString &p_strPrefix)
{
    DriveTable table;
    if (!p_strPrefix.isEmpty()) {
        // The links are read, never followed: a target may sit on a mount
        // that does not answer, or be gone with its medium (the drive keeps
        // its letter then).
        const QByteArray folder = QFile::encodeName(p_strPrefix + QLatin1String("/dosdevices"));
        if (DIR *dir = ::opendir(folder.constData())) {
            while (const dirent *entry = ::readdir(dir)) {
                const QByteArray name(entry->d_name);
                // "c:" is a drive; "c::" is the raw device behind it.
                if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
                    continue;
                const QByteArray path = folder + '/' + name;
                char target[PATH_MAX];
                const ssize_t len = ::readlink(path.constData(), target, sizeof target - 1);
                QString root = QFile::decodeName(path);
                if (len > 0) {
                    const QString link = QFile::decodeName(QByteArray(target, len));
                    root = QDir::isAbsolutePath(link) ? link : QFile::decodeName(folder) + QLatin1Char('/') + link;
                }
                table.insert(QChar(QLatin1Char(name[0])).toUpper(), CleanRoot(root));
            }
            ::closedir(dir);
        }
    }
    if (!table.contains(QLatin1Char('Z')))
        table.insert(QLatin1Char('Z'), QByteArray("/"));
    return table;
}

DriveTable CurrentDriveTable()
{
    QMutexLocker lock(&g_Lock);
    return LoadDrivesLocked();
}

void SetDriveTable(const DriveTable &p_Table)
{
    DriveTable clean;
    for (auto it = p_Table.cbegin(); it != p_Table.cend(); ++it)
        clean.insert(it.key().toUpper(), CleanRoot(QFile::decodeName(it.value())));
    QMutexLocker lock(&g_Lock);
    g_Drives = clean;
}

void ResetDriveTable()
{
    QMutexLocker lock(&g_Lock);
    g_Drives.reset();
}

HostRoots CurrentHostRoots()
{
    QMutexLocker lock(&g_Lock);
    return g_Roots;
}

void SetHostRoots(const HostRoots &p_Roots)
{
    QMutexLocker lock(&g_Lock);
    g_Roots = p_Roots;
}

QList<MountEntry> ReadMountTable()
{
    QList<MountEntry> mounts;
    QFile file(CurrentHostRoots().proc + QLatin1String("/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return mounts;
    // /proc files report size 0, so read until the end rather than by size.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf(QByteArray("-"));
        if (dash < 6 || dash + 2 >= fields.size())
            continue;
        MountEntry entry;
        const QList<QByteArray> dev = fields[2].split(':');
        if (dev.size() == 2) {
            entry.nMajor = dev[0].toUInt();
            entry.nMinor = dev[1].toUInt();
        }
        entry.root = DecodeMountField(fields[3]);
        entry.mountPoint = DecodeMountField(fields[4]);
        entry.fsType = QString::fromUtf8(DecodeMountField(fields[dash + 1]));
        entry.source = DecodeMountField(fields[dash + 2]);
        mounts.append(entry);
    }
    return mounts;
}

bool IsNetworkFileSystem(const QString &p_strType)
{
    static const QStringList types = {
        QStringLiteral("cifs"),      QStringLiteral("smb3"),       QStringLiteral("smbfs"),
        QStringLiteral("nfs"),       QStringLiteral("nfs4"),       QStringLiteral("9p"),
        QStringLiteral("afs"),       QStringLiteral("ceph"),       QStringLiteral("davfs"),
        QStringLiteral("fuse.sshfs"), QStringLiteral("fuse.rclone"), QStringLiteral("fuse.s3fs")};
    return types.contains(p_strType);
}

int FindMountFor(const QList<MountEntry> &p_Mounts, const QByteArray &p_native)
{
    int best = -1;
    qsizetype bestLen = -1;
    for (int i = 0; i < p_Mounts.size(); ++i) {
        const QByteArray &point = p_Mounts[i].mountPoint;
        const bool inside = point == "/"
            || (p_native.startsWith(point)
                && (p_native.size() == point.size() || p_native[point.size()] == '/'));
        if (inside && point.size() >= bestLen) {
            best = i;
            bestLen = point.size();
        }
    }
    return best;
}

bool IsNetworkLocation(const QList<MountEntry> &p_Mounts, const QByteArray &p_native)
{
    const int index = FindMountFor(p_Mounts, p_native);
    if (index < 0)
        return false;
    return IsNetworkFileSystem(p_Mounts[index].fsType) || ShareRootOf(p_Mounts, p_native).has_value();
}

QString NetworkNameOfNativePath(const QList<MountEntry> &p_Mounts, const QByteArray &p_native)
{
    const std::optional<TShareRoot> root = ShareRootOf(p_Mounts, p_native);
    if (!root)
        return QString();
    const QByteArray below = root->native == "/" ? p_native : p_native.mid(root->native.size());
    const QStringList parts = root->Share + QFile::decodeName(below).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return QStringLiteral("\\\\") + root->strServer + QLatin1Char('\\') + parts.join(QLatin1Char('\\'));
}

bool MapToNativePath(const QString &p_strPath, QByteArray &v_native, uint32_t &v_nError)
{
    if (!p_strPath.isValidUtf16() || p_strPath.contains(QChar(0)))
        return Fail(v_native, v_nError, ERROR_INVALID_NAME);

    QStringView path(p_strPath);
    if (path.startsWith(kLongUncPrefix, Qt::CaseInsensitive))
        return MapUncPath(path.mid(kLongUncPrefix.size()), v_native, v_nError);
    if (path.startsWith(kLongPrefix))
        path = path.mid(kLongPrefix.size());
    else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        return MapUncPath(path.mid(2), v_native, v_nError);

    // "X:" alone or "X:" followed by a separator; "X:name" is relative to
    // the drive's current folder, which this process does not keep.
    if (path.size() < 2 || path[1] != QLatin1Char(':') || !path[0].isLetter()
        || path[0].unicode() > 127 || (path.size() > 2 && !IsSeparator(path[2])))
        return Fail(v_native, v_nError, ERROR_INVALID_NAME);

    const DriveTable drives = CurrentDriveTable();
    const auto it = drives.constFind(path[0].toUpper());
    if (it == drives.cend())
        return Fail(v_native, v_nError, ERROR_PATH_NOT_FOUND);

    const QStringView rest = path.mid(2);
    const QStringList parts = NormalisedComponents(rest);
    const bool trailing = !rest.isEmpty() && IsSeparator(rest.back());
    v_native = JoinNative(it.value(), parts, trailing);
    v_nError = ERROR_SUCCESS;
    return true;
}

QString NativeToWindowsPath(const QString &native)
{
    if (native.isEmpty())
        return QString();
    const QByteArray clean = QFile::encodeName(QDir::cleanPath(QFileInfo(native).absoluteFilePath()));
    const DriveTable drives = CurrentDriveTable();
    QChar bestLetter;
    qsizetype bestLen = -1;
    for (auto it = drives.cbegin(); it != drives.cend(); ++it) {
        const QByteArray &root = it.value();
        const bool inside = root == "/"
            || (clean.startsWith(root) && (clean.size() == root.size() || clean[root.size()] == '/'));
        // Ascending letters: only a strictly longer root replaces the first one found.
        if (inside && root.size() > bestLen) {
            bestLetter = it.key();
            bestLen = root.size();
        }
    }
    if (bestLen < 0)
        return QString();
    QString rest = QFile::decodeName(clean.mid(bestLen == 1 ? 0 : bestLen));
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QString(bestLetter) + QLatin1String(":\\") + rest;
}

} // namespace win
