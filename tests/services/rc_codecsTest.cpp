/*
 * Checks the percent codecs. Each UTF-16 unit of a text becomes %XXXX with four upper-case hex
 * digits unless it is one of the safe characters, and decoding reverses this. Escapes that do not
 * fit are kept as plain text when decoding. The two-digit ANSI decoder and the little-endian
 * UTF-16 byte helpers are checked the same way.
 */
#include "services/rc_codecs.h"

#include <gtest/gtest.h>

namespace {

TEST(rc_codecsTest, EncodesUnicodeTextKeepingOnlyTheSafeCharacters)
{
    // Each row is checked in both directions, so every encoded form must decode back exactly. 'é'
    // is the single unit 0x00E9 and '€' is 0x20AC, so each gets its own four-digit group.
    const struct { QString in, out; } rows[] = {
        {QStringLiteral("a b"), QStringLiteral("a%0020b")},
        {QStringLiteral("%"), QStringLiteral("%0025")},
        {QStringLiteral("*-.@_09AZaz"), QStringLiteral("*-.@_09AZaz")},
        {QStringLiteral("+/~"), QStringLiteral("%002B%002F%007E")},
        {QString::fromUtf8("é€"), QStringLiteral("%00E9%20AC")},
        {QString(), QString()},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(PercentEncodeUnicodeText(r.in), r.out) << r.in.toStdString();
        EXPECT_EQ(PercentDecodeUnicodeText(r.out), r.in) << r.out.toStdString();
    }
    // An odd byte count: the last byte is a unit of its own.
    EXPECT_EQ(PercentEncodeUnicodeBytes(QByteArray("A\0B", 3)), QStringLiteral("AB"));
}

TEST(rc_codecsTest, DecodingKeepsMalformedEscapesAsText)
{
    // A '%' starts an escape only when hex digits follow it; otherwise the '%' and what follows
    // stay as they are. '%00410' decodes its first four digits to 'A' and keeps the trailing '0'.
    const struct { const char *in; QString out; } unicodeRows[] = {
        {"%0041%zz", QStringLiteral("A%zz")},
        {"%", QStringLiteral("%")},
        {"%4", QStringLiteral("%4")},
        {"x%41", QStringLiteral("xA")},      // fewer than four digits at the end
        {"%004G", QStringLiteral("%004G")},
        {"%00410", QStringLiteral("A0")},
    };
    for (const auto &r : unicodeRows)
        EXPECT_EQ(PercentDecodeUnicodeText(QString::fromLatin1(r.in)), r.out) << r.in;

    // The ANSI decoder reads two hex digits per byte and accepts lower case, so '%e9' gives byte
    // 0xE9. In '%%41' the first '%' has no digits after it and is kept, then '%41' gives 'A'.
    const struct { QByteArray in, out; } ansiRows[] = {
        {"%41%42", "AB"}, {"%zz%41", "%zzA"}, {"%4", "%4"}, {"%4G1", "%4G1"}, {"a%e9", "a\xE9"}, {"%%41", "%A"},
    };
    for (const auto &r : ansiRows)
        EXPECT_EQ(PercentDecodeAnsi(r.in), r.out) << r.in.constData();
}

TEST(rc_codecsTest, Utf16BytesCarryEveryCodeUnit)
{
    const QString odd = QString(QChar(0)) + QChar(0xD800) + QStringLiteral("z");
    // Each unit becomes two bytes, low byte first, even a NUL or a lone surrogate (0xD800 gives 00
    // D8), and the round trip must keep them.
    EXPECT_EQ(Utf16LEBytes(odd), QByteArray("\0\0\0\xD8z\0", 6));
    EXPECT_EQ(TextFromUtf16LE(Utf16LEBytes(odd)), odd);
    // A trailing odd byte is dropped: three bytes give one unit.
    EXPECT_EQ(TextFromUtf16LE(QByteArray("z\0q", 3)), QStringLiteral("z"));
}

} // namespace
