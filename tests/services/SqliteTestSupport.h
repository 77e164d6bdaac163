#pragma once
// The sqlite3 shell as the independent reader of what the database code wrote.

#include <QProcess>
#include <QString>

namespace sqlitetest {

// Output of the shell for a statement on a database, standard error after
// standard output, trimmed.
inline QString Shell(const QString &p_strNativeDb, const QString &p_strSQL)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {p_strNativeDb, p_strSQL});
    if (!shell.waitForFinished(180000)) // only a hung shell; a busy machine may start it slowly
        return QStringLiteral("<shell did not finish>");
    return QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError()).trimmed();
}

} // namespace sqlitetest
