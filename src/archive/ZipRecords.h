#pragma once
// The zip engine's on-disk records (local and central headers, end of
// central directory, the zip64 end record and locator, data descriptor)
// and the classes that hold them in memory: TZipHeaderInfo (one entry),
// TEndCentral (the end records and the archive comment) and TSortedZip
// (the entry list).
//
// Records are read and written field by field in little-endian order, so
// nothing depends on the host's struct layout. Inside the engine names use
// "\" between folders; the archive stores "/".

#include "archive/ZipContainers.h"
#include "platform/Lists.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class TStream;

// ---------------------------------------------------------------------------
// Signatures

struct TZipSignatures {
    uint32_t Central = 0x02014B50;
    uint32_t Local = 0x04034B50;
    uint32_t End = 0x06054B50;
    uint32_t Zip64End = 0x06064B50;
    uint32_t Zip64Locator = 0x07064B50;
    uint8_t LocalBytes[4] = {'P', 'K', 3, 4};
    uint8_t EndFirstByte = 'P';
};

// Sets the process-wide signatures once at start-up; 0 keeps the standard
// value of the central, local or end signature.
void SetSignatures(uint32_t p_nCentral = 0, uint32_t p_nLocal = 0, uint32_t p_nEnd = 0);
const TZipSignatures &ZipSignatures();

// ---------------------------------------------------------------------------
// Fixed records

struct local_file_header {
    static constexpr int SIZE = 30;
    uint32_t Signature = 0;
    uint16_t version_needed_to_extract = 0;
    uint16_t general_purpose_bit_flag = 0;
    uint16_t compression_method = 0;
    uint32_t last_mod_file_date_time = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t filename_length = 0;
    uint16_t extra_field_length = 0;

    // Each field with its offset in the record; Decode and Encode both
    // walk this list, R being the record or the const record.
    template <class R, class F> static constexpr void Fields(R &r, F &&f)
    {
        f(0, r.Signature);
        f(4, r.version_needed_to_extract);
        f(6, r.general_purpose_bit_flag);
        f(8, r.compression_method);
        f(10, r.last_mod_file_date_time);
        f(14, r.crc32);
        f(18, r.compressed_size);
        f(22, r.uncompressed_size);
        f(26, r.filename_length);
        f(28, r.extra_field_length);
    }

    void Decode(const uint8_t *p);
    void Encode(uint8_t *p) const;
};

struct central_file_header {
    static constexpr int SIZE = 46;
    uint32_t Signature = 0;
    uint16_t version_made_by = 0;
    uint16_t version_needed_to_extract = 0;
    uint16_t general_purpose_bit_flag = 0;
    uint16_t compression_method = 0;
    uint32_t last_mod_file_date_time = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint16_t filename_length = 0;
    uint16_t extra_field_length = 0;
    uint16_t file_comment_length = 0;
    uint16_t disk_number_start = 0;
    uint16_t internal_file_attributes = 0;
    uint32_t external_file_attributes = 0;
    uint32_t relative_offset = 0;

    template <class R, class F> static constexpr void Fields(R &r, F &&f)
    {
        f(0, r.Signature);
        f(4, r.version_made_by);
        f(6, r.version_needed_to_extract);
        f(8, r.general_purpose_bit_flag);
        f(10, r.compression_method);
        f(12, r.last_mod_file_date_time);
        f(16, r.crc32);
        f(20, r.compressed_size);
        f(24, r.uncompressed_size);
        f(28, r.filename_length);
        f(30, r.extra_field_length);
        f(32, r.file_comment_length);
        f(34, r.disk_number_start);
        f(36, r.internal_file_attributes);
        f(38, r.external_file_attributes);
        f(42, r.relative_offset);
    }

    void Decode(const uint8_t *p);
    void Encode(uint8_t *p) const;
};

struct end_of_central {
    static constexpr int SIZE = 22;
    uint32_t ID = 0;
    uint16_t this_disk = 0;
    uint16_t start_central_disk = 0;
    uint16_t num_entries_this_disk = 0;
    uint16_t num_entries = 0;
    uint32_t size_central = 0;
    uint32_t offset_central = 0;
    uint16_t zip_comment_length = 0;

    template <class R, class F> static constexpr void Fields(R &r, F &&f)
    {
        f(0, r.ID);
        f(4, r.this_disk);
        f(6, r.start_central_disk);
        f(8, r.num_entries_this_disk);
        f(10, r.num_entries);
        f(12, r.size_central);
        f(16, r.offset_central);
        f(20, r.zip_comment_length);
    }

    void Decode(const uint8_t *p);
    void Encode(uint8_t *p) const;
};

struct zip64_end_of_central {
    static constexpr int SIZE = 56;
    uint32_t ID = 0;
    uint64_t size = 0;
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint32_t this_disk = 0;
    uint32_t start_central_disk = 0;
    uint64_t num_entries_this_disk = 0;
    uint64_t num_entries = 0;
    uint64_t size_central = 0;
    uint64_t offset_central = 0;

    template <class R, class F> static constexpr void Fields(R &r, F &&f)
    {
        f(0, r.ID);
        f(4, r.size);
        f(12, r.version_made_by);
        f(14, r.version_needed);
        f(16, r.this_disk);
        f(20, r.start_central_disk);
        f(24, r.num_entries_this_disk);
        f(32, r.num_entries);
        f(40, r.size_central);
        f(48, r.offset_central);
    }

    void Decode(const uint8_t *p);
    void Encode(uint8_t *p) const;
};

struct zip64_end_of_central_locator {
    static constexpr int SIZE = 20;
    uint32_t ID = 0;
    uint32_t num_disk_start_zip64_end_central = 0;
    uint64_t offset_zip64_end_central = 0;
    uint32_t num_disks = 0;

    template <class R, class F> static constexpr void Fields(R &r, F &&f)
    {
        f(0, r.ID);
        f(4, r.num_disk_start_zip64_end_central);
        f(8, r.offset_zip64_end_central);
        f(16, r.num_disks);
    }

    void Decode(const uint8_t *p);
    void Encode(uint8_t *p) const;
};

// The zip64 extended information of an entry, kept whole in memory; on disk
// only the values that are needed are present.
struct zip64_Extra_Field {
    uint16_t Tag = 1;
    uint16_t Size = 0;
    uint64_t Uncompressed_Size = 0;
    uint64_t Compressed_Size = 0;
    uint64_t Relative_Offset = 0;
    uint32_t DiskStart = 0;
};

struct aes_Extra_Field {
    static constexpr int SIZE = 11;
    uint16_t Tag = 0x9901;
    uint16_t Size = 7;
    uint16_t VendorVersion = 2;
    char VendorID[2] = {'A', 'E'};
    uint8_t EcryptStrength = 1;
    uint16_t CompressionMeth = 8;
};

struct unicode_Extra_Field {
    uint16_t Tag = 0x7075;
    uint16_t Size = 5;
    uint8_t Version = 1;
    uint32_t NameCRC32 = 0;
    QByteArray UnicodeName; // UTF-8, no terminator
};

constexpr uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t ZIP_FLAG_DESCRIPTOR = 0x0008;
constexpr uint16_t ZIP_FLAG_UTF8 = 0x0800;
constexpr uint16_t ZIP_METHOD_AES = 99;
constexpr uint16_t ZIP_HOST_UNIX = 3;
constexpr uint16_t ZIP_HOST_NO_CONVERT = 11;

enum TOEMConvert : uint8_t { oemAlways = 0, oemNever = 1, oemFlexible = 2 };

// Compression rate in percent as the listing and the rate order show it:
// the smaller of 100 and compressed x 100 / uncompressed, rounded; 0 for an
// empty entry. Sizes beyond the signed 64-bit range (only damaged headers
// have them) count as that range's end.
int32_t CompressionRate(uint64_t p_nCompressed, uint64_t p_nUncompressed);

// ---------------------------------------------------------------------------
// Date-time helpers of the engine: days since 1899-12-30 as a double.

// True and the date-time for a DOS date-time that names a real date.
bool DosDateTimeToDateTime(uint32_t p_nDosDateTime, double &v_dtResult);
// DOS date-time of a date-time (local time of the value as given); dates
// before 1980 give 1 January 1980.
uint32_t DateTimeToDosDateTime(double p_dtValue);
// The current local date-time.
double NowDateTime();

// ---------------------------------------------------------------------------

// Why an entry of a read list cannot be extracted, found while the list was
// read; the entry fails alone and the others are read.
enum TEntryDamage : uint8_t {
    edNone,
    // Found by the scan over local headers, with a data descriptor whose
    // end of data could not be found.
    edEndNotFound,
    // Its data runs over another entry's local header.
    edOverlaps,
    // Its data runs past the end of the archive.
    edPastEnd,
    // Found by the scan over local headers, whose CRC and sizes the whole
    // central header of its name disowns (another CRC, not one a damaged
    // field explains): the local header is another entry's of that name.
    edDisowned
};

class TZipHeaderInfo : public TObject
{
public:
    // Called when a central header continues on the next disk or part; the
    // handler replaces the stream.
    using TNewDiskEvent = std::function<void(TZipHeaderInfo *Sender, TStream *&S)>;

    TZipHeaderInfo();
    TZipHeaderInfo(const TZipHeaderInfo &p_Other);
    TZipHeaderInfo &operator=(const TZipHeaderInfo &p_Other);
    ~TZipHeaderInfo() override;

    static std::unique_ptr<TZipHeaderInfo> InitWithCentral(const central_file_header &crec, const QString &FName);
    static std::unique_ptr<TZipHeaderInfo> InitWithLocal(const local_file_header &lrec, const QString &FName);

    void Assign(const TZipHeaderInfo &p_Source) { *this = p_Source; }
    void SetFromCentral(const central_file_header &crec, const QString &FName);
    void SetFromLocal(const local_file_header &lrec, const QString &FName);
    void Clear();
    void SetPathAndFile(const QString &p_strPath, const QString &p_strFile);

    bool ReadCentralFromStream(TStream *&S, const TNewDiskEvent &NewDiskEvent = {});
    bool ReadLocalFromStream(TStream &S);
    void SaveLocalToStream(TStream &S);
    void SaveCentralToStream(TStream &S, TStream *TempFile = nullptr, bool UsingTemp = false);
    bool WriteDataDescriptor(TStream &S);

    // Header values, read and written directly.
    uint16_t version_made_by() const { return Fversion_made_by; }
    void Setversion_made_by(uint16_t v) { Fversion_made_by = v; }
    uint16_t version_needed_to_extract() const { return Fversion_needed_to_extract; }
    void Setversion_needed_to_extract(uint16_t v) { Fversion_needed_to_extract = v; }
    uint16_t general_purpose_bit_flag() const { return Fgeneral_purpose_bit_flag; }
    void Setgeneral_purpose_bit_flag(uint16_t v) { Fgeneral_purpose_bit_flag = v; }
    uint16_t compression_method() const { return Fcompression_method; }
    void Setcompression_method(uint16_t v) { Fcompression_method = v; }
    uint32_t last_mod_file_date_time() const { return Flast_mod_file_date_time; }
    void Setlast_mod_file_date_time(uint32_t v) { Flast_mod_file_date_time = v; }
    uint32_t crc32() const { return Fcrc32; }
    void Setcrc32(uint32_t v) { Fcrc32 = v; }
    uint16_t filename_length() const { return Ffilename_length; }
    void Setfilename_length(uint16_t v) { Ffilename_length = v; }
    uint16_t Cextra_field_length() const { return FCextra_field_length; }
    void SetCextra_field_length(uint16_t v) { FCextra_field_length = v; }
    uint16_t Lextra_field_length() const { return FLextra_field_length; }
    void SetLextra_field_length(uint16_t v) { FLextra_field_length = v; }
    uint16_t file_comment_length() const { return Ffile_comment_length; }
    void Setfile_comment_length(uint16_t v) { Ffile_comment_length = v; }
    uint16_t internal_file_attributes() const { return Finternal_file_attributes; }
    void Setinternal_file_attributes(uint16_t v) { Finternal_file_attributes = v; }
    uint32_t external_file_attributes() const { return Fexternal_file_attributes; }
    void Setexternal_file_attributes(uint32_t v) { Fexternal_file_attributes = v; }
    int64_t central_offset() const { return Fcentral_offset; }
    void Setcentral_offset(int64_t v) { Fcentral_offset = v; }
    bool MatchFlag() const { return FMatchFlag; }
    void SetMatchFlag(bool v) { FMatchFlag = v; }
    uint8_t FileIsOK() const { return FFileIsOK; }
    void SetFileIsOK(uint8_t v) { FFileIsOK = v; }
    bool Selected() const { return FSelected; }
    void SetSelected(bool v) { FSelected = v; }
    TOEMConvert OEMConvert() const { return FOEMConvert; }
    void SetOEMConvert(TOEMConvert v) { FOEMConvert = v; }
    uint32_t Tag() const { return f_nTag; }
    void SetTag(uint32_t v) { f_nTag = v; }
    TEntryDamage Damage() const { return f_Damage; }
    void SetDamage(TEntryDamage v) { f_Damage = v; }
    // Where the next entry's local header starts on the same part (-1 for
    // none): the entry's local header, name, extra field and data must end
    // before it.
    int64_t NextEntryOffset() const { return f_nNextEntryOffset; }
    void SetNextEntryOffset(int64_t v) { f_nNextEntryOffset = v; }
    // Whether name bytes are those the entry was read with (always true
    // once its name was edited: no header read holds the new name yet).
    bool IsStoredName(const QByteArray &p_Bytes) const;
    // Takes name bytes read from another header of the entry (its local
    // one, where the central name was damaged), as the central name would
    // have been read: decoded, checked against the Unicode path field and
    // kept as the bytes the name checks compare with.
    void TakeStoredName(const QByteArray &p_Bytes);
    // Whether both entries were read with the same name bytes.
    bool SameStoredName(const TZipHeaderInfo &p_Other) const
    {
        return f_bStoredNameKnown && p_Other.f_bStoredNameKnown && Ffilename_length == p_Other.Ffilename_length
            && f_nStoredNameCrc == p_Other.f_nStoredNameCrc;
    }

    // Values that may stand in the zip64 record.
    // Values that may stand in the zip64 record (0 when the narrow field
    // holds the marker and the record is missing).
    uint64_t compressed_size() const;
    void Setcompressed_size(uint64_t v);
    uint64_t uncompressed_size() const;
    void Setuncompressed_size(uint64_t v);
    uint64_t relative_offset() const;
    void Setrelative_offset(uint64_t v);
    uint32_t disk_number_start() const;
    void Setdisk_number_start(uint32_t v);

    const QString &filename() const { return Ffilename; }
    void Setfilename(const QString &v);
    const QString &directory() const { return Fdirectory; }
    void Setdirectory(const QString &v);
    QString FullName() const { return Fdirectory + Ffilename; }
    const QByteArray &AnsiPath() const { return FAnsiPath; }

    // The entry comment; IsCommentLoaded tells an empty loaded comment from
    // one still in the archive.
    QByteArray filecomment() const;
    void Setfilecomment(const QByteArray &v);
    bool IsCommentLoaded() const { return Ffilecomment != nullptr; }

    // For AES entries the AES field's values (the defaults of a new field
    // when the entry has none).
    uint16_t real_compresssion_method() const;
    void Setreal_compresssion_method(uint16_t v);
    uint8_t encryption_strength() const;
    void Setencryption_strength(uint8_t v);

    bool HasComment() const { return Ffile_comment_length != 0; }
    bool Encrypted() const { return (Fgeneral_purpose_bit_flag & ZIP_FLAG_ENCRYPTED) != 0; }
    bool HasDescriptor() const { return (Fgeneral_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) != 0; }
    int64_t LocalSize() const { return 30 + int64_t(Ffilename_length) + FLextra_field_length; }
    // The most the local header SaveLocalToStream writes can take: the name,
    // the carried extra fields, the Unicode path, the AES field (p_bAes, or
    // an AES entry) and the zip64 field when a size or the offset may come
    // near 4 GiB. Multi-part writers check the room of a part with it.
    int64_t LocalHeaderBound(bool p_bAes);
    int64_t CentralSize();

    const zip64_Extra_Field *Zip64Extended() const { return FZip64_Extended.get(); }
    const aes_Extra_Field *AESExtended() const { return FAES_Extended.get(); }
    // Takes an AES field read elsewhere (the local header's, where the
    // central one was cut off).
    void SetAESExtended(const aes_Extra_Field &p_Field) { AESRecord() = p_Field; }
    const unicode_Extra_Field *UnicodeExtended() const { return FUnicode_Extended.get(); }
    bool HasZip64Record() const { return FZip64_Extended != nullptr; }
    // Whether the compressed size is the zip64 marker with no zip64 record
    // to give it: the header does not say how long its data is. The
    // uncompressed size alone at the marker leaves the data's length said.
    bool SizeMissing() const { return !FZip64_Extended && Fcompressed_size == 0xFFFFFFFFu; }
    // Whether either size is the zip64 marker: the sizes come from the
    // extra field.
    bool SizesInExtra() const { return Fcompressed_size == 0xFFFFFFFFu || Funcompressed_size == 0xFFFFFFFFu; }

    int64_t OriginalExtraOffset() const { return FOriginalExtraOffset; }
    uint16_t OriginalCExtra_field_length() const { return FOriginalCExtra_field_length; }
    uint16_t OriginalZip64_Extra_length() const { return FOriginalZip64_Extra_length; }

    // Stored bytes of the name as the header writers put them: for an entry
    // read from an archive whose name was not set since, the bytes it was
    // read with, so that a copy reads as the original did everywhere.
    QByteArray EncodeArchiveName();
    // Name bytes as read from a header, decoded to text with "\" separators;
    // p_nMadeBy is the record's version_made_by (0 for a local header).
    QString DecodeArchiveName(const QByteArray &p_Bytes, uint16_t p_nFlags, bool p_bCentral, uint16_t p_nMadeBy) const;

    // Data size of the zip64 field a central or local header would carry.
    int Zip64ExtraDataSize(bool p_bLocal) const;
    void WriteZip64Extra(TStream &S, bool p_bLocal);

    // Parses a central extra field held in memory (exposed for the fuzz
    // target and tests); ReadCentralExtra reads it from the stream first.
    void ParseCentralExtra(const uint8_t *p_Data, int p_nLength);
    void ReadCentralExtra(TStream &S);

protected:
    zip64_Extra_Field &Zip64Record();
    aes_Extra_Field &AESRecord();
    // A 32-bit header field, or the zip64 record's value when the field
    // holds the marker; storing moves values of 4 GB and more there.
    uint64_t LoadWide(uint32_t p_nNarrow, uint64_t zip64_Extra_Field::*p_Field) const;
    void StoreWide(uint32_t &v_nNarrow, uint64_t zip64_Extra_Field::*p_Field, uint64_t p_nValue);
    void UpdateAnsiPath();
    void SplitFullName(const QString &FName);
    // Remembers the name bytes of the header the entry was read from.
    void KeepStoredName(const QByteArray &p_Bytes);
    // Replaces the stored name with the Unicode path field's when its CRC
    // matches the name bytes of the header.
    void ApplyUnicodePath(const QByteArray &p_StoredName);
    // Whether the headers carry the Unicode path field: one read from the
    // archive always, the engine's own only with a name stored in UTF-8.
    bool HasUnicodeField() const;
    int UnicodeFieldSize() const;
    void WriteUnicodeField(TStream &S) const;

    uint16_t Fversion_made_by = 45;
    uint16_t Fversion_needed_to_extract = 20;
    uint16_t Fgeneral_purpose_bit_flag = 0;
    uint16_t Fcompression_method = 8;
    uint32_t Flast_mod_file_date_time = 0;
    uint32_t Fcrc32 = 0;
    uint32_t Fcompressed_size = 0;
    uint32_t Funcompressed_size = 0;
    uint16_t Ffilename_length = 0;
    uint16_t FCextra_field_length = 0;
    uint16_t FLextra_field_length = 0;
    uint16_t Ffile_comment_length = 0;
    uint16_t Fdisk_number_start = 0;
    uint16_t Finternal_file_attributes = 1;
    uint32_t Fexternal_file_attributes = 32;
    uint32_t Frelative_offset = 0;
    int64_t Fcentral_offset = 0;
    QString Ffilename;
    QString Fdirectory;
    QByteArray FAnsiPath;
    // Name bytes as read, kept only when encoding the name again could give
    // other bytes (a code page, a "\\" in it, a Unicode path field).
    QByteArray FStoredName;
    bool FOwnUnicodeField = false;
    std::unique_ptr<zip64_Extra_Field> FZip64_Extended;
    std::unique_ptr<aes_Extra_Field> FAES_Extended;
    std::unique_ptr<unicode_Extra_Field> FUnicode_Extended;
    std::unique_ptr<QByteArray> Ffilecomment;
    bool FMatchFlag = false;
    uint8_t FFileIsOK = 0;
    bool FSelected = false;
    TOEMConvert FOEMConvert = oemNever;
    int64_t FOriginalExtraOffset = 0;
    uint16_t FOriginalCExtra_field_length = 0;
    uint16_t FOriginalZip64_Extra_length = 0;
    // Bytes of the zip64, AES and Unicode fields in the central extra field
    // as read: the part a save writes from the records instead of copying.
    int FOriginalKnownExtra_length = 0;
    uint32_t f_nTag = 0;
    TEntryDamage f_Damage = edNone;
    int64_t f_nNextEntryOffset = -1;
    // CRC-32 of the name bytes of the header the entry was read from.
    bool f_bStoredNameKnown = false;
    uint32_t f_nStoredNameCrc = 0;
};

// ---------------------------------------------------------------------------

class TEndCentral : public TObject
{
public:
    TEndCentral();
    TEndCentral(const TEndCentral &p_Other);
    TEndCentral &operator=(const TEndCentral &p_Other);
    ~TEndCentral() override;

    void Assign(const TEndCentral &p_Source) { *this = p_Source; }
    // Back to a fresh end record: signature set, every count 0, no comment,
    // no zip64 records.
    void Clear();

    // Finds the end record: the last one whose comment ends exactly at the
    // end of the stream, else the last one whose central directory stands
    // where it says, with the bytes after it ignored (BytesAfterEnd).
    bool ReadFromStream(TStream &S);
    void SaveToStream(TStream &S);
    // The record read was followed by bytes that belong to no record.
    bool BytesAfterEnd() const { return FBytesAfterEnd; }
    // Where the central directory of the record read ends: the position of
    // the zip64 end record when there is one, else of this record.
    int64_t DirectoryEndPos() const { return FDirectoryEndPos; }

    uint32_t ID() const { return Fecrec.ID; }
    void SetID(uint32_t v) { Fecrec.ID = v; }
    uint16_t zip_comment_length() const { return Fecrec.zip_comment_length; }
    void Setzip_comment_length(uint16_t v) { Fecrec.zip_comment_length = v; }
    // The held comment (empty when none is held); Setting it stores a copy
    // and its length.
    QByteArray ZipComment() const;
    void SetZipComment(const QByteArray &v);
    bool IsCommentLoaded() const { return FZipComment != nullptr; }
    int64_t ZipCommentPos() const { return FZipCommentPos; }
    void SetZipCommentPos(int64_t v) { FZipCommentPos = v; }
    bool Modified() const { return FModified; }
    void SetModified(bool v) { FModified = v; }

    uint32_t this_disk() const;
    void Setthis_disk(uint32_t v);
    uint32_t start_central_disk() const;
    void Setstart_central_disk(uint32_t v);
    uint64_t num_entries_this_disk() const;
    void Setnum_entries_this_disk(uint64_t v);
    uint64_t num_entries() const;
    void Setnum_entries(uint64_t v);
    uint64_t size_central() const;
    void Setsize_central(uint64_t v);
    uint64_t offset_central() const;
    void Setoffset_central(uint64_t v);
    uint32_t num_disk_start_zip64_end_central() const;
    void Setnum_disk_start_zip64_end_central(uint32_t v);
    uint64_t offset_zip64_end_central() const;
    void Setoffset_zip64_end_central(uint64_t v);
    uint32_t num_disks() const;
    void Setnum_disks(uint32_t v);

    bool ZipHasComment() const { return Fecrec.zip_comment_length != 0; }
    int64_t EndCentralSize() const { return 22 + int64_t(Fecrec.zip_comment_length); }

    const end_of_central &Record() const { return Fecrec; }
    const zip64_end_of_central *Zip64EOC() const { return FZip64EOC.get(); }
    const zip64_end_of_central_locator *Zip64EOCL() const { return FZip64EOCL.get(); }

protected:
    zip64_end_of_central &Zip64EndRecord();
    zip64_end_of_central_locator &Zip64Locator();
    // Takes the record at an index of the window read from the stream's
    // tail (base: the window's offset), with its zip64 records.
    void TakeRecord(TStream &S, const uint8_t *p_Window, int64_t p_nAt, int64_t p_nBase);
    // Whether a central header starts at the offset the record gives (for
    // no entries: the empty directory ends where the end records begin).
    bool DirectoryWhereItSays(TStream &S, int64_t p_nRecordPos) const;

    end_of_central Fecrec;
    std::unique_ptr<QByteArray> FZipComment;
    int64_t FZipCommentPos = 0;
    bool FBytesAfterEnd = false;
    int64_t FDirectoryEndPos = 0;
    bool FModified = false;
    std::unique_ptr<zip64_end_of_central> FZip64EOC;
    std::unique_ptr<zip64_end_of_central_locator> FZip64EOCL;
};

// ---------------------------------------------------------------------------

enum TZipSortMode : uint8_t {
    ByName,
    ByFileName,
    ByDirectoryName,
    ByDate,
    ByCompressedSize,
    ByUnCompressedSize,
    ByRate,
    ByNone
};

// The engine's entry list: a sorted list of TZipHeaderInfo in the order of
// its sort mode. In ByNone order (archive order) it finds entries by disk
// and local-header offset.
class TSortedZip : public ZipContainers::TSortedObjectList
{
public:
    explicit TSortedZip(TDuplicates WithDuplicates);

    TZipHeaderInfo *Item(int32_t Index) const { return static_cast<TZipHeaderInfo *>(Get(Index)); }

    int32_t AddObject(TObject *Item) override;
    int Compare(const void *Key1, const void *Key2) const override;

    TZipSortMode SortMode() const { return FSortMode; }
    void SetSortMode(TZipSortMode v) { FSortMode = v; }
    double FilesDate() const { return FFilesDate; }
    void SetFilesDate(double v) { FFilesDate = v; }
    bool isZip64() const { return FIsZip64; }

    // The comparison of the sort mode without a list: negative, zero or
    // positive.
    static int CompareEntries(TZipSortMode p_Mode, const TZipHeaderInfo *Key1, const TZipHeaderInfo *Key2);

protected:
    TZipSortMode FSortMode = ByNone;
    double FFilesDate = 0;
    bool FIsZip64 = false;
};
