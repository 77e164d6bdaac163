/*
 * Tests the archiving wrapper TArchive against its engine and against outside tools: settings and
 * how they reach the engine, event handlers, reading and extraction, part naming and splitting,
 * temporary extraction, writing, partial copies from several archives, and memory streams. Each
 * test works in the temporary folder of the ArchiveTest fixture. The test makes files there by
 * native path and hands them to the archive in Windows form through Win. Python's zipfile, unzip,
 * 7zz and Info-ZIP's zip act as peers that either write the test archives or judge the archives
 * the engine wrote. Faults are injected through process-wide state: the replacement rename
 * functions read g_pFailRenameTo, and SetBufferedFileCalls installs TFullDiskCalls; each test that
 * sets one clears it again before its checks.
 */
#include "archive/ArchivingTools.h"
#include "archive/ArchiveTestSupport.h"
#include "archive/ZipFileUtils.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "platform/Stream.h"
#include "services/AppSettings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <utility>
#include <vector>

using testsupport::readFile;
using testsupport::writeFile;

namespace {
// Fault injection: while set, a rename that may replace a file whose name
// ends in it fails with an I/O error, as on a failing disk. A rename that
// never replaces (one that gives an archive its name back) goes through.
const char *g_pFailRenameTo = nullptr;

// True only while a fault is armed and the destination path ends in the armed text, so
// "disk4/set.zip" matches an armed "set.zip"; a byte comparison of the end needs no path parsing.
bool RenameFails(const char *p_pTo)
{
    return g_pFailRenameTo && QByteArray(p_pTo).endsWith(g_pFailRenameTo);
}
} // namespace

// The engine's renames reach the system through these two.
extern "C" int rename(const char *p_pFrom, const char *p_pTo) noexcept
{
    // A plain rename may always replace its target, so it is failed whenever the destination
    // matches; errno is set before returning -1, as the C library's rename does on failure.
    if (RenameFails(p_pTo)) {
        errno = EIO;
        return -1;
    }
    // Otherwise the rename goes straight to the kernel as renameat2 with flags 0, which behaves as
    // a plain rename; calling rename here would land in this same function again.
    return int(::syscall(SYS_renameat2, AT_FDCWD, p_pFrom, AT_FDCWD, p_pTo, 0));
}

extern "C" int renameat2(int p_nFromDir, const char *p_pFrom, int p_nToDir, const char *p_pTo,
                         unsigned int p_nFlags) noexcept
{
    // A rename with RENAME_NOREPLACE can never overwrite anything, so it passes even when the name
    // matches; only a rename that may replace a file is failed.
    if ((p_nFlags & RENAME_NOREPLACE) == 0 && RenameFails(p_pTo)) {
        errno = EIO;
        return -1;
    }
    // Directory handles, names and flags go to the kernel unchanged, so any flag the caller asked
    // for still applies.
    return int(::syscall(SYS_renameat2, p_nFromDir, p_pFrom, p_nToDir, p_pTo, p_nFlags));
}

namespace {

// Maps a native path to the Windows form that the engine takes.
QString WinPath(const QString &native) { return win::NativeToWindowsPath(native); }

// Opens the engine's event handlers to the tests.
class TTestArchive : public TArchive
{
public:
    using TArchive::DOFileNameForSplitPart;
    using TArchive::DOSkippingFile;
    using TArchive::DOStartUnZip;
    using TArchive::DOTotalPercentDone;
    using TArchive::PrepareRelativeRoots;
};

// Deterministic test data: the seed is spread by a multiplicative hash, then the state steps as a
// linear congruential generator in 32-bit arithmetic, and each byte is the state's top eight bits.
// For seed 0 the state starts at 1, the first step gives 1103527590, and the first byte is
// 1103527590 >> 24 = 65. The same size and seed always give the same bytes, so a test can rebuild
// expected contents.
QByteArray Pattern(int64_t size, int seed)
{
    // No zero fill is needed because the loop writes every byte.
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    uint32_t x = uint32_t(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < out.size(); ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = char(x >> 24);
    }
    return out;
}

// Base fixture: it holds the folder a test works in and builds two kinds of paths there, native
// ones for the test's own file work and Windows-form ones for the engine.
class ArchiveTest : public ::testing::Test
{
protected:
    // The name may contain "/" subfolders; it is joined below the test folder unchanged.
    QString Native(const QString &name) const { return tmp.path() + QLatin1Char('/') + name; }
    QString Win(const QString &name) const { return WinPath(Native(name)); }

    // An archive written by python's zipfile (deflated) with these entries;
    // the names use "/" as zip archives store them.
    QString PyZip(const QString &zipName, const std::vector<std::pair<QString, QByteArray>> &entries)
    {
        // The script runs under python's -c, so sys.argv[1] is the archive, and each following
        // pair is a stored name and then a source file, read two at a time from index 2.
        QStringList args{QStringLiteral("-c"),
                         QStringLiteral("import sys,zipfile\n"
                                        "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                        "for i in range(2,len(sys.argv),2):\n"
                                        "  z.write(sys.argv[i+1],sys.argv[i])\n"
                                        "z.close()\n"),
                         Native(zipName)};
        int n = 0;
        for (const auto &[name, data] : entries) {
            // zipfile.write takes a file path, so each entry's bytes first go to a source file of
            // its own, src0.bin, src1.bin and so on, in the test folder.
            const QString src = Native(QStringLiteral("src%1.bin").arg(n++));
            writeFile(src, data);
            args << name << src;
        }
        QProcess py;
        py.start(QStringLiteral("python3"), args);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; a failed write still shows python's error text.
        EXPECT_TRUE(py.waitForFinished(60000));
        EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
        // The caller gets the archive in the Windows form the engine reads.
        return Win(zipName);
    }

    testsupport::TempDir tmp;
};

// --- settings ---------------------------------------------------------------

TEST_F(ArchiveTest, NewArchiveIsSetUpForBackups)
{
    // A freshly made archive: the checks pin the defaults callers rely on, among them both code
    // pages, block-mode spanning, the application temp folder in wrapper and engine, and message
    // processing off.
    TArchive a;
    EXPECT_EQ(a.OEMConvert(), acpBOTH);
    EXPECT_EQ(a.MultiMode(), mmBlocks);
    EXPECT_FALSE(a.NoError());
    EXPECT_EQ(a.ErrorCode(), 0u);
    EXPECT_EQ(a.SuccesCnt(), 1);
    EXPECT_EQ(a.TempDir(), GetAppTempFolder());
    EXPECT_EQ(a.Engine().TempPath(), GetAppTempFolder());
    EXPECT_FALSE(a.Engine().DoProcessMessages());
    EXPECT_FALSE(a.Aborted() || a.Stopped() || a.Paused());
    EXPECT_EQ(a.KeyLength(), 1);
    EXPECT_FALSE(a.UseAes());
    EXPECT_TRUE(a.WinzipCompatible());
    EXPECT_TRUE(a.StorePaths());
    EXPECT_FALSE(a.Engine().Store83Names());

    // Key length 3 reads back as set and selects 256-bit AES in the engine.
    a.SetKeyLength(3);
    EXPECT_EQ(a.KeyLength(), 3);
    EXPECT_EQ(a.Engine().AESKeyLength(), aesKL256);
    // The engine flag is cleared and AES is turned off, yet the test expects the wrapper to still
    // report WinZip compatibility.
    a.Engine().SetWinzipCompatible(false);
    a.SetUseAes(false);
    EXPECT_TRUE(a.WinzipCompatible());
    // Giving a root folder turns on the engine's relative paths.
    a.SetRootDir(QStringLiteral("C:\\Data\\"));
    EXPECT_TRUE(a.Engine().RelativePaths());

    // Each code page choice reads back as written.
    for (TArchiveCP cp : {acpOEM, acpANSI, acpBOTH}) {
        a.SetOEMConvert(cp);
        EXPECT_EQ(a.OEMConvert(), cp);
    }
    // A folder given without a trailing backslash comes back with one, in the wrapper and in the
    // engine alike.
    a.SetTempDir(QStringLiteral("C:\\Work"));
    EXPECT_EQ(a.TempDir(), QStringLiteral("C:\\Work\\"));
    EXPECT_EQ(a.Engine().TempPath(), QStringLiteral("C:\\Work\\"));
    // The pause is given in seconds and kept by the engine in milliseconds: 2 becomes 2000.
    a.SetRetryValues(3, 2);
    EXPECT_EQ(a.Engine().RetrySleep(), 2000);
    // 0x89 lies outside the level range; the test expects it to read back as 9.
    a.SetPackLevel(0x89);
    EXPECT_EQ(a.PackLevel(), 9);
    // The password travels to the engine in the ANSI code page.
    a.SetPassword(QStringLiteral("p\u00e4ss"));
    // U+00E4 is the single byte 0xE4 in the ANSI code page, so the engine holds four bytes while
    // Password returns the text as given.
    EXPECT_EQ(a.Engine().Password(), QByteArray("p\xe4ss"));
    EXPECT_EQ(a.Password(), QStringLiteral("p\u00e4ss"));
}

TEST_F(ArchiveTest, RetryValuesComeFromTheProgramSettings)
{
    // The settings are installed before the archive is made and removed right after it, so the
    // archive must take its retry values when constructed: count 4 stays 4, and pause 3 becomes
    // 3000 ms.
    auto settings = std::make_unique<TAppSettings>();
    settings->SetRetryCount(4);
    settings->SetRetryPause(3);
    SetAppSettings(std::move(settings));
    TArchive a;
    // Cleared at once so that no later test sees these settings; the archive keeps what it already
    // took.
    SetAppSettings(nullptr);
    EXPECT_EQ(a.Engine().RetryCnt(), 4);
    EXPECT_EQ(a.Engine().RetrySleep(), 3000);
}

TEST_F(ArchiveTest, RequestsLetTheEngineNoticeThem)
{
    TArchive a;
    // A pause request turns on message processing in the engine, so a run can notice the request
    // while it works.
    a.SetPaused(true);
    EXPECT_TRUE(a.Engine().DoProcessMessages());
    a.SetPaused(false);
    EXPECT_FALSE(a.Paused());
    a.SetAborted(true);
    EXPECT_TRUE(a.Aborted());
}

// --- engine events -----------------------------------------------------------

TEST_F(ArchiveTest, OverallPercentIsTruncatedAndCapped)
{
    // TTestArchive makes DOTotalPercentDone callable from the test.
    TTestArchive a;
    a.SetUncompFilesSize(1000);
    // Not writing: the overall percent stays 0 whatever was done.
    a.SetUncompDoneSize(999);
    // Counts handler calls: the progress handler runs even when the percent does not move.
    int calls = 0;
    a.SetOnProgress([&](TArchive *sender) {
        EXPECT_EQ(sender, &a);
        ++calls;
    });
    // With no write in progress the main progress stays 0, even though 999 of 1000 bytes are done.
    a.DOTotalPercentDone();
    EXPECT_EQ(a.MainProgress(), 0);
    EXPECT_EQ(calls, 1);

    // Abort is only noticed at the next event: that progress call then raises EUserCanceled with
    // the message checked below.
    a.SetAborted(true);
    try {
        a.DOTotalPercentDone();
        FAIL() << "an aborted run must raise at its next progress event";
    } catch (const EUserCanceled &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User Aborted Operation"));
    }
}

TEST_F(ArchiveTest, SkippedFileCountsAsDoneUnlessTheNetworkMayBringItBack)
{
    const QByteArray data(700, 'x');
    writeFile(Native(QStringLiteral("skipped.txt")), data);
    // Each pair is an error code and what the skipped file adds to the done size: 700, the file's
    // full size, or 0 for the codes the test name ties to the network perhaps bringing the file
    // back.
    const struct {
        uint32_t error;
        int64_t added;
    } cases[] = {{5, 700}, {53, 0}, {50, 0}, {56, 700}, {59, 0}, {60, 700}, {67, 0}, {68, 700}};
    for (const auto &c : cases) {
        // A fresh archive per case, so done sizes do not add up from case to case.
        TTestArchive a;
        QString reason;
        a.SetOnSkipFile([&](const QString &, uint32_t, const QString &r, uint32_t, bool &) { reason = r; });
        bool retry = false;
        // The file exists with 700 bytes, so a skip that counts as done adds exactly that size.
        a.DOSkippingFile(srFileOpenError, Win(QStringLiteral("skipped.txt")), QStringLiteral("Locked"), c.error, 2,
                         retry);
        EXPECT_EQ(a.UncompDoneSize(), c.added) << c.error;
        // The reason that reaches the handler has the skip kind appended in parentheses.
        EXPECT_EQ(reason, QStringLiteral("Locked (srFileOpenError)"));
    }
}

TEST_F(ArchiveTest, LongestRelativeRootIsReplacedByTheDestination)
{
    TTestArchive a;
    // Two roots, one inside the other: for paths below A\B the longer root must win over A.
    a.RelativePaths() = QStringList{QStringLiteral("A"), QStringLiteral("A\\B")};
    a.SetDestinationDir(QStringLiteral("D:\\Out"));
    // Runs after both the roots and the destination are set, because the start events that follow
    // use what it prepares.
    a.PrepareRelativeRoots();
    // The first name loses Out\A\B, its longest root. The second matches root A regardless of case
    // and comes back in the destination's own spelling. The third matches no root and stays as it
    // is.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"D:\\Out\\A\\B\\x.txt", "D:\\Out\\x.txt"},
        {"d:\\out\\a\\y.txt", "D:\\Out\\y.txt"},
        {"D:\\Out\\C\\z.txt", "D:\\Out\\C\\z.txt"},
    };
    for (const auto &c : cases) {
        QString name = QString::fromLatin1(c.in);
        bool skip = false;
        // The start event may rewrite the name in place; the test reads the rewritten name back.
        a.DOStartUnZip(0, name, skip);
        EXPECT_EQ(name, QString::fromLatin1(c.out)) << c.in;
    }
}

// --- reading and extraction ---------------------------------------------------

TEST_F(ArchiveTest, ReadZipRefusesWhatIsNoArchive)
{
    // Without an end record the engine takes the file for a part of a set
    // it does not have: the answer is false, not an exception.
    writeFile(Native(QStringLiteral("notes.txt")), QByteArray(400, 'n'));
    // 400 bytes of text contain no end record, so ReadZip answers false rather than throwing.
    TArchive a;
    a.SetZipFile(Win(QStringLiteral("notes.txt")));
    EXPECT_FALSE(a.ReadZip());
    EXPECT_FALSE(a.ReadingZip());

    // A nonexistent file, unlike a file that is no archive, throws, and the message opens with the
    // archive's Windows path in quotes.
    const QString missing = Win(QStringLiteral("missing.zip"));
    a.SetZipFile(missing);
    try {
        a.ReadZip();
        FAIL() << "a missing archive cannot be read";
    } catch (const EArchivingException &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open archive \"") + missing + "\". "))
            << e.Message().toStdString();
    }
    // After the throw ReadingZip is false again, so a failed read leaves no read marked as under
    // way.
    EXPECT_FALSE(a.ReadingZip());
}

TEST_F(ArchiveTest, ExtractsWithEventsAndAnswersLookups)
{
    // Entry names are stored with "/"; the wrapper reports them and looks them up with
    // backslashes.
    const QString zip = PyZip(QStringLiteral("a.zip"), {{QStringLiteral("dir/one.txt"), QByteArray("first")},
                                                        {QStringLiteral("two.txt"), QByteArray("second!")}});
    TArchive a;
    a.SetZipFile(zip);
    ASSERT_TRUE(a.ReadZip());
    ASSERT_EQ(a.FileCount(), 2);
    // Lookups ignore case and take backslashes, so DIR\ONE.TXT finds dir/one.txt; a name not in
    // the archive gives -1.
    EXPECT_EQ(a.GetFileSize(QStringLiteral("DIR\\ONE.TXT")), 5);
    EXPECT_EQ(a.GetFileSize(QStringLiteral("three.txt")), -1);
    // CommonFiles is true as soon as one of the names is in the archive, here Two.txt in another
    // case.
    EXPECT_TRUE(a.CommonFiles({QStringLiteral("x"), QStringLiteral("Two.txt")}));
    EXPECT_FALSE(a.CommonFiles({QStringLiteral("x")}));

    QDir().mkpath(Native(QStringLiteral("out")));
    a.SetDestinationDir(Win(QStringLiteral("out")));
    // Restore dirs recreates dir under out; with the engine's DoAll set, Extract takes both
    // entries even though none is selected.
    a.SetRestoreDirs(true);
    a.Engine().SetDoAll(true);
    QStringList started, ended;
    // Each entry must give exactly one start and one end event.
    a.SetOnFileUnzip([&](QString &name, int32_t, bool &) { started << name; });
    a.SetOnEndFileUnzip([&](const QString &name, int32_t) { ended << name; });
    a.Extract();
    EXPECT_FALSE(a.Aborted());
    EXPECT_EQ(started.size(), 2);
    EXPECT_EQ(ended.size(), 2);
    EXPECT_EQ(readFile(Native(QStringLiteral("out/dir/one.txt"))), QByteArray("first"));
    EXPECT_EQ(readFile(Native(QStringLiteral("out/two.txt"))), QByteArray("second!"));

    // DontOverwrite refuses without asking.
    writeFile(Native(QStringLiteral("out/two.txt")), "mine");
    // A local two.txt now exists; with DontOverwrite set, the overwrite handler must never be
    // asked and the file keeps its text.
    a.SetDontOverwrite(true);
    bool asked = false;
    a.SetOnOverwriteFile([&](const QString &, const QString &, int32_t, bool &) { asked = true; });
    a.Extract();
    EXPECT_FALSE(asked);
    EXPECT_EQ(readFile(Native(QStringLiteral("out/two.txt"))), QByteArray("mine"));
}

TEST_F(ArchiveTest, CancelFromAnEventEndsTheExtractionQuietly)
{
    // Two entries, both selected; the start event of the first one sets abort.
    const QString zip = PyZip(QStringLiteral("c.zip"), {{QStringLiteral("a.bin"), Pattern(200000, 1)},
                                                        {QStringLiteral("b.bin"), Pattern(200000, 2)}});
    TArchive a;
    a.SetZipFile(zip);
    ASSERT_TRUE(a.ReadZip());
    QDir().mkpath(Native(QStringLiteral("out")));
    a.SetDestinationDir(Win(QStringLiteral("out")));
    a.SetSelected(0, true);
    a.SetSelected(1, true);
    // An abort from inside the start event ends UnzipSelectedFiles with 0 files reported instead
    // of an exception, and Aborted stays set.
    a.SetOnFileUnzip([&](QString &, int32_t, bool &) { a.SetAborted(true); });
    EXPECT_EQ(a.UnzipSelectedFiles(), 0);
    EXPECT_TRUE(a.Aborted());
}

// --- part names -----------------------------------------------------------------

TEST_F(ArchiveTest, IndependentPartNames)
{
    // Part 0 keeps the archive's name. Part n is named with n+1 padded to three digits, so n=1
    // gives Arc002 and n=999 gives Arc1000. A number already at the end of the given name is
    // replaced, not added to: Arc002 with n=2 gives Arc003.
    const struct {
        int32_t n;
        const char *zip;
        const char *part;
    } cases[] = {
        {0, "C:\\B\\Arc.zip", "C:\\B\\Arc.zip"},
        {1, "C:\\B\\Arc.zip", "C:\\B\\Arc002.zip"},
        {2, "C:\\B\\Arc002.zip", "C:\\B\\Arc003.zip"},
        {999, "C:\\B\\Arc999.zip", "C:\\B\\Arc1000.zip"},
        {1000, "C:\\B\\Arc1000.zip", "C:\\B\\Arc1001.zip"},
    };
    for (const auto &c : cases) {
        TArchive a;
        QString name;
        a.GetFNameForIndSplitPart(name, c.n, QString::fromLatin1(c.zip));
        EXPECT_EQ(name, QString::fromLatin1(c.part)) << c.n;
        // The last part number is the n just passed.
        EXPECT_EQ(a.LastPartNum(), c.n);
    }
}

TEST_F(ArchiveTest, ANumberedArchiveHasTheIdentityOfTheFileItReplacesOrKeepsItsOwn)
{
    // A moved archive is a user's file, not a private temporary one: with
    // nothing to replace it keeps what it has.
    const bool root = ::geteuid() == 0;
    struct Row {
        const char *name;
        mode_t archiveMode;
        int staleMode; // -1: no file of the numbered name
        bool nobody;   // the file whose identity the result has belongs to nobody:nogroup
    } rows[] = {
        {"replaces an older numbered file", 0644, 0600, false},
        {"replaces nothing", 0640, -1, false},
        {"replaces a file of nobody:nogroup", 0644, 0640, true},
        {"of nobody:nogroup, replaces nothing", 0600, -1, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.nobody && !root)
            continue;
        const QByteArray archive = QFile::encodeName(Native(QStringLiteral("Arc.zip")));
        const QByteArray numbered = QFile::encodeName(Native(QStringLiteral("Arc001.zip")));
        QFile::remove(QFile::decodeName(numbered));
        writeFile(Native(QStringLiteral("Arc.zip")), "zip bytes");
        ASSERT_EQ(::chmod(archive.constData(), row.archiveMode), 0);
        // model is the file whose owner the result must end up with: the stale numbered file when
        // there is one, else the archive itself.
        const QByteArray &model = row.staleMode >= 0 ? numbered : archive;
        if (row.staleMode >= 0) {
            writeFile(Native(QStringLiteral("Arc001.zip")), "stale");
            ASSERT_EQ(::chmod(numbered.constData(), mode_t(row.staleMode)), 0);
        }
        if (row.nobody) {
            ASSERT_EQ(::chown(model.constData(), 65534, 65534), 0);
        }
        TArchive a;
        a.SetZipFile(Win(QStringLiteral("Arc.zip")));
        a.SetOnSpanCreated([](const QString &, int32_t, bool) {});
        // With a sender, completion moves Arc.zip to its numbered name Arc001.zip, whose bytes are
        // checked next.
        a.DOZipComplete(&a, 3);
        EXPECT_EQ(readFile(QFile::decodeName(numbered)), QByteArray("zip bytes"));
        struct stat st {};
        ASSERT_EQ(::stat(numbered.constData(), &st), 0);
        // The mode is the replaced file's mode when one existed, else the archive's own: the first
        // row expects 0600, the second 0640.
        EXPECT_EQ(st.st_mode & 07777, row.staleMode >= 0 ? mode_t(row.staleMode) : row.archiveMode);
        // Owner and group follow the same file: 65534 when that file was given to nobody, else the
        // test's own user and group.
        EXPECT_EQ(st.st_uid, row.nobody ? 65534u : ::geteuid());
        EXPECT_EQ(st.st_gid, row.nobody ? 65534u : ::getegid());
    }
}

TEST_F(ArchiveTest, EnginePartsAreNumberedAndReportedOneBehind)
{
    // The archive name decides the part names; no file is touched in this test.
    TTestArchive a;
    a.SetZipFile(QStringLiteral("C:\\B\\Arc.zip"));
    std::vector<std::tuple<QString, int32_t, bool>> reported;
    a.SetOnSpanCreated([&](const QString &n, int32_t num, bool last) { reported.emplace_back(n, num, last); });
    QString name;
    a.DOFileNameForSplitPart(name, 1, spFirst);
    EXPECT_EQ(name, QStringLiteral("C:\\B\\Arc.z01"));
    // Naming the first part reports nothing; a part is reported only when the next one is named,
    // with its own name and number.
    EXPECT_TRUE(reported.empty());
    a.DOFileNameForSplitPart(name, 2, spMiddle);
    EXPECT_EQ(name, QStringLiteral("C:\\B\\Arc.z02"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], std::make_tuple(QStringLiteral("C:\\B\\Arc.z01"), 1, false));
    // The part number becomes the extension as it is, with at least two digits: 100 gives .z100.
    a.DOFileNameForSplitPart(name, 100, spMiddle);
    EXPECT_EQ(name, QStringLiteral("C:\\B\\Arc.z100"));
    a.DOFileNameForSplitPart(name, 101, spLast);
    EXPECT_EQ(name, QStringLiteral("C:\\B\\Arc.zip"));
    // After the last part was named with 101, LastPartNum is 99, two behind the number passed.
    EXPECT_EQ(a.LastPartNum(), 99);
}

TEST_F(ArchiveTest, UnsplitArchiveIsRenumberedWhenReported)
{
    // A stale Arc001.zip already exists, so the numbered archive must replace it.
    writeFile(Native(QStringLiteral("Arc.zip")), "zip bytes");
    writeFile(Native(QStringLiteral("Arc001.zip")), "stale");
    TArchive a;
    a.SetZipFile(Win(QStringLiteral("Arc.zip")));
    std::vector<std::tuple<QString, int32_t, bool>> reported;
    a.SetOnSpanCreated([&](const QString &n, int32_t num, bool last) { reported.emplace_back(n, num, last); });
    // The single report carries the new name, number 0 and not last; Arc.zip itself is gone.
    a.DOZipComplete(&a, 3);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], std::make_tuple(Win(QStringLiteral("Arc001.zip")), 0, false));
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("Arc.zip"))));
    EXPECT_EQ(readFile(Native(QStringLiteral("Arc001.zip"))), QByteArray("zip bytes"));

    // Without a sender only the report is made, as the last part.
    a.DOZipComplete(nullptr, 0);
    // After a call without a sender the latest report names Arc.zip, number 0, as the last part.
    EXPECT_EQ(reported.back(), std::make_tuple(Win(QStringLiteral("Arc.zip")), 0, true));
}

// --- temporary extraction ---------------------------------------------------------

TEST_F(ArchiveTest, CachedLookupIgnoresALeadingDelimiterAndRefusesShortNames)
{
    const QString zip = PyZip(QStringLiteral("l.zip"), {{QStringLiteral("dir/file.txt"), QByteArray("x")}});
    TArchive src;
    src.SetZipFile(zip);
    ASSERT_TRUE(src.ReadZip());
    TArchive a;
    // A leading backslash is dropped and case is ignored, so both spellings find index 0.
    EXPECT_EQ(a.ChachedFileIndex(src, QStringLiteral("\\dir\\file.txt")), 0u);
    EXPECT_EQ(a.ChachedFileIndex(src, QStringLiteral("DIR\\FILE.TXT")), 0u);
    try {
        // A two-letter name throws EArchivingException, and the message names the source archive's
        // Windows path.
        a.ChachedFileIndex(src, QStringLiteral("ab"));
        FAIL();
    } catch (const EArchivingException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("File \"ab\" could not be located in archive \"%1\"").arg(zip));
    }
}

TEST_F(ArchiveTest, FileSpreadOverArchivesIsAssembledInMemoryUpToFourMiB)
{
    // Totals on both sides of 4 MiB: 4194304 is exactly 4 MiB and must stay in memory, 4194305
    // must go to a temporary file.
    for (const int64_t total : {int64_t(4194304), int64_t(4194305)}) {
        // Each archive holds one half under the same name: 2097152 plus 2097152 bytes, then
        // 2097152 plus 2097153.
        const QByteArray first = Pattern(total / 2, 3);
        const QByteArray second = Pattern(total - total / 2, 4);
        const QString z1 = PyZip(QStringLiteral("p1.zip"), {{QStringLiteral("data/big.bin"), first}});
        const QString z2 = PyZip(QStringLiteral("p2.zip"), {{QStringLiteral("data/big.bin"), second}});
        TArchive a1, a2, target;
        a1.SetZipFile(z1);
        a2.SetZipFile(z2);
        ASSERT_TRUE(a1.ReadZip() && a2.ReadZip());
        // The temp folder is the test folder, so any staging or result file lands where the final
        // check looks.
        target.SetTempDir(WinPath(tmp.path()));
        QStringList copied;
        // Start-copy must be raised once per archive in the given order, each time with size 0.
        target.SetOnStartCopy([&](const QString &n, int64_t size) {
            copied << n;
            EXPECT_EQ(size, 0);
        });
        TMemoryStream mem;
        QString extracted;
        bool inMemory = false;
        uint32_t attribs = 0, modified = 0;
        int64_t size = 0;
        // mem receives the joined bytes when they stay in memory; otherwise extracted names a file
        // in Windows form.
        target.ExtractFileFromZipsInTemp(QStringLiteral("data\\big.bin"), {&a1, &a2}, &mem, extracted, inMemory,
                                         attribs, modified, size);
        EXPECT_EQ(size, total);
        EXPECT_EQ(copied, QStringList({z1, z2}));
        EXPECT_NE(modified, 0u);
        if (total == 4194304) {
            EXPECT_TRUE(inMemory);
            EXPECT_TRUE(extracted.isEmpty());
            // Only the first total bytes are compared, so a longer stream buffer still passes.
            EXPECT_EQ(mem.ToByteArray().left(qsizetype(total)), first + second);
        } else {
            EXPECT_FALSE(inMemory);
            QByteArray native;
            uint32_t error = 0;
            // The Windows name is mapped back to a native path to read the file and then delete
            // it.
            ASSERT_TRUE(win::MapToNativePath(extracted, native, error));
            EXPECT_EQ(readFile(QString::fromLocal8Bit(native)), first + second);
            // Deleted here so the check after the loop sees only what the engine itself left.
            QFile::remove(QString::fromLocal8Bit(native));
        }
    }
    // Nothing but our own files is left in the temp folder (the staging
    // file is gone).
    const QStringList left = QDir(tmp.path()).entryList(QStringList{QStringLiteral("*.t*")}, QDir::Files);
    // The test folder otherwise holds only .bin and .zip files, so any match of *.t* is an engine
    // leftover.
    EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
}

// The user's private temporary folder, moved below the test's own folder
// for the test's lifetime so that what is left there shows.
class PrivateTempBelow
{
public:
    // qgetenv gives a null array when TMPDIR is unset; the destructor uses that to put back
    // exactly the earlier state.
    explicit PrivateTempBelow(const QString &p_strFolder) : f_Old(qgetenv("TMPDIR"))
    {
        // Set before any archive in the test runs, so the engine's private folder is made below
        // the test folder.
        qputenv("TMPDIR", QFile::encodeName(p_strFolder));
    }
    // Unset again when it was unset before, else the saved value is written back.
    ~PrivateTempBelow() { f_Old.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", f_Old); }
    // Everything left in the private folder, files and folders alike, without the . and ..
    // entries.
    QStringList Files() const
    {
        QByteArray native;
        uint32_t error = 0;
        win::MapToNativePath(PrivateTempFolder(), native, error);
        return QDir(QFile::decodeName(native)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private:
    QByteArray f_Old;
};

TEST_F(ArchiveTest, ExtractFileInTempWritesTheEntryOrNamesTheMissingOne)
{
    // The guard is made first, so that the extraction's private folder lies below the test folder.
    PrivateTempBelow temp(tmp.path());
    const QString zip = PyZip(QStringLiteral("t.zip"), {{QStringLiteral("one.txt"), QByteArray("payload")}});
    TArchive a;
    a.SetTempDir(WinPath(tmp.path()));
    a.SetZipFile(zip);
    ASSERT_TRUE(a.ReadZip());
    QString name;
    // ExtractFileInTemp returns the file's Windows name through name.
    a.ExtractFileInTemp(QStringLiteral("one.txt"), name);
    QByteArray native;
    uint32_t error = 0;
    ASSERT_TRUE(win::MapToNativePath(name, native, error));
    EXPECT_EQ(readFile(QString::fromLocal8Bit(native)), QByteArray("payload"));
    // Its file name contains ".t", the marker that the leftover checks look for.
    EXPECT_TRUE(QFileInfo(QString::fromLocal8Bit(native)).fileName().contains(QStringLiteral(".t")));
    // Extracted (perhaps decrypted) data are the user's alone: a 0600 file
    // in the private 0700 folder, whatever temp folder the archive was given.
    EXPECT_TRUE(name.startsWith(PrivateTempFolder() + QLatin1Char('\\'))) << name.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(QFile::decodeName(native)).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // It is the caller's now: runs clearing the engine's leftovers from the
    // folder leave it alone.
    RemoveStaleTempFiles(QString());
    // The file survives RemoveStaleTempFiles with an empty argument, so a caller's extracted file
    // is not taken for an engine leftover.
    EXPECT_EQ(readFile(QString::fromLocal8Bit(native)), QByteArray("payload"));

    try {
        // An entry not in the archive throws with the archive's path in the message and clears the
        // output name.
        a.ExtractFileInTemp(QStringLiteral("none.txt"), name);
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("File \"none.txt\" does not exists in \"%1\"").arg(zip));
        EXPECT_TRUE(name.isEmpty());
    }
}

TEST_F(ArchiveTest, AFailedEntryIsNeverHandedOnAsGoodData)
{
    // Stored entries, so that a flipped byte in the middle lands in the data.
    const QByteArray data = Pattern(20000, 9);
    // Each row breaks the entry in one way: a wrong password, classic or AES, or a flipped byte
    // under a plain checksum or an AES authentication code; readPassword is what the reader is
    // given.
    struct Row {
        const char *name;
        QString password;
        bool aes;
        QString readPassword;
        bool damage;
    } rows[] = {
        {"wrong password", QStringLiteral("right"), false, QStringLiteral("wrong"), false},
        {"wrong AES password", QStringLiteral("right"), true, QStringLiteral("wrong"), false},
        {"bad checksum", QString(), false, QString(), true},
        {"bad AES authentication code", QStringLiteral("right"), true, QStringLiteral("right"), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row installs and removes its own TMPDIR guard.
        PrivateTempBelow temp(tmp.path());
        TMemoryStream source, zipped;
        source.WriteBuffer(data.constData(), data.size());
        TArchive writer;
        writer.SetPackLevel(0);
        writer.SetPassword(row.password);
        writer.SetUseAes(row.aes);
        writer.ZipStreamToStream(source, zipped);
        QByteArray bytes = zipped.ToByteArray();
        // Flips bits of the byte at the middle of the archive; the damaged bytes are then written
        // to disk, so the stream reader and the file readers all see the same damage.
        if (row.damage)
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
        const QString path = Native(QStringLiteral("blob.zip"));
        writeFile(path, bytes);

        TMemoryStream in, out;
        in.WriteBuffer(bytes.constData(), bytes.size());
        TArchive blob;
        blob.SetPassword(row.readPassword);
        blob.SetUseAes(row.aes);
        // Stream-to-stream must throw and hand out nothing: out stays empty rather than holding
        // part of the data.
        EXPECT_THROW(blob.UnzipStreamToStream(in, out), EArchivingException);
        EXPECT_EQ(out.Size(), 0);

        TArchive a;
        a.SetZipFile(WinPath(path));
        a.SetPassword(row.readPassword);
        ASSERT_TRUE(a.ReadZip());
        QString name;
        // ZipStreamToStream stores its single entry as "1", as the python check in the stream test
        // requires, so that is the name extracted here.
        EXPECT_THROW(a.ExtractFileInTemp(QStringLiteral("1"), name), EArchivingException);
        EXPECT_TRUE(name.isEmpty());
        QString extracted;
        bool inMemory = true;
        uint32_t attribs = 0, modified = 0;
        int64_t size = 0;
        TArchive target;
        // With a null stream, the failure must still surface as an exception and leave no
        // extracted name.
        EXPECT_THROW(target.ExtractFileFromZipsInTemp(QStringLiteral("1"), {&a}, nullptr, extracted, inMemory,
                                                      attribs, modified, size),
                     EArchivingException);
        EXPECT_TRUE(extracted.isEmpty());
        // Nothing of the failed extractions, decrypted or not, may remain in the private folder.
        EXPECT_TRUE(temp.Files().isEmpty()) << temp.Files().join(',').toStdString();
    }
}

TEST_F(ArchiveTest, APasswordTheAnsiCodePageCannotHoldIsRefused)
{
    TArchive a;
    // Cyrillic and CJK characters have no byte in the ANSI code page, so each of these passwords
    // throws with a "cannot represent" message.
    for (const QString &password : {QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C"),
                                    QStringLiteral("\u041C\u043E\u0441\u043A\u0432\u0430"), QStringLiteral("a\u20AC\u4E2D")}) {
        try {
            a.SetPassword(password);
            ADD_FAILURE() << "accepted";
        } catch (const EArchivingException &e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("cannot represent"))) << e.Message().toStdString();
        }
    }
    // What the code page holds (Windows-1252 here) is kept as it is.
    a.SetPassword(QStringLiteral("caf\u00E9 \u20AC5"));
    // é and € both have a byte in that code page, so this password is accepted and reads back
    // unchanged.
    EXPECT_EQ(a.Password(), QStringLiteral("caf\u00E9 \u20AC5"));
}

// --- writing -------------------------------------------------------------------------

class ArchiveWriteTest : public ArchiveTest
{
protected:
    // Three files under src\sub; their Windows paths.
    QStringList MakeFiles()
    {
        QDir().mkpath(Native(QStringLiteral("src/sub")));
        QStringList out;
        for (int i = 0; i < 3; ++i) {
            const QString name = QStringLiteral("src/sub/f%1.bin").arg(i);
            // Sizes 50000, 50001 and 50002 with seeds 10, 11 and 12;
            // FileBlocksHandlerReachesTheEngine rebuilds f1.bin's bytes from these same numbers.
            writeFile(Native(name), Pattern(50000 + i, 10 + i));
            out << Win(name);
        }
        return out;
    }
    // "set.zip" of the three files; its bytes.
    QByteArray MakeSet()
    {
        TArchive a;
        a.ZipAssignFiles(MakeFiles());
        a.AddFilesToArchive(Win(QStringLiteral("set.zip")), QString(), 0, true);
        // The bytes are returned so that tests can compare an archive after a failed split against
        // them byte for byte.
        return readFile(Native(QStringLiteral("set.zip")));
    }
    // Exit code of a peer's test of the archive.
    static int PeerTest(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(60000);
        // 0 means the peer found no error in the archive.
        return p.exitCode();
    }
    // Reads an archive with python: name -> bytes, or an error text.
    QMap<QString, QByteArray> PeerRead(const QString &native)
    {
        QProcess py;
        // Each output line is a name, a space and the entry's bytes in base64; the assertion makes
        // python exit non-zero when an entry fails its check, and the EXPECT below then reports
        // python's error text.
        py.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile,base64\nz=zipfile.ZipFile(sys.argv[1])\n"
                                 "assert z.testzip() is None\n"
                                 "for n in z.namelist(): print(n, base64.b64encode(z.read(n)).decode())"),
                  native});
        py.waitForFinished(60000);
        EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
        QMap<QString, QByteArray> out;
        // Lines with no space after the first character, such as the empty line after the last
        // newline, are skipped.
        for (const QByteArray &line : py.readAllStandardOutput().split('\n'))
            if (const qsizetype blank = line.indexOf(' '); blank > 0)
                out.insert(QString::fromUtf8(line.left(blank)), QByteArray::fromBase64(line.mid(blank + 1)));
        return out;
    }
    // Joins block parts (name.z01 ... name.zip in the test folder) into
    // one archive with Info-ZIP.
    void JoinParts(const QString &p_strLast, const QString &p_strOut)
    {
        QProcess join;
        // Run in the test folder so that relative part names resolve there; zip -s 0 with --out
        // writes the parts as one unsplit archive.
        join.setWorkingDirectory(tmp.path());
        join.start(QStringLiteral("zip"), {QStringLiteral("-s"), QStringLiteral("0"), p_strLast,
                                           QStringLiteral("--out"), p_strOut});
        ASSERT_TRUE(join.waitForFinished(60000));
        EXPECT_EQ(join.exitCode(), 0) << join.readAllStandardError().toStdString();
    }
};

TEST_F(ArchiveWriteTest, AddFilesReportsEachFileAndPeersAcceptTheArchive)
{
    const QStringList files = MakeFiles();
    TTestArchive a;
    a.ZipAssignFiles(files);
    // 150003 is the three file sizes together, 50000 + 50001 + 50002, so the done size can reach
    // the total.
    a.SetUncompFilesSize(150003);
    QStringList added;
    a.SetOnFileAdded([&](const QString &n, int64_t u, int64_t, uint32_t, int32_t) {
        added << n;
        // u is the file's uncompressed size, at least 50000 for these files.
        EXPECT_GE(u, 50000);
    });
    int lastProgress = -1;
    a.SetOnProgress([&](TArchive *s) { lastProgress = s->MainProgress(); });
    a.AddFilesToArchive(Win(QStringLiteral("out.zip")), QString(), 150003, true);
    EXPECT_EQ(added, files);
    // The last progress event of the run reports 100.
    EXPECT_EQ(lastProgress, 100);
    // After the run the wrapper's archive name is empty again.
    EXPECT_TRUE(a.ZipFile().isEmpty());
    EXPECT_EQ(a.MultiMode(), mmBlocks) << "the multi mode comes back after the run";
    EXPECT_EQ(PeerTest(QStringLiteral("unzip"), {QStringLiteral("-tq"), Native(QStringLiteral("out.zip"))}), 0);
    EXPECT_EQ(PeerTest(QStringLiteral("7zz"), {QStringLiteral("t"), Native(QStringLiteral("out.zip"))}), 0);

    // While writing, the overall percent is truncated and capped.
    a.SetUncompFilesSize(1000);
    // A run has written now: 999 of 1000 is 99.9 %, truncated to 99.
    a.SetUncompDoneSize(999);
    a.DOTotalPercentDone();
    EXPECT_EQ(a.MainProgress(), 99);
    // 1001 of 1000 would be over 100 and is capped at 100.
    a.SetUncompDoneSize(1001);
    a.DOTotalPercentDone();
    EXPECT_EQ(a.MainProgress(), 100);
    // With a total of 0 no new percent is worked out, so the 100 from before stays.
    a.SetUncompFilesSize(0);
    a.SetUncompDoneSize(10);
    a.DOTotalPercentDone();
    EXPECT_EQ(a.MainProgress(), 100) << "no total: the percent stays";
}

TEST_F(ArchiveWriteTest, ArchiveFilesStoresNamesWithoutFolders)
{
    const QStringList files = MakeFiles();
    TArchive a;
    a.ZipAssignFiles(files);
    // ArchiveFiles leaves out the folders src\sub, so the names read back are bare file names;
    // they are sorted because the order is not part of the check.
    a.ArchiveFiles(Win(QStringLiteral("flat.zip")), QString());
    TArchive r;
    r.SetZipFile(Win(QStringLiteral("flat.zip")));
    ASSERT_TRUE(r.ReadZip());
    QStringList names;
    for (int32_t i = 0; i < r.FileCount(); ++i)
        names << r.GetFileItem(i);
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("f0.bin"), QStringLiteral("f1.bin"), QStringLiteral("f2.bin")}));
}

TEST_F(ArchiveWriteTest, FileBlocksHandlerReachesTheEngine)
{
    const QStringList files = MakeFiles();
    TArchive a;
    a.ZipAssignFiles(files);
    // The handler answers only for file index 1; for every other index it returns false.
    a.SetOnGetFileBlocks([](TBlocksList &v_lstBlocks, int32_t p_nFileIndex) {
        if (p_nFileIndex != 1)
            return false;
        // Blocks are offset and length pairs taken in the listed order: bytes 100 to 299, then
        // bytes 0 to 49.
        v_lstBlocks = {{100, 200}, {0, 50}};
        return true;
    });
    a.ArchiveFiles(Win(QStringLiteral("blocks.zip")), QString());
    EXPECT_EQ(PeerTest(QStringLiteral("unzip"), {QStringLiteral("-tq"), Native(QStringLiteral("blocks.zip"))}), 0);
    const QMap<QString, QByteArray> peer = PeerRead(Native(QStringLiteral("blocks.zip")));
    const QByteArray f1 = Pattern(50001, 11);
    // The stored f1.bin is the two blocks joined, 250 bytes.
    EXPECT_TRUE(peer.value(QStringLiteral("f1.bin")) == f1.mid(100, 200) + f1.left(50));
    EXPECT_TRUE(peer.value(QStringLiteral("f0.bin")) == Pattern(50000, 10)) << "a false answer reads the whole file";
}

TEST_F(ArchiveWriteTest, DeleteSelectedFilesKeepsTheOthers)
{
    TArchive a;
    for (const QString &f : MakeFiles()) {
        // Each file object carries a size of 7, unlike the real file sizes; the getter returns the
        // object's own value.
        auto info = std::make_unique<TArchFileInfo>();
        info->SetSize(7);
        a.ZipAddFileObject(f, std::move(info));
    }
    EXPECT_EQ(a.ZipGetFilesCount(), 3);
    EXPECT_EQ(a.ZipGetFileObject(2)->Size(), 7);
    a.AddFilesToArchive(Win(QStringLiteral("del.zip")), QString(), 0, true);
    // After clearing with true, index 0 is out of range and the getter throws rather than
    // returning null.
    a.ZipClearFilesList(true);
    EXPECT_THROW(a.ZipGetFileObject(0), EArchivingException);

    a.SetZipFile(Win(QStringLiteral("del.zip")));
    ASSERT_TRUE(a.ReadZip());
    ASSERT_EQ(a.FileCount(), 3);
    // The name is taken before the delete so that its absence can be checked after rereading.
    const QString gone = a.GetFileItem(1);
    a.SetSelected(1, true);
    // Only entry 1 is selected, so exactly one is deleted; the archive is then reread to see the
    // result.
    EXPECT_EQ(a.DeleteSelectedFiles(), 1);
    ASSERT_TRUE(a.ReadZip());
    EXPECT_EQ(a.FileCount(), 2);
    EXPECT_EQ(a.GetFileSize(gone), -1);
    EXPECT_EQ(PeerTest(QStringLiteral("unzip"), {QStringLiteral("-tq"), Native(QStringLiteral("del.zip"))}), 0);
}

TEST_F(ArchiveWriteTest, AbortDuringAZipRunPassesTheCancelOn)
{
    const QStringList files = MakeFiles();
    TArchive a;
    a.ZipAssignFiles(files);
    a.SetUncompFilesSize(150003);
    // The first file-added event sets abort; the run must then end with EUserCanceled.
    a.SetOnFileAdded([&](const QString &, int64_t, int64_t, uint32_t, int32_t) { a.SetAborted(true); });
    try {
        a.AddFilesToArchive(Win(QStringLiteral("cut.zip")), QString(), 150003, true);
        FAIL() << "the cancel must reach the caller of a zip run";
    } catch (const EUserCanceled &) {
    }
    // The aborted run leaves no file under the archive's name.
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("cut.zip"))));
}

TEST_F(ArchiveWriteTest, ZipRunOnAnUnreadableArchiveNamesIt)
{
    // The end-of-central-directory signature followed by 40 filler bytes: the file looks like an
    // archive but cannot be read.
    writeFile(Native(QStringLiteral("bad.zip")), QByteArray("PK\x05\x06", 4) + QByteArray(40, 'x'));
    TArchive a;
    // Told to treat a damaged archive as bad, the engine gives up on it.
    a.Engine().SetIncompleteZipMode(izAssumeBad);
    a.ZipAssignFiles(MakeFiles());
    try {
        a.AddFilesToArchive(Win(QStringLiteral("bad.zip")), QString(), 0, true);
        FAIL();
    } catch (const EArchivingException &e) {
        // The message opens with the archive's Windows path in quotes, as for a nonexistent
        // archive.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open archive \"%1\". ").arg(Win("bad.zip"))))
            << e.Message().toStdString();
    }
}

TEST_F(ArchiveWriteTest, PasswordHandlerAnswersForEncryptedEntries)
{
    const QStringList files = MakeFiles();
    {
        // Scoped so the writer is gone before the readers start.
        TArchive a;
        a.SetPassword(QStringLiteral("right"));
        a.SetUseAes(true);
        a.SetKeyLength(3);
        a.ZipAssignFiles(files);
        a.AddFilesToArchive(Win(QStringLiteral("enc.zip")), QString(), 0, true);
    }
    // answer, skipAll and keep are what the handler hands back; extracted and asked are the files
    // expected in the folder and the expected number of handler calls.
    const struct {
        const char *answer;
        bool skipAll;
        bool keep;
        int extracted;
        int asked;
    } cases[] = {
        {"right", false, false, 3, 1}, // asked once; the answer holds for the rest
        {"right", false, true, 0, 3},  // kept: the wrong password stays, asked again per entry
        {"", true, false, 0, 1},       // skip all: never asked again
    };
    for (const auto &c : cases) {
        // The folder name comes from the expected counts, e.g. out31 for 3 files and 1 call, out3
        // and out1 for the other cases, so each case extracts into a folder of its own.
        const QString out = QStringLiteral("out%1").arg(c.extracted * 10 + c.asked);
        QDir().mkpath(Native(out));
        TArchive a;
        a.SetZipFile(Win(QStringLiteral("enc.zip")));
        ASSERT_TRUE(a.ReadZip());
        // The password set before extraction is wrong, so the handler is asked at the first
        // encrypted entry.
        a.SetPassword(QStringLiteral("wrong"));
        a.SetDestinationDir(Win(out));
        a.SetRestoreDirs(false);
        a.Engine().SetDoAll(true);
        int asked = 0;
        a.SetOnPassword([&](const QString &name, QString &password, bool &skipAll, bool &keep) {
            ++asked;
            EXPECT_FALSE(name.isEmpty());
            // skipAll and keep always arrive cleared.
            EXPECT_FALSE(skipAll || keep);
            password = QString::fromLatin1(c.answer);
            skipAll = c.skipAll;
            keep = c.keep;
        });
        a.Extract();
        EXPECT_EQ(asked, c.asked) << c.answer << c.skipAll << c.keep;
        EXPECT_EQ(QDir(Native(out)).entryList(QDir::Files).size(), c.extracted) << c.answer << c.skipAll << c.keep;
    }
}

TEST_F(ArchiveWriteTest, SplitSizeMinusOneIsTheLargest32BitSize)
{
    TArchive a;
    // -1 is taken as the largest unsigned 32-bit size, 4294967295, in the wrapper and in the
    // engine's block size.
    a.SetSplitSize(-1);
    EXPECT_EQ(a.GetSplitSize(), int64_t(4294967295));
    EXPECT_EQ(a.Engine().MultiZipInfo().BlockSize(), int64_t(4294967295));
}

TEST_F(ArchiveWriteTest, ASplitSizeOfZeroIsRefusedAndTheArchiveKeepsItsName)
{
    const QByteArray whole = MakeSet();
    // Zero through SetSplitSize, or from the handler that sizes each part.
    for (const bool byHandler : {false, true}) {
        SCOPED_TRACE(byHandler);
        TArchive a;
        // In the handler case the split size itself is valid, so zero reaches the split only
        // through the new-span handler.
        a.SetSplitSize(byHandler ? 65536 : 0);
        if (byHandler)
            a.SetOnNewSpan([](QString &, int64_t &v_nSize, int32_t, bool, bool) { v_nSize = 0; });
        // Either way the split throws; the archive must stay whole and no part may remain beside
        // it.
        EXPECT_ANY_THROW(a.SplitIfNeeded(Win(QStringLiteral("set.zip"))));
        EXPECT_EQ(readFile(Native(QStringLiteral("set.zip"))), whole);
        // *.z* matches both parts and archive, so set.zip must be the only file listed.
        const QStringList left = QDir(tmp.path()).entryList({QStringLiteral("*.z*")}, QDir::Files);
        EXPECT_EQ(left, QStringList{QStringLiteral("set.zip")});
    }
}

TEST_F(ArchiveWriteTest, SplitIfNeededCutsOnlyLargerArchivesAndKeepsTheirName)
{
    const QByteArray whole = MakeSet();

    TArchive same;
    // A split size equal to the archive's size does not split, because the archive is not larger:
    // the file stays and no .z01 appears.
    same.SetSplitSize(whole.size());
    same.SplitIfNeeded(Win(QStringLiteral("set.zip")));
    EXPECT_EQ(readFile(Native(QStringLiteral("set.zip"))), whole);
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("set.z01"))));

    TArchive a;
    // At 65536 the test expects three parts: set.z01, set.z02 and the last one under set.zip.
    a.SetSplitSize(65536);
    std::vector<std::tuple<QString, int32_t, bool>> reported;
    a.SetOnSpanCreated([&](const QString &n, int32_t num, bool last) { reported.emplace_back(n, num, last); });
    bool before = false;
    a.SetOnBeforeArchiveSplit([&] { before = true; });
    a.SplitIfNeeded(Win(QStringLiteral("set.zip")));
    EXPECT_TRUE(before);
    EXPECT_EQ(a.NumSplits(), 3);
    const QStringList left = QDir(tmp.path()).entryList(QStringList{QStringLiteral("set.*")}, QDir::Files, QDir::Name);
    EXPECT_EQ(left, QStringList({QStringLiteral("set.z01"), QStringLiteral("set.z02"), QStringLiteral("set.zip")}));
    // The first report is set.z01, number 1, not last.
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ(reported[0], std::make_tuple(Win(QStringLiteral("set.z01")), 1, false));
    // No other file is left beside the parts (the moved original is gone).
    EXPECT_EQ(QDir(tmp.path()).entryList(QStringList{QStringLiteral("*.zip")}, QDir::Files),
              QStringList{QStringLiteral("set.zip")});
    // A peer joins the parts back into the archive's entries.
    JoinParts(QStringLiteral("set.zip"), QStringLiteral("joined.zip"));
    // Joined by Info-ZIP, the parts give back all three entries.
    EXPECT_EQ(PeerRead(Native(QStringLiteral("joined.zip"))).size(), 3);
}

namespace {

// The file whose name ends in `suffix` meets a full disk once it holds
// `room` bytes: a write past that writes what fits and fails.
class TFullDiskCalls : public TBufferedFileCalls
{
public:
    // suffix picks the file; room is the byte count at which its disk counts as full.
    TFullDiskCalls(QString p_strSuffix, int64_t p_nRoom) : suffix(std::move(p_strSuffix)), room(p_nRoom) {}
    QString suffix;
    int64_t room;
    // Handles of open files whose names end in the suffix; a handle is dropped on Close, so a
    // number the system reuses for another file is not taken for the full one.
    std::set<int> full;
    int Open(const QString &FileName, bool Create, bool ReadOnlyFallback, uint32_t &Error) override
    {
        const int h = TBufferedFileCalls::Open(FileName, Create, ReadOnlyFallback, Error);
        // Case is ignored, so SET.Z04 would match as well.
        if (h >= 0 && FileName.endsWith(suffix, Qt::CaseInsensitive))
            full.insert(h);
        return h;
    }
    void Close(int Handle) override
    {
        full.erase(Handle);
        TBufferedFileCalls::Close(Handle);
    }
    int32_t Write(int Handle, const void *Buffer, int32_t Count, uint32_t &Error) override
    {
        // at is the file's current offset, asked of the system; for handles not tracked it is not
        // needed and left 0.
        const int64_t at = full.count(Handle) != 0 ? int64_t(::lseek(Handle, 0, SEEK_CUR)) : 0;
        // Example: room 1000, at 900, Count 200: 900 + 200 > 1000, so the fault path writes 100
        // bytes and fails.
        if (full.count(Handle) == 0 || at + Count <= room)
            return TBufferedFileCalls::Write(Handle, Buffer, Count, Error);
        // The bytes that still fit are written first, as on a disk that takes what fits.
        if (at < room)
            TBufferedFileCalls::Write(Handle, Buffer, int32_t(room - at), Error);
        // The error from the partial write is overwritten, so the caller always sees disk full and
        // -1.
        Error = win::ERROR_DISK_FULL;
        return -1;
    }
};

// Pages of 4 KiB a file of this size takes on a tmpfs.
int64_t Pages(int64_t p_nSize) { return (p_nSize + 4095) / 4096; }

} // namespace

TEST_F(ArchiveWriteTest, AFailedSplitKeepsTheArchiveAndRemovesItsParts)
{
    // A 3 MiB archive of data that does not compress, cut into 1 MiB parts.
    // Whatever fails (a part that meets a full disk, be it only its last
    // bytes, or the last part that cannot take the archive's name), the
    // split fails, the archive stays under its name byte for byte, and no
    // part is left.
    constexpr int64_t c_nPart = 1048576;
    // Three files of 1 MiB of pattern data; with 1 MiB parts the split gives four parts, as
    // checked below.
    QDir().mkpath(Native(QStringLiteral("src")));
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("src/f%1.bin").arg(i);
        writeFile(Native(name), Pattern(c_nPart, 40 + i));
        files << Win(name);
    }
    {
        TArchive a;
        a.ZipAssignFiles(files);
        a.AddFilesToArchive(Win(QStringLiteral("set.zip")), QString(), 0, true);
    }
    // whole is the reference that every failing row must find back under the archive's name.
    const QByteArray whole = readFile(Native(QStringLiteral("set.zip")));

    // The parts a split that succeeds writes, and what a peer makes of them.
    QDir().mkpath(Native(QStringLiteral("ref")));
    // A copy split in ref gives the real part sizes that the rows' limits are taken from.
    writeFile(Native(QStringLiteral("ref/set.zip")), whole);
    std::vector<int64_t> partSizes;
    {
        TArchive a;
        a.SetSplitSize(c_nPart);
        a.SplitIfNeeded(Win(QStringLiteral("ref/set.zip")));
        EXPECT_EQ(a.NumSplits(), 4);
        EXPECT_EQ(a.Engine().NumDisks(), 4);
        // Sorted by name, set.z01, set.z02, set.z03 and then set.zip, so partSizes[3] is the last
        // part.
        for (const QString &part : QDir(Native(QStringLiteral("ref"))).entryList(QDir::Files, QDir::Name))
            partSizes.push_back(QFileInfo(Native(QStringLiteral("ref/") + part)).size());
        ASSERT_EQ(partSizes.size(), 4u);
        JoinParts(QStringLiteral("ref/set.zip"), QStringLiteral("joined.zip"));
        EXPECT_EQ(PeerRead(Native(QStringLiteral("joined.zip"))).size(), 3);
        EXPECT_EQ(PeerTest(QStringLiteral("unzip"), {QStringLiteral("-tqq"), Native(QStringLiteral("joined.zip"))}), 0);
        EXPECT_EQ(PeerTest(QStringLiteral("7zz"), {QStringLiteral("t"), Native(QStringLiteral("joined.zip"))}), 0);
    }
    // Parts in the order written: .z01, .z02, .z03, then the last one.
    int64_t partPages = 0;
    // The tmpfs pages all four parts take together; the small-disk rows size their disk from this.
    for (const int64_t size : partSizes)
        partPages += Pages(size);

    enum class Fault { SmallDisk, Write, Rename };
    struct Row {
        const char *name;
        bool ifNeeded; // SplitIfNeeded, else Split under the archive's own name
        Fault fault;
        int64_t room; // SmallDisk: pages beside the archive's; Write: bytes the part may hold
        const char *failing; // Write: the part that meets the full disk; Rename: the name
    };
    // The rows are: the last part gets all but its 22-byte end record; the first part stops one
    // byte short; the disk holds everything but the last part's final page; the disk holds the
    // archive, the first part and one page more, so the second part fills it; or only the rename
    // onto set.zip fails.
    const Row rows[] = {
        // Its 22 bytes are the last the split writes.
        {"only the last part's end record misses the room", true, Fault::Write, partSizes[3] - 22, "set.z04"},
        {"the first part's last byte misses the room", false, Fault::Write, partSizes[0] - 1, "set.z01"},
        {"full disk: the last part's last page", true, Fault::SmallDisk, partPages - 1, nullptr},
        {"full disk: the second part", false, Fault::SmallDisk, Pages(partSizes[0]) + 1, nullptr},
        {"the last part cannot take the archive's name", true, Fault::Rename, 0, "set.zip"},
    };
    // A fresh folder per row, disk0, disk1 and so on, so one row's mount or files cannot reach the
    // next.
    int disk = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = QStringLiteral("disk%1").arg(disk++);
        // Declared inside the loop, so a row's tmpfs is detached when that row's iteration ends.
        std::optional<archivetest::SmallFileSystem> small;
        if (row.fault == Fault::SmallDisk) {
            // Disk size in bytes is the archive's pages plus the row's room pages, times 4096.
            small.emplace(Native(folder), (Pages(whole.size()) + row.room) * 4096);
            // Without root no tmpfs can be mounted; the row is reported and skipped, not failed.
            if (!small->Mounted()) {
                std::cout << "skipped row \"" << row.name << "\": " << small->Reason().toStdString() << "\n";
                continue;
            }
        } else {
            QDir().mkpath(Native(folder));
        }
        const QString archive = folder + QStringLiteral("/set.zip");
        writeFile(Native(archive), whole);
        // Installed after the archive is written into the folder; it applies to the part whose
        // name ends in failing.
        if (row.fault == Fault::Write)
            SetBufferedFileCalls(std::make_shared<TFullDiskCalls>(QString::fromLatin1(row.failing), row.room));
        // Arms the rename fault for replacing renames onto set.zip.
        if (row.fault == Fault::Rename)
            g_pFailRenameTo = row.failing;
        bool failed = false;
        try {
            TArchive a;
            a.SetSplitSize(c_nPart);
            if (row.ifNeeded) {
                a.SplitIfNeeded(Win(archive));
            } else {
                // A split in place needs the archive set as ZipFile as well as named as the
                // target.
                a.SetZipFile(Win(archive));
                a.Split(c_nPart, Win(archive));
            }
        } catch (const std::exception &) {
            failed = true;
        }
        // Both faults are cleared before the checks and the next row, so no later file operation
        // meets them.
        g_pFailRenameTo = nullptr;
        SetBufferedFileCalls(nullptr);
        EXPECT_TRUE(failed);
        EXPECT_TRUE(readFile(Native(archive)) == whole) << "the archive under its name, byte for byte";
        // set.zip must be the only file in the folder: every part written before the failure is
        // gone.
        EXPECT_EQ(QDir(Native(folder)).entryList(QDir::Files), QStringList{QStringLiteral("set.zip")});
    }
}

TEST_F(ArchiveWriteTest, ASplitThatFitsInOnePartLeavesTheArchiveUnderItsName)
{
    // The single part is the whole archive: it takes the archive's name
    // rather than staying a first part beside a deleted archive.
    const QByteArray whole = MakeSet();
    struct Row {
        const char *name;
        int64_t size;
    } rows[] = {
        {"parts larger than the archive", 4 * whole.size()},
        {"parts of exactly the archive's size", whole.size()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(Native(QStringLiteral("set.zip")), whole);
        TArchive a;
        a.SetZipFile(Win(QStringLiteral("set.zip")));
        // Split returns the number of parts: 1 both for parts four times larger and for parts of
        // exactly the archive's size.
        EXPECT_EQ(a.Split(row.size, Win(QStringLiteral("set.zip"))), 1);
        EXPECT_EQ(a.Engine().NumDisks(), 1);
        // No set.z01 stays beside it: the single part now carries the name set.zip.
        EXPECT_EQ(QDir(tmp.path()).entryList({QStringLiteral("set.*")}, QDir::Files), QStringList{QStringLiteral("set.zip")});
        EXPECT_EQ(PeerRead(Native(QStringLiteral("set.zip"))).size(), 3);
        EXPECT_EQ(PeerTest(QStringLiteral("unzip"), {QStringLiteral("-tqq"), Native(QStringLiteral("set.zip"))}), 0);
        EXPECT_EQ(PeerTest(QStringLiteral("7zz"), {QStringLiteral("t"), Native(QStringLiteral("set.zip"))}), 0);
    }
}

TEST_F(ArchiveWriteTest, EveryPartOfASplitArchiveHasItsOwnerGroupAndMode)
{
    // Parts hold the archive's data: split by root for a backup, they must
    // not become root's, nor readable by more users than the archive was.
    struct Row {
        const char *name;
        mode_t mode;
        bool nobody; // owned by nobody:nogroup (a run as root only)
        bool ifNeeded; // SplitIfNeeded, else Split under the archive's own name
    } rows[] = {
        {"0640, if needed", 0640, false, true},
        {"0600 nobody:nogroup, if needed", 0600, true, true},
        {"0640 nobody:nogroup, in place", 0640, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Changing the owner needs root, so nobody rows are skipped otherwise.
        if (row.nobody && ::geteuid() != 0)
            continue;
        // The previous row's parts are removed first, so the listing below shows only this row's
        // parts.
        for (const QString &old : QDir(tmp.path()).entryList({QStringLiteral("set.*")}, QDir::Files))
            QFile::remove(Native(old));
        // MakeSet writes set.zip anew; the row's mode and owner are then applied to it.
        MakeSet();
        const QByteArray archive = QFile::encodeName(Native(QStringLiteral("set.zip")));
        ASSERT_EQ(::chmod(archive.constData(), row.mode), 0);
        if (row.nobody) {
            ASSERT_EQ(::chown(archive.constData(), 65534, 65534), 0);
        }
        TArchive a;
        a.SetSplitSize(65536);
        if (row.ifNeeded) {
            a.SplitIfNeeded(Win(QStringLiteral("set.zip")));
        } else {
            a.SetZipFile(Win(QStringLiteral("set.zip")));
            a.Split(65536, Win(QStringLiteral("set.zip")));
        }
        const QStringList parts = QDir(tmp.path()).entryList({QStringLiteral("set.*")}, QDir::Files, QDir::Name);
        EXPECT_EQ(parts, QStringList({QStringLiteral("set.z01"), QStringLiteral("set.z02"), QStringLiteral("set.zip")}));
        for (const QString &part : parts) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(Native(part)).constData(), &st), 0);
            // Every part, including the last one under set.zip, has the archive's mode bits, owner
            // and group.
            EXPECT_EQ(st.st_mode & 07777, row.mode) << part.toStdString();
            EXPECT_EQ(st.st_uid, row.nobody ? 65534u : ::geteuid()) << part.toStdString();
            EXPECT_EQ(st.st_gid, row.nobody ? 65534u : ::getegid()) << part.toStdString();
        }
        // The previous row's joined.zip is removed before Info-ZIP writes it again.
        QFile::remove(Native(QStringLiteral("joined.zip")));
        JoinParts(QStringLiteral("set.zip"), QStringLiteral("joined.zip"));
        EXPECT_EQ(PeerRead(Native(QStringLiteral("joined.zip"))).size(), 3);
    }
}

TEST_F(ArchiveWriteTest, AFailedMoveOfAPartKeepsThePartItWasToReplace)
{
    // A part that is moved over an older file of its name replaces it in
    // one step: when the move fails, the older file is still there whole.
    struct Row {
        const char *name;
        const char *target;
        const char *movedStays; // the moved file, when it is left in place
        // move runs the step whose rename onto target is armed to fail.
        std::function<void()> move;
    };
    // Two entries of 120000 bytes; with a 100000-byte split size the copy row needs a second part,
    // whose start renames the first to Arc.z01.
    const QString z1 = PyZip(QStringLiteral("s.zip"), {{QStringLiteral("one.bin"), Pattern(120000, 31)},
                                                       {QStringLiteral("two.bin"), Pattern(120000, 32)}});
    TArchive src;
    src.SetZipFile(z1);
    ASSERT_TRUE(src.ReadZip());
    // movedStays names the source file that must still exist after the failure: in the first row
    // the unmoved Arc.zip.
    const Row rows[] = {
        {"unsplit archive numbered when reported", "Arc001.zip", "Arc.zip",
         [&] {
             writeFile(Native(QStringLiteral("Arc.zip")), "zip bytes");
             TArchive a;
             a.SetZipFile(Win(QStringLiteral("Arc.zip")));
             a.SetOnSpanCreated([](const QString &, int32_t, bool) {});
             a.DOZipComplete(&a, 3);
         }},
        // A failed partial copy discards what it wrote.
        {"first part renamed when a second comes", "Arc.z01", nullptr,
         [&] {
             TArchive copy;
             copy.SetZipFile(Win(QStringLiteral("Arc.zip")));
             copy.SetSplitSize(100000);
             copy.BeginCopyFromZips(true, 0);
             try {
                 copy.CopyFileFromZips(QStringLiteral("one.bin"), {&src});
                 copy.CopyFileFromZips(QStringLiteral("two.bin"), {&src});
             } catch (...) {
                 copy.EndCopyFromZips();
                 throw;
             }
             copy.EndCopyFromZips();
         }},
        // The older file is the archive being split, which the last part
        // was to replace.
        {"last part of a split named after the archive", "set.zip", nullptr,
         [&] {
             TArchive a;
             a.SetSplitSize(65536);
             a.SplitIfNeeded(Win(QStringLiteral("set.zip")));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString target = Native(QString::fromLatin1(row.target));
        // For the split row the older file is the archive itself, made by MakeSet; for the others
        // a file with the text "older part" is written under the target name.
        if (QString::fromLatin1(row.target) == QStringLiteral("set.zip"))
            MakeSet();
        else
            writeFile(target, "older part");
        const QByteArray before = readFile(target);
        // Armed with the target's name, so only renames that would replace that file fail.
        g_pFailRenameTo = row.target;
        bool failed = false;
        try {
            // Any std::exception counts as the failure; the exact type is not checked.
            row.move();
        } catch (const std::exception &) {
            failed = true;
        }
        g_pFailRenameTo = nullptr;
        EXPECT_TRUE(failed);
        // The older file is unchanged byte for byte.
        EXPECT_EQ(readFile(target), before);
        if (row.movedStays) {
            EXPECT_TRUE(QFile::exists(Native(QString::fromLatin1(row.movedStays))));
        }
        // No file matching QZT* may remain in the folder after the failed step.
        EXPECT_TRUE(QDir(tmp.path()).entryList({QStringLiteral("QZT*")}, QDir::Files).isEmpty());
        // Arc* and set.* files are removed so that each row starts from its own files.
        for (const QString &old :
             QDir(tmp.path()).entryList({QStringLiteral("Arc*"), QStringLiteral("set.*")}, QDir::Files))
            QFile::remove(Native(old));
    }
}

// --- partial copy -------------------------------------------------------------------

using ArchivePartialCopyTest = ArchiveWriteTest;

TEST_F(ArchivePartialCopyTest, FilesSpreadOverArchivesBecomeOneEntryEach)
{
    // 4 MiB + 1 in all: assembled through a temporary file; the small file
    // in memory.
    const QByteArray first = Pattern(2097152, 21), second = Pattern(2097153, 22), small("small file");
    const QString z1 = PyZip(QStringLiteral("b1.zip"), {{QStringLiteral("data/big.bin"), first},
                                                        {QStringLiteral("a.txt"), small}});
    const QString z2 = PyZip(QStringLiteral("b2.zip"), {{QStringLiteral("data/big.bin"), second}});
    TArchive a1, a2;
    a1.SetZipFile(z1);
    a2.SetZipFile(z2);
    ASSERT_TRUE(a1.ReadZip() && a2.ReadZip());

    QDir().mkpath(Native(QStringLiteral("tmp")));
    TArchive copy;
    // A temp folder of its own, which must be empty once the copy ends.
    copy.SetTempDir(Win(QStringLiteral("tmp")));
    copy.SetZipFile(Win(QStringLiteral("copy.zip")));
    // Ending a copy that was never begun throws.
    EXPECT_THROW(copy.EndCopyFromZips(), EArchivingException);
    copy.BeginCopyFromZips(false, 0);
    try {
        // A second Begin inside the first throws with the message checked below, and the first
        // copy carries on.
        copy.BeginCopyFromZips(false, 0);
        FAIL() << "a second copy cannot start inside the first";
    } catch (const EArchivingException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("A partial copy operation is already executed by this archive"));
    }
    QStringList started;
    copy.SetOnStartCopy([&](const QString &n, int64_t) { started << n; });
    // One entry is joined from two archives; start-copy is raised for z1 and then z2.
    copy.CopyFileFromZips(QStringLiteral("data\\big.bin"), {&a1, &a2});
    // A leading backslash is ignored, as in the cached lookup.
    copy.CopyFileFromZips(QStringLiteral("\\a.txt"), {&a1});
    // A name not in the archive throws but raises no start event and does not end the copy: the
    // start list stays z1, z2, z1 and the commit still succeeds.
    EXPECT_THROW(copy.CopyFileFromZips(QStringLiteral("none.txt"), {&a1}), EArchivingException);
    EXPECT_EQ(started, QStringList({z1, z2, z1}));
    // The copy already holds more than half of the 4194305 bytes before it ends.
    EXPECT_GT(copy.ZipFileSize(), 4194305 / 2);
    // FinishedOK commits the copy at End; without it the copy is discarded, as the cancel test
    // shows.
    copy.SetFinishedOK(true);
    copy.EndCopyFromZips();
    // After End no memory stream is held.
    EXPECT_EQ(copy.MemStream(), nullptr);
    EXPECT_TRUE(QDir(Native(QStringLiteral("tmp"))).entryList(QDir::Files).isEmpty()) << "temporary files stay";

    const QMap<QString, QByteArray> read = PeerRead(Native(QStringLiteral("copy.zip")));
    // QMap keys come sorted, so a.txt comes before data/big.bin.
    EXPECT_EQ(read.keys(), QStringList({QStringLiteral("a.txt"), QStringLiteral("data/big.bin")}));
    EXPECT_EQ(read.value(QStringLiteral("data/big.bin")), first + second);
    EXPECT_EQ(read.value(QStringLiteral("a.txt")), small);
}

TEST_F(ArchivePartialCopyTest, CancelDuringACopyIsAStop)
{
    const QString z1 = PyZip(QStringLiteral("c1.zip"), {{QStringLiteral("one.bin"), Pattern(300000, 41)}});
    TArchive src;
    src.SetZipFile(z1);
    ASSERT_TRUE(src.ReadZip());
    TArchive copy;
    copy.SetZipFile(Win(QStringLiteral("cancelled.zip")));
    copy.BeginCopyFromZips(false, 0);
    // Aborted is set before the copy, so the first copy step stops with EArchivingStopException
    // rather than EUserCanceled.
    copy.SetAborted(true);
    try {
        copy.CopyFileFromZips(QStringLiteral("one.bin"), {&src});
        FAIL() << "a cancelled copy must stop";
    } catch (const EArchivingStopException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("User Aborted Operation"));
    }
    // End is still called; with FinishedOK never set it leaves no cancelled.zip.
    copy.EndCopyFromZips();
    EXPECT_FALSE(QFile::exists(Native(QStringLiteral("cancelled.zip")))) << "an uncommitted copy is discarded";
}

TEST_F(ArchivePartialCopyTest, CopyInPartsRenamesTheFirstPartWhenASecondComes)
{
    const QString z1 = PyZip(QStringLiteral("s.zip"), {{QStringLiteral("one.bin"), Pattern(120000, 31)},
                                                       {QStringLiteral("two.bin"), Pattern(120000, 32)}});
    TArchive src;
    src.SetZipFile(z1);
    ASSERT_TRUE(src.ReadZip());
    TArchive copy;
    copy.SetZipFile(Win(QStringLiteral("Arc.zip")));
    // 240000 bytes of pattern data at a split size of 100000 need several parts, and the first
    // takes the name Arc.z01 once a second part starts.
    copy.SetSplitSize(100000);
    std::vector<std::tuple<QString, int32_t, bool>> reported;
    copy.SetOnSpanCreated([&](const QString &n, int32_t num, bool last) { reported.emplace_back(n, num, last); });
    copy.BeginCopyFromZips(true, 0);
    copy.CopyFileFromZips(QStringLiteral("one.bin"), {&src});
    copy.CopyFileFromZips(QStringLiteral("two.bin"), {&src});
    copy.SetFinishedOK(true);
    copy.EndCopyFromZips();
    const QStringList parts =
        QDir(tmp.path()).entryList(QStringList{QStringLiteral("Arc.*")}, QDir::Files, QDir::Name);
    // Sorted by name, at least three files, the first Arc.z01 and the last Arc.zip.
    ASSERT_GE(parts.size(), 3) << parts.join(',').toStdString();
    EXPECT_EQ(parts.first(), QStringLiteral("Arc.z01"));
    EXPECT_EQ(parts.last(), QStringLiteral("Arc.zip"));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported[0], std::make_tuple(Win(QStringLiteral("Arc.z01")), 1, false));

    // Info-ZIP joins the parts, and both entries must come back intact.
    JoinParts(QStringLiteral("Arc.zip"), QStringLiteral("joined.zip"));
    const QMap<QString, QByteArray> read = PeerRead(Native(QStringLiteral("joined.zip")));
    EXPECT_EQ(read.value(QStringLiteral("one.bin")), Pattern(120000, 31));
    EXPECT_EQ(read.value(QStringLiteral("two.bin")), Pattern(120000, 32));
}

// --- memory streams ----------------------------------------------------------------

TEST_F(ArchiveTest, StreamRoundTripAndPeerReadsOurArchive)
{
    // Pattern data followed by 300000 'a's: the repeated half compresses, so the archive must be
    // smaller than the 600000 bytes of input.
    const QByteArray data = Pattern(300000, 5) + QByteArray(300000, 'a');
    TMemoryStream source, zipped, back;
    source.WriteBuffer(data.constData(), data.size());
    TArchive a;
    a.SetPackLevel(9);
    // The stream archive holds a single entry named "1", which the python script checks.
    a.ZipStreamToStream(source, zipped);
    EXPECT_LT(zipped.Size(), data.size());
    const QString path = Native(QStringLiteral("blob.zip"));
    writeFile(path, zipped.ToByteArray());
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"), QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                                   "assert z.namelist()==['1']\nassert z.testzip() is None\n"
                                                   "sys.stdout.buffer.write(z.read('1'))"),
              path});
    ASSERT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // Python writes the entry's raw bytes to stdout; they must equal the input.
    EXPECT_EQ(py.readAllStandardOutput(), data);

    TArchive b;
    // The same memory archive unzips back to the original bytes.
    b.UnzipStreamToStream(zipped, back);
    EXPECT_EQ(back.ToByteArray(), data);

    TMemoryStream junk, out;
    // 28 bytes of text that form no archive: UnzipStreamToStream must throw.
    junk.WriteBuffer("not a zip at all, not at all", 28);
    TArchive c;
    EXPECT_ANY_THROW(c.UnzipStreamToStream(junk, out));
}

} // namespace
