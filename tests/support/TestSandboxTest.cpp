/*
 * Checks the test sandbox from inside a test process. Every sandbox variable must point to a
 * private folder inside one 'quorvex-test-' folder, and Qt must take its home, temporary, config
 * and runtime paths from them. A disabled test is run again as a child process of this test
 * binary. It leaves awkward files behind and ends normally, by an exit code or by a signal. The
 * parent then checks that the child's sandbox is gone and that a file outside it, reached through
 * a symbolic link, is untouched.
 */
#include "support/TestSandbox.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Sandbox()
{
    // The sandbox folder is the parent of HOME, since every sandbox variable sits one level below
    // it.
    return QFileInfo(qEnvironmentVariable("HOME")).path();
}

} // namespace

TEST(TestSandbox, EnvironmentPointsIntoOnePrivateFolder)
{
    const QString sandbox = Sandbox();
    EXPECT_TRUE(QFileInfo(sandbox).fileName().startsWith(QLatin1String("quorvex-test-"))) << sandbox.toStdString();
    for (const char *name : testsupport::kSandboxVariables) {
        const QString value = qEnvironmentVariable(name);
        EXPECT_EQ(QFileInfo(value).path(), sandbox) << name;
        struct stat st {};
        // lstat keeps a symbolic link from passing for a folder; each entry must be a folder with
        // mode exactly 0700, owned by the effective user.
        ASSERT_EQ(::lstat(QFile::encodeName(value).constData(), &st), 0) << name;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << name;
        EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    }
    // What Qt and the programs the tests start make of it.
    EXPECT_EQ(QDir::homePath(), qEnvironmentVariable("HOME"));
    EXPECT_EQ(QDir::tempPath(), qEnvironmentVariable("TMPDIR"));
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
              qEnvironmentVariable("XDG_CONFIG_HOME"));
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
              qEnvironmentVariable("XDG_RUNTIME_DIR"));
    // The Wine override is appended to any existing list with ';', so only its presence in the
    // list is checked.
    EXPECT_TRUE(qEnvironmentVariable("WINEDLLOVERRIDES").split(QLatin1Char(';')).contains(QLatin1String("winemenubuilder.exe=d")));
}

// Run by the test below in a process of its own: leaves files behind in
// its sandbox, among them a read-only folder and a link to a file outside,
// and ends as QUORVEX_SANDBOX_END says.
TEST(TestSandbox, DISABLED_Child)
{
    // The sandbox path is printed first so the parent can find it even when the test ends by a
    // signal; fflush is needed because raise and _exit do not flush stdio buffers.
    std::printf("sandbox=%s\n", QFile::encodeName(Sandbox()).constData());
    std::fflush(stdout);
    const QString home = qEnvironmentVariable("HOME");
    ASSERT_TRUE(QDir(home).mkpath(QStringLiteral(".config/deep/er")));
    testsupport::writeFile(home + QStringLiteral("/.config/deep/er/f"), "x");
    // Mode 0500 takes write permission away, so the sandbox removal must open the folder up before
    // it can delete 'er' and its file.
    ASSERT_EQ(::chmod(QFile::encodeName(home + QStringLiteral("/.config/deep")).constData(), 0500), 0);
    // The link points outside the sandbox, so removal must delete the link itself without
    // following it.
    ASSERT_TRUE(QFile::link(qEnvironmentVariable("QUORVEX_SANDBOX_OUTSIDE"), home + QStringLiteral("/outside")));
    // The temporary folder here is the child's own sandbox tmp, so this file must go with the
    // sandbox.
    testsupport::writeFile(QDir::tempPath() + QStringLiteral("/wine-abcdef"), "y");
    const QByteArray end = qgetenv("QUORVEX_SANDBOX_END");
    if (end == "signal")
        std::raise(SIGTERM);
    if (end == "exit")
        ::_exit(3);
}

TEST(TestSandbox, TheSandboxGoesAwayHoweverTheProcessEnds)
{
    // The outside file lives in this process's temporary folder, which belongs to this process's
    // own sandbox, not the child's.
    const QString outside = QDir::tempPath() + QStringLiteral("/outside");
    testsupport::writeFile(outside, "keep");
    // Each row is one way the child ends and what the parent must report. A child ended by a
    // signal ends its parent by the same signal, which QProcess sees as a crash with the signal
    // number as exit code.
    const struct {
        const char *end;
        QProcess::ExitStatus status;
        int code;
    } rows[] = {
        {"pass", QProcess::NormalExit, 0},
        {"exit", QProcess::NormalExit, 3},
        {"signal", QProcess::CrashExit, SIGTERM},
    };
    for (const auto &row : rows) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEX_SANDBOX_END"), QString::fromLatin1(row.end));
        env.insert(QStringLiteral("QUORVEX_SANDBOX_OUTSIDE"), outside);
        child.setProcessEnvironment(env);
        // The child runs this same binary with only the disabled test selected, so it builds a
        // fresh sandbox of its own below the temporary folder it inherits.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=TestSandbox.DISABLED_Child")});
        ASSERT_TRUE(child.waitForFinished(60000)) << row.end;
        EXPECT_EQ(child.exitStatus(), row.status) << row.end;
        EXPECT_EQ(child.exitCode(), row.code) << row.end;
        QString sandbox;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("sandbox="))
                sandbox = QFile::decodeName(line.mid(8));
        ASSERT_FALSE(sandbox.isEmpty()) << row.end;
        // The child's sandbox must lie below this process's temporary folder, proving it took
        // TMPDIR from the environment.
        EXPECT_TRUE(sandbox.startsWith(QDir::tempPath() + QLatin1Char('/'))) << row.end;
        // The sandbox must be gone however the child ended, and the linked file must still hold
        // 'keep'.
        EXPECT_FALSE(QFileInfo::exists(sandbox)) << row.end << " left " << sandbox.toStdString();
        EXPECT_EQ(testsupport::readFile(outside), QByteArray("keep")) << row.end;
    }
}
