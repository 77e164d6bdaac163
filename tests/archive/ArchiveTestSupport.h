#pragma once
// Pieces shared by the archive tests: readable texts in failure output,
// Windows-form paths of native files and raw deflate of test data.

#include "platform/PathMap.h"

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os) { *os << s.toStdString(); }
QT_END_NAMESPACE

namespace archivetest {

inline QString WinPath(const QString &native) { return win::NativeToWindowsPath(native); }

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
