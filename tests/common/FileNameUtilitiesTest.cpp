/*
 * Checks the Windows-style path helpers from FileNameUtilities with table-driven cases. It covers
 * path relations, safe and valid file names, extension stripping, joining and splitting,
 * common-component counting, ids built from GUIDs, environment expansion, long-name lookup and the
 * debug output switch. Each table loop streams its input into the failure message, so a failing
 * row can be found. The long-name and debug tests change process-wide state, namely the drive
 * table, the output sink and the switch, and put it back before they end.
 */
#include "common/FileNameUtilities.h"
#include "platform/DebugOutput.h"
#include "platform/PathMap.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

TEST(FileNameUtilities, PathRelation)
{
    // Each row gives two paths, the case-insensitivity flag and the expected relation; the first
    // two rows show the same pair as equal with upper set and as unrelated without it.
    const struct {
        const char *p1, *p2;
        bool upper;
        TPathRelation rel;
    } cases[] = {
        {"C:\\Data", "c:\\data\\", true, teEqual},
        {"C:\\Data", "c:\\data\\", false, teNone},
        {"C:\\Data", "C:\\Data\\Sub", false, teLess},
        {"C:\\Data\\Sub", "C:\\Data", false, teGreater},
        // The trailing delimiter keeps C:\Data\ from being a prefix of C:\Data2\.
        {"C:\\Data2", "C:\\Data", false, teNone},
        {"C:\\Data", "C:\\Data2", false, teNone},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GetPathRelation(QString::fromUtf8(c.p1), QString::fromUtf8(c.p2), c.upper), c.rel)
            << c.p1 << " / " << c.p2 << " upper=" << c.upper;
        // SamePath must agree with GetPathRelation, so it is true exactly for the rows expecting
        // teEqual.
        EXPECT_EQ(SamePath(QString::fromUtf8(c.p1), QString::fromUtf8(c.p2), c.upper), c.rel == teEqual);
    }
}

TEST(FileNameUtilities, PosText)
{
    // PosText ignores case and returns a 1-based position: "DATA" starts at the fourth character
    // of "c:\data", so 4. A result of 0 means not found, and an empty needle also gives 0.
    EXPECT_EQ(PosText(QStringLiteral("DATA"), QStringLiteral("c:\\data")), 4);
    EXPECT_EQ(PosText(QStringLiteral("x"), QStringLiteral("abc")), 0);
    EXPECT_EQ(PosText(QString(), QStringLiteral("abc")), 0);
}

TEST(FileNameUtilities, SafeFileNames)
{
    // With a replacement of 0 a bad character is written as "%" plus its decimal code, as ':'
    // becomes "%58". Bare reserved names get "_" appended whatever the replacement is, while
    // "con.txt", "com5" and "lpt4" stay unchanged.
    const struct {
        const char *in;
        char16_t repl;
        const char *out;
    } cases[] = {
        {"a:b", u'_', "a_b"},
        {"a:b", 0, "a%58b"},
        {"*", 0, "%42"},
        {"a\"b", u'_', "a\"b"}, // the double quote is allowed
        {"NUL", u'_', "NUL_"},
        {"con", u'-', "con_"},
        {"clock$", u'_', "clock$_"},
        {"con.txt", u'_', "con.txt"},
        {"com5", u'_', "com5"},
        {"lpt4", u'_', "lpt4"},
        // A name made reserved by the replacement still gets the suffix.
        {"CO|", u'N', "CON_"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MakeSafeFileName(QString::fromUtf8(c.in), QChar(c.repl)), QString::fromUtf8(c.out)) << c.in;

    EXPECT_TRUE(IsValidFileName(QStringLiteral("report \"final\".txt")));
    // A single character outside ASCII is accepted as a whole name.
    EXPECT_TRUE(IsValidFileName(QString(QChar(0x13A))));
    // Each of these characters makes a name invalid on its own, unlike the double quote above.
    for (const char ch : {'*', '/', ':', '<', '>', '?', '\\', '|'})
        EXPECT_FALSE(IsValidFileName(QStringLiteral("a") + QLatin1Char(ch))) << ch;
}

TEST(FileNameUtilities, StripJoinSplit)
{
    // Only a dot in the last component counts, so a dotted folder is left alone. Only the final
    // extension of "report.tar.gz" goes, and the drive colon acts as a delimiter.
    EXPECT_EQ(StripFileExt(QStringLiteral("C:\\dir.x\\file")), QStringLiteral("C:\\dir.x\\file"));
    EXPECT_EQ(StripFileExt(QStringLiteral("report.tar.gz")), QStringLiteral("report.tar"));
    EXPECT_EQ(StripFileExt(QStringLiteral("C:.x")), QStringLiteral("C:"));

    // Only one backslash is dropped at the seam, so a doubled one in the relative part leaves two.
    // An empty folder still yields a leading backslash, and an empty relative part returns the
    // folder unchanged.
    const struct {
        const char *folder, *rel, *out;
    } joins[] = {
        {"C:\\A", "\\b\\c", "C:\\A\\b\\c"},
        {"C:\\A\\", "\\\\b", "C:\\A\\\\b"},
        {"", "b", "\\b"},
        {"C:\\A", "", "C:\\A"},
    };
    for (const auto &j : joins)
        EXPECT_EQ(JoinPath(QString::fromUtf8(j.folder), QString::fromUtf8(j.rel)), QString::fromUtf8(j.out));

    // Doubled and trailing delimiters produce no empty parts, and a UNC server stays joined to its
    // share as the first part.
    const struct {
        const char *path;
        QStringList parts;
    } splits[] = {
        {"C:\\A\\\\B\\", {"C:", "A", "B"}},
        {"\\\\srv\\share\\x", {"\\\\srv\\share", "x"}},
        {"rel\\x", {"rel", "x"}},
        {"", {}},
    };
    for (const auto &s : splits) {
        // The list starts non-empty, so every row also proves that SplitPathComponents clears its
        // output before filling it.
        QStringList parts{QStringLiteral("stale")};
        SplitPathComponents(QString::fromUtf8(s.path), parts);
        EXPECT_EQ(parts, s.parts) << s.path;
    }
}

TEST(FileNameUtilities, CommonComponentsAndBestMatch)
{
    int n1 = -1, n2 = -1;
    // "C:\A\B" and "c:\a\x\y" share "C:" and "A", so 2; n1 and n2 receive each path's component
    // count, 3 and 4.
    EXPECT_EQ(CountCommonPathComponents(QStringLiteral("C:\\A\\B"), QStringLiteral("c:\\a\\x\\y"), true, n1, n2), 2);
    EXPECT_EQ(n1, 3);
    EXPECT_EQ(n2, 4);
    // With case-sensitive comparison even the drive "C:" against "c:" differs, so nothing is
    // shared.
    EXPECT_EQ(CountCommonPathComponents(QStringLiteral("C:\\A\\B"), QStringLiteral("c:\\a\\b"), false, n1, n2), 0);

    const QStringList list{QStringLiteral("D:\\A"), QStringLiteral("C:\\A"), QStringLiteral("C:\\A\\B"),
                           QStringLiteral("c:\\a\\b\\x\\y")};
    int last = -1, path = -1, best = -1;
    // The later entry shares as many components, so the earlier one wins;
    // the last count is that of the last entry, not of the best one.
    EXPECT_EQ(FindBestMatchingPath(list, QStringLiteral("C:\\A\\B\\C"), last, path, best), 2);
    // best is the shared count of the winning entry ("C:", "A", "B"), and path is the component
    // count of the searched "C:\A\B\C".
    EXPECT_EQ(best, 3);
    EXPECT_EQ(path, 4);
    EXPECT_EQ(last, 5);

    // An empty list returns -1 and zeroes all three counts; a list with no shared component
    // returns -1 as well.
    EXPECT_EQ(FindBestMatchingPath({}, QStringLiteral("C:\\A"), last, path, best), -1);
    EXPECT_EQ(last + path + best, 0);
    EXPECT_EQ(FindBestMatchingPath({QStringLiteral("D:\\A")}, QStringLiteral("C:\\A"), last, path, best), -1);
}

TEST(FileNameUtilities, UniqueIdFromGuid)
{
    // data1 = 10, data2 = 0 -> "B"; data3 = 7; last eight bytes 1,0,... -> 1.
    const QUuid guid(10, 0, 7, 1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(GenerateUniqueIdFromGuid(guid), QStringLiteral("B71"));
    // The second field is the high half of the first part: 1 << 32 in base 32.
    EXPECT_EQ(GenerateUniqueIdFromGuid(QUuid(0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0)), QStringLiteral("0000004") + QStringLiteral("00"));
    // Top bit of the last byte set: the third part is "0".
    const QUuid negative(1, 0, 65535, 5, 0, 0, 0, 0, 0, 0, 0x80);
    EXPECT_EQ(GenerateUniqueIdFromGuid(negative), QStringLiteral("1655350"));
    EXPECT_NE(GenerateUniqueId(), GenerateUniqueId());
}

TEST(FileNameUtilities, ExpandEnvironmentPath)
{
    // The test sets its own variable and removes another, so the rows do not depend on the host
    // environment; the variable is removed again at the end.
    qputenv("QVX_TEST_DIR", "C:\\Data");
    qunsetenv("QVX_MISSING");
    // Names are matched regardless of case and surrounding whitespace, including tab and line
    // ends, is trimmed. Unknown names, a lone percent sign and "%%" are left untouched.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"%QVX_TEST_DIR%\\x", "C:\\Data\\x"},
        {"%qvx_test_dir%", "C:\\Data"},
        {"  %QVX_TEST_DIR%\t\r\n", "C:\\Data"},
        {"%QVX_MISSING%\\x", "%QVX_MISSING%\\x"},
        // The closing "%" of a missing name may open the next reference.
        {"%QVX_MISSING%QVX_TEST_DIR%", "%QVX_MISSINGC:\\Data"},
        {"50% off", "50% off"},
        {"%%", "%%"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ExpandEnvironmentPath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    qunsetenv("QVX_TEST_DIR");
}

TEST(FileNameUtilities, LongPathName)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Sub")));
    // The temporary folder is mapped to drive Q:, so the Windows-style paths below resolve on the
    // host file system.
    win::SetDriveTable({{QLatin1Char('Q'), QFile::encodeName(dir.path())}});
    EXPECT_EQ(GetLongPathNameStr(QStringLiteral("Q:\\Sub")), QStringLiteral("Q:\\Sub"));
    // GetLongPathNameStr gives an empty string for a path that does not exist, while
    // ToLongPathName falls back to its input.
    EXPECT_EQ(GetLongPathNameStr(QStringLiteral("Q:\\Missing")), QString());
    EXPECT_EQ(ToLongPathName(QStringLiteral("Q:\\Sub")), QStringLiteral("Q:\\Sub"));
    // A mask or a path that does not exist comes back as given.
    EXPECT_EQ(ToLongPathName(QStringLiteral("Q:\\*.txt")), QStringLiteral("Q:\\*.txt"));
    EXPECT_EQ(ToLongPathName(QStringLiteral("relative\\x")), QStringLiteral("relative\\x"));
    win::ResetDriveTable();
}

TEST(FileNameUtilities, DebugOutputFollowsSwitch)
{
    QStringList seen;
    // The sink captures every emitted text in seen, and the previous sink is kept so it can be put
    // back before the check.
    auto old = win::SetDebugOutputSink([&](const QString &text) { seen.append(text); });
    SetDebugOutputSwitch(false);
    DebugOutputStr(QStringLiteral("hidden"));
    SetDebugOutputSwitch(true);
    DebugOutputStr(QStringLiteral("shown"));
    // DebugOutput stops at the first NUL character, so only "cut" reaches the sink.
    DebugOutput(QStringLiteral("cut") + QChar(0) + QStringLiteral("off"));
    SetDebugOutputSwitch(false);
    win::SetDebugOutputSink(std::move(old));
    // "hidden" was sent while the switch was off and never reached the sink.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("shown"), QStringLiteral("cut")}));
}
