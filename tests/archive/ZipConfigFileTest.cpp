/*
 * Tests SaveZipConfiguration and ZipConfigFileName. The saved file holds the archive's central
 * headers, then its end record, with the comment last. Each header keeps the disk and offset of
 * its part. An end central offset past 32 bits also brings a zip64 end record and its locator. The
 * Archive fixture builds the sorted entry list that the save reads. A path whose folder does not
 * exist must raise EConfigFileSaveError.
 */
#include "archive/ZipConfigFile.h"
#include "archive/ZipReader.h"
#include "archive/ZipRecords.h"
#include "platform/PathMap.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using testsupport::readFile;

// Reads a little-endian 32-bit value at byte at, as the records store their fields.
uint32_t Get32(const QByteArray &b, qsizetype at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16
         | uint32_t(uint8_t(b[at + 3])) << 24;
}

// The sorted list only points at the entries; owned holds them, so each entry lives as long as the
// fixture.
struct Archive {
    TSortedZip entries{dupAccept};
    std::vector<std::unique_ptr<TZipHeaderInfo>> owned;
    TEndCentral end;

    void Add(const QString &name, uint32_t disk, uint64_t offset)
    {
        auto e = std::make_unique<TZipHeaderInfo>();
        e->Setfilename(name);
        e->Setdisk_number_start(disk);
        e->Setrelative_offset(offset);
        e->Setcompressed_size(100);
        e->Setuncompressed_size(200);
        e->Setcrc32(0x01020304);
        entries.AddObject(e.get());
        owned.push_back(std::move(e));
    }
    // The list is cleared in the body, before the members go in reverse order, where owned frees
    // the entries before entries itself is destroyed; the list then never holds a freed entry.
    ~Archive() { entries.Clear(); }
};

} // namespace

TEST(ZipConfigFile, NameReplacesTheExtension)
{
    // Only the last extension is replaced, and a dot in a folder name is none: "backup" gains
    // ".zfc", "backup.part.z01" becomes "backup.part.zfc".
    const struct {
        const char *zip, *zfc;
    } cases[] = {{"C:\\b\\backup.zip", "C:\\b\\backup.zfc"},
                 {"C:\\b.d\\backup", "C:\\b.d\\backup.zfc"},
                 {"C:\\b\\backup.part.z01", "C:\\b\\backup.part.zfc"}};
    for (const auto &c : cases)
        EXPECT_EQ(ZipConfigFileName(QString::fromLatin1(c.zip)), QString::fromLatin1(c.zfc));
}

TEST(ZipConfigFile, HoldsTheCentralDirectoryAndEndRecordWithThePartsOffsets)
{
    testsupport::TempDir dir;
    Archive a;
    a.Add(QStringLiteral("one.txt"), 0, 4);
    a.Add(QStringLiteral("two.txt"), 1, 0);
    a.Add(QStringLiteral("three.txt"), 2, 77);
    a.end.Setthis_disk(2);
    a.end.Setstart_central_disk(2);
    a.end.Setnum_entries(3);
    a.end.Setnum_entries_this_disk(3);
    a.end.Setoffset_central(500);
    a.end.Setsize_central(170);
    a.end.SetZipComment("archive comment");

    const QString path = dir.filePath(QStringLiteral("set.zfc"));
    SaveZipConfiguration(win::NativeToWindowsPath(path), a.entries, a.end);

    const QByteArray bytes = readFile(path);
    // A signature at byte 0 shows that nothing is written before the directory.
    EXPECT_EQ(Get32(bytes, 0), 0x02014B50u) << "the file starts with the first central header";
    TMemoryStream S;
    S.WriteBuffer(bytes.constData(), bytes.size());
    S.Seek(0, soBeginning);
    TStream *s = &S;
    const uint32_t disks[] = {0, 1, 2};
    const uint64_t offsets[] = {4, 0, 77};
    // The headers come back in the list's order, each with its own part's disk and offset, here
    // disks 0, 1 and 2.
    for (int i = 0; i < 3; ++i) {
        TZipHeaderInfo e;
        ASSERT_TRUE(e.ReadCentralFromStream(s));
        EXPECT_EQ(e.filename(), a.entries.Item(i)->filename());
        EXPECT_EQ(e.disk_number_start(), disks[i]);
        EXPECT_EQ(e.relative_offset(), offsets[i]);
    }
    const int64_t endAt = S.Position();
    EXPECT_EQ(Get32(bytes, endAt), 0x06054B50u);
    // The end record's fixed 22 bytes plus the 15-byte comment are all that follow the three
    // headers.
    EXPECT_EQ(bytes.size(), endAt + 22 + 15);

    // Read from the start again, ReadFromStream still finds the end record behind the headers.
    S.Seek(0, soBeginning);
    TEndCentral back;
    ASSERT_TRUE(back.ReadFromStream(S));
    EXPECT_EQ(back.this_disk(), 2u);
    EXPECT_EQ(back.start_central_disk(), 2u);
    EXPECT_EQ(back.num_entries(), 3u);
    EXPECT_EQ(back.offset_central(), 500u);
    EXPECT_EQ(back.size_central(), 170u);
    EXPECT_EQ(bytes.right(15), QByteArray("archive comment"));
}

TEST(ZipConfigFile, Zip64LocatorPointsIntoTheFileWithoutChangingTheCallersRecord)
{
    testsupport::TempDir dir;
    Archive a;
    // An offset of 5,000,000,000 and an end central offset of 6,000,000,000 both exceed 32 bits,
    // so the zip64 records are written.
    a.Add(QStringLiteral("big.bin"), 3, 5000000000ull);
    a.end.Setthis_disk(4);
    a.end.Setstart_central_disk(4);
    a.end.Setnum_entries(1);
    a.end.Setnum_entries_this_disk(1);
    a.end.Setoffset_central(6000000000ull);
    a.end.Setsize_central(90);
    a.end.Setoffset_zip64_end_central(123456789);

    const QString path = dir.filePath(QStringLiteral("big.zfc"));
    SaveZipConfiguration(win::NativeToWindowsPath(path), a.entries, a.end);
    // The locator written gets the zip64 record's place in this file, while the caller's record
    // keeps 123456789.
    EXPECT_EQ(a.end.offset_zip64_end_central(), 123456789u);

    const QByteArray bytes = readFile(path);
    const qsizetype eocd = bytes.size() - 22;
    ASSERT_EQ(Get32(bytes, eocd), 0x06054B50u);
    // The 20-byte locator sits right before the 22-byte end record; bytes 8 to 15 hold the zip64
    // record's offset, whose high half is 0 in a small file.
    const qsizetype locator = eocd - 20;
    ASSERT_EQ(Get32(bytes, locator), 0x07064B50u);
    const uint32_t zip64At = Get32(bytes, locator + 8);
    EXPECT_EQ(Get32(bytes, locator + 12), 0u);
    // The zip64 end record is 56 bytes long, so it ends where the locator begins.
    EXPECT_EQ(qsizetype(zip64At), locator - 56);
    EXPECT_EQ(Get32(bytes, zip64At), 0x06064B50u);

    TMemoryStream S;
    S.WriteBuffer(bytes.constData(), bytes.size());
    S.Seek(0, soBeginning);
    TEndCentral back;
    ASSERT_TRUE(back.ReadFromStream(S));
    EXPECT_EQ(back.offset_central(), 6000000000ull);
    EXPECT_EQ(back.this_disk(), 4u);
}

TEST(ZipConfigFile, FailureToCreateRaisesTheSaveError)
{
    testsupport::TempDir dir;
    Archive a;
    // The folders missing and folder do not exist, so the file cannot be created.
    const QString path = win::NativeToWindowsPath(dir.filePath(QStringLiteral("missing/folder/x.zfc")));
    try {
        SaveZipConfiguration(path, a.entries, a.end);
        FAIL() << "no exception";
    } catch (const EConfigFileSaveError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to save Zip Configuration File to disk"));
    }
}
