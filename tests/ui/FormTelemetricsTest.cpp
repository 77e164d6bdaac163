/*
 * Checks TFormTelemetrics, which gives each watched control or action of a form a slash-separated
 * path of object names and, on each user change, sends that path and a value text to the receiver
 * set with SetOnSendData. SampleForm and ToolBarForm build small widget trees that hold one
 * control of each kind. Recorded gathers the sent pairs as path=value lines, which each test takes
 * and compares. Every test builds its form completely before it constructs the recorder. Other
 * tests cover pausing controls, owner overrides through SetOnGetData, lifetimes, a failing
 * receiver, and TCvForm handing its event list to the services' telemetry collector.
 */
#include "ui/CvForm.h"
#include "ui/FormTelemetrics.h"
#include "ui/ModalSeams.h"
#include "support/TestSupport.h"

#include "platform/PathMap.h"
#include "services/Telemetry.h"
#include "services/TelemetryDB.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Creates a widget with the given object name under p_parent, which owns it when it is not null.
// The object name is what appears in recorded paths.
template <typename T>
T *make(QWidget *p_parent, const char *p_name)
{
    auto *w = new T(p_parent);
    w->setObjectName(QLatin1String(p_name));
    return w;
}

// Creates an action that p_menu owns, uses the name as both its text and its object name, and
// appends it to the menu or tool bar.
QAction *addAction(QWidget *p_menu, const char *p_name)
{
    auto *a = new QAction(QLatin1String(p_name), p_menu);
    a->setObjectName(QLatin1String(p_name));
    p_menu->addAction(a);
    return a;
}

// A control whose "checked" property holds no value; it also has a text.
class EmptyCheckControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QVariant checked READ checked)
    Q_PROPERTY(QString text READ text USER true)
public:
    using QWidget::QWidget;
    // Returns an invalid QVariant, so the recorder finds a checked property that holds nothing.
    // The test expects an empty value in that case rather than the text "abc".
    QVariant checked() const { return {}; }
    QString text() const { return QStringLiteral("abc"); }
Q_SIGNALS:
    // Emitted by hand in a test so that the recorder reports this control.
    void clicked();
};

// A window with a menu bar, a popup menu, two tab sheets, a panel and one
// control of each kind the recorder tells apart.
struct SampleForm
{
    // The root that the recorder is given. Members are initialised in declaration order, so every
    // parent pointer used below already exists.
    QDialog form;
    QMenuBar *MainMenu1 = make<QMenuBar>(&form, "MainMenu1");
    QMenu *mnuFile = make<QMenu>(MainMenu1, "mnuFile");
    QMenu *mnuRecent = make<QMenu>(mnuFile, "mnuRecent");
    QAction *actOpen1 = addAction(mnuRecent, "actOpen1");
    QAction *actExit = addAction(mnuFile, "actExit");
    QMenu *pmTray = make<QMenu>(&form, "pmTray");
    QAction *pmiShow = addAction(pmTray, "pmiShow");

    QTabWidget *pgcMain = make<QTabWidget>(&form, "pgcMain");
    // Tab pages start without a parent, and addTab in the constructor later reparents them into
    // the tab widget. The expected paths still leave out the tab widget's own name.
    QWidget *General = make<QWidget>(nullptr, "General");
    QLineEdit *edName = make<QLineEdit>(General, "edName");
    QWidget *Advanced = make<QWidget>(nullptr, "Advanced");
    QCheckBox *chkShow = make<QCheckBox>(Advanced, "chkShow");

    QFrame *pnlBottom = make<QFrame>(&form, "pnlBottom");
    QLineEdit *edPath = make<QLineEdit>(pnlBottom, "edPath");
    QLineEdit *edInfo = make<QLineEdit>(pnlBottom, "edInfo"); // read-only
    QLabel *lblPath = make<QLabel>(pnlBottom, "lblPath");
    QPlainTextEdit *memLog = make<QPlainTextEdit>(pnlBottom, "memLog"); // read-only
    QPlainTextEdit *memNotes = make<QPlainTextEdit>(&form, "memNotes");

    QScrollArea *sbxMore = make<QScrollArea>(&form, "sbxMore");
    // setWidget in the constructor reparents this spin box into the scroll area's viewport, yet
    // its expected path holds only its own name.
    QSpinBox *spnCount = make<QSpinBox>(nullptr, "spnCount"); // inside the scroll area
    QSlider *trkLevel = make<QSlider>(&form, "trkLevel");
    QComboBox *cbKind = make<QComboBox>(&form, "cbKind");
    QComboBox *cbFolder = make<QComboBox>(&form, "cbFolder"); // editable
    QPushButton *btnOk = make<QPushButton>(&form, "btnOk");
    QTreeView *vstSources = make<QTreeView>(&form, "vstSources");
    // Two rows and one column. The tree case clicks index (1, 0).
    QStandardItemModel model{2, 1};
    EmptyCheckControl *chkOdd = make<EmptyCheckControl>(&form, "chkOdd");

    SampleForm()
    {
        // insertMenu places the sub-menu's action before actExit. The next line names that action,
        // so the sub-menu item is reported as actRecent while its own items keep the menu's name
        // mnuRecent.
        mnuFile->insertMenu(actExit, mnuRecent);
        mnuRecent->menuAction()->setObjectName(QStringLiteral("actRecent"));
        MainMenu1->addMenu(mnuFile);
        pgcMain->addTab(General, QStringLiteral("General"));
        pgcMain->addTab(Advanced, QStringLiteral("Advanced"));
        edInfo->setReadOnly(true);
        memLog->setReadOnly(true);
        sbxMore->setWidget(spnCount);
        cbKind->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        cbFolder->setEditable(true);
        cbFolder->addItems({QStringLiteral("x"), QStringLiteral("y")});
        btnOk->setText(QStringLiteral("OK"));
        vstSources->setModel(&model);
    }
};

// Records what the recorder sends as path=value lines.
struct Recorded
{
    TFormTelemetrics recorder;
    QStringList lines;
    // The recorder starts watching p_form in its constructor, and the receiver is attached right
    // after.
    explicit Recorded(QWidget *p_form) : recorder(p_form)
    {
        // Each send appends one line, so the list keeps the order in which the recorder sent.
        recorder.SetOnSendData([this](const QString &p, const QString &v) { lines << p + QLatin1Char('=') + v; });
    }
    // Hands back the lines sent since the last call and empties the list, so each check sees only
    // what its own action produced.
    QStringList take() { return std::exchange(lines, {}); }
};

} // namespace

TEST(FormTelemetrics, PathsAreTheNamesOnTheWayToEachControl)
{
    SampleForm f;
    TFormTelemetrics recorder(&f.form);
    // An empty expected path means that the recorder does not watch the object. A panel, read-only
    // controls, labels, scroll bars and a spin box's inner edit all fall in that group.
    const QList<std::pair<const QObject *, QString>> cases = {
        {f.chkShow, QStringLiteral("/Advanced/chkShow")}, // the page control's name is not part of it
        {f.edName, QStringLiteral("/General/edName")},
        {f.edPath, QStringLiteral("/edPath")}, // a panel adds nothing and is not watched
        {f.pnlBottom, QString()},
        {f.edInfo, QString()},
        {f.lblPath, QString()},
        {f.memLog, QString()},
        {f.memNotes, QStringLiteral("/memNotes")},
        {f.spnCount, QStringLiteral("/spnCount")},
        {f.spnCount->findChild<QLineEdit *>(), QString()}, // a spin box's own edit is no control
        {f.vstSources, QStringLiteral("/vstSources")},
        {f.vstSources->verticalScrollBar(), QString()},
        {f.sbxMore->verticalScrollBar(), QString()},
        {f.btnOk, QStringLiteral("/btnOk")},
        {f.actExit, QStringLiteral("/MainMenu1/mnuFile/actExit")},
        {f.mnuFile->menuAction(), QStringLiteral("/MainMenu1/mnuFile")},
        // a sub-menu item is reported under its action's name, its items
        // under the menu's own name
        {f.mnuRecent->menuAction(), QStringLiteral("/MainMenu1/mnuFile/actRecent")},
        {f.actOpen1, QStringLiteral("/MainMenu1/mnuFile/mnuRecent/actOpen1")},
        {f.pmiShow, QStringLiteral("/pmTray/pmiShow")},
    };
    // findChild or verticalScrollBar could yield null, and the assert stops before GetControlPath
    // is called with it.
    for (const auto &[object, path] : cases) {
        ASSERT_NE(object, nullptr) << path.toStdString();
        EXPECT_EQ(recorder.GetControlPath(object), path) << object->metaObject()->className();
    }
}

// Each case builds a fresh form and recorder, so no state carries from one case to the next. With
// anonymize on, edit text becomes NOT_EMPTY or EMPTY, but a list combo box still reports its
// index.
TEST(FormTelemetrics, ReportsEachControlKindsValueText)
{
    struct Case
    {
        const char *what;
        bool anonymize;
        std::function<void(SampleForm &)> act;
        QStringList expected;
    };
    // A check box clicked twice reports true and then false. A read-only edit reports nothing. A
    // button or menu item reports an empty value even when it has a caption.
    const QList<Case> cases = {
        {"check box", false, [](SampleForm &f) { f.chkShow->click(); f.chkShow->click(); },
         {QStringLiteral("/Advanced/chkShow=true"), QStringLiteral("/Advanced/chkShow=false")}},
        {"edit", false, [](SampleForm &f) { f.edName->setText(QStringLiteral("abc")); f.edName->clear(); },
         {QStringLiteral("/General/edName=abc"), QStringLiteral("/General/edName=")}},
        {"edit, anonymized", true, [](SampleForm &f) { f.edName->setText(QStringLiteral("abc")); f.edName->clear(); },
         {QStringLiteral("/General/edName=NOT_EMPTY"), QStringLiteral("/General/edName=EMPTY")}},
        {"password edit", false,
         [](SampleForm &f) {
             // With password echo the edit reports only whether it is empty, even though anonymize
             // is off here.
             f.edName->setEchoMode(QLineEdit::Password);
             f.edName->setText(QStringLiteral("s3cret"));
             f.edName->clear();
         },
         {QStringLiteral("/General/edName=NOT_EMPTY"), QStringLiteral("/General/edName=EMPTY")}},
        {"memo", false, [](SampleForm &f) { f.memNotes->setPlainText(QStringLiteral("n")); },
         {QStringLiteral("/memNotes=n")}},
        {"read-only edit", false, [](SampleForm &f) { f.edInfo->setText(QStringLiteral("x")); }, {}},
        {"list combo", true, [](SampleForm &f) { f.cbKind->setCurrentIndex(2); f.cbKind->setCurrentIndex(-1); },
         {QStringLiteral("/cbKind=2"), QStringLiteral("/cbKind=-1")}},
        {"editable combo", false,
         [](SampleForm &f) {
             // Choosing item 1 sends the index 1. The typed text "typed" then sends NOT_EMPTY, and
             // clearing the text sends EMPTY.
             f.cbFolder->setCurrentIndex(1);
             f.cbFolder->setEditText(QStringLiteral("typed"));
             f.cbFolder->setEditText(QString());
         },
         {QStringLiteral("/cbFolder=1"), QStringLiteral("/cbFolder=NOT_EMPTY"), QStringLiteral("/cbFolder=EMPTY")}},
        {"slider", false, [](SampleForm &f) { f.trkLevel->setValue(7); }, {QStringLiteral("/trkLevel=7")}},
        {"spin box, once", false, [](SampleForm &f) { f.spnCount->setValue(5); }, {QStringLiteral("/spnCount=5")}},
        {"button: no caption", false, [](SampleForm &f) { f.btnOk->click(); }, {QStringLiteral("/btnOk=")}},
        {"tree", false, [](SampleForm &f) { Q_EMIT f.vstSources->clicked(f.model.index(1, 0)); },
         {QStringLiteral("/vstSources=Selection changed")}},
        {"menu item", false, [](SampleForm &f) { f.actExit->trigger(); },
         {QStringLiteral("/MainMenu1/mnuFile/actExit=")}},
        {"empty checked decides", false, [](SampleForm &f) { Q_EMIT f.chkOdd->clicked(); },
         {QStringLiteral("/chkOdd=")}},
    };
    // The case name travels with each failed comparison, so a failure names the case that broke.
    for (const Case &c : cases) {
        SampleForm f;
        Recorded r(&f.form);
        r.recorder.SetAnonymize(c.anonymize);
        c.act(f);
        EXPECT_EQ(r.take(), c.expected) << c.what;
    }
}

// A main window with a menu bar, a docked tool bar and a tool bar on a tab
// sheet.
struct ToolBarForm
{
    // A QMainWindow, so that the menu bar and tool bar can be installed through setMenuBar and
    // addToolBar.
    QMainWindow form;
    QMenuBar *MainMenu1 = make<QMenuBar>(&form, "MainMenu1");
    QMenu *mnuFile = make<QMenu>(MainMenu1, "mnuFile");
    QAction *actSave = addAction(mnuFile, "actSave"); // on the tool bar too
    QToolBar *tbMain = make<QToolBar>(&form, "tbMain");
    QAction *actBold = addAction(tbMain, "actBold");
    // An action with an empty name. The constructor names its tool button tbnPrint, and the path
    // takes that name.
    QAction *unnamed = addAction(tbMain, "");
    QMenu *pmNew = make<QMenu>(tbMain, "pmNew");
    QAction *actNewFolder = addAction(pmNew, "actNewFolder");
    QAction *actNew = addAction(tbMain, "actNew"); // drops pmNew down
    // Built without a parent. addWidget in the constructor puts it on tbMain.
    QComboBox *cbZoom = make<QComboBox>(nullptr, "cbZoom"); // editable
    QToolButton *tbnHelp = make<QToolButton>(nullptr, "tbnHelp");
    QTabWidget *pgcMain = make<QTabWidget>(&form, "pgcMain");
    QWidget *Advanced = make<QWidget>(nullptr, "Advanced");
    QToolBar *tbFind = make<QToolBar>(Advanced, "tbFind");
    QAction *actFind = addAction(tbFind, "actFind");
    QComboBox *cbScope = make<QComboBox>(nullptr, "cbScope");

    ToolBarForm()
    {
        // The menu bar gets its menu before the tool bar shares actSave with it, and the test
        // expects the menu path for actSave.
        form.setMenuBar(MainMenu1);
        MainMenu1->addMenu(mnuFile);
        form.addToolBar(tbMain);
        // Puts actSave, which already sits in mnuFile, on the tool bar before actBold.
        tbMain->insertAction(actBold, actSave);
        actBold->setCheckable(true);
        // widgetForAction returns the tool button that the tool bar made for the unnamed action.
        tbMain->widgetForAction(unnamed)->setObjectName(QStringLiteral("tbnPrint"));
        tbMain->insertSeparator(actNew);
        // Gives actNew's button a drop-down, so pmNew's items are reported under /actNew/pmNew.
        actNew->setMenu(pmNew);
        cbZoom->setEditable(true);
        cbZoom->addItems({QStringLiteral("50%"), QStringLiteral("100%")});
        tbMain->addWidget(cbZoom);
        tbMain->addWidget(tbnHelp);
        form.setCentralWidget(pgcMain);
        pgcMain->addTab(Advanced, QStringLiteral("Advanced"));
        cbScope->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        tbFind->addWidget(cbScope);
    }
    // Returns null when the action has no tool button. The path loop asserts non-null before it
    // uses the result.
    QToolButton *button(QAction *p_action) { return qobject_cast<QToolButton *>(tbMain->widgetForAction(p_action)); }
};

TEST(FormTelemetrics, ToolBarsAreWalked)
{
    ToolBarForm f;
    Recorded r(&f.form);
    // A tool button is named alone (its action's name, else its own); the
    // controls on a tool bar take the prefix like any other.
    const QList<std::pair<const QObject *, QString>> paths = {
        {f.actBold, QStringLiteral("/actBold")},
        {f.unnamed, QStringLiteral("/tbnPrint")},
        {f.actNew, QStringLiteral("/actNew")},
        {f.actNewFolder, QStringLiteral("/actNew/pmNew/actNewFolder")},
        {f.actSave, QStringLiteral("/MainMenu1/mnuFile/actSave")}, // the menu came first
        {f.tbnHelp, QStringLiteral("/tbnHelp")},
        {f.cbZoom, QStringLiteral("/cbZoom")},
        {f.actFind, QStringLiteral("/actFind")},
        {f.cbScope, QStringLiteral("/Advanced/cbScope")},
        {f.tbMain, QString()},
        {f.button(f.actBold), QString()}, // its action is watched
    };
    // Paths are checked on the same recorder that the report section uses below.
    for (const auto &[object, path] : paths) {
        ASSERT_NE(object, nullptr) << path.toStdString();
        EXPECT_EQ(r.recorder.GetControlPath(object), path) << path.toStdString();
    }

    // The reports run in order on one form, so each step starts from the state that the earlier
    // steps left, for example cbZoom's current item.
    const QList<std::pair<std::function<void()>, QStringList>> reports = {
        {[&] { f.button(f.actBold)->click(); }, {QStringLiteral("/actBold=")}},
        // one click, one report, though the menu shares the action
        {[&] { f.button(f.actSave)->click(); }, {QStringLiteral("/MainMenu1/mnuFile/actSave=")}},
        {[&] { f.tbnHelp->click(); }, {QStringLiteral("/tbnHelp=")}},
        {[&] { f.actNewFolder->trigger(); }, {QStringLiteral("/actNew/pmNew/actNewFolder=")}},
        // an editable combo box on a tool bar keeps reporting its item while
        // its text is typed over
        {[&] {
             // Choosing item 1 sends 1. Typing 75% sends 1 again, because the item stays current.
             // Index -1 sends EMPTY, and typing x with no item sends NOT_EMPTY. The editable combo
             // on SampleForm instead reports typed text as NOT_EMPTY.
             f.cbZoom->setCurrentIndex(1);
             f.cbZoom->setEditText(QStringLiteral("75%"));
             f.cbZoom->setCurrentIndex(-1);
             f.cbZoom->setEditText(QStringLiteral("x"));
         },
         {QStringLiteral("/cbZoom=1"), QStringLiteral("/cbZoom=1"), QStringLiteral("/cbZoom=EMPTY"),
          QStringLiteral("/cbZoom=NOT_EMPTY")}},
        {[&] { f.cbScope->setCurrentIndex(2); }, {QStringLiteral("/Advanced/cbScope=2")}},
    };
    // take empties the lines after each step, so every expectation covers only one step.
    for (const auto &[act, expected] : reports) {
        act();
        EXPECT_EQ(r.take(), expected);
    }
}

TEST(FormTelemetrics, PreviousHandlersRunAndPausedControlsStaySilent)
{
    SampleForm f;
    int handled = 0;
    // Connected before the recorder exists, so the test shows that taking the control over keeps
    // earlier handlers running.
    QObject::connect(f.btnOk, &QPushButton::clicked, [&] { ++handled; });
    // An action in two menus is taken over once, under its first path.
    f.pmTray->addAction(f.actExit);
    Recorded r(&f.form);

    // While the button is paused its click still reaches the handler above, but nothing is sent.
    r.recorder.SetIgnoreControlEvent(f.btnOk, true);
    f.btnOk->click();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(r.take(), QStringList());
    EXPECT_TRUE(r.recorder.GetIgnoreControlEvent(f.btnOk));
    EXPECT_FALSE(r.recorder.GetIgnoreControlEvent(f.edName));

    r.recorder.SetIgnoreControlEvent(f.btnOk, false);
    f.btnOk->click();
    // actExit is now in pmTray too, yet it is reported once and under the menu-bar path.
    f.actExit->trigger();
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(r.take(), QStringList({QStringLiteral("/btnOk="), QStringLiteral("/MainMenu1/mnuFile/actExit=")}));

    // Without a receiver nothing is computed or sent.
    r.recorder.SetOnSendData(nullptr);
    f.btnOk->click();
    // The handler still runs after the receiver is cleared.
    EXPECT_EQ(handled, 3);
}

TEST(FormTelemetrics, OwnerMayOverrideTheValueText)
{
    SampleForm f;
    Recorded r(&f.form);
    // Returning false keeps the recorder's own text, and returning true sends v instead. Only
    // edName is overridden, so edPath still reports def.
    r.recorder.SetOnGetData([&](QObject *c, QString &v) {
        if (c != f.edName)
            return false;
        v = QStringLiteral("custom");
        return true;
    });
    f.edName->setText(QStringLiteral("abc"));
    f.edPath->setText(QStringLiteral("def"));
    EXPECT_EQ(r.take(), QStringList({QStringLiteral("/General/edName=custom"), QStringLiteral("/edPath=def")}));
}

TEST(FormTelemetrics, FindComponentPropertyMatchesNamesExactly)
{
    QLineEdit edit;
    const QList<std::tuple<const QObject *, QString, bool>> cases = {
        {&edit, QStringLiteral("text"), true},
        {&edit, QStringLiteral("objectName"), true}, // inherited
        {&edit, QStringLiteral("Text"), false},      // case matters
        {&edit, QStringLiteral("tex"), false},
        {&edit, QString(), false},
        {nullptr, QStringLiteral("text"), false},
    };
    // Names must match exactly, including case. Inherited properties such as objectName count, and
    // a null object or an empty name finds nothing.
    for (const auto &[object, name, found] : cases)
        EXPECT_EQ(FindComponentProperty(object, name).isValid(), found) << name.toStdString();
    // The found QMetaProperty carries the requested name.
    EXPECT_STREQ(FindComponentProperty(&edit, QStringLiteral("text")).name(), "text");
}

TEST(FormTelemetrics, EitherMayOutliveTheOther)
{
    SampleForm f;
    {
        Recorded r(&f.form);
        // Only the address is kept. After the delete, GetControlPath must answer an empty path for
        // it without touching the object.
        const QObject *gone = f.edPath;
        delete f.edPath;
        EXPECT_EQ(r.recorder.GetControlPath(gone), QString());
        // The deletion does not disturb reports from controls that remain.
        f.edName->setText(QStringLiteral("a"));
        EXPECT_EQ(r.take(), QStringList({QStringLiteral("/General/edName=a")}));
    }
    // The recorder is gone; the controls it watched work on.
    f.edName->setText(QStringLiteral("b"));
    f.btnOk->click();
    EXPECT_EQ(f.edName->text(), QStringLiteral("b"));
}

TEST(FormTelemetrics, FailingReceiverIsShownNotPropagated)
{
    SampleForm f;
    TFormTelemetrics recorder(&f.form);
    // Every send throws, which here happens on the first click.
    recorder.SetOnSendData([](const QString &, const QString &) { throw std::runtime_error("store down"); });
    QString shown;
    // The script answers the one message box expected, so no real modal loop runs.
    ui::ModalScript script;
    script.Expect(QStringLiteral("QMessageBox"), [&](QDialog &d) {
        shown = static_cast<QMessageBox &>(d).text();
        return int(QMessageBox::Ok);
    });
    f.btnOk->click();
    EXPECT_TRUE(script.AllUsed());
    // The exception's text is what the box shows, and the click itself does not throw.
    EXPECT_EQ(shown, QStringLiteral("store down"));
}

// The form hands its event list to the services' collector, which stores
// the events, when the host has installed one.
TEST(FormTelemetrics, FormHandsEventsToTheServicesCollector)
{
    // Overrides only the flush threshold and keeps the base collector's storing behaviour.
    class Collector : public TTelemetryCollector
    {
    public:
        int32_t GetFlushThreshold() override { return 100; }
    };
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.isValid());
    // The database path is given in Windows form, converted from the temporary folder's native
    // path.
    TTelemetryDB::SetDBPath(win::NativeToWindowsPath(dir.filePath(QStringLiteral("telemetry.db"))));
    SetTelemetryCollector(std::make_unique<Collector>());

    QStringList events = {QStringLiteral("/edName=abc"), QStringLiteral("/a//b=c")};
    {
        TCvForm form;
        auto *edit = make<QLineEdit>(&form, "edName");
        // The form owns the recorder from here on.
        form.SetFormTelemetrics(std::make_unique<TFormTelemetrics>(&form));
        EXPECT_EQ(form.FormTelemetrics()->GetControlPath(edit), QStringLiteral("/edName"));
        // The form keeps a pointer to this list, and closing the form below hands the list on.
        form.SetTeleEvt(&events);
        // done with Accepted is the point where the form hands its events to the collector. The
        // scope then destroys the form.
        form.done(QDialog::Accepted);
    }
    // The flush event is set and both messages are counted, so the list reached the collector.
    EXPECT_TRUE(GetTelemetryCollector()->FlushEvent().IsSet());
    EXPECT_EQ(GetTelemetryCollector()->MessageCount(), 2);
    QStringList stored;
    TTelemetryDB::GetInstance()->RetrieveMessages(
        [&](const QStringList &lines) {
            stored << lines;
            return true;
        },
        [](const QStringList &, const QString &) { return true; });
    // Stored lines change '=' to '/' and collapse a doubled slash. "/a//b=c" becomes "/a/b/c".
    EXPECT_EQ(stored, QStringList({QStringLiteral("/edName/abc"), QStringLiteral("/a/b/c")}));

    // The database is shut down before the collector, in that order.
    TelemetryDBShutdown();
    TelemetryShutdown();
}

#include "FormTelemetricsTest.moc"
