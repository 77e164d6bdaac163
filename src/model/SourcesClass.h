#pragma once
// What a backup job takes: root paths (sources), each with the paths below
// it that are left out (exclude items) and the paths below it that carry a
// filter of their own (override items). The source list is kept sorted and
// free of duplicates; it persists in the INI section "SOURCES" and reads
// the override items of older jobs through their legacy form.
//
// Many operations compare paths in a normal form: a trailing "\" added,
// then upper-cased. A path lies at or below another when the other's normal
// form is a prefix of its own (so C:\AB does not lie below C:\A).

#include "common/FileNameUtilities.h"
#include "model/FilterClass.h"
#include "platform/Lists.h"
#include "platform/MemIniFile.h"

#include <QString>

#include <memory>
#include <vector>

class TAbstractCustomSources;
class TFileInfo;

// A path with its own filter, applying to that path and everything under it.
class TOverrideItem : public TObject
{
public:
    // Empty path, empty filter.
    TOverrideItem();
    ~TOverrideItem() override;
    TOverrideItem(const TOverrideItem &) = delete;
    TOverrideItem &operator=(const TOverrideItem &) = delete;

    // From another override item: path and filter. Any other source raises
    // EConvertError.
    virtual void Assign(const TObject *p_Source);

    // The path from "OVERRIDE<n>_<j>" of "SOURCES" ("<Outlook Express>\" in
    // front with p_bOutlookExpress), the filter from section
    // "FILTER<n>_<j>", appended to its parts.
    void Load(const TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo, bool p_bOutlookExpress);
    void Save(TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo) const;

    bool MatchFilterOvr(const TFileInfo &p_Info, const QString &p_strSrcPath, bool p_bIsFolder) const;
    bool MatchFilterOvr(const QString &p_strFileName, const win::FILETIME &p_Created,
                        const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified, TCvFileAttributes p_Attr,
                        int64_t p_nSize, const QString &p_strSrcPath, bool p_bIsFolder) const;
    bool HasEffectiveFilters() const { return f_objFilter->IsEffective(); }
    // Same path (case-insensitive) and equal filters.
    bool IsEqualWith(const TOverrideItem &p_Other) const;
    // The indented path, then the filter's description indented further.
    void GetDescription(const TGetStrProc &p_Proc, const QString &p_strIndent) const;

    const QString &FileName() const { return f_strFileName; }
    void SetFileName(const QString &p_strValue) { f_strFileName = p_strValue; }
    TFilter &Filter() const { return *f_objFilter; }
    // Copies the given filter into the own one; nothing clears it.
    void SetFilter(const TFilter *p_Filter);

private:
    QString f_strFileName;
    std::unique_ptr<TFilter> f_objFilter;
};

using TOverrideList = std::vector<std::unique_ptr<TOverrideItem>>;

class TSources : public TObject
{
public:
    TSources();
    ~TSources() override;
    TSources(const TSources &) = delete;
    TSources &operator=(const TSources &) = delete;

    int Count() const { return f_sources.Count(); }
    int RootCount() const { return Count(); }
    const TStringList &Sources() const { return f_sources; }
    TAbstractCustomSources *CustomSources() const { return f_CustomSources; }
    // The provider is not owned.
    void SetCustomSources(TAbstractCustomSources *p_Provider) { f_CustomSources = p_Provider; }
    // The exclude list of a source; nothing for an invalid index.
    TStringList *ExcludeItems(int p_nIndex) const;
    // The override list of a source; an invalid index raises EListError.
    TOverrideList &OverrideItems(int p_nIndex) const;
    // The path of a source; an invalid index raises EListError.
    QString Strings(int p_nIndex) const { return f_sources.Strings(p_nIndex); }
    int BestMatchingIndex(const QString &p_strPath) const { return GetBestMatching(p_strPath); }

    void Clear();
    // With p_bCheckDuplicates, -1 when the path is a source or lies below
    // one. Otherwise the index of the new source, or of the source that is
    // already the same path ignoring case.
    int AddSource(const QString &p_strPath, bool p_bCheckDuplicates);
    void RemoveSource(int p_nIndex);

    // Replaces the items at and below the path by the path itself.
    void AddExcludeItem(int p_nIndex, const QString &p_strPath);
    // Deletes the items that are the path or lie below it.
    void RemoveExcludeItem(int p_nIndex, const QString &p_strPath);
    void RemoveExcludeItemExact(int p_nIndex, const QString &p_strPath);
    // Appends the exclude items of every source.
    void AddExcludeItems(TStringList &p_List) const;

    // The source's override list takes ownership.
    void AddOverrideItem(int p_nIndex, std::unique_ptr<TOverrideItem> p_Item);
    void CopyOverrideItems(int p_nIndex, const TOverrideList &p_Items);
    // Deletes every override item of the source for the same path.
    void RemoveOverride(int p_nIndex, const QString &p_strPath);

    // How the path relates to the first exclude item of the source related
    // to it: teEqual (it is the item), teLess (the item lies below it),
    // teGreater (it lies below the item); teNone when none is related.
    TPathRelation GetExcludePath(int p_nIndex, const QString &p_strPath) const;
    // The path is excluded or lies inside an excluded path (an empty path
    // counts as excluded).
    bool IsExcludePath(const QString &p_strPath) const;
    bool ExistsExcludedSources() const;
    bool ExistsOverrideSources() const;

    // The override item of the source covering the path (the longest one
    // when several do); nothing when none does or the index is invalid.
    TOverrideItem *GetOverrideItem(int p_nIndex, const QString &p_strPath) const;
    // The first override item for the same path; the index must be valid.
    TOverrideItem *GetOverrideItemExact(int p_nIndex, const QString &p_strPath) const;
    bool IsOverrideItemExact(int p_nIndex, const QString &p_strPath) const;
    bool IsOverridePath(int p_nIndex, const QString &p_strPath) const
    {
        return GetOverrideItem(p_nIndex, p_strPath) != nullptr;
    }

    // The first source at or above the path; -1 for an empty path or none.
    int SourceIndex(const QString &p_strPath) const;
    bool IsSourcePath(const QString &p_strPath) const { return SourceIndex(p_strPath) != -1; }
    bool IsSourcePathExact(const QString &p_strPath) const;
    // Some source is the path or lies below it.
    bool PossibleSource(const QString &p_strPath) const;
    // The sources whose relation to the path is in the set, each with a
    // TInteger of its index as the line's object, which the caller owns.
    void GetFilteredSources(const QString &p_strPath, TStringList &p_Target, TPathRelations p_Relations) const;
    // The source sharing the most leading components with the path (-1 for
    // none), with the component counts of the last source compared, of the
    // path and of the best match.
    int GetBestMatchingIndex(const QString &p_strPath, int &v_nSrcCount, int &v_nPathCount,
                             int &v_nCommonCount) const;
    int GetBestMatching(const QString &p_strPath) const;
    // Adds the path's name to the list when its parent folder is an exclude
    // item of the best-matching source.
    void AddExcludedSubItems(const QString &p_strPath, TStringList &p_List) const;
    // Keeps only the exclude items at or below the folder.
    void RemoveRedundantExcludePathsFromSrc(const QString &p_strFolder, int p_nIndex);
    // Keeps only the items inside the source and drops those inside another
    // item.
    void RemoveInvalidExcludePathsFromSrc(int p_nIndex);
    void RemoveInvalidExcludePaths();

    // From another source list; any other source raises EConvertError. The
    // provider is not copied.
    virtual void Assign(const TObject *p_Source);
    bool IsEqualWith(const TSources &p_Other) const;
    bool SourcePathIsEqualWith(const TSources &p_Other, int p_nOtherIndex, int p_nIndex) const;
    bool SourcePathExists(const TSources &p_Other, int p_nOtherIndex) const;

    // p_bLegacy: the document was written by the older generation of the
    // backup product.
    void Load(const TMemIniFile &p_Ini, bool p_bLegacy);
    // Reads an INI file; the file is only read.
    void Load(const QString &p_strFileName, bool p_bLegacy);
    void LoadFromString(const QString &p_strIniText, bool p_bLegacy);
    void Save(TMemIniFile &p_Ini) const;
    void Save(const QString &p_strFileName) const;

    // A readable listing of the sources, their location kinds and their
    // exclude items.
    void GetSourcesDescription(const TGetStrProc &p_Proc, const QString &p_strIndent,
                               const QString &p_strGlobalIndent) const;

private:
    class TSourceRecord;
    TSourceRecord *Record(int p_nIndex) const;
    TSourceRecord *RecordOrNull(int p_nIndex) const;

    TStringList f_sources;
    TAbstractCustomSources *f_CustomSources = nullptr;
};
