/*
 * Tests the system-information layer against fixed host facts. The tests cover version codes, the
 * product name and info text, the user, computer and administrator checks, and the processor and
 * architecture. They also cover DLL versions, the message font, DPAPI failing on this platform,
 * and the parsers for host files. The fixture installs SampleFacts before each test, then restores
 * the real facts and clears the user-name override afterwards, so a test may install a changed
 * copy of the facts through win::SetHostFacts. The last test reads this machine's facts and
 * compares them with what system tools report through RunTool.
 */
#include "common/SystemInfo.h"
#include "platform/HostInfo.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSet>

namespace {

// Facts for a 64-bit host with two processors, a known version 6.1.27, a non-zero uid and a fully
// qualified host name. They include three DLL versions: one current, one whose version stays below
// 6.1, and one whose build does not fit in 16 bits.
win::HostFacts SampleFacts()
{
    win::HostFacts facts;
    facts.bVersionKnown = true;
    facts.nMajor = 6;
    facts.nMinor = 1;
    facts.nBuild = 27;
    facts.strKernelRelease = QStringLiteral("6.1.27-amd64");
    facts.strKernelVersion = QStringLiteral("#1 SMP");
    facts.strOsName = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    facts.strProcessorName = QStringLiteral("Test CPU @ 3.00GHz");
    facts.nProcessorCount = 2;
    facts.nProcessorArchitecture = win::PROCESSOR_ARCHITECTURE_AMD64;
    facts.nEffectiveUid = 1000;
    facts.strUserName = QStringLiteral("alice");
    facts.strUserFullName = QStringLiteral("Alice Example");
    // Only the part before the first dot is used as the computer name; the tests expect "build7".
    facts.strHostName = QStringLiteral("build7.corp.example");
    facts.MessageFont = win::HostFont{QStringLiteral("Noto Sans"), 9, 400, true};
    facts.DllVersions.insert(QStringLiteral("comctl32.dll"), win::DllVersion{6, 10, 0, 2});
    facts.DllVersions.insert(QStringLiteral("old.dll"), win::DllVersion{6, 0, 9999, 2});
    facts.DllVersions.insert(QStringLiteral("wide.dll"), win::DllVersion{6, 0, 0x10000, 2});
    return facts;
}

class SystemInfo : public ::testing::Test
{
protected:
    void SetUp() override { win::SetHostFacts(SampleFacts()); }
    void TearDown() override
    {
        win::ResetHostFacts();
        SetUserNameOverride(QString());
    }
};

QString RunTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(180000); // only a hung tool; a busy machine may start it slowly
    // Trailing newlines are trimmed so the output compares directly with the facts.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(WindowsVersionCode, Table)
{
    const struct {
        uint32_t platform, major, minor;
        const char *csd;
        uint8_t productType;
        uint16_t arch;
        int serverR2;
        int32_t code;
    } cases[] = {
        {1, 4, 0, "", 1, 0, 0, 0},       {1, 4, 10, "", 1, 0, 0, 1},     {1, 4, 10, " A", 1, 0, 0, 2},
        {1, 4, 90, "", 1, 0, 0, 3},      {1, 4, 20, "", 1, 0, 0, -1},    {2, 3, 51, "", 1, 0, 0, 4},
        {2, 4, 0, "", 1, 0, 0, 4},       {2, 5, 0, "", 1, 0, 0, 5},      {2, 5, 1, "", 1, 0, 0, 6},
        {2, 5, 2, "", 1, 9, 0, 7},       {2, 5, 2, "", 1, 6, 0, 7},      {2, 5, 2, "", 1, 0, 0, 8},
        {2, 5, 2, "", 3, 9, 0, 8},       {2, 5, 2, "", 3, 9, 1, 9},      {2, 6, 0, "", 1, 9, 0, 10},
        {2, 6, 0, "", 3, 9, 0, 11},      {2, 6, 1, "", 1, 9, 0, 12},     {2, 6, 1, "", 2, 9, 0, 13},
        {2, 6, 2, "", 1, 9, 0, 14},      {2, 6, 3, "", 3, 9, 0, 17},     {2, 10, 0, "", 1, 9, 0, 18},
        {2, 10, 0, "", 3, 9, 0, 19},     {2, 11, 0, "", 1, 9, 0, 100},   {2, 6, 4, "", 1, 9, 0, 100},
        {2, 5, 3, "", 1, 9, 0, 100},     {3, 10, 0, "", 1, 9, 0, -1},
    };
    // Each case gives the query fields and the expected code. Unknown combinations, such as
    // platform 1 with minor 20 or platform 3, give -1, and versions past the listed ones on
    // platform 2 give 100.
    for (const auto &c : cases) {
        TWindowsVersionInput input;
        input.bQueryOk = true;
        input.nPlatformId = c.platform;
        input.nMajor = c.major;
        input.nMinor = c.minor;
        input.strCSDVersion = QString::fromLatin1(c.csd);
        input.nProductType = c.productType;
        input.nProcessorArchitecture = c.arch;
        input.nServerR2 = c.serverR2;
        EXPECT_EQ(WindowsVersionCode(input), c.code) << c.platform << " " << c.major << "." << c.minor;
    }
    // A default-constructed input gives -1.
    EXPECT_EQ(WindowsVersionCode(TWindowsVersionInput()), -1);
}

TEST_F(SystemInfo, VersionAndProduct)
{
    // The sample facts map to code 100, and the numbers returned are the known major, minor and
    // build.
    EXPECT_EQ(GetWindowsVersionCode(), 100);
    EXPECT_TRUE(IsWindowsNT());
    uint32_t major = 0, minor = 0, build = 0;
    ASSERT_TRUE(GetOSVersionNumbers(major, minor, build));
    EXPECT_EQ(QList<uint32_t>({major, minor, build}), QList<uint32_t>({6, 1, 27}));
    EXPECT_EQ(GetWindowsProductName(false), QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    // With the build flag, the kernel release is added in parentheses after the OS name.
    EXPECT_EQ(GetWindowsProductName(true), QStringLiteral("Debian GNU/Linux 12 (bookworm) (Build 6.1.27-amd64)"));

    const QString info = GetWindowsInfoText({}, QStringLiteral("|"));
    const QStringList parts = info.split(QLatin1Char('|'));
    // The text has seven "name=value" parts joined by the given separator. Only the last one, the
    // short computer name, has a fixed place, so the rest are compared as a set.
    ASSERT_EQ(parts.size(), 7);
    EXPECT_EQ(parts.last(), QStringLiteral("ComputerName=build7"));
    const QSet<QString> expected{QStringLiteral("CurrentVersion=6.1"), QStringLiteral("CurrentBuildNumber=6.1.27-amd64"),
                                 QStringLiteral("BuildLabEx=#1 SMP"), QStringLiteral("InstallationType="),
                                 QStringLiteral("SystemRoot="),
                                 QStringLiteral("ProductName=Debian GNU/Linux 12 (bookworm)")};
    EXPECT_EQ(QSet<QString>(parts.begin(), parts.end() - 1), expected);

    // Unknown version: code -1, which still counts as NT; the build stays
    // empty in the product name.
    win::HostFacts facts = SampleFacts();
    facts.bVersionKnown = false;
    facts.strKernelRelease.clear();
    win::SetHostFacts(facts);
    EXPECT_EQ(GetWindowsVersionCode(), -1);
    EXPECT_TRUE(IsWindowsNT());
    // Without a known version, no numbers are returned.
    EXPECT_FALSE(GetOSVersionNumbers(major, minor, build));
    EXPECT_EQ(GetWindowsProductName(true), QStringLiteral("Debian GNU/Linux 12 (bookworm) (Build )"));
}

TEST_F(SystemInfo, UserMachineAndAdministrator)
{
    // Uid 1000 is not an administrator but counts as a member of the users group; setting uid 0
    // makes the user an administrator.
    EXPECT_FALSE(IsCurrentUserAdmin());
    EXPECT_TRUE(IsCurrentUserInGroup(DOMAIN_ALIAS_RID_USERS));
    win::HostFacts facts = SampleFacts();
    facts.nEffectiveUid = 0;
    win::SetHostFacts(facts);
    EXPECT_TRUE(IsCurrentUserAdmin());

    EXPECT_EQ(GetUserNameSimple(), QStringLiteral("alice"));
    EXPECT_EQ(GetComputerNameStr(), QStringLiteral("build7"));
    // The SAM-compatible form puts the computer name in front unless USERDOMAIN is set, and the
    // display name comes from the full-name fact.
    EXPECT_EQ(GetCurrentUserName(NameSamCompatible), QStringLiteral("build7\\alice"));
    EXPECT_EQ(GetCurrentUserName(NameDisplay), QStringLiteral("Alice Example"));
    EXPECT_EQ(GetCurrentUserName(NameUnknown), QString());

    qputenv("USERDOMAIN", "CORP");
    // The override replaces the user name everywhere, including the display name.
    SetUserNameOverride(QStringLiteral("bob"));
    EXPECT_EQ(GetCurrentUserName(NameSamCompatible), QStringLiteral("CORP\\bob"));
    EXPECT_EQ(GetCurrentUserName(NameDisplay), QStringLiteral("bob"));
    EXPECT_EQ(GetUserNameSimple(), QStringLiteral("bob"));
    qunsetenv("USERDOMAIN");
    // SystemInfoShutdown drops the override, so the host's user name comes back.
    SystemInfoShutdown();
    EXPECT_EQ(GetUserNameSimple(), QStringLiteral("alice"));
}

TEST_F(SystemInfo, ProcessorAndArchitecture)
{
    EXPECT_EQ(GetProcessorName(0), QStringLiteral("Test CPU @ 3.00GHz"));
    EXPECT_EQ(GetProcessorName(1), QStringLiteral("Test CPU @ 3.00GHz"));
    // An index at or past the processor count, or a negative one, gives an empty name.
    EXPECT_EQ(GetProcessorName(2), QString());
    EXPECT_EQ(GetProcessorName(-1), QString());
    EXPECT_TRUE(IsWindows64Bit());
    TSystemInfo info;
    GetNativeSystemInfoSafe(info);
    EXPECT_EQ(info.wProcessorArchitecture, win::PROCESSOR_ARCHITECTURE_AMD64);
    EXPECT_EQ(info.dwNumberOfProcessors, 2u);

    win::HostFacts facts = SampleFacts();
    facts.nProcessorArchitecture = win::PROCESSOR_ARCHITECTURE_ARM64;
    win::SetHostFacts(facts);
    // ARM64 is not reported as 64-bit here, while AMD64 is.
    EXPECT_FALSE(IsWindows64Bit());
}

TEST_F(SystemInfo, DllVersionsAndFont)
{
    EXPECT_TRUE(IsDllVersionAtLeast(QStringLiteral("comctl32.dll"), 6, 1, 0));
    // DLL names are matched without regard to case. A name that is not in the facts never passes,
    // not even against version 0.0.0.
    EXPECT_TRUE(IsDllVersionAtLeast(QStringLiteral("COMCTL32.DLL"), 6, 10, 0));
    EXPECT_FALSE(IsDllVersionAtLeast(QStringLiteral("comctl32.dll"), 6, 11, 0));
    EXPECT_FALSE(IsDllVersionAtLeast(QStringLiteral("old.dll"), 6, 1, 0));
    EXPECT_FALSE(IsDllVersionAtLeast(QStringLiteral("missing.dll"), 0, 0, 0));
    // A build number past 16 bits must not carry into the minor version.
    EXPECT_FALSE(IsDllVersionAtLeast(QStringLiteral("wide.dll"), 6, 1, 0));
    // The build is cut to 16 bits, so 0x10000 packs the same as 0, and the largest minor and build
    // still pack below the next major version.
    EXPECT_EQ(PackDllVersion(6, 1, 0x10000), PackDllVersion(6, 1, 0));
    EXPECT_LT(PackDllVersion(6, 0xFFFF, 0xFFFF), PackDllVersion(7, 0, 0));

    TLogFontW font;
    GetSystemMessageFont(font);
    EXPECT_EQ(font.lfFaceName, QStringLiteral("Noto Sans"));
    // Point size 9 becomes a height of -12, and the italic flag becomes 1.
    EXPECT_EQ(font.lfHeight, -12);
    EXPECT_EQ(font.lfWeight, 400);
    EXPECT_EQ(font.lfItalic, 1);

    win::HostFacts facts = SampleFacts();
    facts.MessageFont.reset();
    win::SetHostFacts(facts);
    TLogFontW untouched;
    untouched.lfFaceName = QStringLiteral("keep");
    // With no message font in the facts, the structure is left as it was.
    GetSystemMessageFont(untouched);
    EXPECT_EQ(untouched.lfFaceName, QStringLiteral("keep"));
}

TEST(Dpapi, AlwaysFailsOnThisPlatform)
{
    // Every input, with or without entropy, gives an empty result.
    EXPECT_TRUE(DpapiDecrypt(QByteArray("\x01\x00\x00\x00\xd0\x8c", 6), QByteArray()).isEmpty());
    EXPECT_TRUE(DpapiDecrypt(QByteArray(64, 'x'), QByteArray("entropy")).isEmpty());
}

TEST(HostFacts, ParsersAndThisMachine)
{
    // Takes the value of PRETTY_NAME and strips its double or single quotes along with the
    // backslash escapes inside; text without that key gives an empty string.
    EXPECT_EQ(win::ParseOsReleasePrettyName("NAME=x\nPRETTY_NAME=\"Debian \\\"GNU\\\"/Linux\"\n"),
              QStringLiteral("Debian \"GNU\"/Linux"));
    EXPECT_EQ(win::ParseOsReleasePrettyName("PRETTY_NAME='A B'"), QStringLiteral("A B"));
    EXPECT_EQ(win::ParseOsReleasePrettyName("ID=x"), QString());
    uint32_t a = 9, b = 9, c = 9;
    // Reads the leading numbers of a kernel release. A missing third number becomes 0, and text
    // with no numbers fails.
    EXPECT_TRUE(win::ParseKernelRelease(QStringLiteral("6.1.0-18-amd64"), a, b, c));
    EXPECT_EQ(QList<uint32_t>({a, b, c}), QList<uint32_t>({6, 1, 0}));
    EXPECT_TRUE(win::ParseKernelRelease(QStringLiteral("5.15"), a, b, c));
    EXPECT_EQ(c, 0u);
    EXPECT_FALSE(win::ParseKernelRelease(QStringLiteral("custom"), a, b, c));

    // The facts of this machine agree with the system's own tools.
    const win::HostFacts facts = win::ReadHostFacts();
    std::printf("kernel %s, OS %s, processor %s, uid %u, user %s, computer %s\n",
                qPrintable(facts.strKernelRelease), qPrintable(GetWindowsProductName(true)),
                qPrintable(GetProcessorName(0)), facts.nEffectiveUid, qPrintable(GetUserNameSimple()),
                qPrintable(GetComputerNameStr()));
    EXPECT_EQ(facts.strKernelRelease, RunTool(QStringLiteral("uname"), {QStringLiteral("-r")}));
    EXPECT_EQ(QString::number(facts.nEffectiveUid), RunTool(QStringLiteral("id"), {QStringLiteral("-u")}));
    EXPECT_EQ(GetComputerNameStr(), RunTool(QStringLiteral("hostname"), {QStringLiteral("-s")}));
    EXPECT_EQ(GetUserNameSimple(), RunTool(QStringLiteral("id"), {QStringLiteral("-un")}));
    EXPECT_EQ(IsCurrentUserAdmin(), facts.nEffectiveUid == 0);
    // The expected OS name is read by sourcing /etc/os-release in a shell and printing its
    // PRETTY_NAME.
    const QString osName = RunTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral(". /etc/os-release && printf %s \"$PRETTY_NAME\"")});
    EXPECT_EQ(GetWindowsProductName(true), osName + QStringLiteral(" (Build ") + facts.strKernelRelease + QLatin1Char(')'));
    // This machine is also expected to map to code 100.
    EXPECT_EQ(GetWindowsVersionCode(), 100);
    EXPECT_FALSE(GetProcessorName(0).isEmpty());
}
