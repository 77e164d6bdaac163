/*
 * Tests shell helpers on Windows-style paths that map onto a temporary folder. It covers
 * CheckOrCreateFolder's questions and warnings, BrowseForFolder driven through scripted
 * TFolderPickerDialog runs, long start paths, and TDriveFolderModel listing files. The fixture
 * maps drive C to the folder and turns the task dialog on, and TearDown resets both for later
 * tests.
 */
#include "ui/ShellTools.h"
#include "UiTestSupport.h"

#include "platform/PathMap.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace msgbox;
using uitest::BoxSnapshot;
using uitest::pickFolder;

namespace {

// Drive C: is a temporary folder holding Data\Sub and the file f.txt.
class ShellToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f_dir.isValid());
        QDir(f_dir.path()).mkpath(QStringLiteral("Data/Sub"));
        testsupport::writeFile(f_dir.filePath(QStringLiteral("f.txt")), "x");
        // With C mapped to the temporary folder, C:\Data resolves to its Data subfolder.
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_dir.path())}});
        // Set on so that warnings carry both an instruction and an informative message. TearDown
        // passes nullopt to go back to the default.
        SetTaskDialogAvailable(true);
    }
    void TearDown() override
    {
        win::ResetDriveTable();
        SetTaskDialogAvailable(std::nullopt);
    }
    QString native(const QString &p_rel) const { return f_dir.filePath(p_rel); }

    testsupport::TempDir f_dir;
};

} // namespace

TEST_F(ShellToolsTest, CheckOrCreateFolder)
{
    struct Case
    {
        QString path;
        QString role;
        int answer; // 0: no question expected
        bool result;
        QString question;
        QString warning; // instruction and message of the warning, or empty
        bool exists;
    };
    // The role begins the question, capitalised for "destination" and "backup" but left as given
    // for "étape". C:\f.txt\sub is answered yes, creation fails because f.txt is a file, the
    // warning follows, and no folder exists.
    const QList<Case> cases = {
        {QStringLiteral("C:\\Data"), QStringLiteral("destination"), 0, true, {}, {}, true},
        {QStringLiteral("C:\\f.txt"), QStringLiteral("destination"), 0, false, {},
         QStringLiteral("Destination that you introduced is a file name.| 'C:\\f.txt'\nChoose another destination dir."),
         false},
        {QStringLiteral("C:\\New"), QStringLiteral("destination"), IDYES, true,
         QStringLiteral("Destination folder: 'C:\\New' does not exist. \nDo you want to create it?"), {}, true},
        {QStringLiteral("C:\\Data\\a\\b"), QStringLiteral("backup"), IDNO, false,
         QStringLiteral("Backup folder: 'C:\\Data\\a\\b' does not exist. \nDo you want to create it?"), {}, false},
        {QStringLiteral("C:\\Data\\c"), QStringLiteral("\u00e9tape"), IDNO, false,
         QStringLiteral("\u00e9tape folder: 'C:\\Data\\c' does not exist. \nDo you want to create it?"), {}, false},
        {QStringLiteral("C:\\f.txt\\sub"), QStringLiteral("destination"), IDYES, false,
         QStringLiteral("Destination folder: 'C:\\f.txt\\sub' does not exist. \nDo you want to create it?"),
         QStringLiteral("Create folder failed|'C:\\f.txt\\sub'\nTry to give another path as destination."), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        BoxSnapshot question, warning;
        ui::ModalScript script;
        // The question is queued before the warning, in the order the function shows them.
        if (c.answer)
            script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&question, c.answer));
        if (!c.warning.isEmpty())
            script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&warning));
        EXPECT_EQ(CheckOrCreateFolder(c.path, c.role), c.result);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(';').toStdString();
        if (c.answer) {
            EXPECT_EQ(question.text, c.question);
            EXPECT_EQ(question.icon, QMessageBox::Question);
            // The question offers exactly the yes and no buttons, in that order.
            EXPECT_EQ(question.ids, (QList<int>{IDYES, IDNO}));
        }
        if (!c.warning.isEmpty()) {
            EXPECT_EQ(warning.text + QLatin1Char('|') + warning.informative, c.warning);
            EXPECT_EQ(warning.icon, QMessageBox::Warning);
        }
        // Drops the leading "C:\" and turns backslashes into slashes. For example, C:\Data\a\b
        // becomes Data/a/b under the temporary folder.
        QString rel = c.path.mid(3);
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
        EXPECT_EQ(QFileInfo(native(rel)).isDir(), c.exists);
    }
}

TEST_F(ShellToolsTest, BrowseForFolderReturnsTheScriptedSelection)
{
    // The five calls below use the queued pickers in order. A pick of Sub records the start path
    // C:\Data. A cancel returns false and leaves path alone. Typing Sub in C:\Data gives Sub.
    // Typing Nothing gives C:\Data. Typing ..\f.txt from a lower-case c:\data still gives C:\Data,
    // because files are not listed.
    QString path = QStringLiteral("C:\\Data");
    QString start;
    ui::ModalScript script;
    script.Expect(QStringLiteral("TFolderPickerDialog"), pickFolder(QStringLiteral("C:\\Data\\Sub"), {}, &start))
        .Expect(QStringLiteral("TFolderPickerDialog"), [](QDialog &) { return int(QDialog::Rejected); })
        .Expect(QStringLiteral("TFolderPickerDialog"), pickFolder(QStringLiteral("C:\\Data"), QStringLiteral("Sub")))
        .Expect(QStringLiteral("TFolderPickerDialog"), pickFolder(QStringLiteral("C:\\Data"), QStringLiteral("Nothing")))
        .Expect(QStringLiteral("TFolderPickerDialog"), pickFolder(QStringLiteral("c:\\data"), QStringLiteral("..\\f.txt")));
    EXPECT_TRUE(BrowseForFolder(path, nullptr, QStringLiteral("Choose")));
    EXPECT_EQ(start, QStringLiteral("C:\\Data"));
    EXPECT_EQ(path, QStringLiteral("C:\\Data\\Sub"));
    EXPECT_FALSE(BrowseForFolder(path, nullptr, QStringLiteral("Choose")));
    EXPECT_EQ(path, QStringLiteral("C:\\Data\\Sub"));
    // An empty title is accepted too.
    EXPECT_TRUE(BrowseForFolder(path, nullptr, QString()));
    EXPECT_EQ(path, QStringLiteral("C:\\Data\\Sub"));
    // A typed name that is no folder leaves the selection as the answer.
    EXPECT_TRUE(BrowseForFolder(path, nullptr, QString()));
    EXPECT_EQ(path, QStringLiteral("C:\\Data"));
    // Files are only answered when the picker lists them.
    EXPECT_TRUE(BrowseForFolder(path, nullptr, QString()));
    EXPECT_EQ(path, QStringLiteral("C:\\Data"));
    EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(';').toStdString();
}

TEST_F(ShellToolsTest, LongPathsStartCutButAreAnsweredWhole)
{
    // Six levels of 50-character names: a Windows path of 309 characters.
    QString rel;
    QString win = QStringLiteral("C:");
    for (int i = 0; i < 6; ++i) {
        // Each name is 49 copies of one letter followed by the level's digit, 50 characters in
        // all, so every level differs.
        const QString name = QString(49, QLatin1Char('a' + i)) + QString::number(i);
        rel += QLatin1Char('/') + name;
        win += QLatin1Char('\\') + name;
    }
    ASSERT_TRUE(QDir().mkpath(f_dir.path() + rel));
    ASSERT_GT(win.size(), 300);

    QString path = win;
    QString start;
    QString startProperty;
    ui::ModalScript script;
    script.Expect(QStringLiteral("TFolderPickerDialog"), [&](QDialog &d) {
        // The picker receives its start path cut to the first 260 characters, while the chosen
        // full path is still returned whole.
        startProperty = d.property("startPath").toString();
        return pickFolder(win, {}, &start)(d);
    });
    EXPECT_TRUE(BrowseForFolder(path, nullptr, QString()));
    EXPECT_EQ(startProperty, win.left(260));
    EXPECT_EQ(path, win);
}

TEST_F(ShellToolsTest, IncludeFilesListsFiles)
{
    // The argument decides whether files are listed next to folders.
    TDriveFolderModel folders(false);
    TDriveFolderModel all(true);
    EXPECT_FALSE(folders.IndexOf(QStringLiteral("C:\\f.txt")).isValid());
    const QModelIndex file = all.IndexOf(QStringLiteral("C:\\f.txt"));
    ASSERT_TRUE(file.isValid());
    EXPECT_FALSE(all.IsFolder(file));
    EXPECT_EQ(all.PathOf(file), QStringLiteral("C:\\f.txt"));
    EXPECT_EQ(all.rowCount(all.IndexOf(QStringLiteral("C:\\"))), 2);
    // Lookup ignores case, and PathOf gives the case used on disk.
    EXPECT_EQ(all.PathOf(all.IndexOf(QStringLiteral("C:\\DATA\\SUB"))), QStringLiteral("C:\\Data\\Sub"));

    QString path = QStringLiteral("C:\\");
    ui::ModalScript script;
    script.Expect(QStringLiteral("TFolderPickerDialog"), pickFolder(QStringLiteral("C:\\f.txt")));
    // The fourth argument lists files, so a file can be the answer.
    EXPECT_TRUE(BrowseForFolder(path, nullptr, QString(), true));
    EXPECT_EQ(path, QStringLiteral("C:\\f.txt"));
}

TEST_F(ShellToolsTest, RealExecOfThePicker)
{
    // The timer fires inside the picker's real exec. It selects Sub, checks that OK is enabled,
    // and accepts.
    QTimer::singleShot(0, [] {
        auto *dlg = qobject_cast<TFolderPickerDialog *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        dlg->SelectPath(QStringLiteral("C:\\Data\\Sub"));
        EXPECT_TRUE(dlg->OkEnabled());
        dlg->accept();
    });
    QString path;
    EXPECT_TRUE(BrowseForFolder(path, nullptr, QStringLiteral("Pick")));
    EXPECT_EQ(path, QStringLiteral("C:\\Data\\Sub"));
}
