/*
 * Checks the WinZip AES encryption routines against archives that 7-Zip writes and against their
 * own output. An entry's data is laid out as salt, a 2-byte password verifier, the encrypted bytes
 * and an authentication code. FirstAesEntry cuts that data out of a zip's first local header, and
 * DecryptEntry walks the same layout. A context must be set up by fcrypt_init_d before any
 * encrypt, decrypt or end call, and fcrypt_end_d finishes it.
 */
#include "platform/AesLib.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Reads a little-endian 16-bit value, the byte order of all zip header fields.
uint16_t Le16(const QByteArray &b, int at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

uint32_t Le32(const QByteArray &b, int at)
{
    return uint32_t(Le16(b, at)) | uint32_t(Le16(b, at + 2)) << 16;
}

// The first entry of a zip archive written with WinZip AES: strength from the
// 0x9901 extra field and the entry's data (salt, verifier, encrypted bytes,
// authentication code).
struct AesEntry
{
    int strength = 0;
    QByteArray data;
};

AesEntry FirstAesEntry(const QByteArray &zip)
{
    AesEntry e;
    // Only a local file header signature with method 99, the AES marker, is parsed; anything else
    // leaves strength 0, which fails the test's check.
    if (zip.size() < 30 || Le32(zip, 0) != 0x04034b50u || Le16(zip, 8) != 99)
        return e;
    const uint32_t csize = Le32(zip, 18);
    // The name and extra lengths sit at offsets 26 and 28 of the 30-byte fixed header, and the
    // compressed size at 18 covers salt, verifier, encrypted bytes and code.
    const int nameLen = Le16(zip, 26), extraLen = Le16(zip, 28);
    // Extra fields are a 4-byte header of id and size followed by size bytes, and the loop stops
    // at the end of the extra area.
    for (int at = 30 + nameLen; at + 4 <= 30 + nameLen + extraLen;) {
        const int id = Le16(zip, at), size = Le16(zip, at + 2);
        if (id == 0x9901 && size >= 7)
            e.strength = uint8_t(zip[at + 8]);
        at += 4 + size;
    }
    e.data = zip.mid(30 + nameLen + extraLen, int(csize));
    return e;
}

QByteArray Pattern(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 131 + i / 7) & 0xFF);
    return b;
}

// Decrypts an entry's data in the given chunk sizes (cycled) and reports
// whether verifier and authentication code matched.
bool DecryptEntry(const AesEntry &e, const QByteArray &password, int chunk, QByteArray &plain)
{
    // The salt length depends on the strength.
    const int salt = AesSaltLength(e.strength);
    uint8_t ver[2];
    Tfcrypt_ctx ctx;
    fcrypt_init_d(e.strength, reinterpret_cast<const uint8_t *>(password.constData()), uint32_t(password.size()),
                  reinterpret_cast<const uint8_t *>(e.data.constData()), ver, ctx);
    // The verifier that init derives must equal the two bytes after the salt, or else the password
    // is wrong.
    if (std::memcmp(ver, e.data.constData() + salt, 2) != 0)
        return false;
    // The encrypted bytes lie between the verifier and the trailing code.
    plain = e.data.mid(salt + 2, e.data.size() - salt - 2 - AES_MAC_LENGTH);
    auto *p = reinterpret_cast<uint8_t *>(plain.data());
    for (int at = 0; at < plain.size(); at += chunk)
        fcrypt_decrypt_d(p + at, uint32_t(std::min(chunk, int(plain.size()) - at)), ctx);
    uint8_t mac[AES_MAC_LENGTH];
    // fcrypt_end_d writes the code and answers its length.
    EXPECT_EQ(fcrypt_end_d(mac, ctx), AES_MAC_LENGTH);
    return std::memcmp(mac, e.data.constData() + e.data.size() - AES_MAC_LENGTH, AES_MAC_LENGTH) == 0;
}

TEST(AesLibTest, DecryptsEntriesThatSevenZipEncrypted)
{
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        GTEST_SKIP() << "7zz not installed";
    testsupport::TempDir dir;
    const QByteArray content = Pattern(70000);
    testsupport::writeFile(dir.filePath(QStringLiteral("in.bin")), content);

    const struct { const char *method; int strength; } rows[] = {{"AES128", 1}, {"AES192", 2}, {"AES256", 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.method);
        const QString zip = dir.filePath(QStringLiteral("%1.zip").arg(QLatin1String(row.method)));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // -mx0 stores the file uncompressed, so the decrypted bytes equal the input with no
        // inflating; -mem picks the key length.
        p.start(sevenZip, {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx0"),
                           QStringLiteral("-mem=%1").arg(QLatin1String(row.method)), QStringLiteral("-pS3cret pw"),
                           zip, QStringLiteral("in.bin")});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();

        const AesEntry e = FirstAesEntry(testsupport::readFile(zip));
        // Strengths 1, 2 and 3 go with 128, 192 and 256 bits, as the rows pair them.
        ASSERT_EQ(e.strength, row.strength);
        // Chunks that end inside a cipher block and across key-stream batches.
        for (int chunk : {1, 15, 1000, 70000}) {
            QByteArray plain;
            EXPECT_TRUE(DecryptEntry(e, "S3cret pw", chunk, plain)) << chunk;
            EXPECT_EQ(plain, content) << chunk;
        }
        QByteArray plain;
        // A wrong password may pass the 2-byte verifier by chance, so the test asks only that it
        // not both pass and yield the content.
        EXPECT_FALSE(DecryptEntry(e, "S3cret pX", 4096, plain) && plain == content);
    }
}

TEST(AesLibTest, EncryptionRoundTripsAndTheCodeCoversTheEncryptedBytes)
{
    // Only the first AesSaltLength(mode) bytes of this salt are used.
    const uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const QByteArray pwd = "pässword";
    for (int mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        QByteArray data = Pattern(5000);
        uint8_t ver1[2], ver2[2], mac1[AES_MAC_LENGTH], mac2[AES_MAC_LENGTH];
        Tfcrypt_ctx enc;
        fcrypt_init_d(mode, reinterpret_cast<const uint8_t *>(pwd.constData()), uint32_t(pwd.size()), salt, ver1, enc);
        auto *p = reinterpret_cast<uint8_t *>(data.data());
        // Splitting at 17 makes the second call start inside a 16-byte cipher block.
        fcrypt_encrypt_d(p, 17, enc);
        fcrypt_encrypt_d(p + 17, uint32_t(data.size() - 17), enc);
        fcrypt_end_d(mac1, enc);
        // Ending the context leaves it unready.
        EXPECT_FALSE(enc.Ready());
        EXPECT_NE(data, Pattern(5000));

        AesEntry e;
        e.strength = mode;
        // Builds, from the pieces, the entry layout that DecryptEntry expects.
        e.data = QByteArray(reinterpret_cast<const char *>(salt), AesSaltLength(mode))
                 + QByteArray(reinterpret_cast<const char *>(ver1), 2) + data
                 + QByteArray(reinterpret_cast<const char *>(mac1), AES_MAC_LENGTH);
        QByteArray plain;
        EXPECT_TRUE(DecryptEntry(e, pwd, 333, plain));
        EXPECT_EQ(plain, Pattern(5000));

        // A flipped bit in the encrypted bytes changes the code.
        e.data[AesSaltLength(mode) + 2 + 100] = char(e.data[AesSaltLength(mode) + 2 + 100] ^ 1);
        EXPECT_FALSE(DecryptEntry(e, pwd, 333, plain));

        // Password and salt alone determine the verifier.
        Tfcrypt_ctx other;
        fcrypt_init_d(mode, reinterpret_cast<const uint8_t *>(pwd.constData()), uint32_t(pwd.size()), salt, ver2,
                      other);
        fcrypt_end_d(mac2, other);
        EXPECT_EQ(std::memcmp(ver1, ver2, 2), 0);
    }
}

TEST(AesLibTest, BadModeAndUnreadyContextRaise)
{
    const uint8_t salt[16] = {};
    uint8_t ver[2], buf[4] = {}, mac[AES_MAC_LENGTH];
    Tfcrypt_ctx ctx;
    // Only modes 1 to 3 are accepted; a failed init leaves ctx unready, so the next three calls
    // throw as well.
    for (int mode : {0, 4, -1})
        EXPECT_THROW(fcrypt_init_d(mode, nullptr, 0, salt, ver, ctx), EAesError) << mode;
    EXPECT_THROW(fcrypt_encrypt_d(buf, 4, ctx), EAesError);
    EXPECT_THROW(fcrypt_decrypt_d(buf, 4, ctx), EAesError);
    EXPECT_THROW(fcrypt_end_d(mac, ctx), EAesError);
    // An empty password is a valid key.
    EXPECT_EQ(fcrypt_init_d(1, nullptr, 0, salt, ver, ctx), 0);
    EXPECT_TRUE(ctx.Ready());
}

} // namespace
