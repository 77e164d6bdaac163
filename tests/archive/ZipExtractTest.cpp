#include "archive/BufferedFileStream.h"
#include "archive/Crc32.h"
#include "archive/ZipFileUtils.h"
#include "archive/ZipReader.h"
#include "archive/ZipUI.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

#include <limits>
#include <optional>
#include <ostream>

namespace {

using testsupport::fixture;
using testsupport::readFile;
using testsupport::writeFile;

using archivetest::Deflate;
using archivetest::Noise;
using archivetest::Peers;
using archivetest::PeerVerdict;
using archivetest::Tree;
using archivetest::WinPath;
QString ZipFixture(const char *name) { return fixture(QStringLiteral("zip/") + QLatin1String(name)); }

// The peer's extraction of an archive, or false when 7zz is missing.
bool PeerExtract(const QString &archive, const QString &dest)
{
    const QString sz = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sz.isEmpty())
        return false;
    QProcess p;
    p.start(sz, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-psecret"), QStringLiteral("-o") + dest,
                 archive});
    return p.waitForFinished(120000) && p.exitCode() == 0;
}

// A hand-built archive: stored or deflated entries, no encryption.
struct Entry {
    QByteArray name;
    QByteArray data;
    bool deflate = false;
    uint32_t dosTime = (41u << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 4u; // 2021-03-04 05:06:08
    // The uncompressed size the headers claim; 0: the data's own size.
    uint32_t declared = 0;
    // The offset the central header gives; -1: where the entry was written.
    int64_t at = -1;
    // An uncompressed size claimed in a zip64 field of both headers; 0: none.
    uint64_t declared64 = 0;
};

void Put16(QByteArray &b, uint32_t v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); }
void Put32(QByteArray &b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

QByteArray MakeZip(const QList<Entry> &entries)
{
    QByteArray body, central;
    for (const Entry &e : entries) {
        const QByteArray packed = e.deflate ? Deflate(e.data, -15) : e.data;
        const uint32_t crc = CalcCrc32(0, e.data.constData(), e.data.size());
        const uint32_t offset = uint32_t(body.size());
        // The fields both headers share, from the version needed to the name length.
        const auto common = [&](QByteArray &b) {
            Put16(b, 20);
            Put16(b, 0);
            Put16(b, e.deflate ? 8 : 0);
            Put32(b, e.dosTime);
            Put32(b, crc);
            Put32(b, uint32_t(packed.size()));
            Put32(b, e.declared64 != 0 ? 0xFFFFFFFFu : e.declared != 0 ? e.declared : uint32_t(e.data.size()));
            Put16(b, uint32_t(e.name.size()));
        };
        QByteArray extra;
        if (e.declared64 != 0) {
            Put16(extra, 0x0001);
            Put16(extra, 8);
            Put32(extra, uint32_t(e.declared64));
            Put32(extra, uint32_t(e.declared64 >> 32));
        }
        Put32(body, 0x04034B50);
        common(body);
        Put16(body, uint32_t(extra.size()));
        body += e.name + extra + packed;
        Put32(central, 0x02014B50);
        Put16(central, 20);
        common(central);
        Put16(central, uint32_t(extra.size()));
        for (int k = 0; k < 3; ++k)
            Put16(central, 0);
        Put32(central, e.name.endsWith('/') ? 0x10 : 0x20);
        Put32(central, e.at >= 0 ? uint32_t(e.at) : offset);
        central += e.name + extra;
    }
    QByteArray out = body + central;
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, uint32_t(entries.size()));
    Put16(out, uint32_t(entries.size()));
    Put32(out, uint32_t(central.size()));
    Put32(out, uint32_t(body.size()));
    Put16(out, 0);
    return out;
}

// What a run reported, event by event.
struct Events {
    QStringList ended;
    QList<QPair<TSkipReason, QString>> skipped;
    // The reason text and code of each skip, as "text (code)".
    QStringList skipReasons;
    QList<int32_t> badPassword;
    QList<int32_t> badCrc;
    QList<int32_t> totalPercent;

    void Attach(TZipReader &zip)
    {
        zip.SetOnEndUnZip([this](TObject *, int32_t, const QString &name) { ended.append(name); });
        zip.SetOnSkippingFile([this](TObject *, TSkipReason why, const QString &name, const QString &text,
                                     uint32_t code, int32_t, bool &) {
            skipped.append({why, name});
            skipReasons.append(text + QStringLiteral(" (") + QString::number(code) + QLatin1Char(')'));
        });
        zip.SetOnBadCRC([this](TObject *, uint32_t, uint32_t, int32_t i) { badCrc.append(i); });
        zip.SetOnTotalPercentDone([this](TObject *, int32_t p) { totalPercent.append(p); });
    }
};

class ZipExtract : public ::testing::Test
{
protected:
    QString Dest() const { return tmp.filePath(QStringLiteral("out")); }
    QString Write(const QString &name, const QByteArray &bytes)
    {
        const QString path = tmp.filePath(name);
        writeFile(path, bytes);
        return path;
    }
    // An archive of the given entries, read and ready.
    void Open(TZipReader &zip, const QList<Entry> &entries)
    {
        zip.SetZipName(WinPath(Write(QStringLiteral("made.zip"), MakeZip(entries))));
        ASSERT_TRUE(zip.ReadZip());
    }
    testsupport::TempDir tmp;
};

// --- peers' archives ----------------------------------------------------------

TEST_F(ZipExtract, EveryPeerArchiveExtractsAsThePeerExtractsIt)
{
    const char *names[] = {"infozip_comments.zip", "infozip_encrypted.zip", "infozip_encrypted_comment.zip",
                           "infozip_utf8_unflagged.zip", "sevenzip_aes128.zip", "sevenzip_aes192.zip",
                           "sevenzip_aes256.zip", "python_zip64.zip", "python_utf8.zip", "sfx.exe"};
    for (const char *n : names) {
        const QString mine = tmp.filePath(QStringLiteral("mine_") + QLatin1String(n));
        const QString peer = tmp.filePath(QStringLiteral("peer_") + QLatin1String(n));
        if (!PeerExtract(ZipFixture(n), peer))
            GTEST_SKIP() << "7zz not available";
        TZipReader zip;
        Events ev;
        ev.Attach(zip);
        zip.SetZipName(WinPath(ZipFixture(n)));
        zip.SetDestDir(WinPath(mine));
        zip.SetRecreateDirs(true);
        zip.SetDoAll(true);
        zip.SetPassword("secret");
        const int32_t done = zip.UnZip();
        EXPECT_EQ(done, zip.Count()) << n;
        EXPECT_TRUE(ev.skipped.isEmpty() && ev.badCrc.isEmpty()) << n;
        EXPECT_EQ(Tree(mine), Tree(peer)) << n;
        EXPECT_TRUE(zip.CheckArchive()) << n;
    }
}

TEST_F(ZipExtract, RepairedDirectoryExtracts)
{
    // The peer refuses this one; its entries hold their names three times.
    TZipReader zip;
    zip.SetZipName(WinPath(ZipFixture("bad_extra_length.zip")));
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    EXPECT_EQ(zip.UnZip(), 3);
    // Read, but not as written: the archive is damaged and never tests good.
    EXPECT_TRUE(zip.ImproperZip());
    EXPECT_TRUE(zip.DamagedZip());
    EXPECT_FALSE(zip.CheckArchive());
    const QMap<QString, QByteArray> expected{{"one.txt", "one.txtone.txtone.txt"},
                                             {"two.txt", "two.txttwo.txttwo.txt"},
                                             {"three.txt", "three.txtthree.txtthree.txt"}};
    EXPECT_EQ(Tree(Dest()), expected);
}

TEST_F(ZipExtract, EarlyMethodsDecodeToTheSampleText)
{
    QByteArray sample;
    {
        QProcess p;
        p.start(QStandardPaths::findExecutable(QStringLiteral("python3")),
                {fixture(QStringLiteral("zip/legacyfixtures.py")), QStringLiteral("data")});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            GTEST_SKIP() << "python3 not available";
        sample = p.readAllStandardOutput();
    }
    const char *names[] = {"legacy_shrink.zip",   "legacy_reduce1.zip",  "legacy_reduce2.zip",
                           "legacy_reduce3.zip",  "legacy_reduce4.zip",  "legacy_implode0.zip",
                           "legacy_implode2.zip", "legacy_implode4.zip", "legacy_implode6.zip"};
    for (const char *n : names) {
        TZipReader zip;
        zip.SetZipName(WinPath(ZipFixture(n)));
        EXPECT_TRUE(zip.CheckArchive()) << n;
        TMemoryStream out;
        EXPECT_EQ(zip.UnZipToStream(&out, QStringLiteral("sample.txt")), 1) << n;
        EXPECT_TRUE(out.ToByteArray() == sample) << n;
        TMemoryStream tiny;
        EXPECT_EQ(zip.UnZipToStream(&tiny, QStringLiteral("tiny.txt")), 1) << n;
        EXPECT_EQ(tiny.ToByteArray(), QByteArray("tiny")) << n;
    }
}

TEST_F(ZipExtract, WrongPasswordsAreSkippedOrReplacedByTheHandler)
{
    for (const char *n : {"infozip_encrypted.zip", "sevenzip_aes256.zip"}) {
        for (const QByteArray &answer : {QByteArray("secret"), QByteArray("wrong")}) {
            TZipReader zip;
            Events ev;
            ev.Attach(zip);
            int asked = 0;
            zip.SetOnBadPassword([&](TObject *, int32_t, QByteArray &pw) {
                ++asked;
                pw = answer;
            });
            zip.SetZipName(WinPath(ZipFixture(n)));
            const QString dest = tmp.filePath(QLatin1String(n) + QLatin1Char('_') + QString::fromLatin1(answer));
            zip.SetDestDir(WinPath(dest));
            zip.SetFilesList({QStringLiteral("readme.txt")});
            zip.SetPassword("wrong");
            const int32_t done = zip.UnZip();
            if (answer == "secret") {
                EXPECT_EQ(done, 1) << n;
                EXPECT_EQ(asked, 1) << n;
                EXPECT_EQ(readFile(dest + QStringLiteral("/readme.txt")), QByteArray("Read me first.\n").repeated(20));
                EXPECT_EQ(zip.Password(), QByteArray("secret"));
            } else {
                EXPECT_EQ(done, 0) << n;
                ASSERT_EQ(ev.skipped.size(), 1) << n;
                EXPECT_EQ(ev.skipped[0].first, srBadPassword);
                EXPECT_EQ(ev.skipped[0].second, QStringLiteral("readme.txt"));
                EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/readme.txt")));
            }
        }
    }
}

TEST_F(ZipExtract, StoredEncryptedDataIsDecryptedOnceWhateverTheOrderSetting)
{
    const QString zipTool = QStandardPaths::findExecutable(QStringLiteral("zip"));
    if (zipTool.isEmpty())
        GTEST_SKIP() << "zip not available";
    const QByteArray text = QByteArray("stored and encrypted\n").repeated(100);
    Write(QStringLiteral("plain.txt"), text);
    QProcess p;
    p.setWorkingDirectory(tmp.path());
    p.start(zipTool, {QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-P"), QStringLiteral("secret"),
                      QStringLiteral("s.zip"), QStringLiteral("plain.txt")});
    ASSERT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0);
    for (bool before : {false, true}) {
        for (bool handler : {false, true}) {
            TZipReader zip;
            zip.SetZipName(WinPath(tmp.filePath(QStringLiteral("s.zip"))));
            zip.SetPassword("secret");
            zip.SetEncryptBeforeCompress(before);
            // A handler in place of the built-in decryption, doing the same
            // with the keys the header check left.
            int64_t handled = 0;
            if (handler)
                zip.SetOnDecrypt([&](TObject *, uint8_t *buf, int32_t n, const QByteArray &pw) {
                    EXPECT_EQ(pw, QByteArray("secret"));
                    handled += n;
                    zip.decrypt_buff(buf, n);
                });
            TMemoryStream out;
            EXPECT_EQ(zip.UnZipToStream(&out, QStringLiteral("plain.txt")), 1) << before << handler;
            EXPECT_EQ(out.ToByteArray(), text) << before << handler;
            EXPECT_EQ(handled, handler ? text.size() : 0);
        }
    }
}

TEST_F(ZipExtract, ClassicHeaderCheckByteTellsTheRightPassword)
{
    TZipReader zip;
    zip.SetZipName(WinPath(ZipFixture("infozip_encrypted.zip")));
    ASSERT_TRUE(zip.ReadZip());
    const int32_t i = 0;
    ASSERT_EQ(zip.Filename(i), QStringLiteral("readme.txt"));
    const DecryptHeaderType dh = zip.DecryptHeader(i);
    TZipHeaderInfo *e = zip.Entry(i);
    const uint8_t check = e->HasDescriptor() ? uint8_t(e->last_mod_file_date_time() >> 8) : uint8_t(e->crc32() >> 24);
    EXPECT_EQ(zip.DecryptHeaderByte("secret", dh), check);
    EXPECT_EQ(zip.DecryptHeader(1), DecryptHeaderType{}); // the folder entry has none
}

TEST_F(ZipExtract, DamagedDataIsReportedAndItsFileDeleted)
{
    // AES: one flipped byte of the data breaks the authentication code.
    QByteArray aes = readFile(ZipFixture("sevenzip_aes128.zip"));
    {
        TZipReader probe;
        probe.SetZipName(WinPath(ZipFixture("sevenzip_aes128.zip")));
        ASSERT_TRUE(probe.ReadZip());
        TZipHeaderInfo *e = probe.Entry(4); // readme.txt: its last byte is the code's
        ASSERT_EQ(e->filename(), QStringLiteral("readme.txt"));
        const int at = int(e->relative_offset());
        const auto word = [&](int k) { return int(uint8_t(aes[at + k])) | int(uint8_t(aes[at + k + 1])) << 8; };
        aes[at + 30 + word(26) + word(28) + int(e->compressed_size()) - 1] ^= 0x40;
    }
    // Stored, unencrypted: a flipped byte breaks the CRC.
    QByteArray plain = MakeZip({{"a.txt", "alpha alpha alpha"}});
    plain[30 + 5 + 3] ^= 0x01;
    struct Case {
        QByteArray archive;
        bool encrypted;
    } cases[] = {{aes, true}, {plain, false}};
    for (const Case &c : cases) {
        testsupport::TempDir dir;
        TZipReader zip;
        Events ev;
        ev.Attach(zip);
        int asked = 0;
        zip.SetOnBadPassword([&](TObject *, int32_t, QByteArray &) { ++asked; });
        zip.SetZipName(WinPath(dir.filePath(QStringLiteral("d.zip"))));
        writeFile(dir.filePath(QStringLiteral("d.zip")), c.archive);
        zip.SetDestDir(WinPath(dir.filePath(QStringLiteral("out"))));
        zip.SetPassword("secret");
        zip.SetFilesList({c.encrypted ? QStringLiteral("readme.txt") : QStringLiteral("a.txt")});
        zip.SetRecreateDirs(true);
        EXPECT_EQ(zip.UnZip(), 0);
        EXPECT_EQ(asked, c.encrypted ? 1 : 0);
        EXPECT_EQ(ev.badCrc.size(), c.encrypted ? 0 : 1);
        EXPECT_TRUE(Tree(dir.filePath(QStringLiteral("out"))).isEmpty());
    }
}

TEST_F(ZipExtract, TruncatedStoredEntryFailsAloneAndLeavesNoFile)
{
    const QByteArray full = MakeZip({{"big.bin", QByteArray(5000, 'x')}});
    TMemoryStream s;
    s.WriteBuffer(full.constData(), full.size());
    TZipReader zip;
    zip.SetArchiveStream(&s);
    ASSERT_TRUE(zip.ReadZip());
    // The directory was read; now the data stops 100 bytes in.
    s.SetSize(30 + 7 + 100);
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    int completed = -1;
    zip.SetOnUnZipComplete([&](TObject *, int32_t n) { completed = n; });
    Events ev;
    ev.Attach(zip);
    EXPECT_EQ(zip.UnZip(), 0);
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(ev.skipReasons, QStringList{QStringLiteral("Premature end of file reached (13)")});
    EXPECT_FALSE(QFile::exists(Dest() + QStringLiteral("/big.bin")));
    EXPECT_FALSE(zip.Busy());
}

TEST_F(ZipExtract, AFullDiskEndsTheRunAndLeavesNoFile)
{
    class FullDisk : public TBufferedFileCalls
    {
    public:
        int32_t Write(int, const void *, int32_t, uint32_t &Error) override
        {
            Error = win::ERROR_DISK_FULL;
            return -1;
        }
    };
    TZipReader zip;
    Open(zip, {{"a.txt", QByteArray(70000, 'a'), true}});
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    SetBufferedFileCalls(std::make_shared<FullDisk>());
    struct Back {
        ~Back() { SetBufferedFileCalls(nullptr); }
    } back;
    // The error names the file and the system's reason.
    QString error;
    try {
        zip.UnZip();
    } catch (const ECantWriteUCF &e) {
        error = e.Message();
    }
    EXPECT_EQ(error, QStringLiteral("Cant write uncompressed file: %1\\a.txt (%2)")
                         .arg(WinPath(Dest()), win::SystemErrorText(win::ERROR_DISK_FULL).trimmed()));
    EXPECT_TRUE(Tree(Dest()).isEmpty());
}

TEST_F(ZipExtract, DataLongerOrShorterThanDeclaredIsBad)
{
    // The central and local sizes claim 10 bytes more or fewer than the
    // stored data decodes to.
    for (int delta : {-10, 10}) {
        QByteArray z = MakeZip({{"x.txt", QByteArray(100, 'q'), true}});
        const int local = 22, central = z.indexOf(QByteArray("PK\x01\x02", 4)) + 24;
        for (int at : {local, central}) {
            const uint32_t v = uint8_t(z[at]) | uint8_t(z[at + 1]) << 8;
            z[at] = char((v + uint32_t(delta)) & 0xFF);
            z[at + 1] = char(((v + uint32_t(delta)) >> 8) & 0xFF);
        }
        TZipReader zip;
        TMemoryStream s;
        s.WriteBuffer(z.constData(), z.size());
        zip.SetArchiveStream(&s);
        ASSERT_TRUE(zip.ReadZip());
        Events ev;
        ev.Attach(zip);
        EXPECT_FALSE(zip.CheckArchive()) << delta;
        // Not a checksum fault: the reason is the size.
        EXPECT_TRUE(ev.badCrc.isEmpty()) << delta;
        const QString reason = delta > 0 ? QStringLiteral("The data ends before its declared size (13)")
                                         : QStringLiteral("File is larger than uncompressed size! (13)");
        EXPECT_EQ(ev.skipReasons, QStringList{reason}) << delta;
        EXPECT_EQ(zip.Entry(0)->FileIsOK(), 2);
    }
}

TEST_F(ZipExtract, SplitPartsExtractAcrossTheirBoundaries)
{
    const QString py = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QProcess gen;
    gen.start(py, {fixture(QStringLiteral("zip/zipfixtures.py")), QStringLiteral("split"), tmp.path()});
    if (py.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty() || !gen.waitForFinished(300000)
        || gen.exitCode() != 0 || !PeerExtract(tmp.filePath(QStringLiteral("joined.zip")), tmp.filePath(QStringLiteral("peer"))))
        GTEST_SKIP() << "python3, zip or 7zz not available";
    TZipReader zip;
    zip.SetZipName(WinPath(tmp.filePath(QStringLiteral("split.zip"))));
    zip.SetOnFileNameForSplitPart([](TObject *, QString &FName, int32_t PartNum, TSplitPartType type) {
        FName += type == spLast ? QStringLiteral(".zip") : QString::asprintf(".z%02d", PartNum);
    });
    zip.SetDestDir(WinPath(Dest()));
    zip.SetRecreateDirs(true);
    zip.SetDoAll(true);
    Events ev;
    ev.Attach(zip);
    EXPECT_EQ(zip.UnZip(), 1502);
    EXPECT_TRUE(ev.badCrc.isEmpty());
    EXPECT_TRUE(Tree(Dest()) == Tree(tmp.filePath(QStringLiteral("peer"))));
}

TEST_F(ZipExtract, CancelFromThePumpEndsTheRunAndReportsTheCount)
{
    class PumpUI : public IZipUI
    {
    public:
        bool PumpMessages() override
        {
            if (onPump)
                onPump();
            return false;
        }
        std::function<void()> onPump;
    } ui;
    IZipUI *old = SetZipUI(&ui);
    struct Back {
        IZipUI *old;
        ~Back() { SetZipUI(old); }
    } back{old};

    TZipReader zip;
    Open(zip, {{"a.txt", "a"}, {"b.txt", QByteArray(200000, 'b')}, {"c.txt", "c"}});
    int ended = 0;
    int completed = -1;
    zip.SetOnEndUnZip([&](TObject *, int32_t, const QString &) {
        if (++ended == 1)
            ui.onPump = [&] { zip.CancelTheOperation(); };
    });
    zip.SetOnUnZipComplete([&](TObject *, int32_t n) { completed = n; });
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    try {
        zip.UnZip();
        FAIL() << "expected EUserCanceled";
    } catch (const EUserCanceled &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User Aborted Operation"));
    }
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(Tree(Dest()).keys(), QStringList{QStringLiteral("a.txt")});
    // The next run starts clean.
    ui.onPump = nullptr;
    zip.SetDoAll(true);
    zip.SetOverwriteMode(TUZOverwriteMode::Always);
    EXPECT_EQ(zip.UnZip(), 3);
}

TEST_F(ZipExtract, UnknownMethodShowsItsBoxAndFailsTheEntry)
{
    QByteArray z = MakeZip({{"m.bin", "payload"}});
    // Method 12 in the local and the central header.
    z[8] = 12;
    z[z.indexOf(QByteArray("PK\x01\x02", 4)) + 10] = 12;
    TZipReader zip;
    TMemoryStream s;
    s.WriteBuffer(z.constData(), z.size());
    zip.SetArchiveStream(&s);
    ASSERT_TRUE(zip.ReadZip());
    Events ev;
    ev.Attach(zip);
    QStringList boxes;
    zip.SetOnHandleMessage([&](TObject *, int32_t id, const QString &text, const QString &caption, uint32_t flags,
                               int32_t &ret) {
        boxes << QString::number(id) + QLatin1Char(' ') + text + QLatin1Char('|') + caption + QLatin1Char('|')
                + QString::number(flags);
        ret = zipui::IDOK;
    });
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    EXPECT_EQ(zip.UnZip(), 0);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("197 Unknown Compression Method 12: m.bin|Zip Error|0")});
    EXPECT_TRUE(ev.badCrc.isEmpty());
    EXPECT_EQ(ev.skipReasons, QStringList{QStringLiteral("Unknown Compression Method 12 (13)")});
    EXPECT_FALSE(QFile::exists(Dest() + QStringLiteral("/m.bin")));
    // A test shows no box, and still names the reason.
    boxes.clear();
    EXPECT_FALSE(zip.FileIsOK(0));
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_EQ(ev.skipReasons.size(), 2);
    EXPECT_EQ(ev.skipReasons.value(1), QStringLiteral("Unknown Compression Method 12 (13)"));
}

TEST_F(ZipExtract, SelectedEntriesAndSingleEntries)
{
    TZipReader zip;
    Open(zip, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    zip.SetDestDir(WinPath(Dest()));
    zip.SetSelected(0, true);
    zip.SetSelected(2, true);
    EXPECT_EQ(zip.UnZipSelected(), 2);
    EXPECT_EQ(zip.NumSelected(), 0);
    EXPECT_EQ(Tree(Dest()).keys(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));
    // By index, with the archive not open: it is opened for the call.
    EXPECT_TRUE(zip.UnZipFileByIndex(1));
    EXPECT_EQ(Tree(Dest()).size(), 3);
    EXPECT_THROW(zip.UnZipFileByIndex(3), EListError);
    EXPECT_FALSE(zip.Busy());
    // Test results stay on the entries until reset.
    EXPECT_TRUE(zip.FileIsOK(1));
    EXPECT_EQ(zip.Entry(1)->FileIsOK(), 1);
    zip.ResetFileIsOK(1);
    EXPECT_EQ(zip.Entry(1)->FileIsOK(), 0);
}

TEST_F(ZipExtract, DamagedArchivesFailCleanly)
{
    // Bytes flipped all over archives of every method: each test either
    // passes, fails or raises one of the engine's errors.
    const char *names[] = {"legacy_shrink.zip",   "legacy_reduce3.zip", "legacy_implode6.zip",
                           "legacy_implode0.zip", "sevenzip_aes128.zip", "infozip_encrypted.zip",
                           "python_zip64.zip"};
    uint32_t seed = 1;
    for (const char *n : names) {
        const QByteArray original = readFile(ZipFixture(n));
        for (int round = 0; round < 40; ++round) {
            QByteArray damaged = original;
            for (int k = 0; k < 1 + round % 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                damaged[int((seed >> 8) % uint32_t(damaged.size()))] ^= char(1 + (seed >> 20) % 255);
            }
            TMemoryStream s;
            s.WriteBuffer(damaged.constData(), damaged.size());
            TZipReader zip;
            zip.SetArchiveStream(&s);
            zip.SetPassword("secret");
            zip.SetIncompleteZipMode(izAssumeBad);
            zip.SetOnBadPassword([](TObject *, int32_t, QByteArray &) {});
            try {
                if (zip.ReadZip())
                    zip.CheckArchive();
            } catch (const Exception &) { // the expected way for much of this damage
            }
            EXPECT_FALSE(zip.Busy()) << n;
        }
    }
}

// --- damaged archives, as the peers read them ----------------------------------

// The archive with a comment after its end record.
QByteArray WithComment(QByteArray zip, const QByteArray &comment)
{
    zip.chop(2);
    Put16(zip, uint32_t(comment.size()));
    return zip + comment;
}

TEST_F(ZipExtract, DamagedArchivesAreReadAsThePeersReadThemAndNeverTestGood)
{
    const QByteArray base = MakeZip({{"a.txt", QByteArray("alpha ").repeated(100), true},
                                     {"b.txt", QByteArray("beta ").repeated(50), true}});
    // An end record declaring one entry, its directory where the real one is.
    QByteArray forged = base.right(22);
    forged[8] = forged[10] = 1;
    QList<Entry> big;
    for (int k = 0; k < 20; ++k)
        big.append({QByteArray("f") + QByteArray::number(k).rightJustified(2, '0') + ".bin", Noise(15000, uint32_t(k))});
    QList<Entry> shared;
    for (int k = 0; k < 200; ++k)
        shared.append({"a.txt", "shared bytes", false, Entry().dosTime, 0, 0});
    const QByteArray sharedZip = MakeZip(shared);

    const struct {
        const char *what;
        QByteArray archive;
        TIncompleteZipMode mode;
        int count; // -1: refused as a bad archive
        bool improper;
        bool damaged;
        bool good; // CheckArchive
        QByteArray comment;
        PeerVerdict peers;
    } rows[] = {
        {"as written", base, izAssumeMulti, 2, false, false, true, {}, {0, 0, "ok"}},
        {"one zero byte after the end", base + QByteArray(1, '\0'), izAssumeMulti, 2, true, false, true, {}, {0, 0, "ok"}},
        {"text after the end", base + QByteArray(300, 'j'), izAssumeMulti, 2, true, false, true, {}, {0, 0, "ok"}},
        {"text after a comment", WithComment(base, "kept") + "junk", izAssumeMulti, 2, true, false, true, "kept",
         {0, 0, "ok"}},
        {"a record forged in the comment, text after", WithComment(base, "before " + forged + " after") + "junk",
         izAssumeMulti, 2, true, false, true, "before " + forged + " after", {3, 0, "raise"}},
        {"a zip64 archive, text after", readFile(ZipFixture("python_zip64.zip")) + "junk", izAssumeMulti, 3, true,
         false, true, {}, {0, 0, "ok"}},
        {"an empty archive with zeros after", MakeZip({}) + QByteArray(5, '\0'), izAssumeMulti, 0, true, false, true,
         {}, {1, 0, "ok"}},
        {"the start missing", MakeZip(big).right(20000), izAssumeMulti, 1, true, true, false, {}, {12, 2, "raise"}},
        {"the end record cut off", base.chopped(22), izAssumeBad, 2, true, true, false, {}, {9, 2, "raise"}},
        {"200 central headers of one local header", sharedZip, izAssumeMulti, -1, false, false, false, {},
         {12, 0, "ok"}},
        {"the same without its end record", sharedZip.chopped(22), izAssumeBad, -1, false, false, false, {},
         {9, 2, "raise"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("d.zip"));
        writeFile(path, r.archive);
        if (const auto peers = Peers(path)) {
            EXPECT_EQ(*peers, r.peers);
        }
        TZipReader zip;
        zip.SetIncompleteZipMode(r.mode);
        zip.SetZipName(WinPath(path));
        if (r.count < 0) {
            EXPECT_THROW(zip.ReadZip(), EBadZipFile);
            EXPECT_EQ(zip.Count(), 0);
            zip.SetZipName(WinPath(path));
            EXPECT_THROW(zip.CheckArchive(), EBadZipFile);
            continue;
        }
        ASSERT_TRUE(zip.ReadZip());
        EXPECT_EQ(zip.Count(), r.count);
        EXPECT_EQ(zip.ImproperZip(), r.improper);
        EXPECT_EQ(zip.DamagedZip(), r.damaged);
        EXPECT_EQ(zip.ZipComment(), r.comment);
        EXPECT_EQ(zip.CheckArchive(), r.good);
        // What was found is extracted, and the list, read once, still says
        // what it is after the run.
        zip.SetDestDir(WinPath(dir.filePath(QStringLiteral("out"))));
        zip.SetDoAll(true);
        EXPECT_EQ(zip.UnZip(), r.count);
        EXPECT_EQ(Tree(dir.filePath(QStringLiteral("out"))).size(), r.count);
        EXPECT_EQ(zip.ImproperZip(), r.improper);
        EXPECT_EQ(zip.DamagedZip(), r.damaged);
    }
}

TEST_F(ZipExtract, AnEntryThatDoesNotInflateFailsAloneAndTheRunGoesOn)
{
    QByteArray z = MakeZip({{"a.txt", QByteArray("first ").repeated(300), true},
                            {"b.txt", QByteArray("second ").repeated(300), true},
                            {"c.txt", QByteArray("third ").repeated(300), true}});
    // b.txt's data starts with a block of the reserved type.
    const qsizetype at = z.indexOf("b.txt") + 5;
    z[at] = char(z[at] | 0x06);
    const QString path = Write(QStringLiteral("inflate.zip"), z);
    if (const auto peers = Peers(path)) {
        EXPECT_EQ(*peers, (PeerVerdict{2, 2, "raise"}));
    }
    TZipReader zip;
    Events ev;
    ev.Attach(zip);
    zip.SetZipName(WinPath(path));
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    EXPECT_EQ(zip.UnZip(), 2);
    EXPECT_EQ(ev.badCrc, QList<int32_t>{1});
    EXPECT_EQ(Tree(Dest()).keys(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("c.txt")}));

    EXPECT_FALSE(zip.CheckArchive());
    EXPECT_TRUE(zip.FileIsOK(0));
    EXPECT_FALSE(zip.FileIsOK(1));
    EXPECT_TRUE(zip.FileIsOK(2));

    // Into a stream or memory the failed entry leaves nothing.
    TMemoryStream s;
    EXPECT_EQ(zip.UnZipToStream(&s, QStringLiteral("b.txt")), 0);
    EXPECT_EQ(s.Size(), 0);
    uint8_t *block = nullptr;
    EXPECT_EQ(zip.UnZipToBuffer(block, QStringLiteral("b.txt")), 0);
    EXPECT_EQ(block, nullptr);
}

TEST_F(ZipExtract, ControlCharactersOfNamesBecomeUnderscoresOnTheDisk)
{
    const struct {
        QByteArray name;
        QString lands;
    } cases[] = {
        {"esc\x1b[31mred.txt", QStringLiteral("esc_[31mred.txt")},
        {"bell\x07.txt", QStringLiteral("bell_.txt")},
        {"line\nbreak.txt", QStringLiteral("line_break.txt")},
        {"cr\r.txt", QStringLiteral("cr_.txt")},
        {"tab\t.txt", QStringLiteral("tab_.txt")},
        {"del\x7f.txt", QStringLiteral("del_.txt")},
        {"dir\x01/in.txt", QStringLiteral("dir_/in.txt")},
        {"plain.txt", QStringLiteral("plain.txt")},
    };
    QList<Entry> entries;
    QStringList expected;
    for (const auto &c : cases) {
        entries.append({c.name, c.name});
        expected.append(c.lands);
    }
    expected.sort();
    const QString path = Write(QStringLiteral("names.zip"), MakeZip(entries));
    if (const auto peers = Peers(path)) {
        EXPECT_EQ(*peers, PeerVerdict{});
    }
    TZipReader zip;
    QStringList started;
    zip.SetOnStartUnZip([&](TObject *, int32_t, QString &FName, bool &) { started.append(FName); });
    zip.SetZipName(WinPath(path));
    zip.SetDestDir(WinPath(Dest()));
    zip.SetRecreateDirs(true);
    zip.SetDoAll(true);
    EXPECT_EQ(zip.UnZip(), int32_t(std::size(cases)));
    const QMap<QString, QByteArray> tree = Tree(Dest());
    EXPECT_EQ(tree.keys(), expected);
    EXPECT_EQ(tree.value(QStringLiteral("line_break.txt")), QByteArray("line\nbreak.txt"));
    for (const QString &name : started)
        EXPECT_FALSE(std::any_of(name.begin(), name.end(), [](QChar c) { return c < QChar(0x20) || c == QChar(0x7F); }))
            << name.toStdString();
}

// --- choosing entries and their destinations ----------------------------------

TEST_F(ZipExtract, EveryFilesListLineIsTriedAgainstEveryEntry)
{
    const QList<Entry> ordered{{"a.txt", "A"}, {"b.txt", "B"}, {"c.dat", "C"}, {"d.txt", "D"}};
    const QList<Entry> reversed{{"d.txt", "D"}, {"c.dat", "C"}, {"b.txt", "B"}, {"a.txt", "A"}};
    struct Case {
        QList<Entry> entries;
        QStringList list;
        QStringList extracted;
    } cases[] = {
        {ordered, {QStringLiteral("*.txt")}, {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("d.txt")}},
        {ordered, {QStringLiteral("d.txt"), QStringLiteral("A.TXT")}, {QStringLiteral("a.txt"), QStringLiteral("d.txt")}},
        {ordered, {QStringLiteral("b.txt"), QStringLiteral("c.dat")}, {QStringLiteral("b.txt"), QStringLiteral("c.dat")}},
        {ordered, {QStringLiteral("c.dat"), QStringLiteral("b.txt")}, {QStringLiteral("b.txt"), QStringLiteral("c.dat")}},
        // The archive's order does not matter.
        {reversed, {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, {QStringLiteral("a.txt"), QStringLiteral("b.txt")}},
        {reversed, {QStringLiteral("*.txt"), QStringLiteral("c.*")},
         {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.dat"), QStringLiteral("d.txt")}},
    };
    for (const Case &c : cases) {
        testsupport::TempDir dir;
        TZipReader zip;
        Open(zip, c.entries);
        zip.SetDestDir(WinPath(dir.path()));
        zip.SetFilesList(c.list);
        EXPECT_EQ(zip.UnZip(), c.extracted.size()) << c.list.join(',').toStdString();
        QStringList got = Tree(dir.path()).keys();
        EXPECT_EQ(got, c.extracted) << c.list.join(',').toStdString();
        EXPECT_TRUE(zip.FilesList().isEmpty());
    }
}

class DestPathProbe : public TZipReader
{
public:
    using TZipReader::GetDestPath;
};

TEST_F(ZipExtract, DestinationFolderOfAnEntry)
{
    struct Case {
        QString dest;
        bool recreate;
        QString folder;
        QString root;
        QString expected;
    } cases[] = {
        {"D:\\out", true, "C:\\data\\", "", "D:\\out\\data\\"},
        {"D:\\out", true, "\\data\\", "", "D:\\out\\data\\"},
        {"D:\\out", true, "data\\sub\\", "", "D:\\out\\data\\sub\\"},
        {"D:\\out", false, "data\\sub\\", "", "D:\\out\\"},
        {"D:\\out", true, "", "", "D:\\out\\"},
        {"", true, "C:\\data\\", "", "C:\\data\\"},
        {"D:\\out", true, "C:\\Data\\sub\\", "c:\\data", "D:\\out\\sub\\"},
        // A drive without a delimiter is still cut off at the destination.
        {"D:\\out", true, "C:..\\", "", "D:\\out\\..\\"},
        {"D:\\out", true, "C:foo\\", "", "D:\\out\\foo\\"},
        {"D:\\out", true, "\\\\server\\share\\", "", "D:\\out\\server\\share\\"},
    };
    for (const Case &c : cases) {
        DestPathProbe zip;
        zip.SetDestDir(c.dest);
        zip.SetRecreateDirs(c.recreate);
        zip.SetRootDir(c.root);
        TZipHeaderInfo e;
        e.SetPathAndFile(c.folder, QStringLiteral("f.txt"));
        EXPECT_EQ(zip.GetDestPath(e), c.expected) << c.folder.toStdString();
    }
}

TEST_F(ZipExtract, NamesThatClimbOutOfTheDestinationAreSkipped)
{
    // Each stored name with where it lands below the destination; empty
    // when it would land outside and must be skipped.
    const struct {
        QByteArray name;
        QString lands;
    } cases[] = {
        {"../evil.txt", {}},
        {"ok/../../evil2.txt", {}},
        {"C:..\\x", {}},
        {"C:../x", {}},
        {"C:foo\\x", QStringLiteral("out/foo/x")},
        {"c:x", QStringLiteral("out/c:x")},
        {"\\\\server\\share\\x", QStringLiteral("out/server/share/x")},
        {"/abs/x", QStringLiteral("out/abs/x")},
        {"ok/../fine.txt", QStringLiteral("out/fine.txt")},
        {"good.txt", QStringLiteral("out/good.txt")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        testsupport::TempDir root;
        QDir(root.path()).mkpath(QStringLiteral("out"));
        TZipReader zip;
        const QString archive = root.filePath(QStringLiteral("made.zip"));
        writeFile(archive, MakeZip({{c.name, "evil"}}));
        zip.SetZipName(WinPath(archive));
        ASSERT_TRUE(zip.ReadZip());
        Events ev;
        ev.Attach(zip);
        zip.SetDestDir(WinPath(root.filePath(QStringLiteral("out"))));
        zip.SetRecreateDirs(true);
        zip.SetDoAll(true);
        const QStringList expected = c.lands.isEmpty() ? QStringList{QStringLiteral("made.zip")}
                                                       : QStringList{c.lands, QStringLiteral("made.zip")};
        EXPECT_EQ(zip.UnZip(), c.lands.isEmpty() ? 0 : 1);
        QStringList got = Tree(root.path()).keys();
        got.sort();
        QStringList want = expected;
        want.sort();
        EXPECT_EQ(got, want);
        ASSERT_EQ(ev.skipped.size(), c.lands.isEmpty() ? 1 : 0);
        if (c.lands.isEmpty()) {
            EXPECT_EQ(ev.skipped.front().first, srCreateError);
        }
        // Nothing beside the destination either.
        EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral("made.zip"), QStringLiteral("out")}));
    }
}

TEST_F(ZipExtract, FolderEntriesAreCountedWithDoAll)
{
    TZipReader zip;
    Open(zip, {{"dir/", ""}, {"dir/f.txt", "f"}});
    Events ev;
    ev.Attach(zip);
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    EXPECT_EQ(zip.UnZip(), 2);
    EXPECT_EQ(ev.ended.size(), 2);
    EXPECT_EQ(Tree(Dest()).keys(), QStringList{QStringLiteral("f.txt")});
}

// --- existing files -----------------------------------------------------------

TEST_F(ZipExtract, OverwriteModes)
{
    const Entry entry{"f.txt", "new"};
    const QDateTime entryTime(QDate(2021, 3, 4), QTime(5, 6, 8));
    struct Case {
        TUZOverwriteMode mode;
        int fileSecondsFromEntry;
        int32_t boxAnswer;
        bool overwritten;
    } cases[] = {
        {TUZOverwriteMode::Always, 0, 0, true},
        {TUZOverwriteMode::Never, -100, 0, false},
        {TUZOverwriteMode::ifNewer, 0, 0, false},
        {TUZOverwriteMode::ifNewer, -100, 0, true},
        {TUZOverwriteMode::ifOlder, 0, 0, false},
        {TUZOverwriteMode::ifOlder, 100, 0, true},
        {TUZOverwriteMode::Prompt, 0, zipui::IDYES, true},
        {TUZOverwriteMode::Prompt, 0, zipui::IDNO, false},
    };
    for (const Case &c : cases) {
        testsupport::TempDir dir;
        TZipReader zip;
        Open(zip, {entry});
        Events ev;
        ev.Attach(zip);
        QStringList boxes;
        zip.SetOnHandleMessage([&](TObject *, int32_t id, const QString &text, const QString &caption, uint32_t,
                                   int32_t &ret) {
            boxes << QString::number(id) + QLatin1Char(' ') + text + QLatin1Char('|') + caption;
            ret = c.boxAnswer;
        });
        const QString target = dir.filePath(QStringLiteral("f.txt"));
        writeFile(target, "old");
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(entryTime.addSecs(c.fileSecondsFromEntry), QFileDevice::FileModificationTime));
        f.close();
        zip.SetDestDir(WinPath(dir.path()));
        zip.SetOverwriteMode(c.mode);
        zip.SetDoAll(true);
        EXPECT_EQ(zip.UnZip(), c.overwritten ? 1 : 0) << int(c.mode);
        EXPECT_EQ(readFile(target), c.overwritten ? QByteArray("new") : QByteArray("old")) << int(c.mode);
        EXPECT_EQ(ev.skipped.size(), c.overwritten ? 0 : 1);
        if (!c.overwritten) {
            EXPECT_EQ(ev.skipped[0].first, srNoOverwrite);
        }
        if (c.mode == TUZOverwriteMode::Prompt) {
            EXPECT_EQ(boxes, QStringList{QStringLiteral("196 Replace existing file f.txt?|File Exists Alert")});
        }
    }
}

// The engine's temporary files in a folder.
QStringList TempFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("QZT*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
}

TEST_F(ZipExtract, AnExistingFileIsReplacedOnlyByAnEntryThatPassed)
{
    const QByteArray old = "the user's own text\n";
    const QByteArray fresh = QByteArray("restored line\n").repeated(20000);
    enum Fault { None, BadCrc, BadDeflate, Cancel };
    const struct Row {
        const char *name;
        Fault fault;
        // The name in the destination is a link to the file elsewhere.
        bool link;
    } rows[] = {
        {"good entry", None, false},
        {"bad CRC", BadCrc, false},
        {"data that does not inflate", BadDeflate, false},
        {"cancel half-way", Cancel, false},
        {"good entry through a link", None, true},
        {"bad CRC through a link", BadCrc, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        const QString dest = dir.filePath(QStringLiteral("dest"));
        const QString real = dir.filePath(row.link ? QStringLiteral("elsewhere/doc.txt") : QStringLiteral("dest/doc.txt"));
        QDir().mkpath(dest);
        QDir().mkpath(QFileInfo(real).absolutePath());
        writeFile(real, old);
        ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
        if (row.link) {
            ASSERT_TRUE(QFile::link(real, dest + QStringLiteral("/doc.txt")));
        }

        QByteArray z = MakeZip({{"doc.txt", fresh, row.fault == None || row.fault == BadDeflate}});
        if (row.fault == BadCrc)
            z[30 + 7 + 100] = char(z[30 + 7 + 100] ^ 0x01);
        if (row.fault == BadDeflate)
            z[30 + 7] = char(z[30 + 7] | 0x06); // a block of the reserved type
        writeFile(dir.filePath(QStringLiteral("in.zip")), z);
        TZipReader zip;
        Events ev;
        ev.Attach(zip);
        zip.SetZipName(WinPath(dir.filePath(QStringLiteral("in.zip"))));
        zip.SetDestDir(WinPath(dest));
        zip.SetDoAll(true);
        zip.SetOverwriteMode(TUZOverwriteMode::Always);
        if (row.fault == Cancel)
            zip.SetOnFilePercentDone([&](TObject *, int32_t, int64_t) { zip.CancelTheOperation(); });
        const bool passes = row.fault == None;
        if (row.fault == Cancel) {
            EXPECT_THROW(zip.UnZip(), EUserCanceled);
        } else {
            EXPECT_EQ(zip.UnZip(), passes ? 1 : 0);
        }
        EXPECT_EQ(ev.badCrc.size(), row.fault == BadCrc || row.fault == BadDeflate ? 1 : 0);

        EXPECT_EQ(readFile(real), passes ? fresh : old);
        EXPECT_EQ(QFileInfo(dest + QStringLiteral("/doc.txt")).isSymLink(), row.link);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_TRUE(TempFilesIn(dest).isEmpty()) << TempFilesIn(dest).join(' ').toStdString();
        EXPECT_TRUE(TempFilesIn(QFileInfo(real).absolutePath()).isEmpty());
    }
}

TEST_F(ZipExtract, OfTwoEntriesWithOneNameTheLaterOneStays)
{
    // Both replace the file in the order they are done; the second finds
    // the first one's name taken only once the batch renamed it.
    testsupport::TempDir dir;
    writeFile(dir.filePath(QStringLiteral("dup.txt")), "old");
    TZipReader zip;
    Open(zip, {{"dup.txt", "first"}, {"dup.txt", "second"}});
    zip.SetDestDir(WinPath(dir.path()));
    zip.SetDoAll(true);
    zip.SetOverwriteMode(TUZOverwriteMode::Always);
    EXPECT_EQ(zip.UnZip(), 2);
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("dup.txt"))), QByteArray("second"));
    EXPECT_TRUE(TempFilesIn(dir.path()).isEmpty());
}

TEST_F(ZipExtract, ARestoreDeletesNoFileItDidNotMakeWhateverItsName)
{
    // The destination is the user's: an entry or a user's file named like
    // the engine's temporary files is theirs to keep, with or without a
    // replacement in the same folder, before or after it. Only what a
    // killed restore provably left there may go.
    const QByteArray entryData = Noise(95000, 7);
    const QByteArray userData = "the user's own file\n";
    enum Leftover { NoLeftover, KilledRestore, KilledRestoreNameRetaken };
    const struct Row {
        const char *name;
        QList<Entry> entries;
        // An older doc.txt is there, for doc.txt to replace.
        bool olderDoc;
        // The user's own QZT0001.tmp is there.
        bool usersFile;
        Leftover leftover;
    } rows[] = {
        {"entry like a temp file, then a replacement", {{"QZT1A2B.tmp", entryData}, {"doc.txt", "new doc"}}, true, true,
         NoLeftover},
        {"a replacement, then an entry like a temp file", {{"doc.txt", "new doc"}, {"QZT1A2B.tmp", entryData}}, true,
         true, NoLeftover},
        {"entry like a temp file, no replacement", {{"QZT1A2B.tmp", entryData}, {"doc.txt", "new doc"}}, false, true,
         NoLeftover},
        {"entry like a temp file replacing the user's file of that name", {{"QZT0001.tmp", entryData}}, false, true,
         NoLeftover},
        {"the user's file beside a replacement", {{"doc.txt", "new doc"}}, true, true, NoLeftover},
        {"a killed restore's file beside a replacement", {{"doc.txt", "new doc"}}, true, true, KilledRestore},
        {"a killed restore's file, no replacement", {{"new.txt", "new"}}, false, true, KilledRestore},
        {"a killed restore's name taken by the user's file", {{"doc.txt", "new doc"}}, true, false,
         KilledRestoreNameRetaken},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Dest()).removeRecursively();
        QDir().mkpath(Dest());
        // Records of files an earlier row left, gone with its folder.
        RemoveStaleTempFiles(QString());
        const auto at = [&](const QString &name) -> QString { return Dest() + QLatin1Char('/') + name; };
        if (row.olderDoc)
            writeFile(at(QStringLiteral("doc.txt")), "older doc");
        if (row.usersFile)
            writeFile(at(QStringLiteral("QZT0001.tmp")), userData);
        QString leftover;
        if (row.leftover != NoLeftover) {
            leftover = archivetest::KilledRunsLeftover(Dest(), "half a restored file");
            ASSERT_FALSE(leftover.isEmpty());
        }
        if (row.leftover == KilledRestoreNameRetaken) {
            ASSERT_TRUE(QFile::remove(leftover));
            writeFile(leftover, userData);
        }
        const QStringList records = archivetest::LeftoverRecords();
        TZipReader zip;
        Open(zip, row.entries);
        zip.SetDestDir(WinPath(Dest()));
        zip.SetDoAll(true);
        zip.SetOverwriteMode(TUZOverwriteMode::Always);
        EXPECT_EQ(zip.UnZip(), int32_t(row.entries.size()));

        // Every entry restored is there, with what the archive holds.
        QStringList expected;
        for (const Entry &e : row.entries) {
            const QString name = QString::fromLatin1(e.name);
            EXPECT_EQ(readFile(at(name)), e.data) << e.name.constData();
            expected << name;
        }
        if (row.olderDoc)
            expected << QStringLiteral("doc.txt");
        if (row.usersFile && !expected.contains(QStringLiteral("QZT0001.tmp"))) {
            expected << QStringLiteral("QZT0001.tmp");
            EXPECT_EQ(readFile(at(QStringLiteral("QZT0001.tmp"))), userData);
        }
        // A killed restore's file goes only with a replacement in its folder
        // (the run looks there for leftovers then), and only while it is the
        // file its record names.
        const bool leftoverGoes = row.leftover == KilledRestore && row.olderDoc;
        if (row.leftover != NoLeftover && !leftoverGoes) {
            expected << QFileInfo(leftover).fileName();
        }
        if (row.leftover == KilledRestoreNameRetaken) {
            EXPECT_EQ(readFile(leftover), userData);
        }
        expected.removeDuplicates();
        expected.sort();
        EXPECT_EQ(QDir(Dest()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
        // A record goes with the file it proves, or once it names none.
        const bool recordGoes = leftoverGoes || (row.leftover == KilledRestoreNameRetaken && row.olderDoc);
        EXPECT_EQ(archivetest::LeftoverRecords().size(), records.size() - (recordGoes ? 1 : 0));
    }
    QDir(Dest()).removeRecursively();
    RemoveStaleTempFiles(QString());
}

// The read calls this process made so far (the kernel's count).
int64_t ReadCalls()
{
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/io")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("syscr:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

TEST_F(ZipExtract, ARestoreOverExistingFilesReadsEachRecordOnceWhateverTheFolders)
{
    // A restore over existing files in many folders, while other runs'
    // records lie in the private folder (killed runs' files elsewhere) and
    // the run holds records of its own: each other record is read once for
    // the run, not once per folder, and the run never reads its own back.
    constexpr int c_nFolders = 60;
    constexpr int c_nPerFolder = 4;
    constexpr int c_nOthers = 40;
    RemoveStaleTempFiles(QString());
    const QString elsewhere = tmp.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(elsewhere);
    for (int i = 0; i < c_nOthers; ++i)
        ASSERT_FALSE(archivetest::KilledRunsLeftover(elsewhere, "a killed run's file").isEmpty());
    const QStringList othersRecords = archivetest::LeftoverRecords();
    ASSERT_EQ(othersRecords.size(), c_nOthers);
    QList<Entry> entries;
    for (int f = 0; f < c_nFolders; ++f) {
        for (int k = 0; k < c_nPerFolder; ++k)
            entries.append({QStringLiteral("d%1/f%2.txt").arg(f).arg(k).toLatin1(), QByteArray(200 + k, 'a' + k % 26)});
    }
    TZipReader zip;
    Open(zip, entries);
    zip.SetDestDir(WinPath(Dest()));
    zip.SetDoAll(true);
    zip.SetRecreateDirs(true);
    zip.SetOverwriteMode(TUZOverwriteMode::Always);
    ASSERT_EQ(zip.UnZip(), int32_t(entries.size()));
    for (const Entry &e : entries)
        writeFile(Dest() + QLatin1Char('/') + QString::fromLatin1(e.name), "older");

    const int64_t before = ReadCalls();
    ASSERT_GE(before, 0);
    ASSERT_EQ(zip.UnZip(), int32_t(entries.size()));
    const int64_t reads = ReadCalls() - before;
    for (const Entry &e : entries)
        EXPECT_EQ(readFile(Dest() + QLatin1Char('/') + QString::fromLatin1(e.name)), e.data);
    // The other runs' records once, a few reads of the archive, one look
    // into each new file's buffer, and nothing per folder: a sweep of every
    // folder over every record, or over the run's own, reads thousands.
    EXPECT_LE(reads, c_nOthers + entries.size() + 32) << reads << " read calls for " << entries.size() << " files";
    // The killed runs' files lie in no folder the run wrote to: they and
    // their records stay; the run's own records are gone with its files.
    EXPECT_EQ(archivetest::LeftoverRecords(), othersRecords);
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files).size(), c_nOthers);
    RemoveStaleTempFiles(QString());
    QDir(elsewhere).removeRecursively();
}

TEST_F(ZipExtract, SkippedEntriesLeaveTheTotalsSoProgressReachesAHundred)
{
    TZipReader zip;
    Open(zip, {{"a.txt", QByteArray(3000, 'a')}, {"b.txt", QByteArray(1000, 'b')}});
    writeFile(tmp.filePath(QStringLiteral("a.txt")), "keep");
    Events ev;
    ev.Attach(zip);
    int64_t announced = 0;
    zip.SetOnStartUnZipInfo([&](TObject *, int32_t, int64_t total, bool &) { announced = total; });
    zip.SetDestDir(WinPath(tmp.path()));
    zip.SetOverwriteMode(TUZOverwriteMode::Never);
    zip.SetDoAll(true);
    EXPECT_EQ(zip.UnZip(), 1);
    EXPECT_EQ(announced, 4000);
    EXPECT_EQ(zip.TotalUncompressedSize(), 1000);
    ASSERT_FALSE(ev.totalPercent.isEmpty());
    EXPECT_EQ(ev.totalPercent.last(), 100);
}

TEST_F(ZipExtract, SizesAnArchiveClaimsNeitherOverflowNorUnderflowTheTotals)
{
    // Zip64 fields let an entry of six bytes claim up to 2^64 - 1. The run's
    // total takes each claim at most as INT64_MAX and stops there; entries
    // that fail or are skipped come off it without going below nothing.
    const uint64_t half = 0x7000000000000000u;
    const int64_t most = std::numeric_limits<int64_t>::max();
    // A stored entry of six bytes that claims p_nSize.
    const auto claim = [](const char *p_pName, uint64_t p_nSize) {
        Entry e{p_pName, "sixsix"};
        e.declared64 = p_nSize;
        return e;
    };
    const struct Row {
        const char *name;
        QList<Entry> entries;
        // An older file of each name is there and is not replaced.
        bool keepExisting;
        int32_t done;
        int64_t announced;
    } rows[] = {
        {"two claims that add past INT64_MAX", {claim("a.bin", half), claim("b.bin", half)},
         false, 0, most},
        {"a claim of 2^64 - 1 beside a good entry",
         {claim("huge.bin", ~uint64_t(0)), {"good.txt", "good"}}, false, 1, most},
        {"claims past INT64_MAX, all skipped",
         {claim("a.bin", half), claim("b.bin", half), claim("c.bin", half)},
         true, 0, most},
        {"a claim of exactly INT64_MAX and a good entry",
         {claim("max.bin", uint64_t(most)), {"good.txt", "good"}}, false, 1, most},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(Dest()).removeRecursively();
        QDir().mkpath(Dest());
        if (row.keepExisting)
            for (const Entry &e : row.entries)
                writeFile(Dest() + QLatin1Char('/') + QString::fromLatin1(e.name), "older");
        TZipReader zip;
        Open(zip, row.entries);
        Events ev;
        ev.Attach(zip);
        int64_t announced = -1;
        zip.SetOnStartUnZipInfo([&](TObject *, int32_t, int64_t total, bool &) { announced = total; });
        zip.SetDestDir(WinPath(Dest()));
        zip.SetDoAll(true);
        zip.SetOverwriteMode(row.keepExisting ? TUZOverwriteMode::Never : TUZOverwriteMode::Always);
        EXPECT_EQ(zip.UnZip(), row.done);
        EXPECT_EQ(announced, row.announced);
        EXPECT_GE(zip.TotalUncompressedSize(), 0);
        for (int32_t percent : ev.totalPercent) {
            EXPECT_GE(percent, 0);
            EXPECT_LE(percent, 100);
        }
        for (const Entry &e : row.entries) {
            const QString file = Dest() + QLatin1Char('/') + QString::fromLatin1(e.name);
            if (row.keepExisting) {
                EXPECT_EQ(readFile(file), QByteArray("older"));
            } else {
                EXPECT_EQ(QFile::exists(file), e.declared64 == 0) << e.name.constData();
            }
        }
    }
}

// --- streams and memory -------------------------------------------------------

TEST_F(ZipExtract, IntoStreamsAndMemory)
{
    const QByteArray text = QByteArray("some text to keep ").repeated(300);
    TZipReader zip;
    Open(zip, {{"a.bin", "aaaa"}, {"sub/text.txt", text, true}});

    TMemoryStream s;
    EXPECT_EQ(zip.UnZipToStream(&s, QStringLiteral("*.TXT")), 1);
    EXPECT_EQ(s.ToByteArray(), text);
    TMemoryStream s2;
    EXPECT_EQ(zip.UnZipToStreamByIndex(&s2, 0), 1);
    EXPECT_EQ(s2.ToByteArray(), QByteArray("aaaa"));
    EXPECT_EQ(zip.UnZipToStream(&s2, QStringLiteral("  ")), 0);

    uint8_t *block = nullptr;
    EXPECT_EQ(zip.UnZipToBuffer(block, QStringLiteral("sub\\text.txt")), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block), text.size()), text);
    ZipFreeMem(block);

    block = nullptr;
    EXPECT_EQ(zip.UnZipToBufferByIndex(block, 0, false), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block), 4), QByteArray("aaaa"));
    EXPECT_TRUE(zip.Selected(0));
    ZipFreeMem(block);
}

TEST_F(ZipExtract, AStreamOrABlockTakesOnlyTheFirstEntryThatMatches)
{
    const QByteArray small(100, 's'), large(4000, 'L');
    Entry liar{"liar.bin", large};
    liar.declared = 100; // the headers claim what the caller's block holds
    enum Target { CallerBlock, EngineBlock, Stream };
    const struct Row {
        const char *name;
        QList<Entry> entries;
        QString mask;
        Target target;
        int32_t done;
        QByteArray got;
    } rows[] = {
        {"same name twice, caller's block", {{"dup.bin", small}, {"dup.bin", large}}, QStringLiteral("dup.bin"),
         CallerBlock, 1, small},
        {"same name twice, engine's block", {{"dup.bin", small}, {"dup.bin", large, true}}, QStringLiteral("dup.bin"),
         EngineBlock, 1, small},
        {"mask over two texts, stream", {{"a.txt", "first text"}, {"b.txt", "the second, longer text"}},
         QStringLiteral("*.txt"), Stream, 1, "first text"},
        {"mask over two texts, caller's block", {{"a.txt", small}, {"b.txt", large}}, QStringLiteral("*.TXT"),
         CallerBlock, 1, small},
        {"more data than declared, caller's block", {liar}, QStringLiteral("liar.bin"), CallerBlock, 0, QByteArray()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TZipReader zip;
        Open(zip, row.entries);
        if (row.target == Stream) {
            TMemoryStream s;
            EXPECT_EQ(zip.UnZipToStream(&s, row.mask), row.done);
            EXPECT_EQ(s.ToByteArray(), row.got);
            continue;
        }
        // A block on the heap of exactly the size the first entry needs,
        // so that the sanitizer build sees every byte written past it.
        std::unique_ptr<uint8_t[]> own;
        uint8_t *block = nullptr;
        if (row.target == CallerBlock) {
            own = std::make_unique<uint8_t[]>(100);
            block = own.get();
        }
        EXPECT_EQ(zip.UnZipToBuffer(block, row.mask), row.done);
        if (row.done == 0)
            continue;
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block), row.got.size()), row.got);
        if (row.target == EngineBlock)
            ZipFreeMem(block);
    }
}

TEST_F(ZipExtract, DeclaredSizesAreClaimsNotAllocations)
{
    // An entry larger than the first memory block grows it; an entry that
    // claims 4 GB and holds five bytes fails without taking 4 GB and leaves
    // nothing behind in a stream, a block or a file.
    QByteArray big(300000, '\0');
    for (int k = 0; k < big.size(); ++k)
        big[k] = char((k * 7) ^ (k >> 9));
    Entry liar{"liar.bin", "hello"};
    liar.declared = 0xFFFFFFF0u;
    TZipReader zip;
    Open(zip, {{"big.bin", big, true}, liar});

    uint8_t *block = nullptr;
    EXPECT_EQ(zip.UnZipToBuffer(block, QStringLiteral("big.bin")), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block), big.size()), big);
    ZipFreeMem(block);

    block = nullptr;
    EXPECT_EQ(zip.UnZipToBuffer(block, QStringLiteral("liar.bin")), 0);
    EXPECT_EQ(block, nullptr);
    TMemoryStream s;
    EXPECT_EQ(zip.UnZipToStream(&s, QStringLiteral("liar.bin")), 0);
    EXPECT_EQ(s.Size(), 0);
    zip.SetDestDir(WinPath(Dest()));
    zip.SetFilesList({QStringLiteral("liar.bin")});
    EXPECT_EQ(zip.UnZip(), 0);
    EXPECT_FALSE(QFile::exists(Dest() + QStringLiteral("/liar.bin")));
}

TEST_F(ZipExtract, EntriesThatShareTheirBytesFail)
{
    // The overlapped-entry bomb: central headers that point into another
    // entry's header or data. The entry whose data covers the other's header
    // fails, and so does the one pointing at bytes that are no local header:
    // nothing comes out. Entries that merely follow each other are fine.
    const QByteArray data(200, 'z');
    const struct {
        const char *name;
        int64_t at;
        bool bad;
    } cases[] = {
        {"inside the first entry's header", 10, true},
        {"inside the first entry's data", 30 + 5 + 10, true},
        {"right after the first entry", 30 + 5 + 200, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Entry second{"b.bin", data};
        second.at = c.at;
        TZipReader zip;
        zip.SetZipName(WinPath(Write(QStringLiteral("overlap.zip"), MakeZip({{"a.bin", data}, second}))));
        ASSERT_TRUE(zip.ReadZip());
        EXPECT_EQ(zip.Count(), 2);
        EXPECT_EQ(zip.CheckArchive(), !c.bad);
        EXPECT_EQ(zip.FileIsOK(0), !c.bad);
        EXPECT_EQ(zip.FileIsOK(1), !c.bad);
        zip.SetDestDir(WinPath(Dest()));
        zip.SetDoAll(true);
        zip.SetOverwriteMode(TUZOverwriteMode::Always);
        EXPECT_EQ(zip.UnZip(), c.bad ? 0 : 2);
    }
}

TEST_F(ZipExtract, AnArchiveRewrittenOrNamedOtherwiseIsReadAgain)
{
    // A rewrite within the 2-second grain of the DOS time: the same
    // whole-second time with another size, or the same size a millisecond
    // later. The kept list would read the new bytes as the old entries.
    const struct {
        const char *name;
        QList<Entry> second;
        long extraNs;
        QStringList extracted;
    } cases[] = {
        {"other size, same time", {{"a.txt", "AAAA"}, {"b.txt", "BB"}}, 0, {QStringLiteral("a.txt"), QStringLiteral("b.txt")}},
        {"same size, 1 ms later", {{"b.txt", "BBBB"}}, 1000000, {QStringLiteral("b.txt")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("re.zip"));
        const auto stamp = [&](long ns) {
            struct timespec times[2] = {{1700000000, 100}, {1700000000, 100 + ns}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        };
        writeFile(path, MakeZip({{"a.txt", "AAAA"}}));
        stamp(0);
        TZipReader zip;
        zip.SetZipName(WinPath(path));
        ASSERT_TRUE(zip.ReadZip());
        writeFile(path, MakeZip(c.second));
        stamp(c.extraNs);
        zip.SetDestDir(WinPath(dir.filePath(QStringLiteral("out"))));
        zip.SetDoAll(true);
        EXPECT_EQ(zip.UnZip(), c.extracted.size());
        EXPECT_EQ(Tree(dir.filePath(QStringLiteral("out"))).keys(), c.extracted);
    }

    // Names that differ in case only are two archives.
    writeFile(tmp.filePath(QStringLiteral("Case.zip")), MakeZip({{"upper.txt", "U"}}));
    writeFile(tmp.filePath(QStringLiteral("case.zip")), MakeZip({{"lower.txt", "L"}}));
    TZipReader zip;
    zip.SetZipName(WinPath(tmp.filePath(QStringLiteral("Case.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(zip.Filename(0), QStringLiteral("upper.txt"));
    zip.SetZipName(WinPath(tmp.filePath(QStringLiteral("case.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(zip.Filename(0), QStringLiteral("lower.txt"));
}

TEST_F(ZipExtract, BufferedMemoryHandsEachFullBufferOn)
{
    QByteArray data(2500, '\0');
    for (int k = 0; k < data.size(); ++k)
        data[k] = char(k * 7);
    TZipReader zip;
    Open(zip, {{"e.bin", data, true}});
    QByteArray buffer(1000, '\0');
    QByteArray collected;
    QList<QPair<int64_t, bool>> calls;
    QList<int32_t> numbers;
    zip.SetBufferLength(1000);
    zip.SetOnGetNextBuffer([&](TObject *, uint8_t *&buf, const QString &, int64_t used, int32_t n, bool &quit) {
        calls.append({used, quit});
        numbers.append(n);
        collected.append(reinterpret_cast<const char *>(buf), int(used));
    });
    uint8_t *p = reinterpret_cast<uint8_t *>(buffer.data());
    EXPECT_EQ(zip.UnZipToBuffer(p, QStringLiteral("e.bin")), 1);
    EXPECT_EQ(calls, (QList<QPair<int64_t, bool>>{{1000, false}, {1000, false}, {500, true}}));
    EXPECT_EQ(collected, data);
    EXPECT_EQ(numbers, (QList<int32_t>{1, 2, 3}));
    EXPECT_EQ(zip.CurrentDiskNumber(), 0);

    // A handler that quits early: the entry counts as done, nothing more
    // is handed on.
    calls.clear();
    zip.SetOnGetNextBuffer([&](TObject *, uint8_t *&, const QString &, int64_t used, int32_t, bool &quit) {
        calls.append({used, quit});
        quit = true;
    });
    EXPECT_EQ(zip.UnZipToBuffer(p, QStringLiteral("e.bin")), 1);
    EXPECT_EQ(calls.size(), 1);

    // A handler that hands back no block ends the entry the same way.
    calls.clear();
    zip.SetOnGetNextBuffer([&](TObject *, uint8_t *&buf, const QString &, int64_t used, int32_t, bool &quit) {
        calls.append({used, quit});
        buf = nullptr;
    });
    EXPECT_EQ(zip.UnZipToBuffer(p, QStringLiteral("e.bin")), 1);
    EXPECT_EQ(calls.size(), 1);
}

// --- zlib ----------------------------------------------------------------------

TEST_F(ZipExtract, ZLibStreamsBothWays)
{
    QByteArray data;
    for (int k = 0; k < 100000; ++k)
        data.append(char('a' + (qint64(k) * k) % 23));
    for (bool http : {false, true}) {
        const QByteArray packed = Deflate(data, http ? -15 : 15);
        EXPECT_EQ(TZipReader::ZLibDecompressString(packed, http), data) << http;
        uint8_t *out = nullptr;
        int64_t size = 0;
        TZipReader::ZLibDecompressBuffer(packed.constData(), packed.size(), out, size, 10, http);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), int(size)), data);
        ZipFreeMem(out);

        TZipReader zip;
        TMemoryStream in, result;
        in.WriteBuffer(packed.constData(), packed.size());
        in.SetPosition(0);
        QList<int32_t> percents;
        zip.SetOnFilePercentDone([&](TObject *, int32_t p, int64_t) { percents.append(p); });
        zip.ZLibDecompressStream(in, result, http);
        EXPECT_EQ(result.ToByteArray(), data);
        ASSERT_FALSE(percents.isEmpty());
        EXPECT_EQ(percents.last(), 100);

        // Cut short, or read in the other format: an error, never a short
        // success.
        const QByteArray cut = packed.left(packed.size() / 2);
        EXPECT_THROW(TZipReader::ZLibDecompressString(cut, http), EZDecompressionError);
        TMemoryStream cutIn, sink;
        cutIn.WriteBuffer(cut.constData(), cut.size());
        cutIn.SetPosition(0);
        EXPECT_THROW(zip.ZLibDecompressStream(cutIn, sink, http), EZDecompressionError);
        EXPECT_THROW(TZipReader::ZLibDecompressString(packed, !http), EZDecompressionError);
    }
    EXPECT_THROW(TZipReader::ZLibDecompressString(QByteArray(), false), EZDecompressionError);
}

// --- names the disk cannot take ---------------------------------------------

// An archive with entries whose names the system cannot take as a path,
// among entries that extract: each such entry fails alone, as a file that
// cannot be created, with nothing of it left on disk; the run goes on and
// counts the others. The test writes nothing, so it is not affected.
struct LongNameRow {
    const char *what;
    QByteArray archive;
    TIncompleteZipMode mode = izAssumeMulti;
    // The names, as the archive holds them, that cannot be extracted.
    QList<QByteArray> tooLong = {};
};

// The entries that extract in every row: one in the destination, one in a
// folder of its own.
const QMap<QString, QByteArray> c_LongNameKept = {{"a.txt", QByteArray("alpha text\n").repeated(300)},
                                                 {"sub/c.txt", QByteArray("gamma text\n").repeated(200)}};

QList<LongNameRow> LongNameRows()
{
    const auto among = [](const QList<QByteArray> &p_TooLong) {
        QList<Entry> entries = {{"a.txt", c_LongNameKept.value("a.txt"), true}};
        for (const QByteArray &name : p_TooLong)
            entries.append({name, name.endsWith('/') ? QByteArray() : QByteArray("too long\n").repeated(40), true});
        entries.append({"sub/c.txt", c_LongNameKept.value("sub/c.txt")});
        return entries;
    };
    // 25 folders of 200 characters: each name fits, the path (5,000 bytes)
    // does not.
    QByteArray deep;
    for (int k = 0; k < 25; ++k)
        deep += 'd' + QByteArray::number(k).rightJustified(2, '0') + QByteArray(197, 'x') + '/';
    const QList<QByteArray> deepNames = {deep, deep + "deep.txt"};
    const QList<QByteArray> longName = {"long/" + QByteArray(300, 'n') + ".txt"};
    // What a scan takes from a damaged header: a name of 4 KiB with
    // delimiters in it, one of its folders longer than any name.
    QByteArray scanned = "kept/" + QByteArray(3000, 'n') + "/inner/";
    scanned += QByteArray(4096 - scanned.size(), 'f');
    // Without a directory: the local headers alone.
    QByteArray headers = MakeZip(among({scanned}));
    headers.truncate(headers.indexOf(QByteArray("PK\x01\x02", 4)));
    return {
        // unzip -t: "filename too long--truncating", exit 1; unzip writes the
        // file under its name cut to 4,095 bytes (a file named as its 21st
        // folder), exit 1. 7zz t: ok; 7zz x: "Cannot create folder" and
        // "Cannot open output file: File name too long", the others written,
        // the 20 folders that fit left, exit 2. python: testzip passes;
        // extractall raises OSError (errno 36) there, sub/c.txt not written.
        {"a folder 25 folders of 200 characters deep and a file in it", MakeZip(among(deepNames)), izAssumeMulti,
         deepNames},
        // unzip -t: ok; unzip: "cannot create long/nnn... File name too
        // long", the others written, exit 50. 7zz t: ok; 7zz x: "Cannot open
        // output file: File name too long", the others written, the folder
        // "long" left, exit 2. python: testzip passes; extractall raises
        // OSError (errno 36) there, "long" left, sub/c.txt not written.
        {"a file name of 304 bytes in a folder of its own", MakeZip(among(longName)), izAssumeMulti, longName},
        // unzip -t and unzip: no end record, exit 9, nothing written. 7zz t:
        // "Unexpected end of archive", exit 2; 7zz x: the others written,
        // "Cannot open output file: File name too long", the folder "kept"
        // left, exit 2. python: BadZipFile, nothing written.
        {"no directory, a scanned name of 4 KiB with a folder of 3,000 bytes", headers, izAssumeBad, {scanned}},
    };
}

constexpr int LONG_NAME_ROWS = 3;

class ZipLongNameRow : public ::testing::TestWithParam<int>
{
protected:
    testsupport::TempDir tmp;
};

TEST_P(ZipLongNameRow, TheEntryFailsAloneAndLeavesNothingBehind)
{
    const QList<LongNameRow> rows = LongNameRows();
    ASSERT_EQ(rows.size(), LONG_NAME_ROWS);
    const LongNameRow &r = rows[GetParam()];
    SCOPED_TRACE(r.what);
    const QString path = tmp.filePath(QStringLiteral("long.zip"));
    writeFile(path, r.archive);
    TZipReader zip;
    zip.SetIncompleteZipMode(r.mode);
    zip.SetZipName(WinPath(path));
    ASSERT_TRUE(zip.ReadZip());
    ASSERT_EQ(zip.Count(), c_LongNameKept.size() + r.tooLong.size());
    const bool damaged = r.mode == izAssumeBad;
    EXPECT_EQ(zip.DamagedZip(), damaged);
    for (int32_t i = 0; i < zip.Count(); ++i)
        EXPECT_TRUE(zip.FileIsOK(i)) << i;
    EXPECT_EQ(zip.CheckArchive(), !damaged);

    const QString out = tmp.filePath(QStringLiteral("out"));
    zip.SetDestDir(WinPath(out));
    zip.SetRecreateDirs(true);
    zip.SetDoAll(true);
    Events ev;
    ev.Attach(zip);
    int32_t completed = -1;
    zip.SetOnUnZipComplete([&](TObject *, int32_t n) { completed = n; });
    int32_t done = -1;
    try {
        done = zip.UnZip();
    } catch (const Exception &ex) {
        ADD_FAILURE() << "the run ended: " << ex.Message().left(200).toStdString();
    }
    EXPECT_EQ(done, c_LongNameKept.size());
    EXPECT_EQ(completed, c_LongNameKept.size());
    // Each is reported once, as a file that cannot be created, under the
    // path it was to take.
    ASSERT_EQ(ev.skipped.size(), r.tooLong.size());
    for (qsizetype k = 0; k < r.tooLong.size(); ++k) {
        EXPECT_EQ(ev.skipped[k].first, srCreateError);
        const QString below = QString::fromLatin1(r.tooLong[k]).replace(QLatin1Char('/'), QLatin1Char('\\'));
        EXPECT_EQ(ev.skipped[k].second, WinPath(out) + QLatin1Char('\\') + below);
        EXPECT_EQ(ev.skipReasons[k], QStringLiteral("%1 (%2)")
                                         .arg(win::SystemErrorText(win::ERROR_FILENAME_EXCED_RANGE).trimmed())
                                         .arg(win::ERROR_FILENAME_EXCED_RANGE));
    }
    EXPECT_EQ(ev.ended.size(), c_LongNameKept.size());
    EXPECT_EQ(Tree(out), c_LongNameKept);
    // No folder of a failed entry, no temporary file, nothing beside the
    // destination.
    QStringList all;
    QDirIterator it(tmp.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << QDir(tmp.path()).relativeFilePath(it.next());
    all.sort();
    EXPECT_EQ(all, (QStringList{QStringLiteral("long.zip"), QStringLiteral("out"), QStringLiteral("out/a.txt"),
                                QStringLiteral("out/sub"), QStringLiteral("out/sub/c.txt")}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ZipLongNameRow, ::testing::Range(0, LONG_NAME_ROWS));

} // namespace
