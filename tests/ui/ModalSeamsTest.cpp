#include "ui/ModalSeams.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include "platform/Exception.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using uitest::BoxSnapshot;

TEST(ModalScript, RejectsUnexpectedOrMissingDialogs)
{
    ui::ModalScript script;
    script.Expect(QStringLiteral("QFileDialog"), [](QDialog &) { return QDialog::Accepted; });
    QDialog plain;
    EXPECT_EQ(ui::ExecModal(plain), QDialog::Rejected);
    QDialog another;
    EXPECT_EQ(ui::ExecModal(another), QDialog::Rejected);
    EXPECT_EQ(script.Errors().size(), 2);
    EXPECT_EQ(script.Seen(), (QStringList{QStringLiteral("QDialog"), QStringLiteral("QDialog")}));
}

TEST(ModalScript, ShowsTheDialogAndClosesIt)
{
    ui::ModalScript script;
    bool wasVisible = false;
    script.Expect(QStringLiteral("QDialog"), [&](QDialog &d) {
        wasVisible = d.isVisible();
        return 7;
    });
    QDialog dlg;
    EXPECT_EQ(ui::ExecModal(dlg), 7);
    EXPECT_TRUE(wasVisible);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(script.AllUsed());
}

TEST(GuardHandler, ExceptionGoesToDefaultErrorBox)
{
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvex"));
    const QList<std::pair<std::function<void()>, QString>> cases = {
        {[] { throw Exception(QStringLiteral("Name <b>taken</b>")); }, QStringLiteral("Name <b>taken</b>")},
        {[] { throw std::runtime_error("disk gone"); }, QStringLiteral("disk gone")},
        {[] { throw 5; }, QStringLiteral("Unknown error")},
    };
    for (const auto &[raise, message] : cases) {
        BoxSnapshot seen;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&seen));
        // Raised from a real signal handler, as a button's click would.
        QPushButton button;
        QObject::connect(&button, &QPushButton::clicked, &button, ui::GuardHandler([&](bool) { raise(); }));
        EXPECT_NO_THROW(button.click());
        EXPECT_TRUE(script.AllUsed());
        EXPECT_EQ(seen.text, message);
        EXPECT_EQ(seen.title, QStringLiteral("Quorvex"));
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
    }
}

TEST(FileDialogs, ScriptedSelectionAndCancel)
{
    testsupport::TempDir dir;
    const QString file = dir.filePath(QStringLiteral("plugin.xml"));
    ui::ModalScript script;
    bool native = true;
    script
        .Expect(QStringLiteral("QFileDialog"),
                [&](QDialog &d) {
                    auto &fd = static_cast<QFileDialog &>(d);
                    native = !fd.testOption(QFileDialog::DontUseNativeDialog);
                    fd.selectFile(file);
                    return QDialog::Accepted;
                })
        .Expect(QStringLiteral("QFileDialog"), [](QDialog &) { return QDialog::Rejected; });
    EXPECT_EQ(ui::GetSaveFileName(nullptr, QStringLiteral("Save"), dir.path(), QStringLiteral("XML (*.xml)")),
              file);
    EXPECT_FALSE(native);
    EXPECT_EQ(ui::GetOpenFileName(nullptr, QStringLiteral("Open"), dir.path(), QString()), QString());
    EXPECT_TRUE(script.Errors().isEmpty());
}

TEST(Help, HandlerIsReplaceable)
{
    QString file;
    int context = 0;
    auto old = ui::SetHelpHandler([&](const QString &f, int c) {
        file = f;
        context = c;
    });
    ui::ShowHelp(QStringLiteral("wizard.chm"), 42);
    EXPECT_EQ(file, QStringLiteral("wizard.chm"));
    EXPECT_EQ(context, 42);
    ui::SetHelpHandler(old);
}

TEST(ModalRunner, RealExecOfTheDefaultErrorBox)
{
    QString shown;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    ui::ShowDefaultErrorBox(QStringLiteral("It broke"));
    EXPECT_EQ(shown, QStringLiteral("It broke"));
}
