#include "app/DesktopZipUI.h"

#include "common/FileUtils.h"
#include "platform/PathMap.h"
#include "ui/AppMsgDialogs.h"
#include "ui/ModalSeams.h"
#include "ui/ShellTools.h"

#include <QApplication>
#include <QFile>
#include <QStringList>
#include <QThread>

namespace {

bool OnGuiThread()
{
    const auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    return app && app->thread() == QThread::currentThread();
}

QString NativeFolder(const QString &p_strFolder)
{
    QByteArray native;
    uint32_t error = 0;
    if (p_strFolder.isEmpty() || !win::MapToNativePath(p_strFolder, native, error))
        return QString();
    return QFile::decodeName(native);
}

} // namespace

int32_t TDesktopZipUI::MessageBox(const QString &p_strText, const QString &p_strCaption, uint32_t p_nFlags)
{
    if (!OnGuiThread())
        return IZipUI::MessageBox(p_strText, p_strCaption, p_nFlags);
    // The engine's box has no owner window.
    return SystemMessageBox(nullptr, p_strText, p_strCaption, p_nFlags);
}

QString TDesktopZipUI::FileDialogFilter(const QString &p_strFilter)
{
    const QStringList items = p_strFilter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        QStringList patterns;
        for (const QString &mask : items.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString trimmed = mask.trimmed();
            if (trimmed == u"*.*" || trimmed == u"*") {
                patterns << QStringLiteral("*");
                continue;
            }
            patterns << trimmed.toLower() << trimmed.toUpper();
        }
        patterns.removeDuplicates();
        // The dialog takes the last parenthesised list as the patterns, so
        // a description that shows its own, "(*.ZIP)", keeps it as text.
        filters << items.at(i) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters.join(QStringLiteral(";;"));
}

QString TDesktopZipUI::OpenFileDialog(const QString &p_strTitle, const QString &p_strFilter,
                                      const QString &p_strInitialDir)
{
    if (!OnGuiThread())
        return IZipUI::OpenFileDialog(p_strTitle, p_strFilter, p_strInitialDir);
    // A folder that maps nowhere starts the dialog where it was used last.
    const QString file = ui::GetOpenFileName(QApplication::activeWindow(), p_strTitle,
                                             NativeFolder(p_strInitialDir), FileDialogFilter(p_strFilter));
    // A file that no drive reaches cannot be named to the engine; that
    // counts as no choice.
    return file.isEmpty() ? QString() : win::NativeToWindowsPath(file);
}

QString TDesktopZipUI::SelectFolder(const QString &p_strStartDir)
{
    if (!OnGuiThread())
        return IZipUI::SelectFolder(p_strStartDir);
    TFolderPickerDialog dlg(QApplication::activeWindow(), QString(), false);
    dlg.SelectPath(p_strStartDir);
    for (;;) {
        if (ui::ExecModal(dlg) != QDialog::Accepted)
            return QString();
        // A typed folder that does not exist yet is created when the user
        // agrees; otherwise the picker stays up for another choice.
        const QString typed = dlg.TypedPath();
        if (!typed.isEmpty() && !DirectoryExistsLong(typed)) {
            if (CheckOrCreateFolder(typed, QStringLiteral("destination")))
                return typed;
            continue;
        }
        return dlg.ChosenPath();
    }
}

void TDesktopZipUI::SetArrowCursor()
{
    if (!OnGuiThread())
        return;
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    ++f_nCursors;
}

void TDesktopZipUI::RestoreCursor()
{
    // Only a cursor of ours is taken back; the program's own stay.
    if (!OnGuiThread() || f_nCursors == 0)
        return;
    QApplication::restoreOverrideCursor();
    --f_nCursors;
}

TDesktopZipUI &DesktopZipUI()
{
    static TDesktopZipUI ui;
    return ui;
}
