#pragma once
// The zip engine's archive file stream and the small file, name, date and
// volume helpers its reader and writer share.

#include "archive/BlockFileStream.h"
#include "archive/BufferedFileStream.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

class TZipMemStream;

// The archive file stream: a buffered file stream with a 4 MiB buffer on
// the long-path form of the name, retrying its transfers as asked.
class TLFNFileStream : public TBufferedFileStream
{
public:
    static constexpr int32_t c_nBufferSize = 4194304;

    // FlushOut, BufSize, p_bMemory and p_Stream are accepted for the
    // callers' sake and change nothing: the buffer is always 4 MiB.
    // p_bWriteThrough as for the buffered stream.
    TLFNFileStream(const QString &FileName, uint16_t Mode, bool FlushOut, int32_t BufSize, bool p_bMemory,
                   TZipMemStream *p_Stream, bool p_bOpenLockedFiles, const TBlocksList *p_lstBlocks,
                   uint32_t p_nRetryCnt, uint32_t p_nRetrySleep, bool p_bWriteThrough = true);
    TLFNFileStream(const QString &FileName, uint16_t Mode, bool FlushOut, int32_t BufSize, bool p_bMemory,
                   TZipMemStream *p_Stream, bool p_bOpenLockedFiles, uint32_t p_nRetryCnt,
                   uint32_t p_nRetrySleep);
    ~TLFNFileStream() override;

    uint16_t ModeGiven() const { return f_nMode; }
    bool OpenLockedFiles() const { return f_bOpenLockedFiles; }
    const TBlocksList *Blocks() const { return f_lstBlocks.get(); }
    // The long-path form of the file name.
    const QString &FileNameLP() const { return f_strFileName; }

protected:
    uint16_t f_nMode;
    bool f_bOpenLockedFiles;
    std::unique_ptr<TBlocksList> f_lstBlocks;
    QString f_strFileName;
};

// The 64-bit size of a file-search result from its two size words.
int64_t SearchRecSize(uint32_t p_nSizeHigh, uint32_t p_nSizeLow);
// Running totals of sizes for progress. A size may come from an archive and
// claim anything up to 2^64 - 1: it counts as at most INT64_MAX, and a total
// stays within 0..INT64_MAX whatever is added to it or taken off.
int64_t TotalPlus(int64_t p_nTotal, uint64_t p_nSize);
int64_t TotalMinus(int64_t p_nTotal, uint64_t p_nSize);
int64_t Min64(int64_t a, int64_t b);
int64_t Max64(int64_t a, int64_t b);
// The smaller of 100 and part x 100 / whole, rounded half to even; 0 when
// whole is 0 or less.
int32_t PercentOf(int64_t p_nPart, int64_t p_nWhole);
QString ToSlashPath(const QString &p_strPath);
QString ToBackslashPath(const QString &p_strPath);
QString RightChars(const QString &p_strText, int p_nCount);
QString LeftChars(const QString &p_strText, int p_nCount);

// DOS date-time: time in the low word (seconds / 2, minutes, hours), date in
// the high word (day, month, years since 1980). Out-of-range parts are
// clamped; a valid value comes back bit for bit.
uint32_t ClampDosDateTime(uint32_t p_nDosDateTime);
// The local last-write time of the file as a DOS date-time; -1 when there is
// no such file or the time has no DOS form.
int64_t GetFileDosTime(const QString &p_strName);
// The file's clamped DOS time as a local date-time; now when there is none.
QDateTime GetFileModifiedTime(const QString &p_strName);
// Local date-time of a DOS date-time.
QDateTime DosDateTimeToDateTime(uint32_t p_nDosDateTime);

// The long-path file-exists test without its error code.
bool ZipFileExists(const QString &p_strName);
// The current folder of a drive (0 the current drive, 1 A:, 2 B:, ...).
QString GetCurrentDirOfDrive(int p_nDrive);

// Renames the source over the target when both are on one file system;
// the old target keeps its name until the new file has taken it. Before
// the rename the source takes the owner, group and mode of the file it
// replaces (of p_strIdentityOf when one is given; a new file's mode when
// there is none). True when the source now has the target's name; false
// with the last error set (ERROR_NOT_SAME_DEVICE across file systems).
bool RenameWithBackup(const QString &p_strSource, const QString &p_strTarget,
                      const QString &p_strIdentityOf = QString());
// A copy of the source built beside the target, given the identity the
// rename above gives, flushed to disk and renamed over the target; the
// source stays. Raises the base exception when the copy cannot be completed.
void CopyOverFile(const QString &p_strSource, const QString &p_strTarget, const QString &p_strIdentityOf = QString());
// RenameWithBackup, or else CopyOverFile, so that the target is either the
// old or the new file at every moment.
void RenameOrCopyFile(const QString &p_strSource, const QString &p_strTarget,
                      const QString &p_strIdentityOf = QString());
// Flushes the folder, so that the names made in it survive a crash;
// raises EOSError naming the folder when that fails. A file system that
// cannot flush a folder at all keeps its names in its own way.
void FlushFolder(const QString &p_strFolder);
// Where the name finally leads when it is a symbolic link (links to links
// followed, relative ones from the folder of the link); the name itself
// when it is no link or the link cannot be read. A file reached through a
// link is replaced there, and the link stays a link.
QString FinalLinkTarget(const QString &p_strName);
// Renames a file or folder without replacing an existing target.
bool RenameByHandle(const QString &p_strOldPath, const QString &p_strNewPath);

QByteArray AnsiFromPChar(const char *p_pText);
// A zero-terminated copy the caller owns; none for an empty text.
std::unique_ptr<char[]> NewPCharCopy(const QByteArray &p_Text);

bool SetDriveLabel(const QString &p_strRoot, const QString &p_strLabel);
bool IsRemovableDrive(const QString &p_strRoot);
QString GetDriveLabel(const QString &p_strRoot);
class TTempFileLock;
struct TRecordLog;

// The records that prove the engine's temporary files outside the private
// temporary folder its own (see TTempFileLock), as one run sees them: the
// private folder is found once, the records of other runs are read once,
// at the first sweep, each folder is swept once, and the run's own records
// are never read back. A run that makes many temporary files in many
// folders keeps one of these for its whole course.
class TLeftoverRecords
{
public:
    TLeftoverRecords();
    ~TLeftoverRecords();
    TLeftoverRecords(const TLeftoverRecords &) = delete;
    TLeftoverRecords &operator=(const TLeftoverRecords &) = delete;

    // Deletes the temporary files that runs killed while using them left
    // in the folder, which holds a user's files: only those a killed run's
    // record proves its own, so that a user's file or a restored entry of
    // that name stays whatever its name. Once per folder.
    void Sweep(const QString &p_strFolder);

private:
    friend QString MakeTempFileName(const QString &, TTempFileLock &, TLeftoverRecords *);
    friend void RemoveStaleTempFiles(const QString &);
    struct TState;
    // The private temporary folder, open; -1 when there is none.
    int PrivateFolder();
    // Reads the other runs' records, dropping those whose file is gone.
    void Load();
    // Whether temporary files made in the folder are recorded (all but
    // those of the private folder itself).
    bool RecordsFilesIn(const QString &p_strFolder);
    // The run's record log, made when first asked; none when it cannot be.
    std::shared_ptr<TRecordLog> Log();
    // Records the temporary file that v_Lock holds, made at p_native, in the
    // run's log; the lock takes the record back when released. Without a
    // log or a stamp the file stays unrecorded.
    void Record(TTempFileLock &v_Lock, const QByteArray &p_native);
    std::unique_ptr<TState> f_State;
};

// Marks a temporary file of the engine as in use for as long as it is held
// (a shared lock on the file), so that a run clearing the leftovers of
// killed runs from a folder leaves it alone. A file outside the private
// temporary folder is also recorded there while held: the record is what
// proves it the engine's own should the run be killed. Releasing it keeps
// the file and drops the record.
class TTempFileLock
{
public:
    TTempFileLock() = default;
    ~TTempFileLock();
    TTempFileLock(TTempFileLock &&p_Other) noexcept;
    TTempFileLock &operator=(TTempFileLock &&p_Other) noexcept;
    TTempFileLock(const TTempFileLock &) = delete;
    TTempFileLock &operator=(const TTempFileLock &) = delete;

    bool IsHeld() const { return f_nHandle >= 0; }
    // The file, open for reading and writing; -1 when none is held.
    int Handle() const { return f_nHandle; }
    void Release();
    // Deletes the file while the lock is still held, so that no other run
    // can have taken the name in between, and only when the name still
    // leads to the locked file (a file renamed to its final name stays);
    // then releases the lock.
    void RemoveFile();

private:
    friend QString MakeTempFileName(const QString &, TTempFileLock &, TLeftoverRecords *);
    friend class TLeftoverRecords;
    int f_nHandle = -1;
    QByteArray f_native;
    // The log that records a file outside the private temporary folder,
    // and the record; none for a file not recorded.
    std::shared_ptr<TRecordLog> f_Log;
    QByteArray f_recorded;
};

// Creates a new, empty file "QZT" + unique hex number + ".tmp" in the folder
// (readable by its owner only), held by v_Lock, and returns its name; empty
// on failure. An empty folder means the process's private temporary folder;
// a file in any other folder is recorded there while held, through the
// run's records when given.
QString MakeTempFileName(const QString &p_strFolder, TTempFileLock &v_Lock,
                         TLeftoverRecords *p_pRecords = nullptr);
// Creates the file new (never through a link), readable by its owner only,
// and returns it open for reading and writing and locked against other
// opens that ask for a lock; -1 with the last error set when it exists or
// cannot be made.
int CreatePrivateFile(const QString &p_strName);
// TLeftoverRecords::Sweep for a run that sweeps one folder.
void RemoveRecordedLeftovers(const QString &p_strFolder);
// In the private temporary folder (also meant by an empty folder), every
// file of the form MakeTempFileName gives that no run holds, and records
// of files that are gone; in any other folder what RemoveRecordedLeftovers
// removes.
void RemoveStaleTempFiles(const QString &p_strFolder);
// The private temporary folder (mode 0700, owned by the user) in the
// system's temporary folder; created on demand; empty on failure.
QString PrivateTempFolder();
// Each component in its short form; names here have no short form, so the
// components come back as given, with the drive and delimiters normalised.
QString ToShortPathName(const QString &p_strPath);
// The cluster size of the volume holding the root; raises EOSError.
int64_t GetClusterSize(const QString &p_strRoot);
