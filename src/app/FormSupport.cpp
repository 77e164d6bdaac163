/*
 * Thin helpers for the program's forms: a right-aligned button row, a tree view column sized to
 * its contents, and modal runs, message boxes and folder browsing passed on to the ui layer or the
 * global functions. Help contexts live as a "helpContext" property on windows. HelpContextOf
 * climbs from a widget's window through the windows that own it until one carries that property.
 * ShowContextHelp opens the file set by SetApplicationHelpFile, else a ".chm" next to the
 * executable, and says so in a box when that file does not exist.
 */
#include "app/FormSupport.h"

#include "ui/AppMsgDialogs.h"
#include "ui/ModalSeams.h"
#include "ui/ShellTools.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QTreeView>
#include <QMessageBox>
#include <QVariant>
#include <QWidget>

namespace appforms {

QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> p_Buttons)
{
    auto *row = new QHBoxLayout;
    // The stretch goes in before the buttons, so they sit at the right edge.
    row->addStretch();
    for (QWidget *button : p_Buttons)
        row->addWidget(button);
    return row;
}

int ColumnContentWidth(const QTreeView *p_List, int p_nColumn)
{
    // Public on the item view, protected on the tree view.
    const QAbstractItemView *view = p_List;
    return view->sizeHintForColumn(p_nColumn);
}

void WidenColumnToContents(QTreeView *p_List, int p_nColumn, int p_nMinimum)
{
    // Never narrower than p_nMinimum: a minimum of 80 with content 50 wide gives 80.
    p_List->header()->resizeSection(p_nColumn, std::max(p_nMinimum, ColumnContentWidth(p_List, p_nColumn)));
}

int RunModal(QDialog &p_Dialog)
{
    return ui::ExecModal(p_Dialog);
}

void ShowErrorText(const QString &p_strMessage)
{
    ::ShowErrorText(p_strMessage);
}

void ShowInfoText(const QString &p_strMessage)
{
    ::ShowInfoText(p_strMessage);
}

void ShowErrorInstruction(const QString &p_strInstruction, const QString &p_strMessage)
{
    ::ShowErrorInstruction(p_strInstruction, p_strMessage);
}

void ShowErrorDialog(const QString &p_strMessage)
{
    ui::ShowDefaultErrorBox(p_strMessage);
}

bool BrowseForFolder(QString &v_strPath, QWidget *p_Owner)
{
    return ::BrowseForFolder(v_strPath, p_Owner, QString(), true);
}

namespace {

constexpr char kHelpContextProperty[] = "helpContext";

QString &applicationHelpFile()
{
    // Empty until SetApplicationHelpFile runs; an empty name makes ShowContextHelp fall back to
    // the executable's name.
    static QString file;
    return file;
}

} // namespace

void SetHelpContext(QWidget *p_Window, int p_nContext)
{
    p_Window->setProperty(kHelpContextProperty, p_nContext);
}

int HelpContext(const QWidget *p_Window)
{
    // An absent property converts to 0.
    return p_Window->property(kHelpContextProperty).toInt();
}

int HelpContextOf(const QWidget *p_Widget)
{
    // Each step moves to the parent widget's window, so a dialog takes its owner's context; the
    // first window with the property wins, even when it holds 0.
    for (const QWidget *w = p_Widget ? p_Widget->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr) {
        const QVariant context = w->property(kHelpContextProperty);
        if (context.isValid())
            return context.toInt();
    }
    return 0;
}

void SetApplicationHelpFile(const QString &p_strFileName)
{
    applicationHelpFile() = p_strFileName;
}

QString ApplicationHelpFile()
{
    return applicationHelpFile();
}

void ShowContextHelp(const QWidget *p_Widget)
{
    QString helpFile = ApplicationHelpFile();
    if (helpFile.isEmpty()) {
        const QFileInfo exe(QCoreApplication::applicationFilePath());
        // For ".../app.exe" this gives ".../app.chm".
        helpFile = exe.dir().filePath(exe.completeBaseName() + QStringLiteral(".chm"));
    }
    if (!QFileInfo(helpFile).isFile()) {
        // Without a help file F1 would do nothing at all; say why.
        QWidget *owner = p_Widget ? const_cast<QWidget *>(p_Widget)->window() : nullptr;
        QMessageBox box(QMessageBox::Information, ui::ApplicationTitle(),
                        QCoreApplication::translate("appforms", "The help file \"%1\" was not found.")
                            .arg(QDir::toNativeSeparators(helpFile)),
                        QMessageBox::Ok, owner);
        box.setTextFormat(Qt::PlainText);
        ui::ExecModal(box);
        return;
    }
    ui::ShowHelp(helpFile, HelpContextOf(p_Widget));
}

void RunHandler(const std::function<void()> &p_Handler)
{
    ui::GuardHandler(p_Handler)();
}

} // namespace appforms
