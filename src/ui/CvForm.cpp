#include "ui/CvForm.h"

#include "ui/LangTools.h"

#include "common/FileUtils.h"
#include "platform/MemIniFile.h"
#include "services/Telemetry.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QStackedWidget>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

namespace {

ICvAppGlobals *g_appGlobals = nullptr;

// Passes the form's events to the services' collector while one exists.
class TServicesTelemetryCollector : public ITelemetryCollector
{
public:
    void AddTelemetryValue(const QString &p_strName, const QString &p_strValue) override
    {
        if (TTelemetryCollector *collector = GetTelemetryCollector())
            ::AddTelemetryValue(*collector, p_strName, p_strValue);
    }
    void SignalTelemetryFlush() override
    {
        if (TTelemetryCollector *collector = GetTelemetryCollector())
            ::SignalTelemetryFlush(*collector);
    }
};

TServicesTelemetryCollector g_servicesCollector;
ITelemetryCollector *g_collector = &g_servicesCollector;

TScreenMetricsProvider &screenProvider()
{
    static TScreenMetricsProvider provider = [](const QWidget *p_widget) {
        TScreenMetrics m;
        if (const QScreen *screen = p_widget->screen()) {
            m.dPixelsPerInch = screen->logicalDotsPerInch();
            m.geometry = screen->geometry();
            m.available = screen->availableGeometry();
        }
        return m;
    };
    return provider;
}

// Halves go to the even neighbour, as the platform's rounding does.
int roundToNearest(double p_d)
{
    return static_cast<int>(std::nearbyint(p_d));
}

int scaledMinimum(int p_nMin, double p_dScale, int p_nScreen)
{
    if (p_nMin == 0)
        return 0;
    return roundToNearest(std::min(p_dScale * p_nMin, 0.9 * p_nScreen));
}

bool layoutFileExists(const QString &p_strFile)
{
    return !p_strFile.isEmpty() && FileExistsLong(p_strFile);
}

// A layout file that cannot be read holds no position.
bool iniValueExists(const QString &p_strFile, const QString &p_strSection, const QString &p_strKey)
{
    try {
        return TMemIniFile(p_strFile).ValueExists(p_strSection, p_strKey);
    } catch (const EIniFileError &) {
        return false;
    }
}

// Only controls that take the focus have a place in the tab order (Qt
// ignores the others when it links the chain); containers that do not are
// walked for their children. The inner parts of a control that takes the
// focus (a list's viewport and scroll bars) keep the control's own order.
void collectTabOrder(QWidget *p_control, QList<QWidget *> &v_chain)
{
    // A mirrored window is read from the right: there the leading edge of
    // a control is its right one.
    const bool mirrored = p_control->layoutDirection() == Qt::RightToLeft;
    const auto lead = [mirrored, p_control](const QWidget *p_child) {
        return mirrored ? p_control->width() - (p_child->x() + p_child->width()) : p_child->x();
    };
    QList<QWidget *> ordered;
    for (QObject *o : p_control->children()) {
        auto *child = qobject_cast<QWidget *>(o);
        if (!child || child->isWindow())
            continue;
        const int y = child->y();
        const int x = lead(child);
        auto at = std::find_if(ordered.begin(), ordered.end(), [&](const QWidget *e) {
            return e->y() > y || (e->y() == y && lead(e) > x);
        });
        ordered.insert(at, child);
    }
    for (QWidget *child : ordered) {
        if (child->focusPolicy() != Qt::NoFocus)
            v_chain << child;
        else
            collectTabOrder(child, v_chain);
    }
}

} // namespace

TCvForm::TCvForm(QWidget *AOwner) : QDialog(AOwner)
{
    f_bNoFormPlacement = false;
    f_strLayoutSection = QStringLiteral("LAYOUT");
    f_strLayoutPosKey.clear();
    f_nLayoutVersion = 0;
    f_OrigFont = std::make_unique<QFont>(font());
    // The window's background is the palette's page colour: white in every
    // light palette, and the dark page of a dark one, so the labels' text
    // colour of the palette stays readable on it.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

TCvForm::TCvForm(QWidget *AOwner, const QString &p_strLayoutKey) : TCvForm(AOwner)
{
    f_strLayoutPosKey = p_strLayoutKey;
}

TCvForm::~TCvForm()
{
    BeforeDestruction();
}

void TCvForm::SetAppGlobals(ICvAppGlobals *p_globals)
{
    g_appGlobals = p_globals;
}

ICvAppGlobals *TCvForm::AppGlobals()
{
    return g_appGlobals;
}

void TCvForm::SetTelemetryCollector(ITelemetryCollector *p_collector)
{
    g_collector = p_collector;
}

ITelemetryCollector *TCvForm::TelemetryCollector()
{
    return g_collector;
}

TScreenMetricsProvider TCvForm::SetScreenMetricsProvider(TScreenMetricsProvider p_provider)
{
    TScreenMetricsProvider previous = std::move(screenProvider());
    screenProvider() = std::move(p_provider);
    return previous;
}

void TCvForm::SetFormTelemetrics(std::unique_ptr<TFormTelemetrics> p_rec)
{
    f_FormTelemetrics = std::move(p_rec);
}

void TCvForm::AfterConstruction()
{
    if (f_bConstructed)
        return;
    f_bConstructed = true;
    // The controls exist now: the font and tab order of the finished window.
    *f_OrigFont = font();
    SetFormSystemFont(this);
    AssignTabOrderByPosition(this);

    const TScreenMetrics screen = screenProvider()(this);
    const double scale = screen.dPixelsPerInch / 96.0;
    const int screenW = screen.geometry.width();
    const int screenH = screen.geometry.height();
    const int minH = scaledMinimum(minimumHeight(), scale, screenH);
    const int minW = scaledMinimum(minimumWidth(), scale, screenW);
    setMinimumSize(minW, minH);
    resize(std::min(width(), screenW), std::min(height(), screenH));

    if (!f_bNoFormPlacement && !HasStoredPosition())
        CenterOnOwner(screen);
}

bool TCvForm::HasStoredPosition() const
{
    const QString file = GetLayoutFileName();
    const QString section = f_strLayoutSection.trimmed();
    const QString key = f_strLayoutPosKey.trimmed();
    return layoutFileExists(file) && !section.isEmpty() && !key.isEmpty()
           && iniValueExists(file, section, key);
}

void TCvForm::CenterOnOwner(const TScreenMetrics &p_screen)
{
    QRect area = p_screen.geometry;
    if (QWidget *owner = parentWidget())
        area = owner->window()->frameGeometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void TCvForm::BeforeDestruction()
{
    if (f_bDestroying)
        return;
    f_bDestroying = true;
    if (!f_bNoFormPlacement)
        SaveLayout();
    const bool cancelled = f_nModalResult == QDialog::Rejected;
    if ((!cancelled || f_bSendAlwaysOnClose) && f_TeleEvt && f_FormTelemetrics) {
        for (const QString &line : std::as_const(*f_TeleEvt)) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            const QString name = eq < 0 ? QString() : line.left(eq);
            const QString value = eq < 0 ? QString() : line.mid(eq + 1);
            if (g_collector)
                g_collector->AddTelemetryValue(name, value);
        }
        if (g_collector)
            g_collector->SignalTelemetryFlush();
    }
}

void TCvForm::done(int p_nResult)
{
    f_nModalResult = p_nResult;
    QDialog::done(p_nResult);
}

void TCvForm::showEvent(QShowEvent *p_event)
{
    if (!p_event->spontaneous()) {
        AfterConstruction();
        DoShow();
    }
    QDialog::showEvent(p_event);
}

void TCvForm::DoShow()
{
    OrderTabsByPosition(this);
    FitToAvailableScreen(this);
    if (!f_bNoFormPlacement && IniSectionExists(GetLayoutFileName(), f_strLayoutSection))
        LoadLayout();
    // Mirrored once: a second show must not flip the window back.
    MirrorWindowForLocale(this);
}

void TCvForm::SaveString(const QString &p_strValue, const QString &p_strKey)
{
    IniWriteString(GetLayoutFileName(), f_strLayoutSection, p_strKey, p_strValue);
}

QString TCvForm::ReadString(const QString &p_strKey) const
{
    return IniReadString(GetLayoutFileName(), f_strLayoutSection, p_strKey, QString());
}

QString TCvForm::GetLayoutFileName() const
{
    if (!g_appGlobals)
        return {};
    return g_appGlobals->SettingsFolder() + QStringLiteral("Layout.ini");
}

void TCvForm::AssignTabOrderByPosition(QWidget *p_control)
{
    QList<QWidget *> chain;
    collectTabOrder(p_control, chain);
    if (chain.isEmpty())
        return;
    // The first control follows the window itself, so it is the one that
    // has the focus when the window opens; Qt links only widgets that take
    // the focus, so the window takes it for this one call.
    if (p_control->isWindow()) {
        const Qt::FocusPolicy policy = p_control->focusPolicy();
        p_control->setFocusPolicy(Qt::TabFocus);
        QWidget::setTabOrder(p_control, chain.first());
        p_control->setFocusPolicy(policy);
    }
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}

namespace {

void layOutAll(QWidget *p_widget)
{
    if (QLayout *layout = p_widget->layout())
        layout->activate();
    if (auto *stack = qobject_cast<QStackedWidget *>(p_widget)) {
        // Only the current page is laid out by the stack; the others get
        // its size here, so their controls have positions too.
        for (int i = 0; i < stack->count(); ++i) {
            QWidget *page = stack->widget(i);
            if (page != stack->currentWidget() && page->size() != stack->size())
                page->resize(stack->size());
        }
    }
    for (QObject *o : p_widget->children())
        if (auto *child = qobject_cast<QWidget *>(o); child && !child->isWindow())
            layOutAll(child);
}

// The window frame around the client area; before the window manager has
// framed the window, a generous estimate on a real desktop.
QMargins frameOf(const QWidget *p_window)
{
    const QRect frame = p_window->frameGeometry();
    const QRect client = p_window->geometry();
    if (frame != client)
        return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                frame.bottom() - client.bottom()};
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        return {};
    return {4, 32, 4, 4};
}

class TLayoutRules : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *p_watched, QEvent *p_event) override
    {
        if (p_watched != parent())
            return false;
        auto *window = static_cast<QWidget *>(p_watched);
        // The size before the window is mapped; the tab order once the
        // window's own show handling has shown or hidden its controls.
        if (p_event->type() == QEvent::Show) {
            // The dialogs follow the application's direction as its forms do.
            MirrorWindowForLocale(window);
            TCvForm::FitToAvailableScreen(window);
        }
        else if (p_event->type() == QEvent::ShowToParent)
            TCvForm::OrderTabsByPosition(window);
        return false;
    }
};

} // namespace

void TCvForm::OrderTabsByPosition(QWidget *p_window)
{
    layOutAll(p_window);
    AssignTabOrderByPosition(p_window);
}

void TCvForm::FitToAvailableScreen(QWidget *p_window)
{
    const TScreenMetrics screen = screenProvider()(p_window);
    const QRect area = screen.available.isEmpty() ? screen.geometry : screen.available;
    const QMargins frame = frameOf(p_window);
    const QSize room = area.size().shrunkBy(frame);
    if (room.isEmpty())
        return;
    p_window->setMinimumSize(p_window->minimumSize().boundedTo(room));
    p_window->setMaximumSize(p_window->maximumSize().boundedTo(room));
    const QSize capped = p_window->size().boundedTo(room);
    if (capped != p_window->size())
        p_window->resize(capped);
    // pos() of a window is the corner of its frame.
    QRect outer(p_window->pos(), capped.grownBy(frame));
    if (outer.right() > area.right())
        outer.moveRight(area.right());
    if (outer.bottom() > area.bottom())
        outer.moveBottom(area.bottom());
    if (outer.left() < area.left())
        outer.moveLeft(area.left());
    if (outer.top() < area.top())
        outer.moveTop(area.top());
    if (outer.topLeft() != p_window->pos())
        p_window->move(outer.topLeft());
}

void TCvForm::FollowLayoutRules(QWidget *p_window)
{
    p_window->installEventFilter(new TLayoutRules(p_window));
}

void TCvForm::FixHintCaptionAndStr(QObject *Sender, QString &Caption, QString &HintStr, bool &CanShow,
                                   THintInfo &HintInfo)
{
    Q_UNUSED(Sender);
    Q_UNUSED(CanShow);
    if (!HintInfo.HintControl)
        return;
    const QString hint = HintInfo.HintControl->toolTip();
    const qsizetype bar = hint.indexOf(QLatin1Char('|'));
    Caption = bar < 0 ? hint : hint.left(bar);
    HintStr = bar < 0 ? hint : hint.mid(bar + 1);
    if (Caption == HintStr)
        Caption.clear();
}
