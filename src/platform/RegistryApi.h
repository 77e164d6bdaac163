#pragma once
// The registry as the code base calls it: predefined root handles, keys
// opened by handle, typed values, enumeration by index and key information,
// with the system's error codes as results.
//
// Linux has no registry, so the data lives in hive files in a prefix folder
// (see RegistryFolder()): system.reg is HKEY_LOCAL_MACHINE, user.reg
// HKEY_CURRENT_USER, userdef.reg HKEY_USERS\.Default; HKEY_USERS also shows
// the current user's SID, HKEY_CLASSES_ROOT is HKLM\Software\Classes and
// HKEY_CURRENT_CONFIG HKLM\System\CurrentControlSet\Hardware Profiles\Current.
// HKEY_PERFORMANCE_DATA and HKEY_DYN_DATA are empty and read-only.
//
// One process-wide store serves every thread. Changes are kept in memory and
// written (through a temporary file renamed over the hive) when the last
// handle on a changed hive closes, on RegFlushKey and at exit.
//
// Every function returns ERROR_SUCCESS or a system error code, and sets the
// thread's last error to the code when it fails.

#include "platform/WinError.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

namespace win {

using HKEY = uint32_t;

constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

enum : uint32_t {
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4,
    REG_DWORD_BIG_ENDIAN = 5,
    REG_LINK = 6,
    REG_MULTI_SZ = 7,
    REG_RESOURCE_LIST = 8,
    REG_FULL_RESOURCE_DESCRIPTOR = 9,
    REG_RESOURCE_REQUIREMENTS_LIST = 10,
    REG_QWORD = 11,
};

// Access rights.
enum : uint32_t {
    KEY_QUERY_VALUE = 0x0001,
    KEY_SET_VALUE = 0x0002,
    KEY_CREATE_SUB_KEY = 0x0004,
    KEY_ENUMERATE_SUB_KEYS = 0x0008,
    KEY_NOTIFY = 0x0010,
    KEY_CREATE_LINK = 0x0020,
    KEY_WOW64_64KEY = 0x0100,
    KEY_WOW64_32KEY = 0x0200,
    KEY_READ = 0x20019,
    KEY_WRITE = 0x20006,
    KEY_EXECUTE = 0x20019,
    KEY_ALL_ACCESS = 0xF003F,
};

enum : uint32_t { REG_OPTION_NON_VOLATILE = 0 };
enum : uint32_t { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Longest key name and value name, in characters.
constexpr uint32_t REG_MAX_KEY_NAME = 255;
constexpr uint32_t REG_MAX_VALUE_NAME = 16383;
// Deepest key path (in one open, and of any key below its hive's root) and
// longest chain of symbolic links followed in one open.
constexpr int REG_MAX_DEPTH = 512;
constexpr int REG_MAX_LINK_HOPS = 16;

struct RegKeyInfo
{
    uint32_t SubKeys = 0;
    uint32_t MaxSubKeyLen = 0;
    uint32_t MaxClassLen = 0;
    uint32_t Values = 0;
    uint32_t MaxValueNameLen = 0;
    uint32_t MaxValueLen = 0;
    int64_t LastWriteTime = 0; // 100-ns ticks since 1601-01-01 UTC
};

// Opens a sub-key (an empty path opens the key itself again). Symbolic-link
// keys on the way are followed.
uint32_t RegOpenKeyEx(HKEY p_hKey, const QString &p_strSubKey, uint32_t p_nOptions, uint32_t p_nSam, HKEY *p_phResult);
// Opens or creates a sub-key and the keys on its way.
uint32_t RegCreateKeyEx(HKEY p_hKey, const QString &p_strSubKey, uint32_t p_nOptions, uint32_t p_nSam, HKEY *p_phResult,
                        uint32_t *p_pnDisposition = nullptr);
uint32_t RegCloseKey(HKEY p_hKey);
// An empty or local machine name gives the predefined key; any other machine
// fails with ERROR_BAD_NETPATH.
uint32_t RegConnectRegistry(const QString &p_strMachine, HKEY p_hKey, HKEY *p_phResult);

// Deletes a sub-key that has no sub-keys of its own.
uint32_t RegDeleteKey(HKEY p_hKey, const QString &p_strSubKey);
// Deletes a sub-key with its whole branch; an empty path deletes the
// key's values and sub-keys and keeps the key.
uint32_t RegDeleteTree(HKEY p_hKey, const QString &p_strSubKey);
uint32_t RegDeleteValue(HKEY p_hKey, const QString &p_strValueName);

// Enumeration by index, sorted ignoring case (lower-case folding, so "_"
// comes before the letters); ERROR_NO_MORE_ITEMS past the
// end. Sizes follow the system's rules: *p_pcchName holds the buffer's size
// in characters including a terminator and comes back as the name's length;
// *p_pcbData holds the data buffer's size and comes back as the data's size.
// A size too small gives ERROR_MORE_DATA with the needed size. A null size
// pointer means no limit; a null data pointer with a size asks for the size.
uint32_t RegEnumKeyEx(HKEY p_hKey, uint32_t p_nIndex, QString *p_pstrName, uint32_t *p_pcchName,
                      int64_t *p_pnLastWriteTime = nullptr);
uint32_t RegEnumValue(HKEY p_hKey, uint32_t p_nIndex, QString *p_pstrName, uint32_t *p_pcchName, uint32_t *p_pnType,
                      QByteArray *p_pData, uint32_t *p_pcbData);
uint32_t RegQueryInfoKey(HKEY p_hKey, RegKeyInfo *p_pInfo);
uint32_t RegQueryValueEx(HKEY p_hKey, const QString &p_strValueName, uint32_t *p_pnType, QByteArray *p_pData,
                         uint32_t *p_pcbData);
uint32_t RegSetValueEx(HKEY p_hKey, const QString &p_strValueName, uint32_t p_nType, const QByteArray &p_Data);
// Writes the key's hive now when it has changes.
uint32_t RegFlushKey(HKEY p_hKey);

// True when p_hInner is the key p_hOuter or lies in its branch.
bool RegIsKeyWithin(HKEY p_hInner, HKEY p_hOuter);

} // namespace win

namespace reg {

// The folder that holds the hives: $QUORVEX_REGISTRY when set, else the Wine
// prefix ($WINEPREFIX, default ~/.wine) when it exists, else a folder of the
// program's own under the user's data folder.
QString DefaultRegistryFolder();
QString RegistryFolder();

// Writes pending changes, closes every handle and serves the hives of
// another folder from now on (an empty name: the default folder). For tests
// and for hosts that keep their registry elsewhere.
void SetRegistryFolder(const QString &p_strFolder);

// Writes every changed hive; returns the first error.
uint32_t FlushAll();

// True while a Wine server holds the lock of the folder: the hives are then
// served read-only and writes fail with ERROR_ACCESS_DENIED.
bool IsReadOnly();

// Operations a test can make fail.
enum class RegOperation { Open, Create, QueryInfo, EnumKey, EnumValue, QueryValue, SetValue, DeleteValue, DeleteKey, Save };

// The test-only fault hook: called with the key's full path
// (‘\Registry\Machine\Software\X’, or the hive file's path for Save) and the
// operation; a non-zero result makes the operation fail with that code. It
// runs under the store's lock and must not call the registry itself.
using RegFaultHook = std::function<uint32_t(const QString &p_strPath, RegOperation p_Op)>;
void SetFaultHook(RegFaultHook p_Hook);

// Where the Wine server of a prefix keeps its lock file; a test may point it
// elsewhere (an empty name restores the real place).
QString ServerLockPath(const QString &p_strFolder);
void SetServerLockPathForTesting(const QString &p_strPath);

} // namespace reg
