/*
 * Tests TSources, the list of backup sources with exclude and override items for each source,
 * through its public calls only. Each test builds a fresh TSources, then either adds sources and
 * items or loads an INI text, and checks the resulting lists, lookups and path relations. Loading
 * takes a flag that selects the older job layout with INCLUDE FILTER sections. A TFakeProvider
 * attached with SetCustomSources before loading lets that path map provider tags. The small
 * helpers turn lists into QStringList so a whole list compares in one expectation.
 */
#include "model/AbstractCustomSources.h"
#include "model/FilterClass_3.h"
#include "model/SourcesClass.h"
#include "platform/Stream.h"
#include "services/BckTags.h"
#include "services/IntegerWraper.h"

#include <gtest/gtest.h>

namespace {

// Flattens the source list to a QStringList so a whole sorted list can be checked with one
// EXPECT_EQ.
QStringList SourcePaths(const TSources &p_Sources)
{
    return p_Sources.Sources().ToStringList();
}

// The index must name an existing source, because ExcludeItems answers nullptr for any other index
// and this helper dereferences the result directly.
QStringList Excludes(const TSources &p_Sources, int p_nIndex)
{
    return p_Sources.ExcludeItems(p_nIndex)->ToStringList();
}

// A provider whose answers the tests set.
class TFakeProvider : public TAbstractCustomSources
{
public:
    // Returned by GetSourceTypeId; the legacy test sets it to a type ID that makes the loader
    // merge all roots into one source.
    QString strTypeId;
    // Answered by GetCustomSourcesType; no test changes it.
    TCustomSourcesType Type = cstCustom;
    // Counted and indexed by GetRegistryCount and GetRegistryTag; the loader treats a tag listed
    // here as a registry root.
    QStringList lstRegistryTags;
    QStringList lstVirtualFiles;

    QString GetSourceTypeName() override { return QStringLiteral("fake"); }
    int32_t GetSourceCount() override { return 0; }
    QString GetSourceTag(int32_t) override { return {}; }
    int32_t GetRegistryCount() override { return static_cast<int32_t>(lstRegistryTags.size()); }
    // QStringList::value answers an empty string for an index out of range instead of failing.
    QString GetRegistryTag(int32_t p_nIndex) override { return lstRegistryTags.value(p_nIndex); }
    bool IsRegistryFile(const QString &) override { return false; }
    TCustomSourcesType GetCustomSourcesType() override { return Type; }
    bool IntIsVirtualFolder(const QString &) override { return false; }
    // Only tags in lstVirtualFiles count as virtual files, while every folder query answers false.
    bool IntIsVirtualFile(const QString &p_strTag) override { return lstVirtualFiles.contains(p_strTag); }
    bool IntIsVirtualRootFolder(const QString &) override { return false; }
    // Expansion gives back the tag unchanged, so loaded paths keep their written form.
    QString IntExpandSourceTag(const QString &p_strTag, bool) override { return p_strTag; }
    QString GetSourceTypeId() override { return strTypeId; }
    QString GetProdName() override { return {}; }
    TSources *GetSources() override { return &Sources(); }
    QString CreateRegFilesForTag(const QString &, const QString &, bool) override { return {}; }
    bool TagHasChildNodes(const QString &) override { return false; }
    QStringList GetChildrenTags(const QString &) override { return {}; }
    QStringList GetSourceTags() override { return {}; }
};

TEST(Sources, AddSourceKeepsASortedListWithoutDuplicates)
{
    TSources sources;
    // AddSource answers the index where the path lands in the sorted list: D:\x goes to 0, then
    // C:\y sorts before it, then C:\Data sorts before both.
    EXPECT_EQ(sources.AddSource(QStringLiteral("D:\\x"), true), 0);
    EXPECT_EQ(sources.AddSource(QStringLiteral("C:\\y"), true), 0);
    EXPECT_EQ(sources.AddSource(QStringLiteral("C:\\Data"), true), 0);
    EXPECT_EQ(SourcePaths(sources), QStringList({"C:\\Data", "C:\\y", "D:\\x"}));
    // With the check on, a path below an existing source, compared ignoring case, is refused with
    // -1.
    EXPECT_EQ(sources.AddSource(QStringLiteral("c:\\data\\sub"), true), -1);
    // A duplicate written in other letters answers the index of the existing entry and adds
    // nothing, so the count stays at 3.
    EXPECT_EQ(sources.AddSource(QStringLiteral("c:\\DATA"), false), 0);
    EXPECT_EQ(sources.Count(), 3);
    // Without the check a path below a source is a source of its own.
    EXPECT_EQ(sources.AddSource(QStringLiteral("C:\\Data\\Sub"), false), 1);
    // Lookup ignores case and answers the first containing source in sorted order, which is
    // C:\Data at 0 and not the deeper C:\Data\Sub at 1.
    EXPECT_EQ(sources.SourceIndex(QStringLiteral("C:\\DATA\\SUB\\f.txt")), 0);
    // The prefix must end at a separator, so C:\DataX is not below C:\Data.
    EXPECT_EQ(sources.SourceIndex(QStringLiteral("C:\\DataX")), -1);
    EXPECT_EQ(sources.SourceIndex(QString()), -1);
    EXPECT_TRUE(sources.PossibleSource(QStringLiteral("C:\\")));
    EXPECT_FALSE(sources.PossibleSource(QStringLiteral("E:\\")));
    // Exact matching ignores case and a trailing backslash.
    EXPECT_TRUE(sources.IsSourcePathExact(QStringLiteral("c:\\y\\")));
    // Indexes out of range throw EListError in RemoveSource, where four sources give the indexes 0
    // to 3, and in OverrideItems, but ExcludeItems answers nullptr.
    EXPECT_THROW(sources.RemoveSource(4), EListError);
    EXPECT_THROW(sources.OverrideItems(-1), EListError);
    EXPECT_EQ(sources.ExcludeItems(9), nullptr);
}

TEST(Sources, ExcludeItems)
{
    TSources sources;
    // AddSource answers 0 here, the index of the only source, and the later calls use it.
    const int data = sources.AddSource(QStringLiteral("C:\\Data"), true);
    sources.AddExcludeItem(data, QStringLiteral("C:\\Data\\Tmp\\Old"));
    sources.AddExcludeItem(data, QStringLiteral("C:\\Data\\Tmp2"));
    // The same path in other letters replaces the item; a folder replaces
    // the items below it.
    sources.AddExcludeItem(data, QStringLiteral("c:\\data\\tmp2"));
    // Tracing the four calls: Tmp\Old and Tmp2 are added, the lower-case tmp2 replaces Tmp2, then
    // Tmp replaces Tmp\Old below it, which leaves two items in case-insensitive order.
    sources.AddExcludeItem(data, QStringLiteral("C:\\Data\\Tmp"));
    EXPECT_EQ(Excludes(sources, data), QStringList({"C:\\Data\\Tmp", "c:\\data\\tmp2"}));

    // A path matches when it equals an exclude item, ignoring case, or lies below one at a
    // separator; the source itself and the partial name Tm do not match, and an empty path counts
    // as excluded.
    EXPECT_TRUE(sources.IsExcludePath(QStringLiteral("C:\\Data\\Tmp\\x.txt")));
    EXPECT_TRUE(sources.IsExcludePath(QStringLiteral("c:\\data\\tmp")));
    EXPECT_FALSE(sources.IsExcludePath(QStringLiteral("C:\\Data")));
    EXPECT_FALSE(sources.IsExcludePath(QStringLiteral("C:\\Data\\Tm")));
    EXPECT_TRUE(sources.IsExcludePath(QString()));
    // The relation says how the path stands to the exclude items: teLess when it lies above one,
    // teGreater when it lies below one, and teNone when it is unrelated.
    EXPECT_EQ(sources.GetExcludePath(data, QStringLiteral("C:\\Data")), teLess);
    EXPECT_EQ(sources.GetExcludePath(data, QStringLiteral("C:\\Data\\Tmp\\a")), teGreater);
    EXPECT_EQ(sources.GetExcludePath(data, QStringLiteral("D:\\")), teNone);
    EXPECT_TRUE(sources.ExistsExcludedSources());

    TStringList names;
    // For a path below an exclude item the list receives its last part, here inner.
    sources.AddExcludedSubItems(QStringLiteral("C:\\Data\\Tmp\\inner"), names);
    EXPECT_EQ(names.ToStringList(), QStringList({"inner"}));

    // The exact removal needs the full path, in any letter case; the plain removal given the
    // source path takes every item at or below it, so Tmp goes too.
    sources.RemoveExcludeItemExact(data, QStringLiteral("c:\\DATA\\tmp2"));
    sources.RemoveExcludeItem(data, QStringLiteral("C:\\Data"));
    EXPECT_TRUE(Excludes(sources, data).isEmpty());
}

TEST(Sources, OverrideItemsCoverTheirPathAndBelow)
{
    TSources sources;
    const int data = sources.AddSource(QStringLiteral("C:\\Data"), true);
    // Each item gets one filter part with the mask *.doc, since an override item without filter
    // parts is dropped on loading.
    auto add = [&](const char *p_pPath) {
        auto item = std::make_unique<TOverrideItem>();
        item->SetFileName(QString::fromLatin1(p_pPath));
        item->Filter().Add()->StringToFileMask(QStringLiteral("*.doc"));
        sources.AddOverrideItem(data, std::move(item));
    };
    // The deeper item is added first, so the lookups show that nesting and not the order of adding
    // picks the item.
    add("C:\\Data\\A\\B");
    add("C:\\Data\\A");
    // The nearest enclosing item wins: a file under A\B gets the B item, and a path only under A
    // gets the A item.
    EXPECT_EQ(sources.GetOverrideItem(data, QStringLiteral("C:\\Data\\A\\B\\c.txt"))->FileName(),
              QStringLiteral("C:\\Data\\A\\B"));
    EXPECT_EQ(sources.GetOverrideItem(data, QStringLiteral("C:\\Data\\A\\x"))->FileName(),
              QStringLiteral("C:\\Data\\A"));
    // AB shares a prefix with A but not at a separator, so no item applies; an unknown source
    // index also answers nullptr.
    EXPECT_EQ(sources.GetOverrideItem(data, QStringLiteral("C:\\Data\\AB")), nullptr);
    EXPECT_EQ(sources.GetOverrideItem(7, QStringLiteral("C:\\Data\\A")), nullptr);
    // Exact matching ignores case and the trailing backslash, and the source path itself is no
    // override item.
    EXPECT_TRUE(sources.IsOverrideItemExact(data, QStringLiteral("c:\\data\\a\\")));
    EXPECT_FALSE(sources.IsOverrideItemExact(data, QStringLiteral("C:\\Data")));
    // Only the exact item A goes while A\B below it stays, hence one item left.
    sources.RemoveOverride(data, QStringLiteral("c:\\data\\a"));
    EXPECT_EQ(sources.OverrideItems(data).size(), 1u);
    EXPECT_TRUE(sources.ExistsOverrideSources());
}

TEST(Sources, SaveAndLoadRoundTripAndDropInvalidItems)
{
    TSources sources;
    const int data = sources.AddSource(QStringLiteral("C:\\Data"), true);
    sources.AddExcludeItem(data, QStringLiteral("C:\\Data\\Tmp"));
    auto item = std::make_unique<TOverrideItem>();
    item->SetFileName(QStringLiteral("C:\\Data\\Docs"));
    item->Filter().Add()->StringToFileMask(QStringLiteral("*.doc"));
    sources.AddOverrideItem(data, std::move(item));
    sources.AddSource(QStringLiteral("D:\\x"), true);

    TMemIniFile ini;
    // Keys are numbered from 1: ROOTLINES holds the source count, EXCLUDEITEMS1_1 and OVERRIDE1_1
    // hold the first items of the first source, and each override's filter goes to its own section
    // FILTER1_1.
    sources.Save(ini);
    EXPECT_EQ(ini.ReadString("SOURCES", "ROOTLINES", QString()), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString("SOURCES", "EXCLUDEITEMS1_1", QString()), QStringLiteral("C:\\Data\\Tmp"));
    EXPECT_EQ(ini.ReadString("SOURCES", "OVERRIDE1_1", QString()), QStringLiteral("C:\\Data\\Docs"));
    EXPECT_EQ(ini.ReadString("FILTER1_1", "FILTERS_COUNT", QString()), QStringLiteral("1"));

    TSources back;
    // The flag false selects the current layout; the legacy tests pass true.
    back.Load(ini, false);
    EXPECT_TRUE(back.IsEqualWith(sources));

    // Items outside the source, or inside another item, are dropped on
    // loading; so is an override item without filter parts.
    TSources loaded;
    loaded.LoadFromString(QStringLiteral("[SOURCES]\nROOTLINES1=C:\\Data\n"
                                         "EXCLUDEITEMS1=3\nEXCLUDEITEMS1_1=C:\\Data\\Tmp\n"
                                         "EXCLUDEITEMS1_2=C:\\Data\\Tmp\\Old\nEXCLUDEITEMS1_3=D:\\Other\n"
                                         "OVERRIDEITEMS1=1\nOVERRIDE1_1=C:\\Data\\X\n"
                                         "[FILTER1_1]\nFILTERS_COUNT=0\n"),
                          false);
    EXPECT_EQ(SourcePaths(loaded), QStringList({"C:\\Data"}));
    // Of the three exclude lines only Tmp survives, because Tmp\Old lies inside it and D:\Other
    // lies outside the source.
    EXPECT_EQ(Excludes(loaded, 0), QStringList({"C:\\Data\\Tmp"}));
    EXPECT_TRUE(loaded.OverrideItems(0).empty());

    TSources noRoots;
    // With neither a ROOTLINES count nor ROOTLINES1, the list holds E:\Two alone.
    noRoots.LoadFromString(QStringLiteral("[SOURCES]\nROOTLINES2=E:\\Two\nROOTLINES3=E:\\Three\n"), false);
    EXPECT_EQ(SourcePaths(noRoots), QStringList({"E:\\Two"}));
}

TEST(Sources, CountsBeyondWhatTheFileHoldsCostNothing)
{
    // Each count asks for 2^31 - 1 entries of a file of a few lines: a
    // loader that walks the count instead of the file never finishes, one
    // that allocates by it runs out of memory.
    const QString strMax = QString::number(INT32_MAX);
    TSources current;
    // The expected results are those of the same file with true counts, because each section holds
    // one entry against a count of INT32_MAX.
    current.LoadFromString(QStringLiteral("[SOURCES]\nROOTLINES=%1\nROOTLINES1=C:\\Data\n"
                                          "EXCLUDEITEMS1=%1\nEXCLUDEITEMS1_1=C:\\Data\\Tmp\n"
                                          "OVERRIDEITEMS1=%1\nOVERRIDE1_1=C:\\Data\\Docs\n"
                                          "[FILTER1_1]\nFILTERS_COUNT=%1\n"
                                          "[FILTER1_1_0]\nUSE_FILE_MASK=yes\nFILE_MASKS=*.doc\n")
                               .arg(strMax),
                           false);
    EXPECT_EQ(SourcePaths(current), QStringList({"C:\\Data"}));
    EXPECT_EQ(Excludes(current, 0), QStringList({"C:\\Data\\Tmp"}));
    ASSERT_EQ(current.OverrideItems(0).size(), 1u);
    // Filter part sections are numbered from 0, so FILTER1_1_0 holds the first and only part.
    EXPECT_EQ(current.OverrideItems(0)[0]->Filter().Count(), 1);

    TSources legacy;
    // The legacy layout names the filter INCLUDE FILTER1_1 with NUM_FILTER_PARTS and a MASK key,
    // and is read with the flag true.
    legacy.LoadFromString(QStringLiteral("[SOURCES]\nROOTLINES=%1\nROOTLINES1=C:\\Data\n"
                                         "OVERRIDEITEMS1=%1\nOVERRIDE1_1=C:\\Data\\Docs\n"
                                         "[INCLUDE FILTER1_1]\nUSE_FILTER=yes\nNUM_FILTER_PARTS=%1\n"
                                         "[INCLUDE FILTER1_1_0]\nUSE_MASK=yes\nMASK=*.doc\n")
                              .arg(strMax),
                          true);
    ASSERT_EQ(legacy.OverrideItems(0).size(), 1u);
    EXPECT_EQ(legacy.OverrideItems(0)[0]->Filter().Count(), 1);

    // The filters on their own, with the 30-byte file that once made 400,000
    // parts, and the legacy display and binary forms.
    TFilter filter;
    // The count names parts that have no sections, so no part is made.
    filter.LoadFromString(QStringLiteral("[F]\nFILTERS_COUNT=400000\n"), QStringLiteral("F"));
    EXPECT_EQ(filter.Count(), 0);
    TMemIniFile ini;
    ini.SetStrings({QStringLiteral("[F]"), QStringLiteral("COUNT_INCLUDE=") + strMax});
    TFilter_3 display;
    // The display form still gives a single part rather than one for each counted entry.
    display.LoadDisplayIncludeFilters(ini, QStringLiteral("F"));
    EXPECT_EQ(display.Count(), 1);
    TMemoryStream stream;
    // The stream holds two int32 values, the first of them INT32_MAX, followed by one saved part.
    for (const int32_t value : {INT32_MAX, 1})
        WriteStreamInt(&stream, value);
    TFilterPart_3().SaveBinary(stream);
    // Rewinds so that LoadBinary reads from the first value.
    stream.Seek(0, soBeginning);
    TFilter_3 binary;
    EXPECT_THROW(binary.LoadBinary(stream), EReadError) << "the count names parts the stream lacks";
}

TEST(Sources, LegacyJobsConvertOverridesAndMapProviderTags)
{
    TFakeProvider provider;
    // The provider knows <Reg> as a registry tag and <VFile> as a virtual file.
    provider.lstRegistryTags = {QStringLiteral("<Reg>")};
    provider.lstVirtualFiles = {QStringLiteral("<VFile>")};
    TSources sources;
    // The provider must be attached before loading, because the loader asks it about the tags it
    // reads.
    sources.SetCustomSources(&provider);
    const QString text = QStringLiteral("[SOURCES]\nROOTLINES=4\nROOTLINES1=C:\\Data\nROOTLINES2=<Reg>\n"
                                        "ROOTLINES3=<VFile>\nROOTLINES4=C:\\Data\\Below\n"
                                        "OVERRIDEITEMS1=2\nOVERRIDE1_1=C:\\Data\\Docs\nOVERRIDE1_2=C:\\Data\\None\n"
                                        "[INCLUDE FILTER1_1]\nUSE_FILTER=yes\nNUM_FILTER_PARTS=1\n"
                                        "[INCLUDE FILTER1_1_0]\nUSE_MASK=yes\nMASK=*.doc\n");
    sources.LoadFromString(text, true);
    // Four roots give three: <Reg> and <VFile> become group names, C:\Data\Below is dropped
    // because it lies inside C:\Data, and names beginning with < sort first.
    EXPECT_EQ(SourcePaths(sources), QStringList({"<Registries>", "<Virtual Files>", "C:\\Data"}));
    // C:\Data, which is ROOTLINES1 in the file, sits at index 2 after sorting, so its overrides
    // are read there.
    const TOverrideList &items = sources.OverrideItems(2);
    ASSERT_EQ(items.size(), 1u); // the item whose legacy filters are empty is dropped
    // Converted parts are named by their position in the legacy section, counted from 0.
    EXPECT_EQ(items[0]->Filter().Part(0)->Name(), QStringLiteral("Imported filter part(0)"));

    // Outlook Express jobs put every root's items into one source.
    provider.strTypeId = QStringLiteral("{F0564FA0-A794-4782-8098-CE7B51D1DAD1}");
    TSources outlook;
    outlook.SetCustomSources(&provider);
    outlook.LoadFromString(QStringLiteral("[SOURCES]\nROOTLINES=2\nROOTLINES1=Store1\nROOTLINES2=Store2\n"
                                          "EXCLUDEITEMS1=1\nEXCLUDEITEMS1_1=Inbox\n"
                                          "EXCLUDEITEMS2=1\nEXCLUDEITEMS2_1=Sent\n"),
                           true);
    EXPECT_EQ(SourcePaths(outlook), QStringList({"<Outlook Express>"}));
    // The exclude items of every root are rewritten below the name of the single merged source.
    EXPECT_EQ(Excludes(outlook, 0), QStringList({"<Outlook Express>\\Inbox", "<Outlook Express>\\Sent"}));
}

TEST(Sources, EqualityAssignAndQueries)
{
    TSources a;
    const int ia = a.AddSource(QStringLiteral("C:\\Data"), true);
    a.AddExcludeItem(ia, QStringLiteral("C:\\Data\\Tmp"));
    TSources b;
    const int ib = b.AddSource(QStringLiteral("C:\\Data"), true);
    b.AddExcludeItem(ib, QStringLiteral("c:\\data\\TMP"));
    // Exclude items compare ignoring case.
    EXPECT_TRUE(a.IsEqualWith(b));
    EXPECT_TRUE(a.SourcePathExists(b, 0));
    b.AddExcludeItem(ib, QStringLiteral("C:\\Data\\More"));
    EXPECT_FALSE(a.IsEqualWith(b));

    TSources copy;
    copy.AddSource(QStringLiteral("Z:\\gone"), true);
    // Assign replaces the earlier Z:\gone source rather than merging, as the equality check shows.
    copy.Assign(&b);
    EXPECT_TRUE(copy.IsEqualWith(b));
    TOverrideItem item;
    // Assigning from an object that is not a TSources throws EConvertError.
    EXPECT_THROW(copy.Assign(&item), EConvertError);

    TStringList filtered;
    // GetFilteredSources attaches a TInteger to each entry, so the list takes ownership of those
    // objects.
    filtered.SetOwnsObjects(true);
    a.AddSource(QStringLiteral("C:\\Data\\X"), false);
    // The mask ORs one bit for each relation; with teEqual and teLess, both C:\Data and C:\Data\X
    // are taken.
    a.GetFilteredSources(QStringLiteral("C:\\Data"), filtered, TPathRelations((1u << teEqual) | (1u << teLess)));
    ASSERT_EQ(filtered.Count(), 2);
    // The attached object holds the source index, which is 1 for C:\Data\X.
    EXPECT_EQ(static_cast<TInteger *>(filtered.Objects(1))->Value(), 1);

    int srcCount = -1, pathCount = -1, common = -1;
    // C:\Data\X\y splits into four parts, C:, Data, X and y; C:\Data\X shares three of them, more
    // than C:\Data does, so index 1 wins.
    EXPECT_EQ(a.GetBestMatchingIndex(QStringLiteral("C:\\Data\\X\\y"), srcCount, pathCount, common), 1);
    EXPECT_EQ(pathCount, 4);
    EXPECT_EQ(common, 3);

    QStringList lines;
    // The callback receives each line; the second argument indents items and the third prefixes
    // every line.
    a.GetSourcesDescription([&lines](const QString &p_strLine) { lines << p_strLine; }, QStringLiteral("  "),
                            QStringLiteral(">"));
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral(">C:\\Data"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral(">[")));
    // The Excluded heading carries the prefix twice, while item lines carry the prefix and the
    // indent.
    EXPECT_EQ(lines[2], QStringLiteral(">>Excluded:"));
    EXPECT_EQ(lines[3], QStringLiteral(">  C:\\Data\\Tmp"));
}

} // namespace
