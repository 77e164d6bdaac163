#include "ui/ModalSeams.h"

#include "ui/LangTools.h"

#include "platform/Exception.h"
#include "platform/PathMap.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace ui {

namespace {

ModalScript *g_script = nullptr;

void TellNoProgramOpens(const QString &p_strFile)
{
    QMessageBox box(QMessageBox::Information, ApplicationTitle(),
                    QCoreApplication::translate("ui", "No program opens the help file \"%1\".")
                        .arg(QDir::toNativeSeparators(p_strFile)),
                    QMessageBox::Ok, DefaultBoxOwner());
    box.setTextFormat(Qt::PlainText);
    ExecModal(box);
}

constexpr char kDesktopOpener[] = "desktopOpener";

// When the program closes, openers still running are left to run on their
// own: the viewer they started is the user's now, and destroying a QProcess
// would kill its process (and report that end to a program already gone).
// Their signals are cut, and they stay here for the rest of the process's
// life, never destroyed.
void LeaveOpenersRunning()
{
    static auto *const leftRunning = new QList<QProcess *>;
    const auto openers = QCoreApplication::instance()->findChildren<QProcess *>(QLatin1String(kDesktopOpener),
                                                                               Qt::FindDirectChildrenOnly);
    for (QProcess *opener : openers) {
        QObject::disconnect(opener, nullptr, nullptr, nullptr);
        opener->setParent(nullptr);
        leftRunning->append(opener);
    }
}

// Opens a file with the desktop's handler for its type. The desktop's opener
// runs as a process of its own, so that its failure (no program for the
// type) is seen and told while the program runs; without that opener Qt's
// own way is asked, and its refusal told the same way.
void OpenWithDesktop(const QString &p_strFile)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(p_strFile)))
            TellNoProgramOpens(p_strFile);
        return;
    }
    QCoreApplication *app = QCoreApplication::instance();
    [[maybe_unused]] static const QMetaObject::Connection leaveOnQuit =
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &LeaveOpenersRunning);
    auto *process = new QProcess(app);
    process->setObjectName(QLatin1String(kDesktopOpener));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // An end seen while the application object goes away (a program that
    // ends without its message loop) is not told: no window can be shown.
    QObject::connect(process, &QProcess::finished, process,
                     [process, p_strFile](int p_nCode, QProcess::ExitStatus p_Status) {
                         process->deleteLater();
                         if (QCoreApplication::closingDown())
                             return;
                         if (p_Status != QProcess::NormalExit || p_nCode != 0)
                             TellNoProgramOpens(p_strFile);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, p_strFile](QProcess::ProcessError p_Error) {
        if (p_Error != QProcess::FailedToStart || QCoreApplication::closingDown())
            return; // the end of a started opener comes through finished
        process->deleteLater();
        TellNoProgramOpens(p_strFile);
    });
    process->start(opener, {p_strFile});
}

HelpHandler &helpHandler()
{
    static HelpHandler handler = [](const QString &p_strHelpFile, int) {
        // The desktop's viewers take no context id; the file opens at its
        // start. A path in Windows form is mapped through the drive table.
        QByteArray native;
        uint32_t error = 0;
        const QString file = win::MapToNativePath(p_strHelpFile, native, error) ? QFile::decodeName(native)
                                                                              : p_strHelpFile;
        OpenWithDesktop(file);
    };
    return handler;
}

QString &lastFolder()
{
    static QString folder;
    return folder;
}

QString &applicationTitle()
{
    static QString title;
    return title;
}

// Where a file dialog starts: an absolute path as given, anything else in
// the folder used last.
QString startPath(const QString &p_strDir)
{
    const QString folder = LastFileDialogFolder();
    if (p_strDir.isEmpty())
        return folder;
    if (QDir::isAbsolutePath(p_strDir))
        return p_strDir;
    return QDir(folder).filePath(p_strDir);
}

bool confirmOverwrite(QWidget *p_owner, const QString &p_strFile)
{
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(),
                    QFileDialog::tr("%1 already exists.\nDo you want to replace it?")
                        .arg(QFileInfo(p_strFile).fileName()),
                    QMessageBox::Yes | QMessageBox::No, p_owner);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return ExecModal(box) == QMessageBox::Yes;
}

QString runFileDialog(QWidget *p_owner, QFileDialog::AcceptMode p_mode, const QString &p_strCaption,
                      const QString &p_strDir, const QString &p_strFilter, QString *p_selectedFilter,
                      const QString &p_strDefaultSuffix = QString())
{
    QFileDialog dlg(p_owner, p_strCaption, startPath(p_strDir), p_strFilter);
    // A script works Qt's own dialog; a user gets the desktop's when there is one.
    dlg.setOption(QFileDialog::DontUseNativeDialog, ModalScript::Current() != nullptr);
    dlg.setAcceptMode(p_mode);
    dlg.setFileMode(p_mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
    // Qt's dialog adds the suffix before its overwrite check.
    dlg.setDefaultSuffix(p_strDefaultSuffix);
    if (p_selectedFilter && !p_selectedFilter->isEmpty())
        dlg.selectNameFilter(*p_selectedFilter);
    for (;;) {
        if (ExecModal(dlg) != QDialog::Accepted)
            return {};
        const QStringList files = dlg.selectedFiles();
        if (files.isEmpty())
            return {};
        const QString file = files.first();
        // A native dialog checked the name as typed; the suffix came after.
        const bool native = !dlg.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (native && p_mode == QFileDialog::AcceptSave && !p_strDefaultSuffix.isEmpty()) {
            dlg.setDefaultSuffix(QString());
            const QString typed = dlg.selectedFiles().value(0);
            dlg.setDefaultSuffix(p_strDefaultSuffix);
            if (NeedsOwnOverwriteQuestion(typed, file) && !confirmOverwrite(p_owner, file)) {
                dlg.selectFile(file);
                continue;
            }
        }
        SetLastFileDialogFolder(QFileInfo(file).absolutePath());
        if (p_selectedFilter)
            *p_selectedFilter = dlg.selectedNameFilter();
        return file;
    }
}

} // namespace

ModalScript::ModalScript() : f_previous(g_script)
{
    g_script = this;
}

ModalScript::~ModalScript()
{
    g_script = f_previous;
}

ModalScript &ModalScript::Expect(const QString &p_strClassName, Action p_action)
{
    f_steps.push_back({p_strClassName, std::move(p_action)});
    return *this;
}

ModalScript *ModalScript::Current()
{
    return g_script;
}

int ModalScript::Run(QDialog &p_dlg)
{
    const QString cls = QString::fromLatin1(p_dlg.metaObject()->className());
    f_seen << cls;
    if (f_steps.empty()) {
        f_errors << QStringLiteral("unexpected dialog %1").arg(cls);
        return QDialog::Rejected;
    }
    Step step = std::move(f_steps.front());
    f_steps.pop_front();
    if (step.className != cls) {
        f_errors << QStringLiteral("expected dialog %1, got %2").arg(step.className, cls);
        return QDialog::Rejected;
    }
    // Shown as exec() would show it, so show handlers and layouts run.
    p_dlg.setWindowModality(Qt::ApplicationModal);
    p_dlg.show();
    const int result = step.action ? step.action(p_dlg) : QDialog::Rejected;
    if (p_dlg.isVisible())
        p_dlg.done(result);
    return result;
}

int ExecModal(QDialog &p_dlg)
{
    // Message boxes too take the direction of the application's language.
    MirrorWindowForLocale(&p_dlg);
    if (ModalScript *script = ModalScript::Current())
        return script->Run(p_dlg);
    return p_dlg.exec();
}

QString GetOpenFileName(QWidget *p_owner, const QString &p_strCaption, const QString &p_strDir,
                        const QString &p_strFilter, QString *p_selectedFilter)
{
    return runFileDialog(p_owner, QFileDialog::AcceptOpen, p_strCaption, p_strDir, p_strFilter,
                         p_selectedFilter);
}

QString GetSaveFileName(QWidget *p_owner, const QString &p_strCaption, const QString &p_strDir,
                        const QString &p_strFilter, QString *p_selectedFilter,
                        const QString &p_strDefaultSuffix)
{
    return runFileDialog(p_owner, QFileDialog::AcceptSave, p_strCaption, p_strDir, p_strFilter,
                         p_selectedFilter, p_strDefaultSuffix);
}

QString LastFileDialogFolder()
{
    return lastFolder().isEmpty() ? QDir::homePath() : lastFolder();
}

void SetLastFileDialogFolder(const QString &p_strFolder)
{
    lastFolder() = p_strFolder;
}

bool NeedsOwnOverwriteQuestion(const QString &p_strTyped, const QString &p_strFinal)
{
    return p_strTyped != p_strFinal && QFileInfo::exists(p_strFinal);
}

void SetApplicationTitle(const QString &p_strTitle)
{
    applicationTitle() = p_strTitle;
}

QString ApplicationTitle()
{
    return applicationTitle().isEmpty() ? QApplication::applicationDisplayName() : applicationTitle();
}

void ShowHelp(const QString &p_strHelpFile, int p_nContext)
{
    if (helpHandler())
        helpHandler()(p_strHelpFile, p_nContext);
}

HelpHandler SetHelpHandler(HelpHandler p_handler)
{
    HelpHandler previous = std::move(helpHandler());
    helpHandler() = std::move(p_handler);
    return previous;
}

QWidget *DefaultBoxOwner()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    QWidget *unowned = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible() || !top->isWindow() || top->parentWidget() || qobject_cast<QMessageBox *>(top))
            continue;
        if (qobject_cast<QMainWindow *>(top))
            return top;
        if (!unowned && (top->windowType() == Qt::Window || top->windowType() == Qt::Dialog))
            unowned = top;
    }
    return unowned;
}

void ShowDefaultErrorBox(const QString &p_strMessage)
{
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), p_strMessage,
                    QMessageBox::Ok, DefaultBoxOwner());
    box.setTextFormat(Qt::PlainText);
    ExecModal(box);
}

void ShowHandlerException(std::exception_ptr p_error)
{
    QString message;
    try {
        std::rethrow_exception(p_error);
    } catch (const Exception &e) {
        message = e.Message();
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    ShowDefaultErrorBox(message);
}

} // namespace ui
