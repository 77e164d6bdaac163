// The directory reader reads an archive as its end record and central
// directory state it. Where the file shows that one of them was damaged,
// it mends that damage in one function named for it, and marks the archive
// as not as written, so that it never tests good:
// - MendDiskNumber (in the mode that assumes damage): a disk number that
//   names a later disk while the whole directory of disk 0 stands here.
// - IsJoinedSplitSet: the parts of a split set joined into one file, read
//   over their local headers.
// - MendEntryCounts: counts of entries zeroed or in disagreement. The
//   directory is read from the stated offset where it stands there, what a
//   walk back from the end record finds is added to it (DirectoryEndingAt,
//   DirectoryBeforeWalk), and the local headers complete what a damaged
//   header in between lost, the directory reading on at the walked headers
//   past it (ReadOnAtWalkedHeaders). The walked directory is placed by its
//   cases in order (PlaceWalkedDirectory) and counted into the end record
//   (CountWalkedDirectory). Behind a stub whose bytes the damage hid with
//   the directory's first headers, or with the record's offset and size,
//   the walked headers or the stated size show it (WalkedHeadersStandShifted,
//   StubShownByWalk, StubShownBySize); a record that reads as an empty
//   archive's (StatesEmptyArchive) is not where a directory stands before
//   it (DirectoryRemnantBefore).
// - UnadjustedPrefix, PrefixHoldsEntries: bytes in front of the archive
//   that its offsets do not count (PlaceEntriesBehindPrefix).
// - EndRecordIsNotTheArchives: an end record of an archive inside an entry,
//   or of what is left of one put over the data of the last entry the
//   archive's headers reach (EndRecordInsideEntry, weighing what each
//   header shows with TEndRecordEvidence; not where a copy cut
//   short stands in front, CutCopyInFront), or of another archive whose
//   block took the place of this one's last (NoListedEntryStands; not where
//   an archive stored in a listed entry stands where the directory places
//   it, the headers in front being its records: ListedEntryHoldsArchive).
// - KeepEntriesBeforeCut: an archive that stands whole over the data of an
//   entry cut in front of it (EveryListedEntryStands) is read, damaged,
//   and in the mode that assumes damage with the entries in front whose
//   records stand.
// - DropExtraFieldNotThere: a central header that counts an extra field
//   that is not there, shown by the next header reading where it starts.
// - CompleteScannedEntry: the central headers that read after a scan over
//   local headers (a header that did not read started it) complete the
//   entries whose local header agrees with them (AgreesWithLocal): what a
//   header cut in its extra field lacks is taken from the local header.
// - ListCentralHeader lists each central header that read, calling
//   CompleteScannedEntry after a scan, and HeaderOfEntryAt where the list
//   already holds the entry.
// - HeaderOfEntryAt: a second central header of one local header shares
//   bytes and is refused; one whose offset names another entry is a header
//   a bad sector damaged, where the directory stops reading on.
// - KeepHeadersPastCount: central headers past the end record's count
//   (SettleHeadersPastCount); a copy of the headers read ends them.
// - MendLastNameLength: the last central header's name length.
// - TakeLocalNamesOverZeros: central names that hold zero bytes (a zeroed
//   block took them), named from the local header where it agrees; in the
//   mode that assumes damage, one whose offset the block took too is
//   placed where such a header stands (PlaceEntriesOfDamagedOffsets).
// - PlaceShiftedEntries: entries shifted, all from one place on, by bytes
//   lost or doubled before them.
// - In the mode that assumes damage, PlaceEntriesOfDamagedOffsets (an
//   entry's offset damaged alone; an own header damaged in place keeps its
//   entry, LocalStandsDamaged) and TakeProvenLocalFields (central fields
//   damaged where the data proves the local header's, CentralDamageExplains),
//   and ReadRecordsOutsideDirectory (the local records that stand whole
//   outside the entries that stand, listed or not: a directory's block
//   gone, another archive's end or a small archive written over its end;
//   also after a scan that a directory's block in the data ended): the
//   listed entries that stand hold their data and the others claim theirs
//   (ListedPlaces), the records outside them are found (TOutsideRecordSearch),
//   entries placed at them (PlaceMovedEntries) and the rest added
//   (LostEntries).
// - FailEntriesTheDirectoryDisowns: after a scan over local headers, an
//   entry whose local header states another CRC than the whole central
//   headers of its name before the end record, beside fields no damage
//   explains (a later version's record, near where this one's stood),
//   fails.
// ReadCentralDirectory reads as the list of its steps, which call these.
// A directory is the archive's own where a central header places a local
// header that agrees with it (CentralPlacesAgreeingLocal, of a header at a
// place or of one already read), the one check every repair makes of it.
// Every walk reads a central header at a place with CentralHeaderAt (or its
// fixed part alone, CentralFixedPartAt), and a local header's fixed part
// with LocalFixedPartAt. Both placings and the scan's listed headers look
// for a header that agrees near where an entry should stand with one search
// (AgreeingLocalHeaderNear).

#include "archive/ZipReader.h"
#include "archive/ZipReaderScan.h"

#include "archive/ZipFileUtils.h"
#include "archive/ZipUI.h"
#include "platform/PathMap.h"
#include "platform/Stream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

namespace zipscan {

// Room for one more entry in a list that is full: it grows by half its size
// at a time, where its own growth step (the root of its size) would copy it
// a square root as often.
void MakeRoomForOneMore(TSortedZip &v_Files)
{
    if (v_Files.Count() == v_Files.Capacity())
        v_Files.SetCapacity(
            int32_t(std::min<int64_t>(int64_t(v_Files.Count()) * 3 / 2 + 16, TSortedZip::MaxListSize)));
}

// The four bytes at a position of the stream; 0 when they are not there.
uint32_t SignatureAt(TStream &p_Stream, int64_t p_nPos)
{
    uint8_t b[4] = {};
    if (p_nPos < 0 || p_Stream.Seek(p_nPos, soBeginning) != p_nPos || p_Stream.Read(b, 4) != 4)
        return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether six bytes start with the local signature and a version whose
// high byte is a plausible host: what the scan takes for a local header.
bool LocalSignatureAt(const uint8_t *p_Bytes)
{
    const uint8_t *sig = ZipSignatures().LocalBytes;
    return p_Bytes[0] == sig[0] && p_Bytes[1] == sig[1] && p_Bytes[2] == sig[2] && p_Bytes[3] == sig[3]
        && p_Bytes[5] < 10;
}

// Up to p_nLength bytes at a position (fewer where the stream ends).
QByteArray ReadAt(TStream &S, int64_t p_nPos, int32_t p_nLength)
{
    QByteArray bytes(p_nLength, Qt::Uninitialized);
    S.Seek(p_nPos, soBeginning);
    bytes.truncate(std::max(S.Read(bytes.data(), p_nLength), 0));
    return bytes;
}

bool LocalFixedPartAt(TStream &S, int64_t p_nAt, local_file_header &v_Header)
{
    uint8_t head[local_file_header::SIZE];
    if (p_nAt < 0 || S.Seek(p_nAt, soBeginning) != p_nAt
        || S.Read(head, local_file_header::SIZE) != local_file_header::SIZE)
        return false;
    v_Header.Decode(head);
    return v_Header.Signature == ZipSignatures().Local;
}

bool LocalAgrees(TStream &S, const TZipHeaderInfo &p_Central, int64_t p_nAt, local_file_header *v_Header)
{
    local_file_header lrec;
    if (!LocalFixedPartAt(S, p_nAt, lrec) || lrec.filename_length != p_Central.filename_length()
        || ((lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) == 0 && lrec.crc32 != p_Central.crc32()))
        return false;
    QByteArray name(lrec.filename_length, Qt::Uninitialized);
    if (S.Read(name.data(), int32_t(name.size())) != int32_t(name.size()) || !p_Central.IsStoredName(name))
        return false;
    if (v_Header)
        *v_Header = lrec;
    return true;
}

int64_t CentralHeaderAt(TStream &S, int64_t p_nAt, TZipHeaderInfo &v_Header)
{
    TStream *from = &S;
    if (S.Seek(p_nAt, soBeginning) != p_nAt || !v_Header.ReadCentralFromStream(from, {}))
        return -1;
    // The read leaves the stream after the name.
    return S.Position() + v_Header.Cextra_field_length() + v_Header.file_comment_length();
}

bool CentralPlacesAgreeingLocal(TStream &S, const TZipHeaderInfo &p_Central, int64_t p_nShift,
                                local_file_header *v_Local)
{
    return LocalAgrees(S, p_Central, int64_t(std::min<uint64_t>(p_Central.relative_offset(), INT64_MAX / 4)) + p_nShift,
                       v_Local);
}

bool CentralPlacesAgreeingLocal(TStream &S, int64_t p_nAt, int64_t p_nShift, TZipHeaderInfo &v_Central,
                                local_file_header *v_Local)
{
    return p_nAt >= 0 && CentralHeaderAt(S, p_nAt, v_Central) >= 0
        && CentralPlacesAgreeingLocal(S, v_Central, p_nShift, v_Local);
}

int64_t LocalHeaderBetween(TStream &S, int64_t p_nFrom, int64_t p_nTo, const std::function<bool(int64_t)> &p_Agrees)
{
    const int64_t from = std::max<int64_t>(p_nFrom, 0);
    const int64_t to = std::min(p_nTo, S.Size());
    if (to <= from)
        return -1;
    const QByteArray bytes = ReadAt(S, from, int32_t(to - from + 5));
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData());
    for (qsizetype i = 0; i + 6 <= bytes.size() && i < to - from; ++i) {
        if (LocalSignatureAt(b + i) && p_Agrees(from + i))
            return from + i;
    }
    return -1;
}

int64_t AgreeingLocalHeaderNear(TStream &S, int64_t p_nNear, int64_t p_nAfter,
                                const std::function<bool(int64_t, int64_t)> &p_Spend,
                                const std::function<bool(int64_t)> &p_Agrees)
{
    const int64_t from = std::max(p_nNear - MOVED_HEADER_NEAR, p_nAfter);
    const int64_t to = std::min(p_nNear + MOVED_HEADER_NEAR, S.Size());
    return p_Spend(from, to) ? LocalHeaderBetween(S, from, to, p_Agrees) : -1;
}

int64_t AgreeingLocalHeaderNear(TStream &S, int64_t p_nNear, int64_t &v_nBudget,
                                const std::function<bool(int64_t)> &p_Agrees)
{
    // The whole reach is taken from the budget, however much of it the
    // file holds.
    const auto spend = [&v_nBudget](int64_t, int64_t) {
        if (v_nBudget <= 0)
            return false;
        v_nBudget -= 2 * MOVED_HEADER_NEAR;
        return true;
    };
    return AgreeingLocalHeaderNear(S, p_nNear, INT64_MIN, spend, p_Agrees);
}

// Whether a signature is that of a record of the directory: a central
// header, the end record, or a zip64 end record or locator.
bool IsDirectoryRecord(uint32_t p_nSignature)
{
    const TZipSignatures &sigs = ZipSignatures();
    return p_nSignature == sigs.Central || p_nSignature == sigs.End || p_nSignature == sigs.Zip64End
        || p_nSignature == sigs.Zip64Locator;
}

bool RecordOrEndAt(TStream &S, int64_t p_nAt)
{
    if (p_nAt == S.Size())
        return true;
    const uint32_t sig = SignatureAt(S, p_nAt);
    return sig == ZipSignatures().Local || IsDirectoryRecord(sig);
}

// Whether a local header that reads stands at p_nAt.
bool LocalHeaderReadsAt(TStream &S, TZipHeaderInfo &v_Probe, int64_t p_nAt)
{
    return p_nAt >= 0 && S.Seek(p_nAt, soBeginning) == p_nAt && v_Probe.ReadLocalFromStream(S);
}

std::unique_ptr<TMemoryStream> MendedRecord(TStream &S, int64_t p_nAt, uint32_t p_nSignature, int p_nSame,
                                            int32_t p_nFixed, const std::function<int64_t(const uint8_t *)> &p_Lengths)
{
    const QByteArray head = ReadAt(S, p_nAt, p_nFixed);
    if (head.size() != p_nFixed)
        return nullptr;
    uint8_t sig[4];
    qToLittleEndian<uint32_t>(p_nSignature, sig);
    int same = 0;
    for (int i = 0; i < 4; ++i)
        same += uint8_t(head[i]) == sig[i] ? 1 : 0;
    if (same < p_nSame)
        return nullptr;
    const int64_t rest = p_Lengths(reinterpret_cast<const uint8_t *>(head.constData()));
    if (rest < 0 || rest > S.Size())
        return nullptr;
    const QByteArray tail = ReadAt(S, p_nAt + p_nFixed, int32_t(rest));
    if (tail.size() != rest)
        return nullptr;
    auto mended = std::make_unique<TMemoryStream>();
    mended->Write(sig, 4);
    mended->Write(head.constData() + 4, p_nFixed - 4);
    mended->Write(tail.constData(), int32_t(tail.size()));
    mended->Seek(0, soBeginning);
    return mended;
}

// Whether the local header at p_nAt, the offset p_Central gives, is that
// entry's own with one of its fields damaged, where LocalAgrees finds it
// differs: its signature stands, and either the directory's name stands
// where the directory's name length puts it (the local name length, CRC
// or sizes damaged), or its name length and stated CRC agree and the data,
// as long as the directory says, ends where a record or the end of the
// file stands (a byte of its name damaged). The header the directory
// places is evidence before any other of that name: one elsewhere may be
// a record of an archive stored in another entry.
bool LocalStandsDamaged(TStream &S, const TZipHeaderInfo &p_Central, int64_t p_nAt)
{
    local_file_header lrec;
    if (!LocalFixedPartAt(S, p_nAt, lrec))
        return false;
    QByteArray name(p_Central.filename_length(), Qt::Uninitialized);
    if (!name.isEmpty() && S.Read(name.data(), int32_t(name.size())) == int32_t(name.size())
        && p_Central.IsStoredName(name))
        return true;
    if (lrec.filename_length != p_Central.filename_length()
        || (lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) != 0 || lrec.crc32 != p_Central.crc32())
        return false;
    const uint64_t end = uint64_t(p_nAt) + local_file_header::SIZE + lrec.filename_length + lrec.extra_field_length
        + p_Central.compressed_size();
    return end <= uint64_t(S.Size()) && RecordOrEndAt(S, int64_t(end));
}

} // namespace zipscan

using namespace zipscan;

namespace {

// The offset an entry's central header states, bounded so that it and a
// distance in the file add up within range.
int64_t StatedOffset(const TZipHeaderInfo &e)
{
    return int64_t(std::min<uint64_t>(e.relative_offset(), uint64_t(INT64_MAX / 2)));
}

// Marks the entries whose data cannot be theirs: data that runs over the
// next entry's local header on the same part (the overlapped-entry zip bomb
// shares its bytes this way: every entry but the last fails, so nothing large
// comes out), or past the end of a single-part archive (p_nArchiveSize; -1
// for a set of parts). Each takes at least its fixed local header and its
// compressed data from its offset on; its local name and extra field are
// known only once the local header is read, so each entry keeps where the
// next one starts, and extraction bounds the data it reads there when a
// local header stands there. The other entries stay good. Where p_Bounds is
// given, only the entries it holds for bound the one before them: an entry
// whose header stands nowhere names a place inside another's data that is
// not where that data ends.
void MarkDamagedRanges(const TSortedZip &p_Files, int64_t p_nArchiveSize,
                       const std::function<bool(const TZipHeaderInfo &)> &p_Bounds = {})
{
    std::vector<TZipHeaderInfo *> order;
    order.reserve(size_t(p_Files.Count()));
    for (int32_t i = 0; i < p_Files.Count(); ++i)
        order.push_back(p_Files.Item(i));
    std::sort(order.begin(), order.end(), [](const TZipHeaderInfo *a, const TZipHeaderInfo *b) {
        return TSortedZip::CompareEntries(ByNone, a, b) < 0;
    });
    // The entries that bound the one before them, in the same order.
    std::vector<TZipHeaderInfo *> bounding;
    for (TZipHeaderInfo *e : order) {
        if (!p_Bounds || p_Bounds(*e))
            bounding.push_back(e);
    }
    auto nextBounding = bounding.begin();
    for (size_t i = 0; i < order.size(); ++i) {
        TZipHeaderInfo *e = order[i];
        while (nextBounding != bounding.end()
               && TSortedZip::CompareEntries(ByNone, *nextBounding, e) <= 0)
            ++nextBounding;
        const TZipHeaderInfo *next = nextBounding != bounding.end() ? *nextBounding : nullptr;
        const bool samePart = next && next->disk_number_start() == e->disk_number_start();
        e->SetNextEntryOffset(samePart ? int64_t(std::min<uint64_t>(next->relative_offset(), INT64_MAX)) : -1);
        if (e->Damage() != edNone)
            continue;
        const uint64_t start = e->relative_offset();
        const uint64_t size = uint64_t(local_file_header::SIZE) + e->compressed_size();
        const uint64_t end = size > ~start ? ~uint64_t(0) : start + size;
        if (samePart && next->relative_offset() < end)
            e->SetDamage(edOverlaps);
        else if (p_nArchiveSize >= 0 && end > uint64_t(p_nArchiveSize))
            e->SetDamage(edPastEnd);
    }
}

// Where the central header whose fixed part stands at p_nAt, its signature
// whole and ending by p_nEnd, ends by its lengths (the fixed part into
// v_Header; the name, extra field and comment are not read): where the
// next header of a walk starts. -1 where none stands there.
int64_t CentralFixedPartAt(TStream &S, int64_t p_nAt, int64_t p_nEnd, central_file_header &v_Header)
{
    uint8_t head[central_file_header::SIZE];
    if (p_nAt + int64_t(central_file_header::SIZE) > p_nEnd || S.Seek(p_nAt, soBeginning) != p_nAt
        || S.Read(head, central_file_header::SIZE) != central_file_header::SIZE)
        return -1;
    v_Header.Decode(head);
    if (v_Header.Signature != ZipSignatures().Central)
        return -1;
    return p_nAt + central_file_header::SIZE + int64_t(v_Header.filename_length) + v_Header.extra_field_length
        + v_Header.file_comment_length;
}

// Where p_nCount central headers read from p_nAt end, each whole and
// before p_nEnd; -1 where one does not read.
int64_t DirectoryEnd(TStream &S, int64_t p_nAt, uint64_t p_nCount, int64_t p_nEnd)
{
    central_file_header crec;
    for (uint64_t i = 0; i < p_nCount; ++i) {
        if ((p_nAt = CentralFixedPartAt(S, p_nAt, p_nEnd, crec)) < 0)
            return -1;
    }
    return p_nAt <= p_nEnd ? p_nAt : -1;
}

// Whether, of the central headers the end record counts, read from p_nAt,
// none places a local header that holds its name or its CRC, at its offset
// or p_nPrefix bytes after it, or for the first few within the reach in
// which bytes doubled or lost before them move local headers: a directory
// whose entries stand nowhere in the file. A single header, or headers that
// do not read on, show nothing. The walk stops at the first entry that
// stands.
bool NoListedEntryStands(TStream &S, int64_t p_nAt, uint64_t p_nCount, int64_t p_nEnd, int64_t p_nPrefix)
{
    constexpr uint64_t MOVED_SAMPLE = 16;
    if (p_nCount < 2)
        return false;
    const auto stands = [&](const central_file_header &p_Central, const QByteArray &p_Name, int64_t p_nLocal) {
        local_file_header lrec;
        if (!LocalFixedPartAt(S, p_nLocal, lrec))
            return false;
        if (lrec.crc32 != 0 && lrec.crc32 == p_Central.crc32)
            return true;
        return lrec.filename_length == p_Central.filename_length
            && ReadAt(S, p_nLocal + local_file_header::SIZE, lrec.filename_length) == p_Name;
    };
    for (uint64_t i = 0; i < p_nCount; ++i) {
        central_file_header crec;
        const int64_t next = CentralFixedPartAt(S, p_nAt, p_nEnd, crec);
        // An offset in the zip64 field is not looked up here.
        if (next < 0 || crec.relative_offset == 0xFFFFFFFFu)
            return false;
        const QByteArray name = ReadAt(S, p_nAt + central_file_header::SIZE, crec.filename_length);
        const int64_t at = int64_t(crec.relative_offset);
        if (stands(crec, name, at) || (p_nPrefix != 0 && stands(crec, name, at + p_nPrefix)))
            return false;
        const auto agrees = [&](int64_t p_nLocal) { return stands(crec, name, p_nLocal); };
        // The sample bounds these searches.
        int64_t reach = INT64_MAX;
        if (i < MOVED_SAMPLE
            && (AgreeingLocalHeaderNear(S, at, reach, agrees) >= 0
                || (p_nPrefix != 0 && AgreeingLocalHeaderNear(S, at + p_nPrefix, reach, agrees) >= 0)))
            return false;
        p_nAt = next;
    }
    return true;
}

// Whether each of the p_nCount central headers read from p_nAt places a
// local header that agrees with it p_nPrefix bytes after its offset, the
// last ending at p_nEnd: an archive that stands whole where it was put.
bool EveryListedEntryStands(TStream &S, int64_t p_nAt, uint64_t p_nCount, int64_t p_nEnd, int64_t p_nPrefix)
{
    if (p_nCount == 0)
        return false;
    TZipHeaderInfo central;
    for (uint64_t i = 0; i < p_nCount; ++i) {
        if (p_nAt + int64_t(central_file_header::SIZE) > p_nEnd
            || (p_nAt = CentralHeaderAt(S, p_nAt, central)) < 0 || !CentralPlacesAgreeingLocal(S, central, p_nPrefix))
            return false;
    }
    return p_nAt == p_nEnd;
}

// Whether, of the p_nCount central headers read from p_nAt (before p_nEnd),
// one lists a stored entry whose record, p_nPrefix bytes after its offset
// and bounded by the next entry's offset or the directory at p_nDirAt, is as
// long as its stated data and ends (before a descriptor) with the end
// record of an archive whose own directory stands right in front of that
// record: an archive stored whole in the entry, standing where the
// directory places it. Another archive's directory, put over this one's
// end, places its entries where this file holds other bytes; this file's
// own directory does so where the local headers were lost around an
// archive it stores. The bytes read are at most the entries' data.
bool ListedEntryHoldsArchive(TStream &S, int64_t p_nAt, uint64_t p_nCount, int64_t p_nEnd, int64_t p_nPrefix,
                             int64_t p_nDirAt)
{
    constexpr int64_t LONGEST_DESCRIPTOR = 24;
    constexpr int64_t LONGEST_END = end_of_central::SIZE + 0xFFFF;
    struct TListed {
        int64_t at;
        int64_t name;
        int64_t data;
        bool stored;
    };
    std::vector<TListed> listed;
    for (uint64_t i = 0; i < p_nCount; ++i) {
        central_file_header crec;
        const int64_t next = CentralFixedPartAt(S, p_nAt, p_nEnd, crec);
        if (next < 0)
            break;
        // Offsets and sizes in the zip64 field are not looked up here.
        if (crec.relative_offset != 0xFFFFFFFFu && crec.compressed_size != 0xFFFFFFFFu)
            listed.push_back({int64_t(crec.relative_offset) + p_nPrefix, crec.filename_length,
                              int64_t(crec.compressed_size), crec.compression_method == 0});
        p_nAt = next;
    }
    std::sort(listed.begin(), listed.end(), [](const TListed &a, const TListed &b) { return a.at < b.at; });
    const uint32_t endSig = ZipSignatures().End;
    for (size_t i = 0; i < listed.size(); ++i) {
        const TListed &e = listed[i];
        const int64_t end = i + 1 < listed.size() ? listed[i + 1].at : p_nDirAt;
        const int64_t dataFrom = e.at + local_file_header::SIZE + e.name;
        // The extra field is the local header's own: the record may be
        // longer than the central header's lengths, by no more than an
        // extra field and a descriptor.
        if (!e.stored || e.at < 0 || e.data < end_of_central::SIZE || end - dataFrom < e.data
            || end - dataFrom > e.data + 0xFFFF + LONGEST_DESCRIPTOR)
            continue;
        // The tail of the record: the held archive's end record, its
        // comment and a descriptor after the data.
        const int64_t from = std::max(dataFrom, end - std::min(e.data, LONGEST_END) - LONGEST_DESCRIPTOR);
        const QByteArray tail = ReadAt(S, from, int32_t(end - from));
        if (tail.size() != end - from)
            continue;
        const auto *b = reinterpret_cast<const uint8_t *>(tail.constData());
        for (int64_t k = tail.size() - end_of_central::SIZE; k >= 0; --k) {
            if (qFromLittleEndian<uint32_t>(b + k) != endSig)
                continue;
            end_of_central rec;
            rec.Decode(b + k);
            const int64_t after = end - (from + k + end_of_central::SIZE + rec.zip_comment_length);
            if (after != 0 && after != 12 && after != 16 && after != 20 && after != LONGEST_DESCRIPTOR)
                continue;
            if (rec.num_entries == 0 || rec.size_central == 0)
                continue;
            // Its directory ends at the record, or at the zip64 records in
            // front of it.
            int64_t dirEnd = from + k;
            if (SignatureAt(S, dirEnd - 20) == ZipSignatures().Zip64Locator)
                dirEnd -= 20 + 56;
            const int64_t dirStart = dirEnd - int64_t(rec.size_central);
            if (dirStart >= dataFrom && SignatureAt(S, dirStart) == ZipSignatures().Central)
                return true;
        }
    }
    return false;
}
} // namespace

namespace zipscan {

// Where the central directory that ends at p_nEnd starts, walked back header
// by header: each step takes the nearest central signature before the
// header after it whose lengths end exactly where that header starts. The
// walk stops where no such signature stands within the longest header
// there can be. v_nCount gets the headers walked; -1 where none ends at
// p_nEnd. The bytes read are those of the directory and at most one
// longest header before it, read backwards in blocks that double.
int64_t DirectoryEndingAt(TStream &S, int64_t p_nEnd, uint64_t &v_nCount)
{
    constexpr int64_t LONGEST = central_file_header::SIZE + 3 * int64_t(0xFFFF);
    v_nCount = 0;
    if (p_nEnd < central_file_header::SIZE || p_nEnd > S.Size())
        return -1;
    // bytes holds [low, p_nEnd).
    QByteArray bytes;
    int64_t low = p_nEnd;
    const auto have = [&](int64_t p_nFrom) {
        if (p_nFrom >= low)
            return true;
        const int64_t want = std::max<int64_t>(0, std::min(p_nFrom, p_nEnd - std::max<int64_t>(2 * (p_nEnd - low), 65536)));
        const QByteArray more = ReadAt(S, want, int32_t(std::min<int64_t>(low - want, INT32_MAX / 2)));
        if (more.size() != low - want)
            return false;
        bytes.prepend(more);
        low = want;
        return p_nFrom >= low;
    };
    int64_t start = p_nEnd;
    for (;;) {
        const int64_t lowest = std::max<int64_t>(0, start - LONGEST);
        int64_t found = -1;
        for (int64_t at = start - central_file_header::SIZE; at >= lowest && found < 0; --at) {
            if (!have(at))
                return v_nCount ? start : -1;
            const auto *b = reinterpret_cast<const uint8_t *>(bytes.constData()) + (at - low);
            if (qFromLittleEndian<uint32_t>(b) != ZipSignatures().Central)
                continue;
            const int64_t length = central_file_header::SIZE + int64_t(qFromLittleEndian<uint16_t>(b + 28))
                + qFromLittleEndian<uint16_t>(b + 30) + qFromLittleEndian<uint16_t>(b + 32);
            if (at + length == start)
                found = at;
        }
        if (found < 0)
            return v_nCount ? start : -1;
        start = found;
        ++v_nCount;
    }
}

} // namespace zipscan

namespace {
// Where the record ends of the last entry in the file among the p_nCount
// headers walked from p_nWalked on whose local header agrees, p_nShift
// bytes after its offset, short of p_nWalked by more than a descriptor:
// where the directory starts when the damage took its first headers and
// none of the walked ones names the first entry. -1 where one names it
// (the walk read the whole directory) or none ends so.
int64_t EndOfLastWalkedEntry(TStream &S, int64_t p_nWalked, uint64_t p_nCount, int64_t p_nShift)
{
    constexpr int64_t LONGEST_DESCRIPTOR = 24;
    TZipHeaderInfo header;
    // Each walked entry's local offset and where its central header is.
    std::vector<std::pair<uint64_t, int64_t>> walked;
    int64_t at = p_nWalked;
    for (uint64_t i = 0; i < p_nCount; ++i) {
        const int64_t next = CentralHeaderAt(S, at, header);
        if (next < 0 || header.relative_offset() == 0)
            return -1;
        walked.emplace_back(header.relative_offset(), at);
        at = next;
    }
    std::sort(walked.begin(), walked.end(), std::greater<>());
    for (const auto &[offset, central] : walked) {
        local_file_header lrec;
        if (!CentralPlacesAgreeingLocal(S, central, p_nShift, header, &lrec))
            continue;
        const uint64_t end = offset + uint64_t(p_nShift) + local_file_header::SIZE + lrec.filename_length
            + lrec.extra_field_length + header.compressed_size();
        if (end >= uint64_t(p_nWalked) || uint64_t(p_nWalked) - end <= uint64_t(LONGEST_DESCRIPTOR))
            return -1;
        return int64_t(end);
    }
    return -1;
}

// How many headers the directory holds from p_nFront up to p_nWalked: those
// that read on from there before the damage, and one more for a header
// the damage took where they do not reach p_nWalked.
uint64_t HeadersBeforeWalk(TStream &S, int64_t p_nFront, int64_t p_nWalked)
{
    uint64_t before = 0;
    int64_t at = p_nFront;
    while (at < p_nWalked) {
        const int64_t next = DirectoryEnd(S, at, 1, p_nWalked);
        if (next < 0)
            break;
        at = next;
        ++before;
    }
    return at != p_nWalked ? before + 1 : before;
}

// Where the directory starts when a walk back from the end record stopped
// at a damaged header (a bad sector) inside it rather than at its start,
// the p_nCount headers walked standing from p_nWalked on: at p_nStated
// where a central header reads there whose local header agrees with it,
// both p_nShift bytes further on (bytes in front that the offsets do not
// count); with such bytes, there too where the damage took that header
// and the walked headers show the bytes (p_bShiftShown: their own local
// headers stand p_nShift bytes after their offsets). Else, without such
// bytes, in a file that starts with a local header none of the walked
// headers names (the first entry's header was lost with the damage),
// where the record of the last entry among them ends
// (EndOfLastWalkedEntry). v_nBefore gets the headers from there on up to
// the walked ones (HeadersBeforeWalk). -1 where the walk read the whole
// directory, as far as anything in front shows.
int64_t DirectoryBeforeWalk(TStream &S, int64_t p_nWalked, uint64_t p_nCount, uint64_t p_nStated,
                            int64_t p_nShift, bool p_bShiftShown, uint64_t &v_nBefore)
{
    v_nBefore = 0;
    int64_t front = -1;
    TZipHeaderInfo header;
    const int64_t stated = int64_t(std::min<uint64_t>(p_nStated, INT64_MAX / 4)) + p_nShift;
    if (stated < p_nWalked && (p_bShiftShown || CentralPlacesAgreeingLocal(S, stated, p_nShift, header)))
        front = stated;
    else if (p_nShift == 0 && SignatureAt(S, 0) == ZipSignatures().Local)
        front = EndOfLastWalkedEntry(S, p_nWalked, p_nCount, 0);
    if (front < 0)
        return -1;
    v_nBefore = HeadersBeforeWalk(S, front, p_nWalked);
    return front;
}

// The length of bytes in front of the archive that its offsets do not
// count, where the end record no longer states where its directory is:
// how far after its offset the local header of one of the first few
// headers walked from p_nWalked on stands, searched from that offset on a
// block at a time, the bytes searched taking from a budget of the file's
// size. 0 where none is found after its offset.
int64_t StubShownByWalk(TStream &S, int64_t p_nWalked, uint64_t p_nCount)
{
    constexpr uint64_t SAMPLE = 4;
    constexpr int64_t BLOCK = 1 << 20;
    int64_t budget = NearSearchBudget(S.Size());
    TZipHeaderInfo central;
    int64_t at = p_nWalked;
    for (uint64_t i = 0; i < std::min(p_nCount, SAMPLE) && budget > 0; ++i) {
        const int64_t next = CentralHeaderAt(S, at, central);
        if (next < 0)
            return 0;
        const int64_t offset = int64_t(std::min<uint64_t>(central.relative_offset(), uint64_t(p_nWalked)));
        const TZipHeaderInfo header = central;
        const auto agrees = [&](int64_t p_nAt) { return LocalAgrees(S, header, p_nAt); };
        for (int64_t block = offset + 1; block < p_nWalked && budget > 0; block += BLOCK) {
            const int64_t end = std::min(block + BLOCK, p_nWalked);
            budget -= end - block;
            if (const int64_t found = LocalHeaderBetween(S, block, end, agrees); found >= 0)
                return found - offset;
        }
        at = next;
    }
    return 0;
}

// Whether, of the p_nCount central headers a walk read from p_nWalked on,
// one of the first few places a local header that agrees with it p_nShift
// bytes after its offset: the walked part of the directory shows bytes in
// front of the archive that its offsets do not count. The headers before
// it in the walk may name entries the damage took.
bool WalkedHeadersStandShifted(TStream &S, int64_t p_nWalked, uint64_t p_nCount, int64_t p_nShift)
{
    constexpr uint64_t SAMPLE = 16;
    TZipHeaderInfo header;
    int64_t at = p_nWalked;
    for (uint64_t i = 0; i < std::min(p_nCount, SAMPLE); ++i) {
        if ((at = CentralHeaderAt(S, at, header)) < 0)
            return false;
        if (CentralPlacesAgreeingLocal(S, header, p_nShift))
            return true;
    }
    return false;
}

// Whether the bytes before p_nEnd, where an end record that states no
// directory stands, hold a central header read whole whose local header
// agrees with it at or after its offset: what a bad sector leaves of a
// directory whose last header went with the end record's fields, where an
// empty archive, alone or behind a program, has none. The nearest few
// central signatures within the longest header there can be are tried;
// the search for each local header reads the bytes before that header once,
// a block at a time.
bool DirectoryRemnantBefore(TStream &S, int64_t p_nEnd)
{
    constexpr int64_t LONGEST = central_file_header::SIZE + 3 * int64_t(0xFFFF);
    constexpr int64_t BLOCK = 1 << 20;
    constexpr int TRIES = 4;
    const int64_t low = std::max<int64_t>(0, p_nEnd - LONGEST);
    const QByteArray tail = ReadAt(S, low, int32_t(std::max<int64_t>(0, p_nEnd - low)));
    const QByteArray sig("PK\x01\x02", 4);
    int tries = 0;
    for (qsizetype i = tail.lastIndexOf(sig); i >= 0 && tries < TRIES; i = i > 0 ? tail.lastIndexOf(sig, i - 1) : -1) {
        ++tries;
        const int64_t at = low + i;
        TZipHeaderInfo central;
        const int64_t next = CentralHeaderAt(S, at, central);
        if (next < 0 || next > p_nEnd || central.relative_offset() >= uint64_t(at))
            continue;
        const auto agrees = [&](int64_t p_nAt) { return LocalAgrees(S, central, p_nAt); };
        for (int64_t block = int64_t(central.relative_offset()); block < at; block += BLOCK) {
            if (LocalHeaderBetween(S, block, std::min(block + BLOCK, at), agrees) >= 0)
                return true;
        }
    }
    return false;
}

// How far after the end record's stated offset its stated size places the
// directory's start, counted back from where the directory ends: the
// length of bytes in front of the archive that the offsets do not count (a
// stub), as the record shows it. 0 where the offset is 0 or the size
// places the start no further on.
int64_t StubShownBySize(const TEndCentral &p_End)
{
    const uint64_t stated = p_End.offset_central();
    const int64_t sized = p_End.DirectoryEndPos()
        - int64_t(std::min<uint64_t>(p_End.size_central(), uint64_t(p_End.DirectoryEndPos())));
    return stated > 0 && uint64_t(sized) > stated ? sized - int64_t(stated) : 0;
}

// Whether, where no walk back from the end record reads a directory, one
// stands behind a stub that the offsets do not count where the record's
// stated size places it (StubShownBySize): its first header's local header
// stands as far behind its offset.
bool DirectoryBehindStubBySize(TStream &S, const TEndCentral &p_End)
{
    const int64_t stub = StubShownBySize(p_End);
    TZipHeaderInfo first;
    return stub > 0 && CentralPlacesAgreeingLocal(S, int64_t(p_End.offset_central()) + stub, stub, first);
}

// Whether an end record that counts no entries, and that no directory ends
// at, is an empty archive's, alone or behind a program: one zeroed after
// its signature states an empty archive too, and behind a stub only what
// stands of the directory before it (DirectoryRemnantBefore) tells the two
// apart. A file that starts with a local header, or a directory behind a
// stub where the stated size places it (p_bBehindStub), is not an empty
// archive's.
bool StatesEmptyArchive(TStream &S, const TEndCentral &p_End, bool p_bBehindStub)
{
    return p_End.num_entries_this_disk() == 0 && SignatureAt(S, 0) != ZipSignatures().Local && !p_bBehindStub
        && !(p_End.offset_central() == 0 && p_End.size_central() == 0
             && DirectoryRemnantBefore(S, p_End.DirectoryEndPos()));
}

// Where the directory starts whose headers a walk back from an end record
// with damaged counts read, and what that shows of the record's offset.
struct TWalkedDirectory {
    // Where the directory starts in front of the walked headers; -1 where
    // it starts at the first walked one.
    int64_t front = -1;
    // The headers from front up to the walked ones.
    uint64_t before = 0;
    // The length of bytes in front that the offsets do not count, where
    // the record or the walked headers show it; else 0.
    int64_t stub = 0;
    // The stated offset stays: it places the directory, or shows the stub.
    bool offsetStays = false;
};

// Places the directory whose last p_nCount headers a walk back from the end
// record read from p_nWalked on, the record's counts being damaged. The
// cases are tried in order, the first that places the directory ending the
// search: the stated offset placing it behind a stub, the directory's start
// in front of the walk (DirectoryBeforeWalk), the same behind a stub that
// the stated size shows, and a stub that the walked headers show where the
// record's offset and size went with the counts (StubShownByWalk).
TWalkedDirectory PlaceWalkedDirectory(TStream &S, const TEndCentral &p_End, int64_t p_nWalked, uint64_t p_nCount)
{
    TWalkedDirectory dir;
    const uint64_t stated = p_End.offset_central();
    // The stated offset stays where it places the first entry behind bytes
    // in front that the offsets do not count (a stub): only the counts were
    // damaged.
    TZipHeaderInfo first;
    if (stated > 0 && stated <= uint64_t(p_nWalked)
        && CentralPlacesAgreeingLocal(S, p_nWalked, p_nWalked - int64_t(stated), first)) {
        dir.offsetStays = true;
        return dir;
    }
    // A walk that stopped at a header a second bad sector took read only
    // the directory's tail: the directory is read from its start, so that
    // the reader meets the damage and the local headers complete what it
    // lost, and the walked headers are read after it. What the walk found
    // is added to the directory, never put in its place.
    dir.front = DirectoryBeforeWalk(S, p_nWalked, p_nCount, stated, 0, false, dir.before);
    if (dir.front >= 0)
        return dir;
    // Behind a stub that the offsets do not count, the directory starts
    // where its stated size places it; the stated offset stays, and shows
    // the stub. The walk may have lost the directory's first headers with
    // the damage, and the header where the directory starts with them: a
    // walked header whose local header stands as far behind its offset as
    // the directory stands behind the stated one shows the stub all the
    // same.
    if (const int64_t stub = StubShownBySize(p_End); stub > 0) {
        dir.front = DirectoryBeforeWalk(S, p_nWalked, p_nCount, stated, stub,
                                        WalkedHeadersStandShifted(S, p_nWalked, p_nCount, stub), dir.before);
        if (dir.front >= 0) {
            dir.stub = stub;
            dir.offsetStays = true;
            return dir;
        }
    }
    // A record whose offset and size went with the counts places neither
    // the directory nor a stub: in a file that does not start with a local
    // header, the walked headers' own local headers show the stub, and the
    // directory starts where it ends or where the last entry among them
    // ends, as without one.
    if (stated == 0 && p_End.size_central() == 0 && SignatureAt(S, 0) != ZipSignatures().Local
        && (dir.stub = StubShownByWalk(S, p_nWalked, p_nCount)) > 0) {
        dir.front = SignatureAt(S, dir.stub) == ZipSignatures().Local
            ? EndOfLastWalkedEntry(S, p_nWalked, p_nCount, dir.stub)
            : -1;
        if (dir.front >= 0)
            dir.before = HeadersBeforeWalk(S, dir.front, p_nWalked);
    }
    return dir;
}

// The length of bytes put in front of an archive whose offsets were not
// adjusted for them (a self-extractor made by joining a stub and an
// archive): the central directory is not where the end record says, but
// as far after it as the directory's end is after where the record says it
// ends. 0 when the directory is where it says or is not found either way.
int64_t UnadjustedPrefix(TStream &S, const TEndCentral &p_End)
{
    const uint64_t stated = p_End.offset_central();
    const uint64_t size = p_End.size_central();
    const int64_t dirEnd = p_End.DirectoryEndPos();
    if (size > uint64_t(dirEnd) || stated >= uint64_t(dirEnd) - size)
        return 0;
    const auto centralAt = [&S](int64_t p_nPos) {
        uint8_t sig[4];
        return S.Seek(p_nPos, soBeginning) == p_nPos && S.Read(sig, 4) == 4
            && qFromLittleEndian<uint32_t>(sig) == ZipSignatures().Central;
    };
    const int64_t prefix = dirEnd - int64_t(size) - int64_t(stated);
    if (!centralAt(int64_t(stated) + prefix))
        return 0;
    // Both places may hold a central header: a copy of the archive cut
    // inside its directory stands in front of the whole archive. Where the
    // headers the end record counts do not read whole from where it says,
    // and do from just before it up to it, those are the record's own; the
    // copy's run into the archive behind it.
    const uint64_t count = p_End.num_entries();
    if (centralAt(int64_t(stated))
        && (DirectoryEnd(S, int64_t(stated), count, dirEnd) >= 0
            || DirectoryEnd(S, int64_t(stated) + prefix, count, dirEnd) != dirEnd))
        return 0;
    return prefix;
}

// Whether the file starts with a copy of itself cut short, holding a local
// header (a download restarted onto its partial copy): for some length K
// up to p_nBefore, the K bytes from K on are the file's first K bytes, and
// the end record at p_nRecord stands past the copy of them (a copy that
// holds the record too is the whole file twice, not a cut copy).
// Candidates for K are where the file's first 64 bytes come again, after a
// local signature; a few are tried, each compared up to its first
// difference.
bool CutCopyInFront(TStream &S, int64_t p_nBefore, int64_t p_nRecord)
{
    constexpr int32_t NEEDLE = 64;
    constexpr int32_t BLOCK = 65536;
    constexpr int TRIES = 4;
    const QByteArray head = ReadAt(S, 0, NEEDLE);
    const int64_t last = std::min(p_nBefore, p_nRecord / 2);
    if (head.size() < NEEDLE || last < NEEDLE)
        return false;
    const QByteArray local("PK\x03\x04", 4);
    // Whether the k bytes from k on are the file's first k bytes, compared
    // a block at a time up to the first that differs.
    const auto copyAt = [&S](int64_t k) {
        for (int64_t at = 0; at < k; at += BLOCK) {
            const int32_t n = int32_t(std::min<int64_t>(BLOCK, k - at));
            if (ReadAt(S, at, n) != ReadAt(S, k + at, n))
                return false;
        }
        return true;
    };
    int64_t firstLocal = -1;
    int tries = 0;
    for (int64_t from = 0; from <= last && tries < TRIES; from += BLOCK) {
        const QByteArray block = ReadAt(S, from, int32_t(std::min<int64_t>(BLOCK + NEEDLE, last + NEEDLE - from)));
        if (const qsizetype sig = firstLocal < 0 ? block.indexOf(local) : -1; sig >= 0 && sig < BLOCK)
            firstLocal = from + sig;
        for (qsizetype i = block.indexOf(head, from == 0 ? 1 : 0); i >= 0 && i < BLOCK && tries < TRIES;
             i = block.indexOf(head, i + 1)) {
            const int64_t k = from + i;
            if (k > last || firstLocal < 0 || firstLocal >= k)
                continue;
            ++tries;
            if (copyAt(k))
                return true;
        }
    }
    return false;
}

// Whether the entries' local headers stand p_nPrefix bytes after their
// offsets rather than at them. The shift is what joining a stub and an
// archive makes, and what is taken unless the own offsets do strictly
// better: fewer of the first entries have a local header with their own
// name at the shifted offset than at their own. A tie on names with none
// either way (local names that differ from the central ones) is broken by
// local header signatures alone: a stub in front holds none at the own
// offsets, a directory offset that is merely too low holds them all there.
// Any other tie (all either way: an older copy of the archive in front)
// keeps the shift.
bool PrefixHoldsEntries(TStream &S, const TSortedZip &p_Files, int64_t p_nPrefix)
{
    constexpr int32_t SAMPLE = 16;
    // 0: no local header at p_nAt; 1: one with another name; 2: the entry's.
    const auto holds = [&S](const TZipHeaderInfo &e, int64_t p_nAt) {
        local_file_header lrec;
        if (!LocalFixedPartAt(S, p_nAt, lrec))
            return 0;
        QByteArray name(lrec.filename_length, Qt::Uninitialized);
        return S.Read(name.data(), int32_t(name.size())) == int32_t(name.size()) && e.IsStoredName(name) ? 2 : 1;
    };
    int32_t shifted = 0;
    int32_t own = 0;
    int32_t shiftedSignatures = 0;
    int32_t ownSignatures = 0;
    for (int32_t i = 0; i < std::min(p_Files.Count(), SAMPLE); ++i) {
        const TZipHeaderInfo &e = *p_Files.Item(i);
        const int64_t at = StatedOffset(e);
        const int atShift = holds(e, at + p_nPrefix);
        const int atOwn = holds(e, at);
        shifted += atShift == 2 ? 1 : 0;
        own += atOwn == 2 ? 1 : 0;
        shiftedSignatures += atShift > 0 ? 1 : 0;
        ownSignatures += atOwn > 0 ? 1 : 0;
    }
    if (shifted == 0 && own == 0)
        return shiftedSignatures >= ownSignatures;
    return shifted >= own;
}



// Whether bytes hold the signature of a record of the archive (a local or
// central header, a descriptor, an end record or a zip64 one): no name
// holds one, but a name whose length is damaged, or a copy cut inside it,
// reads on into the records after it.
bool HoldsRecordSignature(const QByteArray &p_Bytes)
{
    constexpr uint32_t DESCRIPTOR = 0x08074B50;
    const TZipSignatures &sigs = ZipSignatures();
    for (qsizetype at = 0; at + 4 <= p_Bytes.size(); ++at) {
        const uint32_t v = qFromLittleEndian<uint32_t>(p_Bytes.constData() + at);
        if (v == sigs.Local || v == DESCRIPTOR || IsDirectoryRecord(v))
            return true;
    }
    return false;
}

// Whether a central header whose signature alone is damaged (one byte of
// it) stands at p_nAt and names a local header p_NamesLocal knows: its
// fields read whole apart from the signature.
bool DamagedCentralNamesLocal(TStream &p_Dir, int64_t p_nAt, const std::function<bool(uint64_t)> &p_NamesLocal)
{
    const auto mended = MendedRecord(p_Dir, p_nAt, ZipSignatures().Central, 3, central_file_header::SIZE,
                                     [](const uint8_t *p_Head) {
                                         central_file_header crec;
                                         crec.Decode(p_Head);
                                         return int64_t(crec.filename_length) + crec.extra_field_length
                                             + crec.file_comment_length;
                                     });
    TZipHeaderInfo e;
    TStream *from = mended.get();
    return mended && e.ReadCentralFromStream(from, {}) && p_NamesLocal(e.relative_offset());
}

// Whether the central header p_Central describes the entry p_Local found
// over its local header: the same stored name, or the same CRC and sizes
// (a local name spelled otherwise, or renamed in the directory alone) in a
// header shown whole: p_nAfter, where its own lengths end, holds the next
// record of the directory (or a central header whose signature alone is
// damaged and that names a local header the scan found), and its name,
// which ends at p_nNameEnd, holds no record's signature. A header whose
// name length is damaged, or a copy cut inside its name, has neither, and
// would give the entry a name not its own. Where the directory is cut at
// that header, the local name shows which of the two is damaged: one that
// starts with the central name and reads on into a record's signature has
// the damaged length. A header cut inside its extra field describes nothing
// where its sizes stand there: read short, they are 0. p_Dir is the archive
// the scan read.
bool AgreesWithLocal(const TZipHeaderInfo &p_Local, const TZipHeaderInfo &p_Central, TStream &p_Dir,
                     int64_t p_nNameEnd, int64_t p_nAfter, const std::function<bool(uint64_t)> &p_NamesLocal)
{
    const bool cut = p_nAfter > p_Dir.Size();
    if (cut && p_Central.SizesInExtra())
        return false;
    if (p_Local.SameStoredName(p_Central))
        return true;
    if (p_Local.crc32() != p_Central.crc32() || p_Local.compressed_size() != p_Central.compressed_size()
        || p_Local.uncompressed_size() != p_Central.uncompressed_size())
        return false;
    const int32_t length = p_Central.filename_length();
    const QByteArray central = ReadAt(p_Dir, p_nNameEnd - length, length);
    if (HoldsRecordSignature(central))
        return false;
    if (IsDirectoryRecord(SignatureAt(p_Dir, p_nAfter)) || DamagedCentralNamesLocal(p_Dir, p_nAfter, p_NamesLocal))
        return true;
    if (!cut || central.isEmpty())
        return false;
    const QByteArray local = ReadAt(p_Dir, int64_t(p_Local.relative_offset()) + local_file_header::SIZE,
                                    p_Local.filename_length());
    return local.size() > central.size() && local.startsWith(central) && HoldsRecordSignature(local);
}


constexpr int MSG_OPEN_TITLE = 176;
constexpr int MSG_OPEN_FILTER = 177;
constexpr int MSG_CANCEL_DESTDIR = 178;
constexpr int MSG_INDEX_RANGE = 179;
constexpr int MSG_USER_ABORTED = 181;
constexpr int MSG_INCOMPLETE = 182;
constexpr int MSG_NOT_A_ZIP = 183;
constexpr int MSG_INSERT_DISK = 184;
constexpr int MSG_OF_SET = 185;
constexpr int MSG_CANCEL_ZIPNAME = 186;

// Asking for a disk again and again with a name that never exists ends
// after this many prompts.
constexpr int MAX_DISK_PROMPTS = 10;
// The first four bytes of the first disk of a spanned set; the second form
// marks a set that ended up on one disk.
constexpr uint32_t SIG_SPANNED = 0x08074B50;
constexpr uint32_t SIG_ONE_SEGMENT = 0x30304B50;

// Read-only buffered view of an archive stream: the directory reader makes
// many small reads and short seeks, which the buffer turns into few large
// reads of the file.
class TReadAheadStream : public TStream
{
public:
    TReadAheadStream(std::unique_ptr<TStream> p_Inner, int32_t p_nBufferSize)
        : f_Inner(std::move(p_Inner)), f_Buffer(size_t(std::max(p_nBufferSize, 4096)))
    {
        f_nSize = f_Inner->Size();
    }

    using TStream::Read;
    using TStream::Write;

    int32_t Read(void *Buffer, int32_t Count) override
    {
        if (Count <= 0 || f_nPos >= f_nSize)
            return 0;
        uint8_t *out = static_cast<uint8_t *>(Buffer);
        int32_t done = 0;
        while (done < Count && f_nPos < f_nSize) {
            if (f_nPos < f_nBufStart || f_nPos >= f_nBufStart + f_nBufLen) {
                if (!Fill())
                    break;
            }
            const int64_t off = f_nPos - f_nBufStart;
            const int32_t n = int32_t(std::min<int64_t>(Count - done, f_nBufLen - off));
            std::memcpy(out + done, f_Buffer.data() + off, size_t(n));
            done += n;
            f_nPos += n;
        }
        return done;
    }

    int32_t Write(const void *, int32_t) override { return 0; }

    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        int64_t p = Offset;
        if (Origin == soCurrent)
            p += f_nPos;
        else if (Origin == soEnd)
            p += f_nSize;
        if (p < 0)
            return -1;
        f_nPos = p;
        return p;
    }

    int64_t GetSize() override { return f_nSize; }

private:
    bool Fill()
    {
        f_nBufStart = f_nPos;
        f_nBufLen = 0;
        if (f_Inner->Seek(f_nPos, soBeginning) != f_nPos)
            return false;
        const int32_t n = f_Inner->Read(f_Buffer.data(), int32_t(f_Buffer.size()));
        if (n <= 0)
            return false;
        f_nBufLen = n;
        return true;
    }

    std::unique_ptr<TStream> f_Inner;
    std::vector<uint8_t> f_Buffer;
    int64_t f_nBufStart = 0;
    int64_t f_nBufLen = 0;
    int64_t f_nPos = 0;
    int64_t f_nSize = 0;
};

// Whether the end record is that of the parts of a split set joined into
// one file (the parts written one after another, the end record's disk
// last): the spanning signature in front, a local header after it, and the
// end record naming a later disk whose directory does not stand where the
// record says, as every offset counts from the start of its own part. Only
// the local headers show the entries. The last part of a set on its own
// starts with no local header there, or holds its directory where the
// record says.
bool IsJoinedSplitSet(TStream &S, const TEndCentral &p_End)
{
    return p_End.this_disk() != 0 && SignatureAt(S, 0) == SIG_SPANNED && SignatureAt(S, 4) == ZipSignatures().Local
        && SignatureAt(S, int64_t(std::min<uint64_t>(p_End.offset_central(), INT64_MAX / 2))) != ZipSignatures().Central;
}

// Whether p_Second, a central header whose offset another header already
// names, is a second header of that entry: the local header at its offset,
// or p_nPrefix bytes after it, is its own. Such a directory shares bytes
// between entries (the overlapped-entry bomb), and no scan makes it an
// archive. One that names another entry is a damaged header (its offset
// zeroed or garbled by a bad sector).
bool HeaderOfEntryAt(TStream &S, const TZipHeaderInfo &p_Second, int64_t p_nPrefix)
{
    return CentralPlacesAgreeingLocal(S, p_Second, 0)
        || (p_nPrefix > 0 && CentralPlacesAgreeingLocal(S, p_Second, p_nPrefix));
}

// The last central header's lengths end where the directory's end record
// stands. Where they do not, its name length is damaged as often as not:
// its name as read has lost bytes to its extra field or taken some of
// them. The local header's name, where one of the two names starts the
// other, is the entry's: true where v_Last took it.
bool MendLastNameLength(TStream &S, TZipHeaderInfo &v_Last)
{
    TZipHeaderInfo probe;
    if (!LocalHeaderReadsAt(S, probe, StatedOffset(v_Last)))
        return false;
    const QString local = probe.FullName();
    const QString central = v_Last.FullName();
    if (local == central || local.isEmpty() || central.isEmpty()
        || !(local.startsWith(central) || central.startsWith(local)))
        return false;
    v_Last.Setdirectory(probe.directory());
    v_Last.Setfilename(probe.filename());
    return true;
}

// The name the local header at p_nAt holds, where a zeroed block took
// bytes of p_Central's central name p_CentralName (no name holds a zero
// byte): as long, with no zero byte, and the same wherever the central
// byte stands.
// The header must agree with the entry in its method and, without a
// descriptor, in its CRC and sizes; with one, the data as long as the
// directory says must end at a descriptor of the directory's CRC, as the
// local header has none of its own to show. Empty where no such header
// stands at p_nAt.
QByteArray LocalNameOverZeros(TStream &S, const TZipHeaderInfo &p_Central, const QByteArray &p_CentralName,
                              int64_t p_nAt)
{
    constexpr uint32_t DESCRIPTOR = 0x08074B50;
    constexpr uint32_t MARKER = 0xFFFFFFFFu;
    const int64_t at = p_nAt;
    local_file_header lrec;
    if (!LocalFixedPartAt(S, at, lrec) || lrec.filename_length != p_CentralName.size()
        || lrec.compression_method != p_Central.compression_method())
        return {};
    if ((lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) == 0) {
        if (lrec.crc32 != p_Central.crc32()
            || (lrec.compressed_size != MARKER && lrec.compressed_size != p_Central.compressed_size())
            || (lrec.uncompressed_size != MARKER && lrec.uncompressed_size != p_Central.uncompressed_size()))
            return {};
    } else {
        const uint64_t end = uint64_t(at) + local_file_header::SIZE + lrec.filename_length + lrec.extra_field_length
            + p_Central.compressed_size();
        if (end > uint64_t(S.Size()))
            return {};
        const QByteArray descriptor = ReadAt(S, int64_t(end), 8);
        if (descriptor.size() < 4)
            return {};
        const uint32_t first = qFromLittleEndian<uint32_t>(descriptor.constData());
        const bool signedCrc = descriptor.size() == 8 && first == DESCRIPTOR
            && qFromLittleEndian<uint32_t>(descriptor.constData() + 4) == p_Central.crc32();
        if (!signedCrc && first != p_Central.crc32())
            return {};
    }
    const QByteArray name = ReadAt(S, at + local_file_header::SIZE, lrec.filename_length);
    if (name.size() != p_CentralName.size())
        return {};
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == 0 || (p_CentralName[i] != 0 && p_CentralName[i] != name[i]))
            return {};
    }
    return name;
}

// The bytes of p_Entry's central name, read from p_Dir, where they hold a
// zero byte; empty otherwise. Names are read as text: only one that holds
// a zero character, or a character decoded from a code page, has its bytes
// looked at again.
QByteArray ZeroedCentralName(TStream &p_Dir, const TZipHeaderInfo &p_Entry)
{
    const auto mayHoldZero = [](const QString &p_strName) {
        return std::any_of(p_strName.cbegin(), p_strName.cend(),
                           [](QChar c) { return c.unicode() == 0 || c.unicode() >= 0x80; });
    };
    if (p_Entry.filename_length() == 0 || !(mayHoldZero(p_Entry.directory()) || mayHoldZero(p_Entry.filename()))
        || SignatureAt(p_Dir, p_Entry.central_offset()) != ZipSignatures().Central)
        return {};
    const QByteArray central
        = ReadAt(p_Dir, p_Entry.central_offset() + central_file_header::SIZE, p_Entry.filename_length());
    return central.contains('\0') ? central : QByteArray();
}

bool NativePath(const QString &p_strName, QString &v_strNative)
{
    QByteArray native;
    uint32_t err = 0;
    if (!win::MapToNativePath(p_strName, native, err))
        return false;
    v_strNative = QString::fromUtf8(native);
    return true;
}

// Restores a member to its value on scope exit.
template<class T>
class Restore
{
public:
    Restore(T &p_Ref, T p_Value) : f_Ref(p_Ref), f_Value(p_Value) {}
    ~Restore() { f_Ref = f_Value; }
    Restore(const Restore &) = delete;
    Restore &operator=(const Restore &) = delete;

private:
    T &f_Ref;
    T f_Value;
};

QString FileNamePart(const QString &p_strPath)
{
    const qsizetype cut = std::max(p_strPath.lastIndexOf(QLatin1Char('\\')), p_strPath.lastIndexOf(QLatin1Char(':')));
    return p_strPath.mid(cut + 1);
}

QString FolderPart(const QString &p_strPath)
{
    const qsizetype cut = p_strPath.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? QString() : p_strPath.left(cut + 1);
}

} // namespace

QString ZipMessageText(int p_nMessageID)
{
    switch (p_nMessageID) {
    case 176: return QStringLiteral("Open a Zip File");
    case 177: return QStringLiteral("Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*");
    case 178: return QStringLiteral("User canceled Set Desination Directory");
    case 179: return QStringLiteral("Index %d is out of range");
    case 180: return QStringLiteral("User canceled loading new disk");
    case 181: return QStringLiteral("User Aborted Operation");
    case 182: return QStringLiteral("Incomplete Zip File");
    case 183: return QStringLiteral("Not a valid zip file!");
    case 184: return QStringLiteral("Please insert disk ");
    case 185: return QStringLiteral(" of the multi-disk set.");
    case 186: return QStringLiteral("User canceled setting zip file name.");
    case 187: return QStringLiteral("User canceled Zip operation");
    case 188: return QStringLiteral("Select a new name for the fixed file.");
    case 189: return QStringLiteral("Zip Files (*.ZIP)");
    case 190: return QStringLiteral("Seek error");
    case 193: return QStringLiteral("*** inflate out of memory ***");
    case 194: return QStringLiteral("Premature end of file reached");
    case 195: return QStringLiteral("Replace existing file ");
    case 196: return QStringLiteral("File Exists Alert");
    case 197: return QStringLiteral("Unknown Compression Method");
    case 198: return QStringLiteral("Zip Error");
    case 199: return QStringLiteral("File is larger than uncompressed size!");
    case 201: return QStringLiteral("Warning!");
    case 202: return QStringLiteral("Could not copy from ");
    case 203: return QStringLiteral("Error");
    case 204: return QStringLiteral("Not enough room to write archive");
    case 205: return QStringLiteral("Cant create zip configuration file");
    case 206: return QStringLiteral("Error writing zip configuration file");
    case 207: return QStringLiteral("Cant write uncompressed file");
    default: return QString();
    }
}

// ---------------------------------------------------------------------------
// Lifetime and settings

TZipReader::TZipReader()
{
    file_info = NewHeaderInfo();
}

TZipReader::~TZipReader()
{
    // A destructor must not throw; closing only releases streams.
    try {
        ClearZip();
    } catch (...) { // NOLINT(bugprone-empty-catch): nothing left to report to
    }
}

void TZipReader::Assign(const TZipReader &Source)
{
    FZipName = Source.FZipName;
    FZipNameNoExtension = Source.FZipNameNoExtension;
    FDestDir = Source.FDestDir;
    FRootDir = Source.FRootDir;
    FSortMode = Source.FSortMode;
    FReCreateDir = Source.FReCreateDir;
    FOverwriteMode = Source.FOverwriteMode;
    FFilesList = Source.FFilesList;
    FRelativePathList = Source.FRelativePathList;
    FDoAll = Source.FDoAll;
    FIncompleteZipMode = Source.FIncompleteZipMode;
    FKeepZipOpen = Source.FKeepZipOpen;
    FDoProcessMessages = Source.FDoProcessMessages;
    FRetainAttributes = Source.FRetainAttributes;
    FReplaceReadOnly = Source.FReplaceReadOnly;
    FOnStartUnzipInfo = Source.FOnStartUnzipInfo;
    FOnStartUnZip = Source.FOnStartUnZip;
    FOnEndUnZip = Source.FOnEndUnZip;
    FOnPromptForOverwrite = Source.FOnPromptForOverwrite;
    FOnFilePercentDone = Source.FOnFilePercentDone;
    FOnTotalPercentDone = Source.FOnTotalPercentDone;
    FOnBytesDone = Source.FOnBytesDone;
    FOnSkippingFile = Source.FOnSkippingFile;
    FOnGetFileBlocks = Source.FOnGetFileBlocks;
    FOnBadPassword = Source.FOnBadPassword;
    FOnBadCRC = Source.FOnBadCRC;
    FOnInCompleteZip = Source.FOnInCompleteZip;
    FOnGetNextDisk = Source.FOnGetNextDisk;
    FOnUnZipComplete = Source.FOnUnZipComplete;
    FOnGetNextBuffer = Source.FOnGetNextBuffer;
    FOnFileNameForSplitPart = Source.FOnFileNameForSplitPart;
}

void TZipReader::Loaded()
{
    FThisVersion = 100;
    FThisBuild = 1;
    file_info->SetOEMConvert(FOEMConvert);
}

void TZipReader::SetOEMConvert(TOEMConvert v)
{
    FOEMConvert = v;
    file_info->SetOEMConvert(v);
}

std::unique_ptr<TZipHeaderInfo> TZipReader::NewHeaderInfo() const
{
    auto e = std::make_unique<TZipHeaderInfo>();
    e->SetOEMConvert(FOEMConvert);
    return e;
}

bool TZipReader::SetBusy(bool Value)
{
    const bool old = FBusy;
    FBusy = Value;
    return old;
}

TOperationMode TZipReader::SetOperationMode(TOperationMode Value)
{
    const TOperationMode old = FOperationMode;
    FOperationMode = Value;
    return old;
}

void TZipReader::SetZipName(const QString &Value)
{
    // Names are compared exactly: "A.zip" and "a.zip" are two files here.
    if (Value == FZipName && !Value.isEmpty())
        return;
    QString name = Value;
    if (name.endsWith(QLatin1Char('?'))) {
        QString dir = FolderPart(name);
        QString native;
        if (dir.isEmpty() || !NativePath(dir, native) || !QFileInfo(native).isDir())
            dir = QStringLiteral("C:\\");
        name = ZipUI().OpenFileDialog(ZipMessageText(MSG_OPEN_TITLE), ZipMessageText(MSG_OPEN_FILTER), dir);
        if (name.isEmpty())
            throw EUserCanceled(ZipMessageText(MSG_CANCEL_ZIPNAME));
    }
    FZipName = name;
    // Split parts are named after the archive without its extension; the
    // extension is what follows the last dot of the file-name part.
    const QString file = FileNamePart(name);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    FZipNameNoExtension = dot < 0 ? name : name.left(name.size() - file.size() + dot);
    DropList();
    filesDate = 0;
    ecrec.Clear();
    CloseArchiveStream();
    if (ArchiveIsStream)
        theZipFile = nullptr;
    ZipIsBad = false;
    f_bDirectoryRepaired = false;
    FImproperZip = false;
    ArchiveIsStream = false;
}

void TZipReader::SetDestDir(const QString &Value)
{
    QString dir = Value;
    if (dir == QLatin1String("?")) {
        QString start = FDestDir;
        QString native;
        if (start.isEmpty() || !NativePath(start, native) || !QFileInfo(native).isDir())
            start = win::NativeToWindowsPath(QDir::currentPath());
        dir = ZipUI().SelectFolder(start);
        if (dir.isEmpty())
            throw EUserCanceled(ZipMessageText(MSG_CANCEL_DESTDIR));
    }
    if (dir.endsWith(QLatin1Char('\\')))
        dir.chop(1);
    FDestDir = dir;
}

void TZipReader::SetRootDir(const QString &Value)
{
    if (Value.isEmpty()) {
        FRootDir.clear();
    } else {
        FRootDir = Value;
        if (!FRootDir.endsWith(QLatin1Char('\\')))
            FRootDir += QLatin1Char('\\');
    }
    FRelativePathList.clear();
    FRelativePathList.append(FRootDir);
}

void TZipReader::SetArchiveStream(TStream *Value)
{
    if (!Value)
        theZipFile = nullptr;
    ClearZip();
    CloseArchiveStream();
    theZipFile = Value;
    if (Value) {
        FKeepZipOpen = true;
        ArchiveIsStream = true;
    } else {
        ArchiveIsStream = false;
    }
}

// ---------------------------------------------------------------------------
// Opening and closing

std::unique_ptr<TStream> TZipReader::OpenArchiveFile(const QString &p_strName, uint16_t p_nMode)
{
    auto file = std::make_unique<TFileStream>(p_strName, p_nMode);
    return std::make_unique<TReadAheadStream>(std::move(file), std::clamp(FBufferedStreamSize, 65536, 4194304));
}

void TZipReader::CloseArchiveStream()
{
    if (f_OwnZipFile) {
        f_OwnZipFile.reset();
        theZipFile = nullptr;
    }
}

void TZipReader::OpenZip()
{
    if (!theZipFile) {
        f_OwnZipFile = OpenArchiveFile(FZipName, fmOpenRead | fmShareDenyWrite);
        theZipFile = f_OwnZipFile.get();
    }
    if (files) {
        if (ArchiveIsStream)
            return;
        int64_t dos = GetFileDosTime(FZipName);
        if (dos < 0)
            dos = (0u << 25) | (1u << 21) | (1u << 16);
        double when = 0;
        DosDateTimeToDateTime(uint32_t(dos), when);
        // The DOS time has a 2-second grain: an archive rewritten within it
        // shows by its size or its exact time.
        if (when == filesDate && f_ListStamp.size >= 0 && ArchiveStampOf(FZipName) == f_ListStamp)
            return;
    }
    ReadCentralDirectory(theZipFile);
}

TZipReader::TArchiveStamp TZipReader::ArchiveStampOf(const QString &p_strName)
{
    QString native;
    struct stat st {};
    if (!NativePath(p_strName, native) || ::stat(QFile::encodeName(native).constData(), &st) != 0)
        return {};
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

void TZipReader::CloseZip()
{
    if (FKeepZipOpen || ArchiveIsStream)
        return;
    CloseArchiveStream();
}

void TZipReader::DropList()
{
    f_OwnSortFiles.reset();
    sortfiles = nullptr;
    files.reset();
    FNumSelected = 0;
}

void TZipReader::ClearZip()
{
    CloseArchiveStream();
    DropList();
    ecrec.Clear();
    ZipIsBad = false;
    f_bDirectoryRepaired = false;
    FImproperZip = false;
    filesDate = 0;
    FNumDisks = 1;
    SetMultiMode(mmNone);
    if (!ArchiveIsStream)
        FZipName.clear();
}

bool TZipReader::ReadZip()
{
    CancelOperation = false;
    StopOperation = false;
    // ImproperZip and DamagedZip belong to the list: a list kept from an
    // earlier read keeps them, a list read again sets them afresh.
    const bool oldBusy = SetBusy(true);
    const TOperationMode oldMode = SetOperationMode(omUnZip);
    Restore<bool> restoreBusy(FBusy, oldBusy);
    Restore<TOperationMode> restoreMode(FOperationMode, oldMode);

    bool ok = false;
    for (;;) {
        // What a handler may change to make a retry worth while.
        const TIncompleteZipMode modeBefore = FIncompleteZipMode;
        const QString nameBefore = FZipName;
        const int64_t timeBefore = ArchiveIsStream ? 0 : GetFileDosTime(FZipName);
        QString native;
        const int64_t sizeBefore = !ArchiveIsStream && NativePath(FZipName, native) ? QFileInfo(native).size() : 0;
        try {
            OpenZip();
            ok = true;
            break;
        } catch (const EIncompleteZip &) {
            const bool keep = FKeepZipOpen;
            FKeepZipOpen = false;
            CloseArchiveStream();
            FKeepZipOpen = keep;
            if (!FOnInCompleteZip)
                break;
            const bool changed = FIncompleteZipMode != modeBefore || FZipName != nameBefore
                || (!ArchiveIsStream && (GetFileDosTime(FZipName) != timeBefore
                                         || (NativePath(FZipName, native) ? QFileInfo(native).size() : 0) != sizeBefore));
            // A handler that changed nothing would see the same archive
            // again and again.
            if (!changed)
                break;
        } catch (...) {
            ClearZip();
            throw;
        }
    }
    CloseZip();
    return ok;
}

// ---------------------------------------------------------------------------
// Central directory

void TZipReader::PollControls()
{
    if (!FDoProcessMessages)
        return;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - f_nLastPumpMs >= 16) {
        f_nLastPumpMs = now;
        ZipUI().PumpMessages();
    }
    if (CancelOperation) {
        CancelOperation = false;
        throw EUserCanceled(ZipMessageText(MSG_USER_ABORTED));
    }
    if (PauseOperation)
        WaitWhilePaused();
}

void TZipReader::WaitWhilePaused()
{
    while (PauseOperation) {
        ZipUI().Sleep(1000);
        ZipUI().PumpMessages();
    }
}

namespace {

// A directory met after a scan over local headers completes only the
// entries whose local header agrees with it, on the name or on CRC and
// sizes: one inside an entry's data (an archive stored in the archive) has
// offsets of its own, which would lend its names and sizes to the outer
// entries standing there. p_Central was just read from p_Dir, which is
// left after its extra field and comment. False where the entry it
// completes was completed already (v_Completed): two central headers of
// one local header share bytes.
bool CompleteScannedEntry(TSortedZip &v_Files, TZipHeaderInfo &p_Central, TStream &p_Dir, int64_t p_nPrefix,
                          std::unordered_set<const TZipHeaderInfo *> &v_Completed)
{
    int32_t at = v_Files.IndexOf(&p_Central);
    if (at < 0 && p_nPrefix > 0) {
        // Behind bytes in front that the offsets do not count, the entry's
        // local header stands that much further on.
        TZipHeaderInfo probe;
        probe.Setrelative_offset(p_Central.relative_offset() + uint64_t(p_nPrefix));
        at = v_Files.IndexOf(&probe);
    }
    const int64_t nameEnd = p_Dir.Position();
    const int64_t after = nameEnd + int64_t(p_Central.Cextra_field_length()) + p_Central.file_comment_length();
    const auto namesLocal = [&v_Files](uint64_t p_nOffset) {
        TZipHeaderInfo probe;
        probe.Setrelative_offset(p_nOffset);
        return v_Files.IndexOf(&probe) >= 0;
    };
    if (at >= 0 && AgreesWithLocal(*v_Files.Item(at), p_Central, p_Dir, nameEnd, after, namesLocal)) {
        TZipHeaderInfo *found = v_Files.Item(at);
        if (!v_Completed.insert(found).second)
            return false;
        // A header cut inside its extra field, or whose zip64 field a bad
        // sector took, lacks what stands whole in the local header: the
        // AES field, the sizes.
        const TZipHeaderInfo local = *found;
        const uint64_t offset = found->relative_offset();
        found->Assign(p_Central);
        found->Setrelative_offset(offset);
        if (after > p_Dir.Size() && local.AESExtended() && !found->AESExtended())
            found->SetAESExtended(*local.AESExtended());
        if (found->SizesInExtra() && !found->HasZip64Record()) {
            found->Setcompressed_size(local.compressed_size());
            found->Setuncompressed_size(local.uncompressed_size());
        }
    }
    p_Dir.Seek(after, soBeginning);
    return true;
}

// Past the damaged headers that ended the directory read from its start,
// those that MendEntryCounts's walk read (from v_nWalkedFrom on) complete
// their entries too: true where the directory reads on from them.
bool ReadOnAtWalkedHeaders(TStream &p_Dir, int64_t &v_nWalkedFrom)
{
    if (v_nWalkedFrom <= p_Dir.Position())
        return false;
    p_Dir.Seek(v_nWalkedFrom, soBeginning);
    v_nWalkedFrom = -1;
    return true;
}

} // namespace

// What the steps of ReadCentralDirectory hand on to one another.
struct TZipReader::TDirectoryRead {
    // The archive: the part that holds the directory, once that is placed.
    TStream *S = nullptr;
    // A side file next to the archive that holds the directory the archive
    // itself lacks.
    std::unique_ptr<TStream> side;
    // Where the central headers are read: the archive or the side file.
    TStream *dir = nullptr;
    // Whether an end record places the directory; without one the entries
    // come from a scan over local headers.
    bool valid = false;
    // The end record is that of the parts of a split set joined into one
    // file (IsJoinedSplitSet).
    bool joinedParts = false;
    // Where the headers a walk back from the end record read start, when
    // a damaged header before them ends the directory read from its start.
    int64_t walkedFrom = -1;
    // Bytes in front that the offsets do not count, as the walked headers
    // show them where the damage took the directory's first headers.
    int64_t walkedPrefix = 0;
    // Bytes in front of the archive that its offsets do not count.
    int64_t prefix = 0;
    // Whether those bytes end inside an entry that claims bytes of the
    // archive, and the entries in front of it whose records stand
    // (KeepEntriesBeforeCut).
    bool overCutEntry = false;
    std::vector<std::unique_ptr<TZipHeaderInfo>> front;
    // Whether the archive is read from parts.
    bool multi = false;
    // Where the directory ends as the end record places it (0 without one).
    int64_t dirEnd = 0;
    // The entry of the last header the loop read, where its last turn read
    // one.
    TZipHeaderInfo *lastEntry = nullptr;
    // Entries found past the count, in the order read, and whether what
    // follows the counted headers is only headers already read.
    std::vector<TZipHeaderInfo *> pastCount;
    bool repeated = false;
    // Where the last header read ends, and whether that header is a counted
    // one: those past the count may be dropped after the loop.
    int64_t lastHeaderEnd = 0;
    bool lastCounted = true;
};

// The archive is read in steps, each in a function of its own: the end
// record, its repairs, the place of the directory (or a scan over local
// headers), the central headers, and the repairs that what was read shows.
void TZipReader::ReadCentralDirectory(TStream *S)
{
    const TOperationMode oldMode = SetOperationMode(omUnZip);
    Restore<TOperationMode> restoreMode(FOperationMode, oldMode);

    if (ArchiveIsStream) {
        filesDate = NowDateTime();
    } else {
        const int64_t dos = GetFileDosTime(FZipName);
        if (dos < 0 || !DosDateTimeToDateTime(uint32_t(dos), filesDate))
            filesDate = NowDateTime();
        RememberArchiveStamp();
    }
    if (files)
        DropList();
    f_ScanWork = TScanWork();
    ZipIsBad = false;
    f_bDirectoryRepaired = false;
    FImproperZip = false;

    TDirectoryRead read;
    read.S = S;
    ReadEndRecord(read);
    MendEndRecord(read);
    PlaceDirectory(read);
    MakeRoomForEntries(*read.dir);
    FNumDisks = int32_t(ecrec.this_disk()) + 1;
    read.multi = MultiMode() != mmNone;
    read.dirEnd = read.valid ? ecrec.DirectoryEndPos() : 0;
    ReadCentralHeaders(read);

    SettleHeadersPastCount(read);
    if (read.prefix > 0 && !ZipIsBad)
        PlaceEntriesBehindPrefix(*read.S, read.prefix);
    if (read.lastEntry && read.lastCounted && !ZipIsBad && !read.multi && !read.side && read.valid
        && read.lastHeaderEnd != ecrec.DirectoryEndPos() && MendLastNameLength(*read.S, *read.lastEntry)) {
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    }
    if (!read.multi && TakeLocalNamesOverZeros(*read.S, *read.dir)) {
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    }
    const bool outside = MendEntriesFromLocalRecords(read);
    MarkRangesAfterRead(read, outside);
    KeepCommentOfPartsOrSideFile(read);

    CurrentDisk = read.side ? 0 : int32_t(ecrec.this_disk());
    const TZipSortMode mode = FSortMode;
    FSortMode = ByNone;
    Sort(mode);
}

void TZipReader::ReadEndRecord(TDirectoryRead &v_Read)
{
    auto validRecord = [this](bool read) {
        return read && ecrec.this_disk() <= 9999 && ecrec.start_central_disk() <= 9999
            && ecrec.this_disk() >= ecrec.start_central_disk();
    };
    v_Read.valid = validRecord(ecrec.ReadFromStream(*v_Read.S));

    // A side file next to the archive may hold the directory that the
    // archive itself lacks.
    if (!v_Read.valid && !ArchiveIsStream) {
        const QString file = FileNamePart(FZipName);
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        const QString sideName = (dot < 0 ? FZipName : FZipName.left(FZipName.size() - file.size() + dot))
            + QStringLiteral(".zfc");
        if (ZipFileExists(sideName)) {
            try {
                v_Read.side = OpenArchiveFile(sideName, fmOpenRead | fmShareDenyWrite);
                v_Read.valid = validRecord(ecrec.ReadFromStream(*v_Read.side));
                if (!v_Read.valid)
                    v_Read.side.reset();
            } catch (const EStreamError &) {
                v_Read.side.reset();
            }
        }
    }
}

void TZipReader::MendEndRecord(TDirectoryRead &v_Read)
{
    TStream &S = *v_Read.S;
    if (v_Read.valid && !v_Read.side && FIncompleteZipMode == izAssumeBad && MendDiskNumber(S)) {
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    }
    if (v_Read.valid && !v_Read.side && IsJoinedSplitSet(S, ecrec)) {
        ecrec.Clear();
        v_Read.valid = false;
        v_Read.joinedParts = true;
    }
    if (v_Read.valid && !v_Read.side
        && MendEntryCounts(S, v_Read.walkedFrom, v_Read.walkedPrefix) == TCountsMend::NoDirectory) {
        ecrec.Clear();
        v_Read.valid = false;
    }
    if (v_Read.valid && !v_Read.side && ecrec.this_disk() == 0) {
        v_Read.prefix = UnadjustedPrefix(S, ecrec);
        if (v_Read.prefix == 0)
            v_Read.prefix = v_Read.walkedPrefix;
        if (EndRecordIsNotTheArchives(S, v_Read.prefix, v_Read.overCutEntry, v_Read.front)) {
            ecrec.Clear();
            v_Read.valid = false;
            v_Read.prefix = 0;
        }
    }
}

void TZipReader::PlaceDirectory(TDirectoryRead &v_Read)
{
    const bool side = v_Read.side != nullptr;
    v_Read.dir = side ? v_Read.side.get() : v_Read.S;
    if (v_Read.valid) {
        // Bytes after the end record are left out of the archive, which is
        // read as it stands before them.
        if (ecrec.BytesAfterEnd())
            FImproperZip = true;
        CurrentDisk = side ? 0 : int32_t(ecrec.this_disk());
        if (ecrec.this_disk() != 0 && MultiMode() == mmNone)
            SetMultiMode(mmBlocks);
        if (ecrec.this_disk() == 0)
            SetMultiMode(mmNone);
        // A single part is read from its directory even when the record
        // counts no entry: the directory may hold some all the same.
        if (ecrec.num_entries() != 0 || MultiMode() == mmNone) {
            if (!side && MultiMode() != mmNone && CurrentDisk != int32_t(ecrec.start_central_disk())) {
                v_Read.S = SwapDisk(int32_t(ecrec.start_central_disk()) + 1);
                v_Read.dir = v_Read.S;
            }
            v_Read.dir->Seek(side ? 0 : int64_t(ecrec.offset_central()) + v_Read.prefix, soBeginning);
        }
    } else {
        if (!Fixing) {
            if (FOnInCompleteZip)
                FOnInCompleteZip(this, FIncompleteZipMode);
            if (FIncompleteZipMode == izAssumeNotAZip)
                throw ENotAZipFile(ZipMessageText(MSG_NOT_A_ZIP));
            if (FIncompleteZipMode == izAssumeMulti && v_Read.joinedParts)
                throw EIncompleteZip(ZipMessageText(MSG_INCOMPLETE)
                                     + QStringLiteral(": the parts of a split archive joined into one file, whose "
                                                      "offsets count from the start of each part. Read as a damaged "
                                                      "archive, its entries are found by their local headers."));
            if (FIncompleteZipMode == izAssumeMulti)
                throw EIncompleteZip(ZipMessageText(MSG_INCOMPLETE));
        }
        if (!RecoverFromLocalHeaders(v_Read.S)) {
            ClearZip();
            throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
        }
        v_Read.dir = v_Read.S;
    }
}

void TZipReader::MakeRoomForEntries(TStream &p_Dir)
{
    if (!files) {
        files = std::make_unique<TSortedZip>(dupError);
        files->SetSortMode(ByNone);
        sortfiles = files.get();
    }
    // Each central header takes at least 46 bytes, so the archive bounds
    // how many entries there can be, whatever the end record claims. A scan
    // over local headers (30 bytes and a name each) may have found more.
    const uint64_t room = uint64_t(std::max<int64_t>(p_Dir.Size(), 0)) / central_file_header::SIZE + 1;
    files->SetCapacity(std::max(files->Count(), int32_t(std::min<uint64_t>({ecrec.num_entries(), room, 0x1000000}))));
}

void TZipReader::ReadCentralHeaders(TDirectoryRead &v_Read)
{
    TStream *&S = v_Read.S;
    TStream *&dir = v_Read.dir;
    const bool multi = v_Read.multi;
    const bool side = v_Read.side != nullptr;
    const int64_t dirEnd = v_Read.dirEnd;
    // The scanned entries a central header has completed.
    std::unordered_set<const TZipHeaderInfo *> completed;
    TZipHeaderInfo *&prevEntry = v_Read.lastEntry;
    uint16_t prevExtra = 0;
    uint64_t I = 0;
    // Central headers after the counted ones, before the directory's end,
    // are entries too (an end record that counts too few drops none). They
    // never cost the counted ones: the first that does not read, runs past
    // the directory's end or repeats an entry already read (a directory
    // written twice) ends them.
    const auto centralFollows = [&] {
        if (ZipIsBad || multi || dir->Position() + int64_t(central_file_header::SIZE) > dirEnd)
            return false;
        const int64_t at = dir->Position();
        uint8_t sig[4];
        const bool yes = dir->Read(sig, 4) == 4 && qFromLittleEndian<uint32_t>(sig) == ZipSignatures().Central;
        dir->Seek(at, soBeginning);
        return yes;
    };
    while (I < ecrec.num_entries() || centralFollows()) {
        PollControls();
        const bool counted = I < ecrec.num_entries();
        auto entry = NewHeaderInfo();
        TZipHeaderInfo::TNewDiskEvent nextDisk;
        if (!ZipIsBad && multi && !side)
            nextDisk = [this](TZipHeaderInfo *Sender, TStream *&Str) { NextDiskForCentral(Sender, Str); };
        bool read = entry->ReadCentralFromStream(dir, nextDisk);
        if (read && !counted
            && dir->Position() + int64_t(entry->Cextra_field_length()) + entry->file_comment_length() > dirEnd)
            read = false;
        if (!read && !counted) {
            // Something other than a directory entry stands after the
            // counted ones: the archive is not as written.
            f_bDirectoryRepaired = true;
            FImproperZip = true;
            break;
        }
        if (!read && prevEntry && prevExtra != 0)
            read = DropExtraFieldNotThere(dir, *prevEntry, prevExtra, *entry, nextDisk);
        prevExtra = 0;
        prevEntry = nullptr;
        if (read) {
            TZipHeaderInfo *const e = entry.get();
            const TCentralListed listed = ListCentralHeader(v_Read, entry, counted, completed);
            if (listed == TCentralListed::RepeatsPastCount)
                break;
            if (listed == TCentralListed::Listed) {
                prevEntry = e;
                prevExtra = e->Cextra_field_length();
            }
            if (listed != TCentralListed::NamesAnotherEntry) {
                ++I;
                continue;
            }
        }
        // A header that does not read, or a damaged one that names another
        // entry: after a scan over local headers, the headers read on at
        // those MendEntryCounts's walk read past it, or end; else the
        // archive is read over its local headers, or refused.
        if (ZipIsBad && ReadOnAtWalkedHeaders(*dir, v_Read.walkedFrom)) {
            ++I;
            continue;
        }
        if (ZipIsBad)
            break;
        if (!multi && RecoverFromLocalHeaders(S)) {
            dir = S;
            I = 0;
            continue;
        }
        ClearZip();
        throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
    }

    // Where the last header read ends, looked at after the loop, and
    // whether that header is a counted one.
    v_Read.lastHeaderEnd = dir->Position();
    v_Read.lastCounted = v_Read.pastCount.empty();
}

TZipReader::TCentralListed TZipReader::ListCentralHeader(TDirectoryRead &v_Read,
                                                         std::unique_ptr<TZipHeaderInfo> &v_Entry, bool p_bCounted,
                                                         std::unordered_set<const TZipHeaderInfo *> &v_Completed)
{
    TStream *dir = v_Read.dir;
    const bool multi = v_Read.multi;
    const bool side = v_Read.side != nullptr;
    if (ZipIsBad) {
        // Two central headers of one local header: shared bytes, as
        // refused below for a directory read as written.
        if (!CompleteScannedEntry(*files, *v_Entry, *dir, v_Read.prefix, v_Completed)) {
            ClearZip();
            throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
        }
        return TCentralListed::CompletesScanned;
    }
    TZipHeaderInfo *const e = v_Entry.get();
    // Past the count, the list outgrows the room made for it.
    MakeRoomForOneMore(*files);
    try {
        files->AddObject(e);
        v_Entry.release();
    } catch (const EDuplicateListError &) {
        if (!p_bCounted) {
            v_Read.repeated = true;
            return TCentralListed::RepeatsPastCount;
        }
        // The list knows entries by their local header: a second central
        // header that names the same local header's entry shares its bytes
        // (the overlapped-entry bomb). No scan makes that an archive. One
        // that names another entry is a damaged header (its offset zeroed
        // or garbled by a bad sector): the directory does not read on from
        // it.
        if (multi || HeaderOfEntryAt(*v_Read.S, *e, v_Read.prefix)) {
            ClearZip();
            throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
        }
        return TCentralListed::NamesAnotherEntry;
    }
    if (!p_bCounted)
        v_Read.pastCount.push_back(e);
    dir->Seek(e->Cextra_field_length(), soCurrent);
    // Comments cannot be fetched later from another part or from the side
    // file, whose offsets are not the archive's.
    if ((multi || side) && e->HasComment()) {
        e->Setfilecomment(ReadAt(*dir, dir->Position(), e->file_comment_length()));
    } else {
        dir->Seek(e->file_comment_length(), soCurrent);
    }
    return TCentralListed::Listed;
}

void TZipReader::SettleHeadersPastCount(TDirectoryRead &v_Read)
{
    // A header past the count is taken only where its local header stands:
    // one that names none (an offset into an entry's data, or past the end
    // of the file) would cost the counted entry whose data it points into.
    // It is dropped alone, and what follows the counted headers is then not
    // a directory as written.
    if (!v_Read.pastCount.empty() && !ZipIsBad && !KeepHeadersPastCount(*v_Read.S, v_Read.pastCount, v_Read.prefix)) {
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    }
    if (!v_Read.pastCount.empty() && !ZipIsBad) {
        // The directory holds more than the end record counts.
        ecrec.Setnum_entries(uint64_t(files->Count()));
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    } else if (v_Read.repeated) {
        // Only a second copy of headers already read follows the counted
        // ones: every entry reads as the end record says, with bytes in the
        // archive that nothing refers to, as bytes after the end record.
        FImproperZip = true;
    }
}

void TZipReader::PlaceEntriesBehindPrefix(TStream &S, int64_t p_nPrefix)
{
    // Read as it stands, the archive is not as written: improper. Its
    // entries move with the directory (a stub put in front) unless more of
    // their local headers stand at their own offsets; then the end record's
    // offset is what is wrong.
    FImproperZip = true;
    const bool shifted = PrefixHoldsEntries(S, *files, p_nPrefix);
    if (shifted) {
        for (int32_t i = 0; i < files->Count(); ++i)
            files->Item(i)->Setrelative_offset(files->Item(i)->relative_offset() + uint64_t(p_nPrefix));
    } else {
        f_bDirectoryRepaired = true;
    }
    if (PlaceShiftedEntries(S, shifted ? -p_nPrefix : p_nPrefix))
        f_bDirectoryRepaired = true;
    ecrec.Setoffset_central(ecrec.offset_central() + uint64_t(p_nPrefix));
}

bool TZipReader::MendEntriesFromLocalRecords(TDirectoryRead &v_Read)
{
    TStream &S = *v_Read.S;
    // Whether entries were placed where their header stands, or records
    // outside the directory read.
    bool outside = false;
    const bool mendDirectory = FIncompleteZipMode == izAssumeBad && !ZipIsBad && !v_Read.multi && !v_Read.side;
    if (mendDirectory) {
        std::vector<TZipHeaderInfo *> differing;
        outside = PlaceEntriesOfDamagedOffsets(S, differing);
        if (TakeProvenLocalFields(S, differing) || outside) {
            f_bDirectoryRepaired = true;
            FImproperZip = true;
        }
    }
    // The entries in front of a cut one are listed before the records
    // outside the directory are read, which they would otherwise be.
    if (v_Read.overCutEntry && !ZipIsBad)
        KeepEntriesBeforeCut(v_Read.front);
    if (mendDirectory && ReadRecordsOutsideDirectory(S, 0)) {
        outside = true;
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    }
    // The scan over local headers ends where a directory record stands
    // after the last entry it reached. A directory's block found in the
    // middle of the data (blocks swapped) leaves the entries after it: they
    // are read where they stand whole, none inside the entries the scan
    // read.
    if (FIncompleteZipMode == izAssumeBad && ZipIsBad && !v_Read.multi && !v_Read.side
        && SignatureAt(S, int64_t(std::min<uint64_t>(ecrec.offset_central(), INT64_MAX / 4)))
            == ZipSignatures().Central)
        outside = ReadRecordsOutsideDirectory(S, int64_t(ecrec.offset_central()));
    // The directory that stands whole before the end record has the last
    // word on the entries a scan found.
    if (ZipIsBad && !v_Read.side)
        FailEntriesTheDirectoryDisowns(S, v_Read.dirEnd);
    return outside;
}

void TZipReader::MarkRangesAfterRead(const TDirectoryRead &p_Read, bool p_bOutside)
{
    TStream *S = p_Read.S;
    if (p_bOutside) {
        // Entries placed, and records read outside the directory, stand
        // where entries whose header stands nowhere may still name a place.
        const TZipSignatures &sigs = ZipSignatures();
        MarkDamagedRanges(*files, S->Size(), [S, &sigs](const TZipHeaderInfo &e) {
            return SignatureAt(*S, int64_t(std::min<uint64_t>(e.relative_offset(), INT64_MAX / 4))) == sigs.Local;
        });
    } else {
        MarkEntryRanges(p_Read.multi ? -1 : S->Size());
    }
}

void TZipReader::KeepCommentOfPartsOrSideFile(const TDirectoryRead &p_Read)
{
    if ((p_Read.multi || p_Read.side) && ecrec.ZipHasComment()) {
        TStream *from = p_Read.side.get();
        if (!from) {
            if (CurrentDisk != int32_t(ecrec.this_disk()))
                SwapDisk(int32_t(ecrec.this_disk()) + 1);
            from = theZipFile;
        }
        KeepZipComment(ReadAt(*from, ecrec.ZipCommentPos(), ecrec.zip_comment_length()));
    }
}

bool TZipReader::DropExtraFieldNotThere(TStream *&v_Dir, TZipHeaderInfo &v_Prev, uint16_t p_nExtra,
                                        TZipHeaderInfo &v_Entry, const TZipHeaderInfo::TNewDiskEvent &p_NextDisk)
{
    // The previous header counted an extra field that is not there.
    v_Prev.SetCextra_field_length(0);
    v_Dir->Seek(-int64_t(p_nExtra), soCurrent);
    if (!v_Entry.ReadCentralFromStream(v_Dir, p_NextDisk))
        return false;
    // Readable, but not as written: the archive is damaged.
    f_bDirectoryRepaired = true;
    FImproperZip = true;
    return true;
}

bool TZipReader::MendDiskNumber(TStream &S)
{
    // An end record that names a later disk while the directory it places
    // on the first disk stands in this file, its first header naming disk 0
    // and a local header that stands where it says, had its disk number
    // damaged (a bit flipped): the file is read as the single part it is.
    if (ecrec.this_disk() == 0 || ecrec.start_central_disk() != 0)
        return false;
    TZipHeaderInfo first;
    if (!CentralPlacesAgreeingLocal(S, int64_t(std::min<uint64_t>(ecrec.offset_central(), INT64_MAX / 4)), 0, first)
        || first.disk_number_start() != 0)
        return false;
    ecrec.Setthis_disk(0);
    return true;
}

TZipReader::TCountsMend TZipReader::MendEntryCounts(TStream &S, int64_t &v_nWalkedFrom, int64_t &v_nPrefix)
{
    // An end record that says the archive is empty, or whose two counts of
    // entries disagree, while a directory ends where it starts, had its
    // fields damaged (a zeroed sector or page that starts inside it): the
    // directory is read as it stands. Without such a directory, local
    // headers at the start of the file show an archive whose end record is
    // damaged. An empty archive, alone or behind a program, has neither.
    if (ecrec.this_disk() != 0 || ecrec.start_central_disk() != 0
        || (ecrec.num_entries() != 0 && ecrec.num_entries_this_disk() == ecrec.num_entries()))
        return TCountsMend::NothingToMend;
    uint64_t count = 0;
    const int64_t start = DirectoryEndingAt(S, ecrec.DirectoryEndPos(), count);
    if (start < 0) {
        // No directory ends at the record: one that counts entries stays as
        // it is; one that counts none is an empty archive's, or places a
        // directory whose last header went with the counts, or none.
        if (ecrec.num_entries() != 0)
            return TCountsMend::NothingToMend;
        const bool behindStub = DirectoryBehindStubBySize(S, ecrec);
        if (StatesEmptyArchive(S, ecrec, behindStub))
            return TCountsMend::NothingToMend;
        // By default, a directory that stands where the record says, its
        // last header damaged with the counts, is read as far as its
        // headers read, and the archive is damaged; the mode that assumes
        // damage reads the file over its local headers instead.
        const uint64_t stated = ecrec.offset_central();
        TZipHeaderInfo first;
        if (FIncompleteZipMode == izAssumeBad
            || !(behindStub
                 || CentralPlacesAgreeingLocal(S, int64_t(std::min<uint64_t>(stated, INT64_MAX / 4)), 0, first)))
            return TCountsMend::NoDirectory;
    } else if (count == ecrec.num_entries() && count == ecrec.num_entries_this_disk()) {
        // The walk counts what the record counts.
        return TCountsMend::NothingToMend;
    } else {
        CountWalkedDirectory(S, start, count, v_nWalkedFrom, v_nPrefix);
    }
    f_bDirectoryRepaired = true;
    FImproperZip = true;
    return TCountsMend::Mended;
}

void TZipReader::CountWalkedDirectory(TStream &S, int64_t p_nWalked, uint64_t p_nCount, int64_t &v_nWalkedFrom,
                                      int64_t &v_nPrefix)
{
    const TWalkedDirectory dir = PlaceWalkedDirectory(S, ecrec, p_nWalked, p_nCount);
    uint64_t count = p_nCount;
    if (dir.front >= 0) {
        count += dir.before;
        v_nWalkedFrom = p_nWalked;
    }
    if (dir.stub > 0)
        v_nPrefix = dir.stub;
    const int64_t start = dir.front >= 0 ? dir.front : p_nWalked;
    ecrec.Setnum_entries(count);
    ecrec.Setnum_entries_this_disk(count);
    ecrec.Setsize_central(uint64_t(ecrec.DirectoryEndPos() - start));
    if (!dir.offsetStays)
        ecrec.Setoffset_central(uint64_t(start - dir.stub));
}

bool TZipReader::EndRecordIsNotTheArchives(TStream &S, int64_t p_nPrefix, bool &v_bOverCutEntry,
                                           std::vector<std::unique_ptr<TZipHeaderInfo>> &v_Front)
{
    v_bOverCutEntry = false;
    v_Front.clear();
    const int64_t dirAt = int64_t(std::min<uint64_t>(ecrec.offset_central(), uint64_t(INT64_MAX / 4))) + p_nPrefix;
    // An end record found past bytes its offsets do not count may be that
    // of an archive inside an entry, the archive's own missing. A copy of
    // the file cut short in front holds the archive's first headers, one of
    // them cut by the copy's end: its lengths are the archive's first
    // bytes, and it holds nothing. Looked at only where the walk found an
    // entry that seems to hold the end record.
    if (p_nPrefix > 0) {
        const TEndRecordPlace place = EndRecordInsideEntry(S, p_nPrefix);
        if (place != TEndRecordPlace::NotInEntry
            && !CutCopyInFront(S, p_nPrefix, ecrec.ZipCommentPos() - int64_t(end_of_central::SIZE))) {
            // An archive whose first entry stands inside the data of the
            // last entry the walk reached, cutting it, is the file's where
            // every entry it lists stands where it says: it was put whole
            // after what was cut (a download resumed into another file,
            // two files joined), and its end record closes the file. What
            // the cut entry held past the cut is lost. Where its entries
            // do not stand, it is what is left of another archive whose
            // last block was put over this one's end, and its end record
            // is no more this archive's than one stored in an entry.
            if (place == TEndRecordPlace::InsideEntry
                || !EveryListedEntryStands(S, dirAt, ecrec.num_entries(), ecrec.DirectoryEndPos(), p_nPrefix))
                return true;
            v_bOverCutEntry = true;
            // The entries in front, which only the mode that assumes damage
            // reads, are kept by a second walk: a walk that kept them
            // whatever it found would keep every header of millions of
            // empty ones in front of an archive.
            if (FIncompleteZipMode == izAssumeBad)
                EndRecordInsideEntry(S, p_nPrefix, &v_Front);
            return false;
        }
    }
    // A block of another archive that holds its directory and end record,
    // put in place of this archive's last one, leaves an end record whose
    // entries stand nowhere in the file while this archive's local headers
    // stand in front of its directory.
    if (!NoListedEntryStands(S, dirAt, ecrec.num_entries(), ecrec.DirectoryEndPos(), p_nPrefix))
        return false;
    // The same holds of this archive's own directory where the first
    // blocks of the file, holding every local header, were lost: the local
    // headers that stand in front are those of an archive stored in one of
    // its entries, which stands whole where the directory places it. Read
    // over them, the held archive's entries would come out as this one's.
    // The directory is read, and the archive whose listed entries stand
    // nowhere is damaged before any of them is tried.
    if (ListedEntryHoldsArchive(S, dirAt, ecrec.num_entries(), ecrec.DirectoryEndPos(), p_nPrefix, dirAt)) {
        f_bDirectoryRepaired = true;
        FImproperZip = true;
        return false;
    }
    const int64_t first = NextLocalHeader(S, 0);
    return first >= 0 && first < dirAt;
}

void TZipReader::KeepEntriesBeforeCut(std::vector<std::unique_ptr<TZipHeaderInfo>> &p_Front)
{
    // The archive read was put over the data of an entry cut in front of
    // it, which claims bytes of this archive: the file is not as written,
    // and what that entry held past the cut is lost, so it never tests
    // good. The mode that assumes damage reads every entry whose whole
    // record stands, those in front whose end the walk found too; the cut
    // entry's record does not stand. One in front named as an entry of the
    // archive is an older copy of that entry (a download resumed into an
    // earlier version of the file), which would take its place on the
    // disk: the archive's own stands.
    f_bDirectoryRepaired = true;
    FImproperZip = true;
    if (FIncompleteZipMode != izAssumeBad)
        return;
    QSet<QString> names;
    for (int32_t i = 0; i < files->Count(); ++i)
        names.insert(files->Item(i)->FullName().toCaseFolded());
    for (std::unique_ptr<TZipHeaderInfo> &e : p_Front) {
        if (names.contains(e->FullName().toCaseFolded()))
            continue;
        MakeRoomForOneMore(*files);
        try {
            files->AddObject(e.get());
            e.release();
        } catch (const EDuplicateListError &) {
        }
    }
    ecrec.Setnum_entries(uint64_t(files->Count()));
}

bool TZipReader::PlaceShiftedEntries(TStream &S, int64_t p_nOther)
{
    // Bytes doubled or lost inside the archive (a download resumed too
    // early, a copy that made every LF CRLF) move the local headers of the
    // entries after them, each by as much as the bytes before it: an entry
    // whose local header (its name, and its CRC where the header gives one)
    // does not stand where its offset says stands at the other reading of
    // the bytes in front, or within a few KiB of where the entry before it
    // moved to. Where two copies of a header agree (the bytes doubled hold
    // it), the one whose data ends where a record stands is the whole one.
    // The bytes searched take from a budget of the archive's size.
    const int64_t size = S.Size();
    // 0: no header that agrees at p_nAt; 1: one that agrees; 2: one that
    // agrees and whose data ends where a record stands (or with a
    // descriptor, whose end is not stated).
    const auto standing = [&](const TZipHeaderInfo &e, int64_t p_nAt) {
        local_file_header lrec;
        if (!LocalAgrees(S, e, p_nAt, &lrec))
            return 0;
        if ((lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) != 0)
            return 2;
        const uint64_t end = uint64_t(p_nAt) + local_file_header::SIZE + lrec.filename_length + lrec.extra_field_length
            + e.compressed_size();
        return end <= uint64_t(size) && RecordOrEndAt(S, int64_t(end)) ? 2 : 1;
    };
    int64_t budget = NearSearchBudget(size);
    int64_t moved = 0;
    bool any = false;
    for (int32_t i = 0; i < files->Count(); ++i) {
        PollControls();
        TZipHeaderInfo &e = *files->Item(i);
        const int64_t at = StatedOffset(e);
        // Where the entry before puts it, then its own offset, then the
        // other reading: the first that agrees and is whole, else the first
        // that agrees.
        const int64_t places[] = {at + moved, at, at + p_nOther};
        int64_t found = -1;
        int64_t agreeing = -1;
        for (size_t k = 0; k < std::size(places) && found < 0; ++k) {
            const int64_t place = places[k];
            if (std::find(places, places + k, place) != places + k)
                continue;
            const int stands = standing(e, place);
            if (stands == 2)
                found = place;
            else if (stands == 1 && agreeing < 0)
                agreeing = place;
        }
        if (found < 0)
            found = agreeing;
        if (found < 0)
            found = AgreeingLocalHeaderNear(S, at + moved, budget,
                                            [&](int64_t p_nAt) { return LocalAgrees(S, e, p_nAt); });
        if (found < 0)
            continue;
        moved = found - at;
        if (found != at) {
            e.Setrelative_offset(uint64_t(found));
            any = true;
        }
    }
    return any;
}

namespace {

// Where the data of an entry whose local header stands starts (its header)
// and ends, where stated.
using TDataSpan = std::pair<int64_t, int64_t>;

// Reads the local header at each entry's offset, once for all the uses
// below: an entry whose header there does not agree with it goes to
// v_Misplaced and to v_Differing, one whose header states other sizes or
// another method than the directory to v_Differing. The data of each entry
// whose header stands and states its sizes (no descriptor), where they fit
// in the file, goes to v_Spans, in the order of the list.
void ReadEachLocalHeaderOnce(TStream &S, TSortedZip &p_Files, const std::function<void()> &p_Poll,
                             std::vector<TZipHeaderInfo *> &v_Misplaced, std::vector<TZipHeaderInfo *> &v_Differing,
                             std::vector<TDataSpan> &v_Spans)
{
    const int64_t size = S.Size();
    for (int32_t i = 0; i < p_Files.Count(); ++i) {
        p_Poll();
        TZipHeaderInfo &e = *p_Files.Item(i);
        const int64_t at = StatedOffset(e);
        local_file_header lrec;
        if (!LocalAgrees(S, e, at, &lrec)) {
            v_Misplaced.push_back(&e);
            v_Differing.push_back(&e);
            continue;
        }
        if ((lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) != 0)
            continue;
        // A zip64 marker in the local header is compared once its zip64
        // field is read.
        if (lrec.compression_method != e.compression_method() || lrec.compressed_size != e.compressed_size()
            || lrec.uncompressed_size != e.uncompressed_size())
            v_Differing.push_back(&e);
        if (e.compressed_size() <= uint64_t(size))
            v_Spans.emplace_back(at, at + local_file_header::SIZE + lrec.filename_length + lrec.extra_field_length
                                         + int64_t(e.compressed_size()));
    }
}

// Takes out of v_Misplaced each entry whose own header stands at its
// offset with a field damaged (LocalStandsDamaged): it is not misplaced.
// True where one was taken out: a header damaged in place is damage all
// the same, and the archive does not test good for the data reading well.
bool DropHeadersDamagedInPlace(TStream &S, std::vector<TZipHeaderInfo *> &v_Misplaced)
{
    const size_t differing = v_Misplaced.size();
    const auto ownDamaged = [&S](const TZipHeaderInfo *e) { return LocalStandsDamaged(S, *e, StatedOffset(*e)); };
    v_Misplaced.erase(std::remove_if(v_Misplaced.begin(), v_Misplaced.end(), ownDamaged), v_Misplaced.end());
    return v_Misplaced.size() != differing;
}

// What the entries whose local header stands show of where a misplaced
// entry's header may stand: the ends of their data that no offset names
// where a local header stands (Gaps, in the order of the list), and the
// places inside their data, which are not this archive's (InsideData).
class TStandingEntries
{
public:
    TStandingEntries(TStream &S, TSortedZip &p_Files, std::vector<TDataSpan> p_Spans)
        : f_Stream(S), f_Spans(std::move(p_Spans))
    {
        // The entry each offset names (the first, where two name one).
        for (int32_t i = 0; i < p_Files.Count(); ++i)
            f_Named.emplace(StatedOffset(*p_Files.Item(i)), p_Files.Item(i));
        const int64_t size = S.Size();
        for (const auto &span : f_Spans) {
            const int64_t end = span.second;
            if (end < size && !f_Named.count(end) && SignatureAt(S, end) == ZipSignatures().Local)
                f_Gaps.push_back(end);
        }
        std::sort(f_Spans.begin(), f_Spans.end());
    }

    const std::vector<int64_t> &Gaps() const { return f_Gaps; }

    // Whether an entry's offset is p_nAt.
    bool Named(int64_t p_nAt) const { return f_Named.count(p_nAt) != 0; }

    // Whether p_nAt lies inside the data of an entry whose header stands
    // and whose data ends where a record, the header of the entry whose
    // offset is there or the end of the file stands.
    bool InsideData(int64_t p_nAt) const
    {
        auto it = std::upper_bound(f_Spans.begin(), f_Spans.end(), p_nAt,
                                   [](int64_t p_nPos, const TDataSpan &p_Span) { return p_nPos < p_Span.first; });
        if (it == f_Spans.begin())
            return false;
        --it;
        return p_nAt > it->first && p_nAt < it->second
            && (RecordOrEndAt(f_Stream, it->second) || NamedHeaderAt(it->second));
    }

private:
    // Whether the entry whose offset is p_nAt has its name where its
    // header at that offset puts it.
    bool NamedHeaderAt(int64_t p_nAt) const
    {
        const auto it = f_Named.find(p_nAt);
        if (it == f_Named.end())
            return false;
        const QByteArray name
            = ReadAt(f_Stream, p_nAt + local_file_header::SIZE, int32_t(it->second->filename_length()));
        return !name.isEmpty() && it->second->IsStoredName(name);
    }

    TStream &f_Stream;
    std::vector<TDataSpan> f_Spans;
    std::unordered_map<int64_t, const TZipHeaderInfo *> f_Named;
    std::vector<int64_t> f_Gaps;
};

// Places each of p_Misplaced at the first local header that agrees with it:
// at a gap no entry placed before took, the gaps tried at most p_nTries
// times over all the entries; else near its offset (where that lies in the
// file), at a header no offset names, no entry placed before took, and not
// inside a standing entry's data, the bytes searched taken from one budget.
// An entry whose central name a zeroed block took (its offset with it)
// agrees with a header that holds the name's bytes that stand, and takes
// that header's name. True where one was placed.
bool PlaceAtAgreeingHeaders(TStream &S, const std::vector<TZipHeaderInfo *> &p_Misplaced,
                            const TStandingEntries &p_Standing, int64_t p_nTries, const std::function<void()> &p_Poll)
{
    const int64_t size = S.Size();
    int64_t tries = p_nTries;
    int64_t budget = NearSearchBudget(size);
    std::unordered_set<int64_t> taken;
    bool any = false;
    for (TZipHeaderInfo *e : p_Misplaced) {
        p_Poll();
        const QByteArray zeroedName = ZeroedCentralName(S, *e);
        const auto agrees = [&](int64_t p_nAt) {
            return LocalAgrees(S, *e, p_nAt)
                || (!zeroedName.isEmpty() && !LocalNameOverZeros(S, *e, zeroedName, p_nAt).isEmpty());
        };
        int64_t found = -1;
        for (const int64_t gap : p_Standing.Gaps()) {
            if (--tries < 0)
                break;
            if (!taken.count(gap) && agrees(gap)) {
                found = gap;
                break;
            }
        }
        const int64_t at = StatedOffset(*e);
        if (found < 0 && at < size)
            found = AgreeingLocalHeaderNear(S, at, budget, [&](int64_t p_nAt) {
                return !p_Standing.Named(p_nAt) && !taken.count(p_nAt) && agrees(p_nAt)
                    && !p_Standing.InsideData(p_nAt);
            });
        if (found < 0)
            continue;
        taken.insert(found);
        e->Setrelative_offset(uint64_t(found));
        if (!zeroedName.isEmpty()) {
            const QByteArray local = LocalNameOverZeros(S, *e, zeroedName, found);
            if (!local.isEmpty())
                e->TakeStoredName(local);
        }
        any = true;
    }
    return any;
}

} // namespace

bool TZipReader::PlaceEntriesOfDamagedOffsets(TStream &S, std::vector<TZipHeaderInfo *> &v_Differing)
{
    // A central offset damaged alone (a bit flipped, a field moved) leaves
    // its entry's local header whole where the entries around it put it: at
    // the end of an entry's data that no other entry's offset names, or
    // within a few KiB of where the offset says. Each misplaced entry takes
    // the first such place whose header agrees with it (its name, and its
    // CRC where the header gives one). The headers tried take from a budget
    // of a few a entry. Each local header is read once: the entries whose
    // header states other sizes or another method than the directory, and
    // those misplaced, go to v_Differing.
    //
    // An entry whose own header stands at its offset with a field damaged
    // is not misplaced (LocalStandsDamaged). No place inside the data of an
    // entry whose header stands, and whose data ends where a record or the
    // header of the entry whose offset is there stands (its name in place,
    // its signature damaged or not), is taken: a header there is a record
    // of an archive stored in that entry, which may well name one of the
    // archive's own entries (a readme.txt in both). An entry's offset alone
    // at that end shows nothing: where bytes were lost or blocks moved
    // inside the data, the next entry's header stands short of its offset,
    // inside the data as stated, and is the one to take.
    const std::function<void()> poll = [this] { PollControls(); };
    std::vector<TZipHeaderInfo *> misplaced;
    std::vector<TDataSpan> spans;
    ReadEachLocalHeaderOnce(S, *files, poll, misplaced, v_Differing, spans);
    const bool damagedInPlace = DropHeadersDamagedInPlace(S, misplaced);
    if (misplaced.empty())
        return damagedInPlace;
    const TStandingEntries standing(S, *files, std::move(spans));
    const bool placed = PlaceAtAgreeingHeaders(S, misplaced, standing, 4 * int64_t(files->Count()) + 1024, poll);
    return placed || damagedInPlace;
}

bool TZipReader::TakeLocalNamesOverZeros(TStream &S, TStream &p_Dir)
{
    bool zeroed = false;
    for (int32_t i = 0; i < files->Count(); ++i) {
        TZipHeaderInfo *e = files->Item(i);
        const QByteArray central = ZeroedCentralName(p_Dir, *e);
        if (central.isEmpty())
            continue;
        zeroed = true;
        const QByteArray local
            = LocalNameOverZeros(S, *e, central, int64_t(std::min<uint64_t>(e->relative_offset(), INT64_MAX / 4)));
        if (!local.isEmpty())
            e->TakeStoredName(local);
    }
    return zeroed;
}

bool TZipReader::KeepHeadersPastCount(TStream &S, std::vector<TZipHeaderInfo *> &v_PastCount, int64_t p_nPrefix)
{
    // Looked at in the order of their offsets, so that the reads go
    // forward through the archive whatever order the headers stand in.
    std::vector<size_t> order(v_PastCount.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&v_PastCount](size_t a, size_t b) {
        return v_PastCount[a]->relative_offset() < v_PastCount[b]->relative_offset();
    });
    // With bytes in front that the offsets may not count, the local header
    // may stand where either reading puts it.
    std::vector<bool> holds(v_PastCount.size());
    const auto probe = NewHeaderInfo();
    for (const size_t i : order) {
        PollControls();
        const int64_t at = StatedOffset(*v_PastCount[i]);
        holds[i] = LocalHeaderReadsAt(S, *probe, at) || (p_nPrefix > 0 && LocalHeaderReadsAt(S, *probe, at + p_nPrefix));
    }
    if (std::find(holds.begin(), holds.end(), false) == holds.end())
        return true;
    std::unordered_set<const TObject *> dropped;
    std::vector<TZipHeaderInfo *> kept;
    for (size_t i = 0; i < v_PastCount.size(); ++i) {
        if (holds[i])
            kept.push_back(v_PastCount[i]);
        else
            dropped.insert(v_PastCount[i]);
    }
    files->FreeAllThat([&dropped](TObject *p_Item) { return dropped.count(p_Item) != 0; });
    v_PastCount.swap(kept);
    return false;
}

void TZipReader::MarkEntryRanges(int64_t p_nArchiveSize)
{
    if (files)
        MarkDamagedRanges(*files, p_nArchiveSize);
}

// ---------------------------------------------------------------------------
// Disks and parts

TStream *TZipReader::SwapDisk(int32_t n)
{
    // A caller's stream has no other parts to switch to.
    if (ArchiveIsStream)
        throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
    CloseArchiveStream();
    QString FName = FZipName;
    if (MultiMode() == mmBlocks) {
        FName = FZipNameNoExtension;
        TSplitPartType type = n == 1 ? spFirst : spMiddle;
        if (FOperationMode == omUnZip && n == FNumDisks)
            type = spLast;
        DoFileNameForSplitPart(FName, n, type);
    } else {
        for (int asked = 0;; ++asked) {
            if (asked >= MAX_DISK_PROMPTS)
                throw EUserCanceled(ZipMessageText(180) + QLatin1Char('.'));
            DoGetNextDisk(n, FName);
            if (!CheckDiskLabels() || FName.isEmpty() || CheckDiskLabel(n, FName)) {
                if (FName.isEmpty())
                    throw EUserCanceled(ZipMessageText(180) + QLatin1Char('.'));
                if (ZipFileExists(FName))
                    break;
            }
        }
    }
    f_OwnZipFile = OpenArchiveFile(FName, fmOpenRead | fmShareDenyNone);
    theZipFile = f_OwnZipFile.get();
    CurrentDisk = n - 1;
    const int64_t dos = GetFileDosTime(FName);
    if (dos < 0 || !DosDateTimeToDateTime(uint32_t(dos), filesDate))
        filesDate = NowDateTime();
    FZipName = FName;
    RememberArchiveStamp();
    return theZipFile;
}

void TZipReader::NextDiskForCentral(TZipHeaderInfo *, TStream *&S)
{
    S = SwapDisk(CurrentDisk + 2);
}

bool TZipReader::CheckDiskLabel(int32_t n, const QString &p_strDisk)
{
    if (MultiMode() != mmSpan)
        return true;
    const QString root = FZipName.left(3).toUpper();
    const QString label = ZipUI().DriveLabel(root);
    // A disk labelled with its number ("PKBACK# 001") is known by that.
    // Volumes here cannot be labelled, so a disk written on this system
    // carries no such label: it is known by what its own records say.
    const QString digits = label.right(3);
    if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        return digits == QString::asprintf("%3.3d", n);
    return DiskRecordsMatch(p_strDisk, n);
}

namespace {

uint32_t Get32At(const QByteArray &p_Data, qsizetype p_nAt)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(p_Data[p_nAt + i]);
    return v;
}

uint32_t Get16At(const QByteArray &p_Data, qsizetype p_nAt)
{
    return uint32_t(uint8_t(p_Data[p_nAt])) | uint32_t(uint8_t(p_Data[p_nAt + 1])) << 8;
}

// The disk number of the end record that closes the stream (the last disk
// of a set), or -1 when the stream ends in none.
int64_t EndRecordDisk(TStream &p_Stream, int64_t p_nSize)
{
    constexpr qsizetype c_nEndSize = 22;
    const qsizetype nTail = qsizetype(std::min<int64_t>(p_nSize, c_nEndSize + 0xFFFF + 20));
    QByteArray tail(nTail, '\0');
    if (nTail < c_nEndSize || p_Stream.Seek(p_nSize - nTail, soBeginning) != p_nSize - nTail
        || p_Stream.Read(tail.data(), int32_t(nTail)) != nTail)
        return -1;
    const uint32_t sigEnd = ZipSignatures().End;
    for (qsizetype at = nTail - c_nEndSize; at >= 0; --at) {
        if (Get32At(tail, at) != sigEnd || at + c_nEndSize + qsizetype(Get16At(tail, at + 20)) != nTail)
            continue;
        const uint32_t disk = Get16At(tail, at + 4);
        // All bits set: the number stands in the zip64 records, whose
        // locator gives the number of disks.
        if (disk == 0xFFFF && at >= 20 && Get32At(tail, at - 20) == ZipSignatures().Zip64Locator)
            return int64_t(Get32At(tail, at - 20 + 16)) - 1;
        return disk;
    }
    return -1;
}

} // namespace

bool TZipReader::DiskRecordsMatch(const QString &p_strDisk, int32_t n)
{
    std::unique_ptr<TStream> disk;
    try {
        disk = std::make_unique<TFileStream>(p_strDisk, fmOpenRead | fmShareDenyNone);
    } catch (const Exception &) {
        // Nothing to tell from; whether the file is there at all is the
        // caller's next question.
        return true;
    }
    return DiskRecordsMatch(*disk, n);
}

bool TZipReader::DiskRecordsMatch(TStream &p_Disk, int32_t n)
{
    // The last disk: its end record names it.
    const int64_t last = EndRecordDisk(p_Disk, p_Disk.Size());
    if (last >= 0)
        return last == n - 1;
    // The first disk begins with the spanning signature.
    const uint32_t head = SignatureAt(p_Disk, 0);
    if (head == SIG_SPANNED || head == SIG_ONE_SEGMENT)
        return n == 1;
    // A disk on which an entry starts holds its local header where the
    // central directory says; the first such entry tells.
    const uint32_t diskIndex = uint32_t(n - 1);
    for (int32_t i = 0; files && i < files->Count(); ++i) {
        const TZipHeaderInfo *e = files->Item(i);
        if (e->disk_number_start() == diskIndex)
            return SignatureAt(p_Disk, int64_t(e->relative_offset())) == ZipSignatures().Local;
    }
    // The disk where the central directory starts holds its first header.
    if (ecrec.num_entries() > 0 && ecrec.start_central_disk() == diskIndex)
        return SignatureAt(p_Disk, int64_t(ecrec.offset_central())) == ZipSignatures().Central;
    // A disk that only carries the middle of an entry's data names no disk.
    return true;
}

void TZipReader::DoGetNextDisk(int32_t NextDisk, QString &FName)
{
    if (FOnGetNextDisk)
        FOnGetNextDisk(this, NextDisk, FName);
    else
        DefaultGetNextDisk(this, NextDisk, FName);
}

void TZipReader::DoFileNameForSplitPart(QString &FName, int32_t PartNum, TSplitPartType SplitType)
{
    if (FOnFileNameForSplitPart)
        FOnFileNameForSplitPart(this, FName, PartNum, SplitType);
    else
        DefaultFileNameForSplitPart(this, FName, PartNum, SplitType);
}

int32_t TZipReader::DoHandleMessage(int32_t MessageID, const QString &Msg1, uint32_t flags, const QString &Msg2)
{
    tmpMStr = Msg1;
    if (FOnHandleMessage) {
        int32_t result = 0;
        FOnHandleMessage(this, MessageID, Msg1, Msg2, flags, result);
        return result;
    }
    return DefaultHandleMessage(MessageID, Msg1, Msg2, flags);
}

void TZipReader::DoBytesDone(int64_t n)
{
    if (FOnBytesDone)
        FOnBytesDone(this, n);
}

void TZipReader::DefaultGetNextDisk(TObject *, int32_t NextDisk, QString &FName)
{
    if (MultiMode() != mmSpan)
        return;
    // The cursor comes back even when a message handler raises.
    struct TArrowCursor {
        TArrowCursor() { ZipUI().SetArrowCursor(); }
        ~TArrowCursor() { ZipUI().RestoreCursor(); }
    };
    int32_t answer = 0;
    {
        const TArrowCursor arrow;
        answer = DoHandleMessage(MSG_INSERT_DISK,
                                 ZipMessageText(MSG_INSERT_DISK) + QString::number(NextDisk) + ZipMessageText(MSG_OF_SET),
                                 zipui::MB_OKCANCEL, QString());
    }
    if (answer == zipui::IDCANCEL)
        FName.clear();
}

void TZipReader::DefaultFileNameForSplitPart(TObject *, QString &FName, int32_t PartNum, TSplitPartType SplitType)
{
    if (FBlockMode == bmClassic)
        FName += QLatin1Char('.') + QString::asprintf("%3.3d", PartNum);
    else if (SplitType == spLast)
        FName += QStringLiteral(".zip");
    else
        FName += QStringLiteral(".zip.") + QString::asprintf("z%2.2d", PartNum);
}

int32_t TZipReader::DefaultHandleMessage(int32_t, const QString &Msg1, const QString &Msg2, uint32_t flags)
{
    return ZipUI().MessageBox(Msg1, Msg2, flags);
}

void TZipReader::CancelTheOperation()
{
    CancelOperation = true;
    PauseOperation = false;
}

void TZipReader::PauseTheOperation()
{
    PauseOperation = true;
    CancelOperation = false;
}

// ---------------------------------------------------------------------------
// Entry list

int32_t TZipReader::Count() const { return files ? files->Count() : 0; }

void TZipReader::CheckIndex(int32_t Index) const
{
    if (!sortfiles || Index < 0 || Index >= sortfiles->Count())
        throw EListError(ZipMessageText(MSG_INDEX_RANGE).replace(QLatin1String("%d"), QString::number(Index)));
}

TZipHeaderInfo *TZipReader::Entry(int32_t Index) const
{
    CheckIndex(Index);
    return sortfiles->Item(Index);
}

QString TZipReader::Filename(int32_t Index) const { return Entry(Index)->filename(); }
QString TZipReader::Pathname(int32_t Index) const { return Entry(Index)->directory(); }
QString TZipReader::FullName(int32_t Index) const { return Entry(Index)->FullName(); }
uint16_t TZipReader::CompressMethod(int32_t Index) const { return Entry(Index)->compression_method(); }
QString TZipReader::CompressMethodStr(int32_t Index) const { return MethodName(CompressMethod(Index)); }
uint32_t TZipReader::Crc(int32_t Index) const { return Entry(Index)->crc32(); }
int64_t TZipReader::CompressedSize(int32_t Index) const { return int64_t(Entry(Index)->compressed_size()); }
int64_t TZipReader::UnCompressedSize(int32_t Index) const { return int64_t(Entry(Index)->uncompressed_size()); }
uint32_t TZipReader::ExternalFileAttributes(int32_t Index) const { return Entry(Index)->external_file_attributes(); }
bool TZipReader::IsEncrypted(int32_t Index) const { return Entry(Index)->Encrypted(); }
bool TZipReader::FileHasComment(int32_t Index) const { return Entry(Index)->HasComment(); }
void TZipReader::ResetFileIsOK(int32_t Index) { Entry(Index)->SetFileIsOK(0); }
int32_t TZipReader::DiskNo(int32_t Index) const { return int32_t(Entry(Index)->disk_number_start()) + 1; }
bool TZipReader::Selected(int32_t Index) const { return Entry(Index)->Selected(); }

double TZipReader::DateTime(int32_t Index) const
{
    double d = 0;
    return DosDateTimeToDateTime(Entry(Index)->last_mod_file_date_time(), d) ? d : NowDateTime();
}

void TZipReader::SetSelected(int32_t Index, bool Value)
{
    TZipHeaderInfo *e = Entry(Index);
    if (e->Selected() == Value)
        return;
    e->SetSelected(Value);
    FNumSelected += Value ? 1 : -1;
}

void TZipReader::ClearSelected()
{
    if (files)
        for (int32_t i = 0; i < files->Count(); ++i)
            files->Item(i)->SetSelected(false);
    FNumSelected = 0;
}

QString TZipReader::MethodName(uint16_t p_nMethod)
{
    static const char *const names[] = {"STOR", "SHR", "RED1", "RED2", "RED3", "RED4", "IMP", "TOK", "DEF"};
    if (p_nMethod < 9)
        return QString::fromLatin1(names[p_nMethod]);
    switch (p_nMethod) {
    case 9: return QStringLiteral("DEF64");
    case 12: return QStringLiteral("BZIP2");
    case 14: return QStringLiteral("LZMA");
    case 93: return QStringLiteral("ZSTD");
    case 95: return QStringLiteral("XZ");
    case 98: return QStringLiteral("PPMD");
    case 99: return QStringLiteral("AES");
    default: return QString::number(p_nMethod);
    }
}

void TZipReader::Sort(TZipSortMode SMode)
{
    f_OwnSortFiles.reset();
    if (files) {
        if (SMode == ByNone) {
            sortfiles = files.get();
        } else {
            std::vector<TZipHeaderInfo *> order;
            order.reserve(size_t(files->Count()));
            for (int32_t i = 0; i < files->Count(); ++i)
                order.push_back(files->Item(i));
            // A stable sort keeps entries that compare equal in archive
            // order.
            std::stable_sort(order.begin(), order.end(), [SMode](const TZipHeaderInfo *a, const TZipHeaderInfo *b) {
                return TSortedZip::CompareEntries(SMode, a, b) < 0;
            });
            f_OwnSortFiles = std::make_unique<TSortedZip>(dupAccept);
            f_OwnSortFiles->SetDestroyObjects(false);
            f_OwnSortFiles->SetSortMode(SMode);
            f_OwnSortFiles->SetCapacity(files->Count());
            for (TZipHeaderInfo *e : order)
                f_OwnSortFiles->AddObjectEx(e);
            sortfiles = f_OwnSortFiles.get();
        }
    }
    FSortMode = SMode;
}

void TZipReader::FillList(QStringList &List)
{
    List.clear();
    if (!sortfiles)
        return;
    // The locale's separators stand in for "/" and ":" of the formats.
    auto separator = [](const QString &format, QChar fallback) {
        for (QChar c : format)
            if (!c.isLetter() && !c.isSpace() && c != QLatin1Char('\''))
                return c;
        return fallback;
    };
    const QLocale locale;
    const QChar dateSep = separator(locale.dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
    const QChar timeSep = separator(locale.timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
    const int32_t n = sortfiles->Count();
    List.reserve(n);
    for (int32_t i = 0; i < n; ++i) {
        TZipHeaderInfo *e = sortfiles->Item(i);
        const uint32_t v = e->last_mod_file_date_time();
        int year, month, day, hour, minute;
        double dt = 0;
        if (DosDateTimeToDateTime(v, dt)) {
            year = int(1980 + ((v >> 25) & 0x7F));
            month = int((v >> 21) & 0x0F);
            day = int((v >> 16) & 0x1F);
            hour = int((v >> 11) & 0x1F);
            minute = int((v >> 5) & 0x3F);
        } else {
            const QDateTime now = QDateTime::currentDateTime();
            year = now.date().year();
            month = now.date().month();
            day = now.date().day();
            hour = now.time().hour();
            minute = now.time().minute();
        }
        const QString date = QString::asprintf("%02d", month) + dateSep + QString::asprintf("%02d", day) + dateSep
            + QString::asprintf("%02d", year % 100);
        const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
        const QString time = QString::asprintf("%02d", hour12) + timeSep + QString::asprintf("%02d", minute)
            + (hour < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
        const uint64_t usize = e->uncompressed_size();
        const uint64_t csize = e->compressed_size();
        const int ratio = CompressionRate(csize, usize);
        QString line = e->filename();
        if (e->Encrypted())
            line += QLatin1Char('#');
        if (e->HasComment())
            line += QLatin1Char('@');
        line += QLatin1Char('\t') + date.rightJustified(8) + QLatin1Char('\t') + time.rightJustified(7)
            + QLatin1Char('\t') + QString::asprintf("%8llu", static_cast<unsigned long long>(usize))
            + QLatin1Char('\t') + QString::asprintf("%8llu", static_cast<unsigned long long>(csize))
            + QLatin1Char('\t') + QString::asprintf("%3d%%", ratio) + QLatin1Char('\t')
            + MethodName(e->compression_method()) + QLatin1Char('\t') + e->directory();
        List.append(line.toLower());
    }
}

// ---------------------------------------------------------------------------
// Comments and archive values

QByteArray TZipReader::ReadFromArchive(int64_t p_nPos, int32_t p_nLength)
{
    OpenZip();
    TStream *S = theZipFile;
    // The stream goes back where it was and a single-part archive is closed
    // again, also when the read fails.
    struct Back {
        TZipReader *r;
        TStream *s;
        int64_t pos;
        ~Back()
        {
            s->Seek(pos, soBeginning);
            if (r->MultiMode() == mmNone)
                r->CloseZip();
        }
    } back{this, S, S->Position()};
    return ReadAt(*S, p_nPos, p_nLength);
}

QByteArray TZipReader::ZipComment()
{
    if (!ecrec.ZipHasComment())
        return QByteArray();
    if (!ecrec.IsCommentLoaded())
        KeepZipComment(ReadFromArchive(ecrec.ZipCommentPos(), ecrec.zip_comment_length()));
    return ecrec.ZipComment();
}

void TZipReader::KeepZipComment(const QByteArray &p_Comment)
{
    const bool modified = ecrec.Modified();
    ecrec.SetZipComment(p_Comment);
    ecrec.SetModified(modified);
}

void TZipReader::SetZipComment(const QByteArray &Value)
{
    if (ecrec.ZipComment() == Value)
        return;
    ecrec.SetZipComment(Value);
    ecrec.SetModified(true);
}

QByteArray TZipReader::FileComment(int32_t Index)
{
    TZipHeaderInfo *e = Entry(Index);
    if (!e->HasComment())
        return QByteArray();
    if (e->IsCommentLoaded())
        return e->filecomment();
    OpenZip();
    e = Entry(Index); // the list may have been read again
    const QByteArray comment = ReadFromArchive(
        e->central_offset() + central_file_header::SIZE + e->filename_length() + e->Cextra_field_length(),
        e->file_comment_length());
    const bool modified = ecrec.Modified();
    SetFileComment(Index, comment);
    ecrec.SetModified(modified);
    return e->filecomment();
}

void TZipReader::SetFileComment(int32_t Index, const QByteArray &theComment)
{
    TZipHeaderInfo *e = Entry(Index);
    if (e->IsCommentLoaded() && e->filecomment() == theComment)
        return;
    if (!e->IsCommentLoaded() && !e->HasComment() && theComment.isEmpty())
        return;
    e->Setfilecomment(theComment);
    ecrec.SetModified(true);
}

int64_t TZipReader::ZipSize()
{
    if (ArchiveIsStream)
        return theZipFile ? theZipFile->Size() : 0;
    if (FZipName.isEmpty())
        return 0;
    OpenZip();
    const int64_t size = theZipFile->Size();
    if (MultiMode() == mmNone)
        CloseZip();
    return size;
}

bool TZipReader::isZip64() const
{
    return ecrec.offset_central() >= 0xFFFFFFFFu || ecrec.num_entries() >= 0xFFFF || (files && files->isZip64());
}
