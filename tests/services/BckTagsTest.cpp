/*
 * Tests stream helpers and path utilities. A text goes on the wire as a 4-byte little-endian
 * character count followed by one Windows-1252 byte per character, and an integer as 4
 * little-endian bytes. Damaged, short, missing and failing streams are read and written here,
 * along with split-part file names, insertion before a file extension, expansion of registered
 * leading path tags and location kind names. Path tags are global, so their fixture clears them
 * after each test.
 */
#include "services/BckTags.h"

#include "platform/Exception.h"
#include "services/ArchivingTypes.h"

#include <gtest/gtest.h>

namespace {

QByteArray Bytes(std::initializer_list<uint8_t> p_Bytes)
{
    QByteArray a;
    for (uint8_t b : p_Bytes)
        a.append(char(b));
    return a;
}

// Writes the data and rewinds, so the reader under test starts at byte 0; the same stream is
// returned.
TMemoryStream *StreamOf(TMemoryStream &s, const QByteArray &p_Data)
{
    s.Write(p_Data.constData(), int32_t(p_Data.size()));
    s.SetPosition(0);
    return &s;
}

// A stream whose every transfer fails with an exception.
class TBrokenStream : public TStream
{
public:
    using TStream::Read;
    using TStream::Write;
    int32_t Read(void *, int32_t) override { throw EReadError(QStringLiteral("broken")); }
    int32_t Write(const void *, int32_t) override { throw EWriteError(QStringLiteral("broken")); }
    // Seek succeeds so that only actual transfers fail.
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

TEST(StreamItems, TextsAndIntegersOnTheWire)
{
    struct Case { QString text; QByteArray wire; };
    const Case cases[] = {
        {QString(), Bytes({0, 0, 0, 0})},
        {QStringLiteral("Abc"), Bytes({3, 0, 0, 0, 0x41, 0x62, 0x63})},
        {QStringLiteral("\u00E9\u20AC"), Bytes({2, 0, 0, 0, 0xE9, 0x80})}, // é € in Windows-1252
    };
    for (const Case &c : cases) {
        TMemoryStream out;
        WriteStreamString(&out, c.text);
        EXPECT_EQ(out.ToByteArray(), c.wire) << c.text.toStdString();
        TMemoryStream in;
        QString strRead = QStringLiteral("stale");
        ReadStreamString(StreamOf(in, c.wire), strRead);
        EXPECT_EQ(strRead, c.text);
        // The reader consumes exactly the count and the text, nothing beyond it.
        EXPECT_EQ(in.Position(), c.wire.size());
    }

    TMemoryStream out;
    WriteStreamInt(&out, -2);
    WriteStreamInt(&out, 0x01020304);
    // -2 is FE FF FF FF in two's complement, low byte first; 0x01020304 is stored as 04 03 02 01.
    EXPECT_EQ(out.ToByteArray(), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
    out.SetPosition(0);
    EXPECT_EQ(ReadStreamInt(&out), -2);
    EXPECT_EQ(ReadStreamInt(&out), 0x01020304);
}

TEST(StreamItems, DamagedAndMissingStreams)
{
    // A negative count is an empty text and consumes only the count.
    TMemoryStream neg;
    QString strText;
    ReadStreamString(StreamOf(neg, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x41})), strText);
    EXPECT_EQ(strText, QString());
    EXPECT_EQ(neg.Position(), 4);

    // A count beyond the stream's end fails before allocating it.
    TMemoryStream huge;
    // A count of 0x7FFFFFFF far exceeds the one byte left; a count of 3 with one byte left fails
    // the same way.
    EXPECT_THROW(ReadStreamString(StreamOf(huge, Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0x41})), strText), EReadError);
    TMemoryStream shortText;
    EXPECT_THROW(ReadStreamString(StreamOf(shortText, Bytes({3, 0, 0, 0, 0x41})), strText), EReadError);

    // Integers: short reads, missing and broken streams give 0 and no error.
    TMemoryStream shortInt;
    // Three bytes cannot make a 4-byte integer, so the result is 0.
    EXPECT_EQ(ReadStreamInt(StreamOf(shortInt, Bytes({1, 2, 3}))), 0);
    EXPECT_EQ(ReadStreamInt(nullptr), 0);
    TBrokenStream broken;
    EXPECT_EQ(ReadStreamInt(&broken), 0);
    EXPECT_NO_THROW(WriteStreamInt(&broken, 7));
    EXPECT_NO_THROW(WriteStreamInt(nullptr, 7));
    // Reading a text from the failing stream also swallows the error and leaves the text empty.
    ReadStreamString(&broken, strText);
    EXPECT_EQ(strText, QString());
    // The text's bytes do pass their error on.
    EXPECT_THROW(WriteStreamString(&broken, QStringLiteral("x")), EWriteError);
}

TEST(SplitParts, NumbersAndNames)
{
    struct Case { int32_t part; const char *number; const char *name; };
    const Case cases[] = {
        {0, "001", "backup001.zip"},     {998, "999", "backup999.zip"},
        {999, "1000", "backup1000.zip"}, {9998, "9999", "backup9999.zip"},
        {9999, "10000", "backup10000.zip"}, {99998, "99999", "backup99999.zip"},
    };
    for (const Case &c : cases) {
        QString strNumber, strName;
        GetSplitPartFileName(QStringLiteral("backup.zip"), c.part, strNumber, strName);
        EXPECT_EQ(strNumber, QLatin1String(c.number)) << c.part;
        EXPECT_EQ(strName, QLatin1String(c.name)) << c.part;
    }
    QString strNumber, strName;
    GetSplitPartFileName(QStringLiteral("C:\\B\\set.zip"), 0, strNumber, strName);
    // The folder part of the name is kept unchanged.
    EXPECT_EQ(strName, QStringLiteral("C:\\B\\set001.zip"));

    struct Ins { const char *name; const char *result; };
    const Ins ins[] = {
        {"C:\\B\\set", "C:\\B\\set_X"},
        {"C:\\b.d\\set", "C:\\b.d\\set_X"},
        {"C:\\B\\set.tar.gz", "C:\\B\\set.tar_X.gz"},
        {"", "_X"},
    };
    for (const Ins &c : ins) {
        QString strResult;
        InsertBeforeExtension(QLatin1String(c.name), QStringLiteral("_X"), strResult);
        EXPECT_EQ(strResult, QLatin1String(c.result)) << c.name;
    }
}

class PathTags : public ::testing::Test
{
protected:
    void TearDown() override { ClearPathTags(); }
};

TEST_F(PathTags, LeadingTagsExpand)
{
    QString strOut = QStringLiteral("untouched");
    // With no tag registered, nothing matches and the output is left untouched.
    EXPECT_FALSE(ExpandPathTags(QStringLiteral("<DOCS>\\a"), strOut));
    EXPECT_EQ(strOut, QStringLiteral("untouched"));

    SetPathTag(1, {QStringLiteral("<Docs>"), [] { return QStringLiteral("Q:\\Users\\x\\Documents\\"); }});
    SetPathTag(3, {QStringLiteral("<Cfg>"), [] { return QStringLiteral("Q:\\Cfg"); }});
    struct Case { QString path; bool matched; QString expected; };
    const QString strLong = QStringLiteral("\\") + QString(300, QLatin1Char('n'));
    const Case cases[] = {
        {QStringLiteral("<docs>\\Sub\\f.txt"), true, QStringLiteral("Q:\\Users\\x\\Documents\\Sub\\f.txt")},
        {QStringLiteral("<CFG>"), true, QStringLiteral("Q:\\Cfg")},
        {QStringLiteral("x<Docs>\\a"), false, QString()},
        {QStringLiteral("<Docs>") + strLong, true, QStringLiteral("Q:\\Users\\x\\Documents") + strLong},
    };
    for (const Case &c : cases) {
        QString strResult = QStringLiteral("untouched");
        EXPECT_EQ(ExpandPathTags(c.path, strResult), c.matched) << c.path.toStdString();
        EXPECT_EQ(strResult, c.matched ? c.expected : QStringLiteral("untouched")) << c.path.toStdString();
    }
}

TEST_F(PathTags, LaterMatchWinsAndAFailingFinderStops)
{
    SetPathTag(0, {QStringLiteral("<A>"), [] { return QStringLiteral("Q:\\first"); }});
    SetPathTag(2, {QStringLiteral("<A>\\b"), [] { return QStringLiteral("Q:\\second"); }});
    QString strOut;
    EXPECT_TRUE(ExpandPathTags(QStringLiteral("<A>\\b\\c"), strOut));
    // Both tags match; the one in the higher slot wins and replaces its longer prefix.
    EXPECT_EQ(strOut, QStringLiteral("Q:\\second\\c"));

    SetPathTag(2, {QStringLiteral("<A>"), []() -> QString { throw Exception(QStringLiteral("no folder")); }});
    SetPathTag(4, {QStringLiteral("<A>"), [] { return QStringLiteral("Q:\\never"); }});
    strOut.clear();
    // Slots are tried in rising order; the finder in slot 2 throws, which ends the search with
    // slot 0's result, so slot 4 is never reached.
    EXPECT_TRUE(ExpandPathTags(QStringLiteral("<A>\\c"), strOut));
    EXPECT_EQ(strOut, QStringLiteral("Q:\\first\\c"));
}

TEST(LocationKinds, SharesAndNames)
{
    EXPECT_EQ(GetPathLocationKind(QStringLiteral("\\\\srv\\share\\x")), lkNetwork);
    // UNC shares count as network locations in both plain and long-path form.
    EXPECT_EQ(GetPathLocationKind(QStringLiteral("\\\\?\\UNC\\srv\\share\\x")), lkNetwork);

    struct Case { uint8_t kind; const char *longName; const char *shortName; };
    const Case cases[] = {
        {0, "Local hard drive", "HDD"},   {1, "CD, DVD or Blu-ray", "Optical"},
        {5, "External hard drive", "USB"}, {16, "Google Cloud Storage", "Google Cloud Storage"},
        {17, "", ""},                      {255, "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetLocationKindName(c.kind, false), QLatin1String(c.longName)) << int(c.kind);
        EXPECT_EQ(GetLocationKindName(c.kind, true), QLatin1String(c.shortName)) << int(c.kind);
    }
}

} // namespace
