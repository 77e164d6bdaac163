/*
 * Tests the AES password helpers. These cover writing and reading the salt with its verifier, the
 * ten-byte auth code, salt generation, SHA-1, and blob decryption with its failure flag. They also
 * cover the master password check value and DecodeStoredPassword, which picks the stored form by
 * its leading marker. The DecodeStoredPassword tests run inside a fixture that starts the
 * random-crypt service and clears the application globals afterwards, so a master password set in
 * one test never leaks into another.
 */
#include "services/AESEncryption.h"

#include "services/AppSettings.h"
#include "services/rc_codecs.h"
#include "services/rc_rndcrypt.h"
#include "services/CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using cryptotest::AesBlob;
using cryptotest::CheckValue;

// Decoded passwords come back with this character in front, as every successful
// DecodeStoredPassword row shows.
const QChar kPassword(4);

TEST(AESEncryptionTest, SaltAndVerifierRoundTripThroughAStream)
{
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        TAESHdr hdr;
        for (int i = 0; i < 16; ++i)
            hdr.Salt[size_t(i)] = uint8_t(i + 1);
        hdr.PW_Ver = {0xAB, 0xCD};
        TMemoryStream s;
        // The byte count is a salt of 4 + 4 * mode bytes plus the two verifier bytes. Mode 1 gives
        // 8 + 2 = 10 and mode 3 gives 16 + 2 = 18.
        EXPECT_EQ(WriteAesSaltAndVerifier(hdr, mode, s), 6 + 4 * mode);
        EXPECT_EQ(s.Size(), 6 + 4 * mode);

        s.SetPosition(0);
        TAESHdr back;
        EXPECT_EQ(ReadAesSaltAndVerifier(back, mode, s), 6 + 4 * mode);
        EXPECT_TRUE(SameAesVerifier(back.PW_Ver, hdr.PW_Ver));
        // Salt bytes past 4 + 4 * mode must stay zero after reading. In mode 1 only indices 0 to 7
        // hold 1 to 8.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(back.Salt[size_t(i)], i < 4 + 4 * mode ? i + 1 : 0) << i;
    }
    // A short stream reports what it had.
    TMemoryStream s;
    s.Write("12345", 5);
    s.SetPosition(0);
    TAESHdr hdr;
    // Mode 1 wants 10 bytes but only 5 are there, so it returns 5. The next read finds the stream
    // at its end and returns 0.
    EXPECT_EQ(ReadAesSaltAndVerifier(hdr, 1, s), 5);
    EXPECT_EQ(ReadAesSaltAndVerifier(hdr, 1, s), 0);
    // A mode outside 1 to 3 throws EAesError when reading and when writing.
    EXPECT_THROW(ReadAesSaltAndVerifier(hdr, 4, s), EAesError);
    EXPECT_THROW(WriteAesSaltAndVerifier(hdr, 0, s), EAesError);
}

TEST(AESEncryptionTest, AuthCodesCompareTheirFirstTenBytes)
{
    // Index 10 differs (11 against 99), but only the first ten bytes count, so the codes still
    // match until b[9] changes.
    uint8_t a[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    uint8_t b[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 99};
    EXPECT_TRUE(SameAesAuthCode(a, b));
    b[9] = 0;
    EXPECT_FALSE(SameAesAuthCode(a, b));

    TMemoryStream s;
    WriteAesAuthCode(a, s);
    EXPECT_EQ(s.Size(), 10);
    s.SetPosition(0);
    uint8_t c[10] = {};
    ReadAesAuthCode(c, s);
    EXPECT_TRUE(SameAesAuthCode(a, c));
}

TEST(AESEncryptionTest, SaltsDifferWithinOneClockTick)
{
    std::set<QByteArray> seen;
    TAESHdr hdr;
    hdr.PW_Ver = {7, 9};
    // Within this tight loop each call must give a new 8-byte mode 1 salt. It must not touch
    // Salt[8] or the verifier.
    for (int i = 0; i < 2000; ++i) {
        hdr.Salt.fill(0xEE);
        GenerateAesSalt(hdr, 1);
        EXPECT_EQ(hdr.Salt[8], 0xEE);
        seen.insert(QByteArray(reinterpret_cast<const char *>(hdr.Salt.data()), 8));
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(hdr.PW_Ver, (pwdver_array{7, 9}));
}

TEST(AESEncryptionTest, Sha1IsTheStandardOneAndRestartsAfterEnd)
{
    TSha1Ctx sha;
    uint8_t d[20];
    // "abc" is hashed in two pieces and must give the standard SHA-1 digest twice. This shows that
    // End leaves the context ready for a new Begin.
    for (int round = 0; round < 2; ++round) {
        sha.Begin();
        sha.Hash("a", 1);
        sha.Hash("bc", 2);
        sha.End(d);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(d), 20).toHex(),
                  "a9993e364706816aba3e25717850c26c9cd0d89d");
    }
}

TEST(AESEncryptionTest, AesBlobOpensOnlyWithThePasswordAndIntactData)
{
    const QByteArray plain = Utf16LEBytes(QString::fromUtf8("päss wörd"));
    const QByteArray blob = AesBlob(plain, QString::fromUtf8("Mäster").toUtf8());
    QByteArray data;
    bool failed = true;
    DecryptAesBlob(blob, QString::fromUtf8("Mäster"), 3, data, failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(data, plain);

    QByteArray tampered = blob;
    tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 0x40);
    const struct { const char *what; QByteArray bytes; QString password; int mode; } bad[] = {
        {"wrong password", blob, QStringLiteral("Master"), 3},
        {"changed data", tampered, QString::fromUtf8("Mäster"), 3},
        {"cut short", blob.left(27), QString::fromUtf8("Mäster"), 3},
        {"empty", QByteArray(), QString(), 3},
        {"bad mode", blob, QString::fromUtf8("Mäster"), 4},
    };
    // data and failed are set to the opposite of the expected result first. This proves
    // DecryptAesBlob sets the flag and clears the output itself on every failure.
    for (const auto &b : bad) {
        data = "stale";
        failed = false;
        DecryptAesBlob(b.bytes, b.password, b.mode, data, failed);
        EXPECT_TRUE(failed) << b.what;
        EXPECT_TRUE(data.isEmpty()) << b.what;
    }
}

TEST(AESEncryptionTest, MasterPasswordCheckValue)
{
    const QByteArray salt = QByteArray::fromHex("00d8112233445566778899aabbccddee"); // a lone surrogate unit
    const QByteArray check = CheckValue(salt, QStringLiteral("Top secret"));
    const struct { QString password; QByteArray check; bool ok; } rows[] = {
        {QStringLiteral("Top secret"), check, true},
        {QStringLiteral("top secret"), check, false},
        {QString(), check, false},
        {QString(), QByteArray(), true},
        {QStringLiteral("x"), QByteArray(), false},
        {QString(), salt, false},  // salt only: compared with an empty digest
        {QStringLiteral("Top secret"), check.left(70), false},
    };
    // An empty check value accepts only an empty password. A check cut to 70 bytes fails even with
    // the right password.
    for (const auto &r : rows)
        EXPECT_EQ(VerifyMasterPassword(r.password, r.check), r.ok) << r.password.toStdString() << r.check.size();
    EXPECT_TRUE(SameDigest(QString(), QByteArray()));
    // PasswordDigest gives 64 bytes, so the salt alone is shorter than any real check value.
    EXPECT_EQ(PasswordDigest(QStringLiteral("a")).size(), 64);
}

class DecodeStoredPasswordTest : public ::testing::Test
{
protected:
    void SetUp() override { RndCryptStartup(); }
    void TearDown() override
    {
        // Clearing the globals makes every test start with no application object and so with no
        // master password.
        SetAppGlobals(nullptr);
        RndCryptShutdown();
    }
    // Replaces the application globals with a fresh object that holds only this master password.
    static void SetMaster(const QString &master)
    {
        auto globals = std::make_unique<TAppGlobals>();
        globals->SetMasterPassword(master);
        SetAppGlobals(std::move(globals));
    }
};

TEST_F(DecodeStoredPasswordTest, MarkersSelectTheForm)
{
    const QString dpapiTail = QStringLiteral("0123456789abcdefDPAPI-BLOB");
    const struct { QString in; bool plain; QString out; } rows[] = {
        {QString(), false, QString()},
        {QString(QChar(3)), false, QString(QChar(3))},
        {QString(QChar(1)), false, QString(QChar(1))},
        {QString(QChar(2)), false, QString(QChar(2))},
        {QChar(3) + QStringLiteral("ignored"), false, QString(QChar(3))},
        {QChar(5) + QStringLiteral("reserved"), false, QString()},
        // No DPAPI here: the marker with an empty password.
        {QChar(1) + dpapiTail, false, QString(kPassword)},
        {QChar(4) + dpapiTail, false, QString(kPassword)},
        {QStringLiteral("plain pw"), true, kPassword + QStringLiteral("plain pw")},
        {QStringLiteral("50%"), false, kPassword + QStringLiteral("50%")},
        // Eight characters with a blank: sixteen bytes that must not be
        // taken for a four-digit ciphertext.
        {QStringLiteral("plain pw"), false, kPassword + QStringLiteral("plain pw")},
        {QStringLiteral("%ABCDEF0"), false, kPassword + QStringLiteral("%ABCDEF0")},
    };
    for (const auto &r : rows) {
        // failed starts true and must come back false for every row, so DecodeStoredPassword
        // itself clears it.
        bool failed = true;
        EXPECT_EQ(DecodeStoredPassword(r.in, failed, r.plain), r.out) << r.in.toStdString();
        EXPECT_FALSE(failed);
    }
}

TEST_F(DecodeStoredPasswordTest, LegacyTextsAreDecryptedWithTheDefaultKey)
{
    // The storing side: "Old Pw" padded with blanks, AES-128-CBC with a zero
    // vector under the default key, in the two-digit form.
    const QByteArray block = cryptotest::LegacyEncrypt("Old Pw          ", DefaultKey());
    const QByteArray stored = cryptotest::TwoDigitForm(block);
    bool failed = true;
    EXPECT_EQ(DecodeStoredPassword(QString::fromLatin1(stored), failed, false), kPassword + QStringLiteral("Old Pw"));
    // DecryptLegacyPassword gives the text without the marker and without the blank padding that
    // filled the 16-byte block.
    EXPECT_EQ(DecryptLegacyPassword(QString::fromLatin1(stored)), QStringLiteral("Old Pw"));
}

TEST_F(DecodeStoredPasswordTest, AesFormNeedsTheMasterPassword)
{
    // The marker 2 is followed by the blob taken as UTF-16LE text.
    const QString stored = QChar(2) + TextFromUtf16LE(AesBlob(Utf16LEBytes(QStringLiteral("job pw")), "master"));
    bool failed = false;

    // Without an application object there is no master password, so the result is empty and failed
    // is set.
    EXPECT_EQ(DecodeStoredPassword(stored, failed, false), QString());
    EXPECT_TRUE(failed) << "no application object: nobody to ask";

    SetMaster(QStringLiteral("master"));
    EXPECT_EQ(DecodeStoredPassword(stored, failed, false), kPassword + QStringLiteral("job pw"));
    EXPECT_FALSE(failed);

    SetMaster(QStringLiteral("wrong"));
    // A wrong master password also gives an empty result but leaves failed false, unlike the case
    // with no application object.
    EXPECT_EQ(DecodeStoredPassword(stored, failed, false), QString());
    EXPECT_FALSE(failed);
}

} // namespace
