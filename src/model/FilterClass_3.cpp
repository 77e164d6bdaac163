/*
 * Reads, writes, evaluates and converts the legacy filter model. A TFilterPart_3 is one condition
 * set (a "|"-joined mask list, a date condition, a size kept in bytes, an attribute set), each
 * switched on by a flag. It persists either as INI keys or as a fixed binary record followed by
 * four strings. A TFilter_3 owns a list of such parts; when its use flag is on, a file passes if
 * any part accepts it. A TOverrideItem_3 ties an include and an exclude TFilter_3 to one file
 * name: a file must pass the include filter and must not be caught by a non-empty exclude filter.
 * The Retrieve methods append the legacy parts to a current TFilter as named include or exclude
 * parts.
 */
#include "model/FilterClass_3.h"

#include "common/IntList.h"
#include "model/FileMask.h"
#include "model/FilterClass.h"
#include "model/SourcesClass.h"
#include "platform/PathUtils.h"
#include "services/BckTags.h"
#include "services/FileTypes.h"

#include <QLocale>

#include <cstring>

namespace {

const QString kBar = QStringLiteral("|");
const QString kCRLF = QStringLiteral("\r\n");
// Put before an override's file name when the source is an Outlook Express one, both in Load and
// LoadBinary.
const QString kOutlookExpressPrefix = QStringLiteral("<Outlook Express>\\");
// Section that holds the override file names, keyed "OVERRIDE" plus the source and item numbers.
const QString kSourcesSection = QStringLiteral("SOURCES");

// Name of a converted part; a translation replaces it.
const QString kStrImportedPart = QStringLiteral("Imported filter part(%1)");

// Indexed by the TSizeUnit ordinal from 0 up to suGiga; LegacySizeUnitToStr and
// StrToLegacySizeUnit both depend on this order.
const char *const kLegacySizeUnitTexts[] = {"bytes", "KBytes", "MBytes", "GBytes"};

// Legacy part keys.
const QString kKeyUseDate = QStringLiteral("USE_DATE");
const QString kKeyDateOper = QStringLiteral("DATEOPER");
const QString kKeyCmpType = QStringLiteral("COMPARISONTYPE");
const QString kKeyDate = QStringLiteral("DATE");
const QString kKeyDateStart = QStringLiteral("DATESTART");
const QString kKeyDateEnd = QStringLiteral("DATEEND");
const QString kKeyUseMask = QStringLiteral("USE_MASK");
const QString kKeyUseMaskOnFolder = QStringLiteral("USE_MASK_ON_FOLDER");
const QString kKeyMask = QStringLiteral("MASK");
const QString kKeyUseSize = QStringLiteral("USE_SIZE");
const QString kKeySizeVal = QStringLiteral("SIZEVAL");
const QString kKeySizeUnit = QStringLiteral("SIZEUNIT");
const QString kKeySizeOper = QStringLiteral("SIZEOPER");
const QString kKeyUseAttributes = QStringLiteral("USE_ATTRIBUTES");
const QString kKeyQuickSetIndex = QStringLiteral("QUICK_SET_ITEM_INDEX");
const QString kKeyAttributes = QStringLiteral("ATTRIBUTES");

// Legacy filter keys.
const QString kKeyUseFilter = QStringLiteral("USE_FILTER");
const QString kKeyNumParts = QStringLiteral("NUM_FILTER_PARTS");

// The value of the leading digits (after an optional sign); 0 without any.
int64_t LeadingDigitsValue(const QString &p_strText)
{
    // Leading and trailing blanks are dropped first, so " -12ab" gives -12, while "abc" and ""
    // give 0.
    const QString text = p_strText.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    uint64_t value = 0;
    // isDigit alone would also take digits of other scripts, whose code minus '0' is not their
    // value; the ASCII test keeps only '0' to '9'.
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 0x80; ++i) {
        const uint64_t next = value * 10 + uint64_t(text.at(i).unicode() - u'0');
        // The first test catches a wrap of the unsigned value, the second keeps it within int64.
        // "9223372036854775808" stops before its last digit and gives 922337203685477580.
        if (next / 10 != value || next > uint64_t(INT64_MAX))
            break; // stop before the value overflows
        value = next;
    }
    // value never exceeds INT64_MAX, so negating it cannot overflow.
    return negative ? -int64_t(value) : int64_t(value);
}

// Ordinals read from a binary record; a value outside the type gives the
// type's default rather than an enumeration value that does not exist.
template <typename E>
E OrdinalOr(uint8_t p_nValue, E p_Last, E p_Default)
{
    // A byte above p_Last's ordinal gives p_Default. This keeps a damaged record from producing an
    // operator, type or unit that matching code has no case for.
    return p_nValue <= uint8_t(p_Last) ? static_cast<E>(p_nValue) : p_Default;
}

// Writes the low sizeof(T) bytes, least significant first. A negative value passes through
// uint64_t, so its two's-complement bytes are written.
template <typename T>
void PutLE(uint8_t *p_pBuf, T p_Value)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p_pBuf[i] = uint8_t(uint64_t(p_Value) >> (8 * i));
}

// Reverse of PutLE. The cast back to T restores the sign of a value that PutLE wrote.
template <typename T>
T GetLE(const uint8_t *p_pBuf)
{
    uint64_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= uint64_t(p_pBuf[i]) << (8 * i);
    return static_cast<T>(value);
}

// Inside a record every length and count is part of the record: where a lone
// value would read as 0 once the stream is used up, a record that stops
// before one of its values has ended early.
void RequireRecordInt(TStream &p_Stream)
{
    // A negative position or size, as an unknown one might read, skips the check. With 3 bytes
    // left before the end, the check raises.
    const int64_t nPosition = p_Stream.Position();
    const int64_t nSize = p_Stream.Size();
    if (nPosition >= 0 && nSize >= nPosition && nSize - nPosition < int64_t(sizeof(int32_t)))
        throw EReadError(QStringLiteral("Stream read error"));
}

// The length must be present before ReadStreamString reads it, so a record cut at a string raises
// EReadError instead of reading an empty text.
void ReadRecordString(TStream &p_Stream, QString &v_strText)
{
    RequireRecordInt(p_Stream);
    ReadStreamString(&p_Stream, v_strText);
}

} // namespace

// --- free functions ---------------------------------------------------------

QString LegacyComparisonTypeToStr(TComparisonType p_Type)
{
    // Legacy parts use the same texts as the current ones.
    return ComparisonTypeToStr(p_Type);
}

TComparisonType StrToLegacyComparisonType(const QString &p_strValue)
{
    return StrToComparisonType(p_strValue);
}

QString LegacySizeUnitToStr(TSizeUnit p_Unit)
{
    // A unit beyond suGiga is written as "bytes".
    const int index = int(p_Unit) <= int(suGiga) ? int(p_Unit) : 0;
    return QString::fromLatin1(kLegacySizeUnitTexts[index]);
}

TSizeUnit StrToLegacySizeUnit(const QString &p_strValue)
{
    // Only the long forms match, ignoring case and outer blanks: " kbytes" gives the unit at index
    // 1. "KB" and any other text give suBytes.
    const QString value = p_strValue.trimmed().toUpper();
    for (int i = 0; i <= int(suGiga); ++i)
        if (QString::fromLatin1(kLegacySizeUnitTexts[i]).toUpper() == value)
            return static_cast<TSizeUnit>(i);
    return suBytes;
}

// --- TFilterPart_3 -------------------------------------------------------------

TFilterPart_3::TFilterPart_3()
    : f_date(std::make_unique<TGeneralDate>()), f_StartDate(std::make_unique<TGeneralDate>()),
      f_EndDate(std::make_unique<TGeneralDate>())
{
}

TFilterPart_3::~TFilterPart_3() = default;

// Backs the per-attribute setters of the part.
void TFilterPart_3::SetAttr(TCvFileAttribute p_Attr, bool p_bValue)
{
    if (p_bValue)
        f_Attributes.Include(p_Attr);
    else
        f_Attributes.Exclude(p_Attr);
}

// Any object other than a TFilterPart_3 raises through RaiseAssignError. A self-assignment returns
// early, so no field is read after being overwritten.
void TFilterPart_3::Assign(const TObject *p_Object)
{
    const auto *source = dynamic_cast<const TFilterPart_3 *>(p_Object);
    if (!source)
        RaiseAssignError(p_Object, this);
    if (source == this)
        return;
    f_DateCmpType = source->f_DateCmpType;
    f_date->Assign(source->f_date.get());
    f_StartDate->Assign(source->f_StartDate.get());
    f_EndDate->Assign(source->f_EndDate.get());
    // The copy passes through the "|"-joined text and SetFilterMask, so empty masks and masks
    // equal to an earlier one ignoring case are not carried over.
    SetFilterMask(source->FilterMask());
    f_DateOperator = source->f_DateOperator;
    f_SizeOperator = source->f_SizeOperator;
    f_SizeUnit = source->f_SizeUnit;
    f_nSize = source->f_nSize;
    f_nQuickSetItemIndex = source->f_nQuickSetItemIndex;
    f_Attributes = source->f_Attributes;
    f_bUseDate = source->f_bUseDate;
    f_bUseSize = source->f_bUseSize;
    f_bUseMask = source->f_bUseMask;
    f_bUseMaskOnFolder = source->f_bUseMaskOnFolder;
    f_bUseFileAttributes = source->f_bUseFileAttributes;
}

// Dates are reset to a default TGeneralDate, and the compare type becomes cpModifiedDate.
// f_nQuickSetItemIndex is not touched.
void TFilterPart_3::Clear()
{
    // A freshly built date serves as the reset value for all three owned dates, whose pointers
    // stay in place.
    const TGeneralDate fresh;
    f_date->Assign(&fresh);
    f_StartDate->Assign(&fresh);
    f_EndDate->Assign(&fresh);
    f_FilterMask.clear();
    f_bUseDate = false;
    f_bUseSize = false;
    f_bUseMask = false;
    f_bUseMaskOnFolder = false;
    f_bUseFileAttributes = false;
    f_DateOperator = opNe;
    f_SizeUnit = suBytes;
    f_SizeOperator = opNe;
    f_nSize = 0;
    f_Attributes = TCvFileAttributes();
    f_DateCmpType = cpModifiedDate;
}

// f_bUseMaskOnFolder is left out because it only changes how the mask condition is applied.
bool TFilterPart_3::IsEmpty() const
{
    return !f_bUseDate && !f_bUseSize && !f_bUseMask && !f_bUseFileAttributes;
}

QString TFilterPart_3::FilterMask() const
{
    return f_FilterMask.join(kBar);
}

// Rebuilds the list from "|"-separated text and drops empty pieces and case-insensitive
// duplicates. "*.txt|*.TXT||a|" gives "*.txt" and "a|": "*.TXT" duplicates the first mask, the
// empty piece is dropped, and the final bar stays.
void TFilterPart_3::SetFilterMask(const QString &p_strValue)
{
    f_FilterMask.clear();
    auto addPiece = [this](const QString &p_strPiece) {
        if (p_strPiece.isEmpty())
            return;
        for (const QString &mask : f_FilterMask)
            if (mask.compare(p_strPiece, Qt::CaseInsensitive) == 0)
                return;
        f_FilterMask.append(p_strPiece);
    };
    QString piece;
    const qsizetype n = p_strValue.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = p_strValue.at(i);
        // A final "|" stays part of the last mask.
        if (c == QLatin1Char('|') && i < n - 1) {
            addPiece(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    addPiece(piece);
}

// Each mask is followed by CR LF, so an empty list gives an empty text.
QString TFilterPart_3::MaskText() const
{
    QString text;
    for (const QString &mask : f_FilterMask)
        text += mask + kCRLF;
    return text;
}

// The lines replace the list as they are, without the duplicate check SetFilterMask applies.
void TFilterPart_3::SetMaskText(const QString &p_strValue)
{
    TStringList lines;
    lines.SetText(p_strValue);
    f_FilterMask = lines.ToStringList();
}

// Raises through RaiseListIndexError for an index outside 0 to NameFilterCount() - 1.
QString TFilterPart_3::NameFilter(int p_nIndex) const
{
    if (p_nIndex < 0 || p_nIndex >= NameFilterCount())
        RaiseListIndexError(p_nIndex);
    return f_FilterMask.at(p_nIndex);
}

// Appends without the duplicate or empty checks SetFilterMask applies.
int TFilterPart_3::AddNameFilter(const QString &p_strMask)
{
    f_FilterMask.append(p_strMask);
    return NameFilterCount() - 1;
}

// f_nSize counts bytes. The text is the whole number of units, then the locale decimal point and
// the byte remainder with trailing zeros removed, so a remainder of 500 shows as ".5". A negative
// size shows the remainder without a sign.
QString TFilterPart_3::SizeStr() const
{
    const int64_t unit = SizeUnitFactor(f_SizeUnit);
    QString text = QString::number(f_nSize / unit);
    int64_t remainder = f_nSize % unit;
    if (remainder != 0) {
        if (remainder < 0)
            remainder = -remainder;
        // The remainder is not zero here, so the loop ends.
        while (remainder % 10 == 0)
            remainder /= 10;
        text += QLocale().decimalPoint() + QString::number(remainder);
    }
    return text;
}

// Reads a size typed in the current unit and stores it in bytes. The fraction is padded or cut to
// 3 digits per unit step: with the unit at index 1, "1.5" becomes 1 * SizeUnitFactor + 500 and
// "1.2345" becomes 1 * SizeUnitFactor + 123. In bytes the fraction is ignored.
void TFilterPart_3::SetSizeStr(const QString &p_strValue)
{
    const QString separator = QLocale().decimalPoint();
    const qsizetype pos = p_strValue.indexOf(separator);
    QString intPart = pos < 0 ? p_strValue : p_strValue.left(pos);
    QString fraction = pos < 0 ? QString() : p_strValue.mid(pos + separator.size());
    if (intPart.isEmpty())
        intPart = QStringLiteral("0");
    if (fraction.isEmpty() || f_SizeUnit == suBytes) {
        fraction = QStringLiteral("0");
    } else {
        const int digits = 3 * int(f_SizeUnit);
        fraction = fraction.leftJustified(digits, QLatin1Char('0'), true);
    }
    f_nSize = LeadingDigitsValue(intPart) * SizeUnitFactor(f_SizeUnit) + LeadingDigitsValue(fraction);
}

// Each key is read as text, and an absent key gives an empty string. The flags change only when
// their key reads exactly "yes" or "no", so loading into a used part can keep an old flag.
void TFilterPart_3::Load(const TMemIniFile &p_Ini, const QString &p_strSection)
{
    auto read = [&](const QString &p_strKey) { return p_Ini.ReadString(p_strSection, p_strKey, QString()); };

    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseDate, f_bUseDate);
    f_date->TryRead(read(kKeyDate));
    f_DateOperator = TextToComparisonOperator(read(kKeyDateOper));
    f_StartDate->TryRead(read(kKeyDateStart));
    f_EndDate->TryRead(read(kKeyDateEnd));
    f_DateCmpType = StrToLegacyComparisonType(read(kKeyCmpType));

    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseAttributes, f_bUseFileAttributes);
    // A non-integer QUICK_SET_ITEM_INDEX raises EConvertError here, after the date and attribute
    // flag above have already been taken over.
    f_nQuickSetItemIndex = filtercond::ReadIndexValue(read(kKeyQuickSetIndex));
    f_Attributes = filtercond::FlagsToAttributes(read(kKeyAttributes));

    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseMask, f_bUseMask);
    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseMaskOnFolder, f_bUseMaskOnFolder);
    SetFilterMask(read(kKeyMask));

    filtercond::ReadYesNo(p_Ini, p_strSection, kKeyUseSize, f_bUseSize);
    f_SizeOperator = TextToComparisonOperator(read(kKeySizeOper));
    f_SizeUnit = StrToLegacySizeUnit(read(kKeySizeUnit));
    // SIZEVAL holds bytes; only its leading digits count, so "1024abc" gives 1024.
    f_nSize = LeadingDigitsValue(read(kKeySizeVal));
}

// SIZEVAL is written in bytes whatever the unit, and the masks are written as one "|"-joined
// value, matching what Load reads back.
void TFilterPart_3::Save(TMemIniFile &p_Ini, const QString &p_strSection) const
{
    filtercond::WriteKeys(p_Ini, p_strSection, {
        {kKeyUseDate, filtercond::YesNo(f_bUseDate)},
        {kKeyDateOper, ComparisonOperatorToText(f_DateOperator)},
        {kKeyCmpType, LegacyComparisonTypeToStr(f_DateCmpType)},
        {kKeyDate, f_date->ToString()},
        {kKeyDateStart, f_StartDate->ToString()},
        {kKeyDateEnd, f_EndDate->ToString()},
        {kKeyUseMask, filtercond::YesNo(f_bUseMask)},
        {kKeyUseMaskOnFolder, filtercond::YesNo(f_bUseMaskOnFolder)},
        {kKeyMask, FilterMask()},
        {kKeyUseSize, filtercond::YesNo(f_bUseSize)},
        {kKeySizeVal, QString::number(f_nSize)},
        {kKeySizeUnit, LegacySizeUnitToStr(f_SizeUnit)},
        {kKeySizeOper, ComparisonOperatorToText(f_SizeOperator)},
        {kKeyUseAttributes, filtercond::YesNo(f_bUseFileAttributes)},
        {kKeyQuickSetIndex, QString::number(f_nQuickSetItemIndex)},
        {kKeyAttributes, filtercond::AttributesToFlags(f_Attributes)},
    });
}

void TFilterPart_3::Load(const QString &p_strFileName, const QString &p_strSection)
{
    filtercond::LoadSectionFromFile(*this, p_strFileName, p_strSection);
}

void TFilterPart_3::Save(const QString &p_strFileName, const QString &p_strSection) const
{
    filtercond::SaveSectionToFile(*this, p_strFileName, p_strSection);
}

// Layout: bytes 0 to 3 hold the date operator, compare type, size unit and size operator ordinals;
// 4 to 11 the size and 12 to 15 the set index, little-endian; 16 to 20 the five flags; 21 and 22
// the attribute bits. Any remaining record bytes stay zero. The mask, date, start and end texts
// follow.
void TFilterPart_3::SaveBinary(TStream &p_Stream) const
{
    uint8_t rec[kBinaryRecordSize] = {};
    rec[0] = uint8_t(f_DateOperator);
    rec[1] = uint8_t(f_DateCmpType);
    rec[2] = uint8_t(f_SizeUnit);
    rec[3] = uint8_t(f_SizeOperator);
    PutLE<int64_t>(rec + 4, f_nSize);
    PutLE<int32_t>(rec + 12, f_nQuickSetItemIndex);
    rec[16] = f_bUseDate ? 1 : 0;
    rec[17] = f_bUseSize ? 1 : 0;
    rec[18] = f_bUseMask ? 1 : 0;
    rec[19] = f_bUseMaskOnFolder ? 1 : 0;
    rec[20] = f_bUseFileAttributes ? 1 : 0;
    PutLE<uint16_t>(rec + 21, f_Attributes.Bits());
    p_Stream.WriteBuffer(rec, kBinaryRecordSize);
    WriteStreamString(&p_Stream, FilterMask());
    WriteStreamString(&p_Stream, f_date->ToString());
    WriteStreamString(&p_Stream, f_StartDate->ToString());
    WriteStreamString(&p_Stream, f_EndDate->ToString());
}

// Reads the layout SaveBinary writes. Ordinals go through OrdinalOr, and each following string is
// checked for its length first, so a short or damaged record either raises or yields defined
// values.
void TFilterPart_3::LoadBinary(TStream &p_Stream)
{
    uint8_t rec[kBinaryRecordSize];
    p_Stream.ReadBuffer(rec, kBinaryRecordSize);
    f_DateOperator = OrdinalOr(rec[0], opIn, opNe);
    f_DateCmpType = OrdinalOr(rec[1], cpCreationDateTime, cpAccesDate);
    f_SizeUnit = OrdinalOr(rec[2], suGiga, suBytes);
    f_SizeOperator = OrdinalOr(rec[3], opIn, opNe);
    f_nSize = GetLE<int64_t>(rec + 4);
    f_nQuickSetItemIndex = GetLE<int32_t>(rec + 12);
    f_bUseDate = rec[16] != 0;
    f_bUseSize = rec[17] != 0;
    f_bUseMask = rec[18] != 0;
    f_bUseMaskOnFolder = rec[19] != 0;
    f_bUseFileAttributes = rec[20] != 0;
    f_Attributes = TCvFileAttributes::FromBits(GetLE<uint16_t>(rec + 21));
    QString text;
    ReadRecordString(p_Stream, text);
    SetFilterMask(text);
    ReadRecordString(p_Stream, text);
    f_date->TryRead(text);
    ReadRecordString(p_Stream, text);
    f_StartDate->TryRead(text);
    ReadRecordString(p_Stream, text);
    f_EndDate->TryRead(text);
}

// An empty or blank mask list accepts every name.
bool TFilterPart_3::MaskHolds(const QString &p_strFileName) const
{
    if (filtercond::MaskListIsBlank(f_FilterMask))
        return true;
    // With the folder option the whole path is matched, without a trailing delimiter; otherwise
    // only the file name part is.
    const QString name = f_bUseMaskOnFolder ? win::ExcludeTrailingPathDelimiter(p_strFileName)
                                            : win::ExtractFileName(p_strFileName);
    for (const QString &mask : f_FilterMask)
        if (MatchesMask(name, mask))
            return true;
    return false;
}

// For a folder only the folder mask can decide; without it the caller's default applies, which is
// true for include use and false for exclude use. For a file every switched-on condition must
// hold, and a part with none switched on accepts it.
bool TFilterPart_3::Accepts(const QString &p_strFileName, const win::FILETIME &p_Created,
                            const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                            TCvFileAttributes p_Attr, int64_t p_nSize, bool p_bIsFolder,
                            bool p_bDefaultFolderResult) const
{
    if (p_bIsFolder) {
        if (f_bUseMask && f_bUseMaskOnFolder)
            return MaskHolds(win::IncludeTrailingPathDelimiter(p_strFileName));
        return p_bDefaultFolderResult;
    }
    if (f_bUseMask && !MaskHolds(p_strFileName))
        return false;
    if (f_bUseFileAttributes && !filtercond::AttributesHold(f_Attributes, p_Attr))
        return false;
    if (f_bUseDate) {
        // The times are compared as they are given, with no UTC-to-local conversion.
        const double fileTime = filtercond::SelectFileTime(f_DateCmpType, p_Created, p_Accessed, p_Modified, false);
        if (!filtercond::DateHolds(fileTime, f_DateCmpType, f_DateOperator, *f_date, *f_StartDate, *f_EndDate))
            return false;
    }
    if (f_bUseSize && !filtercond::SizeHolds(p_nSize, f_SizeOperator, f_nSize))
        return false;
    return true;
}

// Converts a legacy part into a current one. The mask text goes to either the folder list or the
// file list, depending on the folder option; the other list and its flag are left as they were.
void TFilterPart_3::RetriveFilterPart(TFilterPart &p_Part) const
{
    p_Part.SetUseFileDates(f_bUseDate);
    p_Part.SetFileDateCmpType(f_DateCmpType);
    p_Part.SetFileDateOp(f_DateOperator);

    QStringList masks;
    SplitStringToList(FilterMask(), kBar, masks, false);
    const QString maskLines = masks.join(kCRLF);
    if (f_bUseMaskOnFolder) {
        p_Part.SetUseFolderMask(f_bUseMask);
        p_Part.SetFolderMask(maskLines);
    } else {
        p_Part.SetUseFileMask(f_bUseMask);
        p_Part.SetFileMask(maskLines);
    }

    // The legacy size counts bytes whatever its display unit, while the
    // current part counts units. A byte count that is a whole number of
    // units keeps the unit; any other is carried over in bytes, so the limit
    // stays the same.
    p_Part.SetUseSize(f_bUseSize);
    p_Part.SetFileSizeOp(f_SizeOperator);
    const int64_t unit = SizeUnitFactor(f_SizeUnit);
    // With a unit factor F, a size of 3F becomes 3 in that unit, while 3F + 1 becomes 3F + 1
    // bytes.
    if (f_nSize % unit == 0) {
        p_Part.SetFileSizeUnit(f_SizeUnit);
        p_Part.SetFileSize(f_nSize / unit);
    } else {
        p_Part.SetFileSizeUnit(suBytes);
        p_Part.SetFileSize(f_nSize);
    }

    p_Part.SetUseFileAttrib(f_bUseFileAttributes);
    p_Part.SetFileAttribSetIndex(f_nQuickSetItemIndex);
    p_Part.SetFileAttrib(f_Attributes);

    // A single comparison of the legacy part uses its own date, while the
    // current part compares with its start date; an interval keeps its
    // bounds.
    p_Part.StartDate().Assign(f_DateOperator == opIn ? f_StartDate.get() : f_date.get());
    p_Part.EndDate().Assign(f_EndDate.get());
}

// --- TFilter_3 -------------------------------------------------------------

TFilter_3::TFilter_3()
{
    // Starts with one empty part, which Load and LoadBinary fill as the first part.
    Add();
}

TFilter_3::~TFilter_3() = default;

// Raises through RaiseListIndexError outside 0 to Count() - 1.
TFilterPart_3 *TFilter_3::Part(int p_nIndex) const
{
    if (p_nIndex < 0 || p_nIndex >= Count())
        RaiseListIndexError(p_nIndex);
    return f_ParList[static_cast<size_t>(p_nIndex)].get();
}

// Creates a part when the list is empty, so callers can always rely on a first part.
TFilterPart_3 *TFilter_3::FirstPart()
{
    if (f_ParList.empty())
        Add();
    return f_ParList.front().get();
}

// Index of the first part with no condition switched on; -1 when every part has one.
int TFilter_3::IndexToEmptyPart() const
{
    for (int i = 0; i < Count(); ++i)
        if (f_ParList[static_cast<size_t>(i)]->IsEmpty())
            return i;
    return -1;
}

TFilterPart_3 *TFilter_3::Add()
{
    f_ParList.push_back(std::make_unique<TFilterPart_3>());
    return f_ParList.back().get();
}

// An invalid index is ignored, and the last remaining part is never removed. The description line
// at the same index goes only when the list has one.
void TFilter_3::DeletePart(int p_nIndex)
{
    if (p_nIndex < 0 || p_nIndex >= Count() || Count() <= 1)
        return;
    f_ParList.erase(f_ParList.begin() + p_nIndex);
    if (p_nIndex < f_Description.size())
        f_Description.removeAt(p_nIndex);
}

// Leaves exactly one part, cleared. The use flag and the remaining description lines stay.
void TFilter_3::Clear()
{
    while (Count() > 1)
        DeletePart(0);
    FirstPart()->Clear();
}

// Rejects other types and skips self-assignment. The parts are deep-copied: each one is a new part
// that is assigned from the source part.
void TFilter_3::Assign(const TObject *p_Object)
{
    const auto *source = dynamic_cast<const TFilter_3 *>(p_Object);
    if (!source)
        RaiseAssignError(p_Object, this);
    if (source == this)
        return;
    f_bUseFilter = source->f_bUseFilter;
    f_Description = source->f_Description;
    f_ParList.clear();
    for (const auto &part : source->f_ParList)
        Add()->Assign(part.get());
}

// Also true for a filter without parts.
bool TFilter_3::IsEmpty() const
{
    for (const auto &part : f_ParList)
        if (!part->IsEmpty())
            return false;
    return true;
}

// A missing or non-positive count appends an empty part and leaves the use flag alone. Otherwise
// "<section>_0" loads into the existing first part, and the other numbered sections are appended
// after it.
void TFilter_3::Load(const TMemIniFile &p_Ini, const QString &p_strSection)
{
    const int32_t count = p_Ini.ReadInteger(p_strSection, kKeyNumParts, 0);
    if (count <= 0) {
        Add();
        return;
    }
    f_bUseFilter = ReadIniBool(p_Ini, p_strSection, kKeyUseFilter, false);
    FirstPart()->Load(p_Ini, p_strSection + QStringLiteral("_0"));
    LoadFurtherParts(p_Ini, p_strSection + QLatin1Char('_'), count);
}

// Numbers missing from the file are skipped, so NUM_FILTER_PARTS=3 with only "F_0" and "F_2"
// present gives two parts.
void TFilter_3::LoadFurtherParts(const TMemIniFile &p_Ini, const QString &p_strPrefix, int32_t p_nCount)
{
    // Parts 1 to count - 1 whose sections the file holds: the count alone
    // could ask for any number of them.
    QStringList sections;
    p_Ini.ReadSections(sections);
    for (const int32_t i : filtercond::NumberedNames(sections, p_strPrefix, 1, p_nCount - 1))
        Add()->Load(p_Ini, p_strPrefix + QString::number(i));
}

// FirstPart makes sure at least one part is written, which is why Save is not const. Parts go to
// "<section>_0" onward, so Load can find them.
void TFilter_3::Save(TMemIniFile &p_Ini, const QString &p_strSection)
{
    FirstPart();
    WriteIniBool(p_Ini, p_strSection, kKeyUseFilter, f_bUseFilter);
    p_Ini.WriteInteger(p_strSection, kKeyNumParts, Count());
    for (int i = 0; i < Count(); ++i)
        f_ParList[static_cast<size_t>(i)]->Save(p_Ini, p_strSection + QLatin1Char('_') + QString::number(i));
}

void TFilter_3::Load(const QString &p_strFileName, const QString &p_strSection)
{
    filtercond::LoadSectionFromFile(*this, p_strFileName, p_strSection);
}

void TFilter_3::Save(const QString &p_strFileName, const QString &p_strSection)
{
    filtercond::SaveSectionToFile(*this, p_strFileName, p_strSection);
}

// The count and use flag come first, then one record per part, in list order.
void TFilter_3::SaveBinary(TStream &p_Stream) const
{
    WriteStreamInt(&p_Stream, Count());
    WriteStreamInt(&p_Stream, f_bUseFilter ? 1 : 0);
    for (const auto &part : f_ParList)
        part->SaveBinary(p_Stream);
}

// With a count of 0 or less no use flag is read, and one empty part is appended.
void TFilter_3::LoadBinary(TStream &p_Stream)
{
    const int32_t count = ReadStreamInt(&p_Stream);
    if (count <= 0) {
        Add();
        return;
    }
    f_bUseFilter = ReadStreamInt(&p_Stream) != 0;
    // Every part the count names must be there: a filter short of a part
    // would let through files that part excluded. A part takes at least 23
    // bytes, so a count larger than the stream raises once the bytes run
    // out, after at most one part per 23 bytes.
    FirstPart()->LoadBinary(p_Stream);
    for (int32_t i = 1; i < count; ++i)
        Add()->LoadBinary(p_Stream);
}

// Unlike Load, the count and use flag are integers, where any non-zero value is on. The use flag
// is read even when the count is 0, and then the parts are left as they are. Part sections are
// named section, infix and number, such as "X_INCLUDE_0".
void TFilter_3::LoadDisplayFilters(const TMemIniFile &p_Ini, const QString &p_strSection,
                                   const QString &p_strCountKey, const QString &p_strUseKey,
                                   const QString &p_strPartInfix)
{
    const int32_t count = p_Ini.ReadInteger(p_strSection, p_strCountKey, 0);
    f_bUseFilter = p_Ini.ReadInteger(p_strSection, p_strUseKey, 0) != 0;
    if (count <= 0)
        return;
    FirstPart()->Load(p_Ini, p_strSection + p_strPartInfix + QStringLiteral("0"));
    LoadFurtherParts(p_Ini, p_strSection + p_strPartInfix, count);
}

// Include filters under COUNT_INCLUDE, USE_INCLUDE_FILTER and "<section>_INCLUDE_<n>".
void TFilter_3::LoadDisplayIncludeFilters(const TMemIniFile &p_Ini, const QString &p_strSection)
{
    LoadDisplayFilters(p_Ini, p_strSection, QStringLiteral("COUNT_INCLUDE"), QStringLiteral("USE_INCLUDE_FILTER"),
                       QStringLiteral("_INCLUDE_"));
}

// Exclude filters under COUNT_EXCLUDE, USE_EXCLUDE_FILTER and "<section>_EXCLUDE_<n>".
void TFilter_3::LoadDisplayExcludeFilters(const TMemIniFile &p_Ini, const QString &p_strSection)
{
    LoadDisplayFilters(p_Ini, p_strSection, QStringLiteral("COUNT_EXCLUDE"), QStringLiteral("USE_EXCLUDE_FILTER"),
                       QStringLiteral("_EXCLUDE_"));
}

// Writes only the part sections "<section>_<n>", with no count and no use flag.
void TFilter_3::SaveDisplayFilters(TMemIniFile &p_Ini, const QString &p_strSection) const
{
    for (int i = 0; i < Count(); ++i)
        f_ParList[static_cast<size_t>(i)]->Save(p_Ini, p_strSection + QLatin1Char('_') + QString::number(i));
}

// A filter that is off lets everything through. Otherwise the parts are ORed: with parts "*.txt"
// and "*.doc", "a.doc" fails the first part, passes the second and is taken.
bool TFilter_3::MatchFileData(const QString &p_strFileName, const win::FILETIME &p_Created,
                              const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                              TCvFileAttributes p_Attr, int64_t p_nSize, bool p_bIsFolder,
                              bool p_bDefaultFolderResult) const
{
    if (!f_bUseFilter)
        return true;
    for (const auto &part : f_ParList)
        if (part->Accepts(p_strFileName, p_Created, p_Accessed, p_Modified, p_Attr, p_nSize, p_bIsFolder,
                          p_bDefaultFolderResult))
            return true;
    return false;
}

bool TFilter_3::MatchFileInfo(TFileInfo &p_Info, bool p_bIsFolder, bool p_bDefaultFolderResult) const
{
    if (!f_bUseFilter)
        return true;
    for (const auto &part : f_ParList) {
        // Adds a trailing delimiter to p_Info's own name, so the change stays on the caller's
        // object for the later parts and after return.
        if (p_bIsFolder && part->UseMask() && part->UseMaskOnFolder())
            p_Info.SetFileName(win::IncludeTrailingPathDelimiter(p_Info.FileName()));
        if (part->Accepts(p_Info.FileName(), p_Info.Created(), p_Info.Accessed(), p_Info.Modified(),
                          p_Info.Attributes(), p_Info.Size(), p_bIsFolder, p_bDefaultFolderResult))
            return true;
    }
    return false;
}

// Used in the opposite sense: a file that any part accepts is rejected. Files only, so the folder
// default never applies. A filter that is off rejects nothing.
bool TFilter_3::AcceptFileInfo(TFileInfo &p_Info) const
{
    if (!f_bUseFilter)
        return true;
    for (const auto &part : f_ParList)
        if (part->Accepts(p_Info.FileName(), p_Info.Created(), p_Info.Accessed(), p_Info.Modified(),
                          p_Info.Attributes(), p_Info.Size(), false, true))
            return false;
    return true;
}

// Appends one current part per legacy part that has a condition. Skipped parts still count in the
// name, so a filter whose part 0 is empty gives only "Imported filter part(1)".
void TFilter_3::RetrieveFilter(TFilter &p_Filter, bool p_bInclude) const
{
    for (int i = 0; i < Count(); ++i) {
        const TFilterPart_3 &legacy = *f_ParList[static_cast<size_t>(i)];
        if (legacy.IsEmpty())
            continue;
        TFilterPart *part = p_Filter.Add();
        legacy.RetriveFilterPart(*part);
        part->SetName(kStrImportedPart.arg(i));
        part->SetIsInclude(p_bInclude);
        // A legacy filter that was switched off took no part in backups; an
        // active part made from it would start dropping or picking files.
        part->SetActive(f_bUseFilter);
    }
}

// --- TOverrideItem_3 ---------------------------------------------------------

TOverrideItem_3::TOverrideItem_3()
    : f_objIncludeFilter(std::make_unique<TFilter_3>()), f_objExcludeFilter(std::make_unique<TFilter_3>())
{
    // The include filter starts switched on and the exclude filter starts switched off.
    f_objIncludeFilter->SetUseFilter(true);
}

TOverrideItem_3::~TOverrideItem_3() = default;

// Takes ownership. A null filter is replaced by a fresh one, whose use flag stays off, unlike the
// include filter the constructor makes.
void TOverrideItem_3::SetIncludeFilter(std::unique_ptr<TFilter_3> p_Filter)
{
    f_objIncludeFilter = p_Filter ? std::move(p_Filter) : std::make_unique<TFilter_3>();
}

void TOverrideItem_3::SetExcludeFilter(std::unique_ptr<TFilter_3> p_Filter)
{
    f_objExcludeFilter = p_Filter ? std::move(p_Filter) : std::make_unique<TFilter_3>();
}

// Copies into the filters the item already owns, so pointers to them stay valid.
void TOverrideItem_3::Assign(const TObject *p_Object)
{
    const auto *source = dynamic_cast<const TOverrideItem_3 *>(p_Object);
    if (!source)
        RaiseAssignError(p_Object, this);
    if (source == this)
        return;
    f_strFileName = source->f_strFileName;
    f_objIncludeFilter->Assign(source->f_objIncludeFilter.get());
    f_objExcludeFilter->Assign(source->f_objExcludeFilter.get());
}

// True when either filter reports itself effective.
bool TOverrideItem_3::HasEffectiveFilters() const
{
    return f_objIncludeFilter->IsEffective() || f_objExcludeFilter->IsEffective();
}

namespace {

// Source 2, item 5 gives "2_5", used in "OVERRIDE2_5", "INCLUDE FILTER2_5" and "EXCLUDE
// FILTER2_5".
QString ItemSuffix(int p_nSrcNo, int p_nItemNo)
{
    return QString::number(p_nSrcNo) + QLatin1Char('_') + QString::number(p_nItemNo);
}

} // namespace

// The filters' Load appends parts after any already present; in a fresh item the first section
// fills the part each filter was built with.
void TOverrideItem_3::Load(const TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo, bool p_bOutlookExpress)
{
    const QString suffix = ItemSuffix(p_nSrcNo, p_nItemNo);
    f_strFileName = p_Ini.ReadString(kSourcesSection, QStringLiteral("OVERRIDE") + suffix, QString());
    if (p_bOutlookExpress)
        f_strFileName.prepend(kOutlookExpressPrefix);
    f_objIncludeFilter->Load(p_Ini, QStringLiteral("INCLUDE FILTER") + suffix);
    f_objExcludeFilter->Load(p_Ini, QStringLiteral("EXCLUDE FILTER") + suffix);
}

// Writes the keys Load reads, under the same suffix.
void TOverrideItem_3::Save(TMemIniFile &p_Ini, int p_nSrcNo, int p_nItemNo)
{
    const QString suffix = ItemSuffix(p_nSrcNo, p_nItemNo);
    p_Ini.WriteString(kSourcesSection, QStringLiteral("OVERRIDE") + suffix, f_strFileName);
    f_objExcludeFilter->Save(p_Ini, QStringLiteral("EXCLUDE FILTER") + suffix);
    f_objIncludeFilter->Save(p_Ini, QStringLiteral("INCLUDE FILTER") + suffix);
}

// The source and item numbers are not used; the order is file name, exclude filter, include
// filter, as SaveBinary writes them.
void TOverrideItem_3::LoadBinary(TStream &p_Stream, int p_nSrcNo, int p_nItemNo, bool p_bOutlookExpress)
{
    (void)p_nSrcNo;
    (void)p_nItemNo;
    ReadRecordString(p_Stream, f_strFileName);
    if (p_bOutlookExpress)
        f_strFileName.prepend(kOutlookExpressPrefix);
    // A filter on its own takes a missing count as "no parts"; inside the
    // item's record it means the record was cut.
    RequireRecordInt(p_Stream);
    f_objExcludeFilter->LoadBinary(p_Stream);
    RequireRecordInt(p_Stream);
    f_objIncludeFilter->LoadBinary(p_Stream);
}

void TOverrideItem_3::SaveBinary(TStream &p_Stream, int p_nSrcNo, int p_nItemNo) const
{
    (void)p_nSrcNo;
    (void)p_nItemNo;
    WriteStreamString(&p_Stream, f_strFileName);
    f_objExcludeFilter->SaveBinary(p_Stream);
    f_objIncludeFilter->SaveBinary(p_Stream);
}

// The include filter applies only when it is on, and it lets folders without a folder mask
// through. The exclude filter applies only when it is on and has a condition; its folder default
// is false, so such folders are not excluded either.
bool TOverrideItem_3::MatchFilter(TFileInfo &p_Info, bool p_bIsFolder) const
{
    if (f_objIncludeFilter->UseFilter() && !f_objIncludeFilter->MatchFileInfo(p_Info, p_bIsFolder, true))
        return false;
    if (f_objExcludeFilter->UseFilter() && !f_objExcludeFilter->IsEmpty() &&
        f_objExcludeFilter->MatchFileInfo(p_Info, p_bIsFolder, false))
        return false;
    return true;
}

// Builds a TFileInfo for the path and applies the check above.
bool TOverrideItem_3::MatchFilter(const QString &p_strFileName, bool p_bIsFolder) const
{
    TFileInfo info;
    info.Fill(p_strFileName);
    return MatchFilter(info, p_bIsFolder);
}

// The same two checks as the TFileInfo overload, applied to the given values, which are passed on
// unchanged.
bool TOverrideItem_3::MatchFilter(const QString &p_strFileName, const win::FILETIME &p_Created,
                                  const win::FILETIME &p_Accessed, const win::FILETIME &p_Modified,
                                  TCvFileAttributes p_Attr, int64_t p_nSize, bool p_bIsFolder) const
{
    if (f_objIncludeFilter->UseFilter() &&
        !f_objIncludeFilter->MatchFileData(p_strFileName, p_Created, p_Accessed, p_Modified, p_Attr, p_nSize,
                                           p_bIsFolder, true))
        return false;
    if (f_objExcludeFilter->UseFilter() && !f_objExcludeFilter->IsEmpty() &&
        f_objExcludeFilter->MatchFileData(p_strFileName, p_Created, p_Accessed, p_Modified, p_Attr, p_nSize,
                                          p_bIsFolder, false))
        return false;
    return true;
}

// Both filters go into the item's single current filter: the include parts first as include parts,
// then the exclude parts as exclude parts, after any parts it already has.
void TOverrideItem_3::RetrieveFilter(TOverrideItem &p_Item) const
{
    p_Item.SetFileName(f_strFileName);
    f_objIncludeFilter->RetrieveFilter(p_Item.Filter(), true);
    f_objExcludeFilter->RetrieveFilter(p_Item.Filter(), false);
}
