// The whole program on a real X server: the test starts itself again under
// xvfb-run, where the program's own start-up runs the wizard in its message
// loop and real dialogs block in their own loops. Mouse clicks and key
// strokes go to the widgets through Qt's input path while a driver waits
// for each window to appear. The run makes a plugin with a folder source, a
// registry source picked in the key browser from the fixture registry and a
// virtual folder, saves it and checks the file. A picture of each page is
// saved in $QUORVEX_SCREENSHOT_DIR when set (a temporary folder otherwise).

#include "AppTestSupport.h"

#include "app/DEditField.h"
#include "app/FBrowseRegistry.h"
#include "app/FEditSrc.h"
#include "app/FWizard.h"
#include "app/Program.h"
#include "plugin/XMLObjs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdlib>
#include <deque>
#include <iostream>

namespace {

constexpr char kChildFlag[] = "QUORVEX_E2E_CHILD";
constexpr char kOutFolder[] = "QUORVEX_E2E_OUT";

// Runs steps in order, each once its window is there. The next poll is
// queued before a step acts, so a step that opens a modal dialog is
// followed from inside that dialog's own loop.
class TDriver : public QObject
{
public:
    struct Step
    {
        QString what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    void Then(const QString &p_strWhat, std::function<bool()> p_Ready, std::function<void()> p_Act)
    {
        f_Steps.push_back({p_strWhat, std::move(p_Ready), std::move(p_Act)});
    }
    void Start() { QTimer::singleShot(0, this, [this] { Poll(); }); }
    bool Done() const { return f_Steps.empty(); }
    QString Pending() const { return f_Steps.empty() ? QString() : f_Steps.front().what; }

private:
    void Poll()
    {
        if (f_Steps.empty())
            return;
        if (!f_Steps.front().ready()) {
            QTimer::singleShot(20, this, [this] { Poll(); });
            return;
        }
        Step step = std::move(f_Steps.front());
        f_Steps.pop_front();
        QTimer::singleShot(20, this, [this] { Poll(); });
        step.act();
    }

    std::deque<Step> f_Steps;
};

template <class T>
T *Modal()
{
    auto *widget = qobject_cast<T *>(QApplication::activeModalWidget());
    return widget && widget->isVisible() ? widget : nullptr;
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

void DriveProgram();

} // namespace

TEST(WizardEndToEnd, RunsUnderXvfb)
{
    // The same test, started again under xvfb-run, is the run itself.
    if (!qEnvironmentVariableIsEmpty(kChildFlag))
        return DriveProgram();
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    testsupport::TempDir out;
    QString shots = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    if (shots.isEmpty())
        shots = out.filePath(QStringLiteral("shots"));
    QDir().mkpath(shots);

    QProcessEnvironment env;
    env.insert(QString::fromLatin1(kChildFlag), QStringLiteral("1"));
    env.insert(QString::fromLatin1(kOutFolder), out.path());
    env.insert(QStringLiteral("QUORVEX_SCREENSHOT_DIR"), shots);
    const apptest::TXvfbRun run = apptest::RunSelfUnderXvfb(
        xvfbRun, QStringLiteral("WizardEndToEnd.RunsUnderXvfb"), QStringLiteral("1024x768x24"), env, 90000);
    ASSERT_TRUE(run.finished) << run.log.toStdString();
    EXPECT_TRUE(run.passed) << run.log.toStdString();

    for (const char *page : {"page1-start", "page2-program-information", "page3-sources"}) {
        const QImage picture(QDir(shots).filePath(QLatin1String(page) + QStringLiteral(".png")));
        EXPECT_FALSE(picture.isNull()) << page;
        EXPECT_GE(picture.width(), 400) << page;
    }
    std::cout << "screenshots: " << shots.toStdString() << std::endl;
}

namespace {

void DriveProgram()
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    apptest::FixtureRegistry registry;
    const QString shots = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    const QString target = QDir(qEnvironmentVariable(kOutFolder)).filePath(QStringLiteral("e2e-plugin.xml"));

    TfrmWizard *wizard = nullptr;
    TDriver driver;
    auto onPage = [&wizard](int p_nPage) {
        return [&wizard, p_nPage] {
            return wizard && wizard->pcWizard->currentIndex() == p_nPage && !QApplication::activeModalWidget();
        };
    };
    auto noModal = [] { return !QApplication::activeModalWidget(); };

    driver.Then("start page", onPage(TfrmWizard::pgStart), [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard));
        wizard->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(wizard));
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
    driver.Then("save dialog", ModalShown<QFileDialog>(), [&] {
        auto *dlg = Modal<QFileDialog>();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg));
        auto *name = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), QStringLiteral("Photo-Tool.xml"));
        Type(name, target);
        QTest::keyClick(name, Qt::Key_Return);
    });

    // A run that stalls fails here instead of waiting for the test timeout.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&driver] {
        std::cerr << "stalled at: " << driver.Pending().toStdString() << std::endl;
        std::_Exit(2);
    });
    watchdog.start(45000);

    const int result = program::Run(*qApp, [&](TfrmWizard &p_Wizard) {
        wizard = &p_Wizard;
        driver.Start();
    });
    watchdog.stop();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(driver.Done()) << driver.Pending().toStdString();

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
