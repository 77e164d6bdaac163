#pragma once
// The filter dialog: one include or exclude mask of a folder source.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class TfrmSrcFilter : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmSrcFilter(QWidget *AOwner = nullptr);

    // OK: refuses a mask that is blank once trimmed; the caller reads the
    // mask exactly as typed.
    void Button2Click();

    QLineEdit *edName = nullptr;
    QCheckBox *cbIsFullPath = nullptr;
    QRadioButton *rbAddAsInclude = nullptr;
    QRadioButton *rbAddAsExclude = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
};
