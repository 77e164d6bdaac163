#include "archive/ZipReader.h"

#include "archive/Crc32.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipUI.h"
#include "platform/PathMap.h"
#include "platform/Stream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

namespace {

// Marks the entries whose data cannot be theirs: data that runs over the
// next entry's local header on the same part (the overlapped-entry zip bomb
// shares its bytes this way: every entry but the last fails, so nothing large
// comes out), or past the end of a single-part archive (p_nArchiveSize; -1
// for a set of parts). Each takes at least its fixed local header and its
// compressed data from its offset on; its local name and extra field are
// known only once the local header is read, so each entry keeps where the
// next one starts, and extraction bounds the data it reads there when a
// local header stands there. The other entries stay good.
void MarkDamagedRanges(const TSortedZip &p_Files, int64_t p_nArchiveSize)
{
    std::vector<TZipHeaderInfo *> order;
    order.reserve(size_t(p_Files.Count()));
    for (int32_t i = 0; i < p_Files.Count(); ++i)
        order.push_back(p_Files.Item(i));
    std::sort(order.begin(), order.end(), [](const TZipHeaderInfo *a, const TZipHeaderInfo *b) {
        return TSortedZip::CompareEntries(ByNone, a, b) < 0;
    });
    for (size_t i = 0; i < order.size(); ++i) {
        TZipHeaderInfo *e = order[i];
        const TZipHeaderInfo *next = i + 1 < order.size() ? order[i + 1] : nullptr;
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

// Where p_nCount central headers read from p_nAt end, each whole and
// before p_nEnd; -1 where one does not read.
int64_t DirectoryEnd(TStream &S, int64_t p_nAt, uint64_t p_nCount, int64_t p_nEnd)
{
    uint8_t head[central_file_header::SIZE];
    for (uint64_t i = 0; i < p_nCount; ++i) {
        if (p_nAt + int64_t(central_file_header::SIZE) > p_nEnd || S.Seek(p_nAt, soBeginning) != p_nAt
            || S.Read(head, central_file_header::SIZE) != central_file_header::SIZE)
            return -1;
        central_file_header crec;
        crec.Decode(head);
        if (crec.Signature != ZipSignatures().Central)
            return -1;
        p_nAt += central_file_header::SIZE + int64_t(crec.filename_length) + crec.extra_field_length
            + crec.file_comment_length;
    }
    return p_nAt <= p_nEnd ? p_nAt : -1;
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
        uint8_t head[local_file_header::SIZE];
        if (p_nAt < 0 || S.Seek(p_nAt, soBeginning) != p_nAt
            || S.Read(head, local_file_header::SIZE) != local_file_header::SIZE)
            return 0;
        local_file_header lrec;
        lrec.Decode(head);
        if (lrec.Signature != ZipSignatures().Local)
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
        const int64_t at = int64_t(std::min<uint64_t>(e.relative_offset(), uint64_t(INT64_MAX / 2)));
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

// Whether a signature is that of a record of the directory: a central
// header, the end record, or a zip64 end record or locator.
bool IsDirectoryRecord(uint32_t p_nSignature)
{
    const TZipSignatures &sigs = ZipSignatures();
    return p_nSignature == sigs.Central || p_nSignature == sigs.End || p_nSignature == sigs.Zip64End
        || p_nSignature == sigs.Zip64Locator;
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
    const QByteArray head = ReadAt(p_Dir, p_nAt, central_file_header::SIZE);
    if (head.size() != central_file_header::SIZE)
        return false;
    uint8_t sig[4];
    qToLittleEndian<uint32_t>(ZipSignatures().Central, sig);
    int same = 0;
    for (int i = 0; i < 4; ++i)
        same += uint8_t(head[i]) == sig[i] ? 1 : 0;
    if (same != 3)
        return false;
    central_file_header crec;
    crec.Decode(reinterpret_cast<const uint8_t *>(head.constData()));
    const int32_t rest = int32_t(crec.filename_length) + crec.extra_field_length + crec.file_comment_length;
    TMemoryStream mended;
    mended.Write(sig, 4);
    mended.Write(head.constData() + 4, central_file_header::SIZE - 4);
    const QByteArray tail = ReadAt(p_Dir, p_nAt + central_file_header::SIZE, rest);
    if (tail.size() != rest)
        return false;
    mended.Write(tail.constData(), rest);
    mended.Seek(0, soBeginning);
    TZipHeaderInfo e;
    TStream *from = &mended;
    return e.ReadCentralFromStream(from, {}) && p_NamesLocal(e.relative_offset());
}

// Whether the central header p_Central describes the entry p_Local found
// over its local header: the same stored name, or the same CRC and sizes
// (a local name spelled otherwise, or renamed in the directory alone) in a
// header shown whole: p_nAfter, where its own lengths end, holds the next
// record of the directory (or a central header whose signature alone is
// damaged and that names a local header the scan found), and its name,
// which ends at p_nNameEnd, holds no record's signature. A header whose
// name length is damaged, or a copy cut inside its name, has neither, and
// would give the entry a name not its own.
bool AgreesWithLocal(const TZipHeaderInfo &p_Local, const TZipHeaderInfo &p_Central, TStream &p_Dir,
                     int64_t p_nNameEnd, int64_t p_nAfter, const std::function<bool(uint64_t)> &p_NamesLocal)
{
    if (p_Local.SameStoredName(p_Central))
        return true;
    if (p_Local.crc32() != p_Central.crc32() || p_Local.compressed_size() != p_Central.compressed_size()
        || p_Local.uncompressed_size() != p_Central.uncompressed_size())
        return false;
    if (!IsDirectoryRecord(SignatureAt(p_Dir, p_nAfter)) && !DamagedCentralNamesLocal(p_Dir, p_nAfter, p_NamesLocal))
        return false;
    const int32_t length = p_Central.filename_length();
    return !HoldsRecordSignature(ReadAt(p_Dir, p_nNameEnd - length, length));
}

// Whether a local header that reads stands at p_nAt.
bool LocalHeaderReadsAt(TStream &S, TZipHeaderInfo &v_Probe, int64_t p_nAt)
{
    return p_nAt >= 0 && S.Seek(p_nAt, soBeginning) == p_nAt && v_Probe.ReadLocalFromStream(S);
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
    ZipIsBad = false;
    f_bDirectoryRepaired = false;
    FImproperZip = false;

    auto validRecord = [this](bool read) {
        return read && ecrec.this_disk() <= 9999 && ecrec.start_central_disk() <= 9999
            && ecrec.this_disk() >= ecrec.start_central_disk();
    };
    bool valid = validRecord(ecrec.ReadFromStream(*S));

    // A side file next to the archive may hold the directory that the
    // archive itself lacks.
    std::unique_ptr<TStream> side;
    if (!valid && !ArchiveIsStream) {
        const QString file = FileNamePart(FZipName);
        const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
        const QString sideName = (dot < 0 ? FZipName : FZipName.left(FZipName.size() - file.size() + dot))
            + QStringLiteral(".zfc");
        if (ZipFileExists(sideName)) {
            try {
                side = OpenArchiveFile(sideName, fmOpenRead | fmShareDenyWrite);
                valid = validRecord(ecrec.ReadFromStream(*side));
                if (!valid)
                    side.reset();
            } catch (const EStreamError &) {
                side.reset();
            }
        }
    }
    TStream *dir = side ? side.get() : S;
    // Bytes in front of the archive that its offsets do not count.
    int64_t prefix = 0;
    if (valid && !side && ecrec.this_disk() == 0) {
        prefix = UnadjustedPrefix(*S, ecrec);
        if (prefix > 0 && EndRecordInsideEntry(*S, prefix)) {
            // The end record is that of an archive inside an entry: the
            // archive's own is missing.
            ecrec.Clear();
            valid = false;
            prefix = 0;
        }
    }

    if (valid) {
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
                S = SwapDisk(int32_t(ecrec.start_central_disk()) + 1);
                dir = S;
            }
            dir->Seek(side ? 0 : int64_t(ecrec.offset_central()) + prefix, soBeginning);
        }
    } else {
        if (!Fixing) {
            if (FOnInCompleteZip)
                FOnInCompleteZip(this, FIncompleteZipMode);
            if (FIncompleteZipMode == izAssumeNotAZip)
                throw ENotAZipFile(ZipMessageText(MSG_NOT_A_ZIP));
            if (FIncompleteZipMode == izAssumeMulti)
                throw EIncompleteZip(ZipMessageText(MSG_INCOMPLETE));
        }
        if (!RecoverFromLocalHeaders(S)) {
            ClearZip();
            throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
        }
        dir = S;
    }

    if (!files) {
        files = std::make_unique<TSortedZip>(dupError);
        files->SetSortMode(ByNone);
        sortfiles = files.get();
    }
    // Each central header takes at least 46 bytes, so the archive bounds
    // how many entries there can be, whatever the end record claims. A scan
    // over local headers (30 bytes and a name each) may have found more.
    const uint64_t room = uint64_t(std::max<int64_t>(dir->Size(), 0)) / central_file_header::SIZE + 1;
    files->SetCapacity(std::max(files->Count(), int32_t(std::min<uint64_t>({ecrec.num_entries(), room, 0x1000000}))));
    FNumDisks = int32_t(ecrec.this_disk()) + 1;

    const bool multi = MultiMode() != mmNone;
    // The scanned entries a central header has completed.
    std::unordered_set<const TZipHeaderInfo *> completed;
    TZipHeaderInfo *prevEntry = nullptr;
    uint16_t prevExtra = 0;
    uint64_t I = 0;
    // Central headers after the counted ones, before the directory's end,
    // are entries too (an end record that counts too few drops none). They
    // never cost the counted ones: the first that does not read, runs past
    // the directory's end or repeats an entry already read (a directory
    // written twice) ends them.
    const int64_t dirEnd = valid ? ecrec.DirectoryEndPos() : 0;
    const auto centralFollows = [&] {
        if (ZipIsBad || multi || dir->Position() + int64_t(central_file_header::SIZE) > dirEnd)
            return false;
        const int64_t at = dir->Position();
        uint8_t sig[4];
        const bool yes = dir->Read(sig, 4) == 4 && qFromLittleEndian<uint32_t>(sig) == ZipSignatures().Central;
        dir->Seek(at, soBeginning);
        return yes;
    };
    // Entries found past the count, in the order read, and whether what
    // follows the counted headers is only headers already read.
    std::vector<TZipHeaderInfo *> pastCount;
    bool repeated = false;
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
        if (!read && prevEntry && prevExtra != 0) {
            // The previous header counted an extra field that is not there.
            prevEntry->SetCextra_field_length(0);
            dir->Seek(-int64_t(prevExtra), soCurrent);
            read = entry->ReadCentralFromStream(dir, nextDisk);
            if (read) {
                // Readable, but not as written: the archive is damaged.
                f_bDirectoryRepaired = true;
                FImproperZip = true;
            }
        }
        prevExtra = 0;
        prevEntry = nullptr;
        if (read && ZipIsBad) {
            // A directory met after a scan over local headers completes
            // only the entries whose local header agrees with it, on the
            // name or on CRC and sizes: one inside an entry's data (an
            // archive stored in the archive) has offsets of its own, which
            // would lend its names and sizes to the outer entries standing
            // there.
            const int32_t at = files->IndexOf(entry.get());
            const int64_t nameEnd = dir->Position();
            const int64_t after = nameEnd + int64_t(entry->Cextra_field_length()) + entry->file_comment_length();
            const auto namesLocal = [this](uint64_t p_nOffset) {
                TZipHeaderInfo probe;
                probe.Setrelative_offset(p_nOffset);
                return files->IndexOf(&probe) >= 0;
            };
            if (at >= 0 && AgreesWithLocal(*files->Item(at), *entry, *dir, nameEnd, after, namesLocal)) {
                TZipHeaderInfo *found = files->Item(at);
                // Two central headers of one local header: shared bytes,
                // as refused below for a directory read as written.
                if (!completed.insert(found).second) {
                    ClearZip();
                    throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
                }
                const uint64_t offset = found->relative_offset();
                found->Assign(*entry);
                found->Setrelative_offset(offset);
            }
            dir->Seek(after, soBeginning);
            ++I;
            continue;
        }
        if (read) {
            TZipHeaderInfo *e = entry.get();
            // Past the count, the list outgrows the room made for it.
            MakeRoomForOneMore(*files);
            try {
                files->AddObject(e);
                entry.release();
            } catch (const EDuplicateListError &) {
                if (!counted) {
                    repeated = true;
                    break;
                }
                // The list knows entries by their local header: a second
                // central header of the same local header shares its bytes
                // (the overlapped-entry bomb). No scan makes that an archive.
                ClearZip();
                throw EBadZipFile(ZipMessageText(MSG_NOT_A_ZIP));
            }
            if (!counted)
                pastCount.push_back(e);
            dir->Seek(e->Cextra_field_length(), soCurrent);
            // Comments cannot be fetched later from another part or from the
            // side file, whose offsets are not the archive's.
            if ((multi || side) && e->HasComment()) {
                e->Setfilecomment(ReadAt(*dir, dir->Position(), e->file_comment_length()));
            } else {
                dir->Seek(e->file_comment_length(), soCurrent);
            }
            prevEntry = e;
            prevExtra = e->Cextra_field_length();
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

    // A header past the count is taken only where its local header stands:
    // one that names none (an offset into an entry's data, or past the end
    // of the file) would cost the counted entry whose data it points into.
    // It is dropped alone, and what follows the counted headers is then not
    // a directory as written.
    if (!pastCount.empty() && !ZipIsBad && !KeepHeadersPastCount(*S, pastCount, prefix)) {
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    }
    if (!pastCount.empty() && !ZipIsBad) {
        // The directory holds more than the end record counts.
        ecrec.Setnum_entries(uint64_t(files->Count()));
        f_bDirectoryRepaired = true;
        FImproperZip = true;
    } else if (repeated) {
        // Only a second copy of headers already read follows the counted
        // ones: every entry reads as the end record says, with bytes in the
        // archive that nothing refers to, as bytes after the end record.
        FImproperZip = true;
    }
    if (prefix > 0 && !ZipIsBad) {
        // Read as it stands, the archive is not as written: improper. Its
        // entries move with the directory (a stub put in front) unless
        // more of their local headers stand at their own offsets; then the
        // end record's offset is what is wrong.
        FImproperZip = true;
        if (PrefixHoldsEntries(*S, *files, prefix)) {
            for (int32_t i = 0; i < files->Count(); ++i)
                files->Item(i)->Setrelative_offset(files->Item(i)->relative_offset() + uint64_t(prefix));
        } else {
            f_bDirectoryRepaired = true;
        }
        ecrec.Setoffset_central(ecrec.offset_central() + uint64_t(prefix));
    }
    MarkEntryRanges(multi ? -1 : S->Size());

    if ((multi || side) && ecrec.ZipHasComment()) {
        TStream *from = side.get();
        if (!from) {
            if (CurrentDisk != int32_t(ecrec.this_disk()))
                SwapDisk(int32_t(ecrec.this_disk()) + 1);
            from = theZipFile;
        }
        KeepZipComment(ReadAt(*from, ecrec.ZipCommentPos(), ecrec.zip_comment_length()));
    }
    CurrentDisk = side ? 0 : int32_t(ecrec.this_disk());
    const TZipSortMode mode = FSortMode;
    FSortMode = ByNone;
    Sort(mode);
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
        const int64_t at = int64_t(std::min<uint64_t>(v_PastCount[i]->relative_offset(), uint64_t(INT64_MAX / 2)));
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

int64_t TZipReader::NextLocalHeader(TStream &S, int64_t p_nFrom)
{
    // The local signature followed by a version whose high byte is a
    // plausible host, read in blocks that start small and grow: the scan
    // asks for the next header after each entry whose end it did not find,
    // and that header is near as often as not.
    const int64_t size = S.Size();
    constexpr int32_t FIRST_BLOCK = 512;
    constexpr int32_t BLOCK = 65536;
    int32_t block = FIRST_BLOCK;
    std::vector<uint8_t> buf;
    int64_t pos = p_nFrom;
    int64_t sincePoll = 0;
    while (pos + 6 <= size) {
        buf.resize(size_t(block) + 6);
        S.Seek(pos, soBeginning);
        const int32_t n = S.Read(buf.data(), int32_t(std::min<int64_t>(block + 6, size - pos)));
        if (n < 6)
            break;
        for (int32_t i = 0; i + 6 <= n; ++i) {
            if (LocalSignatureAt(buf.data() + i))
                return pos + i;
            if (++sincePoll >= 10240) {
                sincePoll = 0;
                PollControls();
            }
        }
        pos += n - 5;
        block = std::min(block * 2, BLOCK);
    }
    return -1;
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

// The descriptor that stands at p_nAt, after p_nPacked bytes of data:
// its CRC and sizes go to the entry when its compressed size is that of the
// data and, when known, its uncompressed size is p_nUnpacked. Returns the
// position after it, or -1. The signature is optional, and the sizes take
// 8 bytes each or 4 whatever the local header says (writers that stream
// give the wide form without a zip64 field). Where more than one reading
// agrees, the one whose CRC is p_nCrc (when known) and after which a record
// or the end of the file stands is taken; then the signature's form and the
// width the header implies come first.
int64_t TakeDescriptor(TStream &S, TZipHeaderInfo &e, int64_t p_nAt, int64_t p_nPacked, int64_t p_nUnpacked,
                       int64_t p_nCrc = -1)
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
            if (packed != uint64_t(p_nPacked) || (p_nUnpacked >= 0 && unpacked != uint64_t(p_nUnpacked)))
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
            for (int32_t i = 0; i < std::min(n, BLOCK) && i + 4 <= n; ++i) {
                if (LittleEndianAt(buf.data() + i, 4) != SIG_DESCRIPTOR)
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
    // end is found.
    int64_t EntryEnd(TZipHeaderInfo &e, int64_t p_nDataStart)
    {
        int64_t unpacked = -1;
        if (e.compression_method() == 8 && !e.Encrypted()) {
            // Deflate data ends where its last block ends; the descriptor
            // after it need not have its signature.
            int64_t inflated = 0;
            uint32_t crc = 0;
            const int64_t end = InflatedEnd(p_nDataStart, inflated, crc);
            if (end >= 0) {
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
        const auto [first, last] = f_Index.At(p_nDataStart);
        for (auto it = first; it != last; ++it) {
            const int64_t at = it->at;
            const int64_t next
                = TakeDescriptor(f_Stream, e, at, at - p_nDataStart, stored ? at - p_nDataStart : unpacked);
            if (next >= 0)
                return next;
        }
        return -1;
    }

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
        if (fits && SizesAgree(e) && RecordOrEndAt(p_nDataStart + int64_t(packed)))
            return p_nDataStart + int64_t(packed);
        if (e.Encrypted())
            return -1;
        if (e.compression_method() == 8) {
            int64_t inflated = 0;
            uint32_t crc = 0;
            return InflatedEnd(p_nDataStart, inflated, crc);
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

    // Takes a step from what walks over entries may take in one scan: as
    // many steps as the archive has room for local headers, and a few
    // more. False once they are spent.
    bool SpendWalk() { return --f_nWalkLeft >= 0; }

    // Takes p_nBytes from what may be read before the stated ends of
    // entries whose end nothing shows, in search of a header that a length
    // too large moved the end past: the archive's size and 1 MiB more for
    // one scan. False once that is spent.
    bool SpendNearEnd(int64_t p_nBytes)
    {
        if (p_nBytes > f_nNearEndLeft)
            return false;
        f_nNearEndLeft -= p_nBytes;
        return true;
    }

private:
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

    // Whether a record that follows an entry's data (a local or central
    // header, a zip64 or plain end record) or the end of the file stands
    // at p_nAt.
    bool RecordOrEndAt(int64_t p_nAt)
    {
        if (p_nAt == f_Stream.Size())
            return true;
        const uint32_t sig = SignatureAt(f_Stream, p_nAt);
        return sig == ZipSignatures().Local || IsDirectoryRecord(sig);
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
    int64_t f_nDirectory = -1;
    int64_t f_nEndRecord = -1;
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
// p_bPastIsEnough, running past p_nTarget to anything reaches it. Walks
// take from one budget for the scan; once it is spent, none reaches.
bool EntriesReach(TStream &S, TEntryEndFinder &v_Ends, int64_t p_nFrom, int64_t p_nTarget,
                  const std::function<void()> &p_Poll, bool p_bPastIsEnough = false)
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
            return v_Ends.IsArchiveDirectory(at);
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
// where it starts, how long it is, and how far a name or extra length that
// is too large may have moved both (the two lengths as read). start is -1
// where nothing is stated.
struct TClaim {
    int64_t start = -1;
    uint64_t packed = 0;
    int64_t slack = 0;
};

// Where entries go on after an entry whose end nothing shows.
// - Data stated to lie inside the file is passed over as NextOutsideClaim
//   says, with one exception first: a name or extra length that is too
//   large moves the data's start and its stated end alike, so the first
//   local header standing that close before the stated end whose entries
//   run on past it is the next entry's (an archive stored in the entry
//   ends at its own directory before it); the data before it, an archive
//   stored whole as often as not, is never searched.
// - A size that runs past the end of the file, further than such a move
//   explains, claims nothing (a stub's chance bytes, a copy cut inside a
//   header): the entries go on at the first local header after the data's
//   start, unless that header starts the data, an archive stored in an
//   entry the file was cut inside.
int64_t NextAfterClaim(TStream &S, TEntryEndFinder &v_Ends, const TClaim &p_Claim,
                       const std::function<int64_t(int64_t)> &p_NextLocal, const std::function<void()> &p_Poll)
{
    const int64_t size = S.Size();
    const int64_t start = p_Claim.start;
    const int64_t earliest = start - p_Claim.slack;
    if (earliest > size || p_Claim.packed > uint64_t(size - earliest)) {
        const int64_t next = p_NextLocal(start);
        return next == start ? NextOutsideClaim(S, v_Ends, start, size, p_NextLocal, p_Poll) : next;
    }
    // Within a length's move of the file's end: the entry the file was cut
    // after, its data moved.
    const int64_t claimed = std::min(start + int64_t(p_Claim.packed), size);
    // Never before where the entry's own header ends.
    const int64_t from = std::max(claimed - p_Claim.slack, earliest);
    const int64_t window = claimed - from;
    if (window > 0 && v_Ends.SpendNearEnd(window)) {
        const QByteArray near = ReadAt(S, from, int32_t(window + 5));
        const auto *bytes = reinterpret_cast<const uint8_t *>(near.constData());
        for (qsizetype i = 0; i + 6 <= near.size() && i < window; ++i) {
            if (LocalSignatureAt(bytes + i) && EntriesReach(S, v_Ends, from + i, claimed, p_Poll, true))
                return from + i;
        }
    }
    return NextOutsideClaim(S, v_Ends, start, claimed, p_NextLocal, p_Poll);
}

// The same for an entry read from its local header. Sizes after the data,
// or a zip64 marker whose zip64 field is missing, claim nothing.
int64_t NextAfterUnshownEnd(TStream &S, TEntryEndFinder &v_Ends, const TZipHeaderInfo &e, int64_t p_nDataStart,
                            const std::function<int64_t(int64_t)> &p_NextLocal, const std::function<void()> &p_Poll)
{
    if (e.HasDescriptor() || e.SizeMissing())
        return p_NextLocal(p_nDataStart);
    const TClaim claim{p_nDataStart, e.compressed_size(), int64_t(e.filename_length()) + e.Lextra_field_length()};
    return NextAfterClaim(S, v_Ends, claim, p_NextLocal, p_Poll);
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
    uint8_t head[local_file_header::SIZE];
    if (S.Seek(p_nAt, soBeginning) != p_nAt || S.Read(head, local_file_header::SIZE) != local_file_header::SIZE)
        return {};
    const uint8_t *sig = ZipSignatures().LocalBytes;
    const int same = int(head[0] == sig[0]) + int(head[1] == sig[1]) + int(head[2] == sig[2]) + int(head[3] == sig[3]);
    local_file_header lrec;
    lrec.Decode(head);
    if (same < 3 || head[5] >= 10 || (lrec.general_purpose_bit_flag & ZIP_FLAG_DESCRIPTOR) != 0)
        return {};
    const int64_t lengths = int64_t(lrec.filename_length) + int64_t(lrec.extra_field_length);
    const int64_t dataStart = p_nAt + local_file_header::SIZE + lengths;
    if (dataStart > S.Size())
        return lrec.compressed_size == 0xFFFFFFFFu ? TClaim() : TClaim{dataStart, lrec.compressed_size, lengths};
    TMemoryStream mended;
    std::memcpy(head, sig, 4);
    mended.Write(head, local_file_header::SIZE);
    const QByteArray rest = ReadAt(S, p_nAt + local_file_header::SIZE, int32_t(lengths));
    mended.Write(rest.constData(), int32_t(rest.size()));
    mended.Seek(0, soBeginning);
    TZipHeaderInfo e;
    if (!e.ReadLocalFromStream(mended) || e.SizeMissing())
        return {};
    return {dataStart, e.compressed_size(), lengths};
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

} // namespace

bool TZipReader::RecoverFromLocalHeaders(TStream *S)
{
    if (ZipIsBad)
        return false;
    ZipIsBad = true;
    FImproperZip = true;
    DropList();

    const int64_t size = S->Size();
    const int64_t found
        = NextLocalHeader(*S, FZipName.endsWith(QLatin1String(".EXE"), Qt::CaseInsensitive) ? 14000 : 0);
    if (found < 0)
        return false;

    files = std::make_unique<TSortedZip>(dupError);
    files->SetSortMode(ByNone);
    sortfiles = files.get();
    f_ScanWork = TScanWork();
    const std::function<void()> poll = [this] { PollControls(); };
    const std::function<int64_t(int64_t)> nextLocal = [this, S](int64_t p_nFrom) {
        return NextLocalHeader(*S, p_nFrom);
    };
    TEntryEndFinder ends(*S, found, f_ScanWork, poll);
    if (ecrec.ZipCommentPos() > 0 && ecrec.ZipCommentPos() + ecrec.zip_comment_length() == size) {
        const int64_t record = ecrec.ZipCommentPos() - int64_t(end_of_central::SIZE);
        ends.SetArchiveDirectory(record - int64_t(std::min<uint64_t>(ecrec.size_central(), uint64_t(record))), record);
    }
    int64_t next = found;
    int64_t end = found;
    // Where to look for a local header when none stands where the last
    // entry ends; -1 before the first entry.
    int64_t searchFrom = -1;
    while (next >= 0 && S->Seek(next, soBeginning) == next) {
        PollControls();
        auto entry = NewHeaderInfo();
        if (!entry->ReadLocalFromStream(*S)) {
            // The directory, the end record or the end of the file ends
            // the entries. Anything else (junk after a descriptor, a size
            // a little short in a local header) is searched past for the
            // next local header. Where what that search finds does not
            // read either, the next search starts past it, so the scan
            // ends.
            if (searchFrom < 0 || EndsLocalHeaders(*S, next))
                break;
            // Where the entry before is shown to end, a header whose
            // signature alone is damaged, or whose lengths run past the
            // end of the file, still claims its data: an archive stored
            // there is not searched as this one's.
            const TClaim claim = searchFrom == next ? DamagedHeaderClaim(*S, next) : TClaim();
            next = claim.start >= 0 ? NextAfterClaim(*S, ends, claim, nextLocal, poll) : NextLocalHeader(*S, searchFrom);
            searchFrom = next + 1;
            continue;
        }
        const int64_t dataStart = S->Position() + entry->Lextra_field_length();
        // An entry whose end is shown is never searched inside: its data
        // is often an archive itself (.zip, .jar, .docx stored whole),
        // whose headers are not this archive's. Only an entry whose end
        // nothing shows is, from its data start on; past the header found
        // there if that does not read.
        next = ends.EvidencedEnd(*entry, dataStart);
        searchFrom = next;
        // Where the entries end if none follows this one.
        int64_t last = next;
        if (next < 0) {
            // Size and CRC after the data (most writers leave the local
            // header's 0): without them the entry fails alone. Sizes in
            // the local header stay the entry's, as no better ones are
            // known.
            if (entry->HasDescriptor())
                entry->SetDamage(edEndNotFound);
            last = entry->HasDescriptor() ? dataStart : StatedEnd(entry->compressed_size(), dataStart, size);
            next = NextAfterUnshownEnd(*S, ends, *entry, dataStart, nextLocal, poll);
            searchFrom = next + 1;
        }
        MakeRoomForOneMore(*files);
        try {
            files->AddObject(entry.get());
            entry.release();
        } catch (const EDuplicateListError &) {
            break;
        }
        end = std::min(std::max(next >= 0 ? next : last, dataStart), size);
    }
    f_ScanWork.indexEntries = ends.IndexEntries();
    if (files->Count() == 0) {
        DropList();
        return false;
    }
    S->Seek(end, soBeginning);
    ecrec.Setthis_disk(0);
    ecrec.Setstart_central_disk(0);
    CurrentDisk = 0;
    ecrec.Setoffset_central(uint64_t(end));
    ecrec.Setnum_entries(uint64_t(files->Count()));
    FNumDisks = 1;
    return true;
}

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
// An entry holds the end record only on evidence: its end shown past the
// record, or its stated data inside the file and past the record with the
// found directory's first entry standing at its data start (the inner
// archive begins where the entry's data does, or where it would without a
// length moved in its header). A stated size that runs past
// the end of the file shows nothing: a self-extractor's program holds the
// local signature as a constant, and the header read there by chance, like
// a copy cut inside a header, has sizes that are any bytes at all.
bool TZipReader::EndRecordInsideEntry(TStream &S, int64_t p_nPrefix)
{
    const int64_t record = ecrec.ZipCommentPos() - int64_t(end_of_central::SIZE);
    int64_t at = NextLocalHeader(S, 0);
    if (at < 0 || at >= p_nPrefix)
        return false;
    TScanWork work;
    const std::function<void()> poll = [this] { PollControls(); };
    const std::function<int64_t(int64_t)> nextLocal = [this, &S](int64_t p_nFrom) {
        return NextLocalHeader(S, p_nFrom);
    };
    TEntryEndFinder ends(S, at, work, poll);
    TZipHeaderInfo probe;
    // Where the found directory's first entry has its local header when
    // the directory's offsets count from p_nPrefix.
    int64_t firstEntry = -1;
    {
        const int64_t dirAt = int64_t(std::min<uint64_t>(ecrec.offset_central(), uint64_t(INT64_MAX / 2))) + p_nPrefix;
        TZipHeaderInfo central;
        TStream *from = &S;
        if (S.Seek(dirAt, soBeginning) == dirAt && central.ReadCentralFromStream(from, {}))
            firstEntry = int64_t(std::min<uint64_t>(central.relative_offset(), uint64_t(INT64_MAX / 2))) + p_nPrefix;
    }
    // Whether data stated to run from p_nDataStart for p_nPacked bytes,
    // whose end nothing shows, holds the end record. A name or extra
    // length moved moves the data's start and end alike, by about as much
    // as the two lengths as read (p_nSlack): the inner archive then starts
    // that far before or after where the data seems to.
    const auto claimHolds = [&](int64_t p_nDataStart, uint64_t p_nPacked, int64_t p_nSlack) {
        const int64_t size = S.Size();
        return firstEntry >= p_nDataStart - p_nSlack && firstEntry <= p_nDataStart + p_nSlack && firstEntry <= size
            && p_nPacked <= uint64_t(size - firstEntry) && firstEntry + int64_t(p_nPacked) > record
            && LocalHeaderReadsAt(S, *NewHeaderInfo(), firstEntry);
    };
    // An entry whose local header stands whole before the found directory
    // (a damaged name length may put its data start after it) holds it
    // when it reaches past the end record. A header cut by the bytes after
    // the prefix is a copy cut short in front of the archive: its lengths
    // are the archive's first bytes.
    while (at >= 0 && at < p_nPrefix) {
        if (at + int64_t(local_file_header::SIZE) > p_nPrefix)
            return false;
        PollControls();
        if (S.Seek(at, soBeginning) != at || !probe.ReadLocalFromStream(S)) {
            // A local header that does not read is searched past, as the
            // scan does; one whose signature alone is damaged, or whose
            // lengths run past the end of the file, claims its data all
            // the same.
            const TClaim claim = DamagedHeaderClaim(S, at);
            if (claim.start < 0) {
                at = NextLocalHeader(S, at + 1);
                continue;
            }
            if (claimHolds(claim.start, claim.packed, claim.slack))
                return true;
            at = NextAfterClaim(S, ends, claim, nextLocal, poll);
            continue;
        }
        const int64_t dataStart = S.Position() + probe.Lextra_field_length();
        const int64_t end = ends.EvidencedEnd(probe, dataStart);
        const int64_t slack = int64_t(probe.filename_length()) + probe.Lextra_field_length();
        if (end >= 0 ? end > record
                     : !probe.HasDescriptor() && !probe.SizeMissing()
                         && claimHolds(dataStart, probe.compressed_size(), slack))
            return true;
        at = end >= 0 ? end : NextAfterUnshownEnd(S, ends, probe, dataStart, nextLocal, poll);
    }
    return false;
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
