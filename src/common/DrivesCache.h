#pragma once
// What kind of drive a path lives on: one process-wide cache of drive facts
// (type, bus, file system, label, serial) behind a re-entrant lock, filled on
// first use together with a reconnection of mapped network drives; and the
// bus-type and volume queries behind it.
//
// Drives are the letters of the drive table (PathMap) and network shares.
// The facts come from the host: the mount table (<proc>/self/mountinfo),
// block devices (<sys>/dev/block/MAJ:MIN), udev's label and id links
// (<dev>/disk/by-label, by-uuid) and the label and serial files a Wine
// prefix keeps in a drive's root (".windows-label", ".windows-serial").
// Anything that touches a drive's files runs under a time limit, so a mount
// that does not answer makes its drive unreadable instead of hanging.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <memory>

struct TDrvInfo {
    bool bCached = false;       // the details have been read
    QString strDrvName;         // drive root in long-path form, the key
    uint32_t nDrvType = 0;      // system drive type (DRIVE_*)
    int32_t nBusType = 0;       // storage bus type, 0 when not determined
    uint32_t nSerialNumber = 0; // volume serial number
    QString strVolumeLabel;
    QString strFSName;
    QByteArray aMediaSerial;    // never filled
};

// System drive types.
enum : uint32_t {
    DRIVE_UNKNOWN = 0,
    DRIVE_NO_ROOT_DIR = 1,
    DRIVE_REMOVABLE = 2,
    DRIVE_FIXED = 3,
    DRIVE_REMOTE = 4,
    DRIVE_CDROM = 5,
    DRIVE_RAMDISK = 6,
};

// Storage bus types.
enum : int32_t {
    btUnknown = 0,
    btScsi = 1,
    btAtapi = 2,
    btAta = 3,
    bt1394 = 4,
    btSsa = 5,
    btFibre = 6,
    btUsb = 7,
    btRAID = 8,
    btiSCSI = 9,
    btSas = 10,
    btSata = 11,
    btSd = 12,
    btNvme = 17,
};

// File-system flags of the volume query, one bit per member.
enum TFileSystemFlag : uint8_t {
    fsCasePreservedNames,
    fsCaseSensitiveSearch,
    fsUnicodeOnDisk,
    fsPersistentACLs,
    fsFileCompression,
    fsVolumeIsCompressed,
};
using TFileSystemFlags = uint8_t;
constexpr TFileSystemFlags FileSystemFlag(TFileSystemFlag p_Flag) { return TFileSystemFlags(1u << p_Flag); }

// Start-up and shutdown steps of the unit: the lock lives for the process;
// shutdown empties the cache and both letter texts.
void DrivesCacheStartup();
void DrivesCacheShutdown();

// The cache (every call holds the lock for its whole duration).
void RefreshDriveCache(QString &v_strAvailableDrives);
void RefreshDriveInfo(const QString &p_strDrive);
int FindDriveEntry(const QString &p_strDrive);
bool IsDriveAvailable(const QString &p_strDrive);
QString GetCachedFileSystemName(const QString &p_strDrive);
uint32_t GetCachedDriveType(const QString &p_strDrive);
int32_t GetCachedBusType(const QString &p_strDrive);
// A copy of the entries, for display and tests.
QList<TDrvInfo> CachedDrives();
// Letters of the mapped network drives and of those available, as the last
// refresh found them.
void CachedNetworkDrives(QString &v_strMapped, QString &v_strAvailable);

// Bus and volume queries.
QString BusTypeToName(int32_t p_nBusType);
int32_t GetDriveBusType(QChar p_chDrive);
bool GetBusOfDrive(const QString &p_strDrive, uint8_t &v_nBusType);
bool GetVolumeInfo(const QString &p_strRoot, QString &v_strLabel, uint32_t &v_nSerialNumber,
                   QString &v_strFileSystem, TFileSystemFlags &v_Flags, uint32_t &v_nMaxComponentLength);
bool GetVolumeFileSystem(const QString &p_strRoot, QString &v_strFileSystem, bool p_bUseCache);
bool IsUsbDrive(QChar p_chDrive);
bool Is1394Drive(QChar p_chDrive);
bool GetLogicalDriveRoots(QStringList &v_lstRoots);

// The system's drive type of a root ("C:\", "\\server\share\", long form
// accepted): DRIVE_NO_ROOT_DIR when the root maps nowhere.
uint32_t GetDriveTypeOfRoot(const QString &p_strRoot);

// Hardware queries answered from the same device facts.
bool IsUsbDiskByWmi(QChar p_chDrive);
// Installed antivirus products; nothing (nullptr) when none is known.
std::unique_ptr<QStringList> GetAntivirusProducts();
QString VariantToText(const QVariant &p_Value);

// Time limit of one probe of a drive's files, in milliseconds (3000 unless
// set; tests shorten it).
int DriveProbeTimeout();
void SetDriveProbeTimeout(int p_nMilliseconds);
// Probes that ran out of their time limit since the process started; a root
// whose probe is still out is not probed again until it comes back.
uint64_t DriveProbeTimeouts();
