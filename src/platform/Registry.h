#pragma once
// The registry access object the code base is written against: a root key,
// a current key with its path, open and create by relative or absolute path
// ("\" at the start), typed reads and writes, key and value name lists and
// a remote connection. Built on the registry functions of RegistryApi.h.

#include "platform/Exception.h"
#include "platform/RegistryApi.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

QUORVEX_DECLARE_EXCEPTION(ERegistryException, Exception);

struct TRegKeyInfo
{
    int32_t NumSubKeys = 0;
    int32_t MaxSubKeyLen = 0;
    int32_t NumValues = 0;
    int32_t MaxValueLen = 0; // longest value name, in characters
    int32_t MaxDataLen = 0;  // longest value data, in bytes
    int64_t FileTime = 0;    // last write, 100-ns ticks since 1601
};

struct TRegDataInfo
{
    uint32_t RegData = 0; // the value's registry type
    int32_t DataSize = 0;
};

class TRegistry
{
public:
    explicit TRegistry(uint32_t p_nAccess = win::KEY_ALL_ACCESS);
    TRegistry(const TRegistry &) = delete;
    TRegistry &operator=(const TRegistry &) = delete;
    virtual ~TRegistry();

    win::HKEY RootKey() const { return FRootKey; }
    // Closes the current key when the root changes.
    void SetRootKey(win::HKEY p_hRoot);
    win::HKEY CurrentKey() const { return FCurrentKey; }
    // Path of the current key below the root, without a leading "\".
    const QString &CurrentPath() const { return FCurrentPath; }
    uint32_t Access() const { return FAccess; }
    void SetAccess(uint32_t p_nAccess) { FAccess = p_nAccess; }
    // The code of the last registry call that failed.
    uint32_t LastError() const { return FLastError; }

    // A path starting with "\" is taken from the root, any other from the
    // current key. On success the key becomes the current key.
    bool OpenKey(const QString &p_strKey, bool p_bCanCreate);
    bool OpenKeyReadOnly(const QString &p_strKey);
    void CloseKey();
    // Creates a key without making it current.
    bool CreateKey(const QString &p_strKey);
    // Deletes a key with its whole branch.
    bool DeleteKey(const QString &p_strKey);
    bool DeleteValue(const QString &p_strName);
    bool KeyExists(const QString &p_strKey);
    bool ValueExists(const QString &p_strName);
    bool HasSubKeys();
    bool GetKeyInfo(TRegKeyInfo &p_Info);
    void GetKeyNames(QStringList &p_Strings);
    void GetValueNames(QStringList &p_Strings);

    bool GetDataInfo(const QString &p_strName, TRegDataInfo &p_Info);
    // -1 when the value does not exist.
    int32_t GetDataSize(const QString &p_strName);
    // The value's registry type; REG_NONE when it does not exist.
    uint32_t GetDataType(const QString &p_strName);

    // A missing (or empty) value reads as empty text; a value of another
    // type than REG_SZ or REG_EXPAND_SZ raises "Invalid data type for '%s'".
    QString ReadString(const QString &p_strName);
    int32_t ReadInteger(const QString &p_strName);
    bool ReadBool(const QString &p_strName) { return ReadInteger(p_strName) != 0; }
    // The value's bytes whatever its type; returns the byte count.
    int32_t ReadBinaryData(const QString &p_strName, QByteArray &p_Buffer);

    void WriteString(const QString &p_strName, const QString &p_strValue);
    void WriteExpandString(const QString &p_strName, const QString &p_strValue);
    void WriteInteger(const QString &p_strName, int32_t p_nValue);
    void WriteBool(const QString &p_strName, bool p_bValue) { WriteInteger(p_strName, p_bValue ? 1 : 0); }
    void WriteBinaryData(const QString &p_strName, const QByteArray &p_Data);

    // Connects the root key to another machine's registry; False (with the
    // last error set) when it cannot.
    bool RegistryConnect(const QString &p_strUNCName);

protected:
    void ChangeKey(win::HKEY p_hKey, const QString &p_strPath);
    win::HKEY GetBaseKey(bool p_bRelative) const;
    // Opens a key relative to the current key (or absolute) for reading;
    // 0 when it does not open.
    win::HKEY GetKey(const QString &p_strKey);
    bool Check(uint32_t p_nResult);
    void PutData(const QString &p_strName, uint32_t p_nType, const QByteArray &p_Data);
    // Reads a value; raises "Failed to get data for '%s'" when it cannot.
    QByteArray GetData(const QString &p_strName, uint32_t &p_nType);

private:
    win::HKEY FRootKey = win::HKEY_CURRENT_USER;
    win::HKEY FCurrentKey = 0;
    QString FCurrentPath;
    uint32_t FAccess;
    uint32_t FLastError = 0;
};
