// The wizard window driven headless through the modal seam: page
// navigation, validation, opening, editing and saving plugin files, the
// sources tree and its name rules, closing, help and styles.

#include "AppTestSupport.h"

#include "app/DEditField.h"
#include "app/FEditSrc.h"
#include "app/FWizard.h"
#include "app/FormSupport.h"
#include "plugin/XMLObjs.h"
#include "ui/FileImageList.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGesture>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyleOptionFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>

#include <memory>

#include <unistd.h>

// Google Test prints a value in a failed expectation through a PrintTo overload found for its
// type. This one writes a QString as quoted UTF-8, so blanks at either end of a text stay visible
// in the message. It sits outside the anonymous namespace, unlike the one for TPageState.
inline void PrintTo(const QString &p_str, std::ostream *p_Out)
{
    *p_Out << '"' << p_str.toStdString() << '"';
}

namespace {

// A file dialog step that picks a file.
ui::ModalScript::Action PickFile(const QString &p_strFile, QString *v_strCaption = nullptr)
{
    // The file name is captured by copy and the caption pointer by value, so the pointed-to string
    // must outlive the script run. The static_cast relies on the script handing over only the
    // dialog class it was told to expect, here QFileDialog.
    return [p_strFile, v_strCaption](QDialog &p_Dialog) {
        auto &dlg = static_cast<QFileDialog &>(p_Dialog);
        if (v_strCaption)
            *v_strCaption = dlg.windowTitle();
        // selectFile only preselects the name. Returning Accepted makes the code under test take
        // that preselected name as the user's choice.
        dlg.selectFile(p_strFile);
        return static_cast<int>(QDialog::Accepted);
    };
}

// A message box step that records its text and presses a button.
ui::ModalScript::Action Answer(QMessageBox::StandardButton p_Button, QString *v_strText = nullptr)
{
    // The returned int is what the box's exec would give. The StandardButton value is passed
    // through unchanged so that the wizard's comparison against Yes, No or Ok sees the button
    // chosen here.
    return [p_Button, v_strText](QDialog &p_Dialog) {
        if (v_strText)
            *v_strText = static_cast<QMessageBox &>(p_Dialog).text();
        return static_cast<int>(p_Button);
    };
}

// A source dialog step: sets the name (when given) and a folder path, then
// presses OK as the user would.
ui::ModalScript::Action EditSource(const QString &p_strName, QString *v_strProposed = nullptr)
{
    // The wizard's proposed name is read before anything is typed, so callers can check the
    // suggestion. An empty p_strName leaves that suggestion as the final name.
    return [p_strName, v_strProposed](QDialog &p_Dialog) {
        auto &dlg = static_cast<TfrmEditSrc &>(p_Dialog);
        if (v_strProposed)
            *v_strProposed = dlg.edSourceName->text();
        if (!p_strName.isEmpty())
            dlg.edSourceName->setText(p_strName);
        // Every source added this way gets the same folder path, written in Windows form.
        dlg.edHddPath->setText(QStringLiteral("C:\\Data"));
        dlg.btnOkClick();
        // Returning dlg.result() rather than Accepted lets the dialog's own OK handling decide. A
        // name it refuses therefore does not reach the wizard as a confirmed dialog.
        return dlg.result();
    };
}

// Gives back the look the tests started in when it goes: it need not be
// one of the program's, and later tests of this process draw in it.
class TLookScope
{
public:
    // The style name and palette are taken when the scope is built and put back in the destructor,
    // whatever the test switched to in between.
    TLookScope() : f_strStyle(QApplication::style()->name()), f_Palette(QApplication::palette()) {}
    ~TLookScope()
    {
        // An empty style name is not handed to setStyle; only the palette is restored then.
        if (!f_strStyle.isEmpty())
            QApplication::setStyle(f_strStyle);
        QApplication::setPalette(f_Palette);
    }
    // Not copyable, so one object alone puts the captured look back.
    TLookScope(const TLookScope &) = delete;
    TLookScope &operator=(const TLookScope &) = delete;

private:
    QString f_strStyle;
    QPalette f_Palette;
};

// Snapshot of what the user sees on the wizard: the page index, which of Back, Next and Finish are
// enabled, both header texts and the window's help context. The defaulted operator== compares the
// fields one by one, so a single EXPECT_EQ checks the whole page at once.
struct TPageState
{
    int nPage = 0;
    bool bBack = false;
    bool bNext = false;
    bool bFinish = false;
    QString strCaption;
    QString strTitle;
    // Read from the window's "helpContext" property. toInt gives 0 when the property was never
    // set.
    int nHelp = 0;

    bool operator==(const TPageState &) const = default;
};

// Declared beside TPageState so Google Test finds it for that type. Every field is printed, so a
// failing step shows which part of the page differs.
void PrintTo(const TPageState &p_State, std::ostream *p_Out)
{
    *p_Out << "page " << p_State.nPage << " back " << p_State.bBack << " next " << p_State.bNext
           << " finish " << p_State.bFinish << " \"" << p_State.strCaption.toStdString() << "\" / \""
           << p_State.strTitle.toStdString() << "\" help " << p_State.nHelp;
}

// Each test starts from a new wizard that is shown and active, plus a scratch folder for plugin
// copies. Members are destroyed in reverse order, so the wizard goes before the folder whose files
// it may still name.
class WizardTest : public ::testing::Test
{
protected:
    // The wait matters because hasFocus and focusWidget only report focus inside an active window.
    // The ASSERT ends the test at once if activation never comes.
    void SetUp() override
    {
        wizard = std::make_unique<TfrmWizard>();
        wizard->show();
        wizard->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(wizard.get()));
    }

    // The initializer follows TPageState's field order: page, Back, Next, Finish, caption, title,
    // help.
    TPageState State() const
    {
        return {wizard->pcWizard->currentIndex(), wizard->btnBack->isEnabled(), wizard->btnNext->isEnabled(),
                wizard->btnFinish->isEnabled(), wizard->lblCaption->text(), wizard->lblTitle->text(),
                wizard->property("helpContext").toInt()};
    }

    // The fixture is copied from the "wizard/" fixture folder into the scratch folder. QFile::copy
    // keeps the source's permissions, so the owner read and write bits are set afterwards. Without
    // them a read-only fixture would give a copy the wizard could not save back over.
    QString CopyFixture(const QString &p_strName)
    {
        const QString target = dir.filePath(p_strName);
        QFile::copy(testsupport::fixture(QStringLiteral("wizard/") + p_strName), target);
        QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return target;
    }

    // These are the fields the program information page insists on. The GUID keeps whatever the
    // wizard generated and the website stays as it is. The default name "My App" is the one the
    // save dialog turns into "My-App.xml".
    void FillProgramInfo(const QString &p_strName = QStringLiteral("My App"))
    {
        wizard->edProgName->setText(p_strName);
        wizard->edAuthName->setText(QStringLiteral("Ann"));
        wizard->edAuthEmail->setText(QStringLiteral("ann@example.com"));
    }

    // Opens a plugin file through "Edit existing plugin".
    void OpenFile(const QString &p_strFile)
    {
        // Exactly one file dialog is expected. The checks below fail the test when that dialog was
        // not used or the script recorded an error, for example a warning box nobody expected.
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), PickFile(p_strFile));
        wizard->btnEditExistingPlugin->click();
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
    }

    // The walk covers every node below the invisible root. The first node whose name matches
    // exactly, case included, is kept, and later matches are ignored. The result is null when no
    // node has that name.
    TSourceTreeNode *FindNode(const QString &p_strName) const
    {
        TSourceTreeNode *found = nullptr;
        TSourceTree::ForEachBelow(wizard->SourcesModel()->Tree().InvisibleRoot(),
                                  [&](TSourceTreeNode *p_Node, int) {
                                      if (!found && p_Node->Data.strName == p_strName)
                                          found = p_Node;
                                  });
        return found;
    }

    // Names of the nodes in display order, indented by depth.
    QStringList TreeOutline() const
    {
        // Each level adds two spaces. The visible "Source root" comes out at depth 0, so "Deep",
        // three levels under it, is written as six spaces and then its name.
        QStringList lines;
        TSourceTree::ForEachBelow(wizard->SourcesModel()->Tree().InvisibleRoot(),
                                  [&](TSourceTreeNode *p_Node, int p_nDepth) {
                                      lines << QString(p_nDepth * 2, u' ') + p_Node->Data.strName;
                                  });
        return lines;
    }

    // An empty p_strName accepts the name the wizard proposes. v_strProposed, when given, receives
    // that proposal.
    void AddFolder(const QString &p_strName = {}, QString *v_strProposed = nullptr)
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("TfrmEditSrc"), EditSource(p_strName, v_strProposed));
        // Called directly: with nothing selected the button is disabled,
        // while the handler itself falls back to the root.
        wizard->btnAddSrcClick(wizard->btnAddSrc);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
    }

    apptest::FixtureRegistry registry;
    testsupport::TempDir dir;
    // Declared last so it is destroyed first, before the scratch folder and the registry.
    std::unique_ptr<TfrmWizard> wizard;
};

} // namespace

// The steps run in order on the same wizard, and each expected state builds on the one before. The
// help context follows the last page reached by going forward: Back from the sources keeps 1040
// until Next reaches the program information again and sets 1030. Next and Finish stay enabled on
// earlier pages once the sources page has been reached.
TEST_F(WizardTest, NavigationFollowsTheButtons)
{
    const QString startCaption = QStringLiteral("Create a new plugin or edit an existing one");
    const QString infoCaption = QStringLiteral("Enter program information");
    const QString srcCaption = QStringLiteral("Add or remove sources");
    // what labels the step in a failure message; expected is compared after action has run.
    struct Step
    {
        const char *what;
        std::function<void(TfrmWizard &)> action;
        TPageState expected;
    };
    const QList<Step> steps = {
        // Nothing comes before the start page: Back is disabled there.
        {"shown", [](TfrmWizard &) {}, {0, false, false, false, startCaption, "General", 1020}},
        {"Back on the start page", [](TfrmWizard &w) { QTest::mouseClick(w.btnBack, Qt::LeftButton); },
         {0, false, false, false, startCaption, "General", 1020}},
        {"create a new plugin", [](TfrmWizard &w) { w.btnCreateNewPlugin->click(); },
         {1, true, true, false, infoCaption, "Program information", 1030}},
        {"Next to the sources",
         [this](TfrmWizard &w) {
             // Next checks the program information page first, so the required fields are filled
             // before it.
             FillProgramInfo();
             w.btnNext->click();
         },
         {2, true, false, true, srcCaption, "Sources", 1040}},
        {"Back keeps the help context", [](TfrmWizard &w) { w.btnBack->click(); },
         {1, true, true, true, infoCaption, "Program information", 1040}},
        {"Back to the start", [](TfrmWizard &w) { w.btnBack->click(); },
         {0, false, true, true, startCaption, "General", 1040}},
        {"Next again", [](TfrmWizard &w) { w.btnNext->click(); },
         {1, true, true, true, infoCaption, "Program information", 1030}},
    };
    // A failing step is reported with its label and the test goes on, so later mismatches show
    // too.
    for (const Step &step : steps) {
        step.action(*wizard);
        EXPECT_EQ(State(), step.expected) << step.what;
    }
    // Without a new start the edits survive the round trip.
    EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("My App"));
}

// The fields are checked in the order name, GUID, author, email. Only the first empty one is
// reported and focused. Text made only of spaces or tabs counts as empty. The email is only
// checked for presence, so "not an address" is accepted.
TEST_F(WizardTest, ProgramInfoIsValidatedFieldByField)
{
    wizard->btnCreateNewPlugin->click();
    const QString guid = wizard->edProgGUID->text();
    struct Case
    {
        QString name, guid, author, email;
        // The same text is the message the box must show.
        QString message; // empty: the page is accepted
        // Pointer to the edit field that must hold focus after the box; null when the page is
        // accepted and no focus is checked.
        QLineEdit *TfrmWizard::*focus;
    };
    const QList<Case> cases = {
        {"", "", "", "", "Please enter the Program's name!", &TfrmWizard::edProgName},
        {"  \t", guid, "a", "e", "Please enter the Program's name!", &TfrmWizard::edProgName},
        {"App", " ", "", "",
         "Please enter the Program's unique id or generate it using the \"Generate GUID\" button!",
         &TfrmWizard::edProgGUID},
        {"App", guid, "", "e", "Please enter your name!", &TfrmWizard::edAuthName},
        {"App", guid, "Ann", " ", "Please enter your email!", &TfrmWizard::edAuthEmail},
        {"App", guid, "Ann", "not an address", "", nullptr}, // no format is tested
    };
    for (const Case &c : cases) {
        wizard->edProgName->setText(c.name);
        wizard->edProgGUID->setText(c.guid);
        wizard->edAuthName->setText(c.author);
        wizard->edAuthEmail->setText(c.email);
        // The website is optional, so clearing it never changes the result.
        wizard->edAuthWeb->clear();
        QString text;
        ui::ModalScript script;
        // A box is only expected when the case names a message. With none expected, text stays
        // empty, which matches an empty message.
        if (!c.message.isEmpty())
            script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Ok, &text));
        EXPECT_EQ(wizard->ValidatePage(TfrmWizard::pgProgramInfo), c.message.isEmpty()) << c.message.toStdString();
        EXPECT_TRUE(script.AllUsed());
        EXPECT_EQ(text, c.message);
        if (c.focus) {
            // ->* applies the member pointer to the wizard to reach the edit that should have
            // focus.
            EXPECT_TRUE((wizard.get()->*c.focus)->hasFocus()) << c.message.toStdString();
        }
    }
    // With the last case leaving valid program information, the start and sources pages have
    // nothing of their own to refuse.
    EXPECT_TRUE(wizard->ValidatePage(TfrmWizard::pgStart));
    EXPECT_TRUE(wizard->ValidatePage(TfrmWizard::pgSources));
}

// Finish on the sources page checks the program information again. The name is cleared after Next
// to show that a page already passed is not trusted.
TEST_F(WizardTest, FinishWithoutNameReturnsToProgramInfo)
{
    wizard->btnCreateNewPlugin->click();
    FillProgramInfo();
    wizard->btnNext->click();
    wizard->edProgName->clear();

    QString text;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Ok, &text));
    wizard->btnFinish->click();
    EXPECT_TRUE(script.AllUsed());
    EXPECT_EQ(text, QStringLiteral("Please enter the Program's name!"));
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(wizard->edProgName->hasFocus());
    // The page shown, its header and Next agree, so the user can go on.
    EXPECT_EQ(State(), (TPageState{1, true, true, true, "Enter program information", "Program information", 1030}));
}

// A file opened through "Edit existing plugin" remembers its path, so Finish writes straight back
// to it. The test also checks what the reader filled in: fields, the nested source tree and the
// expanded folder.
TEST_F(WizardTest, OpenedPluginIsSavedBackWithoutDialog)
{
    const QString file = CopyFixture(QStringLiteral("plugin.xml"));
    QString caption;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), PickFile(file, &caption));
        wizard->btnEditExistingPlugin->click();
        EXPECT_TRUE(script.AllUsed());
    }
    // Title of the open dialog as the wizard sets it, recorded by PickFile.
    EXPECT_EQ(caption, QStringLiteral("Select a custom source file"));
    EXPECT_EQ(wizard->pcWizard->currentIndex(), TfrmWizard::pgProgramInfo);
    EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("Sample App"));
    EXPECT_EQ(wizard->edProgGUID->text(), QStringLiteral("{6F1D2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B}"));
    EXPECT_EQ(wizard->edAuthWeb->text(), QStringLiteral("https://example.com/"));
    EXPECT_EQ(TreeOutline(), (QStringList{"Source root", "  Settings", "  Group", "    Documents", "    Inner",
                                          "      Deep", "  Profile"}));
    // IndexOf maps the tree node to the view's model index so its expansion can be checked.
    EXPECT_TRUE(wizard->vstSources->isExpanded(wizard->SourcesModel()->IndexOf(FindNode("Inner"))));

    // The ampersand checks that the writer escapes it; the expected fixture holds the escaped
    // form.
    wizard->edProgName->setText(QStringLiteral("Sample App & Co"));
    wizard->edAuthWeb->clear();
    wizard->btnNext->click();
    ui::ModalScript script; // any dialog now would be a fault
    wizard->btnFinish->click();
    // Seen lists the class names of dialogs that came up; it must stay empty for a silent save.
    EXPECT_TRUE(script.Seen().isEmpty()) << script.Seen().join(u',').toStdString();
    EXPECT_FALSE(wizard->isVisible());
    // Same sources and nesting; the new name, no website, path type 0.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(file)),
              QString::fromUtf8(testsupport::readFile(testsupport::fixture("wizard/plugin-edited.xml"))));
}

// Each space and each of ":", "?", "*", "/" and "\" becomes one hyphen, and ".xml" is appended.
// For example, "x y?z*" has three such characters and gives "x-y-z-.xml".
TEST_F(WizardTest, ProposedFileNames)
{
    const QList<std::pair<QString, QString>> cases = {
        {"My App", "My-App.xml"},
        {"a:b", "a-b.xml"},
        {"x y?z*", "x-y-z-.xml"},
        {"Sub/Dir\\Name", "Sub-Dir-Name.xml"},
    };
    // The name is printed with a failure so the case can be told apart.
    for (const auto &[name, proposed] : cases)
        EXPECT_EQ(TfrmWizard::ProposedFileName(name), proposed) << name.toStdString();
}

// A new plugin has no file yet, so Finish opens a save dialog with a proposed name. A cancelled
// dialog leaves the window open, but the edits have already been copied into the model.
TEST_F(WizardTest, NewPluginAsksWhereToSave)
{
    wizard->btnCreateNewPlugin->click();
    FillProgramInfo(QStringLiteral("My App"));
    wizard->edAuthWeb->setText(QStringLiteral("https://my.app/"));
    wizard->btnNext->click();

    QString proposed;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), [&proposed](QDialog &p_Dialog) {
            // value(0) gives an empty string when nothing is selected, so the comparison fails
            // instead of reading past the list.
            proposed = QFileInfo(static_cast<QFileDialog &>(p_Dialog).selectedFiles().value(0)).fileName();
            return static_cast<int>(QDialog::Rejected);
        });
        wizard->btnFinish->click();
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(proposed, QStringLiteral("My-App.xml"));
    // Cancelled: the window stays, the model already holds the edits.
    EXPECT_TRUE(wizard->isVisible());
    // Cancelling the dialog does not tie the plugin to any file name.
    EXPECT_TRUE(wizard->FileName().isEmpty());
    EXPECT_EQ(wizard->XMLSrc()->SrcName(), QStringLiteral("My App"));
    EXPECT_EQ(wizard->XMLSrc()->AuthWeb(), QStringLiteral("https://my.app/"));

    // A name typed without extension gets ".xml".
    ui::ModalScript script;
    // "saved" is typed without an extension, and the wizard writes "saved.xml".
    script.Expect(QStringLiteral("QFileDialog"), PickFile(dir.filePath(QStringLiteral("saved"))));
    wizard->btnFinish->click();
    EXPECT_TRUE(script.AllUsed());
    EXPECT_FALSE(wizard->isVisible());
    const QString saved = dir.filePath(QStringLiteral("saved.xml"));
    ASSERT_TRUE(QFileInfo::exists(saved));
    TXMLCustomSrc reread;
    // The reader is given a tree that already has one top node, as the wizard's own tree has its
    // source root, before it loads the file.
    TSourceTree tree;
    tree.AddChild(nullptr);
    reread.LoadFromXMLFile(saved, tree);
    EXPECT_EQ(reread.SrcName(), QStringLiteral("My App"));
    EXPECT_EQ(reread.AuthEmail(), QStringLiteral("ann@example.com"));
    // The saved id is the one shown in the field, generated when the plugin was created.
    EXPECT_EQ(reread.SrcGUID(), wizard->edProgGUID->text());
}

// Going back to the start with a file chosen and pressing Next reads that file again. The wizard
// only asks first when there are unsaved edits. After that, creating a plugin resets everything,
// and the start buttons ask before throwing typed edits away.
TEST_F(WizardTest, ReturningToStartReloadsOrRenews)
{
    const QString file = CopyFixture(QStringLiteral("plugin.xml"));
    OpenFile(file);
    wizard->btnNext->click();
    // Removing a source is an unsaved edit.
    wizard->SelectNode(FindNode(QStringLiteral("Group")));
    wizard->btnDeleteSrc->click();
    ASSERT_EQ(FindNode(QStringLiteral("Group")), nullptr);

    // Back to the start and Next with the file still chosen would read the
    // file again over the edits: the wizard asks first. No keeps them and
    // goes on to the program information; Yes reads the file.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        // The first round answers No, the second Yes, on the same wizard.
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        // In the first round the wizard is on the sources page, so two Back clicks are needed. In
        // the second it is on the program information and one is enough. The if covers both.
        QTest::mouseClick(wizard->btnBack, Qt::LeftButton);
        if (wizard->pcWizard->currentIndex() != TfrmWizard::pgStart)
            QTest::mouseClick(wizard->btnBack, Qt::LeftButton);
        QString question;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), Answer(answer, &question));
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_EQ(question, QStringLiteral("Are you sure you want to discard your changes?"));
        EXPECT_EQ(wizard->pcWizard->currentIndex(), int(TfrmWizard::pgProgramInfo));
        // No keeps the edit, so "Group" stays removed and the wizard is still modified. Yes reads
        // the file again, so "Group" returns and nothing is left to save.
        EXPECT_EQ(FindNode(QStringLiteral("Group")) != nullptr, answer == QMessageBox::Yes);
        EXPECT_EQ(wizard->Modified(), answer == QMessageBox::No);
    }

    // Without unsaved edits the file is read again without a question.
    wizard->edProgName->setText(QStringLiteral("Set by the program, not typed"));
    {
        ui::ModalScript script; // any dialog now would be a fault
        QTest::mouseClick(wizard->btnBack, Qt::LeftButton);
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
        EXPECT_TRUE(script.Seen().isEmpty()) << script.Seen().join(u',').toStdString();
    }
    // The reload overwrote the name with the file's value.
    EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("Sample App"));

    // A new plugin after that starts empty, with a fresh id each time.
    wizard->btnBack->click();
    // Each Create starts empty, with only the source root, no file name and a newly generated id.
    wizard->btnCreateNewPlugin->click();
    const QString firstId = wizard->edProgGUID->text();
    EXPECT_TRUE(wizard->edProgName->text().isEmpty());
    EXPECT_EQ(TreeOutline(), QStringList{"Source root"});
    EXPECT_TRUE(wizard->FileName().isEmpty());
    wizard->btnBack->click();
    wizard->btnCreateNewPlugin->click();
    EXPECT_NE(wizard->edProgGUID->text(), firstId);

    // Typed edits of a new plugin: the start buttons ask too, and No leaves
    // everything as it was, on the start page.
    QTest::keyClicks(wizard->edProgName, QStringLiteral("Typed"));
    wizard->btnBack->click();
    const QString typedId = wizard->edProgGUID->text();
    {
        // The dialogs are expected in this order. Create asks at once. Edit existing first lets a
        // file be chosen and asks after that. Answering No both times leaves the wizard on the
        // start page.
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::No));
        script.Expect(QStringLiteral("QFileDialog"), PickFile(file));
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::No));
        QTest::mouseClick(wizard->btnCreateNewPlugin, Qt::LeftButton);
        QTest::mouseClick(wizard->btnEditExistingPlugin, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(wizard->pcWizard->currentIndex(), int(TfrmWizard::pgStart));
    EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("Typed"));
    EXPECT_EQ(wizard->edProgGUID->text(), typedId);
    EXPECT_TRUE(wizard->FileName().isEmpty());
    {
        // The same sequence answered Yes replaces the typed plugin with the file and remembers its
        // path.
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), PickFile(file));
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Yes));
        QTest::mouseClick(wizard->btnEditExistingPlugin, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("Sample App"));
    EXPECT_EQ(wizard->FileName(), file);
}

// The name field gets focus on each arrival at the program information: by Create, by Back from
// the sources and by Next from the start.
TEST_F(WizardTest, EveryVisitToProgramInformationStartsAtTheName)
{
    QTest::mouseClick(wizard->btnCreateNewPlugin, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), wizard->edProgName);
    QTest::keyClicks(wizard->edProgName, QStringLiteral("My App"));
    // Clicking each author field before typing moves focus into it, so the visit ends with focus
    // away from the name.
    for (const auto &[edit, text] : {std::pair(wizard->edAuthName, "Ann"), std::pair(wizard->edAuthEmail, "a@b.c")}) {
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClicks(edit, QString::fromLatin1(text));
    }
    // Leaving from the author's fields.
    ASSERT_EQ(QApplication::focusWidget(), wizard->edAuthEmail);
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    ASSERT_EQ(wizard->pcWizard->currentIndex(), int(TfrmWizard::pgSources));
    // Back from the sources, and Back to the start and Next again.
    QTest::mouseClick(wizard->btnBack, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), wizard->edProgName);
    QTest::mouseClick(wizard->btnBack, Qt::LeftButton);
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    EXPECT_EQ(wizard->pcWizard->currentIndex(), int(TfrmWizard::pgProgramInfo));
    EXPECT_EQ(QApplication::focusWidget(), wizard->edProgName);
}

// A file the reader refuses still leads to the program information, with empty fields. The model
// keeps what was read before the error. Since the wizard does not bind the bad file, Finish asks
// where to save and proposes its name.
TEST_F(WizardTest, FailedLoadShowsReaderErrorAndNeverOverwritesSilently)
{
    const QString file = CopyFixture(QStringLiteral("no-author.xml"));
    const QByteArray original = testsupport::readFile(file);
    QString error;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), PickFile(file));
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Ok, &error));
        wizard->btnEditExistingPlugin->click();
        EXPECT_TRUE(script.AllUsed());
    }
    // The message names the file and says what it is not.
    EXPECT_EQ(error, QStringLiteral("The file \"%1\" is not a plugin file.\r\nInvalid XML file. No \"author\" element found")
                         .arg(QDir::toNativeSeparators(file)));
    // Finish is disabled because the sources page has not been reached yet.
    EXPECT_EQ(State(), (TPageState{1, true, true, false, "Enter program information", "Program information", 1030}));
    // The edits show a fresh plugin; the model keeps what was read.
    EXPECT_TRUE(wizard->edProgName->text().isEmpty());
    // "Broken" is the program name read before the reader stopped.
    EXPECT_EQ(wizard->XMLSrc()->SrcName(), QStringLiteral("Broken"));

    // Finish asks before it writes over the file that could not be read.
    FillProgramInfo();
    wizard->btnNext->click();
    QString proposed;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QFileDialog"), [&proposed](QDialog &p_Dialog) {
        proposed = static_cast<QFileDialog &>(p_Dialog).selectedFiles().value(0);
        return static_cast<int>(QDialog::Rejected);
    });
    wizard->btnFinish->click();
    EXPECT_TRUE(script.AllUsed());
    EXPECT_EQ(QFileInfo(proposed).fileName(), QStringLiteral("no-author.xml"));
    // The rejected dialog wrote nothing, so the file is byte for byte as copied.
    EXPECT_EQ(testsupport::readFile(file), original);
    EXPECT_TRUE(wizard->isVisible());
}

// Three ways to make a save fail: the file's folder removed, a name too long, and a folder that
// takes no new files. In each, the error box comes first. After it, every Finish asks where to
// save, and a working name finally writes the plugin.
TEST_F(WizardTest, FinishAfterAFailedSaveAsksWhereToSave)
{
    struct Case
    {
        const char *what;
        // Brings the wizard to the sources page with a plugin whose save
        // under the name it returns fails.
        std::function<QString()> prepare;
        // Whether the failing name's folder still takes new files. That decides where later save
        // dialogs start.
        bool bFolderStays;
        // The start of the error, after "Cannot ... file "name".".
        QString strError;
    };
    const QList<Case> cases = {
        {"opened file whose folder went away",
         [&] {
             QDir(dir.path()).mkdir(QStringLiteral("sub"));
             const QString file = dir.filePath(QStringLiteral("sub/plugin.xml"));
             QFile::copy(testsupport::fixture(QStringLiteral("wizard/plugin.xml")), file);
             OpenFile(file);
             QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
             // The folder is removed after the file was opened, so the wizard still holds the path
             // and saves there without asking.
             QDir(dir.filePath(QStringLiteral("sub"))).removeRecursively();
             return file;
         },
         false, QStringLiteral("Cannot create file \"%1\". No new file can be created in the folder \"%2\".")},
        {"new plugin under a name too long for the file system",
         [&] {
             wizard->btnCreateNewPlugin->click();
             FillProgramInfo();
             QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
             // 300 characters plus ".xml" is longer than common file systems allow for one name.
             return dir.filePath(QString(300, u'n') + QStringLiteral(".xml"));
         },
         true, QStringLiteral("Cannot create file \"%1\". File name too long")},
        {"new plugin saved into a folder that takes no new files",
         [&] {
             wizard->btnCreateNewPlugin->click();
             FillProgramInfo();
             QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
             // The administrator may write into any folder of a disk, not
             // into the kernel's.
             if (::geteuid() == 0)
                 return QStringLiteral("/proc/plugin.xml");
             const QString folder = dir.filePath(QStringLiteral("locked"));
             QDir(dir.path()).mkdir(QStringLiteral("locked"));
             // Read and execute only: the folder can be listed and entered, but no file can be
             // created in it.
             QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
             return QDir(folder).filePath(QStringLiteral("plugin.xml"));
         },
         false, QStringLiteral("Cannot create file \"%1\".")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces the fixture's wizard with a fresh one, so the cases do not share
        // state.
        wizard = std::make_unique<TfrmWizard>();
        wizard->show();
        const QString failing = c.prepare();
        QString error;
        {
            ui::ModalScript script;
            // An opened file is saved without a dialog. A new plugin must first be given the
            // failing name through one.
            if (wizard->FileName().isEmpty())
                script.Expect(QStringLiteral("QFileDialog"), PickFile(failing));
            script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Ok, &error));
            QTest::mouseClick(wizard->btnFinish, Qt::LeftButton);
            EXPECT_TRUE(script.AllUsed());
        }
        // Only the first message names the folder as well, so %2 is filled only when the text
        // holds it.
        const QString expected = c.strError.contains(QStringLiteral("%2"))
                                     ? c.strError.arg(failing, QFileInfo(failing).absolutePath())
                                     : c.strError.arg(failing);
        // startsWith because the system's own error text may follow.
        EXPECT_TRUE(error.startsWith(expected)) << error.toStdString();
        EXPECT_TRUE(wizard->isVisible());
        // Every later Finish asks where to save: in the folder of the name
        // that failed while that folder takes new files, else at home.
        const QString startsIn = c.bFolderStays ? QFileInfo(failing).absolutePath() : QDir::homePath();
        // Two rounds check that a cancelled dialog does not stop the next Finish from asking
        // again.
        for (int round = 0; round < 2; ++round) {
            QString startedIn;
            QString proposed;
            ui::ModalScript script;
            script.Expect(QStringLiteral("QFileDialog"), [&](QDialog &p_Dialog) {
                auto &dlg = static_cast<QFileDialog &>(p_Dialog);
                startedIn = dlg.directory().absolutePath();
                proposed = QFileInfo(dlg.selectedFiles().value(0)).fileName();
                return static_cast<int>(QDialog::Rejected);
            });
            QTest::mouseClick(wizard->btnFinish, Qt::LeftButton);
            EXPECT_TRUE(script.AllUsed());
            EXPECT_EQ(startedIn, QDir(startsIn).absolutePath());
            EXPECT_EQ(proposed, QFileInfo(failing).fileName());
        }
        // Saved elsewhere, the edits reach the disk.
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.xml"));
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), PickFile(elsewhere));
        QTest::mouseClick(wizard->btnFinish, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_FALSE(wizard->isVisible());
        EXPECT_TRUE(QFileInfo::exists(elsewhere));
        QFile::remove(elsewhere);
    }
}

// A hand-written file with parts the wizard cannot keep gives one warning listing them by line.
// What could be read is still loaded. Finish then asks where to save instead of writing over the
// file.
TEST_F(WizardTest, OpeningAFileWithWhatTheWizardCannotKeepWarnsOnce)
{
    const QString file = dir.filePath(QStringLiteral("hand-written.xml"));
    QFile::copy(testsupport::fixture(QStringLiteral("plugin/tolerance.xml")), file);
    QFile(file).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray original = testsupport::readFile(file);
    QString warning;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), PickFile(file));
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Ok, &warning));
        QTest::mouseClick(wizard->btnEditExistingPlugin, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
    }
    // Ten of the seventeen, by line, then how many more.
    const QStringList lines = warning.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 14) << warning.toStdString();
    // A comment is cut to its first 40 characters, then "..." is added. "Hand-written: every
    // reading rule that to" is exactly 40 characters.
    EXPECT_EQ(lines.at(1), QStringLiteral("Line 2: comment \"Hand-written: every reading rule that to...\""));
    EXPECT_EQ(lines.at(2), QStringLiteral("Line 5: element \"id\""));
    EXPECT_EQ(lines.at(5), QStringLiteral("Line 7: attribute \"type\" of \"exepath\""));
    EXPECT_EQ(lines.at(10), QStringLiteral("Line 19: element \"source\""));
    EXPECT_EQ(lines.at(11), QStringLiteral("and 7 more"));
    // What could be read is there, as before.
    EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("Tolerant bold & <raw>"));
    EXPECT_EQ(wizard->XMLSrc()->Sources().size(), 9);

    // Finish asks where to save, starting with the opened file; declined,
    // the file stays as it was.
    QTest::mouseClick(wizard->edAuthEmail, Qt::LeftButton);
    QTest::keyClicks(wizard->edAuthEmail, QStringLiteral("ann@example.com"));
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    {
        QString proposed;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), [&proposed](QDialog &p_Dialog) {
            proposed = static_cast<QFileDialog &>(p_Dialog).selectedFiles().value(0);
            return static_cast<int>(QDialog::Rejected);
        });
        QTest::mouseClick(wizard->btnFinish, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
        // The proposal is the full path of the opened file, not just its name.
        EXPECT_EQ(proposed, file);
    }
    EXPECT_EQ(testsupport::readFile(file), original);
    const QString copy = dir.filePath(QStringLiteral("copy.xml"));
    ui::ModalScript script;
    script.Expect(QStringLiteral("QFileDialog"), PickFile(copy));
    QTest::mouseClick(wizard->btnFinish, Qt::LeftButton);
    EXPECT_TRUE(script.AllUsed());
    // The copy is one the wizard wrote: it opens without a warning.
    EXPECT_TRUE(testsupport::readFile(copy).contains("<exepath type=\"0\">"));
    // A new wizard opens the copy through OpenFile, which expects no box after the file dialog, so
    // a warning here would be reported.
    wizard = std::make_unique<TfrmWizard>();
    wizard->show();
    OpenFile(copy);
    EXPECT_EQ(wizard->edProgName->text(), QStringLiteral("Tolerant bold & <raw>"));
}

// Names are compared without regard to case when checking whether they are taken. A name equal to
// the old name, with exact case, counts as not taken. A taken name gets the first free " (n)"
// suffix, with n counting from 1.
TEST_F(WizardTest, SourceNameRules)
{
    for (const char *name : {"Folder", "Folder (1)", "Docs"}) {
        // Sources are added to the model list directly, with no tree nodes behind them.
        auto *source = new TXMLSource;
        source->SetName(QString::fromLatin1(name));
        wizard->XMLSrc()->Sources().append(source);
    }
    // "Folder" and "Folder (1)" are taken, so the first free suffix is 2.
    EXPECT_EQ(wizard->MakeUniqueSourceName(QStringLiteral("Folder")), QStringLiteral("Folder (2)"));
    EXPECT_EQ(wizard->MakeUniqueSourceName(QStringLiteral("Registry")), QStringLiteral("Registry"));
    EXPECT_EQ(wizard->MakeUniqueSourceName(QString()), QString());
    // The second argument is the source's current name. "Docs" renamed to "Docs" is not a clash
    // with itself.
    EXPECT_FALSE(wizard->SourceNameExists(QStringLiteral("Docs"), QStringLiteral("Docs")));
    EXPECT_TRUE(wizard->SourceNameExists(QStringLiteral("DOCS"), QString()));

    struct Case
    {
        QString oldName, newName;
        QString error, result;
    };
    const QList<Case> cases = {
        {"", "folder", "Name exists", "folder (2)"},
        {"", "DOCS", "Name exists", "DOCS (1)"},
        {"Docs", "Docs", "", "Docs"},         // unchanged names pass
        {"Docs", "DOCS", "Name exists", "DOCS (1)"}, // a case-only rename meets the name itself
        {"", "a:b", "Name contains invalid characters", "a_b"},
        {"", "Docs?", "Name contains invalid characters", "Docs_"},
        {"", "New", "", "New"},
        {"", "", "Please enter a name", ""},
        {"Docs", "  ", "Please enter a name", "Docs"},
    };
    for (const Case &c : cases) {
        QString name = c.newName;
        QString error;
        wizard->VerifySourceName(c.oldName, name, error);
        EXPECT_EQ(error, c.error) << c.newName.toStdString();
        EXPECT_EQ(name, c.result) << c.newName.toStdString();
    }

    // Braces around five groups of uppercase hex digits, 8-4-4-4-12.
    const QRegularExpression guid(QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    EXPECT_TRUE(guid.match(TfrmWizard::NewGuidString()).hasMatch());
}

// Added folders take "Folder" and then suffixed names. A removed name can be used again. A name
// refused in the dialog keeps it open with a proposal, and a cancelled dialog adds nothing.
TEST_F(WizardTest, AddingSourcesNamesThemUniquely)
{
    wizard->btnCreateNewPlugin->click();
    FillProgramInfo();
    wizard->btnNext->click();
    QStringList proposed;
    for (int i = 0; i < 3; ++i) {
        // The root is selected each time so every folder lands directly below it.
        wizard->SelectNode(wizard->SourceRoot());
        QString name;
        AddFolder({}, &name);
        proposed << name;
    }
    EXPECT_EQ(proposed, (QStringList{"Folder", "Folder (1)", "Folder (2)"}));
    EXPECT_EQ(TreeOutline(), (QStringList{"Source root", "  Folder", "  Folder (1)", "  Folder (2)"}));

    // A removed source is not written: its name is free again.
    wizard->SelectNode(FindNode(QStringLiteral("Folder")));
    QTest::mouseClick(wizard->btnDeleteSrc, Qt::LeftButton);
    QString name;
    // With nothing selected the new source goes below the root, at the end.
    wizard->SelectNode(nullptr);
    AddFolder({}, &name); // nothing selected: below the root
    EXPECT_EQ(name, QStringLiteral("Folder"));
    EXPECT_EQ(TreeOutline(), (QStringList{"Source root", "  Folder (1)", "  Folder (2)", "  Folder"}));

    // A taken name, in another case, is refused with a proposal.
    QString error;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("TfrmEditSrc"), [&error](QDialog &p_Dialog) {
            auto &dlg = static_cast<TfrmEditSrc &>(p_Dialog);
            dlg.edSourceName->setText(QStringLiteral("folder (2)"));
            dlg.edHddPath->setText(QStringLiteral("C:\\x"));
            // This inner script answers the box raised by the dialog's own OK while the outer
            // dialog is still running.
            ui::ModalScript inner;
            inner.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&error));
            dlg.btnOkClick();
            // The refused name keeps the dialog open and the field now holds the proposal; the
            // second OK accepts it.
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_EQ(dlg.edSourceName->text(), QStringLiteral("folder (2) (1)"));
            dlg.btnOkClick();
            return dlg.result();
        });
        wizard->SelectNode(wizard->SourceRoot());
        wizard->btnAddSrc->click();
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(error, QStringLiteral("Name exists"));
    EXPECT_NE(FindNode(QStringLiteral("folder (2) (1)")), nullptr);

    // A cancelled dialog adds nothing.
    ui::ModalScript script;
    script.Expect(QStringLiteral("TfrmEditSrc"), [](QDialog &) { return static_cast<int>(QDialog::Rejected); });
    wizard->SelectNode(wizard->SourceRoot());
    wizard->btnAddReg->click();
    // Five sources: the three first folders and the two added later, none for the cancelled
    // dialog. The removed folder is still in the list even though it is no longer written.
    EXPECT_EQ(wizard->XMLSrc()->Sources().size(), 5);
}

// Which buttons are enabled depends on the selection. The root and virtual folders take new
// sources. A plain source can be edited and removed but holds none. Nothing selected disables
// every button.
TEST_F(WizardTest, SourceButtonsAndParents)
{
    wizard->btnCreateNewPlugin->click();
    FillProgramInfo();
    wizard->btnNext->click();
    // First: all three add buttons enabled. Second: both Edit and Remove enabled.
    auto buttons = [this] {
        return std::pair{wizard->btnAddSrc->isEnabled() && wizard->btnAddReg->isEnabled()
                             && wizard->btnAddVirtualNode->isEnabled(),
                         wizard->btnEditSrc->isEnabled() && wizard->btnDeleteSrc->isEnabled()};
    };
    EXPECT_EQ(buttons(), std::pair(true, false)); // the root

    // The first source of the list is a registry source: the registry image.
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("TfrmEditSrc"), [](QDialog &p_Dialog) {
            auto &dlg = static_cast<TfrmEditSrc &>(p_Dialog);
            EXPECT_EQ(dlg.edSourceName->text(), QStringLiteral("Registry"));
            dlg.btnOkClick();
            return dlg.result();
        });
        // The root is still selected on arrival, so the registry source is added directly below
        // it.
        wizard->btnAddReg->click();
    }
    TSourceTreeNode *reg = FindNode(QStringLiteral("Registry"));
    ASSERT_NE(reg, nullptr);
    // nSrcIndex is the source's position in the model's list; this is the first.
    EXPECT_EQ(reg->Data.nSrcIndex, 0);
    // With 0 or 1 as the second argument the registry source shows image 4, with 2 the file icon.
    // With 1 as the last argument no image is shown (-1).
    EXPECT_EQ(wizard->vstSourcesGetImageIndex(reg, 0, 0), 4);
    EXPECT_EQ(wizard->vstSourcesGetImageIndex(reg, 1, 0), 4);
    EXPECT_EQ(wizard->vstSourcesGetImageIndex(reg, 2, 0), wizard->Images()->FileIconIndex());
    EXPECT_EQ(wizard->vstSourcesGetImageIndex(reg, 0, 1), -1);
    EXPECT_EQ(wizard->vstSourcesGetImageIndex(wizard->SourceRoot(), 0, 0), wizard->Images()->DirIconIndex());
    // The root is shown as "<Source root>", while its node name is "Source root".
    EXPECT_EQ(wizard->vstSourcesGetText(wizard->SourceRoot(), 0), QStringLiteral("<Source root>"));
    EXPECT_EQ(wizard->vstSourcesGetText(reg, 1), QString());

    // A right click selects, here a plain source, which holds no sources:
    // the buttons and the warning say so.
    const QModelIndex regIndex = wizard->SourcesModel()->IndexOf(reg);
    // Clicked at the centre of the row's rectangle, so the right button lands on the registry row.
    QTest::mouseClick(wizard->vstSources->viewport(), Qt::RightButton, {},
                      wizard->vstSources->visualRect(regIndex).center());
    EXPECT_EQ(wizard->SelectedNode(), reg);
    EXPECT_EQ(buttons(), std::pair(false, true));
    QString warning;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Ok, &warning));
        // Called directly because the add button is disabled for this selection; the handler
        // itself refuses with the warning.
        wizard->btnAddSrcClick(wizard->btnAddSrc);
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(warning, QStringLiteral("Cannot add a subfolder under a non-virtual source.\r\n"
                                      "Please select a virtual folder or the source root!"));

    // A virtual folder takes sources; renaming it to its own name passes.
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("TFrmEditField"), [](QDialog &p_Dialog) {
            auto &dlg = static_cast<TFrmEditField &>(p_Dialog);
            EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Virtual folder"));
            EXPECT_EQ(dlg.lblExplanation->text(), QStringLiteral("Name"));
            EXPECT_EQ(dlg.edUserInput->text(), QStringLiteral("Virtual folder"));
            dlg.btnOkClick();
            return dlg.result();
        });
        // The root is selected again so the virtual folder goes below it, beside the registry
        // source.
        wizard->SelectNode(wizard->SourceRoot());
        wizard->btnAddVirtualNode->click();
        EXPECT_TRUE(script.AllUsed());
    }
    TSourceTreeNode *virt = FindNode(QStringLiteral("Virtual folder"));
    ASSERT_NE(virt, nullptr);
    wizard->SelectNode(virt);
    EXPECT_EQ(buttons(), std::pair(true, true));
    {
        ui::ModalScript script; // no error box may come
        script.Expect(QStringLiteral("TFrmEditField"), [](QDialog &p_Dialog) {
            auto &dlg = static_cast<TFrmEditField &>(p_Dialog);
            dlg.btnOkClick();
            return dlg.result();
        });
        // A double click on the selected virtual folder opens its rename dialog, filled with the
        // current name. OK with that name must pass the name check without a box.
        wizard->vstSourcesDblClick();
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
    }
    // The virtual folder is still selected, so the new folder is nested under it.
    AddFolder();
    EXPECT_EQ(TreeOutline(), (QStringList{"Source root", "  Registry", "  Virtual folder", "    Folder"}));

    wizard->SelectNode(nullptr);
    EXPECT_EQ(buttons(), std::pair(false, false));
}

// Removing a virtual folder takes everything below it along. Those names become free again and
// none of them are saved. "Profile" is still in the tree and keeps its name taken.
TEST_F(WizardTest, RemovedVirtualFolderLeavesTheFile)
{
    const QString file = CopyFixture(QStringLiteral("plugin.xml"));
    OpenFile(file);
    wizard->btnNext->click();
    wizard->SelectNode(FindNode(QStringLiteral("Group")));
    wizard->btnDeleteSrc->click();
    EXPECT_EQ(TreeOutline(), (QStringList{"Source root", "  Settings", "  Profile"}));
    // Removed with their folder: the names are free again, the others not.
    EXPECT_EQ(wizard->MakeUniqueSourceName(QStringLiteral("Deep")), QStringLiteral("Deep"));
    EXPECT_EQ(wizard->MakeUniqueSourceName(QStringLiteral("Group")), QStringLiteral("Group"));
    EXPECT_EQ(wizard->MakeUniqueSourceName(QStringLiteral("Profile")), QStringLiteral("Profile (1)"));
    // The opened file is written back without a dialog.
    wizard->btnFinish->click();

    const QString saved = QString::fromUtf8(testsupport::readFile(file));
    EXPECT_TRUE(saved.contains(QStringLiteral("<source name=\"Settings\"")));
    EXPECT_TRUE(saved.contains(QStringLiteral("<source name=\"Profile\"")));
    for (const char *gone : {"Group", "Documents", "Inner", "Deep"})
        EXPECT_FALSE(saved.contains(QStringLiteral("name=\"%1\"").arg(QLatin1String(gone)))) << gone;
}

// Escape and the Cancel button both ask before closing. A plain close() with nothing edited closes
// without asking.
TEST_F(WizardTest, CancelAsksAndTitleBarDoesNot)
{
    QString question;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::No, &question));
        // Escape goes the same way as Cancel: the question comes, and No keeps the window.
        QTest::keyClick(wizard.get(), Qt::Key_Escape);
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(question, QStringLiteral("Are you sure you want to close the wizard?"));
    EXPECT_TRUE(wizard->isVisible());
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Yes));
        wizard->btnCancel->click();
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_FALSE(wizard->isVisible());

    // Shown again with nothing edited, so closing needs no question.
    wizard->show();
    ui::ModalScript script;
    wizard->close();
    EXPECT_TRUE(script.Seen().isEmpty());
    EXPECT_FALSE(wizard->isVisible());
}

// F1 shows the wizard's help file at the help context of the window that has focus. A missing file
// gives a box naming it instead of calling the handler. The file name is taken from the program
// path, with the extension replaced by ".chm".
TEST_F(WizardTest, F1OpensTheHelpFileAtTheWindowContext)
{
    QList<std::pair<QString, int>> calls;
    // The previous handler is restored at the end so later tests keep it.
    ui::HelpHandler previous = ui::SetHelpHandler([&calls](const QString &p_strFile, int p_nContext) {
        calls.append({p_strFile, p_nContext});
    });
    wizhelp::InstallHelpKey();
    const QString help = dir.filePath(QStringLiteral("quorvex.chm"));
    wizhelp::SetApplicationHelpFile(help);

    {
        // No help file beside the program: F1 says so, naming the file.
        QString text;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&text));
        // The file does not exist yet, so the box comes and nothing is recorded.
        QTest::keyClick(wizard->btnCreateNewPlugin, Qt::Key_F1);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_TRUE(text.contains(help)) << text.toStdString();
    }
    testsupport::writeFile(help, "help");
    // F1 on the start page gives context 1020. Create then moves to the program information, where
    // F1 in the name field gives 1030.
    QTest::keyClick(wizard->btnCreateNewPlugin, Qt::Key_F1);
    wizard->btnCreateNewPlugin->click();
    QTest::keyClick(wizard->edProgName, Qt::Key_F1);
    EXPECT_EQ(calls, (QList<std::pair<QString, int>>{{help, 1020}, {help, 1030}}));

    // A window without a context of its own takes its owner's.
    QDialog child(wizard.get());
    EXPECT_EQ(wizhelp::HelpContextOf(&child), 1030);
    EXPECT_EQ(wizhelp::HelpContextOf(nullptr), 0);

    // Only the extension of the file itself is replaced; the dot in the folder "q.d" is left
    // alone. A name without an extension just gets ".chm".
    EXPECT_EQ(wizhelp::HelpFileFor(QStringLiteral("/usr/bin/quorvex")), QStringLiteral("/usr/bin/quorvex.chm"));
    EXPECT_EQ(wizhelp::HelpFileFor(QStringLiteral("/opt/q.d/quorvex.exe")), QStringLiteral("/opt/q.d/quorvex.chm"));
    // Cleared so later tests run without a help file set.
    wizhelp::SetApplicationHelpFile(QString());
    ui::SetHelpHandler(previous);
}

// The style list stays hidden until the gesture -1 arrives; other gesture numbers are not handled.
// Choosing a style changes Qt's style, the bevels and whether the header band is filled. An
// unknown style name changes nothing.
TEST_F(WizardTest, StylesAndTheHeaderBand)
{
    EXPECT_FALSE(wizard->cbxVclStyles->isVisible());
    // Until a style is chosen: no bevels, and the band's brush is clear.
    EXPECT_FALSE(wizard->bvlTop->isVisible());
    EXPECT_FALSE(wizard->bvlBottom->isVisible());
    EXPECT_FALSE(wizard->shpHeader->autoFillBackground());
    QStringList listed;
    for (int i = 0; i < wizard->cbxVclStyles->count(); ++i)
        listed << wizard->cbxVclStyles->itemText(i);
    EXPECT_EQ(listed, wizstyles::StyleNames());
    EXPECT_EQ(listed.size(), 7);
    EXPECT_EQ(wizard->cbxVclStyles->currentText(), wizstyles::ActiveStyleName());

    bool handled = false;
    // handled is an out flag; 5 leaves it false and the list hidden.
    wizard->FormGesture(5, handled);
    EXPECT_FALSE(handled);
    EXPECT_FALSE(wizard->cbxVclStyles->isVisible());
    wizard->FormGesture(-1, handled);
    EXPECT_TRUE(handled);
    EXPECT_TRUE(wizard->cbxVclStyles->isVisible());

    // Puts Qt's style and palette back when the test ends. TrySetStyle(before) at the end restores
    // the program's own style name.
    const TLookScope look;
    const QString before = wizstyles::ActiveStyleName();
    struct Case
    {
        QString style;
        bool bevels, solid;
        QString qtStyle;
    };
    const QList<Case> cases = {
        {"Windows10", false, true, "fusion"},
        {"Windows", true, true, "windows"},
        {"Windows10 Dark", false, false, "fusion"},
    };
    for (const Case &c : cases) {
        wizard->cbxVclStyles->setCurrentText(c.style);
        wizard->cbxVclStylesChange();
        EXPECT_EQ(wizstyles::ActiveStyleName(), c.style);
        // The program's looks are Qt's styles under a style of its own.
        const QStyle *qtStyle = QApplication::style();
        // The program wraps a Qt style in a QProxyStyle, so the base style is what names the look.
        if (const auto *proxy = qobject_cast<const QProxyStyle *>(qtStyle))
            qtStyle = proxy->baseStyle();
        EXPECT_EQ(qtStyle->name(), c.qtStyle) << c.style.toStdString();
        EXPECT_EQ(wizard->bvlTop->isVisible(), c.bevels) << c.style.toStdString();
        EXPECT_EQ(wizard->bvlBottom->isVisible(), c.bevels) << c.style.toStdString();
        EXPECT_EQ(wizard->shpHeader->autoFillBackground(), c.solid) << c.style.toStdString();
    }
    // The failed call keeps the last style that was set, "Windows10 Dark".
    EXPECT_FALSE(wizstyles::TrySetStyle(QStringLiteral("No such style")));
    EXPECT_EQ(wizstyles::ActiveStyleName(), QStringLiteral("Windows10 Dark"));
    wizstyles::TrySetStyle(before);
}

// The save dialog gets "Existing", the wizard adds ".xml", and the question must be about
// "Existing.xml". Declining leaves the file and the window; accepting replaces the file and
// closes.
TEST_F(WizardTest, SaveAsAsksAboutTheFileItWillReallyReplace)
{
    // A name typed without ".xml" must meet the overwrite question about
    // "name.xml", which the save would replace.
    const QString existing = dir.filePath(QStringLiteral("Existing.xml"));
    testsupport::writeFile(existing, "keep");
    wizard->btnCreateNewPlugin->click();
    FillProgramInfo();
    wizard->btnNext->click();

    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace);
        QString question;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), [&](QDialog &p_Dialog) {
            auto &dlg = static_cast<QFileDialog &>(p_Dialog);
            // Typed without the extension; "Existing.xml" already exists in the folder.
            dlg.selectFile(dir.filePath(QStringLiteral("Existing")));
            // Qt's own question runs its own loop: answered once shown.
            apptest::WhenModalShown([&](QDialog &p_Box) {
                auto &box = static_cast<QMessageBox &>(p_Box);
                question = box.text();
                box.button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            // accept is virtual, so the cast still runs QFileDialog's accept, with its checks and
            // question.
            static_cast<QDialog &>(dlg).accept();
            return dlg.result();
        });
        wizard->btnFinish->click();
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(question.startsWith(QStringLiteral("Existing.xml already exists."))) << question.toStdString();
        // No: the dialog is not accepted, so the wizard stays and the file keeps "keep". Yes: the
        // file is replaced and the window closes.
        EXPECT_EQ(wizard->isVisible(), !replace);
        EXPECT_EQ(testsupport::readFile(existing) == "keep", !replace);
    }
    // The answered Yes in the second round saved under the name with its added suffix.
    EXPECT_EQ(wizard->FileName(), existing);
}

// The first file dialog starts in the home folder. Later ones start in the folder used last, which
// is shared across dialogs and reset to empty around the test. The second part covers when a
// suffix added after a native dialog needs its own overwrite question.
TEST_F(WizardTest, FileDialogsStartAtHomeThenInTheFolderUsedLast)
{
    ui::SetLastFileDialogFolder(QString());
    QString startedIn;
    const auto pick = [&startedIn](const QString &p_strFile) {
        return [&startedIn, p_strFile](QDialog &p_Dialog) {
            auto &dlg = static_cast<QFileDialog &>(p_Dialog);
            startedIn = dlg.directory().absolutePath();
            dlg.selectFile(p_strFile);
            return static_cast<int>(QDialog::Accepted);
        };
    };
    const QString file = CopyFixture(QStringLiteral("plugin.xml"));
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), pick(file));
        wizard->btnEditExistingPlugin->click();
    }
    EXPECT_EQ(startedIn, QDir(QDir::homePath()).absolutePath());
    // Back to the start so "Edit existing plugin" can be used again.
    wizard->btnBack->click();
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), pick(file));
        wizard->btnEditExistingPlugin->click();
    }
    EXPECT_EQ(startedIn, QDir(dir.path()).absolutePath());
    ui::SetLastFileDialogFolder(QString());

    // A native save dialog checks the name as typed; the suffix added after
    // it needs a question of its own when it names an existing file.
    testsupport::writeFile(dir.filePath(QStringLiteral("a.xml")), "x");
    // Asked only when the final name differs from the typed one and names an existing file. "a"
    // becomes "a.xml", which exists, so it is true. "a.xml" was typed as it is, so the dialog
    // already asked. "b.xml" does not exist.
    EXPECT_TRUE(ui::NeedsOwnOverwriteQuestion(dir.filePath(QStringLiteral("a")), dir.filePath(QStringLiteral("a.xml"))));
    EXPECT_FALSE(ui::NeedsOwnOverwriteQuestion(dir.filePath(QStringLiteral("a.xml")), dir.filePath(QStringLiteral("a.xml"))));
    EXPECT_FALSE(ui::NeedsOwnOverwriteQuestion(dir.filePath(QStringLiteral("b")), dir.filePath(QStringLiteral("b.xml"))));
}

// Closing asks only after the user changed something: a typed field, a generated id or a removed
// source. Opening a file or starting a new plugin does not count.
TEST_F(WizardTest, ClosingWithUnsavedEditsAsksFirst)
{
    struct Case
    {
        const char *what;
        std::function<void()> act;
        bool asks;
    };
    const QString file = CopyFixture(QStringLiteral("plugin.xml"));
    const QList<Case> cases = {
        {"nothing done", [] {}, false},
        {"plugin opened", [&] { OpenFile(file); }, false},
        {"name typed", [&] {
             wizard->btnCreateNewPlugin->click();
             QTest::keyClicks(wizard->edProgName, QStringLiteral("x"));
         }, true},
        {"new plugin id", [&] {
             // Create generates an id without it counting as an edit; the Generate button does
             // count.
             wizard->btnCreateNewPlugin->click();
             wizard->btnGenGUID->click();
         }, true},
        {"source removed", [&] {
             OpenFile(file);
             wizard->btnNext->click();
             wizard->SelectNode(FindNode(QStringLiteral("Group")));
             wizard->btnDeleteSrc->click();
         }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh wizard for each case replaces the one from the case before.
        wizard = std::make_unique<TfrmWizard>();
        wizard->show();
        c.act();
        {
            ui::ModalScript script;
            // No keeps the window, so it must still be visible exactly when a question was
            // expected.
            if (c.asks)
                script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::No));
            wizard->close();
            EXPECT_TRUE(script.AllUsed());
            EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
        }
        EXPECT_EQ(wizard->isVisible(), c.asks);
        if (!c.asks)
            continue;
        // The second close answers Yes, and the window goes.
        QString question;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), Answer(QMessageBox::Yes, &question));
        wizard->close();
        EXPECT_EQ(question, QStringLiteral("Are you sure you want to close the wizard?"));
        EXPECT_FALSE(wizard->isVisible());
    }
}

// Return or Enter on a focused button presses that button. In an edit field it presses the default
// button, Finish, which does nothing while disabled.
TEST_F(WizardTest, EnterPressesTheFocusedButtonElseTheDefault)
{
    // Finish is the default, disabled on the start page: Enter in a field
    // does nothing there, Enter on a focused button presses it.
    wizard->btnCreateNewPlugin->setFocus();
    QTest::keyClick(wizard->btnCreateNewPlugin, Qt::Key_Return);
    EXPECT_EQ(wizard->pcWizard->currentIndex(), int(TfrmWizard::pgProgramInfo));
    FillProgramInfo();
    wizard->edProgName->setFocus();
    QTest::keyClick(wizard->edProgName, Qt::Key_Return);
    // Finish is disabled before the sources page is reached, so Return in the name field leaves
    // the page unchanged.
    EXPECT_EQ(wizard->pcWizard->currentIndex(), int(TfrmWizard::pgProgramInfo));
    wizard->btnNext->setFocus();
    // Key_Enter is the keypad key; it presses the focused Next just as Return does.
    QTest::keyClick(wizard->btnNext, Qt::Key_Enter);
    EXPECT_EQ(wizard->pcWizard->currentIndex(), int(TfrmWizard::pgSources));
    // Finish is enabled now: Enter in the tree saves, through the dialog.
    ui::ModalScript script;
    // A new plugin has no file yet, so the save dialog coming up shows that Finish was pressed; it
    // is rejected.
    script.Expect(QStringLiteral("QFileDialog"), [](QDialog &) { return static_cast<int>(QDialog::Rejected); });
    wizard->vstSources->setFocus();
    QTest::keyClick(wizard->vstSources, Qt::Key_Return);
    EXPECT_TRUE(script.AllUsed());
}

// The title bar offers minimise and close but not maximise. Equal minimum and maximum sizes fix
// the window at 495 by 426.
TEST_F(WizardTest, WindowIsFixedAndOffersNoMaximise)
{
    const Qt::WindowFlags flags = wizard->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(wizard->minimumSize(), wizard->maximumSize());
    EXPECT_EQ(wizard->size(), QSize(495, 426));
}

// Under each of the program's styles, the id field must show a whole generated id and the Generate
// button must stay visible. On the sources page the unused column is hidden and the names fit
// without a scroll bar.
TEST_F(WizardTest, PluginIdAndSourceNamesAreShownWhole)
{
    const TLookScope look;
    const QString file = CopyFixture(QStringLiteral("plugin.xml"));
    OpenFile(file);
    const QString before = wizstyles::ActiveStyleName();
    for (const QString &style : wizstyles::StyleNames()) {
        SCOPED_TRACE(style.toStdString());
        wizstyles::TrySetStyle(style);
        wizard->btnGenGUID->click();
        // Lets the new style and the new text take effect before anything is measured.
        QApplication::processEvents();
        QStyleOptionFrame option;
        option.initFrom(wizard->edProgGUID);
        // The frame width comes from the current style, as the line edit itself would get it, so
        // the contents rectangle matches the one it draws in.
        option.lineWidth = wizard->edProgGUID->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option,
                                                                    wizard->edProgGUID);
        const QRect text = wizard->edProgGUID->style()->subElementRect(QStyle::SE_LineEditContents, &option,
                                                                       wizard->edProgGUID);
        // The contents rectangle must be at least as wide as the drawn id.
        EXPECT_GE(text.width(), wizard->edProgGUID->fontMetrics().horizontalAdvance(wizard->edProgGUID->text()));
        EXPECT_TRUE(wizard->btnGenGUID->isVisible());
    }
    wizstyles::TrySetStyle(before);

    wizard->btnNext->click();
    QApplication::processEvents();
    // No "Path" column that nothing fills, and no scroll bar for short names.
    EXPECT_TRUE(wizard->vstSources->isColumnHidden(1));
    EXPECT_FALSE(wizard->vstSources->horizontalScrollBar()->isVisible());
    EXPECT_GE(wizard->vstSources->columnWidth(0), appforms::ColumnContentWidth(wizard->vstSources, 0));
}

// Press and hold in the header band shows the style list. The hold time is shortened to 50 ms and
// restored afterwards. The loop waits at most 250 times 20 ms, five seconds, for the list.
TEST_F(WizardTest, PressAndHoldShowsTheStyleList)
{
    // Tap and hold maps to the style-list gesture id; a pan maps to 0, no id.
    EXPECT_EQ(wizgestures::GestureIdOf(Qt::TapAndHoldGesture), wizgestures::kStyleListGesture);
    EXPECT_EQ(wizgestures::GestureIdOf(Qt::PanGesture), 0);
    const int timeout = QTapAndHoldGesture::timeout();
    QTapAndHoldGesture::setTimeout(50);
    // 100 pixels left of the band's centre, inside the band.
    const QPoint inBand = wizard->shpHeader->rect().center() - QPoint(100, 0);
    QTest::mousePress(wizard->shpHeader, Qt::LeftButton, {}, inBand);
    for (int i = 0; i < 250 && !wizard->cbxVclStyles->isVisible(); ++i)
        QTest::qWait(20);
    QTest::mouseRelease(wizard->shpHeader, Qt::LeftButton, {}, inBand);
    QTapAndHoldGesture::setTimeout(timeout);
    EXPECT_TRUE(wizard->cbxVclStyles->isVisible());
}

// Opening each source's dialog and pressing OK without changes must keep what the file held, down
// to the saved text.
TEST_F(WizardTest, OkInASourceDialogKeepsWhatTheFileHeld)
{
    // One folder source with two paths, one registry source that also
    // holds a folder: opened, each edited with OK and no change, saved.
    const QString file = CopyFixture(QStringLiteral("mixed-entries.xml"));
    OpenFile(file);
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    for (const char *name : {"Two folders", "Keys"}) {
        SCOPED_TRACE(name);
        const QModelIndex index = wizard->SourcesModel()->IndexOf(FindNode(QString::fromLatin1(name)));
        ui::ModalScript script;
        script.Expect(QStringLiteral("TfrmEditSrc"), [](QDialog &p_Dialog) {
            auto &dlg = static_cast<TfrmEditSrc &>(p_Dialog);
            QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
            return dlg.result();
        });
        const QPoint at = wizard->vstSources->visualRect(index).center();
        // The first click selects the row; the double click on it then opens its edit dialog.
        QTest::mouseClick(wizard->vstSources->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(wizard->vstSources->viewport(), Qt::LeftButton, {}, at);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
    }
    ui::ModalScript none;
    // The opened file is saved back with no dialog; any dialog would be listed in Seen.
    QTest::mouseClick(wizard->btnFinish, Qt::LeftButton);
    EXPECT_TRUE(none.Seen().isEmpty()) << none.Seen().join(u',').toStdString();
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(file)),
              QString::fromUtf8(testsupport::readFile(testsupport::fixture("wizard/mixed-entries.xml"))));
}

// Clearing the virtual folder's proposed name and pressing Return shows a box and keeps the dialog
// open. A typed name then passes.
TEST_F(WizardTest, AVirtualFolderNeedsAName)
{
    wizard->btnCreateNewPlugin->click();
    FillProgramInfo();
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    QString message;
    ui::ModalScript script;
    script.Expect(QStringLiteral("TFrmEditField"), [&message](QDialog &p_Dialog) {
        auto &dlg = static_cast<TFrmEditField &>(p_Dialog);
        dlg.edUserInput->setFocus();
        dlg.edUserInput->selectAll();
        QTest::keyClick(dlg.edUserInput, Qt::Key_Delete);
        // Answers the box raised inside the edit dialog while it is still running.
        ui::ModalScript box;
        box.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&message));
        QTest::keyClick(dlg.edUserInput, Qt::Key_Return);
        EXPECT_TRUE(box.AllUsed());
        EXPECT_TRUE(dlg.isVisible());
        QTest::keyClicks(dlg.edUserInput, QStringLiteral("Named"));
        QTest::keyClick(dlg.edUserInput, Qt::Key_Return);
        return dlg.result();
    });
    QTest::mouseClick(wizard->btnAddVirtualNode, Qt::LeftButton);
    EXPECT_TRUE(script.AllUsed());
    EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
    EXPECT_EQ(message, QStringLiteral("Please enter a name"));
    // Nothing was added for the refused empty name.
    EXPECT_EQ(TreeOutline(), (QStringList{"Source root", "  Named"}));
}

// While a question is up, the header already names the page it appears on. Each script step reads
// the caption at the moment its box is shown.
TEST_F(WizardTest, TheHeaderNamesThePageBehindAQuestion)
{
    const QString caption = QStringLiteral("Enter program information");
    // Opening a file the wizard cannot keep whole: the warning comes on
    // arrival at the program information.
    const QString handWritten = dir.filePath(QStringLiteral("hand-written.xml"));
    QFile::copy(testsupport::fixture(QStringLiteral("plugin/tolerance.xml")), handWritten);
    QString shown;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QFileDialog"), PickFile(handWritten));
        script.Expect(QStringLiteral("QMessageBox"), [&](QDialog &) {
            shown = wizard->lblCaption->text();
            return int(QMessageBox::Ok);
        });
        QTest::mouseClick(wizard->btnEditExistingPlugin, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(shown, caption);

    // Back to the start with an edit, Next reads the file again: the
    // question about the edit comes on the same arrival.
    QTest::keyClicks(wizard->edAuthWeb, QStringLiteral("x"));
    QTest::mouseClick(wizard->btnBack, Qt::LeftButton);
    shown.clear();
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), [&](QDialog &) {
            shown = wizard->lblCaption->text();
            return int(QMessageBox::No);
        });
        QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(shown, caption);
    // No keeps the edit and stays on the program information, with its caption still shown.
    EXPECT_EQ(wizard->lblCaption->text(), caption);
}

// From Cancel, Tab moves to the tree first, then the enabled source buttons, Back, Finish and back
// to Cancel. Disabled widgets are skipped.
TEST_F(WizardTest, TabOnTheSourcesPageStartsAtTheTree)
{
    wizard->btnCreateNewPlugin->click();
    FillProgramInfo();
    QTest::mouseClick(wizard->btnNext, Qt::LeftButton);
    // With the root selected, Edit and Remove and Next are disabled.
    wizard->btnCancel->setFocus(Qt::TabFocusReason);
    QList<QWidget *> order;
    // Seven presses go once round the enabled widgets of this page.
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    const QList<QWidget *> expected = {wizard->vstSources,         wizard->btnAddSrc, wizard->btnAddReg,
                                       wizard->btnAddVirtualNode, wizard->btnBack,   wizard->btnFinish,
                                       wizard->btnCancel};
    EXPECT_EQ(order, expected);
}

// The wizard as shown under a right-to-left user interface language.
std::unique_ptr<TfrmWizard> ShowMirroredWizard()
{
    // A default QLocale copies the current default, so it can be put back. The Hebrew default only
    // holds while the wizard is built and shown, and the window keeps the direction it took then.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Hebrew, QLocale::Israel));
    auto wizard = std::make_unique<TfrmWizard>();
    wizard->show();
    // Lets the first layout run before the locale goes back.
    QApplication::processEvents();
    QLocale::setDefault(previous);
    return wizard;
}

// In the mirrored window the header texts end at the band's right edge, and both start buttons are
// laid out right to left.
TEST(WizardRightToLeft, HeaderAndStartButtonsAreMirrored)
{
    const auto shown = ShowMirroredWizard();
    TfrmWizard &wizard = *shown;
    // Qt places a Latin text by its own direction: the drawn text must
    // still end at the band's leading edge, now on the right.
    for (QLabel *label : {wizard.lblTitle, wizard.lblCaption}) {
        SCOPED_TRACE(label->objectName().toStdString());
        const QImage shot = label->grab().toImage();
        // The top-right corner pixel is taken as the background; every other colour counts as ink.
        const QRgb background = shot.pixel(shot.width() - 1, 0);
        int inkLeft = shot.width();
        int inkRight = -1;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) != background) {
                    inkLeft = std::min(inkLeft, x);
                    inkRight = std::max(inkRight, x);
                }
        const int advance = label->fontMetrics().horizontalAdvance(label->text());
        // The ink must end within 8 pixels of the label's right edge and start no further left
        // than one text width plus 8.
        EXPECT_GE(inkRight, shot.width() - 8);
        EXPECT_GE(inkLeft, shot.width() - advance - 8);
        // The label's right edge, in window coordinates, lies within 24 pixels of the window's
        // right edge.
        EXPECT_GE(label->mapTo(&wizard, QPoint(label->width(), 0)).x(), wizard.width() - 24);
    }
    for (QPushButton *button : {wizard.btnCreateNewPlugin, wizard.btnEditExistingPlugin})
        EXPECT_EQ(button->layoutDirection(), Qt::RightToLeft) << button->text().toStdString();
}

// Mirrored, Back and Next must look like plain buttons showing the mirrored captions "&Back >" and
// "< &Next". The sources header must draw its caption in the right half.
TEST(WizardRightToLeft, ArrowsAndTheSourcesHeaderFollowTheWindow)
{
    const auto shown = ShowMirroredWizard();
    TfrmWizard &wizard = *shown;

    // Back now sits right of Next: its arrow points right, Next's left, as
    // a button showing the mirrored caption from left to right draws them.
    for (const auto &[button, looksLike] : {std::pair(wizard.btnBack, "&Back >"), std::pair(wizard.btnNext, "< &Next")}) {
        SCOPED_TRACE(looksLike);
        // Same caption, enabled state and geometry as the real button, so the two grabs can be
        // compared pixel for pixel.
        QPushButton reference(QString::fromLatin1(looksLike), &wizard);
        reference.setEnabled(button->isEnabled());
        reference.setGeometry(button->geometry());
        reference.show();
        QApplication::processEvents();
        EXPECT_EQ(button->grab().toImage(), reference.grab().toImage());
    }

    // The header's caption stands over the names, on the right.
    wizard.pcWizard->setCurrentIndex(TfrmWizard::pgSources);
    QApplication::processEvents();
    QHeaderView *header = wizard.vstSources->header();
    const QImage shot = header->grab().toImage();
    // The colour at the header's centre is taken as its ground.
    const QRgb ground = shot.pixel(shot.width() / 2, shot.height() / 2);
    int inkLeft = shot.width();
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 3; x < shot.width() - 3; ++x)
            if (apptest::Contrast(ground, shot.pixel(x, y)) >= 3.0)
                inkLeft = std::min(inkLeft, x);
    EXPECT_GT(inkLeft, shot.width() / 2);
    // inkLeft stays at the width when no ink is found, so this checks that something was drawn.
    EXPECT_LT(inkLeft, shot.width());
}
