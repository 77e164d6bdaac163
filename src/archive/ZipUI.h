#pragma once
// How the zip engine reaches the user: message boxes, the next-disk prompt
// (a message box), the archive-open and folder dialogs, the busy cursor and
// the message pump, plus the volume labels of spanned disks. The program
// installs its own implementation at start-up; the default one answers as a
// caller without a user would (Cancel, No, empty names) and tests install
// scripted ones.

#include <QString>
#include <cstdint>

// Message-box styles and answers, as the engine's callers know them.
namespace zipui {
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_TYPEMASK = 0xF;
constexpr int32_t IDOK = 1;
constexpr int32_t IDCANCEL = 2;
constexpr int32_t IDABORT = 3;
constexpr int32_t IDRETRY = 4;
constexpr int32_t IDIGNORE = 5;
constexpr int32_t IDYES = 6;
constexpr int32_t IDNO = 7;
} // namespace zipui

class IZipUI
{
public:
    virtual ~IZipUI() = default;

    // Shows a message box without an owner; the pressed button's id.
    // Default: Cancel where the box has it, else No, else OK (Abort for
    // abort/retry/ignore).
    virtual int32_t MessageBox(const QString &p_strText, const QString &p_strCaption, uint32_t p_nFlags);

    // The archive-open dialog: a file name, or empty when cancelled.
    // p_strFilter holds pairs of description and mask separated by "|".
    virtual QString OpenFileDialog(const QString &p_strTitle, const QString &p_strFilter,
                                   const QString &p_strInitialDir);

    // The folder-selection dialog: a folder, or empty when cancelled.
    virtual QString SelectFolder(const QString &p_strStartDir);

    // Shows the default arrow cursor while a prompt is up, then restores it.
    virtual void SetArrowCursor() {}
    virtual void RestoreCursor() {}

    // Handles the events waiting for the calling thread. True when the
    // application is quitting.
    virtual bool PumpMessages();

    // Waits while an operation is paused.
    virtual void Sleep(uint32_t p_nMilliseconds);

    // The volume label of a drive root such as "A:\", empty when unknown.
    virtual QString DriveLabel(const QString &p_strRoot);
};

// The implementation in force (never null); the default one unless the
// program or a test installed another.
IZipUI &ZipUI();

// Installs an implementation, which the caller keeps owning; null restores
// the default. Returns the previous one (null when it was the default).
IZipUI *SetZipUI(IZipUI *p_UI);
