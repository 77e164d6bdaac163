/*
 * Tests the network-drive layer against a scripted FakeNetwork installed through
 * win::SetNetworkApi. The tests cover connecting, including the single retry after a credential
 * conflict, error texts, and reconnecting mapped drives with its debug and status output. They
 * also cover the restoring error-mode guard and the list of retryable codes. On Linux they map
 * drive letters onto network mounts read from a fixture mount table. The fixture installs a fresh
 * fake before each test and removes it afterwards, so no calls or answers carry over. The Linux
 * test does not use the fixture and resets the drive table and host roots it sets.
 */
#include "common/ErrorModeState.h"
#include "common/FileNameUtilities.h"
#include "common/NetworkDrives.h"
#include "platform/DebugOutput.h"
#include "platform/ErrorMode.h"
#include "platform/NetworkApi.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <map>
#include <stdexcept>

namespace {

// A network whose answers a test scripts, recording every call.
class FakeNetwork : public win::INetworkApi
{
public:
    QList<uint32_t> connectAnswers; // one per AddConnection3 call, 0 after the last
    // One line per add or cancel call, in call order, as "add <local> <remote>" or "cancel <name>
    // <flags> <force>", so tests can compare the whole sequence.
    QStringList calls;
    // Maps a drive letter to its remote name and whether the drive is up; letters missing from the
    // map are reported as not mapped.
    std::map<char16_t, std::pair<QString, bool>> drives;
    // Password given to the latest AddConnection3 call; nullopt when none was passed.
    std::optional<QString> lastPassword;
    // Zero makes GetLastExtendedError fail with ERROR_NOT_SUPPORTED; any other value is returned
    // as the code, with a fixed text and provider.
    uint32_t extendedError = 0;

    uint32_t AddConnection3(quintptr, const win::NETRESOURCEW &r, const std::optional<QString> &password,
                            const std::optional<QString> &, uint32_t) override
    {
        calls.append(QStringLiteral("add ") + r.lpLocalName + QLatin1Char(' ') + r.lpRemoteName);
        lastPassword = password;
        // Answers are used up in order, and once none are left every further call succeeds.
        return connectAnswers.isEmpty() ? 0 : connectAnswers.takeFirst();
    }
    uint32_t CancelConnection2(const QString &name, uint32_t flags, bool force) override
    {
        calls.append(QStringLiteral("cancel %1 %2 %3").arg(name).arg(flags).arg(force));
        // Cancelling always succeeds, so tests only check its arguments through calls.
        return 0;
    }
    uint32_t GetLastExtendedError(uint32_t &code, QString &text, QString &provider) override
    {
        if (!extendedError)
            return win::ERROR_NOT_SUPPORTED;
        code = extendedError;
        text = QStringLiteral("Server refused");
        provider = QStringLiteral("Test Network");
        return 0;
    }
    bool GetDriveRemoteName(QChar letter, QString &remote, bool &available) override
    {
        const auto it = drives.find(letter.unicode());
        if (it == drives.end())
            return false;
        remote = it->second.first;
        available = it->second.second;
        return true;
    }
};

class NetworkDrives : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new fake for each test, so answers or calls left over from one test cannot reach
        // another.
        net = std::make_shared<FakeNetwork>();
        win::SetNetworkApi(net);
    }
    void TearDown() override { win::SetNetworkApi(nullptr); }
    std::shared_ptr<FakeNetwork> net;
};

class StatusReceiver : public QObject
{
public:
    QStringList texts;
    // Collects the text of each status message event and passes every other event to QObject.
    bool event(QEvent *e) override
    {
        if (e->type() != TStatusMessageEvent::EventType())
            return QObject::event(e);
        texts.append(static_cast<TStatusMessageEvent *>(e)->Text());
        return true;
    }
};

} // namespace

TEST(RetryableErrors, List)
{
    // Nearby codes such as 52 and 1263 must not match; the whole list is expected to hold 31 codes
    // in ascending order.
    for (const uint32_t code : {51u, 53u, 64u, 88u, 1219u, 1231u, 1256u, 1262u})
        EXPECT_TRUE(IsRetryableError(code)) << code;
    for (const uint32_t code : {0u, 5u, 52u, 1229u, 1235u, 1240u, 1255u, 1263u, 0xFFFFFFFFu})
        EXPECT_FALSE(IsRetryableError(code)) << code;
    const auto list = RetryableErrors();
    EXPECT_EQ(list.size(), 31u);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

TEST(RetryableErrors, NetworkFileSystemErrnosAreRetryable)
{
    // What a cifs or nfs mount reports when its server goes away.
    for (const int e : {ECONNRESET, ECONNABORTED, ECONNREFUSED, ETIMEDOUT, ENETDOWN, ENETUNREACH, EHOSTUNREACH,
                        EHOSTDOWN, ENOTCONN, ESTALE, ENETRESET, EREMOTEIO})
        EXPECT_TRUE(IsRetryableError(win::ErrnoToError(e))) << e;
    for (const int e : {ENOENT, EACCES, ENOSPC, EEXIST})
        EXPECT_FALSE(IsRetryableError(win::ErrnoToError(e))) << e;
}

TEST(ErrorModeState, RestoresPreviousMode)
{
    // Starts from mode 3 so the restored mode can be told apart from the mode set inside the
    // guard.
    win::SetErrorMode(3);
    {
        TErrorMode guard(0x8001);
        EXPECT_EQ(win::GetErrorMode(), 0x8001u);
        try {
            // Unwinding the inner guard through the exception restores 0x8001, the outer guard's
            // mode, and not the mode from before the test.
            TErrorMode inner(0);
            throw std::runtime_error("probe failed");
        } catch (const std::runtime_error &) {
        }
        EXPECT_EQ(win::GetErrorMode(), 0x8001u);
    }
    EXPECT_EQ(win::GetErrorMode(), 3u);
    // Leaves mode 0 in place for later tests.
    win::SetErrorMode(0);
}

TEST_F(NetworkDrives, CredentialConflictRetriesOnce)
{
    QString error;
    // Conflict, then success: the old connection is cancelled once.
    net->connectAnswers = {1219, 0};
    // The trailing backslash of the remote is dropped before connecting, as the recorded calls
    // show. The cancel goes to the remote with flags 0 and force set, and the call returns 0.
    EXPECT_EQ(ConnectNetworkDrive(QStringLiteral("\\\\srv\\share\\"), QStringLiteral("pw"), QStringLiteral("bob"), 0, 0,
                                  true, QStringLiteral("M:"), error),
              0u);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(net->calls, (QStringList{QStringLiteral("add M: \\\\srv\\share"),
                                       QStringLiteral("cancel \\\\srv\\share 0 1"),
                                       QStringLiteral("add M: \\\\srv\\share")}));
    // The password is passed on as given.
    EXPECT_EQ(net->lastPassword, QStringLiteral("pw"));

    // A second conflict ends with the conflict's text.
    net->calls.clear();
    // The retry happens only once: the second 1219 is returned even though a 0 is still queued, so
    // exactly three calls are recorded, add, cancel and add.
    net->connectAnswers = {1219, 1219, 0};
    EXPECT_EQ(ConnectNetworkDrive(QStringLiteral("\\\\srv\\share"), QString(), QString(), 0, 0, true, QString(), error),
              1219u);
    EXPECT_EQ(error, win::SystemErrorText(1219));
    EXPECT_EQ(net->calls.size(), 3);
    // An empty password is passed as nullopt rather than as an empty string.
    EXPECT_FALSE(net->lastPassword.has_value());

    // Without the flag the first conflict ends at once.
    net->calls.clear();
    net->connectAnswers = {1219, 0};
    EXPECT_EQ(ConnectNetworkDrive(QStringLiteral("\\\\srv\\share"), QString(), QString(), 0, 0, false, QString(), error),
              1219u);
    EXPECT_EQ(net->calls.size(), 1);
}

TEST_F(NetworkDrives, ErrorTexts)
{
    QString text;
    // With no extended error the fake fails, so the result is -1 and the text stays empty.
    EXPECT_EQ(GetNetworkErrorText(text), -1);
    EXPECT_TRUE(text.isEmpty());
    net->extendedError = 2138;
    EXPECT_EQ(GetNetworkErrorText(text), 2138);
    // The description is followed by the provider in parentheses, with no space between them.
    EXPECT_EQ(text, QStringLiteral("Server refused(Test Network)"));

    EXPECT_EQ(NetworkDriveErrorText(0), QString());
    // For 1208 the text comes from the extended error; for 53 it is the plain system text.
    EXPECT_EQ(NetworkDriveErrorText(1208), QStringLiteral("Server refused(Test Network)"));
    EXPECT_EQ(NetworkDriveErrorText(53), win::SystemErrorText(53));
    // A code without a system text must not read as success.
    EXPECT_EQ(NetworkDriveErrorText(54321), QStringLiteral("Error 54321"));
    net->extendedError = 0;
    // When no extended error is available, 1208 still gives some text.
    EXPECT_FALSE(NetworkDriveErrorText(1208).isEmpty());

    QString error;
    net->connectAnswers = {54321};
    // ConnectNetworkDrive uses the same fallback text for a code that has no system description.
    ConnectNetworkDrive(QStringLiteral("\\\\s\\x"), QString(), QString(), 0, 0, false, QString(), error);
    EXPECT_EQ(error, QStringLiteral("Error 54321"));
}

TEST_F(NetworkDrives, ReconnectMappedDrives)
{
    // M is mapped and up, N is mapped but down, and the only scripted answer makes N's reconnect
    // fail.
    net->drives[u'M'] = {QStringLiteral("\\\\srv\\m"), true};
    net->drives[u'N'] = {QStringLiteral("\\\\srv\\n"), false};
    net->connectAnswers = {win::ERROR_BAD_NETPATH};

    QStringList debug;
    // Debug output and status messages are captured only around this call, and the previous sink
    // is put back afterwards.
    auto oldSink = win::SetDebugOutputSink([&](const QString &t) { debug.append(t); });
    SetDebugOutputSwitch(true);
    StatusReceiver window;
    SetStatusWindow(&window);

    // Starting with "stale" shows that both outputs are replaced: available gets the letters that
    // are up, all gets every mapped letter.
    QString available = QStringLiteral("stale");
    QString all;
    ReconnectMappedDrives(available, all);

    SetStatusWindow(nullptr);
    SetDebugOutputSwitch(false);
    win::SetDebugOutputSink(std::move(oldSink));

    EXPECT_EQ(available, QStringLiteral("M"));
    EXPECT_EQ(all, QStringLiteral("MN"));
    // Only the down drive N is reconnected; M is left alone.
    EXPECT_EQ(net->calls, QStringList{QStringLiteral("add N: \\\\srv\\n")});
    EXPECT_EQ(debug, QStringList{QStringLiteral("Connect \"\\\\srv\\n\" network mapped drive.")});
    EXPECT_EQ(window.texts, QStringList{QStringLiteral("Trying to reconnect mapped drive N:")});

    // A reconnect that succeeds makes the drive available.
    net->connectAnswers.clear();
    // With no answers left the fake succeeds, so N joins M in available.
    ReconnectMappedDrives(available, all);
    EXPECT_EQ(available, QStringLiteral("MN"));
}

// Letters of the drive table on CIFS and NFS mounts and in the desktop's
// shares (the fixture's mount table) are network drives, also when their
// connection is down; connecting is left to the system.
TEST(NetworkDrivesLinux, LettersOnNetworkMountsAreMapped)
{
    // Points the proc reads at a fixture, so the mounts come from files rather than from this
    // machine.
    win::HostRoots roots;
    roots.proc = testsupport::fixture(QStringLiteral("drives/host/proc"));
    win::SetHostRoots(roots);
    win::SetDriveTable({{QLatin1Char('C'), "/data"},
                        {QLatin1Char('F'), "/mnt/files"},
                        {QLatin1Char('G'), "/mnt/files-deep/sub"},
                        {QLatin1Char('H'), "/mnt/home/user"},
                        {QLatin1Char('J'), "/media/cdrom"},
                        {QLatin1Char('S'), "/run/user/1000/gvfs/smb-share:server=nas,share=photos/2024"},
                        {QLatin1Char('T'), "/run/user/1000/gvfs/sftp:host=nas"},
                        {QLatin1Char('U'), "/run/user/1000/gvfs"},
                        {QLatin1Char('V'), "/mnt/v6"},
                        {QLatin1Char('Z'), "/"}});

    QString error;
    // Connecting is not done on this platform and fails with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(ConnectNetworkDrive(QStringLiteral("\\\\srv\\share"), QString(), QString(), 0, 0, true,
                                  QStringLiteral("X:"), error),
              win::ERROR_NOT_SUPPORTED);
    EXPECT_EQ(error, win::SystemErrorText(win::ERROR_NOT_SUPPORTED));
    // A drive in the mount table is available only when its folder answers;
    // the fixture's mount points are not folders of this machine.
    auto answers = [](QChar letter) {
        return QFileInfo::exists(QFile::decodeName(win::CurrentDriveTable().value(letter.toUpper())));
    };
    QString expectedUp;
    for (const QChar letter : QStringLiteral("FGHSV"))
        if (answers(letter))
            expectedUp += letter;
    QString available, all;
    ReconnectMappedDrives(available, all);
    // Only F, G, H, S and V count as network drives; C, J, T, U and Z do not.
    EXPECT_EQ(all, QStringLiteral("FGHSV"));
    EXPECT_EQ(available, expectedUp);

    const struct {
        char letter;
        const char16_t *remote;
    } cases[] = {
        {'f', u"\\\\FileSrv\\Files"},
        {'G', u"\\\\filesrv\\files\\Deep\\Er\\sub"},
        {'H', u"\\\\nas\\export\\home\\user"},
        {'S', u"\\\\nas\\photos\\2024"},
        {'T', u""},
        {'U', u""},
        {'C', u""},
        {'Q', u""},
    };
    // Lower-case letters are accepted. A letter that is not on a network mount, or not in the
    // table at all like Q, returns false and sets the remote to an empty string, as starting from
    // "junk" shows.
    for (const auto &c : cases) {
        QString remote = QStringLiteral("junk");
        bool up = false;
        EXPECT_EQ(win::NetworkApi()->GetDriveRemoteName(QLatin1Char(c.letter), remote, up), *c.remote != 0)
            << c.letter;
        EXPECT_EQ(remote, QString::fromUtf16(c.remote)) << c.letter;
        // up can be true only for a mapped letter whose folder exists on this machine.
        EXPECT_EQ(up, *c.remote != 0 && answers(QLatin1Char(c.letter))) << c.letter;
    }
    // Posting must not fail when no status window is set.
    PostStatusMessage(QStringLiteral("nobody listens"), 0);
    // Restores the default drive table and host roots for later tests.
    win::ResetDriveTable();
    win::SetHostRoots(win::HostRoots());
}
