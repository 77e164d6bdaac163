#include "platform/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, AnsiAndOemDefaults)
{
    EXPECT_EQ(win::AnsiCodePage(), QStringLiteral("WINDOWS-1252"));
    EXPECT_EQ(win::OemCodePage(), QStringLiteral("CP437"));

    const QString text = QStringLiteral("Caf\u00e9 \u20ac \u00c4");
    EXPECT_EQ(win::UnicodeToAnsi(text), QByteArray("Caf\xe9 \x80 \xc4"));
    EXPECT_EQ(win::AnsiToUnicode(QByteArray("Caf\xe9 \x80 \xc4")), text);
    // Code page 437 has no euro sign.
    EXPECT_EQ(win::UnicodeToOem(text), QByteArray("Caf\x82 ? \x8e"));
    EXPECT_EQ(win::OemToUnicode(QByteArray("\x82\xb0\xe1")), QStringLiteral("\u00e9\u2591\u00df"));
}

TEST(CodePage, UnmappableAndUndefined)
{
    // One "?" per character, also for a character outside the BMP and a
    // lone surrogate.
    EXPECT_EQ(win::UnicodeToAnsi(QStringLiteral("a\U0001F600b\u4e2d")), QByteArray("a?b?"));
    EXPECT_EQ(win::UnicodeToAnsi(QString(QChar(0xD800)) + QLatin1Char('x')), QByteArray("?x"));
    // Bytes Windows-1252 leaves undefined stand for the same code point.
    EXPECT_EQ(win::AnsiToUnicode(QByteArray("\x81\x8d\x41")), QStringLiteral("\u0081\u008dA"));
    EXPECT_EQ(win::AnsiToUnicode(QByteArray()), QString());
    // Texts longer than one conversion buffer.
    const QString long_(5000, QChar(0x00e9));
    EXPECT_EQ(win::AnsiToUnicode(win::UnicodeToAnsi(long_)), long_);
}

TEST(CodePage, Settings)
{
    EXPECT_FALSE(win::SetOemCodePage(QStringLiteral("NO-SUCH-CODEPAGE")));
    EXPECT_EQ(win::OemCodePage(), QStringLiteral("CP437"));
    ASSERT_TRUE(win::SetOemCodePage(QStringLiteral("CP850")));
    EXPECT_EQ(win::UnicodeToOem(QStringLiteral("\u00f8")), QByteArray("\x9b"));
    ASSERT_TRUE(win::SetOemCodePage(QString()));
    EXPECT_EQ(win::OemCodePage(), QStringLiteral("CP437"));
    bool ok = true;
    EXPECT_TRUE(win::UnicodeToCodePage(QStringLiteral("x"), QStringLiteral("NO-SUCH"), &ok).isEmpty());
    EXPECT_FALSE(ok);
}
