/*
 * Tests the telemetry store, a SQLite file of Path/Value rows that is filled by AddMessage or
 * AddTelemetryValue and drained page by page through RetrieveMessages. Each test gets a fresh
 * temporary file. Its native path is converted to a Windows-style path for TTelemetryDB, while the
 * sqlite3 shell reads the native file to confirm what was written. TearDown shuts the shared
 * instance down, so the next test's SetDBPath takes effect. TestCollector fixes the number of
 * values that trigger a flush event.
 */
#include "services/SQLiteClass.h"
#include "services/SqliteTools.h"
#include "services/Telemetry.h"
#include "services/TelemetryDB.h"
#include "support/TestSupport.h"

#include "platform/PathMap.h"

#include "services/SqliteTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using sqlitetest::Shell;

class TelemetryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f_Dir.isValid());
        f_strNative = f_Dir.filePath(QStringLiteral("telemetry.db"));
        // The store takes Windows-style paths, while the shell needs the native one.
        f_strPath = win::NativeToWindowsPath(f_strNative);
        // GetInstance opens the file at this path.
        TTelemetryDB::SetDBPath(f_strPath);
    }
    void TearDown() override
    {
        // Shutting the shared store down closes its connection and clears DBPath, as
        // NewFileGetsTheTableInWalMode checks.
        TelemetryDBShutdown();
        TelemetryShutdown();
    }

    // Lists rows in insertion order as path=value, with '-' for a NULL value; an empty table gives
    // an empty string.
    QString Rows() { return Shell(f_strNative, QStringLiteral("SELECT Path || '=' || ifnull(Value, '-') FROM Telemetry ORDER BY Id")); }

    // Fills the store with rows p<i>/v<i>.
    void AddRows(TTelemetryDB &store, int p_nFrom, int p_nTo)
    {
        for (int i = p_nFrom; i <= p_nTo; ++i)
            ASSERT_TRUE(store.AddMessage(QStringLiteral("p%1").arg(i), QStringLiteral("v%1").arg(i)));
    }

    testsupport::TempDir f_Dir;
    QString f_strNative, f_strPath;
};

class TestCollector : public TTelemetryCollector
{
public:
    // The fixed threshold lets tests predict when the flush event is set.
    explicit TestCollector(int32_t p_nThreshold) : f_nThreshold(p_nThreshold) {}
    int32_t GetFlushThreshold() override { return f_nThreshold; }

private:
    int32_t f_nThreshold;
};

TEST_F(TelemetryTest, NewFileGetsTheTableInWalMode)
{
    QStringList sql;
    // The first hook turns logging on and the third collects each SQL line; the previous hooks are
    // restored at the end of the test.
    const TSqliteLogHooks previous = SetSqliteLogHooks({[] { return true; }, nullptr,
                                                        [&](const QString &l, bool) { sql << l; }, nullptr, nullptr,
                                                        nullptr});
    TTelemetryDB *store = TTelemetryDB::GetInstance();
    ASSERT_NE(store, nullptr);
    // Repeated calls return the same instance.
    EXPECT_EQ(TTelemetryDB::GetInstance(), store);
    EXPECT_TRUE(store->AddMessage(QStringLiteral("form/btn"), QString()));
    // The table is created exactly once, on first use of a new file.
    EXPECT_EQ(sql.filter(QStringLiteral("CREATE TABLE")).size(), 1);
    TelemetryDBShutdown();
    EXPECT_EQ(TTelemetryDB::DBPath(), QString());

    EXPECT_EQ(Shell(f_strNative, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("wal"));
    EXPECT_EQ(Shell(f_strNative, QStringLiteral("SELECT Path, quote(Value), CreatedAt IS NOT NULL FROM Telemetry")),
              QStringLiteral("form/btn|''|1"));

    // An existing file is opened as it is.
    sql.clear();
    TTelemetryDB reopened(f_strPath);
    ASSERT_TRUE(reopened.OpenDB(QString()));
    EXPECT_TRUE(sql.filter(QStringLiteral("CREATE TABLE")).isEmpty());
    EXPECT_TRUE(reopened.AddMessage(QStringLiteral("FORM/btn"), QStringLiteral("1")));
    SetSqliteLogHooks(previous);
}

TEST_F(TelemetryTest, ReadOnlyFileWithoutCompanionFilesIsMadeWritable)
{
    // The shell creates the table without WAL, so no -wal file exists when the file is made
    // read-only.
    ASSERT_EQ(Shell(f_strNative, QStringLiteral("CREATE TABLE Telemetry (Id INTEGER PRIMARY KEY NOT NULL, Path TEXT "
                                                "NOT NULL, Value TEXT, CreatedAt TEXT DEFAULT CURRENT_TIMESTAMP)")),
              QString());
    ASSERT_FALSE(QFile::exists(f_strNative + QStringLiteral("-wal")));
    ASSERT_TRUE(QFile::setPermissions(f_strNative, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    TTelemetryDB store(f_strPath);
    EXPECT_TRUE(store.OpenDB(QString()));
    EXPECT_TRUE(store.SqlOpenError().isEmpty());
    // Opening restored the owner's write permission.
    EXPECT_TRUE(QFile::permissions(f_strNative) & QFile::WriteOwner);
    EXPECT_TRUE(store.AddMessage(QStringLiteral("a"), QStringLiteral("b")));
}

TEST_F(TelemetryTest, AddTelemetryValueCleansDoubleSlashes)
{
    TestCollector collector(100);
    struct Case {
        const char *path, *value;
    };
    // One left-to-right pass replaces each "//" with "/": "a///b" becomes "a//b", "x////y" becomes
    // "x//y", and a lone "/" is unchanged.
    for (const Case &c : {Case{"a//b", "c//d"}, Case{"a///b", "x////y"}, Case{"//", "/"}})
        AddTelemetryValue(collector, QString::fromUtf8(c.path), QString::fromUtf8(c.value));
    TelemetryDBShutdown();
    EXPECT_EQ(Rows(), QStringLiteral("a/b=c/d\na//b=x//y\n/=/"));
}

TEST_F(TelemetryTest, FlushEventEveryThresholdPlusTwoValues)
{
    TestCollector collector(3);
    QList<int> setAt;
    for (int i = 1; i <= 15; ++i) {
        AddTelemetryValue(collector, QStringLiteral("p"), QString::number(i));
        if (collector.FlushEvent().IsSet()) {
            setAt << i;
            collector.FlushEvent().ResetEvent();
        }
    }
    // With threshold 3, the event is set on every fifth value, the threshold plus two. Resetting
    // after each hit makes later hits visible.
    EXPECT_EQ(setAt, (QList<int>{5, 10, 15}));
    // Sets the event directly, so a zero-timeout wait succeeds at once.
    SignalTelemetryFlush(collector);
    EXPECT_TRUE(collector.FlushEvent().WaitFor(0));
}

TEST_F(TelemetryTest, OldRowsArePurged)
{
    TTelemetryDB store(f_strPath);
    AddRows(store, 1, 1);
    // The row 3 days old is gone by the time the store is closed, while the row 1 day old stays.
    ASSERT_EQ(Shell(f_strNative, QStringLiteral("INSERT INTO Telemetry (Path, Value, CreatedAt) VALUES "
                                                "('old', 'x', datetime('now', '-3 day')), "
                                                "('recent', 'y', datetime('now', '-1 day'))")),
              QString());
    AddRows(store, 2, 2);
    store.CloseDB();
    EXPECT_EQ(Rows(), QStringLiteral("p1=v1\nrecent=y\np2=v2"));

    ASSERT_EQ(Shell(f_strNative, QStringLiteral("INSERT INTO Telemetry (Path, CreatedAt) VALUES "
                                                "('old', datetime('now', '-50 hours'))")),
              QString());
    // A row 50 hours old is also purged, so the cut-off lies between 24 and 50 hours.
    store.RetrieveMessages(nullptr, nullptr); // purges even without a consumer
    store.CloseDB();
    EXPECT_EQ(Rows(), QStringLiteral("p1=v1\nrecent=y\np2=v2"));
}

TEST_F(TelemetryTest, PurgeNeedsNoDoubleQuotedStrings)
{
    // Libraries built to take "..." only as names (as SQLite recommends)
    // found no column "now" and purged nothing. Every connection opened
    // here runs that way.
    ASSERT_TRUE(EnsureSqliteLoaded());
    void *hLib = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hLib, nullptr);
    using TDbConfig = int (*)(sqlite3 *, int, ...);
    const auto dbConfig = reinterpret_cast<TDbConfig>(dlsym(hLib, "sqlite3_db_config"));
    ASSERT_NE(dbConfig, nullptr);
    // Runs on each connection the store opens and turns off double-quoted string literals in both
    // DML and DDL.
    const TZipSqlFunctionsRegistrar previous = SetZipSqlFunctionsRegistrar([dbConfig](TSqliteClass &p_Db) {
        dbConfig(p_Db.DBHandle(), SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
        dbConfig(p_Db.DBHandle(), SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    });
    {
        TTelemetryDB store(f_strPath);
        AddRows(store, 1, 1);
        ASSERT_EQ(Shell(f_strNative, QStringLiteral("INSERT INTO Telemetry (Path, CreatedAt) VALUES "
                                                    "('old', datetime('now', '-3 day'))")),
                  QString());
        store.RetrieveMessages(nullptr, nullptr);
        store.CloseDB();
    }
    // Restores the registrar and drops the extra reference taken by dlopen.
    SetZipSqlFunctionsRegistrar(previous);
    dlclose(hLib);
    // The old row is gone, so the purge works with double-quoted literals turned off.
    EXPECT_EQ(Rows(), QStringLiteral("p1=v1"));
}

TEST_F(TelemetryTest, RetrievalDeliversPagesOfTwenty)
{
    TTelemetryDB store(f_strPath);
    AddRows(store, 1, 45);
    // The delivered line joins path and value with '/': "a//" + "/" + "/b" gives "a////b" before
    // cleaning.
    ASSERT_TRUE(store.AddMessage(QStringLiteral("a//"), QStringLiteral("/b")));
    QList<QStringList> pages;
    const auto consumer = [&](const QStringList &lines) {
        pages << lines;
        return true;
    };
    const auto all = [](const QStringList &, const QString &) { return true; };

    // Each call hands over at most one full page of 20 lines. With 46 rows the pages hold 20, 20
    // and 6 lines, and accepted rows are deleted.
    store.RetrieveMessages(consumer, all);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_EQ(pages[0].size(), 20);
    EXPECT_EQ(pages[0].first(), QStringLiteral("p1/v1"));
    EXPECT_EQ(pages[0].last(), QStringLiteral("p20/v20"));
    store.RetrieveMessages(consumer, all);
    store.RetrieveMessages(consumer, all);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_EQ(pages[1].first(), QStringLiteral("p21/v21"));
    EXPECT_EQ(pages[2].size(), 6);
    EXPECT_EQ(pages[2].last(), QStringLiteral("a//b")); // "a////b" cleaned in one pass
    store.RetrieveMessages(consumer, all);
    EXPECT_EQ(pages.size(), 3); // nothing left, nothing handed over
    store.CloseDB();
    EXPECT_EQ(Rows(), QString());
}

TEST_F(TelemetryTest, PagesCutShortByTheConsumerContinueInTheSameCall)
{
    TTelemetryDB store(f_strPath);
    AddRows(store, 1, 12);
    QList<int> sizes;
    store.RetrieveMessages(
        [&](const QStringList &lines) {
            sizes << int(lines.size());
            return true;
        },
        [](const QStringList &lines, const QString &) { return lines.size() < 5; });
    EXPECT_EQ(sizes, (QList<int>{5, 5, 2}));
    store.CloseDB();
    EXPECT_EQ(Rows(), QString());
}

TEST_F(TelemetryTest, RetrievalEndsWhenNothingCanBeDelivered)
{
    TTelemetryDB store(f_strPath);
    AddRows(store, 1, 30);
    int calls = 0;
    // Every line refused: empty pages are never handed over.
    store.RetrieveMessages(
        [&](const QStringList &) {
            ++calls;
            return true;
        },
        [](const QStringList &, const QString &) { return false; });
    EXPECT_EQ(calls, 0);
    // A page cut short and then refused would come back forever.
    store.RetrieveMessages(
        [&](const QStringList &) {
            ++calls;
            return false;
        },
        [](const QStringList &lines, const QString &) { return lines.size() < 3; });
    EXPECT_EQ(calls, 1);
    store.CloseDB();
    EXPECT_EQ(Shell(f_strNative, QStringLiteral("SELECT count(*) FROM Telemetry")), QStringLiteral("30"));
}

TEST_F(TelemetryTest, StoreWithoutPathKeepsATemporaryDatabase)
{
    // With no path set, GetInstance still gives a working store.
    TTelemetryDB::SetDBPath(QString());
    TTelemetryDB *store = TTelemetryDB::GetInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->AddMessage(QStringLiteral("p"), QStringLiteral("v")));
}

} // namespace
