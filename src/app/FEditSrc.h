#pragma once
// The source dialog: edits one folder or registry source of the plugin (its
// name, its folder path with include and exclude masks, or its registry
// keys), and the plugin's variables, with a preview of the folder path as
// the variables and the environment expand it.

#include "app/FVariables.h"
#include "plugin/XMLObjs.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TPathPreviewLabel;
class TPathEdit;

// Name check with the same contract as the name dialog's.
using TOnValidName = std::function<void(const QString &p_strOldName, QString &v_strNewName, QString &v_strError)>;

struct TFilterNodeData
{
    QString strMask;
    bool bInclude = true;
    bool bFullPath = false;
};

struct TRegPathNodeData
{
    QString strPath;
    bool bRecursive = false;
};

class TfrmEditSrc : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmEditSrc(QWidget *AOwner = nullptr);
    ~TfrmEditSrc() override;

    TXMLSource *Source() const { return f_Source; }
    void SetSource(TXMLSource *p_Source) { f_Source = p_Source; }
    TXMLVarList *Variables() const { return f_Variables; }
    void SetVariables(TXMLVarList *p_Variables) { f_Variables = p_Variables; }
    bool NewSource() const { return f_bNewSource; }
    void SetNewSource(bool p_bValue) { f_bNewSource = p_bValue; }
    bool Registries() const { return f_bRegistries; }
    void SetRegistries(bool p_bValue) { f_bRegistries = p_bValue; }
    TOnValidName OnVerifyName() const { return f_OnVerifyName; }
    void SetOnVerifyName(TOnValidName p_OnVerify) { f_OnVerifyName = std::move(p_OnVerify); }

    // The path with the variables' placeholders and the environment's
    // %NAME% references filled in.
    QString ExpandPathPreview(const QString &p_strPath) const;
    // The full text of the preview (the label may shorten it to fit).
    QString PreviewText() const;
    // Runs the key browser starting at v_strPath with v_bRecursive (an
    // empty path starts at the top); on OK both take the chosen key.
    bool BrowseForRegKey(QString &v_strPath, bool &v_bRecursive);
    void ShowFolderPage();
    void ShowRegistryPage();

    void FormShow();
    void btnOkClick();
    void edSourceNameExit();
    void edHddPathChange();
    void btnBrowseHddClick();
    void btnInsertVarClick();
    void btnAddClick();
    void btnEditVarClick();
    void btnDeleteClick();
    void vstVariblesChange();
    void vstVariblesDblClick();
    void btnAddFltClick();
    void btnEditFltClick();
    void btnDelFltClick();
    void vstFiltersChange();
    void btnAddRegKeyClick();
    void btnEditRegClick();
    void btnDelRegKeyClick();
    void vstRegPathsChange();

    QLineEdit *edSourceName = nullptr;
    QStackedWidget *pcPages = nullptr;
    QWidget *tsFolder = nullptr;
    QWidget *tsRegistry = nullptr;
    QLineEdit *edHddPath = nullptr;
    QPushButton *btnBrowseHdd = nullptr;
    QLabel *lblPreview = nullptr;
    QTreeWidget *vstVaribles = nullptr;
    QPushButton *btnInsertVar = nullptr;
    QPushButton *btnAdd = nullptr;
    QPushButton *btnEditVar = nullptr;
    QPushButton *btnDelete = nullptr;
    QTreeWidget *vstFilters = nullptr;
    QPushButton *btnAddFlt = nullptr;
    QPushButton *btnEditFlt = nullptr;
    QPushButton *btnDelFlt = nullptr;
    QTreeWidget *vstRegPaths = nullptr;
    QPushButton *btnAddRegKey = nullptr;
    QPushButton *btnEditReg = nullptr;
    QPushButton *btnDelRegKey = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

    // Records of the list rows, for callers that inspect the lists.
    static TVarTreeNodeData *VarData(QTreeWidgetItem *p_Row);
    static TFilterNodeData *FilterData(QTreeWidgetItem *p_Row);
    static TRegPathNodeData *RegPathData(QTreeWidgetItem *p_Row);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *p_Watched, QEvent *p_Event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    // The name edit holds "registries", in any case.
    bool IsReservedSourceName() const;
    // Names of the plugin's variables in the list, but that of one row.
    QStringList VariableNamesBut(const QTreeWidgetItem *p_Row) const;
    QWidget *CreateFolderPage();
    QWidget *CreateRegistryPage();
    QTreeWidgetItem *AddVarRow(const TVarTreeNodeData &p_Rec, int p_nIndex = -1);
    QTreeWidgetItem *AddFilterRow(const TFilterNodeData &p_Rec);
    QTreeWidgetItem *AddRegPathRow(const TRegPathNodeData &p_Rec);

    TXMLSource *f_Source = nullptr;
    TXMLVarList *f_Variables = nullptr;
    bool f_bNewSource = true;
    bool f_bRegistries = false;
    TOnValidName f_OnVerifyName;
    TPathPreviewLabel *f_Preview = nullptr;
};
