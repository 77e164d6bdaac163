/*
 * Supplies the engine's default user-interface answers and the switch that installs another
 * implementation. ZipUI() returns the installed one, or a static default whose boxes answer with
 * the refusing button and whose dialogs return empty names; pumping, sleeping and drive labels go
 * to the shared tools.
 */
#include "archive/ZipUI.h"

#include "archive/ZipFileUtils.h"
#include "archive/ZipTools.h"

#include <QThread>

using namespace zipui;

int32_t IZipUI::MessageBox(const QString &, const QString &, uint32_t p_nFlags)
{
    // Only the low four bits choose the button set; other flag bits do not change the answer.
    switch (p_nFlags & MB_TYPEMASK) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    case MB_ABORTRETRYIGNORE:
        return IDABORT;
    default:
        return IDOK;
    }
}

QString IZipUI::OpenFileDialog(const QString &, const QString &, const QString &) { return QString(); }

QString IZipUI::SelectFolder(const QString &) { return QString(); }

bool IZipUI::PumpMessages() { return ::PumpMessages(); }

void IZipUI::Sleep(uint32_t p_nMilliseconds) { QThread::msleep(p_nMilliseconds); }

QString IZipUI::DriveLabel(const QString &p_strRoot) { return GetDriveLabel(p_strRoot); }

namespace {
IZipUI g_DefaultUI;
IZipUI *g_UI = nullptr;
} // namespace

IZipUI &ZipUI() { return g_UI ? *g_UI : g_DefaultUI; }

IZipUI *SetZipUI(IZipUI *p_UI)
{
    IZipUI *old = g_UI;
    g_UI = p_UI;
    return old;
}
