/*
 * Tests the runtime loader for the system SQLite library, the texts for result codes, the
 * exception built from SQL errors, and the byte counts of bound parameters. SymbolOverride
 * replaces the loader's symbol lookup so that one entry point is missing or is answered by a
 * replacement function. Its destructor restores the previous lookup and unloads the library, so
 * each case starts unloaded. Every refusal must set the error text and leave IsSqliteLoaded false.
 */
#include "services/SqliteParam.h"
#include "services/SqliteTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace {

// Reports one below the minimum version, which the loader refuses with "less than 3019003".
int FakeVersion3019002() { return 3019002; }
// Reports exactly the minimum version.
int FakeVersion3019003() { return 3019003; }

// Presents the system library with one name changed: hidden, or answered
// by a stand-in.
class SymbolOverride
{
public:
    SymbolOverride(const char *p_szName, void *p_pReplacement)
    {
        const std::string name = p_szName;
        // The name is captured as a std::string so that == compares contents; comparing two const
        // char* would compare addresses.
        f_Previous = SetSqliteSymbolLookup([name, p_pReplacement](void *p_hLib, const char *p_szWanted) -> void * {
            if (name == p_szWanted)
                return p_pReplacement;
            // Every other name is resolved by dlsym on the real library handle.
            return dlsym(p_hLib, p_szWanted);
        });
    }
    ~SymbolOverride()
    {
        // The previous lookup is restored before unloading, so the next InitSqlite resolves names
        // normally.
        SetSqliteSymbolLookup(f_Previous);
        // Unloads even after a successful init, so a loaded library never carries over into the
        // next case.
        FreeSqliteLibrary();
    }

private:
    TSqliteSymbolLookup f_Previous;
};

// Converts a test function into the void* type that the lookup returns.
void *FnAddr(int (*p_Fn)())
{
    return reinterpret_cast<void *>(p_Fn);
}

TEST(SqliteLoader, BindsTheSystemLibrary)
{
    // The value is preset so the test can show that a successful init clears the error.
    QString error = QStringLiteral("stale");
    ASSERT_TRUE(InitSqlite(SqliteLibraryName, SqliteMinimumVersion, error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(IsSqliteLoaded());
    // All 67 entry points must be bound after a full load.
    EXPECT_EQ(SqliteEntryPointCount(), 67);
    EXPECT_NE(SqliteApi().sqlite3_backup_pagecount, nullptr);
    FreeSqliteLibrary();
    EXPECT_FALSE(IsSqliteLoaded());
}

TEST(SqliteLoader, RefusalsLeaveTheLibraryUnloaded)
{
    struct Case {
        const char *name;
        void *replacement;
        const char *error;
    };
    // A null replacement hides the symbol. A missing version function has its own message, a low
    // version names the library and minimum, and any other missing entry point gives the generic
    // text.
    const Case cases[] = {
        {"sqlite3_libversion_number", nullptr, "Could not load sqlite3_libversion_number"},
        {"sqlite3_libversion_number", FnAddr(FakeVersion3019002),
         "Version of \"libsqlite3.so.0\" is less than \"3019003\"."},
        {"sqlite3_open", nullptr, "Could not load the functions"},
        {"sqlite3_open_v2", nullptr, "Could not load the functions"},
        {"sqlite3_trace", nullptr, "Could not load the functions"},
        {"sqlite3_backup_pagecount", nullptr, "Could not load the functions"},
    };
    for (const Case &c : cases) {
        // Declared inside the loop so its destructor unloads the library between cases.
        SymbolOverride override(c.name, c.replacement);
        QString error;
        EXPECT_FALSE(InitSqlite(SqliteLibraryName, SqliteMinimumVersion, error)) << c.name;
        EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.name;
        EXPECT_FALSE(IsSqliteLoaded()) << c.name;
    }

    QString error;
    // A library file that cannot be opened is reported by its name.
    EXPECT_FALSE(InitSqlite(QStringLiteral("libno-such-sqlite.so.0"), SqliteMinimumVersion, error));
    EXPECT_EQ(error, QStringLiteral("Cannot load \"libno-such-sqlite.so.0\" file."));
    EXPECT_FALSE(IsSqliteLoaded());

    // Binding is refused before dlopen has succeeded, and the error is overwritten with the
    // not-loaded text.
    EXPECT_FALSE(BindSqliteFunctions(SqliteMinimumVersion, error));
    EXPECT_EQ(error, QStringLiteral("Sqlite DLL not loaded"));
}

TEST(SqliteLoader, MinimumVersionItselfIsAccepted)
{
    SymbolOverride override("sqlite3_libversion_number", FnAddr(FakeVersion3019003));
    QString error;
    // The check is "less than", so a version equal to the minimum passes.
    EXPECT_TRUE(InitSqlite(SqliteLibraryName, SqliteMinimumVersion, error));
    EXPECT_TRUE(error.isEmpty());
}

TEST(SqliteLoader, EnsureRaisesWithTheLoaderText)
{
    // EnsureSqliteLoaded uses the default library name and minimum, as the expected strSQL text
    // shows.
    SymbolOverride override("sqlite3_open_v2", nullptr);
    try {
        EnsureSqliteLoaded();
        FAIL() << "no exception";
    } catch (const TSQLException &e) {
        // A loader failure carries no SQLite code, so the message shows the text for 0, "OK (0)".
        EXPECT_EQ(e.nSqlError, 0);
        EXPECT_EQ(e.strErrorPoint, QStringLiteral("SQL_1"));
        EXPECT_EQ(e.strSqlError, QStringLiteral("Could not load the functions"));
        EXPECT_EQ(e.strSQL, QStringLiteral("InitSQLite - libsqlite3.so.0 - 3019003"));
        EXPECT_EQ(e.Message(), QStringLiteral("SQL error \"InitSQLite - libsqlite3.so.0 - 3019003\" - Could not load "
                                              "the functions, OK (0) (SQL_1)"));
    }
    EXPECT_FALSE(IsSqliteLoaded());
}

TEST(SqliteResultText, PrimaryCodeChoosesTheText)
{
    QString error;
    // Loaded first because the expected texts call sqlite3_errstr through SqliteApi.
    ASSERT_TRUE(InitSqlite(SqliteLibraryName, SqliteMinimumVersion, error));
    struct Case {
        int code;
        QString text;
    };
    // The text is chosen by the primary code in the low byte: 517 = 5 + 2*256 reads "database is
    // locked" and 266 = 10 + 256 reads "disk I/O error", yet the full code is printed. 100 and 101
    // have their own texts, and other codes such as 27 and 283 fall back to sqlite3_errstr.
    const Case cases[] = {
        {0, QStringLiteral("OK (0)")},
        {5, QStringLiteral("database is locked (5)")},
        {517, QStringLiteral("database is locked (517)")},
        {266, QStringLiteral("disk I/O error (266)")},
        {26, QStringLiteral("file is encrypted or is not a database (26)")},
        {100, QStringLiteral("OK - sqlite3_step has another row ready (100)")},
        {101, QStringLiteral("OK - sqlite3_step has finished executing (101)")},
        {27, QString::fromUtf8(SqliteApi().sqlite3_errstr(27)) + QStringLiteral(" (27)")},
        {283, QString::fromUtf8(SqliteApi().sqlite3_errstr(283)) + QStringLiteral(" (283)")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SqliteResultText(c.code), c.text) << c.code;
    // Guards against the fallback returning an empty text.
    EXPECT_NE(SqliteResultText(27), QStringLiteral(" (27)"));
    FreeSqliteLibrary();
}

TEST(RaiseSqlError, ComposesMessageAndFields)
{
    try {
        // The message layout is: SQL error "<sql>" - <error>, <result text> (<point>).
        RaiseSqlError(1, QStringLiteral("no such column: x"), QStringLiteral("SELECT x"), QStringLiteral("SQL81"));
    } catch (const TSQLException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("SQL error \"SELECT x\" - no such column: x, SQL logic error or "
                                              "missing database (1) (SQL81)"));
        EXPECT_EQ(e.nSqlError, 1);
        EXPECT_EQ(e.strSqlError, QStringLiteral("no such column: x"));
        EXPECT_EQ(e.strErrorPoint, QStringLiteral("SQL81"));
        EXPECT_EQ(e.strSQL, QStringLiteral("SELECT x"));
    }
    try {
        // With empty SQL, the quoted statement and its separator are left out of the message.
        RaiseSqlError(5, QStringLiteral("sqlite_close"), QString(), QStringLiteral("SQL2"));
    } catch (const TSQLException &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("SQL error - sqlite_close, database is locked (5) (SQL2)"));
    }
}

TEST(SqlParam, TextByteCounts)
{
    // UTF-16 text counts two bytes per code unit, so "abc" gives 6. An explicit length such as 2
    // is taken as given.
    EXPECT_EQ(TSqlParamText16(QStringLiteral("abc"), 1, -1, 0).Bytes(), 6);
    EXPECT_EQ(TSqlParamText16(QString(), 1, -1, 0).Bytes(), 0);
    EXPECT_EQ(TSqlParamText16(QStringLiteral("abc"), 1, 2, 0).Bytes(), 2);
    // UTF-8 text counts bytes: ä takes two bytes and x one, giving 3.
    EXPECT_EQ(TSqlParamText(QByteArray("\xC3\xA4x"), 1, -1, 0).Bytes(), 3);
    EXPECT_EQ(TSqlParamText(QByteArray(), 1, -1, 0).Bytes(), 0);
    // A null blob keeps the -1 length it was given.
    EXPECT_EQ(TSqlParamBlob(nullptr, 1, -1, 0).Bytes(), -1);
    EXPECT_EQ(TSqlParamInt(7, 3).ParamIndex(), 3);
    EXPECT_EQ(TSqlParamNull(4).ParamIndex(), 4);
}

} // namespace
