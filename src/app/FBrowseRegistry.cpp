/*
 * Loads the registry lazily into a tree model with three columns (name, type, value) and shows it
 * in a dialog that turns the node the user picks into a path joined with backslashes. The model
 * keeps one Node per row. A node gets its name and kind from ReadRegistryEntry only when it is
 * first asked for them. Its child slots are created empty, from the key's sub-key and value
 * counts, the first time the view fetches them. The selection handlers copy the picked node's path
 * into edPath, whose text enables OK and is what SelectedValue returns. When the dialog is shown,
 * GoToStartPath opens the tree along the caller's start path.
 */
#include "app/FBrowseRegistry.h"

#include "app/FormSupport.h"
#include "ui/CvForm.h"
#include "app/RegistryTools.h"
#include "common/CvRegistry.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace {

// Number of root-key slots under the invisible root. Each slot's name comes from
// RootKeyNameByIndex, called with the slot's row number.
constexpr int kTopLevelKeys = 5;

// data() compares only against ImageValue, so every other row gets the folder icon.
enum : int { ImageKey = 0, ImageValue = 2 };

} // namespace

// The tree behind the browser. A node's record is read the first time it is
// shown and its children are counted the first time it is opened, so that
// opening a large key costs one enumeration of that key alone.
class TRegistryTreeModel : public QAbstractItemModel
{
public:
    // One row of the tree. Row is both the model row and the entry index passed to
    // ReadRegistryEntry. Sub-keys therefore come first and values after them, in the order the key
    // enumerates them.
    struct Node
    {
        // Filled on first use by InitNode, or by the constructor and InitNode for the root keys.
        // Until then it holds the defaults.
        TRegistryData Rec;
        Node *Parent = nullptr;
        int Row = 0;
        // Set before the read. A read that fails leaves the record at its defaults (empty name,
        // IsValue false) and is never tried again.
        bool Initialised = false;
        // Set as soon as fetchMore runs, even when the key fails to open. From then on, an empty
        // Children means the node has nothing to show and gets no expander.
        bool ChildrenLoaded = false;
        // unique_ptr keeps each Node at a fixed address while the vector grows, because model
        // indexes store these addresses as their internal pointers.
        std::vector<std::unique_ptr<Node>> Children;
    };

    explicit TRegistryTreeModel(QObject *p_Parent)
        : QAbstractItemModel(p_Parent)
    {
        // The invisible root counts as read and fetched, so views never try to fetch it. Its five
        // children are created here, at once.
        f_Root.Initialised = true;
        f_Root.ChildrenLoaded = true;
        for (int i = 0; i < kTopLevelKeys; ++i)
            AddChild(f_Root, i);
    }

    Node *NodeOf(const QModelIndex &p_Index) const
    {
        // An invalid index stands for the root, so every call about the top level reaches f_Root.
        return p_Index.isValid() ? static_cast<Node *>(p_Index.internalPointer()) : const_cast<Node *>(&f_Root);
    }

    // Walks up to the root and reads each ancestor's record on the way, so a path can be built
    // even for a node whose parents were never shown. A node under key K of root R gives
    // "R\K\name".
    QString PathOf(const Node *p_Node) const
    {
        QStringList parts;
        for (const Node *n = p_Node; n && n != &f_Root; n = n->Parent) {
            InitNode(const_cast<Node *>(n));
            parts.prepend(n->Rec.Name);
        }
        return parts.join(QLatin1Char('\\'));
    }

    const TRegistryData &Record(const QModelIndex &p_Index) const
    {
        // An invalid index returns the root's record, which stays empty.
        Node *node = NodeOf(p_Index);
        InitNode(node);
        return node->Rec;
    }

    QModelIndex index(int p_nRow, int p_nColumn, const QModelIndex &p_Parent) const override
    {
        Node *parent = NodeOf(p_Parent);
        // Only children that fetchMore has already created have rows, so an unfetched key yields
        // no indexes. Columns 0 to 2 are valid.
        if (p_nRow < 0 || p_nRow >= static_cast<int>(parent->Children.size()) || p_nColumn < 0
            || p_nColumn >= 3)
            return {};
        // Every column of a row points to the same Node; only the column number differs.
        return createIndex(p_nRow, p_nColumn, parent->Children[p_nRow].get());
    }

    QModelIndex parent(const QModelIndex &p_Index) const override
    {
        Node *node = NodeOf(p_Index);
        // Rows of the top level and the root itself report no parent. Any other parent is always
        // given as column 0 at the parent's own Row.
        if (!p_Index.isValid() || node->Parent == &f_Root)
            return {};
        return createIndex(node->Parent->Row, 0, node->Parent);
    }

    int rowCount(const QModelIndex &p_Parent) const override
    {
        // Only column 0 carries children.
        if (p_Parent.column() > 0)
            return 0;
        return static_cast<int>(NodeOf(p_Parent)->Children.size());
    }

    int columnCount(const QModelIndex &) const override { return 3; }

    bool hasChildren(const QModelIndex &p_Parent) const override
    {
        Node *node = NodeOf(p_Parent);
        if (node == &f_Root)
            return true;
        if (p_Parent.column() > 0)
            return false;
        // The node has to be read first to learn whether it is a value; values never expand.
        InitNode(node);
        // Every key offers to open, even one that turns out empty.
        return !node->Rec.IsValue && (!node->ChildrenLoaded || !node->Children.empty());
    }

    bool canFetchMore(const QModelIndex &p_Parent) const override
    {
        Node *node = NodeOf(p_Parent);
        InitNode(node);
        // Values and keys that were already fetched have nothing more to fetch.
        return !node->Rec.IsValue && !node->ChildrenLoaded;
    }

    void fetchMore(const QModelIndex &p_Parent) override
    {
        Node *node = NodeOf(p_Parent);
        if (node->ChildrenLoaded)
            return;
        // Set before counting, so a key that fails to open is not queried again and then shows no
        // expander.
        node->ChildrenLoaded = true;
        // Only the count is read here. Each child reads its own entry later, when a view first
        // asks for its data.
        const int count = InitChildren(node);
        if (count <= 0)
            return;
        // The rows are announced before they are added. Views, and the rowsInserted handler that
        // widens the type column, then see them through the normal insert signals.
        beginInsertRows(p_Parent, 0, count - 1);
        for (int i = 0; i < count; ++i)
            AddChild(*node, i);
        endInsertRows();
    }

    QVariant data(const QModelIndex &p_Index, int p_nRole) const override
    {
        if (!p_Index.isValid())
            return {};
        const TRegistryData &rec = Record(p_Index);
        if (p_nRole == Qt::DisplayRole) {
            switch (p_Index.column()) {
            case 0:
                // A value with an empty name is the key's default value.
                return rec.IsValue && rec.Name.isEmpty() ? QStringLiteral("(Default)") : rec.Name;
            case 1:
                return rec.IsValue ? TfrmBrowseRegistry::RegValueTypeName(rec.RType) : QString();
            case 2:
                return rec.IsValue ? rec.Value : QString();
            default:
                return {};
            }
        }
        if (p_nRole == Qt::DecorationRole && p_Index.column() == 0) {
            const int image = rec.IsValue ? ImageValue : ImageKey;
            return QApplication::style()->standardIcon(image == ImageValue ? QStyle::SP_FileIcon
                                                                             : QStyle::SP_DirIcon);
        }
        return {};
    }

    QVariant headerData(int p_nSection, Qt::Orientation p_Orientation, int p_nRole) const override
    {
        if (p_Orientation != Qt::Horizontal || p_nRole != Qt::DisplayRole)
            return {};
        static const char *const names[] = {"Name", "Type", "Value"};
        return p_nSection >= 0 && p_nSection < 3 ? QString::fromLatin1(names[p_nSection]) : QVariant();
    }

private:
    // Creates an unread slot whose Row equals its position. This holds because rows are only ever
    // appended in order, starting at 0.
    static void AddChild(Node &p_Parent, int p_nRow)
    {
        auto child = std::make_unique<Node>();
        child->Parent = &p_Parent;
        child->Row = p_nRow;
        p_Parent.Children.push_back(std::move(child));
    }

    void InitNode(Node *p_Node) const
    {
        if (p_Node->Initialised)
            return;
        p_Node->Initialised = true;
        // Top-level nodes are the fixed root keys. They are named after their row and never read
        // from the registry.
        if (p_Node->Parent == &f_Root) {
            p_Node->Rec.Name = RootKeyNameByIndex(p_Node->Row);
            p_Node->Rec.IsValue = false;
            return;
        }
        // Any other node is entry number Row of its parent key. If the read fails, the record
        // keeps an empty name and IsValue false.
        TfrmBrowseRegistry::ReadRegistryEntry(PathOf(p_Node->Parent), p_Node->Rec,
                                              static_cast<uint32_t>(p_Node->Row));
    }

    // Returns the number of sub-keys plus values, or 0 when the key cannot be opened or queried. A
    // key with 3 sub-keys and 2 values gives 5: rows 0 to 2 are keys and rows 3 and 4 are values.
    int InitChildren(Node *p_Node) const
    {
        regtools::TRegKeyReader key;
        if (!key.OpenPath(PathOf(p_Node), regtools::kKeyRead64))
            return 0;
        regtools::TKeyInfo info;
        if (!key.QueryInfo(info))
            return 0;
        return static_cast<int>(info.nSubKeys + info.nValues);
    }

    Node f_Root;
};

namespace {

// Incremental search over the rows the tree shows, with the name test of
// the dialog instead of the display text ("(Default)" is not a name).
class TRegistryTreeView : public QTreeView
{
public:
    TRegistryTreeView(TfrmBrowseRegistry *p_Form, QWidget *p_Parent)
        : QTreeView(p_Parent), f_Form(p_Form)
    {
    }

    // Keystrokes that come within the platform's keyboard input interval extend the search text; a
    // longer pause starts a new search. A new search begins at the row below the current one,
    // while a continued search includes the current row, so typing more letters can keep the
    // current match.
    void keyboardSearch(const QString &p_strSearch) override
    {
        if (p_strSearch.isEmpty())
            return;
        // An invalid timer means no search has run yet, which starts a new one.
        const bool restart = !f_Typed.isValid() || f_Typed.elapsed() > QApplication::keyboardInputInterval();
        f_Typed.start();
        f_strTyped = restart ? p_strSearch : f_strTyped + p_strSearch;
        QModelIndex start = currentIndex().isValid() ? currentIndex().siblingAtColumn(0) : QModelIndex();
        if (restart && start.isValid())
            start = indexBelow(start);
        if (!start.isValid())
            start = model()->index(0, 0);
        // The second pass starts again from the first row, so rows above the starting point are
        // checked too. Rows are walked with indexBelow, so only rows that are visible are
        // searched.
        for (int pass = 0; pass < 2; ++pass) {
            for (QModelIndex i = start; i.isValid(); i = indexBelow(i)) {
                if (f_Form->vstRegistryIncrementalSearch(i, f_strTyped)) {
                    setCurrentIndex(i);
                    return;
                }
            }
            start = model()->index(0, 0);
        }
    }

private:
    TfrmBrowseRegistry *f_Form;
    QElapsedTimer f_Typed;
    QString f_strTyped;
};

} // namespace

// Builds the widgets; FormCreate then attaches the model and the selection handlers. The recursive
// box stays hidden until FormShow applies f_bShowRecursive.
TfrmBrowseRegistry::TfrmBrowseRegistry(QWidget *AOwner)
    : QDialog(AOwner)
{
    setWindowTitle(tr("Browse Registry"));

    vstRegistry = new TRegistryTreeView(this, this);
    vstRegistry->setObjectName(QStringLiteral("vstRegistry"));
    vstRegistry->setUniformRowHeights(true);
    auto *lblPath = new QLabel(tr("Path:"), this);
    edPath = new QLineEdit(this);
    lblPath->setBuddy(edPath);
    cbRecursive = new QCheckBox(tr("Recursive"), this);
    cbRecursive->setVisible(false);
    btnOk = new QPushButton(tr("OK"), this);
    btnOk->setDefault(true);
    // Enabled by edPathChange once the path edit holds any text.
    btnOk->setEnabled(false);
    btnCancel = new QPushButton(tr("Cancel"), this);

    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(lblPath);
    pathRow->addWidget(edPath, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cbRecursive);
    buttons->addStretch();
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(vstRegistry, 1);
    layout->addLayout(pathRow);
    layout->addLayout(buttons);
    resize(560, 420);
    TCvForm::FollowLayoutRules(this);

    FormCreate();

    connect(edPath, &QLineEdit::textChanged, this, [this] { edPathChange(); });
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmBrowseRegistry::~TfrmBrowseRegistry() = default;

void TfrmBrowseRegistry::FormCreate()
{
    // The model has to be set before the selection model is connected, because setModel gives the
    // view a new selection model.
    f_Model = new TRegistryTreeModel(this);
    vstRegistry->setModel(f_Model);
    vstRegistry->header()->resizeSection(0, 300);
    vstRegistry->header()->resizeSection(1, 70);
    vstRegistry->header()->resizeSection(2, 150);
    // Type names are shown whole: the type column grows to the widest one
    // the opened keys show ("REG_EXPAND_SZ" does not fit its 70 pixels).
    connect(f_Model, &QAbstractItemModel::rowsInserted, this, [this] {
        // Deferred to the event loop, so the width is measured after the insertion has finished
        // and the view has taken in the new rows.
        QTimer::singleShot(0, this, [this] {
            appforms::WidenColumnToContents(vstRegistry, 1, 70);
        });
    });
    // A node is chosen when it is current and selected. The view makes the
    // first row current when it gets the focus, without selecting it: that
    // is no choice of the user's and must not replace the path. A click
    // makes the row current first and selects it after.
    const auto chosen = [this] {
        const QModelIndex current = vstRegistry->selectionModel()->currentIndex();
        if (!current.isValid() || !vstRegistry->selectionModel()->isSelected(current))
            return;
        appforms::RunHandler([this, current] { vstRegistryChange(current); });
    };
    connect(vstRegistry->selectionModel(), &QItemSelectionModel::currentChanged, this, chosen);
    connect(vstRegistry->selectionModel(), &QItemSelectionModel::selectionChanged, this, chosen);
    // Reset here. Callers set these flags after construction and before showing the dialog, and
    // FormShow applies them.
    f_bAllowKeys = false;
    f_bShowRecursive = false;
    f_bRecursive = false;
}

void TfrmBrowseRegistry::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the dialog's own show runs FormShow. Show events sent by the window system, such as on
    // restoring the window, do not.
    if (!event->spontaneous())
        FormShow();
}

void TfrmBrowseRegistry::FormShow()
{
    // Applies the flags the caller set after construction.
    cbRecursive->setVisible(f_bShowRecursive);
    cbRecursive->setChecked(f_bRecursive);
    if (!f_strStartPath.isEmpty())
        GoToStartPath();
}

void TfrmBrowseRegistry::GoToStartPath()
{
    QModelIndex found;
    QModelIndex parent;
    // Each part of the path is matched against the key names of one level, ignoring case and
    // skipping values. The walk stops at the first part with no matching key, so for "R\A\missing"
    // the key A stays selected.
    for (const QString &name : f_strStartPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        // Fetches the level so that rowCount sees its entries; the root level is already fetched.
        if (f_Model->canFetchMore(parent))
            f_Model->fetchMore(parent);
        QModelIndex match;
        // Each row tried costs one registry read, until a match is found.
        for (int row = 0; row < f_Model->rowCount(parent) && !match.isValid(); ++row) {
            const QModelIndex child = f_Model->index(row, 0, parent);
            const TRegistryData &rec = f_Model->Record(child);
            if (!rec.IsValue && rec.Name.compare(name, Qt::CaseInsensitive) == 0)
                match = child;
        }
        if (!match.isValid())
            break;
        // The top level has no node to expand.
        if (parent.isValid())
            vstRegistry->expand(parent);
        found = match;
        parent = match;
    }
    if (found.isValid()) {
        vstRegistry->setCurrentIndex(found);
        vstRegistry->scrollTo(found);
    }
    // The path as the caller gave it, also where the registry lacks a key
    // or spells it in another case.
    edPath->setText(f_strStartPath);
}

bool TfrmBrowseRegistry::Recursive() const
{
    return cbRecursive->isChecked();
}

// Returns the edit's text, which a picked node put there or the user typed. It is not read from
// the tree's selection.
QString TfrmBrowseRegistry::SelectedValue() const
{
    return edPath->text();
}

QString TfrmBrowseRegistry::GetNodePath(const QModelIndex &p_Node) const
{
    // Every column of a row maps to the same node; column 0 gives one index per row.
    return f_Model->PathOf(f_Model->NodeOf(p_Node.siblingAtColumn(0)));
}

bool TfrmBrowseRegistry::ReadRegistryEntry(const QString &p_strKeyPath, TRegistryData &v_Rec, uint32_t p_nIndex)
{
    // The key is opened and queried on every call, so the index is checked against the key's
    // current counts. With 3 sub-keys and 2 values, index 4 reads value 4 − 3 = 1, and index 5
    // returns false.
    regtools::TRegKeyReader key;
    if (!key.OpenPath(p_strKeyPath, regtools::kKeyRead64))
        return false;
    regtools::TKeyInfo info;
    if (!key.QueryInfo(info))
        return false;
    if (p_nIndex < info.nSubKeys) {
        QString name;
        // The buffer length is the longest sub-key name plus one.
        if (key.EnumKey(p_nIndex, info.nMaxSubKeyLen + 1, name) != 0)
            return false;
        v_Rec.Name = name;
        v_Rec.IsValue = false;
        return true;
    }
    if (p_nIndex < info.nSubKeys + info.nValues) {
        QString name;
        regtools::TValueData value;
        if (key.EnumValue(p_nIndex - info.nSubKeys, info.nMaxValueNameLen + 1, 1024, name, value) != 0)
            return false;
        v_Rec.Name = name;
        v_Rec.IsValue = true;
        // Narrowed to one byte, the width TRegistryData uses to store the type.
        v_Rec.RType = static_cast<uint8_t>(value.nType);
        v_Rec.Value = FormatEntryValue(value.Data, value.nType);
        return true;
    }
    return false;
}

QString TfrmBrowseRegistry::FormatEntryValue(const QByteArray &p_Data, uint32_t p_nType)
{
    // Empty data gives an empty text for every type. Types 1 and 2 are shown as UTF-16 text, 7 as
    // a list of UTF-16 strings, 4 and 11 as hex followed by signed decimal, and any other type as
    // hex bytes.
    if (p_Data.isEmpty())
        return {};
    switch (p_nType) {
    case 1:
    case 2:
        return regtools::Utf16Text(p_Data);
    case 4: {
        const auto value = static_cast<uint32_t>(regtools::ReadLittleEndian(p_Data, 4));
        // Data bytes FF FF FF FF read as 0xFFFFFFFF and show as "0xFFFFFFFF(-1)".
        return QStringLiteral("0x%1(%2)")
            .arg(QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0')))
            .arg(static_cast<int32_t>(value));
    }
    case 11: {
        const uint64_t value = regtools::ReadLittleEndian(p_Data, 8);
        return QStringLiteral("0x%1(%2)")
            .arg(QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0')))
            .arg(static_cast<qlonglong>(value));
    }
    case 7:
        return regtools::Utf16MultiText(p_Data);
    default: {
        QString text;
        text.reserve(p_Data.size() * 3);
        for (char c : p_Data)
            text += QStringLiteral("%1 ").arg(static_cast<uint8_t>(c), 2, 16, QLatin1Char('0'));
        return text;
    }
    }
}

QString TfrmBrowseRegistry::RegValueTypeName(uint32_t p_nType)
{
    return regtools::RegValueTypeName(p_nType);
}

bool TfrmBrowseRegistry::vstRegistryIncrementalSearch(const QModelIndex &p_Node, const QString &p_strText) const
{
    return f_Model->Record(p_Node.siblingAtColumn(0)).Name.startsWith(p_strText, Qt::CaseInsensitive);
}

void TfrmBrowseRegistry::vstRegistryChange(const QModelIndex &p_Node)
{
    if (!p_Node.isValid())
        return;
    // A key changes the path only when AllowKeys is set. Otherwise picking a key leaves the last
    // value path in place, and OK still returns that value.
    if (f_bAllowKeys || f_Model->Record(p_Node.siblingAtColumn(0)).IsValue)
        edPath->setText(GetNodePath(p_Node));
}

void TfrmBrowseRegistry::edPathChange()
{
    // Any non-empty text enables OK, whether or not it names an existing entry.
    btnOk->setEnabled(!edPath->text().isEmpty());
}
