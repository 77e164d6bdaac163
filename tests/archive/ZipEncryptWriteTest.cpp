/*
 * Tests the writing side of ZIP encryption, classic and AES, by building archives through
 * WriteArchive. It follows the writer's call order: Begin, save the local header, WriteHeader,
 * EncryptBuffer over slices, WriteTrailer, FinishEntry, End, and finally rewrite the local header
 * in place. The tests then check fixed byte offsets in the result and hand the file to unzip,
 * python3's zipfile or 7zz. A test is skipped when RunPeer returns -1 because the tool is absent.
 * Further tests cover the inactive cases, a custom encrypt handler, the random bytes of classic
 * headers, and ComputeInputCrc over a buffer or a stream.
 */
#include "archive/Crc32.h"
#include "archive/ZipEncryptWrite.h"
#include "archive/ZipRecords.h"
#include "platform/Stream.h"
#include "archive/ArchiveTestSupport.h"
#include "archive/ZipWriteTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zlib.h>

namespace {

using testsupport::writeFile;

struct Item {
    QString name;
    QByteArray data;
    bool deflate = true;
};

struct Written {
    QByteArray archive;
    std::vector<int64_t> headerBytes; // encryption bytes before the data, placeholder not counted
    // Sizes read back after FinishEntry, so they include the encryption header and any trailer;
    // the tests compare them with the plain packed size plus that overhead.
    std::vector<uint64_t> packedSizes;
};

// Writes a single-file archive the way the writer does: local header,
// encryption header (AES with the placeholder for its extra field), the
// data encrypted buffer by buffer, the trailer, then the local header again
// with the final sizes.
Written WriteArchive(const QList<Item> &items, TZipWriteEncryption &enc, const QByteArray &password, bool aes,
                     TAESKeyLength keyLength)
{
    Written out;
    TMemoryStream S;
    // Holds raw pointers only; owned keeps the headers alive, and entries.Clear() empties the list
    // before owned frees them at return.
    TSortedZip entries(dupAccept);
    std::vector<std::unique_ptr<TZipHeaderInfo>> owned;
    for (const Item &item : items) {
        auto e = std::make_unique<TZipHeaderInfo>();
        // A trailing backslash marks a folder, which is stored rather than deflated and passes
        // folder=true to Begin, turning encryption off.
        const bool folder = item.name.endsWith(QLatin1Char('\\'));
        if (folder)
            e->Setdirectory(item.name);
        else
            e->Setfilename(item.name);
        e->Setlast_mod_file_date_time(0x5A6B1234);
        e->Setcompression_method(item.deflate && !folder ? 8 : 0);
        const uint32_t crc = CalcCrc32(0, item.data.constData(), item.data.size());
        e->Setcrc32(crc);
        e->Setuncompressed_size(uint64_t(item.data.size()));
        enc.Begin(password, aes, keyLength, folder);
        e->SaveLocalToStream(S);
        const int64_t local = int64_t(e->relative_offset());
        const int64_t before = S.Position();
        // The CRC of the uncompressed input goes into the header; a classic header carries its top
        // bytes as a check value, as the handler test shows.
        const int header = enc.WriteHeader(S, ComputeInputCrc(reinterpret_cast<const uint8_t *>(item.data.constData()),
                                                              item.data.size(), nullptr),
                                           true);
        // For AES, WriteHeader's count includes an 11-byte placeholder for the extra field, which
        // is subtracted here. AES-128 writes 21 bytes and records 10.
        out.headerBytes.push_back(S.Position() - before - (enc.Cipher() == TZipEntryCipher::Aes ? 11 : 0));
        EXPECT_EQ(header, S.Position() - before);
        QByteArray packed = item.deflate && !folder ? archivetest::Deflate(item.data) : item.data;
        // Buffers of unequal size, as the drivers hand them over.
        for (qsizetype at = 0; at < packed.size(); at += 1000) {
            // Slices of 1000 bytes, the last one shorter: 2,500 packed bytes go through as 1000,
            // 1000 and 500. They are encrypted in place before the single write below.
            const qsizetype n = std::min<qsizetype>(1000, packed.size() - at);
            enc.EncryptBuffer(reinterpret_cast<uint8_t *>(packed.data() + at), uint32_t(n));
        }
        S.WriteBuffer(packed.constData(), packed.size());
        enc.WriteTrailer(S);
        e->Setcompressed_size(uint64_t(packed.size()));
        // Brings the entry's sizes and method up to date for encryption, e.g. method 99 for AES,
        // before the local header is saved again.
        enc.FinishEntry(*e, uint64_t(packed.size()));
        out.packedSizes.push_back(e->compressed_size());
        enc.End();
        const int64_t end = S.Position();
        S.Seek(local, soBeginning);
        e->SaveLocalToStream(S);
        // Under AES, the rewritten header gains the 11-byte extra field and must fill the
        // placeholder exactly, or the encrypted bytes after it would be overwritten or a gap left.
        EXPECT_EQ(S.Position(), before + (e->compression_method() == ZIP_METHOD_AES ? 11 : 0))
            << "the rewritten header must end where the encryption header starts";
        S.Seek(end, soBeginning);
        entries.AddObject(e.get());
        owned.push_back(std::move(e));
    }
    // The central directory follows the last entry; its offset and size are taken from the stream
    // position before and after writing it.
    TEndCentral end;
    end.Setoffset_central(uint64_t(S.Position()));
    for (auto &e : owned)
        e->SaveCentralToStream(S);
    end.Setsize_central(uint64_t(S.Position()) - end.offset_central());
    end.Setnum_entries(owned.size());
    end.Setnum_entries_this_disk(owned.size());
    end.SaveToStream(S);
    entries.Clear();
    out.archive = S.ToByteArray();
    return out;
}

using zipwritetest::RunPeer;

QByteArray Sample(int size)
{
    QByteArray b;
    b.reserve(size);
    for (int i = 0; b.size() < size; ++i)
        b += QByteArray::number(qint64(i) * 7919 % 10007) + ' ';
    b.truncate(size);
    return b;
}

uint16_t Get16(const QByteArray &b, qsizetype at)
{
    // Little-endian 16-bit read at a byte offset, used for fixed fields of the first local header.
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

class ZipEncryptWrite : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
    QString Save(const QByteArray &bytes, const char *name)
    {
        const QString path = dir.filePath(QLatin1String(name));
        writeFile(path, bytes);
        return path;
    }
};

} // namespace

TEST_F(ZipEncryptWrite, ClassicEntriesAddTwelveBytesAndPeersDecryptThem)
{
    TZipWriteEncryption enc;
    const QList<Item> items{{QStringLiteral("packed.txt"), Sample(70000), true},
                            {QStringLiteral("stored.bin"), Sample(3000), false},
                            {QStringLiteral("empty.txt"), QByteArray(), true}};
    const Written w = WriteArchive(items, enc, "s3cret", false, aesKL128);
    for (size_t i = 0; i < w.headerBytes.size(); ++i) {
        // Classic encryption adds exactly a 12-byte header and no trailer, even for the empty
        // entry.
        EXPECT_EQ(w.headerBytes[i], 12);
        const QByteArray packed = items[int(i)].deflate ? archivetest::Deflate(items[int(i)].data) : items[int(i)].data;
        EXPECT_EQ(w.packedSizes[i], uint64_t(packed.size()) + 12);
    }
    // Method stays 0 or 8, bit 0 set, no extra field.
    EXPECT_EQ(Get16(w.archive, 6) & 1, 1);
    // Offset 8 is the method of the first entry, packed.txt, which is deflated; offset 28 is the
    // extra field length, which must be zero.
    EXPECT_EQ(Get16(w.archive, 8), 8);
    EXPECT_EQ(Get16(w.archive, 28), 0);

    const QString path = Save(w.archive, "classic.zip");
    // -tqq tests the archive quietly; the wrong password run below must then fail.
    int rc = RunPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QStringLiteral("-Ps3cret"), path});
    if (rc == -1)
        GTEST_SKIP() << "unzip not installed";
    EXPECT_EQ(rc, 0);
    EXPECT_NE(RunPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QStringLiteral("-Pwrong"), path}), 0);
    QByteArray text;
    rc = RunPeer(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                 "print(len(z.read('packed.txt',pwd=b's3cret')), len(z.read('stored.bin',pwd=b's3cret')))"),
                  path},
                 &text);
    EXPECT_EQ(rc, 0) << text.constData();
    // Python reads back both non-empty entries with the password; their lengths must equal the
    // input sizes.
    EXPECT_EQ(text.trimmed(), QByteArray("70000 3000"));
}

TEST_F(ZipEncryptWrite, AesEntriesCarrySaltVerifierAndCodeForEachKeyLength)
{
    struct Case {
        TAESKeyLength length;
        int header;
        int strength;
    };
    // Header sizes are salt plus 2-byte verifier (8, 12 or 16 salt bytes); strength 1 to 3 is the
    // key-length code written into the extra field.
    for (const Case c : {Case{aesKL128, 10, 1}, Case{aesKL192, 14, 2}, Case{aesKL256, 18, 3}}) {
        SCOPED_TRACE(c.strength);
        TZipWriteEncryption enc;
        const QList<Item> items{{QStringLiteral("packed.txt"), Sample(50000), true},
                                {QStringLiteral("stored.bin"), Sample(777), false}};
        const Written w = WriteArchive(items, enc, "s3cret", true, c.length);
        for (size_t i = 0; i < size_t(items.size()); ++i) {
            EXPECT_EQ(w.headerBytes[i], c.header);
            const QByteArray packed = items[int(i)].deflate ? archivetest::Deflate(items[int(i)].data) : items[int(i)].data;
            // Packed size adds the header and a 10-byte authentication code written as the
            // trailer.
            EXPECT_EQ(w.packedSizes[i], uint64_t(packed.size()) + c.header + 10);
        }
        // Local header: method 99, the extra field is the 11-byte AES field
        // with the real method and the strength.
        const QByteArray &a = w.archive;
        EXPECT_EQ(Get16(a, 8), 99);
        // The extra field starts after the 30 fixed bytes of the local header plus the name length
        // stored at offset 26.
        const qsizetype extra = 30 + Get16(a, 26);
        ASSERT_GE(Get16(a, 28), 11);
        // 0x9901 is the AES extra field ID; the vendor version sits at +4, the strength at +8 and
        // the real method at +9.
        EXPECT_EQ(Get16(a, extra), 0x9901);
        // Vendor version 2: the CRC field stays 0, the code checks the data.
        EXPECT_EQ(Get16(a, extra + 4), 2);
        // Offsets 14 to 17 hold the CRC, which must be zero under vendor version 2.
        EXPECT_EQ(Get16(a, 14) | Get16(a, 16), 0);
        EXPECT_EQ(uint8_t(a[extra + 8]), c.strength);
        EXPECT_EQ(Get16(a, extra + 9), 8);

        const QString path = Save(a, "aes.zip");
        const int rc = RunPeer(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-ps3cret"), path});
        if (rc == -1)
            GTEST_SKIP() << "7zz not installed";
        EXPECT_EQ(rc, 0);
        EXPECT_NE(RunPeer(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-pwrong"), path}), 0);
    }
}

TEST_F(ZipEncryptWrite, NoPasswordOrAFolderMeansNoEncryption)
{
    TZipWriteEncryption enc;
    // An empty password leaves encryption off, and so does a folder (the last argument) with a
    // password.
    enc.Begin(QByteArray(), true, aesKL256, false);
    EXPECT_FALSE(enc.Active());
    enc.Begin("pw", true, aesKL256, true);
    EXPECT_FALSE(enc.Active());

    TMemoryStream S;
    // While inactive, every step is a no-op: no header bytes, data unchanged, no trailer, and the
    // stream stays empty.
    EXPECT_EQ(enc.WriteHeader(S, 0x12345678, true), 0);
    QByteArray data("plain");
    enc.EncryptBuffer(reinterpret_cast<uint8_t *>(data.data()), uint32_t(data.size()));
    EXPECT_EQ(data, QByteArray("plain"));
    EXPECT_EQ(enc.WriteTrailer(S), 0);
    EXPECT_EQ(S.Size(), 0);

    TZipHeaderInfo e;
    e.Setcompressed_size(5);
    enc.FinishEntry(e, 5);
    EXPECT_FALSE(e.Encrypted());
    EXPECT_EQ(e.compressed_size(), 5u);
    EXPECT_EQ(e.compression_method(), 8);
}

TEST_F(ZipEncryptWrite, HandlerReplacesTheBuiltInCipherButNotTheHeader)
{
    TZipWriteEncryption enc;
    QByteArray seenPassword;
    // The handler XORs each byte with 0xFF: 'a' (0x61) becomes 0x9E.
    enc.SetOnEncrypt([&](TObject *, uint8_t *buffer, int32_t length, const QByteArray &password) {
        seenPassword = password;
        for (int32_t i = 0; i < length; ++i)
            buffer[i] ^= 0xFF;
    });
    enc.Begin("pw", false, aesKL128, false);
    TMemoryStream S;
    enc.WriteHeader(S, 0xAABBCCDD, false);
    // WriteHeader uses the built-in cipher, so the handler is not called until EncryptBuffer.
    EXPECT_TRUE(seenPassword.isEmpty()) << "the header does not pass through the handler";
    QByteArray data("abc");
    enc.EncryptBuffer(reinterpret_cast<uint8_t *>(data.data()), 3);
    EXPECT_EQ(seenPassword, QByteArray("pw"));
    EXPECT_EQ(data, QByteArray("\x9e\x9d\x9c"));

    // The classic header still decrypts to the CRC's top bytes.
    DecryptKey keys;
    InitZipKeys(keys, "pw");
    QByteArray header = S.ToByteArray();
    ASSERT_EQ(header.size(), 12);
    ZipDecryptBuffer(keys, reinterpret_cast<uint8_t *>(header.data()), 12);
    // After decryption, bytes 10 and 11 hold CRC bits 16 to 23 and 24 to 31 of 0xAABBCCDD.
    EXPECT_EQ(uint8_t(header[10]), 0xBB);
    EXPECT_EQ(uint8_t(header[11]), 0xAA);
}

TEST_F(ZipEncryptWrite, ClassicHeadersOfEqualEntriesDiffer)
{
    // Entries written in quick succession must not share their random bytes.
    TZipWriteEncryption enc;
    TMemoryStream a, b;
    enc.Begin("pw", false, aesKL128, false);
    enc.WriteHeader(a, 0, false);
    enc.Begin("pw", false, aesKL128, false);
    enc.WriteHeader(b, 0, false);
    // Only the first 10 bytes are compared; the last two are the CRC check, equal for both.
    EXPECT_NE(a.ToByteArray().left(10), b.ToByteArray().left(10));
}

TEST_F(ZipEncryptWrite, InputCrcCoversTheWholeInputAndRewindsTheStream)
{
    // A size that is not a round number, so the CRC must also cover a partial tail.
    const QByteArray data = Sample(2 * 1024 * 1024 + 123);
    const uint32_t expected = CalcCrc32(0, data.constData(), data.size());
    EXPECT_EQ(ComputeInputCrc(reinterpret_cast<const uint8_t *>(data.constData()), data.size(), nullptr), expected);

    TMemoryStream S;
    S.WriteBuffer(data.constData(), data.size());
    // With a null buffer the CRC is read from the stream, which must end up back at position 0 for
    // the write that follows.
    EXPECT_EQ(ComputeInputCrc(nullptr, 0, &S), expected);
    EXPECT_EQ(S.Position(), 0);
}
