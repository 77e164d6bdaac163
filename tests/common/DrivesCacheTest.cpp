/*
 * Tests for the drive cache, run against a fake host rather than the real one. SetUp builds a
 * temporary tree in which each drive letter is a folder, writes a mount table that mounts each
 * folder as its own device, and takes /sys and /dev from a committed fixture. It installs these
 * through the host roots, the drive table and a fake network API, and only then calls
 * DrivesCacheShutdown, so the cache is built from this tree alone. The tests then query drive
 * type, bus, file system, label, serial, availability and network mappings, and compare the debug
 * texts the bus queries emit. TearDown releases any probe still blocked on the pipe before
 * shutting the cache down.
 */
#include "common/DrivesCache.h"

#include "common/FileNameUtilities.h"
#include "common/FileUtils.h"
#include "platform/DebugOutput.h"
#include "platform/NetworkApi.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Network drives M: (connected) and N: (down; reconnecting fails).
class FakeNetwork : public win::INetworkApi
{
public:
    // Reconnecting always fails with ERROR_BAD_NETPATH, so N: stays down and the tests expect it
    // to report DRIVE_REMOTE with an empty file system.
    uint32_t AddConnection3(quintptr, const win::NETRESOURCEW &, const std::optional<QString> &,
                            const std::optional<QString> &, uint32_t) override
    {
        return win::ERROR_BAD_NETPATH;
    }
    // Returns 0 and does nothing.
    uint32_t CancelConnection2(const QString &, uint32_t, bool) override { return 0; }
    // Returns 1 and leaves every output untouched.
    uint32_t GetLastExtendedError(uint32_t &, QString &, QString &) override { return 1; }
    // Only M and N count as mapped, and both name the same remote share. Only M is available, so
    // for 'C' this returns false and for 'N' it returns true with v_bAvailable false.
    bool GetDriveRemoteName(QChar p_chLetter, QString &v_strRemoteName, bool &v_bAvailable) override
    {
        if (p_chLetter != QLatin1Char('M') && p_chLetter != QLatin1Char('N'))
            return false;
        v_strRemoteName = QStringLiteral("\\\\srv\\share");
        v_bAvailable = p_chLetter == QLatin1Char('M');
        return true;
    }
};

// Captures what the debug-output helper lets through.
struct DebugCapture {
    // Turns debug output on and appends each text to the list. The mutex lets the sink run on a
    // thread other than the one calling Take.
    DebugCapture()
    {
        SetDebugOutputSwitch(true);
        win::SetDebugOutputSink([this](const QString &p_strText) {
            QMutexLocker lock(&f_Lock);
            f_lstTexts.append(p_strText);
        });
    }
    // The sink is cleared before output is switched off, so no text reaches this object after it
    // is destroyed.
    ~DebugCapture()
    {
        win::SetDebugOutputSink(nullptr);
        SetDebugOutputSwitch(false);
    }
    // Returns the texts and empties the list, so each check sees only what was emitted since the
    // previous Take.
    QStringList Take()
    {
        QMutexLocker lock(&f_Lock);
        return std::exchange(f_lstTexts, QStringList());
    }
    QMutex f_Lock;
    QStringList f_lstTexts;
};

// Each drive letter stands on one kind of device: a folder of the temporary
// tree, declared in a mount table of its own as a mount of that device, with
// /sys and /dev taken from the committed fixture tree.
class DrivesCacheTest : public ::testing::Test
{
protected:
    // One row of the fake host: the drive letter, its folder under the temporary tree, and the
    // device, file system type and source written into that folder's mountinfo line. The device
    // numbers are looked up in the fixture's /sys and /dev.
    struct TDrive {
        char letter;
        const char *folder;
        const char *device; // "MAJ:MIN"
        const char *fsType;
        const char *source;
    };
    // Twelve lettered drives. Together with X:, which SetUp adds separately, the drive table holds
    // 13 letters. Y's folder holds a FIFO in place of its label file, so its probe blocks.
    static constexpr TDrive kDrives[] = {
        {'C', "sata", "8:1", "ext4", "/dev/sda1"},
        {'E', "usbstick", "8:17", "vfat", "/dev/sdb1"},
        {'F', "usbdisk", "8:33", "ext4", "/dev/sdc1"},
        {'G', "nvme", "259:1", "xfs", "/dev/nvme0n1p1"},
        {'H', "virtio", "254:0", "ext4", "/dev/vda"},
        {'I', "firewire", "8:48", "ext4", "/dev/sdd"},
        {'J', "cdrom", "11:0", "iso9660", "/dev/sr0"},
        {'K', "lvm", "253:0", "ext4", "/dev/mapper/vg-data"},
        {'L', "pata", "8:64", "ext4", "/dev/sde"},
        {'M', "net", "0:50", "cifs", "//srv/share"},
        {'R', "ram", "0:60", "tmpfs", "tmpfs"},
        {'Y', "hung", "8:2", "ext4", "/dev/sda2"},
    };

    void SetUp() override
    {
        ASSERT_TRUE(f_Dir.isValid());
        // Mount 1 is the overlay at "/". Each drive's line names mount 1 as its parent, and the
        // ids count up from 2.
        QByteArray mountinfo = "1 0 0:30 / / rw - overlay overlay rw\n";
        win::DriveTable drives;
        int id = 2;
        for (const TDrive &d : kDrives) {
            const QString folder = f_Dir.filePath(QString::fromLatin1(d.folder));
            ASSERT_TRUE(QDir().mkpath(folder));
            // For C: the line reads "2 1 8:1 / <tmp>/sata rw - ext4 /dev/sda1 rw".
            mountinfo += QByteArray::number(id++) + " 1 " + d.device + " / " + QFile::encodeName(folder) + " rw - "
                + d.fsType + " " + d.source + " rw\n";
            drives.insert(QLatin1Char(d.letter), QFile::encodeName(folder));
        }
        // X: points to a folder that is never created, which the tests expect to give
        // DRIVE_NO_ROOT_DIR and no volume information.
        drives.insert(QLatin1Char('X'), QFile::encodeName(f_Dir.filePath(QStringLiteral("missing"))));
        ASSERT_TRUE(QDir().mkpath(f_Dir.filePath(QStringLiteral("proc/self"))));
        testsupport::writeFile(f_Dir.filePath(QStringLiteral("proc/self/mountinfo")), mountinfo);
        // These files give C: the label "System" and serial 0x1a2b3c4d, which DriveFactsPerDevice
        // expects in place of the fixture's values.
        testsupport::writeFile(f_Dir.filePath(QStringLiteral("sata/.windows-label")), "System\n");
        testsupport::writeFile(f_Dir.filePath(QStringLiteral("sata/.windows-serial")), "1a2b3c4d\n");
        // Reading this label blocks until someone writes to the pipe: a
        // drive that does not answer.
        f_strFifo = f_Dir.filePath(QStringLiteral("hung/.windows-label"));
        // If the FIFO cannot be made, Y: would not hang and the timeout counts checked later would
        // be meaningless, so the test stops here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(f_strFifo).constData(), 0600), 0);

        // proc comes from the temporary tree, so the mountinfo written above is the one read. sys
        // and dev come from the fixture.
        win::HostRoots roots;
        roots.proc = f_Dir.filePath(QStringLiteral("proc"));
        roots.sys = testsupport::fixture(QStringLiteral("drives/host/sys"));
        roots.dev = testsupport::fixture(QStringLiteral("drives/host/dev"));
        win::SetHostRoots(roots);
        win::SetDriveTable(drives);
        win::SetNetworkApi(std::make_shared<FakeNetwork>());
        // With a 1000 ms limit, Y's blocked probe costs at most one second per test.
        SetDriveProbeTimeout(1000); // ample for a healthy probe on a busy machine
        // Called after all the host settings are in place, so no cache state from an earlier test
        // carries into this one.
        DrivesCacheShutdown();
    }

    void TearDown() override
    {
        // Let a probe still waiting on the pipe finish.
        const int fd = ::open(QFile::encodeName(f_strFifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        DrivesCacheShutdown();
        // Sets the time limit back to 3000 ms for tests that do not set their own.
        SetDriveProbeTimeout(3000);
        win::SetNetworkApi(nullptr);
        win::ResetDriveTable();
        win::SetHostRoots(win::HostRoots());
    }

    testsupport::TempDir f_Dir;
    QString f_strFifo;
};

// Each row checks type, bus, file system, label and serial for one drive. Reading the entry after
// the Get calls shows those calls marked it bCached. Y: ends up DRIVE_UNKNOWN with no file system.
// N: is remote but has no file system, because the fake network refuses to reconnect it.
TEST_F(DrivesCacheTest, DriveFactsPerDevice)
{
    const struct {
        const char *drive;
        uint32_t type;
        int32_t bus;
        const char *fs, *label;
        uint32_t serial;
    } cases[] = {
        {"C", DRIVE_FIXED, btSata, "ext4", "System", 0x1a2b3c4d},    // label files of the prefix win
        {"E", DRIVE_REMOVABLE, btUsb, "vfat", "USB STICK", 0x1234ABCD}, // udev's label and id
        {"F", DRIVE_FIXED, btUsb, "ext4", "", 0},
        {"G", DRIVE_FIXED, btNvme, "xfs", "", 0},
        {"H", DRIVE_FIXED, btScsi, "ext4", "", 0},
        {"I", DRIVE_FIXED, btUsb, "ext4", "", 0},                   // 1394 disks count as USB here
        {"J", DRIVE_CDROM, btUnknown, "iso9660", "", 0},
        {"K", DRIVE_FIXED, btSata, "ext4", "data", 0x2f1c3e4a},     // through the mapper to its disk
        {"L", DRIVE_FIXED, btAta, "ext4", "", 0},
        {"M", DRIVE_REMOTE, btUnknown, "cifs", "", 0},
        {"R", DRIVE_RAMDISK, btUnknown, "tmpfs", "", 0},
        {"X", DRIVE_NO_ROOT_DIR, btUnknown, "", "", 0},
        {"Y", DRIVE_UNKNOWN, btUnknown, "", "", 0},
        {"N", DRIVE_REMOTE, btUnknown, "", "", 0},                  // mapped, down, not reconnected
    };
    // The counter is compared after the loop. Y: is queried three times but may add only one
    // timeout.
    const uint64_t timeoutsBefore = DriveProbeTimeouts();
    for (const auto &c : cases) {
        const QString drive = QString::fromLatin1(c.drive);
        EXPECT_EQ(GetCachedDriveType(drive), c.type) << c.drive;
        EXPECT_EQ(GetCachedBusType(drive), c.bus) << c.drive;
        EXPECT_EQ(GetCachedFileSystemName(drive), QString::fromLatin1(c.fs)) << c.drive;
        // at() relies on every drive in the cases, N included, having an entry.
        const TDrvInfo entry = CachedDrives().at(FindDriveEntry(drive));
        EXPECT_TRUE(entry.bCached);
        EXPECT_EQ(entry.strVolumeLabel, QString::fromUtf8(c.label)) << c.drive;
        EXPECT_EQ(entry.nSerialNumber, c.serial) << c.drive;
    }
    // The drive that does not answer costs one time limit, not a hang: while
    // its probe is out, later questions about it are not probed again.
    EXPECT_EQ(DriveProbeTimeouts() - timeoutsBefore, 1u);
    // A lower-case letter is accepted. I: is a FireWire disk counted as USB, so Is1394Drive is
    // false for it.
    EXPECT_TRUE(IsUsbDrive(QLatin1Char('e')));
    EXPECT_FALSE(IsUsbDrive(QLatin1Char('C')));
    EXPECT_FALSE(Is1394Drive(QLatin1Char('I')));
}

// Empty or blank names give 0, an empty string or -1. The later size check shows that differently
// spelled names of one drive never add entries.
TEST_F(DrivesCacheTest, OneEntryPerDriveWhateverItsSpelling)
{
    EXPECT_EQ(GetCachedDriveType(QString()), 0u);
    EXPECT_EQ(GetCachedDriveType(QStringLiteral("  ")), 0u);
    EXPECT_TRUE(GetCachedFileSystemName(QString()).isEmpty());
    EXPECT_EQ(GetCachedBusType(QString()), 0);
    EXPECT_EQ(FindDriveEntry(QString()), -1);

    QString available;
    RefreshDriveCache(available);
    const qsizetype before = CachedDrives().size();
    const int index = FindDriveEntry(QStringLiteral("c"));
    for (const char16_t *spelling : {u"c", u"C:", u"C:\\", u"\\\\?\\C:\\", u" c: "}) {
        EXPECT_EQ(FindDriveEntry(QString::fromUtf16(spelling)), index);
        EXPECT_EQ(GetCachedBusType(QString::fromUtf16(spelling)), btSata);
    }
    EXPECT_EQ(CachedDrives().size(), before);
    // Whatever spelling is used, the entry stores the name in the form \\?\C:\.
    EXPECT_EQ(CachedDrives().at(index).strDrvName, QStringLiteral("\\\\?\\C:\\"));
}

// A refresh lists drives without probing them, so no entry is bCached afterwards. The 14 entries
// are the 13 table letters plus N:. They are in letter order (C E F G H I J K L M N R X Y), which
// puts N at index 10, that is size minus 4. N: is left out of available and out of the 13 roots
// because it is down.
TEST_F(DrivesCacheTest, RefreshListsDrivesAndMappedLetters)
{
    QString available;
    RefreshDriveCache(available);
    // Every letter of the drive table and M:; N: is mapped but down.
    EXPECT_EQ(available, QStringLiteral("CEFGHIJKLMRXY"));
    QString mapped, mappedUp;
    CachedNetworkDrives(mapped, mappedUp);
    EXPECT_EQ(mapped, QStringLiteral("MN"));
    EXPECT_EQ(mappedUp, QStringLiteral("M"));
    QStringList names;
    for (const TDrvInfo &entry : CachedDrives()) {
        names.append(entry.strDrvName);
        EXPECT_FALSE(entry.bCached);
    }
    EXPECT_EQ(names.size(), 14);
    EXPECT_EQ(names.first(), QStringLiteral("\\\\?\\C:\\"));
    EXPECT_EQ(names.at(names.size() - 4), QStringLiteral("\\\\?\\N:\\"));

    EXPECT_FALSE(IsDriveAvailable(QStringLiteral("N:")));
    EXPECT_FALSE(IsDriveAvailable(QStringLiteral("\\\\?\\n:\\")));
    EXPECT_TRUE(IsDriveAvailable(QStringLiteral("m")));
    EXPECT_TRUE(IsDriveAvailable(QStringLiteral("C:\\")));
    EXPECT_FALSE(IsDriveAvailable(QString()));

    QStringList roots;
    EXPECT_TRUE(GetLogicalDriveRoots(roots));
    EXPECT_EQ(roots.size(), 13);
    EXPECT_EQ(roots.first(), QStringLiteral("C:\\"));
}

// With no fake network, M: is mapped only because its mountinfo line says cifs. N: is not in the
// drive table, so it does not appear.
TEST_F(DrivesCacheTest, LettersOnNetworkMountsAreMappedDrives)
{
    win::SetNetworkApi(nullptr); // the system's own answers, over the fixture's mount table
    QString available, mapped, mappedUp;
    RefreshDriveCache(available);
    CachedNetworkDrives(mapped, mappedUp);
    EXPECT_EQ(mapped, QStringLiteral("M"));
    EXPECT_EQ(mappedUp, QStringLiteral("M"));
    EXPECT_TRUE(available.contains(QLatin1Char('M')));
    EXPECT_EQ(GetCachedDriveType(QStringLiteral("M")), DRIVE_REMOTE);
    EXPECT_EQ(GetCachedFileSystemName(QStringLiteral("M")), QStringLiteral("cifs"));
}

// A mount in the table is not yet a connection: the drive is available when
// its folder answers within the probe time limit.
TEST_F(DrivesCacheTest, NetworkDriveIsAvailableWhenItsFolderAnswers)
{
    win::SetNetworkApi(nullptr);
    const QString net = f_Dir.filePath(QStringLiteral("net"));
    const struct {
        const char *what;
        std::function<void()> prepare;
        const char *mappedUp;
    } cases[] = {
        {"answers", [] {}, "M"},
        // A probe of the root that has not come back (its label is a pipe
        // nobody writes): the folder is not asked again, and is down.
        {"does not answer",
         [&] {
             ASSERT_EQ(::mkfifo(QFile::encodeName(net + QStringLiteral("/.windows-label")).constData(), 0600), 0);
             GetCachedDriveType(QStringLiteral("M"));
         },
         ""},
        {"folder gone",
         [&] {
             // Let the stuck probe come back, then take the folder away.
             const int fd = ::open(QFile::encodeName(net + QStringLiteral("/.windows-label")).constData(),
                                   O_WRONLY | O_NONBLOCK);
             if (fd >= 0)
                 ::close(fd);
             // Removal is retried for up to 2 s (100 tries of 20 ms) until the folder no longer
             // exists.
             for (int i = 0; i < 100 && QFileInfo::exists(net) && !QDir(net).removeRecursively(); ++i)
                 QThread::msleep(20);
         },
         ""},
    };
    for (const auto &c : cases) {
        c.prepare();
        const uint64_t timeoutsBefore = DriveProbeTimeouts();
        QString available, mapped, mappedUp;
        RefreshDriveCache(available);
        CachedNetworkDrives(mapped, mappedUp);
        // M: stays mapped in every case because its mount line is unchanged. Only mappedUp and
        // availability follow the folder.
        EXPECT_EQ(mapped, QStringLiteral("M")) << c.what;
        EXPECT_EQ(mappedUp, QLatin1String(c.mappedUp)) << c.what;
        // Availability is expected to be true exactly when mappedUp is non-empty, which here means
        // only the "answers" case.
        EXPECT_EQ(IsDriveAvailable(QStringLiteral("M")), *c.mappedUp != 0) << c.what;
        // A folder whose probe is still out is not waited for again.
        EXPECT_EQ(DriveProbeTimeouts(), timeoutsBefore) << c.what;
    }
}

// A letter in a share the desktop mounted (a folder of the GVfs FUSE mount)
// is a network drive, and so is the share's UNC root; the GVfs mount's own
// folder and its other kinds of mounts are not.
TEST_F(DrivesCacheTest, LettersInDesktopSharesAreNetworkDrives)
{
    const QString gvfs = f_Dir.filePath(QStringLiteral("gvfs"));
    const QString share = gvfs + QStringLiteral("/smb-share:server=nas,share=photos");
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(QDir().mkpath(gvfs + QStringLiteral("/sftp:host=nas")));
    const QString table = f_Dir.filePath(QStringLiteral("proc/self/mountinfo"));
    testsupport::writeFile(table, testsupport::readFile(table) + "90 1 0:70 / " + QFile::encodeName(gvfs)
                                      + " rw,nosuid,nodev - fuse.gvfsd-fuse gvfsd-fuse rw,user_id=1000\n");
    // Starts from the table SetUp installed, so C: to Y: remain and S, T and U are added.
    win::DriveTable drives = win::CurrentDriveTable();
    drives.insert(QLatin1Char('S'), QFile::encodeName(share));
    drives.insert(QLatin1Char('T'), QFile::encodeName(gvfs + QStringLiteral("/sftp:host=nas")));
    drives.insert(QLatin1Char('U'), QFile::encodeName(gvfs));
    win::SetDriveTable(drives);
    win::SetNetworkApi(nullptr);

    QString available, mapped, mappedUp;
    RefreshDriveCache(available);
    CachedNetworkDrives(mapped, mappedUp);
    EXPECT_EQ(mapped, QStringLiteral("MS"));
    EXPECT_EQ(mappedUp, QStringLiteral("MS"));
    EXPECT_TRUE(available.contains(QLatin1Char('S')));
    EXPECT_EQ(GetCachedDriveType(QStringLiteral("S")), DRIVE_REMOTE);
    // The share's UNC root is recognised in both forms, and the second form shows that server and
    // share names match regardless of letter case.
    EXPECT_EQ(GetDriveTypeOfRoot(QStringLiteral("\\\\nas\\photos\\")), DRIVE_REMOTE);
    EXPECT_EQ(GetDriveTypeOfRoot(QStringLiteral("\\\\?\\UNC\\NAS\\Photos\\")), DRIVE_REMOTE);
    EXPECT_EQ(GetCachedDriveType(QStringLiteral("T")), DRIVE_FIXED);
    EXPECT_EQ(GetCachedDriveType(QStringLiteral("U")), DRIVE_FIXED);
}

// The label file is read once per entry. A rewrite is not seen by later calls until
// RefreshDriveCache clears the entry, after which the next call reads "Renamed".
TEST_F(DrivesCacheTest, EntriesAreReadOnceUntilRefresh)
{
    EXPECT_EQ(GetCachedFileSystemName(QStringLiteral("C")), QStringLiteral("ext4"));
    testsupport::writeFile(f_Dir.filePath(QStringLiteral("sata/.windows-label")), "Renamed\n");
    GetCachedDriveType(QStringLiteral("C"));
    EXPECT_EQ(CachedDrives().at(FindDriveEntry(QStringLiteral("C"))).strVolumeLabel, QStringLiteral("System"));
    QString available;
    RefreshDriveCache(available);
    GetCachedDriveType(QStringLiteral("C"));
    EXPECT_EQ(CachedDrives().at(FindDriveEntry(QStringLiteral("C"))).strVolumeLabel, QStringLiteral("Renamed"));
}

// "\\" is rejected before anything is logged, and bus is left at 99. On failure for M:, bus is set
// to 0. GetDriveBusType then falls back to btAta, and its texts are dropped with Take. E: is
// removable and gets btUsb without a GetBusOfDrive call, while C: is fixed and logs the bus type
// it was given.
TEST_F(DrivesCacheTest, BusQueriesAndTheirDebugTexts)
{
    DebugCapture capture;
    uint8_t bus = 99;
    EXPECT_FALSE(GetBusOfDrive(QStringLiteral("\\"), bus));
    EXPECT_EQ(bus, 99);
    EXPECT_TRUE(capture.Take().isEmpty());

    EXPECT_TRUE(GetBusOfDrive(QStringLiteral("G:"), bus));
    EXPECT_EQ(bus, btNvme);
    EXPECT_EQ(capture.Take(), (QStringList{"******** GetBusOfDrive G:", "Drive G:: type 17 struct size 40"}));

    EXPECT_FALSE(GetBusOfDrive(QStringLiteral("M:"), bus));
    EXPECT_EQ(bus, 0);
    EXPECT_EQ(capture.Take(), (QStringList{"******** GetBusOfDrive M:",
                                           "GetBusOfDrive - could not open handle to \\\\?\\M:"}));
    EXPECT_EQ(GetDriveBusType(QLatin1Char('M')), btAta); // the fallback when the device cannot be asked
    capture.Take();

    // A removable drive is USB without asking the device; a fixed one is asked.
    EXPECT_EQ(GetCachedBusType(QStringLiteral("E")), btUsb);
    for (const QString &text : capture.Take())
        EXPECT_FALSE(text.contains(QLatin1String("GetBusOfDrive"))) << text.toStdString();
    EXPECT_EQ(GetCachedBusType(QStringLiteral("\\\\?\\C:\\")), btSata);
    EXPECT_TRUE(capture.Take().contains(QStringLiteral("Drive \"C\" has bus type btSata")));

    // F: (USB) and I: (FireWire) both count as USB disks. C: does not, and neither does Q:, a
    // letter with no drive.
    EXPECT_TRUE(IsUsbDiskByWmi(QLatin1Char('F')));
    EXPECT_TRUE(IsUsbDiskByWmi(QLatin1Char('I')));
    EXPECT_FALSE(IsUsbDiskByWmi(QLatin1Char('C')));
    EXPECT_FALSE(IsUsbDiskByWmi(QLatin1Char('Q')));
}

// Not every value has a name: 0, 12, 17 and -1 all give an empty string.
TEST(DrivesCacheNames, BusTypeNames)
{
    const struct {
        int32_t bus;
        const char *name;
    } cases[] = {{0, ""}, {1, "btScsi"}, {4, "bt1394"}, {7, "btUsb"}, {9, "btiSCSI"}, {11, "btSata"}, {12, ""},
                 {17, ""}, {-1, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(BusTypeToName(c.bus), QString::fromLatin1(c.name)) << c.bus;
}

// The three failing calls, for a blank root, a missing folder and a hung drive, leave label and
// serial exactly as they were. vfat reports exactly the two flags checked, while ext4 on C:
// includes case-sensitive search. K: resolves to ext4 whichever value the third argument has.
TEST_F(DrivesCacheTest, VolumeInformation)
{
    QString label = QStringLiteral("untouched"), fs = QStringLiteral("untouched");
    uint32_t serial = 7, maxLength = 0;
    TFileSystemFlags flags = 0;
    EXPECT_FALSE(GetVolumeInfo(QStringLiteral(" \\"), label, serial, fs, flags, maxLength));
    EXPECT_FALSE(GetVolumeInfo(QStringLiteral("X:\\"), label, serial, fs, flags, maxLength));
    EXPECT_FALSE(GetVolumeInfo(QStringLiteral("Y:"), label, serial, fs, flags, maxLength));
    EXPECT_EQ(label, QStringLiteral("untouched"));
    EXPECT_EQ(serial, 7u);

    ASSERT_TRUE(GetVolumeInfo(QStringLiteral("E:"), label, serial, fs, flags, maxLength));
    EXPECT_EQ(label, QStringLiteral("USB STICK"));
    EXPECT_EQ(fs, QStringLiteral("vfat"));
    EXPECT_EQ(flags, FileSystemFlag(fsCasePreservedNames) | FileSystemFlag(fsUnicodeOnDisk));
    EXPECT_GT(maxLength, 0u);
    ASSERT_TRUE(GetVolumeInfo(QStringLiteral("\\\\?\\C:\\"), label, serial, fs, flags, maxLength));
    EXPECT_TRUE(flags & FileSystemFlag(fsCaseSensitiveSearch));

    QString name;
    EXPECT_TRUE(GetVolumeFileSystem(QStringLiteral("K:\\"), name, false));
    EXPECT_EQ(name, QStringLiteral("ext4"));
    EXPECT_TRUE(GetVolumeFileSystem(QStringLiteral("K:\\"), name, true));
    EXPECT_EQ(name, QStringLiteral("ext4"));
    EXPECT_FALSE(GetVolumeFileSystem(QStringLiteral("X:\\"), name, true));
    EXPECT_FALSE(GetVolumeFileSystem(QStringLiteral("Y:\\"), name, false));
}

// There are no antivirus products to report. VariantToText gives an empty string for a null
// variant and decimal text for an integer.
TEST(DrivesCacheHost, NothingToReportOnAntivirus)
{
    EXPECT_EQ(GetAntivirusProducts(), nullptr);
    EXPECT_EQ(VariantToText(QVariant()), QString());
    EXPECT_EQ(VariantToText(QVariant(42)), QStringLiteral("42"));
}

// On the machine itself: Z: is "/", and its file system and disk agree with
// findmnt and lsblk.
TEST(DrivesCacheHost, RealMachineAgreesWithFindmnt)
{
    // The fixture is not installed here, so after this shutdown the cache reads the real host.
    DrivesCacheShutdown();
    QProcess findmnt;
    findmnt.start(QStringLiteral("findmnt"), {QStringLiteral("-n"), QStringLiteral("-o"),
                                              QStringLiteral("FSTYPE,MAJ:MIN"), QStringLiteral("/")});
    // Both tools may be slow to start on a busy machine: the bounds only
    // catch one that hangs.
    if (!findmnt.waitForFinished(180000) || findmnt.exitCode() != 0)
        GTEST_SKIP() << "findmnt not available";
    // simplified() folds runs of spaces and the trailing newline, so output such as "ext4   8:2\n"
    // becomes ["ext4", "8:2"].
    const QStringList facts = QString::fromUtf8(findmnt.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    ASSERT_EQ(facts.size(), 2);

    QString available;
    RefreshDriveCache(available);
    EXPECT_TRUE(available.contains(QLatin1Char('Z')));
    EXPECT_EQ(GetCachedFileSystemName(QStringLiteral("Z")), facts[0]);
    QString root;
    ASSERT_TRUE(GetVolumeFileSystem(QStringLiteral("Z:\\"), root, false));
    EXPECT_EQ(root, facts[0]);

    QProcess lsblk;
    lsblk.start(QStringLiteral("lsblk"), {QStringLiteral("-ndo"), QStringLiteral("TRAN"),
                                          QStringLiteral("/dev/block/") + facts[1]});
    // If lsblk fails or times out, transport is empty and no bus check below applies.
    const QString transport = lsblk.waitForFinished(180000) && lsblk.exitCode() == 0
        ? QString::fromUtf8(lsblk.readAllStandardOutput()).trimmed()
        : QString();
    uint8_t bus = 0;
    const bool asked = GetBusOfDrive(QStringLiteral("Z:"), bus);
    const struct {
        const char *transport;
        int32_t bus;
    } transports[] = {{"usb", btUsb}, {"sata", btSata}, {"ata", btAta}, {"nvme", btNvme}};
    // The bus is checked only when the transport is one of these four; any other transport checks
    // nothing.
    for (const auto &t : transports) {
        if (transport == QLatin1String(t.transport)) {
            EXPECT_TRUE(asked);
            EXPECT_EQ(bus, t.bus);
        }
    }
    // A major number of 0 means no block device stands behind "/", so asking its bus must fail.
    if (facts[1].startsWith(QLatin1String("0:"))) {
        EXPECT_FALSE(asked); // no block device behind "/"
    }
    // Shuts the cache down again so the real host's entries do not reach later tests.
    DrivesCacheShutdown();
}

} // namespace
