/*
 * Wraps the registry API for read-only browsing and path lookups. TRegKeyReader holds one key
 * handle: Open or OpenPath sets it, and Close or the destructor releases it. Its name enumerations
 * first ask QueryInfo for the longest name lengths, then step the index until the system answers a
 * non-success code. Value reads go through ReadGrowing, which makes a second read at the reported
 * size. The free functions turn raw value bytes into numbers or text, and ReadRegistryStringByPath
 * splits a full path into root, key and value name before reading through TRegistry.
 */
#include "app/RegistryTools.h"

#include "common/CvRegistry.h"
#include "common/IntList.h"
#include "platform/Registry.h"
#include "platform/RegistryApi.h"
#include "platform/WinError.h"

#include <algorithm>

namespace regtools {

namespace {

// Reads one value through a query function that follows the system's size
// rules: first into a buffer of the given size, then once more at the size
// the first read reports as needed.
template <class TQuery>
uint32_t ReadGrowing(uint32_t p_nFirstSize, TValueData &v_Value, bool *v_pSecondReadFailed, TQuery p_Query)
{
    if (v_pSecondReadFailed)
        *v_pSecondReadFailed = false;
    // size is both input and output: the query writes back the byte count it needs or used, so the
    // second read runs with the size the first one reported.
    uint32_t size = p_nFirstSize;
    uint32_t result = p_Query(&v_Value.nType, &v_Value.Data, &size);
    // Only ERROR_MORE_DATA earns a second read. If the second read also fails, including with
    // ERROR_MORE_DATA again, the flag is set and no third read is made.
    if (result == win::ERROR_MORE_DATA) {
        result = p_Query(&v_Value.nType, &v_Value.Data, &size);
        if (result != win::ERROR_SUCCESS && v_pSecondReadFailed)
            *v_pSecondReadFailed = true;
    }
    // On success Data is cut to the bytes returned; for example, a first size of 256 and a 4-byte
    // DWORD leave Data 4 bytes long. On failure Data is emptied, so no earlier bytes remain.
    if (result == win::ERROR_SUCCESS)
        v_Value.Data.truncate(static_cast<qsizetype>(size));
    else
        v_Value.Data.clear();
    return result;
}

} // namespace

TRegKeyReader::~TRegKeyReader()
{
    Close();
}

bool TRegKeyReader::Open(win::HKEY p_hRoot, const QString &p_strKeyPath, uint32_t p_nAccess)
{
    // Any key already open is closed first, so a failed Open leaves the reader closed rather than
    // still on the old key.
    Close();
    if (p_hRoot == INVALID_ROOT_KEY)
        return false;
    win::HKEY handle = 0;
    if (win::RegOpenKeyEx(p_hRoot, p_strKeyPath, 0, p_nAccess, &handle)
        != win::ERROR_SUCCESS)
        return false;
    // The handle is stored only after success, so IsOpen stays false on every failure path.
    f_hKey = handle;
    return true;
}

bool TRegKeyReader::OpenPath(const QString &p_strFullPath, uint32_t p_nAccess)
{
    QString rest = p_strFullPath;
    // Everything before the first backslash is the root name, and rest keeps the key path; for
    // example, "HKEY_CURRENT_USER\Software\X" gives the root "HKEY_CURRENT_USER" and the path
    // "Software\X".
    const QString rootName = CutFirstToken(rest, QStringLiteral("\\"));
    return Open(RootKeyFromName(rootName), rest, p_nAccess);
}

void TRegKeyReader::Close()
{
    // A zero handle skips RegCloseKey and the handle is zeroed in either case, so calling Close
    // twice, or the destructor after Close, does nothing more.
    if (f_hKey != 0)
        win::RegCloseKey(f_hKey);
    f_hKey = 0;
}

bool TRegKeyReader::QueryInfo(TKeyInfo &v_Info) const
{
    win::RegKeyInfo info;
    // A closed reader answers false and leaves v_Info untouched.
    if (!IsOpen() || win::RegQueryInfoKey(f_hKey, &info) != win::ERROR_SUCCESS)
        return false;
    v_Info.nSubKeys = info.SubKeys;
    v_Info.nMaxSubKeyLen = info.MaxSubKeyLen;
    v_Info.nValues = info.Values;
    v_Info.nMaxValueNameLen = info.MaxValueNameLen;
    return true;
}

uint32_t TRegKeyReader::EnumKey(uint32_t p_nIndex, uint32_t p_nNameLen, QString &v_strName) const
{
    // The length is copied because the API rewrites it in place, and p_nNameLen stays unchanged
    // for the next index.
    uint32_t length = p_nNameLen;
    return win::RegEnumKeyEx(f_hKey, p_nIndex, &v_strName, &length);
}

uint32_t TRegKeyReader::EnumValue(uint32_t p_nIndex, uint32_t p_nNameLen, uint32_t p_nFirstSize, QString &v_strName,
                                  TValueData &v_Value) const
{
    return ReadGrowing(p_nFirstSize, v_Value, nullptr, [&](uint32_t *type, QByteArray *data, uint32_t *size) {
        // The length is reset inside the lambda because ReadGrowing may call it twice and the
        // first call overwrote it.
        uint32_t length = p_nNameLen;
        return win::RegEnumValue(f_hKey, p_nIndex, &v_strName, &length, type, data, size);
    });
}

uint32_t TRegKeyReader::QueryValue(const QString &p_strName, uint32_t p_nFirstSize, TValueData &v_Value,
                                   bool *v_pSecondReadFailed) const
{
    return ReadGrowing(p_nFirstSize, v_Value, v_pSecondReadFailed,
                       [&](uint32_t *type, QByteArray *data, uint32_t *size) {
                           return win::RegQueryValueEx(f_hKey, p_strName, type, data, size);
                       });
}

QStringList TRegKeyReader::SubKeyNames() const
{
    return EnumNames([this](uint32_t p_nIndex, const TKeyInfo &p_Info, QString &v_strName) {
        // The +1 leaves room for the terminating zero, which the maximum name length reported by
        // the key info does not include.
        return EnumKey(p_nIndex, p_Info.nMaxSubKeyLen + 1, v_strName);
    });
}

QStringList TRegKeyReader::ValueNames() const
{
    return EnumNames([this](uint32_t p_nIndex, const TKeyInfo &p_Info, QString &v_strName) {
        uint32_t length = p_Info.nMaxValueNameLen + 1;
        // Null type, data and size pointers ask for the name alone, so no value data is read.
        return win::RegEnumValue(f_hKey, p_nIndex, &v_strName, &length, nullptr, nullptr, nullptr);
    });
}

QStringList TRegKeyReader::EnumNames(
    const std::function<uint32_t(uint32_t, const TKeyInfo &, QString &)> &p_Enum) const
{
    QStringList names;
    TKeyInfo info;
    if (!QueryInfo(info))
        return names;
    // nSubKeys and nValues set no bound: the loop ends at the first non-success code, and any
    // error stops it with the names gathered so far.
    for (uint32_t i = 0;; ++i) {
        QString name;
        if (p_Enum(i, info, name) != win::ERROR_SUCCESS)
            break;
        names << name;
    }
    return names;
}

QString RegValueTypeName(uint32_t p_nType)
{
    static const char *const names[] = {"REG_NONE",
                                        "REG_SZ",
                                        "REG_EXPAND_SZ",
                                        "REG_BINARY",
                                        "REG_DWORD",
                                        "REG_DWORD_BIG_ENDIAN",
                                        "REG_LINK",
                                        "REG_MULTI_SZ",
                                        "REG_RESOURCE_LIST",
                                        "REG_FULL_RESOURCE_DESCRIPTOR",
                                        "REG_RESOURCE_REQUIREMENTS_LIST",
                                        "REG_QWORD"};
    // The type indexes the table directly: 4 gives "REG_DWORD", 11 gives "REG_QWORD", and 12 or
    // more give the decimal number.
    if (p_nType < std::size(names))
        return QString::fromLatin1(names[p_nType]);
    return QString::number(p_nType);
}

uint64_t ReadLittleEndian(const QByteArray &p_Data, int p_nWidth)
{
    uint64_t value = 0;
    // Bytes past the end of the data count as zero. The loop runs from the highest byte down, so
    // earlier bytes end up lower: bytes 01 02 give 0x0201.
    const int count = std::min<int>(p_nWidth, static_cast<int>(p_Data.size()));
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(p_Data[i]);
    return value;
}

namespace {

QString Utf16Chars(const QByteArray &p_Data)
{
    // An odd trailing byte is dropped by the integer division.
    const qsizetype count = p_Data.size() / 2;
    QString text(count, Qt::Uninitialized);
    for (qsizetype i = 0; i < count; ++i)
        text[i] = QChar(static_cast<char16_t>(static_cast<uint8_t>(p_Data[2 * i])
                                              | (static_cast<uint8_t>(p_Data[2 * i + 1]) << 8)));
    return text;
}

} // namespace

QString Utf16Text(const QByteArray &p_Data)
{
    QString text = Utf16Chars(p_Data);
    // The text ends at the first zero character, so a string stored with its terminator, or with
    // bytes after it, yields only the string.
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return text;
}

QString Utf16MultiText(const QByteArray &p_Data)
{
    QString text = Utf16Chars(p_Data);
    // Every zero becomes a blank, including the separators and the final terminators of a
    // multi-string, so the list shows on one line with trailing blanks.
    text.replace(QChar(0), QLatin1Char(' '));
    return text;
}

} // namespace regtools

QString ReadRegistryStringByPath(const QString &p_strPath)
{
    QString rest = p_strPath;
    const QString rootName = CutFirstToken(rest, QStringLiteral("\\"));
    static const char *const roots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS"};
    // Root names match without regard to case; abbreviations such as "HKCU" give the empty text.
    const auto known = std::find_if(std::begin(roots), std::end(roots), [&](const char *name) {
        return rootName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    });
    if (known == std::end(roots))
        return {};
    // The table's own spelling goes to RootKeyFromName, so the case used in the path makes no
    // difference.
    const win::HKEY root = RootKeyFromName(QString::fromLatin1(*known));

    // The key path runs to the last backslash or colon; the value name is
    // what follows (empty: the key's default value).
    qsizetype split = -1;
    // The scan runs backwards to the last separator. "Software\App\Version" gives the key
    // "Software\App\" and the value "Version". When there is no separator, split stays -1, the key
    // path is empty and the whole rest is the value name.
    for (qsizetype i = rest.size() - 1; i >= 0 && split < 0; --i) {
        if (rest[i] == QLatin1Char('\\') || rest[i] == QLatin1Char(':'))
            split = i;
    }
    const QString keyPath = rest.left(split + 1);
    const QString valueName = rest.mid(split + 1);

    QString openPath = keyPath;
    // left(split + 1) keeps the separator, and a trailing backslash is removed before the key is
    // opened.
    if (openPath.endsWith(QLatin1Char('\\')))
        openPath.chop(1);
    TRegistry registry(win::KEY_READ);
    registry.SetRootKey(root);
    // The false argument keeps a missing key from being created, so such a key gives the empty
    // text.
    if (!registry.OpenKey(openPath, false))
        return {};
    return registry.ReadString(valueName);
}
