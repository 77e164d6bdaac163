// Registry export and import, walks, copy and move, and the search, on a copy
// of a small prefix. The ".reg" text is also checked against the other
// program that reads and writes it: a committed file in that program's export
// form round-trips byte for byte, and, when Wine is installed, its regedit
// reads what we write and we read what it writes (those cases skip when wine
// is absent and are bounded in time).
#include "common/CvRegistry.h"
#include "platform/CodePage.h"
#include "platform/DebugOutput.h"
#include "platform/PathMap.h"
#include "platform/PlatformErrors.h"
#include "platform/RegistryApi.h"
#include "platform/Stream.h"
#include "platform/WinError.h"
#include "platform/RegistryTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace win;
using testsupport::fixture;
using testsupport::readFile;
using testsupport::writeFile;
using testsupport::utf16z;

namespace {

// Checks for the UTF-16 byte-order mark that exports begin with, then reads the remaining bytes as
// UTF-16 units. Integer division drops an odd trailing byte, so a 7-byte file gives 2 characters.
// If the mark is missing, the expectation fails but decoding still skips two bytes.
QString Decode(const QByteArray &file)
{
    EXPECT_TRUE(file.startsWith("\xFF\xFE"));
    return QString(reinterpret_cast<const QChar *>(file.constData() + 2), (file.size() - 2) / 2);
}

// Inverse of Decode: the byte-order mark followed by the string's UTF-16 units, two bytes each.
// This is how a test builds a ".reg" file that the import must recognise as UTF-16 rather than
// ANSI.
QByteArray Encode(const QString &text) { return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2); }

// A value as read back from the registry. The defaulted comparison checks both type and bytes, so
// a round trip must keep the exact data, terminators and padding included.
struct Value
{
    // Get puts 0xFFFFFFFF here when the key or value is absent, which tests use as the "not there"
    // marker.
    uint32_t type;
    QByteArray data;
    bool operator==(const Value &) const = default;
};

// Each test works on the copied prefix in m_dir from registrytest::PrefixTest. Exports land in
// files in that directory, and imports read from there.
class CvRegistryTest : public registrytest::PrefixTest
{
protected:
    // Host path of a file in the test's temporary directory.
    QString Native(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // The same file as a Windows-style path, which is the form ExportKey and ImportRegFile take.
    QString WinPath(const QString &name) const { return NativeToWindowsPath(Native(name)); }

    // Exports a key of HKEY_CURRENT_USER and returns the file's text.
    QString Export(const QString &key, int levels = 0, const QStringList *include = nullptr,
                   const QStringList *exclude = nullptr)
    {
        // Every call writes the same out.reg, replacing the previous export. levels 0 walks the
        // whole subtree, 1 exports only the key and 2 exports the key and its direct children, as
        // the levels test shows.
        TCvRegistry r;
        r.SetRoot(HKEY_CURRENT_USER, QString());
        // EXPECT rather than ASSERT because the helper returns a value; a failed open still goes
        // on to export and the test sees the result.
        EXPECT_TRUE(r.OpenKey(key, false));
        // The fourth argument is false, so the file is replaced. Passing true appends to an
        // existing file, as the append test shows.
        r.ExportKey(WinPath(QStringLiteral("out.reg")), levels, false, include, exclude);
        // The export is UTF-16 with a byte-order mark, so Decode's check also confirms the
        // encoding.
        return Decode(readFile(Native(QStringLiteral("out.reg"))));
    }

    void Import(const QString &text)
    {
        // Splits only on LF. Test texts use bare "\n", and no CR is left to strip.
        QStringList lines = text.split(QStringLiteral("\n"));
        TCvRegistry r;
        r.ImportFromLines(lines);
    }

    // Returns a marker Value instead of failing, so a missing key or value shows up as a readable
    // mismatch in the comparison. Tests compare .type with 0xFFFFFFFF to assert absence.
    static Value Get(HKEY root, const QString &key, const QString &name)
    {
        HKEY h = 0;
        Value v{0, {}};
        if (RegOpenKeyEx(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS)
            return {0xFFFFFFFF, "no key"};
        if (RegQueryValueEx(h, name, &v.type, &v.data, nullptr) != ERROR_SUCCESS)
            v = {0xFFFFFFFF, "no value"};
        RegCloseKey(h);
        return v;
    }

    // Creates the key when missing. An ASSERT inside this void helper returns only from the
    // helper, so the calling test continues after a failed set.
    static void Set(HKEY root, const QString &key, const QString &name, uint32_t type, const QByteArray &data)
    {
        HKEY h = 0;
        ASSERT_EQ(RegCreateKeyEx(root, key, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(h, name, type, data), ERROR_SUCCESS);
        RegCloseKey(h);
    }
};

// Runs fn and returns the message of a thrown E. Exceptions of other types propagate to the test.
// A normal return yields "<no exception>", so one EXPECT_EQ reports both a wrong message and a
// missing throw.
template <typename E>
QString MessageOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const E &e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

// Root keys are numbered in a fixed table: index 4 is HKEY_CURRENT_CONFIG, 5 is
// HKEY_PERFORMANCE_DATA, and 7 lies outside it. Name lookup is case-sensitive, so "hkey_users" is
// rejected, and an unknown root handle has no name.
TEST(CvRegistryHelpersTest, RootTableAndEscaping)
{
    EXPECT_EQ(RootKeyNameByIndex(4), QStringLiteral("HKEY_CURRENT_CONFIG"));
    EXPECT_EQ(RootKeyByIndex(4), HKEY_CURRENT_CONFIG);
    EXPECT_EQ(RootKeyByIndex(5), HKEY_PERFORMANCE_DATA);
    EXPECT_EQ(RootKeyByIndex(7), INVALID_ROOT_KEY);
    EXPECT_EQ(RootKeyNameByIndex(-1), QString());
    EXPECT_EQ(RootKeyFromName(QStringLiteral("hkey_users")), INVALID_ROOT_KEY);
    EXPECT_EQ(RootKeyFromName(QStringLiteral("HKEY_USERS")), HKEY_USERS);
    EXPECT_EQ(RootKeyToName(0x80000010u), QString());

    // Escapes only quotes and backslashes. The second argument is the number of source characters
    // to take, and -1 means all of them. The result replaces the contents of out rather than
    // appending, as the second call shows.
    QString out;
    RegEscapeString(QStringLiteral("a\"b\\c"), -1, out);
    EXPECT_EQ(out, QStringLiteral("a\\\"b\\\\c"));
    // Taking 3 characters ("a", quote, "b") yields 4 output characters, because the quote gains a
    // backslash.
    RegEscapeString(QStringLiteral("a\"b\\c"), 3, out);
    EXPECT_EQ(out, QStringLiteral("a\\\"b"));
    // A count past the end takes the whole string. CR, LF and tab pass through untouched, so the
    // line-break handling in names and texts happens elsewhere in the export.
    RegEscapeString(QStringLiteral("\r\n\t"), 99, out);
    EXPECT_EQ(out, QStringLiteral("\r\n\t"));
}

// The full text of a small export: the version line, a blank line, the key header, one line per
// value and a closing blank line, all with CRLF.
TEST_F(CvRegistryTest, ExportWritesTheDocumentedLines)
{
    // The data holds both a backslash and a quote, so the expected line shows each doubled or
    // escaped.
    Set(HKEY_CURRENT_USER, QStringLiteral("Software\\Test"), QStringLiteral("Path"), REG_SZ, utf16z(QStringLiteral("C:\\a\"b")));
    // 31 stored as four little-endian bytes, which the export writes as dword:0000001f.
    Set(HKEY_CURRENT_USER, QStringLiteral("Software\\Test"), QStringLiteral("Count"), REG_DWORD, QByteArray("\x1f\0\0\0", 4));
    QStringList debug;
    // The sink captures the local list by reference. It is cleared right after the export so that
    // later output does not go to a list that has gone out of scope.
    SetDebugOutputSink([&](const QString &t) { debug << t; });
    const QString text = Export(QStringLiteral("Software\\Test"));
    SetDebugOutputSink(nullptr);
    EXPECT_EQ(text, QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\Software\\Test]\r\n"
                                   "\"Count\"=dword:0000001f\r\n"
                                   "\"Path\"=\"C:\\\\a\\\"b\"\r\n\r\n"));
    // ExportToStream must produce the same bytes as the file written above, byte-order mark
    // included.
    TCvRegistry r;
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(QStringLiteral("Software\\Test"), false));
    TMemoryStream stream;
    r.ExportToStream(stream, nullptr);
    EXPECT_EQ(stream.ToByteArray(), readFile(Native(QStringLiteral("out.reg"))));
    // One debug line per exported value, naming the path below the root without the root name.
    EXPECT_EQ(debug, QStringList({"Exporting \"Software\\Test\\Count\"", "Exporting \"Software\\Test\\Path\""}));
}

// Every kind of value goes out as its documented line and comes back with the
// same type and bytes.
TEST_F(CvRegistryTest, EveryValueKindRoundTrips)
{
    // Bytes 0x00 to 0x27, so each byte's position is visible in the hex text.
    QByteArray bin40;
    for (int i = 0; i < 40; ++i)
        bin40.append(char(i));
    // First line of a wrapped byte list: the name prefix plus 23 bytes (00 to 16), ending in a
    // backslash. The rest continues on lines indented by two spaces.
    const QString binLine1 = QStringLiteral("\"Bin\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\");
    // Ten million bytes, far larger than any single buffer in the walk.
    QByteArray huge(10 * 1000 * 1000, Qt::Uninitialized);
    // Each byte depends on its position, so shifted or repeated blocks would not compare equal
    // after the round trip.
    for (qsizetype i = 0; i < huge.size(); ++i)
        huge[i] = char(i * 7 + (i >> 12));
    // A value to set and the exact line expected for it in the export. A null lines string means
    // only the round trip is checked.
    struct Case
    {
        const char *name;
        uint32_t type;
        QByteArray data;
        QString lines;
    } cases[] = {
        {"Bin", REG_BINARY, bin40, binLine1 + QStringLiteral("\r\n  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27")},
        {"Sz", REG_SZ, utf16z(QStringLiteral("x\ty")), QStringLiteral("\"Sz\"=\"x\ty\"")},
        {"Crlf", REG_SZ, utf16z(QStringLiteral("a\r\nb")), QStringLiteral("\"Crlf\"=hex(1):61,00,0d,00,0a,00,62,00,00,00")},
        {"EmptySz", REG_SZ, QByteArray(), QStringLiteral("\"EmptySz\"=hex(1):")},
        {"TwoSz", REG_SZ, QByteArray("a\0\0\0b\0\0\0", 8), QStringLiteral("\"TwoSz\"=hex(1):61,00,00,00,62,00,00,00")},
        {"NoZero", REG_SZ, QByteArray("a\0", 2), QStringLiteral("\"NoZero\"=hex(1):61,00")},
        {"EmptyBin", REG_BINARY, QByteArray(), QStringLiteral("\"EmptyBin\"=hex:")},
        {"None", REG_NONE, QByteArray(), QStringLiteral("\"None\"=hex(0):")},
        {"Dw3", REG_DWORD, QByteArray("\1\2\3", 3), QStringLiteral("\"Dw3\"=hex(4):01,02,03")},
        {"Q", REG_QWORD, QByteArray("\1\0\0\0\0\0\0\x80", 8), QStringLiteral("\"Q\"=hex(b):01,00,00,00,00,00,00,80")},
        {"Req", REG_RESOURCE_REQUIREMENTS_LIST, QByteArray("\1", 1), QStringLiteral("\"Req\"=hex(a):01")},
        {"Exp", REG_EXPAND_SZ, utf16z(QStringLiteral("%A%")), QStringLiteral("\"Exp\"=hex(2):25,00,41,00,25,00,00,00")},
        {"Big", 0x1234abcdu, QByteArray("\xff", 1), QStringLiteral("\"Big\"=hex(1234abcd):ff")},
        // A type whose digits hold no letter gets a leading zero from 0x10
        // on, so that no reader takes it for a decimal number.
        {"T9", 9, QByteArray("\1", 1), QStringLiteral("\"T9\"=hex(9):01")},
        {"T10", 0x10, QByteArray("\1", 1), QStringLiteral("\"T10\"=hex(010):01")},
        {"T1a", 0x1a, QByteArray("\1", 1), QStringLiteral("\"T1a\"=hex(1a):01")},
        {"T100", 0x100, QByteArray("\1", 1), QStringLiteral("\"T100\"=hex(0100):01")},
        {"Tffff0012", 0xffff0012u, QByteArray("\1", 1), QStringLiteral("\"Tffff0012\"=hex(ffff0012):01")},
        {"Na\\me\"", REG_DWORD, QByteArray("\0\0\0\x80", 4), QStringLiteral("\"Na\\\\me\\\"\"=dword:80000000")},
        // Line breaks in a name go as escapes; a backslash and a letter stay
        // apart from them.
        {"Two\r\nLines", REG_SZ, utf16z(QStringLiteral("v")), QStringLiteral("\"Two\\r\\nLines\"=\"v\"")},
        {"Lit\\n", REG_SZ, utf16z(QStringLiteral("\\r")), QStringLiteral("\"Lit\\\\n\"=\"\\\\r\"")},
        // A wrap would fall on the last byte: it stays on the line (78 characters).
        {"W23", REG_BINARY, bin40.left(23), binLine1.chopped(4).replace(QStringLiteral("Bin"), QStringLiteral("W23")) + QStringLiteral("16")},
        // Larger than the walk's first buffer; the second one exercises the
        // export of a whole hive's worth of lines.
        {"Large", REG_BINARY, QByteArray(64 * 1024 + 1, '\x5a'), QString()},
        {"Huge", REG_BINARY, huge, QString()},
    };
    // All values go into one key, so a single export and import covers every case.
    for (const Case &c : cases)
        Set(HKEY_CURRENT_USER, QStringLiteral("Software\\Kinds"), QLatin1String(c.name), c.type, c.data);
    // The whole Kinds key is exported with all its levels to out.reg.
    const QString text = Export(QStringLiteral("Software\\Kinds"));
    // Checks the written text for every case that gives an expected line; the round trip further
    // down covers all of them.
    for (const Case &c : cases) {
        if (!c.lines.isNull()) {
            // The expected text must fill whole lines, with CRLF on both sides, so a prefix of a
            // longer line does not count as a match.
            EXPECT_TRUE(text.contains(QStringLiteral("\r\n") + c.lines + QStringLiteral("\r\n"))) << c.name;
        }
    }
    // Pins the length of the wrapped first line.
    EXPECT_EQ(binLine1.size() + 1, 81); // 80 characters and the "\"

    // The key is deleted first, so everything read back afterwards must have come from the import.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, QStringLiteral("Software\\Kinds")), ERROR_SUCCESS);
    TCvRegistry r;
    // The file written by the Export call above is read back into the registry.
    r.ImportRegFile(WinPath(QStringLiteral("out.reg")));
    // Compares type and bytes together, so a value that came back as another type with the same
    // bytes also fails.
    for (const Case &c : cases)
        EXPECT_TRUE(Get(HKEY_CURRENT_USER, QStringLiteral("Software\\Kinds"), QLatin1String(c.name)) == (Value{c.type, c.data}))
            << c.name;
}

namespace {

// Three bytes of the type number: an odd length keeps every type, the text
// ones included, in the byte-list form.
QByteArray TypeMarker(uint32_t type) { return QByteArray(reinterpret_cast<const char *>(&type), 3); }

// Types 0..0x1000 and one high type with letters in its digits.
std::vector<uint32_t> AllTestedTypes()
{
    // 0x1001 consecutive types plus one high type: 4098 values.
    std::vector<uint32_t> types;
    for (uint32_t t = 0; t <= 0x1000; ++t)
        types.push_back(t);
    // A high type whose hex digits include letters, so both the digit-only and the letter forms of
    // the type number are covered.
    types.push_back(0xffff0012u);
    return types;
}

// "t" plus eight zero-padded lower-case hex digits, so 0x1a becomes "t0000001a". Each type gets
// its own name.
QString TypeValueName(uint32_t type) { return QStringLiteral("t%1").arg(type, 8, 16, QLatin1Char('0')); }

// One value of every tested type under a key, through one handle: the hive
// is saved once, when it closes.
void SetEveryType(HKEY root, const QString &key)
{
    // A single handle for all 4098 writes, so the hive is saved only once, when the handle closes.
    HKEY h = 0;
    ASSERT_EQ(RegCreateKeyEx(root, key, 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
    for (uint32_t t : AllTestedTypes())
        ASSERT_EQ(RegSetValueEx(h, TypeValueName(t), t, TypeMarker(t)), ERROR_SUCCESS);
    // Closing the handle is what saves the hive.
    RegCloseKey(h);
}

} // namespace

// Every type number from 0 to 0x1000, plus one high type, survives export and import unchanged.
TEST_F(CvRegistryTest, EveryTypeRoundTrips)
{
    const QString key = QStringLiteral("Software\\Types");
    SetEveryType(HKEY_CURRENT_USER, key);
    // The returned text is not needed; only out.reg is read back.
    Export(key);
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, key), ERROR_SUCCESS);
    TCvRegistry r;
    // The import must recreate every value from the file alone, since the key was deleted just
    // before.
    r.ImportRegFile(WinPath(QStringLiteral("out.reg")));
    // ASSERT stops at the first wrong type, which avoids thousands of repeated failures.
    for (uint32_t t : AllTestedTypes())
        ASSERT_EQ(Get(HKEY_CURRENT_USER, key, TypeValueName(t)), (Value{t, TypeMarker(t)})) << std::hex << t;
}

// A type number is hexadecimal when it holds a letter or starts with a zero,
// and decimal otherwise, as files written earlier and by other editors use it.
TEST_F(CvRegistryTest, TypeNumbersReadInTheirWritersBase)
{
    // Rule traced: "10" has no letter and no leading zero, so it is decimal 10. "010" starts with
    // a zero, so it is hex 0x10. "0A" and "b" contain a letter, so they are hex.
    const struct
    {
        const char *number;
        uint32_t type;
    } cases[] = {
        {"0", 0},          {"00", 0},          {"7", 7},       {"07", 7},
        {"10", 10},        {"010", 0x10},      {"0A", 10},     {"b", 11},
        {"11", 11},        {"011", 0x11},      {"20", 20},     {"020", 0x20},
        {"100", 100},      {"0100", 0x100},    {"1f", 0x1f},   {"4294967295", 0xffffffffu},
        {"ffff0012", 0xffff0012u}, {"0ffffffff", 0xffffffffu},
    };
    // Each case overwrites the same value in the same key.
    for (const auto &c : cases) {
        // Built from REGEDIT4 lines, with the type number under test inside hex(...).
        Import(QStringLiteral("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Imp]\n\"v\"=hex(%1):01").arg(QLatin1String(c.number)));
        // Only the type is checked; the data is the same single byte in every case.
        EXPECT_EQ(Get(HKEY_CURRENT_USER, QStringLiteral("Software\\Imp"), QStringLiteral("v")).type, c.type) << c.number;
    }
}

TEST_F(CvRegistryTest, ImportReportsFaultsWithTheirLine)
{
    const QString v5 = QStringLiteral("Windows Registry Editor Version 5.00\n");
    const QString key = QStringLiteral("[HKEY_CURRENT_USER\\Software\\Imp]\n");
    // The text to import and the exact message its import must raise.
    struct Case
    {
        QString text;
        QString message;
    } cases[] = {
        {v5 + QStringLiteral("[HKCU\\Software]"), QStringLiteral("Syntax error in reg stream at line 1")},
        {v5 + QStringLiteral("[HKEY_CURRENT_USER\\]"), QStringLiteral("Syntax error in reg stream at line 1")},
        {v5 + QStringLiteral("[HKEY_CURRENT_USER\\X"), QStringLiteral("Syntax error in reg stream at line 1")},
        {QStringLiteral("; c\n\n") + v5 + key + QStringLiteral("\n-\"x\"=\"1\""), QStringLiteral("Syntax error in reg stream at line 3")},
        {v5 + key + QStringLiteral("\"x\" \"1\""), QStringLiteral("Syntax error in reg stream at line 2")},
        {v5 + key + QStringLiteral("\"x\"=str:\"1\""), QStringLiteral("Syntax error in reg stream at line 2")},
        {v5 + key + QStringLiteral("\"x\"=hex:00,\\\n  01,\\\n  02\n\"y\"=dword"), QStringLiteral("Syntax error in reg stream at line 5")},
        {v5 + QStringLiteral("\"x\"=\"orphan\""), QStringLiteral("Syntax error in reg stream at line 1")},
        {v5.trimmed() + QStringLiteral(" \n") + key, QStringLiteral("Bad file format.  Missing \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" in first line.")},
        {QStringLiteral("regedit4\n"), QStringLiteral("Bad file format.  Missing \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\" in first line.")},
    };
    // Each case's text goes into the failure output, so a failing case can be told apart.
    for (const Case &c : cases)
        EXPECT_EQ(MessageOf<Exception>([&] { Import(c.text); }), c.message) << c.text.toStdString();

    // The registry's limits on a key line: 512 levels below the root, 255
    // characters a name.
    auto nested = [](int levels) -> QString {
        // Builds a key line with the given number of "k" levels below HKEY_CURRENT_USER.
        return QStringLiteral("[HKEY_CURRENT_USER") + QStringLiteral("\\k").repeated(levels) + QStringLiteral("]\n");
    };
    // Exactly 512 levels is accepted.
    EXPECT_EQ(MessageOf<Exception>([&] { Import(v5 + nested(512) + QStringLiteral("\"x\"=\"1\"")); }), QStringLiteral("<no exception>"));
    EXPECT_EQ(MessageOf<Exception>([&] { Import(v5 + key + QStringLiteral("\"x\"=\"1\"\n") + nested(513) + QStringLiteral("\"x\"=\"1\"")); }),
              QStringLiteral("Key nested deeper than 512 levels in reg stream at line 3"));
    EXPECT_EQ(MessageOf<Exception>([&] { Import(v5 + nested(600)); }),
              QStringLiteral("Key nested deeper than 512 levels in reg stream at line 1"));
    // A 256-character name is not caught by the text check. It fails when the key is opened, with
    // the registry's own error 87.
    EXPECT_EQ(MessageOf<Exception>([&] { Import(v5 + QStringLiteral("[HKEY_CURRENT_USER\\") + QString(256, QLatin1Char('n')) + QStringLiteral("]")); }),
              QStringLiteral("Error 87 : The parameter is incorrect.\r\n:Unable to open destination"));

    // DWORD text is parsed as hex with a "$" prefix, which is why the message shows "$zz".
    EXPECT_EQ(MessageOf<EConvertError>([&] { Import(v5 + key + QStringLiteral("\"x\"=dword:zz")); }),
              QStringLiteral("'$zz' is not a valid integer value"));
    // Nine hex digits overflow 32 bits.
    EXPECT_EQ(MessageOf<EConvertError>([&] { Import(v5 + key + QStringLiteral("\"x\"=dword:100000000")); }),
              QStringLiteral("'$100000000' is not a valid integer value"));
    // A type number with a non-hex character is rejected without a "$" prefix.
    EXPECT_EQ(MessageOf<EConvertError>([&] { Import(v5 + key + QStringLiteral("\"x\"=hex(1x):00")); }),
              QStringLiteral("'1x' is not a valid integer value"));
    // One more than the largest 32-bit value overflows.
    EXPECT_EQ(MessageOf<EConvertError>([&] { Import(v5 + key + QStringLiteral("\"x\"=hex(4294967296):00")); }),
              QStringLiteral("'4294967296' is not a valid integer value"));
    // A file with no header line fails with a list-index error, not the format message.
    EXPECT_EQ(MessageOf<EListError>([&] { Import(QStringLiteral("; only\n\n")); }), QStringLiteral("List index out of bounds (0)"));
}

// Forms produced by other writers: REGEDIT4 headers, ANSI text, decimal and hex type numbers,
// continued lines and escapes.
TEST_F(CvRegistryTest, ImportReadsTheFormsOtherWritersUse)
{
    // REGEDIT4 with ANSI texts in hex(2), "hex(b)" in hexadecimal, a text
    // running on past its line, joined byte lines and the root as a header.
    SetAnsiCodePage(QString());
    // Traced: "Open" runs across a line break, which becomes CRLF with its indentation kept; text
    // after the closing quote is ignored. "3" alone becomes byte 0x03. The backslash in "de\fault"
    // is dropped. "Tail" ends with a continuation to a blank line.
    Import(QStringLiteral("; exported\n\nREGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Imp]\n"
                          "\"Ansi\"=hex(2):63,61,66,e9,00\n"
                          "\"Q\"=hex(b):01,02,03,04,05,06,07,08\n"
                          "\"Open\"=\"first\n  second\" trailing\n"
                          "\"Joined\"=hex:01,\\\n  02,\\\n  3\n"
                          "@=\"de\\fault\"\n"
                          "\"Cr\\nLf\"=\"a\\r\\nb\"\n"
                          "\"Lf\"=\"x\\ny\\\\n\"\n"
                          "\"Dec\"=hex(10):01\n"
                          "\"Hex\"=hex(A):01\n"
                          "\"Tail\"=hex:01,02\\\n  \n"
                          "[HKEY_CURRENT_USER]\n\"AtRoot\"=dword:FFFFFFFF\n"));
    // The key most of these values land in.
    const QString key = QStringLiteral("Software\\Imp");
    // Under REGEDIT4, hex(2) bytes are ANSI and are stored as UTF-16 with a terminator.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Ansi")), (Value{REG_EXPAND_SZ, utf16z(QStringLiteral("caf\u00e9"))}));
    // hex(b) is read as hexadecimal, giving type 11.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Q")), (Value{REG_QWORD, QByteArray("\1\2\3\4\5\6\7\x08", 8)}));
    // The line break becomes CRLF and the indentation of the next line is kept.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Open")), (Value{REG_SZ, utf16z(QStringLiteral("first\r\n  second"))}));
    // A single digit "3" is read as byte 0x03.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Joined")), (Value{REG_BINARY, QByteArray("\1\2\3", 3)}));
    // "@" names the default value. An unknown escape such as "\f" keeps only the letter.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QString()), (Value{REG_SZ, utf16z(QStringLiteral("default"))}));
    // "\r" and "\n" are line breaks, in names too; a doubled backslash
    // before n stays a backslash and the letter.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Cr\nLf")), (Value{REG_SZ, utf16z(QStringLiteral("a\r\nb"))}));
    // "\\n" is a doubled backslash followed by n, so it stays a backslash and the letter instead
    // of becoming a line break.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Lf")), (Value{REG_SZ, utf16z(QStringLiteral("x\ny\\n"))}));
    // A type without a letter a-f is decimal, as files written before read;
    // one with a letter is hexadecimal.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Dec")).type, 10u);
    // hex(A) contains a letter, so it is hex and gives 10, the same type as the decimal hex(10).
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Hex")).type, 10u);
    // The older wrap after the last byte still reads.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("Tail")), (Value{REG_BINARY, QByteArray("\1\2", 2)}));
    // A header naming only the root puts its values directly in the root.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, QString(), QStringLiteral("AtRoot")), (Value{REG_DWORD, QByteArray("\xff\xff\xff\xff", 4)}));

    // Imported data never makes a link: the key stays an ordinary key.
    const QString target = QStringLiteral("\\Registry\\Machine\\Software");
    // UTF-16LE byte list of the target path: each character as "xx,00,", for example "5c,00," for
    // the backslash.
    QString hex;
    for (QChar c : target)
        hex += QStringLiteral("%1,00,").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    // Removes the trailing comma after the last byte.
    hex.chop(1);
    // Imports the path as a hex(6) value named SymbolicLinkValue.
    Import(QStringLiteral("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Imp\\L]\n\"SymbolicLinkValue\"=hex(6):") + hex);
    // L exists but has no subkeys.
    EXPECT_EQ(GetSubKeyCount(HKEY_CURRENT_USER, QStringLiteral("Software\\Imp\\L")), 0);
    // If L had become a link to the machine's Software key, Classes would resolve through it. Here
    // the lookup finds no key.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, QStringLiteral("Software\\Imp\\L\\Classes"), QString()).type, 0xFFFFFFFFu);

    // A file without byte-order mark is in the ANSI code page.
    TMemoryStream ansi;
    // The "\xe9" byte has no byte-order mark in front of it, so the import must decode it through
    // the ANSI code page.
    const QByteArray bytes("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\Imp]\r\n\"A\"=\"caf\xe9\"\r\n");
    ansi.WriteBuffer(bytes.constData(), bytes.size());
    // WriteBuffer leaves the position at the end; rewinding is needed for the import to read
    // anything.
    ansi.SetPosition(0);
    TCvRegistry fromStream;
    fromStream.ImportFromStream(ansi);
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("A")).data, utf16z(QStringLiteral("caf\u00e9")));

    // A key that can be neither opened nor created takes no values.
    reg::SetFaultHook([](const QString &, reg::RegOperation op) -> uint32_t {
        return op == reg::RegOperation::Create ? uint32_t(ERROR_ACCESS_DENIED) : 0u;
    });
    EXPECT_EQ(MessageOf<ECvRegistryException>([&] { Import(QStringLiteral("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Imp\\New]\n\"v\"=\"1\"")); }),
              QStringLiteral("Error 5 : Access is denied.\r\n:Unable to open destination"));
    // The hook is removed before reading back; otherwise it would go on affecting later registry
    // calls.
    reg::SetFaultHook(nullptr);
    // The value did not land in the key that was open before the failed header.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, key, QStringLiteral("v")).type, 0xFFFFFFFFu);

    // A UTF-16 file with its byte-order mark, through the file door.
    writeFile(Native(QStringLiteral("in.reg")),
              Encode(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\U]\r\n"
                                    "\"\u4e2d\"=\"\u00e9\"\r\n")));
    // The UTF-16 file has a byte-order mark, a CJK value name and a non-ASCII value, all under
    // HKEY_LOCAL_MACHINE.
    TCvRegistry r;
    r.ImportRegFile(WinPath(QStringLiteral("in.reg")));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\U"), QStringLiteral("\u4e2d")).data, utf16z(QStringLiteral("\u00e9")));
}

// Exporting a key directly below a root, and exporting a root itself, both name the root correctly
// in the header.
TEST_F(CvRegistryTest, WholeRootExportsAndImportsAsTheRoot)
{
    Set(HKEY_USERS, QStringLiteral(".Default"), QStringLiteral("Top"), REG_SZ, utf16z(QStringLiteral("t")));
    TCvRegistry r;
    r.SetRoot(HKEY_USERS, QString());
    // The key sits directly below HKEY_USERS.
    ASSERT_TRUE(r.OpenKey(QStringLiteral(".Default"), false));
    // Levels 1 exports only .Default itself.
    r.ExportKey(WinPath(QStringLiteral("u.reg")), 1, false, nullptr, nullptr);
    EXPECT_EQ(Decode(readFile(Native(QStringLiteral("u.reg")))),
              QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\.Default]\r\n\"Top\"=\"t\"\r\n\r\n"));

    TCvRegistry root;
    // No key is opened, so the export starts at the root itself.
    root.SetRoot(HKEY_CURRENT_USER, QString());
    // Levels 2 gives the root header and its direct children. The root has no values, so its
    // header is followed by a blank line.
    root.ExportKey(WinPath(QStringLiteral("root.reg")), 2, false, nullptr, nullptr);
    const QString text = Decode(readFile(Native(QStringLiteral("root.reg"))));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER]\r\n\r\n"
                                               "[HKEY_CURRENT_USER\\Environment]\r\n")))
        << text.toStdString();
}

TEST_F(CvRegistryTest, LevelsAndListsChooseWhatIsExported)
{
    // Turns an export into its key headers relative to a common parent, for example "Test\A".
    auto headers = [](const QString &text) {
        QStringList out;
        for (const QString &line : text.split(QStringLiteral("\r\n")))
            if (line.startsWith(QLatin1Char('[')))
                out << line.mid(36).chopped(1); // after "[HKEY_CURRENT_USER\Software\Quorvex\"
        return out;
    };
    const QString key = QStringLiteral("Software\\Quorvex\\Test");
    EXPECT_EQ(headers(Export(key, 1)), QStringList({"Test"}));
    EXPECT_EQ(headers(Export(key, 2)), QStringList({"Test", "Test\\A", "Test\\Skip", "Test\\Sub"}));
    // Levels 0 reaches A\Skip, two levels below Test.
    EXPECT_EQ(headers(Export(key, 0)), QStringList({"Test", "Test\\A", "Test\\A\\Skip", "Test\\Skip", "Test\\Sub"}));
    // Excludes by full path, compared case-insensitively. Only Test\Skip and its subtree are
    // dropped; A\Skip remains.
    const QStringList exclude{QStringLiteral("software\\quorvex\\test\\SKIP")};
    EXPECT_EQ(headers(Export(key, 0, nullptr, &exclude)), QStringList({"Test", "Test\\A", "Test\\A\\Skip", "Test\\Sub"}));
    // Only the listed values; a key whose values are all left out has no
    // header, a key without values keeps one.
    const QStringList include{QStringLiteral("NAME")};
    const QString text = Export(key, 0, &include, nullptr);
    // Sub and both Skip keys hold only other values, so their headers disappear. A has no values
    // at all and keeps its header.
    EXPECT_EQ(headers(text), QStringList({"Test", "Test\\A"}));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Name\"=\"Alice\"")));
    EXPECT_FALSE(text.contains(QStringLiteral("Count")));
}

TEST_F(CvRegistryTest, AppendKeepsTheEarlierFileAndAFailedWalkStillSaves)
{
    // The key whose export is made to fail part-way.
    const QString key = QStringLiteral("Software\\Quorvex\\Test");
    // The first export, whose file the append must keep.
    Export(QStringLiteral("Environment"));
    const QString first = Decode(readFile(Native(QStringLiteral("out.reg"))));
    // A second name for the file's old contents: the export replaces the
    // file instead of rewriting it in place.
    ASSERT_EQ(::link(QFile::encodeName(Native(QStringLiteral("out.reg"))).constData(),
                     QFile::encodeName(Native(QStringLiteral("old.reg"))).constData()),
              0);

    // Makes the key-info query fail only for keys whose path ends in "\Skip", so the walk fails
    // when it reaches A\Skip.
    reg::SetFaultHook([](const QString &path, reg::RegOperation op) -> uint32_t {
        return op == reg::RegOperation::QueryInfo && path.endsWith(QLatin1String("\\Skip")) ? uint32_t(ERROR_CANTREAD) : 0u;
    });
    TCvRegistry r;
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(key, false));
    try {
        // The true flag appends to the existing file.
        r.ExportKey(WinPath(QStringLiteral("out.reg")), 0, true, nullptr, nullptr);
        // Reached only if the export returns normally instead of failing at the Skip key.
        ADD_FAILURE() << "no exception";
    } catch (const ECvRegistryException &e) {
        // The exception carries the registry error code and a message with the failed step.
        EXPECT_EQ(e.Code(), ERROR_CANTREAD);
        EXPECT_EQ(e.Message(), QStringLiteral("Error 1012 : The configuration registry key could not be read.\r\n:Unable to query key info"));
    }
    const QString text = Decode(readFile(Native(QStringLiteral("out.reg"))));
    // The earlier file's text is kept as the prefix of the new one.
    EXPECT_TRUE(text.startsWith(first)) << text.toStdString();
    // Everything walked before the failure is still saved: A's header was written before its Skip
    // child failed.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n[HKEY_CURRENT_USER\\Software\\Quorvex\\Test\\A]\r\n\r\n"))) << text.toStdString();
    EXPECT_EQ(Decode(readFile(Native(QStringLiteral("old.reg")))), first);

    // A key name with a line break cannot be written so that it reads back:
    // the export stops before the file or the stream is touched, naming the key.
    reg::SetFaultHook(nullptr);
    // A key name containing LF, below Sub.
    Set(HKEY_CURRENT_USER, key + QStringLiteral("\\Sub\\Bad\nKey"), QStringLiteral("v"), REG_SZ, utf16z(QStringLiteral("1")));
    // Snapshot of out.reg, to prove the failed export leaves it untouched.
    const QByteArray before = readFile(Native(QStringLiteral("out.reg")));
    TCvRegistry bad;
    bad.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(bad.OpenKey(key + QStringLiteral("\\Sub"), false));
    // The offending path is shown with the line break written as "\n".
    EXPECT_EQ(MessageOf<ERegistryException>([&] { bad.ExportKey(WinPath(QStringLiteral("out.reg")), 0, true, nullptr, nullptr); }),
              QStringLiteral("Cannot export the key \"HKEY_CURRENT_USER\\Software\\Quorvex\\Test\\Sub\\Bad\\nKey\": "
                             "a key name with a line break cannot be written to a registry file"));
    // The file is unchanged byte for byte.
    EXPECT_EQ(readFile(Native(QStringLiteral("out.reg"))), before);
    TMemoryStream stream;
    EXPECT_THROW(bad.ExportToStream(stream, nullptr), ERegistryException);
    // The stream export fails the same way before writing anything.
    EXPECT_EQ(stream.Size(), 0);
}

// Copies and moves keys and values between roots, including copies and moves of a key into itself.
TEST_F(CvRegistryTest, CopyAndMoveKeysAndValues)
{
    TCvRegistry src, dst;
    src.SetRoot(HKEY_CURRENT_USER, QString());
    dst.SetRoot(HKEY_LOCAL_MACHINE, QString());
    ASSERT_TRUE(src.OpenKey(QStringLiteral("Software\\Quorvex"), false));
    // The destination key is created if missing, because the second argument is true.
    ASSERT_TRUE(dst.OpenKey(QStringLiteral("Software\\Copies"), true));
    // Copies src's subkey Test, with its whole subtree and its default value, under dst's open
    // key.
    dst.CopyKeyFromReg(QStringLiteral("Test"), src, false);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Copies\\Test\\A\\Skip"), QStringLiteral("deep")).data,
              utf16z(QStringLiteral("1")));
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Copies\\Test"), QString()).data,
              utf16z(QStringLiteral("user default")));

    // Copying a key into itself stops at what was there before.
    TCvRegistry inner, test;
    inner.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(inner.OpenKey(QStringLiteral("Software\\Quorvex\\Test\\Sub"), false));
    test.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(test.OpenKey(QStringLiteral("Software\\Quorvex\\Test"), false));
    // Copies Test\Sub into itself, which produces Test\Sub\Sub.
    inner.CopyKeyFromReg(QStringLiteral("Sub"), test, false);
    // The copy stops at what was there before: Sub gains only the new Sub, and that new key has no
    // subkeys.
    EXPECT_EQ(GetSubKeyCount(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex\\Test\\Sub")), 1);
    EXPECT_EQ(GetSubKeyCount(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex\\Test\\Sub\\Sub")), 0);
    // ... and moving one into itself is refused, keeping the source.
    TCvRegistry parent;
    parent.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(parent.OpenKey(QStringLiteral("Software\\Quorvex"), false));
    // Moving Test into its own descendant Test\Sub throws before anything is deleted.
    EXPECT_THROW(inner.CopyKeyFromReg(QStringLiteral("Test"), parent, true), ECvRegistryException);
    // The source key is still in place.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex\\Test"), QStringLiteral("Name")).type, REG_SZ);

    // Move a key, then values: a value moved onto itself stays.
    dst.CopyKeyFromReg(QStringLiteral("Test"), src, true);
    // After the move, the source parent has no subkeys left.
    EXPECT_EQ(GetSubKeyCount(HKEY_CURRENT_USER, QStringLiteral("Software\\Quorvex")), 0);
    TCvRegistry again;
    again.SetRoot(HKEY_LOCAL_MACHINE, QString());
    ASSERT_TRUE(again.OpenKey(QStringLiteral("Software\\Copies\\Test"), false));
    ASSERT_TRUE(dst.OpenKey(QStringLiteral("Test"), false));
    // again and dst have the same key open, so the value is moved onto itself.
    dst.CopyValueFromReg(QStringLiteral("Name"), again, true);
    // The value moved onto itself is still there with its data.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Copies\\Test"), QStringLiteral("Name")).data,
              utf16z(QStringLiteral("Alice")));

    // A value just over 64 KiB.
    dst.WriteBinaryData(QStringLiteral("Huge"), QByteArray(64 * 1024 + 1, 'x'));
    // Copying that value fails with the registry's more-data error, reported as
    // ECvRegistryException.
    EXPECT_EQ(MessageOf<ECvRegistryException>([&] { src.CopyValueFromReg(QStringLiteral("Huge"), dst, false); }),
              QStringLiteral("Error 234 : More data is available.\r\n:Unable to copy value"));
}

TEST_F(CvRegistryTest, MultiStringsAndTypedData)
{
    TCvRegistry r;
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(QStringLiteral("Software\\Multi"), true));
    // REG_MULTI_SZ layout: each string NUL-terminated, then one more NUL. "a", NUL, "bc", NUL, NUL
    // is 6 UTF-16 units, which is 12 bytes.
    r.WriteStrings(QStringLiteral("M"), QStringList({"a", "bc"}));
    EXPECT_EQ(Get(HKEY_CURRENT_USER, QStringLiteral("Software\\Multi"), QStringLiteral("M")),
              (Value{REG_MULTI_SZ, QByteArray("a\0\0\0b\0c\0\0\0\0\0", 12)}));
    // Pre-filled so the check also shows that ReadStrings replaces the list instead of appending
    // to it.
    QStringList back{QStringLiteral("old")};
    r.ReadStrings(QStringLiteral("M"), back);
    EXPECT_EQ(back, QStringList({"a", "bc"}));
    r.WriteString(QStringLiteral("S"), QStringLiteral("x"));
    // A REG_SZ value is refused by type, with ERegistryException.
    EXPECT_EQ(MessageOf<ERegistryException>([&] { r.ReadStrings(QStringLiteral("S"), back); }),
              QStringLiteral("String list expected"));
    // A missing value raises the registry error 2 instead.
    EXPECT_EQ(MessageOf<ECvRegistryException>([&] { r.ReadStrings(QStringLiteral("None"), back); }),
              QStringLiteral("Error 2 : The system cannot find the file specified.\r\n:Unable read MULTI_SZ value"));
    // Only the last 25 characters are compared, which is exactly the step text.
    EXPECT_EQ(MessageOf<ECvRegistryException>([&] { r.GetValueType(QStringLiteral("None")); }).right(25),
              QStringLiteral(":Unable to get value type"));
    // Writes the given bytes under an explicit type number; the next line reads the type back.
    r.WriteTypedBinaryData(QStringLiteral("T"), REG_QWORD, "\1\2\3\4\5\6\7\x08", 8);
    EXPECT_EQ(r.GetValueType(QStringLiteral("T")), REG_QWORD);

    TCvRegistry ro;
    // Opening the empty path under this root succeeds, but writing under it fails.
    ro.SetRoot(HKEY_DYN_DATA, QString());
    ASSERT_TRUE(ro.OpenKey(QString(), false));
    EXPECT_EQ(MessageOf<ERegistryException>([&] { ro.WriteTypedBinaryData(QStringLiteral("v"), 3, "", 0); }),
              QStringLiteral("Unable to set registry data for v"));
    // Pointing at a remote machine that cannot be reached throws; the message names the machine.
    EXPECT_EQ(MessageOf<Exception>([&] { ro.SetRoot(HKEY_LOCAL_MACHINE, QStringLiteral("far")); }),
              QStringLiteral("Unable to connect to the registry on far (53)"));

    // Output of GetValuesSize.
    int32_t size = 0;
    TCvRegistry sizes;
    sizes.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(sizes.OpenKey(QStringLiteral("Software\\Quorvex\\Test"), false));
    sizes.GetValuesSize(size);
    // Sums the data sizes over the whole subtree. "Alice" plus its terminator is 12 bytes, and
    // each DWORD is 4.
    EXPECT_EQ(size, 26 + 4 + 12 + 4 + 4 + 4); // default, Count, Name, deep, skipped, s
    // The leading backslash makes the path absolute rather than relative to the open key.
    ASSERT_TRUE(sizes.OpenKey(QStringLiteral("\\Software\\Quorvex\\Test\\A"), false));
    ASSERT_TRUE(sizes.DeleteKey(QStringLiteral("Skip")));
    sizes.GetValuesSize(size);
    // With Skip gone, the walk from A finds no value and reports -1 rather than 0.
    EXPECT_EQ(size, -1);
}

// The third FindFirst argument asks for a whole-name match. Matching ignores case, and matched
// names are reported in upper case.
TEST_F(CvRegistryTest, SearchWalksOnFromTheStartKey)
{
    TCvRegistry r;
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(QStringLiteral("Software\\Quorvex\\Test"), false));
    QString path, value;
    // Finds keys named like "skip" below the start key.
    ASSERT_TRUE(r.FindFirst(QStringLiteral("skip"), SearchParam(rsKeys), false, path, value));
    // The deeper A\SKIP is reported before Test's own SKIP.
    EXPECT_EQ(path, QStringLiteral("\\Software\\Quorvex\\Test\\A\\SKIP"));
    EXPECT_EQ(value, QString());
    ASSERT_TRUE(r.FindNext(path, value));
    EXPECT_EQ(path, QStringLiteral("\\Software\\Quorvex\\Test\\SKIP"));
    // When nothing more is found, FindNext returns false and leaves path as it was.
    EXPECT_FALSE(r.FindNext(path, value));
    EXPECT_EQ(path, QStringLiteral("\\Software\\Quorvex\\Test\\SKIP")); // unchanged

    // Values: whole-name match, and the levels above the start key report
    // their own path.
    ASSERT_TRUE(r.OpenKey(QStringLiteral("\\Software\\Quorvex\\Test\\Sub"), false));
    // Whole-name "s" matches only the value named S in Sub.
    ASSERT_TRUE(r.FindFirst(QStringLiteral("s"), SearchParam(rsValues), true, path, value));
    EXPECT_EQ(path, QStringLiteral("\\Software\\Quorvex\\Test\\Sub"));
    EXPECT_EQ(value, QStringLiteral("S"));
    EXPECT_FALSE(r.FindNext(path, value));
    // A partial name that appears nowhere below Sub is found in Test, so the search walks on past
    // the start key.
    ASSERT_TRUE(r.FindFirst(QStringLiteral("NAM"), SearchParam(rsValues), false, path, value));
    EXPECT_EQ(path, QStringLiteral("\\Software\\Quorvex\\Test"));
    EXPECT_EQ(value, QStringLiteral("NAME"));
    // "NAM" is not a whole name anywhere, so the whole-name search finds nothing.
    EXPECT_FALSE(r.FindFirst(QStringLiteral("NAM"), SearchParam(rsValues), true, path, value));
}

// Each timer fires during the running search, so FindFirst must process events while it walks.
TEST_F(CvRegistryTest, SearchSurvivesHandlersThatCancelReenterOrFree)
{
    auto r = std::make_unique<TCvRegistry>();
    r->SetRoot(HKEY_LOCAL_MACHINE, QString());
    ASSERT_TRUE(r->OpenKey(QStringLiteral("Software"), false));
    QString path, value;

    // Cancels from within the search, so FindFirst returns false.
    QTimer::singleShot(0, [&] { r->CancelSearch(); });
    EXPECT_FALSE(r->FindFirst(QStringLiteral("nothing matches"), SearchParam(rsKeys) | SearchParam(rsValues), false, path, value));

    bool inner = true;
    // A FindNext started inside the running FindFirst returns false, and the outer search still
    // finds its match.
    QTimer::singleShot(0, [&] { inner = r->FindNext(path, value); });
    EXPECT_TRUE(r->FindFirst(QStringLiteral("DEFAULTICON"), SearchParam(rsKeys), true, path, value));
    EXPECT_FALSE(inner);
    EXPECT_EQ(path, QStringLiteral("\\Software\\CLASSES\\TXTFILE\\DEFAULTICON"));

    // The handler destroys the object while its own search is running.
    QTimer::singleShot(0, [&] { r.reset(); });
    // The raw pointer is taken before the reset, because the unique_ptr is null once the handler
    // has run.
    TCvRegistry *raw = r.get();
    EXPECT_FALSE(raw->FindFirst(QStringLiteral("nothing matches"), SearchParam(rsKeys), false, path, value));
    // Confirms the handler ran during the search.
    EXPECT_EQ(r, nullptr);
}

// --- peers ---------------------------------------------------------------

namespace {

using ValueMap = std::map<QString, std::pair<uint32_t, QByteArray>>; // "key\name" -> (type, data)

// Every value below a key, keyed by upper-cased path and name.
void Collect(HKEY root, const QString &path, ValueMap &out)
{
    // A key that cannot be opened contributes nothing.
    HKEY h = 0;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return;
    QString name;
    uint32_t type = 0;
    QByteArray data;
    // Paths and names are upper-cased, so writers that differ only in case produce the same map
    // keys.
    for (uint32_t i = 0; RegEnumValue(h, i, &name, nullptr, &type, &data, nullptr) == ERROR_SUCCESS; ++i)
        out[(path + QLatin1Char('\\') + name).toUpper()] = {type, data};
    // Subkey names are gathered and the handle is closed before the recursion, so only one handle
    // is open per level at a time.
    QStringList subs;
    for (uint32_t i = 0; RegEnumKeyEx(h, i, &name, nullptr) == ERROR_SUCCESS; ++i)
        subs << name;
    RegCloseKey(h);
    for (const QString &s : subs)
        Collect(root, path + QLatin1Char('\\') + s, out);
}

// A REG_SZ datum that is exactly UTF-16 text with one terminating NUL.
bool IsPlainText(const QByteArray &data)
{
    // At least one UTF-16 unit, an even length, and a final NUL unit. For example, "a" plus its
    // NUL is 4 bytes and passes.
    if (data.size() < 2 || data.size() % 2 != 0 || !data.endsWith(QByteArray(2, '\0')))
        return false;
    // Checks each unit before the terminator. An embedded NUL, as in "a", NUL, "b", NUL, rejects
    // the text.
    for (qsizetype i = 0; i + 2 < data.size(); i += 2)
        if (data[i] == '\0' && data[i + 1] == '\0')
            return false;
    return true;
}

// Maps a host path onto wine's Z: drive with backslashes, so "/tmp/x/ours.reg" becomes
// "Z:\tmp\x\ours.reg".
QString WineName(const QString &native) { return QStringLiteral("Z:") + QString(native).replace(QLatin1Char('/'), QLatin1Char('\\')); }

} // namespace

// Importing the committed file and exporting the same key must reproduce it byte for byte,
// byte-order mark and line ends included.
TEST_F(CvRegistryTest, ExportFormOfTheOtherProgramRoundTrips)
{
    const QByteArray expected = readFile(fixture(QStringLiteral("registry/regedit-export.reg")));
    TCvRegistry r;
    r.ImportRegFile(NativeToWindowsPath(fixture(QStringLiteral("registry/regedit-export.reg"))));
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(QStringLiteral("\\Software\\Peer"), false));
    const QString out = Native(QStringLiteral("again.reg"));
    r.ExportKey(NativeToWindowsPath(out), 0, false, nullptr, nullptr);
    EXPECT_EQ(readFile(out), expected);
}

TEST_F(CvRegistryTest, WineRegeditAgreesBothWays)
{
    // Without wine the whole case is skipped, not failed.
    if (!registrytest::WineInstalled())
        GTEST_SKIP() << "wine is not installed";
    using registrytest::RunWine;
    // What both programs must carry in each direction besides the fixture's
    // values: texts with line breaks, a QWORD, types 10 and above, byte
    // lists that wrap (one on its last byte) and a value name with a line
    // break.
    QByteArray bin200;
    // 200 bytes whose values change at each position, enough to wrap over several lines.
    for (int i = 0; i < 200; ++i)
        bin200.append(char(i * 13));
    const struct
    {
        const char *name;
        uint32_t type;
        QByteArray data;
    } extra[] = {
        {"CrLf", REG_SZ, utf16z(QStringLiteral("a\r\nb"))},
        {"Lf", REG_SZ, utf16z(QStringLiteral("x\ny"))},
        {"Qw", REG_QWORD, QByteArray("\x11\x22\x33\x44\x55\x66\x77\x88", 8)},
        {"Req", REG_RESOURCE_REQUIREMENTS_LIST, QByteArray("\1\2", 2)},
        {"Custom", 0x1234abcdu, QByteArray("\3", 1)},
        {"W23", REG_BINARY, bin200.left(23)},
        {"Bin200", REG_BINARY, bin200},
        {"Two\r\nLines", REG_SZ, utf16z(QStringLiteral("n"))},
    };

    // Our export, imported by regedit into the prefix, then read back from
    // the hive regedit's server wrote.
    TCvRegistry r;
    // Fills Software\Peer from the committed file before the extras and the type values are added.
    r.ImportRegFile(NativeToWindowsPath(fixture(QStringLiteral("registry/regedit-export.reg"))));
    for (const auto &v : extra)
        Set(HKEY_CURRENT_USER, QStringLiteral("Software\\Peer"), QLatin1String(v.name), v.type, v.data);
    // Every type number regedit must read as we meant it, ‘hex(010)’ included.
    SetEveryType(HKEY_CURRENT_USER, QStringLiteral("Software\\Peer\\Types"));
    ValueMap ours;
    // Snapshot taken before the export, to compare with what regedit stores.
    Collect(HKEY_CURRENT_USER, QStringLiteral("Software\\Peer"), ours);
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(QStringLiteral("\\Software\\Peer"), false));
    const QString exported = Native(QStringLiteral("ours.reg"));
    r.ExportKey(NativeToWindowsPath(exported), 0, false, nullptr, nullptr);
    // Deleting the key first means that everything read back afterwards was written by regedit.
    ASSERT_TRUE(r.DeleteKey(QStringLiteral("\\Software\\Peer")));
    // The hives on disk must hold the deletion before wine reads them.
    ASSERT_EQ(reg::FlushAll(), ERROR_SUCCESS);
    // Detaching the registry folder leaves the hive files to wine while it runs.
    reg::SetRegistryFolder(QString());
    ASSERT_TRUE(RunWine(m_dir.path(), {QStringLiteral("regedit"), QStringLiteral("/S"), WineName(exported)}));
    // Reattaching reads the hives wine's server wrote.
    reg::SetRegistryFolder(m_dir.path());
    ValueMap theirs;
    Collect(HKEY_CURRENT_USER, QStringLiteral("Software\\Peer"), theirs);
    // The types by number; regedit pads the data of the text types.
    for (uint32_t t : AllTestedTypes()) {
        // Built in the same upper-cased form that Collect uses for its map keys.
        const QString name = QStringLiteral("Software\\Peer\\Types\\").toUpper() + TypeValueName(t).toUpper();
        // Only the type is compared, since regedit pads the data of the text types.
        EXPECT_EQ(theirs[name].first, t) << std::hex << t;
        // Removed from both maps so that the exact comparison below covers only the other values.
        theirs.erase(name);
        ours.erase(name);
    }
    // All other values must agree in type and bytes.
    EXPECT_EQ(theirs, ours);

    // regedit's export of the fixture's key, read by our import.
    for (const auto &v : extra)
        Set(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Quorvex\\Test"), QLatin1String(v.name), v.type, v.data);
    const QString wineOut = Native(QStringLiteral("theirs.reg"));
    ValueMap original;
    // Snapshot to compare against after our import of regedit's file.
    Collect(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Quorvex\\Test"), original);
    // Detached again while wine reads and exports the hive.
    reg::SetRegistryFolder(QString());
    ASSERT_TRUE(RunWine(m_dir.path(), {QStringLiteral("regedit"), QStringLiteral("/E"), WineName(wineOut),
                                       QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quorvex\\Test")}));
    reg::SetRegistryFolder(m_dir.path());
    TCvRegistry del;
    del.SetRoot(HKEY_LOCAL_MACHINE, QString());
    // Deleted so that only the import of regedit's file can refill the key.
    ASSERT_TRUE(del.DeleteKey(QStringLiteral("\\Software\\Quorvex\\Test")));
    TCvRegistry imp;
    imp.ImportRegFile(NativeToWindowsPath(wineOut));
    ValueMap back;
    Collect(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Quorvex\\Test"), back);
    // The common subset: values whose text form both programs share.
    int compared = 0;
    for (const auto &[name, value] : original) {
        // Texts with embedded NULs or no terminator are skipped, since regedit writes a text only
        // up to its first NUL.
        if (value.first == REG_SZ && !IsPlainText(value.second))
            continue; // regedit writes a text only up to its first NUL
        // DWORDs that are not four bytes long are skipped, since regedit writes every DWORD as
        // four bytes.
        if (value.first == REG_DWORD && value.second.size() != 4)
            continue; // regedit writes any DWORD as four bytes
        EXPECT_EQ(back[name], value) << name.toStdString();
        ++compared;
    }
    // The filters must leave at least as many values as there are extras, so a run that skips
    // nearly everything does not pass.
    EXPECT_GE(compared, int(std::size(extra)));
}
