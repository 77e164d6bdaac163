#pragma once
// Small pieces the dialogs of this folder share: the route of every modal
// interaction they start (so tests can script it), the guard that turns an
// exception escaping an event handler into the default error box, and the
// list row that carries one record and draws its cells from it.

#include <QString>
#include <QTreeWidgetItem>

#include <exception>
#include <functional>
#include <initializer_list>

class QDialog;
class QHBoxLayout;
class QTreeView;
class QWidget;

namespace appforms {

// A row of buttons pushed to its right end.
QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> p_Buttons);

// Widens a column of a list to its widest text (header included), never
// below p_nMinimum.
void WidenColumnToContents(QTreeView *p_List, int p_nColumn, int p_nMinimum);
// The width a column's texts need.
int ColumnContentWidth(const QTreeView *p_List, int p_nColumn);

// Runs a dialog modally and answers its result code.
int RunModal(QDialog &p_Dialog);

// The message boxes the dialogs show (error and information icons, OK).
void ShowErrorText(const QString &p_strMessage);
void ShowInfoText(const QString &p_strMessage);
void ShowErrorInstruction(const QString &p_strInstruction, const QString &p_strMessage);
// The plain error dialog with one OK button.
void ShowErrorDialog(const QString &p_strMessage);

// The folder picker with files listed; true when the user chose an item,
// whose path then replaces v_strPath.
bool BrowseForFolder(QString &v_strPath, QWidget *p_Owner);

// The help context the F1 key opens for a window, and opening the help
// file at the context of a widget's window: the file set for the
// application, else the executable's path with ".chm" in place of its
// extension. A missing file is reported in a box that names it.
void SetHelpContext(QWidget *p_Window, int p_nContext);
int HelpContext(const QWidget *p_Window);
// The context of a widget's window, else of the window that owns that one;
// 0 when none carries one.
int HelpContextOf(const QWidget *p_Widget);
void SetApplicationHelpFile(const QString &p_strFileName);
QString ApplicationHelpFile();
void ShowContextHelp(const QWidget *p_Widget);

// Runs an event handler; an exception leaving it is shown in the default
// error box instead of unwinding through the event loop.
void RunHandler(const std::function<void()> &p_Handler);

// A top-level list row that owns one record and asks a text function for
// its cells, so editing the record and repainting the row is all it takes
// to show a change.
template <class TRecord>
class TRecordItem : public QTreeWidgetItem
{
public:
    using TTextFunc = QString (*)(const TRecord &, int);

    TRecordItem(TRecord p_Rec, TTextFunc p_GetText)
        : QTreeWidgetItem(UserType), Rec(std::move(p_Rec)), f_GetText(p_GetText)
    {
    }

    QVariant data(int p_nColumn, int p_nRole) const override
    {
        if (p_nRole == Qt::DisplayRole)
            return f_GetText(Rec, p_nColumn);
        return QTreeWidgetItem::data(p_nColumn, p_nRole);
    }

    TRecord Rec;

private:
    TTextFunc f_GetText;
};

} // namespace appforms
