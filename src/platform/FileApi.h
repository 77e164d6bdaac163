#pragma once
// The system's file calls on Windows-form paths, carried out on the native
// files the paths map to (PathMap). Every call sets the thread's last error
// (ERROR_SUCCESS on success) and reports failure the way the system does.
//
// Attributes of native files:
// - directory: the entry is a folder; archive: any other entry, as a file
//   the system has just written;
// - read-only: a file without any write permission bit; setting it clears
//   all write bits, clearing it gives the owner the write bit back. Folders
//   carry no read-only attribute (their write bits mean something else);
// - hidden: the name starts with "." (it cannot be set or cleared);
// - reparse point: a symbolic link; a link to a folder is also a directory.
//   Attribute changes never follow a link: the link is left as it is.
// Other attributes are not kept on Linux and read as absent.

#include <QString>
#include <cstdint>

namespace win {

enum : uint32_t {
    FILE_ATTRIBUTE_READONLY = 0x0001,
    FILE_ATTRIBUTE_HIDDEN = 0x0002,
    FILE_ATTRIBUTE_SYSTEM = 0x0004,
    FILE_ATTRIBUTE_DIRECTORY = 0x0010,
    FILE_ATTRIBUTE_ARCHIVE = 0x0020,
    FILE_ATTRIBUTE_NORMAL = 0x0080,
    FILE_ATTRIBUTE_TEMPORARY = 0x0100,
    FILE_ATTRIBUTE_SPARSE_FILE = 0x0200,
    FILE_ATTRIBUTE_REPARSE_POINT = 0x0400,
    FILE_ATTRIBUTE_COMPRESSED = 0x0800,
    FILE_ATTRIBUTE_OFFLINE = 0x1000,
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000,
    FILE_ATTRIBUTE_ENCRYPTED = 0x4000,
};
inline constexpr uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// A search handle: pointer-sized and unsigned, as the system's.
using FindHandle = uintptr_t;
inline constexpr FindHandle INVALID_HANDLE_VALUE = ~FindHandle(0);

// 100-nanosecond intervals since 1601-01-01 UTC, split in two halves.
struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;
};
FILETIME UnixTimeToFileTime(int64_t p_nSeconds, uint32_t p_nNanoseconds);

// One entry of a file search.
struct WIN32_FIND_DATAW {
    uint32_t dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    uint32_t nFileSizeHigh = 0;
    uint32_t nFileSizeLow = 0;
    uint32_t dwReserved0 = 0;
    uint32_t dwReserved1 = 0;
    QString cFileName;
    QString cAlternateFileName; // no short names on Linux: always empty
};

// INVALID_FILE_ATTRIBUTES on failure. A link itself is examined; a trailing
// "\" makes the path resolve through a link to the folder it names.
uint32_t GetFileAttributesW(const QString &p_strPath);
bool SetFileAttributesW(const QString &p_strPath, uint32_t p_nAttributes);

// The platform's existence tests: a file (anything but a folder) or a
// folder, following links.
bool FileExists(const QString &p_strPath);
bool DirectoryExists(const QString &p_strPath);

// Deletes a file; a folder or a read-only file gives ERROR_ACCESS_DENIED.
bool DeleteFileW(const QString &p_strPath);

// Moves or renames a file or folder. An existing target is never replaced
// (ERROR_ALREADY_EXISTS). A file moved to another file system is copied and
// then deleted; a folder cannot be (ERROR_NOT_SAME_DEVICE).
bool MoveFileW(const QString &p_strExisting, const QString &p_strNew);

// Creates one folder; its parent must exist.
bool CreateDirectoryW(const QString &p_strPath);

// File search: the last component of the path is a pattern with "*" and
// "?" matched case-insensitively ("*.*" matches every name, a pattern ending
// in "." also names without extension); the other components are a folder.
// As the system does, "." and ".." are found in every folder but a drive
// root. Entries are taken when the search starts; FindNextFileW ends with
// ERROR_NO_MORE_FILES. No match gives ERROR_FILE_NOT_FOUND, a missing folder
// ERROR_PATH_NOT_FOUND.
FindHandle FindFirstFileW(const QString &p_strPattern, WIN32_FIND_DATAW &v_Data);
bool FindNextFileW(FindHandle p_hFind, WIN32_FIND_DATAW &v_Data);
bool FindClose(FindHandle p_hFind);

// The pattern rule of FindFirstFileW on one name.
bool MatchesFindPattern(const QString &p_strPattern, const QString &p_strName);

} // namespace win
