/*
 * Keeps telemetry events in a SQLite table through one process-wide TTelemetryDB, created by
 * GetInstance on the path set beforehand and opened on demand. AddMessage purges rows older than
 * two days and inserts through a kept prepared statement. RetrieveMessages purges, then reads rows
 * in LIMIT-bounded pages, lets the consumer size and accept each page, and deletes the accepted
 * rows by id. Purge, insert, delete and retrieval reopen the database when no connection is held,
 * and they catch std::exception, turning failures into false or an early return.
 */
#include "services/TelemetryDB.h"

#include "common/FileUtils.h"
#include "platform/FileApi.h"
#include "services/SQLiteClass.h"
#include "services/SqliteTools.h"

namespace {

// The path for the next instance created; changing it later does not move an existing instance.
QString g_strDBPath;
std::unique_ptr<TTelemetryDB> g_Instance;

const QString kInsertSQL = QStringLiteral(" INSERT INTO Telemetry (Path, Value) Values (?, ?) ");
const QString kSelectSQL = QStringLiteral(" Select Id,Path,Value   FROM TELEMETRY LIMIT ? ");
const QString kInsertName = QStringLiteral("hInsStmt");
const QString kSelectName = QStringLiteral("f_hStmtSelect");
constexpr int32_t kPageSize = 20;
constexpr int kPurgeDays = 2;

} // namespace

TTelemetryDB::TTelemetryDB(const QString &p_strFileName) : f_strFileName(p_strFileName) {}

TTelemetryDB::~TTelemetryDB()
{
    try {
        CloseDB();
    } catch (const std::exception &) {
        // A store that cannot close cleanly is still freed at shutdown;
        // there is nobody left to tell.
    }
}

void TTelemetryDB::SetDBPath(const QString &p_strPath)
{
    g_strDBPath = p_strPath;
}

QString TTelemetryDB::DBPath()
{
    return g_strDBPath;
}

TTelemetryDB *TTelemetryDB::GetInstance()
{
    // An instance discarded after a failed open is created again on the next call, using the path
    // set by then.
    if (!g_Instance)
        g_Instance = std::make_unique<TTelemetryDB>(g_strDBPath);
    if (!g_Instance->Connected()) {
        // An empty name opens the instance's own file.
        if (!g_Instance->OpenDB(QString())) {
            g_Instance.reset();
            return nullptr;
        }
    }
    return g_Instance.get();
}

void TTelemetryDB::FreeClassInstance()
{
    g_Instance.reset();
}

bool TTelemetryDB::Connected() const
{
    return f_objSqlite && f_objSqlite->DBHandle();
}

bool TTelemetryDB::OpenDB(const QString &p_strDBFileName)
{
    // An empty or identical name keeps the open connection; another name closes it first, and
    // CloseDB also drops the wrapper object, which is recreated below.
    if (Connected()) {
        if (p_strDBFileName.isEmpty() || p_strDBFileName == f_strFileName)
            return true;
        CloseDB();
    }
    if (!p_strDBFileName.isEmpty())
        f_strFileName = p_strDBFileName;
    if (!f_objSqlite)
        f_objSqlite = std::make_unique<TSqliteClass>();

    // This is checked before opening, since opening creates the file; the table is created below
    // only for a new file.
    const bool existed = FileExistsLong(f_strFileName);
    if (existed) {
        const uint32_t attributes = win::GetFileAttributesW(AddLongPathPrefix(f_strFileName));
        if (attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_READONLY)) {
            // The companion files exist only after a write-ahead-log run;
            // one that is missing has nothing to make writable.
            for (const QString &suffix : {QString(), QStringLiteral("-shm"), QStringLiteral("-wal")}) {
                const QString path = f_strFileName + suffix;
                if (!suffix.isEmpty() && !FileExistsLong(path))
                    continue;
                // A nonzero result is taken as failure; the main file (empty suffix) is never
                // skipped, and the companion files are handled only when present.
                if (SetFileAttributesLong(path, win::FILE_ATTRIBUTE_NORMAL) != 0) {
                    f_strSqlOpenError =
                        QStringLiteral("Cannot remove read-only attributes for \"") + f_strFileName + QLatin1Char('"');
                    return false;
                }
            }
        }
    }
    if (!f_objSqlite->OpenDB(f_strFileName, false, 1000))
        return false;
    SetDatabasePragmas();
    if (!existed)
        f_objSqlite->ExecIUD(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS Telemetry (   Id INTEGER PRIMARY KEY NOT NULL,   Path TEXT COLLATE NOCASE NOT "
            "NULL,   Value TEXT COLLATE NOCASE ,   CreatedAt TEXT DEFAULT CURRENT_TIMESTAMP ) "));
    return true;
}

void TTelemetryDB::SetDatabasePragmas()
{
    static const char *const kPragmas[] = {
        " PRAGMA encoding = \"UTF-8\"; ", " PRAGMA auto_vacuum = 0; ", " PRAGMA legacy_file_format = OFF; ",
        " PRAGMA cache_size = 4000; ",    " PRAGMA page_size = 4096; ", " PRAGMA synchronous = 2; ",
        " PRAGMA temp_store = 2; ",       " PRAGMA journal_mode=WAL; ",
    };
    for (const char *pragma : kPragmas)
        f_objSqlite->ExecOther(QString::fromLatin1(pragma));
}

void TTelemetryDB::CloseDB()
{
    if (!f_objSqlite)
        return;
    // Statements are finalized before the connection is closed, since SQLite does not close a
    // connection that still has unfinalized statements.
    if (f_hInsStmt)
        f_objSqlite->SqlFinalize(kInsertName, f_hInsStmt);
    if (f_hStmtSelect)
        f_objSqlite->SqlFinalize(kSelectName, f_hStmtSelect);
    f_objSqlite->CloseDB();
    f_objSqlite.reset();
}

void TTelemetryDB::PurgeOldMessages()
{
    try {
        if (!Connected() && !OpenDB(f_strFileName))
            return;
        // julianday compares in fractional days, so with kPurgeDays 2 a row stamped 49 hours ago
        // is deleted and one stamped 47 hours ago stays; CURRENT_TIMESTAMP and 'now' are both UTC.
        f_objSqlite->ExecIUD(
            QStringLiteral("DELETE FROM Telemetry WHERE julianday(CreatedAt) < julianday('now','-%1 day')")
                .arg(kPurgeDays));
    } catch (const std::exception &) {
        // Purging is housekeeping: rows left over go with the next attempt.
    }
}

bool TTelemetryDB::DeleteMessages(const QList<int32_t> &p_Ids)
{
    try {
        if (!Connected() && !OpenDB(QString()))
            return false;
        QStringList ids;
        ids.reserve(p_Ids.size());
        for (const int32_t id : p_Ids)
            ids.append(QString::number(id));
        // The ids are written into the SQL text, e.g. {3, 7, 9} gives "Id in (3,7,9)"; any
        // non-negative row count counts as success.
        return f_objSqlite->ExecIUD(QStringLiteral("DELETE FROM Telemetry WHERE Id in (%1)").arg(ids.join(u','))) >= 0;
    } catch (const std::exception &) {
        return false;
    }
}

bool TTelemetryDB::AddMessage(const QString &p_strPath, const QString &p_strValue)
{
    // Opening happens outside the try, so an exception from opening reaches the caller.
    if (!Connected() && !OpenDB(f_strFileName))
        return false;
    try {
        PurgeOldMessages();
        // The insert statement is prepared on the first call and reset on later ones, so each
        // event reuses it with fresh bindings at positions 1 and 2.
        if (!f_hInsStmt)
            f_hInsStmt = f_objSqlite->SqlPrepare(kInsertName, kInsertSQL);
        else
            f_objSqlite->SqlReset(f_hInsStmt);
        TSqlParamList params;
        params.push_back(std::make_unique<TSqlParamText16>(p_strPath, 1, -1, SqlDisposeStatic));
        params.push_back(std::make_unique<TSqlParamText16>(p_strValue, 2, -1, SqlDisposeStatic));
        return f_objSqlite->ExecParamIUD(f_hInsStmt, params, kInsertSQL) == 1;
    } catch (const std::exception &) {
        return false;
    }
}

void TTelemetryDB::RetrieveMessages(const TDoOnDataLines &DoOnData, const TCanAddMoreRecords &p_OnCanAddMoreRecords)
{
    try {
        // Purging comes before the callback check, so a call without a consumer still removes old
        // rows.
        PurgeOldMessages();
        if (!DoOnData)
            return;
        if (!Connected() && !OpenDB(f_strFileName))
            return;
        if (!f_hStmtSelect)
            f_hStmtSelect = f_objSqlite->SqlPrepare(kSelectName, kSelectSQL);
        else
            f_objSqlite->SqlReset(f_hStmtSelect);
        TSqlParamList params;
        params.push_back(std::make_unique<TSqlParamInt>(kPageSize, 1));

        QStringList lines;
        QList<int32_t> ids;
        for (;;) {
            lines.clear();
            ids.clear();
            ids.reserve(kPageSize);
            // The limit is bound again on each pass, after the reset that ended the previous pass.
            f_objSqlite->SetParamsToStmt(f_hStmtSelect, params, kSelectSQL);
            int32_t rc = f_objSqlite->SqlStep(f_hStmtSelect);
            // rc leaves this loop as SQLITE_DONE when the query runs out, which also happens after
            // a full page of 20 rows because of the LIMIT; it stays SQLITE_ROW when the size
            // callback refused a line.
            while (rc == SQLITE_ROW) {
                const int32_t id = SqliteApi().sqlite3_column_int(f_hStmtSelect, 0);
                QString line = SqliteColumnText16(f_hStmtSelect, 1) + QLatin1Char('/') + SqliteColumnText16(f_hStmtSelect, 2);
                // The callback sees the line before "//" is collapsed; the refused row is not
                // added and stays first in line for the next pass.
                if (p_OnCanAddMoreRecords && !p_OnCanAddMoreRecords(lines, line))
                    break;
                // A path ending in "/" joined to its value doubles the slash: "a/" and "b" give
                // "a//b", stored here as "a/b".
                lines.append(line.replace(QStringLiteral("//"), QStringLiteral("/")));
                ids.append(id);
                rc = f_objSqlite->SqlStep(f_hStmtSelect);
            }
            // Resetting ends the read before the page's rows are deleted, and makes the next pass
            // run the query from the first remaining row.
            f_objSqlite->SqlReset(f_hStmtSelect);
            bool removed = false;
            if (!lines.isEmpty() && DoOnData(lines))
                removed = DeleteMessages(ids);
            // So another pass follows only when the size callback cut a page short and that page
            // was removed; a page that reached its LIMIT ends the call.
            if (rc == SQLITE_DONE)
                break;
            // A pass that removed nothing would be followed by one that
            // reads the same rows again: the consumer refused the first
            // line, or the page, or the rows could not be deleted.
            if (!removed)
                break;
        }
    } catch (const std::exception &) {
        // Retrieval is retried by the consumer at its next signal.
    }
}

void TelemetryDBShutdown()
{
    // The instance goes first, closing its database; the path is then cleared, so a later
    // GetInstance would use an empty path.
    TTelemetryDB::FreeClassInstance();
    TTelemetryDB::SetDBPath(QString());
}
