#pragma once
// Language helpers of the forms: the system font, the right-to-left test of
// a locale and the mirroring of a window's controls.

#include <QFont>
#include <QLocale>

class QToolBar;
class QWidget;

// Anchors of a control: the parent edges it keeps its distance to. Qt has
// no such notion, so they travel as a widget property; a control without
// the property is anchored left and top.
enum TAnchor : int {
    akLeft = 0x1,
    akTop = 0x2,
    akRight = 0x4,
    akBottom = 0x8,
};
int Anchors(const QWidget *p_control);
void SetAnchors(QWidget *p_control, int p_nAnchors);

// The desktop's font for window texts, from the host facts; "Tahoma" at 8
// points when the host knows none.
void ApplySystemFont(QFont &v_font);
void SetFormSystemFont(QWidget *p_form);
bool IsRightToLeftLocale(const QLocale &p_locale);
void MirrorToolBar(QToolBar *p_toolBar);
void MirrorControls(QWidget *p_control);
// The window flipped as a right-to-left window: children outside layouts
// mirrored within their parents on every level, layouts and reading order
// right to left; left-to-right texts of item views keep their own order.
void FlipChildren(QWidget *p_control);
// Mirrors a window (MirrorControls, then FlipChildren) when the user
// interface language of the application is written from right to left,
// once per window; true when it did so now. Every window of the program
// goes through it before it is first shown: forms, dialogs, message boxes.
bool MirrorWindowForLocale(QWidget *p_window);
