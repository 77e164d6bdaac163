/*
 * Builds a dialog with a label, an edit box and an OK/Cancel row, and on OK passes the remembered
 * old name and the typed name to the verify callback. The callback may rewrite the name, and the
 * box shows the rewritten name before the error text is tested, so a refused name is replaced by
 * the suggestion while the dialog stays open. Without a callback OK accepts at once, and Cancel
 * rejects.
 */
#include "app/DEditField.h"

#include "app/FormSupport.h"
#include "ui/LangTools.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TFrmEditField::TFrmEditField(QWidget *AOwner)
    : TCvForm(AOwner)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

    lblExplanation = new QLabel(this);
    lblExplanation->setTextFormat(Qt::PlainText);
    edUserInput = new QLineEdit(this);
    edUserInput->setObjectName(QStringLiteral("edUserInput"));
    lblExplanation->setBuddy(edUserInput);
    btnOk = new QPushButton(tr("&OK"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("&Cancel"), this);

    auto *buttons = appforms::ButtonRow({btnOk, btnCancel});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    layout->addWidget(lblExplanation);
    layout->addWidget(edUserInput);
    layout->addLayout(buttons);
    setFixedSize(265, 86);

    connect(btnOk, &QPushButton::clicked, this, [this] { appforms::RunHandler([this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edUserInput, &QLineEdit::textChanged, this, [this] { edUserInputChange(); });
    // FormCreate empties the edit box and the old name, so a current name set before this point
    // would be lost; SetCurrentName only counts after construction.
    FormCreate();
    AfterConstruction();
}

void TFrmEditField::FormCreate()
{
    SetFormSystemFont(this);
    edUserInput->clear();
    f_strOldName.clear();
}

void TFrmEditField::btnOkClick()
{
    // With no check installed, whatever was typed is accepted unchanged.
    if (!F_OnVerify) {
        accept();
        return;
    }
    QString name = edUserInput->text();
    QString error;
    F_OnVerify(f_strOldName, name, error);
    // This is written back even when the name is accepted, so the box ends up holding the name as
    // the check left it.
    edUserInput->setText(name);
    if (!error.isEmpty()) {
        appforms::ShowInfoText(error);
        edUserInput->setFocus();
        return;
    }
    accept();
}

void TFrmEditField::edUserInputChange()
{
    // Nothing to do while typing; the name is checked on OK.
}
