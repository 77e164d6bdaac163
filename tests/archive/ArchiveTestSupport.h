#pragma once
// Pieces shared by the archive tests: readable texts in failure output,
// Windows-form paths of native files and raw deflate of test data.

#include "platform/PathMap.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zlib.h>

#include <ostream>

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
