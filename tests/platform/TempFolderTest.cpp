/*
 * Checks win::MakePrivateFolder and win::UserTempFolder against a real folder. SetUp maps drive C:
 * onto a fresh test folder, so Windows-style paths such as C:\a\b land inside it, and TearDown
 * clears that mapping again. Native builds the matching host path so that lstat can check the mode
 * bits each call left behind. The tests cover creating missing folders with mode 0700, refusing
 * folders that others could reach without altering them, and finding the per-user folder below
 * TMPDIR, including the error raised when that folder is too open.
 */
#include "platform/TempFolder.h"

#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drive C: over a temporary folder.
class TempFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a valid folder there is nothing to map C: to, so every test stops here.
        ASSERT_TRUE(f_dir.isValid());
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_dir.path())}});
    }
    // Resets the drive table so that no mapping leaks into tests that run later.
    void TearDown() override { win::ResetDriveTable(); }

    // Host path of a name relative to the test folder; for example, Native("a/b") gives the test
    // folder's path followed by /a/b.
    QByteArray Native(const char *p_szRel) const { return QFile::encodeName(f_dir.path()) + '/' + p_szRel; }
    static mode_t Mode(const QByteArray &p_Native)
    {
        struct stat st {};
        // lstat, not stat, so a symbolic link reports its own mode rather than its target's.
        EXPECT_EQ(::lstat(p_Native.constData(), &st), 0);
        // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits, so a
        // private folder compares equal to 0700.
        return st.st_mode & 07777;
    }

    testsupport::TempDir f_dir;
};

TEST_F(TempFolderTest, MissingFoldersAreCreatedPrivate)
{
    QString strReason;
    // The trailing backslash is accepted, and both a and its child b are missing and get created.
    EXPECT_EQ(win::MakePrivateFolder(QStringLiteral("C:\\a\\b\\"), strReason), win::ERROR_SUCCESS)
        << strReason.toStdString();
    EXPECT_EQ(Mode(Native("a")), 0700u);
    EXPECT_EQ(Mode(Native("a/b")), 0700u);
    // Once made, the same folder passes again.
    EXPECT_EQ(win::MakePrivateFolder(QStringLiteral("C:\\a\\b"), strReason), win::ERROR_SUCCESS);
}

TEST_F(TempFolderTest, FoldersOthersCouldReachAreRefusedAndLeftAsTheyAre)
{
    // Only root can chown a folder to another user, so the case that needs one runs only then.
    const bool bRoot = ::geteuid() == 0;
    struct Case
    {
        const char *name;
        std::function<void(const QByteArray &)> plant;
        uint32_t error;
        const char *reason;
        bool needsRoot;
    };
    const QByteArray target = Native("private");
    // The genuine private folder: the link case points at it, and the last check proves its mode
    // survived that case.
    ASSERT_EQ(::mkdir(target.constData(), 0700), 0);
    const Case cases[] = {
        {"wide", [](const QByteArray &p) { ::mkdir(p.constData(), 0755); ::chmod(p.constData(), 0755); },
         win::ERROR_ACCESS_DENIED, "mode 0755", false},
        {"link", [&](const QByteArray &p) { ASSERT_EQ(::symlink(target.constData(), p.constData()), 0); },
         win::ERROR_ACCESS_DENIED, "symbolic link", false},
        {"file", [](const QByteArray &p) { QFile f(QFile::decodeName(p)); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); },
         win::ERROR_DIRECTORY, "not a folder", false},
        {"foreign", [](const QByteArray &p) { ::mkdir(p.constData(), 0700); ASSERT_EQ(::chown(p.constData(), 65534, 65534), 0); },
         win::ERROR_ACCESS_DENIED, "another user", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !bRoot)
            continue; // only root can give a folder away
        const QByteArray native = Native(c.name);
        c.plant(native);
        struct stat before {};
        // The state before the call, so that afterwards the refused path can be shown to be
        // untouched.
        ASSERT_EQ(::lstat(native.constData(), &before), 0);
        QString strReason;
        // Each planted path sits directly under C: and carries its case's name.
        EXPECT_EQ(win::MakePrivateFolder(QStringLiteral("C:\\") + QLatin1String(c.name), strReason), c.error);
        EXPECT_TRUE(strReason.contains(QLatin1String(c.reason))) << strReason.toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(native.constData(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "a refused folder is not repaired";
        EXPECT_EQ(after.st_uid, before.st_uid);
    }
    // The link case must not have changed the folder the link points to.
    EXPECT_EQ(Mode(target), 0700u);
}

TEST_F(TempFolderTest, UserFolderBelowTheSystemTempAndItsErrors)
{
    // The system temp folder is TMPDIR; the user's folder is created in it.
    const QByteArray saved = qgetenv("TMPDIR");
    // TMPDIR now names the test folder, which C: already maps, so the user folder comes back as a
    // C: path.
    qputenv("TMPDIR", QFile::encodeName(f_dir.path()));
    const QString strFolder = win::UserTempFolder();
    // The folder's name ends in the effective user id.
    EXPECT_EQ(strFolder, QStringLiteral("C:\\quorvex-") + QString::number(::geteuid()));
    const QByteArray native = Native("quorvex-") + QByteArray::number(::geteuid());
    EXPECT_EQ(Mode(native), 0700u);

    ::chmod(native.constData(), 0777);
    try {
        win::UserTempFolder();
        // Reached only when the call returns instead of throwing ETempFolderError.
        ADD_FAILURE() << "a folder open to everyone was accepted";
    } catch (const ETempFolderError &e) {
        // The message names the folder together with both the mode found and the mode expected.
        EXPECT_EQ(e.Message(), QStringLiteral("The temporary folder \"%1\" cannot be used: other users have access "
                                              "to it (mode 0777, 0700 expected).")
                                   .arg(strFolder));
    }
    // Restores TMPDIR, or unsets it when it was unset, so later tests see the environment as it
    // was.
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}

} // namespace
