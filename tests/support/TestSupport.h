#pragma once
// Small helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Path of a committed fixture below tests/fixtures.
inline QString fixture(const QString &relative)
{
    return QStringLiteral(QUORVEX_FIXTURES) + QLatin1Char('/') + relative;
}

QByteArray readFile(const QString &path);
void writeFile(const QString &path, const QByteArray &bytes);

} // namespace testsupport
