#pragma once
// The registry key browser: a tree of keys and values, loaded as the user
// opens it, that answers a key path (or a value path) with a recursive flag.

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QModelIndex;
class QPushButton;
class QTreeView;

// What one node of the tree shows.
struct TRegistryData
{
    QString Name;
    uint8_t RType = 0;
    QString Value;
    bool IsValue = false;
};

class TRegistryTreeModel;

class TfrmBrowseRegistry : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmBrowseRegistry(QWidget *AOwner = nullptr);
    ~TfrmBrowseRegistry() override;

    bool AllowKeys() const { return f_bAllowKeys; }
    void SetAllowKeys(bool p_bValue) { f_bAllowKeys = p_bValue; }
    bool ShowRecursive() const { return f_bShowRecursive; }
    void SetShowRecursive(bool p_bValue) { f_bShowRecursive = p_bValue; }
    bool Recursive() const;
    void SetRecursive(bool p_bValue) { f_bRecursive = p_bValue; }
    QString SelectedValue() const;
    // The key the browser opens at: shown in the path and, as far as the
    // registry has it, selected in the tree.
    const QString &StartPath() const { return f_strStartPath; }
    void SetStartPath(const QString &p_strPath) { f_strStartPath = p_strPath; }

    // Path of a node: its name after the names of its parents, top first.
    QString GetNodePath(const QModelIndex &p_Node) const;
    // Fills a record from the entry at an index of a key: sub-keys first,
    // then values. False when the key does not open or has no such entry.
    static bool ReadRegistryEntry(const QString &p_strKeyPath, TRegistryData &v_Rec, uint32_t p_nIndex);
    // Display text of value data.
    static QString FormatEntryValue(const QByteArray &p_Data, uint32_t p_nType);
    static QString RegValueTypeName(uint32_t p_nType);
    // True when the typed text starts the node's name, ignoring case.
    bool vstRegistryIncrementalSearch(const QModelIndex &p_Node, const QString &p_strText) const;

    void FormShow();
    void vstRegistryChange(const QModelIndex &p_Node);
    void edPathChange();

    QTreeView *vstRegistry = nullptr;
    QLineEdit *edPath = nullptr;
    QCheckBox *cbRecursive = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void FormCreate();
    // Opens the tree down to the deepest key of the path it holds and
    // selects that key.
    void GoToStartPath();

    TRegistryTreeModel *f_Model = nullptr;
    bool f_bAllowKeys = false;
    bool f_bShowRecursive = false;
    bool f_bRecursive = false;
    QString f_strStartPath;
};
