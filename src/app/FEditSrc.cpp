/*
 * Edits one source in a dialog with two pages. The folder page has a path with #variable# and
 * %environment% placeholders, a live preview, a variable list and include/exclude filters; the
 * registry page has a list of key paths with recursive flags. FormShow fills the lists from
 * f_Source and f_Variables each time the dialog is shown, and btnOkClick writes the rows back into
 * them before accepting. Each row is a TRecordItem that holds its record, reached through VarData,
 * FilterData and RegPathData and edited in place by the Edit buttons. f_bRegistries picks the page
 * and f_bNewSource decides whether the source's existing entries are loaded.
 */
#include "app/FEditSrc.h"

#include "app/FBrowseRegistry.h"
#include "app/FSrcFilters.h"
#include "app/FormSupport.h"
#include "ui/CvForm.h"
#include "app/RegistryTools.h"
#include "common/FileNameUtilities.h"
#include "plugin/XMLObjs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include <unistd.h>

namespace {

// Help context set on the dialog each time it is shown, used by F1.
constexpr int kHelpContext = 1040;
// Marks rows taken from the process environment. They can be inserted but are never saved, edited
// or deleted, and VarText labels them Environment because the value is above 2.
constexpr uint8_t kEnvironmentType = 3;

using TVarItem = appforms::TRecordItem<TVarTreeNodeData>;
using TFilterItem = appforms::TRecordItem<TFilterNodeData>;
using TRegPathItem = appforms::TRecordItem<TRegPathNodeData>;

// Any type above 2 shows as Environment; types 0, 1 and 2 show as User defined.
QString VarText(const TVarTreeNodeData &p_Rec, int p_nColumn)
{
    switch (p_nColumn) {
    case 0:
        return p_Rec.strName;
    case 1:
        return p_Rec.nType > 2 ? QStringLiteral("Environment") : QStringLiteral("User defined");
    case 2:
        return p_Rec.strValue;
    default:
        return {};
    }
}

QString FilterText(const TFilterNodeData &p_Rec, int p_nColumn)
{
    return p_nColumn == 0 ? p_Rec.strMask : QString();
}

QString RegPathText(const TRegPathNodeData &p_Rec, int p_nColumn)
{
    switch (p_nColumn) {
    case 0:
        return p_Rec.strPath;
    case 1:
        return p_Rec.bRecursive ? QStringLiteral("Yes") : QStringLiteral("No");
    default:
        return {};
    }
}

// Each list holds only rows made by its own Add…Row function, so a UserType row of that list is
// that item type. Any other row, or null, gives nullptr.
template <class TItem>
TItem *ItemOf(QTreeWidgetItem *p_Row)
{
    return p_Row && p_Row->type() == QTreeWidgetItem::UserType ? static_cast<TItem *>(p_Row) : nullptr;
}

// With several rows selected, the first row that selectedItems returns is used.
QTreeWidgetItem *SelectedRow(QTreeWidget *p_List)
{
    const QList<QTreeWidgetItem *> rows = p_List->selectedItems();
    return rows.isEmpty() ? nullptr : rows.first();
}

void SelectOnly(QTreeWidget *p_List, QTreeWidgetItem *p_Row)
{
    p_List->clearSelection();
    p_List->setCurrentItem(p_Row);
    p_Row->setSelected(true);
}

// Redraws the list after a row's record was changed in place.
void RepaintRow(QTreeWidget *p_List)
{
    p_List->viewport()->update();
}

// The first folder entry (p_bIsReg false) or registry key entry (true).
TXMLFolder *FirstEntryOfKind(const TXMLFolderList &p_Folders, bool p_bIsReg)
{
    for (TXMLFolder *folder : p_Folders) {
        if (folder->bIsReg == p_bIsReg)
            return folder;
    }
    return nullptr;
}

// An empty header list hides the header and keeps one column. The widths apply to the first
// columns, in order.
QTreeWidget *MakeList(QWidget *p_Parent, const QStringList &p_Headers, const QList<int> &p_Widths)
{
    auto *list = new QTreeWidget(p_Parent);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setColumnCount(std::max<int>(1, static_cast<int>(p_Headers.size())));
    if (p_Headers.isEmpty()) {
        list->setHeaderHidden(true);
    } else {
        list->setHeaderLabels(p_Headers);
        for (int i = 0; i < p_Widths.size(); ++i)
            list->header()->resizeSection(i, p_Widths[i]);
    }
    return list;
}

} // namespace

// Path edit that keeps its selection while another control has the focus,
// so that a variable can replace the selected part of the path after the
// user picked it in the list.
class TPathEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

protected:
    // The selection is read before QLineEdit's own handler runs and then set again with the caret
    // at the same end. A selection made right to left (caret at its start), with start 4 and
    // length 3, comes back as setSelection(7, -3): it covers 4 to 7 with the caret at 4.
    void focusOutEvent(QFocusEvent *event) override
    {
        const int start = selectionStart();
        const int length = static_cast<int>(selectedText().size());
        const bool caretAtStart = cursorPosition() == start;
        QLineEdit::focusOutEvent(event);
        if (start >= 0 && length > 0) {
            if (caretAtStart)
                setSelection(start + length, -length);
            else
                setSelection(start, length);
        }
    }
};

// Shows a path shortened in its middle when it does not fit; the full text
// stays available.
class TPathPreviewLabel : public QLabel
{
public:
    explicit TPathPreviewLabel(QWidget *p_Parent) : QLabel(p_Parent)
    {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(50);
        // The ignored horizontal size policy lets the layout shrink the label below its text
        // width. Long paths are then elided instead of widening the dialog.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void SetFullText(const QString &p_strText)
    {
        f_strFull = p_strText;
        setToolTip(QString());
        Elide();
    }
    const QString &FullText() const { return f_strFull; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        Elide();
    }

private:
    void Elide()
    {
        // Elides to the current width, but never to less than 50 pixels, the minimum width.
        setText(fontMetrics().elidedText(f_strFull, Qt::ElideMiddle, std::max(width(), 50)));
    }

    QString f_strFull;
};

// Builds both pages before making the connections below, because they refer to widgets the pages
// create. FormCreate then disables the variable buttons and sets the default flags.
TfrmEditSrc::TfrmEditSrc(QWidget *AOwner)
    : QDialog(AOwner)
{
    setWindowTitle(tr("Edit source"));

    auto *lblAlias = new QLabel(tr("Alias"), this);
    edSourceName = new QLineEdit(this);
    edSourceName->setObjectName(QStringLiteral("edSourceName"));
    lblAlias->setBuddy(edSourceName);
    // The filter catches the name edit losing the focus and runs the reserved-name check in
    // eventFilter.
    edSourceName->installEventFilter(this);

    pcPages = new QStackedWidget(this);
    tsFolder = CreateFolderPage();
    tsRegistry = CreateRegistryPage();
    pcPages->addWidget(tsFolder);
    pcPages->addWidget(tsRegistry);

    btnOk = new QPushButton(tr("&Ok"), this);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(tr("&Cancel"), this);

    auto *top = new QHBoxLayout;
    top->addWidget(lblAlias);
    top->addWidget(edSourceName, 1);
    auto *buttons = appforms::ButtonRow({btnOk, btnCancel});
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(pcPages, 1);
    layout->addLayout(buttons);
    resize(560, 560);
    TCvForm::FollowLayoutRules(this);

    // Wraps a member handler in a slot that runs it through RunHandler; the connections below use
    // it.
    const auto handler = [this](void (TfrmEditSrc::*p_Method)()) {
        return [this, p_Method] { appforms::RunHandler([this, p_Method] { (this->*p_Method)(); }); };
    };
    connect(btnOk, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnOkClick));
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edHddPath, &QLineEdit::textChanged, this, handler(&TfrmEditSrc::edHddPathChange));
    connect(btnBrowseHdd, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnBrowseHddClick));
    connect(btnInsertVar, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnInsertVarClick));
    connect(btnAdd, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnAddClick));
    connect(btnEditVar, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnEditVarClick));
    connect(btnDelete, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnDeleteClick));
    connect(vstVaribles, &QTreeWidget::itemSelectionChanged, this, handler(&TfrmEditSrc::vstVariblesChange));
    connect(vstVaribles, &QTreeWidget::itemDoubleClicked, this, handler(&TfrmEditSrc::vstVariblesDblClick));
    connect(btnAddFlt, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnAddFltClick));
    connect(btnEditFlt, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnEditFltClick));
    connect(btnDelFlt, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnDelFltClick));
    connect(vstFilters, &QTreeWidget::itemSelectionChanged, this, handler(&TfrmEditSrc::vstFiltersChange));
    connect(btnAddRegKey, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnAddRegKeyClick));
    connect(btnEditReg, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnEditRegClick));
    connect(btnDelRegKey, &QPushButton::clicked, this, handler(&TfrmEditSrc::btnDelRegKeyClick));
    connect(vstRegPaths, &QTreeWidget::itemSelectionChanged, this, handler(&TfrmEditSrc::vstRegPathsChange));

    FormCreate();
}

TfrmEditSrc::~TfrmEditSrc() = default;

QWidget *TfrmEditSrc::CreateFolderPage()
{
    auto *page = new QWidget(this);
    auto *lblPath = new QLabel(tr("Path"), page);
    edHddPath = new TPathEdit(page);
    edHddPath->setObjectName(QStringLiteral("edHddPath"));
    lblPath->setBuddy(edHddPath);
    btnBrowseHdd = new QPushButton(tr("Browse..."), page);
    auto *lblPreviewCaption = new QLabel(tr("Path preview"), page);
    f_Preview = new TPathPreviewLabel(page);
    lblPreview = f_Preview;

    auto *grpVariables = new QGroupBox(tr("Variables"), page);
    vstVaribles = MakeList(grpVariables, {tr("Name"), tr("Type"), tr("Value")}, {100, 143, 258});
    // Filtered so that Enter in the variable list inserts the selected variable.
    vstVaribles->installEventFilter(this);
    btnInsertVar = new QPushButton(tr("Insert selected"), grpVariables);
    // A click must not take the focus from the path edit, whose selection
    // the variable replaces; Tab reaches the button all the same.
    btnInsertVar->setFocusPolicy(Qt::TabFocus);
    btnAdd = new QPushButton(tr("New"), grpVariables);
    btnEditVar = new QPushButton(tr("Edit"), grpVariables);
    btnDelete = new QPushButton(tr("Remove"), grpVariables);
    auto *varButtons = new QHBoxLayout;
    varButtons->addWidget(btnInsertVar);
    varButtons->addStretch();
    varButtons->addWidget(btnAdd);
    varButtons->addWidget(btnEditVar);
    varButtons->addWidget(btnDelete);
    auto *varLayout = new QVBoxLayout(grpVariables);
    varLayout->addWidget(vstVaribles, 1);
    varLayout->addLayout(varButtons);

    auto *grpFilters = new QGroupBox(tr(" Filters for this source"), page);
    vstFilters = MakeList(grpFilters, {}, {});
    btnAddFlt = new QPushButton(tr("Add"), grpFilters);
    btnEditFlt = new QPushButton(tr("Edit"), grpFilters);
    btnDelFlt = new QPushButton(tr("Remove"), grpFilters);
    auto *fltButtons = new QVBoxLayout;
    fltButtons->addWidget(btnAddFlt);
    fltButtons->addWidget(btnEditFlt);
    fltButtons->addWidget(btnDelFlt);
    fltButtons->addStretch();
    auto *fltLayout = new QHBoxLayout(grpFilters);
    fltLayout->addWidget(vstFilters, 1);
    fltLayout->addLayout(fltButtons);

    auto *grid = new QGridLayout;
    grid->addWidget(lblPath, 0, 0);
    grid->addWidget(edHddPath, 0, 1);
    grid->addWidget(btnBrowseHdd, 0, 2);
    grid->addWidget(lblPreviewCaption, 1, 0);
    grid->addWidget(f_Preview, 1, 1, 1, 2);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(grid);
    layout->addWidget(grpVariables, 3);
    layout->addWidget(grpFilters, 2);
    return page;
}

QWidget *TfrmEditSrc::CreateRegistryPage()
{
    auto *page = new QWidget(this);
    vstRegPaths = MakeList(page, {tr("Path"), tr("Recursive")}, {448, 66});
    vstRegPaths->setSelectionMode(QAbstractItemView::ExtendedSelection);
    btnAddRegKey = new QPushButton(tr("Add"), page);
    btnEditReg = new QPushButton(tr("Edit"), page);
    btnDelRegKey = new QPushButton(tr("Delete"), page);
    auto *buttons = appforms::ButtonRow({btnAddRegKey, btnEditReg, btnDelRegKey});
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vstRegPaths, 1);
    layout->addLayout(buttons);
    return page;
}

void TfrmEditSrc::FormCreate()
{
    btnInsertVar->setEnabled(false);
    btnEditVar->setEnabled(false);
    btnDelete->setEnabled(false);
    // Defaults: a new folder source, for which FormShow loads only the name.
    f_bNewSource = true;
    f_bRegistries = false;
}

TVarTreeNodeData *TfrmEditSrc::VarData(QTreeWidgetItem *p_Row)
{
    auto *item = ItemOf<TVarItem>(p_Row);
    return item ? &item->Rec : nullptr;
}

TFilterNodeData *TfrmEditSrc::FilterData(QTreeWidgetItem *p_Row)
{
    auto *item = ItemOf<TFilterItem>(p_Row);
    return item ? &item->Rec : nullptr;
}

TRegPathNodeData *TfrmEditSrc::RegPathData(QTreeWidgetItem *p_Row)
{
    auto *item = ItemOf<TRegPathItem>(p_Row);
    return item ? &item->Rec : nullptr;
}

// A negative index appends the row. btnAddClick passes 0, so a new variable goes to the top.
QTreeWidgetItem *TfrmEditSrc::AddVarRow(const TVarTreeNodeData &p_Rec, int p_nIndex)
{
    auto *row = new TVarItem(p_Rec, &VarText);
    if (p_nIndex < 0)
        vstVaribles->addTopLevelItem(row);
    else
        vstVaribles->insertTopLevelItem(p_nIndex, row);
    return row;
}

QTreeWidgetItem *TfrmEditSrc::AddFilterRow(const TFilterNodeData &p_Rec)
{
    auto *row = new TFilterItem(p_Rec, &FilterText);
    // Image 0 marks an include mask, image 1 an exclude mask.
    row->setIcon(0, style()->standardIcon(p_Rec.bInclude ? QStyle::SP_DialogApplyButton
                                                          : QStyle::SP_DialogCancelButton));
    vstFilters->addTopLevelItem(row);
    return row;
}

QTreeWidgetItem *TfrmEditSrc::AddRegPathRow(const TRegPathNodeData &p_Rec)
{
    auto *row = new TRegPathItem(p_Rec, &RegPathText);
    vstRegPaths->addTopLevelItem(row);
    return row;
}

void TfrmEditSrc::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the dialog's own show reloads the lists; show events from the window system do not.
    if (!event->spontaneous())
        appforms::RunHandler([this] { FormShow(); });
}

bool TfrmEditSrc::eventFilter(QObject *p_Watched, QEvent *p_Event)
{
    // Leaving the name for OK leaves the check to OK, which runs it for
    // every way of pressing it and keeps the dialog open when it fails.
    if (p_Watched == edSourceName && p_Event->type() == QEvent::FocusOut && QApplication::focusWidget() != btnOk)
        appforms::RunHandler([this] { edSourceNameExit(); });
    // Enter on a variable inserts it, as a double click does; the dialog's
    // OK stays for Enter elsewhere.
    if (p_Watched == vstVaribles && p_Event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(p_Event)->key();
        // Only when a row is selected, which is when Insert is enabled. Otherwise Enter goes on to
        // the list and the dialog.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && btnInsertVar->isEnabled()) {
            appforms::RunHandler([this] { btnInsertVarClick(); });
            return true;
        }
    }
    return QDialog::eventFilter(p_Watched, p_Event);
}

void TfrmEditSrc::keyPressEvent(QKeyEvent *event)
{
    // F1 shows the help for the context that FormShow sets.
    if (event->key() == Qt::Key_F1) {
        appforms::ShowContextHelp(this);
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmEditSrc::FormShow()
{
    appforms::SetHelpContext(this, kHelpContext);
    f_Preview->SetFullText(QString());

    // Showing again must not add the rows a second time.
    vstVaribles->clear();
    vstFilters->clear();
    vstRegPaths->clear();
    // Saved variables first, then the environment. An environment row therefore never comes before
    // a user row, and btnOkClick saves the user rows in this order.
    if (f_Variables) {
        for (const TXMLVar *var : *f_Variables)
            AddVarRow({var->strName, var->strValue, var->nType});
    }
    // The process environment in the order the system keeps it.
    for (char **env = environ; env && *env; ++env) {
        // "PATH=/bin" gives the name PATH and the value /bin. An entry without '=' gets an empty
        // value; an entry that starts with '=' has an empty name and is skipped.
        const QString entry = QString::fromLocal8Bit(*env);
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? entry : entry.left(eq);
        if (name.isEmpty())
            continue;
        AddVarRow({name, eq < 0 ? QString() : entry.mid(eq + 1), kEnvironmentType});
    }
    // The environment's names are often longer than the column's 100
    // pixels; the column grows to the longest one.
    appforms::WidenColumnToContents(vstVaribles, 0, 100);

    // The page is chosen before the source is checked, so a missing source still shows the right
    // page, with empty lists.
    if (f_bRegistries)
        ShowRegistryPage();
    else
        ShowFolderPage();

    if (!f_Source)
        return;
    // Even a new source gets its name shown; its paths and filters are loaded only when it already
    // exists.
    edSourceName->setText(f_Source->Name());
    if (f_bNewSource)
        return;
    if (f_bRegistries) {
        for (const TXMLFolder *folder : f_Source->Folders()) {
            if (folder->bIsReg)
                AddRegPathRow({folder->strPath, folder->bIsRecursive});
        }
    } else {
        // A folder source read from a file may have no folder entry at all;
        // its path is then empty.
        if (const TXMLFolder *folder = FirstEntryOfKind(f_Source->Folders(), false))
            edHddPath->setText(folder->strPath);
        // Include filters are listed before exclude filters; the icon tells them apart.
        for (const TXMLFilter *filter : f_Source->IncludeFlts())
            AddFilterRow({filter->strMask, true, filter->bFullPath});
        for (const TXMLFilter *filter : f_Source->ExcludeFlts())
            AddFilterRow({filter->strMask, false, filter->bFullPath});
    }
}

void TfrmEditSrc::ShowFolderPage()
{
    pcPages->setCurrentWidget(tsFolder);
    // Edit and Remove follow the filter selection, which is empty right after FormShow clears the
    // lists.
    const bool selected = SelectedRow(vstFilters) != nullptr;
    btnEditFlt->setEnabled(selected);
    btnDelFlt->setEnabled(selected);
}

void TfrmEditSrc::ShowRegistryPage()
{
    pcPages->setCurrentWidget(tsRegistry);
    const bool selected = SelectedRow(vstRegPaths) != nullptr;
    btnEditReg->setEnabled(selected);
    btnDelRegKey->setEnabled(selected);
}

void TfrmEditSrc::btnOkClick()
{
    // OK pressed through its accelerator leaves the name edit without the
    // focus ever moving: the check of leaving the edit runs here too.
    if (IsReservedSourceName()) {
        edSourceNameExit();
        edSourceName->setFocus();
        return;
    }
    // The callback gets the old name and may change the new name and set an error. On an error,
    // the possibly changed name goes into the edit and the dialog stays open.
    if (f_OnVerifyName) {
        QString newName = edSourceName->text();
        QString error;
        f_OnVerifyName(f_Source ? f_Source->Name() : QString(), newName, error);
        if (!error.isEmpty()) {
            appforms::ShowErrorText(error);
            edSourceName->setText(newName);
            return;
        }
    }
    // Without a source nothing is saved and the dialog stays open.
    if (!f_Source)
        return;
    f_Source->SetName(edSourceName->text());

    if (f_Variables) {
        // The list is rebuilt from the rows: environment rows are dropped and user rows are saved
        // in list order, so a variable added with New comes first.
        qDeleteAll(*f_Variables);
        f_Variables->clear();
        for (int i = 0; i < vstVaribles->topLevelItemCount(); ++i) {
            const TVarTreeNodeData *rec = VarData(vstVaribles->topLevelItem(i));
            if (!rec || rec->nType == kEnvironmentType)
                continue;
            auto *var = new TXMLVar;
            var->strName = rec->strName;
            var->strValue = rec->strValue;
            var->nType = rec->nType;
            f_Variables->append(var);
        }
    }

    // Entries the dialog does not show stay as they were: the further paths
    // of a folder source, and entries of the other kind (a hand-written file
    // may hold them). Only what is on screen is replaced.
    TXMLFolderList &folders = f_Source->Folders();
    if (f_bRegistries) {
        f_Source->SetSrcType(srcRegistry);
        // The rows take the places of the key entries in turn, so the
        // order among the other entries is kept; further rows follow the
        // last key, keys without a row go.
        int row = 0;
        // Position after the last key entry that was kept; leftover rows are inserted there, or at
        // the front when the source had no key entries. With entries [R1, F, R2] and rows a, b, c:
        // R1 takes a, F stays, R2 takes b, and c is inserted at 3, giving [a, F, b, c]. With only
        // row a, R2 is deleted.
        qsizetype next = 0;
        for (qsizetype i = 0; i < folders.size();) {
            if (!folders.at(i)->bIsReg) {
                ++i;
                continue;
            }
            if (row < vstRegPaths->topLevelItemCount()) {
                const TRegPathNodeData *rec = RegPathData(vstRegPaths->topLevelItem(row++));
                folders.at(i)->bIsRecursive = rec->bRecursive;
                folders.at(i)->strPath = rec->strPath;
                next = ++i;
            } else {
                // takeAt removes the entry without advancing i, so the next entry moves into slot
                // i.
                delete folders.takeAt(i);
            }
        }
        for (; row < vstRegPaths->topLevelItemCount(); ++row) {
            const TRegPathNodeData *rec = RegPathData(vstRegPaths->topLevelItem(row));
            auto *folder = new TXMLFolder;
            folder->bIsReg = true;
            folder->bIsRecursive = rec->bRecursive;
            folder->strPath = rec->strPath;
            folders.insert(next++, folder);
        }
    } else {
        // A file source keeps its kind: the page edits its path the same way.
        if (f_Source->SrcType() != srcFile)
            f_Source->SetSrcType(srcFolder);
        // Only the first folder entry takes the edited path; any further folder entries keep
        // theirs. A source without one gets a new non-recursive entry at the front, where
        // FirstEntryOfKind finds it next time.
        if (TXMLFolder *folder = FirstEntryOfKind(folders, false)) {
            folder->strPath = edHddPath->text();
        } else {
            auto *added = new TXMLFolder;
            added->bIsReg = false;
            added->bIsRecursive = false;
            added->strPath = edHddPath->text();
            folders.prepend(added);
        }
        // Filters are replaced whole. The old objects are freed, then each row becomes a new
        // filter in the include or exclude list by its flag, keeping the row order.
        qDeleteAll(f_Source->IncludeFlts());
        f_Source->IncludeFlts().clear();
        qDeleteAll(f_Source->ExcludeFlts());
        f_Source->ExcludeFlts().clear();
        for (int i = 0; i < vstFilters->topLevelItemCount(); ++i) {
            const TFilterNodeData *rec = FilterData(vstFilters->topLevelItem(i));
            auto *filter = new TXMLFilter;
            filter->strMask = rec->strMask;
            filter->bFullPath = rec->bFullPath;
            (rec->bInclude ? f_Source->IncludeFlts() : f_Source->ExcludeFlts()).append(filter);
        }
    }
    accept();
}

bool TfrmEditSrc::IsReservedSourceName() const
{
    // Case is ignored, so "Registries" and "REGISTRIES" are both reserved. The same name with a
    // space before or after it is not.
    return edSourceName->text().compare(QLatin1String("registries"), Qt::CaseInsensitive) == 0;
}

void TfrmEditSrc::edSourceNameExit()
{
    if (!IsReservedSourceName())
        return;
    // Appending " 1" gives a name that is no longer reserved, for example "registries 1", so the
    // next check passes.
    edSourceName->setText(edSourceName->text() + QStringLiteral(" 1"));
    appforms::ShowErrorInstruction(tr("\"Registries\" is a reserved name "), tr("Please use another name"));
}

QString TfrmEditSrc::ExpandPathPreview(const QString &p_strPath) const
{
    QString text = p_strPath;
    // Variables are applied in list order, so a value that holds another #name# is expanded only
    // when that variable comes later in the list. Environment rows are skipped here; their %name%
    // form is left for ExpandEnvironmentPath.
    for (int i = 0; i < vstVaribles->topLevelItemCount(); ++i) {
        const TVarTreeNodeData *rec = VarData(vstVaribles->topLevelItem(i));
        if (!rec || rec->nType == kEnvironmentType)
            continue;
        const QString placeholder = QLatin1Char('#') + rec->strName + QLatin1Char('#');
        // The registry is read only for a placeholder the path holds, so a
        // registry variable that cannot be shown does not break the preview
        // of paths that do not use it.
        if (!text.contains(placeholder, Qt::CaseInsensitive))
            continue;
        // A type 1 variable holds a registry path, and the string read from that path replaces it;
        // other user variables are replaced by their value text. With a variable Base = /data,
        // "#base#/x" previews as "/data/x".
        const QString value = rec->nType == 1 ? ReadRegistryStringByPath(rec->strValue) : rec->strValue;
        text.replace(placeholder, value, Qt::CaseInsensitive);
    }
    return ExpandEnvironmentPath(text);
}

QString TfrmEditSrc::PreviewText() const
{
    return f_Preview->FullText();
}

void TfrmEditSrc::edHddPathChange()
{
    // Computed first, so that a failing registry read leaves the previous
    // preview in place.
    const QString preview = ExpandPathPreview(edHddPath->text());
    f_Preview->SetFullText(preview);
}

void TfrmEditSrc::btnBrowseHddClick()
{
    // The folder dialog starts from the expanded preview, not from the raw text. A folder picked
    // there replaces the whole path, placeholders included.
    QString path = f_Preview->FullText();
    if (appforms::BrowseForFolder(path, this))
        edHddPath->setText(path);
    // Enter now goes to OK, not to Browse... again.
    edHddPath->setFocus();
}

void TfrmEditSrc::btnInsertVarClick()
{
    const TVarTreeNodeData *rec = VarData(SelectedRow(vstVaribles));
    if (!rec)
        return;
    // Environment variables go in as %name%, user variables as #name#.
    const QString placeholder = rec->nType == kEnvironmentType
                                    ? QLatin1Char('%') + rec->strName + QLatin1Char('%')
                                    : QLatin1Char('#') + rec->strName + QLatin1Char('#');
    const QString text = edHddPath->text();
    // The placeholder replaces the selection that TPathEdit kept, or goes in at the caret. For the
    // text "ab" with the caret at 1 and variable X, the result is "a#X#b" with the caret at 4,
    // just after the placeholder.
    int start = edHddPath->cursorPosition();
    int length = 0;
    if (edHddPath->hasSelectedText()) {
        start = edHddPath->selectionStart();
        length = static_cast<int>(edHddPath->selectedText().size());
    }
    // setText sends textChanged, so the preview updates at once.
    edHddPath->setText(text.left(start) + placeholder + text.mid(start + length));
    edHddPath->setCursorPosition(start + static_cast<int>(placeholder.size()));
}

void TfrmEditSrc::vstVariblesChange()
{
    const TVarTreeNodeData *rec = VarData(SelectedRow(vstVaribles));
    btnInsertVar->setEnabled(rec != nullptr);
    // The environment's rows are shown for inserting only: the plugin does
    // not keep them, so an edit would be lost.
    const bool own = rec && rec->nType != kEnvironmentType;
    btnEditVar->setEnabled(own);
    btnDelete->setEnabled(own);
}

// Names of the user variables other than the given row, passed to the variable dialog as taken
// names. Environment names are never in the list.
QStringList TfrmEditSrc::VariableNamesBut(const QTreeWidgetItem *p_Row) const
{
    QStringList names;
    for (int i = 0; i < vstVaribles->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *row = vstVaribles->topLevelItem(i);
        const TVarTreeNodeData *rec = VarData(const_cast<QTreeWidgetItem *>(row));
        if (row != p_Row && rec && rec->nType != kEnvironmentType)
            names << rec->strName;
    }
    return names;
}

void TfrmEditSrc::vstVariblesDblClick()
{
    // A double click inserts only when a row is selected, as Enter in the list does.
    if (btnInsertVar->isEnabled())
        btnInsertVarClick();
}

void TfrmEditSrc::btnAddClick()
{
    // The empty row is added at the top first, so the dialog works on that row's record. On OK the
    // row becomes the only selection; on cancel it is deleted. Updates are turned off while the
    // dialog runs, so the list does not repaint the blank row.
    QTreeWidgetItem *row = AddVarRow({}, 0);
    TfrmVariables dialog(this);
    dialog.SetData(VarData(row));
    dialog.SetTakenNames(VariableNamesBut(row));
    vstVaribles->setUpdatesEnabled(false);
    const int result = appforms::RunModal(dialog);
    vstVaribles->setUpdatesEnabled(true);
    if (result == QDialog::Accepted)
        SelectOnly(vstVaribles, row);
    else
        delete row;
    // The path may name the variable already.
    edHddPathChange();
}

void TfrmEditSrc::btnEditVarClick()
{
    QTreeWidgetItem *row = SelectedRow(vstVaribles);
    const TVarTreeNodeData *rec = VarData(row);
    // Environment rows cannot be edited, even when the button is reached some other way.
    if (!rec || rec->nType == kEnvironmentType)
        return;
    TfrmVariables dialog(this);
    dialog.SetData(VarData(row));
    dialog.SetTakenNames(VariableNamesBut(row));
    appforms::RunModal(dialog);
    // The row and the preview are refreshed whatever the dialog's result.
    RepaintRow(vstVaribles);
    edHddPathChange();
}

void TfrmEditSrc::btnDeleteClick()
{
    QTreeWidgetItem *row = SelectedRow(vstVaribles);
    const TVarTreeNodeData *rec = VarData(row);
    if (!rec || rec->nType == kEnvironmentType)
        return;
    // Deleting the item removes it from the list. The preview then leaves that variable's #name#
    // unreplaced.
    delete row;
    edHddPathChange();
}

void TfrmEditSrc::btnAddFltClick()
{
    TfrmSrcFilter dialog(this);
    if (appforms::RunModal(dialog) != QDialog::Accepted)
        return;
    QTreeWidgetItem *row = AddFilterRow(
        {dialog.edName->text(), dialog.rbAddAsInclude->isChecked(), dialog.cbIsFullPath->isChecked()});
    SelectOnly(vstFilters, row);
}

void TfrmEditSrc::btnEditFltClick()
{
    QTreeWidgetItem *row = SelectedRow(vstFilters);
    TFilterNodeData *rec = FilterData(row);
    if (!rec)
        return;
    TfrmSrcFilter dialog(this);
    // Both radio buttons are set from the record, so exactly one of them shows checked. The record
    // changes only on OK.
    dialog.edName->setText(rec->strMask);
    dialog.cbIsFullPath->setChecked(rec->bFullPath);
    dialog.rbAddAsInclude->setChecked(rec->bInclude);
    dialog.rbAddAsExclude->setChecked(!rec->bInclude);
    if (appforms::RunModal(dialog) == QDialog::Accepted) {
        rec->strMask = dialog.edName->text();
        rec->bFullPath = dialog.cbIsFullPath->isChecked();
        rec->bInclude = dialog.rbAddAsInclude->isChecked();
        row->setIcon(0, style()->standardIcon(rec->bInclude ? QStyle::SP_DialogApplyButton
                                                            : QStyle::SP_DialogCancelButton));
    }
    RepaintRow(vstFilters);
}

void TfrmEditSrc::btnDelFltClick()
{
    // Without a selection SelectedRow returns null, and deleting null does nothing.
    delete SelectedRow(vstFilters);
}

void TfrmEditSrc::vstFiltersChange()
{
    const bool selected = SelectedRow(vstFilters) != nullptr;
    btnEditFlt->setEnabled(selected);
    btnDelFlt->setEnabled(selected);
}

bool TfrmEditSrc::BrowseForRegKey(QString &v_strPath, bool &v_bRecursive)
{
    // Both arguments go both ways: they seed the browser and, only on OK, take the chosen path and
    // recursive flag. Keys may be chosen as well as values, and an empty path starts the browser
    // at the top.
    TfrmBrowseRegistry browser(this);
    browser.SetAllowKeys(true);
    browser.SetShowRecursive(true);
    // Editing a key starts at that key with its recursive flag, so OK
    // without a change gives the row back as it was.
    browser.SetStartPath(v_strPath);
    browser.SetRecursive(v_bRecursive);
    const int result = appforms::RunModal(browser);
    // Enter after the browser closes goes to OK, not to the button that
    // opened it.
    vstRegPaths->setFocus();
    if (result != QDialog::Accepted)
        return false;
    // The browser's path edit, which may hold a path typed by hand.
    v_strPath = browser.SelectedValue();
    v_bRecursive = browser.Recursive();
    return true;
}

void TfrmEditSrc::btnAddRegKeyClick()
{
    QString path;
    bool recursive = false;
    if (!BrowseForRegKey(path, recursive))
        return;
    SelectOnly(vstRegPaths, AddRegPathRow({path, recursive}));
}

void TfrmEditSrc::btnEditRegClick()
{
    // The button is enabled only with exactly one row selected; the first selected row is the one
    // edited.
    TRegPathNodeData *rec = RegPathData(SelectedRow(vstRegPaths));
    if (!rec)
        return;
    QString path = rec->strPath;
    bool recursive = rec->bRecursive;
    if (BrowseForRegKey(path, recursive)) {
        rec->strPath = path;
        rec->bRecursive = recursive;
    }
    RepaintRow(vstRegPaths);
}

void TfrmEditSrc::btnDelRegKeyClick()
{
    // With extended selection, every selected key row is removed.
    qDeleteAll(vstRegPaths->selectedItems());
}

void TfrmEditSrc::vstRegPathsChange()
{
    const auto count = vstRegPaths->selectedItems().size();
    // Edit needs exactly one selected row; Delete needs at least one.
    btnEditReg->setEnabled(count == 1);
    btnDelRegKey->setEnabled(count >= 1);
}
