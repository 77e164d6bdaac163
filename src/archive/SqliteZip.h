#pragma once
// The SQL functions "zip" and "unzip" of every database connection: "zip"
// turns a blob into a whole zip archive with one entry "1" (deflated at
// level 9), "unzip" gives back the bytes of the first entry of such an
// archive. Nothing raises out of them: every failure is SQL NULL.

#include <QString>
#include <cstdint>
#include <memory>

class TMemoryStream;
class TSqliteClass;
struct sqlite3_context;
struct sqlite3_value;

// Registers "zip" and then "unzip" on the connection (one argument, UTF-8,
// deterministic); the registration results are not checked.
void RegisterZipSqlFunctions(TSqliteClass &p_Connection);

void SqlZipFunction(sqlite3_context *p_Context, int p_nArgCount, sqlite3_value **p_Args);
void SqlUnzipFunction(sqlite3_context *p_Context, int p_nArgCount, sqlite3_value **p_Args);

// Memory stream to memory stream through the archive object; true on
// success. An empty source gives an empty target.
bool ZipBlobStream(TMemoryStream &p_Target, TMemoryStream &p_Source, const QString &p_strPassword, bool p_bUseAes,
                   int32_t p_nKeyLength);
bool UnzipBlobStream(TMemoryStream &p_Target, TMemoryStream &p_Source, const QString &p_strPassword, bool p_bUseAes,
                     int32_t p_nKeyLength);

// A new memory stream with the bytes of argument p_nIndex; none when the
// copy fails.
std::unique_ptr<TMemoryStream> ReadBlobArgument(sqlite3_value **p_Args, int p_nIndex);

// Start-up step: every connection the SQLite layer opens from now on gets
// the two functions. The shutdown step removes the registrar again.
void SqliteZipStartup();
void SqliteZipShutdown();
