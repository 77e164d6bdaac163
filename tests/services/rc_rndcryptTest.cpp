/*
 * Checks the legacy decryption layer. Hex key texts are normalized to a fixed length, and whole
 * 16-byte blocks are decrypted with their padding kept. Stored values in the two-digit or
 * four-digit percent form are decoded, decrypted and cut back to text, and any value that does not
 * fit falls back to a caller's default. Ciphertexts come from the test support's LegacyEncrypt.
 * The fixture starts the module before each test, then shuts it down and resets the default key
 * source afterwards, so one test's key source does not reach the next.
 */
#include "services/rc_rndcrypt.h"

#include "services/CryptoTestSupport.h"
#include "services/rc_codecs.h"

#include <gtest/gtest.h>

namespace {

using cryptotest::LegacyEncrypt;
using cryptotest::TwoDigitForm;

// Appends fill up to the next multiple of 16, the block size DecryptBytes requires; a size already
// a multiple of 16, empty included, comes back unchanged.
QByteArray Padded(QByteArray b, char fill)
{
    while (b.size() % 16)
        b.append(fill);
    return b;
}

class rc_rndcryptTest : public ::testing::Test
{
protected:
    void SetUp() override { RndCryptStartup(); }
    void TearDown() override
    {
        RndCryptShutdown();
        SetDefaultKeySource(QByteArray());
    }
};

TEST_F(rc_rndcryptTest, NormalizesKeyTexts)
{
    // The key text is cut to bits/4 hex digits, upper-cased and filled up with '0': 128 bits give
    // 32 digits, 64 give 16. 'abXY12' keeps only 'AB', so reading stops at the first non-hex
    // character and the rest is zero-filled.
    const struct { QByteArray in; int bits; QByteArray out; } rows[] = {
        {"ABC", 128, "ABC0" + QByteArray(28, '0')},
        {"abXY12", 128, "AB" + QByteArray(30, '0')},
        {QByteArray(40, 'f'), 128, QByteArray(32, 'F')},
        {"", 64, QByteArray(16, '0')},
    };
    for (const auto &r : rows)
        EXPECT_EQ(NormalizeHexKey(r.in, r.bits), r.out) << r.in.constData();
}

TEST_F(rc_rndcryptTest, DecryptBytesChecksLengthAndKeepsPadding)
{
    // Sizes of zero or not a multiple of 16 must raise ESecEnc with this message; reaching
    // ADD_FAILURE means no exception was thrown.
    const struct { int size; } bad[] = {{0}, {15}, {17}};
    for (const auto &b : bad) {
        try {
            DecryptBytes(QByteArray(b.size, 'x'), "00");
            ADD_FAILURE() << b.size;
        } catch (const ESecEnc &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Wrong message length."));
        }
    }
    // A key text that is not hex still decrypts 32 bytes to 32 bytes: the text is normalized, not
    // rejected.
    EXPECT_EQ(DecryptBytes(QByteArray(32, 'x'), "whatever").size(), 32);
    const QByteArray plain = Padded("two blocks of plain text", '\0');
    // Key texts that differ only in case decrypt alike because normalization upper-cases them; the
    // zero padding stays in the result.
    EXPECT_EQ(DecryptBytes(LegacyEncrypt(plain, "00112233445566778899AABBCCDDEEFF"), "00112233445566778899aabbccddeeff"),
              plain);
}

TEST_F(rc_rndcryptTest, DecryptValueReadsBothPercentForms)
{
    // The default key is available after SetUp's RndCryptStartup and holds 256 characters.
    const QByteArray key = DefaultKey();
    ASSERT_EQ(key.size(), 256);

    // Two-digit form: ANSI bytes, blanks trimmed; also with its "%" signs
    // encoded once more in the four-digit form.
    const QByteArray ansi = TwoDigitForm(LegacyEncrypt(Padded(" Geheim\xE9", ' '), key));
    // The space padding added by Padded is trimmed together with the leading blank, and byte 0xE9
    // reads as 'é'.
    EXPECT_EQ(DecryptValue(QString::fromLatin1(ansi), QStringLiteral("dflt")), QString::fromUtf8("Geheimé"));
    EXPECT_EQ(DecryptValue(PercentEncodeUnicodeText(QString::fromLatin1(ansi)), QStringLiteral("dflt")),
              QString::fromUtf8("Geheimé"));

    // Four-digit form: UTF-16LE, cut at the first zero character.
    const QString text = QString::fromUtf8("Pässwort €");
    const QByteArray unicode = LegacyEncrypt(Padded(Utf16LEBytes(text), '\0'), key);
    EXPECT_EQ(DecryptValue(PercentEncodeUnicodeBytes(unicode), QStringLiteral("dflt")), text);
    // A caller's own 32-digit key, passed as the third argument, is used instead of the default
    // key.
    const QByteArray own = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(DecryptValue(PercentEncodeUnicodeBytes(LegacyEncrypt(Padded(Utf16LEBytes(text), '\0'), own)),
                           QStringLiteral("dflt"), own),
              text);
}

TEST_F(rc_rndcryptTest, DecryptValueFallsBackToTheDefault)
{
    // Each row fails a different check: no '%', a byte count that is not whole blocks, or a '%'
    // with no digits after it. Every row gives back the default unchanged.
    const struct { const char *text; } rows[] = {
        {"no percent sign"},
        {"%41%42"},          // two-digit group, two bytes: wrong length
        {"%0041%0042"},      // four-digit group, four bytes
        {"abc%"},            // no second "%"
        {"%%"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(DecryptValue(QString::fromLatin1(r.text), QStringLiteral("dflt")), QStringLiteral("dflt")) << r.text;
    // Empty input to the lower-level decoders gives empty output, not an exception.
    EXPECT_EQ(DecryptPercentUnicode(QString()), QString());
    EXPECT_EQ(DecryptPercentAnsi(QByteArray()), QByteArray());
}

TEST_F(rc_rndcryptTest, DefaultKeyComesFromTheStoredKeySetting)
{
    // A key source must be exactly 256 hex digits; a short one, or one containing 'G', is refused
    // with false.
    EXPECT_FALSE(SetDefaultKeySource("12"));
    EXPECT_FALSE(SetDefaultKeySource(QByteArray(255, '0') + "G"));
    const QByteArray builtIn = BuildDefaultKey();
    ASSERT_TRUE(SetDefaultKeySource(QByteArray(255, '0') + "f"));
    const QByteArray key = BuildDefaultKey();
    ASSERT_EQ(key.size(), 256);
    // Digits are transformed one by one and come out in reverse order.
    EXPECT_EQ(key.count(key.at(0)), 1);
    EXPECT_EQ(key.mid(1), QByteArray(255, key.at(1)));
    EXPECT_EQ(key.toUpper(), key);
    // An empty source switches back to the built-in key, which must equal the key built before any
    // source was set.
    ASSERT_TRUE(SetDefaultKeySource(QByteArray()));
    EXPECT_EQ(BuildDefaultKey(), builtIn);

    // Shutdown drops the default key, so it reads empty afterwards.
    RndCryptShutdown();
    EXPECT_TRUE(DefaultKey().isEmpty());
}

} // namespace
