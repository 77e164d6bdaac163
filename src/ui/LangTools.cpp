#include "ui/LangTools.h"

#include <QFontDatabase>
#include <QLayout>
#include <QToolBar>
#include <QWidget>

namespace {

constexpr char kAnchorsProperty[] = "cvAnchors";

TSystemFontProvider &fontProvider()
{
    static TSystemFontProvider provider = []() -> std::optional<QFont> {
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    };
    return provider;
}

QList<QWidget *> childWidgets(QWidget *p_control)
{
    return p_control->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
}

bool inLayout(const QWidget *p_child)
{
    const QWidget *parent = p_child->parentWidget();
    return parent && parent->layout() && parent->layout()->indexOf(p_child) >= 0;
}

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

TSystemFontProvider SetSystemFontProvider(TSystemFontProvider p_provider)
{
    TSystemFontProvider previous = std::move(fontProvider());
    fontProvider() = std::move(p_provider);
    return previous;
}

void ApplySystemFont(QFont &v_font)
{
    const std::optional<QFont> sys = fontProvider() ? fontProvider()() : std::nullopt;
    if (!sys) {
        v_font = QFont(QStringLiteral("Tahoma"), 8);
        return;
    }
    v_font.setFamily(sys->family());
    if (sys->pixelSize() > 0)
        v_font.setPixelSize(sys->pixelSize());
    else
        v_font.setPointSizeF(sys->pointSizeF());
    // Style comes from the system font alone.
    v_font.setBold(sys->weight() >= QFont::Bold);
    v_font.setItalic(sys->italic());
    v_font.setUnderline(sys->underline());
    v_font.setStrikeOut(sys->strikeOut());
    v_font.setFixedPitch(sys->fixedPitch());
    v_font.setStyleHint(sys->styleHint());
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
        FlipChildren(child);
    }
    p_control->setLayoutDirection(Qt::RightToLeft);
}
