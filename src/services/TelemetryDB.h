#pragma once
// The telemetry store: user-interface events (a path naming a control and
// a value text) kept in a small SQLite database until a consumer fetches
// them in pages and confirms their delivery; events older than two days
// are purged. One process-wide instance, opened on first use at the path
// the host sets.

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

class TSqliteClass;
struct sqlite3_stmt;

// Asked for each row: may this line (path "/" value) join the page so far?
using TCanAddMoreRecords = std::function<bool(const QStringList &p_lstLines, const QString &p_strLine)>;
// Hands a page over; true when it was delivered and its rows may go.
using TDoOnDataLines = std::function<bool(const QStringList &p_lstLines)>;

class TTelemetryDB
{
public:
    explicit TTelemetryDB(const QString &p_strFileName);
    ~TTelemetryDB();
    TTelemetryDB(const TTelemetryDB &) = delete;
    TTelemetryDB &operator=(const TTelemetryDB &) = delete;

    // The database path used by the instance GetInstance creates.
    static void SetDBPath(const QString &p_strPath);
    static QString DBPath();
    // The instance with an open database, or null when the open was
    // refused. SQLite errors (no library, a file that cannot be opened)
    // pass out as TSQLException.
    static TTelemetryDB *GetInstance();
    static void FreeClassInstance();

    // Opens the database (an empty name keeps the current one); false when
    // a read-only file cannot be made writable or no handle was obtained.
    bool OpenDB(const QString &p_strDBFileName);
    void CloseDB();
    bool Connected() const;

    // Stores one event; true when exactly one row was inserted.
    bool AddMessage(const QString &p_strPath, const QString &p_strValue);
    // Hands the stored events over in pages of at most 20 lines and
    // deletes the rows of each page the consumer accepts.
    void RetrieveMessages(const TDoOnDataLines &DoOnData, const TCanAddMoreRecords &p_OnCanAddMoreRecords);

    const QString &FileName() const { return f_strFileName; }
    const QString &SqlOpenError() const { return f_strSqlOpenError; }

private:
    void PurgeOldMessages();
    void SetDatabasePragmas();
    bool DeleteMessages(const QList<int32_t> &p_Ids);

    QString f_strFileName;
    std::unique_ptr<TSqliteClass> f_objSqlite;
    QString f_strSqlOpenError;
    sqlite3_stmt *f_hInsStmt = nullptr;
    sqlite3_stmt *f_hStmtSelect = nullptr;
};

// Shutdown steps of the store: frees the instance (closing its database)
// and clears the database path.
void TelemetryDBShutdown();
