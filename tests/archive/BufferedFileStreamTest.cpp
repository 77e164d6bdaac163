#include "archive/BufferedFileStream.h"

#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <unistd.h>

namespace {

enum class Op { Open, Read, Write };

// Passes every call to the system, except that calls of one kind numbered
// failFrom .. failFrom + failCount - 1 (counted from Arm) fail with a code;
// pauses are recorded instead of taken.
class TFaultyCalls : public TBufferedFileCalls
{
public:
    Op failOp = Op::Read;
    int failFrom = 0;
    int failCount = 0;
    uint32_t code = 0;
    int calls[3] = {0, 0, 0};
    int opens = 0;
    int failOpens = 0;
    std::vector<uint32_t> sleeps;
    // When set, every call of any transfer kind fails with this chance.
    double randomFailRate = 0;
    std::mt19937 rng{7};

    void Arm(Op op, int from, int count, uint32_t c)
    {
        failOp = op;
        failFrom = from;
        failCount = count;
        code = c;
        calls[0] = calls[1] = calls[2] = 0;
        sleeps.clear();
        opens = 0;
        failOpens = 0;
    }

    bool Fails(Op op, uint32_t &Error)
    {
        const int n = ++calls[static_cast<int>(op)];
        if (randomFailRate > 0 && op != Op::Open &&
            std::uniform_real_distribution<double>(0, 1)(rng) < randomFailRate) {
            Error = win::ERROR_NETNAME_DELETED;
            return true;
        }
        if (op == failOp && n >= failFrom && n < failFrom + failCount) {
            Error = code;
            return true;
        }
        return false;
    }
    int Open(const QString &FileName, bool Create, bool ReadOnlyFallback, uint32_t &Error) override
    {
        ++opens;
        if (failOpens > 0) {
            --failOpens;
            Error = win::ERROR_BAD_NETPATH;
            return -1;
        }
        if (Fails(Op::Open, Error))
            return -1;
        return TBufferedFileCalls::Open(FileName, Create, ReadOnlyFallback, Error);
    }
    int32_t Read(int Handle, void *Buffer, int32_t Count, uint32_t &Error) override
    {
        if (Fails(Op::Read, Error)) {
            // A failed transfer may have moved the handle already.
            ::lseek(Handle, 3, SEEK_CUR);
            return -1;
        }
        return TBufferedFileCalls::Read(Handle, Buffer, Count, Error);
    }
    int32_t Write(int Handle, const void *Buffer, int32_t Count, uint32_t &Error) override
    {
        if (Fails(Op::Write, Error)) {
            // Half the bytes reach the file before the failure.
            TBufferedFileCalls::Write(Handle, Buffer, Count / 2, Error);
            Error = code ? code : win::ERROR_NETNAME_DELETED;
            return -1;
        }
        return TBufferedFileCalls::Write(Handle, Buffer, Count, Error);
    }
    void Sleep(uint32_t Milliseconds) override { sleeps.push_back(Milliseconds); }
};

class BufferedFileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_calls = std::make_shared<TFaultyCalls>();
        SetBufferedFileCalls(m_calls);
    }
    void TearDown() override { SetBufferedFileCalls(nullptr); }

    QString Native(const char *name) const { return m_dir.path() + QLatin1Char('/') + QLatin1String(name); }
    QString Win(const char *name) const { return win::NativeToWindowsPath(Native(name)); }

    static QByteArray Pattern(int n)
    {
        QByteArray b(n, '\0');
        for (int i = 0; i < n; ++i)
            b[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
        return b;
    }

    // Memory-backed when the system has a usable such folder: the stream
    // writes through to the medium, which a disk makes slow for many small
    // flushes.
    static QString FastFolder()
    {
        const QString shm = testsupport::SharedMemoryFolder();
        return shm.isEmpty() ? QDir::tempPath() : shm;
    }
    testsupport::TempDir m_dir{FastFolder() + QStringLiteral("/quorvex-test-XXXXXX")};
    std::shared_ptr<TFaultyCalls> m_calls;
};

TEST_F(BufferedFileStreamTest, InjectedFailuresAreRetriedOnlyForNetworkErrors)
{
    struct Case {
        const char *name;
        Op op;
        int failures;
        uint32_t code;
        bool expectError;
        int attempts; // transfers of the failing kind, in all
    };
    const Case cases[] = {
        {"retryable read, fails every time", Op::Read, 99, win::ERROR_BAD_NETPATH, true, 3},
        {"retryable read, recovers", Op::Read, 2, win::ERROR_NETNAME_DELETED, false, 3},
        {"access denied read", Op::Read, 1, win::ERROR_ACCESS_DENIED, true, 1},
        {"retryable write, recovers", Op::Write, 2, win::ERROR_NETWORK_UNREACHABLE, false, 3},
        {"retryable write, fails every time", Op::Write, 99, 1262, true, 3},
        {"access denied write", Op::Write, 1, win::ERROR_ACCESS_DENIED, true, 1},
        {"not a network error", Op::Read, 1, 1235, true, 1},
    };
    const QByteArray data = Pattern(10000);
    testsupport::writeFile(Native("src.bin"), data);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_calls->Arm(Op::Read, 0, 0, 0);
        QFile::remove(Native("dst.bin"));
        int attempts = 0, opens = 0;
        std::vector<uint32_t> sleeps;
        const auto observe = [&] {
            attempts = m_calls->calls[int(c.op)];
            opens = m_calls->opens;
            sleeps = m_calls->sleeps;
        };
        if (c.op == Op::Read) {
            TBufferedFileStream s(Win("src.bin"), fmOpenRead, 4096);
            s.f_nRetryCnt = 3;
            s.f_nRetrySleep = 250;
            s.SetPosition(6000);
            m_calls->Arm(Op::Read, 1, c.failures, c.code);
            QByteArray got(100, '\0');
            try {
                s.ReadBuffer(got.data(), 100);
                EXPECT_FALSE(c.expectError);
                EXPECT_EQ(got, data.mid(6000, 100));
            } catch (const EReadError &e) {
                EXPECT_TRUE(c.expectError);
                EXPECT_EQ(e.Message(), "Stream read error");
            }
            observe();
            // The refilled buffer starts where the failed one would have.
            m_calls->Arm(Op::Read, 0, 0, 0);
            s.SetPosition(6100);
            s.ReadBuffer(got.data(), 100);
            EXPECT_EQ(got, data.mid(6100, 100));
        } else {
            {
                TBufferedFileStream s(Win("dst.bin"), fmCreate, 4096);
                s.f_nRetryCnt = 3;
                s.f_nRetrySleep = 250;
                s.WriteBuffer(data.constData(), 3000);
                m_calls->Arm(Op::Write, 1, c.failures, c.code);
                try {
                    s.FlushBuffer();
                    EXPECT_FALSE(c.expectError);
                } catch (const EWriteError &e) {
                    EXPECT_TRUE(c.expectError);
                    EXPECT_EQ(e.Message(), "Stream write error");
                }
                observe();
                // A failed write-back leaves the buffer modified: the next
                // flush writes it.
                m_calls->Arm(Op::Write, 0, 0, 0);
                s.FlushBuffer();
            }
            EXPECT_EQ(testsupport::readFile(Native("dst.bin")), data.left(3000));
        }
        EXPECT_EQ(attempts, c.attempts);
        // Each failed attempt closes, pauses once and reopens the file.
        const int failed = std::min(c.failures, c.attempts);
        EXPECT_EQ(sleeps, std::vector<uint32_t>(size_t(failed), 250u));
        EXPECT_EQ(opens, failed);
    }
}

TEST_F(BufferedFileStreamTest, OpenFailuresAndRetriedOpens)
{
    // At creation the retry count is still 0: one attempt, no pause.
    m_calls->Arm(Op::Open, 1, 99, win::ERROR_BAD_NETPATH);
    try {
        TBufferedFileStream s(Win("x.bin"), fmCreate, 64);
        FAIL() << "created";
    } catch (const EFOpenError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot create file \"%1\". The network path was not found").arg(Win("x.bin")));
    }
    EXPECT_EQ(m_calls->opens, 1);
    EXPECT_TRUE(m_calls->sleeps.empty());

    m_calls->Arm(Op::Open, 99, 0, 0);
    EXPECT_THROW(TBufferedFileStream(Win("missing.bin"), fmOpenRead, 64), EFOpenError);

    // The reopening after a failed read is itself retried: with a count of
    // 3 it makes four attempts, pausing after the first two only.
    testsupport::writeFile(Native("a.bin"), Pattern(300));
    TBufferedFileStream s(Win("a.bin"), fmOpenReadWrite, 64);
    s.f_nRetryCnt = 3;
    s.f_nRetrySleep = 10;
    s.SetPosition(200);
    m_calls->Arm(Op::Read, 1, 1, win::ERROR_BAD_NETPATH);
    m_calls->failOpens = 3;
    uint8_t b[4];
    s.ReadBuffer(b, 4);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(b), 4), Pattern(300).mid(200, 4));
    EXPECT_EQ(m_calls->opens, 4);
    EXPECT_EQ(m_calls->sleeps, (std::vector<uint32_t>{10, 10, 10}));
}

TEST_F(BufferedFileStreamTest, BufferedBytesAreSeenBeforeTheyReachTheFile)
{
    TBufferedFileStream s(Win("n.bin"), fmCreate, 4096);
    s.WriteBuffer("0123456789", 10);
    EXPECT_EQ(s.Seek(5, soBeginning), 5);
    char buf[5];
    s.ReadBuffer(buf, 5);
    EXPECT_EQ(QByteArray(buf, 5), "56789");
    EXPECT_EQ(QFile(Native("n.bin")).size(), 0);
    // At the end a read gives nothing and keeps the position.
    EXPECT_EQ(s.Read(buf, 5), 0);
    EXPECT_EQ(s.Position(), 10);
    // Cutting inside the buffered range writes the buffer back first.
    s.SetSize(4);
    EXPECT_EQ(s.Position(), 4);
    EXPECT_EQ(testsupport::readFile(Native("n.bin")), "0123");
    EXPECT_EQ(s.Seek(-1, soBeginning), -1);
    EXPECT_EQ(s.Position(), 4);
}

TEST_F(BufferedFileStreamTest, GapsPastTheEndReadAsZeros)
{
    {
        TBufferedFileStream s(Win("g.bin"), fmCreate, 4096);
        const QByteArray a(100, 'a');
        s.WriteBuffer(a.constData(), a.size());
        s.SetSize(10);
        // The buffer still holds the cut bytes; they must not come back.
        s.SetPosition(50);
        s.WriteBuffer("b", 1);
        s.SetPosition(0);
        QByteArray got(51, 'x');
        s.ReadBuffer(got.data(), 51);
        EXPECT_EQ(got, QByteArray(10, 'a') + QByteArray(40, '\0') + "b");
    }
    EXPECT_EQ(testsupport::readFile(Native("g.bin")), QByteArray(10, 'a') + QByteArray(40, '\0') + "b");
}

TEST_F(BufferedFileStreamTest, DestructorKeepsAWriteBackFailureInsteadOfThrowing)
{
    TBufferedFileStream::LastDestroyError();
    {
        auto s = std::make_unique<TBufferedFileStream>(Win("d.bin"), fmCreate, 4096);
        s->WriteBuffer("abc", 3);
        m_calls->Arm(Op::Write, 1, 99, win::ERROR_ACCESS_DENIED);
        EXPECT_NO_THROW(s.reset());
    }
    EXPECT_EQ(TBufferedFileStream::LastDestroyError(), "Stream write error");
    EXPECT_EQ(TBufferedFileStream::LastDestroyError(), QString());
}

TEST_F(BufferedFileStreamTest, DestructorNeverTriesAFailedWriteBackAgain)
{
    // The failure was raised where the data were to be called good; a
    // destructor that wrote them after all could make a file whose run
    // failed look whole, or fill the disk again on the way out.
    struct Row {
        const char *name;
        bool failFirst; // an explicit flush fails before the stream goes
        int writesInDestructor;
    } rows[] = {
        {"flush failed before", true, 0},
        {"nothing failed: the destructor still writes back", false, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        m_calls->Arm(Op::Write, 0, 0, 0);
        QFile::remove(Native("n.bin"));
        auto s = std::make_unique<TBufferedFileStream>(Win("n.bin"), fmCreate, 4096);
        s->WriteBuffer("abcdef", 6);
        if (row.failFirst) {
            m_calls->Arm(Op::Write, 1, 1, win::ERROR_DISK_FULL);
            EXPECT_THROW(s->FlushBuffer(), EWriteError);
        }
        const int before = m_calls->calls[int(Op::Write)];
        s.reset();
        EXPECT_EQ(m_calls->calls[int(Op::Write)] - before, row.writesInDestructor);
        EXPECT_EQ(testsupport::readFile(Native("n.bin")).size(), row.failFirst ? 3 : 6);
    }
    TBufferedFileStream::LastDestroyError();
}

TEST_F(BufferedFileStreamTest, ReadOnlyFileOpensForReading)
{
    testsupport::writeFile(Native("ro.bin"), "data");
    QFile::setPermissions(Native("ro.bin"), QFile::ReadOwner);
    TBufferedFileStream s(Win("ro.bin"), fmOpenRead | fmShareDenyWrite, 64);
    char buf[4];
    s.ReadBuffer(buf, 4);
    EXPECT_EQ(QByteArray(buf, 4), "data");
}

// Random reads, writes, seeks and size changes, with transfers around the
// buffer size and occasional retried network failures, must leave the same
// bytes as a memory stream given the same operations.
TEST_F(BufferedFileStreamTest, RandomOperationsMatchAMemoryModel)
{
    std::mt19937 rng(2024);
    for (int round = 0; round < 4; ++round) {
        m_calls->Arm(Op::Read, 0, 0, 0);
        m_calls->randomFailRate = round >= 2 ? 0.1 : 0;
        const int32_t bufSize = round % 2 ? 64 : 1000;
        TMemoryStream model;
        {
            TBufferedFileStream s(Win("r.bin"), fmCreate, bufSize);
            s.f_nRetryCnt = 1000;
            for (int i = 0; i < 2000; ++i) {
                const int op = static_cast<int>(rng() % 10);
                const int32_t n = static_cast<int32_t>(rng() % (bufSize * 2 + 2));
                if (op < 3) {
                    const QByteArray d = Pattern(n + i).mid(i, n);
                    ASSERT_EQ(s.Write(d.constData(), n), model.Write(d.constData(), n));
                } else if (op < 6) {
                    QByteArray a(n, 'x'), b(n, 'y');
                    const int32_t ra = s.Read(a.data(), n);
                    ASSERT_EQ(ra, model.Read(b.data(), n)) << i;
                    ASSERT_EQ(a.left(ra), b.left(ra)) << i;
                } else if (op < 9) {
                    const TSeekOrigin o = static_cast<TSeekOrigin>(rng() % 3);
                    const int64_t off = static_cast<int64_t>(rng() % 6000) - 3000;
                    ASSERT_EQ(s.Seek(off, o), model.Seek(off, o)) << i;
                } else if (rng() % 4 == 0) {
                    const int64_t size = rng() % 5000;
                    s.SetSize(size);
                    model.SetSize(size);
                    model.SetPosition(size);
                } else {
                    ASSERT_EQ(s.Size(), model.Size()) << i;
                }
                ASSERT_EQ(s.Position(), model.Position()) << i;
            }
        }
        m_calls->randomFailRate = 0;
        ASSERT_EQ(testsupport::readFile(Native("r.bin")), model.ToByteArray()) << "round " << round;
    }
}

} // namespace

// The buffer a closed stream leaves is taken by the next stream of the same
// size, as it was: nothing of the earlier file may show through, neither in
// reads past the end of a shorter file nor in a gap written past its end.
TEST_F(BufferedFileStreamTest, AReusedBufferShowsNothingOfTheFileBefore)
{
    {
        TBufferedFileStream s(Win("big.bin"), fmCreate, 4096);
        const QByteArray a(4096, 'a');
        s.WriteBuffer(a.constData(), a.size());
        s.SetPosition(0);
        QByteArray back(4096, 'x');
        s.ReadBuffer(back.data(), back.size());
    }
    testsupport::writeFile(Native("short.bin"), "xyz");
    {
        TBufferedFileStream s(Win("short.bin"), fmOpenReadWrite, 4096);
        QByteArray got(100, '-');
        EXPECT_EQ(s.Read(got.data(), 100), 3);
        EXPECT_EQ(got.left(4), "xyz-");
        s.SetPosition(20);
        s.WriteBuffer("z", 1);
        s.SetPosition(0);
        QByteArray all(21, '-');
        s.ReadBuffer(all.data(), all.size());
        EXPECT_EQ(all, "xyz" + QByteArray(17, '\0') + "z");
    }
    EXPECT_EQ(testsupport::readFile(Native("short.bin")), "xyz" + QByteArray(17, '\0') + "z");
}
