#pragma once
// File filters of the backup model.
//
// A filter part (TFilterPart) is one named condition set: masks on file
// names and on folder paths, attributes that must all be present, a
// condition on one of the three file times and one on the file size, each
// switched on by its own flag. A filter (TFilter) owns an ordered list of
// parts, each an include or an exclude condition set that may be inactive,
// and takes a file when some active include part accepts it (or there is
// none) and no active exclude part matches it.
//
// Both persist as INI sections with fixed keys (flags "yes"/"no", lists
// joined with "|") and describe themselves as readable text.

#include "platform/Exception.h"
#include "common/FileUtils.h"
#include "common/SharedTypes.h"
#include "platform/Lists.h"
#include "platform/MemIniFile.h"
#include "services/GeneralizedDate.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <vector>

class TFileInfo;

// Raised for an index outside a filter's parts.
QUORVEX_DECLARE_EXCEPTION(EArgumentOutOfRangeException, Exception);

// A callback that takes one line of text.
using TGetStrProcRef = std::function<void(const QString &)>;
// The same bound to an object; in this code base both are plain callables.
using TGetStrProc = std::function<void(const QString &)>;

// Size-unit texts for INI text: "bytes", "KB", "MB", "GB".
QString SizeUnitToStr(TSizeUnit p_Unit);
// The same words for descriptions shown to the user.
QString SizeUnitToDisplayStr(TSizeUnit p_Unit);
// "KB"/"KBytes", "MB"/"MBytes", "GB"/"GBytes" (trimmed, ASCII case ignored);
// anything else is suBytes.
TSizeUnit StrToSizeUnit(const QString &p_strValue);

// An absent key gives the default; otherwise true exactly for "yes", "1",
// "y", "t" or "true" in any letter case.
bool ReadIniBool(const TMemIniFile &p_Ini, const QString &p_strSection, const QString &p_strKey,
                 bool p_bDefault);
// Writes "yes" or "no".
void WriteIniBool(TMemIniFile &p_Ini, const QString &p_strSection, const QString &p_strKey, bool p_bValue);

// "Date accessed", "Date and time accessed", ... "date and time created".
QString ComparisonTypeToStr(TComparisonType p_Type);
// The type whose text equals the trimmed input ignoring case; cpAccesDate
// when none does.
TComparisonType StrToComparisonType(const QString &p_strValue);

// Conditions shared by the current and the legacy filter parts.
namespace filtercond {

// Every attribute of the required set is among the file's attributes.
bool AttributesHold(TCvFileAttributes p_Required, TCvFileAttributes p_FileAttr);
// The file size compared with the limit; opIn never holds.
bool SizeHolds(int64_t p_nFileSize, TComparisonOperator p_Op, int64_t p_nLimit);
// The date condition on one file time (a date-time value, already in the
// time zone wanted). A date-only type compares whole days. p_Reference is
// the date of a single comparison, p_Start and p_End the interval of opIn.
bool DateHolds(double p_dtFileTime, TComparisonType p_Type, TComparisonOperator p_Op,
               const TGeneralDate &p_Reference, const TGeneralDate &p_Start, const TGeneralDate &p_End);
// The file time a comparison type looks at, as a date-time value; with
// p_bToLocal the time is taken as UTC and turned into local time.
double SelectFileTime(TComparisonType p_Type, const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                      const win::FILETIME &p_Modified, bool p_bToLocal);
// "1"/"0" for each of the 13 attributes, in attribute order.
QString AttributesToFlags(TCvFileAttributes p_Attr);
// Character i equal to "1" adds attribute i; missing characters are "0".
TCvFileAttributes FlagsToAttributes(const QString &p_strFlags);
// A decimal integer; empty gives 0, any other text raises EConvertError.
int32_t ReadIndexValue(const QString &p_strValue);
// No line of the mask list holds more than blanks.
bool MaskListIsBlank(const QStringList &p_Masks);

// The numbers n from p_nFirst to p_nLast for which p_strPrefix followed by
// n in decimal is one of the names (case-insensitively), ascending, each
// once. Loaders walk these instead of every number up to a count the file
// states, so that a count far beyond what the file holds costs nothing.
QList<int32_t> NumberedNames(const QStringList &p_lstNames, const QString &p_strPrefix, int32_t p_nFirst,
                             int32_t p_nLast);

// Flags of the filter sections: written "yes" or "no", and read back only
// from exactly those texts (anything else leaves v_bFlag as it was).
QString YesNo(bool p_bValue);
void ReadYesNo(const TMemIniFile &p_Ini, const QString &p_strSection, const QString &p_strKey, bool &v_bFlag);
// Writes the key=value pairs in their order.
void WriteKeys(TMemIniFile &p_Ini, const QString &p_strSection,
               std::initializer_list<std::pair<const QString &, QString>> p_Lines);

// An object's section read from an INI file (which is only read), or
// written into it (the whole document then saved as UTF-16).
template <typename T>
void LoadSectionFromFile(T &p_Object, const QString &p_strFileName, const QString &p_strSection)
{
    const TMemIniFile ini(p_strFileName);
    p_Object.Load(ini, p_strSection);
}
template <typename T>
void SaveSectionToFile(T &p_Object, const QString &p_strFileName, const QString &p_strSection)
{
    TMemIniFile ini(p_strFileName);
    p_Object.Save(ini, p_strSection);
    ini.UpdateFile();
}

} // namespace filtercond

class TFilterPart : public TObject
{
public:
    TFilterPart();
    ~TFilterPart() override;
    TFilterPart(const TFilterPart &) = delete;
    TFilterPart &operator=(const TFilterPart &) = delete;

    // From another part: every field, then the expanded mask lists are
    // rebuilt. Any other source raises EConvertError.
    virtual void Assign(const TObject *p_Source);
    // Switches every condition off and resets them; identity, bookkeeping,
    // include and active flags and the attribute index stay.
    void Clear();
    // No condition switched on.
    bool IsEmpty() const;

    void Load(const TMemIniFile &p_Ini, const QString &p_strSection);
    void Save(TMemIniFile &p_Ini, const QString &p_strSection) const;
    // Reads the section of an INI file; the file is only read.
    void Load(const QString &p_strFileName, const QString &p_strSection);
    // Writes the section into an INI file (UTF-16 with byte-order mark).
    void Save(const QString &p_strFileName, const QString &p_strSection) const;

    // Mask lists as text, each line followed by CR LF; writing replaces the
    // list by the lines and leaves the use flag alone.
    QString FileMask() const;
    void SetFileMask(const QString &p_strValue);
    QString FolderMask() const;
    void SetFolderMask(const QString &p_strValue);
    const QStringList &FileMaskList() const { return f_lstFileMask; }
    const QStringList &FolderMaskList() const { return f_lstFolderMask; }

    // File masks joined with "|", empty lines left out.
    QString FileMaskToString() const;
    // Replace the list by the "|"-separated pieces (empty ones dropped) and
    // switch the condition on.
    void StringToFileMask(const QString &p_strValue);
    void StringToFolderMask(const QString &p_strValue);
    // Append one mask; the index of its line.
    int AddFileFilter(const QString &p_strMask);
    int AddFolderFilter(const QString &p_strMask);

    QString GetPartDescription(const QString &p_strIndent) const;
    QString Description() const { return GetPartDescription(QString()); }

    // Whether the file or folder satisfies the part; p_strSrcPath is the root
    // folder of the backup source the file was found under.
    bool MatchFileInfo(const TFileInfo &p_Info, const QString &p_strSrcPath, bool p_bIsFolder) const;
    // The same on loose values; the times are used as they are.
    bool MatchFileData(const QString &p_strFileName, const win::FILETIME &p_Created,
                       const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                       TCvFileAttributes p_Attr, int64_t p_nSize, const QString &p_strSrcPath,
                       bool p_bIsFolder) const;

    const QString &GUID() const { return f_strGUID; }
    void SetGUID(const QString &p_strValue) { f_strGUID = p_strValue; }
    const QString &Name() const { return f_strName; }
    void SetName(const QString &p_strValue) { f_strName = p_strValue; }
    bool IsLocked() const { return f_bIsLocked; }
    void SetIsLocked(bool p_bValue) { f_bIsLocked = p_bValue; }
    bool IsDefault() const { return f_bIsDefault; }
    void SetIsDefault(bool p_bValue) { f_bIsDefault = p_bValue; }
    bool AddToNewJobs() const { return f_bAddToNewJobs; }
    void SetAddToNewJobs(bool p_bValue) { f_bAddToNewJobs = p_bValue; }
    bool AddAsInclude() const { return f_bAddAsInclude; }
    void SetAddAsInclude(bool p_bValue) { f_bAddAsInclude = p_bValue; }
    bool UseFolderMask() const { return f_bUseFolderMask; }
    void SetUseFolderMask(bool p_bValue) { f_bUseFolderMask = p_bValue; }
    bool UseFileMask() const { return f_bUseFileMask; }
    void SetUseFileMask(bool p_bValue) { f_bUseFileMask = p_bValue; }
    bool UseFileAttrib() const { return f_bUseFileAttrib; }
    void SetUseFileAttrib(bool p_bValue) { f_bUseFileAttrib = p_bValue; }
    int32_t FileAttribSetIndex() const { return f_nFileAttribSetIndex; }
    void SetFileAttribSetIndex(int32_t p_nValue) { f_nFileAttribSetIndex = p_nValue; }
    TCvFileAttributes FileAttrib() const { return f_setFileAttrib; }
    void SetFileAttrib(TCvFileAttributes p_Value) { f_setFileAttrib = p_Value; }
    bool UseFileDates() const { return f_bUseFileDates; }
    void SetUseFileDates(bool p_bValue) { f_bUseFileDates = p_bValue; }
    TComparisonType FileDateCmpType() const { return f_nFileDateCmpType; }
    void SetFileDateCmpType(TComparisonType p_Value) { f_nFileDateCmpType = p_Value; }
    TComparisonOperator FileDateOp() const { return f_nFileDateOp; }
    void SetFileDateOp(TComparisonOperator p_Value) { f_nFileDateOp = p_Value; }
    TGeneralDate &StartDate() const { return *f_gdFileStartDate; }
    TGeneralDate &EndDate() const { return *f_gdFileEndDate; }
    bool UseSize() const { return f_bUseFileSize; }
    void SetUseSize(bool p_bValue) { f_bUseFileSize = p_bValue; }
    TComparisonOperator FileSizeOp() const { return f_nFileSizeOp; }
    void SetFileSizeOp(TComparisonOperator p_Value) { f_nFileSizeOp = p_Value; }
    int64_t FileSize() const { return f_nFileSize; }
    void SetFileSize(int64_t p_nValue) { f_nFileSize = p_nValue; }
    TSizeUnit FileSizeUnit() const { return f_nFileSizeUnit; }
    void SetFileSizeUnit(TSizeUnit p_Value) { f_nFileSizeUnit = p_Value; }
    bool IsInclude() const { return f_bIsInclude; }
    void SetIsInclude(bool p_bValue) { f_bIsInclude = p_bValue; }
    bool Active() const { return f_bActive; }
    void SetActive(bool p_bValue) { f_bActive = p_bValue; }

    bool Read_Only() const { return f_setFileAttrib.Contains(faReadOnly); }
    void SetRead_Only(bool p_bValue) { SetAttr(faReadOnly, p_bValue); }
    bool Archive() const { return f_setFileAttrib.Contains(faArchive); }
    void SetArchive(bool p_bValue) { SetAttr(faArchive, p_bValue); }
    bool System() const { return f_setFileAttrib.Contains(faSysFile); }
    void SetSystem(bool p_bValue) { SetAttr(faSysFile, p_bValue); }
    bool Hidden() const { return f_setFileAttrib.Contains(faHidden); }
    void SetHidden(bool p_bValue) { SetAttr(faHidden, p_bValue); }

private:
    void SetAttr(TCvFileAttribute p_Attr, bool p_bValue);
    void RebuildExpFileMask();
    void RebuildExpFolderMask();
    bool MatchFileMaskCond(const QString &p_strFileName) const;
    bool MatchFolderMaskCond(const QString &p_strFolder, const QString &p_strSrcPath) const;
    bool MatchDateCond(const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                       const win::FILETIME &p_Modified, bool p_bToLocal) const;
    bool MatchData(const QString &p_strFileName, const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                   const win::FILETIME &p_Modified, TCvFileAttributes p_Attr, int64_t p_nSize,
                   const QString &p_strSrcPath, bool p_bIsFolder, bool p_bToLocal) const;
    QString DateText(const TGeneralDate &p_Date) const;

    QString f_strGUID;
    QString f_strName;
    bool f_bIsLocked = false;
    bool f_bIsDefault = false;
    bool f_bAddToNewJobs = false;
    bool f_bAddAsInclude = false;
    bool f_bUseFolderMask = false;
    QStringList f_lstFolderMask;
    QStringList f_lstExpFolderMask;
    bool f_bUseFileMask = false;
    QStringList f_lstFileMask;
    QStringList f_lstExpFileMask;
    bool f_bUseFileAttrib = false;
    int32_t f_nFileAttribSetIndex = 0;
    TCvFileAttributes f_setFileAttrib;
    bool f_bUseFileDates = false;
    TComparisonType f_nFileDateCmpType = cpAccesDate;
    TComparisonOperator f_nFileDateOp = opNe;
    std::unique_ptr<TGeneralDate> f_gdFileStartDate;
    std::unique_ptr<TGeneralDate> f_gdFileEndDate;
    bool f_bUseFileSize = false;
    TComparisonOperator f_nFileSizeOp = opNe;
    int64_t f_nFileSize = 0;
    TSizeUnit f_nFileSizeUnit = suBytes;
    bool f_bIsInclude = true;
    bool f_bActive = true;
};

class TFilter : public TObject
{
public:
    TFilter();
    ~TFilter() override;
    TFilter(const TFilter &) = delete;
    TFilter &operator=(const TFilter &) = delete;

    int Count() const { return static_cast<int>(f_ParList.size()); }
    // The part at a 0-based index; EArgumentOutOfRangeException outside.
    TFilterPart *Part(int p_nIndex) const;
    // The first part whose GUID equals the text ignoring ASCII case.
    TFilterPart *PartByGuid(const QString &p_strGuid) const;
    bool IsIncludePart(int p_nIndex) const { return Part(p_nIndex)->IsInclude(); }
    void SetIsIncludePart(int p_nIndex, bool p_bValue) { Part(p_nIndex)->SetIsInclude(p_bValue); }
    bool Active(int p_nIndex) const { return Part(p_nIndex)->Active(); }
    void SetActive(int p_nIndex, bool p_bValue) { Part(p_nIndex)->SetActive(p_bValue); }
    // Rebuilds the description lines and returns them.
    const QStringList &Description() const;

    // A new part with default values, appended.
    TFilterPart *Add();
    // From another filter: its description lines and a copy of each part
    // in place of the own parts. Any other source raises EConvertError.
    virtual void Assign(const TObject *p_Source);
    void ClearFilter();
    bool IsEmpty() const;
    bool IsEffective() const;
    // Include before exclude, active before inactive, then by name.
    void Sort();

    // Appends the parts stored under the section.
    void Load(const TMemIniFile &p_Ini, const QString &p_strSection);
    void Save(TMemIniFile &p_Ini, const QString &p_strSection) const;
    // Reads an INI file; the file is only read.
    void Load(const QString &p_strFileName, const QString &p_strSection);
    void Save(const QString &p_strFileName, const QString &p_strSection) const;
    void LoadFromString(const QString &p_strIniText, const QString &p_strSection);

    bool MatchFilter(const TFileInfo &p_Info, const QString &p_strSrcPath, bool p_bIsFolder) const;
    bool MatchFilter(const QString &p_strFileName, const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                     const win::FILETIME &p_Modified, TCvFileAttributes p_Attr, int64_t p_nSize,
                     const QString &p_strSrcPath, bool p_bIsFolder) const;

    // The description, line by line, each line after the indentation.
    void GenerateFiltersDescriptionRef(const TGetStrProcRef &p_Proc, const QString &p_strIndent) const;
    void GenerateFiltersDescription(const TGetStrProc &p_Proc, const QString &p_strIndent) const;
    // Same description, ignoring ASCII letter case.
    bool IsEqualWith(const TFilter &p_Other) const;

private:
    template <typename Test>
    bool Match(const Test &p_Test) const;
    void BuildDescription() const;
    QString DescriptionText() const;

    mutable QStringList f_Description;
    std::vector<std::unique_ptr<TFilterPart>> f_ParList;
};

// MatchFilter of the filter on loose file data.
bool MatchFilterData(const TFilter &p_Filter, const QString &p_strFileName, const win::FILETIME &p_Created,
                     const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified, TCvFileAttributes p_Attr,
                     int64_t p_nSize, const QString &p_strSrcPath, bool p_bIsFolder);
