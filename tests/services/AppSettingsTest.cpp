/*
 * Tests the application settings services. The application's temporary folder is built from the
 * custom setting, or else from the system temporary folder, plus the sub-folder names, and is
 * mapped between Windows-style paths and native paths through a drive table. Its folders must be
 * owner-only. The tests also cover the master-password prompt loop and its hand-over to the main
 * thread, the disc-burner library version check, and startup and shutdown of the global state. All
 * of this state is process-wide, so SetUp and TearDown put the drive table, environment, warning
 * handler and installed objects back the same way around every test.
 */
#include "services/AppSettings.h"

#include "platform/DebugOutput.h"
#include "platform/PathMap.h"
#include "services/AESEncryption.h"
#include "common/FileNameUtilities.h"
#include "platform/PathUtils.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class AppSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Z: stands for the native root, so a native path such as /tmp/x is seen as Z:\tmp\x; a
        // test that adds C: replaces the whole table and must repeat Z: if it needs it.
        win::SetDriveTable({{QLatin1Char('Z'), "/"}});
        // Kept so a test may point TMPDIR at its own folder; isNull tells an unset variable from
        // an empty one when it is put back.
        f_savedTmpDir = qgetenv("TMPDIR");
    }
    void TearDown() override
    {
        // Shutdown releases the installed settings and globals, as StartupAndShutdown checks, so
        // no test sees what an earlier one installed.
        AppSettingsShutdown();
        SetWarningMessageProc({});
        win::ResetDriveTable();
        qunsetenv("QX_JOBS_ROOT");
        // The process's own temporary folder comes back.
        if (f_savedTmpDir.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", f_savedTmpDir);
    }

    QByteArray f_savedTmpDir;

    // Ownership passes to SetAppSettings; the returned pointer is only good until another object
    // is installed or shutdown runs.
    static TAppSettings *InstallSettings(const QString &p_strTempFolder)
    {
        auto pSettings = std::make_unique<TAppSettings>();
        pSettings->SetTempFolder(p_strTempFolder);
        TAppSettings *p = pSettings.get();
        SetAppSettings(std::move(pSettings));
        return p;
    }

    // An application object whose prompt answers from a script; each call
    // is recorded with the check value it was given.
    static TAppGlobals *InstallGlobals(const QByteArray &p_Digest, QStringList p_Answers, QStringList &v_Seen)
    {
        auto pGlobals = std::make_unique<TAppGlobals>();
        pGlobals->SetMasterPasswordDigest(p_Digest);
        // Shared so every copy of the prompt callback takes from one list; takeFirst hands out
        // each scripted answer once, in order.
        auto answers = std::make_shared<QStringList>(std::move(p_Answers));
        pGlobals->SetOnAskPassword([answers, &v_Seen](QString &v_strPassword, const QString &p_strCheck) {
            // RequestPassword must hand the prompt an empty string on every call, including
            // retries after a wrong answer.
            EXPECT_TRUE(v_strPassword.isEmpty());
            v_Seen << p_strCheck;
            // Running out of answers acts as the user cancelling the prompt.
            if (answers->isEmpty())
                return false;
            v_strPassword = answers->takeFirst();
            return true;
        });
        TAppGlobals *p = pGlobals.get();
        SetAppGlobals(std::move(pGlobals));
        return p;
    }

    // The stored check value of a password: 16 salt bytes and the digest of
    // the salt (as text) followed by the password.
    static QByteArray CheckValue(const QString &p_strPassword)
    {
        const QByteArray salt("0123456789abcdef");
        // The 16 salt bytes are read as 8 UTF-16 units, so the digest covers the salt as text
        // followed by the password, and the 16 raw bytes lead the stored value.
        const QString strSalt(reinterpret_cast<const QChar *>(salt.constData()), 8);
        return salt + PasswordDigest(strSalt + p_strPassword);
    }
};

// The mode bits of a native folder.
mode_t FolderMode(const QString &p_strNative)
{
    struct stat st {};
    // lstat does not follow a symbolic link, so the mode checked is that of the folder entry
    // itself.
    EXPECT_EQ(::lstat(QFile::encodeName(p_strNative).constData(), &st), 0) << p_strNative.toStdString();
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits.
    return st.st_mode & 07777;
}

TEST_F(AppSettingsTest, AppTempFolder)
{
    testsupport::TempDir data;
    ASSERT_TRUE(data.isValid());
    // C: maps to the test's temporary folder, so C:\Data\Jobs is data.path()/Data/Jobs on disk.
    win::SetDriveTable({{QLatin1Char('Z'), "/"}, {QLatin1Char('C'), QFile::encodeName(data.path())}});
    qputenv("QX_JOBS_ROOT", "C:\\Data");
    // The custom folder holds an environment reference that is expanded before use:
    // %QX_JOBS_ROOT%\Jobs becomes C:\Data\Jobs.
    InstallSettings(QStringLiteral("%QX_JOBS_ROOT%\\Jobs"));
    SetAppSubFolderNames(QStringLiteral("A"), QStringLiteral("B"));
    // AppTempFolderPath only computes the name; GetAppTempFolder, called next, is what creates the
    // folders.
    EXPECT_EQ(AppTempFolderPath(), QStringLiteral("C:\\Data\\Jobs\\A\\B\\"));
    EXPECT_FALSE(QFile::exists(data.path() + QStringLiteral("/Data"))) << "the path alone creates nothing";
    EXPECT_EQ(GetAppTempFolder(), QStringLiteral("C:\\Data\\Jobs\\A\\B\\"));
    // Every level that GetAppTempFolder creates gets mode 0700, not only the last one.
    for (const char *rel : {"/Data/Jobs", "/Data/Jobs/A", "/Data/Jobs/A/B"})
        EXPECT_EQ(FolderMode(data.path() + QLatin1String(rel)), 0700u) << rel;

    SetAppSubFolderNames(QString(), QStringLiteral("B"));
    EXPECT_EQ(GetAppTempFolder(), QStringLiteral("C:\\Data\\Jobs\\B\\")) << "an unset name adds no empty part";

    // Without a custom folder: the user's own folder below the system one.
    testsupport::TempDir tmp;
    ASSERT_TRUE(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // The expected system folder is the canonical form of TMPDIR in Windows form, for example
    // /tmp/abc gives Z:\tmp\abc, with no trailing delimiter.
    const QString strTemp = QStringLiteral("Z:") + QDir(tmp.path()).canonicalPath().replace(u'/', u'\\');
    // The per-user folder name is a fixed prefix plus the effective user id, so users sharing one
    // system folder get separate folders.
    const QString strUser = QStringLiteral("quorvex-") + QString::number(::geteuid());
    InstallSettings(QString());
    SetAppSubFolderNames(QString(), QString());
    EXPECT_EQ(GetSystemTempFolder(), strTemp);
    EXPECT_EQ(GetAppTempFolder(), strTemp + QLatin1Char('\\') + strUser + QLatin1Char('\\'));
    EXPECT_EQ(FolderMode(tmp.path() + QLatin1Char('/') + strUser), 0700u);
    // With no settings object the path falls back to the system folder exactly as an empty custom
    // setting does.
    SetAppSettings(nullptr);
    EXPECT_EQ(GetAppTempFolder(), strTemp + QLatin1Char('\\') + strUser + QLatin1Char('\\'))
        << "no settings object: system temp";
}

TEST_F(AppSettingsTest, AppTempFolderThatOthersCouldReachIsRefused)
{
    testsupport::TempDir data;
    ASSERT_TRUE(data.isValid());
    win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(data.path())}});
    // The mode is set by chmod after mkdir because mkdir's mode is reduced by the process umask
    // and could never give 0777.
    ASSERT_EQ(::mkdir(QFile::encodeName(data.path() + QStringLiteral("/Shared")).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(data.path() + QStringLiteral("/Shared")).constData(), 0777), 0);
    InstallSettings(QStringLiteral("C:\\Shared"));
    SetAppSubFolderNames(QStringLiteral("A"), QString());
    try {
        // The check runs before anything is created: a reachable base raises ETempFolderError
        // naming the Windows path, the mode found and the mode expected.
        GetAppTempFolder();
        ADD_FAILURE() << "a folder open to everyone was used";
    } catch (const ETempFolderError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The temporary folder \"C:\\Shared\" cannot be used: other users have "
                                              "access to it (mode 0777, 0700 expected)."));
    }
    EXPECT_FALSE(QFile::exists(data.path() + QStringLiteral("/Shared/A"))) << "nothing is made below it";
    EXPECT_EQ(FolderMode(data.path() + QStringLiteral("/Shared")), 0777u) << "nor is it repaired";
}

TEST_F(AppSettingsTest, StartUpNamesTheTempFolderInTempAndTmp)
{
    testsupport::TempDir tmp;
    ASSERT_TRUE(tmp.isValid());
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QByteArray savedTemp = qgetenv("TEMP");
    const QByteArray savedTmp = qgetenv("TMP");
    qunsetenv("TEMP");
    qunsetenv("TMP");
    // This call also creates the per-user folder under TMPDIR that the later chmod relies on; the
    // expected value drops the trailing delimiter because the variables hold no trailing one.
    const QString strFolder = win::ExcludeTrailingPathDelimiter(GetAppTempFolder());

    // With TEMP and TMP unset, startup points both at the application folder, and later %TEMP%
    // references expand to it.
    TempEnvironmentStartup();
    EXPECT_EQ(qEnvironmentVariable("TEMP"), strFolder);
    EXPECT_EQ(qEnvironmentVariable("TMP"), strFolder);
    EXPECT_EQ(ExpandEnvironmentPath(QStringLiteral("%TEMP%\\Jobs")), strFolder + QStringLiteral("\\Jobs"));

    // A value the user set stays.
    qputenv("TMP", "C:\\Mine");
    qunsetenv("TEMP");
    // Each variable is judged on its own: TMP keeps the user's value while the unset TEMP is still
    // filled in.
    TempEnvironmentStartup();
    EXPECT_EQ(qEnvironmentVariable("TMP"), QStringLiteral("C:\\Mine"));
    EXPECT_EQ(qEnvironmentVariable("TEMP"), strFolder);

    // A folder that cannot be used leaves them unset and says why.
    qunsetenv("TEMP");
    qunsetenv("TMP");
    const QString strUser = tmp.path() + QStringLiteral("/quorvex-") + QString::number(::geteuid());
    // Opening the per-user folder to others makes it unusable; startup then sets neither variable
    // and reports one warning that names the mode found.
    ASSERT_EQ(::chmod(QFile::encodeName(strUser).constData(), 0755), 0);
    QStringList warnings;
    SetWarningMessageProc([&warnings](const QString &p_strText) { warnings << p_strText; });
    TempEnvironmentStartup();
    EXPECT_FALSE(qEnvironmentVariableIsSet("TEMP"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("TMP"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("mode 0755"))) << warnings[0].toStdString();

    // The fixture restores only TMPDIR, so TEMP and TMP are put back here.
    for (const auto &[name, value] : {std::pair{"TEMP", savedTemp}, std::pair{"TMP", savedTmp}}) {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
}

TEST_F(AppSettingsTest, SystemTempFolderLongerThanTheLimitIsNone)
{
    testsupport::TempDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString strBase = QDir(tmp.path()).canonicalPath();
    // A folder whose Windows form with its delimiter takes 260 characters,
    // and one a character longer.
    // Names of at most 200 characters, whatever the length of the base.
    const auto folderOfLength = [&](qsizetype p_nWindowsLength) {
        // The target is the Windows length minus the two drive characters; for 260 the native path
        // holds 258 characters.
        const qsizetype nNative = p_nWindowsLength - 2; // "Z:" stands before the native path
        QString strPath = strBase;
        for (char16_t c = u'a'; strPath.size() < nNative; ++c) {
            const qsizetype nRoom = nNative - strPath.size() - 1;
            // Never leave room for a "/" alone.
            const qsizetype nName = nRoom - std::min<qsizetype>(nRoom, 200) == 1 ? 199 : std::min<qsizetype>(nRoom, 200);
            strPath += QLatin1Char('/') + QString(nName, c);
        }
        EXPECT_EQ(strPath.size(), nNative);
        EXPECT_TRUE(QDir().mkpath(strPath));
        return strPath;
    };
    qputenv("TMPDIR", QFile::encodeName(folderOfLength(259)));
    // 259 characters plus the delimiter makes 260 and is still accepted.
    EXPECT_EQ(GetSystemTempFolder().size(), 259);
    const QString strLong = folderOfLength(260);
    qputenv("TMPDIR", QFile::encodeName(strLong));
    // One character more and the system folder counts as none, so an empty string comes back.
    EXPECT_EQ(GetSystemTempFolder(), QString());
    // The application's folder still has a place: the long path form
    // reaches it, where a lone delimiter would have named the root.
    EXPECT_EQ(GetAppTempFolder(), win::NativeToWindowsPath(strLong) + QStringLiteral("\\quorvex-") +
                                      QString::number(::geteuid()) + QLatin1Char('\\'));
}

TEST_F(AppSettingsTest, RequestPasswordWithoutPrompt)
{
    bool bFailed = false;
    QString strPassword = QStringLiteral("stale");
    // With no globals object the call fails and clears the stale value it was given.
    RequestPassword(nullptr, bFailed, strPassword);
    EXPECT_TRUE(bFailed);
    EXPECT_EQ(strPassword, QString());

    TAppGlobals globals;
    // Globals with neither a prompt nor a cached password also fail.
    RequestPassword(&globals, bFailed, strPassword);
    EXPECT_TRUE(bFailed);

    globals.SetMasterPassword(QStringLiteral("cached"));
    RequestPassword(&globals, bFailed, strPassword);
    EXPECT_FALSE(bFailed);
    EXPECT_EQ(strPassword, QStringLiteral("cached"));
}

TEST_F(AppSettingsTest, CachedPasswordSkipsThePrompt)
{
    QStringList seen;
    TAppGlobals *pGlobals = InstallGlobals(QByteArray(), {QStringLiteral("other")}, seen);
    pGlobals->SetMasterPassword(QStringLiteral("cached"));
    bool bFailed = true;
    QString strPassword;
    RequestPassword(pGlobals, bFailed, strPassword);
    EXPECT_FALSE(bFailed);
    EXPECT_EQ(strPassword, QStringLiteral("cached"));
    // The cached password is returned without calling the prompt, even though an answer was
    // scripted.
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(AppSettingsTest, PromptLoop)
{
    const QByteArray check = CheckValue(QStringLiteral("s\u00E9cret"));
    const struct {
        const char *szName;
        QByteArray digest;
        QStringList answers;
        QString strExpected;
        int nPrompts;
    } cases[] = {
        {"empty check value takes the first answer", {}, {QString(), QStringLiteral("x")}, QString(), 1},
        {"wrong answers then the right one", check,
         {QStringLiteral("a"), QStringLiteral("secret"), QStringLiteral("s\u00E9cret")}, QStringLiteral("s\u00E9cret"), 3},
        {"three wrong answers, then the user gives up", check,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, QString(), 4},
    };
    for (const auto &c : cases) {
        QStringList seen;
        TAppGlobals *pGlobals = InstallGlobals(c.digest, c.answers, seen);
        // RequestPassword reports bFailed as false in every case below despite this flag,
        // cancellation included.
        pGlobals->SetPasswordFailed(true); // as a host's prompt may leave it
        bool bFailed = false;
        QString strPassword;
        RequestPassword(pGlobals, bFailed, strPassword);
        EXPECT_EQ(strPassword, c.strExpected) << c.szName;
        // The accepted answer, or an empty one on cancel, is also cached in the globals.
        EXPECT_EQ(pGlobals->MasterPassword(), c.strExpected) << c.szName;
        EXPECT_FALSE(bFailed) << c.szName;
        EXPECT_EQ(seen.size(), c.nPrompts) << c.szName;
        // Every retry is given the same check value as the first prompt.
        for (const QString &strCheck : seen)
            EXPECT_EQ(strCheck, seen.first()) << "the same check value each time";
        if (!c.digest.isEmpty()) {
            EXPECT_TRUE(seen.first().startsWith(QStringLiteral("%3130%3332"))) << seen.first().toStdString();
        }
    }
}

TEST_F(AppSettingsTest, WorkerThreadWaitsForThePromptOnTheMainThread)
{
    QStringList seen;
    TAppGlobals *pGlobals = InstallGlobals(QByteArray(), {QStringLiteral("pw")}, seen);
    QThread *pPromptThread = nullptr;
    const TAskPasswordProc inner = pGlobals->OnAskPassword();
    pGlobals->SetOnAskPassword([&](QString &v_strPassword, const QString &p_strCheck) {
        // Records where the prompt actually runs; the worker thread itself must never run it.
        pPromptThread = QThread::currentThread();
        return inner(v_strPassword, p_strCheck);
    });

    std::atomic<bool> bDone{false};
    QString strPassword;
    bool bFailed = true;
    std::thread worker([&] {
        RequestPassword(pGlobals, bFailed, strPassword);
        bDone = true;
    });
    QElapsedTimer timer;
    timer.start();
    // The worker blocks until the main thread runs the queued prompt, so events are pumped here;
    // the 10-second bound keeps a failed hand-over from hanging the test.
    while (!bDone && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(pPromptThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(strPassword, QStringLiteral("pw"));
    EXPECT_FALSE(bFailed);
}

// Backup threads that need the master password at the same time: the user
// is asked once, and every thread gets the accepted password. The prompt
// pumps events while it is open, as a modal dialog does.
TEST_F(AppSettingsTest, ThreadsAskingAtOnceShareOnePrompt)
{
    const QByteArray check = CheckValue(QStringLiteral("master"));
    QStringList seen;
    TAppGlobals *pGlobals = InstallGlobals(check, {QStringLiteral("wrong"), QStringLiteral("master")}, seen);
    const TAskPasswordProc inner = pGlobals->OnAskPassword();
    pGlobals->SetOnAskPassword([&](QString &v_strPassword, const QString &p_strCheck) {
        // Pumping events inside the prompt lets the other threads' requests arrive while it is
        // open; they must join this prompt rather than start new ones.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        return inner(v_strPassword, p_strCheck);
    });

    constexpr int kThreads = 6;
    std::atomic<int> nFinished{0};
    std::atomic<int> nWrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            bool bFailed = true;
            QString strPassword;
            RequestPassword(pGlobals, bFailed, strPassword);
            // A thread counts as wrong if it failed or received any password other than the
            // accepted one.
            if (bFailed || strPassword != QLatin1String("master"))
                ++nWrong;
            ++nFinished;
        });
    QElapsedTimer timer;
    timer.start();
    while (nFinished < kThreads && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(nWrong, 0);
    // Six threads asked, yet the prompt ran twice in all: once for the wrong answer and once for
    // the right one.
    EXPECT_EQ(seen.size(), 2) << "one wrong answer, then the right one, for all threads";
    EXPECT_EQ(pGlobals->MasterPassword(), QStringLiteral("master"));
}

// The hand-over to the main thread: what the call raises reaches the thread
// that waits, and a call the main thread drops unrun (as it does when it
// shuts down) ends the wait instead of leaving the thread waiting for ever.
TEST_F(AppSettingsTest, MainThreadCallsRaiseInTheCallerAndEndWhenDropped)
{
    std::atomic<int> nOutcome{0};
    std::thread raiser([&] {
        try {
            RunOnMainThreadAndWait([] { throw Exception(QStringLiteral("from main")); });
        } catch (const Exception &e) {
            // 1 means the exception thrown on the main thread reached this thread with its message
            // intact, -1 a different message, and 0 that nothing was caught in time.
            nOutcome = e.Message() == QLatin1String("from main") ? 1 : -1;
        }
    });
    QElapsedTimer timer;
    timer.start();
    while (nOutcome == 0 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    raiser.join();
    EXPECT_EQ(nOutcome, 1);

    std::atomic<bool> bDone{false};
    // Starts as true so that a false result can only come from RunOnMainThreadAndWait.
    bool bRan = true;
    bool bCalled = false;
    std::thread dropped([&] {
        bRan = RunOnMainThreadAndWait([&] { bCalled = true; });
        bDone = true;
    });
    timer.restart();
    while (!bDone && timer.elapsed() < 10000)
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    dropped.join();
    EXPECT_FALSE(bRan);
    EXPECT_FALSE(bCalled);
}

TEST_F(AppSettingsTest, DiscBurnerVersionCheck)
{
    QStringList debug, warnings;
    win::SetDebugOutputSink([&](const QString &p_strText) { debug << p_strText; });
    SetWarningMessageProc([&](const QString &p_strText) { warnings << p_strText; });

    // A matching version gives the plain version text and no warning.
    CheckStarBurnVersion(0x20160923);
    const QString strOk = QStringLiteral("StarBurn : StarBurn.dll version : 0x20160923");
    EXPECT_EQ(StarBurnVersionText(), strOk);
    EXPECT_TRUE(warnings.isEmpty());

    // A mismatch produces the invalid-version text naming both values and sends it once as a
    // warning.
    CheckStarBurnVersion(0x20160924);
    const QString strBad =
        QStringLiteral("StarBurn : Invalid StarBurn.dll version : 0x20160924. Expected : 0x20160923");
    EXPECT_EQ(StarBurnVersionText(), strBad);
    EXPECT_EQ(warnings, QStringList({strBad}));
    CheckStarBurnVersion(0xABC);
    EXPECT_EQ(StarBurnVersionText(),
              QStringLiteral("StarBurn : Invalid StarBurn.dll version : 0x00000ABC. Expected : 0x20160923"));
    // The sink is detached before the check so nothing further lands in the local list.
    win::SetDebugOutputSink({});
    EXPECT_EQ(debug.mid(0, 2), QStringList({strOk, strBad}));
}

TEST_F(AppSettingsTest, StartupAndShutdown)
{
    QStringList warnings;
    SetWarningMessageProc([&](const QString &p_strText) { warnings << p_strText; });
    // Before startup no extension list exists.
    EXPECT_EQ(TextFileExtensions(), nullptr);
    AppSettingsStartup();
    EXPECT_TRUE(warnings.isEmpty()) << "the built-in library answers its expected version";
    EXPECT_EQ(StarBurnVersionText(), QStringLiteral("StarBurn : StarBurn.dll version : 0x20160923"));
    ASSERT_NE(TextFileExtensions(), nullptr);
    // Startup loads a fixed list of 96 extensions in this order, which the first, last and index
    // checks pin down.
    EXPECT_EQ(TextFileExtensions()->size(), 96);
    EXPECT_EQ(TextFileExtensions()->first(), QStringLiteral(".ajx"));
    EXPECT_EQ(TextFileExtensions()->indexOf(QStringLiteral(".htaccess")), 29);
    EXPECT_EQ(TextFileExtensions()->last(), QStringLiteral(".xhtml"));

    InstallSettings(QStringLiteral("C:\\T"));
    SetAppGlobals(std::make_unique<TAppGlobals>());
    // Shutdown clears the installed settings and globals, the extension list and the version text.
    AppSettingsShutdown();
    EXPECT_EQ(GetAppSettings(), nullptr);
    EXPECT_EQ(GetAppGlobals(), nullptr);
    EXPECT_EQ(TextFileExtensions(), nullptr);
    EXPECT_EQ(StarBurnVersionText(), QString());
}

} // namespace
