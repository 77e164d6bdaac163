/*
 * Unit tests for the ZIP header, end-of-central-directory and sorted-entry classes, checked
 * against raw little-endian bytes. Each test either builds a record with the helpers below and
 * parses it, or saves an object to a TMemoryStream and reads the written bytes back at fixed
 * offsets. Header tests cover zip64 promotion, how names are encoded and decoded, extra-field
 * handling and stream rewinding. End-record tests cover signature search and the zip64 records,
 * and the sorted-list tests cover comparison order and duplicate handling.
 */
#include "archive/Crc32.h"
#include "archive/ZipRecords.h"
#include "platform/Stream.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Binary gigabyte; multiples of it push sizes and offsets past the 32-bit limit that forces zip64
// fields.
constexpr uint64_t GB = 1024ull * 1024 * 1024;

// Little-endian readers built on each other. U32 joins two U16 halves, and U64 joins two U32
// halves, low half first, matching the ZIP byte order.
uint16_t U16(const QByteArray &b, int at) { return uint16_t(uchar(b[at]) | (uchar(b[at + 1]) << 8)); }
uint32_t U32(const QByteArray &b, int at) { return U16(b, at) | (uint32_t(U16(b, at + 2)) << 16); }
uint64_t U64(const QByteArray &b, int at) { return U32(b, at) | (uint64_t(U32(b, at + 4)) << 32); }

// Returns the stream contents as a QByteArray so tests can inspect byte offsets.
QByteArray Bytes(TMemoryStream &s) { return s.ToByteArray(); }

// Finds the extra field with the tag inside [from, from + len) and returns
// its data; the count of such fields goes to v_nCount.
QByteArray ExtraField(const QByteArray &b, int from, int len, uint16_t tag, int *v_nCount = nullptr)
{
    QByteArray found;
    int count = 0;
    // Walks tag/size pairs and stops once fewer than 4 header bytes remain in the block. With
    // several matches the last one's data is returned.
    for (int p = from; p + 4 <= from + len;) {
        const uint16_t t = U16(b, p), size = U16(b, p + 2);
        if (t == tag) {
            found = b.mid(p + 4, size);
            ++count;
        }
        // Skips the 4-byte field head plus its declared data size to reach the next field.
        p += 4 + size;
    }
    if (v_nCount)
        *v_nCount = count;
    return found;
}

// A central header (46 bytes), name and extra as raw bytes.
QByteArray CentralRecord(uint16_t madeBy, uint16_t flags, const QByteArray &name, const QByteArray &extra = {},
                         uint32_t csize = 10, uint32_t usize = 20, uint32_t offset = 0)
{
    // Fills only the fields the tests depend on. The 46-byte encoded header is followed directly
    // by the name and extra bytes, as in an archive.
    central_file_header c;
    c.Signature = ZipSignatures().Central;
    c.version_made_by = madeBy;
    c.version_needed_to_extract = 20;
    c.general_purpose_bit_flag = flags;
    c.compressed_size = csize;
    c.uncompressed_size = usize;
    // Packed MS-DOS date-time with year field 40, month 1 and day 2 in the date half; the time
    // half is zero.
    c.last_mod_file_date_time = (40u << 25) | (1u << 21) | (2u << 16);
    c.filename_length = uint16_t(name.size());
    c.extra_field_length = uint16_t(extra.size());
    c.relative_offset = offset;
    QByteArray b(central_file_header::SIZE, '\0');
    c.Encode(reinterpret_cast<uint8_t *>(b.data()));
    return b + name + extra;
}

// Copies the bytes into a fresh memory stream, rewinds it and parses one central header with the
// given OEM mode. Returns null when the reader rejects the record.
std::unique_ptr<TZipHeaderInfo> ReadCentral(const QByteArray &bytes, TOEMConvert conv = oemAlways)
{
    TMemoryStream s;
    s.WriteBuffer(bytes.constData(), bytes.size());
    s.SetPosition(0);
    auto e = std::make_unique<TZipHeaderInfo>();
    e->SetOEMConvert(conv);
    // The reader takes the stream pointer by reference because it may swap in another stream (see
    // the next-disk test).
    TStream *p = &s;
    if (!e->ReadCentralFromStream(p))
        return nullptr;
    return e;
}

TEST(ZipHeaderInfo, LargeEntryMovesSizesAndOffsetToZip64Field)
{
    TZipHeaderInfo e;
    e.SetPathAndFile(QString(), QStringLiteral("big.bin"));
    e.Setuncompressed_size(5 * GB);
    e.Setcompressed_size(4 * GB + GB / 2);
    e.Setrelative_offset(6 * GB);

    // Central header offsets used below: version needed 6, compressed size 20, uncompressed size
    // 24, extra length 30, local-header offset 42.
    TMemoryStream s;
    e.SaveCentralToStream(s);
    const QByteArray b = Bytes(s);
    EXPECT_EQ(U16(b, 6), 45) << "version needed";
    EXPECT_EQ(U32(b, 20), 0xFFFFFFFFu);
    EXPECT_EQ(U32(b, 24), 0xFFFFFFFFu);
    EXPECT_EQ(U32(b, 42), 0xFFFFFFFFu);
    // The extra block starts after the 46-byte header and the 7-byte name "big.bin". Tag 1 is the
    // zip64 field, holding here uncompressed size, compressed size and offset, 8 bytes each.
    const QByteArray z = ExtraField(b, 46 + 7, U16(b, 30), 1);
    ASSERT_EQ(z.size(), 24);
    EXPECT_EQ(U64(z, 0), 5 * GB);
    EXPECT_EQ(U64(z, 8), 4 * GB + GB / 2);
    EXPECT_EQ(U64(z, 16), 6 * GB);

    auto back = ReadCentral(b);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->uncompressed_size(), 5 * GB);
    EXPECT_EQ(back->compressed_size(), 4 * GB + GB / 2);
    EXPECT_EQ(back->relative_offset(), 6 * GB);
    // 24 data bytes plus the 4-byte tag/size head give 28.
    EXPECT_EQ(back->OriginalZip64_Extra_length(), 28);
}

TEST(ZipHeaderInfo, LocalHeaderCarriesBothSizesWhenUncompressedNeedsZip64)
{
    TZipHeaderInfo e;
    e.SetPathAndFile(QString(), QStringLiteral("a"));
    e.Setuncompressed_size(5 * GB);
    e.Setcompressed_size(1000);

    TMemoryStream local;
    e.SaveLocalToStream(local);
    const QByteArray l = Bytes(local);
    // Local header offsets: version needed 4, compressed size 18, uncompressed size 22, name
    // length 26, extra length 28.
    EXPECT_EQ(U32(l, 18), 0xFFFFFFFFu);
    EXPECT_EQ(U32(l, 22), 0xFFFFFFFFu);
    EXPECT_EQ(U16(l, 4), 45);
    // Only the uncompressed size overflows, yet the local zip64 field holds both sizes (16 bytes),
    // uncompressed first.
    const QByteArray lz = ExtraField(l, 30 + 1, U16(l, 28), 1);
    ASSERT_EQ(lz.size(), 16);
    EXPECT_EQ(U64(lz, 0), 5 * GB);
    EXPECT_EQ(U64(lz, 8), 1000u);

    TMemoryStream central;
    e.SaveCentralToStream(central);
    const QByteArray c = Bytes(central);
    EXPECT_EQ(U32(c, 20), 1000u);
    // In the central header only the overflowing uncompressed size moves into zip64, so the field
    // is 8 bytes and the compressed size stays inline.
    EXPECT_EQ(ExtraField(c, 46 + 1, U16(c, 30), 1).size(), 8);

    // The local reader takes the zip64 field positionally.
    local.SetPosition(0);
    TZipHeaderInfo r;
    ASSERT_TRUE(r.ReadLocalFromStream(local));
    EXPECT_EQ(r.uncompressed_size(), 5 * GB);
    EXPECT_EQ(local.Position(), 30 + 1) << "the extra-field walk returns to the extra start";
}

TEST(ZipHeaderInfo, SmallEntryDropsZip64Record)
{
    TZipHeaderInfo plain;
    plain.SetPathAndFile(QStringLiteral("dir"), QStringLiteral("f.txt"));
    // Setting a 5 GB offset creates a zip64 record. Lowering it afterwards leaves the record in
    // place until the next save.
    plain.Setrelative_offset(5 * GB);
    plain.Setrelative_offset(1 * GB); // the record stays behind, unused
    ASSERT_TRUE(plain.HasZip64Record());
    TMemoryStream s2;
    plain.SaveCentralToStream(s2);
    const QByteArray b2 = Bytes(s2);
    // Version needed drops to 20 and the extra length is 0 once nothing needs zip64. The save
    // itself discards the stale record.
    EXPECT_EQ(U16(b2, 6), 20);
    EXPECT_EQ(U16(b2, 30), 0);
    EXPECT_FALSE(plain.HasZip64Record());
    EXPECT_EQ(b2.mid(46), QByteArray("dir/f.txt"));
    // The directory joins the name with '/', and the saved entry ends up with the UTF-8 flag set.
    EXPECT_EQ(plain.general_purpose_bit_flag() & ZIP_FLAG_UTF8, ZIP_FLAG_UTF8);
}

TEST(ZipHeaderInfo, FlexibleNameOutsideOemIsStoredAnsiAndLengthMatchesBytes)
{
    TZipHeaderInfo e;
    e.SetPathAndFile(QString(), QString::fromUtf8("\xE2\x82\xAC" "uro.txt")); // "€uro.txt"
    e.Setgeneral_purpose_bit_flag(0);
    e.SetOEMConvert(oemFlexible);
    TMemoryStream s;
    e.SaveCentralToStream(s);
    const QByteArray b = Bytes(s);
    // The host is the high byte of version-made-by at offset 4; 11 is the value the reader treats
    // as an unconverted name.
    EXPECT_EQ(U16(b, 4) >> 8, 11) << "host byte marks an unconverted name";
    // The length field describes the one-byte ANSI form, not the UTF-8 one.
    ASSERT_EQ(U16(b, 28), 8);
    EXPECT_EQ(b.mid(46, 8), QByteArray("\x80uro.txt"));
    EXPECT_EQ(b.size(), 46 + 8);

    auto back = ReadCentral(b, oemFlexible);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->filename(), QString::fromUtf8("\xE2\x82\xAC" "uro.txt"));
}

// Each case sets the host byte of version-made-by and the general flags, then checks how FullName
// decodes the stored bytes. The UTF-8 case also shows '/' becoming '\' in FullName.
TEST(ZipHeaderInfo, NameDecodingByFlagHostAndReader)
{
    struct Case {
        const char *what;
        uint16_t madeBy;
        uint16_t flags;
        QByteArray stored;
        const char *expected; // UTF-8
    };
    // A Unix host without the flag takes valid UTF-8 as is and falls back to ANSI otherwise.
    // MS-DOS hosts decode as OEM, and an OEM character with no ANSI form becomes '?'.
    const Case cases[] = {
        {"UTF-8 flag", 0x0014, ZIP_FLAG_UTF8, "d/caf\xC3\xA9", "d\\caf\xC3\xA9"},
        {"Unix host, valid UTF-8, no flag", 0x0314, 0, "caf\xC3\xA9", "caf\xC3\xA9"},
        {"Unix host, not UTF-8", 0x0314, 0, "caf\xE9", "caf\xC3\xA9"},          // ANSI é
        {"MS-DOS host: OEM", 0x0014, 0, "caf\x82", "caf\xC3\xA9"},                 // OEM é
        {"MS-DOS host, OEM char without ANSI form", 0x0014, 0, "\xB0", "?"},
        {"no-convert host", 0x0B14, 0, "caf\xE9", "caf\xC3\xA9"},
        {"NTFS host: ANSI", 0x0A14, 0, "na\xEFve", "na\xC3\xAFve"},
    };
    for (const Case &c : cases) {
        auto e = ReadCentral(CentralRecord(c.madeBy, c.flags, c.stored));
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->FullName(), QString::fromUtf8(c.expected)) << c.what;
    }
}

// Builds an Info-ZIP Unicode Path extra field (tag 0x7075). It holds a version byte, the CRC-32 of
// the stored name and then the UTF-8 name. Passing good=false flips the lowest CRC bit so the
// check fails.
QByteArray UnicodeField(const QByteArray &stored, const QByteArray &utf8, bool good)
{
    QByteArray d;
    const uint32_t crc = CalcCrc32(0, stored.constData(), stored.size()) ^ (good ? 0u : 1u);
    d.append(char(0x75)).append(char(0x70));
    // Declared size is the version byte plus the 4 CRC bytes plus the name; "other.txt" gives 5 +
    // 9 = 14.
    const uint16_t size = uint16_t(5 + utf8.size());
    d.append(char(size & 0xFF)).append(char(size >> 8));
    d.append(char(1));
    for (int i = 0; i < 4; ++i)
        d.append(char((crc >> (8 * i)) & 0xFF));
    return d + utf8;
}

// The stored name is OEM bytes; the Unicode field supplies the UTF-8 path that should take its
// place.
TEST(ZipHeaderInfo, UnicodePathFieldReplacesNameOnlyWhenCrcMatches)
{
    const QByteArray stored("caf\x82.txt");
    auto good = ReadCentral(CentralRecord(0x0014, 0, stored, UnicodeField(stored, "dir/caf\xC3\xA9.txt", true)));
    ASSERT_TRUE(good);
    // With a matching CRC the Unicode path wins, including its directory part, shown with '\'.
    EXPECT_EQ(good->directory(), QStringLiteral("dir\\"));
    EXPECT_EQ(good->filename(), QString::fromUtf8("caf\xC3\xA9.txt"));

    // With a mismatched CRC the OEM name stays, but the field is still kept in UnicodeExtended.
    auto bad = ReadCentral(CentralRecord(0x0014, 0, stored, UnicodeField(stored, "other.txt", false)));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->FullName(), QString::fromUtf8("caf\xC3\xA9.txt")) << "OEM name kept";
    ASSERT_TRUE(bad->UnicodeExtended());
    EXPECT_EQ(bad->UnicodeExtended()->UnicodeName, QByteArray("other.txt"));

    // Saved again the field appears once, carried as read, after the other
    // fields; unknown fields are copied.
    const QByteArray other("\x0A\x00\x04\x00WXYZ", 8);
    // An unknown field with tag 0x000A and 4 data bytes comes before the Unicode field.
    const QByteArray rec = CentralRecord(0x0014, 0, stored, other + UnicodeField(stored, "other.txt", false));
    TMemoryStream src;
    src.WriteBuffer(rec.constData(), rec.size());
    src.SetPosition(0);
    TZipHeaderInfo e;
    e.SetOEMConvert(oemAlways);
    TStream *p = &src;
    ASSERT_TRUE(e.ReadCentralFromStream(p));
    TMemoryStream out;
    // The source stream is passed in with the save, and the unknown field from the read shows up
    // again in the output.
    e.SaveCentralToStream(out, &src);
    const QByteArray b = Bytes(out);
    int count = 0;
    // The extra block starts after the 46-byte header and the name length read from offset 28.
    const QByteArray u = ExtraField(b, 46 + U16(b, 28), U16(b, 30), 0x7075, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(u.mid(5), QByteArray("other.txt"));
    EXPECT_EQ(ExtraField(b, 46 + U16(b, 28), U16(b, 30), 0x000A), QByteArray("WXYZ"));
    EXPECT_EQ(b.mid(46, U16(b, 28)), stored);
    // CentralSize must agree with the bytes actually written, name and extra included.
    EXPECT_EQ(e.CentralSize(), b.size());
}

TEST(ZipHeaderInfo, TruncatedOrBrokenExtraFieldsAreIgnoredSafely)
{
    struct Case {
        const char *what;
        QByteArray extra;
    };
    // Each malformed extra block must neither fail the read nor change the name. Both sizes are
    // 0xFFFFFFFF below, so the reader looks for a zip64 value.
    const Case cases[] = {
        {"zip64 head only", QByteArray("\x01\x00\x08\x00", 4)},
        {"zip64 value cut short", QByteArray("\x01\x00\x08\x00\x01\x02\x03", 7)},
        {"AES field too short", QByteArray("\x01\x99\x03\x00\x02\x00\x41", 7)},
        {"Unicode field size below 5", QByteArray("\x75\x70\x02\x00\x01\x00", 6)},
        {"field size beyond block", QByteArray("\x0A\x00\xFF\xFF\x00", 5)},
        {"lone byte", QByteArray("\x01", 1)},
    };
    for (const Case &c : cases) {
        auto e = ReadCentral(CentralRecord(0x0314, 0, "x", c.extra, 0xFFFFFFFF, 0xFFFFFFFF));
        ASSERT_TRUE(e) << c.what;
        EXPECT_EQ(e->filename(), QStringLiteral("x")) << c.what;
    }
}

TEST(ZipHeaderInfo, ReadersRewindOnShortOrForeignRecords)
{
    const QByteArray rec = CentralRecord(0x0014, 0, "name.txt");
    // Cuts 0, 10 and 45 fall short of the 46-byte header; 50 stops inside the 8-byte name (46 + 8
    // = 54).
    for (int cut : {0, 10, 45, 50}) {
        TMemoryStream s;
        s.WriteBuffer("JUNK", 4);
        s.WriteBuffer(rec.constData(), cut);
        s.SetPosition(4);
        TZipHeaderInfo e;
        TStream *p = &s;
        EXPECT_FALSE(e.ReadCentralFromStream(p)) << cut;
        // On failure the reader puts the stream back where it started, after the 4 junk bytes.
        EXPECT_EQ(s.Position(), 4) << cut;
    }
    TMemoryStream s;
    s.WriteBuffer(rec.constData(), rec.size());
    s.SetPosition(0);
    TZipHeaderInfo e;
    // A central record has the wrong signature for the local reader, which fails and leaves the
    // position at 0.
    EXPECT_FALSE(e.ReadLocalFromStream(s));
    EXPECT_EQ(s.Position(), 0);
}

TEST(ZipHeaderInfo, CentralHeaderContinuesOnNextDisk)
{
    const QByteArray rec = CentralRecord(0x0014, 0, "next.txt");
    TMemoryStream first, second;
    // Only 20 of the header bytes are on the first stream; the rest are on the second.
    first.WriteBuffer(rec.constData(), 20);
    second.WriteBuffer(rec.constData() + 20, rec.size() - 20);
    first.SetPosition(0);
    second.SetPosition(0);
    TZipHeaderInfo e;
    TStream *p = &first;
    int calls = 0;
    // The callback is how the reader asks for the next disk: it replaces the stream pointer by
    // reference, and the read continues there.
    ASSERT_TRUE(e.ReadCentralFromStream(p, [&](TZipHeaderInfo *, TStream *&s) {
        ++calls;
        s = &second;
    }));
    EXPECT_EQ(calls, 1);
    // The caller's pointer now refers to the second stream, so later reads continue on it.
    EXPECT_EQ(p, &second);
    EXPECT_EQ(e.filename(), QStringLiteral("next.txt"));
}

// --- end record -------------------------------------------------------------

TEST(EndCentral, ShortStreams)
{
    // Sizes 1 and 21 are shorter than the 22-byte end record and fail. An empty stream reads as
    // success.
    for (int n : {0, 1, 21}) {
        TMemoryStream s;
        s.SetSize(n);
        TEndCentral ec;
        EXPECT_EQ(ec.ReadFromStream(s), n == 0) << n;
    }
}

// Builds a 22-byte end record with equal total and per-disk entry counts and appends the comment.
QByteArray EndRecord(uint16_t entries, uint32_t offset, const QByteArray &comment)
{
    end_of_central r;
    r.ID = ZipSignatures().End;
    r.num_entries = r.num_entries_this_disk = entries;
    r.offset_central = offset;
    r.zip_comment_length = uint16_t(comment.size());
    QByteArray b(22, '\0');
    r.Encode(reinterpret_cast<uint8_t *>(b.data()));
    return b + comment;
}

TEST(EndCentral, FindsRecordAtStartAndIgnoresSignatureInsideComment)
{
    {
        TMemoryStream s;
        const QByteArray b = EndRecord(0, 0, {});
        s.WriteBuffer(b.constData(), b.size());
        TEndCentral ec;
        ASSERT_TRUE(ec.ReadFromStream(s));
        // Comment position is the record start plus 22; with the record at 0 that gives 22.
        EXPECT_EQ(ec.ZipCommentPos(), 22);
        EXPECT_EQ(ec.Zip64EOCL(), nullptr);
    }
    {
        const QByteArray fake = EndRecord(7, 3, {});
        // The comment contains a complete end record, but the real one sits at offset 100 and is
        // the one found.
        const QByteArray b = QByteArray(100, 'x') + EndRecord(2, 50, "before " + fake + " after");
        TMemoryStream s;
        s.WriteBuffer(b.constData(), b.size());
        TEndCentral ec;
        ASSERT_TRUE(ec.ReadFromStream(s));
        EXPECT_EQ(ec.num_entries(), 2u);
        EXPECT_EQ(ec.offset_central(), 50u);
        // 100 filler bytes plus the 22-byte record give 122.
        EXPECT_EQ(ec.ZipCommentPos(), 122);
        EXPECT_FALSE(ec.BytesAfterEnd());
    }
    {
        // A record forged inside the comment, its own comment running past
        // the end, is passed over for the real one.
        QByteArray forged = EndRecord(0, 0, {});
        // Sets the forged record's comment-length field (offset 20) to 1000, which runs far past
        // the stream end.
        forged[20] = char(0xE8);
        forged[21] = char(0x03);
        const QByteArray b = QByteArray(100, 'x') + EndRecord(2, 50, "before " + forged + " after");
        TMemoryStream s;
        s.WriteBuffer(b.constData(), b.size());
        TEndCentral ec;
        ASSERT_TRUE(ec.ReadFromStream(s));
        EXPECT_EQ(ec.num_entries(), 2u);
        EXPECT_EQ(ec.ZipCommentPos(), 122);
    }
    {
        // Only a signature whose comment does not reach the end and whose
        // directory is not where it says: no record.
        const QByteArray b = EndRecord(1, 0, {}) + QByteArray(10, 'y');
        // Comment length is 0 but 10 bytes follow, and offset 0 holds the end record itself rather
        // than a central header.
        TMemoryStream s;
        s.WriteBuffer(b.constData(), b.size());
        TEndCentral ec;
        EXPECT_FALSE(ec.ReadFromStream(s));
    }
}

TEST(EndCentral, Zip64RecordsRoundTripAndBadLocatorIsIgnored)
{
    TEndCentral ec;
    ec.Setnum_entries(70000);
    ec.Setnum_entries_this_disk(70000);
    ec.Setoffset_central(5 * GB);
    ec.Setsize_central(1000);
    TMemoryStream s;
    // Presizing to 100 and writing at the end places the zip64 end record at offset 100.
    s.SetSize(100);
    s.SetPosition(100);
    ec.SaveToStream(s);
    // 70000 entries exceed 16 bits, so a 56-byte zip64 end record and a 20-byte locator come
    // before the 22-byte end record.
    EXPECT_EQ(s.Size(), 100 + 56 + 20 + 22);

    TEndCentral back;
    ASSERT_TRUE(back.ReadFromStream(s));
    EXPECT_EQ(back.num_entries(), 70000u);
    EXPECT_EQ(back.offset_central(), 5 * GB);
    EXPECT_EQ(back.size_central(), 1000u);
    EXPECT_EQ(back.offset_zip64_end_central(), 100u);

    // A locator that points outside the archive, with no zip64 record in
    // front of it either: the narrow values stand.
    QByteArray b = s.ToByteArray();
    // Overwrites the zip64 record signature, so no valid record remains at offset 100.
    b.replace(100, 4, "XXXX");
    // Writes 2^40 into the locator's record-offset field (8 bytes into the locator), well past the
    // archive end.
    const uint64_t far = 1ull << 40;
    for (int i = 0; i < 8; ++i)
        b[100 + 56 + 8 + i] = char((far >> (8 * i)) & 0xFF);
    TMemoryStream bad;
    bad.WriteBuffer(b.constData(), b.size());
    TEndCentral ec2;
    ASSERT_TRUE(ec2.ReadFromStream(bad));
    EXPECT_EQ(ec2.Zip64EOC(), nullptr);
    // Without a zip64 record the end record's 0xFFFF placeholder count is used as is.
    EXPECT_EQ(ec2.num_entries(), 0xFFFFu);
}

TEST(EndCentral, SmallValuesWriteNoZip64Records)
{
    TEndCentral ec;
    ec.Setnum_entries(70000);
    // Lowering the count back to 5 means the save writes no zip64 record, and the only bytes are
    // the end record plus the 5-byte comment.
    ec.Setnum_entries(5);
    ec.SetZipComment("hello");
    TMemoryStream s;
    ec.SaveToStream(s);
    EXPECT_EQ(s.Size(), 22 + 5);
    EXPECT_EQ(ec.Zip64EOC(), nullptr);
}

// --- sorted list ------------------------------------------------------------

std::unique_ptr<TZipHeaderInfo> Entry(const char *name, uint64_t size, uint32_t dosDate, uint64_t offset)
{
    // Compressed size is half the uncompressed one, so rates from these entries are 50 %.
    auto e = std::make_unique<TZipHeaderInfo>();
    e->SetPathAndFile(QString(), QString::fromUtf8(name));
    e->Setuncompressed_size(size);
    e->Setcompressed_size(size / 2);
    e->Setlast_mod_file_date_time(dosDate);
    e->Setrelative_offset(offset);
    return e;
}

TEST(SortedZip, OrdersAreStrictAndUseFullSizes)
{
    // Packed MS-DOS dates with year fields 40 and 41; a larger year field is newer.
    const uint32_t d2020 = (40u << 25) | (1u << 21) | (1u << 16);
    const uint32_t d2021 = (41u << 25) | (1u << 21) | (1u << 16);
    auto a = Entry("a", 4 * GB + 1, d2020, 0);
    auto b = Entry("b", 2, d2021, 100);
    auto c = Entry("c", 2, d2021, 200);
    // A date-time of 0 is invalid and treated as the earliest day, so it sorts after every real
    // date in newest-first order.
    auto bad = Entry("bad", 2, 0, 300); // not a real date: counts as day 0

    // Largest first with 64-bit sizes; equal sizes keep archive order.
    EXPECT_LT(TSortedZip::CompareEntries(ByUnCompressedSize, a.get(), b.get()), 0);
    EXPECT_LT(TSortedZip::CompareEntries(ByUnCompressedSize, b.get(), c.get()), 0);
    EXPECT_GT(TSortedZip::CompareEntries(ByUnCompressedSize, c.get(), b.get()), 0);
    EXPECT_LT(TSortedZip::CompareEntries(ByCompressedSize, a.get(), b.get()), 0);
    // Newest first; same date keeps archive order, both directions agree.
    EXPECT_LT(TSortedZip::CompareEntries(ByDate, b.get(), a.get()), 0);
    EXPECT_LT(TSortedZip::CompareEntries(ByDate, b.get(), c.get()), 0);
    EXPECT_GT(TSortedZip::CompareEntries(ByDate, c.get(), b.get()), 0);
    EXPECT_GT(TSortedZip::CompareEntries(ByDate, bad.get(), a.get()), 0);
    EXPECT_EQ(TSortedZip::CompareEntries(ByDate, b.get(), b.get()), 0);

    // In ByDate mode a list that rejects duplicates still takes every entry.
    TSortedZip list(dupError);
    list.SetSortMode(ByDate);
    list.SetDestroyObjects(false);
    for (auto *e : {a.get(), b.get(), c.get(), bad.get()})
        list.AddObject(e);
    ASSERT_EQ(list.Count(), 4);
    // Newest first: b and c share the later date and keep offset order, a follows, and bad comes
    // last.
    EXPECT_EQ(list.Item(0), b.get());
    EXPECT_EQ(list.Item(1), c.get());
    EXPECT_EQ(list.Item(3), bad.get());
}

TEST(SortedZip, RateOrderAndDamagedSizes)
{
    // As the checks show: the first argument as a truncated percentage of the second, 0 when both
    // are 0, capped at 100. For example 1 of 3 gives 33.
    EXPECT_EQ(CompressionRate(0, 0), 0);
    EXPECT_EQ(CompressionRate(1, 3), 33);
    EXPECT_EQ(CompressionRate(250, 100), 100);
    // Sizes no real entry has must not turn into negative rates.
    EXPECT_EQ(CompressionRate(UINT64_MAX, 1), 100);
    EXPECT_EQ(CompressionRate(1, UINT64_MAX), 0);

    auto dense = Entry("dense", 100, 0, 0);   // 50 %
    auto loose = Entry("loose", 100, 0, 10);
    loose->Setcompressed_size(90);             // 90 %
    // Higher rate first: loose at 90 % precedes dense at 50 %.
    EXPECT_LT(TSortedZip::CompareEntries(ByRate, loose.get(), dense.get()), 0);
    EXPECT_GT(TSortedZip::CompareEntries(ByRate, dense.get(), loose.get()), 0);
}

TEST(SortedZip, ArchiveOrderListFlagsZip64Entries)
{
    TSortedZip list(dupError);
    auto far = Entry("far", 1, 0, 5 * GB);
    auto near = Entry("near", 1, 0, 10);
    // The list takes ownership of released entries. An offset beyond 4 GB makes the list report
    // zip64.
    list.AddObject(far.release());
    EXPECT_TRUE(list.isZip64());
    list.AddObject(near.release());
    // With no sort mode set the list is in archive order, so offset 10 comes before 5 GB.
    EXPECT_EQ(list.Item(0)->filename(), QStringLiteral("near"));
    auto dup = Entry("dup", 1, 0, 10);
    // An entry with the same offset as "near" counts as a duplicate, and a dupError list throws.
    EXPECT_THROW(list.AddObject(dup.get()), EDuplicateListError);
}

} // namespace
