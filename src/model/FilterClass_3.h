#pragma once
// The filters and override items of jobs written by the older generation of
// the backup product, which are still read, written and converted.
//
// A legacy part has one mask list that applies either to file names or to
// whole paths, one date condition (a single date, or an interval), a size
// limit kept in bytes and an attribute condition. A legacy filter is an
// on/off switch with an ordered list of parts, any of which may accept a
// file; it always holds at least one part. A legacy override item holds a
// path with an include and an exclude filter and converts into a current
// override item.
//
// All three persist as INI sections and as little-endian binary records.

#include "common/FileUtils.h"
#include "common/SharedTypes.h"
#include "platform/Lists.h"
#include "platform/MemIniFile.h"
#include "platform/Stream.h"
#include "services/GeneralizedDate.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class TFileInfo;
class TFilter;
class TFilterPart;
class TOverrideItem;

// The comparison-type texts and reading rule of the current filters.
QString LegacyComparisonTypeToStr(TComparisonType p_Type);
TComparisonType StrToLegacyComparisonType(const QString &p_strValue);
// "bytes", "KBytes", "MBytes", "GBytes".
QString LegacySizeUnitToStr(TSizeUnit p_Unit);
// The unit whose text equals the trimmed input ignoring case; suBytes when
// none does.
TSizeUnit StrToLegacySizeUnit(const QString &p_strValue);

class TFilterPart_3 : public TObject
{
public:
    // Size of the fixed part of the binary record.
    static constexpr int kBinaryRecordSize = 23;

    TFilterPart_3();
    ~TFilterPart_3() override;
    TFilterPart_3(const TFilterPart_3 &) = delete;
    TFilterPart_3 &operator=(const TFilterPart_3 &) = delete;

    // From another legacy part; any other source raises EConvertError.
    virtual void Assign(const TObject *p_Source);
    // Fresh dates, no masks, every condition off; the quick-set index stays.
    void Clear();
    // No date, size, mask or attribute condition on.
    bool IsEmpty() const;

    void Load(const TMemIniFile &p_Ini, const QString &p_strSection);
    void Save(TMemIniFile &p_Ini, const QString &p_strSection) const;
    // Reads the section of an INI file; the file is only read.
    void Load(const QString &p_strFileName, const QString &p_strSection);
    void Save(const QString &p_strFileName, const QString &p_strSection) const;
    // The 23-byte record and its four texts; a short record raises
    // EReadError.
    void LoadBinary(TStream &p_Stream);
    void SaveBinary(TStream &p_Stream) const;

    int AddNameFilter(const QString &p_strMask);
    // Fills a current filter part with this part's conditions.
    void RetriveFilterPart(TFilterPart &p_Part) const;

    // Whether the part accepts the file (a part without conditions accepts
    // every file). A folder is judged by the masks when they apply to whole
    // paths, and is otherwise given p_bDefaultFolderResult.
    bool Accepts(const QString &p_strFileName, const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                 const win::FILETIME &p_Modified, TCvFileAttributes p_Attr, int64_t p_nSize, bool p_bIsFolder,
                 bool p_bDefaultFolderResult) const;

    // Masks joined with "|", empty lines included. Writing splits at every
    // "|" but a final one, dropping empty and repeated pieces.
    QString FilterMask() const;
    void SetFilterMask(const QString &p_strValue);
    // Masks as lines, each followed by CR LF.
    QString MaskText() const;
    void SetMaskText(const QString &p_strValue);
    QString NameFilter(int p_nIndex) const;
    int NameFilterCount() const { return static_cast<int>(f_FilterMask.size()); }

    // The size in the display unit with a decimal fraction, and back.
    QString SizeStr() const;
    void SetSizeStr(const QString &p_strValue);

    TComparisonOperator DateOperator() const { return f_DateOperator; }
    void SetDateOperator(TComparisonOperator p_Value) { f_DateOperator = p_Value; }
    TComparisonType DateCmpType() const { return f_DateCmpType; }
    void SetDateCmpType(TComparisonType p_Value) { f_DateCmpType = p_Value; }
    TGeneralDate &Date() const { return *f_date; }
    TGeneralDate &StartDate() const { return *f_StartDate; }
    TGeneralDate &EndDate() const { return *f_EndDate; }
    TSizeUnit SizeUnit() const { return f_SizeUnit; }
    void SetSizeUnit(TSizeUnit p_Value) { f_SizeUnit = p_Value; }
    TComparisonOperator SizeOperator() const { return f_SizeOperator; }
    void SetSizeOperator(TComparisonOperator p_Value) { f_SizeOperator = p_Value; }
    int64_t Size() const { return f_nSize; }
    void SetSize(int64_t p_nValue) { f_nSize = p_nValue; }
    int32_t QuickSetItemIndex() const { return f_nQuickSetItemIndex; }
    void SetQuickSetItemIndex(int32_t p_nValue) { f_nQuickSetItemIndex = p_nValue; }
    bool UseDate() const { return f_bUseDate; }
    void SetUseDate(bool p_bValue) { f_bUseDate = p_bValue; }
    bool UseSize() const { return f_bUseSize; }
    void SetUseSize(bool p_bValue) { f_bUseSize = p_bValue; }
    bool UseMask() const { return f_bUseMask; }
    void SetUseMask(bool p_bValue) { f_bUseMask = p_bValue; }
    bool UseMaskOnFolder() const { return f_bUseMaskOnFolder; }
    void SetUseMaskOnFolder(bool p_bValue) { f_bUseMaskOnFolder = p_bValue; }
    bool UseFileAttributes() const { return f_bUseFileAttributes; }
    void SetUseFileAttributes(bool p_bValue) { f_bUseFileAttributes = p_bValue; }
    TCvFileAttributes FileAttributes() const { return f_Attributes; }
    void SetFileAttributes(TCvFileAttributes p_Value) { f_Attributes = p_Value; }

    bool Read_Only() const { return f_Attributes.Contains(faReadOnly); }
    void SetRead_Only(bool p_bValue) { SetAttr(faReadOnly, p_bValue); }
    bool Archive() const { return f_Attributes.Contains(faArchive); }
    void SetArchive(bool p_bValue) { SetAttr(faArchive, p_bValue); }
    bool System() const { return f_Attributes.Contains(faSysFile); }
    void SetSystem(bool p_bValue) { SetAttr(faSysFile, p_bValue); }
    bool Hidden() const { return f_Attributes.Contains(faHidden); }
    void SetHidden(bool p_bValue) { SetAttr(faHidden, p_bValue); }

private:
    void SetAttr(TCvFileAttribute p_Attr, bool p_bValue);
    bool MaskHolds(const QString &p_strFileName) const;

    TComparisonOperator f_DateOperator = opNe;
    TComparisonType f_DateCmpType = cpAccesDate;
    std::unique_ptr<TGeneralDate> f_date;
    std::unique_ptr<TGeneralDate> f_StartDate;
    std::unique_ptr<TGeneralDate> f_EndDate;
    QStringList f_FilterMask;
    TSizeUnit f_SizeUnit = suBytes;
    TComparisonOperator f_SizeOperator = opNe;
    int64_t f_nSize = 0;
    int32_t f_nQuickSetItemIndex = 0;
    bool f_bUseDate = false;
    bool f_bUseSize = false;
    bool f_bUseMask = false;
    bool f_bUseMaskOnFolder = false;
    bool f_bUseFileAttributes = false;
    TCvFileAttributes f_Attributes;
};

class TFilter_3 : public TObject
{
public:
    // Switched off, with one empty part.
    TFilter_3();
    ~TFilter_3() override;
    TFilter_3(const TFilter_3 &) = delete;
    TFilter_3 &operator=(const TFilter_3 &) = delete;

    int Count() const { return static_cast<int>(f_ParList.size()); }
    // An index outside the parts raises EListError.
    TFilterPart_3 *Part(int p_nIndex) const;
    // Index of the first part without conditions, -1 when none.
    int IndexToEmptyPart() const;
    bool UseFilter() const { return f_bUseFilter; }
    void SetUseFilter(bool p_bValue) { f_bUseFilter = p_bValue; }

    TFilterPart_3 *Add();
    // Removes the part (and the description line of the same index) unless
    // it is the only one or the index is invalid.
    void DeletePart(int p_nIndex);
    // Down to one part, which is cleared.
    void Clear();
    // From another legacy filter; any other source raises EConvertError.
    virtual void Assign(const TObject *p_Source);
    bool IsEmpty() const;
    bool IsEffective() const { return f_bUseFilter && !IsEmpty(); }

    void Load(const TMemIniFile &p_Ini, const QString &p_strSection);
    void Save(TMemIniFile &p_Ini, const QString &p_strSection);
    // Reads an INI file; the file is only read.
    void Load(const QString &p_strFileName, const QString &p_strSection);
    void Save(const QString &p_strFileName, const QString &p_strSection);
    // A stream without a count gives one more empty part; once a count is
    // read, a part the record lacks in whole or in part raises EReadError.
    void LoadBinary(TStream &p_Stream);
    void SaveBinary(TStream &p_Stream) const;
    void LoadDisplayIncludeFilters(const TMemIniFile &p_Ini, const QString &p_strSection);
    void LoadDisplayExcludeFilters(const TMemIniFile &p_Ini, const QString &p_strSection);
    void SaveDisplayFilters(TMemIniFile &p_Ini, const QString &p_strSection) const;

    // True when the filter is off, otherwise when some part accepts the
    // file. A folder whose masks apply to whole paths gets a trailing "\" in
    // the record's file name.
    virtual bool MatchFileInfo(TFileInfo &p_Info, bool p_bIsFolder, bool p_bDefaultFolderResult) const;
    virtual bool MatchFileData(const QString &p_strFileName, const win::FILETIME &p_Created,
                               const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                               TCvFileAttributes p_Attr, int64_t p_nSize, bool p_bIsFolder,
                               bool p_bDefaultFolderResult) const;
    // True when the filter is off, otherwise when no part accepts the file.
    virtual bool AcceptFileInfo(TFileInfo &p_Info) const;

    // Appends the parts that have conditions to the current filter, named
    // after their index, as include or exclude parts.
    void RetrieveFilter(TFilter &p_Filter, bool p_bInclude) const;

    const QStringList &Description() const { return f_Description; }
    void SetDescription(const QStringList &p_Lines) { f_Description = p_Lines; }

private:
    void LoadDisplayFilters(const TMemIniFile &p_Ini, const QString &p_strSection, const QString &p_strCountKey,
                            const QString &p_strUseKey, const QString &p_strPartInfix);
    // Appends parts 1 to p_nCount - 1 from the sections p_strPrefix + number.
    void LoadFurtherParts(const TMemIniFile &p_Ini, const QString &p_strPrefix, int32_t p_nCount);
    TFilterPart_3 *FirstPart();

    QStringList f_Description;
    std::vector<std::unique_ptr<TFilterPart_3>> f_ParList;
    bool f_bUseFilter = false;
};

class TOverrideItem_3 : public TObject
{
public:
    // Empty path; include filter on, exclude filter off.
    TOverrideItem_3();
    ~TOverrideItem_3() override;
    TOverrideItem_3(const TOverrideItem_3 &) = delete;
    TOverrideItem_3 &operator=(const TOverrideItem_3 &) = delete;

    // From another legacy item; any other source raises EConvertError.
    virtual void Assign(const TObject *p_Source);
    bool HasEffectiveFilters() const;

    // Source number n and item number j name the keys and sections; with
    // p_bOutlookExpress the path gets "<Outlook Express>\" in front.
    void Load(const TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo, bool p_bOutlookExpress);
    void Save(TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo);
    // A record that ends before its include filter does raises EReadError.
    void LoadBinary(TStream &p_Stream, int p_nSrcNo, int p_nItemNo, bool p_bOutlookExpress);
    void SaveBinary(TStream &p_Stream, int p_nSrcNo, int p_nItemNo) const;

    // The file fails when the include filter is on and rejects it, or when
    // the exclude filter is on, has conditions and accepts it.
    bool MatchFilter(TFileInfo &p_Info, bool p_bIsFolder) const;
    // The same for a file on disk.
    bool MatchFilter(const QString &p_strFileName, bool p_bIsFolder) const;
    bool MatchFilter(const QString &p_strFileName, const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                     const win::FILETIME &p_Modified, TCvFileAttributes p_Attr, int64_t p_nSize,
                     bool p_bIsFolder) const;

    // Fills a current override item: the path, the include filter's parts as
    // include parts and the exclude filter's as exclude parts.
    void RetrieveFilter(TOverrideItem &p_Item) const;

    const QString &FileName() const { return f_strFileName; }
    void SetFileName(const QString &p_strValue) { f_strFileName = p_strValue; }
    TFilter_3 &IncludeFilter() const { return *f_objIncludeFilter; }
    // Takes ownership of the given filter.
    void SetIncludeFilter(std::unique_ptr<TFilter_3> p_Filter);
    TFilter_3 &ExcludeFilter() const { return *f_objExcludeFilter; }
    void SetExcludeFilter(std::unique_ptr<TFilter_3> p_Filter);

private:
    QString f_strFileName;
    std::unique_ptr<TFilter_3> f_objIncludeFilter;
    std::unique_ptr<TFilter_3> f_objExcludeFilter;
};
