#pragma once
// Facts about the machine and the user that the system-information helpers
// report: kernel and OS names, processor, user and host names, the message
// font and the versions of the system libraries the code base asks about.
// They come from one provider that tests replace, so every answer is
// deterministic under test.

#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace win {

inline constexpr uint16_t PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr uint16_t PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct DllVersion {
    uint32_t nMajor = 0;
    uint32_t nMinor = 0;
    uint32_t nBuild = 0;
    uint32_t nPlatformId = 0;
};

struct HostFont {
    QString strFamily;
    double dPointSize = 0;
    int nWeight = 400; // 100..900
    bool bItalic = false;
};

struct HostFacts {
    // Kernel: "6.1.0-18-amd64" and its first three numbers.
    bool bVersionKnown = false;
    uint32_t nMajor = 0;
    uint32_t nMinor = 0;
    uint32_t nBuild = 0;
    QString strKernelRelease;
    QString strKernelVersion; // "#1 SMP PREEMPT_DYNAMIC ..."
    QString strOsName;        // PRETTY_NAME of os-release
    QString strProcessorName;
    uint32_t nProcessorCount = 0;
    uint16_t nProcessorArchitecture = PROCESSOR_ARCHITECTURE_UNKNOWN;
    uint32_t nPageSize = 4096;
    uint32_t nEffectiveUid = UINT32_MAX;
    QString strUserName;     // login name of the effective user
    QString strUserFullName; // first field of its GECOS text
    QString strHostName;     // full host name
    std::optional<HostFont> MessageFont;
    // Library file names in lower case -> version they report.
    QMap<QString, DllVersion> DllVersions;
};

// The facts in force: the injected ones, else those of this machine (read
// once per run, the font each time).
HostFacts CurrentHostFacts();
void SetHostFacts(const HostFacts &p_Facts);
void ResetHostFacts();

// Reads the facts of this machine: uname, os-release, CPUID or cpuinfo,
// the password database, the host name and the application font (when a
// GUI application exists).
HostFacts ReadHostFacts();

// The PRETTY_NAME of an os-release text (quotes and escapes removed).
QString ParseOsReleasePrettyName(const QByteArray &p_Text);
// Splits "6.1.0-18-amd64" into 6, 1, 0; False when it has no leading number.
bool ParseKernelRelease(const QString &p_strRelease, uint32_t &v_nMajor, uint32_t &v_nMinor, uint32_t &v_nBuild);

} // namespace win
