#pragma once
// The variable dialog: edits one row of the source dialog's variable list
// in place.

#include <QDialog>
#include <QString>
#include <QStringList>

#include <cstdint>

class QComboBox;
class QLineEdit;
class QPushButton;

// One row of the variable list. Types 0 to 2 are the plugin's own
// variables (file or folder path, registry value, custom value); 3 marks a
// row taken from the process environment.
struct TVarTreeNodeData
{
    QString strName;
    QString strValue;
    uint8_t nType = 0;
};

class TfrmVariables : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmVariables(QWidget *AOwner = nullptr);

    TVarTreeNodeData *Data() const { return f_Data; }
    void SetData(TVarTreeNodeData *p_Data) { f_Data = p_Data; }
    // Names of the plugin's other variables: OK refuses them, ignoring
    // case, as placeholders are matched.
    const QStringList &TakenNames() const { return f_TakenNames; }
    void SetTakenNames(const QStringList &p_Names) { f_TakenNames = p_Names; }

    void FormShow();
    void cmbTypeChange();
    void btnBrowseRegClick();
    void btnOkClick();

    QLineEdit *edName = nullptr;
    QLineEdit *edValue = nullptr;
    QComboBox *cmbType = nullptr;
    QPushButton *btnBrowseReg = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    TVarTreeNodeData *f_Data = nullptr;
    QStringList f_TakenNames;
};
