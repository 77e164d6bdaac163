#pragma once
// Extracted files made durable in batches.
//
// Writing every file through, or flushing each one as it is closed, makes
// each file wait for the medium in turn: minutes for thousands of files on
// a hard disk or a USB stick. Instead a file is written with plain writes
// and its handle is kept when it is closed; once a batch is together (8,192
// files or 256 MiB, fewer files when the process may hold fewer handles)
// the file systems of a batch of many files are written back once each,
// then each file of the batch is flushed: one flush call a file, none a
// write (starting each file's writeback at its close bought nothing
// measurable and doubled the calls). The flushes of a batch are issued
// together from a few threads, so that the device's cache flushes serve
// many of them. The
// folders that received a name are flushed once, after the files. A run
// that flushes everything before it reports success has every file's data
// and every new name on disk.
//
// On network file systems the files are written through instead: there a
// write error has to surface at the write, where the stream's retries see
// it, and the batch holds nothing of them.
//
// A file that replaces an existing one is written under a temporary name
// in the same folder and takes the existing file's name only after its own
// data is flushed: until then, and whenever it fails, the existing file
// stays as it was. The folder's flush then covers the rename.

#include "archive/ZipFileUtils.h"
#include "platform/PathMap.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

class TBufferedFileCalls;
class TBufferedFileStream;

// Whether the folder (an existing folder in the engine's path form) lies on
// a network file system of the mount table; an unmappable path is local.
bool IsOnNetworkFileSystem(const QString &p_strFolder, const QList<win::MountEntry> &p_Mounts);

class TOutputBatch
{
public:
    TOutputBatch();
    // Closes the handles still held without flushing them: a run flushes
    // before it ends.
    ~TOutputBatch();
    TOutputBatch(const TOutputBatch &) = delete;
    TOutputBatch &operator=(const TOutputBatch &) = delete;

    // Whether files made in the folder (an existing folder in the engine's
    // path form) are to be written through: only on a network file system.
    bool WritesThrough(const QString &p_strFolder);

    // Creates the folder and its missing parents (failures ignored, as the
    // engine's folder creation does); each folder that receives a new name
    // is flushed with the last batch.
    void MakeFolders(const QString &p_strFolder);

    // Takes a good output file when the engine is done with it: a file
    // written through is only closed; any other has its handle kept for
    // the flush of its batch, and its folder is
    // flushed at the end. The stream no longer owns the handle afterwards.
    void Keep(TBufferedFileStream &p_Stream, const QString &p_strFileName, int64_t p_nSize);
    // Takes a good output file written under the temporary name
    // p_strTempName (held by p_Lock) that is to replace p_strFileName: its
    // handle is kept, written through or not, and once its data is flushed
    // it is renamed over p_strFileName. The temporary file is deleted, its
    // lock still held, when it fails or the batch ends without a flush.
    void KeepReplacing(TBufferedFileStream &p_Stream, const QString &p_strTempName, TTempFileLock &&p_Lock,
                       const QString &p_strFileName, int64_t p_nSize);

    // A batch is together: time to flush the files held.
    bool Full() const;

    // Flushes each file held and lets its handle go; a replacement then
    // takes its name. A file whose flush failed is removed (its data may
    // not be what was written) and its name returned with the system's
    // reason; a replacement whose flush or rename failed is removed and
    // the file it was to replace stays.
    struct TFailure {
        QString strName;
        uint32_t nError = 0;
        bool bFolder = false;
    };
    QList<TFailure> FlushFiles();
    // FlushFiles, then every folder that received a name (once each). A
    // folder that cannot be flushed is returned as a failure too; its files
    // stay.
    QList<TFailure> FlushAll();

    // The most descriptors a batch holds at once (the descriptor limit):
    // one a file, two for a replacement with its lock.
    static int32_t BatchFiles();
    static constexpr int64_t c_nBatchBytes = int64_t(256) << 20;

private:
    struct THeld {
        int nHandle;
        QString strFileName;
        // A replacement: the name it is written under, held by the lock
        // until it has taken strFileName or is deleted.
        QString strTempName;
        TTempFileLock lock;
        // Written through: on the medium already, no flush to make.
        bool bDurable = false;
    };
    void NoteFolder(const QString &p_strFolder);
    // Removes the file written for h, when its name still leads to it.
    void Discard(THeld &h);
    // For each held file, whether a write-back of its file system put its
    // data on the medium already.
    std::vector<char> SyncFileSystems(const std::vector<THeld> &p_Held);

    std::shared_ptr<TBufferedFileCalls> f_Calls;
    std::vector<THeld> f_Held;
    int64_t f_nHeldBytes = 0;
    int32_t f_nHeldLocks = 0;
    int32_t f_nBatchFiles;
    QStringList f_Folders;
    QSet<QString> f_FolderSet;
    QHash<QString, bool> f_WritesThrough;
    QList<win::MountEntry> f_Mounts;
    bool f_bMountsRead = false;
};
