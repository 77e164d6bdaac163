// The whole program on a real X server: the test starts itself again under
// xvfb-run, where the program's own start-up runs the wizard in its message
// loop and real dialogs block in their own loops. Mouse clicks and key
// strokes go to the widgets through Qt's input path while a driver waits
// for each window to appear. The run makes a plugin with a folder source, a
// registry source picked in the key browser from the fixture registry and a
// virtual folder, saves it and checks the file; a second run keeps a
// user's edits through what used to lose them. A picture of each page is
// saved in $QUORVEX_SCREENSHOT_DIR when set (a temporary folder otherwise).

#include "AppTestSupport.h"

#include "app/DEditField.h"
#include "app/FBrowseRegistry.h"
#include "app/FEditSrc.h"
#include "app/FWizard.h"
#include "app/Program.h"
#include "plugin/XMLObjs.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QThread>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <deque>
#include <iostream>

namespace {

constexpr char kChildFlag[] = "QUORVEX_E2E_CHILD";
constexpr char kOutFolder[] = "QUORVEX_E2E_OUT";

// Runs steps in order, each once the screen shows what it needs: nothing
// waits a set time, so a busy machine only makes the run slower. The next
// poll is queued before a step acts, so a step that opens a modal dialog
// is followed from inside that dialog's own loop.
class TDriver : public QObject
{
public:
    struct Step
    {
        QString what;
        std::function<bool()> ready;
        std::function<void()> act;
        // For a step that acts until the screen shows it took effect.
        std::function<bool()> done;
    };

    void Then(const QString &p_strWhat, std::function<bool()> p_Ready, std::function<void()> p_Act)
    {
        f_Steps.push_back({p_strWhat, std::move(p_Ready), std::move(p_Act), {}});
    }
    // Acts whenever p_Ready holds until p_Done does: for input that what
    // the screen shows at that moment may swallow (a completion list over
    // a file name takes the Enter meant for the dialog).
    void Until(const QString &p_strWhat, std::function<bool()> p_Done, std::function<bool()> p_Ready,
               std::function<void()> p_Act)
    {
        f_Steps.push_back({p_strWhat, std::move(p_Ready), std::move(p_Act), std::move(p_Done)});
    }
    void Start() { QTimer::singleShot(0, this, [this] { Poll(); }); }
    bool Done() const { return f_Steps.empty(); }
    QString Pending() const { return f_Steps.empty() ? QString() : f_Steps.front().what; }
    // After the program's loop ended: a last step that acted until its
    // effect showed may have ended the program with that effect (a save
    // that closes the wizard); it is over when its effect holds now.
    void Settle()
    {
        while (!f_Steps.empty() && f_Steps.front().done && f_Steps.front().done())
            f_Steps.pop_front();
    }
    // Called whenever a step is over: the run is moving.
    void SetOnProgress(std::function<void()> p_Fn) { f_OnProgress = std::move(p_Fn); }

private:
    void Poll()
    {
        if (f_Steps.empty())
            return;
        Step &front = f_Steps.front();
        if (front.done && front.done()) {
            f_Steps.pop_front();
            Progress();
            QTimer::singleShot(0, this, [this] { Poll(); });
            return;
        }
        if (!front.ready()) {
            QTimer::singleShot(20, this, [this] { Poll(); });
            return;
        }
        QTimer::singleShot(20, this, [this] { Poll(); });
        if (front.done) {
            // Copied: the step may end inside its own act, in a nested loop.
            const std::function<void()> act = front.act;
            act();
            return;
        }
        Step step = std::move(front);
        f_Steps.pop_front();
        Progress();
        step.act();
    }
    void Progress()
    {
        if (f_OnProgress)
            f_OnProgress();
    }

    std::deque<Step> f_Steps;
    std::function<void()> f_OnProgress;
};

// The active modal dialog when it is of that class and on the screen.
template <class T>
T *Modal()
{
    auto *widget = qobject_cast<T *>(QApplication::activeModalWidget());
    return widget && widget->isVisible() && widget->windowHandle() && widget->windowHandle()->isExposed() ? widget
                                                                                                          : nullptr;
}

bool Exposed(const QWidget *p_Window)
{
    return p_Window && p_Window->isVisible() && p_Window->windowHandle() && p_Window->windowHandle()->isExposed();
}

template <class T>
std::function<bool()> ModalShown()
{
    return [] { return Modal<T>() != nullptr; };
}

void Click(QWidget *p_Widget)
{
    QTest::mouseClick(p_Widget, Qt::LeftButton, {}, p_Widget->rect().center());
}

// Clicks a row of a tree view and waits until it is the current row.
void ClickRow(QTreeView *p_View, const QModelIndex &p_Index)
{
    p_View->scrollTo(p_Index);
    QTest::mouseClick(p_View->viewport(), Qt::LeftButton, {}, p_View->visualRect(p_Index).center());
}

// Replaces an edit's text as a user would: select all, then type.
void Type(QLineEdit *p_Edit, const QString &p_strText)
{
    Click(p_Edit);
    QTest::keyClick(p_Edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(p_Edit, p_strText);
}

// Steps that give the open file dialog a file name and accept it: the
// name is typed, then Enter pressed until the dialog gives way. A
// completion list the dialog shows over the name is closed first, and a
// name the dialog changed meanwhile is typed again.
void AcceptFileName(TDriver &p_Driver, const QString &p_strWhat, const QString &p_strFile,
                    QString *v_strProposed = nullptr, QString *v_strFolder = nullptr)
{
    const auto nameEdit = [] {
        QFileDialog *dlg = Modal<QFileDialog>();
        return dlg ? dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
    };
    p_Driver.Then(p_strWhat, [nameEdit] { return nameEdit() != nullptr; }, [=] {
        QLineEdit *name = nameEdit();
        if (v_strProposed)
            *v_strProposed = name->text();
        if (v_strFolder)
            *v_strFolder = Modal<QFileDialog>()->directory().absolutePath();
        Type(name, p_strFile);
    });
    p_Driver.Until(
        p_strWhat + QStringLiteral(", accepted"), [] { return !qobject_cast<QFileDialog *>(QApplication::activeModalWidget()); },
        [nameEdit] { return nameEdit() != nullptr; },
        [nameEdit, p_strFile] {
            if (QWidget *popup = QApplication::activePopupWidget()) {
                QTest::keyClick(popup, Qt::Key_Escape);
                return;
            }
            QLineEdit *name = nameEdit();
            if (name->text() != p_strFile)
                Type(name, p_strFile);
            QTest::keyClick(name, Qt::Key_Return);
        });
}

QModelIndex ChildNamed(const QAbstractItemModel *p_Model, const QModelIndex &p_Parent, const QString &p_strName)
{
    for (int row = 0; row < p_Model->rowCount(p_Parent); ++row) {
        const QModelIndex index = p_Model->index(row, 0, p_Parent);
        if (index.data().toString() == p_strName)
            return index;
    }
    return {};
}

void Shot(QWidget *p_Window, const QString &p_strFolder, const QString &p_strName)
{
    QApplication::processEvents();
    QTest::qWait(50);
    QPixmap picture = p_Window->screen()->grabWindow(p_Window->winId());
    if (picture.isNull())
        picture = p_Window->grab();
    EXPECT_TRUE(picture.save(QDir(p_strFolder).filePath(p_strName + QStringLiteral(".png"))));
}

// Ready when the wizard shows that page and no dialog is open.
std::function<bool()> OnPage(TfrmWizard *const &p_Wizard, int p_nPage)
{
    return [&p_Wizard, p_nPage] {
        return p_Wizard && p_Wizard->pcWizard->currentIndex() == p_nPage && !QApplication::activeModalWidget();
    };
}

// Runs the program with its own start-up and message loop while the driver
// takes its steps; a run where no step is taken for long fails at once,
// naming the step and the dialog it stalled at, instead of waiting for the
// test's timeout. A run that is merely slow keeps moving and goes on.
void RunDriven(TDriver &p_Driver, TfrmWizard *&v_Wizard)
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    p_Driver.SetOnProgress([&watchdog] { watchdog.start(60000); });
    QObject::connect(&watchdog, &QTimer::timeout, [&p_Driver] {
        const QWidget *modal = QApplication::activeModalWidget();
        std::cerr << "stalled at: " << p_Driver.Pending().toStdString() << ", before "
                  << (modal ? modal->metaObject()->className() : "no dialog") << " \""
                  << (modal ? modal->windowTitle().toStdString() : std::string()) << "\"" << std::endl;
        std::_Exit(2);
    });
    watchdog.start(60000);
    const int result = program::Run(*qApp, [&](TfrmWizard &p_Wizard) {
        v_Wizard = &p_Wizard;
        p_Driver.Start();
    });
    watchdog.stop();
    p_Driver.Settle();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(p_Driver.Done()) << p_Driver.Pending().toStdString();
}

void DriveProgram();
void DriveKeepingTheUsersWork();

// Runs one test of this file again under xvfb-run, where it drives the
// program; the pictures go to $QUORVEX_SCREENSHOT_DIR, else to a folder
// inside p_strOut, which is returned.
QString RunUnderXvfb(const QString &p_strTest, const QString &p_strOut)
{
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    QString shots = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    if (shots.isEmpty())
        shots = QDir(p_strOut).filePath(QStringLiteral("shots"));
    QDir().mkpath(shots);

    QProcessEnvironment env;
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    env.insert(QString::fromLatin1(kOutFolder), p_strOut);
    env.insert(QStringLiteral("QUORVEX_SCREENSHOT_DIR"), shots);
    const apptest::TXvfbRun run =
        apptest::RunSelfUnderXvfb(xvfbRun, p_strTest, QStringLiteral("1024x768x24"), env, 280000);
    EXPECT_TRUE(run.finished) << run.log.toStdString();
    EXPECT_TRUE(run.passed) << run.log.toStdString();
    return shots;
}

} // namespace

TEST(WizardEndToEnd, RunsUnderXvfb)
{
    // The same test, started again under xvfb-run, is the run itself.
    if (!qEnvironmentVariableIsEmpty(kChildFlag))
        return DriveProgram();
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    testsupport::TempDir out;
    const QString shots = RunUnderXvfb(QStringLiteral("WizardEndToEnd.RunsUnderXvfb"), out.path());
    for (const char *page : {"page1-start", "page2-program-information", "page3-sources"}) {
        const QImage picture(QDir(shots).filePath(QLatin1String(page) + QStringLiteral(".png")));
        EXPECT_FALSE(picture.isNull()) << page;
        EXPECT_GE(picture.width(), 400) << page;
    }
    std::cout << "screenshots: " << shots.toStdString() << std::endl;
}

// A user's edits survive what used to lose them: Back to the start page
// and Next, a save that fails, a file holding what the wizard cannot keep;
// and the file finally saved over keeps its mode (and owner and group, as
// root).
TEST(WizardEndToEnd, KeepsTheUsersWorkUnderXvfb)
{
    if (!qEnvironmentVariableIsEmpty(kChildFlag))
        return DriveKeepingTheUsersWork();
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    testsupport::TempDir out;
    const QString handWritten = out.filePath(QStringLiteral("hand-written.xml"));
    const QString kept = out.filePath(QStringLiteral("kept.xml"));
    QFile::copy(testsupport::fixture(QStringLiteral("plugin/tolerance.xml")), handWritten);
    QFile(handWritten).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    testsupport::writeFile(kept, "old");
    const QByteArray native = QFile::encodeName(kept);
    ASSERT_EQ(::chmod(native.constData(), 0640), 0);
    const passwd *nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    const group *nogroup = ::geteuid() == 0 ? ::getgrnam("nogroup") : nullptr;
    if (nobody && nogroup) {
        ASSERT_EQ(::chown(native.constData(), nobody->pw_uid, nogroup->gr_gid), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(native.constData(), &before), 0);
    const QByteArray original = testsupport::readFile(handWritten);

    RunUnderXvfb(QStringLiteral("WizardEndToEnd.KeepsTheUsersWorkUnderXvfb"), out.path());

    EXPECT_EQ(testsupport::readFile(handWritten), original);
    struct stat after {};
    ASSERT_EQ(::stat(native.constData(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, mode_t(0640));
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    TXMLCustomSrc saved;
    TSourceTree tree;
    tree.AddChild(nullptr);
    ASSERT_TRUE(saved.LoadFromXMLFile(kept, tree));
    EXPECT_EQ(saved.SrcName(), QStringLiteral("Edited by hand"));
    EXPECT_EQ(saved.AuthEmail(), QStringLiteral("ann@example.com"));
    EXPECT_EQ(saved.Sources().size(), 9);
    // Only files the wizard wrote remain.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files), (QStringList{"hand-written.xml", "kept.xml"}));
}

namespace {

template <class T>
T *ModalOf(const QString &p_strTitle)
{
    T *widget = Modal<T>();
    return widget && widget->windowTitle() == p_strTitle ? widget : nullptr;
}

void DriveKeepingTheUsersWork()
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    apptest::FixtureRegistry registry;
    const QDir out(qEnvironmentVariable(kOutFolder));
    const QString shots = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    // A folder that is not there (a stick pulled out, a share gone).
    const QString lost = out.filePath(QStringLiteral("gone/plugin.xml"));

    TfrmWizard *wizard = nullptr;
    TDriver driver;
    auto onPage = [&wizard](int p_nPage) { return OnPage(wizard, p_nPage); };
    auto box = [](const QString &p_strTitle) { return [p_strTitle] { return ModalOf<QMessageBox>(p_strTitle) != nullptr; }; };
    auto press = [](const QString &p_strTitle, QMessageBox::StandardButton p_Button) {
        QMessageBox *shown = ModalOf<QMessageBox>(p_strTitle);
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown));
        Click(shown->button(p_Button));
    };
    // What the steps read from the save dialogs, checked at the end.
    QString proposedFirst;
    QString proposedAgain;
    QString folderAgain;

    driver.Then("start page", [&] { return onPage(TfrmWizard::pgStart)() && Exposed(wizard); },
                [&] { wizard->activateWindow(); });
    driver.Then("start page active", [&] { return wizard->isActiveWindow(); },
                [&] { Click(wizard->btnEditExistingPlugin); });
    AcceptFileName(driver, QStringLiteral("open dialog"), out.filePath(QStringLiteral("hand-written.xml")));
    driver.Then("what is not kept", box(QStringLiteral("Warning")), [&] {
        const QString text = ModalOf<QMessageBox>(QStringLiteral("Warning"))->text();
        EXPECT_TRUE(text.contains(QStringLiteral("Line 5: element \"id\""))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("and 7 more"))) << text.toStdString();
        Shot(ModalOf<QMessageBox>(QStringLiteral("Warning")), shots, QStringLiteral("keep1-not-kept"));
        press(QStringLiteral("Warning"), QMessageBox::Ok);
    });
    driver.Then("edits", onPage(TfrmWizard::pgProgramInfo), [&] {
        Type(wizard->edProgName, QStringLiteral("Edited by hand"));
        Type(wizard->edAuthEmail, QStringLiteral("ann@example.com"));
        Click(wizard->btnBack);
        Click(wizard->btnNext);
    });
    driver.Then("discard question", box(QStringLiteral("Confirm")), [&] {
        const QString text = ModalOf<QMessageBox>(QStringLiteral("Confirm"))->text();
        EXPECT_EQ(text, QStringLiteral("Are you sure you want to discard your changes?"));
        Shot(ModalOf<QMessageBox>(QStringLiteral("Confirm")), shots, QStringLiteral("keep2-discard-question"));
        press(QStringLiteral("Confirm"), QMessageBox::No);
    });
    driver.Then("edits kept", onPage(TfrmWizard::pgProgramInfo), [&] {
        EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("Edited by hand"));
        EXPECT_EQ(wizard->focusWidget(), wizard->edProgName);
        Click(wizard->btnNext);
    });
    driver.Then("finish", onPage(TfrmWizard::pgSources), [&] { Click(wizard->btnFinish); });
    AcceptFileName(driver, QStringLiteral("save dialog"), lost, &proposedFirst);
    driver.Then("failed save", box(QStringLiteral("Corvessa Quorvex")), [&] {
        const QString text = ModalOf<QMessageBox>(QStringLiteral("Corvessa Quorvex"))->text();
        EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot create file \"%1\". No new file can be created in the folder \"%2\".")
                                        .arg(lost, out.filePath(QStringLiteral("gone")))))
            << text.toStdString();
        Shot(ModalOf<QMessageBox>(QStringLiteral("Corvessa Quorvex")), shots, QStringLiteral("keep3-failed-save"));
        press(QStringLiteral("Corvessa Quorvex"), QMessageBox::Ok);
    });
    driver.Then("finish again", onPage(TfrmWizard::pgSources), [&] { Click(wizard->btnFinish); });
    AcceptFileName(driver, QStringLiteral("save dialog again"), out.filePath(QStringLiteral("kept.xml")),
                   &proposedAgain, &folderAgain);
    driver.Then("replace question", [] { return Modal<QMessageBox>() != nullptr; }, [&] {
        auto *question = Modal<QMessageBox>();
        EXPECT_TRUE(question->text().startsWith(QStringLiteral("kept.xml already exists."))) << question->text().toStdString();
        Click(question->button(QMessageBox::Yes));
    });

    RunDriven(driver, wizard);
    EXPECT_EQ(proposedFirst, QStringLiteral("hand-written.xml"));
    // Where the failed name's folder was is gone: the dialog started at
    // home, with the name that failed.
    EXPECT_EQ(folderAgain, QDir::home().absolutePath());
    EXPECT_EQ(proposedAgain, QStringLiteral("plugin.xml"));
}

void DriveProgram()
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    apptest::FixtureRegistry registry;
    const QString shots = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    const QString target = QDir(qEnvironmentVariable(kOutFolder)).filePath(QStringLiteral("e2e-plugin.xml"));

    TfrmWizard *wizard = nullptr;
    TDriver driver;
    auto onPage = [&wizard](int p_nPage) { return OnPage(wizard, p_nPage); };
    auto noModal = [] { return !QApplication::activeModalWidget(); };

    driver.Then("start page", [&] { return onPage(TfrmWizard::pgStart)() && Exposed(wizard); },
                [&] { wizard->activateWindow(); });
    driver.Then("start page active", [&] { return wizard->isActiveWindow(); }, [&] {
        Shot(wizard, shots, QStringLiteral("page1-start"));
        Click(wizard->btnCreateNewPlugin);
    });
    driver.Then("program information", onPage(TfrmWizard::pgProgramInfo), [&] {
        Type(wizard->edProgName, QStringLiteral("Photo Tool"));
        Type(wizard->edAuthName, QStringLiteral("Ann Author"));
        Type(wizard->edAuthEmail, QStringLiteral("ann@example.com"));
        Type(wizard->edAuthWeb, QStringLiteral("https://example.com/photo"));
        Shot(wizard, shots, QStringLiteral("page2-program-information"));
        // Next by its mnemonic.
        QTest::keyClick(wizard->edAuthWeb, Qt::Key_N, Qt::AltModifier);
    });
    driver.Then("sources page", onPage(TfrmWizard::pgSources), [&] {
        ClickRow(wizard->vstSources, wizard->SourcesModel()->IndexOf(wizard->SourceRoot()));
        Click(wizard->btnAddSrc);
    });
    driver.Then("folder source", ModalShown<TfrmEditSrc>(), [&] {
        TfrmEditSrc *dlg = Modal<TfrmEditSrc>();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        Type(dlg->edHddPath, QStringLiteral("C:\\Users\\Public\\Pictures"));
        Click(dlg->btnOk);
    });
    driver.Then("registry source", noModal, [&] {
        ClickRow(wizard->vstSources, wizard->SourcesModel()->IndexOf(wizard->SourceRoot()));
        Click(wizard->btnAddReg);
    });
    driver.Then("registry dialog", ModalShown<TfrmEditSrc>(), [&] {
        TfrmEditSrc *dlg = Modal<TfrmEditSrc>();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        Click(dlg->btnAddRegKey);
    });
    driver.Then("key browser", ModalShown<TfrmBrowseRegistry>(), [&] {
        TfrmBrowseRegistry *browser = Modal<TfrmBrowseRegistry>();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(browser));
        QTreeView *tree = browser->vstRegistry;
        QModelIndex node;
        for (const char *name : {"HKEY_CURRENT_USER", "Software", "X"}) {
            node = ChildNamed(tree->model(), node, QString::fromLatin1(name));
            ASSERT_TRUE(node.isValid()) << name;
            ClickRow(tree, node);
            QTest::keyClick(tree, Qt::Key_Right); // opens the key, loading its children
        }
        if (browser->cbRecursive->isVisible() && !browser->cbRecursive->isChecked())
            Click(browser->cbRecursive);
        EXPECT_EQ(browser->edPath->text(), QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
        Click(browser->btnOk);
    });
    driver.Then("registry dialog OK", ModalShown<TfrmEditSrc>(), [&] {
        TfrmEditSrc *dlg = Modal<TfrmEditSrc>();
        EXPECT_EQ(dlg->vstRegPaths->topLevelItemCount(), 1);
        Click(dlg->btnOk);
    });
    driver.Then("virtual folder", noModal, [&] {
        ClickRow(wizard->vstSources, wizard->SourcesModel()->IndexOf(wizard->SourceRoot()));
        Click(wizard->btnAddVirtualNode);
    });
    driver.Then("virtual folder name", ModalShown<TFrmEditField>(), [&] {
        TFrmEditField *dlg = Modal<TFrmEditField>();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        Type(dlg->edUserInput, QStringLiteral("Albums"));
        QTest::keyClick(dlg->edUserInput, Qt::Key_Return);
    });
    driver.Then("finish", onPage(TfrmWizard::pgSources), [&] {
        wizard->vstSources->expandAll();
        Shot(wizard, shots, QStringLiteral("page3-sources"));
        Click(wizard->btnFinish);
    });
    QString proposed;
    AcceptFileName(driver, QStringLiteral("save dialog"), target, &proposed);

    RunDriven(driver, wizard);
    EXPECT_EQ(proposed, QStringLiteral("Photo-Tool.xml"));

    TXMLCustomSrc saved;
    TSourceTree tree;
    tree.AddChild(nullptr);
    ASSERT_TRUE(saved.LoadFromXMLFile(target, tree));
    EXPECT_EQ(saved.SrcName(), QStringLiteral("Photo Tool"));
    EXPECT_EQ(saved.AuthName(), QStringLiteral("Ann Author"));
    EXPECT_EQ(saved.AuthWeb(), QStringLiteral("https://example.com/photo"));
    ASSERT_EQ(saved.Sources().size(), 3);
    const TXMLSource *folder = saved.Sources().at(0);
    EXPECT_EQ(folder->Name(), QStringLiteral("Folder"));
    EXPECT_EQ(folder->SrcType(), srcFolder);
    ASSERT_EQ(folder->Folders().size(), 1);
    EXPECT_EQ(folder->Folders().at(0)->strPath, QStringLiteral("C:\\Users\\Public\\Pictures"));
    const TXMLSource *reg = saved.Sources().at(1);
    EXPECT_EQ(reg->Name(), QStringLiteral("Registry"));
    EXPECT_EQ(reg->SrcType(), srcRegistry);
    ASSERT_EQ(reg->Folders().size(), 1);
    EXPECT_EQ(reg->Folders().at(0)->strPath, QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
    EXPECT_TRUE(reg->Folders().at(0)->bIsReg);
    EXPECT_TRUE(reg->Folders().at(0)->bIsRecursive);
    EXPECT_EQ(saved.Sources().at(2)->Name(), QStringLiteral("Albums"));
    EXPECT_EQ(saved.Sources().at(2)->SrcType(), srcVirtualFolder);
}

} // namespace

// F1 opens the help file with the desktop's opener, which may still run when
// the user closes the program (an opener that shows the viewer in the
// foreground). Each run presses F1 on the wizard with a stand-in opener,
// waits for the opener where its end matters, then closes the wizard with
// Esc and Enter; the program ends as usual, and only a failed opener is told.
namespace {

constexpr char kOpenerCase[] = "QUORVEX_E2E_OPENER";

void DriveHelpWhileClosing()
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString openerCase = qEnvironmentVariable(kOpenerCase);
    const QDir out(qEnvironmentVariable(kOutFolder));
    const QString help = out.filePath(QStringLiteral("quorvex.chm"));

    TfrmWizard *wizard = nullptr;
    TDriver driver;
    QString told;
    const auto openerRunning = [] { return !qApp->findChildren<QProcess *>().isEmpty(); };
    // The program's start-up names the file beside the executable.
    driver.Then("help file beside the test", [] { return true; }, [&] { wizhelp::SetApplicationHelpFile(help); });
    driver.Then("F1 on the wizard", OnPage(wizard, 0), [&] { QTest::keyClick(wizard, Qt::Key_F1); });
    if (openerCase == QLatin1String("fails")) {
        driver.Then("the opener's failure told", ModalShown<QMessageBox>(), [&] {
            QMessageBox *box = Modal<QMessageBox>();
            told = box->text();
            Click(box->button(QMessageBox::Ok));
        });
    }
    if (openerCase != QLatin1String("outlives")) {
        driver.Then("the opener ended", [&] { return !openerRunning() && OnPage(wizard, 0)(); }, [] {});
    } else {
        driver.Then("the opener still runs", [&] { return openerRunning(); }, [] {});
    }
    driver.Then("Esc", OnPage(wizard, 0), [&] { QTest::keyClick(wizard, Qt::Key_Escape); });
    driver.Then("close confirmed with Enter", [] { return ModalOf<QMessageBox>(QStringLiteral("Confirm")) != nullptr; },
                [] { QTest::keyClick(ModalOf<QMessageBox>(QStringLiteral("Confirm")), Qt::Key_Return); });
    RunDriven(driver, wizard);
    if (openerCase == QLatin1String("fails")) {
        EXPECT_EQ(told, QStringLiteral("No program opens the help file \"%1\".").arg(help));
    }
}

} // namespace

TEST(WizardEndToEnd, HelpOpenerOutlivingTheProgramUnderXvfb)
{
    if (!qEnvironmentVariableIsEmpty(kChildFlag))
        return DriveHelpWhileClosing();
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    const struct
    {
        const char *name;
        const char *opener; // the stand-in xdg-open; $MARK names the file it writes when it ends
    } cases[] = {
        // Runs until the program has ended, however long its steps take,
        // and leaves its process id for the wait below.
        {"outlives", "#!/bin/sh\necho $$ > \"$MARK.pid\"\n"
                     "while kill -0 $PPID 2>/dev/null; do sleep 0.1; done\necho ended > \"$MARK\"\n"},
        {"fails", "#!/bin/sh\necho ended > \"$MARK\"\nexit 3\n"},
        {"opens", "#!/bin/sh\necho ended > \"$MARK\"\nexit 0\n"},
    };
    for (const auto &c : cases) {
        testsupport::TempDir out;
        testsupport::writeFile(out.filePath(QStringLiteral("quorvex.chm")), "ITSF");
        const QString bin = out.filePath(QStringLiteral("bin"));
        ASSERT_TRUE(QDir().mkpath(bin));
        testsupport::writeFile(bin + QStringLiteral("/xdg-open"), c.opener);
        QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
        const QString mark = out.filePath(QStringLiteral("opener-ended"));

        QProcessEnvironment env;
        env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
        env.insert(QString::fromLatin1(kOutFolder), out.path());
        env.insert(QString::fromLatin1(kOpenerCase), QString::fromLatin1(c.name));
        env.insert(QStringLiteral("MARK"), mark);
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
        const apptest::TXvfbRun run = apptest::RunSelfUnderXvfb(
            xvfbRun, QStringLiteral("WizardEndToEnd.HelpOpenerOutlivingTheProgramUnderXvfb"),
            QStringLiteral("1024x768x24"), env, 120000);
        // Passed and ended with status 0: nothing was built or told after
        // the application object went away.
        EXPECT_TRUE(run.passed) << c.name << "\n" << run.log.toStdString();
        EXPECT_FALSE(run.log.contains(QStringLiteral("QProcess: Destroyed"))) << c.name;
        // The opener was left to finish on its own, not killed: the wait
        // ends with its mark, or with its end without one. The bound only
        // catches a hung one.
        const auto openerGone = [&mark] {
            QFile pidFile(mark + QStringLiteral(".pid"));
            bool ok = false;
            const int pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toInt(&ok) : 0;
            return ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
        };
        QElapsedTimer waited;
        waited.start();
        while (!QFileInfo::exists(mark) && !openerGone() && waited.elapsed() < 180000)
            QThread::msleep(50);
        EXPECT_TRUE(QFileInfo::exists(mark)) << c.name;
    }
}
