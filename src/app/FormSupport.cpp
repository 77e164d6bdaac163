#include "app/FormSupport.h"

#include "ui/AppMsgDialogs.h"
#include "ui/ModalSeams.h"
#include "ui/ShellTools.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QVariant>
#include <QWidget>

namespace appforms {

QHBoxLayout *ButtonRow(std::initializer_list<QWidget *> p_Buttons)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (QWidget *button : p_Buttons)
        row->addWidget(button);
    return row;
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

} // namespace

void SetHelpContext(QWidget *p_Window, int p_nContext)
{
    p_Window->setProperty(kHelpContextProperty, p_nContext);
}

int HelpContext(const QWidget *p_Window)
{
    return p_Window->property(kHelpContextProperty).toInt();
}

void ShowContextHelp(const QWidget *p_Window)
{
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString helpFile = exe.dir().filePath(exe.completeBaseName() + QStringLiteral(".chm"));
    ui::ShowHelp(helpFile, HelpContext(p_Window));
}

void RunHandler(const std::function<void()> &p_Handler)
{
    ui::GuardHandler(p_Handler)();
}

} // namespace appforms
