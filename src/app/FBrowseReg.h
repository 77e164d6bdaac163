#pragma once
// The registry value browser: a key tree beside the values of the chosen
// key; answers the path of one value (root name, key path and value name
// joined by backslashes).

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <cstdint>

class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmRegBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmRegBrowser(QWidget *AOwner = nullptr);

    // The chosen value's path; for the key's default value, the key path
    // with a trailing backslash.
    QString GetSelectedValue() const;
    QString SelectedValue() const { return GetSelectedValue(); }
    bool AllowKeys() const { return f_bAllowKeys; }
    void SetAllowKeys(bool p_bValue) { f_bAllowKeys = p_bValue; }
    bool AllowMultipleSel() const { return f_bAllowMultipleSel; }
    void SetAllowMultipleSel(bool p_bValue) { f_bAllowMultipleSel = p_bValue; }

    QString NodeKeyPath(const QTreeWidgetItem *p_Node) const;
    void LoadSubKeys(const QString &p_strPath, QTreeWidgetItem *p_Node);
    void LoadValues(const QString &p_strPath);
    // Type name for the row's type column (empty when the row gets none)
    // and the data text of a value.
    static QString FormatRegistryValue(uint32_t p_nType, const QByteArray &p_Data, QString &v_strTypeName);
    // Selects and opens the key a typed path names.
    void GoToPath(const QString &p_strText);

    void FormShow();
    void tvRegistryExpanding(QTreeWidgetItem *p_Node);
    void tvRegistryChange(QTreeWidgetItem *p_Node);
    void lvRegistryChange(QTreeWidgetItem *p_Row);
    void edRegPathKeyPress();

    QTreeWidget *tvRegistry = nullptr;
    QTreeWidget *lvRegistry = nullptr;
    QLineEdit *edRegPath = nullptr;
    QLineEdit *edValName = nullptr;
    QLineEdit *edValData = nullptr;
    QPushButton *btnSelect = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *p_Watched, QEvent *p_Event) override;

private:
    void FormCreate();
    void UpdateOkButton(bool p_bKeyBelowTop);
    void LoadChildrenIfNeeded(QTreeWidgetItem *p_Node, const QString &p_strPath);

    QSplitter *f_Splitter = nullptr;
    QString f_strSelectedValue;
    QString f_strCurrPath;
    bool f_bAllowKeys = false;
    bool f_bAllowMultipleSel = false;
};
