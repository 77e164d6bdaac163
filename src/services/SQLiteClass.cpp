/*
 * Wraps one SQLite connection per TSqliteClass, calling the library only through the function
 * table that Api() returns. OpenDB must come first: it sets m_hDB, the collation and the zip
 * functions, and calls that need the connection raise through RequireOpen without it. SqlPrepare
 * records each statement by code in m_lstOpenDBHandles until SqlFinalize removes it, and CloseDB
 * logs and finalizes whatever is left. The Exec methods count statements while
 * m_bTransactionStarted is set, for TransactionEndCheck's batched commits. Logging, the zip SQL
 * functions and the backup pause are module-wide hooks whose setters return the previous value.
 */
#include "services/SQLiteClass.h"

#include "common/FileNameUtilities.h"
#include "common/FileUtils.h"
#include "platform/PathMap.h"
#include "platform/PathUtils.h"
#include "platform/WinError.h"
#include "services/Log.h"
#include "services/SourcesClass_3.h"
#include "services/SqliteTools.h"

#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <typeinfo>
#include <unistd.h>

namespace {

// Replaced whole by SetSqliteLogHooks; each empty member falls back to the program's main log.
TSqliteLogHooks g_LogHooks;
// When empty, OpenDB registers zip and unzip functions that only report an error, so SQL calling
// them fails with a message naming the cause.
TZipSqlFunctionsRegistrar g_ZipRegistrar;
// When empty, BackupDbFileTo sleeps the thread for each pause instead.
TSqlitePause g_BackupPause;

const TSqliteApi &Api()
{
    return SqliteApi();
}

// Each line goes to the installed hook, or to the program's log when no
// hook replaces that member.
bool LogExists()
{
    return g_LogHooks.MainLogExists ? g_LogHooks.MainLogExists() : MainLogExists();
}

// A time-stamped line; a file-information line is written only at the
// log's info level.
void LogTimeLine(const QString &p_strLine, bool p_bFileInfo = false)
{
    if (!LogExists())
        return;
    // A reference, not a copy: the chosen member of g_LogHooks is called in place.
    const auto &hook = p_bFileInfo ? g_LogHooks.AddFileInfoLine : g_LogHooks.AddTimeLine;
    if (hook)
        hook(p_strLine, 0);
    else if (p_bFileInfo)
        GetMainLog()->AddFileInfoLine(p_strLine, 0);
    else
        GetMainLog()->AddTimeLine(p_strLine, 0);
}

// An error entry: it counts as one of the run's errors.
void LogErrorLine(const QString &p_strLine)
{
    if (!LogExists())
        return;
    if (g_LogHooks.AddErrorLine)
        g_LogHooks.AddErrorLine(p_strLine);
    else
        GetMainLog()->AddErrorLine(p_strLine);
}

// Runs a final step even when the body raises.
template <typename F>
class TFinally
{
public:
    explicit TFinally(F p_Fn) : f_Fn(std::move(p_Fn)) {}
    ~TFinally() { f_Fn(); }
    TFinally(const TFinally &) = delete;
    TFinally &operator=(const TFinally &) = delete;

private:
    F f_Fn;
};

// A name made into one SQL identifier, so that no name can change what a
// statement does.
QString QuoteIdentifier(const QString &p_strName)
{
    // Example: the name a"b becomes "a""b", with inner quotes doubled and the whole wrapped in
    // quotes, so it is read as one identifier.
    QString quoted = p_strName;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The kinds that may follow BEGIN; anything else would be pasted into SQL.
bool IsTransactionKind(const QString &p_strParams)
{
    // Ignoring case and surrounding spaces, this accepts an empty text (plain BEGIN), DEFERRED,
    // IMMEDIATE or EXCLUSIVE with or without TRANSACTION, or TRANSACTION alone. A text such as
    // "immediate; COMMIT" fails because of the anchors. The pattern is built once, on first use.
    static const QRegularExpression kind(
        QStringLiteral("^\\s*((DEFERRED|IMMEDIATE|EXCLUSIVE)(\\s+TRANSACTION)?|TRANSACTION)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    return kind.match(p_strParams).hasMatch();
}

// Case-insensitive only for ASCII letters: a to z are raised to A to Z and every other unit is
// compared exactly, so "rowid" equals "RowID" but "é" differs from "É". Lengths are compared
// first, in UTF-16 units.
bool SameTextAscii(const QString &a, const QString &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode(), y = b.at(i).unicode();
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return false;
    }
    return true;
}

// The native form of a database path. Windows-form paths are mapped; the
// result is always absolute, so the library never reads it as a URI. An
// empty path stays empty: the library then keeps a private temporary
// database for the connection.
bool NativeDbPath(const QString &p_strPath, QByteArray &v_native)
{
    v_native.clear();
    if (p_strPath.isEmpty())
        return true;
    uint32_t error = 0;
    return win::MapToNativePath(p_strPath, v_native, error);
}

// Keys arrive as UTF-8 runs of the given lengths, not zero-terminated.
int AnsiCompareText(void *, int p_nLen1, const void *p_pKey1, int p_nLen2, const void *p_pKey2)
{
    // Registered by OpenDB under the name AnsiCompareText. The result, negative, zero or positive,
    // is CompareTextUpper's for the two decoded keys.
    const QString key1 = QString::fromUtf8(static_cast<const char *>(p_pKey1), p_nLen1);
    const QString key2 = QString::fromUtf8(static_cast<const char *>(p_pKey2), p_nLen2);
    return CompareTextUpper(key1, key2);
}

// Installed by RegisterUnavailableZipFunctions; every call ends the running SQL statement with
// this error.
void ZipUnavailable(sqlite3_context *p_Context, int, sqlite3_value **)
{
    Api().sqlite3_result_error(p_Context, "zip: the archive engine is not available", -1);
}

void UnzipUnavailable(sqlite3_context *p_Context, int, sqlite3_value **)
{
    Api().sqlite3_result_error(p_Context, "unzip: the archive engine is not available", -1);
}

void RegisterUnavailableZipFunctions(sqlite3 *p_hDB)
{
    // Both functions take exactly one argument.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    Api().sqlite3_create_function(p_hDB, "zip", 1, flags, nullptr, ZipUnavailable, nullptr, nullptr);
    Api().sqlite3_create_function(p_hDB, "unzip", 1, flags, nullptr, UnzipUnavailable, nullptr, nullptr);
}

[[noreturn]] void RaiseSystemError(uint32_t p_nCode)
{
    throw Exception(win::SystemErrorTextOrCode(p_nCode));
}

// Copies a file, replacing the destination. Raises with the system's text.
void CopyFileOver(const QString &p_strSource, const QString &p_strDest)
{
    QByteArray source, dest;
    uint32_t error = 0;
    if (!win::MapToNativePath(p_strSource, source, error) || !win::MapToNativePath(p_strDest, dest, error))
        RaiseSystemError(error);
    // O_CLOEXEC keeps the descriptors out of any process started meanwhile.
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        RaiseSystemError(win::SetLastErrorFromErrno());
    // Each descriptor is closed by its guard even when a later step raises; out is closed before
    // in.
    TFinally closeIn([in] { ::close(in); });
    // O_TRUNC replaces any previous content. A new file gets mode 0666, less the process umask.
    const int out = ::open(dest.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0)
        RaiseSystemError(win::SetLastErrorFromErrno());
    TFinally closeOut([out] { ::close(out); });
    char buffer[65536];
    for (;;) {
        // Copies in 64 KiB chunks until read returns 0 at end of file; an interrupted read is
        // retried.
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            RaiseSystemError(win::SetLastErrorFromErrno());
        }
        // write may take fewer bytes than asked, so each chunk is written until done reaches got.
        // An interrupted write is retried from the same offset.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                RaiseSystemError(win::SetLastErrorFromErrno());
            }
            done += put;
        }
    }
}

} // namespace

// Swaps in the new hooks and returns the ones in force before, so a caller can restore them; the
// two setters below work the same way.
TSqliteLogHooks SetSqliteLogHooks(TSqliteLogHooks p_Hooks)
{
    TSqliteLogHooks previous = std::move(g_LogHooks);
    g_LogHooks = std::move(p_Hooks);
    return previous;
}

TZipSqlFunctionsRegistrar SetZipSqlFunctionsRegistrar(TZipSqlFunctionsRegistrar p_Registrar)
{
    TZipSqlFunctionsRegistrar previous = std::move(g_ZipRegistrar);
    g_ZipRegistrar = std::move(p_Registrar);
    return previous;
}

TSqlitePause SetSqliteBackupPause(TSqlitePause p_Pause)
{
    TSqlitePause previous = std::move(g_BackupPause);
    g_BackupPause = std::move(p_Pause);
    return previous;
}

TSqliteClass::TSqliteClass() = default;

TSqliteClass::~TSqliteClass()
{
    // A destructor has no caller to report to: a failed close goes to the
    // log. Raising instead would end the process whenever the connection
    // is destroyed while another error unwinds, and leave its owner half
    // destroyed otherwise.
    try {
        CloseDB();
    } catch (const Exception &e) {
        try {
            LogErrorLine(e.Message());
        } catch (...) { // NOLINT(bugprone-empty-catch): the log itself failed; nowhere left to say it
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): not an error of ours; nothing to log it with
    }
}

// The line always also goes to DebugOutput, even with no log. p_bKind true writes a debug line and
// false a SQL debug line, each through its hook when one is set.
void TSqliteClass::LogDebugLine(const QString &p_strLine, bool p_bKind)
{
    if (LogExists()) {
        const auto &hook = p_bKind ? g_LogHooks.AddDebugLine : g_LogHooks.AddDebugSqlLine;
        if (hook)
            hook(p_strLine, true);
        else if (p_bKind)
            GetMainLog()->AddDebugLine(p_strLine, true);
        else
            GetMainLog()->AddDebugSqlLine(p_strLine, true);
    }
    DebugOutput(p_strLine);
}

// The text of the library's latest error on this connection, converted from UTF-16.
QString TSqliteClass::ErrorMessage() const
{
    return QString::fromUtf16(static_cast<const char16_t *>(Api().sqlite3_errmsg16(m_hDB)));
}

sqlite3 *TSqliteClass::OpenDB(const QString &p_strFile, bool p_bReadOnly, int32_t p_nBusyTimeout)
{
    // A second open without CloseDB raises instead of dropping the connection that is open.
    if (m_hDB)
        RaiseSqlError(SQLITE_ERROR, QStringLiteral("Use CloseDB first"), QStringLiteral("SQLite_Open"),
                      QStringLiteral("SQL_0"));
    DebugOutput(QStringLiteral("Trying to open catalog file ") + p_strFile);
    LogTimeLine(QStringLiteral("Opening file \"") + p_strFile + QLatin1Char('"'));
    // When the library cannot be loaded, this returns nullptr without raising, so callers must
    // check the result.
    if (!IsSqliteLoaded() && !EnsureSqliteLoaded())
        return nullptr;

    // Recorded before the open, for CloseDB and BackupDbFileTo. After a failed open these stay set
    // although m_hDB stays empty.
    m_strDBFile = p_strFile;
    m_bReadOnly = p_bReadOnly;
    sqlite3 *db = nullptr;
    QByteArray native;
    int rc = SQLITE_CANTOPEN;
    // A path that cannot be mapped leaves rc at SQLITE_CANTOPEN and takes the same error path as a
    // failed open.
    if (NativeDbPath(p_strFile, native))
        rc = Api().sqlite3_open_v2(native.constData(), &db,
                                   p_bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // The library may hand back a handle even when the open fails; it is closed here so it
        // does not leak.
        if (db)
            Api().sqlite3_close(db);
        const QString message = QStringLiteral("Cannot open \"") + p_strFile + QLatin1Char('"');
        LogTimeLine(message + QStringLiteral(". ") + SqliteResultText(rc));
        RaiseSqlError(rc, message, QStringLiteral("SQLite_Open"), QStringLiteral("SQL_2"));
    }
    // Set before the registrar runs, since g_ZipRegistrar receives this object and works on its
    // connection.
    m_hDB = db;
    // Lock waits, in milliseconds. Zero or a negative value means the default of 10000, ten
    // seconds.
    Api().sqlite3_busy_timeout(db, p_nBusyTimeout < 1 ? 10000 : p_nBusyTimeout);
    Api().sqlite3_create_collation(db, "AnsiCompareText", SQLITE_UTF8, nullptr, AnsiCompareText);
    if (g_ZipRegistrar)
        g_ZipRegistrar(*this);
    else
        RegisterUnavailableZipFunctions(db);
    // From here on the connection reports extended result codes, such as SQLITE_IOERR_WRITE rather
    // than plain SQLITE_IOERR.
    Api().sqlite3_extended_result_codes(db, 1);
    // Read back from the library: a read-write open of a file that cannot be written may succeed
    // read-only, and ExecIUD relies on this flag.
    m_bReadOnly = Api().sqlite3_db_readonly(db, "main") == 1;
    // Statements recorded for an earlier connection do not belong to this one.
    m_lstOpenDBHandles.clear();
    return db;
}

void TSqliteClass::CloseDB()
{
    // Entries still here are statements made by SqlPrepare and never passed to SqlFinalize.
    if (!m_lstOpenDBHandles.isEmpty())
        LogDebugLine(QStringLiteral("Opened SQL statements: ") + m_lstOpenDBHandles.join(QStringLiteral("\r\n")) +
                         QStringLiteral("\r\n"),
                     true);
    if (m_hDB) {
        // Statements the callers left open would keep the close from
        // succeeding; they die with the connection.
        while (sqlite3_stmt *stmt = Api().sqlite3_next_stmt(m_hDB, nullptr))
            Api().sqlite3_finalize(stmt);
    }
    m_lstOpenDBHandles.clear();
    if (m_hDB) {
        LogTimeLine(QStringLiteral("Closing file \"") + m_strDBFile + QLatin1Char('"'), true);
        // A failed close raises before m_hDB is cleared, so the connection still counts as open
        // and a later CloseDB can try again.
        const int rc = Api().sqlite3_close(m_hDB);
        if (rc != SQLITE_OK)
            RaiseSqlError(rc, QStringLiteral("sqlite_close"), QString(), QStringLiteral("SQL2"));
    }
    m_hDB = nullptr;
}

void TSqliteClass::RequireOpen(const QString &p_strSQL, const QString &p_strErrorPoint) const
{
    // The error point names the caller, and the SQL is passed so the error shows what was meant to
    // run.
    if (!m_hDB)
        RaiseSqlError(SQLITE_MISUSE, QStringLiteral("Database is not open"), p_strSQL, p_strErrorPoint);
}

int64_t TSqliteClass::ExecDirect(const QString &p_strPrefix, const QString &p_strSQL)
{
    // Logged before the open check, so a statement refused for a closed database still appears in
    // the debug log.
    LogDebugLine(p_strPrefix + p_strSQL, false);
    RequireOpen(p_strSQL, QStringLiteral("SQL81"));
    char *error = nullptr;
    // sqlite3_exec runs every statement in the text in turn and stops at the first error.
    const int rc = Api().sqlite3_exec(m_hDB, p_strSQL.toUtf8().constData(), nullptr, nullptr, &error);
    const QString message = error ? QString::fromUtf8(error) : QString();
    // sqlite3_free accepts null, so this runs whether or not there was an error text.
    Api().sqlite3_free(error);
    if (rc != SQLITE_OK)
        RaiseSqlError(rc, message, p_strSQL, QStringLiteral("SQL81"));
    // Counted only on success, as one operation however many statements the text held.
    if (m_bTransactionStarted)
        ++m_nTransactionOpCount;
    // The rows changed by the latest INSERT, UPDATE or DELETE on the connection; after other
    // statements this may be a count left by an earlier one.
    return Api().sqlite3_changes(m_hDB);
}

int64_t TSqliteClass::ExecOther(const QString &p_strSQL)
{
    return ExecDirect(QStringLiteral("(TSqliteClass.ExecOther) "), p_strSQL);
}

int64_t TSqliteClass::ExecIUD(const QString &p_strSQL)
{
    // On a read-only connection nothing runs and -1 comes back. This includes the BEGIN, COMMIT,
    // ROLLBACK and savepoint statements that the transaction methods send through here, whose
    // flags still change.
    if (m_bReadOnly)
        return -1;
    return ExecDirect(QStringLiteral("(TSqliteClass.ExecIUD) "), p_strSQL);
}

void TSqliteClass::SetParamsToStmt(sqlite3_stmt *p_hStmt, const TSqlParamList &p_lstParam, const QString &p_strSQL)
{
    // The parameter objects may be freed before the statement runs again
    // (an unbound parameter keeps its previous value), so texts are always
    // copied; and a dispose value other than 0 is taken as "copy" rather
    // than as the address of a destructor.
    const auto blobDispose = [](int32_t p_nDispose) {
        return p_nDispose == SqlDisposeStatic ? SQLITE_STATIC : SQLITE_TRANSIENT;
    };
    // Parameters are bound in list order, so a later parameter with the same ParamIndex replaces
    // the earlier value.
    for (size_t i = 0; i < p_lstParam.size(); ++i) {
        const TSqlParam *param = p_lstParam[i].get();
        // A null entry gives typeid(void), which matches none of the kinds and reaches the last
        // branch. Matching is by exact type, so a class derived from one of these kinds also lands
        // there.
        const std::type_info &kind = param ? typeid(*param) : typeid(void);
        int rc;
        QString message, point;
        if (kind == typeid(TSqlParamInt)) {
            auto p = static_cast<const TSqlParamInt *>(param);
            rc = Api().sqlite3_bind_int(p_hStmt, p->ParamIndex(), p->Value());
            message = QStringLiteral("sqlite_bind_int"), point = QStringLiteral("SQL.1.1");
        } else if (kind == typeid(TSqlParamInt64)) {
            auto p = static_cast<const TSqlParamInt64 *>(param);
            rc = Api().sqlite3_bind_int64(p_hStmt, p->ParamIndex(), p->Value());
            message = QStringLiteral("sqlite_bind_int64"), point = QStringLiteral("SQL.1.2");
        } else if (kind == typeid(TSqlParamText)) {
            auto p = static_cast<const TSqlParamText *>(param);
            // Never past the end of the value the parameter holds.
            const int bytes = std::min<qsizetype>(p->Bytes(), p->Value().size());
            rc = Api().sqlite3_bind_text(p_hStmt, p->ParamIndex(), p->Value().constData(), bytes, SQLITE_TRANSIENT);
            message = QStringLiteral("sqlite_bind_text"), point = QStringLiteral("SQL.1.3");
        } else if (kind == typeid(TSqlParamText16)) {
            auto p = static_cast<const TSqlParamText16 *>(param);
            // The value's size is in UTF-16 units of two bytes each, so 10 characters allow at
            // most 20 bytes.
            const int bytes = std::min<qsizetype>(p->Bytes(), p->Value().size() * 2);
            rc = Api().sqlite3_bind_text16(p_hStmt, p->ParamIndex(), p->Value().utf16(), bytes, SQLITE_TRANSIENT);
            message = QStringLiteral("sqlite_bind_text"), point = QStringLiteral("SQL.1.3");
        } else if (kind == typeid(TSqlParamDouble)) {
            auto p = static_cast<const TSqlParamDouble *>(param);
            rc = Api().sqlite3_bind_double(p_hStmt, p->ParamIndex(), p->Value());
            message = QStringLiteral("sqlite_bind_double"), point = QStringLiteral("SQL.1.4");
        } else if (kind == typeid(TSqlParamBlob)) {
            auto p = static_cast<const TSqlParamBlob *>(param);
            message = QStringLiteral("sqlite_bind_blob"), point = QStringLiteral("SQL.1.5");
            // The library leaves a negative blob length undefined.
            rc = p->Bytes() < 0 ? SQLITE_RANGE
                                : Api().sqlite3_bind_blob(p_hStmt, p->ParamIndex(), p->Value(), p->Bytes(),
                                                          blobDispose(p->Dispose()));
        } else if (kind == typeid(TSqlParamNull)) {
            rc = Api().sqlite3_bind_null(p_hStmt, param->ParamIndex());
            message = QStringLiteral("sqlite_bind_null"), point = QStringLiteral("SQL.1.6");
        } else {
            // The position is the list index plus one, since the entry has no ParamIndex to use.
            rc = Api().sqlite3_bind_null(p_hStmt, int(i) + 1);
            message = QStringLiteral("sqlite_bind_null default"), point = QStringLiteral("SQL.1.7");
        }
        if (rc != SQLITE_OK)
            RaiseSqlError(rc, message, p_strSQL, point);
    }
}

// Any result but SQLITE_DONE raises, SQLITE_ROW included, so a statement run through here must
// return no rows. The reset readies the statement for its next run.
void TSqliteClass::StepAndReset(sqlite3_stmt *p_hStmt, int p_nStep, const QString &p_strSQL)
{
    if (p_nStep != SQLITE_DONE)
        RaiseSqlError(p_nStep, QStringLiteral("sqlite_step"), p_strSQL, QStringLiteral("SQL.1.6"));
    const int rc = Api().sqlite3_reset(p_hStmt);
    if (rc != SQLITE_OK)
        RaiseSqlError(rc, QStringLiteral("sqlite_reset"), p_strSQL, QStringLiteral("SQL.1.7"));
}

// Binds, runs once to completion and resets, so the caller's prepared statement can run again with
// new parameters.
int64_t TSqliteClass::ExecParamIUD(sqlite3_stmt *p_hStmt, const TSqlParamList &p_lstParam, const QString &p_strSQL)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.ExecParamIUD) ") + p_strSQL, false);
    RequireOpen(p_strSQL, QStringLiteral("SQL.1.6"));
    SetParamsToStmt(p_hStmt, p_lstParam);
    StepAndReset(p_hStmt, Api().sqlite3_step(p_hStmt), p_strSQL);
    if (m_bTransactionStarted)
        ++m_nTransactionOpCount;
    return Api().sqlite3_changes(m_hDB);
}

// Appends to p_lstResult without clearing it, one value per column, row after row. v_nCol stays 0
// when there is no row.
void TSqliteClass::ExecParamSelect(sqlite3_stmt *p_hStmt, const TSqlParamList &p_lstParam, QStringList &p_lstResult,
                                   int64_t &v_nRow, int32_t &v_nCol, const QString &p_strSQL)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.ExecParamSelect) ") + p_strSQL, false);
    RequireOpen(p_strSQL, QStringLiteral("SQL.1.6"));
    SetParamsToStmt(p_hStmt, p_lstParam);
    v_nRow = 0;
    v_nCol = 0;
    int rc;
    while ((rc = Api().sqlite3_step(p_hStmt)) == SQLITE_ROW) {
        v_nCol = Api().sqlite3_column_count(p_hStmt);
        for (int c = 0; c < v_nCol; ++c)
            p_lstResult.append(SqliteColumnText16(p_hStmt, c));
        ++v_nRow;
    }
    StepAndReset(p_hStmt, rc, p_strSQL);
}

// The statement belongs to the caller, who must hand it to SqlFinalize with the same code; CloseDB
// finalizes any left over. It is recorded as "code=SQL".
sqlite3_stmt *TSqliteClass::SqlPrepare(const QString &p_strCode, const QString &p_strSQL)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.SqlPrepare) ") + p_strCode + QStringLiteral("- [") + p_strSQL +
                     QLatin1Char(']'),
                 false);
    RequireOpen(p_strSQL, QStringLiteral("SQL03"));
    sqlite3_stmt *stmt = nullptr;
    const int rc = Api().sqlite3_prepare16_v2(m_hDB, p_strSQL.utf16(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        RaiseSqlError(rc, QStringLiteral("SQLite_Prepare_V2 - ") + ErrorMessage(), p_strSQL,
                      QStringLiteral("SQL03"));
    m_lstOpenDBHandles.append(p_strCode + QLatin1Char('=') + p_strSQL);
    return stmt;
}

void TSqliteClass::SqlFinalize(const QString &p_strCode, sqlite3_stmt *&p_hStmt)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.SqlFinalize) ") + p_strCode, false);
    // Only the first entry with this code is removed; the text after the first '=' is the SQL and
    // is not compared.
    for (qsizetype i = 0; i < m_lstOpenDBHandles.size(); ++i) {
        if (m_lstOpenDBHandles.at(i).section(QLatin1Char('='), 0, 0) == p_strCode) {
            m_lstOpenDBHandles.removeAt(i);
            break;
        }
    }
    // The statement is gone whatever the result (a non-zero result repeats
    // the error of its last run), so the handle is cleared before raising.
    const int rc = Api().sqlite3_finalize(p_hStmt);
    p_hStmt = nullptr;
    if (rc != SQLITE_OK)
        RaiseSqlError(rc, QStringLiteral("SQLite_Finalize"), p_strCode, QStringLiteral("SQL04"));
}

// Returns SQLITE_ROW while a row is ready and SQLITE_DONE at the end; any other result raises.
int32_t TSqliteClass::SqlStep(sqlite3_stmt *p_hStmt)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.SqlStep) "), false);
    const int rc = Api().sqlite3_step(p_hStmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        RaiseSqlError(rc, QStringLiteral("SQLite_Step"), QString(), QStringLiteral("SQL2"));
    return rc;
}

void TSqliteClass::SqlReset(sqlite3_stmt *p_hStmt)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.SqlReset) "), false);
    const int rc = Api().sqlite3_reset(p_hStmt);
    if (rc != SQLITE_OK)
        RaiseSqlError(rc, QStringLiteral("SQLite_Reset"), QString(), QStringLiteral("SQL2"));
}

// Clears p_lstResult first, unlike ExecParamSelect. The whole result is built in memory, which
// suits small results.
void TSqliteClass::GetTable(const QString &p_strSQL, QStringList &p_lstResult, int64_t &v_nRows, int32_t &v_nCols)
{
    v_nRows = 0;
    v_nCols = 0;
    p_lstResult.clear();
    RequireOpen(p_strSQL, QStringLiteral("SQL81"));
    char **table = nullptr;
    char *error = nullptr;
    int rows = 0, cols = 0;
    const int rc = Api().sqlite3_get_table(m_hDB, p_strSQL.toUtf8().constData(), &table, &rows, &cols, &error);
    // Frees the table and the error text on every path, also when RaiseSqlError throws.
    TFinally release([&] {
        Api().sqlite3_free_table(table);
        Api().sqlite3_free(error);
    });
    if (rc != SQLITE_OK)
        RaiseSqlError(rc, error ? QString::fromUtf8(error) : QString(), p_strSQL, QStringLiteral("SQL81"));
    // sqlite3_get_table puts the column names first, so values begin at index cols. Example: 2
    // rows of 3 columns give 9 entries, and the 6 values start at table[3]. A SQL NULL becomes an
    // empty QString.
    p_lstResult.reserve(qsizetype(rows) * cols);
    for (qsizetype i = 0; i < qsizetype(rows) * cols; ++i) {
        const char *value = table[cols + i];
        p_lstResult.append(value ? QString::fromUtf8(value) : QString());
    }
    v_nRows = rows;
    v_nCols = cols;
}

void TSqliteClass::ExecSmallSelect(const QString &p_strSQL, QStringList &p_lstResult, int64_t &v_nRows,
                                   int32_t &v_nCols)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.ExecSmallSelect) ") + p_strSQL, false);
    GetTable(p_strSQL, p_lstResult, v_nRows, v_nCols);
}

QString TSqliteClass::GetResultValue(const QStringList &p_lstResult, int32_t p_nTotalCols, int64_t p_nRow,
                                     int32_t p_nCol)
{
    // Rows and columns count from 1. Example: with 3 columns, row 2, column 1 gives index 3. An
    // index outside the list gives an empty string.
    const int64_t index = (p_nRow - 1) * p_nTotalCols + (p_nCol - 1);
    if (index < 0 || index >= p_lstResult.size())
        return QString();
    return p_lstResult.at(qsizetype(index));
}

QString TSqliteClass::ReadStringValueFromDB(const QString &p_strSQL, const QString &p_strSeparator)
{
    QString result;
    try {
        QStringList values;
        int64_t rows = 0;
        int32_t cols = 0;
        ExecSmallSelect(p_strSQL, values, rows, cols);
        // Only a single row is used, its columns joined with the separator; zero or several rows
        // give an empty result. The separator test looks at the text so far, so values "" and "b"
        // give "b" with no separator.
        if (rows == 1) {
            for (const QString &value : std::as_const(values)) {
                if (!result.isEmpty())
                    result += p_strSeparator;
                result += value;
            }
        }
    } catch (const std::exception &) {
        return QString();
    }
    return result;
}

int64_t TSqliteClass::ReadInt64ValueFromDB(const QString &p_strSQL)
{
    try {
        QStringList values;
        int64_t rows = 0;
        int32_t cols = 0;
        ExecSmallSelect(p_strSQL, values, rows, cols);
        // A result other than one row of one column, a value that is not an integer, or a caught
        // error all give 0, the same as a stored 0.
        if (rows != 1 || cols != 1)
            return 0;
        bool ok = false;
        const qlonglong value = values.first().toLongLong(&ok);
        return ok ? value : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

int64_t TSqliteClass::GetLastID(const QString &p_strTable)
{
    // On an empty table Max(RowID) is NULL, read back as an empty text that fails toLongLong, so
    // the result is 0. Errors raise, unlike in ReadInt64ValueFromDB.
    const QString sql = QStringLiteral("SELECT Max(RowID) FROM ") + QuoteIdentifier(p_strTable) + QStringLiteral("; ");
    LogDebugLine(QStringLiteral("(TSqliteClass.GetLastID) ") + sql, false);
    QStringList values;
    int64_t rows = 0;
    int32_t cols = 0;
    GetTable(sql, values, rows, cols);
    bool ok = false;
    const qlonglong value = values.isEmpty() ? 0 : values.first().toLongLong(&ok);
    return ok ? value : 0;
}

bool TSqliteClass::PragmaIntegrityCheck(bool p_bQuick)
{
    QStringList values;
    int64_t rows = 0;
    int32_t cols = 0;
    ExecSmallSelect(p_bQuick ? QStringLiteral(" PRAGMA quick_check; ") : QStringLiteral(" PRAGMA integrity_check; "),
                    values, rows, cols);
    // The check answers with the single row "ok" when it finds nothing wrong, and with one row per
    // problem otherwise.
    return cols == 1 && !values.isEmpty() && values.first() == QLatin1String("ok");
}

QStringList TSqliteClass::QueryFirstColumn(const QString &p_strSQL, const QString &p_strArgument)
{
    LogDebugLine(QStringLiteral("(TSqliteClass.ExecSmallSelect) ") + p_strSQL, false);
    RequireOpen(p_strSQL, QStringLiteral("SQL81"));
    sqlite3_stmt *stmt = nullptr;
    int rc = Api().sqlite3_prepare16_v2(m_hDB, p_strSQL.utf16(), -1, &stmt, nullptr);
    // Finalizes on every path; finalizing the null statement left by a failed prepare does
    // nothing.
    TFinally finalize([&] { Api().sqlite3_finalize(stmt); });
    if (rc == SQLITE_OK)
        rc = Api().sqlite3_bind_text16(stmt, 1, p_strArgument.utf16(), int(p_strArgument.size() * 2),
                                       SQLITE_TRANSIENT);
    QStringList values;
    if (rc == SQLITE_OK) {
        while ((rc = Api().sqlite3_step(stmt)) == SQLITE_ROW)
            values.append(SqliteColumnText16(stmt, 0));
        // Reaching the end is success; any other result is raised with the connection's message.
        if (rc == SQLITE_DONE)
            rc = SQLITE_OK;
    }
    if (rc != SQLITE_OK)
        RaiseSqlError(rc, ErrorMessage(), p_strSQL, QStringLiteral("SQL81"));
    return values;
}

bool TSqliteClass::CheckTableExists(const QString &p_strTable)
{
    // sqlite_master is compared with = under binary collation, so the name must match the case it
    // is stored with.
    return !QueryFirstColumn(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name=?"), p_strTable)
                .isEmpty();
}

bool TSqliteClass::CheckColumnExists(const QString &p_strTable, const QString &p_strColumn)
{
    const QStringList columns = QueryFirstColumn(QStringLiteral("SELECT name FROM pragma_table_info(?)"), p_strTable);
    for (const QString &column : columns) {
        if (SameTextAscii(column, p_strColumn))
            return true;
    }
    return false;
}

bool TSqliteClass::ShrinkMemory()
{
    try {
        // Errors caught as std::exception give false.
        ExecOther(QStringLiteral("pragma shrink_memory;"));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

void TSqliteClass::TransactionStart(const QString &p_strParams)
{
    LogDebugLine(QStringLiteral("Transaction Start"), true);
    // Built before the check so that the error for a rejected kind shows the statement.
    const QString sql = QStringLiteral(" BEGIN ") + p_strParams + QStringLiteral("; ");
    if (!IsTransactionKind(p_strParams))
        RaiseSqlError(SQLITE_ERROR, QStringLiteral("Invalid transaction kind"), sql, QStringLiteral("SQL81"));
    ExecIUD(sql);
    // Set only after BEGIN did not raise; the count restarts for the new transaction.
    m_bTransactionStarted = true;
    m_nTransactionOpCount = 0;
}

void TSqliteClass::TransactionEnd()
{
    // If COMMIT raises, the flag stays set.
    ExecIUD(QStringLiteral(" COMMIT; "));
    m_bTransactionStarted = false;
    LogDebugLine(QStringLiteral("Transaction END"), true);
}

void TSqliteClass::TransactionRollback()
{
    ExecIUD(QStringLiteral(" ROLLBACK; "));
    m_bTransactionStarted = false;
    LogDebugLine(QStringLiteral("Transaction Rollback"), true);
}

void TSqliteClass::TransactionEndCheck()
{
    // Commits once more than 2000 statements have run since the last start (the 2001st triggers
    // it), then opens a plain BEGIN, a deferred transaction, so each transaction stays near that
    // size.
    if (m_bTransactionStarted && m_nTransactionOpCount > 2000) {
        TransactionEnd();
        TransactionStart(QString());
    }
}

bool TSqliteClass::CreateSavepoint(const QString &p_strName)
{
    LogDebugLine(QStringLiteral("Savepoint Start"), true);
    // The name is quoted, so any text is one savepoint name. This always returns true; failures
    // raise.
    ExecIUD(QStringLiteral(" SAVEPOINT ") + QuoteIdentifier(p_strName) + QLatin1Char(';'));
    return true;
}

bool TSqliteClass::ReleaseSavepoint(const QString &p_strName)
{
    LogDebugLine(QStringLiteral("Savepoint Released"), true);
    ExecIUD(QStringLiteral(" RELEASE SAVEPOINT ") + QuoteIdentifier(p_strName) + QLatin1Char(';'));
    return true;
}

bool TSqliteClass::RollbackSavepoint(const QString &p_strName)
{
    LogDebugLine(QStringLiteral("Rollback Savepoint"), true);
    // ROLLBACK TO undoes the changes made since the savepoint but leaves it open, so it still
    // needs ReleaseSavepoint or the outer end.
    ExecIUD(QStringLiteral(" ROLLBACK TO SAVEPOINT ") + QuoteIdentifier(p_strName) + QLatin1Char(';'));
    return true;
}

// Returns true when it opened a transaction and false when it made a savepoint inside one. The
// caller passes that value, with the same name, to TransactionOrSavepointEnd or
// TransactionOrSavepointRollback, so nested callers close only what they opened.
bool TSqliteClass::TransactionOrSavepointStart(const QString &p_strSavepointName)
{
    if (m_bTransactionStarted) {
        CreateSavepoint(p_strSavepointName);
        return false;
    }
    TransactionStart(QString());
    return true;
}

void TSqliteClass::TransactionOrSavepointEnd(bool p_bTransaction, const QString &p_strSavepointName)
{
    if (p_bTransaction)
        TransactionEnd();
    else
        ReleaseSavepoint(p_strSavepointName);
}

void TSqliteClass::TransactionOrSavepointRollback(bool p_bTransaction, const QString &p_strSavepointName)
{
    if (p_bTransaction)
        TransactionRollback();
    else
        RollbackSavepoint(p_strSavepointName);
}

void TSqliteClass::BackupDbFileTo(const QString &p_strDestPath)
{
    // Returns without copying when the file does not exist, as for a connection opened on an empty
    // path.
    if (!FileExistsLong(m_strDBFile))
        return;
    RequireOpen(QString(), QStringLiteral("SQL3.2"));
    sqlite3 *dest = nullptr;
    QByteArray native;
    int outcome = SQLITE_CANTOPEN;
    // sqlite3_open creates the destination when it is missing and opens it read-write.
    if (NativeDbPath(p_strDestPath, native))
        outcome = Api().sqlite3_open(native.constData(), &dest);
    // Closes the destination on every path, also after a raise.
    TFinally closeDest([&] {
        if (dest)
            Api().sqlite3_close(dest);
    });
    if (outcome == SQLITE_OK) {
        sqlite3_backup *backup = Api().sqlite3_backup_init(dest, "main", m_hDB, "main");
        if (!backup) {
            // Without a backup object nothing was copied: that is a failure
            // even when the destination holds no error code.
            int code = Api().sqlite3_errcode(dest);
            if (code == SQLITE_OK)
                code = SQLITE_ERROR;
            const QString message = QString::fromUtf16(static_cast<const char16_t *>(Api().sqlite3_errmsg16(dest))) +
                                    QStringLiteral(" sqlite_backup_init");
            RaiseSqlError(code, message, QString(), QStringLiteral("SQL3.2"));
        }
        const auto retryable = [](int p_nRc) {
            return p_nRc == SQLITE_OK || p_nRc == SQLITE_BUSY || p_nRc == SQLITE_LOCKED || p_nRc == SQLITE_IOERR_WRITE;
        };
        int64_t elapsed = 0;
        int rc;
        do {
            // -1 asks for all remaining pages in one step; SQLITE_DONE ends the loop.
            rc = Api().sqlite3_backup_step(backup, -1);
            // Busy, locked and write-error results pause 250 ms and try again, while SQLITE_OK
            // loops again with no pause. Example: the 1201st pause brings elapsed to 300250, past
            // the 300000 limit, and ends the loop after about five minutes of waiting.
            if (rc != SQLITE_OK && retryable(rc)) {
                if (g_BackupPause)
                    g_BackupPause(250);
                else
                    QThread::msleep(250);
                elapsed += 250;
            }
        } while (retryable(rc) && elapsed <= 300000);
        // finish runs whenever the backup object exists and frees it; its result decides whether
        // the method raises.
        outcome = Api().sqlite3_backup_finish(backup);
    }
    if (outcome != SQLITE_OK)
        RaiseSqlError(outcome, QStringLiteral("Sqlite_backup_finish"), QString(), QStringLiteral("SQL3.2"));
}

void TSqliteClass::CopyDbFileTo(const QString &p_strDestPath)
{
    try {
        BackupDbFileTo(p_strDestPath);
        return;
    } catch (const std::exception &) {
        // The plain file copy below is the fallback for any backup failure.
    }
    if (!FileExistsLong(m_strDBFile))
        return;
    // IMMEDIATE takes the write lock, so no writer on another connection can change the file while
    // it is copied byte by byte. The rollback below only releases that lock, since nothing was
    // written.
    TransactionStart(QStringLiteral("immediate"));
    TFinally rollback([this] {
        // A failing rollback must not hide the copy's own error.
        try {
            TransactionRollback();
        } catch (const std::exception &) {
        }
    });
    const QString folder = win::ExtractFileDir(p_strDestPath);
    // Missing folders on the path are created; an empty folder part is left alone.
    if (!folder.isEmpty() && !DirectoryExistsLong(folder)) {
        uint32_t error = 0;
        if (!ForceDirectoriesLong(folder, error))
            RaiseSystemError(error);
    }
    // Raises with the system's text on failure; the guard still rolls back.
    CopyFileOver(m_strDBFile, p_strDestPath);
}
