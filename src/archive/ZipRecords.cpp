/*
 * Encodes and decodes the fixed records of a ZIP archive, and the entry and end-of-directory
 * objects built on them. Each fixed record lists its fields with their offsets once, in Fields.
 * The decoder and encoder visitors read or write that list little-endian, and compile-time checks
 * prove that each list covers its record exactly. TZipHeaderInfo holds one entry: it is filled
 * from a central or local header read from a stream, keeps the stored name bytes so a save can
 * write them back, and writes local and central headers, moving sizes and offsets into a zip64
 * extra field once they outgrow the narrow fields. TEndCentral finds and writes the end record and
 * its zip64 companions, TSortedZip orders entries by the chosen sort mode, and the record
 * signatures live in one process-wide set that SetSignatures replaces.
 */
#include "archive/ZipRecords.h"

#include "archive/Crc32.h"
#include "archive/ZipFileUtils.h"
#include "platform/CodePage.h"
#include "platform/Stream.h"
#include "services/SourcesClass_3.h"

#include <QDate>
#include <QDateTime>
#include <QStringDecoder>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The signatures that every read and write in this file compares with or writes; SetSignatures
// replaces the set as a whole, and ZipSignatures reads it.
TZipSignatures g_Signatures;

// Little-endian loads and stores, done byte by byte, so they give the same result whatever the
// host's byte order or alignment: Get16 on the bytes 0x34 0x12 gives 0x1234.
inline uint16_t Get16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t *p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
inline void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t *p, uint32_t v)
{
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}
inline void Put64(uint8_t *p, uint64_t v)
{
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}

// Visitors for the records' field lists: the width of each field comes from
// its type.
struct FieldDecoder {
    const uint8_t *p;
    // Called once per field by R::Fields with the field's offset; the caller must supply at least
    // the record's SIZE bytes at p.
    template <class T> void operator()(int p_nOffset, T &v) const
    {
        // The field's C++ type picks a width of 2, 4 or 8 bytes, and any other width fails to
        // compile.
        static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        if constexpr (sizeof(T) == 2)
            v = Get16(p + p_nOffset);
        else if constexpr (sizeof(T) == 4)
            v = Get32(p + p_nOffset);
        else
            v = Get64(p + p_nOffset);
    }
};

// The writing counterpart of FieldDecoder: it takes the field by value and stores it at its offset
// with the width of its type.
struct FieldEncoder {
    uint8_t *p;
    template <class T> void operator()(int p_nOffset, T v) const
    {
        static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        if constexpr (sizeof(T) == 2)
            Put16(p + p_nOffset, v);
        else if constexpr (sizeof(T) == 4)
            Put32(p + p_nOffset, v);
        else
            Put64(p + p_nOffset, v);
    }
};

// True when a record's fields follow one another without gap or overlap
// from offset 0 to the record's SIZE.
template <class R> constexpr bool FieldsFillRecord()
{
    // Runs the field list on a default record at compile time. Each field must start where the one
    // before it ended, and the last must end at SIZE. A gap, an overlap or a field out of order
    // makes the static_asserts below fail the build, so Decode never reads past SIZE and never
    // leaves bytes unread.
    R r{};
    int end = 0;
    bool contiguous = true;
    R::Fields(r, [&](int p_nOffset, auto &v) {
        contiguous = contiguous && p_nOffset == end;
        end = p_nOffset + int(sizeof(v));
    });
    return contiguous && end == R::SIZE;
}

// Checked for the five records decoded and encoded below, so a wrongly edited field list stops the
// build instead of misreading archives.
static_assert(FieldsFillRecord<local_file_header>());
static_assert(FieldsFillRecord<central_file_header>());
static_assert(FieldsFillRecord<end_of_central>());
static_assert(FieldsFillRecord<zip64_end_of_central>());
static_assert(FieldsFillRecord<zip64_end_of_central_locator>());

// Little-endian writer over a growing byte array.
class ByteWriter
{
public:
    // Each writer appends to f_Data in call order, so callers must call them in exactly the order
    // of the record's layout.
    void U8(uint8_t v) { f_Data.append(char(v)); }
    void U16(uint16_t v)
    {
        uint8_t b[2];
        Put16(b, v);
        f_Data.append(reinterpret_cast<const char *>(b), 2);
    }
    void U32(uint32_t v)
    {
        uint8_t b[4];
        Put32(b, v);
        f_Data.append(reinterpret_cast<const char *>(b), 4);
    }
    void U64(uint64_t v)
    {
        uint8_t b[8];
        Put64(b, v);
        f_Data.append(reinterpret_cast<const char *>(b), 8);
    }
    // Appends raw bytes with no length prefix; the caller writes any length field itself.
    void Bytes(const QByteArray &v) { f_Data.append(v); }
    const QByteArray &Data() const { return f_Data; }

private:
    QByteArray f_Data;
};

// All-ones values that, placed in a narrow field, say the real value is kept in a zip64 record.
constexpr uint32_t MARK32 = 0xFFFFFFFFu;
constexpr uint16_t MARK16 = 0xFFFFu;

// Any byte with the high bit set makes the bytes non-ASCII; an empty array counts as ASCII.
bool IsAscii(const QByteArray &b)
{
    for (char c : b)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// A stateless decoder sets hasError on an invalid or truncated sequence, so false means the bytes
// are not valid UTF-8 and the text produced must not be used.
bool DecodeUtf8Strict(const QByteArray &b, QString &v_strText)
{
    QStringDecoder dec(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    v_strText = dec(b);
    return !dec.hasError();
}

// The day from which this file's date values count whole days, with the fraction after the point
// giving the time of day; it is built once and shared.
const QDate &DayZero()
{
    static const QDate d(1899, 12, 30);
    return d;
}

} // namespace

// ---------------------------------------------------------------------------

void SetSignatures(uint32_t p_nCentral, uint32_t p_nLocal, uint32_t p_nEnd)
{
    // Starts from a default-constructed set, so a zero argument restores that signature's default
    // rather than keeping a value from an earlier call; the zip64 signatures are always the
    // defaults.
    TZipSignatures s;
    if (p_nCentral)
        s.Central = p_nCentral;
    if (p_nLocal)
        s.Local = p_nLocal;
    if (p_nEnd)
        s.End = p_nEnd;
    // LocalBytes and EndFirstByte are derived from the final values, so they always match Local
    // and End.
    Put32(s.LocalBytes, s.Local);
    s.EndFirstByte = uint8_t(s.End);
    g_Signatures = s;
}

const TZipSignatures &ZipSignatures() { return g_Signatures; }

int32_t CompressionRate(uint64_t p_nCompressed, uint64_t p_nUncompressed)
{
    // Clamps each size to INT64_MAX before the signed conversion, so a size above it does not turn
    // negative when it is handed to PercentOf.
    constexpr uint64_t top = uint64_t(INT64_MAX);
    return PercentOf(int64_t(std::min(p_nCompressed, top)), int64_t(std::min(p_nUncompressed, top)));
}

bool DosDateTimeToDateTime(uint32_t p_nDosDateTime, double &v_dtResult)
{
    // From the top bit down, the DOS layout packs 7 bits of years since 1980, then 4 bits of
    // month, 5 of day, 5 of hour, 6 of minute and 5 of seconds halved. For a time part of 13, 45
    // and 15, the result adds (13·3600 + 45·60 + 30) / 86400 = 49530 / 86400 ≈ 0.5733 to the day
    // count.
    const uint32_t v = p_nDosDateTime;
    const QDate date(int(1980 + ((v >> 25) & 0x7F)), int((v >> 21) & 0x0F), int((v >> 16) & 0x1F));
    const int hour = int((v >> 11) & 0x1F), min = int((v >> 5) & 0x3F), sec = int((v & 0x1F) * 2);
    // QDate rejects month 0, day 0 and days past the month's end. Hours 24 to 31, minutes 60 to 63
    // and second fields of 30 or 31 are also rejected here, and a rejected value leaves v_dtResult
    // untouched.
    if (!date.isValid() || hour > 23 || min > 59 || sec > 59)
        return false;
    v_dtResult = double(DayZero().daysTo(date)) + (hour * 3600 + min * 60 + sec) / 86400.0;
    return true;
}

uint32_t DateTimeToDosDateTime(double p_dtValue)
{
    // Splits the value into whole days and a fraction; the fraction is rounded to whole seconds.
    const double days = std::floor(p_dtValue);
    const QDate date = DayZero().addDays(qint64(days));
    int secs = int(std::lround((p_dtValue - days) * 86400.0));
    // A fraction close to one, such as 0.999999, rounds to 86400 seconds, which would give hour
    // 24. Clamping keeps the time at 23:59:58 once the seconds are halved.
    if (secs >= 86400)
        secs = 86399;
    // A date before the format's range, or one QDate cannot represent, becomes month 1, day 1,
    // year field 0 at midnight, the lowest value the format holds.
    if (!date.isValid() || date.year() < 1980)
        return (1u << 21) | (1u << 16);
    // Years past the 7-bit field's top (127) are clamped to it. The seconds lose their low bit, so
    // 59 is stored as 29 and reads back as 58.
    const uint32_t year = uint32_t(std::min(date.year(), 2107) - 1980);
    return (year << 25) | (uint32_t(date.month()) << 21) | (uint32_t(date.day()) << 16)
        | (uint32_t(secs / 3600) << 11) | (uint32_t((secs / 60) % 60) << 5) | uint32_t((secs % 60) / 2);
}

double NowDateTime()
{
    // Local time, given as a day count from DayZero plus the fraction of the day computed in
    // milliseconds.
    const QDateTime now = QDateTime::currentDateTime();
    const QTime t = now.time();
    return double(DayZero().daysTo(now.date())) + t.msecsSinceStartOfDay() / 86400000.0;
}

// ---------------------------------------------------------------------------
// Fixed records

void local_file_header::Decode(const uint8_t *p) { Fields(*this, FieldDecoder{p}); }
// Each record's Decode and Encode go through its field list, so each layout is written only once;
// Decode needs SIZE readable bytes at p, and Encode writes exactly SIZE bytes.
void local_file_header::Encode(uint8_t *p) const { Fields(*this, FieldEncoder{p}); }
void central_file_header::Decode(const uint8_t *p) { Fields(*this, FieldDecoder{p}); }
void central_file_header::Encode(uint8_t *p) const { Fields(*this, FieldEncoder{p}); }
void end_of_central::Decode(const uint8_t *p) { Fields(*this, FieldDecoder{p}); }
void end_of_central::Encode(uint8_t *p) const { Fields(*this, FieldEncoder{p}); }
void zip64_end_of_central::Decode(const uint8_t *p) { Fields(*this, FieldDecoder{p}); }
void zip64_end_of_central::Encode(uint8_t *p) const { Fields(*this, FieldEncoder{p}); }
void zip64_end_of_central_locator::Decode(const uint8_t *p) { Fields(*this, FieldDecoder{p}); }
void zip64_end_of_central_locator::Encode(uint8_t *p) const { Fields(*this, FieldEncoder{p}); }

// ---------------------------------------------------------------------------
// TZipHeaderInfo

TZipHeaderInfo::TZipHeaderInfo() = default;

// Copies the base part, then lets operator= copy the rest, so the owned extra records are
// deep-copied in one place.
TZipHeaderInfo::TZipHeaderInfo(const TZipHeaderInfo &p_Other)
    : TObject(p_Other)
{
    *this = p_Other;
}

TZipHeaderInfo &TZipHeaderInfo::operator=(const TZipHeaderInfo &o)
{
    if (this == &o)
        return *this;
    Fversion_made_by = o.Fversion_made_by;
    Fversion_needed_to_extract = o.Fversion_needed_to_extract;
    Fgeneral_purpose_bit_flag = o.Fgeneral_purpose_bit_flag;
    Fcompression_method = o.Fcompression_method;
    Flast_mod_file_date_time = o.Flast_mod_file_date_time;
    Fcrc32 = o.Fcrc32;
    Fcompressed_size = o.Fcompressed_size;
    Funcompressed_size = o.Funcompressed_size;
    Ffilename_length = o.Ffilename_length;
    FCextra_field_length = o.FCextra_field_length;
    FLextra_field_length = o.FLextra_field_length;
    Ffile_comment_length = o.Ffile_comment_length;
    Fdisk_number_start = o.Fdisk_number_start;
    Finternal_file_attributes = o.Finternal_file_attributes;
    Fexternal_file_attributes = o.Fexternal_file_attributes;
    Frelative_offset = o.Frelative_offset;
    Fcentral_offset = o.Fcentral_offset;
    Ffilename = o.Ffilename;
    Fdirectory = o.Fdirectory;
    FAnsiPath = o.FAnsiPath;
    FStoredName = o.FStoredName;
    // Each owned extra record, and the comment, is cloned, so the copy can be changed or destroyed
    // without touching the source; a null pointer stays null.
    FZip64_Extended = o.FZip64_Extended ? std::make_unique<zip64_Extra_Field>(*o.FZip64_Extended) : nullptr;
    FAES_Extended = o.FAES_Extended ? std::make_unique<aes_Extra_Field>(*o.FAES_Extended) : nullptr;
    FUnicode_Extended = o.FUnicode_Extended ? std::make_unique<unicode_Extra_Field>(*o.FUnicode_Extended) : nullptr;
    FOwnUnicodeField = o.FOwnUnicodeField;
    Ffilecomment = o.Ffilecomment ? std::make_unique<QByteArray>(*o.Ffilecomment) : nullptr;
    FMatchFlag = o.FMatchFlag;
    FFileIsOK = o.FFileIsOK;
    FSelected = o.FSelected;
    FOEMConvert = o.FOEMConvert;
    FOriginalExtraOffset = o.FOriginalExtraOffset;
    FOriginalCExtra_field_length = o.FOriginalCExtra_field_length;
    FOriginalZip64_Extra_length = o.FOriginalZip64_Extra_length;
    FOriginalKnownExtra_length = o.FOriginalKnownExtra_length;
    f_nTag = o.f_nTag;
    f_Damage = o.f_Damage;
    f_nNextEntryOffset = o.f_nNextEntryOffset;
    f_bStoredNameKnown = o.f_bStoredNameKnown;
    f_nStoredNameCrc = o.f_nStoredNameCrc;
    return *this;
}

TZipHeaderInfo::~TZipHeaderInfo() = default;

// Builds a new entry, owned by the caller, from a decoded central header and its decoded name; the
// extra field and the stored name bytes are not read here.
std::unique_ptr<TZipHeaderInfo> TZipHeaderInfo::InitWithCentral(const central_file_header &crec, const QString &FName)
{
    auto e = std::make_unique<TZipHeaderInfo>();
    e->SetFromCentral(crec, FName);
    return e;
}

std::unique_ptr<TZipHeaderInfo> TZipHeaderInfo::InitWithLocal(const local_file_header &lrec, const QString &FName)
{
    auto e = std::make_unique<TZipHeaderInfo>();
    e->SetFromLocal(lrec, FName);
    return e;
}

void TZipHeaderInfo::SplitFullName(const QString &FName)
{
    const qsizetype cut = FName.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0) {
        Fdirectory.clear();
        Ffilename = FName;
    } else {
        // Entries of one folder usually follow each other: they share the
        // folder text instead of allocating one each.
        static thread_local QString s_strLastDir;
        const QStringView dir = QStringView(FName).left(cut + 1);
        // Reusing the cached QString lets consecutive entries of one folder share its buffer
        // through implicit sharing; thread_local keeps threads from racing on the cache.
        if (dir != s_strLastDir)
            s_strLastDir = dir.toString();
        Fdirectory = s_strLastDir;
        Ffilename = FName.mid(cut + 1);
    }
    // FAnsiPath holds the full name in UTF-8 whatever encoding the archive uses, and
    // EncodeArchiveName starts from it.
    FAnsiPath = FName.toUtf8();
}

void TZipHeaderInfo::SetFromCentral(const central_file_header &crec, const QString &FName)
{
    // Copies the header's fields and passes the date through ClampDosDateTime. Fcentral_offset is
    // left 0 for the caller to set, and FLextra_field_length and the parsed extra records stay as
    // they were.
    Fversion_made_by = crec.version_made_by;
    Fversion_needed_to_extract = crec.version_needed_to_extract;
    Fgeneral_purpose_bit_flag = crec.general_purpose_bit_flag;
    Fcompression_method = crec.compression_method;
    Flast_mod_file_date_time = ClampDosDateTime(crec.last_mod_file_date_time);
    Fcrc32 = crec.crc32;
    Fcompressed_size = crec.compressed_size;
    Funcompressed_size = crec.uncompressed_size;
    Ffilename_length = crec.filename_length;
    FCextra_field_length = crec.extra_field_length;
    Ffile_comment_length = crec.file_comment_length;
    Fdisk_number_start = crec.disk_number_start;
    Finternal_file_attributes = crec.internal_file_attributes;
    Fexternal_file_attributes = crec.external_file_attributes;
    Frelative_offset = crec.relative_offset;
    Fcentral_offset = 0;
    SplitFullName(FName);
    Ffilecomment.reset();
    FMatchFlag = false;
    FSelected = false;
}

void TZipHeaderInfo::SetFromLocal(const local_file_header &lrec, const QString &FName)
{
    // A local header has no host, comment, attributes or offset, so those are zeroed, and the
    // caller sets the offset (ReadLocalFromStream takes it from the stream position);
    // FCextra_field_length is left unchanged.
    Fversion_made_by = 0;
    Fversion_needed_to_extract = lrec.version_needed_to_extract;
    Fgeneral_purpose_bit_flag = lrec.general_purpose_bit_flag;
    Fcompression_method = lrec.compression_method;
    Flast_mod_file_date_time = ClampDosDateTime(lrec.last_mod_file_date_time);
    Fcrc32 = lrec.crc32;
    Fcompressed_size = lrec.compressed_size;
    Funcompressed_size = lrec.uncompressed_size;
    Ffilename_length = lrec.filename_length;
    FLextra_field_length = lrec.extra_field_length;
    Ffile_comment_length = 0;
    Fdisk_number_start = 0;
    Finternal_file_attributes = 0;
    Fexternal_file_attributes = 0;
    Frelative_offset = 0;
    Fcentral_offset = 0;
    SplitFullName(FName);
    Ffilecomment.reset();
    FMatchFlag = false;
    FSelected = false;
}

void TZipHeaderInfo::Clear()
{
    // The values a new entry is written with unless they are changed: version 45 made by and 20
    // needed, method 8 (deflate), internal attributes 1 and external attributes 32.
    Fversion_made_by = 45;
    Fversion_needed_to_extract = 20;
    Fgeneral_purpose_bit_flag = 0;
    Fcompression_method = 8;
    Flast_mod_file_date_time = 0;
    Fcrc32 = 0;
    Fcompressed_size = 0;
    Funcompressed_size = 0;
    Ffilename_length = 0;
    FCextra_field_length = 0;
    FLextra_field_length = 0;
    Ffile_comment_length = 0;
    Fdisk_number_start = 0;
    Finternal_file_attributes = 1;
    Fexternal_file_attributes = 32;
    Frelative_offset = 0;
    Fcentral_offset = 0;
    Ffilename.clear();
    Fdirectory.clear();
    FAnsiPath.clear();
    FStoredName.clear();
    FOwnUnicodeField = false;
    FZip64_Extended.reset();
    FAES_Extended.reset();
    FUnicode_Extended.reset();
    Ffilecomment.reset();
    FMatchFlag = false;
    FFileIsOK = 0;
    FSelected = false;
    FOEMConvert = oemNever;
    f_Damage = edNone;
    f_nNextEntryOffset = -1;
    f_bStoredNameKnown = false;
}

bool TZipHeaderInfo::IsStoredName(const QByteArray &p_Bytes) const
{
    // Until KeepStoredName has run, any bytes are accepted. After that, both the length and the
    // CRC must match the name bytes read from the archive, and a CRC match is taken as equality.
    return !f_bStoredNameKnown
        || (p_Bytes.size() == Ffilename_length
            && CalcCrc32(0, p_Bytes.constData(), p_Bytes.size()) == f_nStoredNameCrc);
}

void TZipHeaderInfo::UpdateAnsiPath()
{
    // A name changed in memory no longer matches the bytes read, so the stored copy and its CRC
    // are dropped and the name is rewritten in UTF-8 with the UTF-8 flag set. Ffilename_length is
    // capped at 65535, as EncodeArchiveName caps the bytes it writes.
    f_bStoredNameKnown = false;
    Fgeneral_purpose_bit_flag |= ZIP_FLAG_UTF8;
    FAnsiPath = (Fdirectory + Ffilename).toUtf8();
    FStoredName.clear();
    Ffilename_length = uint16_t(std::min<qsizetype>(FAnsiPath.size(), MARK16));
    // Readers that ignore the UTF-8 flag of an entry made on host 0 take its
    // name in a DOS code page, but use the Unicode path field when there is
    // one; a field read with an earlier name would no longer match. The
    // field names the UTF-8 bytes, so it is written only while the name is
    // stored in UTF-8 (see HasUnicodeField).
    FUnicode_Extended.reset();
    FOwnUnicodeField = false;
    // ASCII names need no Unicode field, and names longer than 16384 bytes get none either.
    constexpr qsizetype longestNamed = 16384;
    if (IsAscii(FAnsiPath) || FAnsiPath.size() > longestNamed)
        return;
    auto u = std::make_unique<unicode_Extra_Field>();
    u->UnicodeName = FAnsiPath;
    // The field stores forward slashes, and its CRC is taken over these very bytes. With the UTF-8
    // flag set, EncodeArchiveName writes the same bytes as the name, so ApplyUnicodePath on a
    // later read finds the CRCs equal.
    u->UnicodeName.replace('\\', '/');
    u->NameCRC32 = CalcCrc32(0, u->UnicodeName.constData(), u->UnicodeName.size());
    FUnicode_Extended = std::move(u);
    // Marks the field as built here, so HasUnicodeField writes it only while the UTF-8 flag stays
    // set.
    FOwnUnicodeField = true;
}

void TZipHeaderInfo::KeepStoredName(const QByteArray &p_Bytes)
{
    // The CRC lets a test compare the local header's name with this one;
    // the bytes themselves let an update copy the name as it was read.
    f_nStoredNameCrc = CalcCrc32(0, p_Bytes.constData(), p_Bytes.size());
    f_bStoredNameKnown = true;
    // An ASCII name with no backslash and no Unicode field comes back byte for byte from
    // FAnsiPath, so no copy is kept. A backslash would come back as a slash, other bytes depend on
    // the code page, and a Unicode field may have replaced the decoded name, so in those cases the
    // bytes are kept.
    if (IsAscii(p_Bytes) && !p_Bytes.contains('\\') && !FUnicode_Extended)
        FStoredName.clear();
    else
        FStoredName = p_Bytes;
}

void TZipHeaderInfo::TakeStoredName(const QByteArray &p_Bytes)
{
    // Order matters here: the Unicode path overrides the decoded name when its CRC matches these
    // bytes, and KeepStoredName must see the final FUnicode_Extended.
    SplitFullName(DecodeArchiveName(p_Bytes, Fgeneral_purpose_bit_flag, true, Fversion_made_by));
    ApplyUnicodePath(p_Bytes);
    KeepStoredName(p_Bytes);
}

void TZipHeaderInfo::SetPathAndFile(const QString &p_strPath, const QString &p_strFile)
{
    QString dir;
    // A path of only whitespace means no directory; any other path gets a trailing backslash, the
    // form SplitFullName produces.
    if (!p_strPath.trimmed().isEmpty()) {
        dir = p_strPath;
        if (!dir.endsWith(QLatin1Char('\\')))
            dir += QLatin1Char('\\');
    }
    Fdirectory = dir;
    Ffilename = p_strFile;
    UpdateAnsiPath();
}

void TZipHeaderInfo::Setdirectory(const QString &v)
{
    QString dir;
    if (!v.trimmed().isEmpty()) {
        dir = v;
        if (!dir.endsWith(QLatin1Char('\\')))
            dir += QLatin1Char('\\');
    }
    // Returning on an unchanged directory keeps the stored name bytes and the flags, which
    // UpdateAnsiPath would drop while switching the entry to UTF-8.
    if (dir == Fdirectory)
        return;
    Fdirectory = dir;
    UpdateAnsiPath();
}

void TZipHeaderInfo::Setfilename(const QString &v)
{
    // As in Setdirectory, an unchanged name leaves the stored bytes and flags alone.
    if (v == Ffilename)
        return;
    Ffilename = v;
    UpdateAnsiPath();
}

QByteArray TZipHeaderInfo::filecomment() const { return Ffilecomment ? *Ffilecomment : QByteArray(); }

void TZipHeaderInfo::Setfilecomment(const QByteArray &v)
{
    // An empty comment removes it; a longer one is cut to 65535 bytes so the 16-bit length field
    // can describe it.
    if (v.isEmpty()) {
        Ffilecomment.reset();
        Ffile_comment_length = 0;
        return;
    }
    Ffilecomment = std::make_unique<QByteArray>(v.left(MARK16));
    Ffile_comment_length = uint16_t(Ffilecomment->size());
}

zip64_Extra_Field &TZipHeaderInfo::Zip64Record()
{
    // Creates the record on first use, so a getter must not call this just to read; LoadWide and
    // the const getters test the pointer instead.
    if (!FZip64_Extended)
        FZip64_Extended = std::make_unique<zip64_Extra_Field>();
    return *FZip64_Extended;
}

aes_Extra_Field &TZipHeaderInfo::AESRecord()
{
    if (!FAES_Extended)
        FAES_Extended = std::make_unique<aes_Extra_Field>();
    return *FAES_Extended;
}

uint64_t TZipHeaderInfo::LoadWide(uint32_t p_nNarrow, uint64_t zip64_Extra_Field::*p_Field) const
{
    // A narrow field below the all-ones marker is the value itself. The marker means the value
    // lives in the zip64 record, and without such a record the result is 0.
    if (p_nNarrow != MARK32)
        return p_nNarrow;
    return FZip64_Extended ? (*FZip64_Extended).*p_Field : 0;
}

void TZipHeaderInfo::StoreWide(uint32_t &v_nNarrow, uint64_t zip64_Extra_Field::*p_Field, uint64_t p_nValue)
{
    // The narrow field holds only values below the marker, because 0xFFFFFFFF itself would read
    // back as the marker. For 5 GiB (5368709120), the narrow field becomes the marker and the wide
    // one 5368709120. A value of 1000 is stored narrow and leaves any zip64 record untouched.
    if (p_nValue >= MARK32) {
        Zip64Record().*p_Field = p_nValue;
        v_nNarrow = MARK32;
    } else {
        v_nNarrow = uint32_t(p_nValue);
    }
}

uint64_t TZipHeaderInfo::compressed_size() const
{
    return LoadWide(Fcompressed_size, &zip64_Extra_Field::Compressed_Size);
}

void TZipHeaderInfo::Setcompressed_size(uint64_t v)
{
    StoreWide(Fcompressed_size, &zip64_Extra_Field::Compressed_Size, v);
}

uint64_t TZipHeaderInfo::uncompressed_size() const
{
    return LoadWide(Funcompressed_size, &zip64_Extra_Field::Uncompressed_Size);
}

void TZipHeaderInfo::Setuncompressed_size(uint64_t v)
{
    StoreWide(Funcompressed_size, &zip64_Extra_Field::Uncompressed_Size, v);
}

uint64_t TZipHeaderInfo::relative_offset() const
{
    return LoadWide(Frelative_offset, &zip64_Extra_Field::Relative_Offset);
}

void TZipHeaderInfo::Setrelative_offset(uint64_t v)
{
    StoreWide(Frelative_offset, &zip64_Extra_Field::Relative_Offset, v);
}

uint32_t TZipHeaderInfo::disk_number_start() const
{
    // The same scheme with 16 bits: 0xFFFF sends the start disk to the zip64 record, and the
    // result is 0 when there is no record.
    if (Fdisk_number_start != MARK16)
        return Fdisk_number_start;
    return FZip64_Extended ? FZip64_Extended->DiskStart : 0;
}

void TZipHeaderInfo::Setdisk_number_start(uint32_t v)
{
    if (v >= MARK16) {
        Zip64Record().DiskStart = v;
        Fdisk_number_start = MARK16;
    } else {
        Fdisk_number_start = uint16_t(v);
    }
}

uint16_t TZipHeaderInfo::real_compresssion_method() const
{
    // With the AES method, the real method sits in the AES field; without that field, the method
    // of a default AES record is returned.
    if (Fcompression_method != ZIP_METHOD_AES)
        return Fcompression_method;
    return FAES_Extended ? FAES_Extended->CompressionMeth : aes_Extra_Field().CompressionMeth;
}

void TZipHeaderInfo::Setreal_compresssion_method(uint16_t v)
{
    if (Fcompression_method == ZIP_METHOD_AES)
        AESRecord().CompressionMeth = v;
    else
        Fcompression_method = v;
}

uint8_t TZipHeaderInfo::encryption_strength() const
{
    // Only AES entries have a strength; other entries report 0, and Setencryption_strength ignores
    // them.
    if (Fcompression_method != ZIP_METHOD_AES)
        return 0;
    return FAES_Extended ? FAES_Extended->EcryptStrength : aes_Extra_Field().EcryptStrength;
}

void TZipHeaderInfo::Setencryption_strength(uint8_t v)
{
    if (Fcompression_method == ZIP_METHOD_AES)
        AESRecord().EcryptStrength = v;
}

// --- names -----------------------------------------------------------------

QByteArray TZipHeaderInfo::EncodeArchiveName()
{
    // Name bytes read from the archive are written back unchanged, and the length is set to
    // theirs.
    if (!FStoredName.isEmpty()) {
        Ffilename_length = uint16_t(FStoredName.size());
        return FStoredName;
    }
    // Otherwise the name is rebuilt from FAnsiPath with forward slashes and encoded according to
    // the UTF-8 flag or, without it, according to FOEMConvert.
    const QString text = QString::fromUtf8(FAnsiPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
    QByteArray result;
    if (Fgeneral_purpose_bit_flag & ZIP_FLAG_UTF8) {
        result = text.toUtf8();
    } else {
        switch (FOEMConvert) {
        case oemAlways:
            result = win::UnicodeToOem(text);
            break;
        case oemNever:
            result = win::UnicodeToAnsi(text);
            break;
        case oemFlexible: {
            // The OEM form is used when it converts back to the same text. Otherwise the ANSI form
            // is written, and the high byte of Fversion_made_by becomes ZIP_HOST_NO_CONVERT while
            // the low byte is kept.
            const QByteArray oem = win::UnicodeToOem(text);
            if (win::OemToUnicode(oem) == text) {
                result = oem;
            } else {
                result = win::UnicodeToAnsi(text);
                Fversion_made_by = uint16_t((Fversion_made_by & 0xFF) | (ZIP_HOST_NO_CONVERT << 8));
            }
            break;
        }
        }
    }
    // The length field must describe the bytes that follow it, whatever
    // code page they ended up in.
    result.truncate(MARK16);
    Ffilename_length = uint16_t(result.size());
    return result;
}

QString TZipHeaderInfo::DecodeArchiveName(const QByteArray &p_Bytes, uint16_t p_nFlags, bool p_bCentral,
                                          uint16_t p_nMadeBy) const
{
    QString text;
    // Decoding is tried in this order: UTF-8 when flagged, Latin-1 for pure ASCII (which gives the
    // same characters), then a code page.
    if (p_nFlags & ZIP_FLAG_UTF8) {
        text = QString::fromUtf8(p_Bytes);
    } else if (IsAscii(p_Bytes)) {
        text = QString::fromLatin1(p_Bytes);
    } else {
        const uint16_t host = p_nMadeBy >> 8;
        // Unix zip programs store UTF-8 names without the flag; reading them
        // through a code page would garble every non-ASCII name.
        if (!(p_bCentral && host == ZIP_HOST_UNIX && DecodeUtf8Strict(p_Bytes, text))) {
            // The OEM step depends on this entry's FOEMConvert and its own Fversion_made_by, not
            // on p_nMadeBy; for a central header it is skipped for any host other than 0.
            bool convert = FOEMConvert == oemAlways
                || (FOEMConvert == oemFlexible && (Fversion_made_by & 0x0B00) != 0x0B00);
            if (p_bCentral && host != 0)
                convert = false;
            QByteArray bytes = p_Bytes;
            // With the conversion, the bytes go from OEM to Unicode to ANSI, so both paths end in
            // win::AnsiToUnicode.
            if (convert)
                bytes = win::UnicodeToAnsi(win::OemToUnicode(bytes));
            text = win::AnsiToUnicode(bytes);
        }
    }
    // Names in memory use backslashes; EncodeArchiveName turns them back into slashes.
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return text;
}

void TZipHeaderInfo::ApplyUnicodePath(const QByteArray &p_StoredName)
{
    if (!FUnicode_Extended)
        return;
    // A Unicode field whose CRC does not match the stored name bytes was written for another name,
    // so it is ignored and the decoded name stands.
    if (FUnicode_Extended->NameCRC32 != CalcCrc32(0, p_StoredName.constData(), p_StoredName.size()))
        return;
    QString name = QString::fromUtf8(FUnicode_Extended->UnicodeName);
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
    SplitFullName(name);
}

// --- extra fields ----------------------------------------------------------

namespace {

// Reads a Unicode path field's data; false when it is too short to hold
// version and CRC.
bool ParseUnicodeData(const uint8_t *d, int avail, uint16_t size, unicode_Extra_Field &u)
{
    // One version byte and a four-byte CRC precede the name, hence the 5. The name is bounded by
    // both the declared size and the bytes present, and cut at the first NUL: with a size of 12
    // and 9 bytes available, the name is at most 4 bytes.
    if (size < 5 || avail < 5)
        return false;
    u.Size = size;
    u.Version = d[0];
    u.NameCRC32 = Get32(d + 1);
    const int nameLen = std::min<int>(size - 5, avail - 5);
    const char *name = reinterpret_cast<const char *>(d + 5);
    const void *zero = std::memchr(name, 0, size_t(nameLen));
    u.UnicodeName = QByteArray(name, zero ? int(static_cast<const char *>(zero) - name) : nameLen);
    return true;
}

} // namespace

void TZipHeaderInfo::ParseCentralExtra(const uint8_t *d, int len)
{
    // Known fields (zip64, Unicode path, AES), each with its 4-byte header, are summed into
    // FOriginalKnownExtra_length; CentralSize subtracts that sum from the original length to size
    // the fields a save carries over.
    FOriginalKnownExtra_length = 0;
    int pos = 0;
    // Each field is a 2-byte tag followed by a 2-byte size; a size that runs past len moves pos
    // beyond it and ends the loop.
    while (pos + 4 <= len) {
        const uint16_t tag = Get16(d + pos);
        const uint16_t size = Get16(d + pos + 2);
        const int start = pos + 4;
        // Values of a field never come from beyond its own data.
        const int fieldEnd = std::min(start + int(size), len);
        if (tag == 0x0001) {
            FOriginalZip64_Extra_length = uint16_t(size + 4);
            FOriginalKnownExtra_length += size + 4;
            int p = start;
            auto take64 = [&](uint64_t &dst) {
                if (p + 8 > fieldEnd)
                    return false;
                dst = Get64(d + p);
                p += 8;
                return true;
            };
            zip64_Extra_Field &z = Zip64Record();
            z.Size = size;
            bool ok = true;
            // Only the values whose narrow field holds the marker are present, in this fixed
            // order: with only the offset marked, the first 8 bytes are the offset. The first
            // value missing from the field stops the rest, which keep what the record held.
            if (Funcompressed_size == MARK32)
                ok = take64(z.Uncompressed_Size);
            if (ok && Fcompressed_size == MARK32)
                ok = take64(z.Compressed_Size);
            if (ok && Frelative_offset == MARK32)
                ok = take64(z.Relative_Offset);
            if (ok && Fdisk_number_start == MARK16 && p + 4 <= fieldEnd)
                z.DiskStart = Get32(d + p);
            // The next field starts after the declared size, whatever was consumed above.
            pos = start + size;
        } else if (tag == 0x7075) {
            auto u = std::make_unique<unicode_Extra_Field>();
            // A Unicode field too short for its version and CRC ends the parse, so fields after it
            // are not read.
            if (!ParseUnicodeData(d + start, len - start, size, *u))
                break;
            FUnicode_Extended = std::move(u);
            // The field came from the archive, so HasUnicodeField writes it back whatever the
            // UTF-8 flag says.
            FOwnUnicodeField = false;
            FOriginalKnownExtra_length += size + 4;
            pos = start + size;
        } else if (tag == 0x9901) {
            // AES data is 7 bytes: vendor version, a two-byte vendor id, strength and the real
            // method. Less than that ends the parse.
            if (size < 7 || start + 7 > len)
                break;
            aes_Extra_Field &a = AESRecord();
            a.Size = size;
            a.VendorVersion = Get16(d + start);
            a.VendorID[0] = char(d[start + 2]);
            a.VendorID[1] = char(d[start + 3]);
            a.EcryptStrength = d[start + 4];
            a.CompressionMeth = Get16(d + start + 5);
            FOriginalKnownExtra_length += size + 4;
            pos = start + size;
        } else {
            pos = start + size;
        }
    }
}

void TZipHeaderInfo::ReadCentralExtra(TStream &S)
{
    // A short read leaves fewer bytes to parse, and a failed read (negative) parses nothing.
    QByteArray buf(FCextra_field_length, Qt::Uninitialized);
    const int32_t n = S.Read(buf.data(), FCextra_field_length);
    ParseCentralExtra(reinterpret_cast<const uint8_t *>(buf.constData()), std::max(n, 0));
}

bool TZipHeaderInfo::ReadCentralFromStream(TStream *&S, const TNewDiskEvent &NewDiskEvent)
{
    // P is where the header starts, and each failure seeks back to it, so the caller can try
    // another record at that position.
    const int64_t P = S->Position();
    uint8_t buf[central_file_header::SIZE];
    int32_t n = std::max(S->Read(buf, central_file_header::SIZE), 0);
    // With a disk handler set, reading nothing, or a partial header that starts with the central
    // signature, counts as the header continuing on the next disk: the handler runs, and the rest
    // is read from S after it.
    if (NewDiskEvent
        && (n == 0 || (n < central_file_header::SIZE && n >= 4 && Get32(buf) == g_Signatures.Central))) {
        NewDiskEvent(this, S);
        n += std::max(S->Read(buf + n, central_file_header::SIZE - n), 0);
    }
    central_file_header crec;
    if (n == central_file_header::SIZE)
        crec.Decode(buf);
    // A short read or a different signature means no central header stands here.
    if (n < central_file_header::SIZE || crec.Signature != g_Signatures.Central) {
        S->Seek(P, soBeginning);
        return false;
    }
    QByteArray name(crec.filename_length, Qt::Uninitialized);
    if (crec.filename_length && S->Read(name.data(), crec.filename_length) != crec.filename_length) {
        S->Seek(P, soBeginning);
        return false;
    }
    // The name is decoded with the header's own flags and host before the extra field is parsed;
    // ApplyUnicodePath below may replace it.
    const QString text = DecodeArchiveName(name, crec.general_purpose_bit_flag, true, crec.version_made_by);
    SetFromCentral(crec, text);
    Fcentral_offset = P;
    // The extra field's position and length are kept so SaveCentralToStream can later copy its
    // unknown fields from the stream. After parsing, the stream returns to the extra field's
    // start, so moving past the extra field and the comment is left to the caller.
    if (FCextra_field_length != 0) {
        FOriginalExtraOffset = S->Position();
        FOriginalCExtra_field_length = FCextra_field_length;
        ReadCentralExtra(*S);
        S->Seek(FOriginalExtraOffset, soBeginning);
    }
    // The Unicode field parsed above now overrides the decoded name when its CRC matches, and the
    // raw name bytes are kept for comparison and rewriting.
    ApplyUnicodePath(name);
    KeepStoredName(name);
    return true;
}

bool TZipHeaderInfo::ReadLocalFromStream(TStream &S)
{
    // The same failure rule as the central read: any failure returns the stream to P.
    const int64_t P = S.Position();
    uint8_t buf[local_file_header::SIZE];
    local_file_header lrec;
    if (S.Read(buf, local_file_header::SIZE) != local_file_header::SIZE) {
        S.Seek(P, soBeginning);
        return false;
    }
    lrec.Decode(buf);
    if (lrec.Signature != g_Signatures.Local) {
        S.Seek(P, soBeginning);
        return false;
    }
    QByteArray name(lrec.filename_length, Qt::Uninitialized);
    if (lrec.filename_length && S.Read(name.data(), lrec.filename_length) != lrec.filename_length) {
        S.Seek(P, soBeginning);
        return false;
    }
    // Local headers carry no host, so names are decoded as if from host 0, and p_bCentral false
    // skips the Unix UTF-8 test; the entry's offset becomes where its local header starts.
    SetFromLocal(lrec, DecodeArchiveName(name, lrec.general_purpose_bit_flag, false, 0));
    Setrelative_offset(uint64_t(P));

    if (FLextra_field_length != 0) {
        const int64_t E = S.Position();
        QByteArray extra(FLextra_field_length, Qt::Uninitialized);
        const int len = std::max(S.Read(extra.data(), FLextra_field_length), 0);
        const uint8_t *d = reinterpret_cast<const uint8_t *>(extra.constData());
        int pos = 0;
        // Unlike the central parse, every field is scanned to the end of the data, and none of
        // them stops the scan.
        while (pos + 4 <= len) {
            const uint16_t tag = Get16(d + pos);
            const uint16_t size = Get16(d + pos + 2);
            const int start = pos + 4;
            const int avail = len - start;
            if (tag == 0x0001) {
                // In the local header, the zip64 values are read by position whatever the narrow
                // fields hold; bytes beyond the field's data read as zeros.
                uint8_t v[28] = {};
                std::memcpy(v, d + start, size_t(std::min({int(size), 28, avail})));
                zip64_Extra_Field &z = Zip64Record();
                z.Size = size;
                z.Uncompressed_Size = Get64(v);
                z.Compressed_Size = Get64(v + 8);
                z.Relative_Offset = Get64(v + 16);
                z.DiskStart = Get32(v + 24);
            } else if (tag == 0x9901) {
                if (size >= 7 && avail >= 7) {
                    aes_Extra_Field &a = AESRecord();
                    a.Size = size;
                    a.VendorVersion = Get16(d + start);
                    a.VendorID[0] = char(d[start + 2]);
                    a.VendorID[1] = char(d[start + 3]);
                    a.EcryptStrength = d[start + 4];
                    a.CompressionMeth = Get16(d + start + 5);
                }
            } else if (tag == 0x7075) {
                auto u = std::make_unique<unicode_Extra_Field>();
                // The Unicode field is taken only when all its declared bytes are present, and it
                // is applied at once because the name is already decoded.
                if (avail >= size && ParseUnicodeData(d + start, avail, size, *u)) {
                    FUnicode_Extended = std::move(u);
                    FOwnUnicodeField = false;
                    ApplyUnicodePath(name);
                }
            }
            pos = start + size;
        }
        // The stream is left at the start of the local extra field, not after it.
        S.Seek(E, soBeginning);
    }
    KeepStoredName(name);
    return true;
}

int TZipHeaderInfo::Zip64ExtraDataSize(bool p_bLocal) const
{
    // The uncompressed size is written when its narrow field holds the marker or its wide value
    // reaches the marker. The compressed size follows it, and in a local header it is written
    // whenever the uncompressed size is. For example, a central header with only the offset marked
    // needs 8 bytes, and a local header with a 5 GiB uncompressed size needs 16.
    const uint64_t U = FZip64_Extended ? FZip64_Extended->Uncompressed_Size : 0;
    const bool item1 = Funcompressed_size == MARK32 || U >= MARK32;
    int size = 0;
    if (item1)
        size += 8;
    if (Fcompressed_size == MARK32 || (p_bLocal && item1))
        size += 8;
    if (Frelative_offset == MARK32)
        size += 8;
    if (Fdisk_number_start == MARK16)
        size += 4;
    return size;
}

void TZipHeaderInfo::WriteZip64Extra(TStream &S, bool p_bLocal)
{
    // The size and the values written follow the same conditions as Zip64ExtraDataSize, so the
    // length written in the header matches the bytes that follow it.
    const int size = Zip64ExtraDataSize(p_bLocal);
    if (size == 0)
        return;
    const uint64_t U = FZip64_Extended ? FZip64_Extended->Uncompressed_Size : 0;
    const bool item1 = Funcompressed_size == MARK32 || U >= MARK32;
    ByteWriter w;
    w.U16(1);
    w.U16(uint16_t(size));
    if (item1)
        w.U64(uncompressed_size());
    if (Fcompressed_size == MARK32 || (p_bLocal && item1))
        w.U64(compressed_size());
    if (Frelative_offset == MARK32)
        w.U64(relative_offset());
    if (Fdisk_number_start == MARK16)
        w.U32(disk_number_start());
    S.WriteBuffer(w.Data().constData(), w.Data().size());
}

bool TZipHeaderInfo::HasUnicodeField() const
{
    // A field read from the archive is always written back; one built by UpdateAnsiPath is written
    // only while the name is stored in UTF-8.
    return FUnicode_Extended && (!FOwnUnicodeField || (Fgeneral_purpose_bit_flag & ZIP_FLAG_UTF8));
}

int TZipHeaderInfo::UnicodeFieldSize() const
{
    // Four bytes of tag and size, one of version and four of CRC, followed by the name.
    return HasUnicodeField() ? 4 + 5 + int(FUnicode_Extended->UnicodeName.size()) : 0;
}

void TZipHeaderInfo::WriteUnicodeField(TStream &S) const
{
    if (!HasUnicodeField())
        return;
    ByteWriter w;
    w.U16(0x7075);
    w.U16(uint16_t(5 + FUnicode_Extended->UnicodeName.size()));
    w.U8(FUnicode_Extended->Version);
    w.U32(FUnicode_Extended->NameCRC32);
    w.Bytes(FUnicode_Extended->UnicodeName);
    S.WriteBuffer(w.Data().constData(), w.Data().size());
}

namespace {

// The AES field's fixed 7 data bytes, written in the order ParseCentralExtra reads them.
void WriteAESField(TStream &S, const aes_Extra_Field &a)
{
    ByteWriter w;
    w.U16(0x9901);
    w.U16(7);
    w.U16(a.VendorVersion);
    w.U8(uint8_t(a.VendorID[0]));
    w.U8(uint8_t(a.VendorID[1]));
    w.U8(a.EcryptStrength);
    w.U16(a.CompressionMeth);
    S.WriteBuffer(w.Data().constData(), w.Data().size());
}

} // namespace

// An upper bound on the local header's size, for reserving room before the sizes are known.
// EncodeArchiveName may change Ffilename_length and the host byte, which is why this method is not
// const.
int64_t TZipHeaderInfo::LocalHeaderBound(bool p_bAes)
{
    // The compressed size may pass the input's by the encryption and
    // deflate overhead, hence the margin below 4 GiB.
    constexpr uint64_t margin = 0xFFFF0000u;
    // A full zip64 field is 32 bytes: a 4-byte header, three 8-byte values and a 4-byte disk
    // number.
    constexpr int64_t zip64Max = 4 + 8 + 8 + 8 + 4;
    const bool zip64 = uncompressed_size() >= margin || compressed_size() >= margin || relative_offset() >= margin;
    const bool aes = p_bAes || Fcompression_method == ZIP_METHOD_AES;
    const int64_t name = Ffilename.isEmpty() && Fdirectory.isEmpty() ? 0 : EncodeArchiveName().size();
    return local_file_header::SIZE + name + FLextra_field_length + UnicodeFieldSize()
         + (aes ? aes_Extra_Field::SIZE : 0) + (zip64 ? zip64Max : 0);
}

void TZipHeaderInfo::SaveLocalToStream(TStream &S)
{
    // The offset is set first, so that Zip64ExtraDataSize below already sees whether it needs
    // zip64.
    Setrelative_offset(uint64_t(S.Position()));
    const int Z = Zip64ExtraDataSize(true);
    // Version 45 is needed once a zip64 field is written, and 20 otherwise.
    Fversion_needed_to_extract = Z > 0 ? 45 : 20;
    const QByteArray name = Ffilename.isEmpty() && Fdirectory.isEmpty() ? QByteArray() : EncodeArchiveName();
    const bool aes = Fcompression_method == ZIP_METHOD_AES;

    ByteWriter w;
    w.U32(g_Signatures.Local);
    w.U16(Fversion_needed_to_extract);
    w.U16(Fgeneral_purpose_bit_flag);
    w.U16(Fcompression_method);
    w.U32(Flast_mod_file_date_time);
    w.U32(Fcrc32);
    // When the uncompressed size is in the zip64 field, the compressed size goes there too (see
    // Zip64ExtraDataSize), so its narrow field is written as the marker.
    w.U32(Funcompressed_size == MARK32 ? MARK32 : Fcompressed_size);
    w.U32(Funcompressed_size);
    w.U16(uint16_t(name.size()));
    // The extra length counts FLextra_field_length, the AES field, the Unicode field, and the
    // zip64 field with its 4-byte header; the zip64, AES and Unicode fields written below follow
    // the name in that order.
    w.U16(uint16_t(FLextra_field_length + (aes ? aes_Extra_Field::SIZE : 0) + UnicodeFieldSize()
                   + (Z > 0 ? Z + 4 : 0)));
    w.Bytes(name);
    S.WriteBuffer(w.Data().constData(), w.Data().size());
    if (Z > 0)
        WriteZip64Extra(S, true);
    if (aes)
        WriteAESField(S, AESRecord());
    WriteUnicodeField(S);
}

// Fields of the central extra field as read that a save carries over
// unchanged: everything except the ones the entry writes from its own
// records (zip64, AES, Unicode path), so none of them is written twice.
static QByteArray CarriedExtraFields(const QByteArray &p_Extra)
{
    // A field whose declared size runs past the data ends the copy, so that field and anything
    // after it are dropped.
    QByteArray out;
    const uint8_t *d = reinterpret_cast<const uint8_t *>(p_Extra.constData());
    const int len = int(p_Extra.size());
    int pos = 0;
    while (pos + 4 <= len) {
        const uint16_t tag = Get16(d + pos);
        const int size = Get16(d + pos + 2);
        if (pos + 4 + size > len)
            break;
        if (tag != 0x0001 && tag != 0x9901 && tag != 0x7075)
            out.append(p_Extra.constData() + pos, 4 + size);
        pos += 4 + size;
    }
    return out;
}

void TZipHeaderInfo::SaveCentralToStream(TStream &S, TStream *TempFile, bool UsingTemp)
{
    Q_UNUSED(UsingTemp);
    const QByteArray name = Ffilename.isEmpty() && Fdirectory.isEmpty() ? QByteArray() : EncodeArchiveName();
    const int Z = Zip64ExtraDataSize(false);
    Fversion_needed_to_extract = Z > 0 ? 45 : 20;
    const bool aes = Fcompression_method == ZIP_METHOD_AES;

    QByteArray carried;
    // The original extra field is read again from TempFile at the offset recorded when the entry
    // was read, and TempFile's position is restored afterwards so the caller's copy continues
    // where it left off.
    if (FOriginalCExtra_field_length != 0 && TempFile) {
        const int64_t keep = TempFile->Position();
        QByteArray extra(FOriginalCExtra_field_length, Qt::Uninitialized);
        TempFile->Seek(FOriginalExtraOffset, soBeginning);
        const int n = std::max(TempFile->Read(extra.data(), FOriginalCExtra_field_length), 0);
        extra.truncate(n);
        TempFile->Seek(keep, soBeginning);
        carried = CarriedExtraFields(extra);
    }
    // Recomputed from what will actually be written, so the header's extra length matches the
    // carried bytes plus the entry's own fields.
    FCextra_field_length = uint16_t(carried.size() + (Z > 0 ? Z + 4 : 0) + (aes ? aes_Extra_Field::SIZE : 0)
                                    + UnicodeFieldSize());

    ByteWriter w;
    w.U32(g_Signatures.Central);
    w.U16(Fversion_made_by);
    w.U16(Fversion_needed_to_extract);
    w.U16(Fgeneral_purpose_bit_flag);
    w.U16(Fcompression_method);
    w.U32(Flast_mod_file_date_time);
    w.U32(Fcrc32);
    w.U32(Fcompressed_size);
    w.U32(Funcompressed_size);
    w.U16(uint16_t(name.size()));
    w.U16(FCextra_field_length);
    w.U16(Ffile_comment_length);
    w.U16(Fdisk_number_start);
    w.U16(Finternal_file_attributes);
    w.U32(Fexternal_file_attributes);
    w.U32(Frelative_offset);
    w.Bytes(name);
    w.Bytes(carried);
    S.WriteBuffer(w.Data().constData(), w.Data().size());
    // When no zip64 field is needed, the record is dropped so that values which fit again do not
    // leave it behind.
    if (Z > 0)
        WriteZip64Extra(S, false);
    else
        FZip64_Extended.reset();
    if (aes)
        WriteAESField(S, AESRecord());
    WriteUnicodeField(S);
    // The comment is written only when both its length and its bytes are present.
    if (Ffile_comment_length != 0 && Ffilecomment)
        S.WriteBuffer(Ffilecomment->constData(), Ffilecomment->size());
}

// The size of the central header SaveCentralToStream would write, from fields already known: 46
// fixed bytes, the name length from the last encode, the comment, and an extra field whose carried
// part is estimated as the original length minus the known fields read from it.
int64_t TZipHeaderInfo::CentralSize()
{
    const int Z = Zip64ExtraDataSize(false);
    const int carried = FOriginalCExtra_field_length > FOriginalKnownExtra_length
        ? FOriginalCExtra_field_length - FOriginalKnownExtra_length
        : 0;
    FCextra_field_length = uint16_t(carried + (Z > 0 ? Z + 4 : 0)
                                    + (Fcompression_method == ZIP_METHOD_AES ? aes_Extra_Field::SIZE : 0)
                                    + UnicodeFieldSize());
    return 46 + int64_t(Ffilename_length) + FCextra_field_length + Ffile_comment_length;
}

bool TZipHeaderInfo::WriteDataDescriptor(TStream &S)
{
    // Only entries whose sizes sit in zip64 get a descriptor here: the CRC and both sizes in 8
    // bytes each, 20 bytes with no signature, plus the descriptor flag. Otherwise nothing is
    // written and the method returns false.
    if (Fcompressed_size != MARK32 && Funcompressed_size != MARK32)
        return false;
    ByteWriter w;
    w.U32(Fcrc32);
    w.U64(compressed_size());
    w.U64(uncompressed_size());
    S.WriteBuffer(w.Data().constData(), w.Data().size());
    Fgeneral_purpose_bit_flag |= ZIP_FLAG_DESCRIPTOR;
    return true;
}

// ---------------------------------------------------------------------------
// TEndCentral

TEndCentral::TEndCentral() { Clear(); }

// As with TZipHeaderInfo, the copy goes through operator=, which clones the comment and the zip64
// records.
TEndCentral::TEndCentral(const TEndCentral &p_Other)
    : TObject(p_Other)
{
    *this = p_Other;
}

TEndCentral &TEndCentral::operator=(const TEndCentral &o)
{
    if (this == &o)
        return *this;
    Fecrec = o.Fecrec;
    FZipComment = o.FZipComment ? std::make_unique<QByteArray>(*o.FZipComment) : nullptr;
    FZipCommentPos = o.FZipCommentPos;
    FBytesAfterEnd = o.FBytesAfterEnd;
    FDirectoryEndPos = o.FDirectoryEndPos;
    FModified = o.FModified;
    FZip64EOC = o.FZip64EOC ? std::make_unique<zip64_end_of_central>(*o.FZip64EOC) : nullptr;
    FZip64EOCL = o.FZip64EOCL ? std::make_unique<zip64_end_of_central_locator>(*o.FZip64EOCL) : nullptr;
    return *this;
}

TEndCentral::~TEndCentral() = default;

void TEndCentral::Clear()
{
    // The ID comes from the current signatures, so a cleared record writes the signature that
    // SetSignatures set.
    Fecrec = end_of_central();
    Fecrec.ID = g_Signatures.End;
    FZipComment.reset();
    FZipCommentPos = 0;
    FBytesAfterEnd = false;
    FDirectoryEndPos = 0;
    FModified = false;
    FZip64EOC.reset();
    FZip64EOCL.reset();
}

QByteArray TEndCentral::ZipComment() const { return FZipComment ? *FZipComment : QByteArray(); }

void TEndCentral::SetZipComment(const QByteArray &v)
{
    if (v.isEmpty()) {
        FZipComment.reset();
        Fecrec.zip_comment_length = 0;
        return;
    }
    // Cut to 65535 bytes so it fits the 16-bit comment length.
    FZipComment = std::make_unique<QByteArray>(v.left(MARK16));
    Fecrec.zip_comment_length = uint16_t(FZipComment->size());
}

zip64_end_of_central &TEndCentral::Zip64EndRecord()
{
    // Created on demand with version 45 and a size of 44, the length of the fixed zip64 end record
    // after its signature and size field.
    if (!FZip64EOC) {
        FZip64EOC = std::make_unique<zip64_end_of_central>();
        FZip64EOC->ID = g_Signatures.Zip64End;
        FZip64EOC->size = 44;
        FZip64EOC->version_made_by = 45;
        FZip64EOC->version_needed = 45;
    }
    return *FZip64EOC;
}

zip64_end_of_central_locator &TEndCentral::Zip64Locator()
{
    if (!FZip64EOCL) {
        FZip64EOCL = std::make_unique<zip64_end_of_central_locator>();
        FZip64EOCL->ID = g_Signatures.Zip64Locator;
        // A new locator counts one disk; SaveToStream sets the disks and the offset before
        // writing.
        FZip64EOCL->num_disks = 1;
    }
    return *FZip64EOCL;
}

uint32_t TEndCentral::this_disk() const
{
    // A narrow 0xFFFF sends the value to the zip64 record, which is used only when one exists.
    return Fecrec.this_disk == MARK16 && FZip64EOC ? FZip64EOC->this_disk : Fecrec.this_disk;
}

void TEndCentral::Setthis_disk(uint32_t v)
{
    // Values up to 0xFFFE fit the narrow field; 0xFFFF and above would read as the marker, so they
    // go to the zip64 record.
    if (v > 0xFFFE) {
        Zip64EndRecord().this_disk = v;
        Fecrec.this_disk = MARK16;
    } else {
        Fecrec.this_disk = uint16_t(v);
    }
}

uint32_t TEndCentral::start_central_disk() const
{
    return Fecrec.start_central_disk == MARK16 && FZip64EOC ? FZip64EOC->start_central_disk
                                                              : Fecrec.start_central_disk;
}

void TEndCentral::Setstart_central_disk(uint32_t v)
{
    if (v > 0xFFFE) {
        Zip64EndRecord().start_central_disk = v;
        Fecrec.start_central_disk = MARK16;
    } else {
        Fecrec.start_central_disk = uint16_t(v);
    }
}

uint64_t TEndCentral::num_entries_this_disk() const
{
    return Fecrec.num_entries_this_disk == MARK16 && FZip64EOC ? FZip64EOC->num_entries_this_disk
                                                                 : Fecrec.num_entries_this_disk;
}

void TEndCentral::Setnum_entries_this_disk(uint64_t v)
{
    if (v > 0xFFFE) {
        Zip64EndRecord().num_entries_this_disk = v;
        Fecrec.num_entries_this_disk = MARK16;
    } else {
        Fecrec.num_entries_this_disk = uint16_t(v);
        // With a zip64 record present, a value that fits is mirrored into it so both records
        // agree.
        if (FZip64EOC)
            FZip64EOC->num_entries_this_disk = v;
    }
}

uint64_t TEndCentral::num_entries() const
{
    return Fecrec.num_entries == MARK16 && FZip64EOC ? FZip64EOC->num_entries : Fecrec.num_entries;
}

void TEndCentral::Setnum_entries(uint64_t v)
{
    if (v > 0xFFFE) {
        Zip64EndRecord().num_entries = v;
        Fecrec.num_entries = MARK16;
    } else {
        Fecrec.num_entries = uint16_t(v);
        if (FZip64EOC)
            FZip64EOC->num_entries = v;
    }
}

uint64_t TEndCentral::size_central() const
{
    return Fecrec.size_central == MARK32 && FZip64EOC ? FZip64EOC->size_central : Fecrec.size_central;
}

void TEndCentral::Setsize_central(uint64_t v)
{
    // The same rule with 32 bits: 0xFFFFFFFF and above go to the wide field.
    if (v >= MARK32) {
        Zip64EndRecord().size_central = v;
        Fecrec.size_central = MARK32;
    } else {
        Fecrec.size_central = uint32_t(v);
        if (FZip64EOC)
            FZip64EOC->size_central = v;
    }
}

uint64_t TEndCentral::offset_central() const
{
    return Fecrec.offset_central == MARK32 && FZip64EOC ? FZip64EOC->offset_central : Fecrec.offset_central;
}

void TEndCentral::Setoffset_central(uint64_t v)
{
    if (v >= MARK32) {
        Zip64EndRecord().offset_central = v;
        Fecrec.offset_central = MARK32;
    } else {
        Fecrec.offset_central = uint32_t(v);
    }
}

uint32_t TEndCentral::num_disk_start_zip64_end_central() const
{
    // Without a locator, the locator values read as 0, and setting any of them creates one.
    return FZip64EOCL ? FZip64EOCL->num_disk_start_zip64_end_central : 0;
}

void TEndCentral::Setnum_disk_start_zip64_end_central(uint32_t v)
{
    Zip64Locator().num_disk_start_zip64_end_central = v;
}

uint64_t TEndCentral::offset_zip64_end_central() const
{
    return FZip64EOCL ? FZip64EOCL->offset_zip64_end_central : 0;
}

void TEndCentral::Setoffset_zip64_end_central(uint64_t v) { Zip64Locator().offset_zip64_end_central = v; }

uint32_t TEndCentral::num_disks() const { return FZip64EOCL ? FZip64EOCL->num_disks : 0; }

void TEndCentral::Setnum_disks(uint32_t v) { Zip64Locator().num_disks = v; }

bool TEndCentral::ReadFromStream(TStream &S)
{
    // The end record is 22 bytes and its comment at most 65535, so the record must start within
    // the last 65557 bytes of the file.
    constexpr int64_t MAX_WINDOW = 65535 + end_of_central::SIZE;
    const int64_t size = S.Size();
    // An empty stream is accepted as an empty archive; any other stream shorter than an end record
    // fails.
    if (size < end_of_central::SIZE)
        return size == 0;
    const int64_t W = std::min(MAX_WINDOW, size);
    QByteArray window(int(W), Qt::Uninitialized);
    S.Seek(size - W, soBeginning);
    if (S.Read(window.data(), int32_t(W)) != W)
        return false;
    const uint8_t *d = reinterpret_cast<const uint8_t *>(window.constData());
    const int64_t base = size - W;

    std::vector<int64_t> candidates;
    // Every position that holds the end signature is a candidate, in ascending order; the first
    // byte is checked before the full 32-bit compare.
    for (int64_t i = 0; i <= W - end_of_central::SIZE; ++i)
        if (d[i] == g_Signatures.EndFirstByte && Get32(d + i) == g_Signatures.End)
            candidates.push_back(i);

    // The record nearest the end whose comment ends exactly at the end of
    // the archive; a signature inside a comment does not qualify, nor does
    // one whose comment would run past the end (a record forged inside a
    // real record's comment).
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
        // The comment length sits at offset 20 of the record. For a record 32 bytes before the end
        // with a 10-byte comment, 22 + 10 = 32 reaches the window's end exactly.
        if (*it + end_of_central::SIZE + Get16(d + *it + 20) == W) {
            TakeRecord(S, d, *it, base);
            return true;
        }
    }

    // Bytes were added after the archive (padding of a transfer, a
    // signature block): the last record whose central directory stands
    // where it says is the archive's, and what follows it is ignored. A
    // record inside the comment of one chosen before is part of that
    // comment.
    int64_t chosen = -1;
    int64_t commentEnd = -1;
    // Candidates are tried from the front, and each later one that passes replaces the choice, so
    // the last valid one wins. Candidates inside the comment of the record chosen before them are
    // skipped.
    for (const int64_t at : candidates) {
        if (chosen >= 0 && at < commentEnd)
            continue;
        // A scratch object lets each candidate be decoded and checked without touching this one.
        TEndCentral probe;
        probe.TakeRecord(S, d, at, base);
        if (!probe.DirectoryWhereItSays(S, base + at))
            continue;
        chosen = at;
        commentEnd = at + end_of_central::SIZE + Get16(d + at + 20);
    }
    if (chosen < 0)
        return false;
    // The chosen record is decoded again into this object, and FBytesAfterEnd tells the caller
    // that bytes follow it.
    TakeRecord(S, d, chosen, base);
    FBytesAfterEnd = true;
    return true;
}

void TEndCentral::TakeRecord(TStream &S, const uint8_t *d, int64_t found, int64_t base)
{
    // An ID already set is kept in place of the decoded signature, and a zero ID is replaced by
    // the current end signature; the other fields come from the bytes.
    const uint32_t id = Fecrec.ID;
    Fecrec.Decode(d + found);
    Fecrec.ID = id == 0 ? g_Signatures.End : id;
    FZipComment.reset();
    // The comment itself is not read here; only its position is kept. The directory ends at this
    // record unless a zip64 end record is found.
    FZipCommentPos = base + found + end_of_central::SIZE;
    FBytesAfterEnd = false;
    FDirectoryEndPos = base + found;
    FZip64EOC.reset();
    FZip64EOCL.reset();

    // A zip64 locator must stand immediately before the end record.
    if (found >= zip64_end_of_central_locator::SIZE
        && Get32(d + found - zip64_end_of_central_locator::SIZE) == g_Signatures.Zip64Locator) {
        zip64_end_of_central_locator loc;
        loc.Decode(d + found - zip64_end_of_central_locator::SIZE);
        const int64_t locatorPos = base + found - zip64_end_of_central_locator::SIZE;
        // The record belongs where the locator says; archives with a stub in
        // front keep it right before the locator instead.
        const uint64_t candidates[2] = {loc.offset_zip64_end_central,
                                        uint64_t(std::max<int64_t>(locatorPos - zip64_end_of_central::SIZE, 0))};
        // The stated offset is tried first. A record must end at or before the locator, and the
        // first one that carries the zip64 end signature is taken along with the locator; if
        // neither is found, the record has no zip64 parts.
        for (uint64_t at : candidates) {
            if (at + zip64_end_of_central::SIZE > uint64_t(locatorPos))
                continue;
            uint8_t rec[zip64_end_of_central::SIZE];
            S.Seek(int64_t(at), soBeginning);
            if (S.Read(rec, zip64_end_of_central::SIZE) != zip64_end_of_central::SIZE
                || Get32(rec) != g_Signatures.Zip64End)
                continue;
            FZip64EOCL = std::make_unique<zip64_end_of_central_locator>(loc);
            FZip64EOC = std::make_unique<zip64_end_of_central>();
            FZip64EOC->Decode(rec);
            // The directory then ends where the zip64 end record starts.
            FDirectoryEndPos = int64_t(at);
            break;
        }
    }
}

bool TEndCentral::DirectoryWhereItSays(TStream &S, int64_t p_nRecordPos) const
{
    // Another disk's directory cannot be looked at from here.
    if (this_disk() != start_central_disk())
        return false;
    // The directory ends where the zip64 end record or this record begins.
    const uint64_t end = FZip64EOCL ? FZip64EOCL->offset_zip64_end_central : uint64_t(p_nRecordPos);
    // offset_central gives the zip64 value when the narrow one holds the marker and a zip64 record
    // was found.
    const uint64_t offset = offset_central();
    // An empty directory must have size 0 and start exactly where it ends. Otherwise it must start
    // at least 4 bytes before its end, with a central header signature there.
    if (num_entries() == 0)
        return size_central() == 0 && offset == end;
    if (offset >= end || end - offset < 4)
        return false;
    uint8_t sig[4];
    // A Seek that does not land on the offset fails the check instead of reading from somewhere
    // else.
    return S.Seek(int64_t(offset), soBeginning) == int64_t(offset) && S.Read(sig, 4) == 4
        && Get32(sig) == g_Signatures.Central;
}

void TEndCentral::SaveToStream(TStream &S)
{
    // The zip64 record and locator are written just before the end record. The locator's offset is
    // the current position, where the record now starts, and the locator describes this disk as
    // the last.
    if (FZip64EOC) {
        zip64_end_of_central_locator &loc = Zip64Locator();
        loc.offset_zip64_end_central = uint64_t(S.Position());
        loc.num_disk_start_zip64_end_central = this_disk();
        loc.num_disks = this_disk() + 1;
        bool needed = false;
        zip64_end_of_central &z = *FZip64EOC;
        // Narrow values that fit are copied into the zip64 record so both agree; a narrow marker
        // keeps the wide value and means the zip64 record must be written.
        if (Fecrec.start_central_disk != MARK16) z.start_central_disk = Fecrec.start_central_disk; else needed = true;
        if (Fecrec.this_disk != MARK16) z.this_disk = Fecrec.this_disk; else needed = true;
        if (Fecrec.num_entries_this_disk != MARK16) z.num_entries_this_disk = Fecrec.num_entries_this_disk; else needed = true;
        if (Fecrec.num_entries != MARK16) z.num_entries = Fecrec.num_entries; else needed = true;
        if (Fecrec.size_central != MARK32) z.size_central = Fecrec.size_central; else needed = true;
        if (Fecrec.offset_central != MARK32) z.offset_central = Fecrec.offset_central; else needed = true;
        if (needed) {
            uint8_t buf[zip64_end_of_central::SIZE + zip64_end_of_central_locator::SIZE];
            z.Encode(buf);
            loc.Encode(buf + zip64_end_of_central::SIZE);
            S.WriteBuffer(buf, sizeof buf);
        } else {
            // When no field needs them, both zip64 records are dropped and only the plain end
            // record is written.
            FZip64EOC.reset();
            FZip64EOCL.reset();
        }
    }
    uint8_t rec[end_of_central::SIZE];
    Fecrec.Encode(rec);
    S.WriteBuffer(rec, sizeof rec);
    if (Fecrec.zip_comment_length != 0 && FZipComment)
        S.WriteBuffer(FZipComment->constData(), FZipComment->size());
}

// ---------------------------------------------------------------------------
// TSortedZip

TSortedZip::TSortedZip(TDuplicates WithDuplicates)
    : ZipContainers::TSortedObjectList(WithDuplicates)
{
}

int32_t TSortedZip::AddObject(TObject *Item)
{
    auto *e = static_cast<TZipHeaderInfo *>(Item);
    // Any entry that has or needs a zip64 record marks the whole list as zip64; the flag is never
    // cleared here.
    if (e && (e->HasZip64Record() || e->Zip64ExtraDataSize(false) > 0))
        FIsZip64 = true;
    // Entries read in order arrive already sorted: one comparison with the
    // last entry instead of a search (an entry after the last one cannot be
    // a duplicate).
    if (e && FCount > 0 && Compare(KeyOf(FList[size_t(FCount - 1)]), KeyOf(e)) < 0) {
        AddObjectEx(e);
        return 0;
    }
    return ZipContainers::TSortedObjectList::AddObject(Item);
}

namespace {

int ArchiveOrder(const TZipHeaderInfo *a, const TZipHeaderInfo *b)
{
    // Orders by start disk, then by offset, which is the order entries stand in the archive.
    const uint32_t da = a->disk_number_start(), db = b->disk_number_start();
    if (da != db)
        return da < db ? -1 : 1;
    const uint64_t oa = a->relative_offset(), ob = b->relative_offset();
    return oa == ob ? 0 : (oa > ob ? 1 : -1);
}

double EntryDate(const TZipHeaderInfo *e)
{
    double d = 0;
    // A date that does not decode counts as 0, below every valid date, so such entries sort last
    // in the newest-first order.
    return DosDateTimeToDateTime(e->last_mod_file_date_time(), d) ? d : 0;
}

} // namespace

int TSortedZip::CompareEntries(TZipSortMode p_Mode, const TZipHeaderInfo *a, const TZipHeaderInfo *b)
{
    switch (p_Mode) {
    case ByName:
        // Full names, file names or folders are compared through CompareTextUpper, with no
        // tie-break on archive order.
        return CompareTextUpper(a->directory() + a->filename(), b->directory() + b->filename());
    case ByFileName:
        return CompareTextUpper(a->filename(), b->filename());
    case ByDirectoryName:
        return CompareTextUpper(a->directory(), b->directory());
    case ByDate: {
        // Newest first; equal dates keep archive order, so the order is a
        // strict weak one and distinct entries never compare equal.
        const double da = EntryDate(a), db = EntryDate(b);
        if (da != db)
            return da < db ? 1 : -1;
        return ArchiveOrder(a, b);
    }
    case ByCompressedSize:
    case ByUnCompressedSize: {
        const uint64_t sa = p_Mode == ByCompressedSize ? a->compressed_size() : a->uncompressed_size();
        const uint64_t sb = p_Mode == ByCompressedSize ? b->compressed_size() : b->uncompressed_size();
        // Larger sizes come first, and ties keep archive order.
        if (sa != sb)
            return sa < sb ? 1 : -1;
        return ArchiveOrder(a, b);
    }
    case ByRate:
        // Subtracting a's rate from b's puts higher rates first; equal rates compare equal.
        return CompressionRate(b->compressed_size(), b->uncompressed_size())
            - CompressionRate(a->compressed_size(), a->uncompressed_size());
    case ByNone:
        break;
    }
    // ByNone, and any mode not listed, keeps archive order.
    return ArchiveOrder(a, b);
}

int TSortedZip::Compare(const void *Key1, const void *Key2) const
{
    // The list passes its keys as untyped pointers to TObject, and they are cast back to entries,
    // so only TZipHeaderInfo objects may be stored in it.
    return CompareEntries(FSortMode, static_cast<const TZipHeaderInfo *>(static_cast<const TObject *>(Key1)),
                          static_cast<const TZipHeaderInfo *>(static_cast<const TObject *>(Key2)));
}
