#pragma once
// One connection to one SQLite database file: open and close, direct and
// prepared statements with typed parameters, small queries, transactions
// and savepoints, and a copy of the database through the online backup
// interface. Library failures raise TSQLException (SqliteTools.h) tagged
// with the id of the failing call site. Paths are in Windows form and are
// mapped to native paths only when handed to the library.

#include "services/SqliteParam.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteClass;

// Where the layer's diagnostic lines go besides the debug output: the
// program's log (Log.h) for every member left empty. Tests and hosts that
// want the lines elsewhere install their own.
struct TSqliteLogHooks {
    std::function<bool()> MainLogExists;
    std::function<void(const QString &p_strLine, bool p_bThreadName)> AddDebugLine;
    std::function<void(const QString &p_strLine, bool p_bThreadName)> AddDebugSqlLine;
    std::function<void(const QString &p_strLine, int p_nIdentCount)> AddTimeLine;
    std::function<void(const QString &p_strLine, int p_nIdentCount)> AddFileInfoLine;
    std::function<void(const QString &p_strLine)> AddErrorLine;
};
// Installs the hooks and returns the previous ones.
TSqliteLogHooks SetSqliteLogHooks(TSqliteLogHooks p_Hooks);

// Registers the SQL functions "zip" and "unzip" on a connection just
// opened. The archive engine lives above this library, so it installs its
// registrar at start-up; without one, both functions exist and every call
// of them fails with an SQL error saying the archive engine is missing.
using TZipSqlFunctionsRegistrar = std::function<void(TSqliteClass &p_Connection)>;
TZipSqlFunctionsRegistrar SetZipSqlFunctionsRegistrar(TZipSqlFunctionsRegistrar p_Registrar);

// The pause between busy backup steps; tests replace it to run the retry
// loop without waiting. An empty function restores the real sleep.
using TSqlitePause = std::function<void(int p_nMilliseconds)>;
TSqlitePause SetSqliteBackupPause(TSqlitePause p_Pause);

class TSqliteClass
{
public:
    TSqliteClass();
    // Closes the database; a failed close is logged as an error, never
    // raised.
    ~TSqliteClass();
    TSqliteClass(const TSqliteClass &) = delete;
    TSqliteClass &operator=(const TSqliteClass &) = delete;

    sqlite3 *DBHandle() const { return m_hDB; }
    void SetDBHandle(sqlite3 *p_hDB) { m_hDB = p_hDB; }
    const QString &DBFile() const { return m_strDBFile; }
    bool IsReadOnly() const { return m_bReadOnly; }
    bool StatisticsRunning() const { return f_bStatisticsRunning; }
    void SetStatisticsRunning(bool p_bValue) { f_bStatisticsRunning = p_bValue; }

    // Opens read-only or read-write (creating the file); a busy timeout
    // below 1 ms means 10000 ms. Null only when the library cannot be
    // loaded and no reason is known.
    sqlite3 *OpenDB(const QString &p_strFile, bool p_bReadOnly, int32_t p_nBusyTimeout);
    void CloseDB();

    // Direct statements; the result is the number of rows changed. ExecIUD
    // runs nothing on a read-only connection and answers -1.
    int64_t ExecOther(const QString &p_strSQL);
    int64_t ExecIUD(const QString &p_strSQL);

    // Prepared statements; p_strSQL only names the statement in messages.
    int64_t ExecParamIUD(sqlite3_stmt *p_hStmt, const TSqlParamList &p_lstParam, const QString &p_strSQL = QString());
    // Appends every column of every row (NULL as empty text); the statement
    // is left reset.
    void ExecParamSelect(sqlite3_stmt *p_hStmt, const TSqlParamList &p_lstParam, QStringList &p_lstResult,
                         int64_t &v_nRow, int32_t &v_nCol, const QString &p_strSQL = QString());
    void SetParamsToStmt(sqlite3_stmt *p_hStmt, const TSqlParamList &p_lstParam, const QString &p_strSQL = QString());
    sqlite3_stmt *SqlPrepare(const QString &p_strCode, const QString &p_strSQL);
    void SqlFinalize(const QString &p_strCode, sqlite3_stmt *&p_hStmt);
    int32_t SqlStep(sqlite3_stmt *p_hStmt);
    void SqlReset(sqlite3_stmt *p_hStmt);

    // Small queries. The result list holds the values row after row.
    void ExecSmallSelect(const QString &p_strSQL, QStringList &p_lstResult, int64_t &v_nRows, int32_t &v_nCols);
    static QString GetResultValue(const QStringList &p_lstResult, int32_t p_nTotalCols, int64_t p_nRow,
                                  int32_t p_nCol);
    QString ReadStringValueFromDB(const QString &p_strSQL, const QString &p_strSeparator);
    int64_t ReadInt64ValueFromDB(const QString &p_strSQL);
    int64_t GetLastID(const QString &p_strTable);
    bool PragmaIntegrityCheck(bool p_bQuick);
    bool CheckTableExists(const QString &p_strTable);
    bool CheckColumnExists(const QString &p_strTable, const QString &p_strColumn);
    bool ShrinkMemory();

    // Transactions and savepoints. p_strParams is the transaction kind
    // ("", "DEFERRED", "IMMEDIATE" or "EXCLUSIVE", optionally followed by
    // "TRANSACTION").
    void TransactionStart(const QString &p_strParams);
    void TransactionEnd();
    void TransactionRollback();
    void TransactionEndCheck();
    bool TransactionStarted() const { return m_bTransactionStarted; }
    bool CreateSavepoint(const QString &p_strName);
    bool ReleaseSavepoint(const QString &p_strName);
    bool RollbackSavepoint(const QString &p_strName);
    bool TransactionOrSavepointStart(const QString &p_strSavepointName);
    void TransactionOrSavepointEnd(bool p_bTransaction, const QString &p_strSavepointName);
    void TransactionOrSavepointRollback(bool p_bTransaction, const QString &p_strSavepointName);

    // Copies the database through the online backup interface; the copy
    // falls back to a plain file copy when the backup fails.
    void BackupDbFileTo(const QString &p_strDestPath);
    void CopyDbFileTo(const QString &p_strDestPath);

private:
    void LogDebugLine(const QString &p_strLine, bool p_bKind);
    QString ErrorMessage() const;
    void RequireOpen(const QString &p_strSQL, const QString &p_strErrorPoint) const;
    void GetTable(const QString &p_strSQL, QStringList &p_lstResult, int64_t &v_nRows, int32_t &v_nCols);
    QStringList QueryFirstColumn(const QString &p_strSQL, const QString &p_strArgument);
    int64_t ExecDirect(const QString &p_strPrefix, const QString &p_strSQL);
    void StepAndReset(sqlite3_stmt *p_hStmt, int p_nStep, const QString &p_strSQL);

    sqlite3 *m_hDB = nullptr;
    QString m_strDBFile;
    QStringList m_lstOpenDBHandles; // "name=SQL" per statement prepared and not finalized
    bool m_bTransactionStarted = false;
    int64_t m_nTransactionOpCount = 0;
    bool m_bReadOnly = false;
    bool f_bStatisticsRunning = false;
};
