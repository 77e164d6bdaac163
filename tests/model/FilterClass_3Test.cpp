/*
 * Exercises the legacy filter model through its public calls: single parts (TFilterPart_3), part
 * lists (TFilter_3) and override items (TOverrideItem_3). Each object is built with setters, then
 * checked by round trips through INI sections and binary records, by its Accepts or MatchFilter
 * decisions, and by conversion into the current TFilter and TOverrideItem. Small helpers build an
 * INI from text, call Accepts with zeroed times, and list a section's lines so that whole sections
 * can be compared. The binary tests also cut records short to check that reading raises instead of
 * returning fewer parts.
 */
#include "model/FilterClass.h"
#include "model/FilterClass_3.h"
#include "model/SourcesClass.h"
#include "platform/Stream.h"
#include "services/FileTypes.h"
#include "services/GeneralizedDate.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

// The text is split on '\n' alone, and each piece becomes one INI line.
TMemIniFile IniFromText(const QString &p_strText)
{
    TMemIniFile ini;
    ini.SetStrings(p_strText.split(QLatin1Char('\n')));
    return ini;
}

bool Accepts(const TFilterPart_3 &p_Part, const QString &p_strFile, bool p_bFolder = false,
             bool p_bDefaultFolder = false, int64_t p_nSize = 0)
{
    // The three timestamps are zeroed and the argument after them is value-initialised, so these
    // calls test masks, sizes and the folder flags only; a part with date checks turned on would
    // see zero times.
    const win::FILETIME zero;
    return p_Part.Accepts(p_strFile, zero, zero, zero, {}, p_nSize, p_bFolder, p_bDefaultFolder);
}

QStringList SectionLines(const TMemIniFile &p_Ini, const QString &p_strSection)
{
    QStringList lines;
    // The section comes back as KEY=value lines in stored order, so comparing the lists also
    // compares key order.
    p_Ini.ReadSectionValues(p_strSection, lines);
    return lines;
}

// --- legacy part -----------------------------------------------------------------

TEST(LegacyFilterPart, MaskTextSplitsAtInnerBarsAndDropsRepeats)
{
    // Each case pairs a FilterMask text with the masks MaskText should list, one per
    // CRLF-terminated line.
    struct Case {
        const char *text;
        QStringList masks;
    };
    // Only a bar with text on both sides splits: "*.a|*.b|" gives "*.a" and "*.b|", and a lone "|"
    // stays one mask. Repeats are dropped ignoring case, so "a|A|b" keeps "a" and "b", and "x||x"
    // collapses to one "x".
    const Case cases[] = {
        {"*.a|*.b|", {"*.a", "*.b|"}}, // a final bar stays with the last mask
        {"x||x", {"x"}},
        {"a|A|b", {"a", "b"}},
        {"", {}},
        {"|", {"|"}},
    };
    for (const Case &c : cases) {
        TFilterPart_3 part;
        part.SetFilterMask(QString::fromLatin1(c.text));
        // An empty mask text gives an empty MaskText; otherwise every mask ends with CRLF, the
        // last one included.
        EXPECT_EQ(part.MaskText(), c.masks.isEmpty() ? QString() : c.masks.join("\r\n") + "\r\n") << c.text;
    }
    TFilterPart_3 part;
    // Going the other way, a blank line is kept: it becomes the empty piece in "a||b" and counts
    // as a third name filter, so index 3 is past the end and raises EListError.
    part.SetMaskText(QStringLiteral("a\r\n\r\nb"));
    EXPECT_EQ(part.FilterMask(), QStringLiteral("a||b"));
    EXPECT_EQ(part.NameFilterCount(), 3);
    EXPECT_THROW(part.NameFilter(3), EListError);
}

TEST(LegacyFilterPart, SizeTextUsesTheDisplayUnitWithADecimalFraction)
{
    // The separator comes from the current locale, so the expected strings are built with it and
    // not with a literal dot.
    const QString sep = QLocale().decimalPoint();
    TFilterPart_3 part;
    part.SetSizeUnit(suKilo);
    // The digits after the separator are the remaining bytes, not a decimal fraction. 1536 bytes
    // in KBytes is 1 unit plus 512 bytes, giving "1<sep>512". 1524 is 1 plus 500, shown as "5"
    // with its trailing zeros dropped. 2048 is exactly 2 and shows no separator.
    part.SetSize(1536);
    EXPECT_EQ(part.SizeStr(), "1" + sep + "512");
    part.SetSize(1524);
    EXPECT_EQ(part.SizeStr(), "1" + sep + "5");
    part.SetSize(2048);
    EXPECT_EQ(part.SizeStr(), QStringLiteral("2"));

    struct Case {
        TSizeUnit unit;
        QString text;
        int64_t size;
    };
    // Reading reverses this by padding the fraction to the unit's byte width. ".25" in KBytes is
    // 250 bytes, and "2.5" in MBytes is 2*1048576 + 500000. In bytes the fraction is dropped,
    // giving 7, and trailing junk is ignored, so "3x" is 3*1024.
    const Case cases[] = {
        {suKilo, "1" + sep + "5", 1524},
        {suKilo, sep + "25", 250},
        {suMega, "2" + sep + "5", 2 * 1048576 + 500000},
        {suBytes, "7" + sep + "9", 7},
        {suKilo, QStringLiteral("3x"), 3072},
    };
    for (const Case &c : cases) {
        part.SetSizeUnit(c.unit);
        part.SetSizeStr(c.text);
        EXPECT_EQ(part.Size(), c.size) << c.text.toStdString();
    }
}

TEST(LegacyFilterPart, IniSectionRoundTripsAndReadsLeniently)
{
    // Every field gets a non-default value, so the saved section shows each key and can be checked
    // line by line.
    TFilterPart_3 part;
    part.SetUseDate(true);
    part.SetDateOperator(opLs);
    part.SetDateCmpType(cpModifiedDateTime);
    part.Date().SetCategory(dtOneMonthAgo);
    part.StartDate().SetCategory(dtToday);
    part.EndDate().SetCategory(dtTomorow);
    part.SetUseMask(true);
    part.SetFilterMask(QStringLiteral("*.tmp|*.bak"));
    part.SetUseSize(true);
    part.SetSize(2048);
    part.SetSizeUnit(suKilo);
    part.SetSizeOperator(opGe);
    part.SetUseFileAttributes(true);
    part.SetArchive(true);
    part.SetQuickSetItemIndex(4);

    TMemIniFile ini;
    part.Save(ini, QStringLiteral("P_0"));
    // The mask keeps its bars. The size is stored in bytes, with the unit under a separate key.
    // The attributes are written as one string of digits.
    const QStringList expected = {
        "USE_DATE=yes",          "DATEOPER=<",          "COMPARISONTYPE=Date and time modified",
        "DATE=one month ago",    "DATESTART=today",     "DATEEND=tomorrow",
        "USE_MASK=yes",          "USE_MASK_ON_FOLDER=no", "MASK=*.tmp|*.bak",
        "USE_SIZE=yes",          "SIZEVAL=2048",        "SIZEUNIT=KBytes",
        "SIZEOPER=>=",           "USE_ATTRIBUTES=yes",  "QUICK_SET_ITEM_INDEX=4",
        "ATTRIBUTES=0100000000000",
    };
    EXPECT_EQ(SectionLines(ini, "P_0"), expected);

    // Loading and saving again must give the same lines, so no key is lost or renamed on the way
    // back.
    TFilterPart_3 back;
    back.Load(ini, QStringLiteral("P_0"));
    TMemIniFile again;
    back.Save(again, QStringLiteral("P_0"));
    EXPECT_EQ(SectionLines(again, "P_0"), expected);

    TFilterPart_3 odd;
    // Loading is lenient: "12abc" reads as 12, and the unit name matches ignoring case. "YES",
    // however, does not turn the size check on.
    odd.Load(IniFromText("[S]\nSIZEVAL=12abc\nSIZEUNIT=mbytes\nUSE_SIZE=YES\n"), QStringLiteral("S"));
    EXPECT_EQ(odd.Size(), 12);
    EXPECT_EQ(odd.SizeUnit(), suMega);
    EXPECT_FALSE(odd.UseSize());
    // A non-integer QUICK_SET_ITEM_INDEX is not read leniently and raises EConvertError.
    EXPECT_THROW(odd.Load(IniFromText("[S]\nQUICK_SET_ITEM_INDEX=1.5\n"), QStringLiteral("S")), EConvertError);
}

TEST(LegacyFilterPart, MasksApplyToNamesOrWholePaths)
{
    TFilterPart_3 part;
    part.SetUseMask(true);
    // Without folder use, the masks match the file name alone and ignore case. That is why "b.doc"
    // below a "x.tmp" folder is rejected.
    part.SetFilterMask(QStringLiteral("*.TMP|*.bak"));
    EXPECT_TRUE(Accepts(part, QStringLiteral("C:\\x\\a.tmp")));
    EXPECT_TRUE(Accepts(part, QStringLiteral("C:\\x\\b.BAK")));
    EXPECT_FALSE(Accepts(part, QStringLiteral("C:\\x.tmp\\b.doc")));
    // Folders get the default unless the masks apply to whole paths.
    EXPECT_TRUE(Accepts(part, QStringLiteral("C:\\x"), true, true));
    EXPECT_FALSE(Accepts(part, QStringLiteral("C:\\x"), true, false));

    // With masks on folders, each mask is matched against the whole path. "C:\X\*" accepts files
    // at any depth below C:\x and the folder C:\x\sub. The folder C:\x itself does not match and
    // is rejected, even when its default is true.
    part.SetUseMaskOnFolder(true);
    part.SetFilterMask(QStringLiteral("C:\\X\\*"));
    EXPECT_TRUE(Accepts(part, QStringLiteral("C:\\x\\a.doc")));
    EXPECT_TRUE(Accepts(part, QStringLiteral("C:\\x\\deep\\b")));
    EXPECT_FALSE(Accepts(part, QStringLiteral("C:\\y\\a.doc")));
    EXPECT_TRUE(Accepts(part, QStringLiteral("C:\\x\\sub"), true, false));
    EXPECT_FALSE(Accepts(part, QStringLiteral("C:\\x"), true, true));
}

TEST(LegacyFilterPart, SizeCountsBytesWhateverTheUnit)
{
    TFilterPart_3 part;
    part.SetUseSize(true);
    // The unit only affects display: the limit is 1000 bytes even in MBytes, so a 1000-byte file
    // passes opLe and a 1001-byte file fails.
    part.SetSize(1000);
    part.SetSizeUnit(suMega);
    part.SetSizeOperator(opLe);
    EXPECT_TRUE(Accepts(part, QStringLiteral("C:\\f"), false, false, 1000));
    EXPECT_FALSE(Accepts(part, QStringLiteral("C:\\f"), false, false, 1001));
}

TEST(LegacyFilterPart, BinaryRecordLayout)
{
    // Each field gets a distinct value so the record can be pinned. The first 23 bytes are
    // fixed-width fields. Each string then follows as a four-byte length and its characters, as
    // "Ab" and "today" show.
    TFilterPart_3 part;
    part.SetDateOperator(opGt);
    part.SetDateCmpType(cpCreationDate);
    part.SetSizeUnit(suGiga);
    part.SetSizeOperator(opEq);
    part.SetSize(0x0102030405060708);
    part.SetQuickSetItemIndex(-2);
    part.SetUseSize(true);
    part.SetUseMaskOnFolder(true);
    part.SetFileAttributes({faReadOnly, faNotIndexed});
    part.SetFilterMask(QStringLiteral("Ab"));
    part.Date().SetCategory(dtToday);
    part.StartDate().SetCategory(dtToday);
    part.EndDate().SetCategory(dtToday);

    TMemoryStream stream;
    part.SaveBinary(stream);
    // The whole stream is copied out so that slices can be compared and a shorter piece fed back
    // in.
    QByteArray bytes(static_cast<int>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), bytes.size());
    EXPECT_EQ(bytes.left(23).toHex(), QByteArray("05040301"
                                                 "0807060504030201"
                                                 "feffffff"
                                                 "0001000100"
                                                 "0110"));
    EXPECT_EQ(bytes.mid(23, 6), QByteArray("\x02\x00\x00\x00" "Ab", 6));
    EXPECT_EQ(bytes.mid(29, 9), QByteArray("\x05\x00\x00\x00" "today", 9));

    // The reloaded part is compared through its INI form, which covers every field the section
    // writes.
    stream.SetPosition(0);
    TFilterPart_3 back;
    back.LoadBinary(stream);
    TMemIniFile a, b;
    part.Save(a, QStringLiteral("S"));
    back.Save(b, QStringLiteral("S"));
    EXPECT_EQ(SectionLines(a, "S"), SectionLines(b, "S"));

    TMemoryStream shortStream;
    // 22 bytes is one short of the fixed-width head, so reading stops inside it and raises
    // EReadError.
    shortStream.WriteBuffer(bytes.constData(), 22);
    shortStream.SetPosition(0);
    EXPECT_THROW(back.LoadBinary(shortStream), EReadError);
}

TEST(LegacyFilterPart, OutOfRangeOrdinalsInARecordFallBackToDefaults)
{
    // The head is all zero except the four leading ordinal bytes, which are set out of range. Four
    // empty length-prefixed strings complete the record, so only those values can go wrong.
    QByteArray rec(23, '\0');
    rec[0] = char(200);
    rec[1] = char(6);
    rec[2] = char(9);
    rec[3] = char(7);
    TMemoryStream stream;
    stream.WriteBuffer(rec.constData(), rec.size());
    for (int i = 0; i < 4; ++i)
        stream.WriteBuffer("\0\0\0\0", 4);
    stream.SetPosition(0);
    TFilterPart_3 part;
    part.LoadBinary(stream);
    // Each out-of-range ordinal loads as the value listed here instead of raising.
    EXPECT_EQ(part.DateOperator(), opNe);
    EXPECT_EQ(part.DateCmpType(), cpAccesDate);
    EXPECT_EQ(part.SizeUnit(), suBytes);
    EXPECT_EQ(part.SizeOperator(), opNe);
}

// --- legacy filter --------------------------------------------------------------

TEST(LegacyFilter, FreshFilterIsOffWithOneEmptyPart)
{
    // A new filter holds one empty part and is switched off, so it matches and accepts any file.
    TFilter_3 filter;
    EXPECT_EQ(filter.Count(), 1);
    EXPECT_FALSE(filter.UseFilter());
    EXPECT_TRUE(filter.IsEmpty());
    EXPECT_EQ(filter.IndexToEmptyPart(), 0);
    TFileInfo info;
    info.SetFileName(QStringLiteral("C:\\a.txt"));
    EXPECT_TRUE(filter.MatchFileInfo(info, false, false));
    EXPECT_TRUE(filter.AcceptFileInfo(info));
    // Deleting the only part leaves the count at one.
    filter.DeletePart(0);
    EXPECT_EQ(filter.Count(), 1);
}

TEST(LegacyFilter, IniAndBinaryForms)
{
    TFilter_3 zero;
    // A stored count of zero still yields two parts, and here USE_FILTER=yes does not switch the
    // filter on.
    zero.Load(IniFromText("[F]\nNUM_FILTER_PARTS=0\nUSE_FILTER=yes\n"), QStringLiteral("F"));
    EXPECT_EQ(zero.Count(), 2);
    EXPECT_FALSE(zero.UseFilter());

    TFilter_3 filter;
    filter.SetUseFilter(true);
    filter.Part(0)->SetUseMask(true);
    filter.Part(0)->SetFilterMask(QStringLiteral("*.doc"));
    // Part 0 and the added part each get one setting, so the round trip shows that both parts came
    // back in order.
    filter.Add()->SetUseSize(true);
    TMemIniFile ini;
    // The main section holds only the switch and the part count. Each part goes into its own
    // section, named after the main one plus "_" and its index.
    filter.Save(ini, QStringLiteral("INCLUDE FILTER1_2"));
    EXPECT_EQ(SectionLines(ini, "INCLUDE FILTER1_2"), QStringList({"USE_FILTER=yes", "NUM_FILTER_PARTS=2"}));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("INCLUDE FILTER1_2_1")));

    TFilter_3 back;
    back.Load(ini, QStringLiteral("INCLUDE FILTER1_2"));
    ASSERT_EQ(back.Count(), 2);
    EXPECT_TRUE(back.UseFilter());
    EXPECT_EQ(back.Part(0)->FilterMask(), QStringLiteral("*.doc"));
    EXPECT_TRUE(back.Part(1)->UseSize());

    TMemoryStream stream;
    filter.SaveBinary(stream);
    stream.SetPosition(0);
    TFilter_3 fromBinary;
    fromBinary.LoadBinary(stream);
    ASSERT_EQ(fromBinary.Count(), 2);
    EXPECT_TRUE(fromBinary.UseFilter());
    EXPECT_EQ(fromBinary.Part(0)->FilterMask(), QStringLiteral("*.doc"));
    // The reader must consume exactly what the writer produced, because in an item record the
    // filter records follow one another.
    EXPECT_EQ(stream.Position(), stream.Size());

    // A record that cannot even give its count yields one more empty part.
    TMemoryStream empty;
    TFilter_3 fromEmpty;
    fromEmpty.LoadBinary(empty);
    EXPECT_EQ(fromEmpty.Count(), 2);
}

TEST(LegacyFilter, DisplayFilters)
{
    // COUNT_INCLUDE gives how many D_INCLUDE_<n> sections are read, and USE_INCLUDE_FILTER=1
    // switches the filter on.
    const TMemIniFile ini = IniFromText("[D]\nCOUNT_INCLUDE=2\nUSE_INCLUDE_FILTER=1\n"
                                        "[D_INCLUDE_0]\nUSE_MASK=yes\nMASK=*.a\n"
                                        "[D_INCLUDE_1]\nUSE_MASK=yes\nMASK=*.b\n");
    TFilter_3 filter;
    filter.LoadDisplayIncludeFilters(ini, QStringLiteral("D"));
    ASSERT_EQ(filter.Count(), 2);
    EXPECT_TRUE(filter.UseFilter());
    EXPECT_EQ(filter.Part(1)->FilterMask(), QStringLiteral("*.b"));

    TFilter_3 excludes;
    // With no exclude keys present, the exclude load leaves one part and the filter off.
    excludes.LoadDisplayExcludeFilters(ini, QStringLiteral("D"));
    EXPECT_EQ(excludes.Count(), 1);
    EXPECT_FALSE(excludes.UseFilter());

    TMemIniFile out;
    // Display filters are saved only as numbered part sections, with no main section for the
    // count.
    filter.SaveDisplayFilters(out, QStringLiteral("E"));
    QStringList sections;
    out.ReadSections(sections);
    EXPECT_EQ(sections, QStringList({"E_0", "E_1"}));
}

TEST(LegacyFilter, ConversionNamesPartsAfterTheirLegacyIndex)
{
    TFilter_3 legacy; // off: the parts it gives are inactive
    // The fresh part at index 0 stays empty. The three added parts are legacy indices 1 to 3, and
    // those are the numbers the converted names carry.
    TFilterPart_3 *sized = legacy.Add();
    sized->SetUseSize(true);
    sized->SetSizeOperator(opGt);
    sized->SetSizeUnit(suKilo);
    sized->SetSize(2048);
    TFilterPart_3 *odd = legacy.Add();
    odd->SetUseSize(true);
    odd->SetSizeUnit(suKilo);
    odd->SetSize(1500);
    TFilterPart_3 *folders = legacy.Add();
    folders->SetUseMask(true);
    folders->SetUseMaskOnFolder(true);
    folders->SetFilterMask(QStringLiteral("a*|b*"));
    folders->SetUseDate(true);
    folders->SetDateOperator(opLs);
    folders->Date().SetCategory(dtOneWeekAgo);

    TFilter current;
    // The converted parts come out as exclude parts and the empty legacy part is left out, so
    // three remain.
    legacy.RetrieveFilter(current, false);
    ASSERT_EQ(current.Count(), 3);
    EXPECT_EQ(current.Part(0)->Name(), QStringLiteral("Imported filter part(1)"));
    EXPECT_FALSE(current.Part(0)->IsInclude());
    for (int i = 0; i < current.Count(); ++i)
        EXPECT_FALSE(current.Part(i)->Active()) << "a switched-off legacy filter excludes nothing";
    // The byte limits stay the same: whole units keep the unit, others become
    // bytes.
    EXPECT_EQ(current.Part(0)->FileSize(), 2);
    EXPECT_EQ(current.Part(0)->FileSizeUnit(), suKilo);
    // 2048 bytes is exactly 2 KBytes. 1500 is not a multiple of 1024, so it stays 1500 in bytes.
    EXPECT_EQ(current.Part(1)->FileSize(), 1500);
    EXPECT_EQ(current.Part(1)->FileSizeUnit(), suBytes);

    const TFilterPart *converted = current.Part(2);
    EXPECT_EQ(converted->Name(), QStringLiteral("Imported filter part(3)"));
    // A mask used on folders becomes a folder mask and not a file mask, and its bars become
    // CRLF-terminated lines.
    EXPECT_TRUE(converted->UseFolderMask());
    EXPECT_FALSE(converted->UseFileMask());
    EXPECT_EQ(converted->FolderMask(), QStringLiteral("a*\r\nb*\r\n"));
    // A single comparison keeps comparing with the legacy part's date.
    EXPECT_EQ(converted->StartDate().Category(), dtOneWeekAgo);

    // Once the legacy filter is switched on, every converted part is active.
    legacy.SetUseFilter(true);
    TFilter active;
    legacy.RetrieveFilter(active, true);
    ASSERT_EQ(active.Count(), 3);
    for (int i = 0; i < active.Count(); ++i)
        EXPECT_TRUE(active.Part(i)->Active());
}

// --- legacy override item ---------------------------------------------------------

TEST(LegacyOverrideItem, LoadsConvertsAndMatches)
{
    const TMemIniFile ini = IniFromText("[SOURCES]\nOVERRIDE1_2=C:\\Data\\Docs\n"
                                        "[INCLUDE FILTER1_2]\nUSE_FILTER=yes\nNUM_FILTER_PARTS=1\n"
                                        "[INCLUDE FILTER1_2_0]\nUSE_MASK=yes\nMASK=*.doc|*.txt\n"
                                        "[EXCLUDE FILTER1_2]\nUSE_FILTER=yes\nNUM_FILTER_PARTS=1\n"
                                        "[EXCLUDE FILTER1_2_0]\nUSE_MASK=yes\nMASK=~*\n");
    TOverrideItem_3 item;
    // The numbers 1 and 2 select the key OVERRIDE1_2 and the sections INCLUDE FILTER1_2 and
    // EXCLUDE FILTER1_2. With the last argument true, FileName puts a fixed prefix ahead of the
    // stored path.
    item.Load(ini, 1, 2, true);
    EXPECT_EQ(item.FileName(), QStringLiteral("<Outlook Express>\\C:\\Data\\Docs"));
    EXPECT_TRUE(item.HasEffectiveFilters());

    const win::FILETIME zero;
    // A file matches when an include mask accepts it and no exclude mask does. a.xls fails the
    // include masks, and ~a.doc is excluded by "~*".
    auto matches = [&](const char *p_pFile) {
        return item.MatchFilter(QString::fromLatin1(p_pFile), zero, zero, zero, {}, 0, false);
    };
    EXPECT_TRUE(matches("C:\\Data\\Docs\\a.doc"));
    EXPECT_FALSE(matches("C:\\Data\\Docs\\a.xls"));
    EXPECT_FALSE(matches("C:\\Data\\Docs\\~a.doc"));
    TFileInfo info;
    info.SetFileName(QStringLiteral("C:\\Data\\Docs\\b.txt"));
    EXPECT_TRUE(item.MatchFilter(info, false));

    TOverrideItem current;
    // Conversion gives one filter with the include part first and the exclude part second.
    // MatchFilterOvr, given C:\Data, keeps the same decisions.
    item.RetrieveFilter(current);
    EXPECT_EQ(current.FileName(), item.FileName());
    ASSERT_EQ(current.Filter().Count(), 2);
    EXPECT_TRUE(current.Filter().IsIncludePart(0));
    EXPECT_FALSE(current.Filter().IsIncludePart(1));
    EXPECT_TRUE(current.MatchFilterOvr(QStringLiteral("C:\\Data\\Docs\\a.doc"), zero, zero, zero, {}, 0,
                                       QStringLiteral("C:\\Data"), false));
    EXPECT_FALSE(current.MatchFilterOvr(QStringLiteral("C:\\Data\\Docs\\~a.doc"), zero, zero, zero, {}, 0,
                                        QStringLiteral("C:\\Data"), false));

    TMemIniFile out;
    // Saving under 3 and 4 renames every key and section to those numbers, and the exclude
    // sections are written before the include ones.
    item.Save(out, 3, 4);
    EXPECT_EQ(out.ReadString("SOURCES", "OVERRIDE3_4", QString()), item.FileName());
    QStringList sections;
    out.ReadSections(sections);
    EXPECT_EQ(sections, QStringList({"SOURCES", "EXCLUDE FILTER3_4", "EXCLUDE FILTER3_4_0", "INCLUDE FILTER3_4",
                                     "INCLUDE FILTER3_4_0"}));

    TMemoryStream stream;
    // The binary form stores the name as it stands, so a load with false returns the prefixed name
    // unchanged.
    item.SaveBinary(stream, 1, 1);
    stream.SetPosition(0);
    TOverrideItem_3 fromBinary;
    fromBinary.LoadBinary(stream, 1, 1, false);
    EXPECT_EQ(fromBinary.FileName(), item.FileName());
    EXPECT_EQ(fromBinary.ExcludeFilter().Part(0)->FilterMask(), QStringLiteral("~*"));
    EXPECT_EQ(fromBinary.IncludeFilter().Part(0)->FilterMask(), QStringLiteral("*.doc|*.txt"));
}

// An exclude filter of three mask parts, cut anywhere, must not come back as
// a filter of fewer parts: the files the missing part excluded would be backed
// up. Every cut raises; a stream too short to hold the filter's count is the
// one record that reads as "no parts" (one more empty part).
TEST(LegacyOverrideItem, RecordCutAnywhereRaisesInsteadOfLosingParts)
{
    TOverrideItem_3 item;
    item.SetFileName(QStringLiteral("C:\\Data"));
    TFilter_3 &exclude = item.ExcludeFilter();
    exclude.SetUseFilter(true);
    int index = 0;
    for (const char *mask : {"*.tmp", "*.bak", "*.log"}) {
        // A fresh filter already has part 0, so the first mask goes there and the others into
        // added parts, giving three.
        TFilterPart_3 *part = index++ == 0 ? exclude.Part(0) : exclude.Add();
        part->SetUseMask(true);
        part->SetFilterMask(QString::fromLatin1(mask));
    }
    // The include filter accepts everything, so only the exclude masks decide in the checks below.
    item.IncludeFilter().Part(0)->SetUseMask(true);
    item.IncludeFilter().Part(0)->SetFilterMask(QStringLiteral("*"));

    TMemoryStream stream;
    item.SaveBinary(stream, 1, 1);
    QByteArray bytes(static_cast<int>(stream.Size()), '\0');
    stream.SetPosition(0);
    stream.ReadBuffer(bytes.data(), bytes.size());

    const win::FILETIME zero;
    TMemoryStream whole;
    whole.WriteBuffer(bytes.constData(), bytes.size());
    whole.SetPosition(0);
    TOverrideItem_3 back;
    back.LoadBinary(whole, 1, 1, false);
    EXPECT_EQ(back.ExcludeFilter().Count(), 3);
    EXPECT_FALSE(back.MatchFilter(QStringLiteral("C:\\Data\\run.log"), zero, zero, zero, {}, 0, false));
    EXPECT_TRUE(back.MatchFilter(QStringLiteral("C:\\Data\\run.txt"), zero, zero, zero, {}, 0, false));

    // The exclude filter's record follows the name's length and bytes.
    const int excludeStart = 4 + 7;
    // The 11 is a four-byte length plus the seven characters of C:\Data. Saving the exclude filter
    // alone gives its record size, which marks where it ends inside the item record.
    TMemoryStream excludeRecord;
    exclude.SaveBinary(excludeRecord);
    const int excludeEnd = excludeStart + static_cast<int>(excludeRecord.Size());
    // Every proper prefix of the item record, starting with the empty one, must raise EReadError.
    for (int cut = 0; cut < bytes.size(); ++cut) {
        TMemoryStream itemStream;
        itemStream.WriteBuffer(bytes.constData(), cut);
        itemStream.SetPosition(0);
        TOverrideItem_3 cutItem;
        EXPECT_THROW(cutItem.LoadBinary(itemStream, 1, 1, false), EReadError) << "item cut at " << cut;

        // Cuts before the exclude record begins say nothing about the filter reader alone.
        if (cut < excludeStart)
            continue;
        TMemoryStream filterStream;
        filterStream.WriteBuffer(bytes.constData() + excludeStart, cut - excludeStart);
        filterStream.SetPosition(0);
        TFilter_3 cutFilter;
        // Fewer than four bytes cannot hold the part count; this reads as no parts and yields two.
        // Any longer cut up to the record's end must raise. Cuts past its end are not checked,
        // because the filter record is then whole.
        if (cut - excludeStart < 4) {
            cutFilter.LoadBinary(filterStream);
            EXPECT_EQ(cutFilter.Count(), 2) << "filter cut at " << cut - excludeStart;
        } else if (cut < excludeEnd) {
            EXPECT_THROW(cutFilter.LoadBinary(filterStream), EReadError) << "filter cut at " << cut - excludeStart;
        }
    }
}

} // namespace
