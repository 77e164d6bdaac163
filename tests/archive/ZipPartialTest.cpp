#include "archive/Crc32.h"
#include "archive/ZipWriteTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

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
    p.start(exe, {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile,base64\nz=zipfile.ZipFile(sys.argv[1])\n"
                                 "p=sys.argv[2].encode() or None\n"
                                 "for i in z.infolist(): print(i.filename, base64.b64encode(z.read(i,pwd=p)).decode())"),
                  archive, password});
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            out.append({QString::fromUtf8(parts[0]), QByteArray::fromBase64(parts[1])});
    }
    return out;
}

using ZipPartial = zipwritetest::WriterFixture;
using zipwritetest::Noise;

} // namespace

TEST_F(ZipPartial, WholeFilesBuffersAndEqualNamesCommitToOneArchive)
{
    const QString file = Put(QStringLiteral("a.txt"), QByteArray(50000, 'a'));
    auto w = Writer(QStringLiteral("out.zip"));
    ASSERT_TRUE(w->BeginPartialZip(0));
    EXPECT_EQ(w->PartialZipSize(), 1024) << "an empty output plus the initial central reserve";

    TZipSplitAddInfo info{false, 123, 456, 7, 8};
    w->MultiZipInfo().SetFirstBlockSize(999);
    EXPECT_EQ(w->AddFileToPartialZip(nullptr, 0, file, QStringLiteral("docs\\first.txt"), false, 0, 0, 0, 0, info), 1);
    // Without independent pieces the whole file is added and the split
    // information says so.
    EXPECT_TRUE(info.m_bIgnore);
    EXPECT_EQ(info.m_nStartPos, 0);
    EXPECT_EQ(info.m_nMaxCompSize, 999);

    const QByteArray memory("from memory");
    EXPECT_EQ(w->AddFileToPartialZip(reinterpret_cast<const uint8_t *>(memory.constData()), uint32_t(memory.size()),
                                     QStringLiteral("mem.txt"), QStringLiteral("docs\\first.txt"), true, 0, 0, 0, 0,
                                     info),
              1);
    EXPECT_EQ(w->NbrFilesInZip(), 2);
    EXPECT_GT(w->PartialZipSize(), 1024);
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
        TZipSplitAddInfo info{false, 0, 150000, 0, 0};
        int pieces = 0;
        while (info.m_nStartPos < data.size() && pieces < 20) {
            ASSERT_EQ(w->AddFileToPartialZip(nullptr, 0, file, QString(), false, 0, 0, 0, 0, info), 1);
            ASSERT_GT(info.m_nReadSize, 0) << "every piece moves the input on";
            info.m_nStartPos += info.m_nReadSize;
            ++pieces;
        }
        EXPECT_GT(pieces, 1);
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
        w->SavePartialZip();
        EXPECT_TRUE(w->EndPartialZip());
        EXPECT_FALSE(QFile::exists(Native(QStringLiteral("new.zip"))));
    }
    {
        auto w = Writer(QStringLiteral("old.zip"));
        w->SetFilesList({file});
        ASSERT_EQ(w->Zip(0), 1);
    }
    const QByteArray before = readFile(Native(QStringLiteral("old.zip")));
    auto w = Writer(QStringLiteral("old.zip"));
    ASSERT_TRUE(w->BeginPartialZip(0));
    w->AddFileToPartialZip(nullptr, 0, file, QStringLiteral("other.txt"), false, 0, 0, 0, 0, info);
    EXPECT_TRUE(w->EndPartialZip());
    EXPECT_EQ(readFile(Native(QStringLiteral("old.zip"))), before);
    EXPECT_TRUE(QDir(Native(QStringLiteral("tmp"))).isEmpty());
}
