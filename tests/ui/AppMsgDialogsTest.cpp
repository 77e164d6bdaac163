/*
 * Tests the message-box layer: how box flags choose button sets and defaults, how flags and icons
 * combine, and what the Qt box shows for each entry point. It also covers how links in a box are
 * dispatched, which window owns a box, and when the task-dialog form is used. Boxes are answered
 * by a ui::ModalScript that expects a QMessageBox and records it in a BoxSnapshot, so no test
 * blocks; one test uses the real modal loop instead. BoxTest fixes the display name shown as
 * title, forces the task-dialog form on and drops that override afterwards.
 */
#include "ui/AppMsgDialogs.h"
#include "UiTestSupport.h"

#include "platform/HostInfo.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

using namespace msgbox;
using uitest::BoxSnapshot;

namespace {

class BoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QApplication::setApplicationDisplayName(QStringLiteral("Quorvex"));
        SetTaskDialogAvailable(true);
    }
    // nullopt drops the override, so later tests see availability worked out from host facts
    // again.
    void TearDown() override { SetTaskDialogAvailable(std::nullopt); }
};

// One row: the box flags, the expected button IDs in order and the expected default ID.
struct SetCase
{
    uint32_t flags;
    QList<int> ids;
    int def;
};

} // namespace

TEST_F(BoxTest, TaskDialogButtonSetsAndDefaults)
{
    // The low four bits pick the set and MB_DEFBUTTONn picks the default. A default number beyond
    // the set's size falls back to the first button, as OK with DEFBUTTON3 gives IDOK. For the
    // cancel-try-continue set, DEFBUTTON1 to 4 choose cancel, try again, continue and OK, which is
    // not the list order. Set values 7 and 0xF give no buttons and default 0.
    const QList<SetCase> cases = {
        {MB_OK, {IDOK}, IDOK},
        {MB_OK | MB_DEFBUTTON3, {IDOK}, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON3, {IDOK, IDCANCEL}, IDOK},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON4, {IDABORT, IDRETRY, IDIGNORE}, IDABORT},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL},
        {MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO},
        {MB_YESNO | MB_DEFBUTTON4, {IDYES, IDNO}, IDYES},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, {IDRETRY, IDCANCEL}, IDCANCEL},
        {MB_CANCELTRYCONTINUE, {IDTRYAGAIN, IDCONTINUE, IDOK, IDCANCEL}, IDCANCEL},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, {IDTRYAGAIN, IDCONTINUE, IDOK, IDCANCEL}, IDTRYAGAIN},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, {IDTRYAGAIN, IDCONTINUE, IDOK, IDCANCEL}, IDCONTINUE},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON4, {IDTRYAGAIN, IDCONTINUE, IDOK, IDCANCEL}, IDOK},
        {7, {}, 0},
        {0xF, {}, 0},
    };
    for (const SetCase &c : cases) {
        SCOPED_TRACE(c.flags);
        int def = -1;
        const TTaskDialogButtons set = TaskDialogButtonSet(c.flags, &def);
        QList<int> ids;
        for (const auto &b : set)
            ids << b.nButtonID;
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(def, c.def);
    }
    int def = 0;
    // The first button of the OK/Cancel set carries a leading tab in its caption, while the OK
    // added to the cancel-try-continue set does not.
    EXPECT_EQ(TaskDialogButtonSet(MB_OKCANCEL, &def).first().strButtonText, QStringLiteral("\tOK"));
    EXPECT_EQ(TaskDialogButtonSet(MB_CANCELTRYCONTINUE, &def).at(2).strButtonText, QStringLiteral("OK"));
}

TEST_F(BoxTest, FlagsAndIcons)
{
    // From all-ones flags only the bits within 0xF0F survive, with the icon 0x10 added. MB_YESNO
    // 0x4, MB_DEFBUTTON2 0x100 and MB_ICONQUESTION 0x20 combine to 0x124.
    EXPECT_EQ(CombineBoxFlags(0xFFFFFFFF, 0x10), 0xF0Fu | 0x10u);
    EXPECT_EQ(CombineBoxFlags(MB_YESNO | MB_DEFBUTTON2, MB_ICONQUESTION), 0x124u);
    EXPECT_EQ(TaskDialogIconFor(MB_ICONQUESTION), TTaskDialogIcon::Question);
    // An icon value that matches no icon, 0x77, falls back to Information.
    EXPECT_EQ(TaskDialogIconFor(0x77), TTaskDialogIcon::Information);
}

TEST_F(BoxTest, ErrorTextShowsOkCancelWithChosenDefault)
{
    // Flags 1 is the OK/Cancel set, and 0x101 adds DEFBUTTON2, which moves the default from IDOK
    // to IDCANCEL; with either, the box shows the error icon and the display name as title.
    const QList<std::pair<uint32_t, int>> cases = {{1, IDOK}, {0x101, IDCANCEL}};
    for (const auto &[flags, def] : cases) {
        BoxSnapshot seen;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&seen));
        EXPECT_EQ(ShowErrorText(QStringLiteral("Broken"), flags), def);
        EXPECT_TRUE(script.Errors().isEmpty()) << script.Errors().join(';').toStdString();
        EXPECT_EQ(seen.ids, (QList<int>{IDOK, IDCANCEL}));
        EXPECT_EQ(seen.defaultId, def);
        EXPECT_EQ(seen.icon, QMessageBox::Critical);
        EXPECT_EQ(seen.text, QStringLiteral("Broken"));
        EXPECT_EQ(seen.title, QStringLiteral("Quorvex"));
    }
}

TEST_F(BoxTest, CaptionsReplaceOnlyWhenCountMatches)
{
    BoxSnapshot two, three;
    ui::ModalScript script;
    // The scripted answers are used in order: the first box answers IDNO, the second IDYES.
    script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&two, IDNO))
        .Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&three, IDYES));
    // Two captions match the two Yes/No buttons and replace their texts; three captions do not
    // match, so the standard Yes and No stay.
    EXPECT_EQ(ShowErrorBox(QStringLiteral("I"), QStringLiteral("M"),
                           {QStringLiteral("Keep"), QStringLiteral("Drop")}, MB_YESNO),
              IDNO);
    EXPECT_EQ(two.captions, (QStringList{QStringLiteral("Keep"), QStringLiteral("Drop")}));
    EXPECT_EQ(ShowErrorBox(QStringLiteral("I"), QStringLiteral("M"),
                           {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, MB_YESNO),
              IDYES);
    EXPECT_EQ(three.captions, (QStringList{QStringLiteral("Yes"), QStringLiteral("No")}));
    // In the task-dialog form the instruction becomes the main text and the message the
    // informative text.
    EXPECT_EQ(three.text, QStringLiteral("I"));
    EXPECT_EQ(three.informative, QStringLiteral("M"));
    EXPECT_TRUE(script.AllUsed());
}

TEST_F(BoxTest, PlainBoxJoinsInstructionAndMessageWithCarriageReturn)
{
    // In the plain form the composed text joins the parts with '\r', while the box itself shows
    // them joined with '\n'.
    SetTaskDialogAvailable(false);
    BoxSnapshot seen;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&seen));
    EXPECT_EQ(ShowErrorInstruction(QStringLiteral("\"Registries\" is a reserved name "),
                                   QStringLiteral("Please use another name")),
              IDOK);
    EXPECT_EQ(seen.composed, QStringLiteral("\"Registries\" is a reserved name \rPlease use another name"));
    EXPECT_EQ(seen.text, QStringLiteral("\"Registries\" is a reserved name \nPlease use another name"));
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.title, QStringLiteral("Quorvex"));
    EXPECT_EQ(seen.ids, QList<int>{IDOK});

    // The plain box's own three-button form of set 6, and its footer line.
    ui::ModalScript script2;
    script2.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&seen, IDCONTINUE));
    // The plain form shows cancel, try again and continue, without the OK that the task-dialog set
    // adds. DEFBUTTON3 makes IDCONTINUE the default, and the footer follows as a third '\r' part.
    EXPECT_EQ(ShowWarningBox(QStringLiteral("I"), QStringLiteral("M"), {}, MB_CANCELTRYCONTINUE | MB_DEFBUTTON3,
                             nullptr, false, 0, QStringLiteral("F")),
              IDCONTINUE);
    EXPECT_EQ(seen.ids, (QList<int>{IDCANCEL, IDTRYAGAIN, IDCONTINUE}));
    EXPECT_EQ(seen.defaultId, IDCONTINUE);
    EXPECT_EQ(seen.composed, QStringLiteral("I\rM\rF"));
}

TEST_F(BoxTest, MessageTextIsNeverMarkup)
{
    BoxSnapshot seen;
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), [&](QDialog &d) {
        auto &box = static_cast<QMessageBox &>(d);
        // The main text must be plain so '<img src=x>' is shown as typed and never loaded as an
        // image.
        EXPECT_EQ(box.textFormat(), Qt::PlainText);
        auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
        EXPECT_TRUE(label);
        if (label) {
            // Markup shows as text; only the link survives as a link.
            EXPECT_TRUE(label->text().contains(QStringLiteral("&lt;b&gt;")));
            EXPECT_TRUE(label->text().contains(QStringLiteral("<a href=\"https://example.com/x\">")));
        }
        return uitest::answerBox(&seen)(d);
    });
    ShowInfoBox(QStringLiteral("<img src=x>"),
                QStringLiteral("<b>bold</b> see <a href=\"https://example.com/x\">here</a>"));
    EXPECT_EQ(seen.text, QStringLiteral("<img src=x>"));
}

TEST_F(BoxTest, LinksOpenOnlyWebAndMailTargets)
{
    const QList<std::pair<QString, bool>> cases = {
        {QStringLiteral("https://example.com/help"), true},
        {QStringLiteral("http://example.com"), true},
        {QStringLiteral("mailto:support@example.com"), true},
        {QStringLiteral("HTTPS://EXAMPLE.COM"), true},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("C:\\Windows\\system32\\cmd.exe"), false},
        {QStringLiteral("/usr/bin/xterm"), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("smb://server/share"), false},
        {QStringLiteral("http://"), false},
        {QString(), false},
    };
    QStringList opened;
    QStringList internal;
    // Replacing the opener and the internal handler records every dispatch instead of opening
    // anything; the previous ones are put back at the end.
    const auto oldOpener = SetExternalLinkOpener([&](const QString &t) { opened << t; });
    const auto oldInternal = SetInternalLinkHandler([&](const QString &t) { internal << t; });
    QStringList expected;
    for (const auto &[target, safe] : cases) {
        EXPECT_EQ(IsSafeBoxLink(target), safe) << target.toStdString();
        // Every target is clicked, but only the safe ones may reach the opener.
        TaskDialogLinkClicked(target);
        if (safe)
            expected << target;
    }
    // The '##settings' target goes to the internal handler, not to the opener.
    TaskDialogLinkClicked(QStringLiteral("##settings"));
    EXPECT_EQ(opened, expected);
    EXPECT_EQ(internal, QStringList{QStringLiteral("##settings")});
    SetExternalLinkOpener(oldOpener);
    SetInternalLinkHandler(oldInternal);
}

// A box without an owner and without an active window belongs to the
// program's main window, which for the wizard is a dialog; a window owned by
// another, or another box, is not taken for it.
TEST_F(BoxTest, WithoutActiveWindowTheUnownedWindowOwnsTheBox)
{
    QDialog wizard;
    // The wizard is the only shown window without an owner that is not a box; the owned dialog and
    // the non-modal box must not be taken as owner.
    wizard.show();
    QDialog owned(&wizard);
    owned.show();
    QMessageBox stray;
    stray.setModal(false);
    stray.show();
    for (const bool taskDialog : {true, false}) {
        SetTaskDialogAvailable(taskDialog);
        // With no active window, the owner has to be found by the fallback search.
        QApplication::setActiveWindow(nullptr);
        ASSERT_EQ(QApplication::activeWindow(), nullptr);
        // parent starts at a wrong value, so a box that is never shown leaves the check failing.
        QWidget *parent = &owned;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), [&](QDialog &box) {
            parent = box.parentWidget();
            return QDialog::Accepted;
        });
        ShowInfoText(QStringLiteral("Saved"));
        EXPECT_EQ(parent, &wizard) << taskDialog;
    }
}

TEST(VarRecArrayToString, JoinsValuesOfMixedKinds)
{
    QObject obj;
    int x = 0;
    const QVariantList values = {QVariant(42), QVariant(qint64(-9000000000)), QVariant(true), QVariant(false),
                                 QVariant(QChar(u'c')), QVariant(QStringLiteral("text")),
                                 QVariant::fromValue(static_cast<QObject *>(&obj)),
                                 QVariant::fromValue(static_cast<void *>(&x)),
                                 QVariant::fromValue(&QObject::staticMetaObject)};
    // The C locale fixes the number text. Values are joined with no separator, true and false give
    // 1 and 0, and the three pointer values together add only 'QObjectQObject'.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(VarRecArrayToString(values), QStringLiteral("42-9000000000-10ctextQObjectQObject"));
    EXPECT_EQ(VarRecArrayToString({QVariant(2.5)}), QStringLiteral("2.5"));
    // Under the German locale the decimal separator is a comma and no group separator is added, so
    // 1234.5 gives '1234,5'.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(VarRecArrayToString({QVariant(1234.5)}), QStringLiteral("1234,5"));
    // Resetting the locale keeps later tests from inheriting the German default.
    QLocale::setDefault(QLocale::c());
}

// The real modal loop, closed from a timer: guards against a box that
// never answers outside a script.
TEST_F(BoxTest, RealExecReturnsPressedButton)
{
    // The zero-delay timer fires only once the box's modal loop runs; it then presses No on the
    // active modal box.
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        uitest::buttonWithId(*box, IDNO)->click();
    });
    EXPECT_EQ(ShowQuestionBox(QStringLiteral("Continue?"), QString(), {}, MB_YESNO), IDNO);
}

TEST(BoxForm, CommonControlsVersionChoosesTheForm)
{
    // With no override, availability comes from the comctl32.dll version in the host facts: 6.1
    // and 6.10 count, while 6.0.9999 and 5.82 do not.
    SetTaskDialogAvailable(std::nullopt);
    const QList<std::pair<win::DllVersion, bool>> cases = {
        {{6, 10, 0, 0}, true},
        {{6, 1, 0, 0}, true},
        {{6, 0, 9999, 0}, false},
        {{5, 82, 0, 0}, false},
    };
    for (const auto &[version, task] : cases) {
        win::HostFacts facts;
        facts.DllVersions.insert(QStringLiteral("comctl32.dll"), version);
        win::SetHostFacts(facts);
        EXPECT_EQ(TaskDialogAvailable(), task) << version.nMajor << "." << version.nMinor;
        BoxSnapshot seen;
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), uitest::answerBox(&seen));
        ShowErrorInstruction(QStringLiteral("A"), QStringLiteral("B"));
        // Only the plain form composes one text.
        EXPECT_EQ(seen.composed.isEmpty(), task);
    }
    // Host facts without any comctl32.dll version give no task dialog.
    win::HostFacts none;
    win::SetHostFacts(none);
    EXPECT_FALSE(TaskDialogAvailable());
    win::ResetHostFacts();
}
