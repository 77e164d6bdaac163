#pragma once
// Base class of the program's dialog windows: the system font, a white
// background, tab order by position, a minimum size scaled to the screen,
// centring on the owner unless a layout is stored, right-to-left mirroring,
// layout string storage in "Layout.ini" and, at destruction, the hand-over
// of the control events recorded on the window to a telemetry collector.
//
// The application object (settings folder) belongs to a layer above this
// one and the host sets it through the interface below; the events reach
// the services' telemetry collector when the host installs one. This
// program sets neither and attaches no recorder, so its forms keep no
// layout and send no events.
//
// Construction order: Qt runs this constructor before a derived window has
// built its controls, so a derived constructor calls AfterConstruction()
// as its last step (the first show does it otherwise). A derived window
// that overrides SaveLayout calls BeforeDestruction() at the start of its
// own destructor, while its override is still reachable.

#include "ui/FormTelemetrics.h"

#include <QDialog>
#include <QFont>
#include <QRect>
#include <QStringList>
#include <functional>
#include <memory>

class QShowEvent;

// The application object's part the form needs.
class ICvAppGlobals
{
public:
    virtual ~ICvAppGlobals() = default;
    // Folder of the program's settings, ending in a path delimiter.
    virtual QString SettingsFolder() const = 0;
};

// Where the form hands its recorded events. Unless the host sets another,
// the form hands them to the process's telemetry collector of the services
// layer, when one is installed there.
class ITelemetryCollector
{
public:
    virtual ~ITelemetryCollector() = default;
    virtual void AddTelemetryValue(const QString &p_strName, const QString &p_strValue) = 0;
    virtual void SignalTelemetryFlush() = 0;
};


// The part of a hint record the hint handler works on.
struct THintInfo
{
    QWidget *HintControl = nullptr;
};

struct TScreenMetrics
{
    double dPixelsPerInch = 96.0;
    QRect geometry;  // the whole screen
    QRect available; // without panels and docks; the whole screen when empty
};
using TScreenMetricsProvider = std::function<TScreenMetrics(const QWidget *)>;

class TCvForm : public QDialog
{
    Q_OBJECT
public:
    explicit TCvForm(QWidget *AOwner = nullptr);
    // CreateEx: also names the key that marks a stored window position.
    TCvForm(QWidget *AOwner, const QString &p_strLayoutKey);
    ~TCvForm() override;

    void AfterConstruction();
    void BeforeDestruction();

    virtual void SaveLayout() {}
    virtual void LoadLayout() {}

    void SaveString(const QString &p_strValue, const QString &p_strKey);
    QString ReadString(const QString &p_strKey) const;
    QString GetLayoutFileName() const;

    static void AssignTabOrderByPosition(QWidget *p_control);
    // Qt places controls through layouts, so positions exist only once the
    // layouts have run: lays the window out (the hidden pages of a page
    // control at the control's size too), then orders its tabs.
    static void OrderTabsByPosition(QWidget *p_window);
    // Caps a window, fixed-size ones included, to the screen's available
    // area less the window frame, and moves it back onto that area.
    static void FitToAvailableScreen(QWidget *p_window);
    // For the program's windows not derived from this class: tab order by
    // position and the available-screen cap at every show.
    static void FollowLayoutRules(QWidget *p_window);
    static void FixHintCaptionAndStr(QObject *Sender, QString &Caption, QString &HintStr, bool &CanShow,
                                     THintInfo &HintInfo);

    // Host services. The application object is absent unless the host sets
    // it; the collector passes to the services' one until replaced (nullptr:
    // none).
    static void SetAppGlobals(ICvAppGlobals *p_globals);
    static ICvAppGlobals *AppGlobals();
    static void SetTelemetryCollector(ITelemetryCollector *p_collector);
    static ITelemetryCollector *TelemetryCollector();
    // Screen density and size (tests set their own; the headless platform
    // is fixed at 96 dpi). Returns the previous provider.
    static TScreenMetricsProvider SetScreenMetricsProvider(TScreenMetricsProvider p_provider);

    bool SendAlwaysOnClose() const { return f_bSendAlwaysOnClose; }
    void SetSendAlwaysOnClose(bool p_b) { f_bSendAlwaysOnClose = p_b; }
    const QString &TelemetryPrefix() const { return f_strTelemetryPrefix; }
    void SetTelemetryPrefix(const QString &p_str) { f_strTelemetryPrefix = p_str; }
    QStringList *TeleEvt() const { return f_TeleEvt; }
    void SetTeleEvt(QStringList *p_list) { f_TeleEvt = p_list; }
    const QString &LayoutSection() const { return f_strLayoutSection; }
    void SetLayoutSection(const QString &p_str) { f_strLayoutSection = p_str; }
    const QString &LayoutPosKey() const { return f_strLayoutPosKey; }
    int32_t LayoutVersion() const { return f_nLayoutVersion; }
    void SetLayoutVersion(int32_t p_n) { f_nLayoutVersion = p_n; }
    const QFont &OrigFont() const { return *f_OrigFont; }
    bool NoFormPlacement() const { return f_bNoFormPlacement; }
    void SetNoFormPlacement(bool p_b) { f_bNoFormPlacement = p_b; }
    TFormTelemetrics *FormTelemetrics() const { return f_FormTelemetrics.get(); }
    void SetFormTelemetrics(std::unique_ptr<TFormTelemetrics> p_rec);
    // The result the window was closed with; -1 while it was never closed.
    int ModalResult() const { return f_nModalResult; }

    void done(int p_nResult) override;

protected:
    void showEvent(QShowEvent *p_event) override;

    bool f_bSendAlwaysOnClose = false;
    QString f_strTelemetryPrefix;
    QStringList *f_TeleEvt = nullptr;
    QString f_strLayoutSection;
    QString f_strLayoutPosKey;
    int32_t f_nLayoutVersion = 0;
    std::unique_ptr<QFont> f_OrigFont;
    bool f_bNoFormPlacement = false;
    std::unique_ptr<TFormTelemetrics> f_FormTelemetrics;

private:
    void DoShow();
    void CenterOnOwner(const TScreenMetrics &p_screen);
    bool HasStoredPosition() const;

    int f_nModalResult = -1;
    bool f_bConstructed = false;
    bool f_bDestroying = false;
};
