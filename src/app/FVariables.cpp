#include "app/FVariables.h"

#include "app/FBrowseReg.h"
#include "app/FormSupport.h"
#include "ui/CvForm.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

enum : int { TypeFileOrFolder = 0, TypeRegistry = 1, TypeCustom = 2 };

} // namespace

TfrmVariables::TfrmVariables(QWidget *AOwner)
    : QDialog(AOwner)
{
    setWindowTitle(tr("Variables"));

    // The white band is the palette's page colour, so a dark palette keeps
    // its light text readable on it.
    auto *header = new QFrame(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Base);
    auto *lblTitle = new QLabel(tr("Variables"), header);
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);
    auto *lblCaption = new QLabel(tr("Variables used to define sources"), header);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->addWidget(lblTitle);
    headerLayout->addWidget(lblCaption);

    edName = new QLineEdit(this);
    edValue = new QLineEdit(this);
    cmbType = new QComboBox(this);
    cmbType->addItems({tr("File or folder path"), tr("Registry value"), tr("Custom value")});
    btnBrowseReg = new QPushButton(tr("Browse..."), this);
    btnOk = new QPushButton(tr("Ok"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("Variable Name"), this), 0, 0);
    grid->addWidget(edName, 0, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Variable Type"), this), 1, 0);
    grid->addWidget(cmbType, 1, 1, 1, 2);
    grid->addWidget(new QLabel(tr("Variable Value"), this), 2, 0);
    grid->addWidget(edValue, 2, 1);
    grid->addWidget(btnBrowseReg, 2, 2);
    auto *buttons = appforms::ButtonRow({btnOk, btnCancel});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(header);
    auto *body = new QVBoxLayout;
    body->setContentsMargins(8, 0, 8, 0);
    body->addLayout(grid);
    body->addStretch();
    body->addLayout(buttons);
    layout->addLayout(body);
    resize(420, 200);
    TCvForm::FollowLayoutRules(this);

    // activated fires only on the user's choice, not when FormShow selects
    // the record's type.
    connect(cmbType, &QComboBox::activated, this, [this] { appforms::RunHandler([this] { cmbTypeChange(); }); });
    connect(btnBrowseReg, &QPushButton::clicked, this, [this] { appforms::RunHandler([this] { btnBrowseRegClick(); }); });
    connect(btnOk, &QPushButton::clicked, this, [this] { appforms::RunHandler([this] { btnOkClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmVariables::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmVariables::FormShow()
{
    if (!f_Data)
        return;
    edName->setText(f_Data->strName);
    edValue->setText(f_Data->strValue);
    // An environment row (type 3) has no entry here: nothing is selected.
    cmbType->setCurrentIndex(f_Data->nType < cmbType->count() ? f_Data->nType : -1);
}

void TfrmVariables::cmbTypeChange()
{
    btnBrowseReg->setEnabled(cmbType->currentIndex() != TypeCustom);
}

void TfrmVariables::btnBrowseRegClick()
{
    switch (cmbType->currentIndex()) {
    case TypeFileOrFolder: {
        QString path;
        if (appforms::BrowseForFolder(path, this))
            edValue->setText(path);
        // Enter now goes to OK, not to Browse... again.
        edValue->setFocus();
        break;
    }
    case TypeRegistry: {
        TfrmRegBrowser browser(this);
        browser.SetAllowKeys(false);
        browser.SetAllowMultipleSel(false);
        if (appforms::RunModal(browser) == QDialog::Accepted)
            edValue->setText(browser.GetSelectedValue());
        edValue->setFocus();
        break;
    }
    default:
        break;
    }
}

void TfrmVariables::btnOkClick()
{
    // A placeholder is the name between two "#": an empty name cannot be
    // used, and of two equal names only the first would ever be.
    const QString name = edName->text();
    QString error;
    if (name.trimmed().isEmpty())
        error = tr("Please enter a variable name");
    else if (f_TakenNames.contains(name, Qt::CaseInsensitive))
        error = tr("A variable with this name exists");
    if (!error.isEmpty()) {
        edName->setFocus();
        appforms::ShowErrorText(error);
        return;
    }
    if (f_Data) {
        f_Data->strName = edName->text();
        f_Data->strValue = edValue->text();
        // With no entry chosen (an environment row) the row keeps its type;
        // storing the "no selection" index would make it a variable of an
        // unknown type.
        const int index = cmbType->currentIndex();
        if (index >= 0)
            f_Data->nType = static_cast<uint8_t>(index);
    }
    accept();
}
