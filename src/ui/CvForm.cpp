#include "ui/CvForm.h"

#include "ui/LangTools.h"

#include "common/FileUtils.h"
#include "platform/MemIniFile.h"
#include "services/Telemetry.h"

#include <QScreen>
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

void collectTabOrder(QWidget *p_control, QList<QWidget *> &v_chain)
{
    QList<QWidget *> ordered;
    for (QObject *o : p_control->children()) {
        auto *child = qobject_cast<QWidget *>(o);
        if (!child || child->isWindow())
            continue;
        const QPoint pos = child->pos();
        auto at = std::find_if(ordered.begin(), ordered.end(), [&](const QWidget *e) {
            return e->y() > pos.y() || (e->y() == pos.y() && e->x() > pos.x());
        });
        ordered.insert(at, child);
    }
    for (QWidget *child : ordered) {
        v_chain << child;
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
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xFF));
    setPalette(pal);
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
    if (!f_bNoFormPlacement && IniSectionExists(GetLayoutFileName(), f_strLayoutSection))
        LoadLayout();
    // Mirrored once: a second show must not flip the window back.
    if (!f_bMirrored && IsRightToLeftLocale(QLocale())) {
        f_bMirrored = true;
        MirrorControls(this);
        FlipChildren(this);
    }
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
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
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
