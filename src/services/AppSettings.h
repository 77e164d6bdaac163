#pragma once
// The settings a host application supplies to the code base: the
// program-settings object (temp folder, retry count and pause) and the
// application object (settings folder, master password and its prompt).
// Both are process-wide and set by the host; a program that sets neither
// gets the system temp folder, no retries and a failed password request.
// Also the application temp folder, the master-password prompt loop, the
// disc-burning library check and the list of text-file extensions.

#include "platform/TempFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TAppSettings
{
public:
    virtual ~TAppSettings() = default;

    // A custom temp folder, which may hold %NAME% references; empty for the
    // system temp folder.
    const QString &TempFolder() const { return f_strTempFolder; }
    void SetTempFolder(const QString &p_strValue) { f_strTempFolder = p_strValue; }
    // How often the archive engine repeats a failed file operation.
    int32_t RetryCount() const { return f_nRetryCount; }
    void SetRetryCount(int32_t p_nValue) { f_nRetryCount = p_nValue; }
    // Seconds to wait before each repetition.
    int32_t RetryPause() const { return f_nRetryPause; }
    void SetRetryPause(int32_t p_nValue) { f_nRetryPause = p_nValue; }

private:
    QString f_strTempFolder;
    int32_t f_nRetryCount = 0;
    int32_t f_nRetryPause = 0;
};

// The master-password prompt: v_strPassword comes in empty and carries the
// entered password out; p_strCheckValue is the percent-encoded check value.
// False when the user gave up.
using TAskPasswordProc = std::function<bool(QString &v_strPassword, const QString &p_strCheckValue)>;

class TAppGlobals
{
public:
    virtual ~TAppGlobals() = default;

    // The user's settings folder, ending with a path delimiter.
    const QString &SettingsFolder() const { return f_strSettingsFolder; }
    void SetSettingsFolder(const QString &p_strValue) { f_strSettingsFolder = p_strValue; }
    // The flag and the master password are read by backup threads while the
    // main thread's prompt sets them, so they are kept under a lock.
    bool PasswordFailed() const;
    void SetPasswordFailed(bool p_bValue);
    // Empty until the prompt has accepted a password.
    QString MasterPassword() const;
    void SetMasterPassword(const QString &p_strValue);
    // 16 salt bytes and the digest; empty accepts any password.
    const QByteArray &MasterPasswordDigest() const { return f_MasterPasswordDigest; }
    void SetMasterPasswordDigest(const QByteArray &p_Value) { f_MasterPasswordDigest = p_Value; }
    const TAskPasswordProc &OnAskPassword() const { return f_OnAskPassword; }
    void SetOnAskPassword(TAskPasswordProc p_Proc) { f_OnAskPassword = std::move(p_Proc); }

private:
    mutable std::mutex f_PasswordLock;
    QString f_strSettingsFolder;
    bool f_bPasswordFailed = false;
    QString f_strMasterPassword;
    QByteArray f_MasterPasswordDigest;
    TAskPasswordProc f_OnAskPassword;
};

// The host's objects, or nullptr when it has set none.
TAppSettings *GetAppSettings();
TAppGlobals *GetAppGlobals();
// The host hands its objects over; the code base frees them at shutdown.
void SetAppSettings(std::unique_ptr<TAppSettings> p_Settings);
void SetAppGlobals(std::unique_ptr<TAppGlobals> p_Globals);

// The two sub-folder names of the application below the temp folder; empty
// until the host sets them.
void SetAppSubFolderNames(const QString &p_strFirst, const QString &p_strSecond);

// The system temp folder without a trailing delimiter; empty when there is
// none.
QString GetSystemTempFolder();
// The application temp folder: the custom temp folder, expanded, else the
// user's private folder below the system temp folder; then the
// application's sub-folders (empty names skipped) and a trailing delimiter.
// Each of these folders is created when missing and must be private to the
// user (see platform/TempFolder.h); raises ETempFolderError otherwise.
QString GetAppTempFolder();
// The same path, without creating or checking anything.
QString AppTempFolderPath();

// The cached master password, else the prompt's answer (run on the main
// thread, the caller waiting). v_bFailed is true without a prompt, or as
// the prompt left the application object's failed flag.
void RequestPassword(TAppGlobals *p_pGlobals, bool &v_bFailed, QString &v_strPassword);
// Prompts until a password verifies against the check value or the user
// gives up.
void AskPasswordLoop(TAppGlobals *p_pGlobals);

// True on the application's main thread, and anywhere without an
// application.
bool IsMainThread();
// Runs p_Proc on the main thread and waits until it has run; directly when
// called there or when there is no application. What p_Proc raises is raised
// again in the caller. False when the main thread dropped the call unrun (it
// is shutting down).
bool RunOnMainThreadAndWait(const std::function<void()> &p_Proc);

// The version of the disc-burning library the code base is built for.
inline constexpr uint32_t StarBurnExpectedVersion = 0x20160923;
// The version check of the library: records the version text, sends it to
// the debugger output and shows a warning when the version differs.
void CheckStarBurnVersion(uint32_t p_nVersion);
// The text of the last check; empty before start-up and after shutdown.
QString StarBurnVersionText();

// How a warning without an owner window reaches the user; the program sets
// it at start-up. Without one the warning only goes to the debugger output.
using TWarningMessageProc = std::function<void(const QString &p_strText)>;
void SetWarningMessageProc(TWarningMessageProc p_Proc);

// File extensions (with their dot) of text files, for the host; nullptr
// outside start-up and shutdown.
const QStringList *TextFileExtensions();

// Start-up: the disc-burning library check, then the extension list.
void AppSettingsStartup();
// Start-up step for the environment: TEMP and TMP, where unset, name the
// application temp folder (Windows form, no trailing delimiter). When that
// folder cannot be used they stay unset and the warning procedure says why.
void TempEnvironmentStartup();
// Shutdown: frees the application object, the extension list and the
// program-settings object, and shuts the disc-burning library down.
void AppSettingsShutdown();
