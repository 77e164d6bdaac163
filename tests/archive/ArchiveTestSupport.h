#pragma once
// Pieces shared by the archive tests: readable texts in failure output,
// Windows-form paths of native files, raw deflate and noise as test data, the files
// below a folder and the peers' verdict on an archive.

#include "archive/ZipFileUtils.h"
#include "platform/PathMap.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>
#include <csignal>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << s.toStdString(); }
QT_END_NAMESPACE

namespace archivetest {

inline QString WinPath(const QString &native) { return win::NativeToWindowsPath(native); }

// Drive A: stands for a disk drive while the object lives: its folder is
// where a test "inserts" the disks of a spanned set.
class FloppyDrive
{
public:
    explicit FloppyDrive(const QString &p_strFolder)
    {
        win::DriveTable table = win::CurrentDriveTable();
        table.insert(QLatin1Char('A'), QFile::encodeName(p_strFolder));
        win::SetDriveTable(table);
    }
    ~FloppyDrive() { win::ResetDriveTable(); }
    FloppyDrive(const FloppyDrive &) = delete;
    FloppyDrive &operator=(const FloppyDrive &) = delete;
};

// A small file system of its own on a folder while the object lives (a
// tmpfs of the size given, in pages of 4 KiB): the disk really fills up.
// Only root may mount one; Reason() says why none was mounted.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString &p_strFolder, int64_t p_nBytes = 256 * 1024) : f_strFolder(p_strFolder)
    {
        QDir().mkpath(p_strFolder);
        const QByteArray options = "size=" + QByteArray::number(qlonglong(p_nBytes)) + ",mode=0700";
        if (::mount("quorvex-test", QFile::encodeName(p_strFolder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData())
            == 0)
            f_bMounted = true;
        else
            f_strReason = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFileSystem()
    {
        if (f_bMounted)
            ::umount2(QFile::encodeName(f_strFolder).constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool Mounted() const { return f_bMounted; }
    const QString &Reason() const { return f_strReason; }

private:
    QString f_strFolder;
    bool f_bMounted = false;
    QString f_strReason;
};

// Deflate at level 6; negative window bits give a raw stream without header.
inline QByteArray Deflate(const QByteArray &in, int windowBits = -15)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, uLong(in.size()))) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    zs.avail_in = uInt(in.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.truncate(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Bytes that compress poorly, the same on every run.
inline QByteArray Noise(int size, uint32_t seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 23);
    }
    return b;
}

// Every file below a folder, by relative path with "/", with its bytes.
inline QMap<QString, QByteArray> Tree(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        out.insert(QDir(root).relativeFilePath(path), f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
    }
    return out;
}

// What the peers make of an archive: the exit codes of "unzip -t" and
// "7zz t", and python's zipfile: "ok", "bad" (an entry fails its test) or
// "raise" (it cannot read the archive).
struct PeerVerdict {
    int unzip = 0;
    int sevenZip = 0;
    QString python = QStringLiteral("ok");
    bool operator==(const PeerVerdict &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const PeerVerdict &v)
{
    return os << "unzip " << v.unzip << ", 7zz " << v.sevenZip << ", python " << v.python.toStdString();
}

// The peers' verdict (7zz with the password given), or none when one of
// them is not installed. The three run at once: on a loaded machine one
// after another is what makes a table of archives slow.
inline std::optional<PeerVerdict> Peers(const QString &archive, const QString &password = QStringLiteral("none"))
{
    const char *script = "import sys, zipfile\n"
                         "try:\n"
                         "    bad = zipfile.ZipFile(sys.argv[1]).testzip()\n"
                         "except Exception:\n"
                         "    sys.exit(3)\n"
                         "sys.exit(0 if bad is None else 4)\n";
    const struct {
        const char *tool;
        QStringList args;
    } runs[] = {
        {"unzip", {QStringLiteral("-tqq"), archive}},
        {"7zz", {QStringLiteral("t"), QStringLiteral("-p") + password, archive}},
        {"python3", {QStringLiteral("-c"), QLatin1String(script), archive}},
    };
    QProcess processes[3];
    for (int i = 0; i < 3; ++i) {
        const QString exe = QStandardPaths::findExecutable(QLatin1String(runs[i].tool));
        if (exe.isEmpty())
            return std::nullopt;
        processes[i].start(exe, runs[i].args);
    }
    int codes[3];
    for (int i = 0; i < 3; ++i)
        codes[i] = processes[i].waitForFinished(120000) ? processes[i].exitCode() : -2;
    PeerVerdict v;
    v.unzip = codes[0];
    v.sevenZip = codes[1];
    v.python = codes[2] == 0 ? QStringLiteral("ok") : codes[2] == 4 ? QStringLiteral("bad") : QStringLiteral("raise");
    return v;
}

// What a run killed half-way through writing a temporary file leaves in
// the folder (native path): the file, made as the engine makes it in a child
// process that is then killed. Its native path; empty when none was made.
inline QString KilledRunsLeftover(const QString &p_strFolder, const QByteArray &p_data)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return QString();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        TTempFileLock lock;
        const QString name = MakeTempFileName(win::NativeToWindowsPath(p_strFolder), lock);
        QByteArray native;
        uint32_t error = 0;
        if (!name.isEmpty() && win::MapToNativePath(name, native, error)
            && ::write(lock.Handle(), p_data.constData(), size_t(p_data.size())) == ssize_t(p_data.size()))
            (void)!::write(channel[1], native.constData(), size_t(native.size()));
        ::close(channel[1]);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    ::close(channel[1]);
    QByteArray native;
    char buffer[4096];
    ssize_t n = 0;
    while (child > 0 && (n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        native.append(buffer, qsizetype(n));
    ::close(channel[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        return QString();
    return QFile::decodeName(native);
}

// The records of temporary files held outside the private temporary folder.
inline QStringList LeftoverRecords()
{
    QByteArray native;
    uint32_t error = 0;
    if (!win::MapToNativePath(PrivateTempFolder(), native, error))
        return {};
    return QDir(QFile::decodeName(native)).entryList({QStringLiteral("QZR*.rec")}, QDir::Files);
}

} // namespace archivetest
