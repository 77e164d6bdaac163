/*
 * Builds the dialog that edits one mask of a folder source, with a full-path check box and include
 * or exclude radio buttons. The constructor lays out the widgets and routes OK through
 * Button2Click, which checks the mask before accepting, while Cancel rejects at once. Callers read
 * the public fields after the dialog closes.
 */
#include "app/FSrcFilters.h"

#include "app/FormSupport.h"
#include "ui/CvForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfrmSrcFilter::TfrmSrcFilter(QWidget *AOwner)
    : QDialog(AOwner)
{
    setWindowTitle(tr("Filter"));
    // White panels: the palette's page colour.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);

    auto *lblMask = new QLabel(tr("Mask"), this);
    edName = new QLineEdit(this);
    edName->setPlaceholderText(QStringLiteral("*.txt OR */TEMP/*"));
    lblMask->setBuddy(edName);
    cbIsFullPath = new QCheckBox(tr("Filter applies to full path"), this);
    auto *lblType = new QLabel(tr("Filter type"), this);
    rbAddAsInclude = new QRadioButton(tr("Include filter"), this);
    // Include starts checked, so a new filter defaults to include; the two radio buttons share
    // this parent, so checking one clears the other.
    rbAddAsInclude->setChecked(true);
    rbAddAsExclude = new QRadioButton(tr("Exclude filter"), this);
    btnOk = new QPushButton(tr("OK"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);

    auto *grid = new QGridLayout;
    grid->addWidget(lblMask, 0, 0);
    grid->addWidget(edName, 0, 1, 1, 2);
    grid->addWidget(cbIsFullPath, 1, 1, 1, 2);
    grid->addWidget(lblType, 2, 0);
    grid->addWidget(rbAddAsInclude, 2, 1);
    grid->addWidget(rbAddAsExclude, 2, 2);
    auto *buttons = appforms::ButtonRow({btnOk, btnCancel});
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(436, 168);
    TCvForm::FollowLayoutRules(this);

    // OK goes through Button2Click rather than accept, so a blank mask keeps the dialog open.
    connect(btnOk, &QPushButton::clicked, this, [this] { appforms::RunHandler([this] { Button2Click(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmSrcFilter::Button2Click()
{
    // A mask of only spaces counts as blank; focus returns to the mask so the user can correct it
    // straight after the error.
    if (edName->text().trimmed().isEmpty()) {
        edName->setFocus();
        appforms::ShowErrorText(tr("Please enter a filter"));
        return;
    }
    accept();
}
