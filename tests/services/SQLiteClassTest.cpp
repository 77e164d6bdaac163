/*
 * Tests TSqliteClass, the connection wrapper over the dynamically bound SQLite library. It covers
 * opening and closing, errors raised as TSQLException with an error-point code, typed parameter
 * binding, small queries, transactions and savepoints, the AnsiCompareText collation, zip SQL
 * functions, backup and copy, and logging. The fixture makes a temporary folder and passes the
 * database path in the Windows form OpenDB expects, keeping the native form for the sqlite shell
 * helper. It swaps in log hooks that sort lines into CapturedLog and puts the previous hooks back
 * in TearDown. Tests that replace the symbol lookup first free the library so the next open binds
 * through the replacement, then restore the old lookup.
 */
#include "services/SQLiteClass.h"
#include "services/SqliteTools.h"

#include "common/FileNameUtilities.h"
#include "platform/PathMap.h"
#include "services/AppSettings.h"
#include "services/Log.h"

#include "support/TestSupport.h"
#include "services/SqliteTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using sqlitetest::Shell;

// One list of lines for each log hook, in the order the hooks are given to SetSqliteLogHooks.
struct CapturedLog {
    QStringList debug, sql, time, fileInfo, error;
};

class SqliteClassTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(f_Dir.isValid());
        f_strNative = f_Dir.filePath(QStringLiteral("test.db"));
        f_strPath = win::NativeToWindowsPath(f_strNative);
        // The first hook always answers true; the others append their line to the matching list.
        f_PreviousHooks = SetSqliteLogHooks({
            [] { return true; },
            [this](const QString &l, bool) { f_Log.debug << l; },
            [this](const QString &l, bool) { f_Log.sql << l; },
            [this](const QString &l, int) { f_Log.time << l; },
            [this](const QString &l, int) { f_Log.fileInfo << l; },
            [this](const QString &l) { f_Log.error << l; },
        });
    }
    // Restores whatever hooks were active before this test.
    void TearDown() override { SetSqliteLogHooks(f_PreviousHooks); }

    QString WinPath(const QString &p_strName) const { return win::NativeToWindowsPath(f_Dir.filePath(p_strName)); }

    // A connection on a database with table t(id INTEGER PRIMARY KEY, v).
    void OpenWithTable(TSqliteClass &db)
    {
        // A timeout of 0 makes the connection use the 10000 ms default, as OpenSetsUpTheConnection
        // shows.
        ASSERT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
        db.ExecOther(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"));
    }

    testsupport::TempDir f_Dir;
    QString f_strNative, f_strPath;
    CapturedLog f_Log;
    TSqliteLogHooks f_PreviousHooks;
};

// Runs the function and returns the TSQLException it throws. If nothing is thrown the test fails,
// and an exception with code -1 is returned so the caller can still read its fields.
template <typename F>
TSQLException Raised(F p_Fn)
{
    try {
        p_Fn();
    } catch (const TSQLException &e) {
        return e;
    }
    ADD_FAILURE() << "no TSQLException";
    return TSQLException(QString(), -1, QString(), QString(), QString());
}

TEST_F(SqliteClassTest, OpenSetsUpTheConnection)
{
    struct Case {
        int32_t timeout;
        QString expected;
    };
    // A timeout of zero or below becomes 10000 ms, and a positive one is kept as given, even 1.
    for (const Case &c : {Case{0, QStringLiteral("10000")}, Case{-5, QStringLiteral("10000")},
                          Case{1, QStringLiteral("1")}, Case{2500, QStringLiteral("2500")}}) {
        TSqliteClass db;
        ASSERT_NE(db.OpenDB(f_strPath, false, c.timeout), nullptr);
        EXPECT_EQ(db.ReadStringValueFromDB(QStringLiteral("PRAGMA busy_timeout"), QString()), c.expected);
        EXPECT_EQ(db.DBFile(), f_strPath);
        EXPECT_FALSE(db.IsReadOnly());
    }
    // Opening and closing are logged under different hooks: time and file-info.
    EXPECT_TRUE(f_Log.time.contains(QStringLiteral("Opening file \"") + f_strPath + QLatin1Char('"')));
    EXPECT_TRUE(f_Log.fileInfo.contains(QStringLiteral("Closing file \"") + f_strPath + QLatin1Char('"')));

    // Extended codes are on: a constraint failure reports its own code.
    TSqliteClass db;
    OpenWithTable(db);
    db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'a')"));
    // With extended codes the duplicate key reports SQLITE_CONSTRAINT_PRIMARYKEY, not plain
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(Raised([&] { db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'b')")); }).nSqlError,
              SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(SqliteClassTest, OpenFailures)
{
    TSqliteClass db;
    ASSERT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
    // A second open on an open connection raises SQL_0 and leaves the first database in use.
    const TSQLException again = Raised([&] { db.OpenDB(WinPath(QStringLiteral("other.db")), false, 0); });
    EXPECT_EQ(again.strErrorPoint, QStringLiteral("SQL_0"));
    EXPECT_EQ(again.nSqlError, 1);
    EXPECT_EQ(again.strSqlError, QStringLiteral("Use CloseDB first"));
    EXPECT_EQ(again.strSQL, QStringLiteral("SQLite_Open"));
    EXPECT_EQ(db.ReadInt64ValueFromDB(QStringLiteral("SELECT 42")), 42); // still open
    db.CloseDB();

    const QString missing = WinPath(QStringLiteral("no-folder\\x.db"));
    const TSQLException cannot = Raised([&] { db.OpenDB(missing, false, 0); });
    EXPECT_EQ(cannot.strErrorPoint, QStringLiteral("SQL_2"));
    // The low byte holds the primary result code, so the check passes whichever extended cant-open
    // code is reported.
    EXPECT_EQ(cannot.nSqlError & 0xFF, SQLITE_CANTOPEN);
    EXPECT_EQ(cannot.strSqlError, QStringLiteral("Cannot open \"") + missing + QLatin1Char('"'));
    // A failed open leaves no handle behind.
    EXPECT_EQ(db.DBHandle(), nullptr);

    // A closed connection refuses statements instead of handing the
    // library a null handle.
    EXPECT_EQ(Raised([&] { db.ExecOther(QStringLiteral("SELECT 1")); }).nSqlError, SQLITE_MISUSE);
}

TEST_F(SqliteClassTest, FirstOpenRaisesWhenTheLibraryCannotBeBound)
{
    // Unloads the library so this OpenDB binds again through the lookup below.
    FreeSqliteLibrary();
    const TSqliteSymbolLookup previous =
        SetSqliteSymbolLookup([](void *h, const char *n) -> void * {
            // Hides only sqlite3_open_v2; every other symbol resolves normally.
            return std::string(n) == "sqlite3_open_v2" ? nullptr : dlsym(h, n);
        });
    TSqliteClass db;
    const TSQLException e = Raised([&] { db.OpenDB(f_strPath, false, 0); });
    SetSqliteSymbolLookup(previous);
    EXPECT_EQ(e.strErrorPoint, QStringLiteral("SQL_1"));
    // A bind failure raises SQL_1 with code 0 and leaves the library marked not loaded.
    EXPECT_EQ(e.nSqlError, 0);
    EXPECT_FALSE(IsSqliteLoaded());
    // Once the normal lookup is restored, the same object opens, so a failed bind is not
    // remembered.
    EXPECT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
}

TEST_F(SqliteClassTest, ReadOnlyConnectionWritesNothing)
{
    {
        TSqliteClass db;
        OpenWithTable(db);
        db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'a')"));
    }
    TSqliteClass db;
    ASSERT_NE(db.OpenDB(f_strPath, true, 0), nullptr);
    EXPECT_TRUE(db.IsReadOnly());
    // On a read-only connection ExecIUD gives -1 instead of raising.
    EXPECT_EQ(db.ExecIUD(QStringLiteral("DELETE FROM t")), -1);
    db.TransactionStart(QString());
    EXPECT_TRUE(db.TransactionStarted());
    sqlite3_stmt *stmt = db.SqlPrepare(QStringLiteral("ins"), QStringLiteral("INSERT INTO t (v) VALUES (?)"));
    TSqlParamList params;
    params.push_back(std::make_unique<TSqlParamInt>(5, 1));
    // A parameterised write fails at its step with error point SQL.1.6.
    EXPECT_EQ(Raised([&] { db.ExecParamIUD(stmt, params, QStringLiteral("ins")); }).strErrorPoint,
              QStringLiteral("SQL.1.6"));
    EXPECT_THROW(db.SqlFinalize(QStringLiteral("ins"), stmt), TSQLException); // repeats the step's error
    // Finalizing clears the caller's handle even when it raises.
    EXPECT_EQ(stmt, nullptr);
    db.CloseDB();
    // The row written before the read-only open is the only one in the file.
    EXPECT_EQ(Shell(f_strNative, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
}

TEST_F(SqliteClassTest, CloseFinalizesForgottenStatements)
{
    TSqliteClass db;
    OpenWithTable(db);
    sqlite3_stmt *a = db.SqlPrepare(QStringLiteral("A"), QStringLiteral("SELECT 1"));
    sqlite3_stmt *b = db.SqlPrepare(QStringLiteral("B"), QStringLiteral("SELECT v FROM t"));
    sqlite3_stmt *c = db.SqlPrepare(QStringLiteral("C"), QStringLiteral("SELECT 2"));
    ASSERT_TRUE(a && b && c);
    // Stepping a statement does not finalize it; B stays on the open list.
    EXPECT_EQ(db.SqlStep(b), SQLITE_DONE);
    // An unknown name leaves the list alone but still finalizes.
    db.SqlFinalize(QStringLiteral("nope"), c);
    // C is finalized and cleared, but the close log still lists it because "nope" matched no
    // entry.
    EXPECT_EQ(c, nullptr);
    f_Log.debug.clear();
    db.CloseDB();
    // One debug line lists every still-registered statement as name=SQL, CRLF-terminated, in order
    // of preparation.
    EXPECT_EQ(f_Log.debug, QStringList{QStringLiteral(
                               "Opened SQL statements: A=SELECT 1\r\nB=SELECT v FROM t\r\nC=SELECT 2\r\n")});
    EXPECT_EQ(db.DBHandle(), nullptr);
    db.CloseDB(); // closing a closed connection is harmless
}

TEST_F(SqliteClassTest, DestructorLogsAFailedCloseInsteadOfRaising)
{
    // A backup reading from the connection keeps it from closing.
    const TSqliteApi &api = SqliteApi();
    TSqliteClass target;
    ASSERT_NE(target.OpenDB(WinPath(QStringLiteral("copy.db")), false, 0), nullptr);
    sqlite3 *hSource = nullptr;
    sqlite3_backup *backup = nullptr;
    // The source's destructor runs inside this block; it must log the failed close, not throw.
    EXPECT_NO_THROW({
        TSqliteClass source;
        OpenWithTable(source);
        hSource = source.DBHandle();
        backup = api.sqlite3_backup_init(target.DBHandle(), "main", hSource, "main");
        ASSERT_NE(backup, nullptr);
    });
    ASSERT_EQ(f_Log.error.size(), 1);
    EXPECT_TRUE(f_Log.error[0].contains(QStringLiteral("sqlite_close"))) << f_Log.error[0].toStdString();
    // The test ends the backup and closes the source handle itself.
    api.sqlite3_backup_finish(backup);
    api.sqlite3_close(hSource);
}

TEST_F(SqliteClassTest, FinalizeAfterFailedStepClearsTheHandle)
{
    TSqliteClass db;
    OpenWithTable(db);
    db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'a')"));
    sqlite3_stmt *stmt = db.SqlPrepare(QStringLiteral("dup"), QStringLiteral("INSERT INTO t VALUES (1, 'b')"));
    // The duplicate key fails the step with error point SQL2.
    EXPECT_EQ(Raised([&] { db.SqlStep(stmt); }).strErrorPoint, QStringLiteral("SQL2"));
    // Finalize reports the step's error again, as SQL04 with the statement name, and clears stmt.
    const TSQLException e = Raised([&] { db.SqlFinalize(QStringLiteral("dup"), stmt); });
    EXPECT_EQ(e.strErrorPoint, QStringLiteral("SQL04"));
    EXPECT_EQ(e.strSQL, QStringLiteral("dup"));
    EXPECT_EQ(stmt, nullptr); // the library freed it: no second finalize later
}

// Its dynamic type matches none of the parameter kinds ExecParamIUD recognises, though it derives
// from TSqlParamInt.
class TSqlParamOther : public TSqlParamInt
{
public:
    using TSqlParamInt::TSqlParamInt;
};

TEST_F(SqliteClassTest, ParametersBindByExactKind)
{
    TSqliteClass db;
    ASSERT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
    db.ExecOther(QStringLiteral("CREATE TABLE p (a, b, c, d, e, f, g, h, i)"));
    const QString sql = QStringLiteral("INSERT INTO p VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    sqlite3_stmt *stmt = db.SqlPrepare(QStringLiteral("ins"), sql);
    // Three bytes including a zero byte, so the length must come from the count, not a terminator.
    const QByteArray blob("\x00\x01\xFF", 3);
    TSqlParamList params;
    params.push_back(std::make_unique<TSqlParamInt>(-7, 1));
    // 1 << 40 is 1099511627776, too large for a 32-bit bind.
    params.push_back(std::make_unique<TSqlParamInt64>(int64_t(1) << 40, 2));
    params.push_back(std::make_unique<TSqlParamDouble>(2.5, 3));
    params.push_back(std::make_unique<TSqlParamText>(QByteArray("h\xC3\xA4llo"), 4, -1, SqlDisposeStatic));
    // A byte count beyond the value stops at its end.
    params.push_back(std::make_unique<TSqlParamText16>(QStringLiteral("abcd"), 5, 4, SqlDisposeStatic));
    // 400 bytes exceed the four bytes of "xy", so the whole value is bound.
    params.push_back(std::make_unique<TSqlParamText16>(QStringLiteral("xy"), 6, 400, SqlDisposeStatic));
    params.push_back(std::make_unique<TSqlParamBlob>(blob.constData(), 7, 3, SqlDisposeTransient));
    params.push_back(std::make_unique<TSqlParamNull>(8));
    // Not one of the known kinds: NULL at its list position plus one (9).
    params.push_back(std::make_unique<TSqlParamOther>(99, 1));
    EXPECT_EQ(db.ExecParamIUD(stmt, params, sql), 1);
    // Parameters left out keep their values; the texts were copied, so
    // the objects may be gone by now.
    params.clear();
    params.push_back(std::make_unique<TSqlParamInt>(8, 1));
    // Only ?1 is rebound, to 8; the second row repeats every other value of the first.
    EXPECT_EQ(db.ExecParamIUD(stmt, params, sql), 1);
    db.SqlFinalize(QStringLiteral("ins"), stmt);
    db.CloseDB();
    EXPECT_EQ(Shell(f_strNative, QStringLiteral("SELECT quote(a), quote(b), quote(c), quote(d), quote(e), quote(f), "
                                                "quote(g), quote(h), quote(i) FROM p ORDER BY rowid")),
              QStringLiteral("-7|1099511627776|2.5|'h\u00E4llo'|'ab'|'xy'|X'0001FF'|NULL|NULL\n"
                             "8|1099511627776|2.5|'h\u00E4llo'|'ab'|'xy'|X'0001FF'|NULL|NULL"));
}

TEST_F(SqliteClassTest, ParamSelectAppendsAndLeavesTheStatementReusable)
{
    TSqliteClass db;
    OpenWithTable(db);
    db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'c')"));
    const QString sql = QStringLiteral("SELECT id, v FROM t WHERE id >= ? ORDER BY id");
    sqlite3_stmt *stmt = db.SqlPrepare(QStringLiteral("sel"), sql);
    TSqlParamList params;
    params.push_back(std::make_unique<TSqlParamInt>(2, 1));
    // Results are appended after what the list already holds.
    QStringList result{QStringLiteral("kept")};
    int64_t rows = -1;
    int32_t cols = -1;
    db.ExecParamSelect(stmt, params, result, rows, cols, sql);
    // A NULL column is returned as an empty string; rows and cols count only this query's results.
    EXPECT_EQ(result, (QStringList{"kept", "2", "", "3", "c"}));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 2);
    params.clear();
    params.push_back(std::make_unique<TSqlParamInt>(9, 1));
    // The statement was reset after the first run, so it runs again with the new parameter.
    db.ExecParamSelect(stmt, params, result, rows, cols, sql);
    EXPECT_EQ(rows, 0);
    // A query with no rows reports zero columns as well.
    EXPECT_EQ(cols, 0);
    db.SqlFinalize(QStringLiteral("sel"), stmt);
}

TEST_F(SqliteClassTest, SmallQueries)
{
    TSqliteClass db;
    OpenWithTable(db);
    db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'a'), (7, NULL)"));

    QStringList values;
    int64_t rows = 0;
    int32_t cols = 0;
    db.ExecSmallSelect(QStringLiteral("SELECT id, v FROM t ORDER BY id"), values, rows, cols);
    EXPECT_EQ(values, (QStringList{"1", "a", "7", ""}));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(cols, 2);
    // Row and column are 1-based: with two columns, row 2 column 1 is index (2-1)*2+0 = 2, which
    // is "7". Row 3 lies past the data and gives an empty string, as does an empty list.
    EXPECT_EQ(TSqliteClass::GetResultValue(values, 2, 2, 1), QStringLiteral("7"));
    EXPECT_EQ(TSqliteClass::GetResultValue(values, 2, 3, 1), QString());
    EXPECT_EQ(TSqliteClass::GetResultValue({}, 2, 1, 1), QString());

    struct StringCase {
        const char *sql;
        const char *expected;
    };
    // A separator goes in only once the text built so far is non-empty. "", "a", "b" gives "a,b",
    // while "a", "", "b" gives "a,,b". A result of two rows, like a syntax error, gives an empty
    // text instead of raising.
    for (const StringCase &c : {StringCase{"SELECT '', 'a', 'b'", "a,b"}, StringCase{"SELECT 'a', '', 'b'", "a,,b"},
                                StringCase{"SELECT v FROM t", ""}, StringCase{"SELECT nonsense(", ""}})
        EXPECT_EQ(db.ReadStringValueFromDB(QString::fromUtf8(c.sql), QStringLiteral(",")), QString::fromUtf8(c.expected))
            << c.sql;

    struct IntCase {
        const char *sql;
        int64_t expected;
    };
    // 9007199254740993 is 2^53+1, which a double cannot hold, so it shows the value is read as an
    // integer. Text values, two columns, two rows and bad SQL all give 0.
    for (const IntCase &c : {IntCase{"SELECT 9007199254740993", 9007199254740993}, IntCase{"SELECT 'x'", 0},
                             IntCase{"SELECT 1, 2", 0}, IntCase{"SELECT id FROM t", 0}, IntCase{"SELEC", 0}})
        EXPECT_EQ(db.ReadInt64ValueFromDB(QString::fromUtf8(c.sql)), c.expected) << c.sql;

    // 7 is the highest id in t.
    EXPECT_EQ(db.GetLastID(QStringLiteral("t")), 7);
    EXPECT_TRUE(db.PragmaIntegrityCheck(true));
    EXPECT_TRUE(db.PragmaIntegrityCheck(false));
    EXPECT_TRUE(db.CheckTableExists(QStringLiteral("t")));
    EXPECT_FALSE(db.CheckTableExists(QStringLiteral("T2")));
    // Column names match regardless of case.
    EXPECT_TRUE(db.CheckColumnExists(QStringLiteral("t"), QStringLiteral("ID")));
    EXPECT_FALSE(db.CheckColumnExists(QStringLiteral("t"), QStringLiteral("w")));
    EXPECT_TRUE(db.ShrinkMemory());
}

TEST_F(SqliteClassTest, ErrorsCarryTheLibraryMessageInUnicode)
{
    TSqliteClass db;
    ASSERT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
    // Both the table name and the library's message carry non-ASCII characters, so the message
    // must be decoded from UTF-8.
    const QString sql = QStringLiteral("SELECT * FROM t\u00FC\u4E2D");
    for (const TSQLException &e : {Raised([&] { db.ExecOther(sql); }), Raised([&] {
                                       QStringList values;
                                       int64_t rows;
                                       int32_t cols;
                                       db.ExecSmallSelect(sql, values, rows, cols);
                                   })}) {
        EXPECT_EQ(e.nSqlError, 1);
        EXPECT_EQ(e.strSqlError, QStringLiteral("no such table: t\u00FC\u4E2D"));
        // ExecOther and ExecSmallSelect report a missing table at the same error point, SQL81.
        EXPECT_EQ(e.strErrorPoint, QStringLiteral("SQL81"));
        EXPECT_EQ(e.strSQL, sql);
    }
    const TSQLException prepare = Raised([&] { db.SqlPrepare(QStringLiteral("x"), sql); });
    // Preparing reports the same message, prefixed, at point SQL03.
    EXPECT_EQ(prepare.strSqlError, QStringLiteral("SQLite_Prepare_V2 - no such table: t\u00FC\u4E2D"));
    EXPECT_EQ(prepare.strErrorPoint, QStringLiteral("SQL03"));
}

TEST_F(SqliteClassTest, NamesNeverChangeTheStatement)
{
    TSqliteClass db;
    OpenWithTable(db);
    db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'a')"));
    // Names with quotes and statement separators, used where table, column and savepoint names go.
    const QString hostile[] = {
        QStringLiteral("t\" OR \"1\"=\"1"),
        QStringLiteral("t' OR '1'='1"),
        QStringLiteral("t); DROP TABLE t; --"),
        QStringLiteral("t\"; DROP TABLE t; --"),
    };
    for (const QString &name : hostile) {
        EXPECT_FALSE(db.CheckTableExists(name)) << name.toStdString();
        EXPECT_FALSE(db.CheckColumnExists(name, QStringLiteral("id"))) << name.toStdString();
        // GetLastID on such a name raises, and no other statement runs.
        EXPECT_THROW(db.GetLastID(name), TSQLException) << name.toStdString();
        db.TransactionStart(QString());
        // The name serves as a savepoint: the row inserted after it is rolled back, so the count
        // stays at 1.
        EXPECT_TRUE(db.CreateSavepoint(name));
        db.ExecIUD(QStringLiteral("INSERT INTO t (v) VALUES ('sp')"));
        EXPECT_TRUE(db.RollbackSavepoint(name));
        EXPECT_TRUE(db.ReleaseSavepoint(name));
        db.TransactionEnd();
        // A name as transaction kind raises and leaves no transaction open.
        EXPECT_THROW(db.TransactionStart(name), TSQLException) << name.toStdString();
        EXPECT_FALSE(db.TransactionStarted());
    }
    // One row after all rounds: no name dropped the table or added data.
    EXPECT_EQ(db.ReadInt64ValueFromDB(QStringLiteral("SELECT count(*) FROM t")), 1);
    // A table whose name needs quoting is still found.
    db.ExecOther(QStringLiteral("CREATE TABLE \"we\"\"ird\" (x)"));
    db.ExecOther(QStringLiteral("INSERT INTO \"we\"\"ird\" VALUES (1), (2)"));
    // The name with an embedded quote still works: its last id is 2.
    EXPECT_EQ(db.GetLastID(QStringLiteral("we\"ird")), 2);
    EXPECT_TRUE(db.CheckTableExists(QStringLiteral("we\"ird")));
}

TEST_F(SqliteClassTest, TransactionsAndSavepoints)
{
    TSqliteClass db;
    OpenWithTable(db);
    // Empty, lower-case and full-phrase kinds all start a transaction and log the same two debug
    // lines.
    for (const QString &kind : {QString(), QStringLiteral("immediate"), QStringLiteral("EXCLUSIVE TRANSACTION")}) {
        f_Log.debug.clear();
        db.TransactionStart(kind);
        EXPECT_TRUE(db.TransactionStarted());
        db.ExecIUD(QStringLiteral("INSERT INTO t (v) VALUES ('x')"));
        db.TransactionRollback();
        EXPECT_FALSE(db.TransactionStarted());
        EXPECT_EQ(f_Log.debug, (QStringList{"Transaction Start", "Transaction Rollback"}));
    }
    EXPECT_EQ(db.ReadInt64ValueFromDB(QStringLiteral("SELECT count(*) FROM t")), 0);

    // Outside a transaction this starts one and returns true.
    const bool outer = db.TransactionOrSavepointStart(QStringLiteral("s1"));
    EXPECT_TRUE(outer);
    db.ExecIUD(QStringLiteral("INSERT INTO t (v) VALUES ('kept')"));
    // Inside one it makes a savepoint and returns false. That flag later picks savepoint rollback
    // and release over a full rollback or commit.
    const bool inner = db.TransactionOrSavepointStart(QStringLiteral("s2"));
    EXPECT_FALSE(inner);
    db.ExecIUD(QStringLiteral("INSERT INTO t (v) VALUES ('dropped')"));
    db.TransactionOrSavepointRollback(inner, QStringLiteral("s2"));
    db.TransactionOrSavepointEnd(inner, QStringLiteral("s2"));
    db.TransactionOrSavepointEnd(outer, QStringLiteral("s1"));
    db.CloseDB();
    // Only the row written before savepoint s2 survives.
    EXPECT_EQ(Shell(f_strNative, QStringLiteral("SELECT group_concat(v) FROM t")), QStringLiteral("kept"));
}

TEST_F(SqliteClassTest, LongTransactionIsCutAfter2000Statements)
{
    TSqliteClass db;
    OpenWithTable(db);
    db.TransactionStart(QString());
    for (int i = 0; i < 2000; ++i)
        db.ExecIUD(QStringLiteral("INSERT INTO t (v) VALUES (1)"));
    // The check counts statements since the transaction began and only commits above 2000.
    db.TransactionEndCheck(); // 2000 is not above the limit
    db.ExecIUD(QStringLiteral("INSERT INTO t (v) VALUES (1)"));
    db.TransactionEndCheck(); // 2001 is: committed and begun again
    EXPECT_TRUE(db.TransactionStarted());
    db.ExecIUD(QStringLiteral("INSERT INTO t (v) VALUES (2)"));
    db.TransactionRollback();
    // The rollback undoes only the insert made after the commit: 2001 rows remain.
    EXPECT_EQ(db.ReadInt64ValueFromDB(QStringLiteral("SELECT count(*) FROM t")), 2001);
}

TEST_F(SqliteClassTest, AnsiCompareTextCollation)
{
    TSqliteClass db;
    ASSERT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
    db.ExecOther(QStringLiteral("CREATE TABLE c (k TEXT COLLATE AnsiCompareText, tail TEXT)"));
    db.ExecOther(QStringLiteral("CREATE INDEX ck ON c (k, tail)"));
    // Records store keys back to back, so a key read past its length would
    // take in the next column's bytes.
    db.ExecOther(QStringLiteral("INSERT INTO c VALUES ('b', 'zz'), ('\u00E4', 'a'), ('A', 'zz'), ('a', 'b'), "
                                "('ab', ''), ('\u00C4', 'c')"));
    // a and A compare equal, so their order comes from tail: a (tail b) before A (tail zz). The
    // same holds for ä (tail a) and Ä (tail c).
    EXPECT_EQ(db.ReadStringValueFromDB(QStringLiteral("SELECT group_concat(k, ' ') FROM (SELECT k FROM c ORDER BY k, "
                                                      "tail)"),
                                       QString()),
              QStringLiteral("a A ab b \u00E4 \u00C4"));
    // Four distinct keys: {a, A}, ab, b and {ä, Ä}.
    EXPECT_EQ(db.ReadInt64ValueFromDB(QStringLiteral("SELECT count(DISTINCT k) FROM c")), 4);
}

TEST_F(SqliteClassTest, ZipFunctionsWithoutTheArchiveEngine)
{
    TSqliteClass db;
    ASSERT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
    // zip and unzip are registered but raise a library error while no archive engine is present,
    // as does a call with two arguments.
    const TSQLException e = Raised([&] { db.ExecOther(QStringLiteral("SELECT zip(x'01')")); });
    EXPECT_EQ(e.strSqlError, QStringLiteral("zip: the archive engine is not available"));
    EXPECT_THROW(db.ExecOther(QStringLiteral("SELECT unzip(x'01')")), TSQLException);
    EXPECT_THROW(db.ExecOther(QStringLiteral("SELECT zip(x'01', 2)")), TSQLException);
    db.CloseDB();

    TSqliteClass *registered = nullptr;
    // A replaced registrar is called on open with the connection being opened.
    const auto previous = SetZipSqlFunctionsRegistrar([&](TSqliteClass &c) { registered = &c; });
    db.OpenDB(f_strPath, false, 0);
    SetZipSqlFunctionsRegistrar(previous);
    EXPECT_EQ(registered, &db);
}

TEST_F(SqliteClassTest, BackupAndCopy)
{
    TSqliteClass db;
    OpenWithTable(db);
    db.ExecOther(QStringLiteral("INSERT INTO t VALUES (1, 'one'), (2, 'two')"));

    db.BackupDbFileTo(WinPath(QStringLiteral("backup.db")));
    EXPECT_EQ(Shell(f_Dir.filePath(QStringLiteral("backup.db")), QStringLiteral("SELECT group_concat(v) FROM t")),
              QStringLiteral("one,two"));

    // The library cannot create the missing folders; the fallback copy does.
    const QString nested = WinPath(QStringLiteral("a\\b\\copy.db"));
    // The library's backup cannot create the missing folders and raises.
    EXPECT_THROW(db.BackupDbFileTo(nested), TSQLException);
    db.CopyDbFileTo(nested);
    // The copy leaves no transaction open on the source.
    EXPECT_FALSE(db.TransactionStarted());
    EXPECT_EQ(Shell(f_Dir.filePath(QStringLiteral("a/b/copy.db")), QStringLiteral("SELECT group_concat(v) FROM t")),
              QStringLiteral("one,two"));

    // Nothing to copy while the database has no file of its own.
    TSqliteClass temp;
    // An empty path opens a database without a file of its own; backing it up writes nothing.
    ASSERT_NE(temp.OpenDB(QString(), false, 0), nullptr);
    temp.BackupDbFileTo(WinPath(QStringLiteral("none.db")));
    EXPECT_FALSE(QFile::exists(f_Dir.filePath(QStringLiteral("none.db"))));
}

TEST_F(SqliteClassTest, LinesReachTheProgramsLog)
{
    // Empty hooks send lines to the program's main log instead of the capture.
    SetSqliteLogHooks({}); // the program's log, not the capture
    auto settings = std::make_unique<TAppSettings>();
    settings->SetTempFolder(win::NativeToWindowsPath(f_Dir.path()));
    SetAppSettings(std::move(settings));
    LogStartup();
    InitMainLog();
    // Debug and SQL levels must be on for the Transaction and ExecOther lines to be written.
    GetMainLog()->SetLogLevels(DefaultLogLevels | LogLevelBit(llDebug) | LogLevelBit(llSQL));
    {
        TSqliteClass db;
        ASSERT_NE(db.OpenDB(f_strPath, false, 0), nullptr);
        db.ExecOther(QStringLiteral("SELECT 1"));
        db.TransactionStart(QString());
        db.TransactionRollback();
    }
    QByteArray native;
    uint32_t error = 0;
    ASSERT_TRUE(win::MapToNativePath(GetMainLog()->LogFilePath(), native, error));
    // The file path is taken before the log shuts down.
    LogShutdown();
    SetAppSettings(nullptr);
    const QByteArray bytes = testsupport::readFile(QString::fromUtf8(native));
    // The log is UTF-16; the first two bytes are skipped before decoding.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                            (bytes.size() - 2) / 2);
    for (const QString &expected : QStringList{
             QStringLiteral("] Opening file \"") + f_strPath + QLatin1Char('"'),
          QStringLiteral("-- SQL -- [] (TSqliteClass.ExecOther) SELECT 1"), QStringLiteral("-- DBG -- [] Transaction Start"),
          QStringLiteral("] Closing file \"") + f_strPath + QLatin1Char('"')})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
}

// Put in place of sqlite3_backup_step through the symbol lookup, so every step reports
// SQLITE_BUSY.
int AlwaysBusy(sqlite3_backup *, int)
{
    return SQLITE_BUSY;
}

TEST_F(SqliteClassTest, BusyBackupGivesUpAfterFiveMinutesOfPauses)
{
    // Unloads the library so the busy step function is bound on the next open.
    FreeSqliteLibrary();
    const TSqliteSymbolLookup previousLookup = SetSqliteSymbolLookup([](void *h, const char *n) -> void * {
        return std::string(n) == "sqlite3_backup_step" ? reinterpret_cast<void *>(&AlwaysBusy) : dlsym(h, n);
    });
    int pauses = 0;
    // Each busy step pauses 250 ms through this hook instead of sleeping.
    const TSqlitePause previousPause = SetSqliteBackupPause([&](int ms) {
        EXPECT_EQ(ms, 250);
        ++pauses;
    });
    {
        TSqliteClass db;
        OpenWithTable(db);
        // No page was ever copied, so finishing reports success.
        db.BackupDbFileTo(WinPath(QStringLiteral("busy.db")));
    }
    SetSqliteBackupPause(previousPause);
    SetSqliteSymbolLookup(previousLookup);
    // Unloads again, so later tests bind the real backup step.
    FreeSqliteLibrary();
    // 1200 pauses of 250 ms make 300000 ms, five minutes; the count of 1201 shows the backup gives
    // up once that total is exceeded.
    EXPECT_EQ(pauses, 1201);
}

} // namespace
