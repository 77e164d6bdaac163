#include "TestSupport.h"

#include <QFile>
#include <stdexcept>

namespace testsupport {

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool copyRegistryPrefix(const QString &folder)
{
    for (const char *name : {"system.reg", "user.reg", "userdef.reg"})
        if (!QFile::copy(fixture(QStringLiteral("registry/prefix/") + QLatin1String(name)),
                         folder + QLatin1Char('/') + QLatin1String(name)))
            return false;
    return true;
}

QByteArray utf16z(const QString &s)
{
    QByteArray d(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
    d.append(2, '\0');
    return d;
}

} // namespace testsupport
