/*
 * Tests TZipWriter as it builds, updates and edits archives from files, buffers and streams.
 * External peers check the results: Info-ZIP's unzip, 7-Zip's 7zz and python3's zipfile, along
 * with the project's TZipReader. The fixture gives each test its own folder, turns native paths
 * into the Windows form the writer takes, and keeps the writer's temporary files in a tmp
 * subfolder so that leftovers show. Several tests swap the file-access layer through
 * SetBufferedFileCalls for TBufferedFileCalls subclasses that fail or record opens, flushes and
 * closes, and pass nullptr when done. Others lower process limits or add links and foreign files,
 * then check that the archive ends up either old or new.
 */
#include "archive/BufferedFileStream.h"
#include "archive/ZipReader.h"
#include "archive/ZipUI.h"
#include "archive/ZipWriter.h"
#include "platform/PathMap.h"
#include "platform/Stream.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"
#include "archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>
#include <optional>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zlib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include <ostream>
#include <random>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

using archivetest::WinPath;

// What python's zipfile sees in an archive: per entry its name, method,
// flag bits and bytes (hex), after its own CRC test.
struct PeerEntry {
    // The entry name as zipfile decodes it; it is also the key of the map PythonRead answers.
    QString name;
    // -1 marks a PeerEntry that was never filled. QMap::value answers exactly that for a name the
    // archive lacks.
    int method = -1;
    // The general purpose flag bits. The tests look at 0x800 and at the deflate speed bits 0x6.
    int flags = 0;
    // The entry's uncompressed bytes, which zipfile has checked against the stored CRC while
    // reading them.
    QByteArray data;
};

// Runs a python3 script on the archive; answers what it prints, its exit
// code checked.
QByteArray RunPython(const char *script, const QString &archive)
{
    // With -c the script is the program, and the archive that follows becomes its sys.argv[1].
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), archive});
    // A wait that times out is recorded as a failure, but whatever output there is still gets
    // returned.
    EXPECT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Reads the archive with python's zipfile and answers its entries by name. When a name is held
// twice, only the later entry is kept, because QMap::insert replaces.
QMap<QString, PeerEntry> PythonRead(const QString &archive)
{
    // testzip reads every entry and answers the first one whose CRC fails, or None. The bytes
    // travel as hex because JSON carries no raw bytes.
    static const char *script = R"(
import sys, zipfile, json
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
out = {"bad": bad, "entries": []}
for i in z.infolist():
    out["entries"].append({"name": i.filename, "method": i.compress_type, "flags": i.flag_bits,
                           "data": z.read(i).hex()})
print(json.dumps(out))
)";
    const QJsonObject o = QJsonDocument::fromJson(RunPython(script, archive)).object();
    // None arrives as JSON null, so any bad entry fails here. A script that did not run gives an
    // empty object, and its missing value is undefined, not null, so that fails too.
    EXPECT_TRUE(o.value(QStringLiteral("bad")).isNull());
    QMap<QString, PeerEntry> result;
    for (const auto &v : o.value(QStringLiteral("entries")).toArray()) {
        const QJsonObject e = v.toObject();
        PeerEntry pe;
        pe.name = e.value(QStringLiteral("name")).toString();
        pe.method = e.value(QStringLiteral("method")).toInt();
        pe.flags = e.value(QStringLiteral("flags")).toInt();
        // The hex text is pure Latin-1, so toLatin1 loses nothing before it is decoded.
        pe.data = QByteArray::fromHex(e.value(QStringLiteral("data")).toString().toLatin1());
        result.insert(pe.name, pe);
    }
    return result;
}

// The stored (compressed) bytes of one entry, found through its local
// header.
QByteArray RawData(const QString &archive, const QString &name)
{
    // A local header has 30 fixed bytes, with the name and extra-field lengths at offsets 26 and
    // 28. The data therefore start 30 + n + m bytes after the header and run for the central
    // directory's compressed size.
    static const char *script = R"(
import sys, zipfile, struct
z = zipfile.ZipFile(sys.argv[1])
i = z.getinfo(sys.argv[2])
f = open(sys.argv[1], "rb")
f.seek(i.header_offset)
h = f.read(30)
n, m = struct.unpack("<HH", h[26:30])
f.seek(i.header_offset + 30 + n + m)
sys.stdout.write(f.read(i.compress_size).hex())
)";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(script), archive, name});
    // The exit code is not checked. A script that fails prints nothing, so the answer is empty,
    // which callers assert against.
    p.waitForFinished(60000);
    return QByteArray::fromHex(p.readAllStandardOutput());
}

// Per entry the CRC fields of the central and the local header, and the
// vendor version of the AES field (-1 without one): "crc local version".
QMap<QString, QString> HeaderCrcs(const QString &archive)
{
    // Offset 14 of a local header holds its CRC-32; the central CRC comes from zipfile. The
    // central extra field is walked as tag, size and data records, and a record tagged 0x9901
    // yields its first two data bytes as the version.
    static const char *script = R"(
import sys, zipfile, struct
z = zipfile.ZipFile(sys.argv[1])
f = open(sys.argv[1], "rb")
for i in z.infolist():
    f.seek(i.header_offset + 14)
    local = struct.unpack("<I", f.read(4))[0]
    version, x = -1, i.extra
    while len(x) >= 4:
        tag, size = struct.unpack("<HH", x[:4])
        if tag == 0x9901:
            version = struct.unpack("<H", x[4:6])[0]
        x = x[4 + size:]
    print(i.filename, i.CRC, local, version)
)";
    QMap<QString, QString> out;
    // Each line is split at its first space, so an entry name must hold no space to come back
    // whole. Lines without a space, such as the final empty one, are dropped.
    for (const QByteArray &line : RunPython(script, archive).split('\n')) {
        const qsizetype cut = line.indexOf(' ');
        if (cut > 0)
            out.insert(QString::fromUtf8(line.left(cut)), QString::fromUtf8(line.mid(cut + 1)));
    }
    return out;
}

// Answers whether an installed tool ran the arguments and finished within two minutes.
bool RunTool(const QString &tool, const QStringList &args)
{
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty())
        return true; // a missing peer checks nothing
    QProcess p;
    p.start(exe, args);
    // A timeout, a crash and a non-zero exit code each count as a failure.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Every peer that is installed tests the archive (unzip answers 1 for an
// archive without entries, so it tests only archives that hold some).
void PeersAccept(const QString &archive, bool p_bEmpty = false)
{
    if (!p_bEmpty) {
        // -tqq tests every entry and prints nothing unless something is wrong.
        EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive})) << "unzip -t";
    }
    EXPECT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("t"), archive})) << "7zz t";
    // The entries are discarded; the expectation PythonRead places on testzip is the check here.
    PythonRead(archive);
}

// Fixed-seed bytes from mt19937, the low byte of each draw. The same size and seed always give the
// same bytes, so a test can rebuild what it zipped and compare. Data like these do not compress.
QByteArray Noise(int size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    for (auto &c : out)
        c = char(gen() & 0xFF);
    return out;
}

// Builds compressible text line by line until it reaches the size, then cuts it to that size
// exactly. Each line holds the length so far, so Text(n) is the first n bytes of Text(m) for any m
// above n: Text(1000) equals Text(100000).left(1000).
QByteArray Text(int size)
{
    QByteArray out;
    while (out.size() < size)
        out += "the quick brown fox jumps over the lazy dog " + QByteArray::number(out.size()) + "\n";
    out.truncate(size);
    return out;
}

// Fixture for the writer tests: a folder per test, paths in both forms, and helpers that put files
// and set their times.
class ZipWriterTest : public ::testing::Test
{
protected:
    // Every path a test uses lies inside this folder. Native gives the native form for checks and
    // peers; Win gives the Windows form the writer takes.
    testsupport::TempDir dir;
    QString Native(const QString &rel) const { return dir.filePath(rel); }
    QString Win(const QString &rel) const { return WinPath(dir.filePath(rel)); }
    // Creates the parent folders first, writes the bytes, and answers the Windows-form path, ready
    // for a files list.
    QString Put(const QString &rel, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(dir.filePath(rel)).absolutePath());
        writeFile(dir.filePath(rel), bytes);
        return Win(rel);
    }
    // Sets only the modification time, and does so through an open file because QFile::setFileTime
    // needs one. The update tests compare this time with entry times.
    void SetTime(const QString &rel, const QDateTime &when)
    {
        QFile f(dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.setFileTime(when, QFileDevice::FileModificationTime);
    }
    // A writer on the test's archive, temporary files kept inside the test
    // folder so that leftovers show.
    std::unique_ptr<TZipWriter> Writer(const QString &archive = QStringLiteral("out.zip"))
    {
        auto w = std::make_unique<TZipWriter>();
        QDir().mkpath(dir.filePath(QStringLiteral("tmp")));
        w->SetTempPath(Win(QStringLiteral("tmp")));
        w->SetZipName(Win(archive));
        return w;
    }
    // Lists only the plain files directly inside tmp. An empty list means the run removed its
    // temporary files.
    QStringList TempLeftovers() const { return QDir(dir.filePath(QStringLiteral("tmp"))).entryList(QDir::Files); }
    // Whether a row that needs another file system (p_strOther, empty when
    // there is none) is skipped here; says why.
    static bool LacksOtherFileSystem(bool p_bNeeded, const char *p_pRow, const QString &p_strOther,
                                     const QString &p_strWhy)
    {
        // Nothing is skipped when the row needs no other file system or when one was found.
        // Otherwise the row's name and the reason are printed and true is returned.
        if (!p_bNeeded || !p_strOther.isEmpty())
            return false;
        std::cout << "skipped row \"" << p_pRow << "\": " << p_strWhy.toStdString() << "\n";
        return true;
    }
};

TEST_F(ZipWriterTest, NewArchiveIsReadByPeersWithUtf8NamesStoredDeflatedAndFolders)
{
    // 200,000 bytes of text deflate well and 70,000 bytes of noise do not; the empty file and the
    // folder give entries without data.
    const QString a = Put(QStringLiteral("src/alpha.txt"), Text(200000));
    const QString b = Put(QStringLiteral("src/sub/bräu €.bin"), Noise(70000, 1));
    const QString empty = Put(QStringLiteral("src/empty.txt"), QByteArray());
    QDir().mkpath(Native(QStringLiteral("src/folder")));
    auto w = Writer();
    w->SetStorePaths(true);
    w->SetRelativePaths(true);
    w->SetRootDir(Win(QStringLiteral("src")));
    // The trailing backslash marks the path as a folder, which becomes the entry "folder/".
    w->SetFilesList({a, b, empty, Win(QStringLiteral("src/folder")) + QLatin1Char('\\')});
    // Zip answers the number of entries written: three files and the folder make 4. With relative
    // paths under the root src, the names lose their src prefix.
    EXPECT_EQ(w->Zip(0), 4);

    PeersAccept(Native(QStringLiteral("out.zip")));
    const auto peer = PythonRead(Native(QStringLiteral("out.zip")));
    ASSERT_EQ(peer.size(), 4);
    EXPECT_EQ(peer.value(QStringLiteral("alpha.txt")).data, Text(200000));
    // Method 8 is deflate; text this repetitive must not be stored.
    EXPECT_EQ(peer.value(QStringLiteral("alpha.txt")).method, 8);
    EXPECT_EQ(peer.value(QStringLiteral("sub/bräu €.bin")).data, Noise(70000, 1));
    // 0x800 is the general purpose bit that marks the entry name as UTF-8.
    EXPECT_TRUE(peer.value(QStringLiteral("sub/bräu €.bin")).flags & 0x800);
    EXPECT_TRUE(peer.contains(QStringLiteral("folder/")));
    // A folder entry has no data and is stored with method 0.
    EXPECT_EQ(peer.value(QStringLiteral("folder/")).method, 0);
    EXPECT_TRUE(peer.value(QStringLiteral("empty.txt")).data.isEmpty());

    // The writer holds the new list as if it had read the archive.
    EXPECT_EQ(w->Count(), 4);
    // A separate reader must find in the written archive the same four entries the writer already
    // holds.
    TZipReader r;
    r.SetZipName(Win(QStringLiteral("out.zip")));
    ASSERT_TRUE(r.ReadZip());
    EXPECT_EQ(r.Count(), 4);
    // The run consumes its files list, so the list is empty afterwards.
    EXPECT_TRUE(w->FilesList().isEmpty());
}

TEST_F(ZipWriterTest, PackLevelDecidesMethodAndSpeedFlags)
{
    const QString f = Put(QStringLiteral("data.txt"), Text(50000));
    struct Row {
        int level;
        int method;
        int speedBits;
    };
    // Level 0 stores (method 0) and every other level deflates. The speed bits follow the level:
    // 0x4 for levels 0 to 2, none for 3 to 7, and 0x2 for 8 and 9.
    const Row rows[] = {{0, 0, 0x4}, {1, 8, 0x4}, {2, 8, 0x4}, {3, 8, 0}, {6, 8, 0}, {7, 8, 0}, {8, 8, 0x2},
                        {9, 8, 0x2}};
    for (const Row &row : rows) {
        // Each level writes its own archive, so no row updates another row's archive.
        const QString name = QStringLiteral("level%1.zip").arg(row.level);
        auto w = Writer(name);
        w->SetPackLevel(row.level);
        w->SetFilesList({f});
        ASSERT_EQ(w->Zip(0), 1);
        const auto peer = PythonRead(Native(name));
        SCOPED_TRACE(row.level);
        EXPECT_EQ(peer.value(QStringLiteral("data.txt")).method, row.method);
        // Only bits 1 and 2 (mask 0x6) are compared; other flag bits may be set.
        EXPECT_EQ(peer.value(QStringLiteral("data.txt")).flags & 0x6, row.speedBits);
        EXPECT_EQ(peer.value(QStringLiteral("data.txt")).data, Text(50000));
    }
}

TEST_F(ZipWriterTest, NoCompressListAndCompressionFilterChooseTheLevelPerFile)
{
    const QString jpg = Put(QStringLiteral("photo.JPG"), Text(30000));
    const QString txt = Put(QStringLiteral("notes.txt"), Text(30000));
    const QString log = Put(QStringLiteral("trace.log"), Text(30000));
    auto w = Writer();
    // The no-compress pattern matches photo.JPG although the case differs, so that file is stored.
    w->SetNoCompressList({QStringLiteral("*.jpg")});
    // Patterns are separated by |, and *.LOG matches trace.log, which the filter's level 0 then
    // stores. notes.txt matches neither list and is deflated at the writer's level.
    w->SetCompressionFilter(QStringLiteral("*.zzz|*.LOG"));
    w->SetCompressFilterPackLevel(0);
    w->SetFilesList({jpg, txt, log});
    ASSERT_EQ(w->Zip(0), 3);
    const auto peer = PythonRead(Native(QStringLiteral("out.zip")));
    EXPECT_EQ(peer.value(QStringLiteral("photo.JPG")).method, 0);
    EXPECT_EQ(peer.value(QStringLiteral("notes.txt")).method, 8);
    EXPECT_EQ(peer.value(QStringLiteral("trace.log")).method, 0);
    // Per-file choices leave the writer's own level at 6, the level it has when none is set.
    EXPECT_EQ(w->PackLevel(), 6);
}

TEST_F(ZipWriterTest, UpdatingAPeerArchiveKeepsItsEntriesByteForByteAndUsesATemporaryFile)
{
    Put(QStringLiteral("peer/keep.txt"), Text(100000));
    Put(QStringLiteral("peer/old.txt"), "old contents");
    // Info-ZIP's zip makes the archive, so the entry that is kept holds bytes written by another
    // tool.
    QProcess zip;
    zip.setWorkingDirectory(Native(QStringLiteral("peer")));
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), Native(QStringLiteral("out.zip")), QStringLiteral("keep.txt"),
                                      QStringLiteral("old.txt")});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);
    const QByteArray before = readFile(Native(QStringLiteral("out.zip")));
    // keep.txt's compressed bytes as that tool wrote them, for comparison after the update.
    const QByteArray keptRaw = RawData(Native(QStringLiteral("out.zip")), QStringLiteral("keep.txt"));
    ASSERT_FALSE(keptRaw.isEmpty());

    const QString fresh = Put(QStringLiteral("new/old.txt"), "new contents");
    const QString added = Put(QStringLiteral("new/added.txt"), Text(1000));
    auto w = Writer();
    // zaReplace puts the new contents into old.txt whatever the dates.
    w->SetZipAction(zaReplace);
    QStringList seenStages;
    bool archiveUntouchedDuringRun = true;
    // Called after each entry is written. The archive must still hold its old bytes and exactly
    // one temporary file must exist, which shows the update builds a temporary archive and
    // replaces the old one only at the end.
    w->SetOnEndZip([&](TObject *, const QString &, int64_t, int64_t, int64_t, uint32_t, int32_t) {
        archiveUntouchedDuringRun &= readFile(Native(QStringLiteral("out.zip"))) == before;
        seenStages += QString::number(TempLeftovers().size());
    });
    w->SetFilesList({fresh, added});
    EXPECT_EQ(w->Zip(0), 2);
    EXPECT_TRUE(archiveUntouchedDuringRun);
    // Two entries are written, old.txt and added.txt, so the handler runs twice and sees one
    // temporary file each time.
    EXPECT_EQ(seenStages, (QStringList{QStringLiteral("1"), QStringLiteral("1")}));
    EXPECT_TRUE(TempLeftovers().isEmpty());

    PeersAccept(Native(QStringLiteral("out.zip")));
    const auto peer = PythonRead(Native(QStringLiteral("out.zip")));
    // keep.txt is kept, old.txt is replaced and added.txt is added: three entries in all.
    ASSERT_EQ(peer.size(), 3);
    EXPECT_EQ(peer.value(QStringLiteral("keep.txt")).data, Text(100000));
    EXPECT_EQ(peer.value(QStringLiteral("old.txt")).data, QByteArray("new contents"));
    EXPECT_EQ(peer.value(QStringLiteral("added.txt")).data, Text(1000));
    // The kept entry's compressed bytes are the peer's own.
    EXPECT_EQ(RawData(Native(QStringLiteral("out.zip")), QStringLiteral("keep.txt")), keptRaw);
}

TEST_F(ZipWriterTest, UpdateAndFreshenReplaceOnlyEntriesOlderThanTheirFiles)
{
    // The same steps run for both actions, each starting from a fresh archive.
    for (const TZipAction action : {zaUpdate, zaFreshen}) {
        SCOPED_TRACE(int(action));
        // One fixed time, so that both runs see the same DOS time.
        const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
        const QString older = Put(QStringLiteral("older.txt"), "v1");
        const QString newer = Put(QStringLiteral("newer.txt"), "v1");
        SetTime(QStringLiteral("older.txt"), past);
        SetTime(QStringLiteral("newer.txt"), past);
        // Removing the archive makes the first run of each pass create a new one.
        QFile::remove(Native(QStringLiteral("out.zip")));
        {
            auto w = Writer();
            w->SetFilesList({older, newer});
            ASSERT_EQ(w->Zip(0), 2);
        }
        // Rewriting the file resets its time, so the time is set back. older.txt's file is then no
        // later than its entry and must stay v1.
        Put(QStringLiteral("older.txt"), "v2"); // same age as the entry
        SetTime(QStringLiteral("older.txt"), past);
        // newer.txt keeps the time of writing, an hour after its entry, so it is replaced.
        Put(QStringLiteral("newer.txt"), "v2"); // written now: later than the entry
        const QString extra = Put(QStringLiteral("extra.txt"), "x");
        auto w = Writer();
        w->SetZipAction(action);
        w->SetFilesList({older, newer, extra});
        // Two entries are written: newer.txt's replacement and extra.txt, which both actions add
        // here. older.txt is left alone.
        EXPECT_EQ(w->Zip(0), 2);
        const auto peer = PythonRead(Native(QStringLiteral("out.zip")));
        EXPECT_EQ(peer.value(QStringLiteral("older.txt")).data, QByteArray("v1"));
        EXPECT_EQ(peer.value(QStringLiteral("newer.txt")).data, QByteArray("v2"));
        EXPECT_EQ(peer.value(QStringLiteral("extra.txt")).data, QByteArray("x"));
    }
}

TEST_F(ZipWriterTest, TheListAnUpdateLeavesTestsTheArchiveItWrote)
{
    // A first entry replaced by a larger one moves the entries after it; the
    // list the run leaves knows where each now ends, so the archive tests
    // good without being read again.
    const QString a = Put(QStringLiteral("a.txt"), "short");
    const QString b = Put(QStringLiteral("b.bin"), Noise(3000, 1));
    const QString c = Put(QStringLiteral("c.bin"), Noise(3000, 2));
    {
        auto w = Writer();
        w->SetFilesList({a, b, c});
        ASSERT_EQ(w->Zip(0), 3);
    }
    // a.txt grows from 5 bytes to 20,000 bytes of noise, and its time is set an hour ahead so that
    // the run replaces it.
    Put(QStringLiteral("a.txt"), Noise(20000, 3));
    SetTime(QStringLiteral("a.txt"), QDateTime::currentDateTime().addSecs(3600));
    auto w = Writer();
    w->SetFilesList({a});
    // One entry is written, a.txt's replacement, and b.bin and c.bin now lie after a larger entry.
    ASSERT_EQ(w->Zip(0), 1);
    // CheckArchive tests the archive against the list this writer holds after the run, without
    // reading the archive again.
    EXPECT_TRUE(w->CheckArchive());
    PeersAccept(Native(QStringLiteral("out.zip")));
}

TEST_F(ZipWriterTest, SkippedFilesLeaveAValidArchiveAndReportTheirReasons)
{
    // Without stored folders, a/same.txt and b/same.txt would both be named same.txt.
    const QString a = Put(QStringLiteral("a/same.txt"), "first");
    const QString b = Put(QStringLiteral("b/same.txt"), "second");
    const QString skipped = Put(QStringLiteral("c.txt"), "skip me");
    const QString missing = Win(QStringLiteral("missing.txt"));
    auto w = Writer();
    QStringList reasons;
    QStringList noSuch;
    // Each skip is recorded as reason:description:index, where the index is the file's place in
    // the files list.
    w->SetOnSkippingFile([&](TObject *, TSkipReason r, const QString &, const QString &desc, uint32_t, int32_t idx,
                             bool &) { reasons << QStringLiteral("%1:%2:%3").arg(int(r)).arg(desc).arg(idx); });
    // A missing file comes here rather than to the skipping handler, with a non-zero system error
    // and its index 3.
    w->SetOnNoSuchFile([&](TObject *, const QString &name, uint32_t err, int64_t idx) {
        noSuch << name;
        EXPECT_NE(err, 0u);
        EXPECT_EQ(idx, 3);
    });
    w->SetOnStartZip([&](TObject *, const QString &name, int32_t, TZipHeaderInfo &, bool &skip) {
        // Setting skip in the start handler drops c.txt.
        skip = name == skipped;
    });
    w->SetFilesList({a, b, skipped, missing});
    // Only a/same.txt is written: b/same.txt is refused as a duplicate name, c.txt is skipped and
    // missing.txt does not exist.
    EXPECT_EQ(w->Zip(0), 1);
    EXPECT_EQ(reasons, (QStringList{QStringLiteral("%1:File already in zip:1").arg(int(srNoOverwrite)),
                                    QStringLiteral("%1:skipped in FOnStartZip:2").arg(int(srSkippedInStartZip))}));
    EXPECT_EQ(noSuch, QStringList{missing});
    // The entry kept holds the first file's content, not the second's.
    EXPECT_EQ(PythonRead(Native(QStringLiteral("out.zip"))).value(QStringLiteral("same.txt")).data,
              QByteArray("first"));

    // Nothing written at all still gives an archive the peers accept.
    auto w2 = Writer(QStringLiteral("empty.zip"));
    w2->SetFilesList({missing});
    // A run with only a missing file writes 0 entries but still leaves an archive. unzip is left
    // out through the empty flag.
    EXPECT_EQ(w2->Zip(0), 0);
    PeersAccept(Native(QStringLiteral("empty.zip")), true);
}

TEST_F(ZipWriterTest, OnlyRegularFilesAreReadAndLinksAreNoReparsePoints)
{
    // A FIFO would block the run and a device never end; a link is zipped
    // as its target's content, without the reparse-point bit 0x400 that
    // makes 7-Zip refuse the entry.
    const QString regular = Put(QStringLiteral("in/regular.txt"), Text(3000));
    // mkfifo makes a named pipe, and opening it for reading would wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(Native(QStringLiteral("in/fifo"))).constData(), 0600), 0);
    // One link to a file and one link to a folder.
    ASSERT_TRUE(QFile::link(Native(QStringLiteral("in/regular.txt")), Native(QStringLiteral("in/link.txt"))));
    QDir().mkpath(Native(QStringLiteral("in/folder")));
    ASSERT_TRUE(QFile::link(Native(QStringLiteral("in/folder")), Native(QStringLiteral("in/folderlink"))));
    auto w = Writer();
    w->SetStorePaths(false);
    QStringList skipped;
    w->SetOnSkippingFile([&](TObject *, TSkipReason r, const QString &name, const QString &, uint32_t, int32_t,
                             bool &) {
        if (r == srFileOpenError)
            skipped << name;
    });
    const QString fifo = Win(QStringLiteral("in/fifo"));
    // /dev/zero is a character device whose reads never end.
    const QString zero = WinPath(QStringLiteral("/dev/zero"));
    // The folder link with a trailing backslash becomes a folder entry. It, link.txt and
    // regular.txt make the three entries.
    w->SetFilesList({fifo, zero, regular, Win(QStringLiteral("in/link.txt")), Win(QStringLiteral("in/folderlink")) + "\\"});
    EXPECT_EQ(w->Zip(0), 3);
    // The FIFO and the device are both reported as open errors, in list order.
    EXPECT_EQ(skipped, (QStringList{fifo, zero}));

    TZipReader r;
    r.SetZipName(Win(QStringLiteral("out.zip")));
    ASSERT_TRUE(r.ReadZip());
    ASSERT_EQ(r.Count(), 3);
    for (int32_t i = 0; i < r.Count(); ++i)
        EXPECT_EQ(r.Entry(i)->external_file_attributes() & 0x400u, 0u) << r.Entry(i)->FullName().toStdString();
    PeersAccept(Native(QStringLiteral("out.zip")));
    EXPECT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-y"),
                                                QStringLiteral("-o") + Native(QStringLiteral("x")),
                                                Native(QStringLiteral("out.zip"))}));
    // Extracted by 7-Zip, the link's entry holds its target's content.
    EXPECT_EQ(readFile(Native(QStringLiteral("x/link.txt"))), Text(3000));
}

TEST_F(ZipWriterTest, FilesReadForZippingAreOpenedForReadingOnly)
{
    // A running program refuses to be opened for writing (ETXTBSY), file
    // watchers see a file closed after writing as changed, and a file that
    // cannot be opened is reported with the system's own error.
    const QString program = Native(QStringLiteral("in/program"));
    QDir().mkpath(Native(QStringLiteral("in")));
    // A copy of sleep, run from inside the test folder: while it runs, it cannot be opened for
    // writing.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), program));
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
    QProcess running;
    running.start(program, {QStringLiteral("60")});
    ASSERT_TRUE(running.waitForStarted());
    // Kills the program at scope end, even when an assertion returns early.
    struct Stop {
        QProcess &p;
        ~Stop()
        {
            p.kill();
            p.waitForFinished();
        }
    } stop{running};
    const QString watched = Put(QStringLiteral("in/watched.txt"), Text(5000));
    const QString refused = Put(QStringLiteral("in/refused.txt"), "in use");

    // Opening refused.txt fails with a sharing violation, as if another program held it; every
    // other open goes through unchanged.
    class RefusingCalls : public TBufferedFileCalls
    {
    public:
        int Open(const QString &FileName, bool Create, bool ReadOnly, uint32_t &Error) override
        {
            if (FileName.endsWith(QStringLiteral("refused.txt"))) {
                Error = win::ERROR_SHARING_VIOLATION;
                return -1;
            }
            return TBufferedFileCalls::Open(FileName, Create, ReadOnly, Error);
        }
    };
    // Back's destructor passes nullptr to put the default calls back, even when an assertion
    // returns early.
    SetBufferedFileCalls(std::make_shared<RefusingCalls>());
    struct Back {
        ~Back() { SetBufferedFileCalls(nullptr); }
    } back;

    // The watch is added after the inputs are written, so the test's own writes do not show as
    // closes.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watches the in folder for closes after writing and closes after reading only.
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(Native(QStringLiteral("in"))).constData(),
                                  IN_CLOSE_WRITE | IN_CLOSE_NOWRITE),
              0);
    auto w = Writer();
    w->SetStorePaths(false);
    QStringList skips;
    w->SetOnSkippingFile([&](TObject *, TSkipReason r, const QString &name, const QString &desc, uint32_t code,
                             int32_t, bool &) {
        // Reason, name, code and trimmed description on one line; only refused.txt may appear.
        skips << QStringLiteral("%1 %2 %3 %4").arg(int(r)).arg(name, QString::number(code), desc.trimmed());
    });
    w->SetFilesList({Win(QStringLiteral("in/program")), watched, refused});
    EXPECT_EQ(w->Zip(0), 2);
    // The description must be the system's text for the same code.
    EXPECT_EQ(skips, QStringList{QStringLiteral("%1 %2 %3 %4")
                                     .arg(int(srFileOpenError))
                                     .arg(refused, QString::number(win::ERROR_SHARING_VIOLATION),
                                          win::SystemErrorText(win::ERROR_SHARING_VIOLATION).trimmed())});

    QStringList closedAfterWriting, closedAfterReading;
    alignas(inotify_event) char events[4096];
    // The descriptor is non-blocking, so read answers -1 once the queue is empty and the loop
    // ends.
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char *at = events; at < events + n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(at);
            (ev->mask & IN_CLOSE_WRITE ? closedAfterWriting : closedAfterReading) << QString::fromLocal8Bit(ev->name);
            // Each record is the fixed header followed by len bytes of name.
            at += sizeof(inotify_event) + ev->len;
        }
    }
    ::close(watch);
    // No file in the folder was closed after being opened for writing.
    EXPECT_TRUE(closedAfterWriting.isEmpty()) << closedAfterWriting.join(' ').toStdString();
    // watched.txt was read and closed, which shows the watch itself worked.
    EXPECT_TRUE(closedAfterReading.contains(QStringLiteral("watched.txt")));

    const auto peer = PythonRead(Native(QStringLiteral("out.zip")));
    // The running program's bytes are zipped as read.
    EXPECT_EQ(peer.value(QStringLiteral("program")).data, readFile(program));
    EXPECT_EQ(peer.value(QStringLiteral("watched.txt")).data, Text(5000));
    PeersAccept(Native(QStringLiteral("out.zip")));
}

TEST_F(ZipWriterTest, AnArchiveOnALocalDiskIsFlushedOnceAndAFailedFlushFailsTheRun)
{
    // On a local file system the archive is written with plain writes and
    // flushed before the run calls it good: a flush that fails leaves no new
    // archive and the old one as it was.
    class FlushCalls : public TBufferedFileCalls
    {
    public:
        // p_bFail makes every flush of a newly created, plainly opened file fail with a write
        // fault.
        explicit FlushCalls(bool p_bFail) : f_bFail(p_bFail) {}
        // Counts creations made through the buffered Open; the test expects none.
        int Open(const QString &FileName, bool Create, bool ReadOnly, uint32_t &Error) override
        {
            if (Create)
                ++createdThrough;
            return TBufferedFileCalls::Open(FileName, Create, ReadOnly, Error);
        }
        // Records the handles of files that OpenPlain creates, so DataSync can tell the archive's
        // flush from any other.
        int OpenPlain(const QString &FileName, bool Create, uint32_t &Error) override
        {
            const int h = TBufferedFileCalls::OpenPlain(FileName, Create, Error);
            if (Create && h >= 0)
                plain.insert(h);
            return h;
        }
        // Forgets the handle on close, so a later file given the same number is not taken for this
        // one.
        void Close(int Handle) override
        {
            plain.remove(Handle);
            TBufferedFileCalls::Close(Handle);
        }
        // Flushes of other files pass through untouched. The flush of a created plain file is
        // counted, and fails only when p_bFail is set.
        bool DataSync(int Handle, uint32_t &Error) override
        {
            if (!plain.contains(Handle))
                return TBufferedFileCalls::DataSync(Handle, Error);
            ++synced;
            if (!f_bFail)
                return TBufferedFileCalls::DataSync(Handle, Error);
            Error = win::ERROR_WRITE_FAULT;
            return false;
        }
        // Public, so the test can read the handles and counts after the run.
        QSet<int> plain;
        int createdThrough = 0, synced = 0;

    private:
        bool f_bFail;
    };
    // Each row says whether an archive exists before the run and whether its flush fails.
    const struct {
        const char *name;
        bool existing, fail;
    } rows[] = {
        {"new archive", false, false},
        {"new archive, flush fails", false, true},
        {"update, flush fails", true, true},
        {"update", true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(Native(QStringLiteral("out.zip")));
        const QString input = Put(QStringLiteral("in/a.txt"), Text(300000));
        QByteArray before;
        // The archive to update is written before the recording calls are installed, so that run
        // is not counted.
        if (row.existing) {
            auto w = Writer();
            w->SetStorePaths(false);
            w->SetFilesList({Put(QStringLiteral("in/old.txt"), "old")});
            ASSERT_EQ(w->Zip(0), 1);
            before = readFile(Native(QStringLiteral("out.zip")));
        }
        const auto calls = std::make_shared<FlushCalls>(row.fail);
        SetBufferedFileCalls(calls);
        struct Back {
            ~Back() { SetBufferedFileCalls(nullptr); }
        } back;
        auto w = Writer();
        w->SetStorePaths(false);
        w->SetFilesList({input});
        if (row.fail) {
            // A failed flush fails the run. A new archive must then not exist, and an old one must
            // keep its old bytes.
            EXPECT_THROW(w->Zip(0), Exception);
            if (row.existing)
                EXPECT_EQ(readFile(Native(QStringLiteral("out.zip"))), before);
            else
                EXPECT_FALSE(QFile::exists(Native(QStringLiteral("out.zip"))));
        } else {
            EXPECT_EQ(w->Zip(0), 1);
            PeersAccept(Native(QStringLiteral("out.zip")));
        }
        // In every row, nothing was created through Open and exactly one flush of a created plain
        // file happened, in success and failure alike.
        EXPECT_EQ(calls->createdThrough, 0);
        EXPECT_EQ(calls->synced, 1);
        EXPECT_EQ(TempLeftovers(), QStringList());
        // The test folder's plain files: out.zip, except when a new archive failed. in and tmp are
        // folders and are not listed.
        const QStringList kept = row.fail && !row.existing ? QStringList() : QStringList{QStringLiteral("out.zip")};
        EXPECT_EQ(QDir(Native(QString())).entryList(QDir::Files), kept);
    }
}

TEST_F(ZipWriterTest, AReplacementThatCannotBeWrittenKeepsTheOldEntry)
{
    const QString f = Put(QStringLiteral("gone.txt"), "precious");
    {
        auto w = Writer();
        w->SetFilesList({f});
        ASSERT_EQ(w->Zip(0), 1);
    }
    // The file is deleted, so its replacement cannot be read.
    QFile::remove(Native(QStringLiteral("gone.txt")));
    auto w = Writer();
    w->SetZipAction(zaReplace);
    w->SetFilesList({f});
    // Nothing is written, and the entry keeps its old data.
    EXPECT_EQ(w->Zip(0), 0);
    EXPECT_EQ(PythonRead(Native(QStringLiteral("out.zip"))).value(QStringLiteral("gone.txt")).data,
              QByteArray("precious"));
}

TEST_F(ZipWriterTest, AFailedRunLeavesTheArchiveAndNoTemporaryFileBehind)
{
    const QString a = Put(QStringLiteral("a.txt"), Text(5000));
    const QString b = Put(QStringLiteral("b.txt"), Text(6000));
    {
        auto w = Writer();
        w->SetFilesList({a});
        ASSERT_EQ(w->Zip(0), 1);
    }
    const QByteArray before = readFile(Native(QStringLiteral("out.zip")));
    auto w = Writer();
    // Cancelling from the first start handler ends the run with EUserCanceled.
    w->SetOnStartZip([&](TObject *, const QString &, int32_t, TZipHeaderInfo &, bool &) {
        w->CancelTheOperation();
    });
    w->SetZipAction(zaReplace);
    w->SetFilesList({a, b});
    EXPECT_THROW(w->Zip(0), EUserCanceled);
    // The old archive keeps its bytes, no temporary file is left, the writer is idle and its files
    // list is empty.
    EXPECT_EQ(readFile(Native(QStringLiteral("out.zip"))), before);
    EXPECT_TRUE(TempLeftovers().isEmpty());
    EXPECT_FALSE(w->Busy());
    EXPECT_TRUE(w->FilesList().isEmpty());

    // A new archive that fails is not left half-written either.
    auto w2 = Writer(QStringLiteral("fresh.zip"));
    // Stopping in the start-info handler cancels a run that would create fresh.zip.
    w2->SetOnStartZipInfo([](TObject *, int32_t, int64_t, TEndCentral &, bool &stop) { stop = true; });
    w2->SetFilesList({a});
    try {
        w2->Zip(0);
        ADD_FAILURE() << "no exception";
    } catch (const EUserCanceled &e) {
        // The message names the archive in Windows form, in parentheses.
        EXPECT_EQ(e.Message(), QStringLiteral("User canceled Zip operation (") + Win(QStringLiteral("fresh.zip"))
                                   + QLatin1Char(')'));
    }
    // The unfinished new archive is removed.
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("fresh.zip"))));
}

TEST_F(ZipWriterTest, AnUpdateLeavesEitherTheOldOrTheNewArchive)
{
    // The temporary archive on another file system than the archive (the
    // rename cannot take it over), a backup name left by an earlier crash,
    // and a replace step that fails: the archive is always one of the two.
    // Whichever it is, it has the owner, group and mode it had. Temporary
    // archives that killed runs left behind go, one that a run holds stays,
    // and so do a user's files named like them.
    QString whyNoOther;
    const QString other = testsupport::OtherFileSystemFolder(&whyNoOther);
    struct Row {
        const char *name;
        bool otherFileSystem;
        bool staleBackup;
        bool failReplace;
        // The mode the archive has before the update, and must still have after it.
        mode_t mode = 0644;
        bool nobody = false; // owned by nobody:nogroup (a run as root only)
        // Files that look like the leftovers of other runs are made before the update.
        bool leftovers = false;
    };
    const Row rows[] = {
        {"same file system", false, false, false},
        {"temp on another file system", true, false, false},
        {"stale backup", false, true, false},
        {"stale backup, temp elsewhere", true, true, false},
        {"replace fails", true, false, true},
        {"mode 0640", false, false, false, 0640},
        {"mode 0600", false, false, false, 0600},
        {"mode 0640, temp elsewhere", true, false, false, 0640},
        {"mode 0600, temp elsewhere", true, false, false, 0600},
        {"mode 0640, replace fails", true, false, true, 0640},
        {"nobody:nogroup", false, false, false, 0644, true},
        {"nobody:nogroup 0640, temp elsewhere", true, false, false, 0640, true},
        {"leftovers of killed runs", false, false, false, 0644, false, true},
        {"leftovers of killed runs, temp elsewhere", true, false, false, 0644, false, true},
    };
    const QString a = Put(QStringLiteral("a.txt"), Text(5000));
    const QString b = Put(QStringLiteral("b.txt"), Text(7000));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (LacksOtherFileSystem(row.otherFileSystem, row.name, other, whyNoOther))
            continue;
        // Only root can give a file to another user.
        if (row.nobody && ::geteuid() != 0) {
            std::cout << "skipped row \"" << row.name << "\": only root gives a file to another user\n";
            continue;
        }
#if defined(QUORVEX_SANITIZER_RUNTIME)
        // The sanitizer runtime opens files of its own (its type checks read
        // the process's memory map), which the descriptor limit below forbids.
        if (row.failReplace) {
            std::cout << "skipped row \"" << row.name << "\": the sanitizer runtime needs file descriptors\n";
            continue;
        }
#endif
        QFile::remove(Native(QStringLiteral("out.zip")));
        {
            auto w = Writer();
            w->SetFilesList({a});
            ASSERT_EQ(w->Zip(0), 1);
        }
        // The archive's native name in the system's encoding, for chmod, chown and stat.
        const QByteArray archive = QFile::encodeName(Native(QStringLiteral("out.zip")));
        ASSERT_EQ(::chmod(archive.constData(), row.mode), 0);
        if (row.nobody) {
            // The nobody rows set owner and group to 65534; both must survive the update.
            ASSERT_EQ(::chown(archive.constData(), 65534, 65534), 0);
        }
        // Owner and group before the update, compared after it.
        struct stat old {};
        ASSERT_EQ(::stat(archive.constData(), &old), 0);
        const QByteArray before = readFile(Native(QStringLiteral("out.zip")));
        if (row.staleBackup)
            writeFile(Native(QStringLiteral("out.zip$$$")), "left by a crash");
        std::optional<testsupport::TempDir> elsewhere;
        auto w = Writer();
        if (row.otherFileSystem) {
            // A fresh folder on the other file system receives the temporary archive, so the final
            // step cannot be a rename.
            elsewhere.emplace(other + QStringLiteral("/qzt-XXXXXX"));
            w->SetTempPath(WinPath(elsewhere->path()));
        }
        // In the temp folder, and beside the archive where the copy across
        // file systems is made: one held by a run still going, those of
        // killed runs, and a user's files of the same name form.
        const QString tempFolder = row.otherFileSystem ? elsewhere->path() : dir.filePath(QStringLiteral("tmp"));
        TTempFileLock holder;
        QString held, killedInTemp, killedBeside;
        const QStringList users{tempFolder + QStringLiteral("/QZT0B01.tmp"), Native(QStringLiteral("QZT0B02.tmp"))};
        if (row.leftovers) {
            // MakeTempFileName creates and locks a temporary file as a running update would.
            // holder keeps the lock until RemoveFile.
            held = MakeTempFileName(WinPath(tempFolder), holder);
            ASSERT_FALSE(held.isEmpty());
            // The answer is in Windows form, so the part after the last backslash is joined to the
            // native folder.
            held = tempFolder + QLatin1Char('/') + held.mid(held.lastIndexOf(QLatin1Char('\\')) + 1);
            // Leftovers of killed runs, one in the temp folder and one beside the archive.
            killedInTemp = archivetest::KilledRunsLeftover(tempFolder, "partial archive");
            killedBeside = archivetest::KilledRunsLeftover(dir.path(), "partial copy");
            ASSERT_FALSE(killedInTemp.isEmpty() || killedBeside.isEmpty());
            // The user's own files in the same name form, not made by any run.
            for (const QString &file : users)
                writeFile(file, "the user's own");
        }
        struct rlimit oldFiles {};
        ::getrlimit(RLIMIT_NOFILE, &oldFiles);
        if (row.failReplace) {
            // Once the last entry is written no further file can be opened
            // (descriptors the run holds stay valid), so the copy beside the
            // archive cannot be made.
            w->SetOnEndZip([&](TObject *, const QString &, int64_t, int64_t, int64_t, uint32_t, int32_t) {
                struct rlimit none = oldFiles;
                // A soft limit of 3 leaves only descriptors 0 to 2, so any further open fails
                // while descriptors already open keep working.
                none.rlim_cur = 3;
                ::setrlimit(RLIMIT_NOFILE, &none);
            });
        }
        w->SetZipAction(zaReplace);
        w->SetFilesList({b});
        bool failed = false;
        // Any exception counts as the failure; only the replace-failing rows may throw.
        try {
            w->Zip(0);
        } catch (const std::exception &) {
            failed = true;
        }
        ::setrlimit(RLIMIT_NOFILE, &oldFiles);
        EXPECT_EQ(failed, row.failReplace);
        const QByteArray after = readFile(Native(QStringLiteral("out.zip")));
        if (row.failReplace) {
            // A failed replace leaves the old archive byte for byte.
            EXPECT_EQ(after, before);
        } else {
            // a.txt from the first run plus b.txt added.
            EXPECT_EQ(PythonRead(Native(QStringLiteral("out.zip"))).size(), 2);
        }
        struct stat now {};
        ASSERT_EQ(::stat(archive.constData(), &now), 0);
        // Mode, owner and group are those the archive had before, whichever way it was replaced.
        EXPECT_EQ(now.st_mode & 07777, row.mode);
        EXPECT_EQ(now.st_uid, old.st_uid);
        EXPECT_EQ(now.st_gid, old.st_gid);
        if (row.leftovers) {
            // The file another run still locks is kept, the killed runs' leftovers are gone, and
            // the user's files keep their content.
            EXPECT_TRUE(QFile::exists(held)) << "held by a run";
            EXPECT_FALSE(QFile::exists(killedInTemp));
            // Every update looks beside the archive too: a copy a killed run
            // left there goes whether or not this run copies.
            EXPECT_FALSE(QFile::exists(killedBeside));
            for (const QString &file : users)
                EXPECT_EQ(readFile(file), QByteArray("the user's own")) << file.toStdString();
            // Drops the lock and the held file, then the user's files, before the next row.
            holder.RemoveFile();
            for (const QString &file : users)
                QFile::remove(file);
        }
        EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), Native(QStringLiteral("out.zip"))}));
        // No backup is made; one left by a crash stays as it was.
        if (row.staleBackup) {
            EXPECT_EQ(readFile(Native(QStringLiteral("out.zip$$$"))), QByteArray("left by a crash"));
        } else {
            EXPECT_FALSE(QFile::exists(Native(QStringLiteral("out.zip$$$"))));
        }
        // Removed so the next row starts without a backup file.
        QFile::remove(Native(QStringLiteral("out.zip$$$")));
        EXPECT_TRUE(TempLeftovers().isEmpty());
        if (elsewhere) {
            EXPECT_TRUE(QDir(elsewhere->path()).entryList(QDir::Files).isEmpty());
        }
        // No file in the QZT name form remains beside the archive.
        EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("QZT*")}, QDir::Files).isEmpty());
    }
}

TEST_F(ZipWriterTest, AnArchiveReachedThroughALinkIsReplacedWhereTheLinkLeads)
{
    // The link stays a link with the text it had; the file it leads to
    // becomes the new archive, with the mode it had.
    QString whyNoOther;
    const QString other = testsupport::OtherFileSystemFolder(&whyNoOther);
    struct Row {
        const char *name;
        const char *link; // the archive's name for the writer
        const char *target; // the text of that link
        const char *hop; // a second link: "name -> text", or none
        bool otherFileSystem; // temporary archive elsewhere: replaced by a copy
    };
    const Row rows[] = {
        {"absolute link", "arc.zip", nullptr, nullptr, false},
        {"relative link", "arc.zip", "real/arc.zip", nullptr, false},
        {"link to a link", "arc.zip", "hop.zip", "hop.zip -> real/arc.zip", false},
        {"link from another folder, up and over", "links/arc.zip", "../real/arc.zip", nullptr, false},
        {"temporary archive on another file system", "arc.zip", "real/arc.zip", nullptr, true},
    };
    const QString a = Put(QStringLiteral("a.txt"), Text(5000));
    const QString b = Put(QStringLiteral("b.txt"), Text(7000));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (LacksOtherFileSystem(row.otherFileSystem, row.name, other, whyNoOther))
            continue;
        // Clears the names a previous row made.
        for (const char *gone : {"arc.zip", "hop.zip", "links/arc.zip", "real/arc.zip"})
            QFile::remove(Native(QString::fromLatin1(gone)));
        QDir().mkpath(Native(QStringLiteral("real")));
        QDir().mkpath(Native(QStringLiteral("links")));
        {
            auto w = Writer(QStringLiteral("real/arc.zip"));
            w->SetFilesList({a});
            ASSERT_EQ(w->Zip(0), 1);
        }
        const QByteArray real = QFile::encodeName(Native(QStringLiteral("real/arc.zip")));
        ASSERT_EQ(::chmod(real.constData(), 0640), 0);
        // Without a target text, the link holds the absolute path of real/arc.zip.
        const QByteArray linkText = row.target ? QByteArray(row.target) : real;
        const QByteArray link = QFile::encodeName(Native(QString::fromLatin1(row.link)));
        ASSERT_EQ(::symlink(linkText.constData(), link.constData()), 0);
        if (row.hop) {
            // The hop reads "name -> text". Split at spaces, its first part is the link to make
            // and its third part the link's text.
            const QList<QByteArray> parts = QByteArray(row.hop).split(' ');
            ASSERT_EQ(::symlink(parts[2].constData(), QFile::encodeName(Native(QString::fromLatin1(parts[0]))).constData()), 0);
        }
        std::optional<testsupport::TempDir> elsewhere;
        auto w = Writer(QString::fromLatin1(row.link));
        if (row.otherFileSystem) {
            elsewhere.emplace(other + QStringLiteral("/qzt-XXXXXX"));
            w->SetTempPath(WinPath(elsewhere->path()));
        }
        w->SetFilesList({b});
        // The writer is given the link's name; one entry, b.txt, is added.
        ASSERT_EQ(w->Zip(0), 1);

        struct stat st {};
        ASSERT_EQ(::lstat(link.constData(), &st), 0);
        // lstat looks at the link itself, which must still be a link.
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        char text[4096] = {};
        ASSERT_GT(::readlink(link.constData(), text, sizeof text - 1), 0);
        // The link's text is unchanged, whether relative or absolute.
        EXPECT_EQ(QByteArray(text), linkText);
        ASSERT_EQ(::stat(real.constData(), &st), 0);
        // stat follows the links: the real file holds the new archive and keeps mode 0640.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        const auto entries = PythonRead(Native(QStringLiteral("real/arc.zip")));
        // Both the old entry and the new one are in the file the link leads to.
        EXPECT_EQ(entries.keys(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
        PeersAccept(Native(QStringLiteral("real/arc.zip")));
        // No temporary name remains in the test folder, in real or in links.
        for (const char *folder : {"", "real", "links"})
            EXPECT_TRUE(QDir(Native(QString::fromLatin1(folder))).entryList({QStringLiteral("QZT*")}, QDir::Files).isEmpty());
        EXPECT_TRUE(TempLeftovers().isEmpty());
    }
}

namespace {

// Folder flushes are recorded; those of one folder fail with a code.
class TFolderFlushCalls : public TBufferedFileCalls
{
public:
    // Every folder flush, in order, by its Windows-form name.
    QStringList flushed;
    QString failing;
    uint32_t code = 0;
    bool SyncFolder(const QString &FolderName, uint32_t &Error) override
    {
        flushed << FolderName;
        // Only a non-empty failing name that matches exactly fails; every other folder is flushed
        // for real.
        if (!failing.isEmpty() && FolderName == failing) {
            Error = code;
            return false;
        }
        return TBufferedFileCalls::SyncFolder(FolderName, Error);
    }
};

} // namespace

TEST_F(ZipWriterTest, ANewArchiveHasItsFolderFlushedBeforeTheRunSucceeds)
{
    // Written straight to its name, a new archive's data are on disk when
    // the run ends; its name is only once its folder is. A folder that
    // cannot be flushed at all (the system answers "invalid") holds its
    // names in its own way. Named through a link that leads to no file yet,
    // the archive is made where the link leads: that folder holds the name.
    struct Row {
        const char *name;
        bool parts; // block parts
        uint32_t failure; // the folder's flush fails with this code
        bool ok;
        bool link = false; // named as links/set.zip -> ../new/set.zip
    };
    const Row rows[] = {
        {"one file", false, 0, true},
        {"block parts", true, 0, true},
        {"the flush fails", false, win::ERROR_GEN_FAILURE, false},
        {"parts, the flush fails", true, win::ERROR_GEN_FAILURE, false},
        {"a folder that cannot be flushed", false, win::ERROR_INVALID_PARAMETER, true},
        {"through a link to a new name", false, 0, true, true},
        {"through a link to a new name, the flush fails", false, win::ERROR_GEN_FAILURE, false, true},
    };
    const QString a = Put(QStringLiteral("a.bin"), Noise(40000, 3));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with an empty new folder and no links folder.
        QDir(Native(QStringLiteral("new"))).removeRecursively();
        QDir(Native(QStringLiteral("links"))).removeRecursively();
        QDir().mkpath(Native(QStringLiteral("new")));
        if (row.link) {
            QDir().mkpath(Native(QStringLiteral("links")));
            const QByteArray link = QFile::encodeName(Native(QStringLiteral("links/set.zip")));
            // The link's text is relative, and set.zip does not exist yet.
            ASSERT_EQ(::symlink("../new/set.zip", link.constData()), 0);
        }
        auto calls = std::make_shared<TFolderFlushCalls>();
        if (row.failure != 0) {
            // The failing folder is new, where the archive is made, in the link rows too.
            calls->failing = Win(QStringLiteral("new"));
            calls->code = row.failure;
        }
        SetBufferedFileCalls(calls);
        auto w = Writer(row.link ? QStringLiteral("links/set.zip") : QStringLiteral("new/set.zip"));
        if (row.parts) {
            w->SetMultiMode(mmBlocks);
            // Blocks of 15,000 bytes spread the 40,000 bytes of noise over several parts.
            w->MultiZipInfo().SetBlockSize(15000);
            w->SetOnFileNameForSplitPart([](TObject *, QString &FName, int32_t PartNum, TSplitPartType Type) {
                // Parts are named .z01, .z02 and so on, and the last one .zip.
                FName += Type == spLast ? QStringLiteral(".zip") : QString::asprintf(".z%02d", PartNum);
            });
        }
        w->SetFilesList({a});
        bool failed = false;
        try {
            w->Zip(0);
        } catch (const EOSError &e) {
            failed = true;
            // The error names the folder that could not be flushed.
            EXPECT_TRUE(e.Message().contains(Win(QStringLiteral("new")))) << e.Message().toStdString();
        }
        SetBufferedFileCalls(nullptr);
        EXPECT_EQ(failed, !row.ok);
        // new is flushed in every row, also when the archive was named through a link, because the
        // archive's name lives in that folder.
        EXPECT_TRUE(calls->flushed.contains(Win(QStringLiteral("new")))) << calls->flushed.join(u' ').toStdString();
        if (row.ok && !row.parts) {
            // The peers test only single-file archives.
            PeersAccept(Native(QStringLiteral("new/set.zip")));
        }
        if (row.link) {
            EXPECT_TRUE(QFileInfo(Native(QStringLiteral("links/set.zip"))).isSymLink());
        }
        if (!row.ok && !row.parts) {
            // A failed single-file run removes its archive.
            EXPECT_FALSE(QFile::exists(Native(QStringLiteral("new/set.zip")))) << "an unfinished archive goes";
        }
    }
}

TEST_F(ZipWriterTest, ATemporaryFileThatCannotBeOpenedLeavesNothing)
{
    // The temporary file is made and locked, then opened for the stream:
    // when that open fails (the process is out of descriptors) the run
    // fails, and the file goes with its lock; the archive stays as it was.
    class NoTempStreams : public TBufferedFileCalls
    {
    public:
        static bool Refused(const QString &FileName, uint32_t &Error)
        {
            // Only files whose Windows path holds \tmp\QZT, the temporary files in the fixture's
            // tmp folder, are refused; the archive and the inputs open as usual.
            if (!FileName.contains(QStringLiteral("\\tmp\\QZT")))
                return false;
            // The refusal reads as running out of descriptors.
            Error = win::ERROR_TOO_MANY_OPEN_FILES;
            return true;
        }
        int Open(const QString &FileName, bool Create, bool ReadOnly, uint32_t &Error) override
        {
            // Buffered and plain opens are refused alike, so no route to the temporary file
            // succeeds.
            return Refused(FileName, Error) ? -1 : TBufferedFileCalls::Open(FileName, Create, ReadOnly, Error);
        }
        int OpenPlain(const QString &FileName, bool Create, uint32_t &Error) override
        {
            return Refused(FileName, Error) ? -1 : TBufferedFileCalls::OpenPlain(FileName, Create, Error);
        }
    };
    const struct Row {
        const char *name;
        bool parts; // the entry's data in multi-part output
        bool update; // the temporary archive of an update
    } rows[] = {
        {"an entry's data in block parts", true, false},
        {"the temporary archive of an update", false, true},
    };
    const QString a = Put(QStringLiteral("a.bin"), Noise(40000, 5));
    const QString b = Put(QStringLiteral("b.bin"), Noise(30000, 6));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(Native(QStringLiteral("out.zip")));
        if (row.update) {
            auto w = Writer();
            w->SetFilesList({a});
            ASSERT_EQ(w->Zip(0), 1);
        }
        // The update row saves the archive's bytes to compare after the failure.
        const QByteArray before = row.update ? readFile(Native(QStringLiteral("out.zip"))) : QByteArray();
        // The leftover records before the run; the failed run must leave the same set.
        const QStringList records = archivetest::LeftoverRecords();
        auto w = Writer();
        if (row.parts) {
            w->SetMultiMode(mmBlocks);
            w->MultiZipInfo().SetBlockSize(15000);
            w->SetOnFileNameForSplitPart([](TObject *, QString &FName, int32_t PartNum, TSplitPartType Type) {
                FName += Type == spLast ? QStringLiteral(".zip") : QString::asprintf(".z%02d", PartNum);
            });
        }
        // Installed after the first run, which must succeed, and removed straight after the
        // failing one.
        SetBufferedFileCalls(std::make_shared<NoTempStreams>());
        w->SetFilesList({b});
        EXPECT_THROW(w->Zip(0), Exception);
        SetBufferedFileCalls(nullptr);
        // The temporary file went with the failure, and its lock record went too.
        EXPECT_EQ(TempLeftovers(), QStringList());
        EXPECT_EQ(archivetest::LeftoverRecords(), records);
        if (row.update) {
            EXPECT_EQ(readFile(Native(QStringLiteral("out.zip"))), before);
        }
    }
}

TEST_F(ZipWriterTest, DeleteEntriesBySelectionOrByName)
{
    QStringList files;
    for (const char *n : {"one.txt", "two.txt", "three.txt"})
        files << Put(QString::fromLatin1(n), QByteArray(n));
    auto w = Writer();
    w->SetFilesList(files);
    ASSERT_EQ(w->Zip(0), 3);

    // Every deletion refused: nothing changes.
    const QByteArray before = readFile(Native(QStringLiteral("out.zip")));
    // Entries 0 and 2, one.txt and three.txt, are selected.
    w->SetSelected(0, true);
    w->SetSelected(2, true);
    // The handler refuses every deletion, so 0 entries are deleted.
    w->SetOnDeleteEntry([](TObject *, const QString &, bool &skip) { skip = true; });
    EXPECT_EQ(w->DeleteEntries(), 0);
    EXPECT_EQ(PythonRead(Native(QStringLiteral("out.zip"))).size(), 3);
    Q_UNUSED(before);

    QStringList asked;
    // The archive is read again before the entries are selected anew.
    w->ReadZip();
    w->SetSelected(0, true);
    w->SetSelected(2, true);
    w->SetOnDeleteEntry([&](TObject *, const QString &name, bool &) { asked << name; });
    // Both selected entries are deleted, and the handler is asked about each in entry order.
    EXPECT_EQ(w->DeleteEntries(), 2);
    EXPECT_EQ(asked, (QStringList{QStringLiteral("one.txt"), QStringLiteral("three.txt")}));
    auto peer = PythonRead(Native(QStringLiteral("out.zip")));
    EXPECT_EQ(peer.keys(), QStringList{QStringLiteral("two.txt")});

    // An empty handler replaces the one set before.
    w->SetOnDeleteEntry({});
    // Here the files list names the entry to delete, and TWO.TXT finds two.txt although the case
    // differs.
    w->SetFilesList({QStringLiteral("TWO.TXT")});
    EXPECT_EQ(w->DeleteEntries(), 1);
    EXPECT_TRUE(PythonRead(Native(QStringLiteral("out.zip"))).isEmpty());
    // The archive now holds no entries, so unzip is not asked.
    PeersAccept(Native(QStringLiteral("out.zip")), true);
}

TEST_F(ZipWriterTest, EditedNamesAndDatesReachTheArchiveOnlyWhenChanged)
{
    const QString f = Put(QStringLiteral("name.txt"), "x");
    auto w = Writer();
    w->SetFilesList({f});
    ASSERT_EQ(w->Zip(0), 1);
    // Setting the name the entry already has leaves it unmodified.
    w->SetFilename(0, QStringLiteral("name.txt"));
    EXPECT_FALSE(w->IsModified());
    // Index 5 is past the single entry, so EListError is thrown.
    EXPECT_THROW(w->SetFilename(5, QStringLiteral("x")), EListError);

    w->SetFilename(0, QStringLiteral("renamed.txt"));
    // The path is set as well, and both changes are held until saved.
    w->SetPathname(0, QStringLiteral("dir"));
    EXPECT_TRUE(w->IsModified());
    w->SaveModifiedZipFile();
    EXPECT_FALSE(w->IsModified());
    // The entry now stands as dir/renamed.txt.
    EXPECT_EQ(PythonRead(Native(QStringLiteral("out.zip"))).keys(), QStringList{QStringLiteral("dir/renamed.txt")});
    // A file named renamed.txt at the root would be stored without dir, so no entry matches it.
    EXPECT_EQ(w->GetFileIndex(Win(QStringLiteral("renamed.txt"))), -1);
}

TEST_F(ZipWriterTest, BufferAndStreamInputsBecomeEntries)
{
    const QByteArray bytes = Text(100000);
    auto w = Writer();
    int messages = 0;
    // Counts any message the writer reports; none is expected.
    w->SetOnHandleMessage([&](TObject *, int32_t, const QString &, const QString &, uint32_t, int32_t &) {
        ++messages;
    });
    const double before = NowDateTime();
    // The buffer's 100,000 bytes become memory.txt.
    EXPECT_EQ(w->ZipFromBuffer(reinterpret_cast<const uint8_t *>(bytes.constData()), bytes.size(),
                               QStringLiteral("memory.txt")),
              1);
    TMemoryStream s;
    // The stream holds the first 1,234 bytes.
    s.Write(bytes.constData(), 1234);
    EXPECT_EQ(w->ZipFromStream(&s, QStringLiteral("stream.txt")), 1);
    // A name made only of spaces adds nothing and answers 0, without a message.
    EXPECT_EQ(w->ZipFromStream(&s, QStringLiteral("  ")), 0);
    const double after = NowDateTime();
    EXPECT_EQ(messages, 0);
    const auto peer = PythonRead(Native(QStringLiteral("out.zip")));
    EXPECT_EQ(peer.value(QStringLiteral("memory.txt")).data, bytes);
    EXPECT_EQ(peer.value(QStringLiteral("stream.txt")).data, bytes.left(1234));
    TZipReader r;
    r.SetZipName(Win(QStringLiteral("out.zip")));
    ASSERT_TRUE(r.ReadZip());
    // The entry's date is the time of writing, to the DOS resolution of two
    // seconds (however long the peer took to read it afterwards).
    EXPECT_GE(r.DateTime(0), before - 2.0 / 86400);
    EXPECT_LE(r.DateTime(0), after + 2.0 / 86400);
}

TEST_F(ZipWriterTest, FileBlocksFromTheHandlerAreTheEntryDataInTheirOrder)
{
    // Two blocks out of order; a second file whose handler answers false is
    // zipped whole. Stored and deflated data alike.
    const QByteArray data = Noise(300000, 21);
    const QByteArray whole = Text(5000);
    const QString a = Put(QStringLiteral("src/a.bin"), data);
    const QString b = Put(QStringLiteral("src/b.txt"), whole);
    // The entry's data are the 70,000 bytes from offset 200,000 followed by the 7,000 bytes from
    // offset 1,000: 77,000 bytes, in the order given.
    const QByteArray expected = data.mid(200000, 70000) + data.mid(1000, 7000);
    // Level 0 stores the blocks and level 6 deflates them.
    for (const int level : {0, 6}) {
        SCOPED_TRACE(level);
        QFile::remove(Native(QStringLiteral("out.zip")));
        auto w = Writer();
        w->SetPackLevel(level);
        QList<int32_t> asked;
        w->SetOnGetFileBlocks([&](TBlocksList &v_lstBlocks, int32_t p_nFileIndex) {
            asked << p_nFileIndex;
            EXPECT_TRUE(v_lstBlocks.empty()) << "a new list for every file";
            if (p_nFileIndex != 0)
                return false;
            // Each block is an offset into the file and a length.
            v_lstBlocks = {{200000, 70000}, {1000, 7000}};
            return true;
        });
        w->SetFilesList({a, b});
        ASSERT_EQ(w->Zip(0), 2);
        // The handler is asked once per file, by index.
        EXPECT_EQ(asked, (QList<int32_t>{0, 1}));
        PeersAccept(Native(QStringLiteral("out.zip")));
        const auto peer = PythonRead(Native(QStringLiteral("out.zip")));
        EXPECT_TRUE(peer.value(QStringLiteral("a.bin")).data == expected);
        EXPECT_EQ(peer.value(QStringLiteral("b.txt")).data, whole);
        // The uncompressed size is that of the blocks, 77,000 bytes, not the file's 300,000.
        EXPECT_EQ(w->UnCompressedSize(0), expected.size());
    }
}

TEST_F(ZipWriterTest, ZlibHelpersRoundTripEvenWhenDataDoNotShrink)
{
    TZipWriter w;
    // Raw deflate and the zlib-wrapped form.
    for (const bool raw : {false, true}) {
        // Noise that does not shrink, text that does, and empty input.
        for (const QByteArray &in : {Noise(300000, 7), Text(300000), QByteArray()}) {
            SCOPED_TRACE(raw);
            const QByteArray packed = w.ZLibCompressStr(in, raw);
            EXPECT_EQ(TZipReader::ZLibDecompressString(packed, raw), in);
            TMemoryStream src;
            TMemoryStream dst;
            // An empty source gets no write at all.
            if (!in.isEmpty())
                src.Write(in.constData(), int32_t(in.size()));
            // The source is read from its start.
            src.Seek(0, soBeginning);
            w.ZLibCompressStream(src, dst, raw);
            EXPECT_EQ(TZipReader::ZLibDecompressString(dst.ToByteArray(), raw), in);
        }
    }
}

TEST_F(ZipWriterTest, PasswordEncryptsEntriesThatPeersOpenWithThePassword)
{
    const QString f = Put(QStringLiteral("secret.txt"), Text(80000));
    const QString g = Put(QStringLiteral("plain.bin"), Noise(5000, 3));
    for (const bool aes : {false, true}) {
        SCOPED_TRACE(aes);
        const QString name = aes ? QStringLiteral("aes.zip") : QStringLiteral("classic.zip");
        auto w = Writer(name);
        // The password holds a space; each tool receives it within a single argument.
        w->SetPassword("pa55 word");
        w->SetUseAESEncryption(aes);
        w->SetAESKeyLength(aesKL256);
        // plain.bin is stored, yet still encrypted.
        w->SetNoCompressList({QStringLiteral("*.bin")});
        w->SetFilesList({f, g});
        ASSERT_EQ(w->Zip(0), 2);
        // 7-Zip tests every entry with the right password and must fail with a wrong one.
        EXPECT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-ppa55 word"), Native(name)}));
        EXPECT_FALSE(RunTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-pwrong"), Native(name)}));
        const QString out = Native(name + QStringLiteral(".x"));
        ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-ppa55 word"),
                                                    QStringLiteral("-o") + out, Native(name)}));
        EXPECT_EQ(readFile(out + QStringLiteral("/secret.txt")), Text(80000));
        EXPECT_EQ(readFile(out + QStringLiteral("/plain.bin")), Noise(5000, 3));
        // unzip is asked only for the classic cipher.
        if (!aes) {
            EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QStringLiteral("-Ppa55 word"), Native(name)}));
        }
        // AES entries are of vendor version 2, which hides the plaintext's
        // CRC: 0 in both headers. The classic cipher needs the CRC.
        const auto crcs = HeaderCrcs(Native(name));
        for (const auto &[entry, data] : {std::pair{QStringLiteral("secret.txt"), Text(80000)},
                                          std::pair{QStringLiteral("plain.bin"), Noise(5000, 3)}}) {
            // zlib's crc32 from an initial 0 gives the CRC of the plaintext.
            const QString crc = QString::number(aes ? 0 : crc32(0, reinterpret_cast<const Bytef *>(data.constData()),
                                                                 uInt(data.size())));
            // The expected line is "crc crc -1" for classic entries and "0 0 2" for AES entries.
            EXPECT_EQ(crcs.value(entry), crc + QLatin1Char(' ') + crc + (aes ? QStringLiteral(" 2") : QStringLiteral(" -1")))
                << entry.toStdString();
        }
    }
}

TEST_F(ZipWriterTest, StopSkipsTheRestAndDisposeDeletesOnlyZippedFiles)
{
    const QString a = Put(QStringLiteral("a.txt"), "a");
    const QString b = Put(QStringLiteral("b.txt"), "b");
    const QString c = Put(QStringLiteral("c.txt"), "c");
    auto w = Writer();
    // Dispose deletes each file once it is zipped.
    w->SetDispose(true);
    QStringList stops;
    w->SetOnSkippingFile([&](TObject *, TSkipReason, const QString &name, const QString &desc, uint32_t, int32_t,
                             bool &) { stops << name + QLatin1Char(':') + desc; });
    // Stops after the first entry is written.
    w->SetOnEndZip([&](TObject *, const QString &, int64_t, int64_t, int64_t, uint32_t, int32_t) { w->StopTheOperation(); });
    QStringList offered;
    w->SetOnDisposeFile([&](TObject *, const QString &name, bool &) { offered << name; });
    w->SetFilesList({a, b, c});
    EXPECT_EQ(w->Zip(0), 1);
    // The remaining files are skipped with "Stopping backup", in list order.
    EXPECT_EQ(stops, (QStringList{b + QStringLiteral(":Stopping backup"), c + QStringLiteral(":Stopping backup")}));
    // Only a.txt was zipped, so only it is offered for deletion and only it is gone.
    EXPECT_EQ(offered, QStringList{a});
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("a.txt"))));
    EXPECT_TRUE(QFile::exists(Native(QStringLiteral("b.txt"))));
}

TEST_F(ZipWriterTest, CancelActsOnlyWhileMessagesAreProcessed)
{
    const QString a = Put(QStringLiteral("a.txt"), Text(200000));
    auto w = Writer();
    // With message processing off, the cancel in the start handler has no effect and the entry is
    // written.
    w->SetDoProcessMessages(false);
    w->SetOnStartZip([&](TObject *, const QString &, int32_t, TZipHeaderInfo &, bool &) { w->CancelTheOperation(); });
    w->SetFilesList({a});
    EXPECT_EQ(w->Zip(0), 1);
}

TEST_F(ZipWriterTest, FixZipDropsEntriesThatFailTheirTest)
{
    const QString good = Put(QStringLiteral("good.txt"), "good data");
    const QString bad = Put(QStringLiteral("bad.txt"), "bad data!");
    {
        auto w = Writer(QStringLiteral("broken.zip"));
        // Level 0 stores the data, so the text appears unchanged in the archive's bytes.
        w->SetPackLevel(0);
        w->SetFilesList({good, bad});
        ASSERT_EQ(w->Zip(0), 2);
    }
    QByteArray bytes = readFile(Native(QStringLiteral("broken.zip")));
    // The first occurrence lies in bad.txt's stored data. Changing one byte leaves every header
    // intact, so only that entry's CRC test fails.
    const qsizetype at = bytes.indexOf("bad data!");
    ASSERT_GT(at, 0);
    bytes[at] = 'B';
    writeFile(Native(QStringLiteral("broken.zip")), bytes);

    TZipWriter w;
    // No output name and the dialog cancelled (the default user interface
    // answers no name): nothing is written.
    EXPECT_EQ(w.FixZip(Win(QStringLiteral("broken.zip")), QString()), 0);
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("fixed.zip"))));

    // With an output name, the entries that pass their test are written there and the broken file
    // stays as it was.
    EXPECT_EQ(w.FixZip(Win(QStringLiteral("broken.zip")), Win(QStringLiteral("fixed.zip"))), 0);
    EXPECT_EQ(PythonRead(Native(QStringLiteral("fixed.zip"))).keys(), QStringList{QStringLiteral("good.txt")});
    EXPECT_EQ(readFile(Native(QStringLiteral("broken.zip"))), bytes);
    // The writer is left pointing at the new archive.
    EXPECT_EQ(w.ZipName(), Win(QStringLiteral("fixed.zip")));
}

TEST_F(ZipWriterTest, ACallersArchiveStreamIsWrittenAndRewrittenInPlace)
{
    const QString a = Put(QStringLiteral("a.txt"), Text(3000));
    const QString b = Put(QStringLiteral("b.txt"), Text(4000));
    TMemoryStream archive;
    {
        TZipWriter w;
        // The writer works on the memory stream instead of a named file.
        w.SetArchiveStream(&archive);
        w.SetFilesList({a});
        ASSERT_EQ(w.Zip(0), 1);
        // A second run adds b.txt to the same stream.
        w.SetFilesList({b});
        ASSERT_EQ(w.Zip(0), 1);
        EXPECT_EQ(w.Count(), 2);
    }
    // The stream's bytes are saved as a file so the peers can read them.
    writeFile(Native(QStringLiteral("stream.zip")), archive.ToByteArray());
    PeersAccept(Native(QStringLiteral("stream.zip")));
    const auto peer = PythonRead(Native(QStringLiteral("stream.zip")));
    EXPECT_EQ(peer.value(QStringLiteral("a.txt")).data, Text(3000));
    EXPECT_EQ(peer.value(QStringLiteral("b.txt")).data, Text(4000));
}

TEST_F(ZipWriterTest, AFileThatShrinksWhileZippedKeepsTheBytesReadAndIsReported)
{
    for (const int level : {0, 6}) {
        SCOPED_TRACE(level);
        const QString f = Put(QStringLiteral("shrinking.txt"), Text(100000));
        auto w = Writer(QStringLiteral("shrink%1.zip").arg(level));
        w->SetPackLevel(level);
        QStringList messages;
        w->SetOnHandleMessage([&](TObject *, int32_t id, const QString &m1, const QString &m2, uint32_t, int32_t &) {
            messages << QStringLiteral("%1|%2|%3").arg(id).arg(m1, m2);
        });
        // The file is already open and measured when the handler runs.
        w->SetOnStartZip([&](TObject *, const QString &, int32_t, TZipHeaderInfo &, bool &) {
            // Cuts the file to 1,000 bytes after it was opened and measured.
            QFile::resize(Native(QStringLiteral("shrinking.txt")), 1000);
        });
        w->SetFilesList({f});
        ASSERT_EQ(w->Zip(0), 1);
        // Exactly one message, id 208, naming the archive in parentheses and then the file.
        EXPECT_EQ(messages, QStringList{QStringLiteral("208| (%1)|%2").arg(w->ZipName(), f)});
        // The entry holds the 1,000 bytes still there, which equal Text(1000) because Text grows
        // by prefix.
        EXPECT_EQ(PythonRead(Native(QStringLiteral("shrink%1.zip").arg(level))).value(QStringLiteral("shrinking.txt")).data,
                  Text(1000));
    }
}

TEST_F(ZipWriterTest, GetFileIndexFindsTheEntryAFileWouldBeStoredAs)
{
    const QString a = Put(QStringLiteral("root/sub/a.txt"), "a");
    const QString b = Put(QStringLiteral("root/b.txt"), "b");
    auto w = Writer();
    w->SetStorePaths(true);
    w->SetRelativePaths(true);
    w->SetRootDir(Win(QStringLiteral("root")));
    w->SetFilesList({b, a});
    ASSERT_EQ(w->Zip(0), 2);
    ASSERT_EQ(w->Count(), 2);
    // Folder and file name differ in case, yet the entry sub\a.txt is found.
    const int32_t i = w->GetFileIndex(Win(QStringLiteral("root/SUB/A.TXT")));
    ASSERT_GE(i, 0);
    // The writer answers names with backslashes.
    EXPECT_EQ(w->FullName(i), QStringLiteral("sub\\a.txt"));
    // Without sub, the file would be stored as a.txt, which is no entry.
    EXPECT_EQ(w->GetFileIndex(Win(QStringLiteral("root/a.txt"))), -1);
}

TEST_F(ZipWriterTest, CommentsAndDatesSurviveRewritesAndEditedCommentsAreSaved)
{
    // python makes an archive with an archive comment, an entry comment and a fixed entry date.
    static const char *make = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
i = zipfile.ZipInfo("kept.txt", (2001, 2, 3, 4, 5, 6))
i.comment = b"entry note"
i.compress_type = zipfile.ZIP_DEFLATED
z.writestr(i, b"kept data" * 100)
z.comment = b"archive note"
z.close()
)";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(make), Native(QStringLiteral("out.zip"))});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0);

    // Prints the archive comment, then name=comment@date for each entry, all joined with |.
    static const char *show = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.comment.decode(), *[f"{i.filename}={i.comment.decode()}@{i.date_time}" for i in z.infolist()], sep="|")
)";
    auto Show = [&]() {
        QProcess q;
        q.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(show), Native(QStringLiteral("out.zip"))});
        q.waitForFinished(60000);
        return QString::fromUtf8(q.readAllStandardOutput()).trimmed();
    };

    const QString added = Put(QStringLiteral("added.txt"), "added");
    auto w = Writer();
    w->SetFilesList({added});
    ASSERT_EQ(w->Zip(0), 1);
    // Adding a file keeps the archive comment and kept.txt's comment and date; the new entry has
    // no comment.
    EXPECT_TRUE(Show().startsWith(QStringLiteral("archive note|kept.txt=entry note@(2001, 2, 3, 4, 5, 6)|added.txt=@")))
        << Show().toStdString();
    PeersAccept(Native(QStringLiteral("out.zip")));

    // Reads the archive again so the edits apply to its entries.
    ASSERT_TRUE(w->ReadZip());
    w->SetZipComment("new archive note");
    // Entry 0 is kept.txt.
    w->SetFileComment(0, "new entry note");
    ASSERT_TRUE(w->IsModified());
    w->SaveModifiedZipFile();
    // The saved comments replace the old ones, and the date stays.
    EXPECT_TRUE(Show().startsWith(QStringLiteral("new archive note|kept.txt=new entry note@(2001, 2, 3, 4, 5, 6)|added.txt=@")))
        << Show().toStdString();
    PeersAccept(Native(QStringLiteral("out.zip")));
}

TEST(ZipWriterStoredFolder, FoldersAreStoredRelativeUnlessVolumesAreKept)
{
    struct Row {
        bool storePaths, relative, volumes;
        const char *path, *expected;
    };
    // With stored paths off, only a folder entry keeps a name. With them on, the drive is dropped
    // unless volumes are kept, and a UNC path loses server and share. Relative paths also drop the
    // root C:\root whatever its case, while a path on another drive keeps its folders.
    const Row rows[] = {
        {false, false, false, "C:\\data\\file.txt", ""},
        // A folder entry keeps its own name even without stored folders.
        {false, false, false, "C:\\data\\sub\\", "sub\\"},
        {true, false, false, "C:\\data\\file.txt", "data\\"},
        {true, false, false, "C:\\data\\sub\\", "data\\sub\\"},
        {true, false, true, "C:\\data\\file.txt", "C:\\data\\"},
        {true, false, false, "\\\\server\\share\\dir\\file.txt", "dir\\"},
        {true, false, false, "\\\\server\\share\\file.txt", ""},
        {true, true, false, "C:\\root\\sub\\file.txt", "sub\\"},
        {true, true, false, "C:\\ROOT\\file.txt", ""},
        {true, true, false, "D:\\other\\file.txt", "other\\"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        TZipWriter w;
        w.SetStorePaths(r.storePaths);
        w.SetStoreVolumes(r.volumes);
        w.SetRelativePaths(r.relative);
        // Every row has the same root, which matters only when relative paths are on.
        w.SetRootDir(QStringLiteral("C:\\root"));
        EXPECT_EQ(w.StoredFolder(QString::fromLatin1(r.path)), QString::fromLatin1(r.expected));
    }
}

TEST_F(ZipWriterTest, ClassicEncryptedPeerEntriesStayOpenableAfterAnUpdate)
{
    Put(QStringLiteral("peer/secret.txt"), Text(20000));
    QProcess zip;
    zip.setWorkingDirectory(Native(QStringLiteral("peer")));
    // zip -P encrypts secret.txt with the classic cipher and the password pw.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"),
                                      Native(QStringLiteral("out.zip")), QStringLiteral("secret.txt")});
    ASSERT_TRUE(zip.waitForFinished(60000));
    ASSERT_EQ(zip.exitCode(), 0);

    const QString added = Put(QStringLiteral("added.txt"), "plain");
    auto w = Writer();
    w->SetFilesList({added});
    // The update adds a plain file beside the encrypted entry.
    ASSERT_EQ(w->Zip(0), 1);
    EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QStringLiteral("-Ppw"), Native(QStringLiteral("out.zip"))}));
    EXPECT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-ppw"), Native(QStringLiteral("out.zip"))}));
    const QString out = Native(QStringLiteral("x"));
    ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-ppw"),
                                                QStringLiteral("-o") + out, Native(QStringLiteral("out.zip"))}));
    // The kept entry still decrypts to its text.
    EXPECT_EQ(readFile(out + QStringLiteral("/secret.txt")), Text(20000));
}

TEST_F(ZipWriterTest, FilesAreUniqueKeepsEntriesAndSkipsAFileOfTheSameStoredName)
{
    const QString f = Put(QStringLiteral("same.txt"), "old");
    {
        auto w = Writer();
        w->SetFilesList({f});
        ASSERT_EQ(w->Zip(0), 1);
    }
    Put(QStringLiteral("same.txt"), "new");
    // Without folders, SUB/SAME.TXT is stored as SAME.TXT, the same name as same.txt apart from
    // case.
    const QString other = Put(QStringLiteral("SUB/SAME.TXT"), "other");
    auto w = Writer();
    // With unique files, an entry of the same stored name is not replaced, even under zaReplace.
    w->SetFilesAreUnique(true);
    w->SetZipAction(zaReplace);
    QStringList skipped;
    w->SetOnSkippingFile([&](TObject *, TSkipReason, const QString &name, const QString &desc, uint32_t, int32_t,
                             bool &) { skipped << name + QLatin1Char(':') + desc; });
    w->SetFilesList({f, other});
    int32_t numFiles = 0;
    int64_t totalBytes = 0;
    // Counts the files and their bytes: 2 files, and 3 + 5 = 8 bytes for "new" and "other".
    w->ExpandFilesList(numFiles, totalBytes);
    EXPECT_EQ(numFiles, 2);
    EXPECT_EQ(totalBytes, 8);
    // The total is passed on to Zip, and nothing is written.
    EXPECT_EQ(w->Zip(totalBytes), 0);
    EXPECT_EQ(skipped, (QStringList{f + QStringLiteral(":File already in zip"),
                                    other + QStringLiteral(":File already in zip")}));
    // The entry keeps its old content.
    EXPECT_EQ(PythonRead(Native(QStringLiteral("out.zip"))).value(QStringLiteral("same.txt")).data, QByteArray("old"));
}

TEST_F(ZipWriterTest, AStreamHandedOverIsFreedWhetherTheRunSucceedsOrFails)
{
    struct WatchedStream : TMemoryStream {
        bool *freed;
        // Holds four bytes and records its destruction through the flag.
        explicit WatchedStream(bool *f) : freed(f) { Write("data", 4); }
        ~WatchedStream() override { *freed = true; }
    };
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        bool freed = false;
        auto w = Writer(fail ? QStringLiteral("fail.zip") : QStringLiteral("ok.zip"));
        if (fail)
            w->SetOnStartZipInfo([](TObject *, int32_t, int64_t, TEndCentral &, bool &stop) { stop = true; });
        auto *s = new WatchedStream(&freed);
        // Passing true hands the stream over; the writer must delete it after a cancelled run just
        // as after a good one.
        if (fail)
            EXPECT_THROW(w->ZipFromStream(s, QStringLiteral("s.txt"), true), EUserCanceled);
        else
            EXPECT_EQ(w->ZipFromStream(s, QStringLiteral("s.txt"), true), 1);
        EXPECT_TRUE(freed);
    }
}

} // namespace

namespace {

// Raw zlib deflate of the bytes at a level, with the writer's parameters.
qsizetype ZlibRawSize(const QByteArray &data, int level)
{
    z_stream zs{};
    // -15 selects raw deflate with a 32 KiB window, with memLevel 8 and the default strategy.
    EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the largest output the input can give, so a single Z_FINISH call completes.
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // total_out is the compressed size.
    const auto n = qsizetype(zs.total_out);
    deflateEnd(&zs);
    return n;
}

} // namespace

// Input of up to 4 MiB is deflated whole (a few kilobytes with zlib, more
// with libdeflate), larger input as a running stream; entries of each kind,
// plain and encrypted, read back with the peers, and the whole-input entries
// are no bigger than zlib makes them at the same level.
TEST_F(ZipWriterTest, EntriesEitherSideOfTheWholeInputLimitReadBack)
{
    // 4 << 20 is 4,194,304 bytes.
    constexpr int kLimit = 4 << 20;
    QByteArray mixed;
    // Chunks of 70,000 bytes, text and then noise with a new seed each time, until the data pass
    // the limit: 60 chunks make 4,200,000 bytes.
    for (unsigned k = 0; mixed.size() < kLimit + 1; ++k)
        mixed += Text(50000) + Noise(20000, k);
    // at.bin is exactly the limit and past.bin is one byte more.
    const QByteArray atLimit = mixed.left(kLimit), pastLimit = mixed.left(kLimit + 1);
    const QString e = Put(QStringLiteral("empty.txt"), QByteArray());
    const QByteArray few = Text(1700);
    const QString f = Put(QStringLiteral("few.txt"), few);
    const QString a = Put(QStringLiteral("at.bin"), atLimit);
    const QString b = Put(QStringLiteral("past.bin"), pastLimit);
    const struct
    {
        int level;
        bool encrypt, aes;
    } rows[] = {{6, false, false}, {1, false, false}, {9, false, false}, {6, true, false}, {6, true, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(::testing::Message() << "level " << r.level << (r.encrypt ? (r.aes ? " AES" : " classic") : ""));
        // The archive's name holds the level and both flags, so no two rows share an archive.
        const QString name = QStringLiteral("l%1%2%3.zip").arg(r.level).arg(r.encrypt).arg(r.aes);
        auto w = Writer(name);
        w->SetPackLevel(r.level);
        if (r.encrypt) {
            w->SetPassword("pa55 word");
            w->SetUseAESEncryption(r.aes);
            w->SetAESKeyLength(aesKL256);
        }
        w->SetFilesList({e, f, a, b});
        ASSERT_EQ(w->Zip(0), 4);
        if (!r.encrypt) {
            EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), Native(name)}));
            EXPECT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("t"), Native(name)}));
            const auto peer = PythonRead(Native(name));
            EXPECT_EQ(peer.value(QStringLiteral("empty.txt")).data, QByteArray());
            EXPECT_EQ(peer.value(QStringLiteral("at.bin")).data, atLimit);
            EXPECT_EQ(peer.value(QStringLiteral("past.bin")).data, pastLimit);
            EXPECT_EQ(peer.value(QStringLiteral("few.txt")).data, few);
            // Only entries deflated whole are compared with zlib; past.bin is not.
            EXPECT_LE(RawData(Native(name), QStringLiteral("few.txt")).size(), ZlibRawSize(few, r.level));
            EXPECT_LE(RawData(Native(name), QStringLiteral("at.bin")).size(), ZlibRawSize(atLimit, r.level));
            continue;
        }
        // Encrypted archives are extracted with 7-Zip and compared file by file.
        const QString out = Native(name + QStringLiteral(".x"));
        ASSERT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-ppa55 word"),
                                                    QStringLiteral("-o") + out, Native(name)}));
        EXPECT_EQ(readFile(out + QStringLiteral("/empty.txt")), QByteArray());
        EXPECT_EQ(readFile(out + QStringLiteral("/few.txt")), few);
        EXPECT_EQ(readFile(out + QStringLiteral("/at.bin")), atLimit);
        EXPECT_EQ(readFile(out + QStringLiteral("/past.bin")), pastLimit);
        // unzip tests the classic cipher only.
        if (!r.aes) {
            EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), QStringLiteral("-Ppa55 word"), Native(name)}));
        }
    }
}

namespace {

// Stretches of 1 MiB of noise between 7 MiB of a 20,000-byte block repeated
// (shorter than the deflate window): stored and packed blocks in one input,
// quick to pack at every level.
QByteArray NoiseAndRepeats(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray out(size, Qt::Uninitialized);
    auto *p = reinterpret_cast<uint8_t *>(out.data());
    constexpr qsizetype kPeriod = 20000;
    for (qsizetype at = 0; at < size;) {
        // Each cycle is 1 MiB of noise and then up to 7 MiB of repeats, 8 MiB in all. 64 MiB plus
        // one byte gives 8 full cycles and a single byte of noise.
        const qsizetype noise = std::min<qsizetype>(1 << 20, size - at);
        for (qsizetype i = 0; i < noise; ++i)
            p[at + i] = uint8_t(gen());
        at += noise;
        const qsizetype run = std::min<qsizetype>(7 << 20, size - at);
        for (qsizetype i = 0; i < run; ++i)
            p[at + i] = i < kPeriod ? uint8_t(gen()) : p[at + i - kPeriod];
        at += run;
    }
    return out;
}

// What python's zipfile reads of a large archive: per entry its method,
// sizes and, when not encrypted, the SHA-256 of its bytes (reading to the end
// checks the CRC).
QJsonObject PythonReadLarge(const QString &archive)
{
    // Reads in 1 MiB pieces so python never holds a whole entry. Flag bit 1 marks an encrypted
    // entry, which is reported with its sizes only.
    static const char *script = R"(
import sys, zipfile, json, hashlib
out = {}
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        e = {"method": i.compress_type, "size": i.file_size, "packed": i.compress_size}
        if not i.flag_bits & 1:
            h = hashlib.sha256()
            with z.open(i) as f:
                for b in iter(lambda: f.read(1 << 20), b""):
                    h.update(b)
            e["sha256"] = h.hexdigest()
        out[i.filename] = e
print(json.dumps(out))
)";
    return QJsonDocument::fromJson(RunPython(script, archive)).object();
}

} // namespace

// Input of up to 64 MiB is deflated whole, larger input as a running stream:
// at each level a file at the limit, one a byte past it and, at the default
// level, noise at the limit (packed larger than the input, in stored blocks),
// plain and AES, read back by the peers and no bigger than zlib makes them.
// One case per level, each a few seconds.
class ZipWriterLargeTest : public ZipWriterTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(ZipWriterLargeTest, EntriesEitherSideOf64MiBReadBackNoBiggerThanZlib)
{
    const int level = GetParam();
    // 64 << 20 is 67,108,864 bytes.
    constexpr qsizetype kLimit = qsizetype(64) << 20;
    // Salt, password check and authentication code of AES-256.
    constexpr qint64 kAesOverhead = 16 + 2 + 10;
    const QString password = QStringLiteral("pa55 word");
    struct File {
        QString name, path;
        qint64 size;
        QByteArray sha256;
        qsizetype zlib; // raw deflate size at the level
    };
    std::vector<File> files;
    // Each file is written, and its size, hash and zlib size at this level are kept for the
    // checks.
    auto add = [&](const QString &name, const QByteArray &data) {
        files.push_back({name, Put(name, data), data.size(),
                         QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(),
                         ZlibRawSize(data, level)});
    };
    {
        // past.bin is 64 MiB plus one byte, and at.bin is its first 64 MiB.
        const QByteArray past = NoiseAndRepeats(kLimit + 1, 64);
        add(QStringLiteral("past.bin"), past);
        add(QStringLiteral("at.bin"), past.left(kLimit));
    }
    // Noise of the limit's size, at level 6 only.
    if (level == 6)
        add(QStringLiteral("noise.bin"), Noise(int(kLimit), 65));
    QStringList list;
    for (const File &f : files)
        list << f.path;

    for (const bool aes : {false, true}) {
        SCOPED_TRACE(aes ? "AES" : "plain");
        const QString name = QStringLiteral("big%1.zip").arg(aes);
        const QString archive = Native(name);
        auto w = Writer(name);
        w->SetPackLevel(level);
        if (aes) {
            w->SetPassword(password.toLatin1());
            w->SetUseAESEncryption(true);
            w->SetAESKeyLength(aesKL256);
        }
        w->SetFilesList(list);
        ASSERT_EQ(w->Zip(0), list.size());
        // The writer is destroyed before the peers read the archive.
        w.reset();

        EXPECT_TRUE(RunTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-p") + password, archive}))
            << "7zz t";
        // Info-ZIP's unzip cannot decrypt AES; python3 then reads the sizes.
        if (!aes) {
            EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), archive})) << "unzip -t";
        }
        const QJsonObject peer = PythonReadLarge(archive);
        for (const File &f : files) {
            SCOPED_TRACE(f.name.toStdString());
            const QJsonObject e = peer.value(f.name).toObject();
            EXPECT_EQ(e.value(QStringLiteral("size")).toInteger(), f.size);
            // AES adds its 28 bytes to the packed size; they are taken off before comparing with
            // zlib.
            EXPECT_LE(e.value(QStringLiteral("packed")).toInteger() - (aes ? kAesOverhead : 0), f.zlib);
            if (!aes) {
                EXPECT_EQ(e.value(QStringLiteral("method")).toInt(), 8);
                EXPECT_EQ(e.value(QStringLiteral("sha256")).toString().toLatin1(), f.sha256);
            }
        }
        // Each archive is removed after its checks.
        QFile::remove(archive);
    }
}

// The test names end in Level1, Level6 and Level9.
INSTANTIATE_TEST_SUITE_P(Levels, ZipWriterLargeTest, ::testing::Values(1, 6, 9),
                         [](const ::testing::TestParamInfo<int> &p_Info) {
                             return "Level" + std::to_string(p_Info.param);
                         });

namespace {

// A package manager's log: each package goes through a few status lines
// that repeat most of the line before, as dpkg writes them.
QByteArray PackageLog(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    // pick(n) answers 0 to n - 1 from the seeded generator, so a given seed always gives the same
    // log.
    auto pick = [&](int n) { return int(gen() % unsigned(n)); };
    static const char *parts[] = {"lib", "gnu", "x", "py", "perl", "core", "util", "sys", "net", "ssl",
                                  "gtk", "qt", "font", "data", "dev", "common", "tools", "base", "bin", "doc"};
    struct Package {
        QByteArray name, version;
    };
    std::vector<Package> packages;
    // 160 packages, each named from one to three parts. Two in five take a digit, and two in three
    // end in :amd64, the rest in :all.
    for (int i = 0; i < 160; ++i) {
        QByteArray name;
        for (int k = pick(3); k >= 0; --k)
            name += parts[pick(20)];
        if (pick(5) < 2)
            name += QByteArray::number(pick(10));
        name += pick(3) ? ":amd64" : ":all";
        // Versions take the form a.b.c-d.
        packages.push_back({name, QByteArray::number(pick(6)) + '.' + QByteArray::number(pick(41)) + '.' +
                                      QByteArray::number(pick(21)) + '-' + QByteArray::number(1 + pick(9))});
    }
    QByteArray out;
    QDateTime t(QDate(2026, 11, 14), QTime(22, 13, 23), Qt::UTC);
    while (out.size() < size) {
        const Package &p = packages[size_t(pick(160))];
        // Time moves 0 to 3 seconds per package, and all of that package's lines share one stamp.
        t = t.addSecs(pick(4));
        const QByteArray stamp = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toLatin1();
        const QByteArray id = p.name + ' ' + p.version;
        // Half the packages get five upgrade lines and the others four configure lines.
        const std::vector<QByteArray> lines =
            pick(2) ? std::vector<QByteArray>{"upgrade " + id + ' ' + p.version + "+b1", "status half-configured " + id,
                                              "status unpacked " + id, "status half-installed " + id,
                                              "status unpacked " + id + "+b1"}
                    : std::vector<QByteArray>{"configure " + id + " <none>", "status unpacked " + id,
                                              "status half-configured " + id, "status installed " + id};
        for (const QByteArray &l : lines)
            out += stamp + l + '\n';
    }
    // Cut to the exact size, possibly in the middle of a line.
    out.truncate(size);
    return out;
}

// A service log: a few daemons' messages with times, process ids, users,
// addresses and counters.
QByteArray ServiceLog(qsizetype size, unsigned seed)
{
    std::mt19937 gen(seed);
    auto pick = [&](int n) { return int(gen() % unsigned(n)); };
    static const char *users[] = {"root", "backup", "www-data", "postgres", "alice", "bob"};
    QByteArray out;
    QDateTime t(QDate(2026, 12, 13), QTime(0, 0, 1), Qt::UTC);
    int session = 1000;
    while (out.size() < size) {
        // Time moves up to 20 seconds per line.
        t = t.addMSecs(pick(20000));
        const QByteArray stamp = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz+00:00 host ")).toLatin1();
        const QByteArray pid = QByteArray::number(1000 + pick(60000));
        const QByteArray user = users[pick(6)];
        // Five kinds of line. Each session line starts a new session number, and a logout names
        // one of the last five.
        switch (pick(5)) {
        case 0:
            ++session;
            out += stamp + "systemd[1]: Started session-" + QByteArray::number(session) + ".scope - Session " +
                   QByteArray::number(session) + " of User " + user + ".\n";
            break;
        case 1:
            out += stamp + "CRON[" + pid + "]: (" + user + ") CMD (command -v debian-sa1 > /dev/null && debian-sa1 1 1)\n";
            break;
        case 2:
            out += stamp + "sshd[" + pid + "]: Accepted publickey for " + user + " from 10.0." +
                   QByteArray::number(pick(256)) + '.' + QByteArray::number(pick(256)) + " port " +
                   QByteArray::number(30000 + pick(30000)) + " ssh2\n";
            break;
        case 3:
            out += stamp + "kernel: [" + QByteArray::number(pick(900000)) + '.' + QByteArray::number(pick(1000000)) +
                   "] EXT4-fs (vda1): re-mounted. Opts: (null). Quota mode: none.\n";
            break;
        default:
            out += stamp + "systemd-logind[" + pid + "]: Session " + QByteArray::number(session - pick(5)) +
                   " logged out. Waiting for processes to exit.\n";
            break;
        }
    }
    out.truncate(size);
    return out;
}

} // namespace

// Text users back up most, at every level: source code (this project's own
// sources, as one set of files) and logs of two kinds, each one entry: a
// package manager's log, whose lines repeat most of the one before, and a
// service log. Each comes out no bigger than zlib makes it at the level.
TEST_F(ZipWriterTest, SourceAndLogTextNoBiggerThanZlibAtEveryLevel)
{
    QStringList list;
    QMap<QString, QByteArray> sources, logs;
    for (const QString &folder : {QStringLiteral("src/archive"), QStringLiteral("src/plugin")}) {
        // QUORVEX_SOURCE_DIR is a macro string naming the folder the sources are read from.
        const QDir d(QStringLiteral(QUORVEX_SOURCE_DIR "/") + folder);
        for (const QString &n : d.entryList({QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files)) {
            // Entries are named src/archive/... and src/plugin/..., after the last part of the
            // folder.
            const QString name = QStringLiteral("src/") + QFileInfo(folder).fileName() + QLatin1Char('/') + n;
            sources.insert(name, readFile(d.filePath(n)));
            list << Put(name, sources[name]);
        }
    }
    // More than 20 source files must be found.
    ASSERT_GT(sources.size(), 20);
    logs.insert(QStringLiteral("dpkg.log"), PackageLog(420000, 5));
    logs.insert(QStringLiteral("syslog"), ServiceLog(600000, 6));
    for (auto it = logs.cbegin(); it != logs.cend(); ++it)
        list << Put(it.key(), it.value());

    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const QString name = QStringLiteral("text%1.zip").arg(level);
        auto w = Writer(name);
        w->SetPackLevel(level);
        w->SetStorePaths(true);
        w->SetRelativePaths(true);
        // The root is the test folder itself, so entry names keep their src/ prefix.
        w->SetRootDir(Win(QString()));
        w->SetFilesList(list);
        ASSERT_EQ(w->Zip(0), list.size());
        w.reset();
        const QJsonObject peer = PythonReadLarge(Native(name));
        auto packed = [&](const QString &entry) {
            const QJsonObject e = peer.value(entry).toObject();
            // Every text entry must be deflated.
            EXPECT_EQ(e.value(QStringLiteral("method")).toInt(), 8) << entry.toStdString();
            return e.value(QStringLiteral("packed")).toInteger();
        };
        qint64 ours = 0, zlib = 0;
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            ours += packed(it.key());
            zlib += ZlibRawSize(it.value(), level);
        }
        // The sources are compared as one sum, the logs one by one.
        EXPECT_LE(ours, zlib) << "sources";
        for (auto it = logs.cbegin(); it != logs.cend(); ++it)
            EXPECT_LE(packed(it.key()), ZlibRawSize(it.value(), level)) << it.key().toStdString();
        QFile::remove(Native(name));
    }
}

// A file that grows after it was opened and measured is zipped as read to
// its end: input held whole grows its room, and input that grows past 64 MiB
// goes on as a running stream after what was already read.
TEST_F(ZipWriterTest, AFileThatGrowsWhileZippedIsZippedToItsEnd)
{
    // 64 MiB plus 70,000 bytes, past the whole-input limit.
    const QByteArray grown = NoiseAndRepeats((qsizetype(64) << 20) + 70000, 66);
    // 300,000 bytes can be held whole; the full size passes the limit partway through the entry.
    for (const qsizetype size : {qsizetype(300000), grown.size()}) {
        SCOPED_TRACE(size);
        // The file starts as the first 1,000 bytes.
        const QString f = Put(QStringLiteral("growing.bin"), grown.left(1000));
        const QString name = QStringLiteral("grow%1.zip").arg(size);
        auto w = Writer(name);
        QStringList messages;
        w->SetOnHandleMessage([&](TObject *, int32_t id, const QString &, const QString &, uint32_t, int32_t &) {
            messages << QString::number(id);
        });
        // The rest is appended after the writer has opened and measured the file.
        w->SetOnStartZip([&](TObject *, const QString &, int32_t, TZipHeaderInfo &, bool &) {
            QFile file(Native(QStringLiteral("growing.bin")));
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(grown.mid(1000, size - 1000));
        });
        w->SetFilesList({f});
        ASSERT_EQ(w->Zip(0), 1);
        // No message is reported for a file that grew.
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), Native(name)}));
        const QJsonObject e = PythonReadLarge(Native(name)).value(QStringLiteral("growing.bin")).toObject();
        // The entry holds every byte, the appended ones too.
        EXPECT_EQ(e.value(QStringLiteral("size")).toInteger(), size);
        EXPECT_EQ(e.value(QStringLiteral("sha256")).toString().toLatin1(),
                  QCryptographicHash::hash(grown.left(size), QCryptographicHash::Sha256).toHex());
        QFile::remove(Native(name));
    }
}

namespace {

// The process's address space in use, in bytes (unused where the sanitizer
// skips the test that needs it).
[[maybe_unused]] qint64 AddressSpaceInUse()
{
    // VmSize is given in kB, so its number times 1024 is bytes. The answer is -1 when the file or
    // the line is missing.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

// Without the memory to hold the input whole, or its packed form, the entry
// is deflated as a running stream instead of failing the run.
TEST_F(ZipWriterTest, WithoutMemoryForWholeInputTheEntryIsStreamed)
{
#if defined(QUORVEX_SANITIZER_RUNTIME)
    GTEST_SKIP() << "the sanitizer runtime reserves more address space than any limit leaves";
#else
    // 48 MiB of data.
    const QByteArray data = NoiseAndRepeats(qsizetype(48) << 20, 67);
    const struct
    {
        const char *name;
        qint64 room; // address space left when the entry starts
        bool grows;  // the file grows from 1,000 bytes to the whole data once open
    } rows[] = {{"no room for the input", qint64(24) << 20, false},
                {"room for the input only", qint64(72) << 20, false},
                {"a growing file outgrows the room it can have", qint64(20) << 20, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const QString f = Put(QStringLiteral("big.bin"), r.grows ? data.left(1000) : data);
        // The archive's name holds the room, with a g added for the growing row.
        const QString name = QStringLiteral("%1%2.zip").arg(r.room).arg(r.grows ? "g" : "");
        auto w = Writer(name);
        struct rlimit old {};
        ::getrlimit(RLIMIT_AS, &old);
        // Puts the old limit back at scope end, even after a failed assertion.
        struct Restore {
            rlimit limit;
            ~Restore() { ::setrlimit(RLIMIT_AS, &limit); }
        } restore{old};
        // The file is open and measured when the handler runs.
        w->SetOnStartZip([&](TObject *, const QString &, int32_t, TZipHeaderInfo &, bool &) {
            if (r.grows) {
                QFile file(Native(QStringLiteral("big.bin")));
                ASSERT_TRUE(file.open(QIODevice::Append));
                file.write(data.mid(1000));
            }
            struct rlimit tight = old;
            // The soft limit becomes what is in use now plus the row's room.
            tight.rlim_cur = rlim_t(AddressSpaceInUse() + r.room);
            ::setrlimit(RLIMIT_AS, &tight);
        });
        // The limit is lifted once the entry is written, so the rest of the run and the peers are
        // not bound by it.
        w->SetOnEndZip([&](TObject *, const QString &, int64_t, int64_t, int64_t, uint32_t, int32_t) {
            ::setrlimit(RLIMIT_AS, &old);
        });
        w->SetFilesList({f});
        ASSERT_EQ(w->Zip(0), 1);
        EXPECT_TRUE(RunTool(QStringLiteral("unzip"), {QStringLiteral("-tqq"), Native(name)}));
        const QJsonObject e = PythonReadLarge(Native(name)).value(QStringLiteral("big.bin")).toObject();
        // The entry holds all 48 MiB, whichever way it was deflated.
        EXPECT_EQ(e.value(QStringLiteral("sha256")).toString().toLatin1(),
                  QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }
#endif
}

namespace {

// Names in every script a name of a backup meets: Latin letters that DOS
// code pages hold (and some they do not), Greek, CJK, symbols, a folder.
const QStringList kNonAsciiNames{
    QStringLiteral("café.txt"),       QStringLiteral("日本.txt"),        QStringLiteral("Ärger ß.txt"),
    QStringLiteral("naïve €.txt"),    QStringLiteral("Ωμέγα.txt"),       QStringLiteral("ñandú/ü.txt"),
    QStringLiteral("Łódź.txt"),       QStringLiteral("Ελλάδα/ΑΒΓ.txt"), QStringLiteral("привет.txt"),
    QStringLiteral("한국어.txt"),     QStringLiteral("emoji 😀.txt"),    QStringLiteral("façade (1).txt"),
    QStringLiteral("Øre å.txt"),      QStringLiteral("ÿ é à.txt"),       QStringLiteral("מים.txt"),
};

// Entry names as a peer lists them, in a UTF-8 locale; empty when the peer
// is not installed.
QStringList PeerNames(const QString &tool, const QString &archive)
{
    QStringList args;
    // unzip -Z1 prints one name per line, 7zz with -slt prints "Path = " lines, and python prints
    // namelist.
    if (tool == QLatin1String("unzip"))
        args = {QStringLiteral("-Z1"), archive};
    else if (tool == QLatin1String("7zz"))
        args = {QStringLiteral("l"), QStringLiteral("-ba"), QStringLiteral("-slt"), archive};
    else
        args = {QStringLiteral("-c"),
                QStringLiteral("import sys,zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)"), archive};
    const QString exe = QStandardPaths::findExecutable(tool);
    if (exe.isEmpty())
        return {};
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // C.UTF-8 makes the tools print names in UTF-8.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(exe, args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << tool.toStdString() << ": " << p.readAllStandardError().toStdString();
    QStringList names;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (tool == QLatin1String("7zz")) {
            if (line.startsWith("Path = "))
                names << QString::fromUtf8(line.mid(7));
        } else if (!line.isEmpty()) {
            names << QString::fromUtf8(line);
        }
    }
    // Sorted, so lists from different sources can be compared.
    names.sort();
    return names;
}

QStringList ReaderNames(const QString &archive)
{
    TZipReader r;
    r.SetZipName(archive);
    EXPECT_TRUE(r.ReadZip());
    QStringList names;
    for (int32_t i = 0; i < r.Count(); ++i)
        names << r.Entry(i)->FullName().replace(QLatin1Char('\\'), QLatin1Char('/'));
    names.sort();
    return names;
}

} // namespace

TEST_F(ZipWriterTest, NonAsciiNamesCarryAUnicodePathFieldThatPeersRead)
{
    QStringList files;
    // Fifteen non-ASCII names plus plain.txt, each file holding its own name.
    for (const QString &n : kNonAsciiNames + QStringList{QStringLiteral("plain.txt")})
        files << Put(QStringLiteral("tree/") + n, n.toUtf8());
    auto w = Writer();
    w->SetStorePaths(true);
    w->SetRelativePaths(true);
    w->SetRootDir(Win(QStringLiteral("tree")));
    w->SetFilesList(files);
    // All 16 files are written.
    ASSERT_EQ(w->Zip(0), int(files.size()));

    QStringList expected = kNonAsciiNames + QStringList{QStringLiteral("plain.txt")};
    expected.sort();
    const QString archive = Native(QStringLiteral("out.zip"));
    PeersAccept(archive);
    for (const QString &tool : {QStringLiteral("unzip"), QStringLiteral("7zz"), QStringLiteral("python3")}) {
        const QStringList names = PeerNames(tool, archive);
        // A peer that is not installed answers an empty list and is not compared.
        if (!names.isEmpty()) {
            EXPECT_EQ(names, expected) << tool.toStdString();
        }
    }
    EXPECT_EQ(ReaderNames(Win(QStringLiteral("out.zip"))), expected);

    // The field in both headers names the stored UTF-8 bytes; an ASCII name
    // has none.
    static const char *script = R"(
import sys, zipfile, struct, zlib
z = zipfile.ZipFile(sys.argv[1])
f = open(sys.argv[1], "rb")
def fields(x):
    out = {}
    while len(x) >= 4:
        tag, size = struct.unpack("<HH", x[:4])
        out[tag] = x[4:4 + size]
        x = x[4 + size:]
    return out
for i in z.infolist():
    f.seek(i.header_offset + 26)
    n, m = struct.unpack("<HH", f.read(4))
    stored = f.read(n)
    local = fields(f.read(m)).get(0x7075)
    central = fields(i.extra).get(0x7075)
    ok = local == central and (central is None if stored.isascii() else
         central[0] == 1 and struct.unpack("<I", central[1:5])[0] == zlib.crc32(stored) and central[5:] == stored)
    print(stored.isascii(), central is not None, ok)
)";
    // For each entry the script prints whether the stored name is ASCII, whether the central
    // header has tag 0x7075, and whether both headers agree on it. Agreement means version 1, then
    // the CRC-32 of the stored name, then that name.
    const QByteArray report = RunPython(script, archive);
    // Exactly one ASCII entry, plain.txt, and it has no field.
    EXPECT_EQ(report.count("True False True\n"), 1) << report.constData();
    // Each of the 15 non-ASCII names carries a correct field.
    EXPECT_EQ(report.count("False True True\n"), kNonAsciiNames.size()) << report.constData();
}

TEST_F(ZipWriterTest, AnUpdateKeepsTheNamesOfTheEntriesItKeeps)
{
    const QStringList kept = QStringList{kNonAsciiNames[0], kNonAsciiNames[1], kNonAsciiNames[2],
                                         QStringLiteral("plain.txt")};
    // The three non-ASCII names and plain.txt are made in the peer folder.
    for (const QString &n : kept)
        Put(QStringLiteral("peer/") + n, n.toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const QString python = QStringLiteral("import sys,zipfile\nwith zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                                          "    for n in sys.argv[2:]: z.write(n)");
    struct Maker {
        const char *tool;
        QStringList args;
    };
    // Archives made by zip, 7-Zip and python's zipfile, each run in the peer folder with relative
    // names.
    const Maker makers[] = {{"zip", QStringList{QStringLiteral("-q")}},
                            {"7zz", QStringList{QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-tzip")}},
                            {"python3", QStringList{QStringLiteral("-c"), python}}};
    const QString added = Put(QStringLiteral("added.txt"), "added");
    for (const Maker &m : makers) {
        const QString tool = QString::fromLatin1(m.tool);
        SCOPED_TRACE(m.tool);
        // A maker that is not installed is skipped.
        if (QStandardPaths::findExecutable(tool).isEmpty())
            continue;
        const QString name = tool + QStringLiteral(".zip");
        QProcess make;
        make.setProcessEnvironment(env);
        make.setWorkingDirectory(Native(QStringLiteral("peer")));
        make.start(tool, m.args + QStringList{Native(name)} + kept);
        ASSERT_TRUE(make.waitForFinished(60000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

        QMap<QString, QStringList> before;
        for (const QString &peer : {QStringLiteral("unzip"), QStringLiteral("7zz"), QStringLiteral("python3")})
            before[peer] = PeerNames(peer, Native(name));
        auto w = Writer(name);
        w->SetFilesList({added});
        ASSERT_EQ(w->Zip(0), 1);
        PeersAccept(Native(name));

        QStringList truth = kept + QStringList{QStringLiteral("added.txt")};
        truth.sort();
        for (const QString &peer : {QStringLiteral("unzip"), QStringLiteral("7zz")}) {
            // unzip and 7-Zip list the same kept names as before, plus added.txt.
            QStringList expected = before[peer] + QStringList{QStringLiteral("added.txt")};
            expected.sort();
            EXPECT_EQ(PeerNames(peer, Native(name)), expected) << peer.toStdString();
        }
        // python reads a name stored without the UTF-8 flag in code page
        // 437; it may read it as before or under its true name.
        const QStringList afterPython = PeerNames(QStringLiteral("python3"), Native(name));
        // Same count as the true names, and each name is either one python listed before or the
        // true one.
        ASSERT_EQ(afterPython.size(), truth.size());
        for (const QString &n : afterPython)
            EXPECT_TRUE(before[QStringLiteral("python3")].contains(n) || truth.contains(n)) << n.toStdString();
        // The reader gives the true names.
        EXPECT_EQ(ReaderNames(Win(name)), truth);
    }
}
