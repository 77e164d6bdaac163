#pragma once
// Helpers for scripting the boxes of the modal seam in widget tests.

#include "ui/AppMsgDialogs.h"
#include "ui/ModalSeams.h"
#include "ui/ShellTools.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace uitest {

// What a test can see of a box when it comes up.
struct BoxSnapshot
{
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QString informative;
    QString composed; // the plain box's text as composed, CR separated
    QList<int> ids;
    QStringList captions;
    int defaultId = 0;
};

inline BoxSnapshot snapshot(QMessageBox &p_box)
{
    BoxSnapshot s;
    s.title = p_box.windowTitle();
    s.icon = p_box.icon();
    s.text = p_box.text();
    s.informative = p_box.informativeText();
    s.composed = p_box.property(kBoxTextProperty).toString();
    for (QAbstractButton *b : p_box.buttons()) {
        s.ids << b->property(kBoxButtonIdProperty).toInt();
        s.captions << b->text();
    }
    if (QPushButton *d = p_box.defaultButton())
        s.defaultId = d->property(kBoxButtonIdProperty).toInt();
    return s;
}

inline QAbstractButton *buttonWithId(QMessageBox &p_box, int p_nId)
{
    for (QAbstractButton *b : p_box.buttons())
        if (b->property(kBoxButtonIdProperty).toInt() == p_nId)
            return b;
    return nullptr;
}

// A script step that records the box and presses the button with the given
// identifier (the default button when 0).
inline ui::ModalScript::Action answerBox(BoxSnapshot *p_out, int p_nPress = 0)
{
    return [p_out, p_nPress](QDialog &p_dlg) {
        auto &box = static_cast<QMessageBox &>(p_dlg);
        if (p_out)
            *p_out = snapshot(box);
        QAbstractButton *b = p_nPress ? buttonWithId(box, p_nPress) : box.defaultButton();
        if (b)
            b->click();
        return 0;
    };
}

// A script step for the folder picker: notes the selected path it starts
// with, selects a path and types a name when given, then confirms.
inline ui::ModalScript::Action pickFolder(const QString &p_strSelect, const QString &p_strType = {},
                                          QString *p_pStart = nullptr)
{
    return [=](QDialog &d) {
        auto &dlg = static_cast<TFolderPickerDialog &>(d);
        if (p_pStart)
            *p_pStart = dlg.SelectedPath();
        if (!p_strSelect.isEmpty())
            dlg.SelectPath(p_strSelect);
        if (!p_strType.isEmpty())
            dlg.Edit()->setText(p_strType);
        return int(QDialog::Accepted);
    };
}

} // namespace uitest
