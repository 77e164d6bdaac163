#pragma once
// Looks at an archive's bytes that the directory reader and the scan over
// local headers share. Private to the reader: ZipReader.cpp and
// ZipReaderScan.cpp.

#include "archive/ZipRecords.h"
#include "platform/Stream.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

class TSortedZip;

namespace zipscan {

// Room for one more entry in a list that is full: it grows by half its size
// at a time, where its own growth step (the root of its size) would copy it
// a square root as often.
void MakeRoomForOneMore(TSortedZip &v_Files);

// The four bytes at a position of the stream; 0 when they are not there.
uint32_t SignatureAt(TStream &p_Stream, int64_t p_nPos);

// Whether six bytes start with the local signature and a version whose
// high byte is a plausible host: what the scan takes for a local header.
bool LocalSignatureAt(const uint8_t *p_Bytes);

// Up to p_nLength bytes at a position (fewer where the stream ends).
QByteArray ReadAt(TStream &S, int64_t p_nPos, int32_t p_nLength);

// Whether a signature is that of a record of the directory: a central
// header, the end record, or a zip64 end record or locator.
bool IsDirectoryRecord(uint32_t p_nSignature);

// Whether a record that follows an entry's data (a local or central
// header, a zip64 or plain end record) or the end of the file stands at
// p_nAt.
bool RecordOrEndAt(TStream &S, int64_t p_nAt);

// Whether a local header that reads stands at p_nAt.
bool LocalHeaderReadsAt(TStream &S, TZipHeaderInfo &v_Probe, int64_t p_nAt);

// Whether a local header's fixed part, its signature whole, stands at
// p_nAt; v_Header receives it. The stream is left after it.
bool LocalFixedPartAt(TStream &S, int64_t p_nAt, local_file_header &v_Header);

// Whether the local header at p_nAt is the one the central header
// p_Central describes: the same stored name, and the same CRC unless a
// descriptor gives it. Only a name as long as the entry's is read, so the
// bytes read stay within a few times the directory's size. v_Header, when
// given, receives the local header's fixed part.
bool LocalAgrees(TStream &S, const TZipHeaderInfo &p_Central, int64_t p_nAt, local_file_header *v_Header = nullptr);

// Whether the local header at p_nAt, the offset p_Central gives, is that
// entry's own with one of its fields damaged, where LocalAgrees finds it
// differs (see the implementation).
bool LocalStandsDamaged(TStream &S, const TZipHeaderInfo &p_Central, int64_t p_nAt);

// Where the central header that reads whole at p_nAt (into v_Header, its
// name with it) ends, after its extra field and comment: where the next
// header of a walk starts. -1 where none reads there.
int64_t CentralHeaderAt(TStream &S, int64_t p_nAt, TZipHeaderInfo &v_Header);

// Whether a central header reads whole at p_nAt (into v_Central) and places
// a local header that agrees with it (LocalAgrees, into v_Local when given)
// p_nShift bytes after its offset: the check that a directory found or
// stated is the archive's own, wherever a repair needs it.
bool CentralPlacesAgreeingLocal(TStream &S, int64_t p_nAt, int64_t p_nShift, TZipHeaderInfo &v_Central,
                                local_file_header *v_Local = nullptr);

// The same check of a central header already read, p_Central: whether the
// local header p_nShift bytes after its offset agrees with it.
bool CentralPlacesAgreeingLocal(TStream &S, const TZipHeaderInfo &p_Central, int64_t p_nShift,
                                local_file_header *v_Local = nullptr);

// The first local header from p_nFrom up to p_nTo for which p_Agrees holds;
// -1 where none does. The bytes between are read once.
int64_t LocalHeaderBetween(TStream &S, int64_t p_nFrom, int64_t p_nTo, const std::function<bool(int64_t)> &p_Agrees);

// The bytes the searches near where an entry should stand may read in an
// archive of p_nSize bytes.
constexpr int64_t NearSearchBudget(int64_t p_nSize) { return p_nSize + (int64_t(1) << 20); }

// The first local header within MOVED_HEADER_NEAR of p_nNear for which
// p_Agrees holds, the bytes searched taken from v_nBudget; -1 where none
// does or the budget is spent.
int64_t AgreeingLocalHeaderNear(TStream &S, int64_t p_nNear, int64_t &v_nBudget,
                                const std::function<bool(int64_t)> &p_Agrees);

// The same search from p_nAfter on, where p_Spend(from, to), given the
// bytes to be searched (the file's end bounding them), allows it; -1 where
// it does not.
int64_t AgreeingLocalHeaderNear(TStream &S, int64_t p_nNear, int64_t p_nAfter,
                                const std::function<bool(int64_t, int64_t)> &p_Spend,
                                const std::function<bool(int64_t)> &p_Agrees);

// How far bytes lost or doubled before an entry (a transfer that dropped or
// repeated some, every LF made CRLF) may have moved its local header from
// where the entry before it puts it.
constexpr int64_t MOVED_HEADER_NEAR = 4096 + 512;

// Where the central directory that ends at p_nEnd starts, walked back
// header by header, each ending where the next starts; v_nCount gets the
// headers walked. -1 where none ends at p_nEnd.
int64_t DirectoryEndingAt(TStream &S, int64_t p_nEnd, uint64_t &v_nCount);

// A copy of the record at p_nAt whose signature is p_nSignature in at least
// p_nSame of its four bytes, that byte mended: its fixed part of p_nFixed
// bytes and the p_Lengths(fixed part) bytes after it, in a stream read from
// its start. Null where the signature differs in more bytes or the record
// runs past the end of the file.
std::unique_ptr<TMemoryStream> MendedRecord(TStream &S, int64_t p_nAt, uint32_t p_nSignature, int p_nSame,
                                            int32_t p_nFixed,
                                            const std::function<int64_t(const uint8_t *)> &p_Lengths);

} // namespace zipscan
