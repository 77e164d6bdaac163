/*
 * Tests TZipReader against archives made by other tools and by the fixtures' python generator.
 * Listing turns a read archive into the generator's text format, which is compared with a stored
 * .lst or with the generator's own output. ScriptedUI takes the place of the global zip UI for its
 * lifetime, records message boxes, dialogs, pumps and sleeps, and answers them through the test's
 * callbacks; that is how disk prompts, dialogs and cancellation are driven. Tests that need
 * python3 or the zip tool skip when these are missing. Other tests cover damaged archives,
 * incomplete-archive modes, settings, index checks, sorting, selection, comments and FillList's
 * text lines.
 */
#include "archive/ZipReader.h"
#include "archive/ZipUI.h"
#include "platform/PathMap.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"
#include "archive/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

namespace {

using testsupport::fixture;
using testsupport::readFile;
using testsupport::writeFile;

using archivetest::FloppyDrive;
using archivetest::WinPath;

// The listing in the reference format of the fixtures' generator: the
// archive comment, then per entry in archive order its name, sizes, CRC,
// DOS date-time, stored method, encryption flag and comment.
QString Listing(TZipReader &zip)
{
    // Comments are written as hex, so any byte, a tab or newline included, leaves the line format
    // intact.
    QString out = QStringLiteral("comment ") + QString::fromLatin1(zip.ZipComment().toHex()) + QLatin1Char('\n');
    for (int32_t i = 0; i < zip.Count(); ++i) {
        TZipHeaderInfo *e = zip.Entry(i);
        // The DOS date-time packs, from the top, the year since 1980 in 7 bits, month in 4, day in
        // 5, hour in 5, minute in 6 and seconds halved in 5; a low field of 10 prints as 20
        // seconds.
        const uint32_t v = e->last_mod_file_date_time();
        QString name = e->FullName();
        // Backslashes in the reader's names become slashes so they compare with the generator's
        // listings.
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        out += name + QLatin1Char('\t') + QString::number(e->uncompressed_size()) + QLatin1Char('\t')
            + QString::number(e->compressed_size()) + QLatin1Char('\t') + QString::asprintf("%08x", e->crc32())
            + QLatin1Char('\t')
            + QString::asprintf("%04u-%02u-%02u %02u:%02u:%02u", 1980 + ((v >> 25) & 0x7F), (v >> 21) & 0xF,
                                (v >> 16) & 0x1F, (v >> 11) & 0x1F, (v >> 5) & 0x3F, (v & 0x1F) * 2)
            + QLatin1Char('\t') + QString::number(e->compression_method()) + QLatin1Char('\t')
            + QString::number(e->Encrypted() ? 1 : 0) + QLatin1Char('\t')
            + QString::fromLatin1(zip.FileComment(i).toHex()) + QLatin1Char('\n');
    }
    return out;
}

QString Expected(const QString &lst) { return QString::fromUtf8(readFile(fixture(QStringLiteral("zip/") + lst))); }

QString Python() { return QStandardPaths::findExecutable(QStringLiteral("python3")); }

// Runs the fixtures' generator; false when python3 or a peer is missing.
bool Generator(const QStringList &args, QString *v_strOut = nullptr)
{
    if (Python().isEmpty())
        return false;
    QProcess p;
    p.start(Python(), QStringList{fixture(QStringLiteral("zip/zipfixtures.py"))} + args);
    // Allows five minutes, since the generator may build archives of tens of thousands of entries;
    // a timeout or a failing exit is treated like a missing tool, so callers skip.
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return false;
    if (v_strOut)
        *v_strOut = QString::fromUtf8(p.readAllStandardOutput());
    return true;
}

// A UI whose answers the test scripts.
class ScriptedUI : public IZipUI
{
public:
    // Installs itself as the zip UI and keeps the one it replaced, putting it back on destruction;
    // it must therefore outlive the reader calls it answers, and nested instances must end in
    // reverse order.
    ScriptedUI() { f_Old = SetZipUI(this); }
    ~ScriptedUI() override { SetZipUI(f_Old); }

    int32_t MessageBox(const QString &text, const QString &caption, uint32_t flags) override
    {
        boxes.append(text);
        // Every box is recorded; without onBox the base class gives the answer.
        return onBox ? onBox(text, caption, flags) : IZipUI::MessageBox(text, caption, flags);
    }
    QString OpenFileDialog(const QString &title, const QString &, const QString &) override
    {
        dialogs.append(title);
        return openAnswer;
    }
    bool PumpMessages() override
    {
        ++pumps;
        if (onPump)
            onPump();
        // onPump runs inside the reader's own operation, so it can act on the reader midway, as
        // the cancel test does.
        return false;
    }
    void Sleep(uint32_t) override { ++sleeps; }
    // An unknown root yields an empty label.
    QString DriveLabel(const QString &root) override { return labels.value(root); }

    std::function<int32_t(const QString &, const QString &, uint32_t)> onBox;
    std::function<void()> onPump;
    QStringList boxes, dialogs;
    QString openAnswer;
    QMap<QString, QString> labels;
    int pumps = 0;
    int sleeps = 0;

private:
    IZipUI *f_Old = nullptr;
};

// --- peers' archives ----------------------------------------------------------

TEST(ZipReader, ListsEveryPeerArchiveAsThePeerDoes)
{
    // Each fixture is compared with the .lst of the same base name, so sfx.exe goes with sfx.lst.
    const char *names[] = {
        "infozip_comments.zip",  "infozip_encrypted.zip", "infozip_encrypted_comment.zip",
        "infozip_utf8_unflagged.zip", "sevenzip_aes128.zip", "sevenzip_aes192.zip",
        "sevenzip_aes256.zip",   "python_zip64.zip",      "python_utf8.zip",
        "python_empty.zip",      "sfx.exe",               "unicode_path.zip",
        "bad_extra_length.zip",  "comment_with_signature.zip", "bad_disk.zip",
        "infozip_streamed.zip",  "sfx_unadjusted.exe",
    };
    for (const char *n : names) {
        const QString name = QString::fromLatin1(n);
        TZipReader zip;
        zip.SetZipName(WinPath(fixture(QStringLiteral("zip/") + name)));
        ASSERT_TRUE(zip.ReadZip()) << n;
        EXPECT_EQ(Listing(zip), Expected(name.left(name.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".lst")))
            << n;
        // The one whose directory needed a repair, and the one whose offsets
        // do not count its stub, are not read as written.
        EXPECT_EQ(zip.ImproperZip(), name == QLatin1String("bad_extra_length.zip")
                                         || name == QLatin1String("sfx_unadjusted.exe"))
            << n;
        // Every entry tests good; the repaired directory keeps the archive
        // from being good as a whole.
        zip.SetPassword("secret");
        // One password serves every encrypted fixture.
        EXPECT_EQ(zip.CheckArchive(), name != QLatin1String("bad_extra_length.zip")) << n;
    }
}

TEST(ZipReader, Zip64AndAesDetails)
{
    TZipReader z64;
    z64.SetZipName(WinPath(fixture(QStringLiteral("zip/python_zip64.zip"))));
    ASSERT_TRUE(z64.ReadZip());
    EXPECT_TRUE(z64.isZip64());
    EXPECT_NE(z64.EndCentral().Zip64EOC(), nullptr);

    TZipReader aes;
    aes.SetZipName(WinPath(fixture(QStringLiteral("zip/sevenzip_aes192.zip"))));
    ASSERT_TRUE(aes.ReadZip());
    EXPECT_FALSE(aes.isZip64());
    for (int32_t i = 0; i < aes.Count(); ++i) {
        TZipHeaderInfo *e = aes.Entry(i);
        if (e->compression_method() != ZIP_METHOD_AES)
            continue;
        // The fixture is AES-192, which the reader is expected to report as strength 2.
        EXPECT_EQ(e->encryption_strength(), 2);
        // The method under the AES wrapper is expected to be 8 for entries with data and 0 for
        // empty ones.
        EXPECT_EQ(e->real_compresssion_method(), e->uncompressed_size() ? 8 : 0);
        EXPECT_EQ(aes.CompressMethodStr(i), QStringLiteral("AES"));
    }
}

TEST(ZipReader, ReadsACallersStreamOfJoinedVolumes)
{
    TMemoryStream joined;
    // The three numbered volumes are joined in order into one memory stream that is read as a
    // single archive.
    for (const char *part : {"001", "002", "003"}) {
        const QByteArray b = readFile(fixture(QStringLiteral("zip/sevenzip_volumes.zip.") + QLatin1String(part)));
        joined.WriteBuffer(b.constData(), b.size());
    }
    TZipReader zip;
    zip.SetArchiveStream(&joined);
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(Listing(zip), Expected(QStringLiteral("sevenzip_volumes.lst")));
    // ZipSize covers the whole joined stream.
    EXPECT_EQ(zip.ZipSize(), joined.Size());
    // Removing the stream empties the list.
    zip.SetArchiveStream(nullptr);
    EXPECT_EQ(zip.Count(), 0);
}

TEST(ZipReader, ManyEntriesListAsPythonLists)
{
    testsupport::TempDir tmp;
    const QString path = tmp.filePath(QStringLiteral("many.zip"));
    QString expected;
    // 70000 entries are more than the 65535 that the end record's 16-bit count can hold, so the
    // archive needs the Zip64 records checked below.
    if (!Generator({QStringLiteral("many"), path, QStringLiteral("70000")})
        || !Generator({QStringLiteral("list"), path}, &expected))
        GTEST_SKIP() << "python3 not available";
    TZipReader zip;
    zip.SetZipName(WinPath(path));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(zip.Count(), 70000);
    EXPECT_TRUE(zip.isZip64());
    EXPECT_EQ(Listing(zip), expected);
}

// --- split parts and spanned disks ------------------------------------------

class SplitSet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Needs both python3 and the zip tool; the generator writes split.z01 to split.z03,
        // split.zip and joined.zip, and joined.zip's listing is the expected one for every test
        // here.
        if (QStandardPaths::findExecutable(QStringLiteral("zip")).isEmpty()
            || !Generator({QStringLiteral("split"), tmp.path()})
            || !Generator({QStringLiteral("list"), tmp.filePath(QStringLiteral("joined.zip"))}, &expected))
            GTEST_SKIP() << "python3 or zip not available";
    }
    QByteArray Part(const QString &name) { return readFile(tmp.filePath(name)); }

    testsupport::TempDir tmp;
    QString expected;
};

TEST_F(SplitSet, ReadsInfoZipPartsThroughTheNameEvent)
{
    TZipReader zip;
    zip.SetZipName(WinPath(tmp.filePath(QStringLiteral("split.zip"))));
    QList<int> asked;
    // The handler gets the base name and appends the extension: .z02 or .z03 for middle parts,
    // .zip for the last part, 4.
    zip.SetOnFileNameForSplitPart([&](TObject *, QString &FName, int32_t PartNum, TSplitPartType type) {
        asked.append(PartNum);
        FName += type == spLast ? QStringLiteral(".zip") : QString::asprintf(".z%02d", PartNum);
    });
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(zip.MultiMode(), mmBlocks);
    EXPECT_EQ(zip.NumDisks(), 4);
    // The event is raised for parts 2, 3 and 4 in order, not for part 1.
    EXPECT_EQ(asked, (QList<int>{2, 3, 4}));
    EXPECT_EQ(Listing(zip), expected);
    EXPECT_EQ(zip.DiskNo(0), 1);
}

TEST_F(SplitSet, DefaultPartNames)
{
    // Parts renamed to the engine's own scheme: base.zip.z01, ... base.zip.
    QDir dir(tmp.path());
    // Renames split.z01 to split.z03 to split.zip.z01 to split.zip.z03; split.zip, the last part,
    // keeps its name, and the reader finds the rest with no event set.
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(dir.rename(QString::asprintf("split.z%02d", i), QString::asprintf("split.zip.z%02d", i)));
    TZipReader zip;
    zip.SetZipName(WinPath(tmp.filePath(QStringLiteral("split.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(Listing(zip), expected);

    QString name = QStringLiteral("C:\\d\\arc");
    // In the default block mode middle part 2 of C:\d\arc is named arc.zip.z02.
    zip.DefaultFileNameForSplitPart(&zip, name, 2, spMiddle);
    EXPECT_EQ(name, QStringLiteral("C:\\d\\arc.zip.z02"));
    // In bmClassic the last part gets a three-digit number instead, .002 for part 2.
    zip.SetBlockMode(bmClassic);
    name = QStringLiteral("C:\\d\\arc");
    zip.DefaultFileNameForSplitPart(&zip, name, 2, spLast);
    EXPECT_EQ(name, QStringLiteral("C:\\d\\arc.002"));
}

TEST_F(SplitSet, SpannedDisksComeThroughThePromptAndTheirLabels)
{
    // A: is a folder; "inserting" disk n copies part n there as the
    // archive's name and gives the volume the label of disk n.
    testsupport::TempDir drive;
    const FloppyDrive floppy(drive.path());
    const QStringList parts{QStringLiteral("split.z01"), QStringLiteral("split.z02"), QStringLiteral("split.z03"),
                            QStringLiteral("split.zip")};
    ScriptedUI ui;
    auto insert = [&](int n) {
        writeFile(drive.filePath(QStringLiteral("split.zip")), Part(parts[n - 1]));
        ui.labels[QStringLiteral("A:\\")] = QString::asprintf("BACKUP%03d", n);
    };
    // The last part goes in first, since reading starts from the file that was named.
    insert(4);
    QList<int> prompts;
    ui.onBox = [&](const QString &text, const QString &, uint32_t flags) {
        EXPECT_EQ(flags, zipui::MB_OKCANCEL);
        // The disk number is the fourth word: in "Please insert disk 2 of the multi-disk set."
        // section 3 is "2".
        const int n = text.section(QLatin1Char(' '), 3, 3).toInt();
        prompts.append(n);
        insert(n);
        return zipui::IDOK;
    };

    TZipReader zip;
    zip.SetZipName(QStringLiteral("A:\\split.zip"));
    zip.SetMultiMode(mmSpan);
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(prompts, (QList<int>{2, 3, 4}));
    EXPECT_EQ(ui.boxes.value(0), QStringLiteral("Please insert disk 2 of the multi-disk set."));
    EXPECT_EQ(Listing(zip), expected);

    // A disk with the wrong label is asked for again; Cancel ends it.
    int asked = 0;
    // Answers OK to the first two boxes and Cancel to the third; the label BACKUP009 never fits
    // disk 1, so each OK leads to another prompt.
    ui.onBox = [&](const QString &, const QString &, uint32_t) { return ++asked < 3 ? zipui::IDOK : zipui::IDCANCEL; };
    ui.labels[QStringLiteral("A:\\")] = QStringLiteral("BACKUP009");
    try {
        zip.AskForNewDisk(1);
        FAIL() << "expected EUserCanceled";
    } catch (const EUserCanceled &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User canceled loading new disk."));
    }
    EXPECT_EQ(asked, 3);

    // A handler that keeps naming a missing file is not asked forever.
    int handlerCalls = 0;
    // With label checks off only the handler's file name counts, and the handler names a file that
    // never exists.
    zip.SetCheckDiskLabels(false);
    zip.SetOnGetNextDisk([&](TObject *, int32_t, QString &FName) {
        ++handlerCalls;
        FName = QStringLiteral("A:\\missing.zip");
    });
    EXPECT_THROW(zip.AskForNewDisk(1), EUserCanceled);
    // The reader stops after a bounded number of retries: more than one call, at most ten.
    EXPECT_GT(handlerCalls, 1);
    EXPECT_LE(handlerCalls, 10);
}

// --- damaged archives ----------------------------------------------------------

TEST(ZipReader, MissingEndRecordFollowsTheIncompleteMode)
{
    const QString path = WinPath(fixture(QStringLiteral("zip/no_end_record.zip")));
    {
        TZipReader zip;
        zip.SetZipName(path);
        EXPECT_FALSE(zip.ReadZip()); // izAssumeMulti
        EXPECT_EQ(zip.Count(), 0);
    }
    {
        TZipReader zip;
        zip.SetZipName(path);
        // izAssumeNotAZip raises ENotAZipFile, while in izAssumeBad a file with no entries raises
        // EBadZipFile; both carry the same message.
        zip.SetIncompleteZipMode(izAssumeNotAZip);
        try {
            zip.ReadZip();
            FAIL() << "expected ENotAZipFile";
        } catch (const ENotAZipFile &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Not a valid zip file!"));
        }
    }
    {
        // The scan finds the entries, then the directory after them
        // completes them (comments, attributes, host).
        TZipReader zip;
        zip.SetZipName(path);
        zip.SetIncompleteZipMode(izAssumeBad);
        ASSERT_TRUE(zip.ReadZip());
        EXPECT_TRUE(zip.ImproperZip());
        EXPECT_EQ(zip.NumDisks(), 1);
        EXPECT_EQ(Listing(zip), Expected(QStringLiteral("sfx.lst")));
        // The host comes from the high byte of version_made_by, which only the directory after the
        // entries supplies.
        EXPECT_EQ(zip.Entry(0)->version_made_by() >> 8, ZIP_HOST_UNIX);
    }
    {
        // A handler that switches to the scan gets it at once.
        TZipReader zip;
        zip.SetZipName(path);
        int calls = 0;
        zip.SetOnInCompleteZip([&](TObject *, TIncompleteZipMode &mode) {
            ++calls;
            mode = izAssumeBad;
        });
        ASSERT_TRUE(zip.ReadZip());
        EXPECT_EQ(zip.Count(), 5);
        EXPECT_EQ(calls, 1);
    }
    {
        // A handler that makes the archive whole is followed by a retry; one
        // that changes nothing ends with the failure instead of a loop.
        testsupport::TempDir tmp;
        const QString copy = tmp.filePath(QStringLiteral("partial.zip"));
        writeFile(copy, readFile(fixture(QStringLiteral("zip/no_end_record.zip"))));
        TZipReader zip;
        zip.SetZipName(WinPath(copy));
        int calls = 0;
        // The handler replaces the file with a whole five-entry archive, so the retry that follows
        // succeeds.
        zip.SetOnInCompleteZip([&](TObject *, TIncompleteZipMode &) {
            ++calls;
            writeFile(copy, readFile(fixture(QStringLiteral("zip/infozip_comments.zip"))));
        });
        ASSERT_TRUE(zip.ReadZip());
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(zip.Count(), 5);

        TZipReader stubborn;
        stubborn.SetZipName(path);
        calls = 0;
        // A handler that changes nothing is called once and the read returns false.
        stubborn.SetOnInCompleteZip([&](TObject *, TIncompleteZipMode &) { ++calls; });
        EXPECT_FALSE(stubborn.ReadZip());
        EXPECT_EQ(calls, 1);
    }
}

TEST(ZipReader, ScanFindsEntriesBehindGarbageAndSkipsTheSelfExtractorStub)
{
    TZipReader zip;
    zip.SetIncompleteZipMode(izAssumeBad);
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/garbage_no_central.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    ASSERT_EQ(zip.Count(), 2);
    EXPECT_EQ(zip.FullName(0), QStringLiteral("first.txt"));
    EXPECT_EQ(zip.UnCompressedSize(1), 8);
    EXPECT_TRUE(zip.ImproperZip());

    // A local signature planted inside the stub: an ".exe" starts the scan
    // behind the stub, any other name at the start.
    testsupport::TempDir tmp;
    QByteArray sfx = readFile(fixture(QStringLiteral("zip/sfx_no_end.exe")));
    sfx.replace(100, 35, QByteArray("PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                                    "\x00\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00stub!", 35));
    // The same bytes are saved once as .exe and once as .zip; only the extension decides where the
    // scan begins.
    for (const char *ext : {"exe", "zip"}) {
        const QString path = tmp.filePath(QStringLiteral("sfx.") + QLatin1String(ext));
        writeFile(path, sfx);
        TZipReader r;
        r.SetIncompleteZipMode(izAssumeBad);
        r.SetZipName(WinPath(path));
        ASSERT_TRUE(r.ReadZip()) << ext;
        EXPECT_EQ(r.FullName(0), QLatin1String(ext) == QLatin1String("exe") ? QStringLiteral("first.txt")
                                                                             : QStringLiteral("stub!"))
            << ext;
    }
}

TEST(ZipReader, ScanFindsTheEndsOfStreamedEntries)
{
    // Deflated entries with descriptors and no directory: the scan finds
    // each one's end (its deflate data, then the descriptor), so the list
    // is the directory's, and every entry tests good while the archive,
    // found by the scan, does not.
    TZipReader zip;
    zip.SetIncompleteZipMode(izAssumeBad);
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/streamed_no_central.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    EXPECT_EQ(Listing(zip), Expected(QStringLiteral("infozip_streamed.lst")));
    EXPECT_TRUE(zip.DamagedZip());
    for (int32_t i = 0; i < zip.Count(); ++i)
        EXPECT_TRUE(zip.FileIsOK(i)) << i;
    // Every entry passes on its own, but an archive found by the scan does not pass as a whole.
    EXPECT_FALSE(zip.CheckArchive());

    // Deflate entries whose data runs into the next one: none ends, each is
    // found and fails alone.
    TZipReader chain;
    chain.SetZipName(WinPath(fixture(QStringLiteral("zip/descriptor_chain.zip"))));
    ASSERT_TRUE(chain.ReadZip());
    // Twelve entries are found even though none of them ends.
    ASSERT_EQ(chain.Count(), 12);
    for (int32_t i = 0; i < chain.Count(); ++i)
        EXPECT_FALSE(chain.FileIsOK(i)) << i;
}

TEST(ZipReader, NotAZipAndBadDisk)
{
    testsupport::TempDir tmp;
    const QString text = tmp.filePath(QStringLiteral("text.zip"));
    // 3000 bytes of 'a' hold no signature, so even the scan finds no entry.
    writeFile(text, QByteArray(3000, 'a'));
    TZipReader zip;
    zip.SetZipName(WinPath(text));
    zip.SetIncompleteZipMode(izAssumeBad);
    try {
        zip.ReadZip();
        FAIL() << "expected EBadZipFile";
    } catch (const EBadZipFile &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Not a valid zip file!"));
    }
    EXPECT_EQ(zip.ZipName(), QString()) << "the failed read leaves the reader empty";

    // Disk number 10000 without a side file: not a valid end record.
    TZipReader bad;
    bad.SetZipName(WinPath(fixture(QStringLiteral("zip/bad_disk_no_side.zip"))));
    // The end record names disk 10000 and no part beside it exists; ReadZip returns false instead
    // of raising.
    EXPECT_FALSE(bad.ReadZip());
}

TEST(ZipReader, CancelDuringReadingIsReportedAndCleared)
{
    ScriptedUI ui;
    TZipReader zip;
    // The first message pump cancels, so the read raises EUserCanceled.
    ui.onPump = [&]() { zip.CancelTheOperation(); };
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/infozip_comments.zip"))));
    try {
        zip.ReadZip();
        FAIL() << "expected EUserCanceled";
    } catch (const EUserCanceled &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User Aborted Operation"));
    }
    // After the exception the reader is idle in mode omNone.
    EXPECT_FALSE(zip.Busy());
    EXPECT_EQ(zip.OperationMode(), omNone);
    ui.onPump = nullptr;
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/infozip_comments.zip"))));
    // A second read with no cancel succeeds, so the cancel request does not outlive the failed
    // read.
    EXPECT_TRUE(zip.ReadZip()) << "the flag was cleared";
}

// --- settings ------------------------------------------------------------------

TEST(ZipReader, NameDialogAndFolders)
{
    ScriptedUI ui;
    TZipReader zip;
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/infozip_comments.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    // A name ending in ? opens the Open dialog; openAnswer is still empty, so the dialog counts as
    // cancelled and EUserCanceled is raised.
    EXPECT_THROW(zip.SetZipName(QStringLiteral("C:\\nowhere\\?")), EUserCanceled);
    EXPECT_EQ(ui.dialogs, QStringList{QStringLiteral("Open a Zip File")});
    EXPECT_EQ(zip.Count(), 5) << "a cancelled dialog keeps the list";
    try {
        zip.SetZipName(QStringLiteral("?"));
    } catch (const EUserCanceled &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User canceled setting zip file name."));
    }
    ui.openAnswer = WinPath(fixture(QStringLiteral("zip/python_utf8.zip")));
    // With an answer set, the chosen path becomes the zip name and the entry list is emptied.
    zip.SetZipName(QStringLiteral("?"));
    EXPECT_EQ(zip.ZipName(), ui.openAnswer);
    EXPECT_EQ(zip.Count(), 0);

    zip.SetDestDir(QStringLiteral("C:\\out\\"));
    // SetDestDir drops a trailing backslash; SetRootDir adds one, and the root also becomes the
    // only entry of RelativePathList.
    EXPECT_EQ(zip.DestDir(), QStringLiteral("C:\\out"));
    zip.SetRootDir(QStringLiteral("C:\\data"));
    EXPECT_EQ(zip.RootDir(), QStringLiteral("C:\\data\\"));
    EXPECT_EQ(zip.RelativePathList(), QStringList{QStringLiteral("C:\\data\\")});
    try {
        zip.SetDestDir(QStringLiteral("?"));
        FAIL() << "expected EUserCanceled";
    } catch (const EUserCanceled &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User canceled Set Desination Directory"));
    }
}

// --- entry list ------------------------------------------------------------------

TEST(ZipReader, IndexesAreCheckedBeforeAndAfterReading)
{
    TZipReader zip;
    EXPECT_EQ(zip.Count(), 0);
    try {
        // Before any read the list is empty, so index 0 is already out of range.
        zip.Filename(0);
        FAIL() << "expected EListError";
    } catch (const EListError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Index 0 is out of range"));
    }
    EXPECT_THROW(zip.SetSelected(0, true), EListError);
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/infozip_comments.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    // With five entries both 5 and -1 are out of range.
    EXPECT_THROW(zip.FileComment(5), EListError);
    EXPECT_THROW(zip.UnCompressedSize(-1), EListError);
}

TEST(ZipReader, SortingKeepsArchiveOrderForEqualKeys)
{
    testsupport::TempDir tmp;
    // Names that differ only in case, and equal dates.
    QByteArray b;
    // Each record is a bare 30-byte local header: version 20 at offset 4, compressed and
    // uncompressed sizes at 18 and 22 (one byte is enough here), name length at 26, then name and
    // data. Date and time stay zero, so all dates are equal, and with no directory the read needs
    // izAssumeBad.
    auto add = [&](const QByteArray &name, const QByteArray &data) {
        QByteArray rec(30, '\0');
        rec[0] = 'P'; rec[1] = 'K'; rec[2] = 3; rec[3] = 4;
        rec[4] = 20;
        rec[18] = rec[22] = char(data.size());
        rec[26] = char(name.size());
        b += rec + name + data;
    };
    add("B.txt", "1");
    add("a.txt", "22");
    add("b.txt", "333");
    const QString path = tmp.filePath(QStringLiteral("case.zip"));
    writeFile(path, b);
    TZipReader zip;
    zip.SetIncompleteZipMode(izAssumeBad);
    zip.SetZipName(WinPath(path));
    ASSERT_TRUE(zip.ReadZip());
    // ByName ignores case; B.txt and b.txt tie and keep archive order.
    zip.Sort(ByName);
    EXPECT_EQ(zip.FullName(0), QStringLiteral("a.txt"));
    EXPECT_EQ(zip.FullName(1), QStringLiteral("B.txt"));
    EXPECT_EQ(zip.FullName(2), QStringLiteral("b.txt"));
    // The sizes are 1, 2 and 3, and the largest, b.txt, comes first.
    zip.Sort(ByUnCompressedSize);
    EXPECT_EQ(zip.FullName(0), QStringLiteral("b.txt"));
    // All dates tie, so archive order stays: B.txt, a.txt, b.txt.
    zip.Sort(ByDate);
    EXPECT_EQ(zip.FullName(0), QStringLiteral("B.txt"));
    EXPECT_EQ(zip.FullName(2), QStringLiteral("b.txt"));
    // ByNone restores archive order.
    zip.Sort(ByNone);
    EXPECT_EQ(zip.FullName(1), QStringLiteral("a.txt"));
}

TEST(ZipReader, SelectionAndComments)
{
    ScriptedUI ui; // no message pumping through the application
    TZipReader zip;
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/infozip_comments.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    zip.SetSelected(1, true);
    // Selecting an entry that is already selected does not count it twice.
    zip.SetSelected(1, true);
    zip.SetSelected(2, true);
    EXPECT_EQ(zip.NumSelected(), 2);
    zip.SetSelected(2, false);
    EXPECT_EQ(zip.NumSelected(), 1);
    zip.ClearSelected();
    EXPECT_EQ(zip.NumSelected(), 0);
    EXPECT_FALSE(zip.Selected(1));

    // The archive comment loads on first request, and loading it does not mark the directory
    // modified.
    EXPECT_FALSE(zip.EndCentral().IsCommentLoaded());
    EXPECT_EQ(zip.ZipComment(), QByteArray("An archive comment."));
    EXPECT_TRUE(zip.EndCentral().IsCommentLoaded());
    EXPECT_FALSE(zip.EndCentral().Modified());
    EXPECT_EQ(zip.FileComment(0), QByteArray("first entry comment"));
    EXPECT_EQ(zip.FileComment(1), QByteArray());
    EXPECT_FALSE(zip.EndCentral().Modified());
    // Setting the comment to the same text leaves Modified false; changing a file comment sets it.
    zip.SetZipComment("An archive comment.");
    EXPECT_FALSE(zip.EndCentral().Modified());
    zip.SetFileComment(4, "changed");
    EXPECT_TRUE(zip.EndCentral().Modified());
    EXPECT_EQ(zip.FileComment(4), QByteArray("changed"));
}

TEST(ZipReader, FillListLines)
{
    TZipReader zip;
    zip.SetZipName(WinPath(fixture(QStringLiteral("zip/infozip_comments.zip"))));
    ASSERT_TRUE(zip.ReadZip());
    // An entry with a comment, flagged as encrypted.
    zip.Entry(0)->Setgeneral_purpose_bit_flag(zip.Entry(0)->general_purpose_bit_flag() | ZIP_FLAG_ENCRYPTED);
    QStringList lines;
    zip.FillList(lines);
    ASSERT_EQ(lines.size(), 5);
    const QStringList cols = lines[0].split(QLatin1Char('\t'));
    ASSERT_EQ(cols.size(), 8);
    // The name column carries the suffix #@ for this entry.
    EXPECT_EQ(cols[0], QStringLiteral("readme.txt#@"));
    EXPECT_EQ(cols[1].size(), 8);
    EXPECT_TRUE(cols[1].endsWith(QStringLiteral("21")));
    EXPECT_TRUE(cols[2].endsWith(QStringLiteral("am")));
    EXPECT_TRUE(cols[2].startsWith(QStringLiteral("05")));
    // Sizes are right-aligned in eight characters: 300 uncompressed, 22 compressed.
    EXPECT_EQ(cols[3], QStringLiteral("     300"));
    EXPECT_EQ(cols[4], QStringLiteral("      22"));
    // The ratio here is compressed as a percent of uncompressed: 22 × 100 / 300 = 7.33, shown as "
    // 7%" in four characters.
    EXPECT_EQ(cols[5], QStringLiteral("  7%"));
    EXPECT_EQ(cols[6], QStringLiteral("def"));
    EXPECT_EQ(cols[7], QString());

    TZipReader empty;
    empty.SetZipName(WinPath(fixture(QStringLiteral("zip/infozip_comments.zip"))));
    ASSERT_TRUE(empty.ReadZip());
    // A second reader over the same fixture; FillList refills the same list, which again has five
    // lines, not ten.
    empty.FillList(lines);
    ASSERT_EQ(lines.size(), 5);
    const QStringList dirLine = lines[1].split(QLatin1Char('\t'));
    EXPECT_EQ(dirLine[5], QStringLiteral("  0%")) << "an empty entry has the ratio 0";
    EXPECT_EQ(dirLine[6], QStringLiteral("stor"));
    EXPECT_EQ(dirLine[7], QStringLiteral("docs\\"));
}

} // namespace
