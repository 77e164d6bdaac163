/*
 * Checks the mapping between Windows paths and host paths: drive letters through a drive table,
 * UNC names through network mounts read from a mountinfo file, and the way back from host paths to
 * drive letters or UNC names. The fixture installs a drive table with nested and root mappings and
 * points the host proc root at a fixture tree, so ReadMountTable returns fixed mounts; TearDown
 * restores both. ExpectMapped runs rows of Windows path, expected host path and expected error
 * code through MapToNativePath. Tests without the fixture build their own table or tree.
 */
#include "platform/PathMap.h"

#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// An error of 0 marks a row that must succeed. Failing rows expect an empty native path.
struct MapCase {
    const char16_t *path;
    const char *native;
    uint32_t error;
};

// A template on Row, so rows holding the native path as a QByteArray work as well as rows holding
// a C string.
template <typename Row, size_t N>
void ExpectMapped(const Row (&p_Cases)[N])
{
    for (const Row &c : p_Cases) {
        const QString path = QString::fromUtf16(c.path);
        // Seeding both outputs with junk shows that MapToNativePath sets them on every call. A
        // failure empties the path, and a success sets the error to 0.
        QByteArray native = "junk";
        uint32_t error = 99;
        EXPECT_EQ(win::MapToNativePath(path, native, error), c.error == 0) << path.toStdString();
        EXPECT_EQ(error, c.error) << path.toStdString();
        EXPECT_EQ(native, QByteArray(c.native)) << path.toStdString();
    }
}

class PathMapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // "d" is lowercase with a trailing slash, E lies inside C's folder, and Z is the host
        // root. Lookups must ignore letter case and avoid doubled slashes, and the way back must
        // pick the longest root.
        win::SetDriveTable({{QLatin1Char('C'), "/srv/c"}, {QLatin1Char('d'), "/srv/d/"},
                            {QLatin1Char('E'), "/srv/c/inner"}, {QLatin1Char('Z'), "/"}});
        win::HostRoots roots;
        roots.proc = testsupport::fixture(QStringLiteral("drives/host/proc"));
        win::SetHostRoots(roots);
    }
    void TearDown() override
    {
        win::ResetDriveTable();
        win::SetHostRoots(win::HostRoots());
    }
};

TEST_F(PathMapTest, MapsWindowsPathsToNativeOnes)
{
    // Drive letters ignore case, "\\?\" is dropped, a trailing separator stays, and a bare "C:"
    // maps to the root without a slash. "." and ".." and doubled or forward slashes are resolved.
    // Relative, drive-relative, driveless-rooted, empty and volume paths, and paths with a lone
    // surrogate, are invalid names. An unmapped letter gives ERROR_PATH_NOT_FOUND.
    const MapCase cases[] = {
        {u"C:\\dir\\file.txt", "/srv/c/dir/file.txt", 0},
        {u"c:\\dir\\", "/srv/c/dir/", 0},
        {u"\\\\?\\C:\\dir\\file", "/srv/c/dir/file", 0},
        {u"C:", "/srv/c", 0},
        {u"C:\\", "/srv/c/", 0},
        {u"D:\\x", "/srv/d/x", 0},
        {u"Z:\\etc\\hosts", "/etc/hosts", 0},
        {u"Z:\\", "/", 0},
        {u"C:\\a\\.\\b\\..\\c", "/srv/c/a/c", 0},
        {u"C:\\a//b", "/srv/c/a/b", 0},
        // ".." stops at the drive root instead of leaving the drive's folder.
        {u"C:\\..\\..\\etc\\passwd", "/srv/c/etc/passwd", 0},
        {u"\\\\?\\C:\\..\\x", "/srv/c/x", 0},
        {u"C:\\Grüße\\日本", "/srv/c/Grüße/日本", 0},
        {u"Q:\\x", "", win::ERROR_PATH_NOT_FOUND},
        {u"dir\\file", "", win::ERROR_INVALID_NAME},
        {u"C:dir", "", win::ERROR_INVALID_NAME},
        {u"\\dir", "", win::ERROR_INVALID_NAME},
        {u"", "", win::ERROR_INVALID_NAME},
        {u"\\\\?\\Volume{x}\\", "", win::ERROR_INVALID_NAME},
        {u"C:\\bad\xD800", "", win::ERROR_INVALID_NAME},
    };
    ExpectMapped(cases);

    QByteArray native;
    uint32_t error = 0;
    // A NUL cannot sit inside the null-terminated rows above, so this case is built here. It too
    // is an invalid name.
    EXPECT_FALSE(win::MapToNativePath(QStringLiteral("C:\\a") + QChar(0) + QStringLiteral("b"), native, error));
    EXPECT_EQ(error, win::ERROR_INVALID_NAME);
}

TEST_F(PathMapTest, MapsSharesThroughNetworkMounts)
{
    // Shares match case-insensitively, with or without "\\?\UNC\", and ".." stops at the share
    // root. Only a folder inside \\nas\export is mounted, so the share's own root fails. A ".." in
    // the share's place leaves no share, and a server or share that no network mount provides
    // gives ERROR_BAD_NETPATH.
    const MapCase cases[] = {
        // A later mount of the same share hides the earlier one.
        {u"\\\\filesrv\\files\\a\\b.txt", "/mnt/files2/a/b.txt", 0},
        {u"\\\\?\\UNC\\FILESRV\\Files\\a", "/mnt/files2/a", 0},
        {u"\\\\?\\unc\\filesrv\\files", "/mnt/files2", 0},
        // A mount of a folder inside the share wins for paths below it.
        {u"\\\\filesrv\\files\\deep\\er\\x", "/mnt/files-deep/x", 0},
        {u"\\\\filesrv\\files\\deep\\x", "/mnt/files2/deep/x", 0},
        {u"\\\\nas\\export\\home\\u\\f", "/mnt/home/u/f", 0},
        {u"\\\\fd00::1\\vol\\f", "/mnt/v6/f", 0},
        {u"\\\\filesrv\\files\\..\\..\\x", "/mnt/files2/x", 0},
        {u"\\\\nas\\export\\f", "", win::ERROR_BAD_NETPATH},
        {u"\\\\filesrv\\other\\x", "", win::ERROR_BAD_NETPATH},
        {u"\\\\filesrv", "", win::ERROR_BAD_NETPATH},
        {u"\\\\filesrv\\..\\files", "", win::ERROR_BAD_NETPATH},
        {u"\\\\sda1\\x", "", win::ERROR_BAD_NETPATH},
    };
    ExpectMapped(cases);
}

TEST_F(PathMapTest, NativePathsGoBackToTheLongestMatchingDrive)
{
    const struct {
        const char *native;
        const char16_t *path;
    } cases[] = {
        {"/srv/c/x/y", u"C:\\x\\y"},
        {"/srv/c", u"C:\\"},
        {"/srv/c/", u"C:\\"},
        {"/srv/c/inner/f", u"E:\\f"},
        {"/srv/cx/f", u"Z:\\srv\\cx\\f"},
        {"/srv/d/../c/f", u"C:\\f"},
        {"/", u"Z:\\"},
        {"/tmp", u"Z:\\tmp"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(win::NativeToWindowsPath(QString::fromUtf8(c.native)), QString::fromUtf16(c.path))
            << c.native;

    win::SetDriveTable({{QLatin1Char('C'), "/srv/c"}});
    // With no Z: mapping, /tmp lies under no drive, and the result is empty.
    EXPECT_EQ(win::NativeToWindowsPath(QStringLiteral("/tmp")), QString());
}

TEST_F(PathMapTest, NativePathsInNetworkMountsHaveUncNames)
{
    const QList<win::MountEntry> mounts = win::ReadMountTable();
    const struct {
        const char *native;
        const char16_t *name;
        const char *back; // where the name maps to again; null: not checked here
    } cases[] = {
        {"/mnt/files", u"\\\\FileSrv\\Files", "/mnt/files2"}, // the later mount of the share
        {"/mnt/files/a/b", u"\\\\FileSrv\\Files\\a\\b", "/mnt/files2/a/b"},
        {"/mnt/files-deep/x", u"\\\\filesrv\\files\\Deep\\Er\\x", "/mnt/files-deep/x"},
        {"/mnt/home/u", u"\\\\nas\\export\\home\\u", "/mnt/home/u"},
        {"/mnt/v6", u"\\\\fd00::1\\vol", "/mnt/v6"},
        {"/mnt/filesX", u"", ""},
        {"/data/x", u"", ""},
        {"/media/cdrom", u"", ""},
        {"/", u"", ""},
        // Shares the desktop mounted: the folder name below the GVfs mount
        // names server and share (the way back lists that folder, which
        // exists only on a desktop; see DesktopSharesMapBothWays).
        {"/run/user/1000/gvfs/smb-share:server=nas,share=photos", u"\\\\nas\\photos", nullptr},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=photos/2024/a b.jpg", u"\\\\nas\\photos\\2024\\a b.jpg",
         nullptr},
        {"/run/user/1000/gvfs/smb-share:domain=WORK,server=fs1.example.com,share=team%20docs,user=ann/x",
         u"\\\\fs1.example.com\\team docs\\x", nullptr},
        {"/run/user/1000/gvfs", u"", ""},
        {"/run/user/1000/gvfs/sftp:host=nas,user=ann/x", u"", ""},
        {"/run/user/1000/gvfs/smb-server:server=nas", u"", ""},
        {"/run/user/1000/gvfs/smb-share:server=nas", u"", ""},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=", u"", ""},
        {"/run/user/1000/gvfs/smb-share:server=a%2Fb,share=x", u"", ""},
        {"/run/user/1000/gvfs/smb-share:server=a,share=x%5Cy", u"", ""},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=..", u"", ""},
        {"/run/user/1000/gvfsX/smb-share:server=nas,share=p", u"", ""},
    };
    for (const auto &c : cases) {
        const QString name = win::NetworkNameOfNativePath(mounts, c.native);
        EXPECT_EQ(name, QString::fromUtf16(c.name)) << c.native;
        QByteArray back;
        uint32_t error = 0;
        // The name must map back to whichever mount now serves it. For /mnt/files that is the
        // later mount of the same share.
        if (!name.isEmpty() && c.back) {
            EXPECT_TRUE(win::MapToNativePath(name, back, error)) << c.native;
            EXPECT_EQ(back, QByteArray(c.back)) << c.native;
        }
    }
}

TEST_F(PathMapTest, NetworkLocationsAreKernelNetworkMountsAndDesktopShares)
{
    QList<win::MountEntry> mounts = win::ReadMountTable();
    // A hand-made sshfs entry joins the fixture's mounts.
    win::MountEntry sshfs;
    sshfs.mountPoint = "/mnt/ssh";
    sshfs.fsType = QStringLiteral("fuse.sshfs");
    sshfs.source = "ann@box:/home/ann";
    mounts.append(sshfs);
    const struct {
        const char *native;
        bool network;
    } cases[] = {
        {"/mnt/files/a", true},
        {"/mnt/home", true},
        {"/mnt/v6", true},
        {"/mnt/ssh/x", true}, // on the network, though without a UNC name
        {"/run/user/1000/gvfs/smb-share:server=nas,share=photos/x", true},
        {"/run/user/1000/gvfs/sftp:host=nas", false},
        {"/run/user/1000/gvfs", false},
        {"/data/x", false},
        {"/media/cdrom", false},
        {"/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(win::IsNetworkLocation(mounts, c.native), c.network) << c.native;
    // sshfs counts as a network location yet has no UNC name.
    EXPECT_EQ(win::NetworkNameOfNativePath(mounts, "/mnt/ssh/x"), QString());
}

// The way from a UNC name into a desktop share lists the GVfs mount's
// folder; here a temporary tree stands in for it.
TEST(PathMapDesktopShares, DesktopSharesMapBothWays)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray gvfs = QFile::encodeName(dir.filePath(QStringLiteral("gvfs")));
    const QByteArray music = QFile::encodeName(dir.filePath(QStringLiteral("music")));
    for (const char *folder : {"gvfs/smb-share:server=nas,share=photos/2024",
                               "gvfs/smb-share:domain=WORK,server=FS1,share=team%20docs,user=ann",
                               "gvfs/smb-share:server=srv,share=music", "gvfs/sftp:host=nas,user=ann", "music"})
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("proc/self")));
    // The system's own mount of \\srv\music comes before the desktop's.
    testsupport::writeFile(dir.filePath(QStringLiteral("proc/self/mountinfo")),
                           "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                           "50 27 0:55 / " + gvfs + " rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n"
                           "51 27 0:56 / " + music + " rw - cifs //srv/music rw\n");
    win::HostRoots roots;
    roots.proc = dir.filePath(QStringLiteral("proc"));
    // Without the fixture, this test points the proc root here and restores it itself at the end.
    win::SetHostRoots(roots);

    const QByteArray photos = gvfs + "/smb-share:server=nas,share=photos";
    const QByteArray team = gvfs + "/smb-share:domain=WORK,server=FS1,share=team%20docs,user=ann";
    // Server and share match case-insensitively, and the domain and user keys play no part. ".."
    // stops at the share root. Swapping server and share finds nothing.
    const struct {
        const char16_t *path;
        QByteArray native;
        uint32_t error;
    } cases[] = {
        {u"\\\\nas\\photos\\2024\\a.jpg", photos + "/2024/a.jpg", 0},
        {u"\\\\?\\UNC\\NAS\\Photos", photos, 0},
        {u"\\\\nas\\photos\\", photos + "/", 0},
        {u"\\\\nas\\photos\\..\\..\\x", photos + "/x", 0},
        {u"\\\\fs1\\team docs\\x", team + "/x", 0},
        {u"\\\\srv\\music\\y", music + "/y", 0},
        {u"\\\\nas\\other", "", win::ERROR_BAD_NETPATH},
        {u"\\\\photos\\nas", "", win::ERROR_BAD_NETPATH},
    };
    ExpectMapped(cases);
    const QList<win::MountEntry> mounts = win::ReadMountTable();
    // The UNC name keeps the server spelling FS1 from the folder name.
    EXPECT_EQ(win::NetworkNameOfNativePath(mounts, team + "/x"), QStringLiteral("\\\\FS1\\team docs\\x"));
    win::SetHostRoots(win::HostRoots());
}

TEST_F(PathMapTest, MountTableDecodesEscapesAndFindsTheDeepestMount)
{
    const QList<win::MountEntry> mounts = win::ReadMountTable();
    // Every mount entry of the fixture is read.
    ASSERT_EQ(mounts.size(), 12);
    // The mount point with a space comes from an escaped field, and the deepest mount point
    // containing the path wins.
    const int usb = win::FindMountFor(mounts, "/media/usb stick/DCIM");
    ASSERT_GE(usb, 0);
    EXPECT_EQ(mounts[usb].fsType, QStringLiteral("vfat"));
    // Device numbers come from the major:minor field.
    EXPECT_EQ(mounts[usb].nMajor, 8u);
    EXPECT_EQ(mounts[usb].nMinor, 17u);
    // "/media/usb" is not inside "/media/usb stick", so only the root mount contains it.
    EXPECT_EQ(mounts[win::FindMountFor(mounts, "/media/usb")].mountPoint, QByteArray("/"));
    EXPECT_EQ(mounts[win::FindMountFor(mounts, "/data")].source, QByteArray("/dev/nvme0n1p1"));
}

TEST(PathMapPrefix, ReadsDosdevicesLinksAndAlwaysHasZ)
{
    testsupport::TempDir prefix;
    ASSERT_TRUE(prefix.isValid());
    const QString root = prefix.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("drive_c")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("dosdevices")));
    // The relative link is resolved from dosdevices and stored as the canonical path of drive_c.
    ASSERT_TRUE(QFile::link(QStringLiteral("../drive_c"), root + QStringLiteral("/dosdevices/c:")));
    // A drive whose medium is gone keeps its letter.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent/cdrom"), root + QStringLiteral("/dosdevices/d:")));
    // The "d::" entry names a device, not a drive, and adds no letter.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/sr0"), root + QStringLiteral("/dosdevices/d::")));

    const win::DriveTable table = win::ReadWinePrefixDrives(root);
    // Letters come back uppercase, and Z is added though no link names it.
    EXPECT_EQ(table.keys(), (QList<QChar>{QLatin1Char('C'), QLatin1Char('D'), QLatin1Char('Z')}));
    EXPECT_EQ(table.value(QLatin1Char('C')), QFile::encodeName(QDir(root + QStringLiteral("/drive_c")).canonicalPath()));
    // A dangling link keeps its raw target.
    EXPECT_EQ(table.value(QLatin1Char('D')), QByteArray("/nonexistent/cdrom"));
    EXPECT_EQ(table.value(QLatin1Char('Z')), QByteArray("/"));

    // An empty prefix yields only Z mapped to the host root.
    EXPECT_EQ(win::ReadWinePrefixDrives(QString()), (win::DriveTable{{QLatin1Char('Z'), "/"}}));
}

} // namespace
