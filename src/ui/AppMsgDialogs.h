#pragma once
// Message boxes: an icon, a main instruction, a message, an optional footer
// and one of the standard button sets, answering the pressed button's
// identifier. The task-dialog form is used when the common controls are new
// enough, the plain message-box form otherwise; both are drawn with
// QMessageBox and run through the modal seam.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <optional>

class QUrl;
class QWidget;

namespace msgbox {

// Button sets (low four bits of the flags).
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
inline constexpr uint32_t MB_CANCELTRYCONTINUE = 0x6;
inline constexpr uint32_t MB_TYPEMASK = 0xF;
// Default button (bits 8 to 11).
inline constexpr uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
inline constexpr uint32_t MB_DEFBUTTON4 = 0x300;
inline constexpr uint32_t MB_DEFMASK = 0xF00;
// Icons.
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr uint32_t MB_ICONMASK = 0xF0;
inline constexpr uint32_t MB_HELP = 0x4000;
inline constexpr uint32_t MB_TOPMOST = 0x40000;
// Button identifiers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

} // namespace msgbox

// Property on every box button holding its identifier, and on the plain
// message-box form the text as composed (line breaks as carriage returns).
inline constexpr char kBoxButtonIdProperty[] = "boxButtonId";
inline constexpr char kBoxTextProperty[] = "boxText";

struct TTaskDialogButton
{
    int nButtonID = 0;
    QString strButtonText;
    bool operator==(const TTaskDialogButton &) const = default;
};
using TTaskDialogButtons = QList<TTaskDialogButton>;

enum class TTaskDialogIcon { Information, Warning, Error, Question };

// The buttons of a set with their captions and the default picked by the
// default-button bits of p_nFlags; an unknown set gives no button and 0.
TTaskDialogButtons TaskDialogButtonSet(uint32_t p_nFlags, int *p_pDefault);
TTaskDialogIcon TaskDialogIconFor(uint32_t p_nIcon);

// Plain message-box form: the buttons and the identifier of the default.
TTaskDialogButtons MessageBoxButtonSet(uint32_t p_nFlags, int *p_pDefault);

uint32_t CombineBoxFlags(uint32_t p_nFlags, uint32_t p_nIcon);
QString VarRecArrayToString(const QVariantList &p_values);

int AppMessageBox(const QString &p_strMsg, const QString &p_strInstruction, const QString &p_strTitle,
                  uint32_t p_nFlags, uint32_t p_nIcon, bool p_bHelp, QWidget *p_owner,
                  const QStringList &p_captions, const QString &p_strFooter, int p_nElevationButton,
                  const QString &p_strVerificationText, bool *p_pVerificationFlag);

// The plain system message box: p_strText (line breaks as CR, LF or CR LF)
// with the button set, default button and icon of p_nStyle, on top of other
// windows with MB_TOPMOST; an empty caption shows the application's title.
// Answers the pressed button's identifier.
int SystemMessageBox(QWidget *p_owner, const QString &p_strText, const QString &p_strCaption, uint32_t p_nStyle);

int ShowTaskDialog(const QString &p_strTitle, const QString &p_strContent,
                   const QString &p_strInstruction, bool *p_pVerificationFlag,
                   const QString &p_strVerificationText, const QString &p_strExpandedInfo,
                   const QString &p_strFooter, int p_nDefaultButton, QWidget *p_owner,
                   int p_nCallbackData, const TTaskDialogButtons &p_buttons, uint32_t p_nCommonButtons,
                   TTaskDialogIcon p_icon);

// A link clicked in a task dialog. Targets starting with "##" go to the
// internal link handler; others open only when IsSafeBoxLink accepts them.
void TaskDialogLinkClicked(const QString &p_strTarget);
// Only web and mail links open from a box; never a file or a program.
bool IsSafeBoxLink(const QString &p_strTarget);
using TBoxLinkHandler = std::function<void(const QString &)>;
// "##" targets (the main window's message in the original desktop code);
// nothing handles them by default.
TBoxLinkHandler SetInternalLinkHandler(TBoxLinkHandler p_handler);
// Opens an accepted external link; QDesktopServices by default.
TBoxLinkHandler SetExternalLinkOpener(TBoxLinkHandler p_handler);

// Whether the task-dialog form is used. Unset, the common-controls version
// rule decides; tests force either form.
void SetTaskDialogAvailable(std::optional<bool> p_available);
bool TaskDialogAvailable();

int ShowInfoBox(const QString &p_strInstruction, const QString &p_strMsg,
                const QStringList &p_captions = {}, uint32_t p_nFlags = 0, QWidget *p_owner = nullptr,
                bool p_bHelp = false, int p_nElevationButton = 0, const QString &p_strFooter = {});
int ShowWarningBox(const QString &p_strInstruction, const QString &p_strMsg,
                   const QStringList &p_captions = {}, uint32_t p_nFlags = 0,
                   QWidget *p_owner = nullptr, bool p_bHelp = false, int p_nElevationButton = 0,
                   const QString &p_strFooter = {});
int ShowErrorBox(const QString &p_strInstruction, const QString &p_strMsg,
                 const QStringList &p_captions = {}, uint32_t p_nFlags = 0, QWidget *p_owner = nullptr,
                 bool p_bHelp = false, int p_nElevationButton = 0, const QString &p_strFooter = {});
int ShowQuestionBox(const QString &p_strInstruction, const QString &p_strMsg,
                    const QStringList &p_captions = {}, uint32_t p_nFlags = 0,
                    QWidget *p_owner = nullptr, bool p_bHelp = false, int p_nElevationButton = 0,
                    const QString &p_strFooter = {});
int ShowQuestionFmt(const QVariantList &p_values, uint32_t p_nFlags = 0, int p_nElevationButton = 0,
                    const QString &p_strFooter = {});
int ShowWarningFmt(const QString &p_strInstruction, const QVariantList &p_values,
                   uint32_t p_nFlags = 0, int p_nElevationButton = 0, const QString &p_strFooter = {});
int ShowErrorInstruction(const QString &p_strInstruction, const QString &p_strMsg,
                         uint32_t p_nFlags = 0, int p_nElevationButton = 0,
                         const QString &p_strFooter = {});
int ShowInfoText(const QString &p_strMsg, uint32_t p_nFlags = 0, QWidget *p_owner = nullptr,
                 bool p_bHelp = false, int p_nElevationButton = 0, const QString &p_strUnused = {},
                 const QString &p_strFooter = {});
int ShowErrorText(const QString &p_strMsg, uint32_t p_nFlags = 0, QWidget *p_owner = nullptr,
                  bool p_bHelp = false, int p_nElevationButton = 0, const QString &p_strUnused = {},
                  const QString &p_strFooter = {});
