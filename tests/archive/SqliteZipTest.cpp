/*
 * Tests the SQL functions zip and unzip and the blob archive helpers behind them. The fixture
 * loads SQLite, swaps in silent log hooks, starts the zip support and opens a database in a
 * temporary folder; TearDown undoes each step in reverse order. Query runs a one-row statement
 * with one blob or NULL parameter and gives back the result blob, or nullopt for SQL NULL.
 * Archives made here are read by python3's zipfile and by 7zz, and a python-made archive is read
 * here, so both directions are checked against other readers.
 */
#include "archive/SqliteZip.h"
#include "platform/PathMap.h"
#include "platform/Stream.h"
#include "services/SQLiteClass.h"
#include "services/SqliteTools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace {

class SqliteZipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // ASSERT in SetUp ends the test at once if the library cannot be loaded, before any hook
        // is replaced.
        ASSERT_TRUE(EnsureSqliteLoaded());
        // The SQL layer writes its statements to the log; keep them here.
        f_PreviousHooks = SetSqliteLogHooks({
            [] { return true; },
            [](const QString &, bool) {},
            [](const QString &, bool) {},
            [](const QString &, int) {},
            [](const QString &, int) {},
            [](const QString &) {},
        });
        // Zip support starts before the database opens and is shut down only after the connection
        // is closed and destroyed in TearDown.
        SqliteZipStartup();
        ASSERT_NE(f_Db->OpenDB(win::NativeToWindowsPath(f_Dir.filePath(QStringLiteral("z.db"))), false, 0), nullptr);
    }
    void TearDown() override
    {
        f_Db->CloseDB();
        // The connection is freed here, before SqliteZipShutdown, mirroring the order of SetUp.
        f_Db.reset();
        SqliteZipShutdown();
        // Restores the hooks saved in SetUp so later tests log as before.
        SetSqliteLogHooks(f_PreviousHooks);
    }

    // The blob a one-row query gives for a blob parameter (none: SQL NULL
    // parameter); nullopt when the result is SQL NULL.
    std::optional<QByteArray> Query(const char *p_szSql, const std::optional<QByteArray> &p_Param)
    {
        const TSqliteApi &api = SqliteApi();
        sqlite3_stmt *stmt = nullptr;
        EXPECT_EQ(api.sqlite3_prepare(f_Db->DBHandle(), p_szSql, -1, &stmt, nullptr), SQLITE_OK) << p_szSql;
        // A failed prepare leaves stmt null; the failure is already recorded by the EXPECT above.
        if (!stmt)
            return std::nullopt;
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the QByteArray need not outlive the
        // statement.
        if (p_Param)
            api.sqlite3_bind_blob(stmt, 1, p_Param->constData(), int(p_Param->size()), SQLITE_TRANSIENT);
        else
            api.sqlite3_bind_null(stmt, 1);
        EXPECT_EQ(api.sqlite3_step(stmt), SQLITE_ROW);
        std::optional<QByteArray> out;
        // The column type, not the blob pointer, tells NULL apart, because an empty blob can also
        // give a null pointer.
        if (api.sqlite3_column_type(stmt, 0) != SQLITE_NULL)
            out = QByteArray(static_cast<const char *>(api.sqlite3_column_blob(stmt, 0)),
                             api.sqlite3_column_bytes(stmt, 0));
        api.sqlite3_finalize(stmt);
        return out;
    }

    testsupport::TempDir f_Dir;
    // Held by pointer: the connection's destructor may raise.
    std::unique_ptr<TSqliteClass> f_Db = std::make_unique<TSqliteClass>();
    TSqliteLogHooks f_PreviousHooks;
};

QByteArray Pattern(int size)
{
    QByteArray out(size, Qt::Uninitialized);
    uint32_t x = 7;
    for (int i = 0; i < size; ++i) {
        // A linear congruential step; from x = 7 the first x is 3429651764, whose top byte 204
        // masked to six bits gives 12, so every byte lies in 0..63.
        x = x * 1103515245u + 12345u;
        out[i] = char((x >> 24) & 0x3F); // compressible, but not trivially
    }
    return out;
}

TEST_F(SqliteZipTest, ZipGivesAOneEntryArchiveThatUnzipAndAPeerRead)
{
    // One zero byte, a short text and 300000 patterned bytes.
    const QByteArray cases[] = {QByteArray(1, '\0'), QByteArray("hello"), Pattern(300000)};
    for (const QByteArray &data : cases) {
        const std::optional<QByteArray> zipped = Query("SELECT zip(?)", data);
        ASSERT_TRUE(zipped.has_value()) << data.size();
        EXPECT_EQ(Query("SELECT unzip(?)", *zipped), data) << data.size();

        const QString path = f_Dir.filePath(QStringLiteral("blob.zip"));
        testsupport::writeFile(path, *zipped);
        QProcess py;
        // The script requires exactly one entry named "1", deflated, with flag bit 0 clear, which
        // is the zip mark for encryption, then writes that entry's bytes to stdout.
        py.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                 "i=z.infolist()\nassert [e.filename for e in i]==['1'], i\n"
                                 "assert i[0].compress_type==zipfile.ZIP_DEFLATED\n"
                                 "assert i[0].flag_bits & 1 == 0\n"
                                 "sys.stdout.buffer.write(z.read('1'))"),
                  path});
        ASSERT_TRUE(py.waitForFinished(60000));
        EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
        EXPECT_EQ(py.readAllStandardOutput(), data);
    }
    // Level 9 on compressible data.
    EXPECT_LT(Query("SELECT zip(?)", Pattern(300000))->size(), 300000 * 8 / 10);
}

TEST_F(SqliteZipTest, PeerArchiveUnzipsToItsFirstEntry)
{
    const QString path = f_Dir.filePath(QStringLiteral("peer.zip"));
    QProcess py;
    py.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                             "z.writestr('first','alpha'*100)\nz.writestr('second','beta')\nz.close()"),
              path});
    ASSERT_TRUE(py.waitForFinished(60000));
    // Only the first entry comes back; "second" is ignored.
    EXPECT_EQ(Query("SELECT unzip(?)", testsupport::readFile(path)), QByteArray("alpha").repeated(100));
}

TEST_F(SqliteZipTest, EmptyNullAndForeignBlobsGiveNull)
{
    // Empty and NULL input to both functions, an archive signature followed by junk, and data with
    // no signature at all.
    const struct {
        const char *sql;
        std::optional<QByteArray> param;
    } cases[] = {
        {"SELECT zip(?)", QByteArray()},
        {"SELECT zip(?)", std::nullopt},
        {"SELECT unzip(?)", QByteArray()},
        {"SELECT unzip(?)", std::nullopt},
        {"SELECT unzip(?)", QByteArrayLiteral("PK\x03\x04 this is no archive")},
        {"SELECT unzip(?)", Pattern(1000)},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(Query(c.sql, c.param).has_value()) << c.sql << ' ' << (c.param ? c.param->size() : -1);
}

TEST_F(SqliteZipTest, UnzipStopsAtTheBlobLimit)
{
    // A few kilobytes that inflate to 3 MiB, on a connection whose blobs
    // may hold 1 MiB: NULL, not the library's too-big error after all of it
    // was inflated into memory. Up to the limit itself the bytes come back.
    const TSqliteApi &api = SqliteApi();
    const int nLimit = 1 << 20;
    // Caps the length of any string or blob on this connection at 1 MiB.
    api.sqlite3_limit(f_Db->DBHandle(), SQLITE_LIMIT_LENGTH, nLimit);
    // 3 MiB must give NULL; exactly 1 MiB must come back, so the limit itself is allowed.
    for (const auto &[nSize, bBack] : {std::pair{3 * nLimit, false}, std::pair{nLimit, true}}) {
        const QByteArray data(nSize, 'z');
        TMemoryStream source, zipped;
        source.WriteBuffer(data.constData(), data.size());
        ASSERT_TRUE(ZipBlobStream(zipped, source, QString(), false, 0));
        // Keeps the input small, so a NULL result can only come from the inflated size.
        ASSERT_LT(zipped.Size(), 16 * 1024);
        const std::optional<QByteArray> out = Query("SELECT unzip(?)", zipped.ToByteArray());
        EXPECT_EQ(out.has_value(), bBack) << nSize;
        if (bBack && out) {
            EXPECT_EQ(*out, data);
        }
    }
}

TEST_F(SqliteZipTest, ArgumentCountIsOne)
{
    const TSqliteApi &api = SqliteApi();
    sqlite3_stmt *stmt = nullptr;
    // zip is registered for one argument, so a two-argument call fails at prepare.
    EXPECT_NE(api.sqlite3_prepare(f_Db->DBHandle(), "SELECT zip(x'01', x'02')", -1, &stmt, nullptr), SQLITE_OK);
    api.sqlite3_finalize(stmt);

    // Reached with another count, the implementation answers NULL.
    api.sqlite3_create_function(f_Db->DBHandle(), "anyzip", -1, SQLITE_UTF8, nullptr, SqlZipFunction, nullptr,
                                nullptr);
    EXPECT_FALSE(Query("SELECT anyzip(?, x'02')", QByteArray("a")).has_value());
    EXPECT_TRUE(Query("SELECT anyzip(?)", QByteArray("a")).has_value());
}

TEST(SqliteZipBlob, PasswordAndAesApplyToTheBlobArchive)
{
    const QByteArray data = Pattern(20000);
    TMemoryStream source, zipped, back, wrong;
    source.WriteBuffer(data.constData(), data.size());
    // The listing at the end expects AES-256 for the last argument 3.
    ASSERT_TRUE(ZipBlobStream(zipped, source, QStringLiteral("s3cret"), true, 3));
    EXPECT_TRUE(UnzipBlobStream(back, zipped, QStringLiteral("s3cret"), true, 3));
    EXPECT_EQ(back.ToByteArray(), data);
    // A wrong password gives nothing at all, not a blob of the right size.
    EXPECT_FALSE(UnzipBlobStream(wrong, zipped, QStringLiteral("other"), true, 3));
    // The target stream must stay empty after a wrong password.
    EXPECT_EQ(wrong.Size(), 0);
    // A password the ANSI code page cannot hold is refused, not keyed as "?".
    TMemoryStream refused;
    // A password of non-Latin characters, refused both when zipping and when unzipping.
    EXPECT_FALSE(ZipBlobStream(refused, source, QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C"), true, 3));
    EXPECT_FALSE(UnzipBlobStream(back, zipped, QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C"), true, 3));

    testsupport::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("aes.zip"));
    testsupport::writeFile(path, zipped.ToByteArray());
    QProcess peer;
    // Extracts to stdout with the same password, checking that the archive is readable by 7zz.
    peer.start(QStringLiteral("7zz"), {QStringLiteral("x"), QStringLiteral("-so"), QStringLiteral("-ps3cret"), path});
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(peer.readAllStandardOutput(), data);
    // The technical listing names the encryption method of each entry.
    peer.start(QStringLiteral("7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), path});
    ASSERT_TRUE(peer.waitForFinished(60000));
    EXPECT_TRUE(peer.readAllStandardOutput().contains("AES-256")) << "256-bit keys for key length 3";
}

} // namespace
