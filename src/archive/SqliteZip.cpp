#include "archive/SqliteZip.h"

#include "archive/ArchivingTools.h"
#include "platform/Stream.h"
#include "services/SQLiteClass.h"
#include "services/SqliteTools.h"

#include <algorithm>
#include <climits>

namespace {

// The archive engine's stream buffer for these calls.
constexpr int32_t BlobStreamBuffer = 1048576;

using TBlobOperation = bool (*)(TMemoryStream &, TMemoryStream &, const QString &, bool, int32_t);

// A result stream that refuses to grow past what the library could take
// back: a small archive may inflate to far more than any blob may hold,
// and it is stopped there instead of being inflated whole into memory.
class TBlobResultStream : public TMemoryStream
{
public:
    explicit TBlobResultStream(int64_t p_nLimit) : f_nLimit(p_nLimit) {}

    using TMemoryStream::Write;
    int32_t Write(const void *p_Buffer, int32_t p_nCount) override
    {
        if (p_nCount > 0 && Position() + p_nCount > f_nLimit)
            RaiseTooBig();
        return TMemoryStream::Write(p_Buffer, p_nCount);
    }
    void SetSize(int64_t p_nNewSize) override
    {
        if (p_nNewSize > f_nLimit)
            RaiseTooBig();
        TMemoryStream::SetSize(p_nNewSize);
    }

private:
    [[noreturn]] static void RaiseTooBig() { throw EStreamError(QStringLiteral("The result is larger than a blob")); }

    int64_t f_nLimit;
};

// Runs one conversion of the single argument; every failure gives NULL.
void RunBlobFunction(sqlite3_context *p_Context, int p_nArgCount, sqlite3_value **p_Args, TBlobOperation p_Operation)
{
    const TSqliteApi &api = SqliteApi();
    // Nothing may leave a function that the library calls.
    try {
        if (p_nArgCount == 1) {
            std::unique_ptr<TMemoryStream> source = ReadBlobArgument(p_Args, 0);
            // The connection's blob limit, never above the int length the
            // library takes.
            const int nLimit =
                api.sqlite3_limit(api.sqlite3_context_db_handle(p_Context), SQLITE_LIMIT_LENGTH, -1);
            TBlobResultStream target(std::clamp(nLimit, 0, INT_MAX));
            if (source && p_Operation(target, *source, QString(), false, 0)) {
                api.sqlite3_result_blob(p_Context, target.Memory(), int(target.Size()), SQLITE_TRANSIENT);
                return;
            }
        }
    } catch (...) { // NOLINT(bugprone-empty-catch): answered with NULL below
    }
    api.sqlite3_result_null(p_Context);
}

template<class F>
bool RunOnArchive(TMemoryStream &p_Source, F &&p_Run)
{
    if (p_Source.Size() == 0)
        return true;
    try {
        TArchive archive;
        archive.SetZipStreamBuffer(BlobStreamBuffer);
        p_Run(archive);
        return true;
    } catch (...) { // every failure of a conversion is the SQL NULL result
        return false;
    }
}

void SetUp(TArchive &v_Archive, const QString &p_strPassword, bool p_bUseAes, int32_t p_nKeyLength)
{
    v_Archive.SetPassword(p_strPassword);
    v_Archive.SetUseAes(p_bUseAes);
    v_Archive.SetKeyLength(p_nKeyLength);
    v_Archive.SetTotalFileNo(1);
}

} // namespace

std::unique_ptr<TMemoryStream> ReadBlobArgument(sqlite3_value **p_Args, int p_nIndex)
{
    const TSqliteApi &api = SqliteApi();
    try {
        auto stream = std::make_unique<TMemoryStream>();
        const void *data = api.sqlite3_value_blob(p_Args[p_nIndex]);
        const int size = api.sqlite3_value_bytes(p_Args[p_nIndex]);
        if (data && size > 0)
            stream->WriteBuffer(data, size);
        stream->SetPosition(0);
        return stream;
    } catch (...) { // out of memory: the caller answers NULL
        return nullptr;
    }
}

bool ZipBlobStream(TMemoryStream &p_Target, TMemoryStream &p_Source, const QString &p_strPassword, bool p_bUseAes,
                   int32_t p_nKeyLength)
{
    return RunOnArchive(p_Source, [&](TArchive &archive) {
        SetUp(archive, p_strPassword, p_bUseAes, p_nKeyLength);
        archive.SetPackLevel(9);
        archive.ZipStreamToStream(p_Source, p_Target);
    });
}

bool UnzipBlobStream(TMemoryStream &p_Target, TMemoryStream &p_Source, const QString &p_strPassword, bool p_bUseAes,
                     int32_t p_nKeyLength)
{
    return RunOnArchive(p_Source, [&](TArchive &archive) {
        SetUp(archive, p_strPassword, p_bUseAes, p_nKeyLength);
        archive.UnzipStreamToStream(p_Source, p_Target);
    });
}

void SqlZipFunction(sqlite3_context *p_Context, int p_nArgCount, sqlite3_value **p_Args)
{
    RunBlobFunction(p_Context, p_nArgCount, p_Args, ZipBlobStream);
}

void SqlUnzipFunction(sqlite3_context *p_Context, int p_nArgCount, sqlite3_value **p_Args)
{
    RunBlobFunction(p_Context, p_nArgCount, p_Args, UnzipBlobStream);
}

void RegisterZipSqlFunctions(TSqliteClass &p_Connection)
{
    const TSqliteApi &api = SqliteApi();
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    api.sqlite3_create_function(p_Connection.DBHandle(), "zip", 1, flags, nullptr, SqlZipFunction, nullptr, nullptr);
    api.sqlite3_create_function(p_Connection.DBHandle(), "unzip", 1, flags, nullptr, SqlUnzipFunction, nullptr,
                                nullptr);
}

void SqliteZipStartup() { SetZipSqlFunctionsRegistrar(RegisterZipSqlFunctions); }

void SqliteZipShutdown() { SetZipSqlFunctionsRegistrar({}); }
