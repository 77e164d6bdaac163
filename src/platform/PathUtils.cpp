/*
 * Splits and builds Windows-style path text by finding the last "\", drive ":" or "." and cutting
 * the string there. Each function returns a new string and shares no state with the others.
 */
#include "platform/PathUtils.h"

namespace win {

namespace {

// Index of the last character of the text that is in the delimiter set,
// -1 when none.
qsizetype LastDelimiter(const QString &p_strDelims, const QString &p_strText)
{
    for (qsizetype i = p_strText.size() - 1; i >= 0; --i)
        if (p_strDelims.contains(p_strText.at(i)))
            return i;
    return -1;
}

} // namespace

QString IncludeTrailingPathDelimiter(const QString &p_strPath)
{
    if (p_strPath.endsWith(PathDelim))
        return p_strPath;
    return p_strPath + PathDelim;
}

QString ExcludeTrailingPathDelimiter(const QString &p_strPath)
{
    if (p_strPath.endsWith(PathDelim))
        return p_strPath.left(p_strPath.size() - 1);
    return p_strPath;
}

QString ExtractFileDrive(const QString &p_strPath)
{
    const qsizetype n = p_strPath.size();
    if (n >= 2 && p_strPath.at(1) == QLatin1Char(':'))
        return p_strPath.left(2);
    if (n >= 2 && p_strPath.at(0) == PathDelim && p_strPath.at(1) == PathDelim) {
        // Up to the end of the share name: the second "\" after the server
        // name ends it.
        int delims = 0;
        qsizetype i = 2;
        while (i < n) {
            if (p_strPath.at(i) == PathDelim && ++delims == 2)
                break;
            ++i;
        }
        // Without a second "\" the loop runs to n and the whole text is the drive. For
        // "\\srv\share\x" the delimiters at indexes 5 and 11 stop it, giving "\\srv\share".
        return p_strPath.left(i);
    }
    return QString();
}

QString ExtractFilePath(const QString &p_strPath)
{
    // With no delimiter the index is -1, so the result is empty; ExtractFileName gets the whole
    // text in that case.
    return p_strPath.left(LastDelimiter(QStringLiteral("\\:"), p_strPath) + 1);
}

QString ExtractFileDir(const QString &p_strPath)
{
    qsizetype i = LastDelimiter(QStringLiteral("\\:"), p_strPath);
    // Drops the trailing "\" unless a "\" or ":" comes before it: "C:\a\b" gives "C:\a", while
    // "C:\" and "\a" keep theirs.
    if (i > 0 && p_strPath.at(i) == PathDelim && p_strPath.at(i - 1) != PathDelim
        && p_strPath.at(i - 1) != QLatin1Char(':'))
        --i;
    return p_strPath.left(i + 1);
}

QString ExtractFileName(const QString &p_strPath)
{
    return p_strPath.mid(LastDelimiter(QStringLiteral("\\:"), p_strPath) + 1);
}

QString ExtractFileExt(const QString &p_strPath)
{
    // A dot counts only when no "\" or ":" follows it, so "C:\a.b\c" has no extension.
    const qsizetype i = LastDelimiter(QStringLiteral(".\\:"), p_strPath);
    if (i >= 0 && p_strPath.at(i) == QLatin1Char('.'))
        return p_strPath.mid(i);
    return QString();
}

QString ChangeFileExt(const QString &p_strPath, const QString &p_strExt)
{
    qsizetype i = LastDelimiter(QStringLiteral(".\\:"), p_strPath);
    // Without an extension the new one is appended, so "C:\a.b\c" with ".bak" becomes
    // "C:\a.b\c.bak".
    if (i < 0 || p_strPath.at(i) != QLatin1Char('.'))
        i = p_strPath.size();
    return p_strPath.left(i) + p_strExt;
}

} // namespace win
