#pragma once
// Pieces shared by the archive tests: readable texts in failure output,
// Windows-form paths of native files and raw deflate of test data.

#include "platform/PathMap.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sys/mount.h>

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

} // namespace archivetest
