/*
 * Loads the system SQLite library with dlopen at run time, checks its version and fills a
 * process-wide table of function pointers that the rest of the program calls through SqliteApi().
 * The order is load, then bind. InitSqlite does both and unloads again when binding fails, and
 * EnsureSqliteLoaded does that for the default library and turns a failure into a TSQLException.
 * Symbols are found through a replaceable lookup function, or dlsym when none is set. The handle,
 * the table and the lookup are file-level state, and the last bound table stays in place after an
 * unload.
 */
#include "services/SqliteTools.h"

#include <algorithm>
#include <iterator>

#include <dlfcn.h>

const QString SqliteLibraryName = QStringLiteral("libsqlite3.so.0");

namespace {

// Loading, binding and unloading run on one thread at a time; the state
// is deliberately not locked (statements run long after binding).
void *g_hLibrary = nullptr;
TSqliteApi g_Api;
TSqliteSymbolLookup g_Lookup;

// A replacement lookup gets the held handle as it stands; an empty std::function falls through to
// dlsym on that handle.
void *LookupSymbol(const char *p_szName)
{
    if (g_Lookup)
        return g_Lookup(g_hLibrary, p_szName);
    return dlsym(g_hLibrary, p_szName);
}

template <typename Fn>
bool Resolve(Fn &v_Fn, const char *p_szName)
{
    // The target pointer type is deduced from the member, so one template serves every entry
    // point; a null address leaves the member null and reports false.
    v_Fn = reinterpret_cast<Fn>(LookupSymbol(p_szName));
    return v_Fn != nullptr;
}

} // namespace

const TSqliteApi &SqliteApi()
{
    return g_Api;
}

int SqliteEntryPointCount()
{
// Each entry expands to "+1", so a list of three entries would read 0 +1 +1 +1 = 3; the count
// follows the list without being kept by hand.
#define QUORVEX_SQLITE_COUNT(name) +1
    return 0 QUORVEX_SQLITE_ENTRY_POINTS(QUORVEX_SQLITE_COUNT);
#undef QUORVEX_SQLITE_COUNT
}

TSqliteSymbolLookup SetSqliteSymbolLookup(TSqliteSymbolLookup p_Lookup)
{
    // The old lookup is handed back so a test can restore it; the new one takes effect at the next
    // binding.
    TSqliteSymbolLookup previous = std::move(g_Lookup);
    g_Lookup = std::move(p_Lookup);
    return previous;
}

bool LoadSqliteLibrary(const QString &p_strFileName)
{
    // Releasing first means a repeated load drops the previous handle, even when the new load then
    // fails.
    FreeSqliteLibrary();
    // RTLD_NOW resolves the library's own undefined symbols at load time, so a broken library
    // fails here; RTLD_LOCAL keeps its symbols out of the global namespace.
    g_hLibrary = dlopen(p_strFileName.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    return g_hLibrary != nullptr;
}

void FreeSqliteLibrary()
{
    if (g_hLibrary) {
        dlclose(g_hLibrary);
        g_hLibrary = nullptr;
    }
}

bool IsSqliteLoaded()
{
    return g_hLibrary != nullptr;
}

bool BindSqliteFunctions(int32_t p_nMinVersion, QString &v_strError)
{
    v_strError.clear();
    if (!g_hLibrary) {
        v_strError = QStringLiteral("Sqlite DLL not loaded");
        return false;
    }
    // The version function is resolved and checked before the table, so a too-old library is
    // reported as such and not as a missing function.
    decltype(&::sqlite3_libversion_number) versionNumber = nullptr;
    if (!Resolve(versionNumber, "sqlite3_libversion_number")) {
        v_strError = QStringLiteral("Could not load sqlite3_libversion_number");
        return false;
    }
    // sqlite3_libversion_number encodes X.Y.Z as X*1000000+Y*1000+Z, so the minimum 3019003 stands
    // for 3.19.3.
    if (versionNumber() < p_nMinVersion) {
        v_strError = QStringLiteral("Version of \"%1\" is less than \"%2\".").arg(SqliteLibraryName).arg(p_nMinVersion);
        return false;
    }

    // Set before the loop because each expanded step returns false without a message of its own;
    // it is cleared only once the whole table has resolved.
    v_strError = QStringLiteral("Could not load the functions");
    // Resolved into a fresh table so that a partial binding never replaces
    // the one in force.
    TSqliteApi api;
#define QUORVEX_SQLITE_RESOLVE(name) \
    if (!Resolve(api.name, #name))   \
        return false;
    // One resolve-or-return step per entry point, in list order; the first name that cannot be
    // found ends the binding.
    QUORVEX_SQLITE_ENTRY_POINTS(QUORVEX_SQLITE_RESOLVE)
#undef QUORVEX_SQLITE_RESOLVE
    g_Api = api;
    v_strError.clear();
    return true;
}

bool InitSqlite(const QString &p_strFileName, int32_t p_nMinVersion, QString &v_strError)
{
    if (!LoadSqliteLibrary(p_strFileName)) {
        v_strError = QStringLiteral("Cannot load \"%1\" file.").arg(p_strFileName);
        return false;
    }
    // On a failed binding the library is unloaded again, so a loaded but unbound library is not
    // left held; v_strError keeps the binding's reason.
    if (!BindSqliteFunctions(p_nMinVersion, v_strError)) {
        FreeSqliteLibrary();
        return false;
    }
    return true;
}

bool EnsureSqliteLoaded()
{
    QString error;
    // Every call repeats the full load and bind, since LoadSqliteLibrary first closes any handle
    // already held.
    if (InitSqlite(SqliteLibraryName, SqliteMinimumVersion, error))
        return true;
    if (error.isEmpty())
        return false;
    RaiseSqlError(0, error, QStringLiteral("InitSQLite - ") + SqliteLibraryName + QStringLiteral(" - ") +
                                QString::number(SqliteMinimumVersion),
                  QStringLiteral("SQL_1"));
}

QString SqliteResultText(int32_t p_nCode)
{
    // Indexed by primary code, so an entry's position is its code, 0 through 26.
    static const char *const kPrimary[] = {
        "OK",
        "SQL logic error or missing database",
        "not used - an internal logic error in SQLite",
        "access permission denied",
        "callback requested query abort",
        "database is locked",
        "database table is locked",
        "out of memory - a malloc failed",
        "attempt to write a readonly database",
        "interrupted - operation terminated by sqlite3_interrupt",
        "disk I/O error",
        "database disk image is malformed",
        "not used - table or record not found",
        "database or disk is full",
        "unable to open database file",
        "database locking protocol failure",
        "table contains no data - database empty",
        "database schema has changed",
        "not used - too much data for one row of a table",
        "constraint failed - abort due to constraint violation",
        "datatype mismatch",
        "library routine called out of sequence",
        "kernel lacks large file support - uses OS features not supported on host",
        "authorization denied",
        "auxiliary database format error",
        "bind or column index out of range - 2nd parameter to sqlite3_bind out of range",
        "file is encrypted or is not a database",
    };
    // The low byte is the primary code: the extended code 266 picks entry 10 and reads "disk I/O
    // error (266)", while 100 and 101 (SQLITE_ROW, SQLITE_DONE) lie past the table and get their
    // own texts.
    const int primary = p_nCode & 0xFF;
    QString text;
    if (primary < int(std::size(kPrimary)))
        text = QString::fromLatin1(kPrimary[primary]);
    else if (primary == SQLITE_ROW)
        text = QStringLiteral("OK - sqlite3_step has another row ready");
    else if (primary == SQLITE_DONE)
        text = QStringLiteral("OK - sqlite3_step has finished executing");
    else if (g_Api.sqlite3_errstr && g_hLibrary)
        text = QString::fromUtf8(g_Api.sqlite3_errstr(p_nCode));
    // A code with no text, such as one past the table while no library is held, yields an empty
    // text followed by its number in parentheses.
    return text + QStringLiteral(" (") + QString::number(p_nCode) + QLatin1Char(')');
}

QString SqliteColumnText16(sqlite3_stmt *p_hStmt, int p_nCol)
{
    // The text first: asking for it may convert the value and change its
    // byte count.
    const void *text = g_Api.sqlite3_column_text16(p_hStmt, p_nCol);
    // SQLite gives a null pointer for an SQL NULL value, which becomes a null QString here.
    if (!text)
        return QString();
    // The byte count is halved into UTF-16 units: "abc" is 6 bytes, so 3 units.
    return QString::fromUtf16(static_cast<const char16_t *>(text), g_Api.sqlite3_column_bytes16(p_hStmt, p_nCol) / 2);
}

void RaiseSqlError(int32_t p_nCode, const QString &p_strMessage, const QString &p_strSQL,
                   const QString &p_strErrorPoint)
{
    // With SQL "SELECT 1", message "prepare", code 1 and point "SQL_0", the result is: SQL error
    // "SELECT 1" - prepare, SQL logic error or missing database (1) (SQL_0).
    QString message = QStringLiteral("SQL error");
    if (p_strSQL.isEmpty())
        message += QStringLiteral(" - ");
    else
        message += QStringLiteral(" \"") + p_strSQL + QStringLiteral("\" - ");
    message += p_strMessage + QStringLiteral(", ") + SqliteResultText(p_nCode) + QStringLiteral(" (") +
               p_strErrorPoint + QLatin1Char(')');
    // Besides the composed text, the exception keeps the code, the raw message, the call-site id
    // and the SQL as separate fields.
    throw TSQLException(message, p_nCode, p_strMessage, p_strErrorPoint, p_strSQL);
}
