#include "ui/FormTelemetrics.h"

#include "ui/ModalSeams.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <span>

namespace {

// The notifications a control's click or change event stands for, by
// signal signature. Change notifications are preferred over clicks, so a
// control that has both is recorded when its value changes.
constexpr const char *kChangeSignals[] = {
    "textChanged(QString)",        // line edits
    "textChanged()",               // memos
    "currentTextChanged(QString)", // combo boxes: a new item or typed text
    "valueChanged(int)",           // sliders, scroll bars, spin boxes
    "valueChanged(double)",
    "dateTimeChanged(QDateTime)",
};
constexpr const char *kClickSignals[] = {
    "clicked(bool)",        // buttons, check boxes, checkable group boxes
    "clicked(QModelIndex)", // tree and grid views
    "clicked()",
};

QMetaMethod findEventSignal(const QObject *p_Component)
{
    const QMetaObject *mo = p_Component->metaObject();
    for (std::span<const char *const> signatures :
         {std::span<const char *const>(kChangeSignals), std::span<const char *const>(kClickSignals)}) {
        for (const char *signature : signatures) {
            const int index = mo->indexOfSignal(signature);
            if (index >= 0)
                return mo->method(index);
        }
    }
    return {};
}

bool isReadOnly(const QWidget *p_Control)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(p_Control))
        return edit->isReadOnly();
    if (const auto *memo = qobject_cast<const QPlainTextEdit *>(p_Control))
        return memo->isReadOnly();
    if (const auto *memo = qobject_cast<const QTextEdit *>(p_Control))
        return memo->isReadOnly();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(p_Control))
        return spin->isReadOnly();
    return false;
}

// Panels (plain container widgets and frames), labels and read-only edits
// show values; the user does nothing with them worth recording.
bool isWatched(const QWidget *p_Control)
{
    const QMetaObject *mo = p_Control->metaObject();
    if (mo == &QWidget::staticMetaObject || mo == &QFrame::staticMetaObject)
        return false;
    if (qobject_cast<const QLabel *>(p_Control))
        return false;
    return !isReadOnly(p_Control);
}

// Controls whose child widgets are their own working parts (a spin box's
// line edit, a view's scroll bars, a tab bar's scroll buttons): walking into
// them would record one user action twice under meaningless names.
bool isSingleControl(const QWidget *p_Control)
{
    return qobject_cast<const QAbstractScrollArea *>(p_Control) || qobject_cast<const QAbstractSpinBox *>(p_Control)
           || qobject_cast<const QComboBox *>(p_Control) || qobject_cast<const QLineEdit *>(p_Control)
           || qobject_cast<const QTabBar *>(p_Control) || qobject_cast<const QCalendarWidget *>(p_Control)
           || qobject_cast<const QMenuBar *>(p_Control) || qobject_cast<const QToolBar *>(p_Control);
}

// The controls a container holds, in its order. A tab widget holds its
// pages; a scroll area the widget it scrolls. Windows (dialogs, popup
// menus), menu bars (walked as menus) and Qt's own helper widgets, whose
// names start with "qt_", are not controls of the window.
QList<QWidget *> childControls(QWidget *p_Container)
{
    QList<QWidget *> result;
    if (auto *tabs = qobject_cast<QTabWidget *>(p_Container)) {
        for (int i = 0; i < tabs->count(); ++i)
            result << tabs->widget(i);
        return result;
    }
    if (auto *area = qobject_cast<QScrollArea *>(p_Container)) {
        if (area->widget())
            result << area->widget();
        return result;
    }
    if (isSingleControl(p_Container))
        return result;
    for (QObject *o : p_Container->children()) {
        auto *child = qobject_cast<QWidget *>(o);
        if (!child || child->isWindow() || qobject_cast<QMenuBar *>(child)
            || child->objectName().startsWith(QLatin1String("qt_")))
            continue;
        result << child;
    }
    return result;
}

// A menu item's own name: a sub-menu item is named by its menu.
QString menuItemName(const QAction *p_Item)
{
    if (const QMenu *sub = p_Item->menu(); sub && !sub->objectName().isEmpty())
        return sub->objectName();
    return p_Item->objectName();
}

// The name an item is reported under: its action's name when it has one.
// A plain item is its own action; a sub-menu item's action is the menu's
// menuAction, named only when the window names it.
QString menuItemPathName(const QAction *p_Item)
{
    return p_Item->objectName().isEmpty() ? menuItemName(p_Item) : p_Item->objectName();
}

// The name a tool button is reported under: its action's name when it has
// one, else its own.
QString toolButtonName(const QToolButton *p_Button)
{
    const QAction *action = p_Button->defaultAction();
    return action && !action->objectName().isEmpty() ? action->objectName() : p_Button->objectName();
}

// A tool button's drop-down menu, its own or its action's.
QMenu *toolButtonMenu(const QToolButton *p_Button)
{
    if (QMenu *menu = p_Button->menu())
        return menu;
    return p_Button->defaultAction() ? p_Button->defaultAction()->menu() : nullptr;
}

const QString kSlash = QStringLiteral("/");

} // namespace

QMetaProperty FindComponentProperty(const QObject *p_Component, const QString &p_strName)
{
    if (!p_Component)
        return {};
    const QByteArray name = p_strName.toUtf8();
    for (const QMetaObject *mo = p_Component->metaObject(); mo; mo = mo->superClass()) {
        for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
            const QMetaProperty property = mo->property(i);
            if (name == property.name())
                return property;
        }
    }
    return {};
}

TFormTelemetrics::TFormTelemetrics(QWidget *p_Parent) : f_Parent(p_Parent)
{
    if (p_Parent)
        WalkContainer(QString(), p_Parent);
}

TFormTelemetrics::~TFormTelemetrics()
{
    // Qt ends every connection to this object with it, so a control that
    // outlives the recorder no longer reaches it.
    f_bDestroing = true;
}

void TFormTelemetrics::WalkContainer(const QString &p_strPrefix, QWidget *p_Container)
{
    if (p_Container == f_Parent) {
        for (QObject *o : p_Container->children()) {
            if (qobject_cast<QMenuBar *>(o) || qobject_cast<QMenu *>(o))
                WalkMenu(p_strPrefix, static_cast<QWidget *>(o));
        }
    }
    const bool tabSheets = qobject_cast<QTabWidget *>(p_Container) != nullptr;
    for (QWidget *child : childControls(p_Container)) {
        // A tab sheet's name belongs to the paths below it only; the page
        // control's own name is not part of them.
        const QString prefix = tabSheets ? p_strPrefix + kSlash + child->objectName() : p_strPrefix;
        if (auto *bar = qobject_cast<QToolBar *>(child)) {
            WalkToolBar(prefix, bar);
            continue;
        }
        WalkControl(prefix, child);
    }
}

void TFormTelemetrics::WalkControl(const QString &p_strPrefix, QWidget *p_Control)
{
    if (isWatched(p_Control))
        HookControl(p_Control, p_strPrefix);
    WalkContainer(p_strPrefix, p_Control);
}

// A tool bar's items in its order: its tool buttons are bar buttons, and the
// controls placed on it (a combo box, a date edit) are walked as the
// window's controls, under the prefix of the tool bar.
void TFormTelemetrics::WalkToolBar(const QString &p_strPrefix, QToolBar *p_Bar)
{
    for (QAction *item : p_Bar->actions()) {
        QWidget *widget = p_Bar->widgetForAction(item);
        if (!widget || item->isSeparator())
            continue;
        if (auto *button = qobject_cast<QToolButton *>(widget))
            HookBarButton(button);
        else
            WalkControl(p_strPrefix, widget);
    }
}

// A bar button's path is its name alone, whatever the prefix; its drop-down
// menu's items are walked under that path and the menu's name. A button
// clicks by triggering its action, so the action is what is watched, as for
// a menu item: an action that a menu shares keeps the menu's path and
// reports each click once.
void TFormTelemetrics::HookBarButton(QToolButton *p_Button)
{
    QObject *component = p_Button->defaultAction();
    QMetaMethod signal = QMetaMethod::fromSignal(&QAction::triggered);
    if (component == nullptr) {
        component = p_Button;
        signal = QMetaMethod::fromSignal(&QToolButton::clicked);
    }
    if (!TakeOverEvent(component, signal))
        return;
    const QString path = kSlash + toolButtonName(p_Button);
    f_lstControlValuePaths.insert(component, path);
    if (QMenu *menu = toolButtonMenu(p_Button)) {
        QSet<const QWidget *> open;
        WalkMenuItems(path + kSlash + menu->objectName(), menu, open);
    }
}

void TFormTelemetrics::WalkMenu(const QString &p_strPrefix, QWidget *p_Menu)
{
    QSet<const QWidget *> open;
    WalkMenuItems(p_strPrefix + kSlash + p_Menu->objectName(), p_Menu, open);
}

void TFormTelemetrics::WalkMenuItems(const QString &p_strPath, QWidget *p_Menu, QSet<const QWidget *> &v_Open)
{
    // A menu that lists itself among its own sub-menus would be walked
    // without end.
    if (v_Open.contains(p_Menu))
        return;
    v_Open.insert(p_Menu);
    for (QAction *item : p_Menu->actions()) {
        if (QMenu *sub = item->menu())
            WalkMenuItems(p_strPath + kSlash + menuItemName(item), sub, v_Open);
        HookMenuItem(item, p_strPath);
    }
    v_Open.remove(p_Menu);
}

void TFormTelemetrics::HookControl(QObject *p_Component, const QString &p_strPrefix)
{
    const QMetaMethod signal = findEventSignal(p_Component);
    if (signal.isValid() && TakeOverEvent(p_Component, signal))
        f_lstControlValuePaths.insert(p_Component, p_strPrefix + kSlash + p_Component->objectName());
}

void TFormTelemetrics::HookMenuItem(QAction *p_Item, const QString &p_strParentPath)
{
    if (TakeOverEvent(p_Item, QMetaMethod::fromSignal(&QAction::triggered)))
        f_lstControlValuePaths.insert(p_Item, p_strParentPath + kSlash + menuItemPathName(p_Item));
}

// A component is taken over once: an action shared by two menus keeps the
// path of the first, and reports each trigger once.
bool TFormTelemetrics::TakeOverEvent(QObject *p_Component, const QMetaMethod &p_Signal)
{
    if (f_lstControlEvents.contains(p_Component))
        return false;
    static const QMetaMethod slot =
        staticMetaObject.method(staticMetaObject.indexOfSlot("WatchedEventFired()"));
    QMetaObject::Connection connection = connect(p_Component, p_Signal, this, slot);
    if (!connection)
        return false;
    f_lstControlEvents.insert(p_Component, connection);
    connect(p_Component, &QObject::destroyed, this, &TFormTelemetrics::WatchedObjectDestroyed);
    return true;
}

void TFormTelemetrics::WatchedEventFired()
{
    // Qt cannot carry an exception out of a signal: a failing receiver of
    // the data is shown like any failing event handler.
    try {
        DoOnClick(sender());
    } catch (...) {
        ui::ShowHandlerException(std::current_exception());
    }
}

// A destroyed control is forgotten, so that a later object at the same
// address is neither watched nor paused in its place.
void TFormTelemetrics::WatchedObjectDestroyed(QObject *p_Object)
{
    f_lstControlEvents.remove(p_Object);
    f_lstControlValuePaths.remove(p_Object);
    f_lstPausedControls.remove(p_Object);
}

QString TFormTelemetrics::GetControlPath(const QObject *p_Control) const
{
    return f_lstControlValuePaths.value(p_Control);
}

void TFormTelemetrics::DoOnClick(QObject *Sender)
{
    if (f_bDestroing || !Sender)
        return;
    if (!f_onSendData || GetIgnoreControlEvent(Sender))
        return;
    const auto path = f_lstControlValuePaths.constFind(Sender);
    if (path == f_lstControlValuePaths.constEnd())
        return;
    // The receiver may free the recorder; it runs on copies.
    const TOnControlData send = f_onSendData;
    const QString strPath = *path;
    send(strPath, GetValueText(Sender));
}

bool TFormTelemetrics::GetIgnoreControlEvent(const QObject *p_Control) const
{
    return f_lstPausedControls.value(p_Control, false);
}

void TFormTelemetrics::SetIgnoreControlEvent(const QObject *p_Control, bool Value)
{
    f_lstPausedControls.insert(p_Control, Value);
}

QString TFormTelemetrics::EmptyOrNot(const QString &p_strText) const
{
    return p_strText.isEmpty() ? QStringLiteral("EMPTY") : QStringLiteral("NOT_EMPTY");
}

QString TFormTelemetrics::GetValueText(QObject *p_Component) const
{
    QString text;
    if (f_onGetControlValue && f_onGetControlValue(p_Component, text))
        return text;
    if (qobject_cast<QTreeView *>(p_Component) || qobject_cast<QTableView *>(p_Component))
        return QStringLiteral("Selection changed");
    if (qobject_cast<QAction *>(p_Component))
        return {};
    if (const auto *combo = qobject_cast<QComboBox *>(p_Component)) {
        const int index = combo->currentIndex();
        if (!combo->isEditable())
            return QString::number(index);
        // On a tool bar an editable combo box reports its item while it has
        // one, typed text or not; elsewhere it holds an item only while its
        // text is that item's, and typed text makes it a plain edit.
        if (qobject_cast<const QToolBar *>(combo->parentWidget()))
            return index >= 0 ? QString::number(index) : EmptyOrNot(combo->currentText());
        if (index >= 0 && combo->itemText(index) == combo->currentText())
            return QString::number(index);
        return EmptyOrNot(combo->currentText());
    }

    // "checked" stands only where the control can be checked; a plain push
    // button has the property without a check state.
    if (const QMetaProperty checked = FindComponentProperty(p_Component, QStringLiteral("checked"));
        checked.isValid()) {
        const QMetaProperty checkable = FindComponentProperty(p_Component, QStringLiteral("checkable"));
        if (!checkable.isValid() || checkable.read(p_Component).toBool()) {
            const QVariant value = checked.read(p_Component);
            return value.isNull() ? QString() : QLocale().toLower(value.toString());
        }
    }
    // The text a user edits: a memo's plain text, or a "text" that is the
    // control's user property (a button's caption and a spin box's display
    // are not).
    QMetaProperty textProperty = FindComponentProperty(p_Component, QStringLiteral("plainText"));
    if (!textProperty.isValid()) {
        textProperty = FindComponentProperty(p_Component, QStringLiteral("text"));
        if (textProperty.isValid() && !textProperty.isUser())
            textProperty = {};
    }
    if (textProperty.isValid()) {
        const QString value = textProperty.read(p_Component).toString();
        // What an edit hides from the screen (a password) never goes into
        // the record either.
        const auto *edit = qobject_cast<const QLineEdit *>(p_Component);
        const bool bHidden = edit != nullptr && edit->echoMode() != QLineEdit::Normal;
        return f_bAnonymize || bHidden ? EmptyOrNot(value) : value;
    }
    for (const QString &name : {QStringLiteral("sliderPosition"), QStringLiteral("value")}) {
        const QMetaProperty property = FindComponentProperty(p_Component, name);
        if (!property.isValid())
            continue;
        const QVariant value = property.read(p_Component);
        return value.isNull() ? QString() : QString::number(value.toLongLong());
    }
    return {};
}
