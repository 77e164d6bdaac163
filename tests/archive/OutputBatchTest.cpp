// Extraction's durability: files written without write-through on local
// file systems, each file and each folder that received a name flushed
// before the run reports success, write-through kept on network shares,
// and a file whose flush or write fails reported failed and removed.

#include "archive/BufferedFileStream.h"
#include "archive/OutputBatch.h"
#include "archive/ZipReader.h"
#include "archive/ZipWriter.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"
#include "archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using archivetest::WinPath;
using testsupport::readFile;
using testsupport::writeFile;

QString Real(const QString &p_strPath)
{
    const QString real = QFileInfo(p_strPath).canonicalFilePath();
    return real.isEmpty() ? QFileInfo(p_strPath).absoluteFilePath() : real;
}

QString PathOfHandle(int p_nHandle)
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(p_nHandle));
}

QString NativeOf(const QString &p_strWin)
{
    QByteArray native;
    uint32_t nError = 0;
    return win::MapToNativePath(p_strWin, native, nError) ? Real(QFile::decodeName(native)) : QString();
}

// Passes every call to the system and writes down, in order, what the
// files below a folder went through; a DataSync of a file whose name ends
// in failName fails with failCode. Flushes come from several threads.
class TRecordingCalls : public TBufferedFileCalls
{
public:
    explicit TRecordingCalls(QString p_strBelow) : below(std::move(p_strBelow)) {}

    QString below;
    QString failName;
    uint32_t failCode = 0;
    QStringList log;
    QSet<QString> synchronousOpens; // outputs opened with O_DSYNC or O_SYNC
    QSet<int> openHandles;
    int mostOpen = 0;
    QMutex lock;

    void Log(const QString &p_strLine)
    {
        QMutexLocker hold(&lock);
        log << p_strLine;
    }

    bool Watched(const QString &p_strPath) const { return p_strPath.startsWith(below); }

    int Note(int fd, const char *how)
    {
        if (fd < 0)
            return fd;
        const QString path = PathOfHandle(fd);
        if (!Watched(path))
            return fd;
        if (::fcntl(fd, F_GETFL) & (O_DSYNC | O_SYNC))
            synchronousOpens.insert(path);
        Log(QStringLiteral("%1 %2").arg(QLatin1String(how), path));
        openHandles.insert(fd);
        mostOpen = std::max(mostOpen, int(openHandles.size()));
        return fd;
    }
    int Open(const QString &FileName, bool Create, bool ReadOnly, uint32_t &Error) override
    {
        return Note(TBufferedFileCalls::Open(FileName, Create, ReadOnly, Error), "open-through");
    }
    int OpenPlain(const QString &FileName, bool Create, uint32_t &Error) override
    {
        return Note(TBufferedFileCalls::OpenPlain(FileName, Create, Error), "open-plain");
    }
    void Close(int Handle) override
    {
        openHandles.remove(Handle);
        TBufferedFileCalls::Close(Handle);
    }
    // Called with each file flushed, before its flush.
    std::function<void(const QString &)> onSync;

    // A file's own flush, or the check of its write-back after its file
    // system's write-back: both are logged as "sync" and fail alike; the
    // counts tell them apart.
    bool FlushFile(int Handle, uint32_t &Error, bool p_bCheckOnly)
    {
        const QString path = PathOfHandle(Handle);
        Log(QStringLiteral("sync ") + path);
        ++(p_bCheckOnly ? checks : dataSyncs);
        if (onSync)
            onSync(path);
        if (!failName.isEmpty() && path.endsWith(failName)) {
            Error = failCode;
            return false;
        }
        return p_bCheckOnly ? TBufferedFileCalls::CheckWrittenBack(Handle, Error)
                            : TBufferedFileCalls::DataSync(Handle, Error);
    }
    bool DataSync(int Handle, uint32_t &Error) override { return FlushFile(Handle, Error, false); }
    bool CheckWrittenBack(int Handle, uint32_t &Error) override { return FlushFile(Handle, Error, true); }
    std::atomic<int> dataSyncs{0}, checks{0};

    // The file system's write-back, made to fail with failFileSystem; what
    // the file system is taken to be, set by wholeWriteBack (unset: asked).
    uint32_t failFileSystem = 0;
    std::optional<bool> wholeWriteBack;
    bool SyncFileSystem(int Handle, uint32_t &Error) override
    {
        Log(QStringLiteral("syncfs ") + PathOfHandle(Handle));
        if (failFileSystem) {
            Error = failFileSystem;
            return false;
        }
        return TBufferedFileCalls::SyncFileSystem(Handle, Error);
    }
    bool WritesBackWhole(int Handle) override
    {
        return wholeWriteBack ? *wholeWriteBack : TBufferedFileCalls::WritesBackWhole(Handle);
    }
    bool SyncFolder(const QString &FolderName, uint32_t &Error) override
    {
        Log(QStringLiteral("sync-folder ") + NativeOf(FolderName));
        return TBufferedFileCalls::SyncFolder(FolderName, Error);
    }

    QStringList Lines(const QString &p_strKind) const
    {
        QStringList out;
        for (const QString &line : log)
            if (line.startsWith(p_strKind + QLatin1Char(' ')))
                out << line.mid(p_strKind.size() + 1);
        return out;
    }
    qsizetype IndexOf(const QString &p_strLine) const { return log.indexOf(p_strLine); }
};

class OutputBatchTest : public ::testing::Test
{
protected:
    void TearDown() override { SetBufferedFileCalls(nullptr); }

    QString Path(const QString &rel) const { return Real(tmp.path()) + QLatin1Char('/') + rel; }

    // An archive of the files (relative names with "/"), made by our writer.
    QString MakeArchive(const QMap<QString, QByteArray> &p_Files)
    {
        const QString src = Path(QStringLiteral("src"));
        QStringList names;
        for (auto it = p_Files.begin(); it != p_Files.end(); ++it) {
            QDir().mkpath(QFileInfo(src + QLatin1Char('/') + it.key()).absolutePath());
            writeFile(src + QLatin1Char('/') + it.key(), it.value());
            names << WinPath(src + QLatin1Char('/') + it.key());
        }
        QDir().mkpath(Path(QStringLiteral("wtmp")));
        const QString archive = Path(QStringLiteral("in.zip"));
        TZipWriter w;
        w.SetTempPath(WinPath(Path(QStringLiteral("wtmp"))));
        w.SetStorePaths(true);
        w.SetRelativePaths(true);
        w.SetRootDir(WinPath(src));
        w.SetZipName(WinPath(archive));
        w.SetFilesList(names);
        EXPECT_EQ(w.Zip(0), names.size());
        return archive;
    }

    std::shared_ptr<TRecordingCalls> Record(const QString &p_strBelow)
    {
        auto calls = std::make_shared<TRecordingCalls>(p_strBelow);
        SetBufferedFileCalls(calls);
        return calls;
    }

    // Extracts every entry with its folders; the log gets "end NAME" for each
    // entry done and "complete N" for the completion event.
    static void Setup(TZipReader &zip, const QString &p_strArchive, const QString &p_strDest,
                      const std::shared_ptr<TRecordingCalls> &p_Calls)
    {
        zip.SetZipName(WinPath(p_strArchive));
        zip.SetDestDir(WinPath(p_strDest));
        zip.SetDoAll(true);
        zip.SetRecreateDirs(true);
        zip.SetOverwriteMode(TUZOverwriteMode::Always);
        zip.SetOnEndUnZip([p_Calls](TObject *, int32_t, const QString &name) {
            p_Calls->log << QStringLiteral("end ") + NativeOf(name);
        });
        zip.SetOnUnZipComplete([p_Calls](TObject *, int32_t n) { p_Calls->log << QStringLiteral("complete %1").arg(n); });
    }

    testsupport::TempDir tmp;
};

QByteArray Text(int n, char seed)
{
    QByteArray b;
    while (b.size() < n)
        b += QByteArray("line ") + seed + QByteArray::number(b.size()) + '\n';
    b.truncate(n);
    return b;
}

TEST_F(OutputBatchTest, LocalFilesArePlainAndOnDiskWithTheirNamesBeforeTheRunSaysDone)
{
    const QMap<QString, QByteArray> files{{QStringLiteral("a.txt"), Text(3000, 'a')},
                                          {QStringLiteral("d1/b.txt"), Text(70000, 'b')},
                                          {QStringLiteral("d1/d2/c.txt"), Text(5, 'c')},
                                          {QStringLiteral("e/empty.txt"), QByteArray()}};
    const QString archive = MakeArchive(files);
    // Neither the destination nor its parent exists yet: the run makes both.
    const QString top = Path(QStringLiteral("out"));
    const QString dest = top + QStringLiteral("/new");
    auto calls = Record(top);
    TZipReader zip;
    Setup(zip, archive, dest, calls);
    ASSERT_EQ(zip.UnZip(), 4);
    const QString done = calls->log.last();
    EXPECT_EQ(done, QStringLiteral("complete 4"));

    // Plain writes only, and no handle left open.
    EXPECT_TRUE(calls->Lines(QStringLiteral("open-through")).isEmpty()) << calls->log.join('\n').toStdString();
    EXPECT_TRUE(calls->synchronousOpens.isEmpty());
    EXPECT_TRUE(calls->openHandles.isEmpty());

    // Each file: written and flushed before the completion, with one flush
    // call and none per write.
    const QStringList synced = calls->Lines(QStringLiteral("sync"));
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = dest + QLatin1Char('/') + it.key();
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(readFile(path), it.value());
        EXPECT_EQ(synced.count(path), 1);
    }
    // Every folder that received a name, once each, after all file data:
    // the temporary folder got "out", "out" got "new", and so on down.
    const QStringList folders = calls->Lines(QStringLiteral("sync-folder"));
    const QStringList named{Real(tmp.path()), top, dest, dest + QStringLiteral("/d1"), dest + QStringLiteral("/d1/d2"),
                            dest + QStringLiteral("/e")};
    for (const QString &folder : named) {
        EXPECT_EQ(folders.count(folder), 1) << folder.toStdString() << "\n" << calls->log.join('\n').toStdString();
        EXPECT_GT(calls->IndexOf(QStringLiteral("sync-folder ") + folder),
                  calls->IndexOf(QStringLiteral("sync ") + synced.last()));
    }
    // One flush per file and per folder, none per write; a batch of a few
    // files is not worth a flush of the whole file system.
    EXPECT_EQ(synced.size(), files.size());
    EXPECT_EQ(folders.size(), named.size());
    EXPECT_TRUE(calls->Lines(QStringLiteral("syncfs")).isEmpty());
}

TEST_F(OutputBatchTest, ABadEntryIsNeitherKeptNorFlushed)
{
    // The entry's stored CRC-32 is wrong: its file goes and nothing of it
    // waits in the batch.
    const QString archive = MakeArchive({{QStringLiteral("good.txt"), Text(100, 'g')},
                                         {QStringLiteral("bad.txt"), Text(100, 'x')}});
    QByteArray z = readFile(archive);
    // The central header's CRC-32 (16 bytes after its signature) is the one
    // the entry is checked against.
    const QByteArray central("PK\x01\x02", 4);
    for (qsizetype pos = z.indexOf(central); pos >= 0; pos = z.indexOf(central, pos + 1)) {
        if (z.mid(pos + 46, 7) == "bad.txt")
            z[pos + 16] = char(z[pos + 16] ^ 0x55);
    }
    writeFile(archive, z);
    const QString dest = Path(QStringLiteral("out"));
    auto calls = Record(dest);
    TZipReader zip;
    Setup(zip, archive, dest, calls);
    int badCrc = 0;
    zip.SetOnBadCRC([&](TObject *, uint32_t, uint32_t, int32_t) { ++badCrc; });
    EXPECT_EQ(zip.UnZip(), 1);
    EXPECT_EQ(badCrc, 1);
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/bad.txt")));
    EXPECT_EQ(calls->Lines(QStringLiteral("sync")), QStringList{dest + QStringLiteral("/good.txt")});
    EXPECT_TRUE(calls->openHandles.isEmpty());
}

TEST_F(OutputBatchTest, AFailedFlushIsTheFailureOfItsFile)
{
    struct Row {
        const char *name;
        uint32_t code;
        bool fails; // a special file that takes no flush loses nothing
    };
    const Row rows[] = {
        {"I/O error", win::ERROR_GEN_FAILURE, true},
        {"no space when written back", win::ERROR_DISK_FULL, true},
        {"cannot be flushed", win::ERROR_INVALID_PARAMETER, false},
    };
    const QString archive = MakeArchive({{QStringLiteral("a.txt"), Text(100, 'a')},
                                         {QStringLiteral("d/b.txt"), Text(200000, 'b')},
                                         {QStringLiteral("d/c.txt"), Text(300, 'c')}});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString dest = Path(QStringLiteral("out-%1").arg(row.code));
        auto calls = Record(dest);
        calls->failName = QStringLiteral("/b.txt");
        calls->failCode = row.code;
        TZipReader zip;
        Setup(zip, archive, dest, calls);
        int32_t result = -1;
        QString error;
        try {
            result = zip.UnZip();
        } catch (const ECantWriteUCF &e) {
            error = e.Message();
        }
        EXPECT_EQ(QFile::exists(dest + QStringLiteral("/d/b.txt")), !row.fails);
        EXPECT_EQ(readFile(dest + QStringLiteral("/a.txt")), Text(100, 'a'));
        EXPECT_EQ(readFile(dest + QStringLiteral("/d/c.txt")), Text(300, 'c'));
        if (row.fails) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(error.startsWith(QStringLiteral("Cant write uncompressed file"))) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("b.txt"))) << error.toStdString();
            // The completion event counts only what is on disk.
            EXPECT_EQ(calls->log.last(), QStringLiteral("complete 2"));
        } else {
            EXPECT_EQ(result, 3);
            EXPECT_TRUE(error.isEmpty());
        }
        // The files after the failing one were still flushed.
        EXPECT_TRUE(calls->Lines(QStringLiteral("sync")).contains(dest + QStringLiteral("/d/c.txt")));
        EXPECT_TRUE(calls->openHandles.isEmpty());
    }
}

TEST_F(OutputBatchTest, AReplacementTakesTheNameOnlyWithItsDataOnDisk)
{
    struct Row {
        const char *name;
        uint32_t code; // of the replacement's flush; 0: it succeeds
    };
    const Row rows[] = {{"flushed", 0}, {"flush fails", win::ERROR_GEN_FAILURE}};
    const QString archive = MakeArchive({{QStringLiteral("a.txt"), Text(5000, 'n')},
                                         {QStringLiteral("b.txt"), Text(100, 'b')}});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString dest = Path(QStringLiteral("out-%1").arg(row.code));
        QDir().mkpath(dest);
        const QString target = dest + QStringLiteral("/a.txt");
        writeFile(target, "old");
        auto calls = Record(dest);
        if (row.code != 0) {
            calls->failName = QStringLiteral(".tmp");
            calls->failCode = row.code;
        }
        QStringList seenAtFlush;
        calls->onSync = [&](const QString &path) {
            if (path.endsWith(QStringLiteral(".tmp")))
                seenAtFlush << QString::fromLatin1(readFile(target));
        };
        TZipReader zip;
        Setup(zip, archive, dest, calls);
        QString error;
        try {
            EXPECT_EQ(zip.UnZip(), 2);
        } catch (const ECantWriteUCF &e) {
            error = e.Message();
        }
        // The existing file kept its data until the new data was flushed.
        EXPECT_EQ(seenAtFlush, QStringList{QStringLiteral("old")});
        EXPECT_EQ(readFile(target), row.code == 0 ? Text(5000, 'n') : QByteArray("old"));
        EXPECT_EQ(readFile(dest + QStringLiteral("/b.txt")), Text(100, 'b'));
        EXPECT_EQ(error.isEmpty(), row.code == 0) << error.toStdString();
        EXPECT_TRUE(error.isEmpty() || error.contains(QStringLiteral("a.txt"))) << error.toStdString();
        // The folder's flush, which covers the rename, comes after it.
        const QStringList synced = calls->Lines(QStringLiteral("sync"));
        ASSERT_EQ(synced.size(), 2);
        EXPECT_GT(calls->IndexOf(QStringLiteral("sync-folder ") + dest),
                  calls->IndexOf(QStringLiteral("sync ") + synced.last()));
        EXPECT_EQ(QDir(dest).entryList(QDir::Files), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        EXPECT_TRUE(calls->openHandles.isEmpty());
    }
}

TEST_F(OutputBatchTest, ANetworkShareKeepsWriteThrough)
{
    // The mount table says the destination is an SMB share.
    const QString dest = Path(QStringLiteral("share"));
    QDir().mkpath(dest);
    const QString proc = Path(QStringLiteral("proc"));
    QDir().mkpath(proc + QStringLiteral("/self"));
    writeFile(proc + QStringLiteral("/self/mountinfo"),
              "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
              "30 20 0:77 / " + QFile::encodeName(dest) + " rw - cifs //server/share rw\n");
    const QString archive = MakeArchive({{QStringLiteral("a.txt"), Text(100, 'a')},
                                         {QStringLiteral("d/b.txt"), Text(5000, 'b')}});
    win::HostRoots roots;
    roots.proc = proc;
    win::SetHostRoots(roots);
    struct Back {
        ~Back() { win::SetHostRoots(win::HostRoots()); }
    } back;
    // An existing file there is replaced by a file written through as well.
    writeFile(dest + QStringLiteral("/a.txt"), "old");
    auto calls = Record(dest);
    TZipReader zip;
    Setup(zip, archive, dest, calls);
    ASSERT_EQ(zip.UnZip(), 2);
    EXPECT_EQ(readFile(dest + QStringLiteral("/a.txt")), Text(100, 'a'));
    EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList{QStringLiteral("a.txt")});
    QSet<QString> opened = calls->synchronousOpens;
    // The new a.txt was written under a temporary name.
    for (const QString &path : calls->synchronousOpens)
        if (path.endsWith(QStringLiteral(".tmp")))
            opened = opened - QSet<QString>{path} + QSet<QString>{dest + QStringLiteral("/a.txt")};
    EXPECT_EQ(opened, (QSet<QString>{dest + QStringLiteral("/a.txt"), dest + QStringLiteral("/d/b.txt")}));
    EXPECT_TRUE(calls->Lines(QStringLiteral("open-plain")).isEmpty());
    EXPECT_TRUE(calls->Lines(QStringLiteral("sync")).isEmpty());
    EXPECT_TRUE(calls->Lines(QStringLiteral("sync-folder")).isEmpty());
}

TEST_F(OutputBatchTest, BatchesStayWithinTheDescriptorLimit)
{
    // A batch of 1,024 open files would exhaust a limit of 128 descriptors
    // and every later file could not be created.
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 150; ++i)
        files.insert(QStringLiteral("f%1/n%2.txt").arg(i % 3).arg(i), Text(50 + i, char('a' + i % 26)));
    const QString archive = MakeArchive(files);
    const QString dest = Path(QStringLiteral("out"));
    auto calls = Record(dest);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    struct Back {
        rlimit r;
        ~Back() { ::setrlimit(RLIMIT_NOFILE, &r); }
    } back{old};
    EXPECT_EQ(TOutputBatch::BatchFiles(), 32);
    TZipReader zip;
    Setup(zip, archive, dest, calls);
    EXPECT_EQ(zip.UnZip(), 150);
    EXPECT_LE(calls->mostOpen, 33);
    EXPECT_EQ(calls->Lines(QStringLiteral("sync")).size(), 150);
    // Each batch of 32 first writes back its file system once, then flushes
    // each of its files (the last batch of 22 too).
    const QStringList fileSystems = calls->Lines(QStringLiteral("syncfs"));
    EXPECT_EQ(fileSystems.size(), 5);
    for (const QString &first : fileSystems)
        EXPECT_EQ(calls->log.at(calls->IndexOf(QStringLiteral("syncfs ") + first) + 1).left(5), QStringLiteral("sync "));
    // Folders once each, at the end, not with every batch.
    EXPECT_EQ(calls->Lines(QStringLiteral("sync-folder")).size(), 5);

    // Once more over the files now there: each replacement holds its
    // temporary file's lock as well, and every one still gets through.
    for (auto it = files.begin(); it != files.end(); ++it)
        writeFile(dest + QLatin1Char('/') + it.key(), "old");
    TZipReader again;
    Setup(again, archive, dest, calls);
    EXPECT_EQ(again.UnZip(), 150);
    ::setrlimit(RLIMIT_NOFILE, &old);
    for (auto it = files.begin(); it != files.end(); ++it)
        EXPECT_EQ(readFile(dest + QLatin1Char('/') + it.key()), it.value()) << it.key().toStdString();
}

TEST_F(OutputBatchTest, AFileSystemWriteBackSparesTheFilesTheirFlushOnlyWhereItReachesTheMedium)
{
    // A batch of 20 files starts with one write-back of the file system.
    // Where that write-back reaches the medium and succeeds, each file's
    // data are there, and what is left is a check of its own write-back
    // error; elsewhere each file takes its own flush. Either way a file
    // whose write-back failed is the run's failure, and only it is lost.
    QMap<QString, QByteArray> files;
    for (int i = 0; i < 20; ++i)
        files.insert(QStringLiteral("n%1.txt").arg(i), Text(1000 + i, char('a' + i)));
    const QString archive = MakeArchive(files);
    struct Row {
        const char *name;
        bool whole;           // the file system's write-back reaches the medium
        uint32_t failFs;      // the file system's write-back fails with this
        const char *failFile; // this file's write-back fails
        int checks, dataSyncs, fileSystemSyncs;
    };
    const Row rows[] = {
        {"disk file system", true, 0, nullptr, 20, 0, 1},
        {"disk file system, one file's write-back failed", true, 0, "/n7.txt", 20, 0, 1},
        {"the file system's write-back fails", true, win::ERROR_GEN_FAILURE, nullptr, 0, 20, 1},
        {"a file system whose write-back may not reach the medium", false, 0, nullptr, 0, 20, 1},
        {"such a file system, one file's flush failed", false, 0, "/n7.txt", 0, 20, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString dest = Path(QStringLiteral("out-%1").arg(&row - rows));
        auto calls = Record(dest);
        calls->wholeWriteBack = row.whole;
        calls->failFileSystem = row.failFs;
        if (row.failFile) {
            calls->failName = QLatin1String(row.failFile);
            calls->failCode = win::ERROR_GEN_FAILURE;
        }
        TZipReader zip;
        Setup(zip, archive, dest, calls);
        int32_t result = -1;
        try {
            result = zip.UnZip();
        } catch (const ECantWriteUCF &e) {
            EXPECT_TRUE(row.failFile) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("n7.txt"))) << e.Message().toStdString();
        }
        EXPECT_EQ(result, row.failFile ? -1 : 20);
        EXPECT_EQ(calls->checks.load(), row.checks);
        EXPECT_EQ(calls->dataSyncs.load(), row.dataSyncs);
        EXPECT_EQ(calls->Lines(QStringLiteral("syncfs")).size(), row.fileSystemSyncs);
        for (auto it = files.begin(); it != files.end(); ++it) {
            const QString path = dest + QLatin1Char('/') + it.key();
            if (row.failFile && path.endsWith(QLatin1String(row.failFile)))
                EXPECT_FALSE(QFile::exists(path));
            else
                EXPECT_EQ(readFile(path), it.value()) << path.toStdString();
        }
        EXPECT_TRUE(calls->openHandles.isEmpty());
    }
}

using archivetest::SmallFileSystem;

TEST_F(OutputBatchTest, ADiskThatFillsUpFailsTheEntryAndLeavesNoWholeLookingFile)
{
    const QByteArray big = Text(600 * 1024, 'b');
    const QString archive = MakeArchive({{QStringLiteral("1-small.txt"), Text(20000, 'a')},
                                         {QStringLiteral("2-big.txt"), big},
                                         {QStringLiteral("3-after.txt"), Text(100, 'c')}});
    const QString dest = Path(QStringLiteral("small"));
    SmallFileSystem fs(dest);
    if (!fs.Mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << fs.Reason().toStdString();
    auto calls = Record(dest);
    TZipReader zip;
    Setup(zip, archive, dest, calls);
    QStringList ended;
    zip.SetOnEndUnZip([&](TObject *, int32_t, const QString &name) { ended << QFileInfo(NativeOf(name)).fileName(); });
    QString error;
    try {
        zip.UnZip();
    } catch (const ECantWriteUCF &e) {
        error = e.Message();
    }
    // The error names the file and the system's reason.
    EXPECT_TRUE(error.contains(QStringLiteral("2-big.txt (%1)")
                                   .arg(win::SystemErrorText(win::ERROR_DISK_FULL).trimmed())))
        << error.toStdString();
    EXPECT_EQ(ended, QStringList{QStringLiteral("1-small.txt")});
    EXPECT_EQ(calls->log.last(), QStringLiteral("complete 1"));
    EXPECT_EQ(readFile(dest + QStringLiteral("/1-small.txt")), Text(20000, 'a'));
    // Nothing of the entry that hit the full disk is left, and the run ended.
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/2-big.txt")));
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/3-after.txt")));
    // The file done before the disk filled up is on disk all the same.
    EXPECT_EQ(calls->Lines(QStringLiteral("sync")), QStringList{dest + QStringLiteral("/1-small.txt")});
    EXPECT_TRUE(calls->openHandles.isEmpty());
}

} // namespace
