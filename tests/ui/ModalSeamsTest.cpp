/*
 * Tests ui::ModalScript, which stands in for the real modal loop of ui::ExecModal. Each Expect
 * queues a dialog class name and a handler, and the handler's return value becomes the exec
 * result. A dialog that was not expected is rejected and logged in Errors and Seen. The file also
 * covers GuardHandler turning exceptions into the default error box, the scripted file dialogs,
 * the replaceable help handler and its default opener, and one real exec of the error box driven
 * by a timer.
 */
#include "ui/ModalSeams.h"
#include "UiTestSupport.h"
#include "support/TestSupport.h"

#include "platform/Exception.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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
    // Neither dialog matches the queued QFileDialog, so each is rejected and adds one error. The
    // expectation itself stays unused.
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
        // The handler runs while the dialog is shown, and ExecModal hides the dialog again
        // afterwards.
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
    // The error box takes its title from the application's display name.
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvex"));
    const QList<std::pair<std::function<void()>, QString>> cases = {
        {[] { throw Exception(QStringLiteral("Name <b>taken</b>")); }, QStringLiteral("Name <b>taken</b>")},
        {[] { throw std::runtime_error("disk gone"); }, QStringLiteral("disk gone")},
        {[] { throw 5; }, QStringLiteral("Unknown error")},
    };
    // Each case has its own script and snapshot, so one case's box cannot satisfy another's
    // expectation.
    for (const auto &[raise, message] : cases) {
        BoxSnapshot seen;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&seen));
        // Raised from a real signal handler, as a button's click would.
        QPushButton button;
        // GuardHandler catches inside the slot, so the exception never crosses Qt's signal
        // dispatch. Exception text is shown as given, including markup, a std::exception shows
        // what(), and any other thrown value shows "Unknown error".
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
                    // The dialog must be Qt's own rather than the native one, so that the handler
                    // can call selectFile on it.
                    native = !fd.testOption(QFileDialog::DontUseNativeDialog);
                    fd.selectFile(file);
                    return QDialog::Accepted;
                })
        .Expect(QStringLiteral("QFileDialog"), [](QDialog &) { return QDialog::Rejected; });
    // The first scripted dialog accepts with file selected, and the second rejects, so
    // GetOpenFileName returns an empty string.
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
    // SetHelpHandler returns the previous handler, which is put back at the end so later tests get
    // the default.
    auto old = ui::SetHelpHandler([&](const QString &f, int c) {
        file = f;
        context = c;
    });
    ui::ShowHelp(QStringLiteral("wizard.chm"), 42);
    EXPECT_EQ(file, QStringLiteral("wizard.chm"));
    EXPECT_EQ(context, 42);
    ui::SetHelpHandler(old);
}

// The default handler opens the file with the desktop's opener; when that
// finds no program for it, or there is no way to open files at all, the user
// is told which file no program opens.
TEST(Help, DefaultHandlerSaysWhenNoProgramOpensTheFile)
{
    testsupport::TempDir dir;
    const QString help = dir.filePath(QStringLiteral("wizard.chm"));
    testsupport::writeFile(help, "ITSF");
    // PATH is saved here and restored after each case, because every case narrows it to one
    // folder.
    const QByteArray path = qgetenv("PATH");
    const struct
    {
        const char *what;
        const char *opener; // script of a stand-in xdg-open; none when null
        bool told;
    } cases[] = {
        {"opener finds no program", "#!/bin/sh\nexit 3\n", true},
        {"opener opens the file", "#!/bin/sh\nexit 0\n", false},
        {"no opener", nullptr, true},
    };
    for (const auto &c : cases) {
        // Each case gets its own folder, named from its description with dashes for spaces.
        const QString bin = dir.filePath(QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('-')));
        ASSERT_TRUE(QDir().mkpath(bin));
        if (c.opener) {
            testsupport::writeFile(bin + QStringLiteral("/xdg-open"), c.opener);
            QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
        }
        // Only the case's folder is searched. In the "no opener" case it holds no xdg-open at all.
        qputenv("PATH", QFile::encodeName(bin));
        BoxSnapshot seen;
        ui::ModalScript script;
        // A box is expected only in the told cases. A box in the other case would show up as an
        // error.
        if (c.told)
            script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&seen));
        ui::ShowHelp(help, 7);
        // The opener runs on its own; its end comes through the event loop,
        // however long it takes to start. The bound only catches a hung one.
        QElapsedTimer waited;
        waited.start();
        // Waits while any QProcess is still a child of the application, up to 180000 ms.
        // processEvents does not run deferred deletions, so they are delivered explicitly;
        // otherwise a finished process would stay a child until the bound ran out.
        while (!QCoreApplication::instance()->findChildren<QProcess *>().isEmpty() && waited.elapsed() < 180000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        qputenv("PATH", path);
        EXPECT_TRUE(script.AllUsed()) << c.what;
        EXPECT_TRUE(script.Errors().isEmpty()) << c.what;
        if (c.told) {
            EXPECT_EQ(seen.text, QStringLiteral("No program opens the help file \"%1\".").arg(help)) << c.what;
        }
    }
}

TEST(ModalRunner, RealExecOfTheDefaultErrorBox)
{
    QString shown;
    // The timer fires inside the box's own event loop, so the real active modal widget can be
    // found and closed with OK.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    ui::ShowDefaultErrorBox(QStringLiteral("It broke"));
    EXPECT_EQ(shown, QStringLiteral("It broke"));
}
