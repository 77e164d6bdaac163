#include "services/AppSettings.h"

#include "common/FileNameUtilities.h"
#include "platform/Environment.h"
#include "platform/DebugOutput.h"
#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/TempFolder.h"
#include "platform/WinError.h"
#include "services/AESEncryption.h"
#include "services/rc_codecs.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <utility>

namespace {

std::unique_ptr<TAppSettings> g_pAppSettings;
std::unique_ptr<TAppGlobals> g_pAppGlobals;

std::mutex g_TextMutex; // the process-wide texts below
QString g_strAppSubFolder1;
QString g_strAppSubFolder2;
QString g_strStarBurnVersionText;
TWarningMessageProc g_WarningProc;

std::unique_ptr<QStringList> g_pTextFileExtensions;

// The longest temp path the system hands out, delimiter included.
constexpr int c_nMaxTempPath = 260;

QString Hex8(uint32_t p_nValue)
{
    return QStringLiteral("%1").arg(p_nValue, 8, 16, QLatin1Char('0')).toUpper();
}

// The disc-burning library: its calls are answered here, since no such
// library exists on this platform. It reports the version the code base was
// built for, and its shutdown has nothing to release.
uint32_t StarBurn_GetVersion()
{
    return StarBurnExpectedVersion;
}

void StarBurn_DownShut() {}

const char *const c_TextFileExtensions[] = {
    ".ajx",    ".am",      ".asa",     ".asc",      ".asp",    ".aspx",   ".awk",     ".bat",
    ".c",      ".cdf",     ".cf",      ".cfg",      ".cfm",    ".cgi",    ".cnf",     ".conf",
    ".cpp",    ".css",     ".csv",     ".ctl",      ".dhtml",  ".diz",    ".file",    ".forward",
    ".grp",    ".h",       ".hpp",     ".hqx",      ".hta",    ".htaccess", ".htc",   ".htm",
    ".html",   ".htpasswd", ".htt",    ".htx",      ".in",     ".inc",    ".info",    ".ini",
    ".ink",    ".java",    ".js",      ".jsp",      ".log",    ".logfile", ".m3u",    ".m4",
    ".m4a",    ".mak",     ".map",     ".nfo",      ".nsi",    ".pas",    ".patch",   ".perl",
    ".php",    ".php2",    ".php3",    ".php4",     ".php5",   ".php6",   ".phtml",   ".pix",
    ".pl",     ".pm",      ".po",      ".pwd",      ".py",     ".qmail",  ".rb",      ".rbl",
    ".rbw",    ".readme",  ".reg",     ".rss",      ".rtf",    ".ruby",   ".session", ".sh",
    ".shtm",   ".shtml",   ".sql",     ".ssh",      ".stm",    ".style",  ".svg",     ".tcl",
    ".text",   ".threads", ".tmpl",    ".tpl",      ".txt",    ".ubb",    ".vbs",     ".xhtml",
};
static_assert(std::size(c_TextFileExtensions) == 96);

} // namespace

TAppSettings *GetAppSettings()
{
    return g_pAppSettings.get();
}

TAppGlobals *GetAppGlobals()
{
    return g_pAppGlobals.get();
}

void SetAppSettings(std::unique_ptr<TAppSettings> p_Settings)
{
    g_pAppSettings = std::move(p_Settings);
}

void SetAppGlobals(std::unique_ptr<TAppGlobals> p_Globals)
{
    g_pAppGlobals = std::move(p_Globals);
}

void SetAppSubFolderNames(const QString &p_strFirst, const QString &p_strSecond)
{
    std::lock_guard<std::mutex> lock(g_TextMutex);
    g_strAppSubFolder1 = p_strFirst;
    g_strAppSubFolder2 = p_strSecond;
}

QString GetSystemTempFolder()
{
    const QString strTemp = win::NativeToWindowsPath(QDir::tempPath());
    if (strTemp.isEmpty() || win::IncludeTrailingPathDelimiter(strTemp).size() > c_nMaxTempPath)
        return QString();
    return win::ExcludeTrailingPathDelimiter(strTemp);
}

namespace {

// The application temp folder and the folders above it that it hangs from:
// the base (the custom folder expanded, else the user's own folder below
// the system temp folder), then each sub-folder in turn. No delimiter at
// the end of any of them.
QStringList AppTempFolderChain()
{
    const TAppSettings *pSettings = GetAppSettings();
    const QString strCustom = pSettings != nullptr ? pSettings->TempFolder() : QString();
    QString strFolder = strCustom.isEmpty() ? win::UserTempFolderPath()
                                            : win::ExcludeTrailingPathDelimiter(ExpandEnvironmentPath(strCustom));
    QStringList chain{strFolder};
    std::lock_guard<std::mutex> lock(g_TextMutex);
    // An unset name adds nothing: a lone delimiter would make an empty path
    // component.
    for (const QString &strName : {g_strAppSubFolder1, g_strAppSubFolder2}) {
        if (!strName.isEmpty()) {
            strFolder += QLatin1Char('\\') + win::ExcludeTrailingPathDelimiter(strName);
            chain << strFolder;
        }
    }
    return chain;
}

} // namespace

QString AppTempFolderPath()
{
    return win::IncludeTrailingPathDelimiter(AppTempFolderChain().constLast());
}

QString GetAppTempFolder()
{
    // Every folder on the way is checked, not only the last: whoever could
    // rename or replace a folder above it could swap the last one too.
    const QStringList chain = AppTempFolderChain();
    for (const QString &strFolder : chain) {
        QString strReason;
        if (win::MakePrivateFolder(strFolder, strReason) != win::ERROR_SUCCESS)
            throw ETempFolderError(win::TempFolderErrorText(strFolder, strReason));
    }
    return win::IncludeTrailingPathDelimiter(chain.constLast());
}

bool TAppGlobals::PasswordFailed() const
{
    std::lock_guard<std::mutex> lock(f_PasswordLock);
    return f_bPasswordFailed;
}

void TAppGlobals::SetPasswordFailed(bool p_bValue)
{
    std::lock_guard<std::mutex> lock(f_PasswordLock);
    f_bPasswordFailed = p_bValue;
}

QString TAppGlobals::MasterPassword() const
{
    std::lock_guard<std::mutex> lock(f_PasswordLock);
    return f_strMasterPassword;
}

void TAppGlobals::SetMasterPassword(const QString &p_strValue)
{
    std::lock_guard<std::mutex> lock(f_PasswordLock);
    f_strMasterPassword = p_strValue;
}

namespace {

// Calls handed to the main thread. Their state passes under this lock rather
// than through Qt's blocking connection, whose semaphore race checkers cannot
// see into: what the main thread wrote is then visibly written before the
// caller reads it.
std::mutex g_MainCallLock;
std::condition_variable g_MainCallDone;

struct TMainCall
{
    const std::function<void()> *pProc = nullptr;
    bool bRan = false;
    bool bDone = false;
    std::exception_ptr error;
};

// True on a thread while it holds g_MainCallLock to hand a call over.
thread_local bool t_bHandingOver = false;

// Owned by the queued event alone (move-only; the moved-from copies Qt makes
// on the way are empty): the call is over when the event goes, whether it
// ran or was dropped unrun (the main thread shutting down).
class TMainCallTicket
{
public:
    explicit TMainCallTicket(TMainCall *p_pCall) : pCall(p_pCall) {}
    TMainCallTicket(TMainCallTicket &&p_Other) noexcept : pCall(std::exchange(p_Other.pCall, nullptr)) {}
    TMainCallTicket(const TMainCallTicket &) = delete;
    TMainCallTicket &operator=(const TMainCallTicket &) = delete;
    TMainCallTicket &operator=(TMainCallTicket &&) = delete;
    ~TMainCallTicket()
    {
        // On the handing thread the lock is already held; anywhere else it
        // is taken before the ticket is read.
        if (t_bHandingOver) {
            End();
            return;
        }
        std::lock_guard<std::mutex> guard(g_MainCallLock);
        End();
    }
    TMainCall *Call() const { return pCall; }

private:
    void End()
    {
        if (pCall == nullptr)
            return;
        pCall->bDone = true;
        g_MainCallDone.notify_all();
    }
    TMainCall *pCall;
};

} // namespace

bool IsMainThread()
{
    QCoreApplication *pApp = QCoreApplication::instance();
    return pApp == nullptr || QThread::currentThread() == pApp->thread();
}

void RequestPassword(TAppGlobals *p_pGlobals, bool &v_bFailed, QString &v_strPassword)
{
    v_bFailed = false;
    v_strPassword.clear();
    if (p_pGlobals == nullptr) {
        v_bFailed = true; // no host: nobody can be asked
        return;
    }
    if (!p_pGlobals->MasterPassword().isEmpty()) {
        v_strPassword = p_pGlobals->MasterPassword();
        return;
    }
    if (!p_pGlobals->OnAskPassword()) {
        v_bFailed = true;
        return;
    }
    // The flag is cleared, the loop run and its outcome read in one piece on
    // the main thread, so another request's prompt cannot change them in
    // between.
    auto ask = [&] {
        p_pGlobals->SetPasswordFailed(false);
        AskPasswordLoop(p_pGlobals);
        v_strPassword = p_pGlobals->MasterPassword();
        v_bFailed = p_pGlobals->PasswordFailed();
    };
    if (IsMainThread()) {
        ask();
        return;
    }
    // Other threads ask one at a time (the main thread never waits here, as
    // the thread holding the lock waits for it). A thread that waited finds
    // the password the one before it obtained and asks nobody.
    static std::mutex s_RequestLock;
    std::lock_guard<std::mutex> lock(s_RequestLock);
    v_strPassword = p_pGlobals->MasterPassword();
    if (!v_strPassword.isEmpty())
        return;
    if (!RunOnMainThreadAndWait(ask))
        v_bFailed = true; // the main thread is gone: nobody could be asked
}

bool RunOnMainThreadAndWait(const std::function<void()> &p_Proc)
{
    if (IsMainThread()) {
        p_Proc();
        return true;
    }
    TMainCall call;
    call.pProc = &p_Proc;
    std::unique_lock<std::mutex> lock(g_MainCallLock);
    t_bHandingOver = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [ticket = TMainCallTicket(&call)] {
            // The call is read under the lock, after the caller let go of it.
            const std::function<void()> *pProc = nullptr;
            {
                std::lock_guard<std::mutex> guard(g_MainCallLock);
                ticket.Call()->bRan = true;
                pProc = ticket.Call()->pProc;
            }
            try {
                (*pProc)();
            } catch (...) {
                std::lock_guard<std::mutex> guard(g_MainCallLock);
                ticket.Call()->error = std::current_exception(); // raised again in the caller
            }
        },
        Qt::QueuedConnection);
    t_bHandingOver = false;
    g_MainCallDone.wait(lock, [&] { return call.bDone; });
    lock.unlock();
    if (call.error)
        std::rethrow_exception(call.error);
    return call.bRan;
}

void AskPasswordLoop(TAppGlobals *p_pGlobals)
{
    if (p_pGlobals == nullptr || !p_pGlobals->OnAskPassword())
        return;
    for (;;) {
        const QString strCheckValue = PercentEncodeUnicodeBytes(p_pGlobals->MasterPasswordDigest());
        QString strPassword;
        if (!p_pGlobals->OnAskPassword()(strPassword, strCheckValue))
            return;
        if (p_pGlobals->MasterPasswordDigest().isEmpty() ||
            VerifyMasterPassword(strPassword, p_pGlobals->MasterPasswordDigest())) {
            p_pGlobals->SetMasterPassword(strPassword);
            p_pGlobals->SetPasswordFailed(false);
            return;
        }
    }
}

void CheckStarBurnVersion(uint32_t p_nVersion)
{
    const bool bExpected = p_nVersion == StarBurnExpectedVersion;
    QString strText;
    if (bExpected)
        strText = QStringLiteral("StarBurn : StarBurn.dll version : 0x") + Hex8(StarBurnExpectedVersion);
    else
        strText = QStringLiteral("StarBurn : Invalid StarBurn.dll version : 0x") + Hex8(p_nVersion) +
                  QStringLiteral(". Expected : 0x") + Hex8(StarBurnExpectedVersion);
    TWarningMessageProc proc;
    {
        std::lock_guard<std::mutex> lock(g_TextMutex);
        g_strStarBurnVersionText = strText;
        proc = g_WarningProc;
    }
    win::OutputDebugString(strText);
    if (!bExpected && proc)
        proc(strText);
}

QString StarBurnVersionText()
{
    std::lock_guard<std::mutex> lock(g_TextMutex);
    return g_strStarBurnVersionText;
}

void SetWarningMessageProc(TWarningMessageProc p_Proc)
{
    std::lock_guard<std::mutex> lock(g_TextMutex);
    g_WarningProc = std::move(p_Proc);
}

const QStringList *TextFileExtensions()
{
    return g_pTextFileExtensions.get();
}

void AppSettingsStartup()
{
    CheckStarBurnVersion(StarBurn_GetVersion());
    auto pList = std::make_unique<QStringList>();
    pList->reserve(static_cast<qsizetype>(std::size(c_TextFileExtensions)));
    for (const char *szExt : c_TextFileExtensions)
        pList->append(QLatin1String(szExt));
    g_pTextFileExtensions = std::move(pList);
}

void TempEnvironmentStartup()
{
    // Paths the code base is given say %TEMP% or %TMP%, which this system
    // does not define; unexpanded they would be taken as relative names.
    bool bTemp = false;
    bool bTmp = false;
    win::GetEnvironmentVariable(QStringLiteral("TEMP"), &bTemp);
    win::GetEnvironmentVariable(QStringLiteral("TMP"), &bTmp);
    if (bTemp && bTmp)
        return;
    QString strFolder;
    try {
        strFolder = win::ExcludeTrailingPathDelimiter(GetAppTempFolder());
    } catch (const ETempFolderError &e) {
        // The program runs on without them; whatever then needs the folder
        // reports the same error.
        TWarningMessageProc proc;
        {
            std::lock_guard<std::mutex> lock(g_TextMutex);
            proc = g_WarningProc;
        }
        win::OutputDebugString(e.Message());
        if (proc)
            proc(e.Message());
        return;
    }
    if (!bTemp)
        qputenv("TEMP", strFolder.toUtf8());
    if (!bTmp)
        qputenv("TMP", strFolder.toUtf8());
}

void AppSettingsShutdown()
{
    g_pAppGlobals.reset();
    g_pTextFileExtensions.reset();
    g_pAppSettings.reset();
    StarBurn_DownShut();
    std::lock_guard<std::mutex> lock(g_TextMutex);
    g_strStarBurnVersionText.clear();
    g_strAppSubFolder1.clear();
    g_strAppSubFolder2.clear();
}
