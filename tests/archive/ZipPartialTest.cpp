/*
 * Tests of the partial-zip writer. An archive is opened with BeginPartialZip and filled by
 * AddFileToPartialZip calls from files, memory buffers, pieces of one file or a caller's streams.
 * SavePartialZip writes it and EndPartialZip closes it, and the writer keeps the output when
 * SetFinishedOK(true) came first and discards it in the test that leaves the flag unset. Results
 * are read back through python's zipfile, so a test that finds no python3 skips after its own
 * checks. PartialWriter sets protected TZipWriter state for stream input and the self-extractor
 * flag, and StreamOf keeps the streams it makes alive until the test ends.
 */
#include "archive/Crc32.h"
#include "archive/ZipWriteTestSupport.h"
#include "platform/Stream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace {

using testsupport::readFile;

// The entries of an archive in order as python's zipfile reads them:
// name and data, or an empty list when python is missing.
QList<QPair<QString, QByteArray>> PeerEntries(const QString &archive, const QString &password = QString())
{
    QList<QPair<QString, QByteArray>> out;
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (exe.isEmpty())
        return out;
    QProcess p;
    // The script prints one line per entry, the name and the base64 of its data separated by a
    // space; an empty password argument becomes None through "or None", so unencrypted archives
    // are read with no password.
    p.start(exe, {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile,base64\nz=zipfile.ZipFile(sys.argv[1])\n"
                                 "p=sys.argv[2].encode() or None\n"
                                 "for i in z.infolist(): print(i.filename, base64.b64encode(z.read(i,pwd=p)).decode())"),
                  archive, password});
    // Waits at most 60 seconds; python's error text is attached to a failed exit-code check.
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Only lines that split into exactly two parts are kept, which drops the empty piece after
        // the final newline.
        if (parts.size() == 2)
            out.append({QString::fromUtf8(parts[0]), QByteArray::fromBase64(parts[1])});
    }
    return out;
}

using ZipPartial = zipwritetest::WriterFixture;
using zipwritetest::Noise;

// Reaches the states a partial zip has no public door to: a caller's
// stream as input, a self-extractor being made.
class PartialWriter : public TZipWriter
{
public:
    // Seeks to the start so the whole stream is read whatever its position, then turns stream
    // input on; the stream test shows the data then come from ZipStream and not from the named
    // file.
    void FeedStream(TStream *p_Stream)
    {
        p_Stream->Seek(0, soBeginning);
        StreamZipping = true;
        ZipStream = p_Stream;
    }
    // Clears both fields once adding is over, so the writer holds no pointer to a stream the test
    // owns.
    void StopStreams()
    {
        StreamZipping = false;
        ZipStream = nullptr;
    }
    void SetMakingSFX(bool p_bValue) { CreatingSFX = p_bValue; }
};

// The vector owns every stream made, so each stays valid while the writer or the next-stream
// handler may still use it; the returned pointer is only borrowed. The size is narrowed to
// int32_t.
TMemoryStream *StreamOf(std::vector<std::unique_ptr<TMemoryStream>> &v_Keep, const QByteArray &p_Data)
{
    v_Keep.push_back(std::make_unique<TMemoryStream>());
    v_Keep.back()->Write(p_Data.constData(), int32_t(p_Data.size()));
    return v_Keep.back().get();
}

} // namespace

TEST_F(ZipPartial, WholeFilesBuffersAndEqualNamesCommitToOneArchive)
{
    const QString file = Put(QStringLiteral("a.txt"), QByteArray(50000, 'a'));
    auto w = Writer(QStringLiteral("out.zip"));
    ASSERT_TRUE(w->BeginPartialZip(0));
    EXPECT_EQ(w->PartialZipSize(), 1024) << "an empty output plus the initial central reserve";

    // Values the writer must overwrite: after the add, m_bIgnore, m_nStartPos and m_nMaxCompSize
    // are checked against what the writer set, not these.
    TZipSplitAddInfo info{false, 123, 456, 7, 8};
    // This first block size is what comes back as m_nMaxCompSize, 999 here.
    w->MultiZipInfo().SetFirstBlockSize(999);
    EXPECT_EQ(w->AddFileToPartialZip(nullptr, 0, file, QStringLiteral("docs\\first.txt"), false, 0, 0, 0, 0, info), 1);
    // Without independent pieces the whole file is added and the split
    // information says so.
    EXPECT_TRUE(info.m_bIgnore);
    EXPECT_EQ(info.m_nStartPos, 0);
    EXPECT_EQ(info.m_nMaxCompSize, 999);

    const QByteArray memory("from memory");
    // The second entry takes its data from the buffer and reuses the first entry's stored name, so
    // the archive ends up with two entries of one name.
    EXPECT_EQ(w->AddFileToPartialZip(reinterpret_cast<const uint8_t *>(memory.constData()), uint32_t(memory.size()),
                                     QStringLiteral("mem.txt"), QStringLiteral("docs\\first.txt"), true, 0, 0, 0, 0,
                                     info),
              1);
    EXPECT_EQ(w->NbrFilesInZip(), 2);
    EXPECT_GT(w->PartialZipSize(), 1024);
    // Without this flag EndPartialZip discards the output, as the test on ending without commit
    // shows.
    w->SetFinishedOK(true);
    w->SavePartialZip();
    EXPECT_TRUE(w->EndPartialZip());

    const auto peer = PeerEntries(Native(QStringLiteral("out.zip")));
    if (peer.isEmpty())
        GTEST_SKIP() << "python3 not installed";
    ASSERT_EQ(peer.size(), 2) << "two entries of the same name";
    EXPECT_EQ(peer[0].first, QStringLiteral("first.txt"));
    EXPECT_EQ(peer[0].second, QByteArray(50000, 'a'));
    EXPECT_EQ(peer[1].second, memory);
    EXPECT_EQ(w->Count(), 2);
}

TEST_F(ZipPartial, IndependentPiecesCarryPositionAndRunningCrc)
{
    // 200000 bytes against a largest piece of 150000, so at least two pieces are needed.
    const QByteArray data = Noise(200000, 9);
    const QString file = Put(QStringLiteral("big.bin"), data);
    struct Case {
        int level;
        const char *password;
    };
    // With a password the classic header's check byte must match the CRC
    // of the piece, not of the whole file.
    for (const Case c : {Case{0, ""}, Case{6, ""}, Case{0, "pw"}, Case{6, "pw"}}) {
        const int level = c.level;
        SCOPED_TRACE(level);
        SCOPED_TRACE(c.password);
        QFile::remove(Native(QStringLiteral("pieces.zip")));
        auto w = Writer(QStringLiteral("pieces.zip"));
        w->SetIndepSplits(true);
        w->SetPackLevel(level);
        w->SetPassword(c.password);
        ASSERT_TRUE(w->BeginPartialZip(data.size()));
        // m_nMaxCompSize 150000 bounds each piece, m_nStartPos starts at 0, and the writer reports
        // each piece's input length in m_nReadSize.
        TZipSplitAddInfo info{false, 0, 150000, 0, 0};
        int pieces = 0;
        // The cap of 20 ends the loop if pieces stop advancing, so such a failure ends the test
        // instead of hanging it.
        while (info.m_nStartPos < data.size() && pieces < 20) {
            ASSERT_EQ(w->AddFileToPartialZip(nullptr, 0, file, QString(), false, 0, 0, 0, 0, info), 1);
            ASSERT_GT(info.m_nReadSize, 0) << "every piece moves the input on";
            // The test, not the writer, moves the start on; the next add reads from there.
            info.m_nStartPos += info.m_nReadSize;
            ++pieces;
        }
        EXPECT_GT(pieces, 1);
        // After the last piece m_nStartCRC holds the CRC of all 200000 bytes, so the CRC is
        // carried on from piece to piece rather than restarted.
        EXPECT_EQ(info.m_nStartCRC, CalcCrc32(0, data.constData(), data.size()));
        w->SetFinishedOK(true);
        w->SavePartialZip();
        w->EndPartialZip();

        const auto peer = PeerEntries(Native(QStringLiteral("pieces.zip")), QString::fromLatin1(c.password));
        if (peer.isEmpty())
            GTEST_SKIP() << "python3 not installed";
        QByteArray joined;
        for (const auto &e : peer)
            joined += e.second;
        EXPECT_EQ(peer.size(), pieces);
        // Each piece is its own entry, and joined in archive order the pieces give back the file.
        EXPECT_TRUE(joined == data);
    }
}

TEST_F(ZipPartial, EndingWithoutCommitDiscardsTheOutputAndKeepsTheArchive)
{
    const QString file = Put(QStringLiteral("a.txt"), "ay");
    TZipSplitAddInfo info;
    {
        auto w = Writer(QStringLiteral("new.zip"));
        ASSERT_TRUE(w->BeginPartialZip(0));
        w->AddFileToPartialZip(nullptr, 0, file, QString(), false, 0, 0, 0, 0, info);
        // Saved but never marked finished: EndPartialZip still reports success, yet no new.zip is
        // left.
        w->SavePartialZip();
        EXPECT_TRUE(w->EndPartialZip());
        EXPECT_FALSE(QFile::exists(Native(QStringLiteral("new.zip"))));
    }
    {
        auto w = Writer(QStringLiteral("old.zip"));
        w->SetFilesList({file});
        ASSERT_EQ(w->Zip(0), 1);
    }
    // A second, unfinished partial run over this archive must leave it byte for byte as it was and
    // leave no file behind in tmp.
    const QByteArray before = readFile(Native(QStringLiteral("old.zip")));
    auto w = Writer(QStringLiteral("old.zip"));
    ASSERT_TRUE(w->BeginPartialZip(0));
    w->AddFileToPartialZip(nullptr, 0, file, QStringLiteral("other.txt"), false, 0, 0, 0, 0, info);
    EXPECT_TRUE(w->EndPartialZip());
    EXPECT_EQ(readFile(Native(QStringLiteral("old.zip"))), before);
    EXPECT_TRUE(QDir(Native(QStringLiteral("tmp"))).isEmpty());
}

TEST_F(ZipPartial, CallersStreamsAreTakenInTurnAsInTheZipRun)
{
    std::vector<std::unique_ptr<TMemoryStream>> keep;
    const QList<QPair<QString, QByteArray>> next{{QStringLiteral("two.txt"), Noise(70000, 3)},
                                                 {QStringLiteral("three.txt"), QByteArray("third")}};
    PartialWriter w;
    w.SetZipName(Win(QStringLiteral("streams.zip")));
    int given = 0;
    // Hands out the two further streams in order; once both are given it returns without setting a
    // stream, which ends the run.
    w.SetOnGetNextStream([&](TObject *, TStream *&stream, QString &NextFileName) {
        if (given == next.size())
            return;
        stream = StreamOf(keep, next[given].second);
        NextFileName = next[given++].first;
    });
    ASSERT_TRUE(w.BeginPartialZip(0));
    w.FeedStream(StreamOf(keep, QByteArray("first stream")));
    TZipSplitAddInfo info;
    // The count 3 is the fed stream plus the two from the handler; the first entry's data come
    // from the fed stream, not from a file one.txt.
    EXPECT_EQ(w.AddFileToPartialZip(nullptr, 0, QStringLiteral("one.txt"), QStringLiteral("first.txt"), false, 0, 0, 0,
                                    0, info),
              3);
    w.StopStreams();
    w.SetFinishedOK(true);
    w.SavePartialZip();
    EXPECT_TRUE(w.EndPartialZip());

    const auto peer = PeerEntries(Native(QStringLiteral("streams.zip")));
    if (peer.isEmpty())
        GTEST_SKIP() << "python3 not installed";
    ASSERT_EQ(peer.size(), 3);
    EXPECT_EQ(peer[0], qMakePair(QStringLiteral("first.txt"), QByteArray("first stream")));
    EXPECT_TRUE(peer[1] == next[0]) << "a stream handed over is read from its start";
    EXPECT_TRUE(peer[2] == next[1]);
}

TEST_F(ZipPartial, BeginRefusesTheSettingsItWasNotMadeFor)
{
    TMemoryStream archive;
    // Each case sets one option that BeginPartialZip must refuse, paired with the message its
    // exception must carry.
    const struct {
        const char *text;
        std::function<void(PartialWriter &)> set;
    } cases[] = {
        {"method was designed only for MMBlocks", [](PartialWriter &w) { w.SetMultiMode(mmSpan); }},
        {"designed only for regular zip archive",
         [](PartialWriter &w) { w.MultiZipInfo().SetSaveZipInfoOnFirstDisk(true); }},
        {"not designed for dispose option Enabled", [](PartialWriter &w) { w.SetDispose(true); }},
        {"not designed for this option", [&](PartialWriter &w) { w.SetArchiveStream(&archive); }},
        {"not designed for thsi option", [](PartialWriter &w) { w.SetMakingSFX(true); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PartialWriter w;
        w.SetZipName(Win(QStringLiteral("refused.zip")));
        // Set before each refused Begin so the test can see that EndPartialZip leaves this setting
        // as it was.
        w.SetKeepZipOpen(true);
        c.set(w);
        try {
            w.BeginPartialZip(0);
            ADD_FAILURE() << "expected EZipException";
        } catch (const EZipException &e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.text));
        }
        // After a refusal the writer is idle, EndPartialZip still reports success and no output
        // file exists.
        EXPECT_FALSE(w.Busy());
        EXPECT_TRUE(w.EndPartialZip());
        EXPECT_TRUE(w.KeepZipOpen()) << "ending a refused partial zip restores nothing it did not change";
        EXPECT_FALSE(QFile::exists(Native(QStringLiteral("refused.zip"))));
    }
    // mmBlocks is a multi mode that Begin accepts.
    PartialWriter blocks;
    blocks.SetZipName(Win(QStringLiteral("blocks.zip")));
    blocks.SetMultiMode(mmBlocks);
    EXPECT_TRUE(blocks.BeginPartialZip(0));
    EXPECT_TRUE(blocks.EndPartialZip());
}
