// Extraction side of the zip reader: the run over the entries, the output
// targets (files, a caller's stream, memory), password checks and
// decryption, the decoders and the verification of each entry.

#include "archive/Crc32.h"
#include "archive/OutputBatch.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipLegacyDecoders.h"
#include "archive/ZipReader.h"
#include "archive/ZipTools.h"
#include "archive/ZipUI.h"
#include "archive/ZipWildcard.h"
#include "common/FileUtils.h"
#include "platform/AesLib.h"
#include "platform/FileApi.h"
#include "platform/FileIdentity.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "services/AESEncryption.h"

#include <QFile>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t BLOCK = 0x8000;
// First block of an entry extracted to memory; it doubles as data arrive.
constexpr int64_t MEM_FIRST_BLOCK = 0x10000;
constexpr int MSG_USER_ABORTED = 181;
constexpr int MSG_INFLATE_MEMORY = 193;
constexpr int MSG_PREMATURE_END = 194;
constexpr char OVERLAP_TEXT[] = "The entry's data overlaps another entry";
constexpr int MSG_REPLACE = 195;
constexpr int MSG_FILE_EXISTS = 196;
constexpr int MSG_UNKNOWN_METHOD = 197;
constexpr int MSG_ZIP_ERROR = 198;
constexpr int MSG_TOO_LARGE = 199;
constexpr int MSG_ERROR = 203;
constexpr int MSG_CANT_WRITE = 207;

QString DecompressionErrorText() { return QStringLiteral("Decompression error"); }

// Whether a path below a folder, once "." and ".." are resolved, ends up
// outside it (or on the folder itself when a file is to be written there).
bool LeavesFolder(const QString &p_strBelow, bool p_bFile)
{
    int nDepth = 0;
    for (const QString &strPart : p_strBelow.split(QLatin1Char('\\'))) {
        if (strPart.isEmpty() || strPart == QLatin1String("."))
            continue;
        if (strPart == QLatin1String("..")) {
            if (--nDepth < 0)
                return true;
            continue;
        }
        ++nDepth;
    }
    return p_bFile && nDepth == 0;
}

// A drive ("C:") or leading delimiters that would make a name absolute.
QString WithoutRoot(QString p_strPath)
{
    if (p_strPath.size() >= 2 && p_strPath[1] == QLatin1Char(':'))
        p_strPath.remove(0, 2);
    while (p_strPath.startsWith(QLatin1Char('\\')))
        p_strPath.remove(0, 1);
    return p_strPath;
}

// A name from the archive as it may stand on the disk and in messages:
// control characters (a line break, an escape sequence) become "_".
QString WithoutControls(QString p_strName)
{
    for (QChar &c : p_strName)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char('_');
    return p_strName;
}

QString FolderOf(const QString &p_strPath)
{
    const qsizetype cut = p_strPath.lastIndexOf(QLatin1Char('\\'));
    return cut < 0 ? QString() : p_strPath.left(cut);
}

// A file that could not be written, with the system's reason when it gave
// one.
QString CantWritePart(const QString &p_strName, uint32_t p_nError)
{
    if (p_nError == 0)
        return p_strName;
    return QStringLiteral("%1 (%2)").arg(p_strName, win::SystemErrorText(p_nError).trimmed());
}

[[noreturn]] void RaiseCantWrite(const QStringList &p_Parts)
{
    throw ECantWriteUCF(ZipMessageText(MSG_CANT_WRITE) + QStringLiteral(": ") + p_Parts.join(QStringLiteral("; ")));
}

// Files whose flush failed after their entry was done: they are gone, as a
// file whose write failed is (a file they were to replace stays), and since
// the events named them as done the error names them.
void RaiseFlushFailures(const QList<TOutputBatch::TFailure> &p_Failures)
{
    if (p_Failures.isEmpty())
        return;
    QStringList parts;
    for (const TOutputBatch::TFailure &f : p_Failures)
        parts << CantWritePart(f.strName, f.nError);
    RaiseCantWrite(parts);
}

int32_t FilesAmong(const QList<TOutputBatch::TFailure> &p_Failures)
{
    return int32_t(std::count_if(p_Failures.begin(), p_Failures.end(),
                                 [](const TOutputBatch::TFailure &f) { return !f.bFolder; }));
}

} // namespace

// The working state of one extraction run, shared by the steps of each
// entry.
struct TUnzipRun {
    std::vector<uint8_t> inbuf = std::vector<uint8_t>(BLOCK + 1);
    std::vector<uint8_t> outbuf = std::vector<uint8_t>(BLOCK + 1);
    int32_t incnt = 0;
    const uint8_t *inptr = nullptr;
    uint16_t outcnt = 0;
    // Compressed bytes the decoder has not consumed; bytes of the entry
    // still in the archive.
    int64_t csize = 0;
    int64_t rest = 0;
    int64_t ucsize = 0;
    // Where the entry's data must stop: the next entry's local header on
    // the same part, when a local header stands there (-1: no bound but
    // the archive's end). Whether its deflate input was cut short there,
    // and whether its deflate stream came to its end.
    int64_t dataBound = -1;
    bool inputCut = false;
    bool streamEnded = false;
    TStream *out = nullptr;
    std::unique_ptr<TLFNFileStream> outFile;
    int64_t entryDone = 0;
    int32_t numToDo = 0;
    int32_t count = 0;
    int32_t buffers = 0;
    bool retry = false;
    bool Retry = false;
    bool encrypted = false;
    bool aes = false;
    // The caller's stream held nothing when the entry started.
    bool streamWasEmpty = false;
    Tfcrypt_ctx f_CurrContext;
    TAESHdr f_CurrAesHeader;
    // The inflate state is large; one serves every entry of the run.
    std::unique_ptr<inflate_state> inflater;
    // Extracted files and new names waiting for their flush.
    TOutputBatch batch;
    // An entry that replaces an existing file is written under a temporary
    // name beside it (held by the lock) and takes the name of the file it
    // replaces only once it passed.
    QString tempName;
    TTempFileLock tempLock;
    QString replaces;
    // The entry's output as messages name it: the file, or the entry for
    // a caller's stream.
    QString outName;
    // The records of temporary files beside replaced files: the folders
    // already swept of what killed runs left, and this run's own.
    TLeftoverRecords records;

    ~TUnzipRun()
    {
        // An entry the run left half-way: its temporary file goes while
        // the lock is still held.
        if (!tempName.isEmpty())
            DeleteFileLong(tempName);
    }
};

namespace {

// The regular file at p_strName that an entry written there would replace,
// links followed (the link stays a link): its name in p_strFile. False when
// nothing is there, or something that is no regular file.
bool ExistingFile(const QString &p_strName, QString &p_strFile)
{
    QByteArray native;
    uint32_t nError = 0;
    struct stat st {};
    if (!win::MapToNativePath(p_strName, native, nError) || ::lstat(native.constData(), &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        p_strFile = p_strName;
        return true;
    }
    if (!S_ISLNK(st.st_mode) || ::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char *real = ::realpath(native.constData(), nullptr);
    if (!real)
        return false;
    p_strFile = win::NativeToWindowsPath(QFile::decodeName(real));
    std::free(real);
    return !p_strFile.isEmpty();
}

[[noreturn]] void RaiseCannotCreate(const QString &p_strName, uint32_t p_nError)
{
    win::SetLastError(p_nError);
    throw EFOpenError(
        QStringLiteral("Cannot create file \"%1\". %2").arg(p_strName, win::SystemErrorText(p_nError).trimmed()));
}

// Opens the file an entry is written to. An existing file is never written
// in place: the entry goes to a temporary file in the same folder, which
// replaces it once the entry passed, so that a bad entry, a cancel or a
// failed run leaves it as it was. Whether the existing file may be written
// is still asked of it first, so a read-only file is refused as before.
std::unique_ptr<TLFNFileStream> OpenOutputFile(TUnzipRun &r, const QString &p_strName, bool p_bFlushOnClose,
                                               int32_t p_nBufferSize)
{
    r.tempName.clear();
    r.tempLock.Release();
    r.replaces.clear();
    QString strFile;
    if (!ExistingFile(p_strName, strFile))
        return std::make_unique<TLFNFileStream>(p_strName, fmCreate, p_bFlushOnClose, p_nBufferSize, false, nullptr,
                                                false, nullptr, 0u, 0u, r.batch.WritesThrough(FolderOf(p_strName)));
    QByteArray native;
    uint32_t nError = 0;
    if (!win::MapToNativePath(strFile, native, nError))
        RaiseCannotCreate(p_strName, nError);
    const int fd = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        RaiseCannotCreate(p_strName, win::ErrnoToError(errno));
    ::close(fd);
    const QString strFolder = FolderOf(strFile);
    r.records.Sweep(strFolder);
    TTempFileLock lock;
    const QString strTemp = MakeTempFileName(strFolder, lock, &r.records);
    if (strTemp.isEmpty())
        RaiseCannotCreate(p_strName, win::GetLastError());
    std::unique_ptr<TLFNFileStream> stream;
    try {
        stream = std::make_unique<TLFNFileStream>(strTemp, fmCreate, p_bFlushOnClose, p_nBufferSize, false, nullptr,
                                                  false, nullptr, 0u, 0u, r.batch.WritesThrough(strFolder));
    } catch (...) {
        DeleteFileLong(strTemp);
        throw;
    }
    r.tempName = strTemp;
    r.tempLock = std::move(lock);
    r.replaces = strFile;
    return stream;
}

// Removes what the entry wrote: its temporary file (the lock still held),
// or the new file it made.
void DiscardOutput(TUnzipRun &r, const QString &p_strName)
{
    if (r.tempName.isEmpty()) {
        DeleteFileLong(p_strName);
        return;
    }
    DeleteFileLong(r.tempName);
    r.tempLock.Release();
    r.tempName.clear();
    r.replaces.clear();
}

// Hands a good entry's file to the batch. A replacement first takes the
// owner, group and mode of the file it replaces, as the file written in
// place kept them.
void KeepOutput(TUnzipRun &r, TLFNFileStream &p_Stream, const QString &p_strName, int64_t p_nSize)
{
    if (r.tempName.isEmpty()) {
        r.batch.Keep(p_Stream, p_strName, p_nSize);
        return;
    }
    QByteArray native;
    uint32_t nError = 0;
    bool bOk = win::MapToNativePath(r.replaces, native, nError);
    if (bOk && !platform::TakeOverIdentity(r.tempLock.Handle(), native)) {
        nError = win::ErrnoToError(errno);
        bOk = false;
    }
    if (!bOk) {
        DiscardOutput(r, p_strName);
        RaiseCantWrite({CantWritePart(p_strName, nError)});
    }
    r.batch.KeepReplacing(p_Stream, r.tempName, std::move(r.tempLock), r.replaces, p_nSize);
    r.tempName.clear();
    r.replaces.clear();
}

} // namespace

uint8_t *ZipAllocMem(int64_t p_nSize)
{
    return ZipReAllocMem(nullptr, p_nSize);
}

uint8_t *ZipReAllocMem(uint8_t *p_Block, int64_t p_nSize)
{
    // A size taken from an archive may be anything: what cannot be had is
    // the engine's error, never an allocation failure out of the engine.
    if (p_nSize < 0 || uint64_t(p_nSize) > uint64_t(SIZE_MAX) - 1)
        throw EZipException(ZipMessageText(MSG_INFLATE_MEMORY));
    void *p = std::realloc(p_Block, size_t(std::max<int64_t>(p_nSize, 1)));
    if (!p)
        throw EZipException(ZipMessageText(MSG_INFLATE_MEMORY));
    return static_cast<uint8_t *>(p);
}

void ZipFreeMem(void *p_Block) { std::free(p_Block); }

// ---------------------------------------------------------------------------
// Calls

template<class F>
int32_t TZipReader::ExtractCall(F &&p_Run)
{
    const bool oldBusy = SetBusy(true);
    struct End {
        TZipReader *z;
        bool busy;
        ~End()
        {
            z->FBusy = busy;
            z->CancelOperation = false;
            z->StopOperation = false;
        }
    } end{this, oldBusy};
    return p_Run();
}

namespace {
// Closes a single-part archive again when the call ends, however it ends.
struct CloseAtEnd {
    std::function<void()> f;
    ~CloseAtEnd() { f(); }
};
} // namespace

int32_t TZipReader::UnZip()
{
    if (FDestDir == QLatin1String("?"))
        return 0;
    return ExtractCall([this] {
        ReadZip();
        OpenZip();
        CloseAtEnd close{[this] { CloseZip(); }};
        return UnZipFiles(theZipFile, -1);
    });
}

int32_t TZipReader::UnZipSelected()
{
    if (FDestDir == QLatin1String("?"))
        return 0;
    UnZippingSelected = true;
    struct Reset {
        bool &f;
        ~Reset() { f = false; }
    } reset{UnZippingSelected};
    return UnZip();
}

bool TZipReader::UnZipFileByIndex(int32_t p_nIndex)
{
    if (FDestDir == QLatin1String("?"))
        return false;
    return ExtractCall([this, p_nIndex] {
        // A caller without an open archive gets it opened for the call.
        const bool opened = theZipFile == nullptr;
        if (opened)
            OpenZip();
        CloseAtEnd close{[this, opened] {
            if (opened)
                CloseZip();
        }};
        return UnZipFiles(theZipFile, p_nIndex);
    }) > 0;
}

template<class F>
int32_t TZipReader::StreamCall(TStream *theStream, F &&p_Run)
{
    return ExtractCall([&] {
        const bool oldDoAll = FDoAll;
        FDoAll = false;
        StreamZipping = true;
        ZipStream = theStream;
        CloseAtEnd reset{[&] {
            FDoAll = oldDoAll;
            StreamZipping = false;
            ZipStream = nullptr;
        }};
        ReadZip();
        OpenZip();
        CloseAtEnd close{[this] { CloseZip(); }};
        return p_Run();
    });
}

int32_t TZipReader::UnZipToStream(TStream *theStream, const QString &FName)
{
    if (FName.trimmed().isEmpty() || !theStream)
        return 0;
    return StreamCall(theStream, [&] {
        FFilesList = QStringList{FName};
        return UnZipFiles(theZipFile, -1);
    });
}

int32_t TZipReader::UnZipToStreamByIndex(TStream *theStream, int32_t Index)
{
    if (!theStream)
        return 0;
    // Only the one entry goes into the stream: other selected entries would
    // be written over it.
    return StreamCall(theStream, [&] {
        SetSelected(Index, true);
        return UnZipFiles(theZipFile, Index);
    });
}

template<class F>
int32_t TZipReader::MemoryCall(uint8_t *&Buffer, F &&p_Run)
{
    return ExtractCall([&] {
        const bool callerBlock = Buffer != nullptr;
        MemZipping = true;
        MemBuffer = Buffer;
        f_bMemOwned = false;
        CloseAtEnd reset{[&] {
            MemZipping = false;
            UnZippingSelected = false;
            if (callerBlock) {
                if (MemBuffer)
                    Buffer = MemBuffer; // the block the buffer handler left
            } else {
                Buffer = f_bMemOwned ? MemBuffer : nullptr;
            }
            MemBuffer = nullptr;
            f_bMemOwned = false;
        }};
        try {
            return p_Run();
        } catch (...) {
            if (f_bMemOwned)
                ZipFreeMem(MemBuffer);
            MemBuffer = nullptr;
            f_bMemOwned = false;
            throw;
        }
    });
}

int32_t TZipReader::UnZipToBuffer(uint8_t *&Buffer, const QString &FName)
{
    const bool oldDoAll = FDoAll;
    FDoAll = false;
    CloseAtEnd reset{[&] { FDoAll = oldDoAll; }};
    return MemoryCall(Buffer, [&] {
        ReadZip();
        OpenZip();
        CloseAtEnd close{[this] { CloseZip(); }};
        FFilesList = QStringList{FName};
        return UnZipFiles(theZipFile, -1);
    });
}

int32_t TZipReader::UnZipToBufferByIndex(uint8_t *&Buffer, int32_t Index, bool p_bZipAlreadyOpened)
{
    return MemoryCall(Buffer, [&] {
        if (!p_bZipAlreadyOpened)
            OpenZip();
        CloseAtEnd close{[this, p_bZipAlreadyOpened] {
            if (!p_bZipAlreadyOpened)
                CloseZip();
        }};
        if (FDoAll)
            return UnZipFiles(theZipFile, -1);
        if (Index >= 0) {
            SetSelected(Index, true);
            return UnZipFiles(theZipFile, Index);
        }
        UnZippingSelected = true;
        return UnZipFiles(theZipFile, -1);
    });
}

// ---------------------------------------------------------------------------
// Tests

bool TZipReader::TestEntries(int32_t Index, bool p_bZipAlreadyOpened)
{
    if (Index != -1) {
        TZipHeaderInfo *e = Entry(Index);
        if (e->FileIsOK() == 1)
            return true;
        if (e->FileIsOK() == 2)
            return false;
    }
    const bool oldTest = FTestMode;
    const bool oldRecreate = FReCreateDir;
    const QString oldDest = FDestDir;
    FTestMode = true;
    FReCreateDir = true;
    FDestDir.clear();
    CloseAtEnd restore{[&] {
        FTestMode = oldTest;
        FReCreateDir = oldRecreate;
        FDestDir = oldDest;
    }};
    // A selection run clears the selection; the list itself may be read
    // only by the run.
    const int32_t selected = FNumSelected;
    // A block that is never written: test mode only counts the output.
    uint8_t placeholder = 0;
    uint8_t *buffer = &placeholder;
    const int32_t done = UnZipToBufferByIndex(buffer, Index, p_bZipAlreadyOpened);
    if (Index != -1)
        return done >= 1;
    // Entries that test well in a damaged archive do not make it good:
    // what the damage took is not in the list to fail.
    return done == (FDoAll ? Count() : selected) && !DamagedZip();
}

bool TZipReader::CheckArchive()
{
    const bool oldDoAll = FDoAll;
    FDoAll = true;
    CloseAtEnd restore{[&] { FDoAll = oldDoAll; }};
    return TestEntries(-1, false);
}

bool TZipReader::GetFileIsOK(int32_t Index) { return CheckFileIsOK(Index, false); }

bool TZipReader::CheckFileIsOK(int32_t Index, bool p_bZipAlreadyOpened)
{
    const bool oldDoAll = FDoAll;
    FDoAll = false;
    CloseAtEnd restore{[&] { FDoAll = oldDoAll; }};
    return TestEntries(Index, p_bZipAlreadyOpened);
}

// ---------------------------------------------------------------------------
// Classic encryption

DecryptHeaderType TZipReader::DecryptHeader(int32_t Index)
{
    DecryptHeaderType dh{};
    TZipHeaderInfo *e = Entry(Index);
    if (!e->Encrypted() || e->compression_method() == ZIP_METHOD_AES)
        return dh;
    const uint32_t disk = e->disk_number_start();
    const int64_t offset = int64_t(e->relative_offset());
    OpenZip();
    if (ecrec.this_disk() != 0 && int32_t(disk) != CurrentDisk)
        SwapDisk(int32_t(disk) + 1);
    const QByteArray head = ReadFromArchive(offset, local_file_header::SIZE);
    if (head.size() < local_file_header::SIZE)
        return dh;
    local_file_header h;
    h.Decode(reinterpret_cast<const uint8_t *>(head.constData()));
    const QByteArray bytes
        = ReadFromArchive(offset + local_file_header::SIZE + h.filename_length + h.extra_field_length, 12);
    std::memcpy(dh.data(), bytes.constData(), size_t(bytes.size()));
    return dh;
}

void TZipReader::GetDecryptHeaderPtr(int32_t Index, uint8_t *dhPtr)
{
    const DecryptHeaderType dh = DecryptHeader(Index);
    std::memcpy(dhPtr, dh.data(), dh.size());
}

uint8_t TZipReader::DecryptHeaderByte(const QByteArray &Passwrd, const DecryptHeaderType &dh)
{
    return DecryptHeaderByteByPtr(Passwrd, dh.data());
}

uint8_t TZipReader::DecryptHeaderByteByPtr(const QByteArray &Passwrd, const uint8_t *dh)
{
    DecryptHeaderType copy;
    std::memcpy(copy.data(), dh, copy.size());
    InitZipKeys(Key, Passwrd);
    ZipDecryptBuffer(Key, copy.data(), int64_t(copy.size()));
    return copy[11];
}

void TZipReader::decrypt_buff(uint8_t *bufptr, int64_t num_to_decrypt) { ZipDecryptBuffer(Key, bufptr, num_to_decrypt); }

// ---------------------------------------------------------------------------
// The run

int32_t TZipReader::UnZipFiles(TStream *, int32_t Index)
{
    const TOperationMode oldMode = SetOperationMode(omUnZip);
    CancelOperation = false;
    const bool oldKeep = FKeepZipOpen;
    FKeepZipOpen = true;
    TUnzipRun run;
    // A handler may start another extraction; this run's state comes back
    // when that one ends.
    TUnzipRun *const outer = f_Run;
    f_Run = &run;
    auto finish = [&] {
        f_Run = outer;
        FFilesList.clear();
        FKeepZipOpen = oldKeep;
        FOperationMode = oldMode;
    };
    // Files already done are flushed whatever ends the run; a failed flush
    // takes its file from the count.
    auto flush = [&](bool p_bFolders) {
        const QList<TOutputBatch::TFailure> failed = p_bFolders ? run.batch.FlushAll() : run.batch.FlushFiles();
        run.count -= FilesAmong(failed);
        return failed;
    };
    try {
        if (!FDestDir.isEmpty() && !DirectoryExistsLP(FDestDir))
            run.batch.MakeFolders(FDestDir);
        std::sort(FFilesList.begin(), FFilesList.end());
        f_nTotalUncompressedSize = 0;
        f_nTotalBytesDone = 0;
        const int32_t n = Count();
        run.numToDo = n;
        // A caller's stream or block takes one entry: the first that
        // matches. Another one would be written over it, or past the block.
        const bool oneTarget = StreamZipping || MemZipping;
        bool matchedOne = false;
        if (Index == -1) {
            for (int32_t i = 0; i < n; ++i) {
                PollControls();
                TZipHeaderInfo *e = sortfiles->Item(i);
                e->SetMatchFlag(FDoAll);
                if (!e->filename().isEmpty() || FReCreateDir) {
                    if (UnZippingSelected) {
                        if (e->Selected()) {
                            e->SetMatchFlag(true);
                            SetSelected(i, false);
                            e->SetTag(uint32_t(i));
                        }
                    } else if (!FDoAll && !(oneTarget && matchedOne)) {
                        // Every line is tried against every entry, whatever
                        // the order of the archive: the first line that
                        // matches gives the entry's tag.
                        const QString name = e->FullName().toLower();
                        for (int32_t k = 0; k < FFilesList.size(); ++k) {
                            if (ZipWildcard::MatchPattern(FFilesList[k].toLower(), name) == 1) {
                                e->SetMatchFlag(true);
                                e->SetTag(uint32_t(k));
                                matchedOne = true;
                                break;
                            }
                        }
                    }
                }
                if (e->MatchFlag())
                    f_nTotalUncompressedSize = TotalPlus(f_nTotalUncompressedSize, e->uncompressed_size());
                else
                    --run.numToDo;
            }
        } else {
            PollControls();
            if (Index < 0 || Index >= n)
                throw EListError(QStringLiteral("Index out of bounds. unzip file by index"));
            run.numToDo = 1;
            TZipHeaderInfo *e = sortfiles->Item(Index);
            if (!e->filename().isEmpty() || FReCreateDir)
                f_nTotalUncompressedSize = TotalPlus(f_nTotalUncompressedSize, e->uncompressed_size());
            else
                --run.numToDo;
        }
        bool stopNow = false;
        if (FOnStartUnzipInfo)
            FOnStartUnzipInfo(this, run.numToDo, f_nTotalUncompressedSize, stopNow);
        run.count = 0;
        if (run.numToDo > 0 && !stopNow) {
            auto one = [&](int32_t i, int32_t tag) {
                do
                    UnZipOneFile(i, tag);
                while (run.retry);
                if (run.batch.Full())
                    RaiseFlushFailures(flush(false));
            };
            if (FDoAll) {
                for (int32_t i = 0; i < n; ++i)
                    one(i, i);
            } else if (Index >= 0) {
                one(Index, Index);
            } else {
                for (int32_t i = 0; i < n; ++i)
                    if (sortfiles->Item(i)->MatchFlag())
                        one(i, int32_t(sortfiles->Item(i)->Tag()));
            }
        }
        // Every file and every new name on disk before the run says done.
        RaiseFlushFailures(flush(true));
    } catch (...) {
        // The run's own error is the one reported; what flushing the files
        // done so far finds still comes off the count.
        flush(true);
        const int32_t count = run.count;
        finish();
        if (FOnUnZipComplete)
            FOnUnZipComplete(this, count);
        throw;
    }
    const int32_t count = run.count;
    finish();
    if (FOnUnZipComplete)
        FOnUnZipComplete(this, count);
    return count;
}

QString TZipReader::GetDestPath(const TZipHeaderInfo &e) const
{
    QString F = WithoutControls(e.directory());
    if (!FReCreateDir || F.isEmpty())
        return FDestDir + QLatin1Char('\\');
    for (const QString &line : FRelativePathList) {
        if (!line.isEmpty() && F.startsWith(line, Qt::CaseInsensitive)) {
            F = F.mid(line.size());
            break;
        }
    }
    if (FDestDir.isEmpty() && (F.startsWith(QLatin1Char('\\')) || (F.size() >= 2 && F[1] == QLatin1Char(':'))))
        return F;
    // Below a destination a stored drive or root goes; a drive without a
    // delimiter after it ("C:..\") still gets its delimiter, so the folder
    // never runs on in the destination's own name.
    return FDestDir + QLatin1Char('\\') + WithoutRoot(F);
}

void TZipReader::DropFromTotals()
{
    f_nTotalUncompressedSize = TotalMinus(f_nTotalUncompressedSize, file_info->uncompressed_size());
    --f_Run->numToDo;
}

void TZipReader::SkipEntry(TSkipReason Reason, const QString &FName, const QString &Desc, uint32_t Code, int32_t tag)
{
    if (FOnSkippingFile)
        FOnSkippingFile(this, Reason, FName, Desc, Code, tag, f_Run->Retry);
}

void TZipReader::UnZipOneFile(int32_t i, int32_t tag)
{
    TUnzipRun &r = *f_Run;
    r.retry = false;
    TZipHeaderInfo *entry = sortfiles->Item(i);
    *file_info = *entry;
    TZipHeaderInfo &e = *file_info;
    const bool fileOutput = !StreamZipping && !MemZipping;
    if (FTestMode)
        entry->SetFileIsOK(2);

    // An entry without a name is a folder, unless its local header names
    // it: then its name is missing from the directory, and it fails.
    if (!e.filename().isEmpty() || e.FullName().isEmpty()) {
        const QString fault = LocalHeaderFault(e);
        if (!fault.isEmpty()) {
            FailEntry(e, fault, tag);
            DropFromTotals();
            return;
        }
    }

    const QString folder = GetDestPath(e);
    // Where the entry would land, judged on the path after "." and ".."
    // are resolved: anything that does not stay below the destination is
    // never written.
    const QString target = folder + WithoutControls(e.filename());
    const QString below = FDestDir.isEmpty() ? WithoutRoot(target) : target.mid(FDestDir.size() + 1);
    if (fileOutput && !FTestMode && LeavesFolder(below, !e.filename().isEmpty())) {
        SkipEntry(srCreateError, target, win::SystemErrorText(win::ERROR_INVALID_NAME).trimmed(),
                  win::ERROR_INVALID_NAME, tag);
        DropFromTotals();
        return;
    }

    // A name the system cannot take fails its entry as a file that cannot
    // be created does, before any of its folders is made: nothing of it
    // stays behind, and no folder of it waits for a flush it cannot have.
    const auto fitsOnDisk = [&](const QString &p_strPath) {
        uint32_t nError = 0;
        if (PathFitsLP(p_strPath, nError))
            return true;
        SkipEntry(srCreateError, p_strPath, win::SystemErrorText(nError).trimmed(), nError, tag);
        DropFromTotals();
        return false;
    };

    if (e.filename().isEmpty()) {
        QString dirName = folder;
        bool skip = false;
        if (FOnStartUnZip)
            FOnStartUnZip(this, i, dirName, skip);
        if (skip)
            return;
        if (fileOutput && FReCreateDir && !FTestMode && !DirectoryExistsLP(dirName)) {
            if (!fitsOnDisk(dirName))
                return;
            r.batch.MakeFolders(dirName); // a folder that cannot be made shows in its files
        }
        if (FOnEndUnZip)
            FOnEndUnZip(this, i, dirName);
        ++r.count;
        if (FTestMode)
            entry->SetFileIsOK(1);
        return;
    }

    QString FName = target;
    bool skip = false;
    if (FOnStartUnZip)
        FOnStartUnZip(this, i, FName, skip);
    if (skip)
        return;
    if (fileOutput && !FTestMode) {
        if (!fitsOnDisk(FName))
            return;
        const QString dir = FolderOf(FName);
        if (!dir.isEmpty() && !DirectoryExistsLP(dir))
            r.batch.MakeFolders(dir);
    }

    r.encrypted = e.Encrypted();
    r.aes = r.encrypted && e.compression_method() == ZIP_METHOD_AES;
    int64_t headerLength = 0;
    if (r.encrypted) {
        if (!CheckPassword(i, tag, e, FName))
            return;
        headerLength = r.aes ? AesSaltLength(e.encryption_strength()) + AES_PWD_VER_LENGTH : 12;
    }

    r.csize = int64_t(e.compressed_size());
    r.rest = r.csize;
    r.ucsize = int64_t(e.uncompressed_size());
    const int64_t dataStart = int64_t(e.relative_offset()) + local_file_header::SIZE + lrec.filename_length
        + lrec.extra_field_length + headerLength;
    // Deflate data says itself where it ends, and may end before its
    // stated size: it is read no further than the next entry's local
    // header, and fails as an overlap only when its stream goes on there.
    r.inputCut = false;
    r.streamEnded = false;
    if (r.dataBound >= 0 && e.real_compresssion_method() == 8 && !r.aes) {
        const int64_t room = std::max<int64_t>(r.dataBound - dataStart, 0);
        if (r.rest > room) {
            r.rest = room;
            r.inputCut = true;
        }
    }
    r.outName = fileOutput ? FName : WithoutControls(e.FullName());
    if (!OpenOutput(tag, e, FName))
        return;

    r.incnt = 0;
    r.outcnt = 0;
    r.entryDone = 0;
    Crc32Val = 0;
    theZipFile->Seek(dataStart, soBeginning);

    bool decoded = true;
    bool cancelled = false;
    // Why the entry failed when it is not its checksum, and whether another
    // password may still make an encrypted entry good.
    QString fault;
    bool passwordMayDo = true;
    std::array<uint8_t, AES_MAC_LENGTH> computed{};
    std::array<uint8_t, AES_MAC_LENGTH> stored{};
    // The file keeps its handle until the verdict: a good one goes to the
    // run's flush batch, a bad one is closed and removed.
    auto closeOutput = [&](bool p_bFlush) {
        if (!r.outFile)
            return;
        r.out = nullptr;
        if (p_bFlush) {
            try {
                win::SetLastError(0);
                r.outFile->FlushBuffer();
            } catch (const Exception &) {
                const uint32_t nError = win::GetLastError();
                r.outFile.reset();
                RaiseCantWrite({CantWritePart(r.outName, nError)});
            }
        }
    };
    auto releaseMemory = [&] {
        if (MemZipping && f_bMemOwned) {
            ZipFreeMem(MemBuffer);
            MemBuffer = nullptr;
            f_bMemOwned = false;
        }
    };
    // The run ends with this entry: a partly written file would look whole
    // (it was given its full size up front), so it goes.
    const bool fileCreated = r.outFile != nullptr;
    auto abandon = [&] {
        r.outFile.reset();
        r.out = nullptr;
        if (fileCreated)
            DiscardOutput(r, FName);
        releaseMemory();
    };
    try {
        switch (e.real_compresssion_method()) {
        case 0: UnStore(); break;
        case 1: Unshrink(); break;
        case 2:
        case 3:
        case 4:
        case 5: Unreduce(); break;
        case 6: Explode(); break;
        case 8: InflateEntry(); break;
        default:
            fault = ZipMessageText(MSG_UNKNOWN_METHOD) + QStringLiteral(" %1").arg(e.real_compresssion_method());
            passwordMayDo = false;
            if (!FTestMode)
                DoHandleMessage(MSG_UNKNOWN_METHOD,
                                ZipMessageText(MSG_UNKNOWN_METHOD)
                                    + QStringLiteral(" %1: %2").arg(e.real_compresssion_method()).arg(
                                        WithoutControls(e.FullName())),
                                zipui::MB_OK, ZipMessageText(MSG_ZIP_ERROR));
            decoded = false;
            break;
        }
        if (r.aes) {
            fcrypt_end_d(computed.data(), r.f_CurrContext);
            if (r.rest > 0)
                theZipFile->Seek(r.rest, soCurrent);
            ReadAesAuthCode(stored.data(), *theZipFile);
        }
        if (r.inputCut && !r.streamEnded) {
            decoded = false;
            fault = QLatin1String(OVERLAP_TEXT);
        }
        closeOutput(true);
    } catch (const EBiggerThanUncompressed &ex) {
        decoded = false;
        fault = ex.Message();
    } catch (const EFatalUnzipError &ex) {
        // The data runs past the end of a single-part archive: this entry
        // fails, the run goes on.
        decoded = false;
        fault = ex.Message();
        passwordMayDo = false;
    } catch (const ECanceledUnzipToBuffer &) {
        decoded = false;
        cancelled = true;
    } catch (const EZDecompressionError &) {
        // Data that does not inflate fails its entry as a wrong checksum
        // does, and the run goes on with the next entry; encrypted data
        // that does not inflate is as good as a wrong password (the header
        // check passes one wrong password in 256).
        decoded = false;
    } catch (...) {
        abandon();
        throw;
    }
    std::unique_ptr<TLFNFileStream> written = std::move(r.outFile);
    r.out = nullptr;
    if (!decoded)
        releaseMemory();

    if (decoded && !cancelled && r.entryDone != r.ucsize)
        fault = QStringLiteral("The data ends before its declared size");
    bool bad;
    // The data decrypted as the authentication code says, but its CRC
    // (AE-1 entries carry one; AE-2 entries store none) does not match.
    bool aesCrcBad = false;
    if (cancelled) {
        bad = false;
    } else if (!decoded || !fault.isEmpty()) {
        bad = true;
    } else if (r.aes) {
        const aes_Extra_Field *field = e.AESExtended();
        aesCrcBad = SameAesAuthCode(computed.data(), stored.data()) && field && field->VendorVersion == 1
            && Crc32Val != e.crc32();
        bad = aesCrcBad || !SameAesAuthCode(computed.data(), stored.data());
    } else {
        bad = Crc32Val != e.crc32();
    }

    if (bad) {
        // Nothing of a failed entry is handed on: the caller's block goes
        // back and a stream the entry started empty is emptied again.
        written.reset();
        releaseMemory();
        if (StreamZipping && r.streamWasEmpty && !FTestMode)
            ZipStream->SetSize(0);
        if (r.encrypted && !aesCrcBad && (fault.isEmpty() || passwordMayDo)) {
            QByteArray pw = FPassword;
            if (FOnBadPassword) {
                FOnBadPassword(this, i, pw);
                if (pw != FPassword) {
                    FPassword = pw;
                    r.retry = true;
                }
            }
            if (!r.retry)
                SkipEntry(srBadPassword, e.FullName(), QString(), 0, tag);
        } else if (!fault.isEmpty()) {
            FailEntry(e, fault, tag);
        } else if (FOnBadCRC) {
            FOnBadCRC(this, Crc32Val, e.crc32(), i);
        }
        if (fileCreated)
            DiscardOutput(r, FName);
        if (!r.retry)
            --r.numToDo;
        return;
    }
    if (written)
        KeepOutput(r, *written, FName, r.entryDone);
    written.reset();
    if (FOnEndUnZip)
        FOnEndUnZip(this, i, FName);
    ++r.count;
    if (FTestMode)
        entry->SetFileIsOK(1);
}

QString TZipReader::LocalHeaderFault(const TZipHeaderInfo &e)
{
    f_Run->dataBound = -1;
    switch (e.Damage()) {
    case edNone: break;
    case edEndNotFound: return QStringLiteral("The end of the entry's data was not found");
    case edOverlaps: return QLatin1String(OVERLAP_TEXT);
    case edPastEnd: return ZipMessageText(MSG_PREMATURE_END);
    case edDisowned:
        return QStringLiteral("The local header states another CRC than the archive's directory: it is another "
                              "entry of that name");
    }
    if (ecrec.this_disk() != 0 && int32_t(e.disk_number_start()) != CurrentDisk)
        SwapDisk(int32_t(e.disk_number_start()) + 1);
    const int64_t at = int64_t(e.relative_offset());
    QByteArray name;
    try {
        theZipFile->Seek(at, soBeginning);
        uint8_t head[local_file_header::SIZE];
        ReadArchiveBlock(head, local_file_header::SIZE);
        lrec.Decode(head);
        if (lrec.Signature != ZipSignatures().Local)
            return QStringLiteral("Bad local header signature");
        name.resize(lrec.filename_length);
        ReadArchiveBlock(reinterpret_cast<uint8_t *>(name.data()), lrec.filename_length);
    } catch (const EFatalUnzipError &ex) {
        return ex.Message(); // the header runs past the end of the archive
    }
    // A local name other than the central one fails the entry's test; an
    // extraction writes the data under the central name all the same. An
    // entry without a name has nowhere to go and nothing to test it by.
    if (e.FullName().isEmpty() && name.isEmpty())
        return QStringLiteral("The entry has no name");
    if ((FTestMode && !e.IsStoredName(name)) || e.FullName().isEmpty())
        return QStringLiteral("Mismatching local file name");
    // The data starts after the local header's own name and extra field: a
    // central name of another length moves nothing.
    const int64_t dataStart = at + local_file_header::SIZE + lrec.filename_length + lrec.extra_field_length;
    const int64_t packed = int64_t(std::min<uint64_t>(e.compressed_size(), uint64_t(INT64_MAX / 2)));
    if (ecrec.this_disk() == 0 && dataStart + packed > theZipFile->Size())
        return ZipMessageText(MSG_PREMATURE_END);
    // The next entry's offset bounds this one only where its local header
    // stands: an offset that is wrong fails that entry alone. It is looked
    // for only where the data the entry claims (a classic encryption header
    // read beyond it, as the data is read) reaches that offset: elsewhere
    // the bound changes nothing, and the look would cost a buffer's read
    // away from the data for every large entry.
    const int64_t claimedEnd = dataStart + packed + (e.Encrypted() ? 12 : 0);
    if (e.NextEntryOffset() >= 0 && e.NextEntryOffset() < claimedEnd
        && e.NextEntryOffset() + 4 <= theZipFile->Size()) {
        uint8_t sig[4];
        theZipFile->Seek(e.NextEntryOffset(), soBeginning);
        if (theZipFile->Read(sig, 4) == 4 && std::memcmp(sig, ZipSignatures().LocalBytes, 4) == 0)
            f_Run->dataBound = e.NextEntryOffset();
    }
    // Data read in whole (stored, the older methods, AES, whose
    // authentication code follows the stated size) must end before that
    // header; deflate data is bounded as it is read.
    const bool boundWhileRead = e.real_compresssion_method() == 8
        && !(e.Encrypted() && e.compression_method() == ZIP_METHOD_AES);
    if (f_Run->dataBound >= 0 && !boundWhileRead && packed > 0 && dataStart + packed > f_Run->dataBound)
        return QLatin1String(OVERLAP_TEXT);
    theZipFile->Seek(dataStart, soBeginning);
    return QString();
}

void TZipReader::FailEntry(const TZipHeaderInfo &e, const QString &p_strWhy, int32_t tag)
{
    SkipEntry(srFileOpenError, e.FullName(), p_strWhy, win::ERROR_INVALID_DATA, tag);
}

bool TZipReader::CheckPassword(int32_t i, int32_t tag, TZipHeaderInfo &e, const QString &)
{
    TUnzipRun &r = *f_Run;
    int strength = 0;
    if (r.aes) {
        strength = e.encryption_strength();
        if (strength < 1 || strength > 3) {
            // No salt length belongs to this strength: the entry cannot be
            // read.
            SkipEntry(srBadPassword, e.FullName(), QString(), 0, tag);
            DropFromTotals();
            return false;
        }
        const int saltLength = AesSaltLength(strength);
        if (ReadAesSaltAndVerifier(r.f_CurrAesHeader, strength, *theZipFile) != saltLength + AES_PWD_VER_LENGTH)
            throw EFatalUnzipError(ZipMessageText(MSG_PREMATURE_END));
        e.Setcompressed_size(
            uint64_t(std::max<int64_t>(int64_t(e.compressed_size()) - saltLength - AES_PWD_VER_LENGTH - AES_MAC_LENGTH, 0)));
    }
    for (;;) {
        bool ok;
        if (r.aes) {
            r.f_CurrContext.Clear();
            pwdver_array verifier{};
            fcrypt_init_d(strength, reinterpret_cast<const uint8_t *>(FPassword.constData()),
                          uint32_t(FPassword.size()), r.f_CurrAesHeader.Salt.data(), verifier.data(),
                          r.f_CurrContext);
            ok = SameAesVerifier(verifier, r.f_CurrAesHeader.PW_Ver);
        } else {
            uint8_t head[12];
            ReadArchiveBlock(head, 12);
            e.Setcompressed_size(uint64_t(std::max<int64_t>(int64_t(e.compressed_size()) - 12, 0)));
            InitZipKeys(Key, FPassword);
            ZipDecryptBuffer(Key, head, 12);
            const uint8_t check = e.HasDescriptor() ? uint8_t(e.last_mod_file_date_time() >> 8)
                                                    : uint8_t(e.crc32() >> 24);
            ok = head[11] == check;
        }
        if (ok)
            return true;
        QByteArray pw = FPassword;
        if (FOnBadPassword)
            FOnBadPassword(this, i, pw);
        if (!FOnBadPassword || pw == FPassword) {
            SkipEntry(srBadPassword, e.FullName(), QString(), 0, tag);
            DropFromTotals();
            return false;
        }
        FPassword = pw;
        if (!r.aes) {
            theZipFile->Seek(-12, soCurrent);
            e.Setcompressed_size(e.compressed_size() + 12);
        }
    }
}

bool TZipReader::OpenOutput(int32_t tag, TZipHeaderInfo &e, const QString &FName)
{
    TUnzipRun &r = *f_Run;
    if (StreamZipping) {
        // The stream grows with the data; an empty stream that the entry
        // fails in is emptied again.
        r.streamWasEmpty = ZipStream->Size() == 0;
        ZipStream->Seek(0, soBeginning);
        r.out = ZipStream;
        return true;
    }
    if (MemZipping) {
        if (MemBuffer && f_bMemOwned) {
            // The block of an earlier entry of this run is too small for
            // this one as often as not: each entry gets its own.
            ZipFreeMem(MemBuffer);
            MemBuffer = nullptr;
            f_bMemOwned = false;
        }
        if (!MemBuffer) {
            // The declared size is only a claim: the block starts small and
            // grows with the data (a buffer handler's blocks are never
            // larger than its buffer length).
            f_nMemCapacity = std::min<int64_t>(r.ucsize, FBufferLength > 0 ? FBufferLength : MEM_FIRST_BLOCK);
            MemBuffer = ZipAllocMem(f_nMemCapacity);
            f_bMemOwned = true;
        } else {
            f_nMemCapacity = -1;
        }
        CurrMem = MemBuffer;
        MemLeft = MemLen = r.ucsize;
        return true;
    }

    uint32_t err = 0;
    if (FOverwriteMode != TUZOverwriteMode::Always && FileExistsLP(FName, err)) {
        bool write = false;
        const int64_t fileTime = std::max<int64_t>(GetFileDosTime(FName), 0);
        switch (FOverwriteMode) {
        case TUZOverwriteMode::Prompt:
            if (FOnPromptForOverwrite) {
                QString name = FName;
                FOnPromptForOverwrite(this, write, tag, name);
            } else {
                write = DoHandleMessage(MSG_FILE_EXISTS,
                                        ZipMessageText(MSG_REPLACE) + e.filename() + QLatin1Char('?'),
                                        zipui::MB_YESNO, ZipMessageText(MSG_FILE_EXISTS))
                    == zipui::IDYES;
            }
            break;
        case TUZOverwriteMode::ifNewer: write = int64_t(e.last_mod_file_date_time()) > fileTime; break;
        case TUZOverwriteMode::ifOlder: write = int64_t(e.last_mod_file_date_time()) < fileTime; break;
        default: write = false; break;
        }
        if (!write) {
            SkipEntry(srNoOverwrite, FName, QString(), 0, tag);
            DropFromTotals();
            return false;
        }
    }
    for (int attempt = 0;; ++attempt) {
        try {
            // The file grows with the data, so that a file cut short never
            // has its declared size. It is written through only on a network
            // share; elsewhere the run's batch makes it durable.
            r.outFile = OpenOutputFile(r, FName, FFlushFilesOnClose, FBufferedStreamSize);
            r.out = r.outFile.get();
            return true;
        } catch (const EStreamError &ex) {
            // The system's reason of the failed create (a name too long, a
            // folder in the way), taken before anything else can set it.
            const uint32_t code = win::GetLastError();
            r.outFile.reset();
            if (FReplaceReadOnly && attempt == 0) {
                const uint32_t attrs = win::GetFileAttributesW(FName);
                if (attrs != win::INVALID_FILE_ATTRIBUTES && (attrs & win::FILE_ATTRIBUTE_READONLY))
                    win::SetFileAttributesW(FName, attrs & ~uint32_t(win::FILE_ATTRIBUTE_READONLY));
                continue;
            }
            SkipEntry(srCreateError, FName, code != 0 ? win::SystemErrorText(code).trimmed() : ex.Message(), code,
                      tag);
            DropFromTotals();
            return false;
        } catch (const Exception &ex) {
            r.outFile.reset();
            SkipEntry(srCreateError, FName, ex.Message(), 0, tag);
            DropFromTotals();
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// Input

void TZipReader::ReadArchiveBlock(uint8_t *p_Buffer, int32_t p_nCount)
{
    int32_t got = 0;
    for (;;) {
        const int32_t n = theZipFile->Read(p_Buffer + got, p_nCount - got);
        if (n > 0)
            got += n;
        if (got >= p_nCount)
            return;
        if (ecrec.this_disk() == 0)
            throw EFatalUnzipError(ZipMessageText(MSG_PREMATURE_END));
        // The data goes on in the next part; without one the run ends.
        if (CurrentDisk + 2 > FNumDisks)
            throw EUserCanceled(ZipMessageText(MSG_USER_ABORTED));
        try {
            SwapDisk(CurrentDisk + 2);
        } catch (const EStreamError &) {
            throw EUserCanceled(ZipMessageText(MSG_USER_ABORTED));
        }
    }
}

void TZipReader::DecryptInput(uint8_t *p_Buffer, int32_t p_nCount)
{
    if (FOnDecrypt)
        FOnDecrypt(this, p_Buffer, p_nCount, FPassword);
    else if (f_Run->aes)
        fcrypt_decrypt_d(p_Buffer, uint32_t(p_nCount), f_Run->f_CurrContext);
    else
        ZipDecryptBuffer(Key, p_Buffer, p_nCount);
}

void TZipReader::PollEachBlock()
{
    if (!FDoProcessMessages)
        return;
    ZipUI().PumpMessages();
    if (CancelOperation) {
        CancelOperation = false;
        throw EUserCanceled(ZipMessageText(MSG_USER_ABORTED));
    }
    WaitWhilePaused();
}

bool TZipReader::FillInput()
{
    TUnzipRun &r = *f_Run;
    PollEachBlock();
    if (r.rest <= 0)
        return false;
    const int32_t n = int32_t(std::min<int64_t>(BLOCK, r.rest));
    r.rest -= n;
    ReadArchiveBlock(r.inbuf.data(), n);
    if (r.encrypted && !FEncryptBeforeCompress)
        DecryptInput(r.inbuf.data(), n);
    r.inptr = r.inbuf.data();
    r.incnt = n;
    return true;
}

int TZipReader::ReadInputByte()
{
    TUnzipRun &r = *f_Run;
    if (r.csize <= 0)
        return -1;
    --r.csize;
    if (r.incnt <= 0 && !FillInput())
        return -1;
    --r.incnt;
    return *r.inptr++;
}

// ---------------------------------------------------------------------------
// Decoders

void TZipReader::UnStore()
{
    TUnzipRun &r = *f_Run;
    while (r.rest > 0) {
        PollEachBlock();
        const int32_t n = int32_t(std::min<int64_t>(BLOCK, r.rest));
        r.rest -= n;
        r.csize -= n;
        ReadArchiveBlock(r.outbuf.data(), n);
        // Data encrypted before it was stored is decrypted once, on output.
        if (r.encrypted && !FEncryptBeforeCompress)
            DecryptInput(r.outbuf.data(), n);
        FlushOutput(r.outbuf.data(), n);
    }
}

void TZipReader::InflateEntry()
{
    // igzip inflates the same raw deflate streams as zlib at nearly twice its
    // speed; zlib stays behind the public helpers, whose format is its own.
    TUnzipRun &r = *f_Run;
    if (!r.inflater)
        r.inflater = std::make_unique<inflate_state>();
    inflate_state &st = *r.inflater;
    isal_inflate_init(&st);
    st.crc_flag = ISAL_DEFLATE;
    bool inputDone = false;
    for (;;) {
        if (st.avail_in == 0 && !inputDone) {
            if (FillInput()) {
                st.next_in = const_cast<uint8_t *>(r.inptr);
                st.avail_in = uint32_t(r.incnt);
                r.csize -= r.incnt;
                r.incnt = 0;
            } else {
                inputDone = true;
            }
        }
        st.next_out = r.outbuf.data() + r.outcnt;
        st.avail_out = uint32_t(BLOCK - r.outcnt);
        const uint32_t room = st.avail_out;
        if (isal_inflate(&st) < 0)
            throw EZDecompressionError(DecompressionErrorText());
        r.outcnt = uint16_t(BLOCK - int32_t(st.avail_out));
        // Data that ends early falls short of its size and fails its
        // verification.
        if (st.block_state == ISAL_BLOCK_FINISH || (inputDone && st.avail_out == room)) {
            r.streamEnded = st.block_state == ISAL_BLOCK_FINISH;
            FlushOutput(r.outbuf.data(), r.outcnt);
            r.outcnt = 0;
            return;
        }
        if (r.outcnt == BLOCK) {
            FlushOutput(r.outbuf.data(), r.outcnt);
            r.outcnt = 0;
        }
    }
}

namespace {
// The legacy decoders read through the run's byte reader and hand their
// window on through the run's output step.
class ReaderIO : public TLegacyIO
{
public:
    ReaderIO(std::function<int()> p_Read, std::function<void(uint8_t *, int32_t)> p_Write,
             std::function<void()> p_OutOfMemory)
        : f_Read(std::move(p_Read)), f_Write(std::move(p_Write)), f_OutOfMemory(std::move(p_OutOfMemory))
    {
    }
    int ReadByte() override { return f_Read(); }
    void Write(uint8_t *p_Data, int32_t p_nCount) override { f_Write(p_Data, p_nCount); }
    void OutOfMemory() override { f_OutOfMemory(); }

private:
    std::function<int()> f_Read;
    std::function<void(uint8_t *, int32_t)> f_Write;
    std::function<void()> f_OutOfMemory;
};
} // namespace

void TZipReader::RunLegacyDecoder(const std::function<void(TLegacyIO &)> &p_Decode)
{
    ReaderIO io([this] { return ReadInputByte(); }, [this](uint8_t *p, int32_t n) { FlushOutput(p, n); },
                [this] {
                    DoHandleMessage(MSG_INFLATE_MEMORY, ZipMessageText(MSG_INFLATE_MEMORY), zipui::MB_OK,
                                    ZipMessageText(MSG_ERROR));
                });
    p_Decode(io);
}

void TZipReader::Unshrink()
{
    RunLegacyDecoder([this](TLegacyIO &io) { LegacyUnshrink(io, f_Run->ucsize); });
}

void TZipReader::Unreduce()
{
    RunLegacyDecoder(
        [this](TLegacyIO &io) { LegacyUnreduce(io, f_Run->ucsize, file_info->real_compresssion_method() - 1); });
}

void TZipReader::Explode()
{
    RunLegacyDecoder(
        [this](TLegacyIO &io) { LegacyExplode(io, f_Run->ucsize, file_info->general_purpose_bit_flag()); });
}

// ---------------------------------------------------------------------------
// Output

void TZipReader::FlushMemory(const uint8_t *p_Data, int32_t p_nCount)
{
    if (MemLeft < p_nCount)
        throw EBiggerThanUncompressed(ZipMessageText(MSG_TOO_LARGE));
    if (FTestMode) {
        MemLeft -= p_nCount;
        return;
    }
    if (f_bMemOwned && FBufferLength <= 0 && f_nMemCapacity >= 0) {
        const int64_t used = CurrMem - MemBuffer;
        if (used + p_nCount > f_nMemCapacity) {
            const int64_t capacity =
                std::min<int64_t>(MemLen, std::max<int64_t>(used + p_nCount, f_nMemCapacity * 2));
            MemBuffer = ZipReAllocMem(MemBuffer, capacity);
            CurrMem = MemBuffer + used;
            f_nMemCapacity = capacity;
        }
    }
    int32_t left = p_nCount;
    for (;;) {
        int32_t room = left;
        if (FBufferLength > 0)
            room = int32_t(std::min<int64_t>(left, FBufferLength - (CurrMem - MemBuffer)));
        std::memcpy(CurrMem, p_Data, size_t(room));
        CurrMem += room;
        p_Data += room;
        left -= room;
        MemLeft -= room;
        if (left > 0 || (FBufferLength > 0 && MemLeft == 0)) {
            bool quit = MemLeft == 0;
            // Buffers are counted apart from the parts of the archive, which
            // the reader still needs to know.
            ++f_Run->buffers;
            if (FOnGetNextBuffer)
                FOnGetNextBuffer(this, MemBuffer, file_info->FullName(), int64_t(CurrMem - MemBuffer),
                                 f_Run->buffers, quit);
            // Without a block to go on with, the extraction ends here.
            if (MemLeft > 0 && (quit || !MemBuffer))
                throw ECanceledUnzipToBuffer(QStringLiteral("User canceled Buffered Memory UnZip"));
            CurrMem = MemBuffer;
        }
        if (left == 0)
            return;
    }
}

void TZipReader::FlushOutput(uint8_t *p_Data, int32_t p_nCount)
{
    TUnzipRun &r = *f_Run;
    if (p_nCount <= 0)
        return;
    // Only entries that carry encryption were encrypted before compression.
    if (FEncryptBeforeCompress && !FPassword.isEmpty() && r.encrypted) {
        // A decoder's window must keep what it decoded for its back
        // references: the plain bytes go out from a copy.
        if (p_Data != r.outbuf.data()) {
            std::memcpy(r.outbuf.data(), p_Data, size_t(p_nCount));
            p_Data = r.outbuf.data();
        }
        DecryptInput(p_Data, p_nCount);
    }
    if (MemZipping) {
        FlushMemory(p_Data, p_nCount);
    } else {
        if (r.out->Position() + p_nCount > r.ucsize)
            throw EBiggerThanUncompressed(ZipMessageText(MSG_TOO_LARGE));
        int32_t written = 0;
        uint32_t nError = 0;
        try {
            win::SetLastError(0);
            written = r.out->Write(p_Data, p_nCount);
        } catch (const Exception &) {
            written = -1;
            nError = win::GetLastError();
        }
        if (written != p_nCount)
            RaiseCantWrite({CantWritePart(r.outName, nError)});
    }
    UpdateCrc32(Crc32Val, p_Data, p_nCount);
    r.entryDone += p_nCount;
    if (FOnFilePercentDone)
        FOnFilePercentDone(this, PercentOf(r.entryDone, r.ucsize), r.ucsize);
    DoBytesDone(p_nCount);
    if (FOnTotalPercentDone) {
        f_nTotalBytesDone += p_nCount;
        FOnTotalPercentDone(this, PercentOf(f_nTotalBytesDone, f_nTotalUncompressedSize));
    }
}

// ---------------------------------------------------------------------------
// zlib

namespace {

int WindowBits(bool p_bHttp) { return p_bHttp ? -MAX_WBITS : MAX_WBITS; }

struct Inflater {
    z_stream zs{};
    explicit Inflater(bool p_bHttp)
    {
        if (inflateInit2(&zs, WindowBits(p_bHttp)) != Z_OK)
            throw EZDecompressionError(DecompressionErrorText());
    }
    ~Inflater() { inflateEnd(&zs); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
};

} // namespace

void TZipReader::ZLibDecompressStream(TStream &inStream, TStream &outStream, bool HttpCompression)
{
    Inflater inf(HttpCompression);
    z_stream &zs = inf.zs;
    std::vector<uint8_t> in(BLOCK), out(BLOCK);
    const int64_t inSize = inStream.Size();
    int64_t readTotal = 0;
    bool ended = false;
    for (;;) {
        const int32_t n = inStream.Read(in.data(), BLOCK);
        if (n <= 0)
            break;
        readTotal += n;
        zs.next_in = in.data();
        zs.avail_in = uInt(n);
        while (zs.avail_in > 0 && !ended) {
            zs.next_out = out.data();
            zs.avail_out = BLOCK;
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                throw EZDecompressionError(DecompressionErrorText());
            outStream.WriteBuffer(out.data(), BLOCK - int64_t(zs.avail_out));
            ended = rc == Z_STREAM_END;
        }
        PollEachBlock();
        if (FOnFilePercentDone)
            FOnFilePercentDone(this, PercentOf(readTotal, inSize), inSize);
        if (ended)
            break;
    }
    // Whatever zlib still holds, up to the end of the stream; input that
    // ends before it is damaged.
    while (!ended) {
        zs.next_out = out.data();
        zs.avail_out = BLOCK;
        const int rc = inflate(&zs, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            throw EZDecompressionError(DecompressionErrorText());
        outStream.WriteBuffer(out.data(), BLOCK - int64_t(zs.avail_out));
        ended = rc == Z_STREAM_END;
        if (!ended && zs.avail_out != 0)
            throw EZDecompressionError(DecompressionErrorText());
    }
}

void TZipReader::ZLibDecompressBuffer(const void *inBuffer, int64_t inSize, uint8_t *&outBuffer, int64_t &outSize,
                                      int64_t outEstimate, bool HttpCompression)
{
    outBuffer = nullptr;
    outSize = 0;
    // An empty input still grows the block in useful steps.
    const int64_t step = std::max<int64_t>((inSize + 255) & ~int64_t(255), 256);
    int64_t capacity = outEstimate > 0 ? outEstimate : step;
    uint8_t *block = ZipAllocMem(capacity);
    try {
        Inflater inf(HttpCompression);
        z_stream &zs = inf.zs;
        const uint8_t *src = static_cast<const uint8_t *>(inBuffer);
        int64_t inLeft = inSize;
        int64_t produced = 0;
        for (;;) {
            if (produced == capacity) {
                block = ZipReAllocMem(block, capacity + step);
                capacity += step;
            }
            const uInt inChunk = uInt(std::min<int64_t>(inLeft, 0x40000000));
            const uInt outChunk = uInt(std::min<int64_t>(capacity - produced, 0x40000000));
            zs.next_in = const_cast<Bytef *>(src);
            zs.avail_in = inChunk;
            zs.next_out = block + produced;
            zs.avail_out = outChunk;
            const int rc = inflate(&zs, inLeft == inChunk ? Z_FINISH : Z_NO_FLUSH);
            src += inChunk - zs.avail_in;
            inLeft -= inChunk - zs.avail_in;
            produced += outChunk - zs.avail_out;
            if (rc == Z_STREAM_END)
                break;
            if (rc == Z_BUF_ERROR && zs.avail_out == 0)
                continue;
            if (rc != Z_OK)
                throw EZDecompressionError(DecompressionErrorText());
        }
        if (produced < capacity) {
            void *cut = std::realloc(block, size_t(std::max<int64_t>(produced, 1)));
            if (cut)
                block = static_cast<uint8_t *>(cut);
        }
        outBuffer = block;
        outSize = produced;
    } catch (...) {
        ZipFreeMem(block);
        throw;
    }
}

QByteArray TZipReader::ZLibDecompressString(const QByteArray &s, bool HttpCompression)
{
    uint8_t *out = nullptr;
    int64_t size = 0;
    ZLibDecompressBuffer(s.constData(), s.size(), out, size, 0, HttpCompression);
    QByteArray result(reinterpret_cast<const char *>(out), qsizetype(size));
    ZipFreeMem(out);
    return result;
}
