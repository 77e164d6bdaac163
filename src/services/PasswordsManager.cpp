/*
 * Turns stored passwords into plain ones through a process-wide instance, created lazily. Text
 * whose first character is not a marker passes through, or through the legacy decoder. Marked text
 * is looked up first in two runtime caches, one keyed by the stored text and one by account id.
 * Otherwise it is decoded. When the decoded value is only a marker, the user is prompted on the
 * main thread and the answer is cached. f_CacheLock guards both caches, f_PromptLock keeps prompts
 * from other threads one at a time, and the destructor zero-fills every cached value.
 */
#include "services/PasswordsManager.h"

#include "services/AESEncryption.h"
#include "services/AppSettings.h"

#include <memory>

namespace {

// A first character with code 1 to 5 marks the encoded form that DecryptPasswords decodes.
bool IsMarker(QChar p_c)
{
    return p_c.unicode() >= 1 && p_c.unicode() <= 5;
}

// Zero-fills each value in place, then empties the hash; the destructor runs it on both caches.
void WipeValues(QHash<QString, QString> &v_Dict)
{
    for (auto it = v_Dict.begin(); it != v_Dict.end(); ++it)
        it.value().fill(QChar(0));
    v_Dict.clear();
}

} // namespace

std::atomic<TPasswordManager *> TPasswordManager::s_pInstance{nullptr};

TPasswordManager::~TPasswordManager()
{
    WipeValues(f_dictRuntimePass);
    WipeValues(f_dictRuntimeAccounts);
}

// Runs without a lock. When two threads race, compare_exchange_strong admits one pointer. The
// losing thread's unique_ptr deletes its own object, and that thread returns the winner's pointer,
// which was left in expected.
TPasswordManager *TPasswordManager::GetInstance()
{
    TPasswordManager *current = s_pInstance.load();
    if (current != nullptr)
        return current;
    auto created = std::make_unique<TPasswordManager>();
    TPasswordManager *expected = nullptr;
    if (s_pInstance.compare_exchange_strong(expected, created.get()))
        return created.release();
    // Another thread installed its instance first; ours goes.
    return expected;
}

// Exchanging to nullptr first means a later GetInstance builds a new object instead of reaching
// the deleted one.
void TPasswordManager::FreeClassInstance()
{
    delete s_pInstance.exchange(nullptr);
}

void PasswordsManagerShutdown()
{
    TPasswordManager::FreeClassInstance();
}

// The reason is reported only for backup-aborting calls with an OnAbort handler set; other
// failures show only through a false result.
void TPasswordManager::Abort(bool p_bAbortBackup, const QString &p_strReason) const
{
    if (p_bAbortBackup && f_OnAbort)
        f_OnAbort(p_strReason);
}

// On the main thread the callback runs directly; from any other thread it is handed to the main
// thread and this call waits for it.
void TPasswordManager::AskOnMainThread(const QString &p_strMsgTitle, const QString &p_strMsgText,
                                       TPrompt &v_Prompt)
{
    auto ask = [&] {
        f_OnGetPassword(p_strMsgTitle, p_strMsgText, v_Prompt.strNewPass, v_Prompt.bAbort, v_Prompt.bSkip,
                        v_Prompt.strPasswordId, v_Prompt.pExtraData);
    };
    if (IsMainThread()) {
        ask();
        return;
    }
    // A prompt pumps events while it is open; without the lock the next
    // thread's prompt would open inside it.
    std::lock_guard<std::mutex> lock(f_PromptLock);
    if (!RunOnMainThreadAndWait(ask))
        v_Prompt.bAbort = true; // the main thread is gone: nobody answered
}

bool TPasswordManager::DecryptPasswords(const QString &p_strEncPassword, const QString &p_strMsgTitle,
                                        const QString &p_strMsgText, bool p_bAbortBackup,
                                        const QString &p_strAbortMsg, QString &v_strDecPassword, bool &v_bSavePass,
                                        const QString &p_strPasswordId, bool p_bFromV4, void *p_pExtraData)
{
    bool result = false;
    v_bSavePass = false;
    v_strDecPassword.clear();
    if (p_strEncPassword.isEmpty())
        return false;

    if (!IsMarker(p_strEncPassword.at(0))) {
        v_strDecPassword = p_bFromV4 ? DecryptLegacyPassword(p_strEncPassword) : p_strEncPassword;
        return true;
    }

    {
        std::lock_guard<std::mutex> lock(f_CacheLock);
        // A lone marker has no encrypted text to tell passwords apart, so only the account-id
        // cache is tried for it.
        if (p_strEncPassword.size() > 1) {
            const auto it = f_dictRuntimePass.constFind(p_strEncPassword);
            if (it != f_dictRuntimePass.constEnd()) {
                v_strDecPassword = it.value();
                return true;
            }
        }
        if (!p_strPasswordId.isEmpty()) {
            const auto it = f_dictRuntimeAccounts.constFind(p_strPasswordId);
            if (it != f_dictRuntimeAccounts.constEnd()) {
                v_strDecPassword = it.value();
                return true;
            }
        }
    }

    bool failed = false;
    QString decoded = DecodeStoredPassword(p_strEncPassword, failed, false);
    if (failed) {
        Abort(p_bAbortBackup, QStringLiteral("Wrong master password."));
        return false;
    }
    if (decoded.isEmpty()) {
        Abort(p_bAbortBackup, QStringLiteral("Master password is needed in order to run this backup."));
        return false;
    }
    // Example: a decoded value of marker 1 alone has size 1, so mid(1) is empty and the prompt
    // below supplies the password.
    v_bSavePass = decoded.size() == 1;
    const char16_t marker = decoded.at(0).unicode();
    // Markers 3 and 5 yield no password and a false result, unless they stand alone and the prompt
    // runs.
    if (marker == 1 || marker == 2 || marker == 4) {
        v_strDecPassword = decoded.mid(1);
        result = true;
    }
    // The decoded copy is zero-filled once the password has been taken out of it.
    decoded.fill(QChar(0));

    if (v_strDecPassword.isEmpty() && v_bSavePass) {
        if (!f_OnGetPassword) {
            // Nothing was decoded and nobody can be asked: no password.
            Abort(p_bAbortBackup, p_strAbortMsg);
            return false;
        }
        // The flags start clear: a prompt that only sets them when they
        // apply must not find another prompt's answer in them.
        TPrompt prompt;
        prompt.strPasswordId = p_strPasswordId;
        prompt.pExtraData = p_pExtraData;
        AskOnMainThread(p_strMsgTitle, p_strMsgText, prompt);
        if (prompt.bAbort) {
            Abort(p_bAbortBackup, p_strAbortMsg);
            return false;
        }
        v_strDecPassword = prompt.strNewPass;
        prompt.strNewPass.fill(QChar(0));
        // Caching the answer under both keys lets later calls for the same text or account skip
        // the prompt.
        std::lock_guard<std::mutex> lock(f_CacheLock);
        if (p_strEncPassword.size() > 1)
            f_dictRuntimePass.insert(p_strEncPassword, v_strDecPassword);
        if (!p_strPasswordId.isEmpty())
            f_dictRuntimeAccounts.insert(p_strPasswordId, v_strDecPassword);
        result = true;
    }
    return result;
}

// Reads only the account cache; an empty id never matches.
QString TPasswordManager::GetPasswordFromCache(const QString &p_strPasswordID) const
{
    if (p_strPasswordID.isEmpty())
        return QString();
    std::lock_guard<std::mutex> lock(f_CacheLock);
    return f_dictRuntimeAccounts.value(p_strPasswordID);
}

void TPasswordManager::AddPasswordToCache(const QString &p_strPasswordID, const QString &p_strPassword)
{
    if (p_strPasswordID.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(f_CacheLock);
    f_dictRuntimeAccounts.insert(p_strPasswordID, p_strPassword);
}

void TPasswordManager::DeletePasswordFromCache(const QString &p_strPasswordID)
{
    if (p_strPasswordID.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(f_CacheLock);
    f_dictRuntimeAccounts.remove(p_strPasswordID);
}
