// Rules every window of the program follows, checked on each of them:
// Tab walks the controls in the order of their positions, mnemonics are
// exactly the captions' own, the window fits a 1600x1000 screen at twice
// the scale, labels are readable in every style, and titles are the
// windows' own texts.

#include "FormCatalog.h"

#include "app/Program.h"
#include "ui/CvForm.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>

#include <cmath>

namespace {

class StyleScope
{
public:
    StyleScope()
        : f_strStyle(QApplication::style()->name()), f_strLook(wizstyles::ActiveStyleName()),
          f_Palette(QApplication::palette())
    {
    }
    ~StyleScope()
    {
        // The program's own looks are Fusion under a style of its own,
        // which has no name Qt could create it by.
        if (f_strStyle.isEmpty())
            wizstyles::TrySetStyle(f_strLook);
        else
            QApplication::setStyle(f_strStyle);
        QApplication::setPalette(f_Palette);
    }

private:
    QString f_strStyle;
    QString f_strLook;
    QPalette f_Palette;
};

// Positions from the window down to the widget: the order Tab must follow.
QList<QPoint> PositionPath(const QWidget *p_Widget, const QWidget *p_Window)
{
    QList<QPoint> path;
    for (const QWidget *w = p_Widget; w && w != p_Window; w = w->parentWidget())
        path.prepend(w->pos());
    return path;
}

bool ComesBefore(const QList<QPoint> &p_A, const QList<QPoint> &p_B)
{
    for (qsizetype i = 0; i < std::min(p_A.size(), p_B.size()); ++i) {
        if (p_A[i].y() != p_B[i].y())
            return p_A[i].y() < p_B[i].y();
        if (p_A[i].x() != p_B[i].x())
            return p_A[i].x() < p_B[i].x();
    }
    return p_A.size() < p_B.size();
}

// The controls Tab reaches, in the order it reaches them.
QList<QWidget *> TabChain(QWidget *p_Window)
{
    QList<QWidget *> chain;
    for (QWidget *w = p_Window->nextInFocusChain(); w && w != p_Window; w = w->nextInFocusChain()) {
        if (w->isVisibleTo(p_Window) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy()
            && w->window() == p_Window)
            chain << w;
        if (chain.size() > 500)
            break;
    }
    return chain;
}

QString Describe(const QWidget *p_Widget)
{
    QString text;
    if (auto *button = qobject_cast<const QAbstractButton *>(p_Widget))
        text = button->text();
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QLatin1String(p_Widget->metaObject()->className()), p_Widget->objectName(), text);
}

// The mnemonic letter of a caption, or 0.
QChar Mnemonic(const QString &p_strText)
{
    for (qsizetype i = 0; i + 1 < p_strText.size(); ++i) {
        if (p_strText[i] != QLatin1Char('&'))
            continue;
        if (p_strText[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return p_strText[i + 1].toUpper();
    }
    return {};
}

// Contrast of a label's text on what is painted behind it: the commonest
// colour of its area against the pixel that differs most from it.
double TextContrast(const QImage &p_Shot, const QRect &p_Area)
{
    const QRgb background = apptest::CommonestColour(p_Shot, p_Area, [](int, int) { return true; });
    const QRect area = p_Area.intersected(p_Shot.rect());
    double best = 1.0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            best = std::max(best, apptest::Contrast(background, p_Shot.pixel(x, y) | 0xFF000000u));
    return best;
}

class FormRulesTest : public ::testing::Test
{
protected:
    apptest::FixtureRegistry registry;
    testsupport::TempDir dir;
};

} // namespace

TEST_F(FormRulesTest, TabFollowsThePositionsOfTheControls)
{
    for (const apptest::TFormEntry &entry : apptest::AllForms()) {
        SCOPED_TRACE(entry.name.toStdString());
        apptest::TShownForm form = entry.make(dir.path());
        QWidget *window = form.window.get();
        const QList<QWidget *> chain = TabChain(window);
        ASSERT_GE(chain.size(), 2);
        for (qsizetype i = 1; i < chain.size(); ++i)
            EXPECT_FALSE(ComesBefore(PositionPath(chain[i], window), PositionPath(chain[i - 1], window)))
                << Describe(chain[i]).toStdString() << " follows " << Describe(chain[i - 1]).toStdString();
    }
}

TEST_F(FormRulesTest, MnemonicsAreTheCaptionsOwn)
{
    const QHash<QString, QStringList> expected = {
        {QStringLiteral("wizard-start"), {"< &Back", "&Next >", "&Finish", "&Cancel"}},
        {QStringLiteral("wizard-program-information"), {"< &Back", "&Next >", "&Finish", "&Cancel"}},
        {QStringLiteral("wizard-sources"), {"< &Back", "&Next >", "&Finish", "&Cancel"}},
        {QStringLiteral("edit-source-folder"), {"&Ok", "&Cancel"}},
        {QStringLiteral("edit-source-registry"), {"&Ok", "&Cancel"}},
        {QStringLiteral("virtual-folder"), {"&OK", "&Cancel"}},
    };
    for (const apptest::TFormEntry &entry : apptest::AllForms()) {
        SCOPED_TRACE(entry.name.toStdString());
        apptest::TShownForm form = entry.make(dir.path());
        QStringList captions;
        QSet<QChar> letters;
        for (QWidget *w : form.window->findChildren<QWidget *>()) {
            QString text;
            if (auto *button = qobject_cast<QAbstractButton *>(w))
                text = button->text();
            else if (auto *label = qobject_cast<QLabel *>(w))
                text = label->text();
            else if (auto *group = qobject_cast<QGroupBox *>(w))
                text = group->title();
            const QChar letter = Mnemonic(text);
            if (letter.isNull())
                continue;
            captions << text;
            EXPECT_FALSE(letters.contains(letter)) << text.toStdString() << ": letter used twice";
            letters.insert(letter);
            if (auto *label = qobject_cast<QLabel *>(w)) {
                EXPECT_NE(label->buddy(), nullptr) << text.toStdString();
            }
        }
        QStringList want = expected.value(entry.name);
        std::sort(captions.begin(), captions.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(captions, want);
    }
}

TEST_F(FormRulesTest, EveryFormFitsTwiceTheScaleOnA1600x1000Screen)
{
    // 1600x1000 device pixels at scale 2, less a panel at the top.
    const QRect available(0, 24, 800, 476);
    const TScreenMetricsProvider previous = TCvForm::SetScreenMetricsProvider([available](const QWidget *) {
        return TScreenMetrics{96.0, QRect(0, 0, 800, 500), available};
    });
    for (const apptest::TFormEntry &entry : apptest::AllForms()) {
        SCOPED_TRACE(entry.name.toStdString());
        apptest::TShownForm form = entry.make(dir.path());
        QWidget *window = form.window.get();
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << "+"
            << window->frameGeometry().x() << "+" << window->frameGeometry().y();
        // Nothing squeezed below the size it needs...
        const QSize needed = window->minimumSizeHint();
        EXPECT_LE(needed.width(), window->width());
        EXPECT_LE(needed.height(), window->height());
        // ...and every button whole on the window.
        for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
            if (!button->isVisibleTo(window) || qobject_cast<QAbstractScrollArea *>(button->parentWidget()))
                continue;
            const QRect inWindow(button->mapTo(window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(window->rect().contains(inWindow)) << button->text().toStdString();
        }
    }
    TCvForm::SetScreenMetricsProvider(previous);
}

TEST_F(FormRulesTest, LabelsAndInputsAreReadableInEveryStyle)
{
    StyleScope restore;
    for (const QString &style : wizstyles::StyleNames()) {
        ASSERT_TRUE(wizstyles::TrySetStyle(style)) << style.toStdString();
        for (const apptest::TFormEntry &entry : apptest::AllForms()) {
            SCOPED_TRACE(QString(style + QLatin1Char('/') + entry.name).toStdString());
            apptest::TShownForm form = entry.make(dir.path());
            QWidget *window = form.window.get();
            if (auto *wizard = qobject_cast<TfrmWizard *>(window)) {
                // The wizard's own style list is where the user picks it.
                wizard->cbxVclStyles->setCurrentText(style);
                wizard->cbxVclStylesChange();
            }
            QApplication::processEvents();
            const QImage shot = window->grab().toImage();
            int checked = 0;
            for (QLabel *label : window->findChildren<QLabel *>()) {
                if (!label->isVisibleTo(window) || !label->isEnabled() || label->text().trimmed().isEmpty()
                    || label->width() < 4 || label->height() < 4)
                    continue;
                const QRect area(label->mapTo(window, QPoint(0, 0)), label->size());
                EXPECT_GE(TextContrast(shot, area.intersected(shot.rect())), 4.5) << label->text().toStdString();
                ++checked;
            }
            if (qobject_cast<TfrmWizard *>(window)) {
                EXPECT_GE(checked, 2);
            }
            // Every input shows where it is, empty or filled (like labels,
            // a disabled one is not held to it).
            for (QWidget *input : apptest::Inputs(window)) {
                if (!input->isEnabled())
                    continue;
                const apptest::TInputLook look = apptest::MeasureInput(shot, input, window);
                EXPECT_TRUE(apptest::ReadsAsInput(look)) << apptest::Describe(input, look);
            }
        }
    }
}

TEST_F(FormRulesTest, TitlesAreTheWindowsOwnTexts)
{
    StyleScope restore;
    const QString appName = QCoreApplication::applicationName();
    program::ApplyApplicationSettings();
    // Qt's display name would be appended to every title on X11: the
    // program keeps its title to itself.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), appName);
    EXPECT_EQ(ui::ApplicationTitle(), QStringLiteral("Corvessa Quorvex"));
    for (const apptest::TFormEntry &entry : apptest::AllForms()) {
        apptest::TShownForm form = entry.make(dir.path());
        EXPECT_EQ(form.window->windowTitle(), entry.title) << entry.name.toStdString();
    }
    ui::SetApplicationTitle(QString());
    wizhelp::SetApplicationHelpFile(QString());
}
