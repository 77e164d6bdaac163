#pragma once
// A fixture whose registry is a fresh copy of the small fixture prefix in a
// temporary folder of its own; afterwards the registry folder goes back to
// the default and no fault hook stays installed. Also the runs of Wine that
// the peer tests make: quiet, without a display and bounded in time.

#include "platform/RegistryApi.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <memory>

namespace registrytest {

class PrefixTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(testsupport::copyRegistryPrefix(m_dir.path()));
        reg::SetRegistryFolder(m_dir.path());
    }
    void TearDown() override
    {
        reg::SetFaultHook(nullptr);
        reg::SetRegistryFolder(QString());
    }

    testsupport::TempDir m_dir;
};

inline bool WineInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty(); }

// Runs a Wine program on a prefix and waits for the prefix's server to go
// away, so that the hives it wrote are complete and ours again afterwards.
// Output goes nowhere; a run that outlasts its time is killed with its server.
inline bool RunWine(const QString &prefix, const QStringList &args, int timeoutMs = 180000)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No downloads of the browser and runtime add-ons, no window, no menu
    // entries or file associations for the desktop.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    auto start = [&](QProcess &p, const QString &program, const QStringList &arguments) {
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(program, arguments);
    };
    QProcess wine;
    start(wine, QStringLiteral("wine"), args);
    const bool ok = wine.waitForFinished(timeoutMs) && wine.exitStatus() == QProcess::NormalExit;
    if (!ok) {
        wine.kill();
        wine.waitForFinished(5000);
    }
    QProcess server;
    start(server, QStringLiteral("wineserver"), {ok ? QStringLiteral("-w") : QStringLiteral("-k")});
    if (!server.waitForFinished(60000)) {
        QProcess killer;
        start(killer, QStringLiteral("wineserver"), {QStringLiteral("-k")});
        killer.waitForFinished(10000);
        server.waitForFinished(10000);
        return false;
    }
    return ok;
}

// A prefix made by wineboot, once per test process (about half a minute),
// removed at exit. Empty with the reason when there is none.
inline QString WineBootPrefix(QString *reason)
{
    static std::unique_ptr<QTemporaryDir> dir;
    static QString why;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!WineInstalled()) {
            why = QStringLiteral("wine is not installed");
        } else {
            dir = std::make_unique<QTemporaryDir>();
            const QString prefix = dir->path() + QStringLiteral("/prefix");
            if (!dir->isValid() || !RunWine(prefix, {QStringLiteral("wineboot"), QStringLiteral("-i")}) ||
                !QFile::exists(prefix + QStringLiteral("/system.reg"))) {
                why = QStringLiteral("wineboot could not make a prefix");
                dir.reset();
            }
        }
    }
    if (reason)
        *reason = why;
    return dir ? dir->path() + QStringLiteral("/prefix") : QString();
}

} // namespace registrytest
