/*
 * Wraps the win registry calls in a stateful object holding a root key, one open current key with
 * its path below the root, an access mask and the code of the last failure. Opening a key resolves
 * it against the current key or the root through GetBaseKey. ChangeKey then closes the old handle
 * and records the new one with its joined path. Most calls pass their result through Check, which
 * records failures in FLastError. Value reads and writes act on FCurrentKey, so a key must be
 * opened before them.
 */
#include "platform/Registry.h"

#include "platform/WinError.h"

using namespace win;

namespace {

bool IsRelative(const QString &p_strKey) { return !p_strKey.startsWith(QLatin1Char('\\')); }

QString JoinPath(const QString &p_strBase, const QString &p_strKey)
{
    // Empty parts are dropped, so doubled, leading or trailing delimiters vanish: base
    // "Software\A" with key "\B\\C\" gives "Software\A\B\C".
    QStringList parts = p_strBase.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    parts += p_strKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

QByteArray TextData(const QString &p_strValue)
{
    // The UTF-16 code units are copied in the machine's byte order and two zero bytes end the
    // text, so "ab" becomes 6 bytes.
    QByteArray data(reinterpret_cast<const char *>(p_strValue.utf16()), p_strValue.size() * 2);
    data.append(2, '\0');
    return data;
}

} // namespace

TRegistry::TRegistry(uint32_t p_nAccess) : FAccess(p_nAccess) {}

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::Check(uint32_t p_nResult)
{
    // A success leaves FLastError unchanged, so it keeps the code of the latest failure.
    if (p_nResult != ERROR_SUCCESS)
        FLastError = p_nResult;
    return p_nResult == ERROR_SUCCESS;
}

void TRegistry::SetRootKey(HKEY p_hRoot)
{
    if (FRootKey == p_hRoot)
        return;
    FRootKey = p_hRoot;
    // The current key and its path belong to the old root, so they are dropped.
    CloseKey();
}

void TRegistry::CloseKey()
{
    if (FCurrentKey != 0) {
        // A failed close is recorded, but the handle is forgotten anyway.
        Check(RegCloseKey(FCurrentKey));
        FCurrentKey = 0;
    }
    FCurrentPath.clear();
}

void TRegistry::ChangeKey(HKEY p_hKey, const QString &p_strPath)
{
    CloseKey();
    FCurrentKey = p_hKey;
    FCurrentPath = p_strPath;
}

HKEY TRegistry::GetBaseKey(bool p_bRelative) const
{
    return (FCurrentKey == 0 || !p_bRelative) ? FRootKey : FCurrentKey;
}

bool TRegistry::OpenKey(const QString &p_strKey, bool p_bCanCreate)
{
    const bool relative = IsRelative(p_strKey);
    HKEY key = 0;
    const uint32_t rc = p_bCanCreate ? RegCreateKeyEx(GetBaseKey(relative), p_strKey, 0, FAccess, &key)
                                     : RegOpenKeyEx(GetBaseKey(relative), p_strKey, 0, FAccess, &key);
    if (!Check(rc))
        return false;
    // The joined path is built from the old FCurrentPath before ChangeKey clears it. An absolute
    // key starts from an empty base.
    ChangeKey(key, JoinPath(relative ? FCurrentPath : QString(), p_strKey));
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &p_strKey)
{
    const bool relative = IsRelative(p_strKey);
    HKEY key = 0;
    if (!Check(RegOpenKeyEx(GetBaseKey(relative), p_strKey, 0, KEY_READ, &key)))
        return false;
    // The read-only access stays in FAccess, so later OpenKey and CreateKey calls also ask for
    // KEY_READ until SetAccess changes it.
    FAccess = KEY_READ;
    ChangeKey(key, JoinPath(relative ? FCurrentPath : QString(), p_strKey));
    return true;
}

bool TRegistry::CreateKey(const QString &p_strKey)
{
    HKEY key = 0;
    if (!Check(RegCreateKeyEx(GetBaseKey(IsRelative(p_strKey)), p_strKey, 0, FAccess, &key)))
        return false;
    // The new handle is closed at once, and the current key stays as it was.
    RegCloseKey(key);
    return true;
}

bool TRegistry::DeleteKey(const QString &p_strKey)
{
    // An empty or all-delimiter path names no subkey, so it is refused with ERROR_ACCESS_DENIED
    // before any deletion.
    if (p_strKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts).isEmpty())
        return Check(ERROR_ACCESS_DENIED);
    return Check(RegDeleteTree(GetBaseKey(IsRelative(p_strKey)), p_strKey));
}

bool TRegistry::DeleteValue(const QString &p_strName) { return Check(RegDeleteValue(FCurrentKey, p_strName)); }

HKEY TRegistry::GetKey(const QString &p_strKey)
{
    // The caller owns the returned handle and must close it, as KeyExists does.
    HKEY key = 0;
    if (!Check(RegOpenKeyEx(GetBaseKey(IsRelative(p_strKey)), p_strKey, 0, KEY_READ, &key)))
        return 0;
    return key;
}

bool TRegistry::KeyExists(const QString &p_strKey)
{
    const HKEY key = GetKey(p_strKey);
    if (key == 0)
        return false;
    RegCloseKey(key);
    return true;
}

bool TRegistry::ValueExists(const QString &p_strName)
{
    return Check(RegQueryValueEx(FCurrentKey, p_strName, nullptr, nullptr, nullptr));
}

bool TRegistry::GetKeyInfo(TRegKeyInfo &p_Info)
{
    p_Info = TRegKeyInfo();
    RegKeyInfo info;
    if (!Check(RegQueryInfoKey(FCurrentKey, &info)))
        return false;
    // The API's value-name length goes to MaxValueLen and its value-data length to MaxDataLen. On
    // failure p_Info stays all zero.
    p_Info.NumSubKeys = int32_t(info.SubKeys);
    p_Info.MaxSubKeyLen = int32_t(info.MaxSubKeyLen);
    p_Info.NumValues = int32_t(info.Values);
    p_Info.MaxValueLen = int32_t(info.MaxValueNameLen);
    p_Info.MaxDataLen = int32_t(info.MaxValueLen);
    p_Info.FileTime = info.LastWriteTime;
    return true;
}

bool TRegistry::HasSubKeys()
{
    TRegKeyInfo info;
    return GetKeyInfo(info) && info.NumSubKeys > 0;
}

void TRegistry::GetKeyNames(QStringList &p_Strings)
{
    p_Strings.clear();
    QString name;
    // Indexes run from 0 until the first failing call. That call ends the list without going
    // through Check, so LastError is left as it was.
    for (uint32_t i = 0; RegEnumKeyEx(FCurrentKey, i, &name, nullptr) == ERROR_SUCCESS; ++i)
        p_Strings.append(name);
}

void TRegistry::GetValueNames(QStringList &p_Strings)
{
    p_Strings.clear();
    QString name;
    for (uint32_t i = 0; RegEnumValue(FCurrentKey, i, &name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        p_Strings.append(name);
}

bool TRegistry::GetDataInfo(const QString &p_strName, TRegDataInfo &p_Info)
{
    p_Info = TRegDataInfo();
    uint32_t type = 0, size = 0;
    if (!Check(RegQueryValueEx(FCurrentKey, p_strName, &type, nullptr, &size)))
        return false;
    p_Info.RegData = type;
    p_Info.DataSize = int32_t(size);
    return true;
}

int32_t TRegistry::GetDataSize(const QString &p_strName)
{
    TRegDataInfo info;
    return GetDataInfo(p_strName, info) ? info.DataSize : -1;
}

uint32_t TRegistry::GetDataType(const QString &p_strName)
{
    TRegDataInfo info;
    return GetDataInfo(p_strName, info) ? info.RegData : REG_NONE;
}

QByteArray TRegistry::GetData(const QString &p_strName, uint32_t &p_nType)
{
    QByteArray data;
    if (!Check(RegQueryValueEx(FCurrentKey, p_strName, &p_nType, &data, nullptr)))
        throw ERegistryException(QStringLiteral("Failed to get data for '%1'").arg(p_strName));
    return data;
}

void TRegistry::PutData(const QString &p_strName, uint32_t p_nType, const QByteArray &p_Data)
{
    if (!Check(RegSetValueEx(FCurrentKey, p_strName, p_nType, p_Data)))
        throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(p_strName));
}

QString TRegistry::ReadString(const QString &p_strName)
{
    // A missing value gives -1 and an empty one 0 or 1 byte, and all of these read as empty text.
    // The missing case still sets LastError.
    if (GetDataSize(p_strName) <= 1)
        return QString();
    uint32_t type = 0;
    const QByteArray data = GetData(p_strName, type);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(p_strName));
    // Two bytes make one character and the text ends at the first zero, so the terminator written
    // by TextData is dropped: 6 bytes for "ab" give "ab".
    QString text(reinterpret_cast<const QChar *>(data.constData()), data.size() / 2);
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

int32_t TRegistry::ReadInteger(const QString &p_strName)
{
    uint32_t type = 0;
    const QByteArray data = GetData(p_strName, type);
    // Only a 4-byte REG_DWORD is accepted. The bytes are read in the machine's byte order,
    // matching WriteInteger.
    if (type != REG_DWORD || data.size() != 4)
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(p_strName));
    int32_t value;
    memcpy(&value, data.constData(), 4);
    return value;
}

int32_t TRegistry::ReadBinaryData(const QString &p_strName, QByteArray &p_Buffer)
{
    uint32_t type = 0;
    p_Buffer = GetData(p_strName, type);
    return int32_t(p_Buffer.size());
}

void TRegistry::WriteString(const QString &p_strName, const QString &p_strValue)
{
    PutData(p_strName, REG_SZ, TextData(p_strValue));
}

void TRegistry::WriteExpandString(const QString &p_strName, const QString &p_strValue)
{
    PutData(p_strName, REG_EXPAND_SZ, TextData(p_strValue));
}

void TRegistry::WriteInteger(const QString &p_strName, int32_t p_nValue)
{
    PutData(p_strName, REG_DWORD, QByteArray(reinterpret_cast<const char *>(&p_nValue), 4));
}

void TRegistry::WriteBinaryData(const QString &p_strName, const QByteArray &p_Data)
{
    PutData(p_strName, REG_BINARY, p_Data);
}

bool TRegistry::RegistryConnect(const QString &p_strUNCName)
{
    HKEY key = 0;
    if (!Check(RegConnectRegistry(p_strUNCName, FRootKey, &key)))
        return false;
    // The connected handle becomes the root, which also closes any current key.
    SetRootKey(key);
    return true;
}
