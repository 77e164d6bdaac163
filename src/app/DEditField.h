#pragma once
// The name dialog: asks for one name and lets a name check accept it or
// refuse it with a message and a suggestion.

#include "ui/CvForm.h"

#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// Name check: old name (in), proposed name (in and out), error text (in and
// out, passed empty). An empty error text accepts the name as the check left
// it; otherwise the text is shown, the returned name is offered instead and
// the dialog stays open.
using TOnValidateName = std::function<void(const QString &p_strOldName, QString &v_strNewName, QString &v_strError)>;

class TFrmEditField : public TCvForm
{
    Q_OBJECT
public:
    explicit TFrmEditField(QWidget *AOwner = nullptr);

    TOnValidateName OnVerify() const { return F_OnVerify; }
    void SetOnVerify(TOnValidateName p_OnVerify) { F_OnVerify = std::move(p_OnVerify); }
    QString CurrentName() const { return f_strOldName; }
    void SetCurrentName(const QString &p_strName) { f_strOldName = p_strName; }

    void btnOkClick();
    void edUserInputChange();

    QLabel *lblExplanation = nullptr;
    QLineEdit *edUserInput = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

private:
    void FormCreate();

    TOnValidateName F_OnVerify;
    QString f_strOldName;
};
