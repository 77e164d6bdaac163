#pragma once
// Registry reading for the dialogs: the string value a registry path names
// (the path preview's "reg" variables), and a small read-only key handle
// that the two registry browsers enumerate with.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/RegistryApi.h"

#include <cstdint>
#include <functional>

// The string value that a path of root name, key path and value name
// (joined by backslashes) names; the key's default value when the path ends
// in a backslash. Only the four long root names are understood; any other
// root, a key that does not open and a missing value give the empty text.
// A value that exists but holds no text raises the registry's data-type
// error.
QString ReadRegistryStringByPath(const QString &p_strPath);

namespace regtools {

// Access masks the browsers open keys with.
inline constexpr uint32_t kKeyRead = 0x20019;         // read access
inline constexpr uint32_t kKeyRead64 = 0x20119;       // read access, 64-bit view
inline constexpr uint32_t kKeyQueryValue = 0x0001;    // value queries only

// Counts and longest name lengths of an open key.
struct TKeyInfo
{
    uint32_t nSubKeys = 0;
    uint32_t nMaxSubKeyLen = 0;
    uint32_t nValues = 0;
    uint32_t nMaxValueNameLen = 0;
};

// One value as read: its type and raw data.
struct TValueData
{
    uint32_t nType = 0;
    QByteArray Data;
};

// A key opened read-only (never created); closed when the object goes.
class TRegKeyReader
{
public:
    TRegKeyReader() = default;
    ~TRegKeyReader();
    TRegKeyReader(const TRegKeyReader &) = delete;
    TRegKeyReader &operator=(const TRegKeyReader &) = delete;

    // Opens the key below a root handle; a path of "" opens the root.
    bool Open(win::HKEY p_hRoot, const QString &p_strKeyPath, uint32_t p_nAccess);
    // Opens the key of a full path whose first component is a root name.
    bool OpenPath(const QString &p_strFullPath, uint32_t p_nAccess);
    void Close();
    bool IsOpen() const { return f_hKey != 0; }

    bool QueryInfo(TKeyInfo &v_Info) const;
    // Sub-key and value names in the registry's order (empty on failure).
    QStringList SubKeyNames() const;
    QStringList ValueNames() const;
    // The name and data of the value at an index, reading the data first
    // into a buffer of p_nFirstSize bytes and again at the reported size
    // when more is needed. Answers the system error code.
    uint32_t EnumValue(uint32_t p_nIndex, uint32_t p_nNameLen, uint32_t p_nFirstSize, QString &v_strName,
                       TValueData &v_Value) const;
    // Sub-key name at an index; the system error code.
    uint32_t EnumKey(uint32_t p_nIndex, uint32_t p_nNameLen, QString &v_strName) const;
    // Queries a value by name the same way, reporting the error codes of
    // the first and (when made) second read.
    uint32_t QueryValue(const QString &p_strName, uint32_t p_nFirstSize, TValueData &v_Value,
                        bool *v_pSecondReadFailed = nullptr) const;

private:
    // Names by index until the enumeration ends.
    QStringList EnumNames(const std::function<uint32_t(uint32_t, const TKeyInfo &, QString &)> &p_Enum) const;

    win::HKEY f_hKey = 0;
};

// Display name of a registry value type; above the known ones, the number.
QString RegValueTypeName(uint32_t p_nType);

// Reads a little-endian unsigned number from the first p_nWidth bytes of
// the data; a shorter value is zero-extended from the bytes it has.
uint64_t ReadLittleEndian(const QByteArray &p_Data, int p_nWidth);

// UTF-16 text of the data, bounded by its size, up to the first zero
// character.
QString Utf16Text(const QByteArray &p_Data);

// Every UTF-16 character of the data, zero characters turned into blanks.
QString Utf16MultiText(const QByteArray &p_Data);

} // namespace regtools
