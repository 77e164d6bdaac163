#include "ui/LangTools.h"

#include "platform/HostInfo.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolBar>
#include <QWidget>

namespace {

constexpr char kAnchorsProperty[] = "cvAnchors";

QList<QWidget *> childWidgets(QWidget *p_control)
{
    return p_control->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
}

bool inLayout(const QWidget *p_child)
{
    const QWidget *parent = p_child->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(p_child) >= 0;
}

// A left or right alignment turned to the other side, fixed so that Qt
// does not turn it again.
Qt::Alignment mirroredAlignment(Qt::Alignment p_align)
{
    const Qt::Alignment horizontal = QStyle::visualAlignment(Qt::LeftToRight, p_align) & Qt::AlignHorizontal_Mask;
    if (!(horizontal & (Qt::AlignLeft | Qt::AlignRight)))
        return p_align;
    const Qt::Alignment mirrored = horizontal & Qt::AlignLeft ? Qt::AlignRight : Qt::AlignLeft;
    return (p_align & ~Qt::AlignHorizontal_Mask) | mirrored | Qt::AlignAbsolute;
}

// Item views lay their texts out in the view's direction: in a mirrored
// view a left-to-right text such as "/bin/bash" would read "bin/bash/".
// This delegate keeps such a text in its own order (marks of left-to-right
// direction around it) while the cell stays aligned with the view.
class TOwnOrderTextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *p_option, const QModelIndex &p_index) const override
    {
        QStyledItemDelegate::initStyleOption(p_option, p_index);
        if (p_option->direction == Qt::RightToLeft && !p_option->text.isEmpty() && !p_option->text.isRightToLeft()) {
            const QChar mark(0x200E);
            p_option->text = mark + p_option->text + mark;
        }
    }
};

constexpr char kMirroredProperty[] = "cvMirrored";

} // namespace

int Anchors(const QWidget *p_control)
{
    const QVariant v = p_control->property(kAnchorsProperty);
    return v.isValid() ? v.toInt() : (akLeft | akTop);
}

void SetAnchors(QWidget *p_control, int p_nAnchors)
{
    p_control->setProperty(kAnchorsProperty, p_nAnchors);
}

void ApplySystemFont(QFont &v_font)
{
    const std::optional<win::HostFont> sys = win::CurrentHostFacts().MessageFont;
    if (!sys || sys->strFamily.isEmpty() || sys->dPointSize <= 0) {
        v_font = QFont(QStringLiteral("Tahoma"), 8);
        return;
    }
    v_font.setFamily(sys->strFamily);
    v_font.setPointSizeF(sys->dPointSize);
    // Style comes from the system font alone.
    v_font.setBold(sys->nWeight >= 700);
    v_font.setItalic(sys->bItalic);
    v_font.setUnderline(false);
    v_font.setStrikeOut(false);
}

void SetFormSystemFont(QWidget *p_form)
{
    QFont font = p_form->font();
    ApplySystemFont(font);
    p_form->setFont(font);
}

bool IsRightToLeftLocale(const QLocale &p_locale)
{
    return p_locale.textDirection() == Qt::RightToLeft;
}

void MirrorToolBar(QToolBar *p_toolBar)
{
    // The toolbar lays its buttons out again from its new leading edge.
    p_toolBar->setLayoutDirection(Qt::RightToLeft);
    if (QLayout *layout = p_toolBar->layout())
        layout->invalidate();
}

void MirrorControls(QWidget *p_control)
{
    const QList<QWidget *> children = childWidgets(p_control);
    for (QWidget *child : children) {
        if (auto *toolBar = qobject_cast<QToolBar *>(child))
            MirrorToolBar(toolBar);
        const int anchors = Anchors(child);
        const int horizontal = anchors & (akLeft | akRight);
        if (horizontal == akLeft)
            SetAnchors(child, (anchors & ~akLeft) | akRight);
        else if (horizontal == akRight)
            SetAnchors(child, (anchors & ~akRight) | akLeft);
    }
    for (QWidget *child : children)
        if (!child->isWindow())
            MirrorControls(child);
}

void FlipChildren(QWidget *p_control)
{
    for (QWidget *child : childWidgets(p_control)) {
        if (child->isWindow())
            continue;
        if (!inLayout(child)) {
            const QRect g = child->geometry();
            child->move(p_control->width() - g.x() - g.width(), g.y());
        }
        // Qt aligns a label's text by the direction of the text itself, so
        // a left-to-right text would stay on the left of a mirrored window:
        // the label's own alignment is mirrored instead.
        if (auto *label = qobject_cast<QLabel *>(child))
            label->setAlignment(mirroredAlignment(label->alignment()));
        // A header paints its captions in the application's direction, not
        // its own: they would stay on the left above right-aligned rows.
        if (auto *header = qobject_cast<QHeaderView *>(child))
            header->setDefaultAlignment(mirroredAlignment(header->defaultAlignment()));
        else if (auto *view = qobject_cast<QAbstractItemView *>(child);
                 view && view->itemDelegate()->metaObject() == &QStyledItemDelegate::staticMetaObject)
            view->setItemDelegate(new TOwnOrderTextDelegate(view));
        FlipChildren(child);
    }
    p_control->setLayoutDirection(Qt::RightToLeft);
}

bool MirrorWindowForLocale(QWidget *p_window)
{
    if (!p_window || p_window->property(kMirroredProperty).toBool() || !IsRightToLeftLocale(QLocale()))
        return false;
    p_window->setProperty(kMirroredProperty, true);
    MirrorControls(p_window);
    FlipChildren(p_window);
    return true;
}
