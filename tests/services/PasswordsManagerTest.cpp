/*
 * Tests DecryptPasswords of TPasswordManager. Plain and legacy texts come back without asking,
 * while marker texts go to the OnGetPassword callback, whose answer is cached by id and by stored
 * text. The AES form needs the global master password. The fixture starts the random-crypto
 * module, records every prompt and every OnAbort reason, and routes calls through Decrypt, which
 * passes a fixed title and text and the address of marker as extra data. The later tests run the
 * manager from worker threads and check that prompts run on the main thread one at a time, that
 * the caches stay consistent under concurrent use, and that concurrent GetInstance calls share one
 * instance.
 */
#include "services/PasswordsManager.h"

#include "services/AESEncryption.h"
#include "services/AppSettings.h"
#include "services/CryptoTestSupport.h"
#include "services/rc_codecs.h"
#include "services/rc_rndcrypt.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// With no id cached, this marker text makes DecryptPasswords prompt or, without a prompt, fail; an
// answered prompt sets save.
const QString kNotStored(QChar(3));
// A DPAPI-protected text: this platform cannot open it, so the user is asked.
const QString kDpapi = QChar(4) + QStringLiteral("0123456789abcdefDPAPI");

// Outcome of one DecryptPasswords call: its return value and its two output arguments.
struct Call
{
    bool ok = false;
    QString password;
    // True only when the password came from a prompt; cache hits and decoded texts leave it false.
    bool save = false;
};

class PasswordsManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must run before any decrypt call; TearDown shuts it down again.
        RndCryptStartup();
        // Collected reasons let tests compare the exact abort messages, or check that none were
        // sent.
        m.SetOnAbort([this](const QString &reason) { aborts << reason; });
    }
    void TearDown() override
    {
        // Clears any globals a test installed, so a master password set by one test does not reach
        // the next.
        SetAppGlobals(nullptr);
        RndCryptShutdown();
    }

    // A prompt that answers from a list; an empty optional answer aborts.
    void Answer(QStringList answers)
    {
        // The callback's type argument receives the id passed to DecryptPasswords, so a prompt is
        // recorded as "Title|Text|dest-1". The lambda is mutable so that takeFirst consumes its
        // own copy of the answers.
        m.SetOnGetPassword([this, answers](const QString &title, const QString &text, QString &pw, bool &abort,
                                           bool &, const QString &type, void *extra) mutable {
            prompts << title + QLatin1Char('|') + text + QLatin1Char('|') + type;
            lastExtra = extra;
            promptThread = QThread::currentThread();
            // Once the answers run out, each prompt answers with an empty password rather than
            // aborting.
            const QString a = answers.isEmpty() ? QString() : answers.takeFirst();
            if (a == QLatin1String("<abort>"))
                abort = true;
            else
                pw = a;
        });
    }

    // Passes marker's address as the extra pointer that reaches the prompt. With abortBackup true,
    // a failed or aborted prompt reports "Backup stopped" through OnAbort.
    Call Decrypt(const QString &stored, const QString &id = QString(), bool fromV4 = false, bool abortBackup = true)
    {
        Call c;
        c.ok = m.DecryptPasswords(stored, QStringLiteral("Title"), QStringLiteral("Text"), abortBackup,
                                  QStringLiteral("Backup stopped"), c.password, c.save, id, fromV4, &marker);
        return c;
    }

    // A fixture member, not the singleton, so every test starts with empty caches.
    TPasswordManager m;
    QStringList prompts;
    QStringList aborts;
    void *lastExtra = nullptr;
    QThread *promptThread = nullptr;
    int marker = 0;
};

// With no prompt installed, none of these rows may ask the user.
TEST_F(PasswordsManagerTest, UnmarkedTextsAreThePasswordOrALegacyCipher)
{
    // The legacy cipher works on a 16-character block padded with spaces; decoding trims them, so
    // "Old Pw" comes back.
    const QByteArray block = cryptotest::LegacyEncrypt("Old Pw          ", DefaultKey());
    const QString legacy = QString::fromLatin1(cryptotest::TwoDigitForm(block));

    // A legacy cipher is decoded only when fromV4 is set; otherwise the stored text is returned as
    // the password unchanged.
    const struct { QString stored; bool fromV4; QString password; } rows[] = {
        {QStringLiteral("plain"), false, QStringLiteral("plain")},
        {legacy, false, legacy},
        {legacy, true, QStringLiteral("Old Pw")},
        {QStringLiteral("plain pw"), true, QStringLiteral("plain pw")},
    };
    for (const auto &r : rows) {
        const Call c = Decrypt(r.stored, QString(), r.fromV4);
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.password, r.password);
        EXPECT_FALSE(c.save);
    }
    // An empty stored text is no password at all and fails without prompting.
    EXPECT_FALSE(Decrypt(QString()).ok);
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(PasswordsManagerTest, NothingStoredAsksOnceAndCachesTheAnswerById)
{
    Answer({QStringLiteral("typed")});
    Call c = Decrypt(kNotStored, QStringLiteral("dest-1"));
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.save);
    EXPECT_EQ(c.password, QStringLiteral("typed"));
    EXPECT_EQ(prompts, QStringList{QStringLiteral("Title|Text|dest-1")});
    EXPECT_EQ(lastExtra, &marker);
    // The typed answer is kept under the id for later calls.
    EXPECT_EQ(m.GetPasswordFromCache(QStringLiteral("dest-1")), QStringLiteral("typed"));

    // Answered from the id cache: the prompt count stays at one.
    c = Decrypt(kNotStored, QStringLiteral("dest-1"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.password, QStringLiteral("typed"));
    EXPECT_EQ(prompts.size(), 1);

    // A one-character text has no entry of its own: without an id it asks.
    c = Decrypt(kNotStored);
    EXPECT_EQ(prompts.size(), 2);
}

// The first answer is also remembered under the stored text itself, so a different id with the
// same text reuses it without prompting and without save.
TEST_F(PasswordsManagerTest, SameStoredTextIsAnsweredFromTheRunCache)
{
    Answer({QStringLiteral("first")});
    EXPECT_EQ(Decrypt(kDpapi, QStringLiteral("a")).password, QStringLiteral("first"));
    const Call c = Decrypt(kDpapi, QStringLiteral("other id"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.password, QStringLiteral("first"));
    EXPECT_FALSE(c.save);
    EXPECT_EQ(prompts.size(), 1);
}

TEST_F(PasswordsManagerTest, AbortedPromptFailsAndTheNextPromptStartsClean)
{
    Answer({QStringLiteral("<abort>"), QStringLiteral("second")});
    Call c = Decrypt(kNotStored, QStringLiteral("id"));
    // Aborting fails the call, sends the abort reason and caches nothing under the id.
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(aborts, QStringList{QStringLiteral("Backup stopped")});
    EXPECT_TRUE(m.GetPasswordFromCache(QStringLiteral("id")).isEmpty());

    // This prompt leaves the abort flag alone.
    c = Decrypt(kNotStored, QStringLiteral("id"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.password, QStringLiteral("second"));
}

// No OnGetPassword is set, so texts that need the user fail with an empty password.
TEST_F(PasswordsManagerTest, WithoutAPromptAnUndecodedTextIsNoPassword)
{
    for (const QString &stored : {kNotStored, kDpapi}) {
        aborts.clear();
        const Call c = Decrypt(stored);
        EXPECT_FALSE(c.ok) << stored.size();
        EXPECT_TRUE(c.password.isEmpty());
        EXPECT_EQ(aborts, QStringList{QStringLiteral("Backup stopped")});
    }
    aborts.clear();
    // With abortBackup false the failure stays silent.
    EXPECT_FALSE(Decrypt(kNotStored, QString(), false, false).ok);
    EXPECT_TRUE(aborts.isEmpty()) << "only a backup that should stop is told";
}

TEST_F(PasswordsManagerTest, AesFormReportsMasterPasswordTrouble)
{
    // The leading QChar(2) marks the AES form, encrypted under "master".
    const QString stored =
        QChar(2) + TextFromUtf16LE(cryptotest::AesBlob(Utf16LEBytes(QStringLiteral("job pw")), "master"));

    // No application object: the master password cannot be obtained.
    EXPECT_FALSE(Decrypt(stored).ok);
    // The test pins the exact message given for each master-password state.
    EXPECT_EQ(aborts, QStringList{QStringLiteral("Wrong master password.")});

    // Installs application globals with a wrong master password.
    auto globals = std::make_unique<TAppGlobals>();
    globals->SetMasterPassword(QStringLiteral("not it"));
    SetAppGlobals(std::move(globals));
    aborts.clear();
    EXPECT_FALSE(Decrypt(stored).ok);
    EXPECT_EQ(aborts, QStringList{QStringLiteral("Master password is needed in order to run this backup.")});

    // Only the right master password decodes the text; save stays false because nobody was asked.
    GetAppGlobals()->SetMasterPassword(QStringLiteral("master"));
    const Call c = Decrypt(stored);
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.password, QStringLiteral("job pw"));
    EXPECT_FALSE(c.save);
}

TEST_F(PasswordsManagerTest, PromptRunsOnTheMainThreadForAWorker)
{
    Answer({QStringLiteral("from main")});
    std::atomic<bool> done{false};
    Call c;
    // The worker blocks in DecryptPasswords until the prompt on the main thread has answered.
    std::thread worker([&] {
        c = Decrypt(kNotStored, QStringLiteral("w"));
        done = true;
    });
    // The prompt can only run while this loop pumps the main thread's events.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.password, QStringLiteral("from main"));
    EXPECT_EQ(promptThread, QCoreApplication::instance()->thread());
}

// An empty id is neither stored nor found, a second add under the same id replaces the value, and
// a delete removes it.
TEST_F(PasswordsManagerTest, CacheIgnoresEmptyIds)
{
    m.AddPasswordToCache(QString(), QStringLiteral("x"));
    m.AddPasswordToCache(QStringLiteral("k"), QStringLiteral("v1"));
    m.AddPasswordToCache(QStringLiteral("k"), QStringLiteral("v2"));
    EXPECT_EQ(m.GetPasswordFromCache(QString()), QString());
    EXPECT_EQ(m.GetPasswordFromCache(QStringLiteral("k")), QStringLiteral("v2"));
    m.DeletePasswordFromCache(QStringLiteral("k"));
    EXPECT_EQ(m.GetPasswordFromCache(QStringLiteral("k")), QString());
}

TEST_F(PasswordsManagerTest, BackupThreadsShareTheCachesSafely)
{
    // Writers and readers at once; unguarded, the hash tables rehash under
    // a reader's feet and entries go missing or the process crashes.
    std::vector<std::thread> threads;
    // Six threads each add, read and delete 2000 ids while decrypting from the cache.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 2000; ++i) {
                const QString id = QStringLiteral("%1-%2").arg(t).arg(i);
                m.AddPasswordToCache(id, id);
                if (m.GetPasswordFromCache(id) != id)
                    ADD_FAILURE() << id.toStdString();
                // Odd ids are removed right after their check.
                if (i % 2)
                    m.DeletePasswordFromCache(id);
                // The even ids stay; the stored text asks the cache for one.
                const QString kept = QStringLiteral("%1-%2").arg(t).arg(i / 2 * 2);
                QString pw;
                bool save = false;
                if (!m.DecryptPasswords(kNotStored, QString(), QString(), false, QString(), pw, save, kept, false,
                                        nullptr) ||
                    pw != kept)
                    ADD_FAILURE() << kept.toStdString();
            }
        });
    for (auto &thread : threads)
        thread.join();
    // 1998 is the last even id each thread kept.
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(m.GetPasswordFromCache(QStringLiteral("%1-1998").arg(t)), QStringLiteral("%1-1998").arg(t));
}

// Backup threads that need the user at the same time: every answer reaches
// the job that asked, with that job's extra data. The prompt pumps events
// while the user types, as a modal dialog does, so further requests arrive
// while one is open; they wait for it instead of stacking up.
TEST_F(PasswordsManagerTest, PromptsFromSeveralThreadsAnswerTheirOwnJobs)
{
    // open counts prompts currently running and mostOpen its peak, to show that prompts never
    // overlap.
    int open = 0;
    int mostOpen = 0;
    m.SetOnGetPassword([&](const QString &, const QString &, QString &pw, bool &, bool &, const QString &id,
                           void *extra) {
        mostOpen = std::max(mostOpen, ++open);
        // Pumping events here lets other threads' requests arrive while this prompt is still open.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        // The answer encodes the id and the job number read from extra, so each thread can tell
        // whether it got its own answer.
        pw = id + QLatin1Char('@') + QString::number(*static_cast<const int *>(extra));
        --open;
    });
    constexpr int kThreads = 4;
    constexpr int kRounds = 100;
    std::atomic<int> finished{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread's address of job is the extra pointer its prompts must receive.
            int job = t;
            for (int i = 0; i < kRounds; ++i) {
                const QString id = QStringLiteral("%1-%2").arg(t).arg(i);
                QString pw;
                bool save = false;
                const bool ok = m.DecryptPasswords(kNotStored, QString(), QString(), true, QString(), pw, save, id,
                                                   false, &job);
                // An answer must come from the prompt (save true) and carry this thread's id and
                // job number.
                if (!ok || !save || pw != id + QLatin1Char('@') + QString::number(t))
                    ++wrong;
            }
            ++finished;
        });
    while (finished < kThreads)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0) << "answers that went to another job";
    // Requests that arrive while a prompt pumps events wait for it instead of opening a second
    // one.
    EXPECT_EQ(mostOpen, 1) << "prompts open at once";
    EXPECT_TRUE(aborts.isEmpty());
    // The last round of thread 3 is cached as "3-99@3".
    EXPECT_EQ(m.GetPasswordFromCache(QStringLiteral("3-99")), QStringLiteral("3-99@3"));
}

TEST(PasswordsManagerInstanceTest, ConcurrentFirstCallsShareOneInstance)
{
    // Eight threads race on the first GetInstance call; all must see the same pointer.
    std::vector<TPasswordManager *> got(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] { got[i] = TPasswordManager::GetInstance(); });
    for (auto &t : threads)
        t.join();
    for (auto *p : got)
        EXPECT_EQ(p, got[0]);
    // After shutdown GetInstance builds a new instance. A second FreeClassInstance on the already
    // freed instance must do nothing.
    PasswordsManagerShutdown();
    TPasswordManager *fresh = TPasswordManager::GetInstance();
    EXPECT_NE(fresh, nullptr);
    TPasswordManager::FreeClassInstance();
    TPasswordManager::FreeClassInstance();
}

} // namespace
