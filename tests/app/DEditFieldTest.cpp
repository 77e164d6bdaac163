// The name dialog: OK without a check, a refused name, an accepted one.

#include "AppTestSupport.h"

#include "app/DEditField.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The names the verify callback was given.
struct CheckCall
{
    QString oldName;
    QString newName;
};

} // namespace

// Without a verify callback, btnOkClick accepts empty, blank and colon-bearing text alike.
TEST(EditFieldTest, WithoutCheckAnyTextCloses)
{
    for (const QString &text : {QString(), QStringLiteral("  "), QStringLiteral("a:b")}) {
        TFrmEditField form;
        form.edUserInput->setText(text);
        form.btnOkClick();
        EXPECT_EQ(form.result(), QDialog::Accepted) << text.toStdString();
    }
}

// A refusing callback: its error text is the text of the scripted message box and its suggested
// name replaces the edit text. The form is shown first so that staying open can be checked, and it
// is not accepted.
TEST(EditFieldTest, RefusedNameShowsMessageAndSuggestion)
{
    TFrmEditField form;
    form.SetCurrentName(QStringLiteral("Old"));
    form.edUserInput->setText(QStringLiteral("Taken"));
    CheckCall call;
    form.SetOnVerify([&call](const QString &oldName, QString &newName, QString &error) {
        call = {oldName, newName};
        error = QStringLiteral("Name exists");
        newName = QStringLiteral("Taken (0)");
    });
    QString boxText;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&boxText));
    form.show();
    form.btnOk->click();

    EXPECT_EQ(call.oldName, QStringLiteral("Old"));
    EXPECT_EQ(call.newName, QStringLiteral("Taken"));
    EXPECT_EQ(boxText, QStringLiteral("Name exists"));
    EXPECT_EQ(form.edUserInput->text(), QStringLiteral("Taken (0)"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.result(), QDialog::Accepted);
    EXPECT_TRUE(script.AllUsed());
    EXPECT_TRUE(script.Errors().isEmpty());
}

// A callback that sets no error is given the unchanged name as both old and new name and accepts
// without any box.
TEST(EditFieldTest, UnchangedNameIsPassedAsBothNamesAndAccepted)
{
    TFrmEditField form;
    form.SetCurrentName(QStringLiteral("Data"));
    form.edUserInput->setText(QStringLiteral("Data"));
    CheckCall call;
    form.SetOnVerify([&call](const QString &oldName, QString &newName, QString &) {
        call = {oldName, newName};
        // An accepting check may still adjust the name; the caller reads it
        // from the edit.
        newName = newName.trimmed();
    });
    ui::ModalScript script; // no box may appear
    form.btnOkClick();
    EXPECT_EQ(call.oldName, QStringLiteral("Data"));
    EXPECT_EQ(call.newName, QStringLiteral("Data"));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // An empty Seen list means no dialog at all ran through ExecModal.
    EXPECT_TRUE(script.Seen().isEmpty());
}

// Runs the real exec twice, each time acted on by a timer once the modal dialog is active. The
// text typed before reject is still in the edit for the second run.
TEST(EditFieldTest, CancelAndRealExec)
{
    TFrmEditField form;
    form.setWindowTitle(QStringLiteral("Virtual folder"));
    form.lblExplanation->setText(QStringLiteral("Name"));
    apptest::WhenModalShown([](QDialog &dlg) {
        auto *edit = dlg.findChild<QLineEdit *>(QStringLiteral("edUserInput"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QStringLiteral("typed"));
        dlg.reject();
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected);

    // The active modal dialog is the form itself, so the cast reaches its OK button.
    apptest::WhenModalShown([](QDialog &dlg) { static_cast<TFrmEditField &>(dlg).btnOk->click(); });
    EXPECT_EQ(form.exec(), QDialog::Accepted);
    EXPECT_EQ(form.edUserInput->text(), QStringLiteral("typed"));
}
