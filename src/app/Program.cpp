#include "app/Program.h"

#include "app/FWizard.h"
#include "common/DrivesCache.h"
#include "common/SystemInfo.h"
#include "ui/ModalSeams.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

namespace program {

void ComponentsStartup()
{
    // Desktop helpers: the drive cache's lock.
    DrivesCacheStartup();
    // Archive engine: the CRC-32 tables are built here once the engine
    // joins the program.
    // Backup services, in this order once they join the program: the
    // cipher's default key; the first option-atom table, the default
    // date-time format, the predefined S3-compatible destinations and the
    // further option-atom tables; the disc-burning library's version check;
    // the debug switches of "Exceptions.ini"; the log lock.
    // Localization: the on-the-fly localizer, before any window is shown.
    // Archive engine: the zip engine's class registry and record signatures.
    // The message-box, folder-picker, variable-dialog and wizard units have
    // nothing to start.
}

void ComponentsShutdown()
{
    // Reverse order. Archive engine and backup services, once they join the
    // program: the telemetry collector and store, the zip engine's class
    // registry, the SQLite library; the application and program-settings
    // objects; the disc-burning library; the log and its lock; the
    // thread-name map, the run counters, the predefined destinations, the
    // password manager and the drive-substitution list.
    SystemInfoShutdown();
    DrivesCacheShutdown();
}

void ApplyApplicationSettings()
{
    QApplication::setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
    wizhelp::SetApplicationHelpFile(wizhelp::HelpFileFor(QCoreApplication::applicationFilePath()));
    wizhelp::InstallHelpKey();
    const QString style = QString::fromLatin1(wizstyles::kDefaultStyle);
    if (!wizstyles::TrySetStyle(style)) {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kApplicationTitle),
                        QStringLiteral("The visual style \"%1\" cannot be applied.").arg(style), QMessageBox::Ok);
        ui::ExecModal(box);
    }
}

int Run(QApplication &p_App, const std::function<void(TfrmWizard &)> &p_OnShown)
{
    ComponentsStartup();
    ApplyApplicationSettings();
    int result = 0;
    {
        TfrmWizard wizard;
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/quorvex/quorvex.png")));
        QObject::connect(&wizard, &QDialog::finished, &p_App, &QCoreApplication::quit);
        wizard.show();
        if (p_OnShown)
            QTimer::singleShot(0, &wizard, [&wizard, &p_OnShown] { p_OnShown(wizard); });
        result = p_App.exec();
    }
    ComponentsShutdown();
    return result;
}

} // namespace program
