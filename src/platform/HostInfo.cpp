/*
 * Gathers facts about the machine, the OS, the user and the application font from system sources,
 * and serves them through one locked provider. CurrentHostFacts returns an injected set when one
 * exists. Otherwise it reads the machine once, caches the result and refreshes only the font on
 * each call. SetHostFacts and ResetHostFacts add and remove the injected set without touching the
 * cache.
 */
#include "platform/HostInfo.h"

#include <QFile>
#include <QGuiApplication>
#include <QFont>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace win {

namespace {

// g_Lock guards both caches. g_Injected wins whenever it is set, and g_Read is filled on the first
// call and kept for the rest of the run.
QMutex g_Lock;
std::optional<HostFacts> g_Injected;
std::optional<HostFacts> g_Read;

std::optional<HostFont> ApplicationFont()
{
    // A plain QCoreApplication, or no application object at all, fails this cast, so no font is
    // reported.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    const QFont font = QGuiApplication::font();
    HostFont hostFont;
    hostFont.strFamily = font.family();
    // A font sized in pixels reports a point size of -1, so 9 points is used in that case.
    hostFont.dPointSize = font.pointSizeF() > 0 ? font.pointSizeF() : 9;
    hostFont.nWeight = font.weight();
    hostFont.bItalic = font.italic();
    return hostFont;
}

QString ProcessorBrandString()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0x80000000 gives the highest extended leaf. The brand string needs leaves 0x80000002 to
    // 0x80000004.
    if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) && eax >= 0x80000004u) {
        // Three leaves of 16 bytes fill 48 bytes. The 49th byte stays zero, so the text is always
        // terminated.
        char brand[49] = {};
        for (unsigned int leaf = 0; leaf < 3; ++leaf) {
            unsigned int regs[4] = {};
            __get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
            std::memcpy(brand + leaf * 16, regs, sizeof(regs));
        }
        const QString name = QString::fromLatin1(brand).trimmed();
        if (!name.isEmpty())
            return name;
    }
#endif
    // This fallback runs when CPUID is unavailable or gives an empty brand. The first "model name"
    // line wins.
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = cpuinfo.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed() == "model name")
                return QString::fromUtf8(line.mid(colon + 1).trimmed());
        }
    }
    return QString();
}

uint16_t ArchitectureOf(const QByteArray &p_Machine)
{
    if (p_Machine == "x86_64")
        return PROCESSOR_ARCHITECTURE_AMD64;
    if (p_Machine == "aarch64" || p_Machine == "arm64")
        return PROCESSOR_ARCHITECTURE_ARM64;
    if (p_Machine == "ia64")
        return PROCESSOR_ARCHITECTURE_IA64;
    if (p_Machine.startsWith("arm"))
        return PROCESSOR_ARCHITECTURE_ARM;
    // Accepts four-character names such as "i386" or "i686": an 'i', any character, then "86".
    if (p_Machine.size() == 4 && p_Machine.startsWith('i') && p_Machine.endsWith("86"))
        return PROCESSOR_ARCHITECTURE_INTEL;
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

} // namespace

QString ParseOsReleasePrettyName(const QByteArray &p_Text)
{
    const QList<QByteArray> lines = p_Text.split('\n');
    for (const QByteArray &raw : lines) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("PRETTY_NAME="))
            continue;
        QByteArray value = line.mid(static_cast<qsizetype>(std::strlen("PRETTY_NAME=")));
        // Quotes are removed only when the value starts and ends with the same quote character. A
        // single-quoted value keeps its backslashes.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            const bool doubleQuoted = value.front() == '"';
            value = value.mid(1, value.size() - 2);
            // Inside double quotes a backslash keeps only the character after it, so "a\"b"
            // becomes a"b. A lone trailing backslash is kept.
            if (doubleQuoted) {
                QByteArray unescaped;
                for (qsizetype i = 0; i < value.size(); ++i) {
                    if (value.at(i) == '\\' && i + 1 < value.size())
                        ++i;
                    unescaped.append(value.at(i));
                }
                value = unescaped;
            }
        }
        return QString::fromUtf8(value);
    }
    return QString();
}

bool ParseKernelRelease(const QString &p_strRelease, uint32_t &v_nMajor, uint32_t &v_nMinor, uint32_t &v_nBuild)
{
    // For "6.1.0-18-amd64" this gives 6, 1, 0. For "5.10" it gives 5, 10, 0, because a missing
    // group reads as an empty string and becomes 0. A release without a leading digit does not
    // match.
    static const QRegularExpression re(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const QRegularExpressionMatch m = re.match(p_strRelease);
    if (!m.hasMatch())
        return false;
    v_nMajor = m.captured(1).toUInt();
    v_nMinor = m.captured(2).toUInt();
    v_nBuild = m.captured(3).toUInt();
    return true;
}

HostFacts ReadHostFacts()
{
    HostFacts facts;
    struct utsname uts {};
    QByteArray machine;
    if (::uname(&uts) == 0) {
        facts.strKernelRelease = QString::fromUtf8(uts.release);
        facts.strKernelVersion = QString::fromUtf8(uts.version);
        facts.bVersionKnown = ParseKernelRelease(facts.strKernelRelease, facts.nMajor, facts.nMinor, facts.nBuild);
        machine = uts.machine;
    }
    // The first file that opens wins. /usr/lib is read only when /etc cannot be opened.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            facts.strOsName = ParseOsReleasePrettyName(file.readAll());
            break;
        }
    }
    facts.strProcessorName = ProcessorBrandString();
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, so one processor and 4096-byte pages are used instead.
    facts.nProcessorCount = cpus > 0 ? static_cast<uint32_t>(cpus) : 1;
    facts.nProcessorArchitecture = ArchitectureOf(machine);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    facts.nPageSize = pageSize > 0 ? static_cast<uint32_t>(pageSize) : 4096;

    facts.nEffectiveUid = ::geteuid();
    long bufSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // The size limit may be -1 (no fixed limit), so a 16384-byte buffer is used then.
    std::vector<char> buffer(static_cast<size_t>(bufSize > 0 ? bufSize : 16384));
    struct passwd pwd {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(facts.nEffectiveUid, &pwd, buffer.data(), buffer.size(), &found) == 0 && found) {
        facts.strUserName = QString::fromUtf8(found->pw_name);
        // The GECOS text is comma-separated, so only the text before the first comma is kept.
        facts.strUserFullName = QString::fromUtf8(found->pw_gecos).section(QLatin1Char(','), 0, 0);
    }

    char host[256] = {};
    // Passing one byte less keeps the last zero of host, so a truncated name stays terminated.
    if (::gethostname(host, sizeof(host) - 1) == 0)
        facts.strHostName = QString::fromUtf8(host);

    facts.MessageFont = ApplicationFont();

    // The common-controls library answers the version whose task dialogs
    // the message-box layer uses; Qt's message box stands in for them.
    facts.DllVersions.insert(QStringLiteral("comctl32.dll"), DllVersion{6, 10, 0, 2});
    return facts;
}

HostFacts CurrentHostFacts()
{
    QMutexLocker lock(&g_Lock);
    if (g_Injected)
        return *g_Injected;
    // The machine's facts do not change during a run; only the font is
    // looked at each time, as the application object may come later.
    if (!g_Read)
        g_Read = ReadHostFacts();
    // The font is set on a copy, so the cached facts never hold a font.
    HostFacts facts = *g_Read;
    facts.MessageFont = ApplicationFont();
    return facts;
}

void SetHostFacts(const HostFacts &p_Facts)
{
    QMutexLocker lock(&g_Lock);
    // Injected facts are returned as they are, font included. The cache in g_Read is kept, so
    // ResetHostFacts brings the machine's facts back.
    g_Injected = p_Facts;
}

void ResetHostFacts()
{
    QMutexLocker lock(&g_Lock);
    g_Injected.reset();
}

} // namespace win
