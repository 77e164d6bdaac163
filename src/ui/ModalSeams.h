#pragma once
// The one route for modal interaction. Every dialog the program runs goes
// through ExecModal, and every file, folder and help request through the
// functions below, so a test can install a script that answers them in
// turn without a modal loop ever blocking the headless run.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <deque>
#include <exception>
#include <functional>

class QWidget;

namespace ui {

// Answers modal dialogs in order while it is installed. Each step names the
// class of the dialog it expects (the class name of its meta-object) and an
// action that works the shown dialog and returns its result code. A dialog
// that comes when no step is left, or of another class, is rejected and the
// mismatch recorded in Errors().
class ModalScript
{
public:
    using Action = std::function<int(QDialog &)>;

    ModalScript();
    ~ModalScript();
    ModalScript(const ModalScript &) = delete;
    ModalScript &operator=(const ModalScript &) = delete;

    ModalScript &Expect(const QString &p_strClassName, Action p_action);
    bool AllUsed() const { return f_steps.empty(); }
    const QStringList &Errors() const { return f_errors; }
    // Class names of the dialogs run so far, in order.
    const QStringList &Seen() const { return f_seen; }

    // The script installed now, or nullptr.
    static ModalScript *Current();

private:
    friend int ExecModal(QDialog &p_dlg);
    struct Step
    {
        QString className;
        Action action;
    };
    int Run(QDialog &p_dlg);

    std::deque<Step> f_steps;
    QStringList f_errors;
    QStringList f_seen;
    ModalScript *f_previous = nullptr;
};

// Runs the dialog modally: QDialog::exec() normally, the installed script's
// next step under test.
int ExecModal(QDialog &p_dlg);

// Open and save file dialogs: the desktop's native dialog when its platform
// theme offers one, Qt's own dialog otherwise and always under a test
// script. A relative or empty p_strDir starts in the folder used last (the
// user's home folder at first); a bare file name there is proposed in that
// folder. The selected file, or the empty text when cancelled.
QString GetOpenFileName(QWidget *p_owner, const QString &p_strCaption, const QString &p_strDir,
                        const QString &p_strFilter, QString *p_selectedFilter = nullptr);
// p_strDefaultSuffix (without the dot) is added to a name typed without a
// suffix before the overwrite question, so the question is asked about the
// file that will really be written.
QString GetSaveFileName(QWidget *p_owner, const QString &p_strCaption, const QString &p_strDir,
                        const QString &p_strFilter, QString *p_selectedFilter = nullptr,
                        const QString &p_strDefaultSuffix = QString());
// The folder the next file dialog starts in.
QString LastFileDialogFolder();
void SetLastFileDialogFolder(const QString &p_strFolder);
// Whether a native save dialog needs the overwrite question asked again:
// the name came back without the suffix that was added after the dialog
// closed, and the file with the suffix exists.
bool NeedsOwnOverwriteQuestion(const QString &p_strTyped, const QString &p_strFinal);

// The application's title, the caption of the program's own boxes. It is
// kept here rather than as Qt's application display name, which the X11
// platform would append to every window title.
void SetApplicationTitle(const QString &p_strTitle);
QString ApplicationTitle();

// Help: opens the help file at a context id. The default handler opens the
// file with the desktop's handler for its type, and says so, naming the file,
// when no program opens it; tests install their own.
using HelpHandler = std::function<void(const QString &p_strHelpFile, int p_nContext)>;
void ShowHelp(const QString &p_strHelpFile, int p_nContext);
HelpHandler SetHelpHandler(HelpHandler p_handler); // returns the previous one

// The owner of a box shown without one: the active window, else the
// program's main window, which is a QMainWindow when there is one, else the
// visible window that no other window owns (the wizard, which is a dialog).
// Another box is never taken for it.
QWidget *DefaultBoxOwner();

// The program's default error box: the application title as caption, the
// error icon, an OK button and the message as plain text.
void ShowDefaultErrorBox(const QString &p_strMessage);

// Qt cannot carry an exception through its event loop, so every event
// handler that may raise runs inside GuardHandler: an exception leaving it
// is shown in the default error box and goes no further.
void ShowHandlerException(std::exception_ptr p_error);

template <typename F>
auto GuardHandler(F p_fn)
{
    return [fn = std::move(p_fn)](auto &&...p_args) {
        try {
            fn(std::forward<decltype(p_args)>(p_args)...);
        } catch (...) {
            ShowHandlerException(std::current_exception());
        }
    };
}

} // namespace ui
