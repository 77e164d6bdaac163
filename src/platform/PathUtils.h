#pragma once
// Text rules for paths in Windows form ("\" delimiter, "X:" drives,
// "\\server\share" network drives). Pure text; nothing touches the disk.

#include <QString>

namespace win {

inline constexpr QChar PathDelim = QLatin1Char('\\');

// Appends "\" unless the text already ends in one; "" becomes "\".
QString IncludeTrailingPathDelimiter(const QString &p_strPath);
// Removes one trailing "\" when there is one.
QString ExcludeTrailingPathDelimiter(const QString &p_strPath);
// "C:" for "C:\x", "\\srv\share" for "\\srv\share\x", "" otherwise.
QString ExtractFileDrive(const QString &p_strPath);
// Everything up to and including the last "\" or drive ":".
QString ExtractFilePath(const QString &p_strPath);
// As ExtractFilePath without the trailing "\" (a drive root keeps it).
QString ExtractFileDir(const QString &p_strPath);
// The part after the last "\" or drive ":".
QString ExtractFileName(const QString &p_strPath);
// From the last "." of the name part, the dot included; "" when none.
QString ExtractFileExt(const QString &p_strPath);
// The path with its extension replaced (p_strExt includes the dot).
QString ChangeFileExt(const QString &p_strPath, const QString &p_strExt);

} // namespace win
