#pragma once
// The process-wide password manager: turns a stored password into the
// password once per run, keeps what the user typed for the rest of the run,
// and asks the host's prompt, on the main thread, when nothing is stored.

#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <functional>
#include <mutex>

// The host's prompt. v_strNewPassword comes in empty; v_bAbort ends the
// request; p_strPassType and p_pExtraData are passed through for the host.
using TOnPasswordNeeded =
    std::function<void(const QString &p_strMsgTitle, const QString &p_strMessage, QString &v_strNewPassword,
                       bool &v_bAbort, bool &v_bSkip, const QString &p_strPassType, void *p_pExtraData)>;
// Told why a backup cannot go on.
using TOnAbort = std::function<void(const QString &p_strReason)>;

class TPasswordManager
{
public:
    TPasswordManager() = default;
    TPasswordManager(const TPasswordManager &) = delete;
    TPasswordManager &operator=(const TPasswordManager &) = delete;
    virtual ~TPasswordManager();

    // The instance, created on first use; concurrent first calls agree on one.
    static TPasswordManager *GetInstance();
    static void FreeClassInstance();

    // The password for a stored text. True when v_strDecPassword holds a
    // password obtained from the text, the run's cache or the prompt;
    // v_bSavePass tells that nothing was stored, so the prompt's answer may
    // be saved. With p_bAbortBackup, a failure is also reported to OnAbort.
    bool DecryptPasswords(const QString &p_strEncPassword, const QString &p_strMsgTitle, const QString &p_strMsgText,
                          bool p_bAbortBackup, const QString &p_strAbortMsg, QString &v_strDecPassword,
                          bool &v_bSavePass, const QString &p_strPasswordId, bool p_bFromV4, void *p_pExtraData);

    // Passwords by id, for this run; an empty id is never stored.
    QString GetPasswordFromCache(const QString &p_strPasswordID) const;
    void AddPasswordToCache(const QString &p_strPasswordID, const QString &p_strPassword);
    void DeletePasswordFromCache(const QString &p_strPasswordID);

    const TOnPasswordNeeded &OnGetPassword() const { return f_OnGetPassword; }
    void SetOnGetPassword(TOnPasswordNeeded p_Proc) { f_OnGetPassword = std::move(p_Proc); }
    const TOnAbort &OnAbort() const { return f_OnAbort; }
    void SetOnAbort(TOnAbort p_Proc) { f_OnAbort = std::move(p_Proc); }

private:
    // The in and out values of one prompt. Each request has its own, so
    // requests of several threads never see one another's answers.
    struct TPrompt
    {
        QString strNewPass;
        void *pExtraData = nullptr;
        bool bAbort = false;
        bool bSkip = false;
        QString strPasswordId;
    };

    void Abort(bool p_bAbortBackup, const QString &p_strReason) const;
    void AskOnMainThread(const QString &p_strMsgTitle, const QString &p_strMsgText, TPrompt &v_Prompt);

    // Guards the two caches, which backup threads read and fill at once.
    // Never held while the prompt runs.
    mutable std::mutex f_CacheLock;
    // One prompt at a time for the other threads: each waits here before
    // handing its prompt to the main thread. The main thread never takes it,
    // since a thread that holds it waits for the main thread.
    std::mutex f_PromptLock;
    // Stored text (longer than one character) to the password typed for it.
    QHash<QString, QString> f_dictRuntimePass;
    // Password id to password.
    QHash<QString, QString> f_dictRuntimeAccounts;
    TOnPasswordNeeded f_OnGetPassword;
    TOnAbort f_OnAbort;
    QString f_strMsgTitle;
    QString f_strMessage;

    static std::atomic<TPasswordManager *> s_pInstance;
};

// The unit's shutdown step: frees the instance.
void PasswordsManagerShutdown();
