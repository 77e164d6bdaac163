/*
 * Checks the desktop implementation of the zip engine's user prompts: message boxes, conversion of
 * engine file filters, the archive-open and destination-folder dialogs, the arrow cursor, and what
 * the prompts do off the GUI thread. The fixture maps drive C: onto a temporary folder, turns task
 * dialogs on, sets the application title and installs the object DesktopZipUI() gives as the
 * current ZipUI. TearDown undoes these steps in reverse order. Each test queues the dialogs it
 * expects in a ui::ModalScript, whose actions read and answer each dialog, then checks AllUsed so
 * that an expected dialog that never opened fails the test.
 */
#include "app/DesktopZipUI.h"

#include "archive/ZipReader.h"
#include "platform/PathMap.h"
#include "support/TestSupport.h"
#include "ui/ShellTools.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <optional>
#include <thread>

using namespace msgbox;
using uitest::BoxSnapshot;
using uitest::pickFolder;

namespace {

// Drive C: is a temporary folder holding Data and the file f.txt; the
// program's implementation is the engine's while a test runs.
class DesktopZipUITest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test before anything uses a folder that could not be made.
        ASSERT_TRUE(f_dir.isValid());
        ASSERT_TRUE(QDir(f_dir.path()).mkpath(QStringLiteral("Data")));
        testsupport::writeFile(f_dir.filePath(QStringLiteral("f.txt")), "x");
        // Windows-style paths such as C:\Data\Backup.ZIP resolve into the temporary folder through
        // this table; the folder is given in the local 8-bit file name encoding.
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_dir.path())}});
        // TearDown passes std::nullopt to drop this override again.
        SetTaskDialogAvailable(true);
        // Boxes shown with an empty caption take this title, as the first two rows of the
        // message-box table expect.
        ui::SetApplicationTitle(QStringLiteral("Program"));
        // The UI installed before is kept so TearDown can put it back.
        f_old = SetZipUI(&DesktopZipUI());
    }
    void TearDown() override
    {
        SetZipUI(f_old);
        ui::SetApplicationTitle(QString());
        SetTaskDialogAvailable(std::nullopt);
        win::ResetDriveTable();
    }

    testsupport::TempDir f_dir;
    // Null until SetUp has run; TearDown reinstalls whatever it holds.
    IZipUI *f_old = nullptr;
};

// Rejects whichever dialog it is given, which the prompts under test report as a cancel.
const ui::ModalScript::Action cancel = [](QDialog &) { return int(QDialog::Rejected); };

} // namespace

// The engine's boxes are the plain system box with its texts, the button
// set and default of the flags, no owner, and an icon only when asked.
TEST_F(DesktopZipUITest, MessageBoxesShowTheEnginesTextsAndButtonSets)
{
    // Each row gives the text, caption and flags passed to MessageBox, the button the script
    // presses, and what the box must show: its button ids in order, the default, the icon, the
    // title and the text. In the error row the \r\n line break arrives as \n. In the
    // second-default row MB_DEFBUTTON2 makes IDNO, the second of Yes, No, Cancel, the default.
    const struct {
        const char *name;
        QString text, caption;
        uint32_t flags;
        int press;
        QList<int> ids;
        int defaultId;
        QMessageBox::Icon icon;
        QString title, shown;
    } rows[] = {
        {"next disk, OK", QStringLiteral("Please insert disk 2 of the multi-disk set."), QString(), MB_OKCANCEL, IDOK,
         {IDOK, IDCANCEL}, IDOK, QMessageBox::NoIcon, QStringLiteral("Program"),
         QStringLiteral("Please insert disk 2 of the multi-disk set.")},
        {"next disk, Cancel", QStringLiteral("Please insert disk 3 of the multi-disk set."), QString(), MB_OKCANCEL,
         IDCANCEL, {IDOK, IDCANCEL}, IDOK, QMessageBox::NoIcon, QStringLiteral("Program"),
         QStringLiteral("Please insert disk 3 of the multi-disk set.")},
        {"overwrite question", QStringLiteral("Replace existing file a\\b.txt?"), QStringLiteral("File Exists Alert"),
         MB_YESNO, IDNO, {IDYES, IDNO}, IDYES, QMessageBox::NoIcon, QStringLiteral("File Exists Alert"),
         QStringLiteral("Replace existing file a\\b.txt?")},
        {"error, lines", QStringLiteral("Unknown Compression Method\r\nentry 3"), QStringLiteral("Zip Error"),
         MB_OK | MB_ICONERROR, IDOK, {IDOK}, IDOK, QMessageBox::Critical, QStringLiteral("Zip Error"),
         QStringLiteral("Unknown Compression Method\nentry 3")},
        {"second default", QStringLiteral("q"), QStringLiteral("c"), MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONQUESTION,
         IDCANCEL, {IDYES, IDNO, IDCANCEL}, IDNO, QMessageBox::Question, QStringLiteral("c"), QStringLiteral("q")},
        {"abort, retry, ignore", QStringLiteral("r"), QStringLiteral("c"), MB_ABORTRETRYIGNORE, IDRETRY,
         {IDABORT, IDRETRY, IDIGNORE}, IDABORT, QMessageBox::NoIcon, QStringLiteral("c"), QStringLiteral("r")},
    };
    for (const auto &row : rows) {
        // A fresh script and snapshot per row keep one row's answer from satisfying the next row.
        ui::ModalScript script;
        BoxSnapshot box;
        // Left empty if no box opens, so the check below tells a missing box apart from one shown
        // without a parent.
        std::optional<QWidget *> owner;
        script.Expect(QStringLiteral("QMessageBox"), [&](QDialog &d) {
            owner = d.parentWidget();
            return uitest::answerBox(&box, row.press)(d);
        });
        // MessageBox returns the id of the button the script pressed.
        EXPECT_EQ(ZipUI().MessageBox(row.text, row.caption, row.flags), row.press) << row.name;
        EXPECT_TRUE(script.AllUsed()) << row.name;
        EXPECT_EQ(owner, std::optional<QWidget *>(nullptr)) << row.name;
        EXPECT_EQ(box.ids, row.ids) << row.name;
        EXPECT_EQ(box.defaultId, row.defaultId) << row.name;
        EXPECT_EQ(box.icon, row.icon) << row.name;
        EXPECT_EQ(box.title, row.title) << row.name;
        EXPECT_EQ(box.text, row.shown) << row.name;
    }
}

TEST(DesktopZipUIFilter, EngineFiltersBecomeFileDialogFilters)
{
    const struct {
        const char *filter;
        const char *expected;
    } rows[] = {
        {"Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*",
         "Zip Files (*.ZIP) (*.zip *.ZIP);;SFX Files (*.EXE) (*.exe *.EXE);;Jar Files (*.JAR) (*.jar *.JAR);;"
         "All Files (*.*) (*)"},
        {"Pictures|*.png; *.JPG", "Pictures (*.png *.PNG *.jpg *.JPG)"},
        {"Odd|*.a|Dangling", "Odd (*.a *.A)"},
        {"", ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(TDesktopZipUI::FileDialogFilter(QString::fromLatin1(row.filter)), QString::fromLatin1(row.expected))
            << row.filter;
}

// The archive-open dialog: the engine's title and filter, the folder of the
// name given, and the chosen file back in Windows form; a cancel is the
// engine's "User canceled" error.
TEST_F(DesktopZipUITest, ArchiveOpenDialogStartsInTheNamedFolder)
{
    // The file the dialog will pick; the Data folder was made in SetUp.
    testsupport::writeFile(f_dir.filePath(QStringLiteral("Data/Backup.ZIP")), "PK");
    QString title, folder;
    QStringList filters;
    ui::ModalScript script;
    script
        .Expect(QStringLiteral("QFileDialog"),
                [&](QDialog &d) {
                    auto &fd = static_cast<QFileDialog &>(d);
                    title = fd.windowTitle();
                    folder = fd.directory().absolutePath();
                    filters = fd.nameFilters();
                    fd.selectFile(f_dir.filePath(QStringLiteral("Data/Backup.ZIP")));
                    return int(QDialog::Accepted);
                })
        .Expect(QStringLiteral("QFileDialog"), cancel);
    TZipReader zip;
    // A ? as the file name asks the UI for the archive, starting in the folder part of the name.
    zip.SetZipName(QStringLiteral("C:\\Data\\?"));
    // The chosen local path comes back in drive-letter form through the drive table.
    EXPECT_EQ(zip.ZipName(), QStringLiteral("C:\\Data\\Backup.ZIP"));
    EXPECT_EQ(title, ZipMessageText(176));
    EXPECT_EQ(folder, f_dir.filePath(QStringLiteral("Data")));
    // The first of four filters, matching the first row of the filter test.
    EXPECT_EQ(filters.value(0), QStringLiteral("Zip Files (*.ZIP) (*.zip *.ZIP)"));
    EXPECT_EQ(filters.size(), 4);

    // C:\Missing does not exist, and the second scripted dialog cancels, which must surface as
    // EUserCanceled.
    try {
        zip.SetZipName(QStringLiteral("C:\\Missing\\?"));
        FAIL() << "expected EUserCanceled";
    } catch (const EUserCanceled &e) {
        EXPECT_EQ(e.Message(), ZipMessageText(186));
    }
    // A cancelled choice leaves the earlier archive name in place.
    EXPECT_EQ(zip.ZipName(), QStringLiteral("C:\\Data\\Backup.ZIP"));
    EXPECT_TRUE(script.AllUsed());
    // Errors collects what the script noticed during the run; it is printed if the check fails.
    EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(QLatin1Char('\n')).toStdString();
}

// The folder dialog is the folder picker. A typed folder that does not
// exist is created once the user agrees; when not, or when the name is a
// file, the picker comes back for another choice.
TEST_F(DesktopZipUITest, FolderDialogCreatesATypedFolderAfterAsking)
{
    TZipReader zip;
    // A real destination is set first, so the picker is expected to open at C:\Data.
    zip.SetDestDir(QStringLiteral("C:\\Data"));
    QString start;
    BoxSnapshot question, warning;
    ui::ModalScript script;
    script.Expect(QStringLiteral("TFolderPickerDialog"), pickFolder({}, QStringLiteral("New"), &start))
        .Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&question, IDNO))
        .Expect(QStringLiteral("TFolderPickerDialog"), pickFolder(QStringLiteral("C:\\"), QStringLiteral("f.txt")))
        .Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&warning))
        .Expect(QStringLiteral("TFolderPickerDialog"), pickFolder({}, QStringLiteral("C:\\Data\\New\\Sub")))
        .Expect(QStringLiteral("QMessageBox"), uitest::answerBox(nullptr, IDYES));
    zip.SetDestDir(QStringLiteral("?"));
    EXPECT_EQ(start, QStringLiteral("C:\\Data"));
    EXPECT_EQ(question.text,
              QStringLiteral("Destination folder: 'C:\\Data\\New' does not exist. \nDo you want to create it?"));
    EXPECT_EQ(warning.text, QStringLiteral("Destination that you introduced is a file name."));
    EXPECT_EQ(zip.DestDir(), QStringLiteral("C:\\Data\\New\\Sub"));
    // Both New and Sub are made, since the earlier No left New uncreated.
    EXPECT_TRUE(QFileInfo(f_dir.filePath(QStringLiteral("Data/New/Sub"))).isDir());
    EXPECT_TRUE(script.AllUsed());
    EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(QLatin1Char('\n')).toStdString();

    // An existing folder is taken as picked; a cancel is the engine's error.
    ui::ModalScript again;
    // Picking the existing C:\Data brings no question, so only the two picker rounds are queued.
    again.Expect(QStringLiteral("TFolderPickerDialog"), pickFolder(QStringLiteral("C:\\Data"), {}))
        .Expect(QStringLiteral("TFolderPickerDialog"), cancel);
    zip.SetDestDir(QStringLiteral("?"));
    EXPECT_EQ(zip.DestDir(), QStringLiteral("C:\\Data"));
    EXPECT_THROW(zip.SetDestDir(QStringLiteral("?")), EUserCanceled);
    EXPECT_TRUE(again.AllUsed());
}

// The arrow shows over the program's own cursor while a prompt is up, and
// only the arrow is taken back.
TEST_F(DesktopZipUITest, ArrowCursorComesAndGoesOverTheProgramsCursor)
{
    // Stands for the program's own busy cursor, pushed before any prompt.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // With no arrow pushed, RestoreCursor must leave the program's cursor alone.
    ZipUI().RestoreCursor(); // none of ours is up
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    ZipUI().SetArrowCursor();
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ArrowCursor);
    ZipUI().RestoreCursor();
    // The second restore does nothing. Only the one arrow pushed by SetArrowCursor is popped, so
    // the wait cursor stays.
    ZipUI().RestoreCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Popping the test's own cursor empties the stack, which shows no extra cursor was left
    // behind.
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Off the GUI thread no widget can be made: the prompts answer as a caller
// without a user would, and nothing is shown.
TEST_F(DesktopZipUITest, OtherThreadsGetTheDefaultAnswers)
{
    // No expectations are queued; Seen must stay empty, showing that no dialog opened.
    ui::ModalScript script;
    int32_t box = 0;
    // Starting from junk shows that the empty results were written by the calls.
    QString file = QStringLiteral("junk"), folder = QStringLiteral("junk");
    // A new std::thread is never the GUI thread, which is the case under test. join waits before
    // the checks read the captured values.
    std::thread([&] {
        box = ZipUI().MessageBox(QStringLiteral("Please insert disk 2 of the multi-disk set."), QString(),
                                 MB_OKCANCEL);
        file = ZipUI().OpenFileDialog(QStringLiteral("t"), QStringLiteral("Zip|*.zip"), QStringLiteral("C:\\"));
        folder = ZipUI().SelectFolder(QStringLiteral("C:\\"));
        ZipUI().SetArrowCursor();
    }).join();
    // The disk prompt with OK and Cancel answers Cancel.
    EXPECT_EQ(box, IDCANCEL);
    EXPECT_EQ(file, QString());
    EXPECT_EQ(folder, QString());
    // SetArrowCursor pushed nothing from the other thread.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(script.Seen().isEmpty());
}
