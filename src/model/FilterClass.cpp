/*
 * Implements file filters. A TFilterPart holds one set of conditions (folder and file masks,
 * attributes, dates and size), each switched on by its own flag. A TFilter owns an ordered list of
 * parts, each marked include or exclude and active or not. A file passes when some active include
 * part matches it, or there is no such part, and no active exclude part matches; within a part,
 * every enabled condition must hold. Parts are stored as INI sections named after the filter's
 * section plus "_" and an index. Both classes build readable descriptions, which also serve to
 * compare filters.
 */
#include "model/FilterClass.h"

#include "common/FileNameUtilities.h"
#include "common/IntList.h"
#include "model/FileMask.h"
#include "platform/PathUtils.h"
#include "services/FileTypes.h"
#include "services/GeneralizedDate.h"

#include <QCollator>
#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Texts shown to the user; a translation replaces them.
const QString kStrBytes = QStringLiteral("bytes");
const QString kStrKB = QStringLiteral("KB");
const QString kStrMB = QStringLiteral("MB");
const QString kStrGB = QStringLiteral("GB");
const QString kStrAllFiles = QStringLiteral("All Files");
const QString kStrAnd = QStringLiteral("and");
const QString kStrOr = QStringLiteral("or");
const QString kStrAttributes = QStringLiteral(" Attributes = ");
const QString kStrAttribute = QStringLiteral(" attribute ");
const QString kStrAttributesPlural = QStringLiteral("Attributes");
const QString kStrSize = QStringLiteral(" Size ");
const QString kStrFileName = QStringLiteral(" File name = ");
const QString kStrFolderName = QStringLiteral(" Folder name = ");
const QString kStrIncludeFilter = QStringLiteral("Include filter:");
const QString kStrIncludeAll = QStringLiteral("Include all files.");
const QString kStrExcludeFilter = QStringLiteral("Exclude filter:");
const QString kStrExcludeNone = QStringLiteral("Exclude no files.");
const QString kStrInactive = QStringLiteral("INACTIVE");
const QString kStrLocked = QStringLiteral("LOCKED");

const QString kCRLF = QStringLiteral("\r\n");
const QString kYes = QStringLiteral("yes");
const QString kNo = QStringLiteral("no");
const QString kBar = QStringLiteral("|");

// Default of ReadIniBool's read: a text no value written here equals, so a
// result equal to it means the key is absent.
const QString kAbsentSentinel = QStringLiteral("{#Absent-Key:7Q2w!9xZ@4k}");

// Indexed by TComparisonType: both conversions below use the enum's value as the index, up to
// cpCreationDateTime.
const char *const kComparisonTypeTexts[] = {
    "Date accessed", "Date and time accessed", "Date modified",
    "Date and time modified", "Date created", "date and time created",
};

// Attribute names of descriptions, in the order they are listed.
struct TAttrName {
    TCvFileAttribute Attr;
    const char *pName;
};
const TAttrName kAttrNames[] = {
    {faReadOnly, "read only"},   {faArchive, "archive"},         {faSysFile, "system"},
    {faHidden, "hidden"},        {faDirectory, "directory"},     {faEncrypted, "encrypted"},
    {faTemporary, "temporary"},  {faSparseFile, "sparse file"},  {faReparsePoint, "reparse point"},
    {faCompressed, "compressed"}, {faOffline, "offline"},        {faNotIndexed, "not indexed"},
};

// Attribute flags are written as one character per ordinal, from 0 up to faNotIndexed, so this is
// the flag string's length.
constexpr int kAttributeCount = faNotIndexed + 1;

// Part section keys.
const QString kKeyGuid = QStringLiteral("FILTER_GUID");
const QString kKeyName = QStringLiteral("FILTER");
const QString kKeyIsDefault = QStringLiteral("IS_DEFAULT");
const QString kKeyIsLocked = QStringLiteral("IS_LOCKED");
const QString kKeyAddToNewJobs = QStringLiteral("ADD_TO_NEW_JOBS");
const QString kKeyAddAsInclude = QStringLiteral("ADD_TO_NEW_JOBS_AS_INCLUDE");
const QString kKeyUseDates = QStringLiteral("USE_FILE_DATES");
const QString kKeyDateOp = QStringLiteral("FILE_DATE_OPERATOR");
const QString kKeyDateCmpType = QStringLiteral("FILE_DATE_COMPARISON_TYPE");
const QString kKeyDateStart = QStringLiteral("FILE_DATE_START");
const QString kKeyDateEnd = QStringLiteral("FILE_DATE_END");
const QString kKeyUseFileMask = QStringLiteral("USE_FILE_MASK");
const QString kKeyFileMasks = QStringLiteral("FILE_MASKS");
const QString kKeyUseFolderMask = QStringLiteral("USE_FOLDER_MASK");
const QString kKeyFolderMasks = QStringLiteral("FOLDER_MASKS");
const QString kKeyUseSize = QStringLiteral("USE_FILE_SIZE");
const QString kKeySizeValue = QStringLiteral("FILE_SIZE_VALUE");
const QString kKeySizeUnit = QStringLiteral("FILE_SIZE_UNIT");
const QString kKeySizeOp = QStringLiteral("FILE_SIZE_OPERATOR");
const QString kKeyUseAttrib = QStringLiteral("USE_FILE_ATTRIBUTES");
const QString kKeyAttribIndex = QStringLiteral("QUICK_FILE_ATTRIB_INDEX");
const QString kKeyAttrib = QStringLiteral("FILE_ATTRIB");

// Filter section keys.
const QString kKeyFiltersCount = QStringLiteral("FILTERS_COUNT");
const QString kKeyIsIncludeFlt = QStringLiteral("IS_INCLUDE_FLT");
const QString kKeyActive = QStringLiteral("ACTIVE");

// Masks are stored in one INI value separated by "|"; this is the reverse of JoinStringList with
// the same separator.
QStringList SplitMasks(const QString &p_strValue)
{
    QStringList list;
    SplitStringToList(p_strValue, kBar, list, false);
    return list;
}

QStringList TextToLines(const QString &p_strText)
{
    TStringList lines;
    lines.SetText(p_strText);
    return lines.ToStringList();
}

// Every line, the last one too, is followed by CRLF, so the masks "a" and "b" give "a\r\nb\r\n".
QString LinesToText(const QStringList &p_Lines)
{
    QString text;
    for (const QString &line : p_Lines)
        text += line + kCRLF;
    return text;
}

// Environment references are expanded before the long-path conversion. The result keeps the
// input's order and count, one expanded mask per mask.
QStringList ExpandMasks(const QStringList &p_Masks)
{
    QStringList expanded;
    expanded.reserve(p_Masks.size());
    for (const QString &mask : p_Masks)
        expanded.append(ToLongPathName(ExpandEnvironmentPath(mask)));
    return expanded;
}

// Completes a folder mask at its front ("*\" or "*" before it) and/or at its
// end ("\*" or "*" after it).
QString CompleteFolderMask(QString p_strMask, bool p_bFront)
{
    // Front completion lets a relative mask match at any depth: "Temp" becomes "*\Temp\*", and
    // "\Temp\" becomes "*\Temp\*" too.
    if (p_bFront) {
        if (p_strMask.startsWith(QLatin1Char('\\')))
            p_strMask.prepend(QLatin1Char('*'));
        else if (!p_strMask.startsWith(QLatin1String("*\\")))
            p_strMask.prepend(QLatin1String("*\\"));
    }
    // The end is always completed, so the mask also covers everything inside the folder: "C:\Data"
    // becomes "C:\Data\*".
    if (p_strMask.endsWith(QLatin1Char('\\')))
        p_strMask.append(QLatin1Char('*'));
    else if (!p_strMask.endsWith(QLatin1String("\\*")))
        p_strMask.append(QLatin1String("\\*"));
    return p_strMask;
}

// Ignores case for ASCII letters only: "abc" equals "ABC", but letters outside a to z must match
// exactly.
bool SameTextAscii(const QString &p_str1, const QString &p_str2)
{
    if (p_str1.size() != p_str2.size())
        return false;
    for (qsizetype i = 0; i < p_str1.size(); ++i) {
        char16_t a = p_str1.at(i).unicode();
        char16_t b = p_str2.at(i).unicode();
        if (a >= u'a' && a <= u'z')
            a = char16_t(a - 0x20);
        if (b >= u'a' && b <= u'z')
            b = char16_t(b - 0x20);
        if (a != b)
            return false;
    }
    return true;
}

// The locale's long time format without time-zone fields: a date-time value
// carries no zone.
QString LongTimeFormat(const QLocale &p_Locale)
{
    // Removing every "t" drops the zone fields: "HH:mm:ss t" becomes "HH:mm:ss" after trimming.
    QString format = p_Locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

// Each unit step multiplies by 1024 through the enum's ordinal: a value of 5 with ordinal 2 gives
// 5 << 20 = 5,242,880.
int64_t SizeLimit(int64_t p_nValue, TSizeUnit p_Unit)
{
    // Shifting in unsigned arithmetic keeps an oversized value from being
    // undefined; it wraps as the stored 64-bit limit always has.
    return static_cast<int64_t>(static_cast<uint64_t>(p_nValue) << (10 * int(p_Unit)));
}

} // namespace

// --- free functions ---------------------------------------------------------

QString SizeUnitToStr(TSizeUnit p_Unit)
{
    // These fixed texts are what Save writes and StrToSizeUnit reads back. The display variant
    // below uses the translatable texts instead.
    switch (p_Unit) {
    case suKilo:
        return QStringLiteral("KB");
    case suMega:
        return QStringLiteral("MB");
    case suGiga:
        return QStringLiteral("GB");
    case suBytes:
        break;
    }
    return QStringLiteral("bytes");
}

QString SizeUnitToDisplayStr(TSizeUnit p_Unit)
{
    switch (p_Unit) {
    case suKilo:
        return kStrKB;
    case suMega:
        return kStrMB;
    case suGiga:
        return kStrGB;
    case suBytes:
        break;
    }
    return kStrBytes;
}

// Accepts both the short and the long spellings, ignoring ASCII case and outer spaces. Anything
// else, the empty text included, means bytes.
TSizeUnit StrToSizeUnit(const QString &p_strValue)
{
    const QString value = p_strValue.trimmed();
    auto is = [&value](const char *p_pText) { return SameTextAscii(value, QLatin1String(p_pText)); };
    if (is("KB") || is("KBytes"))
        return suKilo;
    if (is("MB") || is("MBytes"))
        return suMega;
    if (is("GB") || is("GBytes"))
        return suGiga;
    return suBytes;
}

// A true value is one of "yes", "1", "y", "t" or "true", in any ASCII case. Every other present
// value, "no" and "2" alike, is false; only a missing key gives the default.
bool ReadIniBool(const TMemIniFile &p_Ini, const QString &p_strSection, const QString &p_strKey, bool p_bDefault)
{
    const QString value = p_Ini.ReadString(p_strSection, p_strKey, kAbsentSentinel);
    if (SameTextAscii(value, kAbsentSentinel))
        return p_bDefault;
    for (const char *pTrue : {"yes", "1", "y", "t", "true"})
        if (SameTextAscii(value, QLatin1String(pTrue)))
            return true;
    return false;
}

void WriteIniBool(TMemIniFile &p_Ini, const QString &p_strSection, const QString &p_strKey, bool p_bValue)
{
    // Written as "yes" or "no", which both ReadIniBool and ReadYesNo accept.
    p_Ini.WriteString(p_strSection, p_strKey, filtercond::YesNo(p_bValue));
}

// An out-of-range type gives the empty text, which StrToComparisonType reads back as cpAccesDate.
QString ComparisonTypeToStr(TComparisonType p_Type)
{
    const int index = int(p_Type);
    if (index < 0 || index > int(cpCreationDateTime))
        return QString();
    return QString::fromLatin1(kComparisonTypeTexts[index]);
}

TComparisonType StrToComparisonType(const QString &p_strValue)
{
    // Both sides are compared upper-cased, so the table's lower-case "date and time created" still
    // matches any spelling of it. An unknown text falls back to cpAccesDate.
    const QString value = p_strValue.trimmed().toUpper();
    for (int i = 0; i <= int(cpCreationDateTime); ++i)
        if (QString::fromLatin1(kComparisonTypeTexts[i]).toUpper() == value)
            return static_cast<TComparisonType>(i);
    return cpAccesDate;
}

// --- conditions shared with the legacy parts --------------------------------

namespace filtercond {

bool AttributesHold(TCvFileAttributes p_Required, TCvFileAttributes p_FileAttr)
{
    return (p_Required * p_FileAttr) == p_Required;
}

bool SizeHolds(int64_t p_nFileSize, TComparisonOperator p_Op, int64_t p_nLimit)
{
    switch (p_Op) {
    case opNe:
        return p_nFileSize != p_nLimit;
    case opEq:
        return p_nFileSize == p_nLimit;
    case opLe:
        return p_nFileSize <= p_nLimit;
    case opGe:
        return p_nFileSize >= p_nLimit;
    case opLs:
        return p_nFileSize < p_nLimit;
    case opGt:
        return p_nFileSize > p_nLimit;
    case opIn:
        break;
    }
    return false;
}

double SelectFileTime(TComparisonType p_Type, const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                      const win::FILETIME &p_Modified, bool p_bToLocal)
{
    // Access time is the default; the modified or creation time is picked only by its own two
    // types.
    const win::FILETIME *time = &p_Accessed;
    if (p_Type == cpModifiedDate || p_Type == cpModifiedDateTime)
        time = &p_Modified;
    else if (p_Type == cpCreationDate || p_Type == cpCreationDateTime)
        time = &p_Created;
    return FileTimeToDateTime(*time, p_bToLocal);
}

bool DateHolds(double p_dtFileTime, TComparisonType p_Type, TComparisonOperator p_Op,
               const TGeneralDate &p_Reference, const TGeneralDate &p_Start, const TGeneralDate &p_End)
{
    // Date-only types compare whole days: a file time of 45000.75 and a reference of 45000.2 both
    // become 45000, so they compare equal.
    const bool dateOnly = IsDateOnlyComparison(p_Type);
    // Negative date-times keep the time of day as a positive fraction, so
    // cutting toward zero gives the start of the day in either direction.
    auto day = [dateOnly](double p_dtValue) { return dateOnly ? std::trunc(p_dtValue) : p_dtValue; };

    TGeneralDate file;
    file.SetCategory(dtExact);
    file.SetDateTime(day(p_dtFileTime));

    // A range is inclusive at both ends, and the single reference is not used for it.
    if (p_Op == opIn) {
        TGeneralDate start;
        start.SetCategory(dtExact);
        start.SetDateTime(day(p_Start.DateTime()));
        TGeneralDate end;
        end.SetCategory(dtExact);
        end.SetDateTime(day(p_End.DateTime()));
        return file.IsGe(&start) && file.IsLe(&end);
    }
    TGeneralDate reference;
    reference.SetCategory(dtExact);
    reference.SetDateTime(day(p_Reference.DateTime()));
    return file.CompareWithOperator(&reference, p_Op);
}

// Writes one "0" or "1" per attribute ordinal: a set holding only ordinals 0 and 2 gives "101"
// followed by zeros.
QString AttributesToFlags(TCvFileAttributes p_Attr)
{
    QString flags;
    flags.reserve(kAttributeCount);
    for (int i = 0; i < kAttributeCount; ++i)
        flags.append(p_Attr.Contains(static_cast<TCvFileAttribute>(i)) ? QLatin1Char('1') : QLatin1Char('0'));
    return flags;
}

TCvFileAttributes FlagsToAttributes(const QString &p_strFlags)
{
    TCvFileAttributes attr;
    // Characters past the attribute count are ignored, and a short text leaves the missing
    // attributes off. Only a "1" sets an attribute.
    const int n = static_cast<int>(std::min<qsizetype>(p_strFlags.size(), kAttributeCount));
    for (int i = 0; i < n; ++i)
        if (p_strFlags.at(i) == QLatin1Char('1'))
            attr.Include(static_cast<TCvFileAttribute>(i));
    return attr;
}

// Collects the numbers after the prefix (matched ignoring case) that lie within p_nFirst to
// p_nLast, sorted and without duplicates. Example: the names "F_2", "f_1", "F_02" and "F_9", with
// prefix "F_" and range 0 to 3, give 1 and 2.
QList<int32_t> NumberedNames(const QStringList &p_lstNames, const QString &p_strPrefix, int32_t p_nFirst,
                             int32_t p_nLast)
{
    QList<int32_t> numbers;
    for (const QString &strName : p_lstNames) {
        // A name no longer than the prefix has no digits to read.
        if (strName.size() <= p_strPrefix.size() || !strName.startsWith(p_strPrefix, Qt::CaseInsensitive))
            continue;
        const QStringView digits = QStringView(strName).mid(p_strPrefix.size());
        bool bOk = false;
        const int32_t n = digits.toInt(&bOk);
        // Only the form the number is written in: "01" or "+1" name no part.
        if (bOk && n >= p_nFirst && n <= p_nLast && digits == QString::number(n))
            numbers << n;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

// A list holding only blank lines counts as blank, and the mask conditions then match everything.
bool MaskListIsBlank(const QStringList &p_Masks)
{
    for (const QString &mask : p_Masks)
        if (!mask.trimmed().isEmpty())
            return false;
    return true;
}

QString YesNo(bool p_bValue)
{
    return p_bValue ? kYes : kNo;
}

// Only the exact texts "yes" and "no" change the flag. A missing key, or "Yes", leaves the value
// it had, so defaults set before loading survive.
void ReadYesNo(const TMemIniFile &p_Ini, const QString &p_strSection, const QString &p_strKey, bool &v_bFlag)
{
    const QString value = p_Ini.ReadString(p_strSection, p_strKey, QString());
    if (value == kNo)
        v_bFlag = false;
    else if (value == kYes)
        v_bFlag = true;
}

void WriteKeys(TMemIniFile &p_Ini, const QString &p_strSection,
               std::initializer_list<std::pair<const QString &, QString>> p_Lines)
{
    for (const auto &line : p_Lines)
        p_Ini.WriteString(p_strSection, line.first, line.second);
}

// An empty text means index 0. Any text that is not a decimal integer raises, which stops the
// caller's load at that point.
int32_t ReadIndexValue(const QString &p_strValue)
{
    if (p_strValue.isEmpty())
        return 0;
    bool ok = false;
    const int32_t value = p_strValue.toInt(&ok, 10);
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(p_strValue));
    return value;
}

} // namespace filtercond

// --- TFilterPart -------------------------------------------------------------

TFilterPart::TFilterPart()
    : f_gdFileStartDate(std::make_unique<TGeneralDate>()), f_gdFileEndDate(std::make_unique<TGeneralDate>())
{
}

TFilterPart::~TFilterPart() = default;

void TFilterPart::SetAttr(TCvFileAttribute p_Attr, bool p_bValue)
{
    if (p_bValue)
        f_setFileAttrib.Include(p_Attr);
    else
        f_setFileAttrib.Exclude(p_Attr);
}

void TFilterPart::Assign(const TObject *p_Object)
{
    // Only another TFilterPart can be assigned; anything else raises, and assigning a part to
    // itself changes nothing.
    const auto *source = dynamic_cast<const TFilterPart *>(p_Object);
    if (!source)
        RaiseAssignError(p_Object, this);
    if (source == this)
        return;
    const TFilterPart &p_Source = *source;
    f_strGUID = p_Source.f_strGUID;
    f_strName = p_Source.f_strName;
    f_bIsLocked = p_Source.f_bIsLocked;
    f_bIsDefault = p_Source.f_bIsDefault;
    f_bAddToNewJobs = p_Source.f_bAddToNewJobs;
    f_bAddAsInclude = p_Source.f_bAddAsInclude;
    f_bUseFolderMask = p_Source.f_bUseFolderMask;
    f_lstFolderMask = p_Source.f_lstFolderMask;
    f_bUseFileMask = p_Source.f_bUseFileMask;
    f_lstFileMask = p_Source.f_lstFileMask;
    f_bUseFileAttrib = p_Source.f_bUseFileAttrib;
    f_nFileAttribSetIndex = p_Source.f_nFileAttribSetIndex;
    f_setFileAttrib = p_Source.f_setFileAttrib;
    f_bUseFileDates = p_Source.f_bUseFileDates;
    f_nFileDateCmpType = p_Source.f_nFileDateCmpType;
    f_nFileDateOp = p_Source.f_nFileDateOp;
    // Dates are assigned into the existing objects rather than replaced, as in Clear.
    f_gdFileStartDate->Assign(p_Source.f_gdFileStartDate.get());
    f_gdFileEndDate->Assign(p_Source.f_gdFileEndDate.get());
    f_bUseFileSize = p_Source.f_bUseFileSize;
    f_nFileSizeOp = p_Source.f_nFileSizeOp;
    f_nFileSize = p_Source.f_nFileSize;
    f_nFileSizeUnit = p_Source.f_nFileSizeUnit;
    f_bIsInclude = p_Source.f_bIsInclude;
    f_bActive = p_Source.f_bActive;
    // The expanded masks are rebuilt from the copied masks rather than copied.
    RebuildExpFileMask();
    RebuildExpFolderMask();
}

// Resets the conditions only; the GUID, the name, the locked, default, include and active flags
// and the attribute index keep their values.
void TFilterPart::Clear()
{
    // Fresh values in the same objects, so references handed out stay valid.
    const TGeneralDate fresh;
    f_gdFileStartDate->Assign(&fresh);
    f_gdFileEndDate->Assign(&fresh);
    f_lstFileMask.clear();
    f_lstFolderMask.clear();
    f_lstExpFileMask.clear();
    f_lstExpFolderMask.clear();
    f_bUseFileDates = false;
    f_bUseFileSize = false;
    f_bUseFileMask = false;
    f_bUseFolderMask = false;
    f_bUseFileAttrib = false;
    f_nFileDateOp = opNe;
    f_nFileSizeOp = opNe;
    f_nFileSizeUnit = suBytes;
    f_nFileSize = 0;
    f_setFileAttrib = TCvFileAttributes();
    f_nFileDateCmpType = cpModifiedDate;
}

// A part is empty when no condition is switched on, whatever masks or dates it still holds.
bool TFilterPart::IsEmpty() const
{
    return !f_bUseFileDates && !f_bUseFileSize && !f_bUseFileMask && !f_bUseFolderMask && !f_bUseFileAttrib;
}

void TFilterPart::RebuildExpFileMask()
{
    f_lstExpFileMask = ExpandMasks(f_lstFileMask);
}

void TFilterPart::RebuildExpFolderMask()
{
    f_lstExpFolderMask = ExpandMasks(f_lstFolderMask);
}

QString TFilterPart::FileMask() const
{
    return LinesToText(f_lstFileMask);
}

// Takes one mask per line and leaves the use flag as it was, unlike StringToFileMask.
void TFilterPart::SetFileMask(const QString &p_strValue)
{
    f_lstFileMask = TextToLines(p_strValue);
    RebuildExpFileMask();
}

QString TFilterPart::FolderMask() const
{
    return LinesToText(f_lstFolderMask);
}

void TFilterPart::SetFolderMask(const QString &p_strValue)
{
    f_lstFolderMask = TextToLines(p_strValue);
    RebuildExpFolderMask();
}

QString TFilterPart::FileMaskToString() const
{
    return JoinStringList(f_lstFileMask, kBar, false);
}

// Reads the "|"-separated form and switches the file-mask condition on.
void TFilterPart::StringToFileMask(const QString &p_strValue)
{
    f_lstFileMask = SplitMasks(p_strValue);
    RebuildExpFileMask();
    f_bUseFileMask = true;
}

void TFilterPart::StringToFolderMask(const QString &p_strValue)
{
    f_lstFolderMask = SplitMasks(p_strValue);
    RebuildExpFolderMask();
    f_bUseFolderMask = true;
}

// Appends to the mask list and its expansion together, so both lists stay aligned index by index,
// and returns the new index. The use flag is not changed.
int TFilterPart::AddFileFilter(const QString &p_strMask)
{
    f_lstFileMask.append(p_strMask);
    f_lstExpFileMask.append(ExpandMasks({p_strMask}));
    return static_cast<int>(f_lstFileMask.size() - 1);
}

int TFilterPart::AddFolderFilter(const QString &p_strMask)
{
    f_lstFolderMask.append(p_strMask);
    f_lstExpFolderMask.append(ExpandMasks({p_strMask}));
    return static_cast<int>(f_lstFolderMask.size() - 1);
}

// Reads the keys that Save writes. Yes/no keys missing from the section keep the part's current
// values, while missing text keys read as empty.
void TFilterPart::Load(const TMemIniFile &p_Ini, const QString &p_strSection)
{
    auto read = [&](const QString &p_strKey) { return p_Ini.ReadString(p_strSection, p_strKey, QString()); };

    f_strGUID = read(kKeyGuid);
    f_strName = read(kKeyName);
    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyIsDefault, f_bIsDefault);
    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyIsLocked, f_bIsLocked);
    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyAddToNewJobs, f_bAddToNewJobs);
    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyAddAsInclude, f_bAddAsInclude);

    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseDates, f_bUseFileDates);
    f_nFileDateOp = TextToComparisonOperator(read(kKeyDateOp));
    f_gdFileStartDate->TryRead(read(kKeyDateStart));
    f_gdFileEndDate->TryRead(read(kKeyDateEnd));
    f_nFileDateCmpType = StrToComparisonType(read(kKeyDateCmpType));

    // Unlike the other flags, this one is read as an exact "yes", so a missing key switches the
    // attribute condition off.
    f_bUseFileAttrib = read(kKeyUseAttrib) == kYes;
    // A bad index raises here; the masks and the size are then not read.
    f_nFileAttribSetIndex = filtercond::ReadIndexValue(read(kKeyAttribIndex));
    f_setFileAttrib = filtercond::FlagsToAttributes(read(kKeyAttrib));

    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseFileMask, f_bUseFileMask);
    f_lstFileMask = SplitMasks(read(kKeyFileMasks));
    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseFolderMask, f_bUseFolderMask);
    f_lstFolderMask = SplitMasks(read(kKeyFolderMasks));
    // Expansion runs after both mask lists are read, so the matchers see the loaded masks.
    RebuildExpFileMask();
    RebuildExpFolderMask();

    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseSize, f_bUseFileSize);
    f_nFileSizeOp = TextToComparisonOperator(read(kKeySizeOp));
    f_nFileSizeUnit = StrToSizeUnit(read(kKeySizeUnit));
    bool ok = false;
    // A size that is not a whole decimal number switches the size condition off and keeps the
    // previous size value.
    const qlonglong size = read(kKeySizeValue).toLongLong(&ok, 10);
    if (ok)
        f_nFileSize = size;
    else
        f_bUseFileSize = false;
}

// Writes every key of the part each time, whether its condition is in use or not.
void TFilterPart::Save(TMemIniFile &p_Ini, const QString &p_strSection) const
{
    filtercond::WriteKeys(p_Ini, p_strSection, {
        {kKeyGuid, f_strGUID},
        {kKeyName, f_strName},
        {kKeyIsDefault, filtercond::YesNo(f_bIsDefault)},
        {kKeyIsLocked, filtercond::YesNo(f_bIsLocked)},
        {kKeyAddToNewJobs, filtercond::YesNo(f_bAddToNewJobs)},
        {kKeyAddAsInclude, filtercond::YesNo(f_bAddAsInclude)},
        {kKeyUseDates, filtercond::YesNo(f_bUseFileDates)},
        {kKeyDateOp, ComparisonOperatorToText(f_nFileDateOp)},
        {kKeyDateCmpType, ComparisonTypeToStr(f_nFileDateCmpType)},
        {kKeyDateStart, f_gdFileStartDate->ToString()},
        {kKeyDateEnd, f_gdFileEndDate->ToString()},
        {kKeyUseFileMask, filtercond::YesNo(f_bUseFileMask)},
        {kKeyFileMasks, JoinStringList(f_lstFileMask, kBar, false)},
        {kKeyUseFolderMask, filtercond::YesNo(f_bUseFolderMask)},
        {kKeyFolderMasks, JoinStringList(f_lstFolderMask, kBar, false)},
        {kKeyUseSize, filtercond::YesNo(f_bUseFileSize)},
        {kKeySizeValue, QString::number(f_nFileSize)},
        {kKeySizeUnit, SizeUnitToStr(f_nFileSizeUnit)},
        {kKeySizeOp, ComparisonOperatorToText(f_nFileSizeOp)},
        {kKeyUseAttrib, filtercond::YesNo(f_bUseFileAttrib)},
        {kKeyAttribIndex, QString::number(f_nFileAttribSetIndex)},
        {kKeyAttrib, filtercond::AttributesToFlags(f_setFileAttrib)},
    });
}

void TFilterPart::Load(const QString &p_strFileName, const QString &p_strSection)
{
    filtercond::LoadSectionFromFile(*this, p_strFileName, p_strSection);
}

void TFilterPart::Save(const QString &p_strFileName, const QString &p_strSection) const
{
    filtercond::SaveSectionToFile(*this, p_strFileName, p_strSection);
}

bool TFilterPart::MatchFileMaskCond(const QString &p_strFileName) const
{
    // No mask, or only blank ones, puts no limit on the name.
    if (filtercond::MaskListIsBlank(f_lstExpFileMask))
        return true;
    // No upper-casing here: the mask matcher folds both sides alike, and an
    // upper-cased name ("STRASSE" for "Straße") would no longer fold to
    // what the mask folds to.
    const QString name = win::ExtractFileName(p_strFileName.trimmed());
    // Only the name part of the path is matched, so "*.txt" matches "C:\a\b.txt"; the first
    // matching mask is enough.
    for (const QString &mask : f_lstExpFileMask)
        if (MatchesMask(name, mask))
            return true;
    return false;
}

// Tests the folder against each folder mask, and the first match decides; with no mask at all, the
// folder passes.
bool TFilterPart::MatchFolderMaskCond(const QString &p_strFolder, const QString &p_strSrcPath) const
{
    if (filtercond::MaskListIsBlank(f_lstExpFolderMask))
        return true;
    // The source root gets a trailing "\" so that it compares like the folder path, which gets one
    // too.
    const QString src = win::IncludeTrailingPathDelimiter(p_strSrcPath.trimmed());
    for (const QString &entered : f_lstExpFolderMask) {
        QString path = win::IncludeTrailingPathDelimiter(p_strFolder.trimmed());
        QString mask = entered.trimmed();
        // A blank line names no folder; it matches nothing.
        if (mask.isEmpty())
            continue;
        // A mask with a drive is anchored at that drive and completed only at its end.
        if (!win::ExtractFileDrive(mask).isEmpty()) {
            mask = CompleteFolderMask(mask, false);
        } else {
            mask = CompleteFolderMask(mask, true);
            // A mask the source root itself satisfies applies only to the
            // folders below the root.
            if (MatchesMask(src, mask) && PosText(src, path) > 0) {
                // Example: root "C:\Temp\Src\", folder "C:\Temp\Src\Data" and mask "Temp",
                // completed to "*\Temp\*". The root matches the mask, so the path becomes
                // "\Data\", which the mask no longer matches.
                path = path.mid(src.size());
                if (!path.trimmed().isEmpty() && !path.startsWith(QLatin1Char('\\')))
                    path.prepend(QLatin1Char('\\'));
            }
        }
        if (MatchesMask(path, mask))
            return true;
    }
    return false;
}

bool TFilterPart::MatchDateCond(const win::FILETIME &p_Created, const win::FILETIME &p_Accessed,
                                const win::FILETIME &p_Modified, bool p_bToLocal) const
{
    const double fileTime =
        filtercond::SelectFileTime(f_nFileDateCmpType, p_Created, p_Accessed, p_Modified, p_bToLocal);
    // The start date doubles as the reference for the single-value operators; the end date is used
    // only by opIn.
    return filtercond::DateHolds(fileTime, f_nFileDateCmpType, f_nFileDateOp, *f_gdFileStartDate,
                                 *f_gdFileStartDate, *f_gdFileEndDate);
}

bool TFilterPart::MatchData(const QString &p_strFileName, const win::FILETIME &p_Created,
                            const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                            TCvFileAttributes p_Attr, int64_t p_nSize, const QString &p_strSrcPath,
                            bool p_bIsFolder, bool p_bToLocal) const
{
    // A folder is judged only by a part whose sole condition is the folder mask. Any other part
    // answers its include flag: an include part admits the folder and an exclude part does not
    // exclude it, which leaves the file conditions to the files inside.
    if (p_bIsFolder) {
        const bool onlyFolderMask =
            f_bUseFolderMask && !f_bUseFileMask && !f_bUseFileAttrib && !f_bUseFileDates && !f_bUseFileSize;
        return onlyFolderMask ? MatchFolderMaskCond(p_strFileName, p_strSrcPath) : f_bIsInclude;
    }
    // The same holds for a part with no condition: an include part admits every file and an
    // exclude part excludes none.
    if (IsEmpty())
        return f_bIsInclude;
    // Conditions are tested in this order and the first that fails decides. The folder mask is
    // applied to the file's folder path, not to its name.
    if (f_bUseFolderMask && !MatchFolderMaskCond(win::ExtractFilePath(p_strFileName), p_strSrcPath))
        return false;
    if (f_bUseFileMask && !MatchFileMaskCond(p_strFileName))
        return false;
    if (f_bUseFileAttrib && !filtercond::AttributesHold(f_setFileAttrib, p_Attr))
        return false;
    if (f_bUseFileDates && !MatchDateCond(p_Created, p_Accessed, p_Modified, p_bToLocal))
        return false;
    // The stored size is scaled by its unit first: 2 with a unit of ordinal 1 becomes 2048 bytes.
    if (f_bUseFileSize &&
        !filtercond::SizeHolds(p_nSize, f_nFileSizeOp, SizeLimit(f_nFileSize, f_nFileSizeUnit)))
        return false;
    return true;
}

bool TFilterPart::MatchFileInfo(const TFileInfo &p_Info, const QString &p_strSrcPath, bool p_bIsFolder) const
{
    // Times kept in UTC are compared as local times.
    return MatchData(p_Info.FileName(), p_Info.Created(), p_Info.Accessed(), p_Info.Modified(), p_Info.Attributes(),
                     p_Info.Size(), p_strSrcPath, p_bIsFolder, p_Info.HasUTCTimes());
}

bool TFilterPart::MatchFileData(const QString &p_strFileName, const win::FILETIME &p_Created,
                                const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                                TCvFileAttributes p_Attr, int64_t p_nSize, const QString &p_strSrcPath,
                                bool p_bIsFolder) const
{
    // The times are compared as given, with the to-local argument false.
    return MatchData(p_strFileName, p_Created, p_Accessed, p_Modified, p_Attr, p_nSize, p_strSrcPath,
                     p_bIsFolder, false);
}

QString TFilterPart::DateText(const TGeneralDate &p_Date) const
{
    // Dates that are not exact are shown in their own text form.
    if (p_Date.Category() != dtExact)
        return p_Date.ToString();
    const QLocale locale;
    const QDateTime value = DateTimeToQDateTime(p_Date.DateTime());
    if (IsDateOnlyComparison(f_nFileDateCmpType))
        return locale.toString(value.date(), QLocale::ShortFormat);
    // The general display leaves out a time of midnight.
    QString text = locale.toString(value.date(), QLocale::ShortFormat);
    if (value.time() != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(value.time(), LongTimeFormat(locale));
    return text;
}

QString TFilterPart::GetPartDescription(const QString &p_strIndent) const
{
    // A part with no condition describes itself as matching all files.
    if (IsEmpty())
        return kStrAllFiles;

    QStringList pieces;
    if (f_bUseFileAttrib) {
        // An attribute condition that is switched on but has an empty set is shown as "[]".
        if (f_setFileAttrib.IsEmpty()) {
            pieces.append(kStrAttributes + QStringLiteral("[] "));
        } else {
            QString text = kStrAttributes + QLatin1Char(' ');
            int listed = 0;
            for (const TAttrName &entry : kAttrNames) {
                if (f_setFileAttrib.Contains(entry.Attr)) {
                    text += QLatin1String(entry.pName) + QLatin1String(", ");
                    ++listed;
                }
            }
            // The last ", " loses its comma: "read only, hidden, " ends as "read only, hidden  ".
            // Then the singular word is added for exactly one attribute, the plural otherwise.
            text[text.size() - 2] = QLatin1Char(' ');
            text += listed == 1 ? kStrAttribute : kStrAttributesPlural;
            pieces.append(text);
        }
    }
    if (f_bUseFileSize)
        pieces.append(kStrSize + ComparisonOperatorToText(f_nFileSizeOp) + QLatin1Char(' ') +
                      QString::number(f_nFileSize) + QLatin1Char(' ') + SizeUnitToDisplayStr(f_nFileSizeUnit));
    if (f_bUseFileMask)
        pieces.append(kStrFileName + QLatin1Char('\'') + JoinStringList(f_lstFileMask, kBar, false) +
                      QLatin1Char('\''));
    if (f_bUseFolderMask)
        pieces.append(kStrFolderName + QLatin1Char('\'') + JoinStringList(f_lstFolderMask, kBar, false) +
                      QLatin1Char('\''));
    if (f_bUseFileDates) {
        QString text = QLatin1Char(' ') + ComparisonTypeToStr(f_nFileDateCmpType) + QLatin1Char(' ') +
                       ComparisonOperatorToText(f_nFileDateOp);
        // A range shows both dates in brackets; any other operator shows only the start date, the
        // one MatchDateCond compares with.
        if (f_nFileDateOp == opIn)
            text += QStringLiteral(" [") + DateText(*f_gdFileStartDate) + QStringLiteral(", ") +
                    DateText(*f_gdFileEndDate) + QLatin1Char(']');
        else
            text += QLatin1Char(' ') + DateText(*f_gdFileStartDate);
        pieces.append(text);
    }
    // Conditions are joined by a line break, the indent and " AND", so each condition after the
    // first starts a new line.
    return pieces.join(kCRLF + p_strIndent + QLatin1Char(' ') + kStrAnd.toUpper());
}

// --- TFilter -----------------------------------------------------------------

TFilter::TFilter()
{
    // Built at once, so a new filter already describes itself as including all files and excluding
    // none.
    BuildDescription();
}

TFilter::~TFilter() = default;

TFilterPart *TFilter::Part(int p_nIndex) const
{
    // Indexes run from 0 to Count() - 1; any other index raises EArgumentOutOfRangeException.
    if (p_nIndex < 0 || p_nIndex >= Count())
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return f_ParList[static_cast<size_t>(p_nIndex)].get();
}

// Returns the first part whose GUID matches, ignoring ASCII case, or null when none does.
TFilterPart *TFilter::PartByGuid(const QString &p_strGuid) const
{
    for (const auto &part : f_ParList)
        if (SameTextAscii(part->GUID(), p_strGuid))
            return part.get();
    return nullptr;
}

// The filter owns the new part; the returned pointer stays valid until the filter drops its list.
TFilterPart *TFilter::Add()
{
    f_ParList.push_back(std::make_unique<TFilterPart>());
    return f_ParList.back().get();
}

void TFilter::Assign(const TObject *p_Object)
{
    const auto *source = dynamic_cast<const TFilter *>(p_Object);
    if (!source)
        RaiseAssignError(p_Object, this);
    if (source == this)
        return;
    // Parts are deep-copied one by one through TFilterPart::Assign, and the copies keep the
    // source's order.
    f_Description = source->f_Description;
    f_ParList.clear();
    for (const auto &part : source->f_ParList)
        Add()->Assign(part.get());
}

void TFilter::ClearFilter()
{
    // Drops all parts; the description stays empty until the next build.
    f_ParList.clear();
    f_Description.clear();
}

bool TFilter::IsEmpty() const
{
    // A filter with no parts counts as empty too, because all_of holds over an empty list.
    return std::all_of(f_ParList.begin(), f_ParList.end(), [](const auto &part) { return part->IsEmpty(); });
}

bool TFilter::IsEffective() const
{
    // Effective needs at least one part with a condition and at least one active part; these need
    // not be the same part.
    if (IsEmpty())
        return false;
    return std::any_of(f_ParList.begin(), f_ParList.end(), [](const auto &part) { return part->Active(); });
}

void TFilter::Sort()
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable sort: include parts come before exclude parts, then active before inactive, then
    // names in collation order ignoring case. Parts that compare equal keep their order.
    std::stable_sort(f_ParList.begin(), f_ParList.end(), [&collator](const auto &a, const auto &b) {
        if (a->IsInclude() != b->IsInclude())
            return a->IsInclude();
        if (a->Active() != b->Active())
            return a->Active();
        return collator.compare(a->Name(), b->Name()) < 0;
    });
}

void TFilter::Load(const TMemIniFile &p_Ini, const QString &p_strSection)
{
    // The count bounds the accepted numbers: a count of 3 takes the existing sections
    // "<section>_0" to "<section>_2", and a count of 0 or less takes none.
    const int32_t count = p_Ini.ReadInteger(p_strSection, kKeyFiltersCount, 0);
    // Only parts whose sections the file holds: the count alone could ask
    // for any number of them.
    QStringList sections;
    p_Ini.ReadSections(sections);
    const QString prefix = p_strSection + QLatin1Char('_');
    for (const int32_t i : filtercond::NumberedNames(sections, prefix, 0, count > 0 ? count - 1 : -1)) {
        const QString section = prefix + QString::number(i);
        // Parts are appended to those the filter already holds; nothing is cleared first.
        TFilterPart *part = Add();
        part->Load(p_Ini, section);
        // Missing include or active keys default to true, so a section without them loads as an
        // active include part.
        part->SetIsInclude(ReadIniBool(p_Ini, section, kKeyIsIncludeFlt, true));
        part->SetActive(ReadIniBool(p_Ini, section, kKeyActive, true));
    }
}

void TFilter::Save(TMemIniFile &p_Ini, const QString &p_strSection) const
{
    // Sections are numbered from 0 in list order, the numbering Load reads back. Load stops at the
    // saved count, so sections beyond it are not read.
    p_Ini.WriteInteger(p_strSection, kKeyFiltersCount, Count());
    for (int i = 0; i < Count(); ++i) {
        const QString section = p_strSection + QLatin1Char('_') + QString::number(i);
        const TFilterPart &part = *f_ParList[static_cast<size_t>(i)];
        part.Save(p_Ini, section);
        WriteIniBool(p_Ini, section, kKeyIsIncludeFlt, part.IsInclude());
        WriteIniBool(p_Ini, section, kKeyActive, part.Active());
    }
}

void TFilter::Load(const QString &p_strFileName, const QString &p_strSection)
{
    filtercond::LoadSectionFromFile(*this, p_strFileName, p_strSection);
}

void TFilter::Save(const QString &p_strFileName, const QString &p_strSection) const
{
    filtercond::SaveSectionToFile(*this, p_strFileName, p_strSection);
}

void TFilter::LoadFromString(const QString &p_strIniText, const QString &p_strSection)
{
    // Parses INI text held in memory through the same Load.
    TMemIniFile ini;
    ini.SetStrings(TextToLines(p_strIniText));
    Load(ini, p_strSection);
}

template <typename Test>
bool TFilter::Match(const Test &p_Test) const
{
    // With no active include part the file stays included; the first active include part switches
    // the test to requiring a match.
    bool included = true;
    bool anyInclude = false;
    for (const auto &part : f_ParList) {
        if (!part->Active() || !part->IsInclude())
            continue;
        if (!anyInclude) {
            anyInclude = true;
            included = false;
        }
        // The first matching include part is enough; later include parts are not tested.
        if (p_Test(*part)) {
            included = true;
            break;
        }
    }
    // Exclude parts are tested whatever the include parts said: an invalid
    // mask among them is reported either way.
    bool excluded = false;
    for (const auto &part : f_ParList) {
        if (!part->Active() || part->IsInclude())
            continue;
        if (p_Test(*part)) {
            excluded = true;
            break;
        }
    }
    // Example: an active include part that fails and another that matches make the file included,
    // but an active exclude part that also matches still rejects it.
    return included && !excluded;
}

bool TFilter::MatchFilter(const TFileInfo &p_Info, const QString &p_strSrcPath, bool p_bIsFolder) const
{
    return Match([&](const TFilterPart &p_Part) { return p_Part.MatchFileInfo(p_Info, p_strSrcPath, p_bIsFolder); });
}

bool TFilter::MatchFilter(const QString &p_strFileName, const win::FILETIME &p_Created,
                          const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                          TCvFileAttributes p_Attr, int64_t p_nSize, const QString &p_strSrcPath,
                          bool p_bIsFolder) const
{
    return Match([&](const TFilterPart &p_Part) {
        return p_Part.MatchFileData(p_strFileName, p_Created, p_Accessed, p_Modified, p_Attr, p_nSize,
                                    p_strSrcPath, p_bIsFolder);
    });
}

bool MatchFilterData(const TFilter &p_Filter, const QString &p_strFileName, const win::FILETIME &p_Created,
                     const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified, TCvFileAttributes p_Attr,
                     int64_t p_nSize, const QString &p_strSrcPath, bool p_bIsFolder)
{
    // A free-function form of the same test, for callers that hold a filter reference.
    return p_Filter.MatchFilter(p_strFileName, p_Created, p_Accessed, p_Modified, p_Attr, p_nSize, p_strSrcPath,
                                p_bIsFolder);
}

// Rebuilds from scratch on every call. f_Description is written from a const method, so it must be
// declared mutable.
void TFilter::BuildDescription() const
{
    const QString indent4(4, QLatin1Char(' '));
    const QString indent8(8, QLatin1Char(' '));
    f_Description.clear();

    // Each group holds its header, then for each part its name with INACTIVE and LOCKED markers,
    // and on the next line its conditions in parentheses. Parts are separated by an OR line, and a
    // group with no parts gets the "none" line.
    auto addGroup = [&](bool p_bInclude, const QString &p_strHeader, const QString &p_strNone) {
        f_Description.append(p_strHeader);
        bool first = true;
        for (const auto &part : f_ParList) {
            if (part->IsInclude() != p_bInclude)
                continue;
            QString entry;
            if (!first)
                entry += indent4 + kStrOr.toUpper() + kCRLF;
            first = false;
            entry += indent4 + part->Name();
            if (!part->Active())
                entry += QStringLiteral(" <") + kStrInactive + QLatin1Char('>');
            if (part->IsLocked())
                entry += QStringLiteral(" <") + kStrLocked + QLatin1Char('>');
            entry += kCRLF + indent8 + QLatin1Char('(') + part->GetPartDescription(indent8) + QLatin1Char(')');
            f_Description.append(entry);
        }
        if (first)
            f_Description.append(indent4 + p_strNone);
    };
    addGroup(true, kStrIncludeFilter, kStrIncludeAll);
    addGroup(false, kStrExcludeFilter, kStrExcludeNone);
}

const QStringList &TFilter::Description() const
{
    // Rebuilt on each call, so the list reflects any change made to the parts since the last call.
    BuildDescription();
    return f_Description;
}

void TFilter::GenerateFiltersDescriptionRef(const TGetStrProcRef &p_Proc, const QString &p_strIndent) const
{
    if (!p_Proc)
        return;
    BuildDescription();
    // Joining and splitting again turns entries of several lines into separate lines, each
    // prefixed with the indent.
    for (const QString &line : TextToLines(f_Description.join(kCRLF)))
        p_Proc(p_strIndent + line);
}

void TFilter::GenerateFiltersDescription(const TGetStrProc &p_Proc, const QString &p_strIndent) const
{
    GenerateFiltersDescriptionRef(p_Proc, p_strIndent);
}

QString TFilter::DescriptionText() const
{
    QString text;
    // Each line is preceded by a carriage return, so the text starts with one and holds no line
    // feeds.
    GenerateFiltersDescriptionRef([&text](const QString &p_strLine) { text += QLatin1Char('\r') + p_strLine; },
                                  QString());
    return text;
}

bool TFilter::IsEqualWith(const TFilter &p_Other) const
{
    // Filters are equal when their descriptions match, ignoring ASCII case. Settings the
    // description does not show, such as GUIDs or the default and new-job flags, do not count.
    return SameTextAscii(DescriptionText(), p_Other.DescriptionText());
}
