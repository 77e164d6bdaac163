#include "app/FormSupport.h"

#include "ui/AppMsgDialogs.h"
#include "ui/ModalSeams.h"
#include "ui/ShellTools.h"

#include <QDialog>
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

void SetHelpContext(QWidget *p_Window, int p_nContext)
{
    p_Window->setProperty("helpContext", p_nContext);
}

void RunHandler(const std::function<void()> &p_Handler)
{
    ui::GuardHandler(p_Handler)();
}

} // namespace appforms
