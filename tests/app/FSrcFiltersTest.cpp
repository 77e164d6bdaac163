// The filter dialog: a blank mask is refused, any other is read as typed.

#include "AppTestSupport.h"

#include "app/FSrcFilters.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

TEST(SrcFilterTest, BlankMasksAreRefused)
{
    // An empty string, spaces only and a tab only must all give the same refusal, so the check
    // trims whitespace.
    for (const QString &mask : {QString(), QStringLiteral("   "), QStringLiteral("\t")}) {
        TfrmSrcFilter form;
        form.show();
        form.edName->setText(mask);
        QString boxText;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), apptest::RecordBox(&boxText));
        // The refusal keeps the dialog open and not accepted, so the mask can be corrected.
        form.btnOk->click();
        EXPECT_EQ(boxText, QStringLiteral("Please enter a filter"));
        EXPECT_TRUE(form.isVisible());
        EXPECT_NE(form.result(), QDialog::Accepted);
    }
}

TEST(SrcFilterTest, DefaultsAndMaskReadAsTyped)
{
    TfrmSrcFilter form;
    // A new filter defaults to matching the name only and being added as an include.
    EXPECT_FALSE(form.cbIsFullPath->isChecked());
    EXPECT_TRUE(form.rbAddAsInclude->isChecked());
    EXPECT_EQ(form.edName->placeholderText(), QStringLiteral("*.txt OR */TEMP/*"));

    ui::ModalScript script;
    script.Expect(QStringLiteral("TfrmSrcFilter"), [](QDialog &dlg) {
        auto &f = static_cast<TfrmSrcFilter &>(dlg);
        // Leading and trailing spaces are typed on purpose; the mask is kept exactly as typed,
        // unlike the trimmed blank check.
        f.edName->setText(QStringLiteral("  *.txt "));
        // Checking Exclude unchecks Include, as the later check shows, so only one of the two can
        // be chosen.
        f.rbAddAsExclude->setChecked(true);
        f.btnOk->click();
        return f.result();
    });
    EXPECT_EQ(ui::ExecModal(form), QDialog::Accepted);
    EXPECT_EQ(form.edName->text(), QStringLiteral("  *.txt "));
    EXPECT_FALSE(form.rbAddAsInclude->isChecked());
    // Only the filter dialog itself opened, so a mask with surrounding spaces raises no box.
    EXPECT_EQ(script.Seen(), QStringList{QStringLiteral("TfrmSrcFilter")});
}

TEST(SrcFilterTest, RealExecCancel)
{
    TfrmSrcFilter form;
    // Cancel, pressed once the real exec() has shown the dialog, must end it with Rejected.
    apptest::WhenModalShown([](QDialog &dlg) { static_cast<TfrmSrcFilter &>(dlg).btnCancel->click(); });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
}
