/*
 * Keeps one process-wide cache of drive letters and per-drive facts (type, bus, file-system name),
 * guarded by a single recursive lock. RefreshDriveCache rebuilds the list of entries from the
 * drive table plus the mapped network drives. Each entry's details are filled only when a getter
 * first asks for them, through RefreshDriveInfo. Those details come from FactsOfRoot, which maps
 * the drive root to a native folder, probes it under a time limit, looks up its mount and follows
 * the mount's device numbers to a block device folder. Drive type, bus, label, serial and
 * file-system flags are all derived from those facts.
 */
#include "common/DrivesCache.h"

#include "common/ErrorModeState.h"
#include "common/FileNameUtilities.h"
#include "common/FileUtils.h"
#include "common/NetworkDrives.h"
#include "platform/BoundedProbe.h"
#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QRegularExpression>

#include <cstdlib>
#include <optional>
#include <sys/statvfs.h>

namespace {

// ---------------------------------------------------------------------------
// The cache

struct TDriveCache {
    // Drive list in the order RefreshDriveCache built it, or in the order FindDriveEntry appended
    // to it. Indexes into it stay valid only while g_CacheLock is held.
    QList<TDrvInfo> lstEntries;
    // Set by RefreshDriveCache and cleared by DrivesCacheShutdown. CachedField rebuilds the list
    // while this is false.
    bool bFilled = false;
    QString strMappedDrives;    // letters of all mapped network drives
    QString strAvailableMapped; // those of them that are connected
};

// Recursive because the public functions call each other while holding it: CachedField calls
// RefreshDriveCache and RefreshDriveInfo, which in turn call FindDriveEntry and IsDriveAvailable,
// and each of those locks again.
QRecursiveMutex g_CacheLock;
TDriveCache g_Cache;

constexpr uint32_t kProbeErrorMode = 0x8001; // fail critical errors, no open-file error box

// Drive letter of a drive text ("c", "C:", "C:\", "\\?\C:\"); a null
// character for shares and empty texts.
QChar DriveLetterOf(const QString &p_strDrive)
{
    // "c" gives 'C' and "C:\" gives 'C'. "CD" gives null because its second character is not ':',
    // and "\\server\share" gives null because it does not start with a letter.
    const QString drive = RemoveLongPathPrefix(p_strDrive);
    if (drive.isEmpty() || !drive[0].isLetter() || (drive.size() > 1 && drive[1] != QLatin1Char(':')))
        return QChar();
    return drive[0].toUpper();
}

// ---------------------------------------------------------------------------
// Probes of a drive's files, under a time limit

// What the files of a drive's root tell.
struct TRootProbe {
    // True only when both realpath and statvfs succeeded on the root.
    bool bExists = false;
    QByteArray canonical; // the root with every link resolved
    // Kept at 255 when statvfs could not be run.
    unsigned long nNameMax = 255;
    std::optional<QString> strLabel;    // from the root's ".windows-label"
    std::optional<uint32_t> nSerial;    // from the root's ".windows-serial"
};

// At most 4096 bytes. Empty when the file is missing or unreadable, so callers cannot tell an
// empty file from a missing one.
QByteArray ReadSmallFile(const QString &p_strPath)
{
    QFile file(p_strPath);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(4096);
}

TRootProbe ProbeRootFiles(const QByteArray &p_native)
{
    TRootProbe probe;
    // realpath allocates the resolved path with malloc, so it is copied and then freed. When
    // resolving fails the probe keeps its defaults, with bExists false.
    char *resolved = ::realpath(p_native.constData(), nullptr);
    if (!resolved)
        return probe;
    probe.canonical = resolved;
    std::free(resolved);
    struct statvfs vfs {};
    if (::statvfs(probe.canonical.constData(), &vfs) != 0)
        return probe;
    probe.bExists = true;
    probe.nNameMax = vfs.f_namemax;
    const QString root = QFile::decodeName(probe.canonical);
    const QString base = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    // Only an existing label file sets strLabel, so an empty file still gives an empty label that
    // takes precedence over udev's by-label name.
    if (QFileInfo::exists(base + QLatin1String(".windows-label"))) {
        const QByteArray label = ReadSmallFile(base + QLatin1String(".windows-label"));
        probe.strLabel = QString::fromUtf8(label).section(QLatin1Char('\n'), 0, 0).trimmed();
    }
    bool ok = false;
    // A missing file reads as empty, toUInt then fails, and nSerial stays unset. The file holds
    // the serial in hex, so "1a2b" gives 0x1A2B.
    const uint32_t serial = ReadSmallFile(base + QLatin1String(".windows-serial")).trimmed().toUInt(&ok, 16);
    if (ok)
        probe.nSerial = serial;
    return probe;
}

// A drive root as the host sees it.
struct TRootFacts {
    bool bMapped = false;   // the root maps to a native folder
    bool bAnswered = false; // its files answered in time
    TRootProbe Probe;
    std::optional<win::MountEntry> Mount;
    bool bNetwork = false;  // on a network file system or a share the desktop mounted
    QString strKernelName; // block device ("sda1", "dm-0"), empty when none
    QString strDeviceDir;  // its folder below <sys>/devices
};

// Sets the last error as it goes: the mapping's error, ERROR_NOT_READY when the probe ran out of
// time, or ERROR_PATH_NOT_FOUND when the root is missing. A root that answered and exists leaves
// the last error untouched.
TRootFacts FactsOfRoot(const QString &p_strRoot)
{
    TRootFacts facts;
    QByteArray native;
    uint32_t error = 0;
    // bMapped stays false on failure, and DriveTypeOf turns that into DRIVE_NO_ROOT_DIR.
    if (!win::MapToNativePath(win::IncludeTrailingPathDelimiter(p_strRoot), native, error)) {
        win::SetLastError(error);
        return facts;
    }
    facts.bMapped = true;
    const QList<win::MountEntry> mounts = win::ReadMountTable();
    // The probe runs under the process-wide time limit. An unset optional means the root's files
    // did not answer in time, which can happen with a hung network mount.
    const std::optional<TRootProbe> probe =
        win::ProbeFolderBounded<TRootProbe>(native, [native] { return ProbeRootFiles(native); });
    facts.bAnswered = probe.has_value();
    if (probe)
        facts.Probe = *probe;
    // Without an answer the mount is looked up by the path as written.
    const QByteArray where = facts.Probe.bExists ? facts.Probe.canonical : native;
    const int mount = win::FindMountFor(mounts, where);
    if (mount >= 0)
        facts.Mount = mounts[mount];
    facts.bNetwork = win::IsNetworkLocation(mounts, where);
    // The device is only asked about a root that answered: the mount found
    // by the path as written may not be the one the root really lies on.
    if (facts.Probe.bExists && facts.Mount && facts.Mount->nMajor != 0) {
        const QString sys = win::CurrentHostRoots().sys;
        // The sys tree's dev/block/<major>:<minor> link resolves to the device's folder below
        // devices, and that folder's last part is the kernel name, for example "sda1".
        const QFileInfo link(sys + QStringLiteral("/dev/block/%1:%2").arg(facts.Mount->nMajor).arg(facts.Mount->nMinor));
        const QString device = link.canonicalFilePath();
        if (!device.isEmpty()) {
            facts.strDeviceDir = device;
            facts.strKernelName = QFileInfo(device).fileName();
        }
    }
    if (!facts.bAnswered)
        win::SetLastError(win::ERROR_NOT_READY);
    else if (!facts.Probe.bExists)
        win::SetLastError(win::ERROR_PATH_NOT_FOUND);
    return facts;
}

// The whole disk of a block device folder: a partition's parent.
QString WholeDiskDir(const QString &p_strDeviceDir)
{
    // A partition's folder holds a "partition" file and lies inside its disk's folder, so
    // "…/sda/sda1" gives "…/sda". A whole disk is returned as it is.
    if (QFileInfo::exists(p_strDeviceDir + QLatin1String("/partition")))
        return QFileInfo(p_strDeviceDir).path();
    return p_strDeviceDir;
}

// Derives the bus from the components of the device folder's path. The checks run in order, so a
// disk behind a USB adapter that also shows "hostN/targetN:…" parts is reported as btUsb.
int32_t BusOfDeviceDir(const QString &p_strDeviceDir, int p_nDepth = 0)
{
    const QString name = QFileInfo(p_strDeviceDir).fileName();
    // Mapped and RAID devices stand on the disks below them.
    if (p_nDepth < 4 && (name.startsWith(QLatin1String("dm-")) || name.startsWith(QLatin1String("md")))) {
        const QStringList slaves =
            QDir(p_strDeviceDir + QLatin1String("/slaves")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        if (!slaves.isEmpty())
            return BusOfDeviceDir(QFileInfo(p_strDeviceDir + QLatin1String("/slaves/") + slaves.first()).canonicalFilePath(),
                                  p_nDepth + 1);
        return btUnknown;
    }
    const QStringList parts = p_strDeviceDir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const auto has = [&](const char *p_szPattern) -> qsizetype {
        const QRegularExpression re(QString::fromLatin1(p_szPattern));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (re.match(parts[i]).hasMatch())
                return i;
        }
        return -1;
    };
    if (has("^usb\\d+$") >= 0)
        return btUsb;
    if (has("^fw\\d+$") >= 0 || has("^firewire") >= 0)
        return bt1394;
    if (has("^nvme\\d+$") >= 0)
        return btNvme;
    if (const qsizetype ata = has("^ata\\d+$"); ata >= 0) {
        // libata drives both: a link with a SATA speed is SATA.
        const QString port = parts[ata].mid(3);
        const QString base = QLatin1Char('/') + parts.mid(0, ata + 1).join(QLatin1Char('/'));
        const QByteArray speed =
            ReadSmallFile(base + QStringLiteral("/link%1/ata_link/link%1/sata_spd").arg(port)).trimmed();
        return !speed.isEmpty() && speed[0] >= '0' && speed[0] <= '9' ? btSata : btAta;
    }
    // Virtio disks show as SCSI disks to the system.
    if (has("^virtio\\d+$") >= 0)
        return btScsi;
    if (has("^mmc\\d+$") >= 0)
        return btSd;
    // Both parts are needed: a SCSI host folder with a target folder below it.
    if (has("^host\\d+$") >= 0 && has("^target\\d+:") >= 0)
        return btScsi;
    return btUnknown;
}

bool IsRemovableDevice(const QString &p_strDeviceDir)
{
    // Read from the whole disk, because "removable" sits in the disk's folder and not in its
    // partitions' folders.
    return ReadSmallFile(WholeDiskDir(p_strDeviceDir) + QLatin1String("/removable")).trimmed() == "1";
}

// udev's links below <dev>/disk/<folder> whose target is the device.
QString UdevNameOf(const QString &p_strFolder, const QString &p_strKernelName)
{
    // Without a kernel name there is no device to match against, so the result is empty.
    if (p_strKernelName.isEmpty())
        return QString();
    const QDir dir(win::CurrentHostRoots().dev + QLatin1String("/disk/") + p_strFolder);
    const QFileInfoList links = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &link : links) {
        // Only symlinks count, and a link matches when its target's last part equals the kernel
        // name.
        if (!link.isSymLink() || QFileInfo(link.symLinkTarget()).fileName() != p_strKernelName)
            continue;
        // udev writes unsafe characters as "\xHH".
        const QByteArray raw = QFile::encodeName(link.fileName());
        QByteArray decoded;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            bool ok = false;
            // The check i + 3 < size makes sure both hex digits exist. "My\x20Disk" becomes "My
            // Disk". A malformed escape such as "\xZZ" is copied unchanged.
            if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
                const int value = raw.mid(i + 2, 2).toInt(&ok, 16);
                if (ok) {
                    decoded += char(value);
                    i += 3;
                    continue;
                }
            }
            decoded += raw[i];
        }
        // The first matching link wins, since the links are in name order.
        return QString::fromUtf8(decoded);
    }
    return QString();
}

// The volume serial number a file-system id stands for: FAT's "ABCD-1234"
// and NTFS's 16 hex digits end in the serial the system shows; of longer
// ids (UUIDs) the first 32 bits are taken.
std::optional<uint32_t> SerialFromUuid(const QString &p_strUuid)
{
    QString hex = p_strUuid;
    hex.remove(QLatin1Char('-'));
    if (hex.size() < 8)
        return std::nullopt;
    bool ok = false;
    // "ABCD-1234" becomes "ABCD1234", which has 8 characters, so its last 8 give 0xABCD1234. A
    // 32-digit UUID is longer than 16, so its first 8 digits are taken. Fewer than 8 hex digits,
    // or a non-hex character, gives no serial.
    const uint32_t serial = (hex.size() <= 16 ? hex.right(8) : hex.left(8)).toUInt(&ok, 16);
    return ok ? std::optional<uint32_t>(serial) : std::nullopt;
}

TFileSystemFlags FlagsOfFileSystem(const QString &p_strType)
{
    // FAT, exFAT and optical file systems get neither case-sensitive search nor ACLs. Any other
    // type, an empty one included, gets the full set, and btrfs adds compression on top.
    const QString type = p_strType.toLower();
    if (type == u"vfat" || type == u"msdos" || type == u"exfat")
        return FileSystemFlag(fsCasePreservedNames) | FileSystemFlag(fsUnicodeOnDisk);
    if (type == u"iso9660" || type == u"udf")
        return FileSystemFlag(fsCasePreservedNames) | FileSystemFlag(fsUnicodeOnDisk);
    TFileSystemFlags flags = FileSystemFlag(fsCasePreservedNames) | FileSystemFlag(fsCaseSensitiveSearch)
        | FileSystemFlag(fsUnicodeOnDisk) | FileSystemFlag(fsPersistentACLs);
    if (type == u"btrfs")
        flags |= FileSystemFlag(fsFileCompression);
    return flags;
}

uint32_t DriveTypeOf(const TRootFacts &p_Facts)
{
    // The order matters: a network mount is reported as remote even when it did not answer in
    // time, before the unanswered case is checked.
    if (!p_Facts.bMapped)
        return DRIVE_NO_ROOT_DIR;
    if (p_Facts.bNetwork)
        return DRIVE_REMOTE;
    if (!p_Facts.bAnswered)
        return DRIVE_UNKNOWN;
    if (!p_Facts.Probe.bExists)
        return DRIVE_NO_ROOT_DIR;
    const QString type = p_Facts.Mount ? p_Facts.Mount->fsType : QString();
    // A CD-ROM is recognised either by its file system or by an "sr" kernel name, so a mounted
    // optical drive with another file system still counts.
    if (type == u"iso9660" || type == u"udf" || p_Facts.strKernelName.startsWith(QLatin1String("sr")))
        return DRIVE_CDROM;
    if (type == u"tmpfs" || type == u"ramfs")
        return DRIVE_RAMDISK;
    if (!p_Facts.strDeviceDir.isEmpty() && IsRemovableDevice(p_Facts.strDeviceDir))
        return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

// The caller must hold g_CacheLock and pass an index that FindDriveEntry returned under that same
// lock.
TDrvInfo &EntryAt(int p_nIndex)
{
    return g_Cache.lstEntries[p_nIndex];
}

} // namespace

// ---------------------------------------------------------------------------

void DrivesCacheStartup()
{
    // The lock is a static object, alive for the whole process.
}

void DrivesCacheShutdown()
{
    // Resetting bFilled makes the next cached getter rebuild the list.
    QMutexLocker lock(&g_CacheLock);
    g_Cache = TDriveCache();
}

int DriveProbeTimeout() { return win::ProbeTimeLimit(); }

void SetDriveProbeTimeout(int p_nMilliseconds) { win::SetProbeTimeLimit(p_nMilliseconds); }

uint64_t DriveProbeTimeouts() { return win::ProbeTimeouts(); }

// Only the letters A to Z of the drive table are kept, each as "X:\". The result is always true.
bool GetLogicalDriveRoots(QStringList &v_lstRoots)
{
    v_lstRoots.clear();
    const win::DriveTable drives = win::CurrentDriveTable();
    for (auto it = drives.cbegin(); it != drives.cend(); ++it) {
        if (it.key() >= QLatin1Char('A') && it.key() <= QLatin1Char('Z'))
            v_lstRoots.append(QString(it.key()) + QLatin1String(":\\"));
    }
    return true;
}

void RefreshDriveCache(QString &v_strAvailableDrives)
{
    PostStatusMessage(QStringLiteral("Refreshing drives information"), 0);
    QMutexLocker lock(&g_CacheLock);
    v_strAvailableDrives.clear();
    g_Cache.lstEntries.clear();
    // Fills both mapped-drive strings before IsDriveAvailable reads them in the loop below.
    ReconnectMappedDrives(g_Cache.strAvailableMapped, g_Cache.strMappedDrives);

    QStringList roots;
    GetLogicalDriveRoots(roots);
    // Mapped letters are added even when the drive table lacks them. After the sort, a letter that
    // appears in both lists is kept once.
    for (const QChar letter : std::as_const(g_Cache.strMappedDrives))
        roots.append(QString(letter) + QLatin1String(":\\"));
    roots.sort();
    roots.removeDuplicates();

    for (const QString &root : std::as_const(roots)) {
        TDrvInfo entry;
        // Entries are keyed with the long-path prefix, and bCached stays false so the details are
        // read later.
        entry.strDrvName = AddLongPathPrefix(root);
        g_Cache.lstEntries.append(entry);
        // The available letter is the first character of the unprefixed root, so "C:\" adds 'C'.
        if (IsDriveAvailable(root))
            v_strAvailableDrives += root[0];
    }
    g_Cache.bFilled = true;
}

int FindDriveEntry(const QString &p_strDrive)
{
    // "c" becomes "c:", then "c:\", then the prefixed form. The match ignores case. A drive that
    // is not yet listed gets a new, uncached entry, so the result is -1 only for empty input.
    QString drive = p_strDrive.trimmed();
    if (drive.isEmpty())
        return -1;
    if (drive.size() == 1)
        drive += QLatin1Char(':');
    drive = AddLongPathPrefix(win::IncludeTrailingPathDelimiter(drive));
    QMutexLocker lock(&g_CacheLock);
    for (int i = 0; i < g_Cache.lstEntries.size(); ++i) {
        if (g_Cache.lstEntries[i].strDrvName.compare(drive, Qt::CaseInsensitive) == 0)
            return i;
    }
    TDrvInfo entry;
    entry.strDrvName = drive;
    g_Cache.lstEntries.append(entry);
    return int(g_Cache.lstEntries.size() - 1);
}

bool IsDriveAvailable(const QString &p_strDrive)
{
    if (p_strDrive.isEmpty())
        return false;
    const QString drive = RemoveLongPathPrefix(p_strDrive);
    if (drive.isEmpty())
        return false;
    QMutexLocker lock(&g_CacheLock);
    // Letters that are not mapped network drives always count as available. Mapped ones count only
    // when they are connected.
    if (!g_Cache.strMappedDrives.contains(drive[0], Qt::CaseInsensitive))
        return true;
    return g_Cache.strAvailableMapped.contains(drive[0], Qt::CaseInsensitive);
}

void RefreshDriveInfo(const QString &p_strDrive)
{
    QMutexLocker lock(&g_CacheLock);
    // The error-mode guard covers the probes made below while this entry is filled.
    TErrorMode guard(kProbeErrorMode);
    const int index = FindDriveEntry(p_strDrive);
    if (index < 0)
        return;
    // The entry is filled as a copy and written back at the same index, which the held lock keeps
    // valid.
    TDrvInfo entry = EntryAt(index);
    // Read from the entry's key, so "c", "C:\" and "\\?\C:\" all give the
    // same answer (the drive text itself may start with the prefix).
    const QChar letter = DriveLetterOf(entry.strDrvName);

    if (IsDriveAvailable(entry.strDrvName)) {
        TFileSystemFlags flags = 0;
        uint32_t maxLength = 0;
        GetVolumeInfo(entry.strDrvName, entry.strVolumeLabel, entry.nSerialNumber, entry.strFSName, flags,
                      maxLength);
        entry.nDrvType = GetDriveTypeOfRoot(entry.strDrvName);
    } else if (!letter.isNull() && g_Cache.strMappedDrives.contains(letter, Qt::CaseInsensitive)) {
        entry.nDrvType = DRIVE_REMOTE;
    }

    // Every removable drive is reported as btUsb without looking at its device. Only fixed drives
    // with a letter are probed for their bus.
    if (entry.nDrvType == DRIVE_REMOVABLE) {
        entry.nBusType = btUsb;
    } else if (entry.nDrvType == DRIVE_FIXED && !letter.isNull()) {
        entry.nBusType = GetDriveBusType(letter);
        DebugOutputStr(QStringLiteral("Drive \"") + letter + QStringLiteral("\" has bus type ")
                       + BusTypeToName(entry.nBusType));
    } else {
        entry.nBusType = btUnknown;
    }
    entry.bCached = true;
    EntryAt(index) = entry;
}

QList<TDrvInfo> CachedDrives()
{
    QMutexLocker lock(&g_CacheLock);
    return g_Cache.lstEntries;
}

void CachedNetworkDrives(QString &v_strMapped, QString &v_strAvailable)
{
    QMutexLocker lock(&g_CacheLock);
    v_strMapped = g_Cache.strMappedDrives;
    v_strAvailable = g_Cache.strAvailableMapped;
}

namespace {

// The three getters: fill the cache once, read the entry once.
template <class T>
T CachedField(const QString &p_strDrive, T TDrvInfo::*p_Field, T p_Empty)
{
    // A blank drive text returns p_Empty at once. Any other text gets an entry, so the index below
    // is never negative.
    if (p_strDrive.trimmed().isEmpty())
        return p_Empty;
    QMutexLocker lock(&g_CacheLock);
    if (!g_Cache.bFilled) {
        QString available;
        RefreshDriveCache(available);
    }
    const int index = FindDriveEntry(p_strDrive);
    // Only the first call for a drive probes it. Later calls return the stored field, even if the
    // drive has changed since.
    if (!EntryAt(index).bCached)
        RefreshDriveInfo(p_strDrive);
    return EntryAt(index).*p_Field;
}

} // namespace

QString GetCachedFileSystemName(const QString &p_strDrive)
{
    return CachedField(p_strDrive, &TDrvInfo::strFSName, QString());
}

uint32_t GetCachedDriveType(const QString &p_strDrive)
{
    return CachedField(p_strDrive, &TDrvInfo::nDrvType, uint32_t(DRIVE_UNKNOWN));
}

int32_t GetCachedBusType(const QString &p_strDrive)
{
    return CachedField(p_strDrive, &TDrvInfo::nBusType, int32_t(btUnknown));
}

QString BusTypeToName(int32_t p_nBusType)
{
    static const char *const names[] = {"btScsi", "btAtapi", "btAta",   "bt1394", "btSsa", "btFibre",
                                        "btUsb",  "btRAID",  "btiSCSI", "btSas",  "btSata"};
    // Values 1 to 11 map, in order, to the eleven names above. Any other value gives an empty
    // text.
    if (p_nBusType < 1 || p_nBusType > 11)
        return QString();
    return QString::fromLatin1(names[p_nBusType - 1]);
}

int32_t GetDriveBusType(QChar p_chDrive)
{
    // A drive on USB or on 1394 both give btUsb here. When the bus cannot be read, btAta is
    // returned.
    if (IsUsbDiskByWmi(p_chDrive))
        return btUsb;
    uint8_t bus = 0;
    if (GetBusOfDrive(QString(p_chDrive) + QLatin1Char(':'), bus))
        return bus;
    return btAta;
}

bool GetBusOfDrive(const QString &p_strDrive, uint8_t &v_nBusType)
{
    // The trailing delimiter is dropped before the root is probed. v_nBusType is set to 0 when no
    // block device is found.
    if (p_strDrive == u"\\")
        return false;
    DebugOutputStr(QStringLiteral("******** GetBusOfDrive ") + p_strDrive);
    const QString path = AddLongPathPrefix(win::ExcludeTrailingPathDelimiter(p_strDrive));
    const TRootFacts facts = FactsOfRoot(path);
    // The volume's block device stands for the opened volume handle.
    if (facts.strDeviceDir.isEmpty()) {
        v_nBusType = 0;
        DebugOutputStr(QStringLiteral("GetBusOfDrive - could not open handle to ") + path);
        return false;
    }
    // The bus value is narrowed to eight bits.
    v_nBusType = uint8_t(BusOfDeviceDir(facts.strDeviceDir));
    DebugOutputStr(QStringLiteral("Drive ") + p_strDrive + QStringLiteral(": type ") + QString::number(v_nBusType)
                   + QStringLiteral(" struct size ") + QStringLiteral("40"));
    return true;
}

uint32_t GetDriveTypeOfRoot(const QString &p_strRoot)
{
    return DriveTypeOf(FactsOfRoot(p_strRoot));
}

bool GetVolumeInfo(const QString &p_strRoot, QString &v_strLabel, uint32_t &v_nSerialNumber,
                   QString &v_strFileSystem, TFileSystemFlags &v_Flags, uint32_t &v_nMaxComponentLength)
{
    // The output parameters are written only on success. Failure also covers roots that are
    // unmapped, did not answer in time, or do not exist.
    if (win::ExcludeTrailingPathDelimiter(p_strRoot).trimmed().isEmpty())
        return false;
    const TRootFacts facts = FactsOfRoot(win::IncludeTrailingPathDelimiter(p_strRoot));
    if (!facts.bMapped || !facts.bAnswered || !facts.Probe.bExists)
        return false;
    const QString fileSystem = facts.Mount ? facts.Mount->fsType : QString();

    QString label;
    if (facts.Probe.strLabel)
        label = *facts.Probe.strLabel;
    else
        label = UdevNameOf(QStringLiteral("by-label"), facts.strKernelName);
    uint32_t serial = 0;
    if (facts.Probe.nSerial)
        serial = *facts.Probe.nSerial;
    else if (const auto fromUuid = SerialFromUuid(UdevNameOf(QStringLiteral("by-uuid"), facts.strKernelName)))
        serial = *fromUuid;

    // Label and file-system name are cut to 255 characters.
    v_strLabel = label.left(255);
    v_nSerialNumber = serial;
    v_strFileSystem = fileSystem.left(255);
    v_Flags = FlagsOfFileSystem(fileSystem);
    v_nMaxComponentLength = uint32_t(facts.Probe.nNameMax);
    win::SetLastError(win::ERROR_SUCCESS);
    return true;
}

bool GetVolumeFileSystem(const QString &p_strRoot, QString &v_strFileSystem, bool p_bUseCache)
{
    // With the cache, a drive probed once keeps its first answer. Without it, the name is empty
    // when GetVolumeInfo fails.
    if (p_bUseCache) {
        v_strFileSystem = GetCachedFileSystemName(p_strRoot);
    } else {
        QString label;
        uint32_t serial = 0, maxLength = 0;
        TFileSystemFlags flags = 0;
        GetVolumeInfo(p_strRoot, label, serial, v_strFileSystem, flags, maxLength);
    }
    return !v_strFileSystem.isEmpty();
}

bool IsUsbDrive(QChar p_chDrive)
{
    // Removable drives also report true here, because RefreshDriveInfo gives every removable drive
    // btUsb.
    return GetCachedBusType(QString(p_chDrive)) == btUsb;
}

bool Is1394Drive(QChar p_chDrive)
{
    return GetCachedBusType(QString(p_chDrive)) == bt1394;
}

bool IsUsbDiskByWmi(QChar p_chDrive)
{
    if (!p_chDrive.isLetter())
        return false;
    // The drive is probed fresh, with no use of the cache. A drive with no block device gives
    // false.
    const TRootFacts facts = FactsOfRoot(QString(p_chDrive) + QLatin1String(":\\"));
    if (facts.strDeviceDir.isEmpty())
        return false;
    const int32_t bus = BusOfDeviceDir(facts.strDeviceDir);
    return bus == btUsb || bus == bt1394;
}

std::unique_ptr<QStringList> GetAntivirusProducts()
{
    // Linux keeps no register of antivirus products to ask.
    return nullptr;
}

QString VariantToText(const QVariant &p_Value)
{
    // Both a null variant and an invalid one give an empty text.
    if (p_Value.isNull() || !p_Value.isValid())
        return QString();
    return p_Value.toString();
}
