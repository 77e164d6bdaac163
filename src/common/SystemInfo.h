#pragma once
// Queries about the machine and the user: administrator test, Windows
// version code and product name, processor, user and computer names, the
// message font, system library versions, and DPAPI decryption.
//
// On Linux no Windows version exists: the version code is 100 ("another NT
// version"), the version numbers are the kernel's, the product name is the
// OS name with the kernel release as build, and the administrator is the
// effective user id 0. DPAPI blobs are bound to a Windows profile's master
// key, so DpapiDecrypt always fails here and callers take their failure
// path.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

inline constexpr uint32_t DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr uint32_t DOMAIN_ALIAS_RID_USERS = 545;

// Extended name formats of GetCurrentUserName.
enum : int {
    NameUnknown = 0,
    NameFullyQualifiedDN = 1,
    NameSamCompatible = 2,
    NameDisplay = 3,
};

bool IsCurrentUserAdmin();
bool IsCurrentUserInGroup(uint32_t p_nRid);

// What the version code is computed from.
struct TWindowsVersionInput {
    bool bQueryOk = false;
    uint32_t nPlatformId = 0; // 1: Windows 9x, 2: NT
    uint32_t nMajor = 0;
    uint32_t nMinor = 0;
    QString strCSDVersion;
    uint8_t nProductType = 0; // 1: workstation
    uint16_t nProcessorArchitecture = 0;
    int nServerR2 = 0; // the SM_SERVERR2 system metric
};

// The compact Windows version code: 0 (95) .. 19 (Server 2016 and later),
// 100 for another NT version, -1 for a failed query or another platform.
int32_t WindowsVersionCode(const TWindowsVersionInput &p_Input);
int32_t GetWindowsVersionCode();
bool IsWindowsNT();
bool GetOSVersionNumbers(uint32_t &v_nMajor, uint32_t &v_nMinor, uint32_t &v_nBuild);

// name=value entries of the system's version values, in random order,
// joined with the separator, then "ComputerName=" and the computer name.
// An empty list asks for the six default names.
QString GetWindowsInfoText(const QStringList &p_lstNames, const QString &p_strSep);
QString GetWindowsProductName(bool p_bDetails);

QString GetProcessorName(int p_nIndex);
bool IsWindows64Bit();

struct TSystemInfo {
    uint16_t wProcessorArchitecture = 0;
    uint32_t dwPageSize = 0;
    uint32_t dwNumberOfProcessors = 0;
    uint32_t dwAllocationGranularity = 0;
};
void GetNativeSystemInfoSafe(TSystemInfo &v_Info);

// Replaces the system user name in the user-name queries while not empty.
void SetUserNameOverride(const QString &p_strName);
QString UserNameOverride();
// Shutdown step of the unit: clears the override.
void SystemInfoShutdown();

QString GetUserNameSimple();
QString GetCurrentUserName(int p_nNameFormat);
QString GetComputerNameStr();

struct TLogFontW {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 0;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    QString lfFaceName; // at most 31 characters
};
// The message font; the record is left as it is when it is not known.
void GetSystemMessageFont(TLogFontW &v_Font);

struct TDllVersionInfo {
    uint32_t cbSize = 20;
    uint32_t dwMajorVersion = 0;
    uint32_t dwMinorVersion = 0;
    uint32_t dwBuildNumber = 0;
    uint32_t dwPlatformID = 0;
};
bool GetDllVersion(const QString &p_strDllName, TDllVersionInfo &v_Info);
// major << 48 | minor << 32 | build << 16, each part cut to 16 bits.
uint64_t PackDllVersion(uint32_t p_nMajor, uint32_t p_nMinor, uint32_t p_nBuild);
bool IsDllVersionAtLeast(const QString &p_strDllName, uint32_t p_nMajor, uint32_t p_nMinor, uint32_t p_nBuild);

// Always an empty array on this platform (see above).
QByteArray DpapiDecrypt(const QByteArray &p_Data, const QByteArray &p_Entropy);
