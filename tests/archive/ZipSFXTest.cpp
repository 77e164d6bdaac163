/*
 * Tests turning an archive into a self-extracting executable and back. Put writes a stub file
 * ("MZ" and filler bytes), and the writer joins that stub to the archive. Each result is checked
 * at its first bytes and, when Info-ZIP's unzip is installed, by letting unzip test the whole
 * file. The source archive's bytes are read before and after to show it is left unchanged. The
 * writer's name and entry count are checked afterwards to show which file it now refers to.
 */
#include "archive/ZipWriteTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using testsupport::readFile;

class ZipSFX : public zipwritetest::WriterFixture
{
protected:
    // 2 + 3000 = 3002 bytes; the tests use stub.size() as the offset where the archive's first
    // local header must begin.
    QByteArray stub = QByteArray("MZ") + QByteArray(3000, '\x90');

    // A peer accepts the file with offsets counted from its start (no
    // complaint about bytes before the archive).
    void ExpectPeerAccepts(const QString &rel)
    {
        QByteArray out;
        const int rc = zipwritetest::RunPeer(QStringLiteral("unzip"), {QStringLiteral("-t"), Native(rel)}, &out);
        // -1 means unzip could not be run, so the check is dropped rather than failed.
        if (rc == -1)
            return;
        EXPECT_EQ(rc, 0) << out.constData();
        EXPECT_FALSE(out.contains("extra bytes")) << out.constData();
    }
    void MakeArchive(const QString &rel, const QStringList &files)
    {
        auto w = Writer(rel);
        w->SetFilesList(files);
        ASSERT_EQ(w->Zip(0), int32_t(files.size()));
    }
};

} // namespace

TEST_F(ZipSFX, MakeSFXWritesTheExeBesideAndKeepsTheArchive)
{
    const QString stubFile = Put(QStringLiteral("stub.bin"), stub);
    auto none = Writer(QString());
    // With no archive name there is nothing to convert: the root folder must hold no .EXE
    // afterwards.
    none->MakeSFX(stubFile, false);
    EXPECT_TRUE(QDir(Native(QString())).entryList({QStringLiteral("*.EXE")}, QDir::Files).isEmpty());

    MakeArchive(QStringLiteral("set.zip"), {Put(QStringLiteral("a.txt"), QByteArray(5000, 'a')),
                                            Put(QStringLiteral("b.txt"), "bee")});
    const QByteArray before = readFile(Native(QStringLiteral("set.zip")));
    auto w = Writer(QStringLiteral("set.zip"));
    ASSERT_TRUE(w->ReadZip());
    // The executable appears beside the archive under the same base name, with the extension EXE.
    w->MakeSFX(stubFile, true);

    const QByteArray exe = readFile(Native(QStringLiteral("set.EXE")));
    EXPECT_TRUE(exe.startsWith(stub));
    // The archive is appended directly after the stub, so its local header signature sits at
    // offset 3002.
    EXPECT_EQ(exe.mid(stub.size(), 4), QByteArray("PK\x03\x04"));
    ExpectPeerAccepts(QStringLiteral("set.EXE"));
    // With true, set.zip keeps every byte, and the writer still names it and still lists both
    // entries.
    EXPECT_EQ(readFile(Native(QStringLiteral("set.zip"))), before);
    EXPECT_EQ(w->ZipName(), Win(QStringLiteral("set.zip")));
    EXPECT_EQ(w->Count(), 2);
}

TEST_F(ZipSFX, MakeNewSFXWritesTheNameGivenOrTheExeBesideAZip)
{
    const QString stubFile = Put(QStringLiteral("stub.bin"), stub);
    const QString c = Put(QStringLiteral("c.txt"), "sea");
    // Four option bytes (sizeof is 4) are written after the stub, so the executable begins with
    // 3002 + 4 = 3006 known bytes.
    const uint8_t options[] = {'O', 'P', 'T', 0};
    {
        auto w = Writer(QString());
        w->SetFilesList({c});
        EXPECT_EQ(w->MakeNewSFX(stubFile, Win(QStringLiteral("new.exe")), options, sizeof options), 1);
        const QByteArray exe = readFile(Native(QStringLiteral("new.exe")));
        EXPECT_TRUE(exe.startsWith(QByteArray(stub + QByteArray(reinterpret_cast<const char *>(options), sizeof options))));
        ExpectPeerAccepts(QStringLiteral("new.exe"));
        EXPECT_TRUE(QDir(Native(QStringLiteral("tmp"))).isEmpty()) << "the stub with options is removed";
        // An empty stub name makes the call add nothing (result 0) and create no file.
        EXPECT_EQ(w->MakeNewSFX(QString(), Win(QStringLiteral("x.exe")), nullptr, 0), 0);
        EXPECT_FALSE(QFile::exists(Native(QStringLiteral("x.exe"))));
    }
    MakeArchive(QStringLiteral("old.zip"), {Put(QStringLiteral("a.txt"), "ay")});
    const QByteArray before = readFile(Native(QStringLiteral("old.zip")));
    auto w = Writer(QString());
    w->SetFilesList({c});
    // Given an existing .zip name, the writer leaves that file as it was and writes old.exe beside
    // it, holding its entries plus the new file.
    EXPECT_EQ(w->MakeNewSFX(stubFile, Win(QStringLiteral("old.zip")), nullptr, 0), 1);
    EXPECT_EQ(readFile(Native(QStringLiteral("old.zip"))), before);
    const QByteArray exe = readFile(Native(QStringLiteral("old.exe")));
    EXPECT_TRUE(exe.startsWith(stub));
    EXPECT_TRUE(exe.contains("a.txt") && exe.contains("c.txt")) << "the old entries and the new file";
    ExpectPeerAccepts(QStringLiteral("old.exe"));
}

TEST_F(ZipSFX, SFXToZipDropsTheStubAndRebasesOffsets)
{
    const QString stubFile = Put(QStringLiteral("stub.bin"), stub);
    auto maker = Writer(QString());
    maker->SetFilesList({Put(QStringLiteral("a.txt"), QByteArray(4000, 'a')), Put(QStringLiteral("b.txt"), "bee")});
    // Returns the number of files added, here both inputs.
    ASSERT_EQ(maker->MakeNewSFX(stubFile, Win(QStringLiteral("prog.exe")), nullptr, 0), 2);

    auto w = Writer(QStringLiteral("prog.exe"));
    ASSERT_TRUE(w->ReadZip());
    // After conversion the archive starts at offset 0, the executable is gone and the writer
    // follows the new name.
    w->SFXToZip(true);
    const QByteArray zip = readFile(Native(QStringLiteral("prog.zip")));
    EXPECT_TRUE(zip.startsWith("PK\x03\x04"));
    ExpectPeerAccepts(QStringLiteral("prog.zip"));
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("prog.exe"))));
    EXPECT_EQ(w->ZipName(), Win(QStringLiteral("prog.zip")));
    ASSERT_EQ(w->Count(), 2);
    EXPECT_TRUE(w->PreserveStubs());

    // On an archive that already has the name, deleting the old file must
    // not delete the result.
    w->SFXToZip(true);
    EXPECT_TRUE(QFile::exists(Native(QStringLiteral("prog.zip"))));
    ExpectPeerAccepts(QStringLiteral("prog.zip"));
}
