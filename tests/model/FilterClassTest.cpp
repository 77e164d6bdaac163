/*
 * Tests the file filter model. A TFilterPart holds one set of conditions (file mask, folder mask,
 * size, dates, attributes) plus name, GUID and flags such as include, active and locked. A TFilter
 * is an ordered list of parts: its include parts and exclude parts together decide whether a file
 * or folder passes. Parts and filters are saved to and loaded from ini sections, matched against
 * file data or TFileInfo, and described in text. Local helpers build an in-memory ini from text
 * and pass zero times and empty attributes when only names and folders matter.
 */
#include "model/FileMask.h"
#include "model/FilterClass.h"
#include "services/FileTypes.h"
#include "services/GeneralizedDate.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Splits on '\n' only, so the test texts use plain newlines.
TMemIniFile IniFromText(const QString &p_strText)
{
    TMemIniFile ini;
    ini.SetStrings(p_strText.split(QLatin1Char('\n')));
    return ini;
}

// First argument false means the time is taken as local time.
win::FILETIME LocalFileTime(int y, int m, int d, int hh, int mm)
{
    win::FILETIME ft;
    DateTimeToFileTime(false, QDateTimeToDateTime(QDateTime(QDate(y, m, d), QTime(hh, mm))), ft);
    return ft;
}

// Matches a file (or folder) of the given name and size with no interest in
// times or attributes.
bool PartMatches(const TFilterPart &p_Part, const QString &p_strFile, const QString &p_strSrc,
                 bool p_bFolder = false, int64_t p_nSize = 0)
{
    // A default-constructed FILETIME serves as the creation, access and write time.
    const win::FILETIME zero;
    return p_Part.MatchFileData(p_strFile, zero, zero, zero, TCvFileAttributes(), p_nSize, p_strSrc, p_bFolder);
}

bool FilterPasses(const TFilter &p_Filter, const QString &p_strFile, const QString &p_strSrc, bool p_bFolder = false)
{
    const win::FILETIME zero;
    return p_Filter.MatchFilter(p_strFile, zero, zero, zero, TCvFileAttributes(), 0, p_strSrc, p_bFolder);
}

// --- filter part ---------------------------------------------------------------

TEST(FilterPart, FreshAndClearedPartsDifferOnlyInTheComparisonType)
{
    TFilterPart part;
    EXPECT_TRUE(part.IsEmpty());
    EXPECT_TRUE(part.IsInclude());
    EXPECT_TRUE(part.Active());
    EXPECT_EQ(part.FileDateCmpType(), cpAccesDate);

    part.SetName(QStringLiteral("Docs"));
    part.SetGUID(QStringLiteral("{1}"));
    part.SetIsInclude(false);
    part.SetFileAttribSetIndex(3);
    part.StringToFileMask(QStringLiteral("*.doc"));
    part.SetUseSize(true);
    part.SetFileSize(5);
    part.SetHidden(true);
    // Clear empties every condition and resets the comparison type to modified date, not the
    // accessed date a fresh part starts with.
    part.Clear();
    EXPECT_TRUE(part.IsEmpty());
    EXPECT_EQ(part.FileDateCmpType(), cpModifiedDate);
    EXPECT_TRUE(part.FileMask().isEmpty());
    EXPECT_EQ(part.FileSize(), 0);
    EXPECT_TRUE(part.FileAttrib().IsEmpty());
    // Identity and the include flag survive.
    EXPECT_EQ(part.Name(), QStringLiteral("Docs"));
    EXPECT_EQ(part.GUID(), QStringLiteral("{1}"));
    EXPECT_FALSE(part.IsInclude());
    EXPECT_EQ(part.FileAttribSetIndex(), 3);
}

TEST(FilterPart, SaveWritesTheKeysInOrderAndLoadReadsThemBack)
{
    TFilterPart part;
    part.SetGUID(QStringLiteral("{ABC}"));
    part.SetName(QStringLiteral("Temp files"));
    part.SetIsLocked(true);
    part.StringToFileMask(QStringLiteral("*.tmp|*.bak"));
    part.SetFolderMask(QStringLiteral("temp\r\ncache\r\n"));
    part.SetUseFolderMask(true);
    part.SetUseSize(true);
    part.SetFileSize(10);
    part.SetFileSizeUnit(suMega);
    part.SetFileSizeOp(opGt);
    part.SetUseFileDates(true);
    part.SetFileDateOp(opIn);
    part.SetFileDateCmpType(cpCreationDateTime);
    part.StartDate().SetCategory(dtYesterday);
    part.EndDate().SetCategory(dtExact);
    part.EndDate().SetDateTime(QDateTimeToDateTime(QDateTime(QDate(2019, 4, 3), QTime(10, 20, 30))));
    part.SetUseFileAttrib(true);
    part.SetFileAttribSetIndex(2);
    part.SetHidden(true);
    // Adds faNotIndexed to hidden, which shows up as the 1s in the fourth and last places of
    // FILE_ATTRIB.
    part.SetFileAttrib(part.FileAttrib() + TCvFileAttributes{faNotIndexed});

    TMemIniFile ini;
    // Keys come out in a fixed order. The CRLF folder lines are saved joined by '|' with the
    // trailing empty line dropped, and the exact end date is written as day-month-year, so 3 April
    // 2019 becomes "03-04-2019".
    part.Save(ini, QStringLiteral("F"));
    QStringList lines;
    ini.ReadSectionValues(QStringLiteral("F"), lines);
    const QStringList expected = {
        "FILTER_GUID={ABC}",
        "FILTER=Temp files",
        "IS_DEFAULT=no",
        "IS_LOCKED=yes",
        "ADD_TO_NEW_JOBS=no",
        "ADD_TO_NEW_JOBS_AS_INCLUDE=no",
        "USE_FILE_DATES=yes",
        "FILE_DATE_OPERATOR=in interval",
        "FILE_DATE_COMPARISON_TYPE=date and time created",
        "FILE_DATE_START=yesterday",
        "FILE_DATE_END=03-04-2019 10:20:30",
        "USE_FILE_MASK=yes",
        "FILE_MASKS=*.tmp|*.bak",
        "USE_FOLDER_MASK=yes",
        "FOLDER_MASKS=temp|cache",
        "USE_FILE_SIZE=yes",
        "FILE_SIZE_VALUE=10",
        "FILE_SIZE_UNIT=MB",
        "FILE_SIZE_OPERATOR=>",
        "USE_FILE_ATTRIBUTES=yes",
        "QUICK_FILE_ATTRIB_INDEX=2",
        "FILE_ATTRIB=0001000000001",
    };
    EXPECT_EQ(lines, expected);

    // Round trip: a part loaded from those lines saves exactly the same lines.
    TFilterPart back;
    back.Load(ini, QStringLiteral("F"));
    TMemIniFile again;
    back.Save(again, QStringLiteral("F"));
    QStringList linesAgain;
    again.ReadSectionValues(QStringLiteral("F"), linesAgain);
    EXPECT_EQ(linesAgain, expected);
}

TEST(FilterPart, LoadToleratesOddAndMissingValues)
{
    TFilterPart part;
    part.SetIsLocked(true);
    part.SetIsDefault(true);
    part.SetUseFileAttrib(true);
    part.Load(IniFromText(QStringLiteral("[P]\n"
                                         "IS_LOCKED=Yes\n"          // not exactly "no": left alone
                                         "IS_DEFAULT=no\n"
                                         "USE_FILE_ATTRIBUTES=Yes\n" // only "yes" switches it on
                                         "USE_FILE_SIZE=yes\n"       // without a value: off
                                         "FILE_SIZE_UNIT= GBytes \n"
                                         "FILE_MASKS=|*.a||*.b|\n")),
              QStringLiteral("P"));
    EXPECT_TRUE(part.IsLocked());
    EXPECT_FALSE(part.IsDefault());
    EXPECT_FALSE(part.UseFileAttrib());
    EXPECT_FALSE(part.UseSize());
    // The unit text is trimmed and " GBytes " maps to suGiga.
    EXPECT_EQ(part.FileSizeUnit(), suGiga);
    // Empty mask entries are dropped: "|*.a||*.b|" becomes "*.a|*.b".
    EXPECT_EQ(part.FileMaskToString(), QStringLiteral("*.a|*.b"));
}

TEST(FilterPart, AttributeFlagsReadPositionally)
{
    struct Case {
        const char *flags;
        TCvFileAttributes expected;
    };
    // A row of sixteen 1s is expected to give only the flags in this mask. The "2100" row shows
    // that only '1' sets a flag, so position 2 gives faArchive.
    const TCvFileAttributes all = TCvFileAttributes::FromBits(0x1FFF);
    const Case cases[] = {
        {"0001", {faHidden}},
        {"1111111111111111", all},
        {"", {}},
        {"2100", {faArchive}},
    };
    for (const Case &c : cases) {
        TFilterPart part;
        part.Load(IniFromText(QStringLiteral("[P]\nFILE_ATTRIB=") + QLatin1String(c.flags)), QStringLiteral("P"));
        EXPECT_EQ(part.FileAttrib(), c.expected) << c.flags;
    }
}

TEST(FilterPart, BadAttributeIndexStopsTheLoadAfterTheKeysBeforeIt)
{
    TFilterPart part;
    // FILTER comes before the bad index, USE_FILE_MASK after it in the file.
    const TMemIniFile ini = IniFromText(QStringLiteral("[P]\nFILTER=Named\nQUICK_FILE_ATTRIB_INDEX=x1\n"
                                                       "USE_FILE_MASK=yes\nFILE_MASKS=*.doc\n"));
    // The conversion error escapes Load. The name is already set, but the file mask is still off,
    // so Load reads the index before the mask keys whatever their order in the file.
    EXPECT_THROW(part.Load(ini, QStringLiteral("P")), EConvertError);
    EXPECT_EQ(part.Name(), QStringLiteral("Named"));
    EXPECT_FALSE(part.UseFileMask());
}

TEST(FilterPart, SizeLimitCountsUnits)
{
    TFilterPart part;
    part.SetUseSize(true);
    part.SetFileSize(10);
    part.SetFileSizeUnit(suMega);
    part.SetFileSizeOp(opGt);
    // 10 MB is 10 * 1024 * 1024 = 10485760 bytes; opGt is strict, so a file of exactly that size
    // fails and one byte more passes.
    const int64_t limit = 10 * 1024 * 1024;
    EXPECT_FALSE(PartMatches(part, QStringLiteral("C:\\a.bin"), QStringLiteral("C:\\"), false, limit));
    EXPECT_TRUE(PartMatches(part, QStringLiteral("C:\\a.bin"), QStringLiteral("C:\\"), false, limit + 1));
    part.SetFileSizeOp(opIn);
    EXPECT_FALSE(PartMatches(part, QStringLiteral("C:\\a.bin"), QStringLiteral("C:\\"), false, limit + 1));
}

TEST(FilterPart, FileMasksLookAtTheNameOnly)
{
    TFilterPart part;
    part.StringToFileMask(QStringLiteral("*.tmp|*.BAK"));
    // An empty source root is enough here, since only the file name is tested.
    EXPECT_TRUE(PartMatches(part, QStringLiteral("C:\\Data\\x.TMP"), QString()));
    EXPECT_TRUE(PartMatches(part, QStringLiteral("c:\\data\\y.bak"), QString()));
    EXPECT_FALSE(PartMatches(part, QStringLiteral("C:\\Data\\x.tmp1"), QString()));
    // The mask is tried on "y.doc" only; the ".tmp" in the folder name does not count.
    EXPECT_FALSE(PartMatches(part, QStringLiteral("C:\\x.tmp\\y.doc"), QString()));

    // Letters outside ASCII match in either case, as the user typed them.
    part.StringToFileMask(QStringLiteral("*.bäk|straße.*"));
    EXPECT_TRUE(PartMatches(part, QStringLiteral("C:\\Daten\\x.bäk"), QString()));
    EXPECT_TRUE(PartMatches(part, QStringLiteral("C:\\Daten\\X.BÄK"), QString()));
    EXPECT_TRUE(PartMatches(part, QStringLiteral("C:\\Daten\\Straße.txt"), QString()));
}

TEST(FilterPart, FolderMasks)
{
    struct Case {
        const char *mask;
        const char *source;
        const char *folder;
        bool expected;
    };
    const Case cases[] = {
        // A mask the source root itself satisfies applies below the root only.
        {"temp", "C:\\Temp", "C:\\Temp\\sub", false},
        {"temp", "C:\\Data", "C:\\Data\\temp\\a", true},
        {"temp", "C:\\Temp", "C:\\Temp\\x\\temp", true},
        // With a drive the mask is anchored at its start.
        {"C:\\Windows", "C:\\", "C:\\Windows\\", true},
        {"C:\\Windows", "C:\\", "C:\\Windows\\System32", true},
        {"C:\\Windows", "D:\\", "D:\\Windows\\", false},
        {"\\\\srv\\share\\x", "", "\\\\srv\\share\\x\\y", true},
        {"\\cache\\", "D:\\", "D:\\app\\cache", true},
        {"*\\cache", "D:\\", "D:\\cachex", false},
        {"   ", "D:\\", "D:\\any", false}, // a blank line names no folder
    };
    for (const Case &c : cases) {
        TFilterPart part;
        part.AddFolderFilter(QString::fromLatin1(c.mask));
        // A second mask that never matches checks that one matching mask is enough.
        part.AddFolderFilter(QStringLiteral("no-such-folder-name"));
        part.SetUseFolderMask(true);
        EXPECT_EQ(PartMatches(part, QString::fromLatin1(c.folder), QString::fromLatin1(c.source), true), c.expected)
            << c.mask << " / " << c.source << " / " << c.folder;
        // A file is tested on its folder.
        EXPECT_EQ(PartMatches(part, QString::fromLatin1(c.folder) + QStringLiteral("\\f.txt"),
                              QString::fromLatin1(c.source)),
                  c.expected)
            << c.mask << " (file)";
    }
}

TEST(FilterPart, FolderIsJudgedByFolderMasksOnlyWhenTheyAreTheSoleCondition)
{
    TFilterPart part;
    part.StringToFolderMask(QStringLiteral("temp"));
    // Compiling "[broken" throws EMaskException, which shows when the file mask is compiled and
    // when it is not.
    part.StringToFileMask(QStringLiteral("[broken"));
    part.SetIsInclude(false);
    // With a file mask on as well, the folder answers IsInclude without
    // looking at any mask (the broken one is never compiled).
    EXPECT_FALSE(PartMatches(part, QStringLiteral("C:\\x\\other"), QStringLiteral("C:\\x"), true));
    // A file does reach the file mask, so the broken mask throws.
    EXPECT_THROW(PartMatches(part, QStringLiteral("C:\\x\\temp\\a.txt"), QStringLiteral("C:\\x")), EMaskException);
    part.SetUseFileMask(false);
    // With only the folder mask on, a folder is matched against it: "temp" matches and "other"
    // does not.
    EXPECT_TRUE(PartMatches(part, QStringLiteral("C:\\x\\temp"), QStringLiteral("C:\\x"), true));
    EXPECT_FALSE(PartMatches(part, QStringLiteral("C:\\x\\other"), QStringLiteral("C:\\x"), true));
}

TEST(FilterPart, DateOnlyTypesCompareWholeDays)
{
    TFilterPart part;
    part.SetUseFileDates(true);
    part.SetFileDateOp(opEq);
    part.StartDate().SetCategory(dtExact);
    part.StartDate().SetDateTime(QDateTimeToDateTime(QDateTime(QDate(2024, 5, 1), QTime(12, 0))));
    // The write time is 23:59 on the same day as the 12:00 start date. The lambda passes it as the
    // third (modified) time, and the 2020 time for the other two.
    const win::FILETIME written = LocalFileTime(2024, 5, 1, 23, 59);
    const win::FILETIME other = LocalFileTime(2020, 1, 1, 0, 0);
    auto matches = [&](TComparisonType p_Type) {
        part.SetFileDateCmpType(p_Type);
        return part.MatchFileData(QStringLiteral("C:\\f"), other, other, written, {}, 0, QString(), false);
    };
    // Date-only comparison matches on the day; date-and-time needs 12:00 exactly; creation date
    // looks at the 2020 time.
    EXPECT_TRUE(matches(cpModifiedDate));
    EXPECT_FALSE(matches(cpModifiedDateTime));
    EXPECT_FALSE(matches(cpCreationDate));

    part.SetFileDateOp(opIn);
    part.EndDate().SetCategory(dtExact);
    part.EndDate().SetDateTime(QDateTimeToDateTime(QDateTime(QDate(2024, 5, 1), QTime(20, 0))));
    EXPECT_TRUE(matches(cpModifiedDate));      // bounds cut to the day
    EXPECT_FALSE(matches(cpModifiedDateTime)); // 23:59 is after 20:00
}

TEST(FilterPart, FileInfoTimesKeptInUtcAreComparedAsLocalTimes)
{
    TFilterPart part;
    part.SetUseFileDates(true);
    part.SetFileDateCmpType(cpModifiedDateTime);
    part.SetFileDateOp(opEq);
    // 12:00 local time on 2024-07-01. It is stored once as UTC with the UTC flag and once as local
    // time without it, and both must match the same exact start date.
    const double local = QDateTimeToDateTime(QDateTime(QDate(2024, 7, 1), QTime(12, 0)));
    part.StartDate().SetCategory(dtExact);
    part.StartDate().SetDateTime(local);

    win::FILETIME utc;
    ASSERT_TRUE(DateTimeToFileTime(true, local, utc));
    TFileInfo info;
    info.SetFileName(QStringLiteral("C:\\f.txt"));
    info.SetModified(utc);
    info.SetHasUTCTimes(true);
    EXPECT_TRUE(part.MatchFileInfo(info, QString(), false));
    win::FILETIME asLocal;
    DateTimeToFileTime(false, local, asLocal);
    info.SetModified(asLocal);
    info.SetHasUTCTimes(false);
    EXPECT_TRUE(part.MatchFileInfo(info, QString(), false));
}

TEST(FilterPart, AttributesMustAllBePresent)
{
    TFilterPart part;
    part.SetUseFileAttrib(true);
    part.SetHidden(true);
    part.SetSystem(true);
    const win::FILETIME zero;
    auto matches = [&](TCvFileAttributes p_Attr) {
        return part.MatchFileData(QStringLiteral("C:\\f"), zero, zero, zero, p_Attr, 0, QString(), false);
    };
    // Extra attributes such as archive are allowed; hidden alone lacks system and fails.
    EXPECT_TRUE(matches({faHidden, faSysFile, faArchive}));
    EXPECT_FALSE(matches({faHidden}));
}

TEST(FilterPart, Descriptions)
{
    TFilterPart part;
    EXPECT_EQ(part.Description(), QStringLiteral("All Files"));

    part.SetUseFileAttrib(true);
    // With no attribute set the list is "[]". The wording changes with the count: one attribute
    // ends in "attribute", two end in "Attributes". The extra spaces are part of the expected
    // text.
    EXPECT_EQ(part.Description(), QStringLiteral(" Attributes = [] "));
    part.SetHidden(true);
    EXPECT_EQ(part.Description(), QStringLiteral(" Attributes =  hidden   attribute "));
    part.SetRead_Only(true);
    EXPECT_EQ(part.Description(), QStringLiteral(" Attributes =  read only, hidden  Attributes"));

    TFilterPart sized;
    sized.SetUseSize(true);
    sized.SetFileSizeOp(opGt);
    sized.SetFileSize(10);
    sized.SetFileSizeUnit(suMega);
    sized.StringToFileMask(QStringLiteral("*.tmp|*.bak"));
    // Eight spaces of indent. The second condition starts on a new CRLF line with the indent, one
    // more space and "AND".
    const QString indent(8, QLatin1Char(' '));
    EXPECT_EQ(sized.GetPartDescription(indent),
              QStringLiteral(" Size > 10 MB\r\n         AND File name = '*.tmp|*.bak'"));

    TFilterPart dated;
    dated.SetUseFileDates(true);
    dated.SetFileDateCmpType(cpAccesDate);
    dated.SetFileDateOp(opIn);
    dated.StartDate().SetCategory(dtOneWeekAgo);
    dated.EndDate().SetCategory(dtToday);
    EXPECT_EQ(dated.Description(), QStringLiteral(" Date accessed in interval [one week ago, today]"));
}

TEST(FilterPart, FileLevelLoadLeavesTheFileAsItWas)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("f.ini")));
    // A backslash path with a "Z:" prefix, built from the native temp path, is what the file-level
    // Load and Save are given here.
    const QString winPath = QStringLiteral("Z:") + QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QByteArray text = "; kept comment\r\n[P]\r\nFILTER=Mine\r\nUSE_FILE_MASK=yes\r\nFILE_MASKS=*.x\r\n";
    testsupport::writeFile(path, text);

    TFilterPart part;
    part.Load(winPath, QStringLiteral("P"));
    EXPECT_EQ(part.Name(), QStringLiteral("Mine"));
    // Loading keeps the file byte for byte, comment line included.
    EXPECT_EQ(testsupport::readFile(path), text);

    part.SetName(QStringLiteral("Changed"));
    part.Save(winPath, QStringLiteral("Q"));
    const QByteArray saved = testsupport::readFile(path);
    ASSERT_GE(saved.size(), 2);
    // Save rewrites the file with the UTF-16 little-endian byte order mark FF FE.
    EXPECT_EQ(saved.left(2), QByteArray("\xFF\xFE", 2));
    TFilterPart back;
    back.Load(winPath, QStringLiteral("Q"));
    EXPECT_EQ(back.Name(), QStringLiteral("Changed"));
    EXPECT_EQ(back.FileMaskToString(), QStringLiteral("*.x"));
}

// --- filter ----------------------------------------------------------------------

TEST(Filter, EmptyFilterPassesEverythingAndSaysSo)
{
    TFilter filter;
    EXPECT_TRUE(filter.IsEmpty());
    EXPECT_FALSE(filter.IsEffective());
    EXPECT_TRUE(FilterPasses(filter, QStringLiteral("C:\\a.txt"), QStringLiteral("C:\\")));
    const QStringList expected = {"Include filter:", "    Include all files.", "Exclude filter:",
                                  "    Exclude no files."};
    // An empty filter still describes both halves, saying it includes all files and excludes none.
    EXPECT_EQ(filter.Description(), expected);

    TFilterPart *exclude = filter.Add();
    exclude->SetIsInclude(false);
    exclude->StringToFileMask(QStringLiteral("*"));
    // An inactive exclude part is ignored for matching and does not make the filter effective.
    exclude->SetActive(false);
    EXPECT_TRUE(FilterPasses(filter, QStringLiteral("C:\\a.txt"), QStringLiteral("C:\\")));
    EXPECT_FALSE(filter.IsEffective());
}

TEST(Filter, IncludeAndExcludePartsCombine)
{
    TFilter filter;
    TFilterPart *docs = filter.Add();
    docs->StringToFileMask(QStringLiteral("*.doc"));
    TFilterPart *temp = filter.Add();
    temp->SetIsInclude(false);
    temp->StringToFolderMask(QStringLiteral("temp"));
    const QString src = QStringLiteral("C:\\Data");
    // The file passes the include mask and is in no "temp" folder; the a.txt file below fails the
    // include mask.
    EXPECT_TRUE(FilterPasses(filter, QStringLiteral("C:\\Data\\a.doc"), src));
    EXPECT_FALSE(FilterPasses(filter, QStringLiteral("C:\\Data\\temp\\a.doc"), src));
    EXPECT_FALSE(FilterPasses(filter, QStringLiteral("C:\\Data\\a.txt"), src));
    // Folders: the include part lets every folder through, the exclude part
    // stops the one its folder mask names.
    EXPECT_TRUE(FilterPasses(filter, QStringLiteral("C:\\Data\\sub"), src, true));
    EXPECT_FALSE(FilterPasses(filter, QStringLiteral("C:\\Data\\temp"), src, true));
    EXPECT_TRUE(filter.IsEffective());
}

TEST(Filter, LoadReadsCountedSectionsAndAppends)
{
    // FILTERS_COUNT=3 makes Load look at N_0, N_1 and N_2 only. N_1 is missing and N_3 lies beyond
    // the count. Boolean text is read loosely: "No" and "off" are false, "TRUE" and "t" true.
    const TMemIniFile ini = IniFromText(QStringLiteral("[N]\nFILTERS_COUNT=3\n"
                                                       "[N_0]\nFILTER=first\nIS_INCLUDE_FLT=No\nACTIVE=TRUE\n"
                                                       "[N_2]\nIS_INCLUDE_FLT=t\nACTIVE=off\n"
                                                       "[N_3]\nFILTER=beyond the count\n"));
    TFilter filter;
    filter.Load(ini, QStringLiteral("N"));
    ASSERT_EQ(filter.Count(), 2);
    EXPECT_EQ(filter.Part(0)->Name(), QStringLiteral("first"));
    EXPECT_FALSE(filter.IsIncludePart(0));
    EXPECT_TRUE(filter.Active(0));
    // A section the count names but the file lacks gives no part: an empty
    // active include part would let every file through.
    EXPECT_TRUE(filter.IsIncludePart(1));
    EXPECT_FALSE(filter.Active(1));

    // A second Load appends rather than replaces: 2 + 2 = 4 parts.
    filter.Load(ini, QStringLiteral("N"));
    EXPECT_EQ(filter.Count(), 4);
    // Index 4 equals the count and -1 is negative; both throw.
    EXPECT_THROW(filter.Part(4), EArgumentOutOfRangeException);
    EXPECT_THROW(filter.Part(-1), EArgumentOutOfRangeException);
}

TEST(Filter, SaveAndLoadFromStringRoundTrip)
{
    TFilter filter;
    TFilterPart *a = filter.Add();
    a->SetName(QStringLiteral("A"));
    a->SetGUID(QStringLiteral("{g-a}"));
    a->StringToFileMask(QStringLiteral("*.doc"));
    TFilterPart *b = filter.Add();
    b->SetName(QStringLiteral("B"));
    b->SetIsInclude(false);
    b->SetActive(false);
    b->SetIsLocked(true);

    TMemIniFile ini;
    filter.Save(ini, QStringLiteral("FILTER1_1"));
    QStringList lines;
    // The whole ini text is taken, then joined with CRLF for LoadFromString.
    ini.GetStrings(lines);

    TFilter back;
    back.LoadFromString(lines.join(QStringLiteral("\r\n")), QStringLiteral("FILTER1_1"));
    ASSERT_EQ(back.Count(), 2);
    // GUID lookup ignores case: "{G-A}" finds the part saved as "{g-a}".
    EXPECT_EQ(back.PartByGuid(QStringLiteral("{G-A}")), back.Part(0));
    EXPECT_EQ(back.PartByGuid(QStringLiteral("{none}")), nullptr);
    EXPECT_FALSE(back.IsIncludePart(1));
    EXPECT_FALSE(back.Active(1));
    EXPECT_TRUE(back.IsEqualWith(filter));
}

TEST(Filter, SortOrdersIncludeActiveThenName)
{
    TFilter filter;
    auto add = [&filter](const char *p_pName, bool p_bInclude, bool p_bActive) {
        TFilterPart *part = filter.Add();
        part->SetName(QString::fromLatin1(p_pName));
        part->SetIsInclude(p_bInclude);
        part->SetActive(p_bActive);
    };
    add("b", false, true);
    add("z", true, true);
    add("a", true, false);
    add("A1", true, true);
    // Include before exclude, then active before inactive, then by name: A1 and z are active
    // includes, a is an inactive include, b is the only exclude.
    filter.Sort();
    QStringList names;
    for (int i = 0; i < filter.Count(); ++i)
        names << filter.Part(i)->Name();
    EXPECT_EQ(names, QStringList({"A1", "z", "a", "b"}));
}

TEST(Filter, DescriptionListsPartsWithTheirStates)
{
    TFilter filter;
    TFilterPart *a = filter.Add();
    a->SetName(QStringLiteral("Docs"));
    a->StringToFileMask(QStringLiteral("*.doc"));
    TFilterPart *b = filter.Add();
    b->SetName(QStringLiteral("All"));
    b->SetActive(false);
    b->SetIsLocked(true);
    const QStringList expected = {
        "Include filter:",
        "    Docs\r\n        ( File name = '*.doc')",
        "    OR\r\n    All <INACTIVE> <LOCKED>\r\n        (All Files)",
        "Exclude filter:",
        "    Exclude no files.",
    };
    EXPECT_EQ(filter.Description(), expected);

    QStringList lines;
    // Each description line reaches the callback on its own. Entries that hold CRLF are split into
    // separate lines, and each line gets the ">" prefix.
    filter.GenerateFiltersDescriptionRef([&lines](const QString &p_strLine) { lines << p_strLine; },
                                         QStringLiteral(">"));
    EXPECT_EQ(lines, QStringList({">Include filter:", ">    Docs", ">        ( File name = '*.doc')", ">    OR",
                                  ">    All <INACTIVE> <LOCKED>", ">        (All Files)", ">Exclude filter:",
                                  ">    Exclude no files."}));
}

TEST(Filter, EqualityFollowsTheDescription)
{
    auto make = [](const char *p_pName, const char *p_pGuid, bool p_bLocked) {
        auto filter = std::make_unique<TFilter>();
        TFilterPart *part = filter->Add();
        part->SetName(QString::fromLatin1(p_pName));
        part->SetGUID(QString::fromLatin1(p_pGuid));
        part->SetIsLocked(p_bLocked);
        part->StringToFileMask(QStringLiteral("*.doc"));
        return filter;
    };
    // Equality goes by the description text: name case and GUID do not matter, but the locked flag
    // and the name text do, since both appear in it.
    EXPECT_TRUE(make("Docs", "{1}", false)->IsEqualWith(*make("DOCS", "{1}", false)));
    EXPECT_TRUE(make("Docs", "{1}", false)->IsEqualWith(*make("Docs", "{2}", false)));
    EXPECT_FALSE(make("Docs", "{1}", false)->IsEqualWith(*make("Docs", "{1}", true)));
    EXPECT_FALSE(make("Docs", "{1}", false)->IsEqualWith(*make("Docs2", "{1}", false)));
}

TEST(Filter, AssignCopiesPartsAndRefusesOtherClasses)
{
    TFilter source;
    source.Add()->StringToFolderMask(QStringLiteral("C:\\Windows"));
    TFilter target;
    target.Add();
    target.Add();
    // Assign drops the target's two parts and makes its own copy of the source's one part.
    target.Assign(&source);
    ASSERT_EQ(target.Count(), 1);
    EXPECT_TRUE(target.Part(0)->UseFolderMask());
    EXPECT_NE(target.Part(0), source.Part(0));
    // The copy matches with its own expanded masks.
    EXPECT_TRUE(FilterPasses(target, QStringLiteral("C:\\Windows\\x"), QStringLiteral("C:\\"), true));

    TFilterPart part;
    // Assigning from a TFilterPart, which is no TFilter, throws EConvertError.
    EXPECT_THROW(target.Assign(&part), EConvertError);
}

} // namespace
