/*
 * Writes the process's log. The shared TLog instance appends UTF-16 lines ending in CR LF to a
 * file it creates and locks. It also hands each line to an optional callback and, for a service
 * log, to the debug output. One process-wide TIpcSync, used only on its write side, guards the
 * instance, its stream and the program's log pointer. GetLogLock creates that lock on demand, and
 * LogShutdown frees the instance before it drops the lock. The file also reads the debug switches
 * from an ini file, gathers system details for the log and maps privileges to capabilities.
 */
#include "services/Log.h"

#include "common/DrivesCache.h"
#include "common/FileNameUtilities.h"
#include "common/FileUtils.h"
#include "common/SystemInfo.h"
#include "platform/DebugOutput.h"
#include "platform/MemIniFile.h"
#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/Stream.h"
#include "platform/WinError.h"
#include "services/AppSettings.h"
#include "services/BackupCounters.h"
#include "services/GeneralizedDate.h"
#include "services/ThreadName.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QScreen>
#include <QtEndian>

#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace {

// The stream over the log's file; it owns the descriptor, which the handle
// stream itself does not.
class TLogFileStream : public THandleStream
{
public:
    explicit TLogFileStream(int p_nHandle) : THandleStream(p_nHandle) {}
    // Resetting f_fs is what closes the file; FileClose and a failed Initialize rely on this.
    ~TLogFileStream() override { ::close(FHandle); }
};

// g_LockMutex guards only the creation and release of the log lock, since that lock cannot guard
// its own lifetime.
std::mutex g_LockMutex;
std::unique_ptr<TIpcSync> g_pLogLock;

// g_pMainLog points at the object g_pLogInstance owns and is cleared together with it. Both are
// read and written under the log lock.
std::unique_ptr<TLog> g_pLogInstance;
TLog *g_pMainLog = nullptr;
std::atomic<TLogType> g_nMainLogType{ltService};

std::atomic<TLogLevels> g_DebugLogLevels{0};
std::atomic<bool> g_bDebugForceJournal{false};

using TLogLockGuard = TWriteGuard<TIpcSync>;

QString Tr(const char *p_szText)
{
    return QCoreApplication::translate("TLog", p_szText);
}

const QString c_strIndent = QStringLiteral("   ");
const QString c_strCrLf = QStringLiteral("\r\n");

QString BoolText(bool p_bValue)
{
    return p_bValue ? QStringLiteral("True") : QStringLiteral("False");
}

// The system tick count: milliseconds since boot, wrapping at 32 bits.
uint32_t TickCount()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 5 s and 250 000 000 ns since boot give 5250. The cast to 32 bits wraps after about
    // 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// The locale's long time format without a time zone, which the platform's
// long time text never shows.
QString LongTimeText(const QTime &p_Time)
{
    // The pattern removes a run of "t" that stands as a word, together with the blanks before it.
    // Example: "h:mm:ss AP t" becomes "h:mm:ss AP".
    static const QRegularExpression c_Zone(QStringLiteral("\\s*\\bt+\\b"));
    QString strFormat = QLocale::system().timeFormat(QLocale::LongFormat);
    strFormat.remove(c_Zone);
    return QLocale::system().toString(p_Time, strFormat.trimmed());
}

QByteArray Utf16LeLine(const QString &p_strLine)
{
    QByteArray bytes;
    // The buffer holds two code units more than the text, for CR and LF, at two bytes each. Every
    // unit is stored little-endian whatever the host order, so "ab" gives 8 bytes: a, b, CR, LF.
    bytes.resize((p_strLine.size() + 2) * 2);
    char16_t *pOut = reinterpret_cast<char16_t *>(bytes.data());
    const char16_t *pIn = reinterpret_cast<const char16_t *>(p_strLine.utf16());
    for (qsizetype i = 0; i < p_strLine.size(); ++i)
        pOut[i] = qToLittleEndian(pIn[i]);
    pOut[p_strLine.size()] = qToLittleEndian(char16_t(u'\r'));
    pOut[p_strLine.size() + 1] = qToLittleEndian(char16_t(u'\n'));
    return bytes;
}

[[noreturn]] void RaiseOpenError(const QString &p_strPath, uint32_t p_nError)
{
    // The message has three lines: the action, the path, and the system's text for the error code.
    throw ELogError(Tr("opening log file") + c_strCrLf + p_strPath + c_strCrLf +
                    win::TrimmedSysErrorMessage(p_nError));
}

// The application temp folder, for a log file named p_strName there; a
// folder that cannot be used fails like any other place to open the log.
QString LogTempFolder(const QString &p_strName)
{
    try {
        // A temp folder failure is raised again as ELogError, so callers of Initialize and
        // InitMainLog handle one exception type; the message names the path the log would have
        // had.
        return win::IncludeTrailingPathDelimiter(GetAppTempFolder());
    } catch (const ETempFolderError &e) {
        throw ELogError(Tr("opening log file") + c_strCrLf + AppTempFolderPath() + p_strName + c_strCrLf + e.Message());
    }
}

// Available and total physical memory in bytes, from the kernel's memory
// table; zeros when it cannot be read.
void PhysicalMemory(uint64_t &v_nAvailable, uint64_t &v_nTotal)
{
    v_nAvailable = 0;
    v_nTotal = 0;
    QFile file(win::CurrentHostRoots().proc + QStringLiteral("/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Each line is collapsed to single blanks and split. Example: "MemTotal:   16384 kB" yields
    // 16384, and times 1024 that is 16 777 216 bytes. A key that is absent leaves its value at
    // zero.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        const uint64_t nBytes = parts[1].toULongLong() * 1024u; // the table counts kB
        if (parts[0] == "MemTotal:")
            v_nTotal = nBytes;
        else if (parts[0] == "MemAvailable:")
            v_nAvailable = nBytes;
    }
}

// The capability of the effective set that grants what a Windows privilege
// grants; -1 for privileges this platform has no counterpart of.
int CapabilityOfPrivilege(const QString &p_strPrivilege)
{
    if (p_strPrivilege.compare(QLatin1String("SeBackupPrivilege"), Qt::CaseInsensitive) == 0)
        return 2; // CAP_DAC_READ_SEARCH: read any file and folder
    if (p_strPrivilege.compare(QLatin1String("SeRestorePrivilege"), Qt::CaseInsensitive) == 0)
        return 1; // CAP_DAC_OVERRIDE: write any file and folder
    return -1;
}

bool TextToBool(const QString &p_strValue)
{
    // Accepts "True" in any case, or a non-zero number written in decimal, as "$" hex or as "0x"
    // hex. Example: "$1F" reads 31 and gives true, while "yes" or an empty value gives false.
    const QString strValue = p_strValue.trimmed();
    if (strValue.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    bool bOk = false;
    qint64 nValue = 0;
    if (strValue.startsWith(QLatin1Char('$')))
        nValue = strValue.mid(1).toLongLong(&bOk, 16);
    else if (strValue.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        nValue = strValue.mid(2).toLongLong(&bOk, 16);
    else
        nValue = strValue.toLongLong(&bOk, 10);
    return bOk && nValue != 0;
}

} // namespace

// ------------------------------------------------------------------ lock

TIpcSync &GetLogLock()
{
    // The lock is created under g_LockMutex, so two threads asking at once get the same lock. The
    // reference stays valid only until LogShutdown resets it.
    std::lock_guard<std::mutex> lock(g_LockMutex);
    if (!g_pLogLock)
        g_pLogLock = std::make_unique<TIpcSync>();
    return *g_pLogLock;
}

void LogStartup()
{
    GetLogLock();
}

void LogShutdown()
{
    // The instance is freed first because its destructor closes the file through GetLogLock.
    // Freeing the lock first would make that call create a new lock after shutdown.
    TLog::FreeClassInstance();
    std::lock_guard<std::mutex> lock(g_LockMutex);
    g_pLogLock.reset();
}

// ------------------------------------------------------------------ TLog

TLog::TLog() : f_dtLogStartTime(QDateTime::currentDateTime()) {}

TLog::~TLog()
{
    FileClose();
}

TLog *TLog::GetInstance()
{
    // Creating the instance under the log lock means concurrent first calls make only one
    // instance.
    TLogLockGuard guard(GetLogLock());
    if (!g_pLogInstance)
        g_pLogInstance = std::make_unique<TLog>();
    return g_pLogInstance.get();
}

void TLog::FreeClassInstance()
{
    std::unique_ptr<TLog> pLog;
    {
        TLogLockGuard guard(GetLogLock());
        pLog = std::move(g_pLogInstance);
        // The program's log is the same object: it must not outlive it.
        g_pMainLog = nullptr;
    }
    // The log is destroyed after the guard is released; its destructor takes the lock again
    // through FileClose.
    pLog.reset();
}

void TLog::OpenStream(const QString &p_strPath, int p_nHandle)
{
    f_strLogFile = p_strPath;
    f_fs = std::make_unique<TLogFileStream>(p_nHandle);
}

void TLog::Initialize(const QString &p_strPath)
{
    TLogLockGuard guard(GetLogLock());
    // While the log stays open, a second call is ignored, even with another path; FileClose clears
    // the flag.
    if (f_bInitialized)
        return;
    QString strPath = p_strPath;
    const QString strDir = win::ExtractFileDir(strPath);
    uint32_t nError = 0;
    // When the folder cannot be created, the log moves to the application temp folder under the
    // same file name. A path without a folder is used as it stands.
    if (!strDir.isEmpty() && !ForceDirectoriesLong(strDir, nError))
        strPath = LogTempFolder(win::ExtractFileName(p_strPath)) + win::ExtractFileName(p_strPath);
    f_strLogFile = strPath;

    // A file of that name that this log did not create is left alone, not
    // emptied: it may be another program's, or a name planted to make the
    // log overwrite it. The log then takes a name of its own.
    const auto openOwn = [this](int &v_nHandle) {
        bool bCreated = false;
        uint32_t nOpenError = OpenLogFileHandle(f_strLogFile, v_nHandle, &bCreated);
        // A file that existed before is refused unless it is the one this log created earlier.
        // That is how calling Initialize again after FileClose reuses and restarts its own file.
        if (nOpenError == 0 && !bCreated && f_strLogFile != f_strCreatedFile) {
            ::close(v_nHandle);
            v_nHandle = -1;
            nOpenError = win::ERROR_FILE_EXISTS;
        }
        if (nOpenError == 0)
            f_strCreatedFile = f_strLogFile;
        return nOpenError;
    };
    int nHandle = -1;
    nError = openOwn(nHandle);
    if (nError != 0) {
        // The fallback name puts a unique id before the extension, so "run.log" becomes
        // "run.<id>.log". If that name fails too, ELogError is raised with the second name.
        f_strLogFile = StripFileExt(strPath) + QLatin1Char('.') + GenerateUniqueId() + win::ExtractFileExt(strPath);
        nError = openOwn(nHandle);
        if (nError != 0)
            RaiseOpenError(f_strLogFile, nError);
    }
    OpenStream(f_strLogFile, nHandle);
    try {
        f_fs->SetSize(0); // a file this log made; it starts again
        static const uint8_t c_Bom[2] = {0xFF, 0xFE};
        f_fs->WriteBuffer(c_Bom, sizeof c_Bom);
    } catch (...) {
        // On failure the stream and the flag stay consistent: no stream, and not initialized.
        f_fs.reset(); // the log stays closed
        throw;
    }
    f_bInitialized = true;
}

void TLog::FileOpen()
{
    // Under the lock, so that a line written meanwhile never sees a
    // half-set stream.
    TLogLockGuard guard(GetLogLock());
    if (f_fs)
        return;
    // Reopens the path already set, without the created-file check, and appends: the seek to the
    // end keeps the earlier lines. Initialize must have set f_strLogFile first.
    int nHandle = -1;
    const uint32_t nError = OpenLogFileHandle(f_strLogFile, nHandle);
    if (nError != 0)
        RaiseOpenError(f_strLogFile, nError);
    OpenStream(f_strLogFile, nHandle);
    f_fs->Seek(0, soEnd);
    f_bInitialized = true;
}

void TLog::FileClose()
{
    TLogLockGuard guard(GetLogLock());
    if (!f_fs)
        return;
    // Every write went to the file at once; nothing is buffered here.
    f_fs.reset();
    // With the flag cleared, AddLogLine drops lines silently until the file is opened again,
    // instead of raising.
    f_bInitialized = false;
}

void TLog::Flush()
{
    TLogLockGuard guard(GetLogLock());
    // Writes are not buffered here, so flushing only asks the system to put the file's data on
    // disk.
    if (f_fs)
        ::fsync(f_fs->Handle());
}

void TLog::SetOnLog(TGetStrProc p_OnLog)
{
    TLogLockGuard guard(GetLogLock());
    f_OnLog = std::move(p_OnLog);
}

QString TLog::LogFilePath() const
{
    TLogLockGuard guard(GetLogLock());
    return f_strLogFile;
}

void TLog::AddLogLine(const QString &p_strLine)
{
    TLogLockGuard guard(GetLogLock());
    // Lines before Initialize or after FileClose are dropped; a raise happens only when the flag
    // is set but no stream exists.
    if (!f_bInitialized)
        return;
    if (!f_fs)
        throw ELogError(QStringLiteral("AddLogLine: log file is not opened") + c_strCrLf + f_strLogFile);
    const QByteArray bytes = Utf16LeLine(p_strLine);
    f_fs->WriteBuffer(bytes.constData(), bytes.size());
    // The callback and the debug output run while the log lock is held. A callback that logs
    // re-enters through the re-entrant write side, and its line lands after this one.
    if (f_OnLog)
        f_OnLog(p_strLine);
    if (f_nLogType == ltService)
        win::OutputDebugString(p_strLine);
}

void TLog::AddIndentedLine(const QString &p_strLine)
{
    static const QRegularExpression c_LineBreak(QStringLiteral("\r\n|\r|\n"));
    // Every line-break style splits the text, so "a\r\nb" yields two indented lines; a trailing
    // break adds a final line holding only the indent.
    const QStringList lines = p_strLine.split(c_LineBreak);
    for (const QString &line : lines)
        AddLogLine(c_strIndent + line);
}

void TLog::AddTimeLine(const QString &p_strLine, int p_nIdentCount)
{
    // A negative indent count is treated as zero. With the debug level on, the stamp is the long
    // time plus milliseconds, for example "[14:03:07 - msec : 42] "; otherwise it uses the default
    // date-time format.
    const QString strBody = c_strIndent.repeated(qMax(p_nIdentCount, 0)) + p_strLine;
    const QDateTime now = QDateTime::currentDateTime();
    if (HasLevel(llDebug))
        AddLogLine(QLatin1Char('[') + LongTimeText(now.time()) + QStringLiteral(" - msec : ") +
                   QString::number(now.time().msec()) + QStringLiteral("] ") + strBody);
    else
        AddLogLine(QLatin1Char('[') + FormatDefaultDateTime(QDateTimeToDateTime(now)) + QStringLiteral("] ") + strBody);
}

void TLog::AddFileInfoLine(const QString &p_strLine, int p_nIdentCount)
{
    if (HasLevel(llInfo))
        AddTimeLine(p_strLine, p_nIdentCount);
}

void TLog::AddWarningLine(const QString &p_strLine)
{
    if (HasLevel(llWarning))
        AddTimeLine(Tr("Warning") + QStringLiteral(": ") + p_strLine, 0);
    // The counter grows even when the level hides the line, so the totals include every warning
    // reported. The same holds for errors.
    GetBackupCounters()->IncWarnings();
}

void TLog::AddErrorLine(const QString &p_strLine)
{
    if (HasLevel(llError))
        AddTimeLine(Tr("Error") + QStringLiteral(": ") + p_strLine, 0);
    GetBackupCounters()->IncErrors();
}

void TLog::AddIpcWarningLine(const QString &p_strLine)
{
    // Unlike AddWarningLine, this leaves the backup counters alone.
    if (HasLevel(llWarning))
        AddTimeLine(Tr("Ipc warning") + QStringLiteral(": ") + p_strLine, 0);
}

void TLog::AddTaggedLine(TLogLevel p_Level, const char *p_szTag, const QString &p_strLine, bool p_bThreadName)
{
    // The level is tested first, so filtered-out lines cost no thread-name lookup or clock read.
    if (!HasLevel(p_Level))
        return;
    QString strText = QLatin1String(p_szTag);
    // The name is looked up before the log lock is taken; the two locks are
    // never held together.
    if (p_bThreadName)
        strText += QLatin1Char('[') + GetThreadNameById(GetCurrentThreadId()) + QStringLiteral("] ");
    AddTimeLine(strText + p_strLine, 0);
}

void TLog::AddDebugLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llDebug, "-- DBG -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugSqlLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llSQL, "-- SQL -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugFtpLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llFtp, "-- FTP -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugSftpLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llSftp, "-- SFTP -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugAzureLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llAzure, "-- AZURE -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugAwsLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llAws, "-- AWS -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugGoogleLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llGoogle, "-- CLOUD -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugProgressLine(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llProgress, "-- PRGS -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugIpc(const QString &p_strLine, bool p_bThreadName)
{
    AddTaggedLine(llIpc, "-- IPC -- ", p_strLine, p_bThreadName);
}

void TLog::AddDebugUSNLine(const QString &p_strLine, bool p_bThreadName, bool p_bVerboseLevelOnly)
{
    // A verbose-only line needs both the verbose and the USN level; any other line needs only the
    // USN level.
    if (p_bVerboseLevelOnly && !HasLevel(llVerboseUSN))
        return;
    AddTaggedLine(llUSN, "-- USN -- ", p_strLine, p_bThreadName);
}

void TLog::AddIpcMsgLine(const char *p_szDirection, const QString &p_strLine, bool p_bThreadName)
{
    if (HasLevel(llIpc))
        AddDebugIpc(QString::number(TickCount()) + QLatin1String(p_szDirection) + p_strLine, p_bThreadName);
}

void TLog::AddDebugIpcMsgIn(const QString &p_strLine, bool p_bThreadName)
{
    AddIpcMsgLine(" <<< ", p_strLine, p_bThreadName);
}

void TLog::AddDebugIpcMsgOut(const QString &p_strLine, bool p_bThreadName)
{
    AddIpcMsgLine(" >>> ", p_strLine, p_bThreadName);
}

void TLog::AddSystemDetails()
{
    AddTimeLine(Tr("Operating system: %1").arg(GetWindowsProductName(true)), 0);

    TSystemInfo info;
    GetNativeSystemInfoSafe(info);
    // One line for each processor the system reports, numbered from 0.
    for (uint32_t n = 0; n < info.dwNumberOfProcessors; ++n)
        AddLogLine(c_strIndent + QStringLiteral("Processor[%1] : ").arg(n) +
                   GetProcessorName(static_cast<int>(n)));

    uint64_t nAvailable = 0, nTotal = 0;
    PhysicalMemory(nAvailable, nTotal);
    // Shifting by 20 gives whole MB, rounded down: 16 777 216 bytes shows as 16.
    AddLogLine(c_strIndent + QStringLiteral("Physical memory (free/total) :  %1 MB/%2 MB")
                                 .arg(nAvailable >> 20)
                                 .arg(nTotal >> 20));

    int nWidth = 0, nHeight = 0, nDepth = 0, nDpi = 0;
    // Screen details are read only in a GUI application. Otherwise, or with no primary screen, all
    // four values stay 0.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen *pScreen = QGuiApplication::primaryScreen()) {
            // The size is scaled by the pixel ratio to device pixels. Example: 1280x720 at ratio
            // 1.5 shows as 1920X1080.
            const QSize size = pScreen->size() * pScreen->devicePixelRatio();
            nWidth = size.width();
            nHeight = size.height();
            nDepth = pScreen->depth();
            nDpi = qRound(pScreen->logicalDotsPerInchY());
        }
    }
    AddLogLine(c_strIndent + QStringLiteral("Display (res/color/DPI) : %1X%2/%3 bit/%4")
                                 .arg(nWidth)
                                 .arg(nHeight)
                                 .arg(nDepth)
                                 .arg(nDpi));

    TLogFontW font;
    GetSystemMessageFont(font);
    AddLogLine(c_strIndent + QStringLiteral("System font (name/height/size/charset) : %1/%2/%3/%4")
                                 .arg(font.lfFaceName)
                                 .arg(font.lfHeight)
                                 .arg(font.lfWeight)
                                 .arg(font.lfCharSet));

    AddLogLine(c_strIndent + QStringLiteral("User : %1").arg(GetCurrentUserName(NameSamCompatible)));
    AddLogLine(c_strIndent + QStringLiteral("Admin/BkPriv/RePriv : %1/%2/%3")
                                 .arg(BoolText(IsCurrentUserAdmin()),
                                      BoolText(ProcessHasPrivilege(QStringLiteral("SeBackupPrivilege"))),
                                      BoolText(ProcessHasPrivilege(QStringLiteral("SeRestorePrivilege")))));
    AddLogLine(c_strIndent + QStringLiteral("IsWOW64 : %1").arg(BoolText(IsWindows64Bit())));

    const QLocale locale = QLocale::system();
    const QString strLanguage = QLocale::languageToString(locale.language()) + QStringLiteral(" (") +
                                QLocale::territoryToString(locale.territory()) + QLatin1Char(')');
    AddLogLine(c_strIndent + QStringLiteral("Locale : %1").arg(strLanguage.left(1024)));

    // Antivirus products are listed for every log type except the service log.
    if (f_nLogType != ltService) {
        AddLogLine(c_strIndent + Tr("Installed antiviruses:"));
        const std::unique_ptr<QStringList> pProducts = GetAntivirusProducts();
        if (pProducts) {
            for (const QString &strName : *pProducts)
                AddLogLine(c_strIndent + c_strIndent + strName);
        } else {
            AddLogLine(c_strIndent + c_strIndent + Tr("No antivirus detected"));
        }
    }
    AddLogLine(QString());
}

// ------------------------------------------------------- program's log

void InitMainLog()
{
    // The type is set first because the file name takes its suffix from it. The name is fourteen
    // digits of the log's start time, then the suffix, then ".log".
    g_nMainLogType = ltMainGui;
    TLog *pLog = TLog::GetInstance();
    {
        TLogLockGuard guard(GetLogLock());
        // The pointer is published before Initialize, so a GetMainLog call in the meantime returns
        // this same instance; if Initialize raises, the pointer stays set.
        g_pMainLog = pLog;
    }
    const QString strName = pLog->LogStartTime().toString(QStringLiteral("yyyyMMddHHmmss")) +
                            GetLogTypeSuffix(g_nMainLogType) + QStringLiteral(".log");
    pLog->Initialize(LogTempFolder(strName) + strName);
    pLog->SetLogType(g_nMainLogType);
    pLog->SetLogLevels(DefaultLogLevels);
}

TLog *GetMainLog()
{
    {
        TLogLockGuard guard(GetLogLock());
        // The lock is released before InitMainLog, which takes it itself. If two threads both find
        // no log, both run InitMainLog; they share the one instance, and the second Initialize
        // returns at once.
        if (g_pMainLog != nullptr)
            return g_pMainLog;
    }
    InitMainLog();
    TLogLockGuard guard(GetLogLock());
    return g_pMainLog;
}

bool MainLogExists()
{
    TLogLockGuard guard(GetLogLock());
    return g_pMainLog != nullptr;
}

// ---------------------------------------------------------------- files

uint32_t OpenLogFileHandle(const QString &p_strPath, int &v_nHandle, bool *v_pCreated)
{
    // The outputs are reset first, so a failure leaves the handle at -1 and the created flag
    // false.
    v_nHandle = -1;
    if (v_pCreated != nullptr)
        *v_pCreated = false;
    QByteArray native;
    uint32_t nError = 0;
    // The path gets the long-path prefix before it is mapped; a path that cannot be mapped returns
    // the mapping's error.
    if (!win::MapToNativePath(AddLongPathPrefix(p_strPath), native, nError))
        return nError;
    // Created when missing, opened otherwise; never truncated here, so that
    // a file another log holds keeps its content. A symbolic link in the
    // file's place is refused rather than followed to whatever it names,
    // and only the owner may read what the log holds.
    bool bCreated = true;
    int nHandle;
    do {
        // The exclusive create tells a new file from an old one, and only when the file already
        // exists is it opened plainly. Each open is retried while a signal interrupts it.
        nHandle = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (nHandle < 0 && errno == EINTR);
    if (nHandle < 0 && errno == EEXIST) {
        bCreated = false;
        do {
            nHandle = ::open(native.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        } while (nHandle < 0 && errno == EINTR);
    }
    // Any other failure is mapped from errno to the platform's error code. That includes a file
    // that disappears between the two opens.
    if (nHandle < 0)
        return win::ErrnoToError(errno);
    // Others may read the file but not write it: a second writer is refused.
    if (::flock(nHandle, LOCK_EX | LOCK_NB) != 0) {
        ::close(nHandle);
        return win::ERROR_SHARING_VIOLATION;
    }
    v_nHandle = nHandle;
    if (v_pCreated != nullptr)
        *v_pCreated = bCreated;
    return win::ERROR_SUCCESS;
}

// ------------------------------------------------------- debug settings

TLogLevels DebugLogLevels()
{
    return g_DebugLogLevels;
}

bool DebugForceJournal()
{
    return g_bDebugForceJournal;
}

void LoadDebugLogSettings()
{
    const QString strDir = win::NativeToWindowsPath(QCoreApplication::applicationDirPath());
    LoadDebugLogSettingsFrom(win::IncludeTrailingPathDelimiter(strDir) + QStringLiteral("Exceptions.ini"));
}

void LoadDebugLogSettingsFrom(const QString &p_strIniFile)
{
    // Every switch is reset first, so a missing or unreadable file leaves nothing from an earlier
    // load.
    g_DebugLogLevels = 0;
    g_bDebugForceJournal = false;
    SetDebugOutputSwitch(false);
    if (!FileExistsLong(p_strIniFile))
        return;
    std::unique_ptr<TMemIniFile> pIni;
    try {
        pIni = std::make_unique<TMemIniFile>(p_strIniFile);
    } catch (const EIniFileError &) {
        return; // an unreadable file counts as absent: every switch stays off
    }
    // A missing key reads as "FALSE", so it counts as off.
    const auto readBool = [&](const char *p_szSection, const char *p_szKey) {
        return TextToBool(pIni->ReadString(QLatin1String(p_szSection), QLatin1String(p_szKey),
                                           QStringLiteral("FALSE")));
    };
    // AmazonLogActive and AwsLogActive both map to llAws; since the bits are or-ed, either one
    // turns it on.
    static const struct {
        const char *szKey;
        TLogLevel Level;
    } c_Keys[] = {
        {"DebugLogActive", llDebug},     {"FtpLogActive", llFtp},
        {"SftpLogActive", llSftp},       {"AzureLogActive", llAzure},
        {"AmazonLogActive", llAws},      {"AwsLogActive", llAws},
        {"SqlLogActive", llSQL},         {"ProgressLogActive", llProgress},
        {"IpcLogActive", llIpc},         {"BurnerLogActive", llBurner},
        {"SSLCertificates", llSSLCertificates}, {"UsnJournal", llUSN},
        {"UsnJournalVerbose", llVerboseUSN},    {"CloudLogActive", llGoogle},
    };
    TLogLevels levels = 0;
    for (const auto &key : c_Keys) {
        if (readBool("DebugLogs", key.szKey))
            levels |= LogLevelBit(key.Level);
    }
    // The levels are stored in one atomic write after every key has been read, so a reader never
    // sees a partial set.
    g_DebugLogLevels = levels;
    g_bDebugForceJournal = readBool("DebugOptions", "ForceJournal");
    SetDebugOutputSwitch(readBool("DebugLogs", "OutputDebugString"));
}

// ------------------------------------------------------------ privileges

bool ProcessHasPrivilege(const QString &p_strPrivilege)
{
    // A privilege with no counterpart is reported absent without reading the process status.
    const int nCapability = CapabilityOfPrivilege(p_strPrivilege);
    if (nCapability < 0)
        return false;
    QFile file(win::CurrentHostRoots().proc + QStringLiteral("/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("CapEff:"))
            continue;
        bool bOk = false;
        // The value after the seven-character "CapEff:" prefix is hex. Example: "0000000000000004"
        // has bit 2 set, so SeBackupPrivilege reads as held.
        const quint64 nCaps = line.mid(7).trimmed().toULongLong(&bOk, 16);
        return bOk && (nCaps & (quint64(1) << nCapability)) != 0;
    }
    // With no CapEff line, the privilege counts as not held, just as when the status file cannot
    // be opened.
    return false;
}

void WriteDebugOutput(const QString &p_strText)
{
    DebugOutput(p_strText);
}
