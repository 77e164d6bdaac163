#pragma once
// The zip engine's prompts on the desktop: its message boxes (the
// next-disk prompt among them) as the plain system box with the engine's
// texts and button sets, the archive-open dialog as the program's file
// dialog, the folder dialog as the folder picker (a typed folder that does
// not exist is created after the user agrees), and the arrow cursor over
// the busy one while a prompt is up. Everything runs through the modal
// seams, so tests script it like any other dialog.
//
// Widgets live on the GUI thread only: called from another thread, each
// prompt answers as the engine's default does (Cancel, No, no name).

#include "archive/ZipUI.h"

#include <QString>

class TDesktopZipUI : public IZipUI
{
public:
    int32_t MessageBox(const QString &p_strText, const QString &p_strCaption, uint32_t p_nFlags) override;
    QString OpenFileDialog(const QString &p_strTitle, const QString &p_strFilter,
                           const QString &p_strInitialDir) override;
    QString SelectFolder(const QString &p_strStartDir) override;
    void SetArrowCursor() override;
    void RestoreCursor() override;

    // The engine's filter ("Zip Files (*.ZIP)|*.zip|All Files (*.*)|*.*")
    // in the file dialog's form. Masks match both cases, as they do for
    // the engine's users, and "*.*" matches names without a dot too.
    static QString FileDialogFilter(const QString &p_strFilter);

private:
    int f_nCursors = 0; // arrow cursors set and not yet restored
};

// The program's instance, installed at start-up.
TDesktopZipUI &DesktopZipUI();
