// The source dialog: loading a source into the lists, the path preview,
// inserting placeholders, and what OK, Cancel and a refused name do to the
// source and the plugin's variables.

#include "AppTestSupport.h"

#include "app/FBrowseRegistry.h"
#include "app/FEditSrc.h"
#include "app/FSrcFilters.h"
#include "app/FVariables.h"
#include "app/FormSupport.h"
#include "plugin/XMLObjs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <memory>
#include <tuple>

namespace {

// Builds a variable record on the heap and returns it. The fixture puts these records into vars,
// and TearDown frees them with qDeleteAll.
TXMLVar *NewVar(const QString &p_strName, const QString &p_strValue, uint8_t p_nType)
{
    auto *var = new TXMLVar;
    var->strName = p_strName;
    var->strValue = p_strValue;
    var->nType = p_nType;
    return var;
}

// Builds a folder record. bIsReg marks a registry key rather than a disk path. bIsRecursive is
// what the key list shows as Yes or No.
TXMLFolder *NewFolder(const QString &p_strPath, bool p_bIsReg, bool p_bRecursive)
{
    auto *folder = new TXMLFolder;
    folder->strPath = p_strPath;
    folder->bIsReg = p_bIsReg;
    folder->bIsRecursive = p_bRecursive;
    return folder;
}

// Builds a filter record. The dialog lists include and exclude filters together, and OK must write
// each back to the list it came from, with bFullPath unchanged.
TXMLFilter *NewFilter(const QString &p_strMask, bool p_bFullPath)
{
    auto *filter = new TXMLFilter;
    filter->strMask = p_strMask;
    filter->bFullPath = p_bFullPath;
    return filter;
}

// A plugin's variable list and one source, as the wizard hands them over.
class EditSrcTest : public ::testing::Test
{
protected:
    // The three variables are added in type order 0, 1, 2, and the tests index vars[0] to vars[2]
    // by that order. The reg value ends in a backslash, so it names the key's default value. With
    // the fixture registry, "#reg#" expands to "C:\\Default". The dialog shows only the first of
    // the three folders.
    void SetUp() override
    {
        vars.append(NewVar(QStringLiteral("app"), QStringLiteral("D:\\y"), 0));
        vars.append(NewVar(QStringLiteral("reg"), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\"), 1));
        vars.append(NewVar(QStringLiteral("fixed"), QStringLiteral("text"), 2));
        source.SetName(QStringLiteral("Folder"));
        source.Folders().append(NewFolder(QStringLiteral("C:\\One"), false, false));
        source.Folders().append(NewFolder(QStringLiteral("C:\\Two"), false, false));
        source.Folders().append(NewFolder(QStringLiteral("C:\\Three"), false, false));
        source.IncludeFlts().append(NewFilter(QStringLiteral("*.txt"), false));
        source.ExcludeFlts().append(NewFilter(QStringLiteral("*/TEMP/*"), true));
    }
    // Only the variables are freed here; the source's folder and filter records are not deleted in
    // this fixture.
    void TearDown() override { qDeleteAll(vars); }

    // The source and variables are handed over before show(). The wait for an active window lets
    // the focus, keyboard and focusWidget checks in the tests act on this dialog. p_bRegistries
    // selects the registry page instead of the folder page.
    void Prepare(TfrmEditSrc &p_Form, bool p_bNew, bool p_bRegistries)
    {
        p_Form.SetSource(&source);
        p_Form.SetVariables(&vars);
        p_Form.SetNewSource(p_bNew);
        p_Form.SetRegistries(p_bRegistries);
        p_Form.show();
        p_Form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&p_Form));
    }

    // Finds a row by its exact, case-sensitive column-0 text. Environment rows can be found this
    // way too. Returns nullptr when no row matches.
    QTreeWidgetItem *VarRow(TfrmEditSrc &p_Form, const QString &p_strName)
    {
        for (int i = 0; i < p_Form.vstVaribles->topLevelItemCount(); ++i) {
            if (p_Form.vstVaribles->topLevelItem(i)->text(0) == p_strName)
                return p_Form.vstVaribles->topLevelItem(i);
        }
        return nullptr;
    }

    // Kept for each test's lifetime, so the reg variable, the preview and the registry browser all
    // read the same fixed keys.
    apptest::FixtureRegistry registry;
    TXMLVarList vars;
    TXMLSource source;
};

} // namespace

TEST_F(EditSrcTest, ShowsSourceAndVariables)
{
    // Set before the dialog is built, so the environment row is listed when SetVariables loads the
    // rows.
    qputenv("QUORVEX_DLG_ENV", "<i>env</i>");
    TfrmEditSrc form;
    Prepare(form, false, false);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Edit source"));
    int helpContext = 0;
    testsupport::TempDir helpDir;
    const QString helpFile = helpDir.filePath(QStringLiteral("quorvex.chm"));
    testsupport::writeFile(helpFile, "help");
    appforms::SetApplicationHelpFile(helpFile);
    // Installs a handler that only records the help context. The previous handler and the help
    // file are restored before any assertion, so a failure cannot leak them into later tests.
    const ui::HelpHandler previous = ui::SetHelpHandler([&](const QString &, int p_nContext) { helpContext = p_nContext; });
    QTest::keyClick(&form, Qt::Key_F1);
    ui::SetHelpHandler(previous);
    appforms::SetApplicationHelpFile(QString());
    // F1 on this dialog must ask for help context 1040.
    EXPECT_EQ(helpContext, 1040);
    EXPECT_EQ(form.pcPages->currentWidget(), form.tsFolder);
    EXPECT_EQ(form.edSourceName->text(), QStringLiteral("Folder"));
    EXPECT_EQ(form.edHddPath->text(), QStringLiteral("C:\\One"));
    EXPECT_EQ(apptest::RowTexts(form.vstFilters), (QList<QStringList>{{"*.txt"}, {"*/TEMP/*"}}));
    // No filter row is selected after loading, so Edit and Delete start disabled.
    EXPECT_FALSE(form.btnEditFlt->isEnabled());
    EXPECT_FALSE(form.btnDelFlt->isEnabled());

    const QList<QStringList> rows = apptest::RowTexts(form.vstVaribles);
    // The three plugin variables come first, in their list order, and environment rows follow. So
    // more than three rows are required, and rows[1] (reg) is not checked here.
    ASSERT_GT(rows.size(), 3);
    EXPECT_EQ(rows[0], (QStringList{"app", "User defined", "D:\\y"}));
    EXPECT_EQ(rows[2], (QStringList{"fixed", "User defined", "text"}));
    QTreeWidgetItem *env = VarRow(form, QStringLiteral("QUORVEX_DLG_ENV"));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->text(1), QStringLiteral("Environment"));
    EXPECT_EQ(env->text(2), QStringLiteral("<i>env</i>"));
    // No variable row is current yet, so there is nothing to insert.
    EXPECT_FALSE(form.btnInsertVar->isEnabled());
    qunsetenv("QUORVEX_DLG_ENV");

    // Text from the environment, the registry or a plugin file is never markup.
    form.edHddPath->setText(QStringLiteral("<b>x</b>"));
    EXPECT_EQ(form.lblPreview->textFormat(), Qt::PlainText);
    EXPECT_EQ(form.lblPreview->text(), QStringLiteral("<b>x</b>"));
}

TEST_F(EditSrcTest, PreviewExpandsVariablesOfEachType)
{
    qputenv("QUORVEX_DLG_ENV", "E");
    TfrmEditSrc form;
    Prepare(form, true, false);
    struct Case
    {
        QString path;
        QString preview;
    };
    // Placeholders match variable names without regard to case: "#APP#" finds "app" and "#Fixed#"
    // finds "fixed". "%NAME%" expands environment variables. Unknown names are left exactly as
    // typed.
    const QList<Case> cases = {
        {QStringLiteral("#APP#\\x"), QStringLiteral("D:\\y\\x")},
        {QStringLiteral("#reg#\\sub"), QStringLiteral("C:\\Default\\sub")},
        {QStringLiteral("#Fixed#-%QUORVEX_DLG_ENV%"), QStringLiteral("text-E")},
        // Environment rows are not "#" placeholders.
        {QStringLiteral("#QUORVEX_DLG_ENV#"), QStringLiteral("#QUORVEX_DLG_ENV#")},
        {QStringLiteral("#unknown#"), QStringLiteral("#unknown#")},
    };
    for (const Case &c : cases) {
        form.edHddPath->setText(c.path);
        EXPECT_EQ(form.PreviewText(), c.preview) << c.path.toStdString();
    }
    qunsetenv("QUORVEX_DLG_ENV");
}

TEST_F(EditSrcTest, PreviewKeepsTextWhenRegistryValueIsNoText)
{
    // Changed before Prepare, so the dialog loads a reg variable that names the value "Answer"
    // under key X. The fixture's "Answer" is not text.
    vars[1]->strValue = QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Answer");
    TfrmEditSrc form;
    Prepare(form, true, false);
    {
        // A path that does not use the variable never reads it.
        ui::ModalScript none;
        // A ModalScript with no expectations records any box that opens; Seen() staying empty
        // shows that "plain" caused no registry read.
        form.edHddPath->setText(QStringLiteral("plain"));
        EXPECT_TRUE(none.Seen().isEmpty());
    }
    QString boxText;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&boxText));
    // Expanding "#reg#" now reads "Answer" and must report the bad type in a message box.
    form.edHddPath->setText(QStringLiteral("#reg#"));
    EXPECT_TRUE(boxText.contains(QStringLiteral("Invalid data type for 'Answer'"))) << boxText.toStdString();
    // After the failed read, the preview keeps the last text it could build, "plain", rather than
    // showing a partial result.
    EXPECT_EQ(form.PreviewText(), QStringLiteral("plain"));
}

TEST_F(EditSrcTest, InsertSelectedReplacesSelectionOrInsertsAtCaret)
{
    TfrmEditSrc form;
    Prepare(form, true, false);
    QTreeWidgetItem *app = VarRow(form, QStringLiteral("app"));
    ASSERT_NE(app, nullptr);

    form.edHddPath->setFocus();
    form.edHddPath->setText(QStringLiteral("C:\\Data\\"));
    // "C:\\Data\\" has eight characters; caret 7 sits before the last backslash, so the insert
    // gives "C:\\Data#app#\\".
    form.edHddPath->setCursorPosition(7);
    // Picking the row takes the focus from the edit; its caret and
    // selection must survive that.
    form.vstVaribles->setFocus();
    form.vstVaribles->setCurrentItem(app);
    EXPECT_TRUE(form.btnInsertVar->isEnabled());
    form.btnInsertVar->click();
    EXPECT_EQ(form.edHddPath->text(), QStringLiteral("C:\\Data#app#\\"));

    form.edHddPath->setFocus();
    form.edHddPath->setText(QStringLiteral("C:\\Data\\"));
    // Selection(3, 4) covers "Data" at positions 3 to 6. The placeholder replaces it, leaving
    // "C:\\#app#\\".
    form.edHddPath->setSelection(3, 4);
    form.vstVaribles->setFocus();
    form.btnInsertVar->click();
    EXPECT_EQ(form.edHddPath->text(), QStringLiteral("C:\\#app#\\"));

    // A second dialog is built after the variable is set, because environment rows are read only
    // when variables are loaded.
    qputenv("QUORVEX_DLG_ENV", "E");
    TfrmEditSrc withEnv;
    Prepare(withEnv, true, false);
    withEnv.edHddPath->setText(QStringLiteral("x"));
    withEnv.edHddPath->setCursorPosition(0);
    withEnv.vstVaribles->setCurrentItem(VarRow(withEnv, QStringLiteral("QUORVEX_DLG_ENV")));
    // The double-click handler inserts an environment row as "%NAME%" at caret 0, unlike the
    // "#name#" form used for plugin variables.
    withEnv.vstVariblesDblClick();
    EXPECT_EQ(withEnv.edHddPath->text(), QStringLiteral("%QUORVEX_DLG_ENV%x"));
    qunsetenv("QUORVEX_DLG_ENV");
}

TEST_F(EditSrcTest, OkOnFolderSourceEditsTheFirstPathAndKeepsTheOthers)
{
    TfrmEditSrc form;
    Prepare(form, false, false);
    // Selecting all first makes the typed text replace "C:\\One" instead of being appended to it.
    form.edHddPath->selectAll();
    QTest::keyClicks(form.edHddPath, QStringLiteral("C:\\Uno"));
    ui::ModalScript script;
    // The scripted filter dialog adds "*.bak" as an exclude. The check below expects it after the
    // existing exclude, with the include list untouched.
    script.Expect(QStringLiteral("TfrmSrcFilter"), [](QDialog &dlg) {
        auto &f = static_cast<TfrmSrcFilter &>(dlg);
        f.edName->setText(QStringLiteral("*.bak"));
        f.rbAddAsExclude->setChecked(true);
        f.btnOk->click();
        return f.result();
    });
    form.btnAddFlt->click();
    form.edSourceName->setText(QStringLiteral("Renamed"));
    // OK writes the name, the source type, the edited first path and the filters back into source.
    form.btnOk->click();

    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(source.Name(), QStringLiteral("Renamed"));
    EXPECT_EQ(source.SrcType(), srcFolder);
    // The dialog shows the first path only; the others stay as loaded.
    QStringList paths;
    for (const TXMLFolder *folder : source.Folders()) {
        EXPECT_FALSE(folder->bIsReg);
        paths << folder->strPath;
    }
    EXPECT_EQ(paths, (QStringList{"C:\\Uno", "C:\\Two", "C:\\Three"}));
    ASSERT_EQ(source.IncludeFlts().size(), 1);
    ASSERT_EQ(source.ExcludeFlts().size(), 2);
    EXPECT_EQ(source.ExcludeFlts()[0]->strMask, QStringLiteral("*/TEMP/*"));
    EXPECT_TRUE(source.ExcludeFlts()[0]->bFullPath);
    EXPECT_EQ(source.ExcludeFlts()[1]->strMask, QStringLiteral("*.bak"));
}

TEST_F(EditSrcTest, OkOnRegistrySourceKeepsUserVariablesOnly)
{
    // The folders are deleted and cleared so the registry source starts with no entries. This
    // fixture does not free them otherwise.
    qDeleteAll(source.Folders());
    source.Folders().clear();
    TfrmEditSrc form;
    // A new source with registries enabled opens on the registry page.
    Prepare(form, true, true);
    EXPECT_EQ(form.pcPages->currentWidget(), form.tsRegistry);
    ui::ModalScript script;
    // The key browser started from Add must allow keys and show the Recursive box. Its choice
    // comes back as a row with "Yes".
    script.Expect(QStringLiteral("TfrmBrowseRegistry"), [](QDialog &dlg) {
        auto &f = static_cast<TfrmBrowseRegistry &>(dlg);
        EXPECT_TRUE(f.AllowKeys());
        EXPECT_TRUE(f.cbRecursive->isVisible());
        f.edPath->setText(QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"));
        f.cbRecursive->setChecked(true);
        f.btnOk->click();
        return f.result();
    });
    form.btnAddRegKey->click();
    EXPECT_EQ(apptest::RowTexts(form.vstRegPaths), (QList<QStringList>{{"HKEY_CURRENT_USER\\Software\\Y", "Yes"}}));
    EXPECT_TRUE(form.btnEditReg->isEnabled());
    form.btnOk->click();

    EXPECT_EQ(source.SrcType(), srcRegistry);
    ASSERT_EQ(source.Folders().size(), 1);
    EXPECT_TRUE(source.Folders()[0]->bIsReg);
    EXPECT_TRUE(source.Folders()[0]->bIsRecursive);
    // Only the three plugin variables are written back, in their original order and types;
    // environment rows never reach vars.
    ASSERT_EQ(vars.size(), 3);
    EXPECT_EQ(vars[0]->strName, QStringLiteral("app"));
    EXPECT_EQ(vars[1]->nType, 1);
    EXPECT_EQ(vars[2]->strName, QStringLiteral("fixed"));
}

TEST_F(EditSrcTest, NewVariableRowIsDroppedOnCancelAndKeptOnOk)
{
    TfrmEditSrc form;
    Prepare(form, true, false);
    // Counts environment rows too, so the row deltas below measure only the Add results.
    const int before = form.vstVaribles->topLevelItemCount();
    ui::ModalScript script;
    // The two Expect calls answer the two Add clicks in order: the first dialog is rejected, the
    // second is filled and accepted.
    script.Expect(QStringLiteral("TfrmVariables"), [](QDialog &) { return int(QDialog::Rejected); });
    script.Expect(QStringLiteral("TfrmVariables"), [](QDialog &dlg) {
        auto &f = static_cast<TfrmVariables &>(dlg);
        f.edName->setText(QStringLiteral("added"));
        f.edValue->setText(QStringLiteral("v"));
        f.btnOk->click();
        return f.result();
    });
    form.btnAdd->click();
    EXPECT_EQ(form.vstVaribles->topLevelItemCount(), before);
    // Only the accepted Add creates a row.
    form.btnAdd->click();
    ASSERT_EQ(form.vstVaribles->topLevelItemCount(), before + 1);
    // A new row goes to the top of the list and is selected, so Edit and Delete act on it next.
    EXPECT_EQ(form.vstVaribles->topLevelItem(0)->text(0), QStringLiteral("added"));
    EXPECT_TRUE(form.vstVaribles->topLevelItem(0)->isSelected());
    // OK copies the new row into vars at index 0 ahead of the three others, for four in all.
    form.btnOk->click();
    ASSERT_EQ(vars.size(), 4);
    EXPECT_EQ(vars[0]->strName, QStringLiteral("added"));
}

TEST_F(EditSrcTest, RefusedNameAndCancelChangeNothing)
{
    TfrmEditSrc form;
    Prepare(form, false, false);
    QString oldSeen;
    // The verifier receives the name loaded from the source, not the one typed. It refuses the
    // name by setting error, and its newName replaces the text in the edit.
    form.SetOnVerifyName([&oldSeen](const QString &oldName, QString &newName, QString &error) {
        oldSeen = oldName;
        error = QStringLiteral("Name contains invalid characters");
        newName = QStringLiteral("a_b");
    });
    form.edSourceName->setText(QStringLiteral("a:b"));
    form.edHddPath->setText(QStringLiteral("C:\\Changed"));
    // A variable row and the path are changed as well, so the Cancel checks below show that none
    // of these edits reached source or vars.
    delete form.vstVaribles->topLevelItem(0);
    QString boxText;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&boxText));
    form.btnOk->click();
    EXPECT_EQ(oldSeen, QStringLiteral("Folder"));
    EXPECT_EQ(boxText, QStringLiteral("Name contains invalid characters"));
    // After a refusal the dialog stays open and shows the verifier's suggested name.
    EXPECT_EQ(form.edSourceName->text(), QStringLiteral("a_b"));
    EXPECT_TRUE(form.isVisible());

    // Cancel after a refused OK leaves the source's name, its three folders and the three
    // variables as they were.
    form.btnCancel->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(source.Name(), QStringLiteral("Folder"));
    EXPECT_EQ(source.Folders().size(), 3);
    EXPECT_EQ(vars.size(), 3);
}

TEST_F(EditSrcTest, ReservedNameIsChangedOnLeavingTheEdit)
{
    TfrmEditSrc form;
    Prepare(form, true, false);
    QString instruction;
    QString message;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&instruction, &message));
    form.edSourceName->setText(QStringLiteral("Registries"));
    // Leaving the name edit is enough to trigger the reserved-name check; OK is not needed. " 1"
    // is appended to the typed name.
    form.edSourceNameExit();
    EXPECT_EQ(form.edSourceName->text(), QStringLiteral("Registries 1"));
    // The box gives the instruction and the message separately; the instruction ends in a space,
    // and the check keeps it.
    EXPECT_EQ(instruction, QStringLiteral("\"Registries\" is a reserved name "));
    EXPECT_EQ(message, QStringLiteral("Please use another name"));
}

TEST_F(EditSrcTest, RealExecSmoke)
{
    TfrmEditSrc form;
    form.SetSource(&source);
    form.SetVariables(&vars);
    form.SetNewSource(false);
    // Runs once the real exec() has shown the dialog, and drives it from inside the modal loop;
    // SaveShot stores an image of it before OK.
    apptest::WhenModalShown([](QDialog &dlg) {
        auto &f = static_cast<TfrmEditSrc &>(dlg);
        f.edHddPath->setText(QStringLiteral("#app#\\data"));
        apptest::SaveShot(f, QStringLiteral("source-dialog"));
        f.edSourceName->setText(QStringLiteral("Smoke"));
        f.btnOk->click();
    });
    // Prepare is not used here; exec() shows the dialog itself, and OK must still write the new
    // name.
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(source.Name(), QStringLiteral("Smoke"));
}

TEST_F(EditSrcTest, EnvironmentNamesAreShownWhole)
{
    const QString name = QStringLiteral("QUORVEX_A_RATHER_LONG_ENVIRONMENT_VARIABLE_NAME");
    // The name is long enough that a default column width could cut it off. It is set before the
    // form is built so the row exists.
    qputenv(name.toLatin1(), "1");
    TfrmEditSrc form;
    Prepare(form, false, false);
    // Column 0 must be at least as wide as the name drawn in the list's own font.
    const int needed = form.vstVaribles->fontMetrics().horizontalAdvance(name);
    EXPECT_GE(form.vstVaribles->columnWidth(0), needed);
    qunsetenv(name.toLatin1());
}

TEST_F(EditSrcTest, EnterAfterBrowsingGoesToOk)
{
    // The browsers close with the focus on what they filled, so Enter is
    // OK and does not open the same browser again.
    TfrmEditSrc form;
    form.SetSource(&source);
    form.SetVariables(&vars);
    form.SetRegistries(true);
    ui::ModalScript script;
    // The first Expect answers the form's own ExecModal. Inside it, the key browser opens and the
    // second Expect answers it. Enter then goes to whatever has focus after the browser closes.
    script.Expect(QStringLiteral("TfrmEditSrc"), [](QDialog &p_Dialog) {
        auto &dlg = static_cast<TfrmEditSrc &>(p_Dialog);
        dlg.btnAddRegKey->setFocus();
        dlg.btnAddRegKey->click();
        QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
        return dlg.result();
    });
    script.Expect(QStringLiteral("TfrmBrowseRegistry"), [](QDialog &p_Dialog) {
        auto &browser = static_cast<TfrmBrowseRegistry &>(p_Dialog);
        browser.edPath->setText(QStringLiteral("HKEY_CURRENT_USER\\Software\\Y"));
        browser.btnOk->click();
        return browser.result();
    });
    // Accepted shows that Enter pressed OK. Opening the browser again would have found no Expect
    // left and been reported in Errors.
    EXPECT_EQ(ui::ExecModal(form), QDialog::Accepted);
    EXPECT_TRUE(script.AllUsed());
    EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(QLatin1Char('\n')).toStdString();
    // Only registry entries are collected, so the disk folders the source already had do not
    // disturb the check.
    QStringList keys;
    for (const TXMLFolder *folder : source.Folders()) {
        if (folder->bIsReg)
            keys << folder->strPath;
    }
    EXPECT_EQ(keys, QStringList{QStringLiteral("HKEY_CURRENT_USER\\Software\\Y")});
}

TEST_F(EditSrcTest, PreviewFollowsVariablesAddedEditedAndRemoved)
{
    TfrmEditSrc form;
    Prepare(form, true, false);
    // "#new#" names no variable yet, so the preview shows the text as typed.
    form.edHddPath->setText(QStringLiteral("#new#\\x"));
    ASSERT_EQ(form.PreviewText(), QStringLiteral("#new#\\x"));
    // Returns a script step that fills in a variable dialog and presses OK; add and edit share it.
    const auto fill = [](const QString &p_strName, const QString &p_strValue) {
        return [p_strName, p_strValue](QDialog &p_Dialog) {
            auto &dlg = static_cast<TfrmVariables &>(p_Dialog);
            dlg.edName->setText(p_strName);
            dlg.edValue->setText(p_strValue);
            dlg.btnOk->click();
            return dlg.result();
        };
    };
    struct Case
    {
        const char *what;
        QPushButton *button;
        std::function<int(QDialog &)> dialog;
        QString preview;
    };
    // The cases run in order on one form: add defines "new", edit changes its value, and delete
    // removes it, so the preview falls back to the literal text.
    const QList<Case> cases = {
        {"added", form.btnAdd, fill(QStringLiteral("new"), QStringLiteral("E:\\n")), QStringLiteral("E:\\n\\x")},
        {"edited", form.btnEditVar, fill(QStringLiteral("new"), QStringLiteral("F:\\m")), QStringLiteral("F:\\m\\x")},
        {"removed", form.btnDelete, nullptr, QStringLiteral("#new#\\x")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ui::ModalScript script;
        // Delete opens no dialog, so its script expects nothing, and AllUsed holds trivially.
        if (c.dialog)
            script.Expect(QStringLiteral("TfrmVariables"), c.dialog);
        // The new row is selected after an add: edit and remove act on it.
        QTest::mouseClick(c.button, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_EQ(form.PreviewText(), c.preview);
    }
}

TEST_F(EditSrcTest, OkWithoutAChangeKeepsWhatTheDialogDoesNotShow)
{
    // Hand-written files may give a source entries of the other kind, or a
    // folder source several paths: OK leaves every one of them as it was.
    struct Case
    {
        const char *what;
        TSourceType type;
        QList<std::tuple<QString, bool, bool>> entries; // path, registry, recursive
    };
    const QList<Case> cases = {
        {"folder source with two paths and a key", srcFolder,
         {{"C:\\One", false, false}, {"HKEY_CURRENT_USER\\Software\\A", true, true}, {"C:\\Two", false, false}}},
        {"registry source with a folder between its keys", srcRegistry,
         {{"HKEY_CURRENT_USER\\Software\\A", true, true}, {"C:\\Beside", false, false},
          {"HKEY_CURRENT_USER\\Software\\B", true, false}}},
        {"registry source with only a folder", srcRegistry, {{"C:\\Only", false, false}}},
        {"file source", srcFile, {{"C:\\One\\file.txt", false, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the same source object from empty lists with its own type and
        // entries.
        source.ClearLists();
        source.SetSrcType(c.type);
        for (const auto &[path, isReg, recursive] : c.entries)
            source.Folders().append(NewFolder(path, isReg, recursive));
        source.IncludeFlts().append(NewFilter(QStringLiteral("*.txt"), false));
        source.ExcludeFlts().append(NewFilter(QStringLiteral("*.tmp"), true));
        TfrmEditSrc form;
        // Registry sources are opened with registries enabled and the others without, so each case
        // gets its matching page.
        Prepare(form, false, c.type == srcRegistry);
        // OK is pressed with no edits; the dialog must not drop, reorder or convert entries it
        // does not show.
        QTest::mouseClick(form.btnOk, Qt::LeftButton);
        EXPECT_EQ(form.result(), QDialog::Accepted);
        EXPECT_EQ(source.SrcType(), c.type);
        QList<std::tuple<QString, bool, bool>> entries;
        for (const TXMLFolder *folder : source.Folders())
            entries.append({folder->strPath, folder->bIsReg, folder->bIsRecursive});
        // Path, kind and recursion are compared as one ordered list, for example key A, then
        // "C:\\Beside", then key B in the second case.
        EXPECT_EQ(entries, c.entries);
        ASSERT_EQ(source.IncludeFlts().size(), 1);
        ASSERT_EQ(source.ExcludeFlts().size(), 1);
        EXPECT_EQ(source.ExcludeFlts()[0]->strMask, QStringLiteral("*.tmp"));
        EXPECT_TRUE(source.ExcludeFlts()[0]->bFullPath);
    }
}

TEST_F(EditSrcTest, EditingAKeyStartsTheBrowserAtThatKey)
{
    struct Case
    {
        QString path;
        bool recursive;
        QString selected; // the key the tree shows selected; empty for none
    };
    // Each case states the browser's expected start: the row's text and Recursive value unchanged,
    // and the deepest existing key selected, spelled as the registry spells it. A path under an
    // unknown root selects nothing.
    const QList<Case> cases = {
        {"HKEY_CURRENT_USER\\Software\\X\\Sub", true, "HKEY_CURRENT_USER\\Software\\X\\Sub"},
        // Another case than the registry's, and a key this registry lacks:
        // the row's text stays as it is.
        {"hkey_current_user\\software\\x", false, "HKEY_CURRENT_USER\\Software\\X"},
        {"HKEY_LOCAL_MACHINE\\Software\\Gone", true, "HKEY_LOCAL_MACHINE\\Software"},
        {"NOT_A_ROOT\\Key", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        source.ClearLists();
        source.SetSrcType(srcRegistry);
        // A single registry key per case, so row 0 is the one being edited.
        source.Folders().append(NewFolder(c.path, true, c.recursive));
        TfrmEditSrc form;
        Prepare(form, false, true);
        QTreeWidgetItem *row = form.vstRegPaths->topLevelItem(0);
        // A real click on the row selects it, which is what enables Edit.
        QTest::mouseClick(form.vstRegPaths->viewport(), Qt::LeftButton, {},
                          form.vstRegPaths->visualItemRect(row).center());
        ASSERT_TRUE(form.btnEditReg->isEnabled());
        ui::ModalScript script;
        script.Expect(QStringLiteral("TfrmBrowseRegistry"), [&c](QDialog &p_Dialog) {
            auto &browser = static_cast<TfrmBrowseRegistry &>(p_Dialog);
            EXPECT_EQ(browser.edPath->text(), c.path);
            EXPECT_EQ(browser.cbRecursive->isChecked(), c.recursive);
            const QModelIndex current = browser.vstRegistry->currentIndex();
            // An invalid current index stands for "no selection", shown as an empty string like
            // the last case's expected value.
            EXPECT_EQ(current.isValid() ? browser.GetNodePath(current) : QString(), c.selected);
            // The tree taking the focus is no choice; Enter is OK.
            browser.vstRegistry->setFocus(Qt::TabFocusReason);
            QTest::keyClick(browser.vstRegistry, Qt::Key_Return);
            return browser.result();
        });
        QTest::mouseClick(form.btnEditReg, Qt::LeftButton);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
        // Accepting with no change must leave the row's path and Recursive text exactly as they
        // were, including a lowercase path.
        EXPECT_EQ(apptest::RowTexts(form.vstRegPaths),
                  (QList<QStringList>{{c.path, c.recursive ? QStringLiteral("Yes") : QStringLiteral("No")}}));
        // OK also writes that unchanged path and recursion back into the source.
        QTest::mouseClick(form.btnOk, Qt::LeftButton);
        ASSERT_EQ(source.Folders().size(), 1);
        EXPECT_EQ(source.Folders()[0]->strPath, c.path);
        EXPECT_EQ(source.Folders()[0]->bIsRecursive, c.recursive);
    }
}

TEST_F(EditSrcTest, EveryWayOfPressingOkRefusesTheReservedName)
{
    struct Case
    {
        const char *what;
        std::function<void(TfrmEditSrc &)> press;
    };
    // Three ways of pressing OK: its Alt+O accelerator, Enter in the name edit, and a mouse click.
    // Each must hit the same reserved-name check.
    const QList<Case> cases = {
        {"Alt+O", [](TfrmEditSrc &f) { QTest::keyClick(f.edSourceName, Qt::Key_O, Qt::AltModifier); }},
        {"Enter in the name", [](TfrmEditSrc &f) { QTest::keyClick(f.edSourceName, Qt::Key_Return); }},
        {"mouse", [](TfrmEditSrc &f) { QTest::mouseClick(f.btnOk, Qt::LeftButton); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TfrmEditSrc form;
        Prepare(form, false, false);
        form.edSourceName->setFocus();
        form.edSourceName->selectAll();
        // Lowercase "registries" is still refused, so the check ignores case.
        QTest::keyClicks(form.edSourceName, QStringLiteral("registries"));
        QString instruction;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&instruction));
        c.press(form);
        // A button pressed by its accelerator clicks a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&script] { return script.AllUsed(); }));
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
        EXPECT_EQ(instruction, QStringLiteral("\"Registries\" is a reserved name "));
        EXPECT_NE(form.result(), QDialog::Accepted);
        EXPECT_TRUE(form.isVisible());
        // The suffix keeps the typed case ("registries 1"), the dialog stays open, and the source
        // keeps "Folder".
        EXPECT_EQ(form.edSourceName->text(), QStringLiteral("registries 1"));
        EXPECT_EQ(source.Name(), QStringLiteral("Folder"));
    }
}

TEST_F(EditSrcTest, EnvironmentRowsAreForInsertingOnly)
{
    qputenv("QUORVEX_DLG_ENV", "E");
    TfrmEditSrc form;
    Prepare(form, false, false);
    struct Case
    {
        QString row;
        bool editable;
    };
    // The environment row must allow insert only. The plugin variable "app" must also allow Edit
    // and Delete.
    for (const Case &c : QList<Case>{{"QUORVEX_DLG_ENV", false}, {"app", true}}) {
        SCOPED_TRACE(c.row.toStdString());
        QTreeWidgetItem *row = VarRow(form, c.row);
        ASSERT_NE(row, nullptr);
        // Scrolled into view first, so the row's rectangle lies inside the viewport and the click
        // lands on it.
        form.vstVaribles->scrollToItem(row);
        QTest::mouseClick(form.vstVaribles->viewport(), Qt::LeftButton, {},
                          form.vstVaribles->visualItemRect(row).center());
        ASSERT_TRUE(row->isSelected());
        EXPECT_TRUE(form.btnInsertVar->isEnabled());
        EXPECT_EQ(form.btnEditVar->isEnabled(), c.editable);
        EXPECT_EQ(form.btnDelete->isEnabled(), c.editable);
    }
    qunsetenv("QUORVEX_DLG_ENV");
}

TEST_F(EditSrcTest, ANewVariableMayNotTakeAnotherOnesName)
{
    TfrmEditSrc form;
    Prepare(form, false, false);
    // Counted before Add so the final check shows that the refused name added no row.
    const int before = form.vstVaribles->topLevelItemCount();
    QString message;
    ui::ModalScript script;
    script.Expect(QStringLiteral("TfrmVariables"), [&message](QDialog &p_Dialog) {
        auto &dlg = static_cast<TfrmVariables &>(p_Dialog);
        // "Fixed" clashes with the existing "fixed", so names are compared without regard to case.
        QTest::keyClicks(dlg.edName, QStringLiteral("Fixed"));
        // A separate script inside the variable dialog catches the box raised by its own OK, while
        // the dialog is still open.
        ui::ModalScript box;
        box.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&message));
        QTest::mouseClick(dlg.btnOk, Qt::LeftButton);
        EXPECT_TRUE(box.AllUsed());
        // After the refusal the variable dialog is still open, so Cancel closes it without adding
        // a row.
        QTest::mouseClick(dlg.btnCancel, Qt::LeftButton);
        return dlg.result();
    });
    QTest::mouseClick(form.btnAdd, Qt::LeftButton);
    EXPECT_TRUE(script.AllUsed());
    EXPECT_EQ(message, QStringLiteral("A variable with this name exists"));
    EXPECT_EQ(form.vstVaribles->topLevelItemCount(), before);
}

TEST_F(EditSrcTest, InsertSelectedIsReachedByTabAndEnterOnTheListInserts)
{
    TfrmEditSrc form;
    Prepare(form, true, false);
    QTreeWidgetItem *app = VarRow(form, QStringLiteral("app"));
    ASSERT_NE(app, nullptr);
    // Clicking puts the caret in the path edit, and typing leaves it at the end of "C:\\".
    QTest::mouseClick(form.edHddPath, Qt::LeftButton);
    QTest::keyClicks(form.edHddPath, QStringLiteral("C:\\"));
    QTest::mouseClick(form.vstVaribles->viewport(), Qt::LeftButton, {},
                      form.vstVaribles->visualItemRect(app).center());
    ASSERT_TRUE(app->isSelected());
    // Enter on the list inserts the variable and leaves the dialog open.
    QTest::keyClick(form.vstVaribles, Qt::Key_Return);
    // The insert went where the caret had been, which shows the caret survived the list taking
    // focus.
    EXPECT_EQ(form.edHddPath->text(), QStringLiteral("C:\\#app#"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), QDialog::Accepted);
    // Tab from the list reaches "Insert selected"; Space presses it.
    QTest::keyClick(form.vstVaribles, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.btnInsertVar);
    QTest::keyClick(form.btnInsertVar, Qt::Key_Space);
    // Space on the button inserts again at the caret, now after the first placeholder, giving two
    // in a row.
    EXPECT_EQ(form.edHddPath->text(), QStringLiteral("C:\\#app##app#"));
}
