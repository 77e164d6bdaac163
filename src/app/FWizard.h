#pragma once
// The program's main window: a three-page wizard (start, program
// information, sources) that creates or opens one plugin file, edits its
// program information and its tree of sources, and saves it. Also the
// pieces of the program around it: the item model that shows the sources
// tree, the visual styles, and the F1 key that opens the help file.

#include "plugin/SourceTree.h"
#include "plugin/XMLObjs.h"
#include "ui/CvForm.h"

#include <QAbstractItemModel>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeView;
class TFileImageList;

// Shows a TSourceTree (which it owns) in a tree view. Every change of the
// tree goes through the model, so the view stays in step; a bulk change
// made directly on Tree() is wrapped in BeginReset/EndReset.
class TSourceTreeModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    using TGetText = std::function<QString(const TSourceTreeNode *, int)>;
    using TGetIcon = std::function<QVariant(const TSourceTreeNode *, int)>;

    explicit TSourceTreeModel(QObject *p_Owner = nullptr);
    ~TSourceTreeModel() override;

    TSourceTree &Tree() { return f_Tree; }
    const TSourceTree &Tree() const { return f_Tree; }
    void SetOnGetText(TGetText p_Fn) { f_OnGetText = std::move(p_Fn); }
    void SetOnGetIcon(TGetIcon p_Fn) { f_OnGetIcon = std::move(p_Fn); }

    TSourceTreeNode *AddChild(TSourceTreeNode *p_Parent, TSourceTreeNodeData p_Data);
    void DeleteNode(TSourceTreeNode *p_Node);
    void Clear();
    void BeginReset();
    void EndReset();
    // Repaints one node's row.
    void NodeChanged(TSourceTreeNode *p_Node);

    QModelIndex IndexOf(const TSourceTreeNode *p_Node, int p_nColumn = 0) const;
    TSourceTreeNode *NodeOf(const QModelIndex &p_Index) const;

    QModelIndex index(int p_nRow, int p_nColumn, const QModelIndex &p_Parent = {}) const override;
    QModelIndex parent(const QModelIndex &p_Child) const override;
    int rowCount(const QModelIndex &p_Parent = {}) const override;
    int columnCount(const QModelIndex &p_Parent = {}) const override;
    QVariant data(const QModelIndex &p_Index, int p_nRole) const override;
    QVariant headerData(int p_nSection, Qt::Orientation p_Orientation, int p_nRole) const override;

private:
    TSourceTree f_Tree;
    TGetText f_OnGetText;
    TGetIcon f_OnGetIcon;
};

// Visual styles the program offers: "Windows" is Qt's Windows style,
// "Windows10" and its colour variants are Fusion with palettes of ours.
namespace wizstyles {
inline constexpr char kDefaultStyle[] = "Windows10";
QStringList StyleNames();
QString ActiveStyleName();
// Applies a style to the whole application; false for an unknown name or
// a style Qt cannot create (the active style then stays).
bool TrySetStyle(const QString &p_strName);
} // namespace wizstyles

// Touch gestures of the window: the form's gesture ids for Qt's recognisers.
namespace wizgestures {
// The id that shows the style list.
inline constexpr int kStyleListGesture = 32;
// The form's gesture id for a recogniser's gestures; 0 for none.
int GestureIdOf(Qt::GestureType p_Type);
} // namespace wizgestures

// The help file of the application and the F1 key that opens it.
namespace wizhelp {
// The executable's path with its extension replaced by ".chm" (appended
// when the name has none, as on Linux).
QString HelpFileFor(const QString &p_strExePath);
void SetApplicationHelpFile(const QString &p_strFileName);
QString ApplicationHelpFile();
// The help context of a widget: the "helpContext" property of its window,
// else of the window that owns that one; 0 when none carries one.
int HelpContextOf(const QWidget *p_Widget);
// Installs, once, an application-wide filter that opens the help file at
// the focused window's context when F1 is pressed, or says in a box that
// the file is missing. The desktop's viewers take no context id, so the
// file opens at its start.
void InstallHelpKey();
} // namespace wizhelp

class TfrmWizard : public TCvForm
{
    Q_OBJECT
public:
    enum TWizardPage { pgStart = 0, pgProgramInfo = 1, pgSources = 2 };

    explicit TfrmWizard(QWidget *AOwner = nullptr);
    ~TfrmWizard() override;

    // Event handlers.
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void FormGesture(int p_nGestureID, bool &Handled);
    void btnCreateNewPluginClick();
    void btnEditExistingPluginClick();
    void btnNextClick();
    void btnBackClick();
    void btnFinishClick();
    void btnCancelClick();
    void btnGenGUIDClick();
    void btnAddSrcClick(QObject *Sender);
    void btnAddVirtualNodeClick();
    void btnEditSrcClick();
    void btnDeleteSrcClick();
    void vstSourcesChange(TSourceTreeNode *Node);
    void vstSourcesDblClick();
    QString vstSourcesGetText(const TSourceTreeNode *Node, int Column) const;
    // Image index for a kind of image (0 normal, 1 selected, 2 and above the
    // other kinds) in a column; -1 for none.
    int vstSourcesGetImageIndex(const TSourceTreeNode *Node, int Kind, int Column) const;
    void cbxVclStylesChange();

    bool ValidatePage(int p_nPage);
    void EnterProgramInfoPage();
    void EnterSourcesPage();
    void ShowProgramInfo();
    void ResetPlugin();
    static QString NewGuidString();
    void VerifySourceName(const QString &p_strOldName, QString &v_strNewName, QString &v_strError);
    QString MakeUniqueSourceName(const QString &p_strBase) const;
    bool SourceNameExists(const QString &p_strCandidate, const QString &p_strOldName) const;
    // The warning shown after loading a file that holds things a save
    // would not write back: up to ten of them, then how many more.
    static QString NotKeptText(const TXMLCustomSrc &p_Plugin);
    // The file name Finish proposes for a plugin of that name.
    static QString ProposedFileName(const QString &p_strPluginName);

    // State, for the program and its tests.
    TXMLCustomSrc *XMLSrc() const { return f_XMLSrc.get(); }
    TSourceTreeNode *SourceRoot() const { return f_SourceRoot; }
    const QString &FileName() const { return f_strFileName; }
    bool Changed() const { return f_bChanged; }
    bool NextPressed() const { return f_bNextPressed; }
    bool Modified() const { return f_bModified; }
    TSourceTreeModel *SourcesModel() const { return f_Model; }
    TFileImageList *Images() const { return f_Images; }
    // The node selected in the tree, or nothing.
    TSourceTreeNode *SelectedNode() const;
    void SelectNode(TSourceTreeNode *p_Node);
    // The header table: captions at the page index, titles at index + 3.
    static QString HeaderText(int p_nIndex);

    // Controls.
    QFrame *shpHeader = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblCaption = nullptr;
    QFrame *bvlTop = nullptr;
    QFrame *bvlBottom = nullptr;
    QComboBox *cbxVclStyles = nullptr;
    QStackedWidget *pcWizard = nullptr;
    QWidget *tsStart = nullptr;
    QWidget *tsProgramInfo = nullptr;
    QWidget *tsSources = nullptr;
    QPushButton *btnCreateNewPlugin = nullptr;
    QPushButton *btnEditExistingPlugin = nullptr;
    QGroupBox *gbProgram = nullptr;
    QGroupBox *gbAuthor = nullptr;
    QLineEdit *edProgName = nullptr;
    QLineEdit *edProgGUID = nullptr;
    QPushButton *btnGenGUID = nullptr;
    QLineEdit *edAuthName = nullptr;
    QLineEdit *edAuthEmail = nullptr;
    QLineEdit *edAuthWeb = nullptr;
    QTreeView *vstSources = nullptr;
    QPushButton *btnAddSrc = nullptr;
    QPushButton *btnAddReg = nullptr;
    QPushButton *btnAddVirtualNode = nullptr;
    QPushButton *btnEditSrc = nullptr;
    QPushButton *btnDeleteSrc = nullptr;
    QPushButton *btnBack = nullptr;
    QPushButton *btnNext = nullptr;
    QPushButton *btnFinish = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void showEvent(QShowEvent *p_Event) override;
    void keyPressEvent(QKeyEvent *p_Event) override;
    void closeEvent(QCloseEvent *p_Event) override;
    bool event(QEvent *p_Event) override;

private:
    // A question with Yes and No in the words and look of the Cancel
    // question; true for Yes.
    bool Confirm(const QString &p_strQuestion);
    // The Cancel question; true for Yes.
    bool ConfirmClose();
    // True when there are no unsaved edits, or the user agrees to lose
    // them (they then no longer count as unsaved).
    bool ConfirmDiscard();
    void CreateControls();
    QWidget *CreateStartPage();
    QWidget *CreateProgramInfoPage();
    QWidget *CreateSourcesPage();
    void SetHeaderLabels(int p_nPage);
    void SetHelpContext(int p_nContext);
    void ShowWarning(const QString &p_strText);
    // The parent for a new source: the selected node or the root; nothing
    // (after the warning) when it cannot hold sources.
    TSourceTreeNode *ContainerForNewSource();
    void CloseWizard();
    // Appends a source to the model and its node below p_Parent.
    void AppendSource(TSourceTreeNode *p_Parent, std::unique_ptr<TXMLSource> p_Source);
    // The name check handed to the source and name dialogs.
    std::function<void(const QString &, QString &, QString &)> NameCheck();
    void Connect(QPushButton *p_Button, void (TfrmWizard::*p_Handler)());

    std::unique_ptr<TXMLCustomSrc> f_XMLSrc;
    TSourceTreeNode *f_SourceRoot = nullptr;
    bool f_bChanged = false;
    bool f_bNextPressed = false;
    QString f_strFileName;
    // Set while the file named by f_strFileName failed to load or to save:
    // Finish then asks where to save, instead of overwriting that file with
    // what little was read from it or trying a name that failed already.
    bool f_bAskFileName = false;
    // Edits not saved yet: typed program information, a new GUID, sources
    // added, edited or removed since the plugin was created, loaded or
    // saved.
    bool f_bModified = false;
    // Set while the program itself closes the window (after saving, or Yes
    // to the Cancel question).
    bool f_bClosing = false;
    // Indexes into the model's sources of those whose nodes were removed.
    QSet<int32_t> f_RemovedSources;
    TSourceTreeModel *f_Model = nullptr;
    TFileImageList *f_Images = nullptr;
};
