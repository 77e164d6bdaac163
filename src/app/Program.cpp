#include "app/Program.h"

#include "app/DesktopZipUI.h"
#include "app/FWizard.h"
#include "archive/BlockFileStream.h"
#include "archive/SqliteZip.h"
#include "archive/ZipContainers.h"
#include "archive/ZipRecords.h"
#include "common/DrivesCache.h"
#include "common/FileNameUtilities.h"
#include "common/SystemInfo.h"
#include "model/CustomizerTables.h"
#include "platform/DebugOutput.h"
#include "platform/Stream.h"
#include "services/AppSettings.h"
#include "services/BackupCounters.h"
#include "services/FileTypes.h"
#include "services/GeneralizedDate.h"
#include "services/IpcMsgData.h"
#include "services/Log.h"
#include "services/PasswordsManager.h"
#include "services/PredefinedS3Destinations.h"
#include "services/SqliteTools.h"
#include "services/Telemetry.h"
#include "services/TelemetryDB.h"
#include "services/ThreadName.h"
#include "services/rc_rndcrypt.h"
#include "ui/ModalSeams.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

#include <utility>

namespace program {

namespace {

// The debug output's sink before start-up, given back at shutdown.
win::DebugOutputSink g_PreviousDebugSink;

// The services' version warning: a box with the warning icon, no owner and
// the application's title.
void ShowStartupWarning(const QString &p_strText)
{
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kApplicationTitle), p_strText, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    ui::ExecModal(box);
}

// The archive engine's block stream opens locked files through the
// services' file-open wrapper, which knows the drive-substitution table. A
// created file is opened for reading and writing with the asked sharing.
void ConnectBlockFileOpener()
{
    SetBlockFileOpener(
        {[](const QString &p_strName, uint16_t p_nMode, uint32_t &v_nError, bool p_bSubst) {
             return FileOpenEx(p_strName, p_nMode, v_nError, p_bSubst);
         },
         [](const QString &p_strName, uint16_t p_nShare, uint32_t &v_nError, bool p_bSubst) {
             const auto nMode = static_cast<uint16_t>((p_nShare & 0xF0) | fmOpenReadWrite);
             return FileCreateEx(p_strName, nMode, v_nError, p_bSubst);
         }});
}

} // namespace

void ComponentsStartup()
{
    // Desktop helpers: the drive cache's lock.
    DrivesCacheStartup();
    // Archive engine: the CRC-32 tables are computed when the program is
    // built, so the checksum unit has nothing left to do here.
    // Backup services: the cipher's default key; the first option-atom
    // table, the default date-time format, the predefined S3-compatible
    // destinations and the further option-atom tables; the message records'
    // class names.
    RndCryptStartup();
    BaseAtomTablesStartup();
    GeneralizedDateStartup();
    PredefinedS3DestinationsStartup();
    CustomizerAtomTablesStartup();
    IpcMsgDataStartup();
    // The disc-burning library's version check (a warning box when it
    // differs), TEMP and TMP where unset, the debug switches of
    // "Exceptions.ini", the log lock.
    SetWarningMessageProc(ShowStartupWarning);
    AppSettingsStartup();
    TempEnvironmentStartup();
    LoadDebugLogSettings();
    // The debug output, when "Exceptions.ini" switches it on, goes to
    // standard error.
    g_PreviousDebugSink = win::SetDebugOutputSink(
        win::StandardErrorDebugSink(QCoreApplication::applicationName(), &DebugOutputSwitch));
    LogStartup();
    // Localization: no on-the-fly localizer exists in this program.
    // Archive engine: the record signatures (the class registry fills as
    // classes register) and the file-open wrapper of its block stream.
    SetSignatures();
    ConnectBlockFileOpener();
    // The engine's prompts reach the user through the program's dialogs.
    SetZipUI(&DesktopZipUI());
    // The SQL functions "zip" and "unzip" of every database the SQLite layer
    // opens run on the archive object.
    SqliteZipStartup();
    // The message-box, folder-picker, variable-dialog and wizard units have
    // nothing to start.
}

void ComponentsShutdown()
{
    // Reverse order: the telemetry collector and store, the zip engine's
    // class registry, the SQLite library; the application and
    // program-settings objects with the disc-burning library; the log and
    // its lock; the thread-name map, the run counters, the option-atom
    // tables, the predefined destinations, the password manager, the
    // drive-substitution list and the drive cache.
    TelemetryShutdown();
    TelemetryDBShutdown();
    SqliteZipShutdown();
    SetZipUI(nullptr);
    ZipContainers::ClearClassRegistry();
    FreeSqliteLibrary();
    AppSettingsShutdown();
    SetWarningMessageProc(nullptr);
    LogShutdown();
    win::SetDebugOutputSink(std::exchange(g_PreviousDebugSink, {}));
    TThreadsName::FreeClassInstance();
    TBackupCounters::FreeClassInstance();
    CustomizerAtomTablesShutdown();
    PredefinedS3DestinationsShutdown();
    GeneralizedDateShutdown();
    BaseAtomTablesShutdown();
    PasswordsManagerShutdown();
    RndCryptShutdown();
    FileTypesShutdown();
    SystemInfoShutdown();
    DrivesCacheShutdown();
}

void ApplyApplicationSettings()
{
    // Not Qt's display name: X11 would append it to every dialog's title.
    ui::SetApplicationTitle(QString::fromLatin1(kApplicationTitle));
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
