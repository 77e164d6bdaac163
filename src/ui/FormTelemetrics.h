#pragma once
// Records what the user does in a window. Created for a window whose
// controls exist, the recorder walks its controls, menus and tool bars once,
// gives every control with a click or change notification a path made of
// the names on the way to it ("/Advanced/chkShow", "/MainMenu1/mnuFile/actExit";
// a tool button is named alone, "/actSave") and connects itself to that
// notification. Each time it fires, OnSendData
// receives the path and a short text describing the control's new value.
//
// Names, values and notifications are found through Qt's meta-object system:
// a control's name is its objectName, its value one of its Q_PROPERTYs found
// by name, and its click or change event one of its signals found by
// signature. The handlers the window had connected before keep running; Qt
// calls them itself, in connection order, so the report comes after them.
// Connections end with the recorder or with the control, whichever goes first.

#include <QHash>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;

// Overrides the value text of a control; true means p_strValue is used.
using TGetValue = std::function<bool(QObject *p_Control, QString &p_strValue)>;
// Receives one recorded event.
using TOnControlData = std::function<void(const QString &p_strPath, const QString &p_strValue)>;

// The published (Q_PROPERTY) property of exactly that name, the class's own
// before inherited ones; an invalid property when there is none.
QMetaProperty FindComponentProperty(const QObject *p_Component, const QString &p_strName);

class TFormTelemetrics : public QObject
{
    Q_OBJECT
public:
    // Walks p_Parent's controls and menus; without a window nothing is watched.
    explicit TFormTelemetrics(QWidget *p_Parent = nullptr);
    ~TFormTelemetrics() override;

    TFormTelemetrics(const TFormTelemetrics &) = delete;
    TFormTelemetrics &operator=(const TFormTelemetrics &) = delete;

    // The path of a watched component, empty when it is not watched.
    QString GetControlPath(const QObject *p_Control) const;

    // Reports one event of Sender. Every watched notification ends here.
    void DoOnClick(QObject *Sender);

    bool GetIgnoreControlEvent(const QObject *p_Control) const;
    void SetIgnoreControlEvent(const QObject *p_Control, bool Value);

    const TGetValue &OnGetData() const { return f_onGetControlValue; }
    void SetOnGetData(TGetValue p_fn) { f_onGetControlValue = std::move(p_fn); }
    const TOnControlData &OnSendData() const { return f_onSendData; }
    void SetOnSendData(TOnControlData p_fn) { f_onSendData = std::move(p_fn); }
    bool Anonymize() const { return f_bAnonymize; }
    void SetAnonymize(bool p_b) { f_bAnonymize = p_b; }
    // Kept for the owner; the recorder itself does not consult it.
    bool PauseAll() const { return f_bPauseAll; }
    void SetPauseAll(bool p_b) { f_bPauseAll = p_b; }

private Q_SLOTS:
    void WatchedEventFired();
    void WatchedObjectDestroyed(QObject *p_Object);

private:
    void WalkContainer(const QString &p_strPrefix, QWidget *p_Container);
    void WalkControl(const QString &p_strPrefix, QWidget *p_Control);
    void WalkToolBar(const QString &p_strPrefix, QToolBar *p_Bar);
    void HookBarButton(QToolButton *p_Button);
    void WalkMenu(const QString &p_strPrefix, QWidget *p_Menu);
    void WalkMenuItems(const QString &p_strPath, QWidget *p_Menu, QSet<const QWidget *> &v_Open);
    void HookControl(QObject *p_Component, const QString &p_strPrefix);
    void HookMenuItem(QAction *p_Item, const QString &p_strParentPath);
    bool TakeOverEvent(QObject *p_Component, const QMetaMethod &p_Signal);
    QString GetValueText(QObject *p_Component) const;
    QString EmptyOrNot(const QString &p_strText) const;

    TGetValue f_onGetControlValue;
    TOnControlData f_onSendData;
    QPointer<QWidget> f_Parent;
    // The components whose notification the recorder has taken over, with
    // the connection that leads to it.
    QHash<const QObject *, QMetaObject::Connection> f_lstControlEvents;
    QHash<const QObject *, QString> f_lstControlValuePaths;
    bool f_bAnonymize = false;
    QHash<const QObject *, bool> f_lstPausedControls;
    bool f_bDestroing = false;
    bool f_bPauseAll = false;
};
