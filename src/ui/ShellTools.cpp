/*
 * Builds the folder picker behind the Browse buttons: a tree model of the drives, their folders
 * and, optionally, their files; a dialog over it with an edit box; and two entry functions. The
 * model's root holds one node per entry of the drive table. Each folder node lists its directory
 * the first time index, rowCount or IndexOf reaches it, and is never listed again. Nodes own their
 * children through unique_ptr, and each model index carries a pointer to its node. The dialog
 * keeps the edit text and the OK button in step with the current item, BrowseForFolder runs it
 * through ExecModal, and CheckOrCreateFolder separately tests a path and offers to create it.
 */
#include "ui/ShellTools.h"

#include "ui/CvForm.h"

#include "ui/AppMsgDialogs.h"
#include "ui/ModalSeams.h"

#include "common/FileUtils.h"
#include "platform/PathMap.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileIconProvider>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Longest prefix of the incoming path used to pick the start item; only the start is cut, not the
// path answered.
constexpr int kMaxStartPath = 260;

// Adds one backslash unless the path already ends in one, so "C:\" stays "C:\" and "C:\Data"
// becomes "C:\Data\"; child paths are built on it.
QString withDelimiter(const QString &p_strPath)
{
    return p_strPath.endsWith(QLatin1Char('\\')) ? p_strPath : p_strPath + QLatin1Char('\\');
}

} // namespace

// One tree item. The root has no name, path or parent, and its children are the drives.
struct TDriveFolderModel::TNode
{
    QString path; // Windows form; drive roots end in "\"
    QString name;
    bool isFolder = true;
    // Set before the listing starts, so a folder whose path cannot be mapped keeps no children and
    // is not tried again.
    bool fetched = false;
    TNode *parent = nullptr;
    std::vector<std::unique_ptr<TNode>> children;

    // Finds the node by a linear search of its parent's children; the root answers 0. parent()
    // needs it to build the parent's index.
    int Row() const
    {
        if (!parent)
            return 0;
        for (size_t i = 0; i < parent->children.size(); ++i)
            if (parent->children[i].get() == this)
                return static_cast<int>(i);
        return 0;
    }
};

// A drive key C gives a node named "C:" with path "C:\". The root is marked fetched so Fetch never
// lists it from disk, while the drives stay unfetched until first reached.
TDriveFolderModel::TDriveFolderModel(bool p_bIncludeFiles, QObject *p_parent)
    : QAbstractItemModel(p_parent), f_bIncludeFiles(p_bIncludeFiles), f_root(std::make_unique<TNode>())
{
    const win::DriveTable drives = win::CurrentDriveTable();
    for (auto it = drives.cbegin(); it != drives.cend(); ++it) {
        auto node = std::make_unique<TNode>();
        node->name = QString(it.key()) + QLatin1Char(':');
        node->path = node->name + QLatin1Char('\\');
        node->parent = f_root.get();
        f_root->children.push_back(std::move(node));
    }
    f_root->fetched = true;
}

TDriveFolderModel::~TDriveFolderModel() = default;

// An invalid index stands for the root, so top-level calls made with a default index reach the
// drive list.
TDriveFolderModel::TNode *TDriveFolderModel::NodeOf(const QModelIndex &p_index) const
{
    return p_index.isValid() ? static_cast<TNode *>(p_index.internalPointer()) : f_root.get();
}

// Const but fills the node tree as a cache. File nodes and nodes already fetched return at once.
// Entries are sorted folders first, then by name ignoring case, and file entries are listed only
// when the model includes files.
void TDriveFolderModel::Fetch(TNode *p_node) const
{
    if (p_node->fetched)
        return;
    p_node->fetched = true;
    if (!p_node->isFolder)
        return;
    QByteArray native;
    uint32_t error = 0;
    if (!win::MapToNativePath(p_node->path, native, error))
        return;
    QDir::Filters filters = QDir::Dirs | QDir::NoDotAndDotDot;
    if (f_bIncludeFiles)
        filters |= QDir::Files;
    const QFileInfoList entries = QDir(QFile::decodeName(native))
                                      .entryInfoList(filters, QDir::Name | QDir::IgnoreCase | QDir::DirsFirst);
    for (const QFileInfo &fi : entries) {
        auto node = std::make_unique<TNode>();
        node->name = fi.fileName();
        node->path = withDelimiter(p_node->path) + node->name;
        node->isFolder = fi.isDir();
        // File nodes start as fetched, so they are never listed.
        node->fetched = !node->isFolder;
        node->parent = p_node;
        p_node->children.push_back(std::move(node));
    }
}

// Lists the parent before the range check, so a row below a folder not yet expanded can be asked
// for directly. A column other than 0 or a row out of range gives the invalid index.
QModelIndex TDriveFolderModel::index(int p_nRow, int p_nColumn, const QModelIndex &p_parent) const
{
    TNode *parent = NodeOf(p_parent);
    Fetch(parent);
    if (p_nColumn != 0 || p_nRow < 0 || p_nRow >= static_cast<int>(parent->children.size()))
        return {};
    return createIndex(p_nRow, 0, parent->children[static_cast<size_t>(p_nRow)].get());
}

// Drives answer the invalid index, matching their top-level rows; below them the parent's row
// comes from Row().
QModelIndex TDriveFolderModel::parent(const QModelIndex &p_index) const
{
    TNode *node = NodeOf(p_index);
    if (!p_index.isValid() || node->parent == f_root.get())
        return {};
    return createIndex(node->parent->Row(), 0, node->parent);
}

int TDriveFolderModel::rowCount(const QModelIndex &p_parent) const
{
    // Only column 0 has children.
    if (p_parent.column() > 0)
        return 0;
    TNode *node = NodeOf(p_parent);
    Fetch(node);
    return static_cast<int>(node->children.size());
}

int TDriveFolderModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// Reads no disk: an unlisted folder counts as having children so the view shows an expander, and
// it loses the expander once listing finds it empty.
bool TDriveFolderModel::hasChildren(const QModelIndex &p_parent) const
{
    const TNode *node = NodeOf(p_parent);
    return node->isFolder && (!node->fetched || !node->children.empty());
}

QVariant TDriveFolderModel::data(const QModelIndex &p_index, int p_nRole) const
{
    if (!p_index.isValid())
        return {};
    const TNode *node = NodeOf(p_index);
    switch (p_nRole) {
    case Qt::DisplayRole: return node->name;
    case Qt::ToolTipRole: return node->path;
    case Qt::DecorationRole: {
        // One icon provider, made on first use and shared by every call.
        static const QFileIconProvider icons;
        if (node->parent == f_root.get())
            return icons.icon(QFileIconProvider::Drive);
        return icons.icon(node->isFolder ? QFileIconProvider::Folder : QFileIconProvider::File);
    }
    default: return {};
    }
}

QString TDriveFolderModel::PathOf(const QModelIndex &p_index) const
{
    return p_index.isValid() ? NodeOf(p_index)->path : QString();
}

bool TDriveFolderModel::IsFolder(const QModelIndex &p_index) const
{
    return p_index.isValid() && NodeOf(p_index)->isFolder;
}

// Splits on either slash and drops empty parts, so "c:/data//Sub" gives "c:", "data", "Sub". Each
// part is matched against the listed children ignoring case, listing each folder on the way. A
// part without a match, or an empty path, gives the invalid index.
QModelIndex TDriveFolderModel::IndexOf(const QString &p_strPath) const
{
    const QStringList parts = QString(p_strPath).replace(QLatin1Char('/'), QLatin1Char('\\'))
                                  .split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QModelIndex current;
    for (const QString &part : parts) {
        TNode *node = NodeOf(current);
        Fetch(node);
        int found = -1;
        for (size_t i = 0; i < node->children.size(); ++i) {
            if (node->children[i]->name.compare(part, Qt::CaseInsensitive) == 0) {
                found = static_cast<int>(i);
                break;
            }
        }
        if (found < 0)
            return {};
        current = index(found, 0, current);
    }
    return current;
}

TFolderPickerDialog::TFolderPickerDialog(QWidget *p_owner, const QString &p_strTitle, bool p_bIncludeFiles)
    : QDialog(p_owner), f_bIncludeFiles(p_bIncludeFiles)
{
    // The caption depends on whether files are offered too.
    setWindowTitle(p_bIncludeFiles ? QStringLiteral("Browse") : QStringLiteral("Browse For Folder"));
    auto *layout = new QVBoxLayout(this);
    if (!p_strTitle.isEmpty()) {
        auto *label = new QLabel(p_strTitle, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    f_model = new TDriveFolderModel(p_bIncludeFiles, this);
    f_tree = new QTreeView(this);
    f_tree->setHeaderHidden(true);
    f_tree->setModel(f_model);
    f_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(f_tree, 1);
    f_edit = new QLineEdit(this);
    layout->addWidget(f_edit);
    f_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(f_buttons);
    connect(f_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(f_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Each change of the current item rewrites the edit text and the OK state.
    connect(f_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &TFolderPickerDialog::SelectionChanged);
    resize(360, 420);
    TCvForm::FollowLayoutRules(this);
    // Run once so OK starts disabled and the edit starts empty.
    SelectionChanged();
}

// A path that leads to no item leaves the selection as it is; scrollTo expands the ancestors so
// the item can be seen.
void TFolderPickerDialog::SelectPath(const QString &p_strPath)
{
    const QModelIndex index = f_model->IndexOf(p_strPath);
    if (!index.isValid())
        return;
    f_tree->scrollTo(index);
    f_tree->setCurrentIndex(index);
}

QString TFolderPickerDialog::SelectedPath() const
{
    return f_model->PathOf(f_tree->currentIndex());
}

QString TFolderPickerDialog::TypedPath() const
{
    const QString typed = f_edit->text().trimmed();
    // Text equal to the name SelectionChanged put there counts as not typed, so only a real edit
    // yields a path.
    if (typed.isEmpty() || typed == f_edit->property("shownName").toString())
        return QString();
    // A typed name is taken relative to the selected folder unless it
    // carries its own drive or share.
    const bool absolute = typed.startsWith(QLatin1String("\\\\"))
                          || (typed.size() >= 2 && typed.at(1) == QLatin1Char(':'));
    const QString selected = SelectedPath();
    // With "C:\Data" selected, "Sub" gives "C:\Data\Sub", while "D:\x" and "\\srv\s" are kept
    // whole. A relative name with nothing selected gives the empty text.
    return absolute ? typed : (selected.isEmpty() ? QString() : withDelimiter(selected) + typed);
}

QString TFolderPickerDialog::ChosenPath() const
{
    const QString path = TypedPath();
    // A typed path wins only when it exists, as a folder or, when files are offered, as a file;
    // otherwise the selection answers even though something was typed.
    if (!path.isEmpty() && (DirectoryExistsLong(path) || (f_bIncludeFiles && FileExistsLong(path))))
        return path;
    return SelectedPath();
}

bool TFolderPickerDialog::OkEnabled() const
{
    return f_buttons->button(QDialogButtonBox::Ok)->isEnabled();
}

void TFolderPickerDialog::SelectionChanged()
{
    const QModelIndex current = f_tree->currentIndex();
    const QString name = current.isValid() ? current.data().toString() : QString();
    f_edit->setText(name);
    // The shown name is kept on the edit so TypedPath can tell it from typed text.
    f_edit->setProperty("shownName", name);
    // OK is enabled only while an item is current.
    f_buttons->button(QDialogButtonBox::Ok)->setEnabled(current.isValid());
}

bool BrowseForFolder(QString &v_strPath, QWidget *p_owner, const QString &p_strTitle, bool p_bIncludeFiles,
                     bool p_bUnused)
{
    Q_UNUSED(p_bUnused);
    try {
        const QString start = v_strPath.left(kMaxStartPath);
        TFolderPickerDialog dlg(p_owner, p_strTitle, p_bIncludeFiles);
        // The untrimmed start is also kept as a property of the dialog.
        dlg.setProperty("startPath", start);
        if (!start.isEmpty())
            dlg.SelectPath(start);
        // Cancel, or an accepted dialog whose chosen path is empty, answers false with v_strPath
        // untouched.
        if (ui::ExecModal(dlg) != QDialog::Accepted)
            return false;
        // The chosen path is answered whole, however long it is.
        const QString chosen = dlg.ChosenPath();
        if (chosen.isEmpty())
            return false;
        v_strPath = chosen;
        return true;
    } catch (const std::exception &) {
        // The picker answers every failure with false.
        return false;
    }
}

// An existing file gives a warning and false, and an existing folder gives true without a message.
// Otherwise the user is asked, and Yes creates the whole chain of folders. For role "output" the
// question begins "Output folder:", while the failure message uses the role as given.
bool CheckOrCreateFolder(const QString &p_strPath, const QString &p_strRole)
{
    if (FileExistsLong(p_strPath)) {
        ShowWarningBox(QStringLiteral("Destination that you introduced is a file name."),
                       QStringLiteral(" '") + p_strPath + QStringLiteral("'\r\n")
                           + QStringLiteral("Choose another destination dir."));
        return false;
    }
    if (DirectoryExistsLong(p_strPath))
        return true;
    QString role = p_strRole;
    // Only an ASCII lowercase first letter is raised.
    if (!role.isEmpty() && role.at(0) >= QLatin1Char('a') && role.at(0) <= QLatin1Char('z'))
        role[0] = role.at(0).toUpper();
    const QString question = QStringLiteral("%1 folder: ").arg(role) + QLatin1Char('\'') + p_strPath
                             + QStringLiteral("' does not exist. \r\nDo you want to create it?");
    if (ShowQuestionBox(QString(), question, {}, msgbox::MB_YESNO) != msgbox::IDYES)
        return false;
    uint32_t error = 0;
    // Success needs both the creation call's answer and the folder being there afterwards.
    const bool created = ForceDirectoriesLong(p_strPath, error) && DirectoryExistsLong(p_strPath);
    if (!created) {
        ShowWarningBox(QStringLiteral("Create folder failed"),
                       QLatin1Char('\'') + p_strPath + QStringLiteral("'\r\n")
                           + QStringLiteral("Try to give another path as %1.").arg(p_strRole));
    }
    return created;
}
