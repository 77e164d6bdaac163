/*
 * Answers the machine and user queries from host facts, which each function fetches through
 * win::CurrentHostFacts. WindowsVersionCode maps a Windows version record to the compact code,
 * while GetWindowsVersionCode only tells a known host version from an unknown one. The user-name
 * queries consult a mutex-guarded override first, and SystemInfoShutdown clears it.
 * GetWindowsProductName builds on GetWindowsInfoText, and IsDllVersionAtLeast builds on
 * GetDllVersion and PackDllVersion.
 */
#include "common/SystemInfo.h"

#include "platform/Environment.h"
#include "platform/HostInfo.h"
#include "platform/Lists.h"
#include "platform/PathUtils.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>

#include <cmath>

namespace {

// Guards g_strUserNameOverride for setters and readers on any thread; readers take a copy while
// holding the lock.
QMutex g_OverrideLock;
QString g_strUserNameOverride;

// This name is answered from the version numbers, because VersionValue has no entry for it.
const QString c_strCurrentVersion = QStringLiteral("CurrentVersion");

// The values of the system's version key, answered from the host facts.
QString VersionValue(const win::HostFacts &p_Facts, const QString &p_strName)
{
    // Names compare case-insensitively, and any other name, such as InstallationType, SystemRoot
    // or CSDVersion, yields an empty value.
    if (p_strName.compare(QStringLiteral("ProductName"), Qt::CaseInsensitive) == 0)
        return p_Facts.strOsName;
    if (p_strName.compare(QStringLiteral("CurrentBuildNumber"), Qt::CaseInsensitive) == 0)
        return p_Facts.strKernelRelease;
    if (p_strName.compare(QStringLiteral("BuildLabEx"), Qt::CaseInsensitive) == 0)
        return p_Facts.strKernelVersion;
    return QString();
}

QString ComputerName(const win::HostFacts &p_Facts)
{
    // Keeps only the part before the first dot, trimmed, so a host name like build1.lan gives
    // build1.
    return p_Facts.strHostName.section(QLatin1Char('.'), 0, 0).trimmed();
}

} // namespace

bool IsCurrentUserInGroup(uint32_t p_nRid)
{
    // Administrators means effective user id 0, and users holds for everyone; any other RID is
    // answered false.
    switch (p_nRid) {
    case DOMAIN_ALIAS_RID_ADMINS:
        return win::CurrentHostFacts().nEffectiveUid == 0;
    case DOMAIN_ALIAS_RID_USERS:
        return true;
    default:
        return false;
    }
}

bool IsCurrentUserAdmin()
{
    return IsCurrentUserInGroup(DOMAIN_ALIAS_RID_ADMINS);
}

int32_t WindowsVersionCode(const TWindowsVersionInput &p_Input)
{
    if (!p_Input.bQueryOk)
        return -1;
    const uint32_t major = p_Input.nMajor;
    const uint32_t minor = p_Input.nMinor;
    // With platform 1 and major 4, minor 0 gives 0 and minor 90 gives 3. Minor 10 gives 1, or 2
    // when the second character of the CSD text is 'A', as in " A". Anything else is -1.
    if (p_Input.nPlatformId == 1) {
        if (major != 4)
            return -1;
        switch (minor) {
        case 0:
            return 0;
        case 10:
            return p_Input.strCSDVersion.size() >= 2 && p_Input.strCSDVersion.at(1) == QLatin1Char('A') ? 2 : 1;
        case 90:
            return 3;
        default:
            return -1;
        }
    }
    if (p_Input.nPlatformId != 2)
        return -1;
    if (major <= 4)
        return 4;
    const bool workstation = p_Input.nProductType == 1;
    if (major == 5) {
        switch (minor) {
        case 0:
            return 5;
        case 1:
            return 6;
        case 2:
            // Version 5.2 splits three ways: a workstation on AMD64 or IA64 gives 7; otherwise a
            // positive SM_SERVERR2 metric gives 9, and anything else gives 8.
            if (workstation && (p_Input.nProcessorArchitecture == win::PROCESSOR_ARCHITECTURE_AMD64
                                || p_Input.nProcessorArchitecture == win::PROCESSOR_ARCHITECTURE_IA64))
                return 7;
            return p_Input.nServerR2 > 0 ? 9 : 8;
        default:
            return 100;
        }
    }
    if (major == 6 && minor <= 3)
        return static_cast<int32_t>(10 + 2 * minor) + (workstation ? 0 : 1);
    if (major == 10 && minor == 0)
        return workstation ? 18 : 19;
    return 100;
}

int32_t GetWindowsVersionCode()
{
    // No Windows version exists here; a known kernel counts as "another NT
    // version", so every NT-only path is taken.
    return win::CurrentHostFacts().bVersionKnown ? 100 : -1;
}

bool IsWindowsNT()
{
    return static_cast<uint32_t>(GetWindowsVersionCode()) > 3;
}

bool GetOSVersionNumbers(uint32_t &v_nMajor, uint32_t &v_nMinor, uint32_t &v_nBuild)
{
    const win::HostFacts facts = win::CurrentHostFacts();
    if (!facts.bVersionKnown)
        return false;
    v_nMajor = facts.nMajor;
    v_nMinor = facts.nMinor;
    v_nBuild = facts.nBuild;
    return true;
}

QString GetWindowsInfoText(const QStringList &p_lstNames, const QString &p_strSep)
{
    const win::HostFacts facts = win::CurrentHostFacts();
    QStringList names = p_lstNames;
    if (names.isEmpty())
        names = QStringList{c_strCurrentVersion,           QStringLiteral("CurrentBuildNumber"),
                            QStringLiteral("BuildLabEx"),  QStringLiteral("InstallationType"),
                            QStringLiteral("SystemRoot"),  QStringLiteral("ProductName")};
    QString text;
    while (!names.isEmpty()) {
        // Each round removes a random remaining name, so the entry order changes from call to call
        // and callers must look entries up by name.
        const QString name = names.takeAt(QRandomGenerator::global()->bounded(static_cast<int>(names.size())));
        if (!text.isEmpty())
            text += p_strSep;
        if (name == c_strCurrentVersion) {
            if (facts.bVersionKnown)
                text += QStringLiteral("%1=%2.%3").arg(name).arg(facts.nMajor).arg(facts.nMinor);
        } else {
            text += name + QLatin1Char('=') + VersionValue(facts, name);
        }
    }
    // The computer name always comes last, whatever order the other entries took.
    text += p_strSep + QStringLiteral("ComputerName=") + ComputerName(facts);
    return text;
}

QString GetWindowsProductName(bool p_bDetails)
{
    // A carriage return separates the entries, so the string list splits them into one name=value
    // line each.
    const QString sep = QStringLiteral("\r");
    TStringList lines;
    lines.SetText(GetWindowsInfoText(
        {QStringLiteral("ProductName"), QStringLiteral("CSDVersion"), QStringLiteral("CurrentBuildNumber")}, sep));
    QString name = lines.Values(QStringLiteral("ProductName"));
    if (p_bDetails) {
        const QString csd = lines.Values(QStringLiteral("CSDVersion"));
        // VersionValue gives nothing for CSDVersion, so the details reduce to " (Build <kernel
        // release>)".
        if (!csd.isEmpty())
            name += QLatin1Char(' ') + csd;
        name += QStringLiteral(" (Build ") + lines.Values(QStringLiteral("CurrentBuildNumber")) + QLatin1Char(')');
    }
    return name;
}

QString GetProcessorName(int p_nIndex)
{
    const win::HostFacts facts = win::CurrentHostFacts();
    // Any index below the processor count returns the same single processor name; an out-of-range
    // index gives an empty string.
    if (p_nIndex < 0 || static_cast<uint32_t>(p_nIndex) >= facts.nProcessorCount)
        return QString();
    return facts.strProcessorName;
}

bool IsWindows64Bit()
{
    const uint16_t arch = win::CurrentHostFacts().nProcessorArchitecture;
    return arch == win::PROCESSOR_ARCHITECTURE_AMD64 || arch == win::PROCESSOR_ARCHITECTURE_IA64;
}

void GetNativeSystemInfoSafe(TSystemInfo &v_Info)
{
    const win::HostFacts facts = win::CurrentHostFacts();
    v_Info.wProcessorArchitecture = facts.nProcessorArchitecture;
    v_Info.dwPageSize = facts.nPageSize;
    v_Info.dwNumberOfProcessors = facts.nProcessorCount;
    v_Info.dwAllocationGranularity = 65536;
}

void SetUserNameOverride(const QString &p_strName)
{
    QMutexLocker lock(&g_OverrideLock);
    g_strUserNameOverride = p_strName;
}

QString UserNameOverride()
{
    QMutexLocker lock(&g_OverrideLock);
    return g_strUserNameOverride;
}

void SystemInfoShutdown()
{
    SetUserNameOverride(QString());
}

QString GetUserNameSimple()
{
    const QString override = UserNameOverride();
    if (!override.isEmpty())
        return override;
    return win::CurrentHostFacts().strUserName.trimmed();
}

QString GetCurrentUserName(int p_nNameFormat)
{
    const QString override = UserNameOverride();
    if (!override.isEmpty()) {
        // The SAM-compatible form puts the USERDOMAIN environment value and a backslash before the
        // override.
        if (p_nNameFormat == NameSamCompatible)
            return win::GetEnvironmentVariable(QStringLiteral("USERDOMAIN")) + QLatin1Char('\\') + override;
        return override;
    }
    // WindowsVersionCode gives code 4 for NT 4 and older; in that case only the simple name is
    // returned, whatever format was asked for.
    if (GetWindowsVersionCode() == 4)
        return GetUserNameSimple();
    // The extended name formats this platform can answer: the machine
    // stands for the domain.
    const win::HostFacts facts = win::CurrentHostFacts();
    switch (p_nNameFormat) {
    case NameSamCompatible:
        return ComputerName(facts) + QLatin1Char('\\') + facts.strUserName;
    case NameDisplay:
        return facts.strUserFullName;
    default:
        // Other formats, including NameFullyQualifiedDN, have no answer here and return an empty
        // string.
        return QString();
    }
}

QString GetComputerNameStr()
{
    return ComputerName(win::CurrentHostFacts());
}

void GetSystemMessageFont(TLogFontW &v_Font)
{
    const win::HostFacts facts = win::CurrentHostFacts();
    if (!facts.MessageFont)
        return;
    const win::HostFont &font = *facts.MessageFont;
    // The record is reset only once a font is known, so fields the host does not supply come back
    // as zero. For the height, a 9 point font gives 9 * 96 / 72 = 12, which is stored as -12.
    v_Font = TLogFontW();
    // Character height in pixels at 96 dots per inch, negative as the
    // system gives it.
    v_Font.lfHeight = -static_cast<int32_t>(std::lround(font.dPointSize * 96.0 / 72.0));
    v_Font.lfWeight = font.nWeight;
    v_Font.lfItalic = font.bItalic ? 1 : 0;
    v_Font.lfFaceName = font.strFamily.left(31);
}

bool GetDllVersion(const QString &p_strDllName, TDllVersionInfo &v_Info)
{
    const win::HostFacts facts = win::CurrentHostFacts();
    // The lookup uses only the lowercased file name, so a path or upper-case letters in the
    // argument make no difference.
    const auto it = facts.DllVersions.constFind(win::ExtractFileName(p_strDllName).toLower());
    if (it == facts.DllVersions.constEnd())
        return false;
    v_Info.cbSize = 20;
    v_Info.dwMajorVersion = it->nMajor;
    v_Info.dwMinorVersion = it->nMinor;
    v_Info.dwBuildNumber = it->nBuild;
    v_Info.dwPlatformID = it->nPlatformId;
    return true;
}

uint64_t PackDllVersion(uint32_t p_nMajor, uint32_t p_nMinor, uint32_t p_nBuild)
{
    // Each part gets its 16 bits; a build number of 65536 or more must not
    // spill into the minor version.
    return (static_cast<uint64_t>(p_nMajor & 0xFFFF) << 48) | (static_cast<uint64_t>(p_nMinor & 0xFFFF) << 32)
           | (static_cast<uint64_t>(p_nBuild & 0xFFFF) << 16);
}

bool IsDllVersionAtLeast(const QString &p_strDllName, uint32_t p_nMajor, uint32_t p_nMinor, uint32_t p_nBuild)
{
    // A library that the host facts do not list counts as too old.
    TDllVersionInfo info;
    if (!GetDllVersion(p_strDllName, info))
        return false;
    // Packing makes the comparison go by major, then minor, then build. For example, 6.1.7601
    // packs to 6 << 48 | 1 << 32 | 7601 << 16, which is greater than 6.1.7600.
    return PackDllVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber)
           >= PackDllVersion(p_nMajor, p_nMinor, p_nBuild);
}

QByteArray DpapiDecrypt(const QByteArray &p_Data, const QByteArray &p_Entropy)
{
    (void)p_Data;
    (void)p_Entropy;
    return QByteArray();
}
