/*
 * Looks variables up in a snapshot of the process environment taken on each call, first by exact
 * name and then by a case-insensitive scan. ExpandEnvironmentStrings uses that lookup to replace
 * %NAME% references from left to right.
 */
#include "platform/Environment.h"

#include <QProcessEnvironment>

namespace win {

QString GetEnvironmentVariable(const QString &p_strName, bool *v_bFound)
{
    if (v_bFound)
        *v_bFound = false;
    // An empty name, or one containing "=", cannot name a variable, so it reports not found
    // without reading the environment.
    if (p_strName.isEmpty() || p_strName.contains(QLatin1Char('=')))
        return QString();
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (env.contains(p_strName)) {
        if (v_bFound)
            *v_bFound = true;
        return env.value(p_strName);
    }
    const QStringList keys = env.keys();
    // When several names differ only in case, whichever comes first in keys() wins.
    for (const QString &key : keys) {
        if (key.compare(p_strName, Qt::CaseInsensitive) == 0) {
            if (v_bFound)
                *v_bFound = true;
            return env.value(key);
        }
    }
    return QString();
}

QString ExpandEnvironmentStrings(const QString &p_strText)
{
    QString result;
    qsizetype pos = 0;
    const qsizetype n = p_strText.size();
    while (pos < n) {
        const qsizetype open = p_strText.indexOf(QLatin1Char('%'), pos);
        if (open < 0) {
            result += QStringView(p_strText).mid(pos);
            break;
        }
        result += QStringView(p_strText).mid(pos, open - pos);
        const qsizetype close = p_strText.indexOf(QLatin1Char('%'), open + 1);
        if (close < 0) {
            result += QStringView(p_strText).mid(open);
            break;
        }
        bool found = false;
        const QString value = GetEnvironmentVariable(p_strText.mid(open + 1, close - open - 1), &found);
        if (found) {
            result += value;
            pos = close + 1;
        } else {
            // Copies "%NAME" without its closing "%" and resumes at that "%". In "%X%Y%" with X
            // missing and Y set, the output is "%X" followed by Y's value.
            result += QStringView(p_strText).mid(open, close - open);
            pos = close;
        }
    }
    return result;
}

} // namespace win
