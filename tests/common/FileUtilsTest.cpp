/*
 * Tests the FileUtils wrappers that give Windows file semantics on a POSIX host. They cover
 * long-path prefixes, attribute mapping, existence checks, moves, deletes, folder creation,
 * wildcard search, UTC detection and the INI helpers. The fixture builds a temporary tree and
 * writes a fake mountinfo under a proc root, so C: lies on the ext4 root entry and F: on a vfat
 * entry. It maps both letters through the drive table and clears the drives cache before and after
 * each test. Failures are checked against win:: error codes, either returned or read through
 * win::GetLastError.
 */
#include "common/FileUtils.h"

#include "common/DrivesCache.h"
#include "platform/MemIniFile.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// C: is a temporary folder; the mount table says which file system holds it.
class FileUtilsTest : public ::testing::Test
{
protected:
    // Folders come first, then the fake mountinfo. The proc root and drive table are set and the
    // drives cache is cleared, so the next volume lookup reads this file rather than the host's.
    void SetUp() override
    {
        ASSERT_TRUE(f_Dir.isValid());
        ASSERT_TRUE(QDir(f_Dir.path()).mkpath(QStringLiteral("c")));
        ASSERT_TRUE(QDir(f_Dir.path()).mkpath(QStringLiteral("fat")));
        ASSERT_TRUE(QDir(f_Dir.path()).mkpath(QStringLiteral("proc/self")));
        const QByteArray root = QFile::encodeName(f_Dir.path());
        // The second mount point is the real path of the fat folder, so F: resolves to a vfat
        // entry while everything else, C: included, falls under the ext4 root entry.
        testsupport::writeFile(f_Dir.filePath(QStringLiteral("proc/self/mountinfo")),
                               "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                               "2 1 8:17 / " + root + "/fat rw - vfat /dev/sdb1 rw\n");
        win::HostRoots roots;
        roots.proc = f_Dir.filePath(QStringLiteral("proc"));
        win::SetHostRoots(roots);
        win::SetDriveTable({{QLatin1Char('C'), root + "/c"}, {QLatin1Char('F'), root + "/fat"}});
        DrivesCacheShutdown();
    }
    void TearDown() override
    {
        // Undoes the process-wide settings so the next test starts from the defaults: cache, drive
        // table, then host roots.
        DrivesCacheShutdown();
        win::ResetDriveTable();
        win::SetHostRoots(win::HostRoots());
    }

    // Native maps a path relative to C: onto the host folder. Helpers take forward-slash relative
    // paths, while the code under test gets backslashed C: paths.
    QString Native(const QString &p_strRelative) const { return f_Dir.filePath(QStringLiteral("c/") + p_strRelative); }
    void Make(const QString &p_strRelative, const QByteArray &p_Content = "x") const
    {
        testsupport::writeFile(Native(p_strRelative), p_Content);
    }
    void MakeDir(const QString &p_strRelative) const { ASSERT_TRUE(QDir().mkpath(Native(p_strRelative))); }
    // lstat judges a link by its own mode, and the result is true when any owner, group or other
    // write bit is set.
    bool IsWritable(const QString &p_strRelative) const
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(Native(p_strRelative)).constData(), &st) == 0 && (st.st_mode & 0222) != 0;
    }

    testsupport::TempDir f_Dir;
};

TEST(FileUtilsPathForm, LongPathPrefixes)
{
    // Each row gives an input, the result of adding the prefix and the result of removing it.
    // Adding keeps an existing prefix, turns "\\srv" into "\\?\UNC\srv" and also prefixes relative
    // paths. Removing accepts a lowercase "unc", restores the leading double backslash and, as the
    // last row shows, trims surrounding spaces that adding keeps.
    const struct {
        const char16_t *in, *added, *removed;
    } cases[] = {
        {u"C:\\x", u"\\\\?\\C:\\x", u"C:\\x"},
        {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x", u"C:\\x"},
        {u"\\\\?\\unc\\srv\\s", u"\\\\?\\unc\\srv\\s", u"\\\\srv\\s"},
        {u"\\\\srv\\share", u"\\\\?\\UNC\\srv\\share", u"\\\\srv\\share"},
        {u"\\\\srv\\share\\x", u"\\\\?\\UNC\\srv\\share\\x", u"\\\\srv\\share\\x"},
        {u"rel\\x", u"\\\\?\\rel\\x", u"rel\\x"},
        {u" \\\\?\\UNC\\srv\\share ", u"\\\\?\\ \\\\?\\UNC\\srv\\share ", u"\\\\srv\\share"},
    };
    for (const auto &c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(AddLongPathPrefix(in), QString::fromUtf16(c.added)) << in.toStdString();
        EXPECT_EQ(RemoveLongPathPrefix(in), QString::fromUtf16(c.removed)) << in.toStdString();
    }
}

TEST(FileUtilsAttributes, SystemBitsToSet)
{
    const struct {
        uint32_t bits;
        TCvFileAttributes set;
    } cases[] = {
        {0x0021, {faReadOnly, faArchive}},
        {0x0080, {}},
        {0x0016, {faHidden, faSysFile, faDirectory}},
        {0x4000, {faEncrypted}},
        {0x2000 | 0x1000 | 0x0800 | 0x0400 | 0x0200 | 0x0100,
         {faNotIndexed, faOffline, faCompressed, faReparsePoint, faSparseFile, faTemporary}},
        // Device (0x40), volume label (0x08), integrity (0x8000) and bits
        // above 16 are dropped; faError never comes from the system.
        {0x8048 | 0x10001, {faReadOnly}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileAttributesToSet(c.bits).Bits(), c.set.Bits()) << std::hex << c.bits;
    // faError is never produced, even when every system bit is set.
    EXPECT_FALSE(FileAttributesToSet(0xFFFFFFFF).Contains(faError));
    EXPECT_EQ((TCvFileAttributes{faReadOnly, faError}).Bits(), 0x21);
}

TEST_F(FileUtilsTest, ExistenceTests)
{
    Make(QStringLiteral("file"));
    MakeDir(QStringLiteral("dir"));
    // QFile::link makes host symbolic links; "broken" points at a name that is never created.
    ASSERT_TRUE(QFile::link(Native(QStringLiteral("file")), Native(QStringLiteral("tofile"))));
    ASSERT_TRUE(QFile::link(Native(QStringLiteral("dir")), Native(QStringLiteral("todir"))));
    ASSERT_TRUE(QFile::link(Native(QStringLiteral("gone")), Native(QStringLiteral("broken"))));

    // Existence follows a link to its target, and a broken link counts as neither a file nor a
    // folder. A file in the middle of a path makes the path absent, a bare drive with or without a
    // backslash is a folder, and an unmapped letter finds nothing.
    const struct {
        const char16_t *path;
        bool file, dir;
    } cases[] = {
        {u"C:\\file", true, false},
        {u"\\\\?\\C:\\file", true, false},
        {u"C:\\dir", false, true},
        {u"C:\\dir\\", false, true},
        {u"C:\\tofile", true, false},
        {u"C:\\todir", false, true},
        {u"C:\\broken", false, false},
        {u"C:\\missing", false, false},
        {u"C:\\file\\below", false, false},
        {u"C:\\", false, true},
        {u"C:", false, true},
        {u"Q:\\file", false, false},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromUtf16(c.path);
        EXPECT_EQ(FileExistsLong(path), c.file) << path.toStdString();
        EXPECT_EQ(DirectoryExistsLong(path), c.dir) << path.toStdString();
        EXPECT_EQ(PathExistsLong(path), c.file || c.dir) << path.toStdString();
    }
}

TEST_F(FileUtilsTest, MovesNeverOverwrite)
{
    Make(QStringLiteral("a"), "A");
    Make(QStringLiteral("b"), "B");
    MakeDir(QStringLiteral("d1"));
    MakeDir(QStringLiteral("d2"));
    Make(QStringLiteral("d1/inner"), "I");

    // MoveFileLong refuses to replace any existing target, file or folder. Each row names the code
    // GetLastError must then hold, 0 after success.
    const struct {
        const char16_t *from, *to;
        bool ok;
        uint32_t error;
    } cases[] = {
        {u"C:\\a", u"C:\\b", false, win::ERROR_ALREADY_EXISTS},
        {u"C:\\d1", u"C:\\d2", false, win::ERROR_ALREADY_EXISTS},
        {u"C:\\a", u"C:\\d2", false, win::ERROR_ALREADY_EXISTS},
        {u"C:\\missing", u"C:\\x", false, win::ERROR_FILE_NOT_FOUND},
        {u"C:\\nodir\\a", u"C:\\x", false, win::ERROR_PATH_NOT_FOUND},
        {u"C:\\a", u"C:\\nodir\\a", false, win::ERROR_PATH_NOT_FOUND},
        {u"C:\\a", u"C:\\b\\a", false, win::ERROR_PATH_NOT_FOUND},
        {u"C:\\a", u"Q:\\a", false, win::ERROR_PATH_NOT_FOUND},
        {u"C:\\a", u"C:\\d2\\a2", true, 0},
        {u"\\\\?\\C:\\d1", u"C:\\d3", true, 0},
    };
    for (const auto &c : cases) {
        // A sentinel is stored first, so each row proves MoveFileLong wrote the code itself,
        // clearing it to 0 on success.
        win::SetLastError(12345);
        EXPECT_EQ(MoveFileLong(QString::fromUtf16(c.from), QString::fromUtf16(c.to)), c.ok)
            << QString::fromUtf16(c.from).toStdString() << " -> " << QString::fromUtf16(c.to).toStdString();
        EXPECT_EQ(win::GetLastError(), c.error) << QString::fromUtf16(c.from).toStdString();
    }
    // The refused target kept its content, "a" moved into d2 as a2, and d1 moved with its file
    // through a long-prefixed source.
    EXPECT_EQ(testsupport::readFile(Native(QStringLiteral("b"))), QByteArray("B"));
    EXPECT_EQ(testsupport::readFile(Native(QStringLiteral("d2/a2"))), QByteArray("A"));
    EXPECT_EQ(testsupport::readFile(Native(QStringLiteral("d3/inner"))), QByteArray("I"));
    EXPECT_FALSE(QFileInfo::exists(Native(QStringLiteral("a"))));
}

TEST_F(FileUtilsTest, MoveToAnotherFileSystemCopiesFiles)
{
    QString why;
    const QString elsewhere = testsupport::OtherFileSystemFolder(&why);
    // A folder on another file system is needed; without one the test is skipped with the reason
    // given.
    if (elsewhere.isEmpty())
        GTEST_SKIP() << why.toStdString();
    testsupport::TempDir other(elsewhere + QStringLiteral("/quorvex-XXXXXX"));
    // D: is added to the current table, so the fixture's C: and F: stay mapped.
    win::DriveTable drives = win::CurrentDriveTable();
    drives.insert(QLatin1Char('D'), QFile::encodeName(other.path()));
    win::SetDriveTable(drives);
    Make(QStringLiteral("f"), "payload");
    MakeDir(QStringLiteral("folder"));
    testsupport::writeFile(other.filePath(QStringLiteral("taken")), "keep");

    // Across file systems a file is still never overwritten. Moving it copies the content and
    // removes the source, while a folder is refused with ERROR_NOT_SAME_DEVICE.
    EXPECT_FALSE(MoveFileLong(QStringLiteral("C:\\f"), QStringLiteral("D:\\taken")));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    EXPECT_EQ(testsupport::readFile(other.filePath(QStringLiteral("taken"))), QByteArray("keep"));
    EXPECT_TRUE(MoveFileLong(QStringLiteral("C:\\f"), QStringLiteral("D:\\f")));
    EXPECT_EQ(testsupport::readFile(other.filePath(QStringLiteral("f"))), QByteArray("payload"));
    EXPECT_FALSE(QFileInfo::exists(Native(QStringLiteral("f"))));
    EXPECT_FALSE(MoveFileLong(QStringLiteral("C:\\folder"), QStringLiteral("D:\\folder")));
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SAME_DEVICE);
}

TEST_F(FileUtilsTest, DeleteResetsReadOnlyAndRefusesFolders)
{
    Make(QStringLiteral("ro"));
    // SetFileAttributesLong returns 0 on success, and the read-only attribute removes every write
    // bit of the host file.
    ASSERT_EQ(SetFileAttributesLong(QStringLiteral("C:\\ro"), win::FILE_ATTRIBUTE_READONLY), 0u);
    ASSERT_FALSE(IsWritable(QStringLiteral("ro")));
    // The system call alone refuses a read-only file; the helper resets it first.
    EXPECT_FALSE(win::DeleteFileW(QStringLiteral("\\\\?\\C:\\ro")));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);

    Make(QStringLiteral("target"), "T");
    ASSERT_TRUE(QFile::link(Native(QStringLiteral("target")), Native(QStringLiteral("link"))));
    MakeDir(QStringLiteral("dir"));
    // Each row gives a path and the code DeleteFileLong returns, 0 on success. A read-only file is
    // deleted, a link goes without its target, and a folder is refused with access denied. A file
    // in the middle of a path gives path-not-found.
    const struct {
        const char16_t *path;
        uint32_t result;
    } cases[] = {
        {u"C:\\ro", 0},
        {u"C:\\link", 0},
        {u"C:\\dir", win::ERROR_ACCESS_DENIED},
        {u"C:\\missing", win::ERROR_FILE_NOT_FOUND},
        {u"C:\\nodir\\x", win::ERROR_PATH_NOT_FOUND},
        {u"C:\\target\\x", win::ERROR_PATH_NOT_FOUND},
        {u"Q:\\x", win::ERROR_PATH_NOT_FOUND},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DeleteFileLong(QString::fromUtf16(c.path)), c.result) << QString::fromUtf16(c.path).toStdString();
    EXPECT_FALSE(QFileInfo::exists(Native(QStringLiteral("ro"))));
    EXPECT_EQ(testsupport::readFile(Native(QStringLiteral("target"))), QByteArray("T"));
    EXPECT_TRUE(QFileInfo(Native(QStringLiteral("dir"))).isDir());
}

TEST_F(FileUtilsTest, AttributesMapToWriteBitsAndNeverFollowLinks)
{
    Make(QStringLiteral("f"));
    Make(QStringLiteral(".hidden"));
    MakeDir(QStringLiteral("dir"));
    Make(QStringLiteral("target"));
    ASSERT_TRUE(QFile::link(Native(QStringLiteral("target")), Native(QStringLiteral("link"))));

    // With no attribute store on the host, a plain file reads as archive, a dot name adds hidden,
    // a folder reads as directory only and a link reads as a reparse point.
    EXPECT_EQ(win::GetFileAttributesW(QStringLiteral("C:\\f")), win::FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(win::GetFileAttributesW(QStringLiteral("C:\\.hidden")),
              win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(win::GetFileAttributesW(QStringLiteral("C:\\dir")), win::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(win::GetFileAttributesW(QStringLiteral("C:\\link")) & win::FILE_ATTRIBUTE_REPARSE_POINT);

    EXPECT_EQ(SetFileAttributesLong(QStringLiteral("C:\\f"), win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN), 0u);
    EXPECT_FALSE(IsWritable(QStringLiteral("f")));
    // Hidden does not stick on a file: only read-only, mapped to the write bits, is kept next to
    // archive.
    EXPECT_EQ(win::GetFileAttributesW(QStringLiteral("C:\\f")), win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(ClearFileAttributes(QStringLiteral("C:\\f")));
    EXPECT_TRUE(IsWritable(QStringLiteral("f")));

    // Through a link nothing changes: neither the link nor its target.
    EXPECT_EQ(SetFileAttributesLong(QStringLiteral("C:\\link"), win::FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_TRUE(IsWritable(QStringLiteral("target")));
    // Folders have no read-only attribute to set.
    EXPECT_EQ(SetFileAttributesLong(QStringLiteral("C:\\dir"), win::FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_TRUE(IsWritable(QStringLiteral("dir")));

    // The codes tell a missing last component apart from a file standing where a folder is
    // expected; ResetFileAttributes reports any failure as false.
    EXPECT_EQ(SetFileAttributesLong(QStringLiteral("C:\\missing"), 0x80), win::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(SetFileAttributesLong(QStringLiteral("C:\\f\\x"), 0x80), win::ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(ResetFileAttributes(QStringLiteral("C:\\missing")));
}

TEST_F(FileUtilsTest, CreatingFolders)
{
    // error starts at 99, so a success must write 0 itself. ForceDirectoriesLong makes every
    // missing level and accepts a trailing backslash.
    uint32_t error = 99;
    EXPECT_TRUE(ForceDirectoriesLong(QStringLiteral("C:\\a\\b\\c\\"), error));
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(QFileInfo(Native(QStringLiteral("a/b/c"))).isDir());

    // A bare drive, a drive root and an empty string all succeed without creating anything, as the
    // listing after shows only "a".
    for (const QString &root : {QStringLiteral("C:"), QStringLiteral("C:\\"), QString()}) {
        error = 99;
        EXPECT_TRUE(ForceDirectoriesLong(root, error)) << root.toStdString();
    }
    EXPECT_EQ(QDir(Native(QString())).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"a"});

    // CreateDirectoryLong makes one level only. It fails with already-exists on an existing folder
    // and with path-not-found when the parent is missing.
    EXPECT_TRUE(CreateDirectoryLong(QStringLiteral("C:\\a\\new\\"), error));
    EXPECT_EQ(error, 0u);
    EXPECT_FALSE(CreateDirectoryLong(QStringLiteral("C:\\a\\new"), error));
    EXPECT_EQ(error, win::ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryLong(QStringLiteral("C:\\x\\y"), error));
    EXPECT_EQ(error, win::ERROR_PATH_NOT_FOUND);

    // A file in the way stops the walk where it stands; nothing below it is made.
    Make(QStringLiteral("file"));
    EXPECT_FALSE(ForceDirectoriesLong(QStringLiteral("C:\\file\\sub\\deeper"), error));
    EXPECT_EQ(error, win::ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(QFileInfo(Native(QStringLiteral("file"))).isFile());
    EXPECT_FALSE(ForceDirectoriesLong(QStringLiteral("Q:\\x\\y"), error));
    EXPECT_EQ(error, win::ERROR_PATH_NOT_FOUND);
    // A UNC server that cannot be reached reports ERROR_BAD_NETPATH rather than a path error.
    EXPECT_FALSE(ForceDirectoriesLong(QStringLiteral("\\\\nosrv\\share\\x"), error));
    EXPECT_EQ(error, win::ERROR_BAD_NETPATH);
}

// FindFirstLong opens the search and fills the first record, and FindNextFileW continues on the
// same handle. FindCloseLong runs whether or not the search opened.
QSet<QString> FoundNames(const QString &p_strPattern, uint32_t &v_nError)
{
    QSet<QString> names;
    TFileIterationInfo info;
    v_nError = FindFirstLong(p_strPattern, info, false);
    if (v_nError == 0) {
        do
            names.insert(info.m_FDW.cFileName);
        while (win::FindNextFileW(info.m_hFindHandle, info.m_FDW));
        // The loop must end because the listing ran out, not through another error.
        EXPECT_EQ(win::GetLastError(), win::ERROR_NO_MORE_FILES);
    }
    FindCloseLong(info);
    return names;
}

TEST_F(FileUtilsTest, SearchWithWildcards)
{
    MakeDir(QStringLiteral("d/sub"));
    for (const char *name : {"a.txt", "B.TXT", "c.log", "noext", ".hidden", "a.txt.bak"})
        Make(QStringLiteral("d/") + QLatin1String(name));

    // Matching follows Windows rules and ignores case. "*" and "*.*" match every name, dot entries
    // included, and "*." matches names without an extension plus the dot entries and the folder. A
    // pattern ending in a backslash matches nothing, while a missing folder or a file used as a
    // folder gives path-not-found.
    const struct {
        const char16_t *pattern;
        QSet<QString> names;
        uint32_t error;
    } cases[] = {
        {u"C:\\d\\*", {".", "..", "sub", "a.txt", "B.TXT", "c.log", "noext", ".hidden", "a.txt.bak"}, 0},
        {u"C:\\d\\*.*", {".", "..", "sub", "a.txt", "B.TXT", "c.log", "noext", ".hidden", "a.txt.bak"}, 0},
        {u"C:\\d\\*.txt", {"a.txt", "B.TXT"}, 0},
        {u"\\\\?\\C:\\d\\?.LOG", {"c.log"}, 0},
        {u"C:\\d\\*.", {".", "..", "sub", "noext"}, 0},
        {u"C:\\d\\a*", {"a.txt", "a.txt.bak"}, 0},
        {u"C:\\d\\SUB", {"sub"}, 0},
        {u"C:\\*", {"d"}, 0},
        {u"C:\\d\\none*", {}, win::ERROR_FILE_NOT_FOUND},
        {u"C:\\d\\", {}, win::ERROR_FILE_NOT_FOUND},
        {u"C:\\missing\\*", {}, win::ERROR_PATH_NOT_FOUND},
        {u"C:\\d\\a.txt\\*", {}, win::ERROR_PATH_NOT_FOUND},
        {u"Q:\\*", {}, win::ERROR_PATH_NOT_FOUND},
    };
    for (const auto &c : cases) {
        uint32_t error = 99;
        const QString pattern = QString::fromUtf16(c.pattern);
        EXPECT_EQ(FoundNames(pattern, error), c.names) << pattern.toStdString();
        EXPECT_EQ(error, c.error) << pattern.toStdString();
    }
}

TEST_F(FileUtilsTest, SearchRecordAndUtcFlag)
{
    Make(QStringLiteral("big.bin"), QByteArray(70000, 'z'));
    MakeDir(QStringLiteral("sub"));
    testsupport::writeFile(f_Dir.filePath(QStringLiteral("fat/x")), "x");

    TFileIterationInfo info;
    // The last argument asks for UTC detection; the sub search below passes false and gets false
    // even on ext4.
    ASSERT_EQ(FindFirstLong(QStringLiteral("C:\\big.bin"), info, true), 0u);
    EXPECT_EQ(GetFindSize(info), 70000);
    EXPECT_FALSE(IsFindDirectory(info));
    EXPECT_EQ(GetFindAttributes(info), TCvFileAttributes{faArchive});
    EXPECT_TRUE(info.m_bIsUTC); // ext4 keeps UTC
    // The write time is rebuilt from its two 32-bit halves. The current Unix time is turned into
    // the same 100-nanosecond ticks counted from 1601, and the two must lie within 600 seconds.
    const uint64_t written = (uint64_t(info.m_FDW.ftLastWriteTime.dwHighDateTime) << 32)
        | info.m_FDW.ftLastWriteTime.dwLowDateTime;
    const uint64_t now = (uint64_t(QDateTime::currentSecsSinceEpoch()) + 11644473600ull) * 10000000ull;
    EXPECT_LT(written > now ? written - now : now - written, 600ull * 10000000ull);

    // Closing twice closes once; the handle is then unusable.
    const win::FindHandle handle = info.m_hFindHandle;
    // FindCloseLong marks the handle invalid, so a second call does nothing, while the saved copy
    // shows the system handle really was closed.
    FindCloseLong(info);
    EXPECT_EQ(info.m_hFindHandle, win::INVALID_HANDLE_VALUE);
    FindCloseLong(info);
    EXPECT_FALSE(win::FindClose(handle));

    ASSERT_EQ(FindFirstLong(QStringLiteral("C:\\sub"), info, false), 0u);
    EXPECT_TRUE(IsFindDirectory(info));
    EXPECT_FALSE(info.m_bIsUTC);
    FindCloseLong(info);

    ASSERT_EQ(FindFirstLong(QStringLiteral("F:\\x"), info, true), 0u);
    EXPECT_FALSE(info.m_bIsUTC); // FAT keeps local times
    FindCloseLong(info);

    // A failed search leaves the handle invalid, so closing afterwards does nothing harmful.
    EXPECT_EQ(FindFirstLong(QStringLiteral("C:\\missing"), info, true), win::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info.m_hFindHandle, win::INVALID_HANDLE_VALUE);
    FindCloseLong(info);
}

TEST(FileUtilsUtc, FileSystemsKeepingUtc)
{
    // The listed names, from NTFS to tmpfs, count as keeping UTC. FAT-family names in either case
    // and the empty name count as keeping local times.
    for (const char *fs : {"NTFS", "exFAT", "ext4", "xfs", "btrfs", "cifs", "nfs4", "tmpfs"})
        EXPECT_TRUE(FileSystemKeepsUtcTimes(QString::fromLatin1(fs))) << fs;
    for (const char *fs : {"", "vfat", "msdos", "FAT32", "fat16"})
        EXPECT_FALSE(FileSystemKeepsUtcTimes(QString::fromLatin1(fs))) << fs;
}

TEST_F(FileUtilsTest, IniHelpers)
{
    // A missing file yields the default value and no sections.
    EXPECT_EQ(IniReadString(QStringLiteral("C:\\missing.ini"), QStringLiteral("S"), QStringLiteral("k"),
                            QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_FALSE(IniSectionExists(QStringLiteral("C:\\missing.ini"), QStringLiteral("S")));

    // The folder is made on the way; the file comes out in UTF-16LE.
    IniWriteString(QStringLiteral("C:\\cfg\\deep\\Layout.ini"), QStringLiteral("LAYOUT"), QStringLiteral("frmMain"),
                   QStringLiteral("1,2"));
    // Section and key names match regardless of case on reading.
    EXPECT_TRUE(IniSectionExists(QStringLiteral("C:\\cfg\\deep\\Layout.ini"), QStringLiteral("layout")));
    EXPECT_EQ(IniReadString(QStringLiteral("C:\\cfg\\deep\\Layout.ini"), QStringLiteral("Layout"),
                            QStringLiteral("FRMMAIN"), QString()),
              QStringLiteral("1,2"));
    // The file must start with the UTF-16LE byte order mark, followed by "[L" as 16-bit units.
    EXPECT_TRUE(testsupport::readFile(Native(QStringLiteral("cfg/deep/Layout.ini"))).startsWith(QByteArray("\xFF\xFE[\0L\0", 6)));

    // Nothing happens for an empty name; a write that cannot be saved is lost quietly.
    IniWriteString(QString(), QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v"));
    Make(QStringLiteral("file"));
    EXPECT_NO_THROW(IniWriteString(QStringLiteral("C:\\file\\x.ini"), QStringLiteral("S"), QStringLiteral("k"),
                                   QStringLiteral("v")));
    MakeDir(QStringLiteral("folder.ini"));
    // A folder named like an INI file can be neither written nor read, so reading gives the
    // default and no section exists.
    EXPECT_NO_THROW(IniWriteString(QStringLiteral("C:\\folder.ini"), QStringLiteral("S"), QStringLiteral("k"),
                                   QStringLiteral("v")));
    EXPECT_EQ(IniReadString(QStringLiteral("C:\\folder.ini"), QStringLiteral("S"), QStringLiteral("k"),
                            QStringLiteral("def")),
              QStringLiteral("def"));
    EXPECT_FALSE(IniSectionExists(QStringLiteral("C:\\folder.ini"), QStringLiteral("S")));
}

} // namespace
