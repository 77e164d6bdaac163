/*
 * Checks how TCvForm behaves when it is built and shown: density scaling and screen capping of
 * sizes, centring, tab order by position, right-to-left mirroring, telemetry hand-over, the layout
 * INI store, hint splitting and the system font. ScreenScope swaps the form's static screen
 * metrics provider for one scope and then puts the old one back. The fakes stand in for the
 * application globals, the telemetry collector and the layout loader. Tests that change static
 * state (collector, globals, drive table, host facts, default locale) set it back before they
 * return.
 */
#include "ui/CvForm.h"
#include "ui/LangTools.h"

#include "platform/HostInfo.h"
#include "platform/PathMap.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolTip>
#include <gtest/gtest.h>

namespace {

// Puts the form on a screen of the given density and size for one test.
class ScreenScope
{
public:
    // The lambda captures density and size by value, so it outlives the constructor's arguments.
    // The third rectangle, the available area, is left empty.
    ScreenScope(double p_dpi, int p_w, int p_h)
    {
        // SetScreenMetricsProvider returns the provider it replaces. It is kept here so the
        // destructor can restore it, which makes nested scopes unwind in reverse order.
        f_old = TCvForm::SetScreenMetricsProvider([=](const QWidget *) {
            return TScreenMetrics{p_dpi, QRect(0, 0, p_w, p_h), QRect()};
        });
    }
    ~ScreenScope() { TCvForm::SetScreenMetricsProvider(f_old); }

private:
    // Provider that was in place before this scope. Restoring it keeps one test's screen from
    // leaking into the next.
    TScreenMetricsProvider f_old;
};

class FakeGlobals : public ICvAppGlobals
{
public:
    // Settings folder from which the form builds its layout path. The test sets it before
    // installing the fake.
    QString folder;
    QString SettingsFolder() const override { return folder; }
};

class FakeCollector : public ITelemetryCollector
{
public:
    // Each call becomes one string: "name|value" for a value and "flush" for a flush. A test can
    // then compare the whole order of calls with one list.
    QStringList calls;
    void AddTelemetryValue(const QString &n, const QString &v) override { calls << n + QLatin1Char('|') + v; }
    void SignalTelemetryFlush() override { calls << QStringLiteral("flush"); }
};

class CountingForm : public TCvForm
{
public:
    using TCvForm::TCvForm;
    // Counts LoadLayout calls instead of reading a real layout, so a test can see when the form
    // asks for one.
    int loads = 0;
    void LoadLayout() override { ++loads; }
};

} // namespace

// The minimum is scaled by dpi/96 and then capped to nine tenths of the screen side. At 144 dpi,
// 300 gives 450; a 480 high screen caps it to 432 and a 400 wide one to 360. Halves round to even:
// 448.5 becomes 448, 451.5 becomes 452, and 2 at 120 dpi (2.5) becomes 2.
TEST(CvForm, MinimumSizeScalesWithDensityAndStopsAtNineTenths)
{
    struct Case
    {
        double dpi;
        int minimum;
        int screenW;
        int screenH;
        int expectedW;
        int expectedH;
    };
    const QList<Case> cases = {
        {144, 300, 1920, 1080, 450, 450},
        {144, 300, 1920, 480, 450, 432}, // nine tenths of 480
        {144, 300, 400, 1080, 360, 450},
        {96, 300, 1920, 1080, 300, 300},
        {144, 0, 1920, 1080, 0, 0},      // no minimum stays none
        {144, 299, 1920, 1080, 448, 448}, // 448.5: the tie goes to the even neighbour
        {144, 301, 1920, 1080, 452, 452}, // 451.5
        {120, 2, 1920, 1080, 2, 2},       // 2.5
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minimum);
        // A fresh screen and form for each row, so no row sees another row's scaling.
        ScreenScope screen(c.dpi, c.screenW, c.screenH);
        TCvForm form;
        form.setMinimumSize(c.minimum, c.minimum);
        form.resize(100, 100);
        // The minimum is set before AfterConstruction, which applies the scaling checked below.
        form.AfterConstruction();
        EXPECT_EQ(form.minimumWidth(), c.expectedW);
        EXPECT_EQ(form.minimumHeight(), c.expectedH);
    }
}

// At 96 dpi a 1200x900 form is cut to the 1024x768 screen and placed at its origin. A 200x100 form
// is centred at ((1024-200)/2, (768-100)/2) = (412, 334).
TEST(CvForm, SizeIsCappedToTheScreenAndCentred)
{
    ScreenScope screen(96, 1024, 768);
    TCvForm form;
    form.resize(1200, 900);
    form.AfterConstruction();
    EXPECT_EQ(form.size(), QSize(1024, 768));
    EXPECT_EQ(form.pos(), QPoint(0, 0));

    TCvForm small;
    small.resize(200, 100);
    small.AfterConstruction();
    EXPECT_EQ(small.pos(), QPoint(412, 334));
}

// Order follows top, then left, not creation. b and a share top 10, so b (x 20) comes first. d has
// the same position as a and stays after it because it was created later. c at top 40 follows. The
// panel's children come last, inner1 (top 0) before inner2 (top 30).
TEST(CvForm, TabOrderFollowsPosition)
{
    TCvForm form;
    auto *a = new QLineEdit(&form);
    auto *b = new QLineEdit(&form);
    auto *panel = new QWidget(&form);
    auto *inner2 = new QLineEdit(panel);
    auto *inner1 = new QLineEdit(panel);
    auto *c = new QLineEdit(&form);
    a->move(200, 10);
    b->move(20, 10);
    c->move(0, 40);
    panel->move(0, 100);
    inner2->move(5, 30);
    inner1->move(5, 0);
    // The same top keeps the children's own order among equals.
    auto *d = new QLineEdit(&form);
    d->move(200, 10);
    TCvForm::AssignTabOrderByPosition(&form);
    QList<QWidget *> chain;
    // Walks the focus chain from b and keeps only line edits, skipping the form and the panel,
    // until six are collected.
    for (QWidget *w = b; chain.size() < 6; w = w->nextInFocusChain())
        if (qobject_cast<QLineEdit *>(w))
            chain << w;
    EXPECT_EQ(chain, (QList<QWidget *>{b, a, d, c, inner1, inner2}));
}

TEST(CvForm, RightToLeftLanguageMirrorsOnce)
{
    // Saves the default locale so it can be restored after the English one set below.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Hebrew, QLocale::Israel));
    {
        ScreenScope screen(96, 1024, 768);
        TCvForm form;
        form.resize(400, 300);
        auto *left = new QPushButton(QStringLiteral("L"), &form);
        left->setGeometry(10, 10, 80, 25);
        auto *both = new QPushButton(QStringLiteral("B"), &form);
        both->setGeometry(10, 50, 380, 25);
        SetAnchors(both, akLeft | akRight | akTop);
        form.AfterConstruction();
        form.show();
        // Under a Hebrew default locale an 80 wide button at x 10 on a 400 wide form moves to
        // 400-10-80 = 310. Its left anchor becomes a right one, while a button anchored on both
        // sides keeps its anchors.
        EXPECT_EQ(left->x(), 310);
        EXPECT_EQ(Anchors(left), akRight | akTop);
        EXPECT_EQ(Anchors(both), akLeft | akRight | akTop);
        EXPECT_EQ(form.layoutDirection(), Qt::RightToLeft);
        form.hide();
        // A second show must not mirror back; x stays 310, so mirroring happens once per form, not
        // once per show.
        form.show();
        EXPECT_EQ(left->x(), 310);
        form.hide();
    }
    // A left-to-right default locale leaves a shown form's children where they were placed, even
    // without AfterConstruction.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    TCvForm ltr;
    ltr.resize(400, 300);
    auto *left = new QPushButton(QStringLiteral("L"), &ltr);
    left->setGeometry(10, 10, 80, 25);
    ltr.show();
    EXPECT_EQ(left->x(), 10);
    ltr.hide();
    QLocale::setDefault(previous);
}

TEST(CvForm, RightToLeftLocales)
{
    EXPECT_TRUE(IsRightToLeftLocale(QLocale(QLocale::Hebrew)));
    EXPECT_TRUE(IsRightToLeftLocale(QLocale(QLocale::Arabic)));
    EXPECT_FALSE(IsRightToLeftLocale(QLocale(QLocale::German)));
}

// Values are handed over only when the form has an event list, a recorder and a global collector.
// Even then they go only if the form was accepted, never closed, or set to send always. A rejected
// form without that flag hands over nothing.
TEST(CvForm, TelemetryHandOverRules)
{
    struct Case
    {
        int result; // -1: never closed
        bool sendAlways;
        bool list;
        bool recorder;
        bool collector;
        bool handed;
    };
    const QList<Case> cases = {
        {QDialog::Accepted, false, true, true, true, true},
        {-1, false, true, true, true, true},
        {QDialog::Rejected, false, true, true, true, false},
        {QDialog::Rejected, true, true, true, true, true},
        {QDialog::Accepted, false, false, true, true, false},
        {QDialog::Accepted, false, true, false, true, false},
        {QDialog::Accepted, false, true, true, false, false},
    };
    // An entry splits at its first '=' into name and value, so "frm.edName=abc=d" is sent as
    // "frm.edName" with "abc=d". All values go before the single flush.
    QStringList events = {QStringLiteral("frm.edName=abc=d"), QStringLiteral("frm.cbKind=2")};
    for (const Case &c : cases) {
        FakeCollector collector;
        // The collector is static for all forms, and null means none. It is cleared after the loop
        // so no later form calls into this destroyed fake.
        TCvForm::SetTelemetryCollector(c.collector ? &collector : nullptr);
        {
            // The form is destroyed at the end of this block. The never-closed row still expects
            // the values, so the hand-over does not wait for done() but has happened once the form
            // is gone.
            TCvForm form;
            form.SetSendAlwaysOnClose(c.sendAlways);
            if (c.list)
                form.SetTeleEvt(&events);
            if (c.recorder)
                form.SetFormTelemetrics(std::make_unique<TFormTelemetrics>());
            if (c.result >= 0)
                form.done(c.result);
        }
        const QStringList expected = c.handed ? QStringList{QStringLiteral("frm.edName|abc=d"),
                                                            QStringLiteral("frm.cbKind|2"), QStringLiteral("flush")}
                                              : QStringList{};
        EXPECT_EQ(collector.calls, expected) << c.result << c.sendAlways << c.list << c.recorder;
    }
    TCvForm::SetTelemetryCollector(nullptr);
}

// With no application globals there is no settings folder. The layout file name is empty, saving
// writes nothing and reading gives an empty string, but the section name stays "LAYOUT".
TEST(CvForm, WithoutApplicationObjectNoLayoutIsKept)
{
    TCvForm::SetAppGlobals(nullptr);
    TCvForm form;
    EXPECT_EQ(form.GetLayoutFileName(), QString());
    form.SaveString(QStringLiteral("v"), QStringLiteral("k"));
    EXPECT_EQ(form.ReadString(QStringLiteral("k")), QString());
    EXPECT_EQ(form.LayoutSection(), QStringLiteral("LAYOUT"));
}

TEST(CvForm, LayoutStringsAreStoredAsUtf16Ini)
{
    testsupport::TempDir dir;
    // Maps drive C: to the temporary folder, so the Windows-style settings path lands inside it.
    win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(dir.path())}});
    FakeGlobals globals;
    globals.folder = QStringLiteral("C:\\Settings\\");
    TCvForm::SetAppGlobals(&globals);
    {
        TCvForm form;
        // The layout file is the settings folder plus "Layout.ini", kept in drive-letter form.
        EXPECT_EQ(form.GetLayoutFileName(), QStringLiteral("C:\\Settings\\Layout.ini"));
        form.SaveString(QStringLiteral("10,20 \u05e9"), QStringLiteral("FrmEditField"));
        form.SaveString(QStringLiteral("x"), QStringLiteral("Other"));
        // Keys are looked up without regard to case, and non-Latin text survives the round trip.
        EXPECT_EQ(form.ReadString(QStringLiteral("frmeditfield")), QStringLiteral("10,20 \u05e9"));
        EXPECT_EQ(form.ReadString(QStringLiteral("missing")), QString());
    }
    const QString file = dir.filePath(QStringLiteral("Settings/Layout.ini"));
    const QByteArray bytes = testsupport::readFile(file);
    ASSERT_GE(bytes.size(), 2);
    // The file must begin with the UTF-16 little-endian byte order mark.
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));

    QProcess py;
    // Python's configparser checks the format independently. It reads the file as UTF-16, and
    // optionxform=str keeps key case, so keys must be stored as written in a LAYOUT section. Both
    // values are printed as UTF-8, joined by '/'.
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import configparser,sys\n"
                             "c=configparser.ConfigParser()\n"
                             "c.optionxform=str\n"
                             "c.read(sys.argv[1],encoding='utf-16')\n"
                             "sys.stdout.buffer.write((c['LAYOUT']['FrmEditField']+'/'+c['LAYOUT']['Other']).encode('utf-8'))\n"),
              file});
    // The interpreter may be slow to start on a busy machine; the bound
    // only catches one that hangs.
    ASSERT_TRUE(py.waitForFinished(180000));
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()), QStringLiteral("10,20 \u05e9/x"));

    // A stored position key keeps the window where it was put; the section
    // makes the first show load the layout.
    ScreenScope screen(96, 1024, 768);
    // The key is given with surrounding spaces and still matches the stored "FrmEditField". The
    // form therefore treats its position as stored and does not centre it.
    CountingForm kept(nullptr, QStringLiteral(" FrmEditField "));
    kept.resize(200, 100);
    kept.move(5, 6);
    kept.AfterConstruction();
    EXPECT_EQ(kept.pos(), QPoint(5, 6));
    kept.show();
    // Showing asks for the layout exactly once.
    EXPECT_EQ(kept.loads, 1);
    kept.hide();

    CountingForm centred(nullptr, QStringLiteral("NoSuchKey"));
    centred.resize(200, 100);
    centred.move(5, 6);
    centred.AfterConstruction();
    // An absent key means no stored position, so AfterConstruction centres the 200x100 form on the
    // 1024x768 screen at (412, 334).
    EXPECT_EQ(centred.pos(), QPoint(412, 334));

    // Both statics are cleared because the fake globals and the temporary folder die with this
    // test.
    TCvForm::SetAppGlobals(nullptr);
    win::ResetDriveTable();
}

// The hint splits at its first '|' into caption and text, and the text may hold more bars. No bar,
// an empty caption, or a caption equal to the text each leave the caption empty. Both strings
// start as "old" to show they are overwritten, and canShow stays false in every row.
TEST(CvForm, HintCaptionSplitsAtFirstBar)
{
    const QList<std::tuple<QString, QString, QString>> cases = {
        {QStringLiteral("Title|Long text|more"), QStringLiteral("Title"), QStringLiteral("Long text|more")},
        {QStringLiteral("Only"), QString(), QStringLiteral("Only")},
        {QStringLiteral("Same|Same"), QString(), QStringLiteral("Same")},
        {QStringLiteral("|tail"), QString(), QStringLiteral("tail")},
    };
    for (const auto &[hint, caption, text] : cases) {
        QWidget w;
        w.setToolTip(hint);
        THintInfo info{&w};
        QString c = QStringLiteral("old"), h = QStringLiteral("old");
        bool canShow = false;
        TCvForm::FixHintCaptionAndStr(nullptr, c, h, canShow, info);
        EXPECT_EQ(c, caption) << hint.toStdString();
        EXPECT_EQ(h, text) << hint.toStdString();
        EXPECT_FALSE(canShow);
    }
}

TEST(CvForm, SystemFontAndItsFallback)
{
    win::HostFacts facts;
    // Weight 700 from the host's message font must make the result bold.
    facts.MessageFont = win::HostFont{QStringLiteral("DejaVu Sans"), 11, 700, false};
    win::SetHostFacts(facts);
    QFont f(QStringLiteral("Courier"), 20);
    f.setItalic(true);
    f.setUnderline(true);
    // ApplySystemFont takes family, size and weight from the host's message font and clears italic
    // and underline.
    ApplySystemFont(f);
    EXPECT_EQ(f.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_EQ(f.pointSize(), 11);
    EXPECT_TRUE(f.bold());
    EXPECT_FALSE(f.italic());
    EXPECT_FALSE(f.underline());

    TCvForm form;
    form.AfterConstruction();
    // AfterConstruction gives the form the same host font.
    EXPECT_EQ(form.font().family(), QStringLiteral("DejaVu Sans"));
    // White on a light palette; a dark palette's page colour under a dark
    // one, where its light text stays readable.
    EXPECT_TRUE(form.autoFillBackground());
    // The form fills its background. With a light palette the fill is white; with a dark Base and
    // light WindowText it uses Base.
    EXPECT_EQ(form.palette().color(form.backgroundRole()), QColor(Qt::white));
    QPalette dark = form.palette();
    dark.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    dark.setColor(QPalette::WindowText, QColor(0xF0, 0xF0, 0xF0));
    form.setPalette(dark);
    EXPECT_EQ(form.palette().color(form.backgroundRole()), QColor(0x1E, 0x1E, 0x1E));

    // Without a host message font, ApplySystemFont falls back to a fixed family at 8 points.
    facts.MessageFont.reset();
    win::SetHostFacts(facts);
    ApplySystemFont(f);
    EXPECT_EQ(f.family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(f.pointSize(), 8);
    // Restores the platform's host facts so later tests do not see the fake font.
    win::ResetHostFacts();
}

TEST(CvForm, FitsTheAvailableScreenAtEveryShow)
{
    // Fixed or not, a window larger than the screen's free area shrinks to
    // it, frame included, and is moved back onto it; a smaller one keeps
    // its size.
    const QRect available(0, 24, 800, 476);
    // The screen is 800x500, with a work area 476 high that starts at y 24.
    const TScreenMetricsProvider previous = TCvForm::SetScreenMetricsProvider([available](const QWidget *) {
        return TScreenMetrics{96.0, QRect(0, 0, 800, 500), available};
    });
    struct Case
    {
        QSize size;
        bool fixed;
        bool tooWide;
        bool tooHigh;
    };
    // A 560 square fits the 800 width but not the 476 height. A fixed 900x600 is too large both
    // ways, and a fixed 300x200 fits.
    const QList<Case> cases = {
        {{560, 560}, false, false, true},
        {{900, 600}, true, true, true},
        {{300, 200}, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size.width());
        TCvForm form;
        if (c.fixed)
            form.setFixedSize(c.size);
        else
            form.resize(c.size);
        // At (700, 400) even the 300 wide form runs past the work area's right edge, so
        // containment shows that show moves it back.
        form.move(700, 400);
        form.show();
        const QRect frame = form.frameGeometry();
        EXPECT_TRUE(available.contains(frame));
        // Where a dimension was too large, the frame including borders equals the work area;
        // otherwise the client size is unchanged.
        EXPECT_EQ(c.tooWide ? frame.width() : form.width(), c.tooWide ? available.width() : c.size.width());
        EXPECT_EQ(c.tooHigh ? frame.height() : form.height(), c.tooHigh ? available.height() : c.size.height());
    }
    TCvForm::SetScreenMetricsProvider(previous);
}
