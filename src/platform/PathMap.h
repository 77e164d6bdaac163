#pragma once
// The one place where a path in Windows form ("X:\dir\file",
// "\\server\share\dir", optionally behind "\\?\" or "\\?\UNC\") becomes a
// native Linux path, and back.
//
// Drive letters go through a drive table: the links "<letter>:" of a Wine
// prefix's dosdevices folder ($WINEPREFIX, else ~/.wine) when a prefix
// exists, and always Z: for "/". Shares go through the network mounts of
// /proc/self/mountinfo (cifs/smb3 "//server/share", nfs "host:/export") and
// the Windows shares the desktop mounted for the user (the GVfs FUSE mount,
// /run/user/<uid>/gvfs, holds one folder "smb-share:server=S,share=X" per
// share \\S\X).
//
// Limits of the mapping:
// - "\" and "/" both separate components, so a Linux name that contains a
//   "\" cannot be reached through a Windows path.
// - Names are stored UTF-8 encoded on disk; a path with an unpaired UTF-16
//   surrogate has no UTF-8 form and is rejected as an invalid name.
// - "." and ".." are resolved on the text, and ".." never climbs above the
//   drive's or share's root, so a path cannot leave the folder its drive or
//   share stands for (links inside that folder are followed as usual).

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>

namespace win {

// Maps a Windows-form path to its native form. On failure v_nError is
// ERROR_PATH_NOT_FOUND (unknown drive), ERROR_BAD_NETPATH (unknown share)
// or ERROR_INVALID_NAME (relative or malformed path) and v_native is empty.
// A trailing "\" is kept as a trailing "/".
bool MapToNativePath(const QString &p_strPath, QByteArray &v_native, uint32_t &v_nError);

// Windows form of a native path (from a Qt dialog, the temp or home
// folder): the drive whose root is the longest prefix of the absolute,
// cleaned path wins; among equal roots the lowest letter. A trailing "/"
// is dropped except for a drive root, which gives "X:\".
QString NativeToWindowsPath(const QString &native);

// Drive table: upper-case letter -> native root folder (absolute, without
// trailing "/" except for "/" itself).
using DriveTable = QMap<QChar, QByteArray>;

// The table in force: the one set by SetDriveTable, else the one read from
// the Wine prefix (read once, on first use).
DriveTable CurrentDriveTable();

// Replaces the table for the whole process (tests use folders of their own);
// the letters are upper-cased, roots made absolute and cleaned.
void SetDriveTable(const DriveTable &p_Table);

// Drops an injected table; the next use reads the Wine prefix again.
void ResetDriveTable();

// Reads the drive table of a Wine prefix folder (missing folder: Z: only).
DriveTable ReadWinePrefixDrives(const QString &p_strPrefix);

// The Wine prefix in use ($WINEPREFIX, else ~/.wine) or empty when that
// folder does not exist.
QString WinePrefixFolder();

// Roots of the host facts that probes read: /proc, /sys and /dev unless a
// test points them at a fixture tree.
struct HostRoots {
    QString proc = QStringLiteral("/proc");
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
};
HostRoots CurrentHostRoots();
void SetHostRoots(const HostRoots &p_Roots);

// One line of <proc>/self/mountinfo, escapes decoded.
struct MountEntry {
    uint32_t nMajor = 0;
    uint32_t nMinor = 0;
    QByteArray root;       // folder of the file system mounted here
    QByteArray mountPoint; // where it is mounted
    QString fsType;        // "ext4", "cifs", "nfs4", ...
    QByteArray source;     // "/dev/sda1", "//server/share", "host:/export"
};

// The mount table; empty when it cannot be read.
QList<MountEntry> ReadMountTable();

// Whether a file system type, as the mount table names it, keeps its files
// on another host: SMB and NFS shares, and the FUSE and other mounts of
// remote storage, whether or not their mounts have a UNC name.
bool IsNetworkFileSystem(const QString &p_strType);

// The entry whose mount point is the longest prefix of an absolute native
// path (later lines win on equal mount points, as stacked mounts do);
// -1 when none matches.
int FindMountFor(const QList<MountEntry> &p_Mounts, const QByteArray &p_native);

// The UNC name ("\\server\share\dir") of an absolute, cleaned native path
// inside a CIFS, SMB or NFS mount, server and share as the mount table names
// them, or inside a share folder of the desktop's GVfs mount; empty for any
// other path. Only the table and the path are read: nothing on the mount is
// touched, so a share that does not answer cannot hold the caller.
QString NetworkNameOfNativePath(const QList<MountEntry> &p_Mounts, const QByteArray &p_native);

// Whether an absolute, cleaned native path lies on the network: in a mount
// of a network file system or in a share the desktop mounted. Only the
// table and the path are read.
bool IsNetworkLocation(const QList<MountEntry> &p_Mounts, const QByteArray &p_native);

} // namespace win
