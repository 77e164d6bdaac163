// The ".reg" text against the other program that reads and writes it: a
// committed file in that program's export form round-trips byte for byte,
// and, when Wine is installed, its regedit reads what we write and we read
// what it writes. The Wine cases skip when wine is absent and are bounded
// in time.
#include "common/CvRegistry.h"
#include "platform/PathMap.h"
#include "platform/RegistryApi.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

using namespace win;
using testsupport::fixture;
using testsupport::readFile;

namespace {

using ValueMap = std::map<QString, std::pair<uint32_t, QByteArray>>; // "key\name" -> (type, data)

// Every value below a key, keyed by upper-cased path and name.
void Collect(HKEY root, const QString &path, ValueMap &out)
{
    HKEY h = 0;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, &h) != ERROR_SUCCESS)
        return;
    QString name;
    uint32_t type = 0;
    QByteArray data;
    for (uint32_t i = 0; RegEnumValue(h, i, &name, nullptr, &type, &data, nullptr) == ERROR_SUCCESS; ++i)
        out[(path + QLatin1Char('\\') + name).toUpper()] = {type, data};
    QStringList subs;
    for (uint32_t i = 0; RegEnumKeyEx(h, i, &name, nullptr) == ERROR_SUCCESS; ++i)
        subs << name;
    RegCloseKey(h);
    for (const QString &s : subs)
        Collect(root, path + QLatin1Char('\\') + s, out);
}

class PeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char *name : {"system.reg", "user.reg", "userdef.reg"})
            ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("registry/prefix/") + QLatin1String(name)),
                                    m_dir.path() + QLatin1Char('/') + QLatin1String(name)));
        reg::SetRegistryFolder(m_dir.path());
    }
    void TearDown() override { reg::SetRegistryFolder(QString()); }

    QTemporaryDir m_dir;
};

// Runs wine on the temporary prefix and waits for its server to go away, so
// that the hives are ours again afterwards.
bool RunWine(const QString &prefix, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    QProcess wine;
    wine.setProcessEnvironment(env);
    wine.start(QStringLiteral("wine"), args);
    const bool ok = wine.waitForFinished(120000) && wine.exitStatus() == QProcess::NormalExit;
    if (!ok)
        wine.kill();
    QProcess server;
    server.setProcessEnvironment(env);
    server.start(QStringLiteral("wineserver"), {QStringLiteral("-w")});
    server.waitForFinished(60000);
    return ok;
}

QString WineName(const QString &native) { return QStringLiteral("Z:") + QString(native).replace(QLatin1Char('/'), QLatin1Char('\\')); }

} // namespace

TEST_F(PeerTest, ExportFormOfTheOtherProgramRoundTrips)
{
    const QByteArray expected = readFile(fixture(QStringLiteral("registry/regedit-export.reg")));
    TCvRegistry r;
    r.ImportRegFile(NativeToWindowsPath(fixture(QStringLiteral("registry/regedit-export.reg"))));
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(QStringLiteral("\\Software\\Peer"), false));
    const QString out = m_dir.path() + QStringLiteral("/again.reg");
    r.ExportKey(NativeToWindowsPath(out), 0, false, nullptr, nullptr);
    EXPECT_EQ(readFile(out), expected);
}

TEST_F(PeerTest, WineRegeditAgreesBothWays)
{
    if (QStandardPaths::findExecutable(QStringLiteral("wine")).isEmpty())
        GTEST_SKIP() << "wine is not installed";
    // Our export, imported by regedit into the prefix, then read back from
    // the hive regedit's server wrote.
    TCvRegistry r;
    r.ImportRegFile(NativeToWindowsPath(fixture(QStringLiteral("registry/regedit-export.reg"))));
    ValueMap ours;
    Collect(HKEY_CURRENT_USER, QStringLiteral("Software\\Peer"), ours);
    r.SetRoot(HKEY_CURRENT_USER, QString());
    ASSERT_TRUE(r.OpenKey(QStringLiteral("\\Software\\Peer"), false));
    const QString exported = m_dir.path() + QStringLiteral("/ours.reg");
    r.ExportKey(NativeToWindowsPath(exported), 0, false, nullptr, nullptr);
    ASSERT_TRUE(r.DeleteKey(QStringLiteral("\\Software\\Peer")));
    ASSERT_EQ(reg::FlushAll(), ERROR_SUCCESS);
    reg::SetRegistryFolder(QString());
    ASSERT_TRUE(RunWine(m_dir.path(), {QStringLiteral("regedit"), QStringLiteral("/S"), WineName(exported)}));
    reg::SetRegistryFolder(m_dir.path());
    ValueMap theirs;
    Collect(HKEY_CURRENT_USER, QStringLiteral("Software\\Peer"), theirs);
    EXPECT_EQ(theirs, ours);

    // regedit's export of the fixture's key, read by our import.
    const QString wineOut = m_dir.path() + QStringLiteral("/theirs.reg");
    ValueMap original;
    Collect(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Quorvex\\Test"), original);
    reg::SetRegistryFolder(QString());
    ASSERT_TRUE(RunWine(m_dir.path(), {QStringLiteral("regedit"), QStringLiteral("/E"), WineName(wineOut),
                                       QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Quorvex\\Test")}));
    reg::SetRegistryFolder(m_dir.path());
    TCvRegistry del;
    del.SetRoot(HKEY_LOCAL_MACHINE, QString());
    ASSERT_TRUE(del.DeleteKey(QStringLiteral("\\Software\\Quorvex\\Test")));
    TCvRegistry imp;
    imp.ImportRegFile(NativeToWindowsPath(wineOut));
    ValueMap back;
    Collect(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Quorvex\\Test"), back);
    // The common subset: values whose text form both programs share.
    for (const auto &[name, value] : original) {
        if (value.first == REG_SZ && value.second.contains(QByteArray("\n\0", 2)))
            continue; // line breaks in texts: each program has its own form
        EXPECT_EQ(back[name], value) << name.toStdString();
    }
}
