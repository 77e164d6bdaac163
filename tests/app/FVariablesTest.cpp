// The variable dialog: shows and writes back its record; the Browse button
// follows the chosen type; the registry value browser fills the value.

#include "AppTestSupport.h"

#include "app/FBrowseReg.h"
#include "app/FVariables.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Chooses a type entry the way the user does, so the change handler runs.
void ChooseType(TfrmVariables &p_Form, int p_nIndex)
{
    p_Form.cmbType->setCurrentIndex(p_nIndex);
    Q_EMIT p_Form.cmbType->activated(p_nIndex);
}

} // namespace

TEST(VariablesTest, ShowsRecordAndWritesItBackOnOk)
{
    // Type 2 is shown as "Custom value". The checks below show that types 2 and 0 disable and
    // enable Browse.
    TVarTreeNodeData rec{QStringLiteral("app"), QStringLiteral("v"), 2};
    TfrmVariables form;
    form.SetData(&rec);
    form.show();
    EXPECT_EQ(form.edName->text(), QStringLiteral("app"));
    EXPECT_EQ(form.edValue->text(), QStringLiteral("v"));
    EXPECT_EQ(form.cmbType->currentText(), QStringLiteral("Custom value"));

    ChooseType(form, 2);
    EXPECT_FALSE(form.btnBrowseReg->isEnabled());
    ChooseType(form, 0);
    EXPECT_TRUE(form.btnBrowseReg->isEnabled());

    form.edName->setText(QStringLiteral("renamed"));
    form.edValue->setText(QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name"));
    // Index 1 is chosen last, so OK must write type 1 along with the new name and value.
    ChooseType(form, 1);
    form.btnOk->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(rec.strName, QStringLiteral("renamed"));
    EXPECT_EQ(rec.strValue, QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name"));
    EXPECT_EQ(rec.nType, 1);
}

TEST(VariablesTest, CancelLeavesRecordAlone)
{
    TVarTreeNodeData rec{QStringLiteral("a"), QStringLiteral("b"), 0};
    TfrmVariables form;
    form.SetData(&rec);
    apptest::WhenModalShown([](QDialog &dlg) {
        auto &f = static_cast<TfrmVariables &>(dlg);
        f.edName->setText(QStringLiteral("changed"));
        f.btnCancel->click();
    });
    // Cancel must not copy the changed name into the record.
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    EXPECT_EQ(rec.strName, QStringLiteral("a"));
}

TEST(VariablesTest, EnvironmentRowKeepsItsTypeOnOk)
{
    // An environment row has no entry in the type list; OK must not turn
    // the "nothing selected" index into a type.
    TVarTreeNodeData rec{QStringLiteral("HOME"), QStringLiteral("/root"), 3};
    // Type 3 has no entry in the combo, which is why the current index below is -1.
    TfrmVariables form;
    form.SetData(&rec);
    form.show();
    EXPECT_EQ(form.cmbType->currentIndex(), -1);
    form.btnOk->click();
    EXPECT_EQ(rec.nType, 3);
}

TEST(VariablesTest, BrowseFillsValueFromRegistryBrowser)
{
    // The value browser reads the fixture's keys for as long as this test runs.
    apptest::FixtureRegistry registry;
    TVarTreeNodeData rec{QStringLiteral("v"), QString(), 1};
    TfrmVariables form;
    form.SetData(&rec);
    form.show();
    ui::ModalScript script;
    script.Expect(QStringLiteral("TfrmRegBrowser"), [](QDialog &dlg) {
        auto &browser = static_cast<TfrmRegBrowser &>(dlg);
        // A variable takes a single value, so the browser must forbid choosing keys and selecting
        // several items.
        EXPECT_FALSE(browser.AllowKeys());
        EXPECT_FALSE(browser.AllowMultipleSel());
        browser.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
        // Row 0 is the default value; pick "Name".
        for (int i = 0; i < browser.lvRegistry->topLevelItemCount(); ++i) {
            if (browser.lvRegistry->topLevelItem(i)->text(0) == QStringLiteral("Name"))
                browser.lvRegistry->setCurrentItem(browser.lvRegistry->topLevelItem(i));
        }
        browser.btnSelect->click();
        return browser.result();
    });
    form.btnBrowseReg->click();
    EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(QLatin1Char('\n')).toStdString();
    // The chosen value's name is appended to the key path to form the variable's value.
    EXPECT_EQ(form.edValue->text(), QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\Name"));
}

TEST(VariablesTest, TabWalksTheFieldsInScreenOrder)
{
    TVarTreeNodeData rec{QStringLiteral("v"), QString(), 0};
    TfrmVariables form;
    form.SetData(&rec);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.edName->setFocus();
    QList<QWidget *> walked{QApplication::focusWidget()};
    // Five Tab presses visit the six widgets listed below, starting from the name edit.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget();
    }
    EXPECT_EQ(walked, (QList<QWidget *>{form.edName, form.cmbType, form.edValue, form.btnBrowseReg, form.btnOk,
                                        form.btnCancel}));
}

TEST(VariablesTest, EnterAfterBrowsingPressesOkNotBrowseAgain)
{
    apptest::FixtureRegistry registry;
    TVarTreeNodeData rec{QStringLiteral("v"), QString(), 1};
    TfrmVariables form;
    form.SetData(&rec);
    ui::ModalScript script;
    script.Expect(QStringLiteral("TfrmVariables"), [](QDialog &p_Dialog) {
        auto &dlg = static_cast<TfrmVariables &>(p_Dialog);
        dlg.btnBrowseReg->setFocus();
        dlg.btnBrowseReg->click();
        QTest::keyClick(dlg.focusWidget(), Qt::Key_Return);
        return dlg.result();
    });
    script.Expect(QStringLiteral("TfrmRegBrowser"), [](QDialog &p_Dialog) {
        auto &browser = static_cast<TfrmRegBrowser &>(p_Dialog);
        browser.GoToPath(QStringLiteral("HKEY_CURRENT_USER\\Software\\X"));
        // Row 0 is the key's default value, which comes back as the key path with a trailing
        // backslash.
        browser.lvRegistry->setCurrentItem(browser.lvRegistry->topLevelItem(0));
        browser.btnSelect->click();
        return browser.result();
    });
    // Accepted shows that Enter after browsing pressed OK. A second browser would have found no
    // Expect left and been reported in Errors.
    EXPECT_EQ(ui::ExecModal(form), QDialog::Accepted);
    EXPECT_TRUE(script.AllUsed());
    EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rec.strValue, QStringLiteral("HKEY_CURRENT_USER\\Software\\X\\"));
}

TEST(VariablesTest, EmptyAndTakenNamesAreRefused)
{
    struct Case
    {
        QString typed;
        QString message; // empty: accepted
    };
    // Blank names are refused after trimming. Taken names match without regard to case ("APP"
    // against "app"). The record's own name is accepted.
    const QList<Case> cases = {
        {"", "Please enter a variable name"},
        {"   ", "Please enter a variable name"},
        {"APP", "A variable with this name exists"},
        {"app2", ""},
        {"mine", ""}, // its own name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        TVarTreeNodeData rec{QStringLiteral("mine"), QStringLiteral("v"), 2};
        TfrmVariables form;
        form.SetData(&rec);
        // Names already used elsewhere; "mine" is not among them.
        form.SetTakenNames({QStringLiteral("app"), QStringLiteral("other")});
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.edName->selectAll();
        QTest::keyClick(form.edName, Qt::Key_Backspace);
        QTest::keyClicks(form.edName, c.typed);
        QString message;
        ui::ModalScript script;
        if (!c.message.isEmpty())
            script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&message));
        // Enter in the name edit presses OK, so the name check runs on it.
        QTest::keyClick(form.edName, Qt::Key_Return);
        EXPECT_TRUE(script.AllUsed());
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(u'\n').toStdString();
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(form.result() == QDialog::Accepted, c.message.isEmpty());
        // A refused name leaves the record's name as it was; an accepted one stores the text as
        // typed.
        EXPECT_EQ(rec.strName, c.message.isEmpty() ? c.typed : QStringLiteral("mine"));
        if (!c.message.isEmpty()) {
            // After a refusal the focus goes back to the name edit so it can be corrected.
            EXPECT_EQ(QApplication::focusWidget(), form.edName);
        }
    }
}
