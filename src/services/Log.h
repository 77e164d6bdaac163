#pragma once
// The process's log file, the debug switches of "Exceptions.ini" and a few
// diagnostics helpers.
//
// A log file is UTF-16LE text with a byte-order mark, one entry per line,
// each ended by CR LF. One TLog exists per process. A process-wide lock
// serialises opening, writing and closing; it is re-entrant, so an OnLog
// callback may write to the log again.

#include "platform/Exception.h"
#include "services/IpcSync.h"
#include "services/LogTypes.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class THandleStream;

QUORVEX_DECLARE_EXCEPTION(ELogError, Exception);

using TGetStrProc = std::function<void(const QString &)>;

class TLog
{
public:
    TLog();
    virtual ~TLog();
    TLog(const TLog &) = delete;
    TLog &operator=(const TLog &) = delete;

    // The process's log object, created on first use.
    static TLog *GetInstance();
    // Frees the object (closing its file); the program's log goes with it.
    static void FreeClassInstance();

    // Opens p_strPath empty; see the .cpp for the fallbacks. Does nothing
    // while a file is open. Raises ELogError when no file can be opened.
    void Initialize(const QString &p_strPath);
    // Reopens the last file for appending. Raises ELogError.
    void FileOpen();
    void FileClose();
    // Asks the system to write the file's buffers to disk.
    void Flush();

    // One raw line; dropped while no file is open.
    void AddLogLine(const QString &p_strLine);
    // Each line of the text, indented by three blanks, without time stamp.
    void AddIndentedLine(const QString &p_strLine);
    // A time-stamped line, indented by three blanks per step.
    void AddTimeLine(const QString &p_strLine, int p_nIdentCount);
    void AddFileInfoLine(const QString &p_strLine, int p_nIdentCount);
    void AddWarningLine(const QString &p_strLine);
    void AddErrorLine(const QString &p_strLine);
    void AddIpcWarningLine(const QString &p_strLine);

    void AddDebugLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugSqlLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugFtpLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugSftpLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugAzureLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugAwsLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugGoogleLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugProgressLine(const QString &p_strLine, bool p_bThreadName);
    void AddDebugIpc(const QString &p_strLine, bool p_bThreadName);
    void AddDebugUSNLine(const QString &p_strLine, bool p_bThreadName, bool p_bVerboseLevelOnly);
    void AddDebugIpcMsgIn(const QString &p_strLine, bool p_bThreadName);
    void AddDebugIpcMsgOut(const QString &p_strLine, bool p_bThreadName);

    // The machine, display, user and antivirus facts, one line each.
    void AddSystemDetails();

    TLogLevels LogLevels() const { return f_Levels; }
    void SetLogLevels(TLogLevels p_Levels) { f_Levels = p_Levels; }
    TLogType LogType() const { return f_nLogType; }
    void SetLogType(TLogType p_nType) { f_nLogType = p_nType; }
    QString LogFilePath() const;
    const TGetStrProc &OnLog() const { return f_OnLog; }
    // Called with every line written, under the log lock.
    void SetOnLog(TGetStrProc p_OnLog);
    const QDateTime &LogStartTime() const { return f_dtLogStartTime; }

private:
    bool HasLevel(TLogLevel p_Level) const { return HasLogLevel(f_Levels, p_Level); }
    void AddTaggedLine(TLogLevel p_Level, const char *p_szTag, const QString &p_strLine, bool p_bThreadName);
    // An IPC line with the tick count and a direction mark.
    void AddIpcMsgLine(const char *p_szDirection, const QString &p_strLine, bool p_bThreadName);
    void OpenStream(const QString &p_strPath, int p_nHandle);

    bool f_bInitialized = false;
    std::unique_ptr<THandleStream> f_fs;
    std::atomic<TLogLevels> f_Levels{0};
    std::atomic<TLogType> f_nLogType{ltService};
    QString f_strLogFile;
    // The file this object created last: the only one Initialize empties.
    QString f_strCreatedFile;
    TGetStrProc f_OnLog;
    QDateTime f_dtLogStartTime;
};

// The lock of the log: created by LogStartup, freed by LogShutdown; used
// before start-up or after shutdown it is created on demand.
TIpcSync &GetLogLock();

// Start-up step of the log: creates the lock.
void LogStartup();
// Shutdown step: frees the log object (closing its file), then the lock.
void LogShutdown();

// Creates the program's log in the application temp folder, named after its
// start time, with error, warning and info levels.
void InitMainLog();
// The program's log; InitMainLog runs first when there is none.
TLog *GetMainLog();
bool MainLogExists();

// Opens or creates a file for the log (read and write, others may only
// read; created with owner-only rights; a symbolic link is not followed).
// 0 and the handle, or the system error code and -1. v_pCreated tells
// whether this call created the file.
uint32_t OpenLogFileHandle(const QString &p_strPath, int &v_nHandle, bool *v_pCreated = nullptr);

// Debug switches read at start-up; they serve the host.
TLogLevels DebugLogLevels();
bool DebugForceJournal();

// Reads "Exceptions.ini" beside the executable (once, at start-up).
void LoadDebugLogSettings();
// The same for a given file (Windows-form path); a missing file leaves
// every switch off.
void LoadDebugLogSettingsFrom(const QString &p_strIniFile);

// Whether the process holds the named privilege ("SeBackupPrivilege",
// "SeRestorePrivilege"); false for names it does not know.
bool ProcessHasPrivilege(const QString &p_strPrivilege);

// Passes the text to DebugOutput, which lets it through only while the
// debug-output switch is on.
void WriteDebugOutput(const QString &p_strText);
