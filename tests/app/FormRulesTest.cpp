// Rules every window of the program follows, checked on each of them:
// Tab walks the controls in the order of their positions, mnemonics are
// exactly the captions' own, the window fits a 1600x1000 screen at twice
// the scale, labels are readable in every style, and titles are the
// windows' own texts.

#include "FormCatalog.h"

#include "app/FormSupport.h"
#include "app/Program.h"
#include "ui/CvForm.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTreeWidget>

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
// In a mirrored window a control's place across is measured from the
// right, where reading starts.
QList<QPoint> PositionPath(const QWidget *p_Widget, const QWidget *p_Window)
{
    QList<QPoint> path;
    for (const QWidget *w = p_Widget; w && w != p_Window; w = w->parentWidget()) {
        const QWidget *parent = w->parentWidget();
        const bool mirrored = parent && parent->layoutDirection() == Qt::RightToLeft;
        path.prepend(mirrored ? QPoint(parent->width() - (w->x() + w->width()), w->y()) : w->pos());
    }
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

TEST_F(FormRulesTest, EveryWindowFollowsARightToLeftLanguage)
{
    // A value of the environment as the variables list shows it.
    qputenv("QUORVEX_RTL_PATH", "/bin/bash");
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // The ink of a text cell of a list, cut to its extent, so that a text
    // drawn in another order shows as another picture.
    const auto ink = [](const QImage &p_Image) {
        const QRgb ground = p_Image.pixel(0, 0);
        QRect box;
        for (int y = 0; y < p_Image.height(); ++y)
            for (int x = 0; x < p_Image.width(); ++x)
                if (apptest::Contrast(ground, p_Image.pixel(x, y)) >= 2.0)
                    box |= QRect(x, y, 1, 1);
        return p_Image.copy(box);
    };
    for (const apptest::TFormEntry &entry : apptest::AllForms()) {
        SCOPED_TRACE(entry.name.toStdString());
        apptest::TShownForm form = entry.make(dir.path());
        QWidget *window = form.window.get();
        EXPECT_EQ(window->layoutDirection(), Qt::RightToLeft);
        // Tab reads the window from the right.
        const QList<QWidget *> chain = TabChain(window);
        for (qsizetype i = 1; i < chain.size(); ++i)
            EXPECT_FALSE(ComesBefore(PositionPath(chain[i], window), PositionPath(chain[i - 1], window)))
                << Describe(chain[i]).toStdString() << " follows " << Describe(chain[i - 1]).toStdString();
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (w->isWindow())
                continue;
            // Line edits read their text in its own direction.
            if (qobject_cast<QLineEdit *>(w))
                continue;
            EXPECT_EQ(w->layoutDirection(), Qt::RightToLeft) << w->metaObject()->className();
        }
        // Left-to-right captions keep their order: "Browse...", not
        // "...Browse".
        for (QPushButton *button : window->findChildren<QPushButton *>()) {
            if (!button->isVisibleTo(window) || !button->text().endsWith(QLatin1String("...")))
                continue;
            QPushButton reference(button->text(), button->parentWidget());
            reference.setLayoutDirection(Qt::LeftToRight);
            reference.setGeometry(button->geometry());
            reference.setEnabled(button->isEnabled());
            reference.show();
            QApplication::processEvents();
            EXPECT_EQ(ink(button->grab().toImage()), ink(reference.grab().toImage())) << button->text().toStdString();
        }
        auto *source = qobject_cast<TfrmEditSrc *>(window);
        if (!source || source->pcPages->currentWidget() != source->tsFolder)
            continue;
        // A path in a list reads "/bin/bash", not "bin/bash/", and stands
        // at the cell's leading edge, now the right one.
        QTreeWidget *list = source->vstVaribles;
        QTreeWidgetItem *row = list->findItems(QStringLiteral("QUORVEX_RTL_PATH"), Qt::MatchExactly).value(0);
        ASSERT_NE(row, nullptr);
        list->scrollToItem(row);
        QApplication::processEvents();
        const QRect cell = list->visualRect(list->indexFromItem(row, 2));
        const QImage shown = list->viewport()->grab(cell).toImage();
        // Glyphs may fall on other fractions of a pixel at another place,
        // so the cell is held against both orders and must be the nearer
        // to its own.
        const auto drawn = [&list, &cell, &ink](const QString &p_strText) {
            QTreeWidget reference;
            reference.setLayoutDirection(Qt::LeftToRight);
            reference.setFont(list->font());
            reference.setColumnCount(1);
            reference.setHeaderHidden(true);
            new QTreeWidgetItem(&reference, {p_strText});
            reference.resize(cell.width() + 40, 100);
            reference.show();
            QApplication::processEvents();
            return ink(reference.viewport()->grab(reference.visualItemRect(reference.topLevelItem(0))).toImage());
        };
        const auto distance = [](const QImage &p_A, const QImage &p_B) {
            const int w = std::min(p_A.width(), p_B.width());
            const int h = std::min(p_A.height(), p_B.height());
            long sum = 255L * (std::abs(p_A.width() - p_B.width()) * h + std::abs(p_A.height() - p_B.height()) * w);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    sum += std::abs(qGray(p_A.pixel(x, y)) - qGray(p_B.pixel(x, y)));
            return sum;
        };
        const QImage own = ink(shown);
        EXPECT_LT(distance(own, drawn(QStringLiteral("/bin/bash"))), distance(own, drawn(QStringLiteral("bin/bash/"))));
        const int inkRight = [&] {
            int right = -1;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (apptest::Contrast(shown.pixel(0, 0), shown.pixel(x, y)) >= 2.0)
                        right = std::max(right, x);
            return right;
        }();
        EXPECT_GT(inkRight, shown.width() * 3 / 4);
    }
    // A message box of the program, as every other window.
    Qt::LayoutDirection boxDirection = Qt::LeftToRight;
    {
        ui::ModalScript script;
        script.Expect(QStringLiteral("QMessageBox"), [&boxDirection](QDialog &p_Dialog) {
            boxDirection = p_Dialog.layoutDirection();
            return int(QMessageBox::Ok);
        });
        appforms::ShowErrorText(QStringLiteral("Please enter a filter"));
        EXPECT_TRUE(script.AllUsed());
    }
    EXPECT_EQ(boxDirection, Qt::RightToLeft);
    QLocale::setDefault(previous);
    qunsetenv("QUORVEX_RTL_PATH");
}
