/*
 * Tests the archive engine's file helpers against real files in temporary folders. A drive table
 * maps `Y:` to a second folder so that Windows-style paths reach native ones. The pure helpers are
 * checked against tables: DOS date clamping, percentages, path text and string copies. The file
 * tests cover renames and copies within and across file systems, temporary files and their locks,
 * the sweep of leftovers from killed runs, link following, inherited owner and mode, DOS file
 * times and the archive stream's settings.
 */
#include "archive/ZipFileUtils.h"
#include "archive/ArchiveTestSupport.h"

#include "platform/PathMap.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

namespace {

// Packs a date and time into the 32-bit DOS form. The date goes in the high half (day in bits 0-4,
// month in 5-8, years since 1980 from bit 9) and the time in the low half (seconds/2, minutes from
// bit 5, hours from bit 11). Seconds are stored halved, so an odd second drops by one:
// Dos(2021,6,15,10,20,31) stores 15 in the seconds field, which reads back as 30.
uint32_t Dos(int y, int mo, int d, int h, int mi, int s)
{
    return (uint32_t(d) | uint32_t(mo) << 5 | uint32_t(y - 1980) << 9) << 16 |
           (uint32_t(s / 2) | uint32_t(mi) << 5 | uint32_t(h) << 11);
}

TEST(ZipFileUtils, DosDateTimeClamping)
{
    // Each pair is an input and the value ClampDosDateTime must give. All bits set comes out as
    // the latest date and time this table allows, and a value already in range comes back
    // unchanged.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0xFFFFFFFFu, Dos(2099, 12, 31, 23, 59, 58)},
        {Dos(2024, 2, 29, 13, 45, 30), Dos(2024, 2, 29, 13, 45, 30)},
        // Day and month 0 become 1; the day is not checked against the month.
        {0x00000000u, Dos(1980, 1, 1, 0, 0, 0)},
        {Dos(2001, 2, 31, 0, 0, 0), Dos(2001, 2, 31, 0, 0, 0)},
        // 62 seconds (stored 31) become 58.
        {Dos(2001, 1, 1, 0, 0, 0) | 31u, Dos(2001, 1, 1, 0, 0, 58)},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(ClampDosDateTime(in), out) << std::hex << in;
}

TEST(ZipFileUtils, PercentAndTextHelpers)
{
    // Rows of part, whole and expected percent. A whole of zero or less gives 0, and a part above
    // the whole caps at 100. Halves go to the even neighbour: 1/8 is 12.5 and gives 12, while 3/8
    // is 37.5 and gives 38. The 2^60 / 2^61 row needs 50 even though 2^60 * 100 overflows int64.
    const std::tuple<int64_t, int64_t, int32_t> percents[] = {
        {5, 0, 0}, {250, 100, 100}, {1, 3, 33}, {2, 3, 67}, {1, 8, 12}, {3, 8, 38}, {7, -1, 0},
        {int64_t(1) << 60, int64_t(1) << 61, 50},
    };
    for (auto [part, whole, pct] : percents)
        EXPECT_EQ(PercentOf(part, whole), pct) << part << "/" << whole;

    // Kept as given: a trailing backslash, UNC and relative paths, and a bare root. The
    // drive-relative "C:a" gains a backslash after the drive.
    const std::pair<const char *, const char *> shortNames[] = {
        {"C:\\a\\b\\", "C:\\a\\b\\"}, {"C:\\a\\b", "C:\\a\\b"}, {"C:a", "C:\\a"},
        {"\\\\srv\\share\\x", "\\\\srv\\share\\x"}, {"rel\\x", "rel\\x"}, {"C:\\", "C:\\"},
    };
    for (auto [in, out] : shortNames)
        EXPECT_EQ(ToShortPathName(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;

    EXPECT_EQ(ToSlashPath(QStringLiteral("a\\b\\c")), "a/b/c");
    EXPECT_EQ(ToBackslashPath(QStringLiteral("a/b/c")), "a\\b\\c");
    EXPECT_EQ(RightChars(QStringLiteral("abc"), 5), "abc");
    EXPECT_EQ(RightChars(QStringLiteral("abcdef"), 2), "ef");
    EXPECT_EQ(LeftChars(QStringLiteral("abcdef"), 2), "ab");
    // The first argument fills the high 32 bits and the second the low 32 bits, giving 2^32 + 5.
    EXPECT_EQ(SearchRecSize(1, 5), (int64_t(1) << 32) + 5);
    // An empty array gives a null pointer rather than an empty string, and `get()` shows that a
    // non-empty result is owned by a smart pointer.
    EXPECT_EQ(NewPCharCopy(QByteArray()), nullptr);
    EXPECT_STREQ(NewPCharCopy("xy").get(), "xy");
    EXPECT_EQ(AnsiFromPChar(nullptr), QByteArray());
}

// Gives each test a fresh folder, plus a second folder that the drive table exposes as `Y:`.
class ZipFileUtilsFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Adds `Y:` to the current table rather than replacing it, so the drive letters already
        // mapped keep working during the test.
        win::DriveTable table = win::CurrentDriveTable();
        table.insert(QLatin1Char('Y'), QFile::encodeName(m_other.path()));
        win::SetDriveTable(table);
    }
    // Restores the default table so that later tests do not see the `Y:` mapping.
    void TearDown() override { win::ResetDriveTable(); }

    // Z gives the Windows-form path the functions under test take, and N gives the native path the
    // checks use for the same name.
    QString Z(const char *name) const { return win::NativeToWindowsPath(m_dir.path() + QLatin1Char('/') + QLatin1String(name)); }
    QString N(const char *name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }
    // Lists files in the test folder that have the temporary-file name form, used to prove an
    // operation left no temporary behind.
    QStringList TempLeftovers() const { return QDir(m_dir.path()).entryList({QStringLiteral("QZT*.tmp")}, QDir::Files); }

    testsupport::TempDir m_dir;
    // Y: is on another file system where the machine has one.
    QString m_strWhyNoOther;
    // Must be declared after m_strWhyNoOther, because the call writes the reason into it. Members
    // are constructed in declaration order, so reordering would write into an unconstructed
    // string.
    const QString m_strOther = testsupport::OtherFileSystemFolder(&m_strWhyNoOther);
    // When there is no second file system, `Y:` still gets a folder (in the system temp folder),
    // and tests skip only the cross-file-system checks.
    testsupport::TempDir m_other{(m_strOther.isEmpty() ? QDir::tempPath() : m_strOther) + QStringLiteral("/y-XXXXXX")};
};

TEST_F(ZipFileUtilsFiles, RenameOrCopyWithinAndAcrossFileSystems)
{
    testsupport::writeFile(N("new.zip"), "new");
    testsupport::writeFile(N("old.zip"), "old");
    // Same file system: the source is renamed over the target. The source is gone afterwards and
    // no `$$$` backup remains.
    RenameOrCopyFile(Z("new.zip"), Z("old.zip"));
    EXPECT_EQ(testsupport::readFile(N("old.zip")), "new");
    EXPECT_FALSE(QFile::exists(N("new.zip")));
    EXPECT_FALSE(QFile::exists(N("old.zip$$$")));

    // A backup left by an earlier crash changes nothing and is left alone.
    testsupport::writeFile(N("a"), "a");
    testsupport::writeFile(N("b"), "b");
    testsupport::writeFile(N("b$$$"), "x");
    // The stale `b$$$` neither blocks the rename nor is overwritten by it.
    EXPECT_TRUE(RenameWithBackup(Z("a"), Z("b")));
    EXPECT_EQ(testsupport::readFile(N("b")), "a");
    EXPECT_EQ(testsupport::readFile(N("b$$$")), "x");
    testsupport::writeFile(N("a"), "a");

    // A trailing backslash on the source is accepted. The second call fails because `b` exists,
    // and `b` keeps its contents.
    EXPECT_TRUE(RenameByHandle(Z("a") + QLatin1Char('\\'), Z("c")));
    EXPECT_FALSE(RenameByHandle(Z("c"), Z("b")));
    EXPECT_EQ(testsupport::readFile(N("b")), "a");
    // Renames `c` back to `a`, so `a` exists for the cross-file-system part below.
    EXPECT_TRUE(RenameByHandle(Z("c"), Z("a")));
    EXPECT_TRUE(TempLeftovers().isEmpty());

    if (m_strOther.isEmpty())
        GTEST_SKIP() << m_strWhyNoOther.toStdString();
    // Another file system: copied beside the target, which is replaced
    // whole; the source stays. The copy has the target's permissions.
    const QString other = m_other.path() + QStringLiteral("/copy.zip");
    testsupport::writeFile(other, "old copy");
    // The target is given 0640 so the check at the end can see that the replacement took the
    // target's mode rather than its own.
    ASSERT_EQ(::chmod(QFile::encodeName(other).constData(), 0640), 0);
    RenameOrCopyFile(Z("a"), QStringLiteral("Y:\\copy.zip"));
    EXPECT_EQ(testsupport::readFile(other), "a");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(QFile::exists(N("a")));
    // An empty source gives an empty copy, not an error.
    testsupport::writeFile(N("empty"), QByteArray());
    EXPECT_NO_THROW(RenameOrCopyFile(Z("empty"), QStringLiteral("Y:\\empty")));
    EXPECT_TRUE(QFile::exists(m_other.path() + QStringLiteral("/empty")));
    // Checks the `Y:` folder too, because a cross-file-system copy is written beside the target.
    EXPECT_TRUE(QDir(m_other.path()).entryList({QStringLiteral("QZT*.tmp")}, QDir::Files).isEmpty());
}

TEST_F(ZipFileUtilsFiles, ACopyThatFailsHalfWayLeavesTheTargetWhole)
{
    if (m_strOther.isEmpty())
        GTEST_SKIP() << m_strWhyNoOther.toStdString();
    // 3000 bytes of old content must survive a copy of 200000 bytes that stops near 100000.
    const QByteArray before(3000, 'o');
    testsupport::writeFile(m_other.path() + QStringLiteral("/live.zip"), before);
    testsupport::writeFile(N("new.zip"), QByteArray(200000, 'n'));
    // Writes past 100 KB fail (EFBIG) while the limit holds.
    struct sigaction ignore {}, old {};
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the test
    // process.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit oldLimit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    struct rlimit limit = oldLimit;
    limit.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool thrown = false;
    try {
        RenameOrCopyFile(Z("new.zip"), QStringLiteral("Y:\\live.zip"));
    } catch (const std::exception &) {
        thrown = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(testsupport::readFile(m_other.path() + QStringLiteral("/live.zip")), before);
    // Only the target remains in the `Y:` folder, so the half-written copy beside it was removed.
    EXPECT_EQ(QDir(m_other.path()).entryList(QDir::Files), QStringList{QStringLiteral("live.zip")});
    EXPECT_TRUE(QFile::exists(N("new.zip")));
}

TEST_F(ZipFileUtilsFiles, TempFilesAreNewEmptyAndPrivate)
{
    const QString folder = win::NativeToWindowsPath(m_dir.path());
    TTempFileLock lockA, lockB, lockMissing, lockPriv;
    const QString a = MakeTempFileName(folder, lockA);
    const QString b = MakeTempFileName(folder, lockB);
    // The expected name form is QZT, then exactly four upper-case hex digits, then `.tmp`.
    const QRegularExpression re(QStringLiteral("^QZT[0-9A-F]{4}\\.tmp$"));
    for (const QString &name : {a, b}) {
        ASSERT_TRUE(name.startsWith(folder + QLatin1Char('\\'))) << name.toStdString();
        EXPECT_TRUE(re.match(name.mid(folder.size() + 1)).hasMatch()) << name.toStdString();
        const QString native = m_dir.path() + QLatin1Char('/') + name.mid(folder.size() + 1);
        EXPECT_EQ(QFileInfo(native).size(), 0);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(native).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Held as in use: no other open can take it for itself.
        const int other = ::open(QFile::encodeName(native).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }
    EXPECT_TRUE(lockA.IsHeld() && lockB.IsHeld());
    EXPECT_NE(a, b);
    // A folder that does not exist gives an empty name and leaves the lock unheld.
    EXPECT_EQ(MakeTempFileName(folder + QStringLiteral("\\missing"), lockMissing), QString());
    EXPECT_FALSE(lockMissing.IsHeld());

    const QString priv = PrivateTempFolder();
    ASSERT_FALSE(priv.isEmpty());
    QByteArray native;
    uint32_t err = 0;
    ASSERT_TRUE(win::MapToNativePath(priv, native, err));
    struct stat st {};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An empty folder puts the temporary file in the private folder.
    const QString inPriv = MakeTempFileName(QString(), lockPriv);
    EXPECT_TRUE(inPriv.startsWith(priv + QLatin1Char('\\')));
    // The name is mapped back to the private folder's native path, because that folder is shared
    // between tests and would otherwise keep the file.
    QFile::remove(QFile::decodeName(native) + QLatin1Char('/') + inPriv.mid(priv.size() + 1));
}

TEST_F(ZipFileUtilsFiles, LeftoversOfKilledRunsGoOnlyWhereTheyAreProvenTheEngines)
{
    // In the private temporary folder every unheld file of the engine's
    // name form is a leftover. Any other folder holds a user's files, where
    // a name proves nothing: only a killed run's file that its record still
    // names goes; files in use stay everywhere.
    enum Kind {
        Killed, // left by a run killed while it wrote the file
        KilledReadOnly, // the same, since given a read-only mode
        KilledHeldElsewhere, // the same, held by a run that still uses it
        KilledNameRetaken, // the same, deleted and its name taken by another file
        Held, // held by this process's run
        Planted, // a plain file of the engine's name form
        PlantedReadOnly,
    };
    // Each row names a case, the kind of file, which folder it is in and whether the sweep must
    // delete it.
    const struct Row {
        const char *name;
        Kind kind;
        bool inUsersFolder;
        bool goes;
    } rows[] = {
        {"killed run's file, user's folder", Killed, true, true},
        {"killed run's read-only file, user's folder", KilledReadOnly, true, true},
        {"killed run's file in use, user's folder", KilledHeldElsewhere, true, false},
        {"killed run's name taken by another file, user's folder", KilledNameRetaken, true, false},
        {"held by a run, user's folder", Held, true, false},
        {"a file named like the engine's, user's folder", Planted, true, false},
        {"a read-only file named like the engine's, user's folder", PlantedReadOnly, true, false},
        {"killed run's file, private folder", Killed, false, true},
        {"killed run's file in use, private folder", KilledHeldElsewhere, false, false},
        {"held by a run, private folder", Held, false, false},
        {"a file named like the engine's, private folder", Planted, false, true},
        {"a read-only file named like the engine's, private folder", PlantedReadOnly, false, true},
    };
    const QString priv = PrivateTempFolder();
    ASSERT_FALSE(priv.isEmpty());
    QByteArray privNative;
    uint32_t err = 0;
    ASSERT_TRUE(win::MapToNativePath(priv, privNative, err));
    // Baseline of the engine's records, because the private folder and the records live beyond
    // this test's folder.
    const QStringList recordsBefore = archivetest::LeftoverRecords();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folderNative = row.inUsersFolder ? m_dir.path() : QFile::decodeName(privNative);
        const QString folder = win::NativeToWindowsPath(folderNative);
        QString file;
        TTempFileLock held;
        int other = -1;
        switch (row.kind) {
        case Killed:
        case KilledReadOnly:
        case KilledHeldElsewhere:
        case KilledNameRetaken:
            // Creates a partial file together with the record a killed run would have left for it.
            file = archivetest::KilledRunsLeftover(folderNative, "partial data");
            ASSERT_FALSE(file.isEmpty());
            break;
        case Held:
            file = MakeTempFileName(folder, held);
            ASSERT_FALSE(file.isEmpty());
            // The name comes back in Windows form, so the folder prefix plus its backslash is
            // swapped for the native folder.
            file = folderNative + QLatin1Char('/') + file.mid(folder.size() + 1);
            break;
        case Planted:
        case PlantedReadOnly:
            // Matches the engine's name form but has no record, so only its folder decides whether
            // it goes.
            file = folderNative + QStringLiteral("/QZT0A02.tmp");
            testsupport::writeFile(file, "the user's own");
            break;
        }
        const QByteArray native = QFile::encodeName(file);
        if (row.kind == KilledReadOnly || row.kind == PlantedReadOnly) {
            ASSERT_EQ(::chmod(native.constData(), 0444), 0);
        }
        if (row.kind == KilledHeldElsewhere) {
            other = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(other, 0);
            // A shared lock from another open stands for a run that still uses the file. It is
            // held through the sweep and closed only after it.
            ASSERT_EQ(::flock(other, LOCK_SH), 0);
        }
        if (row.kind == KilledNameRetaken) {
            // Deleting and recreating the file gives a new file under the old name, so the record
            // no longer describes what the name leads to.
            ASSERT_EQ(::unlink(native.constData()), 0);
            testsupport::writeFile(file, "the user's own");
        }
        // Not the engine's in any folder: other names, a folder, a link
        // (whose target stays).
        const char *foreign[] = {"QZT0A05.txt", "qzt0a06.tmp", "QZT0A07.tmp.bak", "QZT12345.tmp", "QZTabcd.tmp"};
        for (const char *name : foreign)
            testsupport::writeFile(folderNative + QLatin1Char('/') + QLatin1String(name), "foreign");
        ASSERT_TRUE(QDir(folderNative).mkdir(QStringLiteral("QZT0A08.tmp")));
        testsupport::writeFile(N("target"), "linked");
        ASSERT_EQ(::symlink(QFile::encodeName(N("target")).constData(),
                            QFile::encodeName(folderNative + QStringLiteral("/QZT0A09.tmp")).constData()),
                  0);

        // An empty folder sweeps the private folder, and a named folder sweeps that user's folder.
        RemoveStaleTempFiles(row.inUsersFolder ? folder : QString());
        if (other >= 0)
            ::close(other);

        // A file that must go is absent, and a file that must stay is present.
        EXPECT_EQ(!QFile::exists(file), row.goes);
        if (row.kind == Planted || row.kind == KilledNameRetaken) {
            if (!row.goes) {
                EXPECT_EQ(testsupport::readFile(file), QByteArray("the user's own"));
            }
        }
        for (const char *name : foreign)
            EXPECT_TRUE(QFile::exists(folderNative + QLatin1Char('/') + QLatin1String(name))) << name;
        EXPECT_TRUE(QFileInfo(folderNative + QStringLiteral("/QZT0A08.tmp")).isDir());
        EXPECT_TRUE(QFileInfo(folderNative + QStringLiteral("/QZT0A09.tmp")).isSymLink());
        EXPECT_EQ(testsupport::readFile(N("target")), "linked");
        // A record stays only with a file it still proves: one in use.
        const QStringList records = archivetest::LeftoverRecords();
        // A record survives only for a user's-folder file that is still in use. Rows in the
        // private folder leave no extra record.
        const bool recorded = row.inUsersFolder && (row.kind == KilledHeldElsewhere || row.kind == Held);
        EXPECT_EQ(records.size(), recordsBefore.size() + (recorded ? 1 : 0)) << records.join(u' ').toStdString();

        // Let go by its run, a held file is its run's to keep, and no
        // leftover: its record goes with the lock.
        if (row.kind == Held) {
            // Releasing the lock drops its record. Then a second sweep keeps the file in the
            // user's folder, where no record names it, but removes it in the private folder, where
            // its name form alone marks it.
            held.Release();
            EXPECT_EQ(archivetest::LeftoverRecords(), recordsBefore);
            RemoveStaleTempFiles(row.inUsersFolder ? folder : QString());
            EXPECT_EQ(QFile::exists(file), row.inUsersFolder);
        }
        for (const char *name : foreign)
            QFile::remove(folderNative + QLatin1Char('/') + QLatin1String(name));
        QDir(folderNative).rmdir(QStringLiteral("QZT0A08.tmp"));
        QFile::remove(folderNative + QStringLiteral("/QZT0A09.tmp"));
        QFile::remove(file);
        // What a record still names once its file is gone is tidied away
        // by the private folder's sweep.
        RemoveStaleTempFiles(QString());
        EXPECT_EQ(archivetest::LeftoverRecords(), recordsBefore);
    }
}

TEST_F(ZipFileUtilsFiles, ATempFileIsDeletedWhileItsLockIsHeldAndOnlyWhileItsNameLeadsToIt)
{
    // Deleted by name after its lock was let go, the name could already be
    // another run's new temporary file, or the archive a rename made of it.
    const QString folder = win::NativeToWindowsPath(m_dir.path());
    // What happens to the file between creating it and RemoveFile.
    enum class Then { Nothing, RenamedAway, NameTakenByAnother };
    struct Row {
        const char *name;
        Then then;
        bool nameStays;
    } rows[] = {
        {"still under its name: deleted", Then::Nothing, false},
        {"renamed to its final name: stays there", Then::RenamedAway, false},
        {"its name taken by another file since: that file stays", Then::NameTakenByAnother, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TTempFileLock lock;
        const QString name = MakeTempFileName(folder, lock);
        ASSERT_FALSE(name.isEmpty());
        const QString native = m_dir.path() + QLatin1Char('/') + name.mid(folder.size() + 1);
        testsupport::writeFile(native, "partial archive");
        if (row.then != Then::Nothing) {
            // Renaming leaves the temporary name free, and the lock still refers to the file now
            // called final.zip.
            ASSERT_TRUE(QFile::rename(native, N("final.zip")));
        }
        if (row.then == Then::NameTakenByAnother)
            testsupport::writeFile(native, "another run's file");
        // Deletes only if the name still leads to the locked file, and releases the lock in every
        // row.
        lock.RemoveFile();
        EXPECT_FALSE(lock.IsHeld());
        EXPECT_EQ(QFile::exists(native), row.nameStays);
        if (row.nameStays) {
            EXPECT_EQ(testsupport::readFile(native), "another run's file");
        }
        if (row.then != Then::Nothing) {
            // A rename away must keep the archive it produced intact.
            EXPECT_EQ(testsupport::readFile(N("final.zip")), "partial archive");
        }
        QFile::remove(native);
        QFile::remove(N("final.zip"));
    }
}

TEST_F(ZipFileUtilsFiles, FinalLinkTargetFollowsLinksToTheFileTheyLeadTo)
{
    QDir().mkpath(N("real"));
    QDir().mkpath(N("links"));
    testsupport::writeFile(N("real/arc.zip"), "zip");
    // Creates a symbolic link whose stored text is used exactly as given, so relative texts
    // resolve from the link's own folder.
    const auto link = [&](const char *text, const char *name) {
        ASSERT_EQ(::symlink(text, QFile::encodeName(N(name)).constData()), 0);
    };
    link(QFile::encodeName(N("real/arc.zip")).constData(), "abs.zip");
    link("real/arc.zip", "rel.zip");
    link("rel.zip", "hop.zip");
    link("../real/arc.zip", "links/up.zip");
    link("real/none.zip", "dangling.zip");
    struct Row {
        const char *name;
        const char *expected;
    } rows[] = {
        {"abs.zip", "real/arc.zip"},        {"rel.zip", "real/arc.zip"},
        {"hop.zip", "real/arc.zip"},        {"links/up.zip", "real/arc.zip"},
        {"dangling.zip", "real/none.zip"},  {"real/arc.zip", "real/arc.zip"},
        {"new.zip", "new.zip"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FinalLinkTarget(Z(row.name)), Z(row.expected));
    }
}

TEST_F(ZipFileUtilsFiles, AReplacementTakesTheOwnerGroupAndModeOfWhatItReplaces)
{
    // The new file is private (as temporary files are); after the rename or
    // the copy it has what the replaced file had, and a file that replaces
    // nothing has the mode of any new file.
    const bool otherFs = !m_strOther.isEmpty();
    const bool root = ::geteuid() == 0;
    struct Row {
        const char *name;
        bool otherFileSystem;
        int targetMode; // -1: no target
        bool nobody;
        bool model; // identity from a third file rather than the target
    } rows[] = {
        {"0640 target", false, 0640, false, false},
        {"0600 target", false, 0600, false, false},
        {"no target", false, -1, false, false},
        {"identity of another file", false, -1, false, true},
        {"0640 target elsewhere", true, 0640, false, false},
        {"no target elsewhere", true, -1, false, false},
        {"nobody:nogroup target", false, 0644, true, false},
        {"nobody:nogroup target elsewhere", true, 0640, true, false},
    };
    // umask can only be read by setting it, so it is set and put straight back. The value is used
    // to compute the mode of a file that replaces nothing.
    const mode_t umaskNow = ::umask(022);
    ::umask(umaskNow);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.otherFileSystem && !otherFs) {
            std::cout << "skipped row \"" << row.name << "\": " << m_strWhyNoOther.toStdString() << "\n";
            continue;
        }
        if (row.nobody && !root) {
            std::cout << "skipped row \"" << row.name << "\": only root gives a file to another user\n";
            continue;
        }
        const QString targetDir = row.otherFileSystem ? m_other.path() : m_dir.path();
        const QString target = targetDir + QStringLiteral("/target.zip");
        const QString winTarget = row.otherFileSystem ? QStringLiteral("Y:\\target.zip") : Z("target.zip");
        QFile::remove(target);
        testsupport::writeFile(N("new.zip"), "new");
        ASSERT_EQ(::chmod(QFile::encodeName(N("new.zip")).constData(), 0600), 0);
        // The model row gives a third file mode 0604 and no target, so the result must copy the
        // model and not fall back to the default.
        const int mode = row.model ? 0604 : row.targetMode;
        const QString modelNative = row.model ? N("model") : target;
        if (mode >= 0) {
            testsupport::writeFile(modelNative, "old");
            ASSERT_EQ(::chmod(QFile::encodeName(modelNative).constData(), mode_t(mode)), 0);
            if (row.nobody) {
                // 65534 is the owner and group the row names call nobody:nogroup. Changing a
                // file's owner needs root, which is why those rows skip otherwise.
                ASSERT_EQ(::chown(QFile::encodeName(modelNative).constData(), 65534, 65534), 0);
            }
        }
        RenameOrCopyFile(Z("new.zip"), winTarget, row.model ? Z("model") : QString());
        EXPECT_EQ(testsupport::readFile(target), "new");
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        // Masks with 07777, so setuid, setgid and sticky bits must match too. With no source of
        // identity the mode is 0666 less the umask, e.g. 0644 for umask 022.
        EXPECT_EQ(st.st_mode & 07777, mode >= 0 ? mode_t(mode) : (0666 & ~umaskNow));
        EXPECT_EQ(st.st_uid, row.nobody ? 65534u : ::geteuid());
        EXPECT_EQ(st.st_gid, row.nobody ? 65534u : ::getegid());
        QFile::remove(target);
        QFile::remove(N("new.zip"));
        QFile::remove(N("model"));
    }
}

TEST_F(ZipFileUtilsFiles, FileTimesAndVolumeFacts)
{
    testsupport::writeFile(N("t"), "x");
    // An odd second (31) shows the DOS form's two-second step: the DOS time reads 30, and so does
    // the modified time built from it.
    const QDateTime when(QDate(2021, 6, 15), QTime(10, 20, 31), Qt::LocalTime);
    struct utimbuf ut {};
    ut.actime = ut.modtime = static_cast<time_t>(when.toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(N("t")).constData(), &ut), 0);
    EXPECT_EQ(GetFileDosTime(Z("t")), int64_t(Dos(2021, 6, 15, 10, 20, 30)));
    // The modified time equals `when` minus one second, so it comes from the rounded DOS value. A
    // trailing backslash is accepted here too.
    EXPECT_EQ(GetFileModifiedTime(Z("t") + QLatin1Char('\\')), when.addSecs(-1));
    EXPECT_EQ(GetFileDosTime(Z("none")), -1);
    // Epoch 0 is before 1980, which DOS dates cannot hold, so the DOS time is -1.
    ut.actime = ut.modtime = 0; // 1970 has no DOS form
    ASSERT_EQ(::utime(QFile::encodeName(N("t")).constData(), &ut), 0);
    EXPECT_EQ(GetFileDosTime(Z("t")), -1);
    // With no DOS form, the modified time comes out near the current time rather than failing.
    EXPECT_LE(qAbs(GetFileModifiedTime(Z("t")).secsTo(QDateTime::currentDateTime())), 5);

    const int64_t cluster = GetClusterSize(win::NativeToWindowsPath(m_dir.path()));
    EXPECT_GT(cluster, 0);
    // x & (x - 1) is zero only for a power of two: 4096 & 4095 = 0.
    EXPECT_EQ(cluster & (cluster - 1), 0) << cluster;
    // A path that does not exist throws instead of returning a size.
    EXPECT_THROW(GetClusterSize(Z("none\\deeper")), EOSError);
    EXPECT_FALSE(SetDriveLabel(QStringLiteral("Z:\\"), QStringLiteral("X")));
}

TEST_F(ZipFileUtilsFiles, FileTimeOfTheFirstEntryAWildcardNameFinds)
{
    // The file time is set to an even second (8), so the DOS form holds it exactly.
    ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("w")));
    testsupport::writeFile(N("w/one.log"), "x");
    struct utimbuf ut {};
    ut.actime = ut.modtime
        = static_cast<time_t>(QDateTime(QDate(2022, 3, 4), QTime(5, 6, 8), Qt::LocalTime).toSecsSinceEpoch());
    ASSERT_EQ(::utime(QFile::encodeName(N("w/one.log")).constData(), &ut), 0);
    const struct {
        const char *name;
        int64_t dos;
    } cases[] = {
        {"w/*.log", int64_t(Dos(2022, 3, 4, 5, 6, 8))},
        {"w/?NE.LOG", int64_t(Dos(2022, 3, 4, 5, 6, 8))},
        {"w/one.log", int64_t(Dos(2022, 3, 4, 5, 6, 8))},
        {"w/*.txt", -1},
        {"none/*.log", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetFileDosTime(Z(c.name)), c.dos) << c.name;
}

TEST_F(ZipFileUtilsFiles, ArchiveStreamAlwaysBuffersFourMegabytes)
{
    const TBlocksList blocks = {{0, 1}};
    // Asks for a 65536-byte buffer with three retries 500 apart, plus a one-entry block list.
    TLFNFileStream s(Z("arc.zip"), fmCreate, true, 65536, true, nullptr, true, &blocks, 3, 500);
    // The buffer is 4 MiB (4 * 1024 * 1024) whatever size was asked for.
    EXPECT_EQ(s.BufferSize(), 4194304);
    EXPECT_EQ(s.f_nRetryCnt, 3u);
    EXPECT_EQ(s.f_nRetrySleep, 500u);
    // The long-path name is the Windows path prefixed with `\\?\`.
    EXPECT_EQ(s.FileNameLP(), QStringLiteral("\\\\?\\") + Z("arc.zip"));
    ASSERT_NE(s.Blocks(), nullptr);
    EXPECT_EQ(s.Blocks()->size(), 1u);
    EXPECT_TRUE(s.OpenLockedFiles());
}

} // namespace
