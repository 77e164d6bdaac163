#pragma once
// The system's two 8-bit code pages: "ANSI" (Windows-1252 unless set
// otherwise) and "OEM" (code page 437 unless set otherwise), converted
// through iconv. Conversions never fail: a character the code page lacks
// becomes "?", and a byte the code page leaves undefined becomes the
// character of the same number, as the system's own conversion does.

#include <QByteArray>
#include <QString>

namespace win {

// iconv names of the two code pages in force.
QString AnsiCodePage();
QString OemCodePage();

// Replace a code page for the whole process; an empty name restores the
// default. Returns False (and keeps the old one) for a name iconv does not
// know.
bool SetAnsiCodePage(const QString &p_strName);
bool SetOemCodePage(const QString &p_strName);

QByteArray UnicodeToAnsi(const QString &p_strText);
QString AnsiToUnicode(const QByteArray &p_Bytes);
QByteArray UnicodeToOem(const QString &p_strText);
QString OemToUnicode(const QByteArray &p_Bytes);

// The same conversions with an explicit iconv code-page name; an unknown
// name gives an empty result and p_bOk False.
QByteArray UnicodeToCodePage(const QString &p_strText, const QString &p_strCodePage, bool *p_bOk = nullptr);
QString CodePageToUnicode(const QByteArray &p_Bytes, const QString &p_strCodePage, bool *p_bOk = nullptr);

} // namespace win
