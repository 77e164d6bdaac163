/*
 * Checks TMemIniFile, which reads a whole INI file into memory when constructed, serves reads and
 * writes from memory, and writes back only on UpdateFile. Files are named by Windows paths. The
 * fixture maps drive C to a fresh temporary folder, Native gives the host path of a file there,
 * and TearDown resets the drive table so later tests do not see it. The tests cover parsing rules,
 * text encodings, number and boolean parsing, the exact bytes written, editing, and failures to
 * read or write.
 */
#include "platform/MemIniFile.h"

#include "platform/PathMap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <climits>

namespace {

// Writes each UTF-16 code unit low byte first, after an optional FF FE mark. The tests use it both
// for input files and for expected file contents.
QByteArray Utf16Le(const QString &p_text, bool p_bBom = true)
{
    QByteArray bytes = p_bBom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (const QChar c : p_text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

class MemIniFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Stops the test before any file is written if the temporary folder could not be made.
        ASSERT_TRUE(f_Dir.isValid());
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_Dir.path())}});
    }
    void TearDown() override { win::ResetDriveTable(); }

    QString Native(const QString &p_strName) const { return f_Dir.filePath(p_strName); }

    testsupport::TempDir f_Dir;
};

TEST_F(MemIniFileTest, ReadingRules)
{
    // Mixes CRLF, LF and a lone CR as line ends. It places an orphan key, a comment, blank and
    // whitespace-only lines, a line without "=" and a repeated section so each row below exercises
    // one rule.
    testsupport::writeFile(Native(QStringLiteral("rules.ini")),
                           "orphan=before any section\r\n"
                           "[Main]\r\n"
                           "  Name = Some Value  \r\n"
                           "; comment=not a key\r\n"
                           "\r\n"
                           "\t\r\n"
                           "Eq=a=b\r\n"
                           "name=second occurrence\n"
                           "just a line\r"
                           "Empty=\n"
                           "=no key\n"
                           "[ other ]\n"
                           "x=1\n"
                           "[MAIN]\n"
                           "Late=merged\n");
    const TMemIniFile ini(QStringLiteral("C:\\rules.ini"));

    // Each row reads one key with "<default>" as the fallback, so expecting "<default>" means the
    // key was not found.
    const struct {
        const char *section, *key, *expected;
    } cases[] = {
        {"Main", "Name", "Some Value"},  // key and value trimmed
        {"main", "NAME", "Some Value"},  // names compare case-insensitively, first occurrence counts
        {"Main", "Eq", "a=b"},           // the key ends at the first "="
        {"Main", "Empty", ""},           // present but empty: no default
        {"Main", "", "no key"},
        {"Main", "; comment", "<default>"},
        {"Main", "just a line", "<default>"},
        {"Main", "Late", "merged"},      // a repeated section adds to the first
        {"other", "x", "1"},             // section names trimmed
        {"Main", "orphan", "<default>"}, // lines before the first section are dropped
        {"Absent", "x", "<default>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), QStringLiteral("<default>")),
                  QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;

    QStringList list;
    ini.ReadSections(list);
    // Each section is listed once, spelled as first seen and trimmed. The later "[MAIN]" adds no
    // entry.
    EXPECT_EQ(list, (QStringList{QStringLiteral("Main"), QStringLiteral("other")}));
    ini.ReadSection(QStringLiteral("MAIN"), list);
    // Keys come in file order. They include the repeated "name", the empty key and "Late" from the
    // repeated section, but not the comment or the bare line.
    EXPECT_EQ(list, (QStringList{"Name", "Eq", "name", "Empty", "", "Late"}));
    ini.ReadSectionValues(QStringLiteral("main"), list);
    EXPECT_EQ(list.first(), QStringLiteral("Name=Some Value"));
    // A key with an empty value still exists.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("MAIN"), QStringLiteral("empty")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("Main"), QStringLiteral("just a line")));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("OTHER")));
}

TEST_F(MemIniFileTest, DecodesByByteOrderMarkOrContent)
{
    // Non-ASCII letters and the euro sign make every encoding below differ from plain ASCII.
    const QString text = QStringLiteral("[S]\r\nk=Grüße €\r\n");
    // Big-endian: FE FF mark, then the high byte of each code unit first.
    QByteArray utf16be("\xFE\xFF", 2);
    for (const QChar c : text) {
        utf16be.append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() & 0xFF));
    }
    // With a mark, the mark picks the encoding. Without one, the UTF-8 row decodes as UTF-8, and
    // the last row, which is not valid UTF-8, must come out as the same text read as Windows-1252.
    const struct {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"utf16le", Utf16Le(text)},
        {"utf16be", utf16be},
        {"utf8 bom", "\xEF\xBB\xBF" + text.toUtf8()},
        {"utf8", text.toUtf8()},
        {"cp1252", QByteArray("[S]\r\nk=Gr\xFC\xDF" "e \x80\r\n")},
    };
    for (const auto &c : cases) {
        // The same file is overwritten per row, so each construction sees only that row's bytes.
        testsupport::writeFile(Native(QStringLiteral("enc.ini")), c.bytes);
        const TMemIniFile ini(QStringLiteral("C:\\enc.ini"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("S"), QStringLiteral("k"), QString()), QStringLiteral("Grüße €"))
            << c.name;
    }
}

TEST_F(MemIniFileTest, IntegersAndBooleans)
{
    // Accepted: an optional sign with decimal digits, or "$", "0x" or "0X" hex. Hex fills 32 bits
    // and wraps, so $FFFFFFFF is -1, while decimal 2147483648 overflows. Leading space, exponents,
    // fractions, trailing letters or a bare prefix give the default.
    const struct {
        const char *text;
        int32_t expected;
    } cases[] = {
        {"42", 42}, {"-5", -5}, {"+7", 7}, {"$1F", 31}, {"0x1f", 31}, {"0X10", 16}, {"-$10", -16},
        {"$FFFFFFFF", -1}, {"2147483647", INT_MAX}, {"-2147483648", INT_MIN},
        // Everything below falls back to the default.
        {"2147483648", 99}, {"$100000000", 99}, {"12a", 99}, {"", 99}, {" 5", 99}, {"1e3", 99},
        {"$", 99}, {"0x", 99}, {"x10", 99}, {"yes", 99}, {"1.0", 99},
    };
    // No file name, so the document lives only in memory.
    TMemIniFile ini;
    for (const auto &c : cases) {
        ini.WriteString(QStringLiteral("N"), QStringLiteral("v"), QString::fromUtf8(c.text));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("N"), QStringLiteral("v"), 99), c.expected) << c.text;
    }
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("N"), QStringLiteral("absent"), -3), -3);

    ini.WriteInteger(QStringLiteral("N"), QStringLiteral("w"), -17);
    EXPECT_EQ(ini.ReadString(QStringLiteral("N"), QStringLiteral("w"), QString()), QStringLiteral("-17"));
    ini.WriteBool(QStringLiteral("N"), QStringLiteral("b"), true);
    // WriteBool stores true as "1".
    EXPECT_EQ(ini.ReadString(QStringLiteral("N"), QStringLiteral("b"), QString()), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("N"), QStringLiteral("b"), QStringLiteral("$10"));
    // ReadBool parses an integer: "$10" is 16, and nonzero means true.
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("N"), QStringLiteral("b"), false));
    ini.WriteString(QStringLiteral("N"), QStringLiteral("b"), QStringLiteral("TRUE"));
    // "TRUE" is not an integer, so ReadBool returns whichever default is passed, as the two calls
    // show.
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("N"), QStringLiteral("b"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("N"), QStringLiteral("b"), true));
}

TEST_F(MemIniFileTest, WritesUtf16LeWithBomByteForByte)
{
    // A file without a byte-order mark comes back in UTF-16LE with one;
    // comments and blank lines are gone, a line without "=" stays.
    testsupport::writeFile(Native(QStringLiteral("w.ini")),
                           "; header\n[Layout]\nfrmMain = 1,2\nfree text\n\n[Old]\nx=1\n");
    TMemIniFile ini(QStringLiteral("C:\\w.ini"));
    // Section and key match case-insensitively, so the value changes while the file's spellings
    // "Layout" and "frmMain" stay.
    ini.WriteString(QStringLiteral("LAYOUT"), QStringLiteral("FRMMAIN"), QStringLiteral("3,4"));
    ini.WriteString(QStringLiteral("New"), QStringLiteral("Key"), QStringLiteral("日本"));
    ini.EraseSection(QStringLiteral("old"));
    ini.UpdateFile();

    // The spaces around "=" are not written back. The new section is appended, every section ends
    // with an empty line, and every line ends in CRLF.
    EXPECT_EQ(testsupport::readFile(Native(QStringLiteral("w.ini"))),
              Utf16Le(QStringLiteral("[Layout]\r\nfrmMain=3,4\r\nfree text\r\n\r\n[New]\r\nKey=日本\r\n\r\n")));

    // The path goes into a missing folder and back out; ".." is resolved before mapping, so the
    // file lands as empty.ini in the drive root.
    TMemIniFile empty(QStringLiteral("C:\\sub\\..\\empty.ini"));
    empty.UpdateFile();
    // An empty document still gets the byte-order mark.
    EXPECT_EQ(testsupport::readFile(Native(QStringLiteral("empty.ini"))), QByteArray("\xFF\xFE", 2));
}

TEST_F(MemIniFileTest, EditingKeysAndSections)
{
    TMemIniFile ini;
    ini.SetStrings({"[A]", "k=1", "K=2", "j=3", "[B]", "z=0"});
    // Section and key match case-insensitively and only the first match, "k=1", is removed, so
    // "K=2" becomes the first hit for "k".
    ini.DeleteKey(QStringLiteral("a"), QStringLiteral("K"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("k"), QString()), QStringLiteral("2"));
    // An absent key or section is ignored without raising.
    ini.DeleteKey(QStringLiteral("A"), QStringLiteral("absent"));
    ini.DeleteKey(QStringLiteral("absent"), QStringLiteral("k"));
    ini.EraseSection(QStringLiteral("b"));
    QStringList lines;
    ini.GetStrings(lines);
    // GetStrings puts an empty line after each section.
    EXPECT_EQ(lines, (QStringList{"[A]", "K=2", "j=3", ""}));
    ini.Clear();
    ini.GetStrings(lines);
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(MemIniFileTest, FileProblems)
{
    // A missing file or a drive without a mapping is an empty document.
    EXPECT_FALSE(TMemIniFile(QStringLiteral("C:\\missing.ini")).SectionExists(QStringLiteral("x")));
    EXPECT_FALSE(TMemIniFile(QStringLiteral("Q:\\x.ini")).SectionExists(QStringLiteral("x")));

    // A folder where the file is expected cannot be read.
    ASSERT_TRUE(QDir(f_Dir.path()).mkdir(QStringLiteral("folder.ini")));
    // The constructor itself raises.
    EXPECT_THROW(TMemIniFile(QStringLiteral("C:\\folder.ini")), EIniFileError);

    // Writing below a file, or to an unknown drive, raises and leaves no file.
    testsupport::writeFile(Native(QStringLiteral("plain")), "x");
    // "plain" is a regular file, so nothing can be created below it.
    TMemIniFile below(QStringLiteral("C:\\plain\\a.ini"));
    below.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_THROW(below.UpdateFile(), EIniFileError);
    // The failed write left "plain" as it was.
    EXPECT_EQ(testsupport::readFile(Native(QStringLiteral("plain"))), QByteArray("x"));
    below.Rename(QStringLiteral("Q:\\a.ini"), false);
    EXPECT_THROW(below.UpdateFile(), EIniFileError);
    // Neither failed write nor the rename lost the section held in memory.
    EXPECT_TRUE(below.SectionExists(QStringLiteral("S")));
}

} // namespace
