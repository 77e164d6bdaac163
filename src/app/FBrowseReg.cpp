/*
 * Browses the registry as a tree of keys beside a list of the current key's values, and collects
 * the path the user picks in f_strSelectedValue. One top node holds the root keys. A node's
 * sub-keys are loaded only when it is expanded or walked through by a typed path, and a flag on
 * the node shows the expand arrow before that. Making a key current lists its values and fills the
 * path field. Choosing a readable value row builds the selection from the key path and the row's
 * stored name, and that selection drives the OK button. Enter in the path field walks the tree to
 * the typed key.
 */
#include "app/FBrowseReg.h"

#include "app/FormSupport.h"
#include "ui/CvForm.h"
#include "app/RegistryTools.h"
#include "common/CvRegistry.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Only the first five root keys get a tree node, while a typed path may start with any of seven
// names; a root with no node fails the child lookup in GoToPath and reports the key as not found.
constexpr int kTopLevelKeys = 5;
constexpr int kRootKeyNames = 7;
// Marks a key node whose sub-keys exist but are not loaded yet.
constexpr int kHasChildrenRole = Qt::UserRole + 1;
// Marks a value row that has both its type and its data column.
constexpr int kHasTypeAndDataRole = Qt::UserRole + 2;

// Serves both as the shown data of an unreadable value and as the marker LoadValues tests to make
// a row unselectable; unlisted value types get it too.
const QString kValueNotRead = QStringLiteral("ERROR - VALUE NOT READ");

// Shows the busy cursor while it lives, so that an exception still
// restores the normal one.
class TBusyCursor
{
public:
    explicit TBusyCursor(bool p_bActive) : f_bActive(p_bActive)
    {
        if (f_bActive)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~TBusyCursor()
    {
        if (f_bActive)
            QApplication::restoreOverrideCursor();
    }
    // Copying is deleted so one override cursor can never be restored twice.
    TBusyCursor(const TBusyCursor &) = delete;
    TBusyCursor &operator=(const TBusyCursor &) = delete;

private:
    bool f_bActive;
};

// Splits a registry path into its root handle and the key path below it.
bool SplitRoot(const QString &p_strPath, win::HKEY &v_hRoot, QString &v_strRest)
{
    // For "ROOT\\A\\B" the root comes from "ROOT" and the rest is "A\\B"; a path without a
    // backslash is taken whole as the root name and leaves the rest empty.
    const qsizetype slash = p_strPath.indexOf(QLatin1Char('\\'));
    v_hRoot = RootKeyFromName(slash < 0 ? p_strPath : p_strPath.left(slash));
    v_strRest = slash < 0 ? QString() : p_strPath.mid(slash + 1);
    return v_hRoot != INVALID_ROOT_KEY;
}

void MarkHasChildren(QTreeWidgetItem *p_Node, bool p_bHasChildren)
{
    p_Node->setData(0, kHasChildrenRole, p_bHasChildren);
    // With the flag set, the arrow shows while the node still has no child items, so an unloaded
    // key can be expanded; with it clear, the arrow hides while the node is childless.
    p_Node->setChildIndicatorPolicy(p_bHasChildren ? QTreeWidgetItem::ShowIndicator
                                                   : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

bool HasChildren(const QTreeWidgetItem *p_Node)
{
    return p_Node->data(0, kHasChildrenRole).toBool();
}

QString BinaryText(const QByteArray &p_Data)
{
    if (p_Data.isEmpty())
        return QStringLiteral("(zero-length binary value)");
    QStringList bytes;
    bytes.reserve(p_Data.size());
    for (char c : p_Data)
        bytes << QStringLiteral("%1").arg(static_cast<uint8_t>(c), 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(' '));
}

} // namespace

TfrmRegBrowser::TfrmRegBrowser(QWidget *AOwner)
    : QDialog(AOwner)
{
    setWindowTitle(tr("Browse registry values"));
    setMinimumSize(480, 360);

    tvRegistry = new QTreeWidget(this);
    tvRegistry->setObjectName(QStringLiteral("tvRegistry"));
    tvRegistry->setHeaderHidden(true);
    tvRegistry->setRootIsDecorated(false);
    tvRegistry->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvRegistry->setMouseTracking(true);
    lvRegistry = new QTreeWidget(this);
    lvRegistry->setObjectName(QStringLiteral("lvRegistry"));
    lvRegistry->setRootIsDecorated(false);
    lvRegistry->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvRegistry->setHeaderLabels({tr("Name"), tr("Type"), tr("Data")});
    lvRegistry->header()->setSectionsClickable(false);
    lvRegistry->header()->resizeSection(0, 100);
    lvRegistry->header()->resizeSection(1, 80);
    lvRegistry->header()->resizeSection(2, 100);

    // Deep keys scroll sideways instead of being cut.
    tvRegistry->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tvRegistry->header()->setStretchLastSection(true);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(tvRegistry);
    splitter->addWidget(lvRegistry);
    // The value list takes any extra width when the dialog is resized.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({180, 300});
    f_Splitter = splitter;

    edRegPath = new QLineEdit(this);
    edValName = new QLineEdit(this);
    // Name and data fields only display the chosen row; the data field is read-only as well.
    edValName->setEnabled(false);
    edValData = new QLineEdit(this);
    edValData->setEnabled(false);
    edValData->setReadOnly(true);
    btnSelect = new QPushButton(tr("OK"), this);
    btnSelect->setDefault(true);
    btnCancel = new QPushButton(tr("Cancel"), this);

    auto *fields = new QGridLayout;
    fields->addWidget(new QLabel(tr("Key name"), this), 0, 0);
    fields->addWidget(edRegPath, 0, 1);
    fields->addWidget(new QLabel(tr("Value name"), this), 1, 0);
    fields->addWidget(edValName, 1, 1);
    fields->addWidget(new QLabel(tr("Value data"), this), 2, 0);
    fields->addWidget(edValData, 2, 1);
    auto *buttons = appforms::ButtonRow({btnSelect, btnCancel});
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    resize(560, 420);
    TCvForm::FollowLayoutRules(this);

    // FormCreate runs before the signals are connected, so expanding the top node there loads
    // nothing and lists no values.
    FormCreate();

    // The filter catches Enter in the path field; see eventFilter.
    edRegPath->installEventFilter(this);
    connect(tvRegistry, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *node) {
        appforms::RunHandler([this, node] { tvRegistryExpanding(node); });
    });
    connect(tvRegistry, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *node) {
        appforms::RunHandler([this, node] { tvRegistryChange(node); });
    });
    connect(lvRegistry, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *row) {
        appforms::RunHandler([this, row] { lvRegistryChange(row); });
    });
    connect(btnSelect, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmRegBrowser::FormCreate()
{
    auto *top = new QTreeWidgetItem(tvRegistry, {tr("My Registry")});
    top->setIcon(0, style()->standardIcon(QStyle::SP_ComputerIcon));
    for (int i = 0; i < kTopLevelKeys; ++i) {
        auto *node = new QTreeWidgetItem(top, {RootKeyNameByIndex(i)});
        node->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        // A root node is flagged from the sub-key count of the whole root key, without loading any
        // names.
        MarkHasChildren(node, GetSubKeyCount(RootKeyByIndex(i), QString()) > 0);
    }
    top->setExpanded(true);
    // The tree makes its first row current when it first takes the focus;
    // that is not the user's choice and must not disable OK, which starts
    // enabled.
    {
        const QSignalBlocker quiet(tvRegistry);
        tvRegistry->setCurrentItem(top, 0, QItemSelectionModel::NoUpdate);
    }
    // Defaults: only values may be chosen, with single selection in the list; FormShow reads
    // f_bAllowMultipleSel, so a change made before the dialog is shown takes effect there.
    f_strSelectedValue.clear();
    f_bAllowKeys = false;
    f_bAllowMultipleSel = false;
}

void TfrmRegBrowser::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events, which come from the window system rather than a show or exec call,
    // do not rerun the sizing.
    if (!event->spontaneous())
        FormShow();
}

void TfrmRegBrowser::FormShow()
{
    // The tree is at least as wide as its root keys.
    const int treeWidth = appforms::ColumnContentWidth(tvRegistry, 0) + 2 * tvRegistry->frameWidth()
                          + tvRegistry->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QList<int> sizes = f_Splitter->sizes();
    if (sizes.size() == 2 && sizes[0] < treeWidth) {
        const int total = sizes[0] + sizes[1];
        // With sizes 180 and 300 and a tree width of 220 the split becomes 220 and 260; with a
        // tree width of 250 the list is held at 100, so the sum then exceeds the old total.
        f_Splitter->setSizes({treeWidth, std::max(total - treeWidth, 100)});
    }
    // The selection mode is set again on every show, so it follows the current flag.
    lvRegistry->setSelectionMode(f_bAllowMultipleSel ? QAbstractItemView::ExtendedSelection
                                                     : QAbstractItemView::SingleSelection);
}

bool TfrmRegBrowser::eventFilter(QObject *p_Watched, QEvent *p_Event)
{
    if (p_Watched == edRegPath && p_Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(p_Event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter goes to the path alone; it must not also press OK.
            appforms::RunHandler([this] { edRegPathKeyPress(); });
            // Returning true consumes the key press, so the default button never sees it.
            return true;
        }
    }
    return QDialog::eventFilter(p_Watched, p_Event);
}

// Walks up to, but not including, the top node: a child "K" of root node "R" gives "R\\K", and the
// top node itself gives an empty path.
QString TfrmRegBrowser::NodeKeyPath(const QTreeWidgetItem *p_Node) const
{
    QStringList parts;
    for (const QTreeWidgetItem *n = p_Node; n && n->parent(); n = n->parent())
        parts.prepend(n->text(0));
    return parts.join(QLatin1Char('\\'));
}

void TfrmRegBrowser::LoadSubKeys(const QString &p_strPath, QTreeWidgetItem *p_Node)
{
    // An empty path belongs to the top node, whose root-key children already exist.
    if (p_strPath.isEmpty())
        return;
    win::HKEY root = 0;
    QString rest;
    if (!SplitRoot(p_strPath, root, rest))
        return;
    regtools::TRegKeyReader key;
    // If the key cannot be opened, the node keeps its flag and stays empty, so the next expansion
    // tries again.
    if (!key.Open(root, rest, regtools::kKeyRead))
        return;
    const QStringList names = key.SubKeyNames();
    // The reader is closed before the per-child counts, which are asked of the root and full path
    // rather than of this reader.
    key.Close();
    // Directly under a root node the rest is empty, so a child's path is just its name.
    const QString prefix = rest.isEmpty() ? QString() : rest + QLatin1Char('\\');
    for (const QString &name : names) {
        auto *child = new QTreeWidgetItem(p_Node, {name});
        child->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        MarkHasChildren(child, GetSubKeyCount(root, prefix + name) > 0);
    }
}

void TfrmRegBrowser::LoadChildrenIfNeeded(QTreeWidgetItem *p_Node, const QString &p_strPath)
{
    // Loading happens once: only for a flagged node that has no child items yet.
    if (HasChildren(p_Node) && p_Node->childCount() == 0)
        LoadSubKeys(p_strPath, p_Node);
}

void TfrmRegBrowser::tvRegistryExpanding(QTreeWidgetItem *p_Node)
{
    if (!p_Node || !p_Node->parent())
        return;
    // The busy cursor shows only when a root node is expanded, whose parent is the top node;
    // deeper expansions run without it, and the top node itself is skipped above.
    TBusyCursor busy(!p_Node->parent()->parent());
    LoadChildrenIfNeeded(p_Node, NodeKeyPath(p_Node));
}

void TfrmRegBrowser::tvRegistryChange(QTreeWidgetItem *p_Node)
{
    if (!p_Node)
        return;
    // Only the top node has no parent; it stands for no key.
    const bool belowTop = p_Node->parent() != nullptr;
    // A value chosen under the previous key must not survive the move: OK
    // would otherwise return a value of a key the user has left.
    if (!f_bAllowKeys)
        f_strSelectedValue.clear();
    if (belowTop) {
        edValName->clear();
        edValData->clear();
        lvRegistry->clear();
        f_strCurrPath = NodeKeyPath(p_Node);
        // When keys may be chosen, the current key itself becomes the selection.
        if (f_bAllowKeys)
            f_strSelectedValue = f_strCurrPath;
        edRegPath->setText(f_strCurrPath);
        // Placing the cursor at the end keeps the tail of a long path in view.
        edRegPath->setCursorPosition(f_strCurrPath.size());
        lvRegistry->setUpdatesEnabled(false);
        // Drawing is off while the rows are filled; the catch turns it back on before rethrowing,
        // so an exception does not leave the list frozen.
        try {
            LoadValues(f_strCurrPath);
        } catch (...) {
            lvRegistry->setUpdatesEnabled(true);
            throw;
        }
        lvRegistry->setUpdatesEnabled(true);
    } else {
        lvRegistry->clear();
    }
    UpdateOkButton(belowTop);
}

void TfrmRegBrowser::UpdateOkButton(bool p_bKeyBelowTop)
{
    // With keys allowed, any key below the top enables OK, and the top node does so only if a
    // selection remains; otherwise a chosen value is required, and moving to a key has just
    // cleared it.
    if (f_bAllowKeys)
        btnSelect->setEnabled(p_bKeyBelowTop || !f_strSelectedValue.isEmpty());
    else
        btnSelect->setEnabled(!f_strSelectedValue.isEmpty());
}

void TfrmRegBrowser::LoadValues(const QString &p_strPath)
{
    win::HKEY root = 0;
    QString rest;
    if (!SplitRoot(p_strPath, root, rest))
        return;
    QStringList names;
    {
        regtools::TRegKeyReader key;
        if (!key.Open(root, rest, regtools::kKeyRead))
            return;
        names = key.ValueNames();
    }
    regtools::TRegKeyReader key;
    if (!key.Open(root, rest, regtools::kKeyQueryValue))
        return;
    // An empty name is added so the default value is always listed. The case-insensitive sort puts
    // it first, and unique drops a second empty name the key may report: {"b", "A", ""} plus ""
    // gives "", "A", "b".
    names << QString();
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const QString &a, const QString &b) {
                                return QString::compare(a, b, Qt::CaseInsensitive) == 0;
                            }),
                names.end());
    for (const QString &name : names) {
        QStringList columns{name};
        regtools::TValueData value;
        bool secondFailed = false;
        QString dataText;
        // A zero result means the value was read, and only then is a type column added; if the
        // query fails with the second-failure flag set the data shows the not-read text, otherwise
        // it stays empty.
        if (key.QueryValue(name, 4, value, &secondFailed) == 0) {
            QString typeName;
            dataText = FormatRegistryValue(value.nType, value.Data, typeName);
            columns << typeName;
        } else if (secondFailed) {
            dataText = kValueNotRead;
        }
        // The flag is set only when the read succeeded and the name, type and data columns were
        // all filled.
        const bool typed = columns.size() == 2;
        // Thanks to the sort, the first row is always the empty (default) name.
        if (lvRegistry->topLevelItemCount() == 0) {
            columns[0] = tr("(Default)");
            if (dataText.isEmpty()) {
                dataText = tr("(value not set)");
                // It says something of the data: the type column stays empty.
                if (!typed)
                    columns << QString();
            }
        }
        columns << dataText;
        auto *row = new QTreeWidgetItem(lvRegistry, columns);
        // Rows keep the plain name for the value path; the first row shows
        // "(Default)" in its place.
        row->setData(0, Qt::UserRole, name);
        // A value whose data could not be read is shown but cannot be chosen.
        row->setData(0, kHasTypeAndDataRole, typed && dataText != kValueNotRead);
    }
    // Names, type names and data are shown whole ("REG_EXPAND_SZ" is wider
    // than the type column's 80 pixels), scrolling sideways when needed;
    // the columns never get narrower than their starting widths.
    appforms::WidenColumnToContents(lvRegistry, 0, 100);
    appforms::WidenColumnToContents(lvRegistry, 1, 80);
    appforms::WidenColumnToContents(lvRegistry, 2, 100);
}

QString TfrmRegBrowser::FormatRegistryValue(uint32_t p_nType, const QByteArray &p_Data, QString &v_strTypeName)
{
    // The type name is filled for every type, including those shown as not read.
    v_strTypeName = regtools::RegValueTypeName(p_nType);
    switch (p_nType) {
    case 1:
    case 2:
        return regtools::Utf16Text(p_Data);
    case 4:
    case 5: {
        const auto value = static_cast<uint32_t>(regtools::ReadLittleEndian(p_Data, 4));
        // A value of 16 prints as "0x00000010 (16)".
        return QStringLiteral("0x%1 (%2)").arg(value, 8, 16, QLatin1Char('0')).arg(value);
    }
    case 6:
        // These types return the marker text, so LoadValues makes their rows unselectable.
        return kValueNotRead;
    case 7:
        return regtools::Utf16MultiText(p_Data);
    case 0:
    case 3:
    case 8:
    case 9:
    case 10:
    case 11:
        return BinaryText(p_Data);
    default:
        return kValueNotRead;
    }
}

void TfrmRegBrowser::lvRegistryChange(QTreeWidgetItem *p_Row)
{
    // Rows that are not readable leave the fields and the previous selection alone.
    if (p_Row && p_Row->data(0, kHasTypeAndDataRole).toBool()) {
        edValName->setText(p_Row->text(0));
        edValData->setText(p_Row->text(2));
        QString path = f_strCurrPath;
        // A separator is added unless the key path already ends with one: key "R\\K" and value "V"
        // give "R\\K\\V", and the default row's empty name gives "R\\K\\".
        if (!path.endsWith(QLatin1Char('\\')))
            path += QLatin1Char('\\');
        f_strSelectedValue = path + p_Row->data(0, Qt::UserRole).toString();
    }
    // Unlike UpdateOkButton, this enables OK whenever keys are allowed, whatever is selected.
    btnSelect->setEnabled(f_bAllowKeys || !f_strSelectedValue.isEmpty());
}

QString TfrmRegBrowser::GetSelectedValue() const
{
    QTreeWidgetItem *first = lvRegistry->topLevelItem(0);
    // When the default row is current and selected, only the text up to and including the last
    // backslash is returned; "R\\K\\" stays as it is, and a selection with no backslash gives an
    // empty string.
    if (first && lvRegistry->currentItem() == first && first->isSelected())
        return f_strSelectedValue.left(f_strSelectedValue.lastIndexOf(QLatin1Char('\\')) + 1);
    return f_strSelectedValue;
}

void TfrmRegBrowser::edRegPathKeyPress()
{
    GoToPath(edRegPath->text().trimmed());
}

void TfrmRegBrowser::GoToPath(const QString &p_strText)
{
    const QString text = p_strText.trimmed();
    // An empty entry or a lone backslash is ignored without a message.
    if (text.isEmpty() || text == QLatin1String("\\"))
        return;
    // Empty parts are skipped, so "R\\\\K\\" walks "R" then "K".
    const QStringList components = text.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return;
    bool knownRoot = false;
    // The root name must match exactly, case included, while deeper names are matched regardless
    // of case below.
    for (int i = 0; i < kRootKeyNames && !knownRoot; ++i)
        knownRoot = components.first() == RootKeyNameByIndex(i);
    if (!knownRoot)
        return;

    // The walk starts at the top node, whose children are the root-key nodes.
    QTreeWidgetItem *current = tvRegistry->topLevelItem(0);
    for (const QString &component : components) {
        LoadChildrenIfNeeded(current, NodeKeyPath(current));
        QTreeWidgetItem *found = nullptr;
        for (int i = 0; i < current->childCount() && !found; ++i) {
            if (current->child(i)->text(0).compare(component, Qt::CaseInsensitive) == 0)
                found = current->child(i);
        }
        if (!found) {
            // The walk stops at the first missing name; the keys matched before it stay current
            // and expanded.
            appforms::ShowErrorDialog(tr("Registry key not found"));
            return;
        }
        // Making the node current runs tvRegistryChange for each step, which lists its values and
        // replaces the typed path with the tree's spelling.
        tvRegistry->setCurrentItem(found);
        // Sub-keys are loaded before expanding, so the expansion handler then finds nothing left
        // to load.
        LoadChildrenIfNeeded(found, NodeKeyPath(found));
        found->setExpanded(true);
        current = found;
    }
}
