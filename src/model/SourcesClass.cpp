/*
 * Keeps the sources of a job as a sorted, case-insensitive path list without duplicates, where
 * each path owns a record with its exclude paths and its override items. An override item pairs a
 * path with a current filter. Load reads the SOURCES section of an INI file, turns legacy override
 * items into current ones through TOverrideItem_3, and ends by pruning exclude paths. Save writes
 * the same keys back, numbered from 1. Most queries compare paths in a normal form with a trailing
 * "\" and upper-case ASCII letters, so "c:\data" and "C:\DATA\" count as one path.
 */
#include "model/SourcesClass.h"

#include "model/AbstractCustomSources.h"
#include "model/FilterClass_3.h"
#include "platform/PathUtils.h"
#include "services/BckTags.h"
#include "services/FileTypes.h"
#include "services/IntegerWraper.h"
#include "services/SourcesClass_3.h"

#include <algorithm>

namespace {

// The keys are built by appending numbers. ROOTLINES holds the root count and ROOTLINES1 the first
// root. EXCLUDEITEMS1 and OVERRIDEITEMS1 hold that root's counts, and EXCLUDEITEMS1_2 and
// OVERRIDE1_2 hold its second items. The filter of override item 1_2 sits in section FILTER1_2.
const QString kSection = QStringLiteral("SOURCES");
const QString kKeyRootLines = QStringLiteral("ROOTLINES");
const QString kKeyExcludeItems = QStringLiteral("EXCLUDEITEMS");
const QString kKeyOverrideItems = QStringLiteral("OVERRIDEITEMS");
const QString kKeyOverride = QStringLiteral("OVERRIDE");
const QString kFilterSection = QStringLiteral("FILTER");

// Pseudo-source names that stand for a whole group of roots; the GUID identifies the Outlook
// Express custom source type.
const QString kOutlookExpress = QStringLiteral("<Outlook Express>");
const QString kOutlookExpressId = QStringLiteral("{F0564FA0-A794-4782-8098-CE7B51D1DAD1}");
const QString kRegistries = QStringLiteral("<Registries>");
const QString kVirtualFiles = QStringLiteral("<Virtual Files>");

// Shown to the user; a translation replaces it.
const QString kStrExcluded = QStringLiteral("Excluded:");

// Source 2, item 3 gives "2_3".
QString ItemSuffix(int p_nSrcNo, int p_nItemNo)
{
    return QString::number(p_nSrcNo) + QLatin1Char('_') + QString::number(p_nItemNo);
}

// Trailing "\" added, ASCII letters upper-cased.
QString NormalForm(const QString &p_strPath)
{
    QString text = win::IncludeTrailingPathDelimiter(p_strPath);
    // Only a to z change, so "c:\Data" becomes "C:\DATA\" while non-ASCII letters keep their case.
    for (QChar &c : text)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 0x20);
    return text;
}

bool SamePathNF(const QString &p_strPath1, const QString &p_strPath2)
{
    return NormalForm(p_strPath1) == NormalForm(p_strPath2);
}

// p_strPath is p_strRoot or lies below it.
bool IsAtOrBelow(const QString &p_strPath, const QString &p_strRoot)
{
    // The trailing "\" keeps siblings apart: "C:\Database" gives "C:\DATABASE\", which does not
    // start with "C:\DATA\", while "c:\data\sub" does.
    return NormalForm(p_strPath).startsWith(NormalForm(p_strRoot));
}

// Adding a path that the list already holds, in any case, leaves the list unchanged.
void PrepareExcludeList(TStringList &p_List)
{
    p_List.SetSorted(true);
    p_List.SetCaseSensitive(false);
    p_List.SetDuplicates(dupIgnore);
}

} // namespace

// --- TOverrideItem -----------------------------------------------------------

TOverrideItem::TOverrideItem() : f_objFilter(std::make_unique<TFilter>()) {}

TOverrideItem::~TOverrideItem() = default;

void TOverrideItem::SetFilter(const TFilter *p_Filter)
{
    // A null filter clears the item's filter instead of copying one.
    if (p_Filter)
        f_objFilter->Assign(p_Filter);
    else
        f_objFilter->ClearFilter();
}

void TOverrideItem::Assign(const TObject *p_Object)
{
    // Any source that is not an override item goes to RaiseAssignError; assigning an item to
    // itself copies nothing.
    const auto *source = dynamic_cast<const TOverrideItem *>(p_Object);
    if (!source)
        RaiseAssignError(p_Object, this);
    if (source == this)
        return;
    f_strFileName = source->f_strFileName;
    f_objFilter->Assign(source->f_objFilter.get());
}

void TOverrideItem::Load(const TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo, bool p_bOutlookExpress)
{
    // Item j of source n reads key OVERRIDEn_j of SOURCES and section FILTERn_j. For Outlook
    // Express the prefix goes in front of the stored path.
    const QString suffix = ItemSuffix(p_nSrcNo, p_nItemNo);
    f_strFileName = p_Ini.ReadString(kSection, kKeyOverride + suffix, QString());
    if (p_bOutlookExpress)
        f_strFileName.prepend(kOutlookExpress + QLatin1Char('\\'));
    f_objFilter->Load(p_Ini, kFilterSection + suffix);
}

void TOverrideItem::Save(TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo) const
{
    const QString suffix = ItemSuffix(p_nSrcNo, p_nItemNo);
    // The path is written as held, including any "<Outlook Express>\" prefix added on load.
    p_Ini.WriteString(kSection, kKeyOverride + suffix, f_strFileName);
    f_objFilter->Save(p_Ini, kFilterSection + suffix);
}

bool TOverrideItem::MatchFilterOvr(const TFileInfo &p_Info, const QString &p_strSrcPath, bool p_bIsFolder) const
{
    return f_objFilter->MatchFilter(p_Info, p_strSrcPath, p_bIsFolder);
}

bool TOverrideItem::MatchFilterOvr(const QString &p_strFileName, const win::FILETIME &p_Created,
                                   const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                                   TCvFileAttributes p_Attr, int64_t p_nSize, const QString &p_strSrcPath,
                                   bool p_bIsFolder) const
{
    return MatchFilterData(*f_objFilter, p_strFileName, p_Created, p_Accessed, p_Modified, p_Attr, p_nSize,
                           p_strSrcPath, p_bIsFolder);
}

bool TOverrideItem::IsEqualWith(const TOverrideItem &p_Other) const
{
    // Paths are compared with SameTextUpper, and filters with their own IsEqualWith.
    return SameTextUpper(f_strFileName, p_Other.f_strFileName) && f_objFilter->IsEqualWith(*p_Other.f_objFilter);
}

void TOverrideItem::GetDescription(const TGetStrProc &p_Proc, const QString &p_strIndent) const
{
    if (!p_Proc)
        return;
    p_Proc(p_strIndent + f_strFileName);
    // The filter lines are indented four spaces more than the path line above them.
    f_objFilter->GenerateFiltersDescription(p_Proc, p_strIndent + QString(4, QLatin1Char(' ')));
}

// --- TSources ----------------------------------------------------------------

// What one source carries: its exclude items (sorted, case-insensitive,
// without duplicates) and its override items in insertion order.
class TSources::TSourceRecord : public TObject
{
public:
    // The exclude list is set up at creation, so every record dedupes and sorts its exclude paths
    // the same way.
    TSourceRecord() { PrepareExcludeList(lstExclude); }

    TStringList lstExclude;
    TOverrideList lstOverride;
};

TSources::TSources()
{
    // Because the list is sorted, indexes follow path order rather than insertion order, and
    // adding a source can shift the index of every later one. The list owns the records, which go
    // away with Delete and Clear.
    f_sources.SetSorted(true);
    f_sources.SetCaseSensitive(false);
    f_sources.SetDuplicates(dupIgnore);
    f_sources.SetOwnsObjects(true);
}

TSources::~TSources() = default;

TSources::TSourceRecord *TSources::Record(int p_nIndex) const
{
    // Record raises on a bad index; RecordOrNull returns null instead. Callers pick whichever one
    // fits the case they need.
    if (p_nIndex < 0 || p_nIndex >= Count())
        RaiseListIndexError(p_nIndex);
    return static_cast<TSourceRecord *>(f_sources.Objects(p_nIndex));
}

TSources::TSourceRecord *TSources::RecordOrNull(int p_nIndex) const
{
    if (p_nIndex < 0 || p_nIndex >= Count())
        return nullptr;
    return static_cast<TSourceRecord *>(f_sources.Objects(p_nIndex));
}

TStringList *TSources::ExcludeItems(int p_nIndex) const
{
    // A bad index gives null rather than raising.
    TSourceRecord *record = RecordOrNull(p_nIndex);
    return record ? &record->lstExclude : nullptr;
}

TOverrideList &TSources::OverrideItems(int p_nIndex) const
{
    return Record(p_nIndex)->lstOverride;
}

void TSources::Clear()
{
    f_sources.Clear();
}

int TSources::AddSource(const QString &p_strPath, bool p_bCheckDuplicates)
{
    // With the check on, a path that IsSourcePath reports returns -1 and nothing is added. Without
    // it, an existing equal path returns its index.
    if (p_bCheckDuplicates && IsSourcePath(p_strPath))
        return -1;
    int index = -1;
    if (f_sources.Find(p_strPath, index))
        return index;
    // The index returned is the new sorted position.
    return f_sources.AddObject(p_strPath, new TSourceRecord);
}

void TSources::RemoveSource(int p_nIndex)
{
    // Called only to raise on a bad index before Delete runs.
    Record(p_nIndex);
    f_sources.Delete(p_nIndex);
}

void TSources::AddExcludeItem(int p_nIndex, const QString &p_strPath)
{
    // Any item at or below the new path is removed first, so the new path replaces what it covers.
    // With "C:\A\B" and "C:\A\C" present, adding "C:\A" leaves only "C:\A".
    RemoveExcludeItem(p_nIndex, p_strPath);
    if (TSourceRecord *record = RecordOrNull(p_nIndex))
        record->lstExclude.Add(p_strPath);
}

void TSources::RemoveExcludeItem(int p_nIndex, const QString &p_strPath)
{
    TSourceRecord *record = RecordOrNull(p_nIndex);
    if (!record)
        return;
    // The loop runs backwards so that a deletion does not skip the next entry.
    for (int i = record->lstExclude.Count() - 1; i >= 0; --i)
        if (IsAtOrBelow(record->lstExclude.Strings(i), p_strPath))
            record->lstExclude.Delete(i);
}

void TSources::RemoveExcludeItemExact(int p_nIndex, const QString &p_strPath)
{
    TSourceRecord *record = RecordOrNull(p_nIndex);
    if (!record)
        return;
    const int index = record->lstExclude.IndexOf(p_strPath);
    if (index >= 0)
        record->lstExclude.Delete(index);
}

void TSources::AddExcludeItems(TStringList &p_List) const
{
    for (int i = 0; i < Count(); ++i) {
        // Items are gathered from every source in index order; any dedupe or sort comes from
        // p_List's own settings.
        const TStringList &items = RecordOrNull(i)->lstExclude;
        for (int j = 0; j < items.Count(); ++j)
            p_List.Add(items.Strings(j));
    }
}

void TSources::AddOverrideItem(int p_nIndex, std::unique_ptr<TOverrideItem> p_Item)
{
    // Raises on a bad index even when the item is null. A null item is dropped; otherwise the
    // record takes ownership.
    TSourceRecord *record = Record(p_nIndex);
    if (p_Item)
        record->lstOverride.push_back(std::move(p_Item));
}

void TSources::CopyOverrideItems(int p_nIndex, const TOverrideList &p_Items)
{
    TSourceRecord *record = Record(p_nIndex);
    for (const auto &item : p_Items) {
        // Each item is copied through Assign, so the record never shares items with p_Items.
        auto copy = std::make_unique<TOverrideItem>();
        copy->Assign(item.get());
        record->lstOverride.push_back(std::move(copy));
    }
}

void TSources::RemoveOverride(int p_nIndex, const QString &p_strPath)
{
    TOverrideList &items = Record(p_nIndex)->lstOverride;
    // Removes every item whose path matches, not only the first.
    std::erase_if(items, [&p_strPath](const auto &item) { return SamePath(item->FileName(), p_strPath, true); });
}

TPathRelation TSources::GetExcludePath(int p_nIndex, const QString &p_strPath) const
{
    const TSourceRecord *record = RecordOrNull(p_nIndex);
    if (!record)
        return teNone;
    // The answer is the relation to the first exclude path, in list order, that gives anything
    // other than teNone.
    const QString path = NormalForm(p_strPath);
    for (int i = 0; i < record->lstExclude.Count(); ++i) {
        const TPathRelation relation = GetPathRelation(path, NormalForm(record->lstExclude.Strings(i)), false);
        if (relation != teNone)
            return relation;
    }
    return teNone;
}

bool TSources::IsExcludePath(const QString &p_strPath) const
{
    // An empty path always counts as excluded.
    if (p_strPath.isEmpty())
        return true;
    for (int i = 0; i < Count(); ++i) {
        const TPathRelation relation = GetExcludePath(i, p_strPath);
        // Only teEqual and teGreater count as excluded, for any source.
        if (relation == teEqual || relation == teGreater)
            return true;
    }
    return false;
}

bool TSources::ExistsExcludedSources() const
{
    for (int i = 0; i < Count(); ++i)
        if (RecordOrNull(i)->lstExclude.Count() > 0)
            return true;
    return false;
}

bool TSources::ExistsOverrideSources() const
{
    for (int i = 0; i < Count(); ++i)
        if (!RecordOrNull(i)->lstOverride.empty())
            return true;
    return false;
}

TOverrideItem *TSources::GetOverrideItem(int p_nIndex, const QString &p_strPath) const
{
    const TSourceRecord *record = RecordOrNull(p_nIndex);
    if (!record)
        return nullptr;
    // Picks the most specific item that covers the path: the longest path wins, and on a tie the
    // first one. With items "C:\A" and "C:\A\B", the path "C:\A\B\f.txt" gets "C:\A\B".
    TOverrideItem *best = nullptr;
    for (const auto &item : record->lstOverride) {
        if (!IsAtOrBelow(p_strPath, item->FileName()))
            continue;
        if (!best || item->FileName().size() > best->FileName().size())
            best = item.get();
    }
    return best;
}

TOverrideItem *TSources::GetOverrideItemExact(int p_nIndex, const QString &p_strPath) const
{
    for (const auto &item : Record(p_nIndex)->lstOverride)
        if (SamePathNF(item->FileName(), p_strPath))
            return item.get();
    return nullptr;
}

bool TSources::IsOverrideItemExact(int p_nIndex, const QString &p_strPath) const
{
    // A list with no sources answers false, but with sources a bad index still raises in
    // GetOverrideItemExact.
    if (Count() == 0)
        return false;
    return GetOverrideItemExact(p_nIndex, p_strPath) != nullptr;
}

int TSources::SourceIndex(const QString &p_strPath) const
{
    if (p_strPath.isEmpty())
        return -1;
    // Returns the first source, in sorted order, that holds the path; an empty path gives -1.
    for (int i = 0; i < Count(); ++i)
        if (IsAtOrBelow(p_strPath, f_sources.Strings(i)))
            return i;
    return -1;
}

bool TSources::IsSourcePathExact(const QString &p_strPath) const
{
    for (int i = 0; i < Count(); ++i)
        if (SamePathNF(f_sources.Strings(i), p_strPath))
            return true;
    return false;
}

bool TSources::PossibleSource(const QString &p_strPath) const
{
    // Checks the other direction from SourceIndex: true when some source equals p_strPath or lies
    // below it.
    for (int i = 0; i < Count(); ++i)
        if (IsAtOrBelow(f_sources.Strings(i), p_strPath))
            return true;
    return false;
}

void TSources::GetFilteredSources(const QString &p_strPath, TStringList &p_Target, TPathRelations p_Relations) const
{
    p_Target.Clear();
    for (int i = 0; i < Count(); ++i) {
        const QString source = f_sources.Strings(i);
        const TPathRelation relation = GetPathRelation(p_strPath, source, true);
        // p_Relations is a bit set with one bit per relation value. Each match carries its source
        // index as a TInteger object.
        if (p_Relations & (1u << relation))
            p_Target.AddObject(source, new TInteger(i));
    }
}

int TSources::GetBestMatchingIndex(const QString &p_strPath, int &v_nSrcCount, int &v_nPathCount,
                                   int &v_nCommonCount) const
{
    v_nSrcCount = 0;
    v_nPathCount = 0;
    v_nCommonCount = 0;
    // The counts are reset first, so callers always receive fresh values.
    return FindBestMatchingPath(f_sources.ToStringList(), p_strPath, v_nSrcCount, v_nPathCount, v_nCommonCount);
}

int TSources::GetBestMatching(const QString &p_strPath) const
{
    int srcCount = 0;
    int pathCount = 0;
    int commonCount = 0;
    return GetBestMatchingIndex(p_strPath, srcCount, pathCount, commonCount);
}

void TSources::AddExcludedSubItems(const QString &p_strPath, TStringList &p_List) const
{
    const TSourceRecord *record = RecordOrNull(GetBestMatching(p_strPath));
    if (!record)
        return;
    // For "C:\A\B\" the trailing "\" is dropped, leaving parent "C:\A\" and name "B". The name is
    // added once for each exclude item equal to that parent.
    const QString path = win::ExcludeTrailingPathDelimiter(p_strPath);
    const QString parent = win::ExtractFilePath(path);
    const QString name = win::ExtractFileName(path);
    for (int i = 0; i < record->lstExclude.Count(); ++i)
        if (GetPathRelation(record->lstExclude.Strings(i), parent, true) == teEqual)
            p_List.Add(name);
}

void TSources::RemoveRedundantExcludePathsFromSrc(const QString &p_strFolder, int p_nIndex)
{
    TSourceRecord *record = RecordOrNull(p_nIndex);
    if (!record)
        return;
    // Both sides get a trailing "\", so the relation compares folder forms. The loop runs
    // backwards because it deletes.
    const QString folder = win::IncludeTrailingPathDelimiter(p_strFolder);
    TStringList &items = record->lstExclude;
    for (int i = items.Count() - 1; i >= 0; --i) {
        const TPathRelation relation =
            GetPathRelation(folder, win::IncludeTrailingPathDelimiter(items.Strings(i)), true);
        // Only items whose relation to the folder is neither teGreater nor teNone survive.
        if (relation == teGreater || relation == teNone)
            items.Delete(i);
    }
}

void TSources::RemoveInvalidExcludePathsFromSrc(int p_nIndex)
{
    TSourceRecord *record = RecordOrNull(p_nIndex);
    if (!record)
        return;
    // Items are first checked against the source's own path; after that, any later item lying
    // strictly below an earlier one is removed.
    RemoveRedundantExcludePathsFromSrc(f_sources.Strings(p_nIndex), p_nIndex);
    TStringList &items = record->lstExclude;
    for (int i = 0; i < items.Count(); ++i) {
        const QString parent = NormalForm(items.Strings(i));
        for (int j = items.Count() - 1; j > i; --j) {
            const QString item = NormalForm(items.Strings(j));
            // The length test spares an equal path. "C:\A\B" is removed after "C:\A", since
            // "C:\A\B\" is longer and starts with "C:\A\".
            if (item.size() > parent.size() && item.startsWith(parent))
                items.Delete(j);
        }
    }
}

void TSources::RemoveInvalidExcludePaths()
{
    for (int i = 0; i < Count(); ++i)
        RemoveInvalidExcludePathsFromSrc(i);
}

void TSources::Assign(const TObject *p_Object)
{
    const auto *source = dynamic_cast<const TSources *>(p_Object);
    if (!source)
        RaiseAssignError(p_Object, this);
    if (source == this)
        return;
    Clear();
    for (int i = 0; i < source->Count(); ++i) {
        const QString path = source->f_sources.Strings(i);
        // The target is emptied first and the source holds no duplicates, so every path lands in a
        // fresh record.
        const int index = AddSource(path, false);
        TSourceRecord *target = Record(index);
        const TSourceRecord *from = source->RecordOrNull(i);
        const QString root = win::IncludeTrailingPathDelimiter(path);
        for (int j = 0; j < from->lstExclude.Count(); ++j) {
            const QString item = from->lstExclude.Strings(j);
            // Only exclude paths at or below their source's root are copied; others are dropped.
            if (win::IncludeTrailingPathDelimiter(item).startsWith(root, Qt::CaseInsensitive))
                target->lstExclude.Add(item);
        }
        CopyOverrideItems(index, from->lstOverride);
    }
}

bool TSources::IsEqualWith(const TSources &p_Other) const
{
    if (Count() != p_Other.Count())
        return false;
    // Pairing by index is enough because both lists sort their paths the same way.
    for (int i = 0; i < Count(); ++i)
        if (!SourcePathIsEqualWith(p_Other, i, i))
            return false;
    return true;
}

bool TSources::SourcePathIsEqualWith(const TSources &p_Other, int p_nOtherIndex, int p_nIndex) const
{
    // Equality needs the same path, the same exclude paths in the same order, and equal override
    // items in the same order.
    if (!SameTextUpper(p_Other.Strings(p_nOtherIndex), Strings(p_nIndex)))
        return false;
    const TSourceRecord *mine = Record(p_nIndex);
    const TSourceRecord *theirs = p_Other.Record(p_nOtherIndex);
    if (mine->lstExclude.Count() != theirs->lstExclude.Count())
        return false;
    for (int i = 0; i < mine->lstExclude.Count(); ++i)
        if (!SameTextUpper(mine->lstExclude.Strings(i), theirs->lstExclude.Strings(i)))
            return false;
    if (mine->lstOverride.size() != theirs->lstOverride.size())
        return false;
    for (size_t i = 0; i < mine->lstOverride.size(); ++i)
        if (!mine->lstOverride[i]->IsEqualWith(*theirs->lstOverride[i]))
            return false;
    return true;
}

bool TSources::SourcePathExists(const TSources &p_Other, int p_nOtherIndex) const
{
    const QString path = p_Other.Strings(p_nOtherIndex);
    for (int i = 0; i < Count(); ++i)
        if (SamePathNF(f_sources.Strings(i), path))
            return SourcePathIsEqualWith(p_Other, p_nOtherIndex, i);
    return false;
}

void TSources::Load(const TMemIniFile &p_Ini, bool p_bLegacy)
{
    Clear();
    // A file without the ROOTLINES key is read as if it held two roots.
    const int32_t rootCount = p_Ini.ReadInteger(kSection, kKeyRootLines, 2);

    // A legacy Outlook Express job puts every root into one "<Outlook Express>" source, created
    // before the loop.
    const bool outlookExpress =
        p_bLegacy && f_CustomSources && f_CustomSources->GetSourceTypeId() == kOutlookExpressId;
    int outlookIndex = -1;
    if (outlookExpress)
        outlookIndex = AddSource(kOutlookExpress, true);
    // Only a custom source provider can fold registry tags and virtual files into their
    // pseudo-sources.
    const bool tagProvider = f_CustomSources && f_CustomSources->GetCustomSourcesType() != cstNone;

    auto expandTags = [](const QString &p_strPath) {
        QString expanded = p_strPath;
        ExpandPathTags(p_strPath, expanded);
        return expanded;
    };

    // The counts in the file decide nothing by themselves: only the lines
    // and sections it holds are read, so a count far beyond them costs no
    // time or memory. A line the count leaves out is still ignored.
    QStringList keys;
    p_Ini.ReadSection(kSection, keys);
    QStringList sections;
    p_Ini.ReadSections(sections);
    const QString overrideSection = p_bLegacy ? QStringLiteral("INCLUDE FILTER") : kFilterSection;
    // Root numbers come from the ROOTLINESn keys present, up to the count, so a gap in the
    // numbering is simply skipped.
    for (const int32_t n : filtercond::NumberedNames(keys, kKeyRootLines, 1, rootCount)) {
        const QString path = expandTags(p_Ini.ReadString(kSection, kKeyRootLines + QString::number(n), QString()));
        if (path.isEmpty())
            continue;

        int index = -1;
        if (outlookExpress) {
            index = outlookIndex;
        } else {
            // A registry tag or a virtual file adds only its pseudo-source; that root's exclude
            // and override items are not read.
            if (tagProvider) {
                if (f_CustomSources->IsRegistryTag(path)) {
                    AddSource(kRegistries, true);
                    continue;
                }
                if (f_CustomSources->IsVirtualFile(path, false)) {
                    AddSource(kVirtualFiles, true);
                    continue;
                }
            }
            index = AddSource(path, true);
            // A root that AddSource reports as a duplicate is skipped, together with its items.
            if (index == -1)
                continue;
        }

        // Every root of an Outlook Express job feeds the one source, so its
        // items add up rather than replace each other.
        TSourceRecord *record = Record(index);
        const int32_t excludeCount = p_Ini.ReadInteger(kSection, kKeyExcludeItems + QString::number(n), 0);
        const QString itemPrefix = QString::number(n) + QLatin1Char('_');
        // Exclude items are numbered per root, as EXCLUDEITEMSn_i, and land in the record's
        // sorted, deduped list.
        for (const int32_t i : filtercond::NumberedNames(keys, kKeyExcludeItems + itemPrefix, 1, excludeCount)) {
            QString item = expandTags(p_Ini.ReadString(kSection, kKeyExcludeItems + ItemSuffix(n, i), QString()));
            if (outlookExpress)
                item.prepend(kOutlookExpress + QLatin1Char('\\'));
            record->lstExclude.Add(item);
        }

        const int32_t overrideCount = p_Ini.ReadInteger(kSection, kKeyOverrideItems + QString::number(n), 0);
        // An override item is its path line or its filter sections.
        QList<int32_t> overrides = filtercond::NumberedNames(keys, kKeyOverride + itemPrefix, 1, overrideCount);
        // Legacy jobs keep the include filter in INCLUDE FILTERn_j and may also have EXCLUDE
        // FILTERn_j, so all three name patterns count.
        overrides << filtercond::NumberedNames(sections, overrideSection + itemPrefix, 1, overrideCount);
        if (p_bLegacy)
            overrides << filtercond::NumberedNames(sections, QStringLiteral("EXCLUDE FILTER") + itemPrefix, 1,
                                                   overrideCount);
        // Sorting and removing repeats makes each item number load once, however many of its keys
        // and sections exist.
        std::sort(overrides.begin(), overrides.end());
        overrides.erase(std::unique(overrides.begin(), overrides.end()), overrides.end());
        for (const int32_t j : overrides) {
            auto item = std::make_unique<TOverrideItem>();
            // A legacy item is read into TOverrideItem_3 and converted, so only its parts with
            // conditions reach the new filter.
            if (p_bLegacy) {
                TOverrideItem_3 legacy;
                legacy.Load(p_Ini, n, j, outlookExpress);
                legacy.RetrieveFilter(*item);
            } else {
                item->Load(p_Ini, n, j, outlookExpress);
            }
            // An item whose filter ends with no parts is dropped.
            if (item->Filter().Count() > 0)
                record->lstOverride.push_back(std::move(item));
        }
    }
    // Pruning runs after all roots are read, so an exclude path outside its source, or below
    // another exclude path, is removed.
    RemoveInvalidExcludePaths();
}

void TSources::Load(const QString &p_strFileName, bool p_bLegacy)
{
    const TMemIniFile ini(p_strFileName);
    Load(ini, p_bLegacy);
}

void TSources::LoadFromString(const QString &p_strIniText, bool p_bLegacy)
{
    TStringList lines;
    // The text is split into lines and handed to an in-memory INI file, so no file is touched.
    lines.SetText(p_strIniText);
    TMemIniFile ini;
    ini.SetStrings(lines.ToStringList());
    Load(ini, p_bLegacy);
}

void TSources::Save(TMemIniFile &p_Ini) const
{
    // Counts are written from the current lists, and every number starts at 1.
    p_Ini.WriteInteger(kSection, kKeyRootLines, Count());
    for (int i = 0; i < Count(); ++i) {
        const int n = i + 1;
        const QString path = f_sources.Strings(i);
        // The long form of the path is stored when ToLongPathName gives one; otherwise the path is
        // stored as held.
        const QString longPath = ToLongPathName(path);
        p_Ini.WriteString(kSection, kKeyRootLines + QString::number(n), longPath.isEmpty() ? path : longPath);

        const TSourceRecord *record = RecordOrNull(i);
        p_Ini.WriteInteger(kSection, kKeyExcludeItems + QString::number(n), record->lstExclude.Count());
        for (int j = 0; j < record->lstExclude.Count(); ++j)
            p_Ini.WriteString(kSection, kKeyExcludeItems + ItemSuffix(n, j + 1), record->lstExclude.Strings(j));

        p_Ini.WriteInteger(kSection, kKeyOverrideItems + QString::number(n),
                           static_cast<int32_t>(record->lstOverride.size()));
        for (size_t j = 0; j < record->lstOverride.size(); ++j)
            record->lstOverride[j]->Save(p_Ini, n, static_cast<int>(j + 1));
    }
}

void TSources::Save(const QString &p_strFileName) const
{
    TMemIniFile ini(p_strFileName);
    Save(ini);
    // Save(ini) changes only memory; UpdateFile writes the result to disk.
    ini.UpdateFile();
}

void TSources::GetSourcesDescription(const TGetStrProc &p_Proc, const QString &p_strIndent,
                                     const QString &p_strGlobalIndent) const
{
    if (!p_Proc)
        return;
    for (int i = 0; i < Count(); ++i) {
        const QString path = f_sources.Strings(i);
        p_Proc(p_strGlobalIndent + path);
        // Each source gives its path, then its location kind in brackets. Only sources with
        // exclude paths add an "Excluded:" heading and one line per path.
        p_Proc(p_strGlobalIndent + QLatin1Char('[') + GetLocationKindName(GetPathLocationKind(path), false) +
               QLatin1Char(']'));
        const TStringList &items = RecordOrNull(i)->lstExclude;
        if (items.Count() == 0)
            continue;
        p_Proc(p_strGlobalIndent + p_strGlobalIndent + kStrExcluded);
        for (int j = 0; j < items.Count(); ++j)
            p_Proc(p_strGlobalIndent + p_strIndent + items.Strings(j));
    }
}
