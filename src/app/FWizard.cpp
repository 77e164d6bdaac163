/*
 * Runs the plugin wizard: a fixed-size window whose three stacked pages lead from choosing a new
 * or existing plugin, through program information, to a tree of sources, and then save the plugin
 * as XML. TSourceTreeModel shows the form's source tree to a QTreeView and gets each cell's text
 * and icon from the form through callbacks. Each tree node holds an index into the plugin's source
 * list. Removing a node marks its indexes as removed instead of shrinking that list. The flags
 * f_bModified, f_bChanged, f_bNextPressed and f_bAskFileName are shared by the page handlers and
 * decide when to ask before discarding, when to reset the plugin and when Finish asks for a file
 * name. The same file also holds the selectable visual styles, the tap-and-hold gesture that
 * reveals the style list, and the application-wide F1 help key.
 */
#include "app/FWizard.h"

#include "app/DEditField.h"
#include "app/FEditSrc.h"
#include "app/FormSupport.h"
#include "common/FileNameUtilities.h"
#include "platform/Exception.h"
#include "ui/FileImageList.h"
#include "ui/ModalSeams.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGestureEvent>
#include <QStyleOptionFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QStylePainter>
#include <QTemporaryFile>
#include <QTreeView>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

// Resources are compiled into the static library; nothing references them by
// symbol, so they are registered by hand.
static void InitWizardResources()
{
    // The constructor calls this first, before CreateControls loads the registry icon from its
    // resource path.
    Q_INIT_RESOURCE(quorvex);
}

namespace {

// Help context of the start page, set by FormShow when the window is shown.
constexpr int kHelpStart = 1020;
// Help context set on entering the program information page, and again when a failed check sends
// the user back there.
constexpr int kHelpProgramInfo = 1030;
// Help context set on entering the sources page.
constexpr int kHelpSources = 1040;

// Position of the registry icon in f_Images: CreateControls adds file, open file, closed folder,
// open folder and then registry, so it is fifth, at index 4.
constexpr int kRegistryImage = 4;
// Lines of the warning about what a loaded file holds that is not kept.
constexpr qsizetype kNotKeptShown = 10;
// btnNextClick does not move past this page, and Next is disabled once it is reached.
constexpr int kLastPage = TfrmWizard::pgSources;

// The first three entries are the captions of the pages at stack indexes 0 to 2, and the last
// three are their titles at page + 3. For page 1, SetHeaderLabels shows the caption "Enter program
// information" and the title "Program information".
const std::array<const char *, 6> kHeaders = {
    "Create a new plugin or edit an existing one",
    "Enter program information",
    "Add or remove sources",
    "General",
    "Program information",
    "Sources",
};

// A read-only edit as wide as a registry-form GUID in its current font and
// style, so the identifier is never cut.
class TGuidEdit : public QLineEdit
{
public:
    using QLineEdit::QLineEdit;

    // Raised to the GUID width so that the form layout never gives the edit less room than the
    // whole identifier needs.
    QSize minimumSizeHint() const override
    {
        QSize hint = QLineEdit::minimumSizeHint();
        hint.setWidth(std::max(hint.width(), GuidWidth()));
        return hint;
    }
    // Same widening as the minimum hint, so the preferred size also fits the identifier.
    QSize sizeHint() const override
    {
        QSize hint = QLineEdit::sizeHint();
        hint.setWidth(std::max(hint.width(), GuidWidth()));
        return hint;
    }

private:
    // Measures a template in the registry form in the current font, adds the edit's text margins,
    // and lets the current style add its frame. A change of font or style therefore changes the
    // result.
    int GuidWidth() const
    {
        const int text = fontMetrics().horizontalAdvance(QStringLiteral("{DDDDDDDD-DDDD-DDDD-DDDD-DDDDDDDDDDDD}"));
        QStyleOptionFrame option;
        initStyleOption(&option);
        // The text margins of the edit itself, as QLineEdit adds them.
        const QMargins margins = textMargins();
        return style()
            ->sizeFromContents(QStyle::CT_LineEdit, &option,
                               QSize(text + 4 + margins.left() + margins.right(), fontMetrics().height()), this)
            .width();
    }
};

// A push button whose caption is laid out in the button's own direction.
// Qt lays painted text out in the application's direction, so in a
// mirrored window the arrow of "< Back" would keep pointing left, away
// from where Back now leads.
class TDirectedButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    // Draws the same control that QPushButton would, but sets the painter's layout direction from
    // the widget before the style lays out the caption.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        painter.setLayoutDirection(layoutDirection());
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

// Whether a new file can be created in a folder: tried, since permissions
// alone do not tell (a read-only mount, a file system of the kernel, the
// administrator's rights).
bool FolderTakesNewFiles(const QString &p_strFolder)
{
    // A path that is missing or is not a folder is refused without trying to write to it.
    if (!QFileInfo(p_strFolder).isDir())
        return false;
    // QTemporaryFile replaces the XXXXXX with unique characters. open() really creates the file,
    // and the probe deletes it again when it goes out of scope, because auto-removal is on by
    // default.
    QTemporaryFile probe(QDir(p_strFolder).filePath(QStringLiteral(".quorvex-XXXXXX")));
    return probe.open();
}

// The wizard makes two of these lines, above and below the pages; cbxVclStylesChange shows them
// only for the "Windows" style.
QFrame *NewBevel(QWidget *p_Owner)
{
    auto *bevel = new QFrame(p_Owner);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    return bevel;
}

} // namespace

// ---------------------------------------------------------------------------
// Sources tree model

TSourceTreeModel::TSourceTreeModel(QObject *p_Owner) : QAbstractItemModel(p_Owner) {}

TSourceTreeModel::~TSourceTreeModel() = default;

// A null parent adds the node at top level, under the invisible root. The new row is the parent's
// current child count, so the node is appended: with two children it goes in at row 2.
// beginInsertRows needs the parent's index before the tree changes, and it needs the invalid index
// for top level.
TSourceTreeNode *TSourceTreeModel::AddChild(TSourceTreeNode *p_Parent, TSourceTreeNodeData p_Data)
{
    TSourceTreeNode *parent = p_Parent ? p_Parent : f_Tree.InvisibleRoot();
    const int row = parent->ChildCount();
    beginInsertRows(p_Parent ? IndexOf(p_Parent) : QModelIndex(), row, row);
    TSourceTreeNode *node = f_Tree.AddChild(p_Parent, std::move(p_Data));
    endInsertRows();
    return node;
}

// Does nothing for null or for the invisible root. The row is read from the node before deletion,
// and a top-level node's parent index is the invalid one, as views expect.
void TSourceTreeModel::DeleteNode(TSourceTreeNode *p_Node)
{
    if (!p_Node || p_Node == f_Tree.InvisibleRoot())
        return;
    TSourceTreeNode *parent = p_Node->Parent();
    const QModelIndex parentIndex = parent == f_Tree.InvisibleRoot() ? QModelIndex() : IndexOf(parent);
    beginRemoveRows(parentIndex, p_Node->Index(), p_Node->Index());
    f_Tree.DeleteNode(p_Node);
    endRemoveRows();
}

// Wrapped in a model reset so that views drop every index that points into the tree before it is
// emptied.
void TSourceTreeModel::Clear()
{
    beginResetModel();
    f_Tree.Clear();
    endResetModel();
}

// BeginReset and EndReset let a caller fill the tree directly, as loading a file does. Every
// BeginReset must be followed by EndReset, including when the change throws.
void TSourceTreeModel::BeginReset()
{
    beginResetModel();
}

void TSourceTreeModel::EndReset()
{
    endResetModel();
}

// Covers every column of the node's row, so views redraw both name and path.
void TSourceTreeModel::NodeChanged(TSourceTreeNode *p_Node)
{
    if (!p_Node)
        return;
    Q_EMIT dataChanged(IndexOf(p_Node, 0), IndexOf(p_Node, columnCount() - 1));
}

// The row is the node's position under its parent, and the node itself is the index's internal
// pointer. Null and the invisible root map to the invalid index, which Qt uses for the root.
QModelIndex TSourceTreeModel::IndexOf(const TSourceTreeNode *p_Node, int p_nColumn) const
{
    if (!p_Node || p_Node == f_Tree.InvisibleRoot())
        return {};
    return createIndex(p_Node->Index(), p_nColumn, const_cast<TSourceTreeNode *>(p_Node));
}

// Reverses IndexOf. An invalid index gives null, so callers that mean the top level substitute the
// invisible root themselves.
TSourceTreeNode *TSourceTreeModel::NodeOf(const QModelIndex &p_Index) const
{
    if (!p_Index.isValid())
        return nullptr;
    return static_cast<TSourceTreeNode *>(p_Index.internalPointer());
}

// Returns an invalid index for any row or column out of range, or when the parent index carries no
// node, so views can never reach a child that does not exist.
QModelIndex TSourceTreeModel::index(int p_nRow, int p_nColumn, const QModelIndex &p_Parent) const
{
    const TSourceTreeNode *parent = p_Parent.isValid() ? NodeOf(p_Parent) : f_Tree.InvisibleRoot();
    if (!parent || p_nRow < 0 || p_nRow >= parent->ChildCount() || p_nColumn < 0 || p_nColumn >= columnCount())
        return {};
    return createIndex(p_nRow, p_nColumn, parent->Child(p_nRow));
}

// For a top-level node the parent is the invisible root, which IndexOf turns into the invalid
// index.
QModelIndex TSourceTreeModel::parent(const QModelIndex &p_Child) const
{
    const TSourceTreeNode *node = NodeOf(p_Child);
    if (!node)
        return {};
    return IndexOf(node->Parent());
}

// Only column 0 has children, following Qt's tree model convention; the other columns report no
// rows.
int TSourceTreeModel::rowCount(const QModelIndex &p_Parent) const
{
    if (p_Parent.column() > 0)
        return 0;
    const TSourceTreeNode *parent = p_Parent.isValid() ? NodeOf(p_Parent) : f_Tree.InvisibleRoot();
    return parent ? parent->ChildCount() : 0;
}

// Two columns, named by headerData: Name and Path.
int TSourceTreeModel::columnCount(const QModelIndex &) const
{
    return 2;
}

// Display text and icons come from the callbacks the form installs. Any other role, or a callback
// that is not set (as after FormDestroy), gives an empty value.
QVariant TSourceTreeModel::data(const QModelIndex &p_Index, int p_nRole) const
{
    const TSourceTreeNode *node = NodeOf(p_Index);
    if (!node)
        return {};
    if (p_nRole == Qt::DisplayRole && f_OnGetText)
        return f_OnGetText(node, p_Index.column());
    if (p_nRole == Qt::DecorationRole && f_OnGetIcon)
        return f_OnGetIcon(node, p_Index.column());
    return {};
}

// Only horizontal display headers are given; a section beyond 1 has no title.
QVariant TSourceTreeModel::headerData(int p_nSection, Qt::Orientation p_Orientation, int p_nRole) const
{
    if (p_Orientation != Qt::Horizontal || p_nRole != Qt::DisplayRole)
        return {};
    if (p_nSection == 0)
        return tr("Name");
    if (p_nSection == 1)
        return tr("Path");
    return {};
}

// ---------------------------------------------------------------------------
// Visual styles

namespace wizstyles {

namespace {

// Colours are plain 0xRRGGBB values. QColor built from a QRgb ignores the alpha byte and makes the
// colour opaque.
struct TStyleDef
{
    const char *name;
    QRgb window;
    QRgb base;
    QRgb button;
    QRgb text;
    QRgb highlight;
};

// The light look and its colour variants; the dark one inverts the text.
const std::array<TStyleDef, 6> kFusionStyles = {{
    {"Windows10", 0xF0F0F0, 0xFFFFFF, 0xE1E1E1, 0x000000, 0x0078D7},
    {"Windows10 Blue", 0xDCE8F5, 0xFFFFFF, 0xC9DCF0, 0x0B1F33, 0x1E6FC8},
    {"Windows10 Dark", 0x2B2B2B, 0x1E1E1E, 0x3C3C3C, 0xF0F0F0, 0x0078D7},
    {"Windows10 Green", 0xE3F1E3, 0xFFFFFF, 0xCFE6CF, 0x0F2A12, 0x2E8B57},
    {"Windows10 Purple", 0xECE4F4, 0xFFFFFF, 0xDCCDEB, 0x24133A, 0x7B4FA0},
    {"Windows10 SlateGray", 0xD8DEE4, 0xFFFFFF, 0xC5CED7, 0x17202A, 0x4A6274},
}};

// Relative luminance and contrast ratio of two colours, as the usual
// contrast rules define them.
double Luminance(const QColor &p_Colour)
{
    // Each channel (0 to 1) is linearised: low values are divided by 12.92 and the rest raised to
    // the power 2.4. The weighted sum gives 1.0 for white and 0.0 for black.
    const auto channel = [](double p_v) {
        return p_v <= 0.03928 ? p_v / 12.92 : std::pow((p_v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(p_Colour.redF()) + 0.7152 * channel(p_Colour.greenF()) + 0.0722 * channel(p_Colour.blueF());
}

// The ratio runs from 1, for equal colours, to 21 for white against black: (1.0 + 0.05) / (0.0 +
// 0.05).
double ContrastRatio(const QColor &p_A, const QColor &p_B)
{
    const double a = Luminance(p_A);
    const double b = Luminance(p_B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Pages are painted in the base colour (the forms) or the window colour
// (the dialogs), group boxes a shade darker: a frame must stand out from
// all of them at 3:1, hence the margin.
constexpr double kFrameContrast = 3.6;

// The worse of the two page colours decides, because a frame may sit on either one.
double LeastContrast(const QColor &p_Colour, const QPalette &p_Palette)
{
    return std::min(ContrastRatio(p_Colour, p_Palette.color(QPalette::Base)),
                    ContrastRatio(p_Colour, p_Palette.color(QPalette::Window)));
}

// The frame of an input: the base colour moved towards the text colour
// until the frame stands out from the pages, so that an empty field shows
// where it is in any palette.
QColor InputFrameColour(const QPalette &p_Palette)
{
    // Tries 20 mixes, from 5% to 100% of the way towards the text colour, and returns the first
    // that reaches kFrameContrast against both pages. If none reaches it, the text colour itself
    // is used.
    const QColor page = p_Palette.color(QPalette::Base);
    const QColor ink = p_Palette.color(QPalette::Text);
    // With the plain light look (white base, window 0xF0F0F0, black text), step 10 gives a grey of
    // 0.5 with contrast of about 3.5 against the window colour, which is too little. Step 11 gives
    // 0.45 at about 4.2, and that grey is returned.
    for (int step = 1; step <= 20; ++step) {
        const float t = float(step) / 20.0f;
        const QColor mixed = QColor::fromRgbF(page.redF() + (ink.redF() - page.redF()) * t,
                                              page.greenF() + (ink.greenF() - page.greenF()) * t,
                                              page.blueF() + (ink.blueF() - page.blueF()) * t);
        if (LeastContrast(mixed, p_Palette) >= kFrameContrast)
            return mixed;
    }
    return ink;
}

// Fusion's outline of a focused input: the highlight darkened; when that is
// still bright (value above 160) it is set to a fixed lightness instead,
// which for a saturated highlight comes out light, too faint on a light
// page.
QColor FusionFocusOutline(const QColor &p_Highlight)
{
    // darker(125) divides the value by 1.25. The light look's highlight 0x0078D7 has value 215, so
    // the result has value 172, and its lightness is then set to 160.
    QColor outline = p_Highlight.darker(125);
    if (outline.value() > 160)
        outline.setHsl(outline.hue(), outline.saturation(), 160);
    return outline;
}

// Fusion draws the outline of line edits, combo boxes, item views, check
// boxes and radio buttons in the window colour darkened, and that of a
// focused one from the highlight colour: too faint on the light pages, and
// the first all but invisible on the dark page. This style hands Fusion the colours that
// give outlines standing out from the page, through the palette it derives
// them from; everything else is Fusion's.
class TInputFrameStyle : public QProxyStyle
{
public:
    // The base is Fusion taken from the style factory. TrySetStyle checks that the base really is
    // Fusion before installing this proxy.
    TInputFrameStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement p_Element, const QStyleOption *p_Option, QPainter *p_Painter,
                       const QWidget *p_Widget) const override
    {
        // Check boxes and radio buttons are inputs too: Fusion outlines
        // them in the same faint colour and fills them with the page's.
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(p_Option);
        // The option is copied, so only this drawing sees the changed palette and the widget's own
        // palette stays as it is.
        if ((p_Element == PE_IndicatorCheckBox || p_Element == PE_IndicatorRadioButton) && button) {
            QStyleOptionButton option(*button);
            option.palette = WithInputFrame(button->palette);
            return QProxyStyle::drawPrimitive(p_Element, &option, p_Painter, p_Widget);
        }
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(p_Option);
        // Every other primitive, or a frame drawn without frame options, is left to Fusion
        // unchanged.
        if ((p_Element != PE_FrameLineEdit && p_Element != PE_Frame) || !frame)
            return QProxyStyle::drawPrimitive(p_Element, p_Option, p_Painter, p_Widget);
        QStyleOptionFrame option(*frame);
        option.palette = WithInputFrame(frame->palette);
        QProxyStyle::drawPrimitive(p_Element, &option, p_Painter, p_Widget);
    }

    void drawComplexControl(ComplexControl p_Control, const QStyleOptionComplex *p_Option, QPainter *p_Painter,
                            const QWidget *p_Widget) const override
    {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(p_Option);
        // Only combo boxes get the changed palette; every other complex control is drawn by Fusion
        // as given.
        if (p_Control != CC_ComboBox || !combo)
            return QProxyStyle::drawComplexControl(p_Control, p_Option, p_Painter, p_Widget);
        QStyleOptionComboBox option(*combo);
        option.palette = WithInputFrame(combo->palette);
        QProxyStyle::drawComplexControl(p_Control, &option, p_Painter, p_Widget);
    }

private:
    // Fusion darkens the window colour by 140 to get the outline, so setting the window colour to
    // the wanted frame colour lightened by 140 makes Fusion's outline come out at about that frame
    // colour. Only the copy handed to Fusion for this one drawing changes.
    static QPalette WithInputFrame(const QPalette &p_Palette)
    {
        QPalette palette = p_Palette;
        // Fusion's outline is the window colour darker by 140 %.
        palette.setColor(QPalette::Window, InputFrameColour(p_Palette).lighter(140));
        // A highlight of value 200 at most darkens to 160 at most, where
        // Fusion keeps it dark.
        const QColor highlight = p_Palette.color(QPalette::Highlight);
        // The highlight is changed only when Fusion's focus outline, built from it, would not
        // stand out from the pages.
        if (LeastContrast(FusionFocusOutline(highlight), p_Palette) < kFrameContrast) {
            int h = 0, s = 0, v = 0;
            highlight.getHsv(&h, &s, &v);
            // Caps the value at 200, so darker(125) gives at most 160 and Fusion's lighten-to-160
            // branch is not taken. Hue and saturation stay the same.
            palette.setColor(QPalette::Highlight, QColor::fromHsv(h, s, std::min(v, 200)));
        }
        return palette;
    }
};

// Holds the name of the style most recently applied successfully; it starts as "Windows".
// TrySetStyle writes it and ActiveStyleName reads it.
QString &activeName()
{
    static QString name = QStringLiteral("Windows");
    return name;
}

// Alternate rows take the window colour, tooltips the base colour, and links the highlight colour.
// Disabled text in the three text roles is a fixed grey in every variant.
QPalette PaletteOf(const TStyleDef &p_Def)
{
    const QColor text(p_Def.text);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(p_Def.window));
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, QColor(p_Def.base));
    pal.setColor(QPalette::AlternateBase, QColor(p_Def.window));
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, QColor(p_Def.button));
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::ToolTipBase, QColor(p_Def.base));
    pal.setColor(QPalette::ToolTipText, text);
    pal.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    pal.setColor(QPalette::Highlight, QColor(p_Def.highlight));
    pal.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    pal.setColor(QPalette::Link, QColor(p_Def.highlight));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, QColor(0x8C, 0x8C, 0x8C));
    return pal;
}

} // namespace

// "Windows" comes first, then the variants in table order. These are the names TrySetStyle accepts
// and the names the style combo box lists.
QStringList StyleNames()
{
    QStringList names{QStringLiteral("Windows")};
    for (const TStyleDef &def : kFusionStyles)
        names << QString::fromLatin1(def.name);
    return names;
}

QString ActiveStyleName()
{
    return activeName();
}

// Returns false and changes nothing when the name is unknown or its style cannot be made. On
// success the application style and palette are replaced, and the name becomes the active one.
bool TrySetStyle(const QString &p_strName)
{
    if (p_strName == QLatin1String("Windows")) {
        QStyle *style = QStyleFactory::create(QStringLiteral("Windows"));
        if (!style)
            return false;
        QApplication::setStyle(style);
        // The system look brings its own standard palette instead of one built from a table entry.
        QApplication::setPalette(style->standardPalette());
        activeName() = p_strName;
        return true;
    }
    for (const TStyleDef &def : kFusionStyles) {
        if (p_strName != QLatin1String(def.name))
            continue;
        // Held in a unique_ptr so that the proxy is freed if its base is not Fusion. release()
        // hands it to QApplication::setStyle, which takes ownership.
        auto style = std::make_unique<TInputFrameStyle>();
        if (!style->baseStyle() || style->baseStyle()->name() != QLatin1String("fusion"))
            return false;
        QApplication::setStyle(style.release());
        QApplication::setPalette(PaletteOf(def));
        activeName() = p_strName;
        return true;
    }
    return false;
}

} // namespace wizstyles

// ---------------------------------------------------------------------------
// Gestures

namespace wizgestures {

// Only tap-and-hold gets an id; every other gesture maps to 0, which event() skips.
int GestureIdOf(Qt::GestureType p_Type)
{
    return p_Type == Qt::TapAndHoldGesture ? kStyleListGesture : 0;
}

} // namespace wizgestures

// ---------------------------------------------------------------------------
// Help

namespace wizhelp {

namespace {

// Installed on the application object, so it sees key presses for every object. Only a plain F1 is
// taken: the widget that received it gets its context help, and the event is consumed. Key presses
// for objects that are not widgets pass on.
class THelpKeyFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *p_Watched, QEvent *p_Event) override
    {
        if (p_Event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(p_Event);
        if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier)
            return false;
        auto *widget = qobject_cast<QWidget *>(p_Watched);
        if (!widget)
            return false;
        appforms::ShowContextHelp(widget);
        return true;
    }
};

} // namespace

// Puts ".chm" in place of the file's last extension, in the same folder. "/opt/app/wiz.bin" gives
// "/opt/app/wiz.chm" and "/opt/app/wizard" gives "/opt/app/wizard.chm". A name whose only dot is
// its first character, such as ".tool", is kept whole: ".tool.chm".
QString HelpFileFor(const QString &p_strExePath)
{
    const QFileInfo info(p_strExePath);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    // The folder is cut from the string as given, so its separators stay exactly as the caller
    // wrote them.
    const QString folder = p_strExePath.left(p_strExePath.size() - name.size());
    return folder + base + QStringLiteral(".chm");
}

// This and the next two functions only forward to appforms, so the wizard and the other forms
// share one help file and one set of help contexts.
void SetApplicationHelpFile(const QString &p_strFileName)
{
    appforms::SetApplicationHelpFile(p_strFileName);
}

QString ApplicationHelpFile()
{
    return appforms::ApplicationHelpFile();
}

int HelpContextOf(const QWidget *p_Widget)
{
    return appforms::HelpContextOf(p_Widget);
}

// The static QPointer makes a second call do nothing while the filter lives; it becomes null if
// the filter is destroyed with the application. Nothing is installed before a QApplication exists.
void InstallHelpKey()
{
    static QPointer<THelpKeyFilter> filter;
    if (filter || !qApp)
        return;
    filter = new THelpKeyFilter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace wizhelp

// ---------------------------------------------------------------------------
// The wizard

TfrmWizard::TfrmWizard(QWidget *AOwner) : TCvForm(AOwner)
{
    InitWizardResources();
    // A fixed single border: the window can be moved, minimised and closed,
    // not maximised. Without CustomizeWindowHint X11 window managers get
    // every function offered, maximise included.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Touch: press-and-hold is the gesture that shows the style list.
    grabGesture(Qt::TapAndHoldGesture);
    setWindowTitle(QStringLiteral("Corvessa Quorvex"));
    // The controls must exist before FormCreate fills them and wires the style list.
    CreateControls();
    FormCreate();
    AfterConstruction();
}

// Runs before QWidget's destructor deletes the child widgets, so the model's icon callback is
// cleared while the view still exists.
TfrmWizard::~TfrmWizard()
{
    FormDestroy();
}

// Each click runs the handler through appforms::RunHandler, as every other user-triggered handler
// in this form is run.
void TfrmWizard::Connect(QPushButton *p_Button, void (TfrmWizard::*p_Handler)())
{
    connect(p_Button, &QPushButton::clicked, this,
            [this, p_Handler] { appforms::RunHandler([this, p_Handler] { (this->*p_Handler)(); }); });
}

void TfrmWizard::CreateControls()
{
    // The order of the icons matters: vstSourcesGetImageIndex returns kRegistryImage (4) for
    // registry sources.
    f_Images = new TFileImageList(this);
    // The tree's images belong to the form: file, open file, folder, open
    // folder, registry.
    QStyle *look = style();
    f_Images->AddIcon(look->standardIcon(QStyle::SP_FileIcon));
    f_Images->AddIcon(look->standardIcon(QStyle::SP_FileIcon));
    f_Images->AddIcon(look->standardIcon(QStyle::SP_DirClosedIcon));
    f_Images->AddIcon(look->standardIcon(QStyle::SP_DirOpenIcon));
    f_Images->AddIcon(QIcon(QStringLiteral(":/quorvex/registry.png")));

    shpHeader = new QFrame(this);
    shpHeader->setObjectName(QStringLiteral("shpHeader"));
    shpHeader->setFixedHeight(56);
    // The band's brush starts transparent; the style switch fills it with
    // the palette's page colour (white in the light looks).
    shpHeader->setAutoFillBackground(false);
    shpHeader->setBackgroundRole(QPalette::Base);
    lblTitle = new QLabel(shpHeader);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    QFont titleFont = lblTitle->font();
    titleFont.setBold(true);
    lblTitle->setFont(titleFont);
    lblCaption = new QLabel(shpHeader);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    // The style list stays hidden until FormGesture shows it.
    cbxVclStyles = new QComboBox(shpHeader);
    cbxVclStyles->setObjectName(QStringLiteral("cbxVclStyles"));
    auto *headerText = new QVBoxLayout;
    headerText->addWidget(lblTitle);
    headerText->addWidget(lblCaption);
    auto *headerRow = new QHBoxLayout(shpHeader);
    headerRow->setContentsMargins(16, 6, 8, 6);
    headerRow->addLayout(headerText, 1);
    headerRow->addWidget(cbxVclStyles, 0, Qt::AlignTop);
    bvlTop = NewBevel(this);
    bvlBottom = NewBevel(this);
    bvlTop->setVisible(false);
    bvlBottom->setVisible(false);

    // The pages are added in stack order; ValidatePage, btnNextClick and btnBackClick use the page
    // constants as stack indexes.
    pcWizard = new QStackedWidget(this);
    pcWizard->setObjectName(QStringLiteral("pcWizard"));
    tsStart = CreateStartPage();
    tsProgramInfo = CreateProgramInfoPage();
    tsSources = CreateSourcesPage();
    pcWizard->addWidget(tsStart);
    pcWizard->addWidget(tsProgramInfo);
    pcWizard->addWidget(tsSources);

    // Back and Next carry arrows in their captions, so they draw in their own layout direction.
    btnBack = new TDirectedButton(tr("< &Back"), this);
    btnNext = new TDirectedButton(tr("&Next >"), this);
    btnFinish = new QPushButton(tr("&Finish"), this);
    btnCancel = new QPushButton(tr("&Cancel"), this);
    // Enter presses the focused button, else the default one.
    btnFinish->setDefault(true);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnNext->setObjectName(QStringLiteral("btnNext"));
    btnFinish->setObjectName(QStringLiteral("btnFinish"));
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 8);
    buttons->addStretch();
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);
    buttons->addSpacing(8);
    buttons->addWidget(btnFinish);
    buttons->addWidget(btnCancel);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(shpHeader);
    layout->addWidget(bvlTop);
    layout->addWidget(pcWizard, 1);
    layout->addWidget(bvlBottom);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The fixed size matches the window flags above, which offer no maximise.
    setFixedSize(495, 426);

    Connect(btnBack, &TfrmWizard::btnBackClick);
    Connect(btnNext, &TfrmWizard::btnNextClick);
    Connect(btnFinish, &TfrmWizard::btnFinishClick);
    Connect(btnCancel, &TfrmWizard::btnCancelClick);
    // The start and sources page buttons are connected here, after the page builders above have
    // created them.
    Connect(btnCreateNewPlugin, &TfrmWizard::btnCreateNewPluginClick);
    Connect(btnEditExistingPlugin, &TfrmWizard::btnEditExistingPluginClick);
    Connect(btnGenGUID, &TfrmWizard::btnGenGUIDClick);
    // Typing is a change; text set by the program is not.
    for (QLineEdit *edit : {edProgName, edAuthName, edAuthEmail, edAuthWeb})
        connect(edit, &QLineEdit::textEdited, this, [this] { f_bModified = true; });
    // Both Add buttons share one handler, which uses the sender to tell registries from files and
    // folders.
    for (QPushButton *add : {btnAddSrc, btnAddReg})
        connect(add, &QPushButton::clicked, this,
                [this, add] { appforms::RunHandler([this, add] { btnAddSrcClick(add); }); });
    Connect(btnAddVirtualNode, &TfrmWizard::btnAddVirtualNodeClick);
    Connect(btnEditSrc, &TfrmWizard::btnEditSrcClick);
    Connect(btnDeleteSrc, &TfrmWizard::btnDeleteSrcClick);
    // activated is emitted only for the user's choice, so selecting the active style in FormCreate
    // applies nothing.
    connect(cbxVclStyles, &QComboBox::activated, this,
            [this] { appforms::RunHandler([this] { cbxVclStylesChange(); }); });
}

QWidget *TfrmWizard::CreateStartPage()
{
    auto *page = new QWidget;
    btnCreateNewPlugin = new QPushButton(tr("Create a new plugin"), page);
    btnEditExistingPlugin = new QPushButton(tr("Edit existing plugin"), page);
    btnCreateNewPlugin->setObjectName(QStringLiteral("btnCreateNewPlugin"));
    btnEditExistingPlugin->setObjectName(QStringLiteral("btnEditExistingPlugin"));
    // Both start buttons get the same large font, a 48-pixel standard icon and a 72-pixel minimum
    // height.
    const std::array<std::pair<QPushButton *, QStyle::StandardPixmap>, 2> big = {{
        {btnCreateNewPlugin, QStyle::SP_FileIcon},
        {btnEditExistingPlugin, QStyle::SP_DialogOpenButton},
    }};
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(60, 30, 60, 30);
    layout->setSpacing(20);
    for (const auto &[button, pixmap] : big) {
        QFont font = button->font();
        font.setPointSize(14);
        button->setFont(font);
        button->setIcon(style()->standardIcon(pixmap));
        button->setIconSize(QSize(48, 48));
        button->setMinimumHeight(72);
        layout->addWidget(button);
    }
    layout->addStretch();
    return page;
}

// The Plugin ID edit is read-only: only btnGenGUIDClick and ShowProgramInfo fill it.
QWidget *TfrmWizard::CreateProgramInfoPage()
{
    auto *page = new QWidget;
    gbProgram = new QGroupBox(page);
    edProgName = new QLineEdit(gbProgram);
    edProgName->setObjectName(QStringLiteral("edProgName"));
    edProgName->setPlaceholderText(tr("Name the plugin as it will appear in Corvessa (i.e: Firefox)"));
    edProgGUID = new TGuidEdit(gbProgram);
    edProgGUID->setObjectName(QStringLiteral("edProgGUID"));
    edProgGUID->setReadOnly(true);
    btnGenGUID = new QPushButton(tr("New Plugin ID"), gbProgram);
    btnGenGUID->setObjectName(QStringLiteral("btnGenGUID"));
    // The whole identifier stays visible; the button has a row of its own
    // so the two fit the window's width in every font.
    auto *idButtonRow = new QHBoxLayout;
    idButtonRow->addStretch();
    idButtonRow->addWidget(btnGenGUID);
    auto *program = new QFormLayout(gbProgram);
    program->addRow(tr("Plugin Name"), edProgName);
    program->addRow(tr("Plugin ID"), edProgGUID);
    // A row with an empty label puts the button under the identifier, right-aligned by the
    // stretch.
    program->addRow(QString(), idButtonRow);

    gbAuthor = new QGroupBox(page);
    edAuthName = new QLineEdit(gbAuthor);
    edAuthEmail = new QLineEdit(gbAuthor);
    edAuthWeb = new QLineEdit(gbAuthor);
    edAuthName->setObjectName(QStringLiteral("edAuthName"));
    edAuthEmail->setObjectName(QStringLiteral("edAuthEmail"));
    edAuthWeb->setObjectName(QStringLiteral("edAuthWeb"));
    auto *author = new QFormLayout(gbAuthor);
    author->addRow(tr("Author"), edAuthName);
    author->addRow(tr("Email"), edAuthEmail);
    author->addRow(tr("Website"), edAuthWeb);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(gbProgram);
    layout->addWidget(gbAuthor);
    layout->addStretch();
    return page;
}

QWidget *TfrmWizard::CreateSourcesPage()
{
    auto *page = new QWidget;
    // The model is owned by the form rather than the page, and FormDestroy still uses it.
    f_Model = new TSourceTreeModel(this);
    f_Model->SetOnGetText([this](const TSourceTreeNode *p_Node, int p_nColumn) {
        return vstSourcesGetText(p_Node, p_nColumn);
    });
    // A negative image index gives an empty icon instead of asking the image list.
    f_Model->SetOnGetIcon([this](const TSourceTreeNode *p_Node, int p_nColumn) -> QVariant {
        const int image = vstSourcesGetImageIndex(p_Node, 0, p_nColumn);
        if (image < 0)
            return {};
        return f_Images->Icon(image);
    });
    vstSources = new QTreeView(page);
    vstSources->setObjectName(QStringLiteral("vstSources"));
    vstSources->setModel(f_Model);
    vstSources->setSelectionMode(QAbstractItemView::SingleSelection);
    // Double-click opens the editor (vstSourcesDblClick), so it does not also expand or collapse
    // the node.
    vstSources->setExpandsOnDoubleClick(false);
    vstSources->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The "Path" column is never filled, so it is not shown; the names take
    // the width and scroll only when a name is longer than the view.
    vstSources->setColumnWidth(0, 250);
    vstSources->setColumnWidth(1, 200);
    vstSources->setColumnHidden(1, true);
    vstSources->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    vstSources->header()->setStretchLastSection(true);
    // Keeps the Add, Edit and Remove buttons in step with the selection.
    connect(vstSources->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { vstSourcesChange(SelectedNode()); });
    connect(vstSources, &QTreeView::doubleClicked, this,
            [this] { appforms::RunHandler([this] { vstSourcesDblClick(); }); });

    btnAddSrc = new QPushButton(tr("Add file or folder"), page);
    btnAddReg = new QPushButton(tr("Add registries"), page);
    btnAddVirtualNode = new QPushButton(tr("Add virtual node"), page);
    btnAddVirtualNode->setToolTip(tr("The purpose of virtual folders is to organize your XML file into logical groups"));
    btnEditSrc = new QPushButton(tr("Edit"), page);
    btnDeleteSrc = new QPushButton(tr("Remove"), page);
    btnAddSrc->setObjectName(QStringLiteral("btnAddSrc"));
    btnAddReg->setObjectName(QStringLiteral("btnAddReg"));
    btnAddVirtualNode->setObjectName(QStringLiteral("btnAddVirtualNode"));
    btnEditSrc->setObjectName(QStringLiteral("btnEditSrc"));
    btnDeleteSrc->setObjectName(QStringLiteral("btnDeleteSrc"));
    auto *buttons = new QVBoxLayout;
    for (QPushButton *button : {btnAddSrc, btnAddReg, btnAddVirtualNode, btnEditSrc, btnDeleteSrc})
        buttons->addWidget(button);
    buttons->addStretch();

    auto *layout = new QHBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(vstSources, 1);
    layout->addLayout(buttons);
    return page;
}

void TfrmWizard::FormCreate()
{
    cbxVclStyles->clear();
    cbxVclStyles->addItems(wizstyles::StyleNames());
    // findText gives -1 when the active name is not listed, which leaves the combo box with no
    // current item.
    cbxVclStyles->setCurrentIndex(cbxVclStyles->findText(wizstyles::ActiveStyleName()));
    cbxVclStyles->setVisible(false);

    f_strFileName.clear();
    f_bAskFileName = false;
    // The start page has no page checks and no entry handler; Next waits for one of its two
    // buttons.
    pcWizard->setCurrentIndex(pgStart);
    // There is nothing before the start page.
    btnBack->setEnabled(false);
    btnNext->setEnabled(false);
    btnFinish->setEnabled(false);

    f_XMLSrc = std::make_unique<TXMLCustomSrc>();
    f_Model->AddChild(nullptr, {});
    ResetPlugin();
    ShowProgramInfo();
    SelectNode(f_SourceRoot);

    // Cleared last: no Next has been pressed yet, so choosing on the start page does not reset the
    // plugin just made.
    f_bNextPressed = false;
    f_bChanged = false;
    SetHeaderLabels(pgStart);
}

// Only the start page's context is set here; each later page sets its own when it is entered.
void TfrmWizard::FormShow()
{
    SetHelpContext(kHelpStart);
}

void TfrmWizard::FormDestroy()
{
    // The view may still ask for images while the window's children go.
    f_Model->SetOnGetIcon({});
    f_XMLSrc.reset();
}

// Only shows the program asks for (not spontaneous) reset the help context; a window the system
// restores, for example after minimising, keeps the current page's context.
void TfrmWizard::showEvent(QShowEvent *p_Event)
{
    TCvForm::showEvent(p_Event);
    if (!p_Event->spontaneous())
        FormShow();
}

// Any other key goes to the base form's handling.
void TfrmWizard::keyPressEvent(QKeyEvent *p_Event)
{
    // Esc presses Cancel, which asks first; QDialog would close at once.
    if (p_Event->key() == Qt::Key_Escape && p_Event->modifiers() == Qt::NoModifier) {
        btnCancel->click();
        return;
    }
    TCvForm::keyPressEvent(p_Event);
}

// CloseWizard sets f_bClosing, so a programmatic close never asks again. A close from the title
// bar asks only when there are unsaved edits.
void TfrmWizard::closeEvent(QCloseEvent *p_Event)
{
    // The title bar (or the window manager's close key) would discard
    // unsaved edits: then the Cancel question comes first. The window ends
    // the program with an accepted result: closing it is not a cancelled
    // dialog.
    if (!f_bClosing && f_bModified) {
        bool confirmed = false;
        appforms::RunHandler([this, &confirmed] { confirmed = ConfirmClose(); });
        if (!confirmed) {
            p_Event->ignore();
            return;
        }
    }
    p_Event->accept();
    // done() hides the window; the visibility check keeps a close of an already hidden window from
    // ending the dialog a second time.
    if (isVisible())
        done(QDialog::Accepted);
}

// Gesture events are all consumed here and never reach the base form. Each finished gesture with
// an id is accepted only if FormGesture handled it.
bool TfrmWizard::event(QEvent *p_Event)
{
    if (p_Event->type() == QEvent::Gesture) {
        auto *gestures = static_cast<QGestureEvent *>(p_Event);
        for (QGesture *gesture : gestures->gestures()) {
            const int id = wizgestures::GestureIdOf(gesture->gestureType());
            if (id == 0 || gesture->state() != Qt::GestureFinished)
                continue;
            bool handled = false;
            FormGesture(id, handled);
            gestures->setAccepted(gesture, handled);
        }
        return true;
    }
    return TCvForm::event(p_Event);
}

// The flag is set only for the duration of close(), so closeEvent skips its question for this one
// call.
void TfrmWizard::CloseWizard()
{
    f_bClosing = true;
    close();
    f_bClosing = false;
}

// Plain text, so a file name or message that looks like markup is shown as typed. True only for
// Yes.
bool TfrmWizard::Confirm(const QString &p_strQuestion)
{
    QMessageBox box(QMessageBox::Question, tr("Confirm"), p_strQuestion, QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    return ui::ExecModal(box) == QMessageBox::Yes;
}

bool TfrmWizard::ConfirmClose()
{
    return Confirm(tr("Are you sure you want to close the wizard?"));
}

// Returns true without asking when nothing is modified. After a Yes it clears f_bModified, so a
// later check in the same step, such as EnterProgramInfoPage after btnCreateNewPluginClick, does
// not ask again.
bool TfrmWizard::ConfirmDiscard()
{
    if (!f_bModified)
        return true;
    if (!Confirm(tr("Are you sure you want to discard your changes?")))
        return false;
    f_bModified = false;
    return true;
}

// Ids 32 and -1 reveal the style list. Any other id is left unhandled, and event() then does not
// accept the gesture.
void TfrmWizard::FormGesture(int p_nGestureID, bool &Handled)
{
    if (p_nGestureID == 32 || p_nGestureID == -1) {
        cbxVclStyles->setVisible(true);
        Handled = true;
    }
}

// The bevels show only with the system look. The header band is filled with the palette's base
// colour for the system look and the default style, and left transparent for the others.
void TfrmWizard::cbxVclStylesChange()
{
    const QString name = cbxVclStyles->currentText();
    wizstyles::TrySetStyle(name);
    const bool system = name == QLatin1String("Windows");
    const bool solid = system || name == QLatin1String(wizstyles::kDefaultStyle);
    bvlTop->setVisible(system);
    bvlBottom->setVisible(system);
    shpHeader->setAutoFillBackground(solid);
    shpHeader->update();
}

// An index outside the six headers gives empty text.
QString TfrmWizard::HeaderText(int p_nIndex)
{
    if (p_nIndex < 0 || p_nIndex >= static_cast<int>(kHeaders.size()))
        return {};
    return tr(kHeaders[static_cast<size_t>(p_nIndex)]);
}

// The caption is at the page's index and the title three entries later; for the sources page (2)
// they are entries 2 and 5.
void TfrmWizard::SetHeaderLabels(int p_nPage)
{
    lblCaption->setText(HeaderText(p_nPage));
    lblTitle->setText(HeaderText(p_nPage + 3));
}

void TfrmWizard::SetHelpContext(int p_nContext)
{
    appforms::SetHelpContext(this, p_nContext);
}

// Plain text, as in Confirm, so messages holding file names show as written.
void TfrmWizard::ShowWarning(const QString &p_strText)
{
    QMessageBox box(QMessageBox::Warning, tr("Warning"), p_strText, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    ui::ExecModal(box);
}

// Starts an empty plugin with a fresh identifier. No source is marked removed, and the tree holds
// only the "Source root" node, with source index -1 and able to hold children. The fields are
// refilled from the new plugin, and nothing counts as modified.
void TfrmWizard::ResetPlugin()
{
    f_XMLSrc = std::make_unique<TXMLCustomSrc>();
    f_RemovedSources.clear();
    f_XMLSrc->SetSrcGUID(NewGuidString());
    f_Model->Clear();
    TSourceTreeNodeData root;
    root.strName = QStringLiteral("Source root");
    root.nSrcIndex = -1;
    root.bIsContainer = true;
    f_SourceRoot = f_Model->AddChild(nullptr, root);
    SelectNode(f_SourceRoot);
    ShowProgramInfo();
    f_bModified = false;
}

// The cursor goes back to the start so that the opening brace of the identifier is visible.
void TfrmWizard::ShowProgramInfo()
{
    edProgName->setText(f_XMLSrc->SrcName());
    edProgGUID->setText(f_XMLSrc->SrcGUID());
    edProgGUID->setCursorPosition(0);
    edAuthName->setText(f_XMLSrc->AuthName());
    edAuthEmail->setText(f_XMLSrc->AuthEmail());
    edAuthWeb->setText(f_XMLSrc->AuthWeb());
}

// Braced and upper case, for example {1A2B...}. A null UUID gives empty text, which ValidatePage
// then rejects.
QString TfrmWizard::NewGuidString()
{
    const QUuid id = QUuid::createUuid();
    if (id.isNull())
        return {};
    return id.toString(QUuid::WithBraces).toUpper();
}

void TfrmWizard::btnGenGUIDClick()
{
    edProgGUID->setText(NewGuidString());
    edProgGUID->setCursorPosition(0);
    f_bModified = true;
}

// Next has been pressed before only if a plugin may already be on the pages. f_bChanged then makes
// EnterProgramInfoPage start a fresh plugin.
void TfrmWizard::btnCreateNewPluginClick()
{
    // A new plugin replaces the one being edited: unsaved edits go only
    // when the user says so; when not, nothing of the old one changes.
    if (!ConfirmDiscard())
        return;
    f_strFileName.clear();
    f_bAskFileName = false;
    if (f_bNextPressed)
        f_bChanged = true;
    // The click then moves on exactly as Next would from the start page.
    btnNext->setEnabled(true);
    btnNextClick();
}

// The file is chosen before asking about unsaved edits. Cancelling the file dialog, or declining
// the discard, leaves the current plugin and file name untouched.
void TfrmWizard::btnEditExistingPluginClick()
{
    const QString file = ui::GetOpenFileName(this, tr("Select a custom source file"), QString(),
                                             tr("XML files (*.xml);;All Files (*)"));
    if (file.isEmpty() || !ConfirmDiscard())
        return;
    if (f_bNextPressed)
        f_bChanged = true;
    f_strFileName = file;
    f_bAskFileName = false;
    btnNext->setEnabled(true);
    btnNextClick();
}

// The current page must pass its checks first. On the last page Next only refreshes the header;
// otherwise the next page is shown, then its header, then its entry handler runs.
void TfrmWizard::btnNextClick()
{
    const int current = pcWizard->currentIndex();
    if (!ValidatePage(current))
        return;
    f_bNextPressed = true;
    if (current == kLastPage) {
        SetHeaderLabels(current);
        return;
    }
    const int next = current + 1;
    pcWizard->setCurrentIndex(next);
    btnNext->setEnabled(next != kLastPage);
    btnBack->setEnabled(true);
    // The header names the page shown, also while arriving there asks a
    // question or warns.
    SetHeaderLabels(next);
    if (next == pgProgramInfo)
        EnterProgramInfoPage();
    else if (next == pgSources)
        EnterSourcesPage();
}

// On the start page nothing moves and only the header is refreshed. After a step back there is
// always a later page, so Next is enabled again.
void TfrmWizard::btnBackClick()
{
    const int current = pcWizard->currentIndex();
    if (current != pgStart) {
        pcWizard->setCurrentIndex(current - 1);
        btnBack->setEnabled(current - 1 != pgStart);
        btnNext->setEnabled(true);
        if (current - 1 == pgProgramInfo)
            edProgName->setFocus();
    }
    SetHeaderLabels(pcWizard->currentIndex());
}

// The named file is loaded when it exists as a file; otherwise a fresh plugin starts if the start
// page asked for one. Declining the discard leaves the pages as they are.
void TfrmWizard::EnterProgramInfoPage()
{
    SetHelpContext(kHelpProgramInfo);
    edProgName->setFocus();
    const bool reload = !f_strFileName.isEmpty() && QFileInfo(f_strFileName).isFile();
    // Next from the start page would read the file again (or start a new
    // plugin) over edits not saved yet: declined, the edits stay as they
    // are.
    if ((reload || f_bChanged) && !ConfirmDiscard())
        return;
    if (reload) {
        ResetPlugin();
        // Stays set if loading throws, so a later Finish asks where to save instead of writing
        // over the file that failed.
        f_bAskFileName = true;
        // The loader fills the model's tree directly, so views must be inside a reset for the
        // whole load.
        f_Model->BeginReset();
        try {
            try {
                f_XMLSrc->LoadFromXMLFile(f_strFileName, f_Model->Tree());
            } catch (Exception &e) {
                // The reader names the element it missed; the user needs to
                // know which file that is and what it means.
                if (e.Message().startsWith(QLatin1String("Invalid XML file.")))
                    e.SetMessage(tr("The file \"%1\" is not a plugin file.\r\n%2")
                                     .arg(QDir::toNativeSeparators(f_strFileName), e.Message()));
                // A plain rethrow passes on the same object, caught by reference, now carrying the
                // rewritten message.
                throw;
            }
        } catch (...) {
            // Any failure still ends the reset, so the view is not left with a model that is half
            // reset, and the root is selected again before the error goes on.
            f_Model->EndReset();
            SelectNode(f_SourceRoot);
            throw;
        }
        f_Model->EndReset();
        f_bAskFileName = false;
        vstSources->expandAll();
        SelectNode(f_SourceRoot);
        ShowProgramInfo();
        f_bModified = false;
        // Items the loader read but cannot keep make Finish ask for a file name even after a
        // successful load.
        if (f_XMLSrc->NotKeptCount() > 0) {
            // Saved over, the file would lose these: Finish asks where to
            // save, so the user can keep the original.
            f_bAskFileName = true;
            ShowWarning(NotKeptText(*f_XMLSrc));
        }
    } else if (f_bChanged) {
        ResetPlugin();
    }
}

// Finish becomes available on first reaching the sources page; nothing in this file disables it
// again after FormCreate.
void TfrmWizard::EnterSourcesPage()
{
    SetHelpContext(kHelpSources);
    btnFinish->setEnabled(true);
    vstSourcesChange(SelectedNode());
}

// Only the program information page has checks. The fields are checked in order, and only the
// first empty one is reported; text of spaces only counts as empty, and the website may stay
// empty.
bool TfrmWizard::ValidatePage(int p_nPage)
{
    if (p_nPage != pgProgramInfo)
        return true;
    const std::array<std::pair<QLineEdit *, QString>, 4> fields = {{
        {edProgName, tr("Please enter the Program's name!")},
        {edProgGUID, tr("Please enter the Program's unique id or generate it using the \"Generate GUID\" button!")},
        {edAuthName, tr("Please enter your name!")},
        {edAuthEmail, tr("Please enter your email!")},
    }};
    for (const auto &[edit, message] : fields) {
        if (!edit->text().trimmed().isEmpty())
            continue;
        ShowWarning(message);
        // Only happens when Finish calls this from the sources page.
        if (pcWizard->currentIndex() != pgProgramInfo) {
            // Finish sends the user back here from the sources page: the
            // header, the help and Next follow the page shown.
            pcWizard->setCurrentIndex(pgProgramInfo);
            btnBack->setEnabled(true);
            btnNext->setEnabled(true);
            SetHeaderLabels(pgProgramInfo);
            SetHelpContext(kHelpProgramInfo);
        }
        edit->setFocus();
        return false;
    }
    return true;
}

QString TfrmWizard::NotKeptText(const TXMLCustomSrc &p_Plugin)
{
    QStringList lines{tr("This file holds things the wizard cannot keep; a save writes the plugin without them:")};
    const TXMLNotKeptList &notKept = p_Plugin.NotKept();
    // At most kNotKeptShown items are listed: with 13, lines for the first 10 are shown and then
    // "and 3 more".
    const qsizetype shown = std::min<qsizetype>(notKept.size(), kNotKeptShown);
    for (qsizetype i = 0; i < shown; ++i)
        lines << tr("Line %1: %2").arg(notKept.at(i).nLine).arg(notKept.at(i).strWhat);
    if (p_Plugin.NotKeptCount() > shown)
        lines << tr("and %1 more").arg(p_Plugin.NotKeptCount() - shown);
    lines << QString() << tr("Finish will ask where to save, so the original file can be kept.");
    // Joined with CR LF, the line break the wizard's other messages use.
    return lines.join(QStringLiteral("\r\n"));
}

QString TfrmWizard::ProposedFileName(const QString &p_strPluginName)
{
    QString name = MakeSafeFileName(p_strPluginName, QLatin1Char('-')) + QStringLiteral(".xml");
    // Spaces become hyphens after MakeSafeFileName: if it returns "My Plugin", the proposal is
    // "My-Plugin.xml".
    name.replace(QLatin1Char(' '), QLatin1Char('-'));
    return name;
}

// Every page is checked first, and a failing check sends the user to its page. The edits are then
// copied into the plugin, a file name is asked for when needed, and the plugin is saved. A
// successful save closes the window.
void TfrmWizard::btnFinishClick()
{
    for (int page : {pgStart, pgProgramInfo, pgSources})
        if (!ValidatePage(page))
            return;
    f_XMLSrc->SetSrcName(edProgName->text());
    f_XMLSrc->SetSrcGUID(edProgGUID->text());
    f_XMLSrc->SetAuthName(edAuthName->text());
    f_XMLSrc->SetAuthEmail(edAuthEmail->text());
    f_XMLSrc->SetAuthWeb(edAuthWeb->text());
    f_XMLSrc->SetExePathType(0);

    // A plugin that has no file yet, or one that failed to load or save, or that holds items not
    // kept, gets the save dialog.
    if (f_strFileName.isEmpty() || f_bAskFileName) {
        QString proposal = ProposedFileName(edProgName->text());
        if (!f_strFileName.isEmpty()) {
            // The name that could not be read or written, in its folder
            // while that folder is there.
            const QFileInfo failed(f_strFileName);
            // The old file name is proposed in its own folder when a new file can be created
            // there, and otherwise under the same name in the home folder.
            proposal = FolderTakesNewFiles(failed.absolutePath()) ? failed.absoluteFilePath()
                                                                  : QDir::home().filePath(failed.fileName());
        }
        // The dialog adds the default extension itself, so its overwrite
        // question is about the file that is written.
        const QString chosen =
            ui::GetSaveFileName(this, QString(), proposal, tr("XML Files (*.xml)"), nullptr, QStringLiteral("xml"));
        // Cancelling the save dialog saves nothing and leaves the window open, but the edits
        // already copied into the plugin stay there.
        if (chosen.isEmpty())
            return;
        f_strFileName = chosen;
        f_bAskFileName = false;
    }
    try {
        f_XMLSrc->SaveToXMLFile(f_strFileName, f_Model->Tree());
    } catch (...) {
        // The same name would fail the same way: the next Finish asks
        // where to save, so the edits can still go somewhere.
        f_bAskFileName = true;
        throw;
    }
    // Cleared before closing so that nothing counts as unsaved any more.
    f_bModified = false;
    CloseWizard();
}

// Asks every time, even with nothing modified.
void TfrmWizard::btnCancelClick()
{
    if (ConfirmClose())
        CloseWizard();
}

// ---------------------------------------------------------------------------
// Sources

TSourceTreeNode *TfrmWizard::SelectedNode() const
{
    // The tree allows one selected row at most, so the first selected row is the selection.
    const QModelIndexList rows = vstSources->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return nullptr;
    return f_Model->NodeOf(rows.first());
}

// A node without a valid index (null or the invisible root) clears the selection. Otherwise the
// whole row becomes selected and current, which fires selectionChanged and refreshes the buttons.
void TfrmWizard::SelectNode(TSourceTreeNode *p_Node)
{
    const QModelIndex index = f_Model->IndexOf(p_Node);
    if (!index.isValid()) {
        vstSources->selectionModel()->clearSelection();
        return;
    }
    vstSources->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Works only for the node that is actually selected; a stale or null node disables every button.
// Adding needs the root or a node that can hold children, and editing or removing needs any node
// but the root. A virtual folder therefore enables all five buttons, and a folder source only Edit
// and Remove.
void TfrmWizard::vstSourcesChange(TSourceTreeNode *Node)
{
    const bool selected = Node && Node == SelectedNode();
    const bool isRoot = selected && Node->Data.nSrcIndex == -1;
    const bool canAdd = selected && (isRoot || Node->Data.bIsContainer);
    btnAddSrc->setEnabled(canAdd);
    btnAddReg->setEnabled(canAdd);
    btnAddVirtualNode->setEnabled(canAdd);
    btnEditSrc->setEnabled(selected && !isRoot);
    btnDeleteSrc->setEnabled(selected && !isRoot);
}

// Double-click does what Edit does, and only when Edit is available, so it does nothing on the
// root.
void TfrmWizard::vstSourcesDblClick()
{
    if (btnEditSrc->isEnabled())
        btnEditSrc->click();
}

// A source named "Folder" shows as "<Folder>"; the Path column shows the stored path unchanged.
QString TfrmWizard::vstSourcesGetText(const TSourceTreeNode *Node, int Column) const
{
    if (!Node)
        return {};
    if (Column == 0)
        return QLatin1Char('<') + Node->Data.strName + QLatin1Char('>');
    if (Column == 1)
        return Node->Data.strPath;
    return {};
}

// Registry sources get the registry icon and every other node, root included, gets the folder
// icon. A Kind above 1 gives the file icon, but this form always asks with Kind 0. The -1 while
// the plugin is gone keeps the view from reading a freed list during destruction.
int TfrmWizard::vstSourcesGetImageIndex(const TSourceTreeNode *Node, int Kind, int Column) const
{
    if (!Node || Column != 0 || !f_XMLSrc)
        return -1;
    if (Kind > 1)
        return f_Images->FileIconIndex();
    const int32_t index = Node->Data.nSrcIndex;
    const TXMLSourceList &sources = f_XMLSrc->Sources();
    // The root's index of -1, and any index past the list, fall through to the folder icon.
    if (index >= 0 && index < sources.size() && sources.at(index)->SrcType() == srcRegistry)
        return kRegistryImage;
    return f_Images->DirIconIndex();
}

// Returns false when the candidate equals the old name exactly, so an edit that keeps the name
// passes. Otherwise the candidate is compared, ignoring case, with every source not marked
// removed.
bool TfrmWizard::SourceNameExists(const QString &p_strCandidate, const QString &p_strOldName) const
{
    if (p_strCandidate == p_strOldName)
        return false;
    const TXMLSourceList &sources = f_XMLSrc->Sources();
    for (qsizetype i = 0; i < sources.size(); ++i) {
        // A removed source is not written: its name is free again.
        if (f_RemovedSources.contains(static_cast<int32_t>(i)))
            continue;
        if (sources.at(i)->Name().compare(p_strCandidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Empty text is returned as it is. Otherwise " (n)" is appended, counting up from 1, until the
// name is free: with "Folder" and "Folder (1)" taken, "Folder (2)" is returned.
QString TfrmWizard::MakeUniqueSourceName(const QString &p_strBase) const
{
    if (p_strBase.isEmpty() || !SourceNameExists(p_strBase, QString()))
        return p_strBase;
    for (int n = 1;; ++n) {
        const QString candidate = p_strBase + QStringLiteral(" (%1)").arg(n);
        if (!SourceNameExists(candidate, QString()))
            return candidate;
    }
}

// Leaves both outputs untouched when the name is fine. On a problem it sets the error and puts a
// usable name in place of the new one: the old name when it is empty, a numbered variant when it
// is taken, and a cleaned, numbered name when it has characters a file name cannot hold.
void TfrmWizard::VerifySourceName(const QString &p_strOldName, QString &v_strNewName, QString &v_strError)
{
    if (v_strNewName.trimmed().isEmpty()) {
        // A source needs a name: it names the source's folder in a backup.
        v_strError = tr("Please enter a name");
        v_strNewName = p_strOldName;
    } else if (SourceNameExists(v_strNewName, p_strOldName)) {
        v_strError = tr("Name exists");
        v_strNewName = MakeUniqueSourceName(v_strNewName);
    } else if (!IsValidFileName(v_strNewName)) {
        v_strError = tr("Name contains invalid characters");
        v_strNewName = MakeUniqueSourceName(MakeSafeFileName(v_strNewName, QLatin1Char('_')));
    }
}

// With nothing selected the root is used; a node that cannot hold children is refused with a
// warning and gives null.
TSourceTreeNode *TfrmWizard::ContainerForNewSource()
{
    TSourceTreeNode *parent = SelectedNode();
    if (!parent)
        parent = f_SourceRoot;
    if (!parent->Data.bIsContainer) {
        ShowWarning(tr("Cannot add a subfolder under a non-virtual source.\r\n"
                       "Please select a virtual folder or the source root!"));
        return nullptr;
    }
    return parent;
}

// The dialog edits a new source that this method owns. Only an accepted dialog adds it to the
// plugin; a cancelled one is freed here.
void TfrmWizard::btnAddSrcClick(QObject *Sender)
{
    TSourceTreeNode *parent = ContainerForNewSource();
    if (!parent)
        return;
    const bool registries = Sender == btnAddReg;
    TfrmEditSrc dlg(this);
    dlg.SetOnVerifyName(NameCheck());
    auto source = std::make_unique<TXMLSource>();
    // The default name is already numbered, so an accepted dialog with no edits still has a free
    // name.
    source->SetName(MakeUniqueSourceName(registries ? QStringLiteral("Registry") : QStringLiteral("Folder")));
    dlg.SetSource(source.get());
    dlg.SetVariables(&f_XMLSrc->Vars());
    dlg.SetRegistries(registries);
    if (ui::ExecModal(dlg) == QDialog::Accepted)
        AppendSource(parent, std::move(source));
}

void TfrmWizard::btnAddVirtualNodeClick()
{
    TSourceTreeNode *parent = ContainerForNewSource();
    if (!parent)
        return;
    TFrmEditField dlg(this);
    dlg.SetCurrentName(QString());
    dlg.setWindowTitle(tr("Virtual folder"));
    dlg.lblExplanation->setText(tr("Name"));
    dlg.edUserInput->setText(MakeUniqueSourceName(QStringLiteral("Virtual folder")));
    dlg.SetOnVerify(NameCheck());
    if (ui::ExecModal(dlg) != QDialog::Accepted)
        return;
    // The source is created only after the dialog is accepted, so cancelling leaves nothing
    // behind.
    auto source = std::make_unique<TXMLSource>();
    source->SetName(dlg.edUserInput->text());
    source->SetSrcType(srcVirtualFolder);
    AppendSource(parent, std::move(source));
}

// The node's source index is the list size before the append, so it points at the appended source.
// The list then owns the source through the raw pointer. The parent is expanded so the new child
// is visible.
void TfrmWizard::AppendSource(TSourceTreeNode *p_Parent, std::unique_ptr<TXMLSource> p_Source)
{
    TSourceTreeNodeData data;
    data.strName = p_Source->Name();
    data.nSrcIndex = static_cast<int32_t>(f_XMLSrc->Sources().size());
    data.bIsContainer = IsContainerSourceType(p_Source->SrcType());
    f_XMLSrc->Sources().append(p_Source.release());
    f_Model->AddChild(p_Parent, data);
    f_bModified = true;
    vstSources->expand(f_Model->IndexOf(p_Parent));
}

// One check shared by the source and virtual-folder dialogs, so both apply the same naming rules.
std::function<void(const QString &, QString &, QString &)> TfrmWizard::NameCheck()
{
    return [this](const QString &p_strOld, QString &v_strNew, QString &v_strError) {
        VerifySourceName(p_strOld, v_strNew, v_strError);
    };
}

// Virtual folders are only renamed; other sources open in the full editor. The node's name, and
// whether it can hold children, are refreshed from the edited source. The row is repainted and the
// buttons recomputed even after a cancel.
void TfrmWizard::btnEditSrcClick()
{
    TSourceTreeNode *node = SelectedNode();
    if (!node)
        return;
    const int32_t index = node->Data.nSrcIndex;
    // The root (-1), or any index outside the list, is not edited.
    if (index < 0 || index >= f_XMLSrc->Sources().size())
        return;
    TXMLSource *source = f_XMLSrc->Sources().at(index);
    const auto verify = NameCheck();
    if (node->Data.bIsContainer) {
        TFrmEditField dlg(this);
        dlg.SetOnVerify(verify);
        dlg.SetCurrentName(node->Data.strName);
        dlg.setWindowTitle(tr("Virtual folder"));
        dlg.lblExplanation->setText(tr("Name"));
        dlg.edUserInput->setText(node->Data.strName);
        if (ui::ExecModal(dlg) == QDialog::Accepted) {
            source->SetName(dlg.edUserInput->text());
            node->Data.strName = dlg.edUserInput->text();
            f_bModified = true;
        }
    } else {
        TfrmEditSrc dlg(this);
        dlg.SetOnVerifyName(verify);
        dlg.SetNewSource(false);
        dlg.SetSource(source);
        dlg.SetVariables(&f_XMLSrc->Vars());
        dlg.SetRegistries(source->SrcType() == srcRegistry);
        if (ui::ExecModal(dlg) == QDialog::Accepted) {
            node->Data.strName = source->Name();
            node->Data.bIsContainer = IsContainerSourceType(source->SrcType());
            f_bModified = true;
        }
    }
    f_Model->NodeChanged(node);
    vstSourcesChange(SelectedNode());
}

// The selected node and every node below it are marked removed, so none of them is saved and their
// names become free again. The tree then drops the node. The root can never be removed.
void TfrmWizard::btnDeleteSrcClick()
{
    TSourceTreeNode *node = SelectedNode();
    if (!node || node == f_SourceRoot)
        return;
    // The sources stay in the list, so the indexes the other nodes hold
    // stay valid; they are marked removed.
    f_RemovedSources.insert(node->Data.nSrcIndex);
    TSourceTree::ForEachBelow(node, [this](TSourceTreeNode *p_Node, int) {
        f_RemovedSources.insert(p_Node->Data.nSrcIndex);
    });
    f_Model->DeleteNode(node);
    f_bModified = true;
    // The view picks the new selection after the removal; the buttons follow whatever it chose.
    vstSourcesChange(SelectedNode());
}
