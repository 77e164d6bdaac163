#pragma once
// The folder picker and the folder check behind the Browse buttons.
//
// The picker is a dialog of ours over the drive table: each drive is a root,
// folders are listed synchronously as they are expanded (Qt's file-system
// model fills itself in the background, which a modal pick and a test
// cannot wait for), and an edit box takes a typed path.

#include <QAbstractItemModel>
#include <QDialog>
#include <memory>
#include <vector>

class QDialogButtonBox;
class QLineEdit;
class QTreeView;

// Folders (and optionally files) of the drives, paths in Windows form.
class TDriveFolderModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    explicit TDriveFolderModel(bool p_bIncludeFiles, QObject *p_parent = nullptr);
    ~TDriveFolderModel() override;

    QModelIndex index(int p_nRow, int p_nColumn, const QModelIndex &p_parent = {}) const override;
    QModelIndex parent(const QModelIndex &p_index) const override;
    int rowCount(const QModelIndex &p_parent = {}) const override;
    int columnCount(const QModelIndex &p_parent = {}) const override;
    bool hasChildren(const QModelIndex &p_parent = {}) const override;
    QVariant data(const QModelIndex &p_index, int p_nRole = Qt::DisplayRole) const override;

    QString PathOf(const QModelIndex &p_index) const;
    bool IsFolder(const QModelIndex &p_index) const;
    // The item of a path, listing the folders on its way; invalid when the
    // path leads to no item.
    QModelIndex IndexOf(const QString &p_strPath) const;

private:
    struct TNode;
    TNode *NodeOf(const QModelIndex &p_index) const;
    void Fetch(TNode *p_node) const;

    bool f_bIncludeFiles;
    std::unique_ptr<TNode> f_root;
};

class TFolderPickerDialog : public QDialog
{
    Q_OBJECT
public:
    TFolderPickerDialog(QWidget *p_owner, const QString &p_strTitle, bool p_bIncludeFiles);

    void SelectPath(const QString &p_strPath);
    // The path the dialog answers with: a typed path when it names an
    // existing item, else the selected item's path.
    QString ChosenPath() const;
    // The path a name typed into the edit box stands for (relative names
    // below the selected folder), whether it exists or not; empty when
    // nothing was typed.
    QString TypedPath() const;
    QString SelectedPath() const;
    QTreeView *Tree() const { return f_tree; }
    QLineEdit *Edit() const { return f_edit; }
    bool OkEnabled() const;

private:
    void SelectionChanged();

    bool f_bIncludeFiles;
    TDriveFolderModel *f_model;
    QTreeView *f_tree;
    QLineEdit *f_edit;
    QDialogButtonBox *f_buttons;
};

// Asks for a folder (or, with p_bIncludeFiles, a file) starting at the first
// 260 characters of v_strPath; on confirmation v_strPath is the chosen path
// and the answer true. Failures answer false and leave the path alone.
bool BrowseForFolder(QString &v_strPath, QWidget *p_owner, const QString &p_strTitle,
                     bool p_bIncludeFiles = false, bool p_bUnused = false);

// True when the path is an existing folder at the end, offering to create
// it when missing. p_strRole names the folder's role in the messages.
bool CheckOrCreateFolder(const QString &p_strPath, const QString &p_strRole);
