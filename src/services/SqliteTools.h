#pragma once
// Run-time binding of the SQLite library. Nothing links SQLite at build
// time: the system library is loaded when the first database is opened,
// its version checked against a minimum, and a fixed table of entry points
// resolved all or nothing. Also the texts of SQLite result codes and the
// SQL exception with the one function that composes and raises it.
//
// The C header is included only for the entry points' types; no symbol of
// it is referenced, so the program starts without the library.

#include "platform/Exception.h"

#include <QString>
#include <cstdint>
#include <functional>

#include <sqlite3.h>

// The library file the loader asks the system for.
extern const QString SqliteLibraryName; // "libsqlite3.so.0"

// The oldest library version accepted (sqlite3_libversion_number).
inline constexpr int32_t SqliteMinimumVersion = 3019003;

class TSQLException : public Exception
{
public:
    TSQLException(const QString &p_strMessage, int32_t p_nSqlError, const QString &p_strSqlError,
                  const QString &p_strErrorPoint, const QString &p_strSQL)
        : Exception(p_strMessage), nSqlError(p_nSqlError), strSqlError(p_strSqlError),
          strErrorPoint(p_strErrorPoint), strSQL(p_strSQL)
    {
    }

    int32_t nSqlError;     // result code, extended codes included; 0 for loader failures
    QString strSqlError;   // the library's message or the failing step's name
    QString strErrorPoint; // short id of the call site ("SQL_0", "SQL81", ...)
    QString strSQL;        // the SQL text or a description of the operation
};

// The entry points, in the order they are resolved.
#define QUORVEX_SQLITE_ENTRY_POINTS(X) \
    X(sqlite3_libversion_number) \
    X(sqlite3_open) \
    X(sqlite3_open16) \
    X(sqlite3_open_v2) \
    X(sqlite3_close) \
    X(sqlite3_next_stmt) \
    X(sqlite3_libversion) \
    X(sqlite3_errcode) \
    X(sqlite3_errmsg16) \
    X(sqlite3_exec) \
    X(sqlite3_prepare) \
    X(sqlite3_bind_blob) \
    X(sqlite3_bind_double) \
    X(sqlite3_bind_int) \
    X(sqlite3_bind_int64) \
    X(sqlite3_bind_null) \
    X(sqlite3_bind_text) \
    X(sqlite3_bind_text16) \
    X(sqlite3_bind_value) \
    X(sqlite3_bind_parameter_count) \
    X(sqlite3_bind_parameter_index) \
    X(sqlite3_bind_parameter_name) \
    X(sqlite3_clear_bindings) \
    X(sqlite3_step) \
    X(sqlite3_prepare16_v2) \
    X(sqlite3_reset) \
    X(sqlite3_finalize) \
    X(sqlite3_last_insert_rowid) \
    X(sqlite3_column_blob) \
    X(sqlite3_column_bytes) \
    X(sqlite3_column_bytes16) \
    X(sqlite3_column_count) \
    X(sqlite3_column_decltype) \
    X(sqlite3_column_double) \
    X(sqlite3_column_int) \
    X(sqlite3_column_int64) \
    X(sqlite3_column_name) \
    X(sqlite3_column_text) \
    X(sqlite3_column_text16) \
    X(sqlite3_column_type) \
    X(sqlite3_column_value) \
    X(sqlite3_data_count) \
    X(sqlite3_get_table) \
    X(sqlite3_free_table) \
    X(sqlite3_free) \
    X(sqlite3_changes) \
    X(sqlite3_trace) \
    X(sqlite3_busy_handler) \
    X(sqlite3_busy_timeout) \
    X(sqlite3_create_collation) \
    X(sqlite3_create_function) \
    X(sqlite3_db_readonly) \
    X(sqlite3_extended_result_codes) \
    X(sqlite3_errstr) \
    X(sqlite3_value_blob) \
    X(sqlite3_value_bytes) \
    X(sqlite3_result_blob) \
    X(sqlite3_result_null) \
    X(sqlite3_result_error) \
    X(sqlite3_context_db_handle) \
    X(sqlite3_limit) \
    X(sqlite3_config) \
    X(sqlite3_backup_init) \
    X(sqlite3_backup_step) \
    X(sqlite3_backup_finish) \
    X(sqlite3_backup_remaining) \
    X(sqlite3_backup_pagecount)

// One pointer per entry point, named after it. Every member is set once a
// binding has succeeded; all are null before.
struct TSqliteApi {
#define QUORVEX_SQLITE_MEMBER(name) decltype(&::name) name = nullptr;
    QUORVEX_SQLITE_ENTRY_POINTS(QUORVEX_SQLITE_MEMBER)
#undef QUORVEX_SQLITE_MEMBER
};

// The table of the last successful binding.
const TSqliteApi &SqliteApi();

// Number of entry points in the table.
int SqliteEntryPointCount();

// Loads the named library, unloading one already held; true when the
// system gave a handle.
bool LoadSqliteLibrary(const QString &p_strFileName);
// Unloads the library when one is held. Also the unit's shutdown step.
void FreeSqliteLibrary();
bool IsSqliteLoaded();

// Checks the version and resolves the whole table. On failure
// v_strError says why and the previously bound table stays in force.
bool BindSqliteFunctions(int32_t p_nMinVersion, QString &v_strError);

// Load and bind; after a failed binding the library is unloaded again.
bool InitSqlite(const QString &p_strFileName, int32_t p_nMinVersion, QString &v_strError);

// Loads the system library with the minimum version; raises TSQLException
// (code 0, point "SQL_1") when that fails with a reason.
bool EnsureSqliteLoaded();

// "<text> (<code>)", the text chosen by the primary (low byte) code.
QString SqliteResultText(int32_t p_nCode);

// A column of the current row as text; SQL NULL gives an empty text.
QString SqliteColumnText16(sqlite3_stmt *p_hStmt, int p_nCol);

[[noreturn]] void RaiseSqlError(int32_t p_nCode, const QString &p_strMessage, const QString &p_strSQL,
                                const QString &p_strErrorPoint);

// Symbol lookup used by the binding; tests replace it to present a library
// that lacks an entry point or reports another version. An empty function
// restores the system lookup. Returns the previous lookup.
using TSqliteSymbolLookup = std::function<void *(void *p_hLibrary, const char *p_szName)>;
TSqliteSymbolLookup SetSqliteSymbolLookup(TSqliteSymbolLookup p_Lookup);
