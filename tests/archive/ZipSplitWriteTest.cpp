/*
 * Tests multi-part archive writing. In block mode each part is a file named by the part-name event
 * and capped at the block size. In span mode each part goes to a disk that the get-next-disk event
 * names, and FakeVolumes, installed with SetZipVolumes, supplies fixed free space and records
 * labels. Split cuts an existing archive into parts, and both the writer's own reader and outside
 * tools must read the results back. Info-ZIP zip and unzip, 7-Zip and python3 check the output
 * only when installed; RunPeer returning -1 marks a missing tool, and the test is then skipped.
 * TearDown clears the volume service so no later test keeps this fixture's FakeVolumes.
 */
#include "archive/ZipConfigFile.h"
#include "archive/ZipRecords.h"
#include "archive/ZipSplitWrite.h"
#include "archive/ZipUI.h"
#include "archive/ArchiveTestSupport.h"
#include "archive/ZipWriteTestSupport.h"
#include "platform/Stream.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <ostream>

namespace {

using archivetest::FloppyDrive;
using testsupport::readFile;

using zipwritetest::Noise;

using zipwritetest::RunPeer;

// Reads four bytes little-endian from offset at. Each char goes through uint8_t first, so bytes
// above 0x7F do not sign-extend into the higher bits. For example, bytes 0x50 0x4B 0x07 0x08 give
// 0x08074B50.
uint32_t Get32(const QByteArray &b, qsizetype at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16
         | uint32_t(uint8_t(b[at + 3])) << 24;
}

// One recorded call of the part-name event; operator== lets EXPECT_EQ compare whole vectors of
// calls.
struct PartCall {
    int32_t part;
    TSplitPartType type;
    bool operator==(const PartCall &o) const { return part == o.part && type == o.type; }
};

// Disks simulated by folders: a fixed free space, labels recorded.
class FakeVolumes : public IZipVolumes
{
public:
    // Returned for every path, so each simulated disk offers the same room; the span tests expect
    // no part larger than this.
    int64_t free = 0;
    // Labels are expected only while this is true; the cancel run sets it false and then expects
    // no labels.
    bool removable = true;
    QStringList labels;
    int64_t FreeSpace(const QString &) override { return free; }
    bool IsRemovable(const QString &) override { return removable; }
    bool SetLabel(const QString &, const QString &p_strLabel) override
    {
        labels << p_strLabel;
        return true;
    }
    // Throws on any call, so a run that asked for the cluster size would end in an exception
    // instead of the expected counts.
    int64_t ClusterSize(const QString &) override { throw Exception(QStringLiteral("no cluster size")); }
};

class ZipSplitWrite : public zipwritetest::WriterFixture
{
protected:
    FakeVolumes volumes;
    void TearDown() override { SetZipVolumes(nullptr); }

    // Parts named as Info-ZIP names them ("name.z01", ..., "name.zip"), the
    // calls recorded.
    void NameLikePeers(TZipWriter &w, std::vector<PartCall> &calls)
    {
        // FName arrives without an extension: part 1 of a first or middle part becomes "set.z01",
        // and the last part gets ".zip".
        w.SetOnFileNameForSplitPart([&calls](TObject *, QString &FName, int32_t PartNum, TSplitPartType Type) {
            calls.push_back({PartNum, Type});
            FName += Type == spLast ? QStringLiteral(".zip") : QString::asprintf(".z%02d", PartNum);
        });
    }
    // Joins a split archive with Info-ZIP and tests the result (with 7-Zip
    // for AES, which Info-ZIP's unzip lacks); false when the peer is missing.
    bool PeerJoinAndTest(const QString &lastPart, const QString &password = QString(), bool aes = false)
    {
        const QString joined = Native(QStringLiteral("joined.zip"));
        // Removing the old joined file first makes sure the tests below check this run's output,
        // not a leftover.
        QFile::remove(joined);
        QByteArray out;
        // With "-s 0" and "--out", zip joins the split set that ends in lastPart into one
        // single-file archive.
        const int rc = RunPeer(QStringLiteral("zip"), {QStringLiteral("-s"), QStringLiteral("0"), lastPart,
                                                       QStringLiteral("--out"), joined},
                               &out);
        if (rc == -1)
            return false;
        EXPECT_EQ(rc, 0) << out.constData();
        if (aes) {
            const int sz = RunPeer(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-p") + password, joined},
                                   &out);
            // A missing 7-Zip does not fail the test; the join has already been checked.
            if (sz != -1) {
                EXPECT_EQ(sz, 0) << out.constData();
            }
            return true;
        }
        // -tqq tests every entry quietly; -P adds the classic password.
        QStringList args{QStringLiteral("-tqq")};
        if (!password.isEmpty())
            args << QStringLiteral("-P") + password;
        args << joined;
        EXPECT_EQ(RunPeer(QStringLiteral("unzip"), args, &out), 0) << out.constData();
        return true;
    }
};

} // namespace

TEST_F(ZipSplitWrite, BlockPartsAreNamedInTurnAndRespectTheirSizes)
{
    // Three incompressible inputs of 25000, 14000 and 20000 bytes, stored at level 0, so the total
    // is well above one block.
    const QStringList files{Put(QStringLiteral("src/a.bin"), Noise(25000, 1)),
                            Put(QStringLiteral("src/b.bin"), Noise(14000, 2)),
                            Put(QStringLiteral("src/c.bin"), Noise(20000, 3))};
    auto w = Writer(QStringLiteral("out/set.zip"));
    QDir().mkpath(Native(QStringLiteral("out")));
    std::vector<PartCall> calls;
    NameLikePeers(*w, calls);
    TMultiZipInfo info;
    info.SetMultiMode(mmBlocks);
    info.SetBlockSize(20000);
    info.SetFirstBlockSize(12000);
    // 12000 - 1000 leaves 11000 bytes for the first part; the rest get 20000.
    info.SetSaveOnFirstDisk(1000);
    w->SetMultiZipInfo(info);
    w->SetPackLevel(0);
    w->SetFilesList(files);
    EXPECT_EQ(w->Zip(0), 3);

    // First part: 12000 - 1000 bytes at most; later ones 20000.
    const QStringList parts = QDir(Native(QStringLiteral("out"))).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(parts, (QStringList{QStringLiteral("set.z01"), QStringLiteral("set.z02"), QStringLiteral("set.z03"),
                                  QStringLiteral("set.zip")}));
    EXPECT_LE(QFileInfo(Native(QStringLiteral("out/set.z01"))).size(), 11000);
    // More than 10000 bytes shows the first part is filled close to its limit, not closed early.
    EXPECT_GT(QFileInfo(Native(QStringLiteral("out/set.z01"))).size(), 10000);
    for (const char *p : {"out/set.z02", "out/set.z03", "out/set.zip"})
        EXPECT_LE(QFileInfo(Native(QLatin1String(p))).size(), 20000) << p;
    // Every split set here begins with this marker signature at offset 0 of its first part.
    EXPECT_EQ(Get32(readFile(Native(QStringLiteral("out/set.z01"))), 0), 0x08074B50u);
    // Part 4 is named twice: first as a middle part, then as the last one. That is why no set.z04
    // is left on disk.
    const std::vector<PartCall> expected{{1, spFirst}, {2, spMiddle}, {3, spMiddle}, {4, spMiddle}, {4, spLast}};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(w->ZipName(), Win(QStringLiteral("out/set.zip")));
    EXPECT_EQ(w->NumDisks(), 4);
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("out/set.zfc")))) << "not asked for";
    EXPECT_TRUE(QDir(Native(QStringLiteral("tmp"))).isEmpty()) << "temporary entry streams are removed";

    if (!PeerJoinAndTest(Native(QStringLiteral("out/set.zip"))))
        GTEST_SKIP() << "zip not installed";
}

TEST_F(ZipSplitWrite, EncryptedEntriesAndFoldersCrossParts)
{
    // AES headers grow by their extra field after the data; the data of a
    // multi-part entry follow the final header.
    const QStringList files{Put(QStringLiteral("src/a.bin"), Noise(30000, 4)), Win(QStringLiteral("src")) + "\\",
                            Put(QStringLiteral("src/b.txt"), QByteArray(40000, 'x'))};
    // The same set runs with classic encryption (false) and AES-256 (true); 7-Zip tests both
    // joined results with the password "pw".
    for (const bool aes : {false, true}) {
        SCOPED_TRACE(aes);
        QDir(Native(QStringLiteral("out"))).removeRecursively();
        QDir().mkpath(Native(QStringLiteral("out")));
        auto w = Writer(QStringLiteral("out/enc.zip"));
        std::vector<PartCall> calls;
        NameLikePeers(*w, calls);
        // Only the block size is set; no first-part size or reserved room is given here.
        w->MultiZipInfo().SetBlockSize(16384);
        w->SetMultiMode(mmBlocks);
        w->SetPassword("pw");
        w->SetUseAESEncryption(aes);
        w->SetAESKeyLength(aesKL256);
        w->SetFilesList(files);
        EXPECT_EQ(w->Zip(0), 3);
        EXPECT_GE(w->NumDisks(), 2);
        const QString joined = Native(QStringLiteral("joined.zip"));
        QFile::remove(joined);
        const int rc = RunPeer(QStringLiteral("zip"), {QStringLiteral("-s"), QStringLiteral("0"),
                                                       Native(QStringLiteral("out/enc.zip")), QStringLiteral("--out"),
                                                       joined});
        if (rc == -1)
            GTEST_SKIP() << "zip not installed";
        ASSERT_EQ(rc, 0);
        QByteArray out;
        EXPECT_EQ(RunPeer(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-ppw"), joined}, &out),
                  0)
            << out.constData();
    }
}

TEST_F(ZipSplitWrite, NoPartGrowsPastItsSize)
{
    // Random files, names, levels and encryption; half of the runs put the
    // end of the first part just past where the second entry's header
    // starts, where only a room check that counts the whole final header
    // (with its AES field) keeps the part within its size.
    QRandomGenerator g(1234);
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        // 0 means no password, 1 means a password with classic encryption, 2 means AES with the
        // key length drawn below.
        const int mode = run % 3; // plain, classic, AES
        QStringList files;
        // bounded(4) gives 0 to 3, so each run writes 2 to 5 files of 200 to 20199 bytes, with 1
        // to 40 'n' characters in each name.
        const int count = 2 + g.bounded(4);
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("src%1/").arg(run) + QString(1 + g.bounded(40), QLatin1Char('n'))
                               + QString::number(i) + QStringLiteral(".bin");
            files << Put(name, Noise(200 + g.bounded(20000), quint32(run * 10 + i)));
        }
        const int level = g.bounded(2) ? 6 : 0;
        const TAESKeyLength keyLength = g.bounded(2) ? aesKL256 : aesKL128;
        // Rebuilds the out folder from scratch for each call and returns how many parts the writer
        // reports.
        const auto zip = [&](int64_t block) {
            QDir(Native(QStringLiteral("out"))).removeRecursively();
            QDir().mkpath(Native(QStringLiteral("out")));
            auto w = Writer(QStringLiteral("out/r.zip"));
            std::vector<PartCall> calls;
            NameLikePeers(*w, calls);
            w->MultiZipInfo().SetBlockSize(block);
            w->SetMultiMode(mmBlocks);
            w->SetPackLevel(level);
            if (mode != 0)
                w->SetPassword("pw");
            w->SetUseAESEncryption(mode == 2);
            w->SetAESKeyLength(keyLength);
            w->SetFilesList(files);
            EXPECT_EQ(w->Zip(0), count);
            return w->NumDisks();
        };
        int64_t block = 1500 + g.bounded(9000);
        // Even runs aim at a hard cut; odd runs keep the random 1500 to 10499-byte block.
        if (run % 2 == 0) {
            // Where the second header starts when everything fits one part.
            zip(int64_t(1) << 30);
            const QByteArray whole = readFile(Native(QStringLiteral("out/r.zip")));
            // The search starts 4 bytes past the first signature, so it finds the second entry's
            // local header.
            const qsizetype second = whole.indexOf(QByteArray("PK\x03\x04", 4), whole.indexOf("PK\x03\x04") + 4);
            ASSERT_GT(second, 0);
            // The block ends 1 to 10 bytes past the 30-byte fixed local header plus the second
            // file's base name. For example, a header at offset 1000 and the name "nnn1.bin" (8
            // characters) give a block of 1039 to 1048.
            block = second + 30 + files[1].mid(files[1].lastIndexOf(QLatin1Char('\\')) + 1).size() + 1 + g.bounded(10);
        }
        const int disks = zip(block);
        const QFileInfoList parts = QDir(Native(QStringLiteral("out"))).entryInfoList(QDir::Files);
        // Every disk becomes one file in out, so the file count must equal NumDisks.
        ASSERT_EQ(parts.size(), disks);
        for (const QFileInfo &part : parts)
            EXPECT_LE(part.size(), block) << part.fileName().toStdString() << " of " << block;
        if (!PeerJoinAndTest(Native(QStringLiteral("out/r.zip")), mode != 0 ? QStringLiteral("pw") : QString(),
                             mode == 2))
            GTEST_SKIP() << "zip not installed";
    }
}

TEST_F(ZipSplitWrite, APartSizeOfZeroIsRefusedBeforeAnyPart)
{
    const QString file = Put(QStringLiteral("src/a.bin"), Noise(5000, 7));
    QDir().mkpath(Native(QStringLiteral("out")));
    // Zero as the block size, or set to zero by the part-name event.
    for (const bool byEvent : {false, true}) {
        SCOPED_TRACE(byEvent);
        auto w = Writer(QStringLiteral("out/zero.zip"));
        // When byEvent is true, a valid 4096 block size reaches the first part-name call, and the
        // event then sets it to zero.
        w->SetOnFileNameForSplitPart([&](TObject *, QString &FName, int32_t PartNum, TSplitPartType) {
            FName += QString::asprintf(".z%02d", PartNum);
            if (byEvent)
                w->MultiZipInfo().SetBlockSize(0);
        });
        w->MultiZipInfo().SetBlockSize(byEvent ? 4096 : 0);
        w->SetMultiMode(mmBlocks);
        w->SetFilesList({file});
        EXPECT_THROW(w->Zip(0), EZipException);
        // The refusal leaves neither a part in out nor a temporary file in tmp.
        EXPECT_TRUE(QDir(Native(QStringLiteral("out"))).isEmpty());
        EXPECT_TRUE(QDir(Native(QStringLiteral("tmp"))).isEmpty());
    }
}

TEST_F(ZipSplitWrite, ConfigurationFileOnlyWhenSeveralPartsWereWritten)
{
    const QString small = Put(QStringLiteral("src/s.txt"), "tiny");
    const QString big = Put(QStringLiteral("src/big.bin"), Noise(50000, 5));
    QDir().mkpath(Native(QStringLiteral("out")));
    {
        auto w = Writer(QStringLiteral("out/one.zip"));
        std::vector<PartCall> calls;
        NameLikePeers(*w, calls);
        w->MultiZipInfo().SetSaveZipInfoOnFirstDisk(true);
        w->SetMultiMode(mmBlocks);
        w->SetFilesList({small});
        EXPECT_EQ(w->Zip(0), 1);
        // A set that fits one part still gets first and last calls for part 1. The part is renamed
        // to its last name, and no configuration file follows.
        const std::vector<PartCall> expected{{1, spFirst}, {1, spLast}};
        EXPECT_EQ(calls, expected);
        EXPECT_TRUE(QFile::exists(Native(QStringLiteral("out/one.zip"))));
        EXPECT_FALSE(QFile::exists(Native(QStringLiteral("out/one.z01")))) << "renamed to its last-part name";
        EXPECT_FALSE(QFile::exists(Native(QStringLiteral("out/one.zfc"))));
        QByteArray out;
        // The single-part result must be a plain archive that unzip tests on its own.
        const int rc = RunPeer(QStringLiteral("unzip"), {QStringLiteral("-tqq"), Native(QStringLiteral("out/one.zip"))},
                               &out);
        if (rc != -1) {
            EXPECT_EQ(rc, 0) << out.constData();
        }
    }
    {
        auto w = Writer(QStringLiteral("out/two.zip"));
        std::vector<PartCall> calls;
        NameLikePeers(*w, calls);
        w->MultiZipInfo().SetSaveZipInfoOnFirstDisk(true);
        w->MultiZipInfo().SetBlockSize(30000);
        w->SetMultiMode(mmBlocks);
        w->SetPackLevel(0);
        w->SetFilesList({small, big});
        EXPECT_EQ(w->Zip(0), 2);
        ASSERT_GE(w->NumDisks(), 2);
        // The first part keeps room for the copy of the directory; the
        // setting itself stays as given, so a second run of the same writer
        // reserves the same room and writes the same first part.
        const int64_t firstPart = QFileInfo(Native(QStringLiteral("out/two.z01"))).size();
        // 30000 - (2 * 46 + 22) = 29886: room for two central directory headers of at least 46
        // bytes each and a 22-byte end record.
        EXPECT_LE(firstPart, 30000 - (2 * 46 + 22));
        EXPECT_EQ(w->MultiZipInfo().SaveOnFirstDisk(), 0);
        w->SetFilesList({small, big});
        // The second run then writes two.zip from scratch, like the first run did.
        QFile::remove(Native(QStringLiteral("out/two.zip")));
        EXPECT_EQ(w->Zip(0), 2);
        EXPECT_EQ(QFileInfo(Native(QStringLiteral("out/two.z01"))).size(), firstPart);
        EXPECT_EQ(w->MultiZipInfo().SaveOnFirstDisk(), 0);
        const QByteArray zfc = readFile(Native(QStringLiteral("out/two.zfc")));
        ASSERT_FALSE(zfc.isEmpty());
        // The configuration file starts with a central directory header signature, which shows it
        // holds a copy of the directory.
        EXPECT_EQ(Get32(zfc, 0), 0x02014B50u);
        // The configuration file ends with the same end record as the last
        // part.
        const QByteArray last = readFile(Native(QStringLiteral("out/two.zip")));
        // A 22-byte tail is the end record without a comment.
        EXPECT_EQ(zfc.right(22), last.right(22));
    }
}

TEST_F(ZipSplitWrite, SpannedDisksAreAskedForLabelledAndCancelled)
{
    SetZipVolumes(&volumes);
    // 20000 bytes per disk against 42000 bytes stored at level 0 needs three disks.
    volumes.free = 20000;
    const QStringList files{Put(QStringLiteral("src/a.bin"), Noise(30000, 6)),
                            Put(QStringLiteral("src/b.bin"), Noise(12000, 7))};
    auto w = Writer(QStringLiteral("disk/span.zip"));
    QStringList asked;
    std::vector<int32_t> prepared;
    w->SetOnGetNextDisk([&](TObject *, int32_t NextDisk, QString &FName) {
        asked << FName;
        const QString folder = QStringLiteral("disk%1").arg(NextDisk);
        QDir().mkpath(Native(folder));
        // The handler moves each disk to its own folder, disk1 to disk3, so each disk's span.zip
        // is a separate file.
        FName = Win(folder + QStringLiteral("/span.zip"));
    });
    w->SetOnPrepareNextDisk([&](TObject *, int32_t DiskNum) { prepared.push_back(DiskNum); });
    w->SetMultiMode(mmSpan);
    w->SetPackLevel(0);
    w->SetFilesList(files);
    EXPECT_EQ(w->Zip(0), 2);
    EXPECT_EQ(w->NumDisks(), 3);
    // One label per removable disk, numbered from 001.
    EXPECT_EQ(volumes.labels, (QStringList{QStringLiteral("PKBACK# 001"), QStringLiteral("PKBACK# 002"),
                                           QStringLiteral("PKBACK# 003")}));
    EXPECT_EQ(prepared, (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0], Win(QStringLiteral("disk/span.zip")));
    // The first prompt still carries the name the writer started with.
    EXPECT_EQ(asked[1], Win(QStringLiteral("disk1/span.zip"))) << "each prompt starts from the current disk";
    for (int d = 1; d <= 3; ++d)
        EXPECT_LE(QFileInfo(Native(QStringLiteral("disk%1/span.zip").arg(d))).size(), 20000);

    // A fixed drive gets no labels; an empty answer cancels and removes the
    // part being written (the disk just filled), earlier disks stay.
    volumes.labels.clear();
    volumes.removable = false;
    auto w2 = Writer(QStringLiteral("disk/cancel.zip"));
    w2->SetOnGetNextDisk([&](TObject *, int32_t NextDisk, QString &FName) {
        // Asked for disk 3, the handler clears the name, which cancels the run. The part on c2 is
        // then deleted and only c1 stays.
        if (NextDisk > 2) {
            FName.clear();
            return;
        }
        const QString folder = QStringLiteral("c%1").arg(NextDisk);
        QDir().mkpath(Native(folder));
        FName = Win(folder + QStringLiteral("/cancel.zip"));
    });
    w2->SetMultiMode(mmSpan);
    w2->SetPackLevel(0);
    w2->SetFilesList(files);
    EXPECT_THROW(w2->Zip(0), EUserCanceled);
    EXPECT_TRUE(volumes.labels.isEmpty());
    EXPECT_TRUE(QFile::exists(Native(QStringLiteral("c1/cancel.zip"))));
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("c2/cancel.zip"))));
}

// Volumes that carry no label, as every volume here.
class UnlabelledVolumes : public IZipUI
{
public:
    UnlabelledVolumes() : f_Old(SetZipUI(this)) {}
    ~UnlabelledVolumes() override { SetZipUI(f_Old); }
    // Every drive reads as unlabelled, so label checks cannot tell the disks apart.
    QString DriveLabel(const QString &) override { return QString(); }

private:
    IZipUI *f_Old;
};

TEST_F(ZipSplitWrite, SpannedSetWrittenHereIsKnownByItsRecordsWithLabelChecksOn)
{
    UnlabelledVolumes unlabelled;
    SetZipVolumes(&volumes);
    volumes.free = 20000;
    volumes.removable = false;
    const QByteArray a = Noise(30000, 6);
    const QByteArray b = Noise(12000, 7);
    auto w = Writer(QStringLiteral("disk/span.zip"));
    w->SetOnGetNextDisk([&](TObject *, int32_t NextDisk, QString &FName) {
        const QString folder = QStringLiteral("disk%1").arg(NextDisk);
        QDir().mkpath(Native(folder));
        FName = Win(folder + QStringLiteral("/span.zip"));
    });
    w->SetMultiMode(mmSpan);
    w->SetPackLevel(0);
    // The configuration file makes the writer ask for disk 1 again, with
    // the label check on.
    w->MultiZipInfo().SetSaveZipInfoOnFirstDisk(true);
    // Label checks are on by default; the run must still finish with every volume unlabelled.
    ASSERT_TRUE(w->CheckDiskLabels());
    w->SetFilesList({Put(QStringLiteral("src/a.bin"), a), Put(QStringLiteral("src/b.bin"), b)});
    ASSERT_EQ(w->Zip(0), 2);
    const int32_t last = w->NumDisks();
    ASSERT_GE(last, 3);

    // A: is a folder; inserting disk n copies it there under one time
    // stamp, as a real disk keeps its own.
    testsupport::TempDir drive;
    const FloppyDrive floppy(drive.path());
    const QString inserted = drive.filePath(QStringLiteral("span.zip"));
    auto insert = [&](int32_t n) {
        QFile::remove(inserted);
        ASSERT_TRUE(QFile::copy(Native(QStringLiteral("disk%1/span.zip").arg(n)), inserted));
        QFile f(inserted);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // Every inserted disk gets the same modification time, so the reader cannot tell disks
        // apart by time stamp.
        f.setFileTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6)), QFileDevice::FileModificationTime);
    };
    insert(last);
    // Wrong disks are offered first: the last one (its end record names
    // it), the second for the first (no entry starts where the directory
    // says), the first for the second (it starts with the span marker).
    QMap<int32_t, QList<int32_t>> offers{{1, {last, 2, 1}}, {2, {1, 2}}};
    QList<int32_t> prompts;
    TZipReader r;
    r.SetZipName(QStringLiteral("A:\\span.zip"));
    r.SetMultiMode(mmSpan);
    r.SetOnGetNextDisk([&](TObject *, int32_t NextDisk, QString &) {
        prompts << NextDisk;
        QList<int32_t> &queue = offers[NextDisk];
        insert(queue.isEmpty() ? NextDisk : queue.takeFirst());
    });
    ASSERT_TRUE(r.CheckDiskLabels());
    ASSERT_TRUE(r.ReadZip());
    ASSERT_EQ(r.Count(), 2);
    TMemoryStream outA, outB;
    EXPECT_EQ(r.UnZipToStream(&outA, QStringLiteral("a.bin")), 1);
    EXPECT_TRUE(outA.ToByteArray() == a);
    EXPECT_EQ(r.UnZipToStream(&outB, QStringLiteral("b.bin")), 1);
    EXPECT_TRUE(outB.ToByteArray() == b);
    // Disk 1 is asked for three times (last, 2, then 1), and disk 2 twice (1, then 2), before the
    // right disks are accepted.
    EXPECT_EQ(prompts.mid(0, 5), (QList<int32_t>{1, 1, 1, 2, 2}));
}

TEST_F(ZipSplitWrite, SplitCutsAPeerArchiveIntoPartsThePeerJoins)
{
    const QString source = Native(QStringLiteral("whole.zip"));
    QByteArray out;
    // Builds the source with Python's zipfile: a.bin is 30000 random bytes stored, dir/b.txt is
    // 'hello ' five thousand times (30000 bytes) deflated, and c.bin is 8000 random bytes. The
    // archive comment is "the set".
    const int rc = RunPeer(QStringLiteral("python3"),
                           {QStringLiteral("-c"),
                            QStringLiteral("import sys,zipfile,random\n"
                                           "r=random.Random(7)\n"
                                           "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                                           " z.writestr('a.bin',bytes(r.getrandbits(8) for _ in range(30000)))\n"
                                           " z.writestr('dir/b.txt',b'hello '*5000,compress_type=zipfile.ZIP_DEFLATED)\n"
                                           " z.writestr('c.bin',bytes(r.getrandbits(8) for _ in range(8000)))\n"
                                           " z.comment=b'the set'\n"),
                            source},
                           &out);
    if (rc == -1)
        GTEST_SKIP() << "python3 not installed";
    ASSERT_EQ(rc, 0) << out.constData();
    const QByteArray before = readFile(source);

    auto w = Writer(QStringLiteral("whole.zip"));
    std::vector<PartCall> calls;
    NameLikePeers(*w, calls);
    std::vector<std::pair<int32_t, uint32_t>> updates;
    w->SetOnFileUpdateInSplit([&](TObject *, int32_t i, uint32_t disk) { updates.push_back({i, disk}); });
    w->MultiZipInfo().SetBlockSize(12000);
    w->SetDestDir(Win(QStringLiteral("parts")));
    // With false, the source stays; the parts go to the destination folder under the names the
    // event gives them.
    ASSERT_TRUE(w->Split(false));

    const QStringList parts = QDir(Native(QStringLiteral("parts"))).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(parts, (QStringList{QStringLiteral("whole.z01"), QStringLiteral("whole.z02"),
                                  QStringLiteral("whole.z03"), QStringLiteral("whole.zip")}))
        << "every part in the destination folder";
    for (const QString &p : parts)
        EXPECT_LE(QFileInfo(Native(QStringLiteral("parts/") + p)).size(), 12000) << p.toStdString();
    // The first entry's data spans three parts: one call per part change.
    ASSERT_GE(updates.size(), 3u);
    EXPECT_EQ(updates[0], (std::pair<int32_t, uint32_t>{0, 0}));
    EXPECT_EQ(updates[1], (std::pair<int32_t, uint32_t>{0, 1}));
    EXPECT_EQ(updates[2], (std::pair<int32_t, uint32_t>{0, 2}));
    EXPECT_EQ(readFile(source), before) << "the source stays";
    EXPECT_EQ(w->Count(), 3);
    EXPECT_EQ(w->ZipName(), Win(QStringLiteral("whole.zip")));

    if (!PeerJoinAndTest(Native(QStringLiteral("parts/whole.zip"))))
        GTEST_SKIP() << "zip not installed";
    QByteArray text;
    RunPeer(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(z.comment.decode(), "
                            "len(z.read('dir/b.txt')))"),
             Native(QStringLiteral("joined.zip"))},
            &text);
    // The joined archive must keep the comment and inflate b.txt to all of its 30000 bytes.
    EXPECT_EQ(text.trimmed(), QByteArray("the set 30000"));

    // With true, the source archive is deleted and the writer is left without a name.
    ASSERT_TRUE(w->Split(true));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_TRUE(w->ZipName().isEmpty());
}

TEST_F(ZipSplitWrite, OurReaderReadsThePartsUnderTheDefaultNames)
{
    const QByteArray a = Noise(40000, 11);
    const QString file = Put(QStringLiteral("src/a.bin"), a);
    const QString small = Put(QStringLiteral("src/b.txt"), "bee");
    QDir().mkpath(Native(QStringLiteral("out")));
    auto w = Writer(QStringLiteral("out/set.zip"));
    // 40003 bytes at level 0 in 15000-byte parts needs at least three parts.
    w->MultiZipInfo().SetBlockSize(15000);
    w->SetMultiMode(mmBlocks);
    w->SetPackLevel(0);
    w->SetFilesList({file, small});
    ASSERT_EQ(w->Zip(0), 2);
    ASSERT_GE(w->NumDisks(), 3);

    TZipReader r;
    // No part-name event is set, so the reader finds the parts under the names the writer chose by
    // itself.
    r.SetZipName(w->ZipName());
    ASSERT_TRUE(r.ReadZip());
    ASSERT_EQ(r.Count(), 2);
    TMemoryStream out;
    EXPECT_EQ(r.UnZipToStream(&out, QStringLiteral("a.bin")), 1);
    EXPECT_EQ(out.ToByteArray(), a);
}
