// The scan over local headers, for an archive whose directory does not
// read, and the walk that tells an end record to be that of an archive
// stored inside one of the entries. The rules they follow, each written
// once below:
// - An entry's end comes from evidence, strongest first: sizes whose end
//   holds a record or the end of the file and agree with each other and
//   with the CRC (or an empty entry's, with a record where its data
//   starts); a descriptor that agrees with the data (one without its
//   signature only where the header's sizes end and it repeats them, a
//   record after it); the deflate stream's own end, where a record stands
//   or it inflates to the stated size and CRC; the first length of stored
//   data whose CRC is the stated one (EvidencedEnd). An entry whose end is
//   shown is never searched inside: its data is an archive as often as not.
// - What survives of the archive's own directory is evidence before any
//   claim: its central headers read whole (the next record where their
//   lengths end), from the one that lists the archive's first entry on,
//   even with the directory cut or its end record gone, whose local
//   headers agree in name and CRC where they say or at one shift found
//   nearby (bytes lost or doubled before them, every LF made CRLF). An
//   entry whose end nothing shows, or shows only by an end its stated
//   sizes do not give, runs no further than the next header it lists
//   (TListedHeaders). Sizes that contradict each other (nothing unpacked,
//   yet a CRC) claim no more than a header found by a search.
// - A header is the archive's own at the start of the file, where the end
//   record places the archive's first entry, where the entry before (one
//   with a name or data) is shown to end, or, without an end record, at
//   the first whole header behind bytes in front (WholeLocalHeaderAt: a
//   program's constant is not one, nor one whose entries form an archive
//   that an entry in front holds); one found by a search may be chance
//   bytes (a program in front, an entry's data). Entries found
//   after the archive's own header whose end is unknown, that stop at a
//   directory listing them alone or whose end record a local or central
//   header follows, are an archive stored in that entry (PastStoredArchive;
//   an inner entry whose end nothing shows ends at the record nearest its
//   stated end). In the walk, the archive's own entry
//   holds the inner end record wherever in its data the inner archive
//   starts; one found by a search only where its data starts.
// - A header a text-mode transfer garbled (version 1.0, its LF made CRLF,
//   or CR CR LF where the copy was converted twice) states nothing: the
//   entries go on at the next header, past an archive stored in it.
//   Searches pass over such a header; the first one in the bytes a search
//   passed over is where the entries go on (GarbledOrNext). An archive
//   held in stored data ends where its end record places its start at the
//   data's start, the bytes between counted less the CRs a transfer put
//   before their LFs (HeldArchiveEnd), whatever garbled the headers of its
//   entries or the holder's: no entry of this archive, garbled or not,
//   stands before that.
// - A claim past the end of the file: the archive's own entry whose end
//   nothing inside the file shows is cut by the end of the file, all that
//   follows being its data, unless the entries from the next header reach
//   the archive's directory or the end record that closes the file; a
//   header found by a search claims nothing
//   (NextAfterClaim). An entry whose data can hold no archive one could
//   see (encrypted) claims nothing past the end of the file, the
//   archive's own or not: the first local header after its data start
//   from which the entries run to the end of the file or to a directory
//   is the next entry's. A zip64 marker without its zip64 field claims
//   nothing; the uncompressed size alone at the marker leaves the
//   compressed size's claim.
// - A length's move: a name or extra length moved larger moves the data's
//   start and stated end back by up to the two lengths as read, one moved
//   smaller forward by as much, one read as 0 by up to a name's length
//   (ClaimOf). A local header within that move of the stated end is the
//   next entry's where the entries from it run on past that end, or where
//   the entry's data, moved back, ends there with its stated CRC
//   (MovedDataEndsAt).
// - A damaged signature: the archive's own local header whose signature
//   differs in one byte is mended and read whole, so that its zip64 field
//   gives 0xFFFFFFFF sizes (DamagedHeaderClaim, over MendedRecord). A
//   header whose name or extra field runs past the end of the file shows
//   nothing of its data: the entries go on after its fixed part, and the
//   archive's own one's size counts from there (FixedPartClaim).
// - Every look (bytes searched, headers and descriptors tried, CRCs and
//   inflating) takes from budgets linear in the archive's size
//   (TEntryEndFinder), and is counted in the reader's TScanWork.

#include "archive/ZipReader.h"
#include "archive/ZipReaderScan.h"

#include "archive/Crc32.h"
#include "platform/Stream.h"

#include <QHash>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace zipscan;

namespace {

// The first place at or after p_nFrom, and before p_nTo where that is not
// -1, where p_Matches takes the p_nWidth bytes that start there; -1 where
// none does. Only the places of p_nFirstByte are looked at, in blocks that
// start small and grow (what is looked for is near as often as not), and
// every byte read counts in v_nSearched.
template <class TMatches>
int64_t SearchForward(TStream &S, int64_t p_nFrom, int32_t p_nWidth, uint8_t p_nFirstByte, TMatches &&p_Matches,
                      int64_t &v_nSearched, const std::function<void()> &p_Poll, int64_t p_nTo = -1)
{
    const int64_t size = p_nTo < 0 ? S.Size() : std::min(S.Size(), p_nTo + p_nWidth - 1);
    constexpr int32_t FIRST_BLOCK = 512;
    constexpr int32_t BLOCK = 65536;
    int32_t block = FIRST_BLOCK;
    std::vector<uint8_t> buf;
    int64_t pos = std::max<int64_t>(p_nFrom, 0);
    while (pos + p_nWidth <= size) {
        p_Poll();
        buf.resize(size_t(block) + size_t(p_nWidth));
        S.Seek(pos, soBeginning);
        const int32_t n = S.Read(buf.data(), int32_t(std::min<int64_t>(block + p_nWidth, size - pos)));
        if (n < p_nWidth)
            break;
        const uint8_t *const start = buf.data();
        const uint8_t *const last = start + (n - p_nWidth);
        for (const uint8_t *at = start; at <= last; ++at) {
            at = static_cast<const uint8_t *>(std::memchr(at, p_nFirstByte, size_t(last - at) + 1));
            if (!at)
                break;
            if (p_Matches(at)) {
                v_nSearched += (at - start) + 1;
                return pos + (at - start);
            }
        }
        pos += n - (p_nWidth - 1);
        v_nSearched += n - (p_nWidth - 1);
        block = std::min(block * 2, BLOCK);
    }
    return -1;
}

// A search for the next local header that remembers what it found: one
// from anywhere between where it last searched and the header found there
// finds that header again. Headers a transfer garbled, many in a row, each
// look for the next one that reads.
class TRememberedSearch
{
public:
    explicit TRememberedSearch(std::function<int64_t(int64_t)> p_Search) : f_Search(std::move(p_Search)) {}

    int64_t operator()(int64_t p_nFrom)
    {
        if (f_nFrom < 0 || p_nFrom < f_nFrom || (f_nFound >= 0 && p_nFrom > f_nFound)) {
            f_nFrom = p_nFrom;
            f_nFound = f_Search(p_nFrom);
        }
        return f_nFound;
    }

private:
    std::function<int64_t(int64_t)> f_Search;
    int64_t f_nFrom = -1;
    int64_t f_nFound = -1;
};

} // namespace

int64_t TZipReader::NextLocalHeader(TStream &S, int64_t p_nFrom)
{
    // The local signature followed by a version whose high byte is a
    // plausible host: the scan asks for the next header after each entry
    // whose end it did not find, and that header is near as often as not.
    return SearchForward(S, p_nFrom, 6, ZipSignatures().LocalBytes[0], LocalSignatureAt, f_ScanWork.searched,
                         [this] { PollControls(); });
}

namespace {

constexpr uint32_t SIG_DESCRIPTOR = 0x08074B50;

uint64_t LittleEndianAt(const uint8_t *p_Data, int p_nBytes)
{
    uint64_t v = 0;
    for (int i = p_nBytes - 1; i >= 0; --i)
        v = (v << 8) | p_Data[i];
    return v;
}

// Reads up to p_nWant bytes at p_nAt into p_Buffer; how many were read (0
// where none could be).
int32_t ReadSpanAt(TStream &S, int64_t p_nAt, uint8_t *p_Buffer, int32_t p_nWant)
{
    if (p_nAt < 0 || S.Seek(p_nAt, soBeginning) != p_nAt)
        return 0;
    return std::max(S.Read(p_Buffer, p_nWant), 0);
}

// A copy converted more than once put a CR more before each LF each time;
// a header is read back from as many conversions as this.
constexpr int32_t MOST_CONVERSIONS = 4;
// The bytes that show a garbled local header's start: the signature, the
// CRs and the LF that the version's low byte became, and its high byte.
constexpr int32_t GARBLED_START = 4 + MOST_CONVERSIONS + 2;

// How many CRs a text-mode transfer put before each LF of the local header
// whose version 1.0 (stored data, as an archive held whole is) starts at
// p_Bytes (GARBLED_START bytes): the run of them where the version's LF
// stands, one for every time the copy was converted. 0 where no such
// header starts there.
int32_t GarbledCRs(const uint8_t *p_Bytes)
{
    if (std::memcmp(p_Bytes, ZipSignatures().LocalBytes, 4) != 0)
        return 0;
    int32_t crs = 0;
    while (crs < MOST_CONVERSIONS && p_Bytes[4 + crs] == '\r')
        ++crs;
    return crs > 0 && p_Bytes[4 + crs] == '\n' && p_Bytes[5 + crs] == 0 ? crs : 0;
}

// Whether a garbled header starts at p_Bytes: its LF made CRLF (or CR CR
// LF, converted twice), so that nothing after it reads where it should.
// The scan's searches pass over such a header, and it does not read.
bool GarbledLocalAt(const uint8_t *p_Bytes)
{
    return GarbledCRs(p_Bytes) > 0;
}

bool GarbledLocalHeaderAt(TStream &S, int64_t p_nAt)
{
    uint8_t head[GARBLED_START];
    return ReadSpanAt(S, p_nAt, head, GARBLED_START) == GARBLED_START && GarbledLocalAt(head);
}

// How many CRs a text-mode transfer put before each LF, as the first LF
// of a header's p_nFirst bytes shows: the run of CRs before it (two where
// the copy was converted twice), and one where they hold no LF.
qsizetype TransferCRs(const QByteArray &p_Raw, qsizetype p_nFirst)
{
    const qsizetype lf = p_Raw.left(p_nFirst).indexOf('\n');
    qsizetype crs = 0;
    while (lf >= 0 && crs < MOST_CONVERSIONS && crs < lf && p_Raw[lf - 1 - crs] == '\r')
        ++crs;
    return std::max<qsizetype>(crs, 1);
}

// The bytes a text-mode transfer left, read back: p_nCRs CRs taken out
// before each LF (none where fewer stand there). v_RawAt gets, for each
// byte read back and one past the last, its place in p_Raw.
QByteArray WithoutTransferCRs(const QByteArray &p_Raw, qsizetype p_nCRs, std::vector<int32_t> *v_RawAt = nullptr)
{
    QByteArray own;
    own.reserve(p_Raw.size());
    if (v_RawAt) {
        v_RawAt->clear();
        v_RawAt->reserve(size_t(p_Raw.size()) + 1);
    }
    for (qsizetype i = 0; i < p_Raw.size(); ++i) {
        if (p_Raw[i] == '\r' && p_nCRs > 0) {
            qsizetype run = 1;
            while (run < p_nCRs && i + run < p_Raw.size() && p_Raw[i + run] == '\r')
                ++run;
            if (run == p_nCRs && i + run < p_Raw.size() && p_Raw[i + run] == '\n') {
                i += run - 1;
                continue;
            }
        }
        if (v_RawAt)
            v_RawAt->push_back(int32_t(i));
        own.append(p_Raw[i]);
    }
    if (v_RawAt)
        v_RawAt->push_back(int32_t(p_Raw.size()));
    return own;
}

// The descriptor that stands at p_nAt, after p_nPacked bytes of data:
// its CRC and sizes go to the entry when its compressed size is that of the
// data and, when known, its uncompressed size is p_nUnpacked. Returns the
// position after it, or -1. The signature is optional, and the sizes take
// 8 bytes each or 4 whatever the local header says (writers that stream
// give the wide form without a zip64 field). Where more than one reading
// agrees, the one whose CRC is p_nCrc (when known) and after which a record
// or the end of the file stands is taken; then the signature's form and the
// width the header implies come first. With p_bRecordAfter, only a reading
// followed by a record or the end of the file is taken.
int64_t TakeDescriptor(TStream &S, TZipHeaderInfo &e, int64_t p_nAt, int64_t p_nPacked, int64_t p_nUnpacked,
                       int64_t p_nCrc = -1, bool p_bRecordAfter = false)
{
    constexpr int32_t LONGEST = 4 + 4 + 8 + 8;
    uint8_t d[LONGEST + 4] = {};
    if (S.Seek(p_nAt, soBeginning) != p_nAt)
        return -1;
    const int32_t n = std::max(S.Read(d, int32_t(sizeof d)), 0);
    const TZipSignatures &sigs = ZipSignatures();
    const auto recordAt = [&](int32_t p_nOffset) {
        if (p_nOffset + 4 > n)
            return p_nOffset == n && n < int32_t(sizeof d);
        const uint32_t sig = uint32_t(LittleEndianAt(d + p_nOffset, 4));
        return sig == sigs.Local || sig == sigs.Central || sig == sigs.End || sig == sigs.Zip64End;
    };
    const int natural = e.HasZip64Record() ? 8 : 4;
    int bestScore = -1;
    int32_t bestSkip = 0;
    int bestWidth = 0;
    for (const int32_t skip : {4, 0}) {
        if (skip == 4 && (n < 4 || LittleEndianAt(d, 4) != SIG_DESCRIPTOR))
            continue;
        for (const int width : {natural, 12 - natural}) {
            const int32_t after = skip + 4 + 2 * width;
            if (n < after)
                continue;
            const uint64_t packed = LittleEndianAt(d + skip + 4, width);
            const uint64_t unpacked = LittleEndianAt(d + skip + 4 + width, width);
            if (packed != uint64_t(p_nPacked) || (p_nUnpacked >= 0 && unpacked != uint64_t(p_nUnpacked))
                || (p_bRecordAfter && !recordAt(after)))
                continue;
            const bool crc = p_nCrc < 0 || LittleEndianAt(d + skip, 4) == uint64_t(p_nCrc);
            const int score = (crc ? 2 : 0) + (recordAt(after) ? 1 : 0);
            if (score > bestScore) {
                bestScore = score;
                bestSkip = skip;
                bestWidth = width;
            }
        }
    }
    if (bestScore < 0)
        return -1;
    e.Setcrc32(uint32_t(LittleEndianAt(d + bestSkip, 4)));
    e.Setcompressed_size(LittleEndianAt(d + bestSkip + 4, bestWidth));
    e.Setuncompressed_size(LittleEndianAt(d + bestSkip + 4 + bestWidth, bestWidth));
    return p_nAt + bestSkip + 4 + 2 * bestWidth;
}

// The descriptor signatures of an archive by the start of the data each
// would close (its position less the compressed size it gives, in the
// 4-byte and the 8-byte form), read in one pass when first asked: finding
// the end of one entry then costs no second pass over the archive. One
// compact sorted array: only starts at or after the scan's first header
// are kept, so a file full of signatures that close nothing costs nothing.
class TDescriptorIndex
{
public:
    TDescriptorIndex(TStream &p_Stream, int64_t p_nFrom, std::function<void()> p_Poll)
        : f_Stream(p_Stream), f_nFrom(p_nFrom), f_Poll(std::move(p_Poll))
    {
    }

    struct TSpan {
        int64_t start;
        int64_t at;
        bool operator<(const TSpan &o) const { return start != o.start ? start < o.start : at < o.at; }
    };

    // The signatures that could close data starting at p_nStart, in order.
    std::pair<const TSpan *, const TSpan *> At(int64_t p_nStart)
    {
        if (!f_bBuilt)
            Build();
        const auto range = std::equal_range(f_Spans.data(), f_Spans.data() + f_Spans.size(), TSpan{p_nStart, 0},
                                            [](const TSpan &a, const TSpan &b) { return a.start < b.start; });
        return {range.first, range.second};
    }

    int64_t Count() const { return int64_t(f_Spans.size()); }

private:
    void Build()
    {
        f_bBuilt = true;
        const int64_t size = f_Stream.Size();
        constexpr int32_t BLOCK = 65536;
        constexpr int32_t TAIL = 20; // the signature and the sizes in their wide form
        std::vector<uint8_t> buf(size_t(BLOCK + TAIL));
        const auto keep = [this](int64_t p_nAt, uint64_t p_nPacked) {
            if (p_nPacked <= uint64_t(p_nAt - f_nFrom))
                f_Spans.push_back({p_nAt - int64_t(p_nPacked), p_nAt});
        };
        for (int64_t pos = f_nFrom; pos + 4 <= size; pos += BLOCK) {
            f_Poll();
            if (f_Stream.Seek(pos, soBeginning) != pos)
                break;
            const int32_t n = f_Stream.Read(buf.data(), int32_t(std::min<int64_t>(BLOCK + TAIL, size - pos)));
            const int32_t ends = std::min(n - 3, BLOCK);
            for (int32_t i = 0; i < ends; ++i) {
                // Only the places of the signature's first byte are looked at.
                const auto *hit = static_cast<const uint8_t *>(
                    std::memchr(buf.data() + i, SIG_DESCRIPTOR & 0xFF, size_t(ends - i)));
                if (!hit)
                    break;
                i = int32_t(hit - buf.data());
                if (LittleEndianAt(hit, 4) != SIG_DESCRIPTOR)
                    continue;
                const int64_t at = pos + i;
                // After the signature: the CRC, then the compressed size.
                if (i + 12 <= n)
                    keep(at, LittleEndianAt(buf.data() + i + 8, 4));
                if (i + 16 <= n) {
                    const uint64_t wide = LittleEndianAt(buf.data() + i + 8, 8);
                    if (wide > 0xFFFFFFFFu)
                        keep(at, wide);
                }
            }
        }
        std::sort(f_Spans.begin(), f_Spans.end());
    }

    TStream &f_Stream;
    const int64_t f_nFrom;
    std::function<void()> f_Poll;
    bool f_bBuilt = false;
    std::vector<TSpan> f_Spans;
};

// Finds where the entries with a data descriptor end during one scan.
// Deflate data is inflated to where its last block ends, whatever it
// inflates to: deflate itself bounds the output of each input byte, so
// inflating each byte of the archive once keeps the scan in proportion to
// it. Only inflating bytes again is bounded, by a budget for the whole scan
// (the archive's size and 1 MiB more): an entry whose data does not end
// where it should runs on over the entries after it, and with every entry
// doing so the scan would take time of the square of the archive's size.
// Real entries inflate bytes again only after such an entry; once the
// budget is spent, an entry whose data starts in bytes inflated before is
// found by its descriptor's signature alone, while one past them is still
// inflated. Reads start small and grow, so that a small entry costs little.
class TEntryEndFinder
{
public:
    TEntryEndFinder(TStream &p_Stream, int64_t p_nFrom, TZipReader::TScanWork &v_Work, std::function<void()> p_Poll)
        : f_Stream(p_Stream), f_Index(p_Stream, p_nFrom, p_Poll), f_Work(v_Work), f_Poll(std::move(p_Poll))
    {
        f_nAgainLeft = std::max<int64_t>(p_Stream.Size() - p_nFrom, 0) + (int64_t(1) << 20);
        f_nWalkLeft = std::max<int64_t>(p_Stream.Size() - p_nFrom, 0) / local_file_header::SIZE + 4096;
        f_nNearEndLeft = f_nAgainLeft;
        f_nTransferLeft = 2 * std::max<int64_t>(p_Stream.Size() - p_nFrom, 0) + (int64_t(1) << 20);
        f_nTriesLeft = std::max<int64_t>(p_Stream.Size() - p_nFrom, 0) / 4 + 65536;
    }

    ~TEntryEndFinder()
    {
        if (f_bInflating)
            inflateEnd(&f_Zs);
    }

    TEntryEndFinder(const TEntryEndFinder &) = delete;
    TEntryEndFinder &operator=(const TEntryEndFinder &) = delete;

    // Where the entry whose data starts at p_nDataStart ends: the
    // descriptor after its data gives it its size and CRC. -1 when no such
    // end is found. One header may be looked at from many entries' claims,
    // and its descriptors may be anywhere after it: what they show is found
    // once for each header.
    int64_t EntryEnd(TZipHeaderInfo &e, int64_t p_nDataStart)
    {
        const int64_t header = int64_t(e.relative_offset());
        if (const auto known = f_Described.find(header); known != f_Described.end()) {
            if (known->second.end >= 0) {
                e.Setcrc32(known->second.crc);
                e.Setcompressed_size(known->second.packed);
                e.Setuncompressed_size(known->second.unpacked);
            }
            return known->second.end;
        }
        const int64_t end = DescribedEnd(e, p_nDataStart);
        f_Described.emplace(header, TDescribed{end, e.crc32(), e.compressed_size(), e.uncompressed_size()});
        return end;
    }

private:
    int64_t DescribedEnd(TZipHeaderInfo &e, int64_t p_nDataStart)
    {
        int64_t unpacked = -1;
        if (e.compression_method() == 8 && !e.Encrypted()) {
            // Deflate data ends where its last block ends; the descriptor
            // after it need not have its signature.
            int64_t inflated = 0;
            uint32_t crc = 0;
            const int64_t end = InflatedEnd(p_nDataStart, inflated, crc);
            if (end >= 0 && SpendTry()) {
                const int64_t next = TakeDescriptor(f_Stream, e, end, end - p_nDataStart, inflated, crc);
                if (next >= 0)
                    return next;
                unpacked = inflated;
            }
        }
        // Other data (stored, encrypted, other methods, deflate data not
        // inflated to its end) ends at a descriptor signature whose
        // compressed size is the distance to it; stored data has the same
        // size unpacked.
        const bool stored = e.compression_method() == 0 && !e.Encrypted();
        // Sizes the header states all the same (a writer that streams the
        // CRC alone): a descriptor without its signature where they end,
        // repeating them, with a record or the end of the file after it.
        const uint64_t stated = e.compressed_size();
        const int64_t room = f_Stream.Size() - p_nDataStart;
        if (stated != 0 && room >= 0 && stated <= uint64_t(room) && SpendTry()) {
            const int64_t at = p_nDataStart + int64_t(stated);
            const int64_t statedUnpacked = stored ? int64_t(stated)
                : e.uncompressed_size() != 0 ? int64_t(e.uncompressed_size()) : unpacked;
            const int64_t next = TakeDescriptor(f_Stream, e, at, int64_t(stated), statedUnpacked,
                                                e.crc32() != 0 ? int64_t(e.crc32()) : -1, true);
            if (next >= 0)
                return next;
        }
        const auto [first, last] = f_Index.At(p_nDataStart);
        for (auto it = first; it != last && SpendTry(); ++it) {
            const int64_t at = it->at;
            const int64_t next
                = TakeDescriptor(f_Stream, e, at, at - p_nDataStart, stored ? at - p_nDataStart : unpacked);
            if (next >= 0)
                return next;
        }
        return -1;
    }

public:
    // Where the entry whose data starts at p_nDataStart ends, from
    // evidence only, strongest first: its stated sizes where a record or
    // the end of the file stands after them and the sizes agree with each
    // other and with the CRC; a descriptor that agrees with the data; the
    // end of its deflate stream; for stored data, the first length whose
    // CRC is the stated one. -1 when nothing shows where it ends. The
    // entry's own sizes are left as stated (a descriptor's excepted): the
    // evidence says where the next entry starts, not that this one reads.
    int64_t EvidencedEnd(TZipHeaderInfo &e, int64_t p_nDataStart)
    {
        if (e.HasDescriptor())
            return EntryEnd(e, p_nDataStart);
        const int64_t size = f_Stream.Size();
        const uint64_t packed = e.compressed_size();
        const bool fits = p_nDataStart <= size && packed <= uint64_t(size - p_nDataStart);
        const bool recordAtStatedEnd = fits && RecordOrEndAt(f_Stream, p_nDataStart + int64_t(packed));
        if (recordAtStatedEnd && SizesAgree(e))
            return p_nDataStart + int64_t(packed);
        // An empty entry whose compressed size alone is damaged: nothing
        // unpacked, a CRC of 0, and a record where its data would start.
        if (!recordAtStatedEnd && e.uncompressed_size() == 0 && e.crc32() == 0
            && RecordOrEndAt(f_Stream, p_nDataStart))
            return p_nDataStart;
        if (e.Encrypted())
            return -1;
        if (e.compression_method() == 8) {
            // A stream that ends neither where a record stands nor with the
            // stated size and CRC is bytes that happened to inflate (a
            // header whose lengths moved its data start, data a transfer
            // changed): it shows nothing.
            int64_t inflated = 0;
            uint32_t crc = 0;
            const int64_t end = InflatedEnd(p_nDataStart, inflated, crc);
            if (end >= 0 && !RecordOrEndAt(f_Stream, end)
                && (crc != e.crc32() || uint64_t(inflated) != e.uncompressed_size()))
                return -1;
            return end;
        }
        if (e.compression_method() != 0)
            return -1;
        // A CRC of 0 shows an empty entry only where its sizes say so too:
        // on data the sizes say is there, it is a placeholder as often as
        // not, and the data is looked for as any other.
        if (e.crc32() == 0 && e.compressed_size() == 0 && e.uncompressed_size() == 0)
            return p_nDataStart;
        return StoredEnd(p_nDataStart, e.crc32());
    }

    // Whether the entry's data, moved whole by a name or extra length
    // that is wrong, ends at p_nEnd: the stated compressed size before it
    // holds stored data of the stated CRC, or deflate data that ends there
    // and inflates to the stated size and CRC. Reads take from the budget
    // of SpendNearEnd.
    bool MovedDataEndsAt(const TZipHeaderInfo &e, int64_t p_nEarliest, int64_t p_nEnd)
    {
        const uint64_t packed = e.compressed_size();
        if (e.Encrypted() || packed == 0 || p_nEnd < p_nEarliest || packed > uint64_t(p_nEnd - p_nEarliest)
            || !SpendNearEnd(int64_t(packed)))
            return false;
        const int64_t start = p_nEnd - int64_t(packed);
        if (e.compression_method() == 8) {
            int64_t inflated = 0;
            uint32_t crc = 0;
            return InflatedEnd(start, inflated, crc) == p_nEnd && crc == e.crc32()
                && uint64_t(inflated) == e.uncompressed_size();
        }
        if (e.compression_method() != 0 || e.uncompressed_size() != packed)
            return false;
        constexpr int32_t BLOCK = 65536;
        f_In.resize(std::max<size_t>(f_In.size(), BLOCK));
        uint32_t crc = 0;
        for (int64_t pos = start; pos < p_nEnd;) {
            f_Poll();
            const int32_t want = int32_t(std::min<int64_t>(BLOCK, p_nEnd - pos));
            if (f_Stream.Seek(pos, soBeginning) != pos || f_Stream.Read(f_In.data(), want) != want)
                return false;
            UpdateCrc32(crc, f_In.data(), want);
            f_Work.crcIn += want;
            pos += want;
        }
        return crc == e.crc32();
    }

    int64_t IndexEntries() const { return f_Index.Count(); }

    // Where the archive's own directory starts and its end record stands,
    // when an end record closes the file; a walk over entries that stops
    // there has reached the archive's end.
    void SetArchiveDirectory(int64_t p_nStart, int64_t p_nEndRecord)
    {
        f_nDirectory = p_nStart;
        f_nEndRecord = p_nEndRecord;
    }
    bool IsArchiveDirectory(int64_t p_nAt) const
    {
        return p_nAt >= 0 && (p_nAt == f_nDirectory || p_nAt == f_nEndRecord);
    }
    int64_t ArchiveDirectory() const { return f_nDirectory; }
    int64_t ArchiveEndRecord() const { return f_nEndRecord; }

    // Where the zeros that run to the end of the file start (a directory
    // and end record zeroed, a file padded after a cut); the file's size
    // where it ends in another byte. Read backwards once, in blocks.
    int64_t ZerosToEnd()
    {
        if (f_nZerosFrom >= 0)
            return f_nZerosFrom;
        constexpr int32_t BLOCK = 65536;
        std::vector<uint8_t> buf(BLOCK);
        int64_t at = f_Stream.Size();
        while (at > 0) {
            f_Poll();
            const int32_t want = int32_t(std::min<int64_t>(BLOCK, at));
            if (f_Stream.Seek(at - want, soBeginning) != at - want || f_Stream.Read(buf.data(), want) != want)
                break;
            int32_t i = want;
            while (i > 0 && buf[size_t(i - 1)] == 0)
                --i;
            at -= want - i;
            if (i > 0)
                break;
        }
        f_nZerosFrom = at;
        return at;
    }

    // Takes a step from what walks over entries may take in one scan: as
    // many steps as the archive has room for local headers, and a few
    // more. False once they are spent.
    bool SpendWalk() { return --f_nWalkLeft >= 0 && SpendTry(); }

    // Takes a try (a descriptor, or a header looked at in search of where
    // entries go on) from what one scan may try: one for every four bytes
    // of the archive, and a few more. Descriptors that close one data start
    // may be anywhere after it, and one header may be looked at from many
    // entries' claims: without this, crafted input costs the square of its
    // size. False once they are spent.
    bool SpendTry()
    {
        ++f_Work.tries;
        return --f_nTriesLeft >= 0;
    }

    // Takes p_nBytes from what may be read before the stated ends of
    // entries whose end nothing shows, in search of a header that a length
    // too large moved the end past: the archive's size and 1 MiB more for
    // one scan. False once that is spent.
    bool SpendNearEnd(int64_t p_nBytes) { return SpendSearch(f_nNearEndLeft, p_nBytes); }

    // Takes p_nBytes from what may be read to undo a text-mode transfer:
    // headers read back without the CRs it put in, and archives held in
    // stored data read to their end records. Twice the archive's size and
    // 1 MiB more for one scan, apart from the looks near stated ends, which
    // the walks over entries whose data a transfer made longer may spend
    // before the headers after them are looked at. False once it is spent.
    bool SpendTransferLook(int64_t p_nBytes) { return SpendSearch(f_nTransferLeft, p_nBytes); }

private:
    // Takes p_nBytes from one of the budgets of bytes searched, counted in
    // the scan's work too. False once that budget is spent.
    bool SpendSearch(int64_t &v_nLeft, int64_t p_nBytes)
    {
        if (p_nBytes > v_nLeft)
            return false;
        v_nLeft -= p_nBytes;
        f_Work.searched += p_nBytes;
        return true;
    }

    // Reads up to p_nWant bytes at p_nPos into f_In: bytes looked at
    // before (those before p_nSeen) as far as the budget for them goes,
    // and never together with new ones. 0 when nothing more may be read.
    int32_t ReadSpan(int64_t p_nPos, int64_t p_nWant, int64_t p_nSeen)
    {
        int64_t want = std::min(p_nWant, f_Stream.Size() - p_nPos);
        if (p_nPos < p_nSeen)
            want = std::min({want, p_nSeen - p_nPos, f_nAgainLeft});
        if (want <= 0 || f_Stream.Seek(p_nPos, soBeginning) != p_nPos)
            return 0;
        return std::max(f_Stream.Read(f_In.data(), int32_t(want)), 0);
    }

    // Sizes that can be those of the entry: stored data is as long packed
    // as unpacked, nothing unpacked has CRC 0, and data of no length
    // unpacks to nothing.
    static bool SizesAgree(const TZipHeaderInfo &e)
    {
        if (e.uncompressed_size() == 0 && e.crc32() != 0)
            return false;
        if (e.compressed_size() == 0 && e.uncompressed_size() != 0)
            return false;
        return e.Encrypted() || e.compression_method() != 0 || e.compressed_size() == e.uncompressed_size();
    }

    // Where stored data starting at p_nDataStart ends: the first length
    // of one byte or more whose CRC is p_nCrc, looked for up to the end of
    // the file; -1 when none has it. Bytes looked at before for another
    // entry take from the same budget as inflating again.
    int64_t StoredEnd(int64_t p_nDataStart, uint32_t p_nCrc)
    {
        constexpr int32_t BLOCK = 65536;
        const z_crc_t *table = get_crc_table();
        const int64_t seen = f_nCrcTo;
        const int64_t size = f_Stream.Size();
        const uint32_t want = ~p_nCrc;
        uint32_t c = 0xFFFFFFFFu;
        f_In.resize(std::max<size_t>(f_In.size(), BLOCK));
        int64_t pos = p_nDataStart;
        int64_t found = -1;
        while (pos < size && found < 0) {
            f_Poll();
            const bool again = pos < seen;
            const int32_t n = ReadSpan(pos, BLOCK, seen);
            if (n <= 0)
                break;
            for (int32_t i = 0; i < n; ++i) {
                c = uint32_t(table[(c ^ f_In[size_t(i)]) & 0xFF]) ^ (c >> 8);
                if (c == want) {
                    found = pos + i + 1;
                    break;
                }
            }
            const int64_t done = found >= 0 ? found - pos : n;
            if (again)
                f_nAgainLeft -= done;
            f_Work.crcIn += done;
            pos += done;
        }
        f_nCrcTo = std::max(f_nCrcTo, pos);
        return found;
    }

    // Where the deflate data starting at p_nDataStart ends, with the size
    // and CRC it inflates to; -1 when it does not end before the end of the
    // file, or runs on in bytes inflated before beyond the budget.
    int64_t InflatedEnd(int64_t p_nDataStart, int64_t &v_nUnpacked, uint32_t &v_nCrc)
    {
        constexpr int32_t FIRST_READ = 1024;
        constexpr int32_t BLOCK = 65536;
        if (!f_bInflating) {
            if (inflateInit2(&f_Zs, -MAX_WBITS) != Z_OK)
                return -1;
            f_bInflating = true;
            f_In.resize(BLOCK);
            f_Out.resize(BLOCK);
        } else if (inflateReset(&f_Zs) != Z_OK) {
            return -1;
        }
        // Bytes before `seen` were inflated before: reads stop there, so
        // each read is of such bytes only or of new ones only.
        const int64_t seen = f_nInflatedTo;
        int64_t pos = p_nDataStart;
        int32_t read = FIRST_READ;
        bool again = false;
        uint32_t crc = 0;
        int rc = Z_OK;
        f_Zs.avail_in = 0;
        while (rc != Z_STREAM_END) {
            f_Poll();
            if (f_Zs.avail_in == 0) {
                again = pos < seen;
                const int32_t n = ReadSpan(pos, read, seen);
                if (n <= 0)
                    break;
                read = std::min(read * 2, BLOCK);
                pos += n;
                f_Zs.next_in = f_In.data();
                f_Zs.avail_in = uInt(n);
            }
            const uInt before = f_Zs.avail_in;
            f_Zs.next_out = f_Out.data();
            f_Zs.avail_out = uInt(BLOCK);
            rc = inflate(&f_Zs, Z_NO_FLUSH);
            const int64_t consumed = int64_t(before - f_Zs.avail_in);
            const int64_t produced = BLOCK - int64_t(f_Zs.avail_out);
            if (again)
                f_nAgainLeft -= consumed;
            f_Work.inflatedIn += consumed;
            f_Work.inflatedOut += produced;
            UpdateCrc32(crc, f_Out.data(), produced);
            if (rc != Z_OK && rc != Z_STREAM_END)
                break;
        }
        f_nInflatedTo = std::max(f_nInflatedTo, p_nDataStart + int64_t(f_Zs.total_in));
        if (rc != Z_STREAM_END)
            return -1;
        v_nUnpacked = int64_t(f_Zs.total_out);
        v_nCrc = crc;
        return p_nDataStart + int64_t(f_Zs.total_in);
    }

    TStream &f_Stream;
    TDescriptorIndex f_Index;
    TZipReader::TScanWork &f_Work;
    std::function<void()> f_Poll;
    // What inflating bytes again may still take, and where the bytes
    // inflated so far end.
    int64_t f_nAgainLeft = 0;
    int64_t f_nInflatedTo = 0;
    // Where the stored data looked at for its CRC so far ends.
    int64_t f_nCrcTo = 0;
    int64_t f_nWalkLeft = 0;
    int64_t f_nNearEndLeft = 0;
    int64_t f_nTransferLeft = 0;
    int64_t f_nTriesLeft = 0;
    // What the descriptors of each header looked at showed, by the
    // header's offset.
    struct TDescribed {
        int64_t end;
        uint32_t crc;
        uint64_t packed;
        uint64_t unpacked;
    };
    std::unordered_map<int64_t, TDescribed> f_Described;
    int64_t f_nDirectory = -1;
    int64_t f_nEndRecord = -1;
    int64_t f_nZerosFrom = -1;
    z_stream f_Zs{};
    bool f_bInflating = false;
    std::vector<uint8_t> f_In;
    std::vector<uint8_t> f_Out;
};

// Where data of p_nPacked bytes from p_nDataStart ends, the end of the
// file at the most.
int64_t StatedEnd(uint64_t p_nPacked, int64_t p_nDataStart, int64_t p_nSize)
{
    const uint64_t left = uint64_t(std::max<int64_t>(p_nSize - p_nDataStart, 0));
    return p_nDataStart + int64_t(std::min<uint64_t>(p_nPacked, left));
}

// Whether the entries that follow on from the local header at p_nFrom,
// each to its end as the scan finds it (its stated size where nothing shows
// it), run past p_nTarget to anything but a directory (another local
// header, the end of the file, the bytes left of a damaged directory), or
// up to the archive's own directory. An archive stored in an entry stops at
// its own directory, inside the entry or just after the target. With
// p_bPastIsEnough, running past p_nTarget to anything reaches it; with
// p_bAnyDirectory, stopping at any directory's record does. Walks take
// from one budget for the scan; once it is spent, none reaches.
bool EntriesReach(TStream &S, TEntryEndFinder &v_Ends, int64_t p_nFrom, int64_t p_nTarget,
                  const std::function<void()> &p_Poll, bool p_bPastIsEnough = false, bool p_bAnyDirectory = false)
{
    const int64_t size = S.Size();
    TZipHeaderInfo probe;
    int64_t at = p_nFrom;
    for (;;) {
        p_Poll();
        const bool local = S.Seek(at, soBeginning) == at && probe.ReadLocalFromStream(S);
        if (at >= p_nTarget)
            return p_bPastIsEnough || local || at == size || !IsDirectoryRecord(SignatureAt(S, at)) || v_Ends.IsArchiveDirectory(at);
        if (!local)
            return v_Ends.IsArchiveDirectory(at) || (p_bAnyDirectory && IsDirectoryRecord(SignatureAt(S, at)));
        const int64_t dataStart = S.Position() + probe.Lextra_field_length();
        const int64_t end = v_Ends.EvidencedEnd(probe, dataStart);
        const int64_t next = end >= 0 ? end : StatedEnd(probe.compressed_size(), dataStart, size);
        if (!v_Ends.SpendWalk())
            return false;
        at = next;
    }
}

// Where entries go on after one whose end nothing shows, with its data at
// p_nDataStart and its stated size ending at p_nClaimed: the first local
// header after its data start (p_NextLocal finds it), unless that header
// stands inside the data the entry claims and either starts the data or
// begins entries that stop before the claim does. Those are an archive
// stored in the entry (or bytes of its data that look like one): the first
// local header after the claim is taken.
int64_t NextOutsideClaim(TStream &S, TEntryEndFinder &v_Ends, int64_t p_nDataStart, int64_t p_nClaimed,
                         const std::function<int64_t(int64_t)> &p_NextLocal, const std::function<void()> &p_Poll)
{
    const int64_t next = p_NextLocal(p_nDataStart);
    if (next < 0 || next >= p_nClaimed || (next > p_nDataStart && EntriesReach(S, v_Ends, next, p_nClaimed, p_Poll)))
        return next;
    return p_NextLocal(p_nClaimed);
}

// What a local header whose entry's end nothing shows states of its data:
// where it starts (-1 where nothing is stated) and how long it is, and how
// far a name or extra length that is wrong may have moved both.
struct TClaim {
    int64_t start = -1;
    uint64_t packed = 0;
    // Back by up to the two lengths as read (one moved larger); forward by
    // as much (one moved smaller), and where the name length reads 0, by as
    // long as the name that is there may be.
    int64_t before = 0;
    int64_t after = 0;

    // The claim of a header whose name or extra field runs past the end of
    // the file: the header shows nothing of its data, whose size counts
    // from the header's fixed part.
    TClaim FromFixedPart() const { return {start - before, packed, 0, before}; }
};

TClaim ClaimOf(int64_t p_nStart, uint64_t p_nPacked, int64_t p_nNameLength, int64_t p_nExtraLength)
{
    constexpr int64_t HIDDEN_NAME = 1024;
    const int64_t lengths = p_nNameLength + p_nExtraLength;
    return {p_nStart, p_nPacked, lengths, lengths + (p_nNameLength == 0 ? HIDDEN_NAME : 0)};
}

// The claim of an entry read from its local header, whose data starts at
// p_nDataStart.
TClaim EntryClaim(const TZipHeaderInfo &e, int64_t p_nDataStart)
{
    return ClaimOf(p_nDataStart, e.compressed_size(), e.filename_length(), e.Lextra_field_length());
}

// Where entries go on after an entry whose end nothing shows.
// - Data stated to lie inside the file is passed over as NextOutsideClaim
//   says, with one exception first: a name or extra length that is too
//   large moves the data's start and its stated end alike, so the first
//   local header standing that close before the stated end whose entries
//   run on past it is the next entry's (an archive stored in the entry
//   ends at its own directory before it); the data before it, an archive
//   stored whole as often as not, is never searched. Where the entries
//   after it stop short (the directory lost, less after the entry than the
//   move), p_DataEndsAt(earliest start, header) tells whether the entry's
//   own data ends at that header.
// - A size that runs past the end of the file, further than such a move
//   explains, claims nothing (a stub's chance bytes, a copy cut inside a
//   header): the entries go on at the first local header after the data's
//   start, unless that header starts the data, an archive stored in an
//   entry the file was cut inside.
// - With p_bOpaque, the data can hold no archive one could see (it is
//   encrypted): past the end of the file it claims nothing even as the
//   archive's own, and the first local header after its start from which
//   the entries run to the end of the file or to a directory is the next
//   entry's.
int64_t NextAfterClaim(TStream &S, TEntryEndFinder &v_Ends, const TClaim &p_Claim, bool p_bOwn,
                       const std::function<int64_t(int64_t)> &p_NextLocal, const std::function<void()> &p_Poll,
                       const std::function<bool(int64_t, int64_t)> &p_DataEndsAt = {}, bool p_bOpaque = false)
{
    const int64_t size = S.Size();
    const int64_t start = p_Claim.start;
    const int64_t earliest = start - p_Claim.before;
    // The archive's own entry whose end nothing inside the file shows is
    // one cut by the end of the file: all that follows is its data, an
    // archive inside it wherever that starts. Only entries that run on from
    // the first header after its data start to the archive's own directory
    // show its size to be wrong instead.
    // Where the end record's sizes place the directory before that header,
    // they are wrong: the end record itself, closing the file, is what the
    // entries must reach.
    const auto cutByEnd = [&] {
        const int64_t next = p_NextLocal(start);
        int64_t directory = v_Ends.ArchiveDirectory();
        if (directory >= 0 && directory <= next)
            directory = v_Ends.ArchiveEndRecord();
        return next > start && directory > next && EntriesReach(S, v_Ends, next, directory, p_Poll) ? next : -1;
    };
    // The archive's own entry whose claim runs past the end of the file:
    // cut by it, unless its data is opaque. Each header tried takes a try,
    // and the walks from it take from the scan's budget for walks.
    const auto ownPastEnd = [&]() -> int64_t {
        if (!p_bOpaque)
            return cutByEnd();
        // Zeros to the end of the file (a directory and end record zeroed)
        // end the entries as the end of the file does.
        const int64_t end = v_Ends.ZerosToEnd();
        for (int64_t next = p_NextLocal(start); next >= 0 && v_Ends.SpendTry(); next = p_NextLocal(next + 1)) {
            if (EntriesReach(S, v_Ends, next, end, p_Poll, false, true))
                return next;
        }
        return -1;
    };
    if (start > size) {
        // A name or extra field that runs past the end of the file: the
        // entries go on after the header's fixed part. The archive's own
        // header's size still says how far its data reaches from there; an
        // archive stored in it ends before.
        const TClaim fixed = p_Claim.FromFixedPart();
        return p_bOwn ? NextOutsideClaim(S, v_Ends, fixed.start, StatedEnd(fixed.packed, fixed.start, size),
                                         p_NextLocal, p_Poll)
                      : p_NextLocal(fixed.start);
    }
    if (earliest > size || p_Claim.packed > uint64_t(size - earliest)) {
        if (p_bOwn)
            return ownPastEnd();
        const int64_t next = p_NextLocal(start);
        return next == start ? NextOutsideClaim(S, v_Ends, start, size, p_NextLocal, p_Poll) : next;
    }
    // Within a length's move of the file's end: the entry the file was cut
    // after, its data moved.
    const int64_t claimed = std::min(start + int64_t(p_Claim.packed), size);
    // Never before where the entry's own header ends.
    const int64_t from = std::max(claimed - p_Claim.before, earliest);
    const int64_t window = claimed - from;
    if (window > 0 && v_Ends.SpendNearEnd(window)) {
        const QByteArray near = ReadAt(S, from, int32_t(window + 5));
        const auto *bytes = reinterpret_cast<const uint8_t *>(near.constData());
        for (qsizetype i = 0; i + 6 <= near.size() && i < window; ++i) {
            if (LocalSignatureAt(bytes + i) && v_Ends.SpendTry()
                && (EntriesReach(S, v_Ends, from + i, claimed, p_Poll, true)
                    || (p_DataEndsAt && p_DataEndsAt(earliest, from + i))))
                return from + i;
        }
    }
    if (p_bOwn && claimed == size)
        return ownPastEnd();
    return NextOutsideClaim(S, v_Ends, start, claimed, p_NextLocal, p_Poll);
}

// Where an entry whose end nothing shows is taken to end in the walk over
// what may be an archive stored in an entry: at the local or central header
// nearest its stated end, looked for from MOVED_HEADER_NEAR before it
// (bytes lost) to as far after it as a transfer may have grown the data
// (every LF made CRLF: an eighth of it, at most 1 MiB) and
// MOVED_HEADER_NEAR more (bytes doubled). -1 where the stated size runs
// past the end of the file, no header stands there, or the scan's bytes for
// looks near stated ends are spent.
int64_t RecordNearStatedEnd(TStream &S, TEntryEndFinder &v_Ends, const TZipHeaderInfo &e, int64_t p_nDataStart)
{
    const int64_t size = S.Size();
    const uint64_t packed = e.compressed_size();
    if (p_nDataStart > size || packed > uint64_t(size - p_nDataStart))
        return -1;
    constexpr int64_t MOST_GROWN = int64_t(1) << 20;
    const int64_t stated = p_nDataStart + int64_t(packed);
    const int64_t from = std::max(stated - MOVED_HEADER_NEAR, p_nDataStart);
    const int64_t to = std::min(stated + std::min(int64_t(packed / 8), MOST_GROWN) + MOVED_HEADER_NEAR, size);
    if (to <= from || !v_Ends.SpendNearEnd(to - from))
        return -1;
    // A local header's check reads 6 bytes, a central signature 4.
    const QByteArray near = ReadAt(S, from, int32_t(to - from + 5));
    const auto *bytes = reinterpret_cast<const uint8_t *>(near.constData());
    const uint32_t central = ZipSignatures().Central;
    int64_t nearest = -1;
    for (qsizetype i = 0; i < to - from && i + 4 <= near.size(); ++i) {
        const bool record = (i + 6 <= near.size() && LocalSignatureAt(bytes + i))
            || uint32_t(LittleEndianAt(bytes + i, 4)) == central;
        if (!record)
            continue;
        const int64_t at = from + i;
        if (nearest < 0 || at - stated < stated - nearest)
            nearest = at;
        if (at >= stated)
            break;
    }
    return nearest;
}

// Where the entries go on when those found by a search at p_nAt, after the
// archive's own header whose data's end is unknown (or one a transfer
// garbled), are an archive stored whole in that entry: walked each to its
// shown end, or where nothing shows it to the record nearest its stated
// end, they stop at a directory whose end record is followed at once by a
// local header or a central one (an archive's end record is never followed
// by entries or a directory of its own), or that lists them alone, at
// their places less a distance (offsets counted from where they start; a
// few bytes more for each, where the LFs before it were made CRLF), by an
// end record other than the one closing the file. The entries go on at
// the first local header after that end record, or end at the directory.
// p_nAt itself where the entries are not such an archive. With
// p_bFollowedOnly, only an end record that the holder's next record
// follows shows one: an archive behind bytes in front also has offsets
// counted from where its entries start.
int64_t PastStoredArchive(TStream &S, TEntryEndFinder &v_Ends, int64_t p_nAt,
                          const std::function<int64_t(int64_t)> &p_NextLocal, const std::function<void()> &p_Poll,
                          bool p_bFollowedOnly = false)
{
    if (p_nAt < 0)
        return p_nAt;
    const TZipSignatures &sigs = ZipSignatures();
    TZipHeaderInfo probe;
    std::vector<int64_t> walked;
    int64_t at = p_nAt;
    while (S.Seek(at, soBeginning) == at && probe.ReadLocalFromStream(S)) {
        p_Poll();
        const int64_t dataStart = S.Position() + probe.Lextra_field_length();
        int64_t end = v_Ends.EvidencedEnd(probe, dataStart);
        if (end <= at)
            end = RecordNearStatedEnd(S, v_Ends, probe, dataStart);
        if (end <= at || !v_Ends.SpendWalk())
            return p_nAt;
        walked.push_back(at);
        at = end;
    }
    if (walked.empty())
        return p_nAt;
    // The directory's records, each by its own lengths.
    size_t listed = 0;
    bool inPlace = true;
    int64_t distance = 0;
    // How far past its place an entry stands, growing from entry to entry
    // where a transfer made the LFs before each CRLF.
    int64_t grown = 0;
    for (;;) {
        const QByteArray head = ReadAt(S, at, central_file_header::SIZE);
        const auto *d = reinterpret_cast<const uint8_t *>(head.constData());
        if (head.size() < end_of_central::SIZE || !v_Ends.SpendWalk())
            return p_nAt;
        const uint32_t sig = uint32_t(LittleEndianAt(d, 4));
        if (sig == sigs.Central && head.size() == central_file_header::SIZE) {
            central_file_header crec;
            crec.Decode(d);
            const int64_t offset = crec.relative_offset;
            if (listed == 0)
                distance = walked[0] - offset;
            const int64_t past = listed < walked.size() ? walked[listed] - offset - distance : -1;
            inPlace = inPlace && past >= grown && past <= MOVED_HEADER_NEAR;
            grown = std::max(grown, past);
            ++listed;
            at += central_file_header::SIZE + int64_t(crec.filename_length) + crec.extra_field_length
                + crec.file_comment_length;
        } else if (sig == sigs.Zip64End && head.size() >= 12 && LittleEndianAt(d + 4, 8) < uint64_t(S.Size())) {
            at += 12 + int64_t(LittleEndianAt(d + 4, 8));
        } else if (sig == sigs.Zip64Locator) {
            at += zip64_end_of_central_locator::SIZE;
        } else if (sig == sigs.End) {
            end_of_central erec;
            erec.Decode(d);
            const int64_t after = at + end_of_central::SIZE + int64_t(erec.zip_comment_length);
            // The holder's next local header (one a transfer garbled too),
            // or its directory where the archive was its last entry.
            const auto holderGoesOnAt = [&](int64_t p_nPos) {
                return LocalHeaderReadsAt(S, probe, p_nPos) || GarbledLocalHeaderAt(S, p_nPos)
                    || SignatureAt(S, p_nPos) == sigs.Central;
            };
            if (holderGoesOnAt(after))
                return after;
            // The entry that holds the archive may close with a descriptor
            // (a writer to a pipe) first.
            if (SignatureAt(S, after) == SIG_DESCRIPTOR) {
                for (const int64_t length : {16, 24}) {
                    if (holderGoesOnAt(after + length))
                        return after + length;
                }
            }

            // Listed alone, by offsets counted from where the entries start
            // (inside the entry), by an end record other than the one that
            // closes the file.
            return !p_bFollowedOnly && inPlace && listed == walked.size() && distance > 0
                    && !v_Ends.IsArchiveDirectory(at)
                ? p_NextLocal(after)
                : p_nAt;
        } else {
            return p_nAt;
        }
    }
}

// The same for an entry read from its local header. Sizes after the data,
// or a zip64 marker whose zip64 field is missing, claim nothing.
int64_t NextAfterUnshownEnd(TStream &S, TEntryEndFinder &v_Ends, const TZipHeaderInfo &e, int64_t p_nDataStart,
                            bool p_bOwn, const std::function<int64_t(int64_t)> &p_NextLocal,
                            const std::function<void()> &p_Poll)
{
    if (e.HasDescriptor() || e.SizeMissing()) {
        const int64_t fixedEnd = p_nDataStart - e.filename_length() - e.Lextra_field_length();
        const int64_t found = p_NextLocal(p_nDataStart > S.Size() ? fixedEnd : p_nDataStart);
        const int64_t past = p_bOwn ? PastStoredArchive(S, v_Ends, found, p_NextLocal, p_Poll) : found;
        // A stored entry whose data starts with a local header (an empty
        // one starts with its descriptor) holds an archive, a document or
        // a jar put there by a streaming writer; no descriptor after it
        // agrees with its data, so the file was cut inside it or its bytes
        // were changed: all that follows is its data, unless the entries
        // from that header reach the archive's own directory or the end
        // record that closes the file.
        if (past != found || found != p_nDataStart || !e.HasDescriptor() || e.compression_method() != 0)
            return past;
        // An empty entry's descriptor (signed, its CRC and sizes zero)
        // ending where the data as read starts, inside the extra field: the
        // extra field's length was damaged to take it in. The entry is
        // empty, and the header after it is the next entry's.
        const int64_t extraStart = p_nDataStart - e.Lextra_field_length();
        for (const int32_t length : {16, 24}) {
            const QByteArray descriptor = found - length >= extraStart ? ReadAt(S, found - length, length) : QByteArray();
            if (descriptor.size() == length && descriptor.startsWith(QByteArray("PK\x07\x08", 4))
                && descriptor.count('\0') == length - 4)
                return found;
        }
        int64_t directory = v_Ends.ArchiveDirectory();
        if (directory >= 0 && directory <= found)
            directory = v_Ends.ArchiveEndRecord();
        return directory > found && EntriesReach(S, v_Ends, found, directory, p_Poll) ? found : -1;
    }
    // Sizes that contradict each other (nothing unpacked, yet a CRC of
    // something: a header partly zeroed by a bad sector) show the header
    // damaged, and its claim is worth no more than a chance header's.
    const bool claims = p_bOwn && !(e.uncompressed_size() == 0 && e.crc32() != 0);
    const TClaim claim = EntryClaim(e, p_nDataStart);
    return NextAfterClaim(
        S, v_Ends, claim, claims, p_NextLocal, p_Poll,
        [&](int64_t p_nEarliest, int64_t p_nEnd) { return v_Ends.MovedDataEndsAt(e, p_nEarliest, p_nEnd); },
        e.Encrypted() || e.compression_method() == 99);
}

// What a local header at p_nAt that does not read states of its data:
// one whose signature alone is damaged (one byte of it; a plausible
// version after it), or one whose name and extra field, too long, run past
// the end of the file; nothing for anything else, or a header whose sizes
// follow its data. A header that stands in the file is read whole, its
// signature mended, so that sizes of 0xFFFFFFFF come from its zip64 field
// as they do for any other local header.
TClaim DamagedHeaderClaim(TStream &S, int64_t p_nAt)
{
    local_file_header lrec;
    const auto mended = MendedRecord(S, p_nAt, ZipSignatures().Local, 3, local_file_header::SIZE,
                                     [&lrec](const uint8_t *p_Head) {
                                         lrec.Decode(p_Head);
                                         return int64_t(lrec.filename_length) + lrec.extra_field_length;
                                     });
    if (!mended || lrec.version_needed_to_extract >> 8 >= 10 || (lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) != 0)
        return {};
    TZipHeaderInfo e;
    if (!e.ReadLocalFromStream(*mended) || e.SizeMissing())
        return {};
    return ClaimOf(p_nAt + mended->Size(), e.compressed_size(), lrec.filename_length, lrec.extra_field_length);
}

// What a header a text-mode transfer garbled states of stored data, read
// with its CRLFs made LF again: where its data starts in the file and its
// stated size (the data itself is longer by the LFs it held). Nothing where
// the header does not read so, its data is not stored, or the scan's bytes
// for undoing a transfer are spent.
TClaim GarbledHeaderClaim(TStream &S, TEntryEndFinder &v_Ends, int64_t p_nAt)
{
    // The fixed part as long as the transfer may have made it, then as much
    // more as its name and extra field may have become: a scan meets many
    // such headers, and reads no more of each than it needs.
    constexpr int64_t FIXED = local_file_header::SIZE * (MOST_CONVERSIONS + 1);
    int64_t want = std::min(FIXED, S.Size() - p_nAt);
    if (want < local_file_header::SIZE || !v_Ends.SpendTransferLook(want))
        return {};
    QByteArray raw = ReadAt(S, p_nAt, int32_t(want));
    const qsizetype crs = TransferCRs(raw, local_file_header::SIZE + MOST_CONVERSIONS * 2);
    // The header's own bytes, and how many raw bytes each length of them
    // took.
    std::vector<int32_t> rawAt;
    QByteArray own = WithoutTransferCRs(raw, crs, &rawAt);
    if (own.size() < local_file_header::SIZE)
        return {};
    local_file_header lrec;
    lrec.Decode(reinterpret_cast<const uint8_t *>(own.constData()));
    const qsizetype length = local_file_header::SIZE + lrec.filename_length + lrec.extra_field_length;
    if (lrec.compression_method != 0 || lrec.compressed_size == 0xFFFFFFFFu)
        return {};
    if (length > own.size()) {
        const int64_t more = std::min<int64_t>(int64_t(length) * (crs + 1), S.Size() - p_nAt);
        if (more <= want || !v_Ends.SpendTransferLook(more - want))
            return {};
        want = more;
        raw = ReadAt(S, p_nAt, int32_t(want));
        own = WithoutTransferCRs(raw, crs, &rawAt);
        if (length > own.size())
            return {};
    }
    return {p_nAt + rawAt[size_t(length)], lrec.compressed_size, 0, 0};
}

// Where the end record at p_nRecord, LFs in front of it since p_nStart,
// and its comment end, where its directory's offset and size place the
// start of its archive at p_nStart: the bytes between counted less the CRs
// a text-mode transfer put before each of those LFs (none where the copy
// was not converted, two for each where it was converted twice), the
// record itself read back as the transfer left it. -1 where they place it
// elsewhere.
int64_t EndOfArchiveFrom(TStream &S, int64_t p_nStart, int64_t p_nRecord, int64_t p_nLFs)
{
    constexpr int32_t LONGEST_RECORD = end_of_central::SIZE * (MOST_CONVERSIONS + 1);
    const QByteArray raw = ReadAt(S, p_nRecord, LONGEST_RECORD);
    for (qsizetype crs = 0; crs <= MOST_CONVERSIONS; ++crs) {
        std::vector<int32_t> rawAt;
        const QByteArray own = WithoutTransferCRs(raw, crs, &rawAt);
        if (own.size() < end_of_central::SIZE)
            continue;
        end_of_central erec;
        erec.Decode(reinterpret_cast<const uint8_t *>(own.constData()));
        if (erec.this_disk != 0 || erec.start_central_disk != 0 || erec.offset_central == 0xFFFFFFFFu
            || uint64_t(erec.offset_central) + erec.size_central + uint64_t(crs * p_nLFs) != uint64_t(p_nRecord - p_nStart))
            continue;
        // The comment after it, as long as the transfer made it.
        const int64_t fixedEnd = p_nRecord + rawAt[end_of_central::SIZE];
        if (erec.zip_comment_length == 0)
            return fixedEnd;
        const QByteArray comment = ReadAt(S, fixedEnd, int32_t(erec.zip_comment_length) * int32_t(crs + 1));
        const QByteArray back = WithoutTransferCRs(comment, crs, &rawAt);
        return fixedEnd + (back.size() >= erec.zip_comment_length ? rawAt[erec.zip_comment_length] : comment.size());
    }
    return -1;
}

// Where an archive held whole in stored data from p_nAt ends, whatever a
// transfer or damage did to the headers of its entries (which then do not
// walk to its end): past the first end record, other than the archive's
// own, that places its archive's start at p_nAt (EndOfArchiveFrom). An
// archive held inside that one is passed over, its end record placing its
// start further on. -1 where none does within what the scan may read.
int64_t HeldArchiveEnd(TStream &S, TEntryEndFinder &v_Ends, int64_t p_nAt, const std::function<void()> &p_Poll)
{
    // Blocks that start small and grow: the bytes read are in proportion
    // to the archive held.
    constexpr int32_t FIRST_BLOCK = 4096;
    constexpr int32_t BLOCK = 65536;
    const uint32_t endSig = ZipSignatures().End;
    const int64_t size = S.Size();
    std::vector<uint8_t> buf(BLOCK);
    // The LFs from p_nAt to where the bytes were looked at.
    int64_t lfs = 0;
    int32_t block = FIRST_BLOCK;
    for (int64_t pos = std::max<int64_t>(p_nAt, 0); pos + end_of_central::SIZE <= size;
         block = std::min(block * 2, BLOCK)) {
        p_Poll();
        const int32_t want = int32_t(std::min<int64_t>(block, size - pos));
        if (!v_Ends.SpendTransferLook(want) || ReadSpanAt(S, pos, buf.data(), want) != want)
            return -1;
        for (int32_t i = 0; i < want; ++i) {
            if (buf[size_t(i)] == '\n') {
                ++lfs;
            } else if (buf[size_t(i)] == uint8_t(endSig)
                       && (i + 4 <= want ? uint32_t(LittleEndianAt(buf.data() + i, 4)) == endSig
                                         : SignatureAt(S, pos + i) == endSig)
                       && !v_Ends.IsArchiveDirectory(pos + i) && v_Ends.SpendTry()) {
                if (const int64_t end = EndOfArchiveFrom(S, p_nAt, pos + i, lfs); end >= 0)
                    return end;
            }
        }
        pos += want;
    }
    return -1;
}

// Whether the local header at p_nAt, which reads, is one a text-mode
// transfer garbled: its fixed part or name holds a CR LF, and read with its
// CRLFs made LF again it names a whole printable name, where as it stands
// its name is empty or holds control characters. Its sizes are then any
// bytes, and claim nothing.
bool ReadsOtherwiseWithoutCR(TStream &S, TEntryEndFinder &v_Ends, int64_t p_nAt)
{
    constexpr int32_t LOOK = local_file_header::SIZE + 2 * 128;
    if (!ReadAt(S, p_nAt, local_file_header::SIZE).contains("\r\n") || !v_Ends.SpendTry()
        || !v_Ends.SpendTransferLook(LOOK))
        return false;
    const QByteArray raw = ReadAt(S, p_nAt, LOOK);
    const auto plainName = [](const QByteArray &p_Head) {
        if (p_Head.size() < local_file_header::SIZE)
            return false;
        local_file_header lrec;
        lrec.Decode(reinterpret_cast<const uint8_t *>(p_Head.constData()));
        const qsizetype n = lrec.filename_length;
        if (n == 0 || local_file_header::SIZE + n > p_Head.size())
            return false;
        for (qsizetype i = local_file_header::SIZE; i < local_file_header::SIZE + n; ++i) {
            if (uint8_t(p_Head[i]) < 0x20 || uint8_t(p_Head[i]) == 0x7F)
                return false;
        }
        return true;
    };
    if (plainName(raw))
        return false;
    return plainName(WithoutTransferCRs(raw, TransferCRs(raw, local_file_header::SIZE + MOST_CONVERSIONS * 2)));
}

// Whether an entry shown to end at p_nEnd makes the header there the
// archive's own. A header of nothing (no name, no data), as a program
// holds among its constants, shows nothing.
bool EndShowsOwnHeader(const TZipHeaderInfo &e, int64_t p_nDataStart, int64_t p_nEnd)
{
    return p_nEnd >= 0 && (e.filename_length() != 0 || p_nEnd > p_nDataStart);
}

// What a local header at p_nAt with its signature intact, whose name or
// extra field runs past the end of the file, states of its data: its size
// counts from the header's fixed part (NextAfterClaim). Nothing where its
// sizes follow the data or stand in a zip64 field.
TClaim FixedPartClaim(TStream &S, int64_t p_nAt)
{
    local_file_header lrec;
    if (!LocalFixedPartAt(S, p_nAt, lrec) || (lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) != 0 || lrec.compressed_size == 0xFFFFFFFFu)
        return {};
    const int64_t start = p_nAt + int64_t(local_file_header::SIZE) + lrec.filename_length + lrec.extra_field_length;
    return ClaimOf(start, lrec.compressed_size, lrec.filename_length, lrec.extra_field_length);
}

// Whether a local header at p_nAt with its signature intact, whose name or
// extra field runs past the end of the file, gives its sizes as zip64
// markers: its zip64 field unread, nothing bounds its data short of the end
// of the file.
bool SizeInUnreadZip64Field(TStream &S, int64_t p_nAt)
{
    local_file_header lrec;
    return LocalFixedPartAt(S, p_nAt, lrec) && (lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) == 0 && lrec.compressed_size == 0xFFFFFFFFu;
}

// Whether the scan would take the bytes at p_nAt for a local header: the
// signature and a version whose high byte is a plausible host.
bool PlausibleLocalAt(TStream &S, int64_t p_nAt)
{
    uint8_t head[6];
    return ReadSpanAt(S, p_nAt, head, 6) == 6 && LocalSignatureAt(head);
}

// The next place at or after p_nFrom where the four bytes of p_nSignature
// stand; -1 where none does. Only the places of its first byte are looked
// at, and every byte read counts as searched.
int64_t NextSignature(TStream &S, int64_t p_nFrom, uint32_t p_nSignature, TZipReader::TScanWork &v_Work,
                      const std::function<void()> &p_Poll)
{
    const uint8_t sig[4] = {uint8_t(p_nSignature), uint8_t(p_nSignature >> 8), uint8_t(p_nSignature >> 16),
                            uint8_t(p_nSignature >> 24)};
    return SearchForward(
        S, p_nFrom, 4, sig[0], [&sig](const uint8_t *p_At) { return std::memcmp(p_At, sig, 4) == 0; }, v_Work.searched,
        p_Poll);
}

// The local headers that what survives of the archive's own directory
// lists: its central headers read whole, even with the directory cut or its
// end record gone, from the one that lists the archive's first entry on,
// each of whose local header stands where it says with its name and CRC.
// Where bytes were lost or doubled before an entry (a transfer that dropped
// or repeated some, every LF made CRLF), every entry after it stands at one
// shift from its offset: the local header that agrees, looked for within a
// few KiB, gives the shift for the entries after it. Found once, when the
// scan first meets an entry whose end nothing shows; the bytes and headers
// it looks at take from the scan's budgets.
class TListedHeaders
{
public:
    TListedHeaders(TStream &p_Stream, TEntryEndFinder &v_Ends, int64_t p_nFirst, TZipReader::TScanWork &v_Work,
                   std::function<void()> p_Poll)
        : f_Stream(p_Stream), f_Ends(v_Ends), f_nFirst(p_nFirst), f_Work(v_Work), f_Poll(std::move(p_Poll))
    {
    }

    // The first listed local header after p_nAt; -1 where none is.
    int64_t FirstAfter(int64_t p_nAt)
    {
        if (!f_bFound)
            Find();
        const auto it = std::upper_bound(f_Listed.begin(), f_Listed.end(), p_nAt);
        return it == f_Listed.end() ? -1 : *it;
    }

    bool Lists(int64_t p_nAt)
    {
        if (!f_bFound)
            Find();
        return std::binary_search(f_Listed.begin(), f_Listed.end(), p_nAt);
    }

private:
    enum class TCentral { Whole, Not, Spent };

    // Reads the central header at p_nAt into v_Central where it is whole:
    // the next record of the directory (or the end of the file) stands where
    // its lengths end, v_nEnd. A header with a length damaged (a byte
    // doubled or lost in it) ends anywhere. Each header takes a try and its
    // lengths' bytes from the scan's budgets, as crafted input full of
    // central signatures would otherwise read each one's name: Spent once
    // they are. With p_nNameLength, a header whose name is of another
    // length is not read further: it cannot describe the local header
    // looked for.
    TCentral ReadCentral(int64_t p_nAt, TZipHeaderInfo &v_Central, int64_t &v_nEnd, int32_t p_nNameLength = -1)
    {
        uint8_t head[central_file_header::SIZE];
        if (!f_Ends.SpendTry())
            return TCentral::Spent;
        if (ReadSpanAt(f_Stream, p_nAt, head, central_file_header::SIZE) != central_file_header::SIZE)
            return TCentral::Not;
        central_file_header c;
        c.Decode(head);
        if (!f_Ends.SpendNearEnd(int64_t(c.filename_length) + c.extra_field_length))
            return TCentral::Spent;
        const int64_t size = f_Stream.Size();
        const int64_t end = p_nAt + central_file_header::SIZE + c.filename_length + c.extra_field_length
            + c.file_comment_length;
        if (c.Signature != ZipSignatures().Central || end > size
            || (p_nNameLength >= 0 && c.filename_length != p_nNameLength)
            || (end < size && !IsDirectoryRecord(SignatureAt(f_Stream, end))))
            return TCentral::Not;
        if (CentralHeaderAt(f_Stream, p_nAt, v_Central) < 0)
            return TCentral::Not;
        v_nEnd = end;
        return TCentral::Whole;
    }

    // Whether the local header at p_nAt, one the scan would take for a
    // header, is the one p_Central describes (LocalAgrees).
    bool Agrees(int64_t p_nAt, const TZipHeaderInfo &p_Central)
    {
        return f_Ends.SpendTry() && PlausibleLocalAt(f_Stream, p_nAt) && LocalAgrees(f_Stream, p_Central, p_nAt);
    }

    // The local header within MOVED_HEADER_NEAR bytes of p_nAt, after
    // p_nAfter, that agrees with p_Central; -1 where none does.
    // The bytes searched are taken from the scan's budget for looks near
    // ends, as many as the file holds of the reach.
    int64_t AgreeingNear(int64_t p_nAt, int64_t p_nAfter, const TZipHeaderInfo &p_Central)
    {
        return AgreeingLocalHeaderNear(
            f_Stream, p_nAt, p_nAfter,
            [this](int64_t p_nFrom, int64_t p_nTo) { return p_nTo > p_nFrom && f_Ends.SpendNearEnd(p_nTo - p_nFrom); },
            [&](int64_t p_nHeader) { return Agrees(p_nHeader, p_Central); });
    }

    // Where the central header's offset places its local header.
    static int64_t OffsetOf(const TZipHeaderInfo &p_Central, int64_t p_nSize)
    {
        return p_Central.relative_offset() > uint64_t(p_nSize) ? -1 : int64_t(p_Central.relative_offset());
    }

    void Find()
    {
        f_bFound = true;
        if (f_nFirst < 0)
            return;
        const uint32_t central = ZipSignatures().Central;
        const int64_t size = f_Stream.Size();
        // The directory starts at the first central header, after the
        // archive's first entry, that lists that entry: as its offset says
        // or, with bytes in front that the offsets do not count, at the
        // distance those bytes take.
        uint8_t first[local_file_header::SIZE];
        if (ReadSpanAt(f_Stream, f_nFirst, first, local_file_header::SIZE) != local_file_header::SIZE)
            return;
        local_file_header lrec;
        lrec.Decode(first);
        int64_t at = f_nFirst;
        int64_t end = -1;
        int64_t shift = 0;
        for (;;) {
            at = NextSignature(f_Stream, at + 1, central, f_Work, f_Poll);
            if (at < 0)
                return;
            TZipHeaderInfo c;
            const TCentral read = ReadCentral(at, c, end, lrec.filename_length);
            if (read == TCentral::Spent)
                return;
            const int64_t offset = OffsetOf(c, size);
            if (read == TCentral::Whole && offset >= 0 && offset <= f_nFirst && f_Ends.SpendWalk()
                && Agrees(f_nFirst, c)) {
                shift = f_nFirst - offset;
                break;
            }
        }
        f_Listed.push_back(f_nFirst);
        // The headers after it, each where the one before ends or, past
        // one that does not read, at the next central signature.
        at = end;
        while (at >= 0 && at < size && f_Ends.SpendWalk()) {
            f_Poll();
            TZipHeaderInfo c;
            const TCentral read = ReadCentral(at, c, end);
            if (read == TCentral::Spent)
                break;
            if (read == TCentral::Not) {
                const uint32_t sig = SignatureAt(f_Stream, at);
                if (sig == ZipSignatures().End || sig == ZipSignatures().Zip64End)
                    break;
                at = NextSignature(f_Stream, at + 1, central, f_Work, f_Poll);
                continue;
            }
            const int64_t after = f_Listed.back() + local_file_header::SIZE;
            const int64_t offset = OffsetOf(c, size);
            const int64_t listed = offset < 0 ? -1 : offset + shift;
            if (listed >= after && listed < size && Agrees(listed, c)) {
                f_Listed.push_back(listed);
            } else if (listed >= 0) {
                const int64_t moved = AgreeingNear(listed, after, c);
                if (moved >= 0) {
                    shift = moved - offset;
                    f_Listed.push_back(moved);
                }
            }
            at = end;
        }
    }

    TStream &f_Stream;
    TEntryEndFinder &f_Ends;
    const int64_t f_nFirst;
    TZipReader::TScanWork &f_Work;
    std::function<void()> f_Poll;
    bool f_bFound = false;
    std::vector<int64_t> f_Listed;
};

// Whether a local header at p_nAt is whole as a writer makes one, not a
// program's constant that happens to hold the signature: a version of 1.0
// to 6.3, no flag a writer leaves clear, a method readers know, a date that
// is one (or none), and a name of 1 to 1,024 printable characters, with its
// extra field, inside the file.
bool WholeLocalHeaderAt(TStream &S, int64_t p_nAt)
{
    local_file_header lrec;
    // A host the scan takes for plausible (LocalSignatureAt).
    if (!LocalFixedPartAt(S, p_nAt, lrec) || lrec.version_needed_to_extract >> 8 >= 10)
        return false;
    constexpr uint16_t WRITTEN_FLAGS = 0x287F;
    constexpr uint16_t METHODS[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 12, 14, 93, 95, 98, 99};
    const uint8_t version = uint8_t(lrec.version_needed_to_extract & 0xFF);
    const uint32_t month = (lrec.last_mod_file_date_time >> 21) & 0x0F;
    const uint32_t day = (lrec.last_mod_file_date_time >> 16) & 0x1F;
    if (version < 10 || version > 63 || (lrec.general_purpose_bit_flag & ~WRITTEN_FLAGS) != 0
        || std::find(std::begin(METHODS), std::end(METHODS), lrec.compression_method) == std::end(METHODS)
        || (lrec.last_mod_file_date_time != 0 && (month < 1 || month > 12 || day < 1))
        || lrec.filename_length < 1 || lrec.filename_length > 1024)
        return false;
    const QByteArray rest = ReadAt(S, p_nAt + int64_t(local_file_header::SIZE),
                                   int32_t(lrec.filename_length) + lrec.extra_field_length);
    if (rest.size() != int32_t(lrec.filename_length) + lrec.extra_field_length)
        return false;
    const auto *b = reinterpret_cast<const uint8_t *>(rest.constData());
    for (int32_t i = 0; i < lrec.filename_length; ++i) {
        if (b[i] < 0x20 || b[i] == 0x7F)
            return false;
    }
    return true;
}

// Whether the local headers end at p_nAt: a directory or end record stands
// there, or too little of the file is left for a local header.
bool EndsLocalHeaders(TStream &S, int64_t p_nAt)
{
    uint8_t d[4];
    if (p_nAt + int64_t(local_file_header::SIZE) > S.Size())
        return true;
    if (S.Seek(p_nAt, soBeginning) != p_nAt || S.Read(d, 4) != 4)
        return true;
    return IsDirectoryRecord(uint32_t(LittleEndianAt(d, 4)));
}

// Where the scan over local headers starts (see ScanStart).
struct TScanStart {
    // The first header the scan reads; -1 where none stands.
    int64_t found = -1;
    // Whether that header is the archive's own first.
    bool atArchiveStart = false;
    // Whether an end record closes the file, and where the directory it
    // states starts (-1 where none does).
    bool endRecordCloses = false;
    int64_t archiveDirectory = -1;
};

// Where the scan over local headers starts, p_nFound being the first local
// header a search found. A header at the start of the file, or where the
// end record p_End, its directory lost, places the archive's first entry,
// is the archive's own with its signature damaged or not, whatever stands
// in front of it; so is one whose signature is whole at the start of the
// file, whatever its version (a transfer that made its LF a CRLF moved its
// fields).
TScanStart ScanStart(TStream &S, const TEndCentral &p_End, int64_t p_nFound)
{
    const int64_t size = S.Size();
    TScanStart start;
    start.found = p_nFound;
    if (start.found != 0 && (SignatureAt(S, 0) == ZipSignatures().Local || DamagedHeaderClaim(S, 0).start >= 0))
        start.found = 0;
    start.atArchiveStart = start.found == 0;
    start.endRecordCloses = p_End.ZipCommentPos() > 0 && p_End.ZipCommentPos() + p_End.zip_comment_length() == size;
    if (start.endRecordCloses) {
        const int64_t record = p_End.ZipCommentPos() - int64_t(end_of_central::SIZE);
        // The directory ends where the zip64 end record starts, when there
        // is one, else at this record.
        const int64_t directoryEnd = p_End.DirectoryEndPos() > 0 ? std::min(p_End.DirectoryEndPos(), record) : record;
        start.archiveDirectory = directoryEnd
            - int64_t(std::min<uint64_t>(p_End.size_central(), uint64_t(std::max<int64_t>(directoryEnd, 0))));
        const int64_t first
            = start.archiveDirectory - int64_t(std::min<uint64_t>(p_End.offset_central(), uint64_t(INT64_MAX / 2)));
        TZipHeaderInfo probe;
        if (first > 0 && (LocalHeaderReadsAt(S, probe, first) || DamagedHeaderClaim(S, first).start >= 0)) {
            start.found = first;
            start.atArchiveStart = true;
        }
    }
    return start;
}

// Where the archive's own entries start without an end record to place
// it: the archive behind bytes in front (a self-extractor's program or
// script) starts at the first header from p_nFound on that is whole, which
// a program's constant is not; -1 where none is among the first 4,096
// headers, or none stands. The headers before it are still read.
int64_t FirstWholeHeader(TStream &S, int64_t p_nFound, const std::function<int64_t(int64_t)> &p_NextLocal)
{
    constexpr int TRIES = 4096;
    int tries = 0;
    int64_t at = p_nFound;
    for (; at >= 0 && !WholeLocalHeaderAt(S, at) && tries < TRIES; ++tries)
        at = p_NextLocal(at + 1);
    return tries == TRIES ? -1 : at;
}

// Adds p_Entry to v_Files; false where the list holds an entry of its
// local header already.
bool AddEntry(TSortedZip &v_Files, std::unique_ptr<TZipHeaderInfo> &p_Entry)
{
    MakeRoomForOneMore(v_Files);
    try {
        v_Files.AddObject(p_Entry.get());
        p_Entry.release();
    } catch (const EDuplicateListError &) {
        return false;
    }
    return true;
}

// The walk of the scan over local headers: reads the entry at each header
// and finds where the entries go on after it, to the end of the entries.
class TLocalHeaderWalk
{
public:
    // p_nArchiveStart: where the archive's own entries start (-1 where
    // unknown); p_Listed: the local headers what survives of the
    // directory lists.
    TLocalHeaderWalk(TStream &S, TEntryEndFinder &v_Ends, TListedHeaders &v_Listed, int64_t p_nArchiveStart,
                     const TScanStart &p_Start, const std::function<int64_t(int64_t)> &p_NextLocal,
                     const std::function<void()> &p_Poll)
        : f_Stream(S), f_Ends(v_Ends), f_Listed(v_Listed), f_nArchiveStart(p_nArchiveStart), f_NextLocal(p_NextLocal),
          f_Poll(p_Poll), f_nSize(S.Size()), f_nNext(p_Start.found), f_nEnd(p_Start.found),
          f_bOwn(p_Start.atArchiveStart), f_nPassedFrom(p_Start.atArchiveStart ? -1 : 0), f_AfterGarbled(p_NextLocal)
    {
    }

    // Adds the entries read to v_Files, each made by p_NewEntry, and
    // returns where they end. p_GarbledOrNext(from, next) gives the first
    // header a text-mode transfer garbled from `from` up to `next`, or
    // `next` (TZipReader::GarbledOrNext).
    int64_t Walk(TSortedZip &v_Files, const std::function<std::unique_ptr<TZipHeaderInfo>()> &p_NewEntry,
                 const std::function<int64_t(int64_t, int64_t)> &p_GarbledOrNext)
    {
        while (f_nNext >= 0 && f_Stream.Seek(f_nNext, soBeginning) == f_nNext) {
            f_Poll();
            // The searches pass over a header a text-mode transfer garbled;
            // the entries go on at one in the bytes they passed over.
            f_nNext = p_GarbledOrNext(f_nPassedFrom, f_nNext);
            f_nPassedFrom = -1;
            if (f_nNext == f_nArchiveStart)
                f_bOwn = true;
            if (NothingStatedReads()) {
                PassHeaderStatingNothing();
                continue;
            }
            f_Stream.Seek(f_nNext, soBeginning);
            auto entry = p_NewEntry();
            if (!entry->ReadLocalFromStream(f_Stream)) {
                if (!PassHeaderThatDoesNotRead())
                    break;
                continue;
            }
            const int64_t dataStart = f_Stream.Position() + entry->Lextra_field_length();
            const int64_t last = GoOnAfterEntry(*entry, dataStart);
            if (!AddEntry(v_Files, entry))
                break;
            f_nEnd = std::min(std::max(f_nNext >= 0 ? f_nNext : last, dataStart), f_nSize);
        }
        return f_nEnd;
    }

private:
    // Whether nothing the header at f_nNext states can be read: its
    // signature whole but its version not one (a transfer that made an LF
    // CRLF moved its fields), the archive's first or one a transfer garbled
    // so, or one that reads only as any bytes where an LF in its fields
    // became CRLF.
    bool NothingStatedReads()
    {
        return (f_nNext == 0 && !PlausibleLocalAt(f_Stream, 0)) || GarbledLocalHeaderAt(f_Stream, f_nNext)
            || ReadsOtherwiseWithoutCR(f_Stream, f_Ends, f_nNext);
    }

    // Past a header that states nothing that reads: the entries go on at
    // the next header, past an archive stored in it. The header after a
    // garbled one, and where the entries go on past an archive stored from
    // it, are found once for garbled headers in a row.
    void PassHeaderStatingNothing()
    {
        const int64_t header = f_nNext;
        const int64_t found = f_AfterGarbled(header + local_file_header::SIZE);
        if (found != f_nGarbledFound) {
            f_nGarbledFound = found;
            f_nGarbledPast = PastStoredArchive(f_Stream, f_Ends, found, f_NextLocal, f_Poll);
        }
        f_nNext = f_nGarbledPast;
        f_bOwn = f_nNext != found;
        f_nPassedFrom = f_bOwn ? -1 : header + 1;
        if (f_nNext == found && found >= 0)
            PassArchiveHeldInGarbled(header, found);
        f_nSearchFrom = f_nNext + 1;
    }

    // Stored data that starts with a local header is an archive held whole
    // (a jar, a document), its entries garbled too, so that they may not
    // walk to its end: the entries go on at the first header past its
    // stated size (the transfer only made the data longer), past what is
    // left of that archive there. Its first header may be garbled as well
    // (an entry it stores): the header p_nFound after the garbled p_nHeader
    // is then one of its own, not the next of this archive.
    void PassArchiveHeldInGarbled(int64_t p_nHeader, int64_t p_nFound)
    {
        const TClaim claim = GarbledHeaderClaim(f_Stream, f_Ends, p_nHeader);
        if (claim.start == p_nFound
            || (claim.start >= 0 && claim.start < p_nFound && GarbledLocalHeaderAt(f_Stream, claim.start))) {
            // The archive's own end record shows where it ends best; a
            // writer to a pipe states no size at all.
            const int64_t held = HeldArchiveEnd(f_Stream, f_Ends, claim.start, f_Poll);
            const int64_t stated
                = held >= 0 ? held : claim.start + int64_t(std::min<uint64_t>(claim.packed, uint64_t(f_nSize)));
            const int64_t after = stated < f_nSize ? f_NextLocal(stated) : -1;
            f_nNext = PastStoredArchive(f_Stream, f_Ends, after, f_NextLocal, f_Poll);
            f_nPassedFrom = std::min(stated, f_nSize);
        }
    }

    // Past a header that does not read. The directory, the end record or
    // the end of the file ends the entries (false). Anything else (junk
    // after a descriptor, a size a little short in a local header) is
    // searched past for the next local header. Where what that search
    // finds does not read either, the next search starts past it, so the
    // scan ends.
    bool PassHeaderThatDoesNotRead()
    {
        if ((f_nSearchFrom < 0 && !f_bOwn) || EndsLocalHeaders(f_Stream, f_nNext))
            return false;
        // The archive's own header whose signature alone is damaged still
        // claims its data: an archive stored there is not searched as this
        // one's. One whose name or extra field runs past the end of the
        // file shows nothing of its data: the entries go on after its fixed
        // part.
        const TClaim claim = f_bOwn ? DamagedHeaderClaim(f_Stream, f_nNext) : TClaim();
        const bool intact = SignatureAt(f_Stream, f_nNext) == ZipSignatures().Local;
        const TClaim fixed = f_bOwn && intact && claim.start < 0 ? FixedPartClaim(f_Stream, f_nNext) : TClaim();
        const int64_t header = f_nNext;
        if (claim.start >= 0 || fixed.start >= 0) {
            // Its size still says how far its data reaches.
            f_nNext = NextAfterClaim(f_Stream, f_Ends, claim.start >= 0 ? claim : fixed, true, f_NextLocal, f_Poll);
            f_bOwn = false;
        } else {
            f_nPassedFrom = header + 1;
            const int64_t found
                = f_NextLocal(std::max(f_nSearchFrom, f_nNext + (intact ? local_file_header::SIZE : 1)));
            // What is found after the archive's own header may be an
            // archive stored in its entry.
            f_nNext = f_bOwn ? PastStoredArchive(f_Stream, f_Ends, found, f_NextLocal, f_Poll) : found;
            f_bOwn = f_nNext != found;
        }
        GoOnAsListed(header);
        f_nSearchFrom = f_nNext + 1;
        return true;
    }

    // Where the entries go on after the entry e read, whose data starts at
    // p_nDataStart; returns where they end if none follows it. An entry
    // whose end is shown is never searched inside: its data is often an
    // archive itself (.zip, .jar, .docx stored whole), whose headers are
    // not this archive's. Only an entry whose end nothing shows is, from
    // its data start on; past the header found there if that does not
    // read.
    int64_t GoOnAfterEntry(TZipHeaderInfo &e, int64_t p_nDataStart)
    {
        f_nNext = f_Ends.EvidencedEnd(e, p_nDataStart);
        // An end that its stated sizes do not give (where a deflate stream
        // or a CRC happens to end in bytes a damaged header points at) is
        // weaker than the directory: it runs no further than the next local
        // header the directory lists.
        if (f_nNext >= 0 && !e.HasDescriptor() && uint64_t(f_nNext - p_nDataStart) != e.compressed_size())
            f_nNext = NotPastListed(int64_t(e.relative_offset()), f_nNext);
        f_nSearchFrom = f_nNext;
        const bool wasOwn = f_bOwn;
        f_bOwn = EndShowsOwnHeader(e, p_nDataStart, f_nNext);
        return f_nNext < 0 ? GoOnAfterUnshownEnd(e, p_nDataStart, wasOwn) : f_nNext;
    }

    // Where the entries go on after the entry e, whose end nothing shows;
    // p_bOwn where its header is the archive's own. Returns where the
    // entries end if none follows it.
    int64_t GoOnAfterUnshownEnd(TZipHeaderInfo &e, int64_t p_nDataStart, bool p_bOwn)
    {
        // Size and CRC after the data (most writers leave the local
        // header's 0): without them the entry fails alone. Sizes in the
        // local header stay the entry's, as no better ones are known.
        if (e.HasDescriptor())
            e.SetDamage(edEndNotFound);
        const int64_t last = e.HasDescriptor() ? p_nDataStart : StatedEnd(e.compressed_size(), p_nDataStart, f_nSize);
        // The archive's own entry's data is its own up to its stated end.
        f_nPassedFrom = p_bOwn ? last : p_nDataStart;
        f_nNext = NextAfterUnshownEnd(f_Stream, f_Ends, e, p_nDataStart, p_bOwn, f_NextLocal, f_Poll);
        // Stored data that starts with a local header holds an archive:
        // where its end record shows it to end, neither the next entry nor
        // a header a transfer garbled stands before that, and the entry is
        // not one cut by the end of the file (a descriptor after data that
        // a transfer made longer does not agree).
        if (e.compression_method() == 0 && !e.Encrypted()
            && SignatureAt(f_Stream, p_nDataStart) == ZipSignatures().Local) {
            if (const int64_t held = HeldArchiveEnd(f_Stream, f_Ends, p_nDataStart, f_Poll); held >= 0) {
                if (f_nNext < held)
                    f_nNext = f_NextLocal(held);
                f_nPassedFrom = std::max(f_nPassedFrom, held);
            }
        }
        GoOnAsListed(int64_t(e.relative_offset()));
        f_nSearchFrom = f_nNext + 1;
        return last;
    }

    // What survives of the archive's own directory is evidence before any
    // claim: an entry whose end nothing shows runs no further than the
    // next local header it lists, nor a header in front past the archive's
    // first.
    int64_t NotPastListed(int64_t p_nHeader, int64_t p_nNext)
    {
        const int64_t first = p_nHeader < f_nArchiveStart ? f_nArchiveStart : f_Listed.FirstAfter(p_nHeader);
        return first >= 0 && (p_nNext < 0 || p_nNext > first) ? first : p_nNext;
    }

    // Where the entries go on after the header at p_nHeader, whose end
    // nothing shows, when its claim gave f_nNext: no further than a listed
    // header, which is the archive's own; and past a header the directory
    // does not list, before the next one it does, whose entries form an
    // archive of their own (one stored in an entry whose header a transfer
    // damaged).
    void GoOnAsListed(int64_t p_nHeader)
    {
        if (const int64_t bounded = NotPastListed(p_nHeader, f_nNext); bounded != f_nNext) {
            f_nNext = bounded;
            f_bOwn = true;
        } else if (f_nNext >= 0 && !f_Listed.Lists(f_nNext) && f_Listed.FirstAfter(p_nHeader) > f_nNext) {
            const int64_t past = PastStoredArchive(f_Stream, f_Ends, f_nNext, f_NextLocal, f_Poll);
            if (past != f_nNext) {
                f_nNext = NotPastListed(p_nHeader, past);
                f_bOwn = f_Listed.Lists(f_nNext);
            }
        }
    }

    TStream &f_Stream;
    TEntryEndFinder &f_Ends;
    TListedHeaders &f_Listed;
    const int64_t f_nArchiveStart;
    const std::function<int64_t(int64_t)> &f_NextLocal;
    const std::function<void()> &f_Poll;
    const int64_t f_nSize;
    // The header the walk reads next, and where the entries read end.
    int64_t f_nNext;
    int64_t f_nEnd;
    // Where to look for a local header when none stands where the last
    // entry ends; -1 before the first entry.
    int64_t f_nSearchFrom = -1;
    // Whether the header at f_nNext is the archive's own: the first, at the
    // start of the file or where the end record places it, or one where the
    // entry before is shown to end. One found by a search may be a chance
    // signature in a program in front or in bytes of a damaged entry.
    bool f_bOwn;
    // Where the bytes before f_nNext that a search passed over start; -1
    // where f_nNext is where the entry before is shown to end, or where the
    // end record places the archive's first entry.
    int64_t f_nPassedFrom;
    // The header after a garbled one, and where the entries go on past an
    // archive stored from it: found once for garbled headers in a row.
    TRememberedSearch f_AfterGarbled;
    int64_t f_nGarbledFound = -2;
    int64_t f_nGarbledPast = -2;
};

} // namespace

// The first header a text-mode transfer garbled from p_nFrom up to
// p_nNext, the header a search found there: the searches pass over such a
// header, and where entries go on is there. p_nNext where none stands.
int64_t TZipReader::GarbledOrNext(TStream &S, int64_t p_nFrom, int64_t p_nNext)
{
    if (p_nNext <= p_nFrom || p_nFrom < 0)
        return p_nNext;
    const int64_t garbled = SearchForward(S, p_nFrom, GARBLED_START, ZipSignatures().LocalBytes[0], GarbledLocalAt,
                                          f_ScanWork.searched, [this] { PollControls(); }, p_nNext);
    return garbled >= 0 ? garbled : p_nNext;
}

bool TZipReader::RecoverFromLocalHeaders(TStream *S)
{
    if (ZipIsBad)
        return false;
    ZipIsBad = true;
    FImproperZip = true;
    DropList();

    const std::function<void()> poll = [this] { PollControls(); };
    const std::function<int64_t(int64_t)> nextLocal = [this, S](int64_t p_nFrom) {
        return NextLocalHeader(*S, p_nFrom);
    };
    const TScanStart start = ScanStart(
        *S, ecrec, NextLocalHeader(*S, FZipName.endsWith(QLatin1String(".EXE"), Qt::CaseInsensitive) ? 14000 : 0));
    if (start.found < 0)
        return false;
    int64_t archiveStart = start.atArchiveStart ? start.found
        : start.endRecordCloses                 ? -1
                                                : FirstWholeHeader(*S, start.found, nextLocal);

    files = std::make_unique<TSortedZip>(dupError);
    files->SetSortMode(ByNone);
    sortfiles = files.get();
    TEntryEndFinder ends(*S, start.found, f_ScanWork, poll);
    if (start.archiveDirectory >= 0)
        ends.SetArchiveDirectory(start.archiveDirectory, ecrec.ZipCommentPos() - int64_t(end_of_central::SIZE));
    // The first whole header behind headers in front is not the archive's
    // start where its entries form an archive of their own, whose end
    // record the next local header follows: that archive is stored in an
    // entry in front whose header a damaged length keeps from reading
    // whole.
    if (archiveStart > start.found && !start.atArchiveStart
        && PastStoredArchive(*S, ends, archiveStart, nextLocal, poll, true) != archiveStart)
        archiveStart = -1;
    TListedHeaders listed(*S, ends, archiveStart, f_ScanWork, poll);
    TLocalHeaderWalk walk(*S, ends, listed, archiveStart, start, nextLocal, poll);
    const int64_t end = walk.Walk(
        *files, [this] { return NewHeaderInfo(); },
        [this, S](int64_t p_nFrom, int64_t p_nNext) { return GarbledOrNext(*S, p_nFrom, p_nNext); });
    f_ScanWork.indexEntries += ends.IndexEntries();
    if (files->Count() == 0) {
        DropList();
        return false;
    }
    // The entries read stand for the directory, which starts where they
    // end, on the one disk.
    S->Seek(end, soBeginning);
    ecrec.Setthis_disk(0);
    ecrec.Setstart_central_disk(0);
    CurrentDisk = 0;
    ecrec.Setoffset_central(uint64_t(end));
    ecrec.Setnum_entries(uint64_t(files->Count()));
    FNumDisks = 1;
    return true;
}

namespace {

// Whether a CRC differs from another only as damage to the field leaves
// it: in one of its four bytes, or in a few bits. Two CRCs of different
// data differ throughout (about 16 of 32 bits, in every byte); about one
// pair of them in 700,000 falls within this by chance.
bool CrcDamagedInPlace(uint32_t p_nLocal, uint32_t p_nCentral)
{
    const uint32_t diff = p_nLocal ^ p_nCentral;
    if (std::popcount(diff) <= 3)
        return true;
    for (int shift = 0; shift < 32; shift += 8) {
        if ((diff & ~(uint32_t(0xFF) << shift)) == 0)
            return true;
    }
    return false;
}

// Whether damage to a central header explains how its CRC and sizes differ
// from those of the local header of its entry. A CRC that agrees ties the
// header to the entry whatever its sizes show. Otherwise the header shows
// its damage: a size past the end of the file, a method or flags garbled by
// the block that reached the CRC, a CRC zeroed or one bit off beside sizes
// that agree or show damage the same way, or a CRC damaged in one byte or a
// few bits beside sizes that agree. Another CRC beside fields that all read
// as real ones is the header of another entry of that name: a block of a
// later version of the archive put in place of this one's holds the same
// names with other data, and its CRC differs throughout.
bool CentralDamageExplains(const TZipHeaderInfo &p_Local, const TZipHeaderInfo &p_Central, int64_t p_nSize)
{
    if (p_Local.crc32() == p_Central.crc32())
        return true;
    if (p_Central.compressed_size() > uint64_t(p_nSize)
        || p_Central.compression_method() != p_Local.compression_method()
        || p_Central.general_purpose_bit_flag() != p_Local.general_purpose_bit_flag())
        return true;
    if (p_Local.compressed_size() == p_Central.compressed_size()
        && p_Local.uncompressed_size() == p_Central.uncompressed_size()
        && CrcDamagedInPlace(p_Local.crc32(), p_Central.crc32()))
        return true;
    const auto damaged = [](uint64_t p_nLocal, uint64_t p_nCentral) {
        return p_nLocal == p_nCentral || p_nCentral == 0 || std::has_single_bit(p_nLocal ^ p_nCentral);
    };
    return damaged(p_Local.crc32(), p_Central.crc32())
        && damaged(p_Local.compressed_size(), p_Central.compressed_size())
        && damaged(p_Local.uncompressed_size(), p_Central.uncompressed_size());
}

} // namespace

// The directory read as written lends each entry its sizes and CRC. Where
// those differ from its local header's in a way damage to the directory
// explains, and the data proves the local header's (stored data of its
// CRC, a deflate stream that ends at its stated size and unpacks to its
// size and CRC, a CRC of 0 where both headers state an empty stored entry)
// and not the directory's, one of the directory's fields was
// damaged: the local header's are the entry's. Entries whose data cannot
// show it (encrypted, sizes after the data) keep the directory's, and so
// do those whose local header is another entry's of the same name. The
// data read takes from the scan's budget for looks near stated ends.
bool TZipReader::TakeProvenLocalFields(TStream &S, const std::vector<TZipHeaderInfo *> &p_Entries)
{
    const std::function<void()> poll = [this] { PollControls(); };
    std::unique_ptr<TEntryEndFinder> ends;
    const int64_t size = S.Size();
    bool taken = false;
    for (TZipHeaderInfo *e : p_Entries) {
        PollControls();
        TZipHeaderInfo local;
        if (e->Encrypted() || !LocalHeaderReadsAt(S, local, int64_t(std::min<uint64_t>(e->relative_offset(), INT64_MAX / 4)))
            || local.HasDescriptor() || local.Encrypted() || !local.SameStoredName(*e))
            continue;
        if (local.crc32() == e->crc32() && local.compressed_size() == e->compressed_size()
            && local.uncompressed_size() == e->uncompressed_size()
            && local.compression_method() == e->compression_method())
            continue;
        if (!CentralDamageExplains(local, *e, size))
            continue;
        const int64_t dataStart = S.Position() + local.Lextra_field_length();
        const auto proves = [&](const TZipHeaderInfo &p_Fields) {
            const uint64_t packed = p_Fields.compressed_size();
            // No bytes have the CRC 0 and no other: where both headers
            // state that nothing is stored, the CRC shows without a read.
            if (packed == 0)
                return e->compressed_size() == 0 && e->uncompressed_size() == 0
                    && p_Fields.compression_method() == 0 && p_Fields.uncompressed_size() == 0
                    && p_Fields.crc32() == 0;
            return dataStart <= size && packed <= uint64_t(size - dataStart)
                && ends->MovedDataEndsAt(p_Fields, dataStart, dataStart + int64_t(packed));
        };
        if (!ends)
            ends = std::make_unique<TEntryEndFinder>(S, 0, f_ScanWork, poll);
        if (!proves(local) || proves(*e))
            continue;
        e->Setcrc32(local.crc32());
        e->Setcompressed_size(local.compressed_size());
        e->Setuncompressed_size(local.uncompressed_size());
        e->Setcompression_method(local.compression_method());
        taken = true;
    }
    return taken;
}

// After a scan over local headers, the central headers that stand whole
// before the end record, each ending where the next starts, are the
// archive's own where one of them places an entry the scan found at its
// offset, with its name and CRC: the end record that closes them was taken
// for the archive's, and they are not those of an archive stored in an
// entry, whose offsets count from its own start. An entry the scan found
// whose name one of them lists, while its CRC and sizes differ from those
// of every header of that name in a way no damage to the header explains
// (CentralDamageExplains), is another entry of that name: a block of a
// later version of the archive put over this one's records holds the same
// names with other data, its headers standing near where this one's did.
// That entry fails and is never written. An entry whose fields the scan
// did not learn (sizes after the data it found no end for) fails already.
bool TZipReader::FailEntriesTheDirectoryDisowns(TStream &S, int64_t p_nDirectoryEnd)
{
    uint64_t count = 0;
    const int64_t start = p_nDirectoryEnd > 0 ? DirectoryEndingAt(S, p_nDirectoryEnd, count) : -1;
    if (start < 0 || !files)
        return false;
    std::vector<TZipHeaderInfo> centrals;
    std::unordered_multimap<QString, size_t> byName;
    centrals.reserve(size_t(count));
    int64_t at = start;
    bool placesOne = false;
    TZipHeaderInfo probe;
    for (uint64_t i = 0; i < count; ++i) {
        PollControls();
        TZipHeaderInfo c;
        if ((at = CentralHeaderAt(S, at, c)) < 0)
            break;
        if (!placesOne) {
            probe.Setrelative_offset(c.relative_offset());
            const int32_t placed = files->IndexOf(&probe);
            placesOne = placed >= 0 && files->Item(placed)->SameStoredName(c)
                && files->Item(placed)->crc32() == c.crc32();
        }
        byName.emplace(c.FullName(), centrals.size());
        centrals.push_back(std::move(c));
    }
    if (!placesOne)
        return false;
    const int64_t size = S.Size();
    bool failed = false;
    for (int32_t i = 0; i < files->Count(); ++i) {
        TZipHeaderInfo &e = *files->Item(i);
        if (e.Damage() != edNone)
            continue;
        bool listed = false;
        bool owned = false;
        const auto [from, to] = byName.equal_range(e.FullName());
        for (auto it = from; it != to && !owned; ++it) {
            const TZipHeaderInfo &c = centrals[it->second];
            if (!c.SameStoredName(e))
                continue;
            listed = true;
            owned = CentralDamageExplains(e, c, size);
        }
        if (listed && !owned) {
            e.SetDamage(edDisowned);
            failed = true;
        }
    }
    return failed;
}

namespace {

// A span of the file's bytes, from `from` up to `to`, in the order of where
// it starts.
struct TSpan {
    int64_t from;
    int64_t to;
    bool operator<(const TSpan &o) const { return from < o.from; }
};

// An offset or end a header states, or the end of the file where that is
// past it.
int64_t ClampedToSize(uint64_t p_nAt, int64_t p_nSize) { return int64_t(std::min<uint64_t>(p_nAt, uint64_t(p_nSize))); }

// What the directory read says of the file, as ReadRecordsOutsideDirectory
// weighs it before it reads the records outside: which listed entries
// stand, which bytes are theirs, and which the others claim.
struct TListedPlaces {
    // The data of the listed entries whose header stands, and what the
    // others' central headers say they held.
    std::vector<TSpan> held;
    std::vector<TSpan> claimed;
    std::unordered_set<const TZipHeaderInfo *> standing;
    // The offsets the listed entries name, and the first entry of each
    // name.
    std::unordered_set<int64_t> named;
    QHash<QString, TZipHeaderInfo *> byName;
    // How many bytes the listed entries span, and those that stand.
    uint64_t listedBytes = 0;
    uint64_t standingBytes = 0;

    // Whether the directory is another archive's, most of whose entries
    // and most of whose bytes stand nowhere (fewer than half of either):
    // what it says an entry whose header is gone held is not that entry's.
    bool OfAnotherArchive(int32_t p_nCount) const
    {
        return 2 * standing.size() < size_t(p_nCount) && 2 * standingBytes < listedBytes;
    }

    // A claim reaches the next listed entry where that starts just after
    // it: a descriptor, or a local extra field longer than the central one,
    // lies between.
    void StretchClaimsToNextEntry()
    {
        constexpr int64_t CLAIM_SLACK = 1024;
        std::vector<int64_t> offsets(named.begin(), named.end());
        std::sort(offsets.begin(), offsets.end());
        for (TSpan &c : claimed) {
            const auto next = std::upper_bound(offsets.begin(), offsets.end(), c.from);
            if (next != offsets.end() && *next >= c.to && *next - c.to <= CLAIM_SLACK)
                c.to = *next;
        }
    }

    // Where the first listed entry starts (the end of the file where none
    // is listed): what stands in front of it is bytes in front of the
    // archive.
    int64_t FirstOffset(int64_t p_nSize) const
    {
        return named.empty() ? p_nSize : *std::min_element(named.begin(), named.end());
    }

    // The bytes in front of p_nFrom (where a scan over local headers read
    // entries, those it read) are held too; then both lists of spans are
    // put in the order of the file, which the search walks.
    void HoldFrontAndSort(int64_t p_nFrom, int64_t p_nSize)
    {
        if (p_nFrom > 0)
            held.push_back({0, std::min(p_nFrom, p_nSize)});
        std::sort(held.begin(), held.end());
        std::sort(claimed.begin(), claimed.end());
    }
};

// Looks at each listed entry's offset. Where its own header stands (one
// that agrees, or one damaged in place), its data is its own and held;
// where not, the bytes its central header says it held are claimed for it.
TListedPlaces ListedPlaces(TStream &S, const TSortedZip &p_Files, const std::function<void()> &p_Poll)
{
    const int64_t size = S.Size();
    TListedPlaces listed;
    for (int32_t i = 0; i < p_Files.Count(); ++i) {
        p_Poll();
        TZipHeaderInfo *e = p_Files.Item(i);
        const int64_t at = ClampedToSize(e->relative_offset(), size);
        listed.named.insert(at);
        const uint64_t spanned = std::min<uint64_t>(e->compressed_size(), uint64_t(size)) + local_file_header::SIZE;
        listed.listedBytes += spanned;
        if (!listed.byName.contains(e->FullName()))
            listed.byName.insert(e->FullName(), e);
        if (at >= size)
            continue;
        local_file_header lrec;
        const bool agrees = LocalAgrees(S, *e, at, &lrec);
        if (agrees || (LocalStandsDamaged(S, *e, at) && LocalFixedPartAt(S, at, lrec))) {
            listed.standing.insert(e);
            listed.standingBytes += spanned;
            // A header damaged in place (or another version's of the same
            // name, a later block's) holds no more than either size says.
            const uint64_t nameLength = agrees ? lrec.filename_length : e->filename_length();
            const uint64_t packed = agrees ? e->compressed_size()
                                           : std::min<uint64_t>(e->compressed_size(), lrec.compressed_size);
            listed.held.push_back({at, ClampedToSize(uint64_t(at) + local_file_header::SIZE + nameLength
                                                         + lrec.extra_field_length
                                                         + std::min<uint64_t>(packed, uint64_t(size)),
                                                     size)});
        } else {
            listed.claimed.push_back({at, ClampedToSize(uint64_t(at) + local_file_header::SIZE + e->filename_length()
                                                            + e->Cextra_field_length()
                                                            + std::min<uint64_t>(e->compressed_size(), uint64_t(size)),
                                                        size)});
        }
    }
    return listed;
}

// A local record found standing whole outside the entries that stand: where
// its header is, and the listed entry it agrees with or else the entry read
// there.
struct TFound {
    int64_t at;
    TZipHeaderInfo *listed;
    std::unique_ptr<TZipHeaderInfo> entry;
};

// The search of ReadRecordsOutsideDirectory over the bytes outside the held
// spans for the local records that stand whole. It takes those of listed
// entries whose header does not stand and those of names not listed (not
// in a claim), and leaves out the records that follow one another whole up
// to a directory other than the one read: an archive of its own in front
// of this one.
class TOutsideRecordSearch
{
public:
    // p_nOwnRecord, p_nOwnDirectoryEnd: the end record read, and where its
    // directory ends (its zip64 end record, where it has one).
    TOutsideRecordSearch(TStream &S, TEntryEndFinder &v_Ends, const TListedPlaces &p_Listed, int64_t p_nArchiveStart,
                         int64_t p_nOwnRecord, int64_t p_nOwnDirectoryEnd,
                         const std::function<int64_t(int64_t)> &p_NextLocal,
                         const std::function<std::unique_ptr<TZipHeaderInfo>()> &p_NewEntry,
                         const std::function<void()> &p_Poll)
        : f_Stream(S), f_Ends(v_Ends), f_Listed(p_Listed), f_nSize(S.Size()), f_nArchiveStart(p_nArchiveStart),
          f_nOwnRecord(p_nOwnRecord), f_nOwnDirectoryEnd(p_nOwnDirectoryEnd), f_NextLocal(p_NextLocal),
          f_NewEntry(p_NewEntry), f_Poll(p_Poll), f_nWalkLeft(f_nSize / central_file_header::SIZE + 16),
          f_nHeaderBytesLeft(f_nSize + (int64_t(1) << 20))
    {
    }

    // Searches the file from its start to its end, and returns the records
    // taken in the order of the file.
    std::vector<TFound> Search()
    {
        int64_t pos = 0;
        while (pos < f_nSize) {
            f_Poll();
            if (const int64_t past = HeldSpanEnd(pos); past >= 0) {
                pos = std::max(past, pos + 1);
                continue;
            }
            const int64_t h = f_NextLocal(pos);
            if (h < 0)
                break;
            if (const int64_t past = HeldSpanEnd(h); past >= 0) {
                pos = std::max(past, h + 1);
                continue;
            }
            // Where the bytes outside the standing entries end.
            const int64_t room = f_nHeldAt < f_Listed.held.size() ? f_Listed.held[f_nHeldAt].from : f_nSize;
            const bool inClaim = InClaim(h);
            auto e = HeaderAt(h, room);
            if (f_nHeaderBytesLeft < 0)
                break;
            if (!e) {
                pos = h + 1;
                continue;
            }
            const int64_t dataStart = f_Stream.Position() + e->Lextra_field_length();
            const int64_t end = WholeEnd(*e, dataStart);
            if (end < 0 || end > room) {
                pos = PastRecordNotWhole(h, *e, dataStart, room, inClaim);
                continue;
            }
            TakeWholeRecord(h, end, std::move(e), inClaim);
            pos = std::max(end, h + 1);
        }
        CloseRun();
        return std::move(f_Taken);
    }

    // Whether a header in front of the first listed entry states data that
    // runs into the archive behind: the bytes in front are a copy cut there
    // (a resumed download, another archive's head), whose records are not
    // entries of this one.
    bool CutInFront() const { return f_bCutInFront; }

private:
    // Where the held span that holds p_nAt ends; -1 where none does. The
    // spans are passed in the order of the file, as the search goes on.
    int64_t HeldSpanEnd(int64_t p_nAt)
    {
        const std::vector<TSpan> &held = f_Listed.held;
        while (f_nHeldAt < held.size() && held[f_nHeldAt].to <= p_nAt)
            ++f_nHeldAt;
        return f_nHeldAt < held.size() && held[f_nHeldAt].from <= p_nAt ? held[f_nHeldAt].to : -1;
    }

    // Whether p_nAt lies in what a listed entry whose header is gone
    // claims.
    bool InClaim(int64_t p_nAt)
    {
        const std::vector<TSpan> &claimed = f_Listed.claimed;
        while (f_nClaimedAt < claimed.size() && claimed[f_nClaimedAt].to <= p_nAt)
            ++f_nClaimedAt;
        return f_nClaimedAt < claimed.size() && claimed[f_nClaimedAt].from <= p_nAt;
    }

    // The local header at p_nAt, read; null where it does not read or its
    // name and extra field run past the free bytes, up to p_nRoom (it is
    // not whole). The names and extra fields of the others take from a
    // budget of the archive's size; once that is spent (f_nHeaderBytesLeft
    // below 0) the search ends.
    std::unique_ptr<TZipHeaderInfo> HeaderAt(int64_t p_nAt, int64_t p_nRoom)
    {
        local_file_header fixed;
        if (!LocalFixedPartAt(f_Stream, p_nAt, fixed))
            return nullptr;
        const int64_t variable = int64_t(fixed.filename_length) + fixed.extra_field_length;
        if (p_nAt + local_file_header::SIZE + variable > p_nRoom)
            return nullptr;
        f_nHeaderBytesLeft -= local_file_header::SIZE + variable;
        auto e = f_NewEntry();
        if (f_nHeaderBytesLeft < 0 || !LocalHeaderReadsAt(f_Stream, *e, p_nAt))
            return nullptr;
        return e;
    }

    // Where the record read into e, its data starting at p_nDataStart, ends
    // when it stands whole; -1 where it does not.
    int64_t WholeEnd(TZipHeaderInfo &e, int64_t p_nDataStart)
    {
        if (p_nDataStart > f_nSize)
            return -1;
        int64_t next = -1;
        if (e.HasDescriptor()) {
            next = f_Ends.EntryEnd(e, p_nDataStart);
            if (next < 0)
                return -1;
        }
        const uint64_t packed = e.compressed_size();
        if (packed > uint64_t(f_nSize - p_nDataStart))
            return -1;
        const int64_t end = p_nDataStart + int64_t(packed);
        if (next < 0)
            next = end;
        if (e.uncompressed_size() == 0 && e.crc32() == 0 && (packed == 0 || e.Encrypted()))
            return RecordOrEndAt(f_Stream, next) ? next : -1;
        if (e.Encrypted())
            return e.HasDescriptor() || RecordOrEndAt(f_Stream, end) ? next : -1;
        return f_Ends.MovedDataEndsAt(e, p_nDataStart, end) ? next : -1;
    }

    // Where the search goes on after the header at p_nAt whose record is
    // not whole: past all the free bytes where it is stored data whose end
    // no descriptor shows; past its stated data where no descriptor
    // follows it, that data fits in the free bytes and the header lies in
    // no claim; else at the next byte. A header in front of the archive
    // whose data runs into it shows the bytes in front cut there.
    int64_t PastRecordNotWhole(int64_t p_nAt, const TZipHeaderInfo &e, int64_t p_nDataStart, int64_t p_nRoom,
                               bool p_bInClaim)
    {
        const uint64_t packed = e.compressed_size();
        if (p_nAt < f_nArchiveStart && !e.HasDescriptor() && p_nDataStart <= f_nSize
            && packed > uint64_t(f_nArchiveStart - std::min(p_nDataStart, f_nArchiveStart)))
            f_bCutInFront = true;
        const bool fits = !e.HasDescriptor() && p_nDataStart <= p_nRoom && packed <= uint64_t(p_nRoom - p_nDataStart);
        // Stored data whose end no descriptor shows holds all that
        // follows up to the entries that stand, as a streamed archive
        // stored whole does.
        const bool holdsTheRest = e.HasDescriptor() && e.compression_method() == 0 && !e.Encrypted();
        if (holdsTheRest && p_nAt < f_nArchiveStart)
            f_bCutInFront = true;
        return holdsTheRest          ? std::max(p_nRoom, p_nAt + 1)
            : !p_bInClaim && fits ? std::max(p_nDataStart + int64_t(packed), p_nAt + 1)
                                  : p_nAt + 1;
    }

    // The record at p_nAt, standing whole up to p_nEnd, joins the run of
    // records that follow one another (or starts a new one). A record of a
    // listed entry whose header stands is a copy and adds nothing; one that
    // agrees with a listed entry places it; one of a name not listed is an
    // entry the directory lost, unless it lies in a claim.
    void TakeWholeRecord(int64_t p_nAt, int64_t p_nEnd, std::unique_ptr<TZipHeaderInfo> e, bool p_bInClaim)
    {
        if (p_nAt != f_nRunEnd)
            CloseRun();
        f_nRunEnd = p_nEnd;
        TZipHeaderInfo *listed = f_Listed.byName.value(e->FullName(), nullptr);
        if (listed && f_Listed.standing.count(listed))
            return;
        if (listed) {
            if (listed->SameStoredName(*e) && LocalAgrees(f_Stream, *listed, p_nAt))
                f_Run.push_back({p_nAt, listed, nullptr});
        } else if (!p_bInClaim) {
            f_Run.push_back({p_nAt, nullptr, std::move(e)});
        }
    }

    // Where a directory stands whole at p_nAt, its central headers read one
    // after another up to a zip64 or plain end record: that record; -1
    // where none does. The headers walked take from a budget of as many as
    // the archive has room for.
    int64_t WholeDirectoryEnd(int64_t p_nAt)
    {
        const TZipSignatures &sigs = ZipSignatures();
        TZipHeaderInfo central;
        while (SignatureAt(f_Stream, p_nAt) == sigs.Central) {
            if (--f_nWalkLeft < 0 || (p_nAt = CentralHeaderAt(f_Stream, p_nAt, central)) < 0)
                return -1;
        }
        const uint32_t sig = SignatureAt(f_Stream, p_nAt);
        return sig == sigs.End || sig == sigs.Zip64End ? p_nAt : -1;
    }

    // Ends the run of records: they are taken unless a directory other
    // than the one read follows them.
    void CloseRun()
    {
        const int64_t record = f_Run.empty() ? -1 : WholeDirectoryEnd(f_nRunEnd);
        const bool otherDirectory = record >= 0 && record != f_nOwnRecord && record != f_nOwnDirectoryEnd;
        if (!otherDirectory)
            std::move(f_Run.begin(), f_Run.end(), std::back_inserter(f_Taken));
        f_Run.clear();
    }

    TStream &f_Stream;
    TEntryEndFinder &f_Ends;
    const TListedPlaces &f_Listed;
    const int64_t f_nSize;
    const int64_t f_nArchiveStart;
    const int64_t f_nOwnRecord;
    const int64_t f_nOwnDirectoryEnd;
    const std::function<int64_t(int64_t)> &f_NextLocal;
    const std::function<std::unique_ptr<TZipHeaderInfo>()> &f_NewEntry;
    const std::function<void()> &f_Poll;
    // The headers WholeDirectoryEnd may walk, and the bytes of names and
    // extra fields HeaderAt may read.
    int64_t f_nWalkLeft;
    int64_t f_nHeaderBytesLeft;
    // The held and claimed spans the search has not passed.
    size_t f_nHeldAt = 0;
    size_t f_nClaimedAt = 0;
    bool f_bCutInFront = false;
    std::vector<TFound> f_Taken;
    // The records found one after another, and where the last one ends.
    std::vector<TFound> f_Run;
    int64_t f_nRunEnd = -1;
};

// Where the bytes in front of the archive are a copy cut short (CutInFront),
// the records found there are not entries of this one: they are dropped.
void DropRecordsInFront(std::vector<TFound> &v_Taken, int64_t p_nArchiveStart)
{
    v_Taken.erase(std::remove_if(v_Taken.begin(), v_Taken.end(),
                                 [p_nArchiveStart](const TFound &f) { return f.at < p_nArchiveStart; }),
                  v_Taken.end());
}

// A listed entry whose header stands nowhere is placed at the first record
// found that agrees with it where no other listed entry is named. Whether
// any was.
bool PlaceMovedEntries(const std::vector<TFound> &p_Taken, TListedPlaces &v_Listed)
{
    bool any = false;
    for (const TFound &f : p_Taken) {
        if (!f.listed || v_Listed.named.count(f.at) || !v_Listed.standing.insert(f.listed).second)
            continue;
        f.listed->Setrelative_offset(uint64_t(f.at));
        v_Listed.named.insert(f.at);
        any = true;
    }
    return any;
}

// The listed entries whose header stands nowhere (after the placing), by
// their offset: the first of each.
std::unordered_map<int64_t, TZipHeaderInfo *> UnplacedByOffset(const TSortedZip &p_Files,
                                                                const TListedPlaces &p_Listed, int64_t p_nSize)
{
    std::unordered_map<int64_t, TZipHeaderInfo *> unplacedAt;
    for (int32_t i = 0; i < p_Files.Count(); ++i) {
        TZipHeaderInfo *e = p_Files.Item(i);
        if (!p_Listed.standing.count(e))
            unplacedAt.emplace(ClampedToSize(e->relative_offset(), p_nSize), e);
    }
    return unplacedAt;
}

// The records found of names the directory does not list, the first of
// each name: the entries it lost. One where a listed entry is named is
// such an entry only where that listed entry's header stands nowhere: it
// names a place shown not to be its own, and goes into v_Dropped (for the
// first record there alone).
std::vector<TFound *> LostEntries(std::vector<TFound> &v_Taken, TListedPlaces &v_Listed,
                                  const std::unordered_map<int64_t, TZipHeaderInfo *> &p_UnplacedAt,
                                  std::unordered_set<const TObject *> &v_Dropped)
{
    std::vector<TFound *> lost;
    for (TFound &f : v_Taken) {
        if (f.listed || v_Listed.byName.contains(f.entry->FullName()))
            continue;
        v_Listed.byName.insert(f.entry->FullName(), f.entry.get());
        if (v_Listed.named.count(f.at)) {
            const auto there = p_UnplacedAt.find(f.at);
            if (there == p_UnplacedAt.end() || !v_Dropped.insert(there->second).second)
                continue;
        }
        v_Listed.named.insert(f.at);
        lost.push_back(&f);
    }
    return lost;
}

// Adds the lost entries to v_Files, each but one whose local header the
// list holds already. Whether any was added.
bool AddLostEntries(TSortedZip &v_Files, const std::vector<TFound *> &p_Lost)
{
    bool any = false;
    for (TFound *f : p_Lost) {
        if (AddEntry(v_Files, f->entry))
            any = true;
    }
    return any;
}

} // namespace

// A directory read whole says nothing of the records it does not list: the
// block that held some of its headers, or the whole of it, may have gone
// (another archive's last block in its place, a block swapped with one of
// the data, a small archive written over its end). In the mode that assumes
// damage every local record that stands whole is read, wherever it stands:
// - The data of each listed entry whose own header stands at its offset is
//   that entry's: nothing inside it is read (an archive stored there gives
//   no entries). Where at least half the listed entries stand, or entries
//   that span at least half the bytes listed, the directory is the
//   archive's own, and what it says an entry whose header is gone held is
//   that entry's too: only a record that agrees with a listed entry (its
//   name and CRC: the entry moved) is taken there. The directory of another
//   archive, most of whose entries and bytes stand nowhere, claims nothing.
// - A record stands whole where its header, name, extra field and data (and
//   descriptor) are there and the data inflates to or has its CRC; an
//   encrypted one, whose data cannot be checked here, where its end holds a
//   record or the end of the file, or a descriptor whose size is the
//   distance to it. Its data is its own and is not searched.
// - A record that agrees with a listed entry whose header does not stand
//   places that entry; one of a name whose listed entry stands is a copy
//   (a resumed download, an archive written twice) and adds nothing; any
//   other is an entry the directory lost.
// - A listed entry whose header stands nowhere, at whose offset another
//   entry's record stands whole, names a place shown not to be its own: it
//   leaves the list for that entry.
// - Records that follow one another whole up to a directory other than the
//   one read are an archive of their own in front of this one (two
//   archives joined), not entries this one lost. So are those in front of
//   the first listed entry where a header there states data that runs into
//   the archive behind (a copy cut short in front).
// - A header that reads but whose record is not whole still holds its
//   stated data where that fits, and a stored one whose descriptor is not
//   found all that follows up to the entries that stand: what follows
//   inside it may be an archive it held.
// The searches, headers read and CRCs computed take from budgets linear in
// the archive's size.
bool TZipReader::ReadRecordsOutsideDirectory(TStream &S, int64_t p_nFrom)
{
    const int64_t size = S.Size();
    const std::function<void()> poll = [this] { PollControls(); };
    TListedPlaces listed = ListedPlaces(S, *files, poll);
    if (listed.OfAnotherArchive(files->Count()))
        listed.claimed.clear();
    listed.StretchClaimsToNextEntry();
    const int64_t archiveStart = listed.FirstOffset(size);
    listed.HoldFrontAndSort(p_nFrom, size);

    TEntryEndFinder ends(S, 0, f_ScanWork, poll);
    const std::function<int64_t(int64_t)> nextLocal = [this, &S](int64_t p_nAt) { return NextLocalHeader(S, p_nAt); };
    const std::function<std::unique_ptr<TZipHeaderInfo>()> newEntry = [this] { return NewHeaderInfo(); };
    TOutsideRecordSearch search(S, ends, listed, archiveStart, ecrec.ZipCommentPos() - int64_t(end_of_central::SIZE),
                                ecrec.DirectoryEndPos(), nextLocal, newEntry, poll);
    std::vector<TFound> taken = search.Search();
    f_ScanWork.indexEntries += ends.IndexEntries();
    if (search.CutInFront())
        DropRecordsInFront(taken, archiveStart);

    // Entries placed first, then those added: a listed entry whose header
    // stands nowhere, at whose offset another entry's record stands whole,
    // names a place that is shown not to be its own, and leaves the list
    // for that entry.
    const bool placed = PlaceMovedEntries(taken, listed);
    std::unordered_set<const TObject *> dropped;
    const std::vector<TFound *> lost = LostEntries(taken, listed, UnplacedByOffset(*files, listed, size), dropped);
    if (!dropped.empty())
        files->FreeAllThat([&dropped](TObject *p_Item) { return dropped.count(p_Item) != 0; });
    const bool added = AddLostEntries(*files, lost);
    const bool any = placed || added || !dropped.empty();
    if (any)
        ecrec.Setnum_entries(uint64_t(files->Count()));
    return any;
}

namespace {

// What tells whether an entry that EndRecordInsideEntry's walk meets holds
// the end record standing at p_nRecord: the found directory's first entry
// (its central header, read where the end record places the directory
// p_nPrefix bytes on, and where its local header stands when the
// directory's offsets count from p_nPrefix), checked against what each
// entry shows or states of its data. Each header read to see whether a
// local header stands is made by p_NewHeader, as the reader makes them.
class TEndRecordEvidence
{
public:
    TEndRecordEvidence(TStream &S, int64_t p_nRecord, uint64_t p_nDirectoryOffset, int64_t p_nPrefix,
                       std::function<std::unique_ptr<TZipHeaderInfo>()> p_NewHeader)
        : f_Stream(S), f_nRecord(p_nRecord), f_nPrefix(p_nPrefix), f_NewHeader(std::move(p_NewHeader))
    {
        const int64_t dirAt = int64_t(std::min<uint64_t>(p_nDirectoryOffset, uint64_t(INT64_MAX / 2))) + p_nPrefix;
        if (CentralHeaderAt(S, dirAt, f_FirstCentral) >= 0)
            f_nFirstEntry
                = int64_t(std::min<uint64_t>(f_FirstCentral.relative_offset(), uint64_t(INT64_MAX / 2))) + p_nPrefix;
    }

    // Whether the header a text-mode transfer garbled holds the directory:
    // p_nNext, the next header after it, stands near where the directory's
    // offsets place its first entry (the LFs before it made CRLF) and is
    // that entry. A garbled header states nothing of its data.
    bool HeaderAfterGarbledIsFirst(int64_t p_nNext) const
    {
        return f_nFirstEntry >= 0 && p_nNext >= 0 && std::abs(p_nNext - f_nFirstEntry) <= MOVED_HEADER_NEAR
            && LocalAgrees(f_Stream, f_FirstCentral, p_nNext);
    }

    // Whether data stated to run from the claim's start for its packed
    // bytes, whose end nothing shows, holds the end record. A name or extra
    // length moved moves the data's start and end alike: the inner archive
    // then starts up to the claim's move before or after where the data
    // seems to. In the archive's own entry (p_bOwn) the inner archive may
    // start anywhere in the data (after a program's head or a script's
    // line); in one found by a search, only where the data starts.
    bool ClaimHolds(TClaim p_Claim, bool p_bOwn) const
    {
        const int64_t size = f_Stream.Size();
        // A name or extra field that runs past the end of the file.
        if (p_Claim.start > size)
            p_Claim = p_Claim.FromFixedPart();
        const int64_t from = p_Claim.start - p_Claim.before;
        if (from < 0 || from > size || f_nFirstEntry < from || f_nFirstEntry >= size)
            return false;
        const int64_t latest = p_Claim.start + p_Claim.after;
        if (p_bOwn) {
            if (p_Claim.packed > uint64_t(size - from) || f_nFirstEntry >= latest + int64_t(p_Claim.packed)
                || latest + int64_t(p_Claim.packed) <= f_nRecord)
                return false;
        } else if (f_nFirstEntry > latest || p_Claim.packed > uint64_t(size - f_nFirstEntry)
                   || f_nFirstEntry + int64_t(p_Claim.packed) <= f_nRecord) {
            return false;
        }
        return FirstEntryReads();
    }

    // Whether the archive's own header at p_nAt, which does not read and
    // claims nothing as a damaged header, holds the end record: its name or
    // extra field runs past the end of the file, but its size still says
    // how far its data reaches, and one in its unread zip64 field lets it
    // reach to the end of the file. A header cut short by a copy in front
    // has any bytes for sizes, and claims nothing (its caller asks only of
    // the archive's own).
    bool CutOwnHeaderHolds(int64_t p_nAt) const
    {
        if (SignatureAt(f_Stream, p_nAt) != ZipSignatures().Local)
            return false;
        const TClaim fixed = FixedPartClaim(f_Stream, p_nAt);
        if (fixed.start >= 0)
            return ClaimHolds(fixed, true);
        return SizeInUnreadZip64Field(f_Stream, p_nAt) && f_nFirstEntry > p_nAt + int64_t(local_file_header::SIZE)
            && f_nFirstEntry < f_Stream.Size() && FirstEntryReads();
    }

    // Whether the archive's own entry read at p_nDataStart holds the found
    // directory's first entry inside data that ends at p_nReach
    // (StatedDataEnd) before the end record: another archive was put over
    // the rest of this one, cutting that entry, or (OverCutShown tells
    // which) one stored in an entry after it. A record that stands where
    // the size ends (the other archive's directory, by chance) shows no
    // more. The same bytes are a copy of another archive cut short in front
    // of this one where the archive behind holds more of the file than the
    // copy: bytes in front never cost the archive behind them.
    bool FirstEntryInsideOwn(int64_t p_nDataStart, int64_t p_nReach) const
    {
        return p_nReach >= 0 && p_nReach < f_nRecord && f_nFirstEntry > p_nDataStart && f_nFirstEntry < p_nReach
            && f_nFirstEntry > f_nRecord - f_nFirstEntry
            && CentralPlacesAgreeingLocal(f_Stream, f_FirstCentral, f_nPrefix);
    }

    // Where FirstEntryInsideOwn holds, whether the entry read is cut by
    // the archive put over it: its end shown, or the first entry standing
    // inside its stated data however far a name or extra length that moved
    // may have moved it. Otherwise the first entry may stand in an entry
    // after this one (an archive stored there): the end record is taken
    // for one inside an entry, as by a claim.
    bool OverCutShown(const TZipHeaderInfo &p_Entry, int64_t p_nDataStart, int64_t p_nEnd, int64_t p_nReach) const
    {
        const TClaim moved = EntryClaim(p_Entry, p_nDataStart);
        return p_nEnd >= 0
            || (f_nFirstEntry > p_nDataStart + moved.after && f_nFirstEntry < p_nReach - moved.before);
    }

    // Whether the entry read at p_nDataStart, whose end nothing shows,
    // holds the end record. A streamed entry whose descriptor nothing shows
    // (the file cut before it) holds an archive whose offsets count from its
    // data start: a document or a jar stored by a streaming writer. One
    // that states its size holds it as its claim does.
    bool UnshownEndHolds(const TZipHeaderInfo &p_Entry, int64_t p_nDataStart, bool p_bOwn) const
    {
        if (p_Entry.HasDescriptor())
            return p_nDataStart == f_nFirstEntry && FirstEntryReads();
        return !p_Entry.SizeMissing() && ClaimHolds(EntryClaim(p_Entry, p_nDataStart), p_bOwn);
    }

private:
    // Whether a local header that reads stands where the found directory
    // places its first entry.
    bool FirstEntryReads() const { return LocalHeaderReadsAt(f_Stream, *f_NewHeader(), f_nFirstEntry); }

    TStream &f_Stream;
    const int64_t f_nRecord;
    const int64_t f_nPrefix;
    const std::function<std::unique_ptr<TZipHeaderInfo>()> f_NewHeader;
    TZipHeaderInfo f_FirstCentral;
    int64_t f_nFirstEntry = -1;
};

// Where the data of an entry read at p_nDataStart ends, for the walk to the
// end record at p_nRecord: p_nEnd where something shows it, else where its
// stated size ends it inside the file before the record; -1 where it states
// no size (a streamed entry) or one that reaches the record.
int64_t StatedDataEnd(const TZipHeaderInfo &p_Entry, int64_t p_nDataStart, int64_t p_nEnd, int64_t p_nRecord)
{
    return p_nEnd >= 0 ? p_nEnd
        : p_Entry.SizeMissing() || p_Entry.compressed_size() >= uint64_t(p_nRecord - p_nDataStart)
        ? -1
        : p_nDataStart + int64_t(p_Entry.compressed_size());
}

} // namespace

// The directory found p_nPrefix bytes after where the end record says lies
// inside an entry's data when the archive's entries, walked from the first
// local header (after a stub, if any) with each one's end found as the scan
// finds it, hold one whose data holds the directory and the end record
// both. That is an archive stored as the last entry of one cut before its
// own directory: the end record is the inner archive's. Bytes put in front
// of an archive are not: a stub holds no entry, and a cut copy of the
// archive in front (a resumed download that appended the whole file) ends
// before the end record.
//
// Another archive put over the own archive's last entries is told apart
// (OverCutEntry): its first entry stands inside the data of an entry the
// walk reached from the start of the file, whose stated end falls before
// the end record. Whether it is the file's archive (it stands whole) or
// what is left of another's block, the caller tells; v_Front, where given,
// gets the entries the walk read before the cut one, whose ends it found.
//
// An entry holds the end record only on evidence: its end shown past the
// record, or its stated data inside the file and past the record with the
// found directory's first entry standing at its data start (the inner
// archive begins where the entry's data does, or where it would without a
// length moved in its header). A stated size that runs past
// the end of the file shows nothing: a self-extractor's program holds the
// local signature as a constant, and the header read there by chance, like
// a copy cut inside a header, has sizes that are any bytes at all.
TZipReader::TEndRecordPlace TZipReader::EndRecordInsideEntry(TStream &S, int64_t p_nPrefix,
                                                             std::vector<std::unique_ptr<TZipHeaderInfo>> *v_Front)
{
    using enum TEndRecordPlace;
    if (v_Front)
        v_Front->clear();
    const int64_t record = ecrec.ZipCommentPos() - int64_t(end_of_central::SIZE);
    int64_t at = NextLocalHeader(S, 0);
    if (at < 0 || at >= p_nPrefix)
        return NotInEntry;
    const std::function<void()> poll = [this] { PollControls(); };
    const std::function<int64_t(int64_t)> nextLocal = [this, &S](int64_t p_nFrom) {
        return NextLocalHeader(S, p_nFrom);
    };
    TEntryEndFinder ends(S, at, f_ScanWork, poll);
    TRememberedSearch afterGarbled(nextLocal);
    const std::unique_ptr<TZipHeaderInfo> probed = NewHeaderInfo();
    TZipHeaderInfo &probe = *probed;
    const TEndRecordEvidence evidence(S, record, ecrec.offset_central(), p_nPrefix, [this] { return NewHeaderInfo(); });
    // An entry whose local header stands whole before the found directory
    // (a damaged name length may put its data start after it) holds it
    // when it reaches past the end record. A header cut by the bytes after
    // the prefix is a copy cut short in front of the archive: its lengths
    // are the archive's first bytes.
    // Whether the header at `at` is the archive's own: at the start of the
    // file, or where the entry before is shown to end.
    bool own = at == 0;
    while (at >= 0 && at < p_nPrefix) {
        if (at + int64_t(local_file_header::SIZE) > p_nPrefix)
            return NotInEntry;
        PollControls();
        if (GarbledLocalHeaderAt(S, at)) {
            const int64_t next = afterGarbled(at + local_file_header::SIZE);
            if (evidence.HeaderAfterGarbledIsFirst(next))
                return InsideEntry;
            at = GarbledOrNext(S, at + 1, next);
            own = false;
            continue;
        }
        if (!LocalHeaderReadsAt(S, probe, at)) {
            // A local header that does not read is searched past, as the
            // scan does; one whose signature alone is damaged claims its
            // data all the same.
            const TClaim claim = DamagedHeaderClaim(S, at);
            if (claim.start < 0) {
                if (own && evidence.CutOwnHeaderHolds(at))
                    return InsideEntry;
                at = GarbledOrNext(S, at + 1, NextLocalHeader(S, at + 1));
            } else {
                if (evidence.ClaimHolds(claim, own))
                    return InsideEntry;
                at = NextAfterClaim(S, ends, claim, false, nextLocal, poll);
            }
            own = false;
            continue;
        }
        const int64_t dataStart = S.Position() + probe.Lextra_field_length();
        const int64_t end = ends.EvidencedEnd(probe, dataStart);
        const int64_t reach = StatedDataEnd(probe, dataStart, end, record);
        if (own && evidence.FirstEntryInsideOwn(dataStart, reach))
            return evidence.OverCutShown(probe, dataStart, end, reach) ? OverCutEntry : InsideEntry;
        if (end >= 0 ? end > record : evidence.UnshownEndHolds(probe, dataStart, own))
            return InsideEntry;
        if (own && end >= 0 && v_Front)
            v_Front->push_back(std::make_unique<TZipHeaderInfo>(probe));
        at = end >= 0 ? end
                      : GarbledOrNext(S, dataStart,
                                      NextAfterUnshownEnd(S, ends, probe, dataStart, false, nextLocal, poll));
        own = EndShowsOwnHeader(probe, dataStart, end);
    }
    return NotInEntry;
}
