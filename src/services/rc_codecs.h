#pragma once
// Percent-style text codecs of the stored-password formats.
//
// Four-digit form: a text's UTF-16LE code units; "*", "-", ".", digits, "@",
// A-Z, "_" and a-z stand as themselves, every other unit as "%" and four
// upper-case hex digits. Two-digit form: "%" and two hex digits per byte.
// Decoding never fails: an escape that is not hexadecimal stays as text.

#include <QByteArray>
#include <QString>

// Bytes taken two at a time as UTF-16LE units; an odd last byte is a unit of
// its own value.
QString PercentEncodeUnicodeBytes(const QByteArray &p_Bytes);
QString PercentEncodeUnicodeText(const QString &p_strText);

QByteArray PercentDecodeUnicodeBytes(const QString &p_strText);
QString PercentDecodeUnicodeText(const QString &p_strText);

QByteArray PercentDecodeAnsi(const QByteArray &p_Text);

// The value of one hex digit, or -1.
int HexDigitValue(char16_t p_c);

// A text's UTF-16LE bytes, and back (an odd last byte is dropped). Code
// units pass unchanged, unpaired surrogates and zeros included.
QByteArray Utf16LEBytes(const QString &p_strText);
QString TextFromUtf16LE(const QByteArray &p_Bytes);
