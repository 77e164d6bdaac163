/*
 * Tests the stream classes. TFileStream works on files in a temporary folder, reached through
 * Windows-style paths from NativeToWindowsPath, and is checked for seeking, sizing, sharing modes
 * and the messages of its open and create errors. TMemoryStream is checked for its rules on
 * seeking past the end and resizing. TTrickleStream moves at most three bytes per call, so
 * ReadBuffer and CopyFrom must loop over short transfers. THandleStream is checked on an invalid
 * handle.
 */
#include "platform/PathMap.h"
#include "platform/Stream.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

class StreamTest : public ::testing::Test
{
protected:
    testsupport::TempDir m_dir;
    // Turns a name inside the temporary folder into the Windows form that the stream constructors
    // take.
    QString WinPath(const QString &name) const
    {
        return win::NativeToWindowsPath(m_dir.path() + QLatin1Char('/') + name);
    }
};

// A stream that moves at most a few bytes per call, as pipes and sockets do.
class TTrickleStream : public TMemoryStream
{
public:
    int32_t Read(void *Buffer, int32_t Count) override
    {
        // Caps each transfer at 3 bytes. For example, reading 19 bytes takes 7 calls.
        return TMemoryStream::Read(Buffer, std::min(Count, 3));
    }
    int32_t Write(const void *Buffer, int32_t Count) override
    {
        return TMemoryStream::Write(Buffer, std::min(Count, 3));
    }
};

TEST_F(StreamTest, FileStreamCreatesWritesSeeksAndTruncates)
{
    const QString name = WinPath(QStringLiteral("a.bin"));
    {
        TFileStream fs(name, fmCreate);
        fs.WriteBuffer("0123456789", 10);
        EXPECT_EQ(fs.Size(), 10);
        // -4 from the end of 10 bytes is position 6. A read of 8 then gets the 4 bytes left, and
        // the next read gets 0.
        EXPECT_EQ(fs.Seek(-4, soEnd), 6);
        char buf[8] = {};
        EXPECT_EQ(fs.Read(buf, 8), 4);
        EXPECT_EQ(QByteArray(buf, 4), "6789");
        EXPECT_EQ(fs.Read(buf, 8), 0);
        // A seek past the end is allowed; writing there extends the file.
        EXPECT_EQ(fs.Seek(20, soBeginning), 20);
        fs.WriteBuffer("x", 1);
        EXPECT_EQ(fs.Size(), 21);
        // Shrinking to 4 from position 21 pulls the position back to the new end.
        fs.SetSize(4);
        EXPECT_EQ(fs.Position(), 4);
        EXPECT_EQ(fs.Size(), 4);
    }
    TFileStream rd(name, fmOpenRead);
    char buf[4];
    rd.ReadBuffer(buf, 4);
    EXPECT_EQ(QByteArray(buf, 4), "0123");
    // ReadBuffer throws EReadError when fewer bytes remain than it asks for.
    EXPECT_THROW(rd.ReadBuffer(buf, 1), EReadError);
}

TEST_F(StreamTest, OpenAndCreateFailuresCarryTheSystemText)
{
    const QString missing = WinPath(QStringLiteral("missing.bin"));
    try {
        TFileStream fs(missing, fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError &e) {
        // The message quotes the path and adds the system's text for the error.
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot open file \"%1\". The system cannot find the file specified").arg(missing));
    }
    const QString inMissingDir = WinPath(QStringLiteral("no/such/dir.bin"));
    try {
        TFileStream fs(inMissingDir, fmCreate);
        FAIL() << "created a file in a missing folder";
    } catch (const EFCreateError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(inMissingDir)));
    }
    // A folder is not a file.
    EXPECT_THROW(TFileStream(WinPath(QString()), fmOpenRead), EFOpenError);
}

TEST_F(StreamTest, ExclusiveSharingRefusesASecondOpener)
{
    const QString name = WinPath(QStringLiteral("locked.bin"));
    // The exclusive opener stays open for the rest of the test. A later opener that asks to deny
    // writes is refused, with ERROR_SHARING_VIOLATION.
    TFileStream first(name, fmCreate | fmShareExclusive);
    EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyWrite), EFOpenError);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SHARING_VIOLATION);
    // A compatible opener takes no lock and is let in.
    TFileStream second(name, fmOpenRead | fmShareDenyNone);
}

TEST(MemoryStream, SeekPastEndLeavesZeroGapAndSizeRules)
{
    TMemoryStream ms;
    ms.WriteBuffer("ab", 2);
    // Seeking past the end leaves Size unchanged. Writing at 5 fills the gap with zero bytes.
    EXPECT_EQ(ms.Seek(5, soBeginning), 5);
    EXPECT_EQ(ms.Size(), 2);
    ms.WriteBuffer("c", 1);
    EXPECT_EQ(ms.ToByteArray(), QByteArray("ab\0\0\0c", 6));
    // A negative seek returns -1 and leaves the position where it was.
    EXPECT_EQ(ms.Seek(-1, soBeginning), -1);
    EXPECT_EQ(ms.Position(), 6);
    ms.SetSize(1);
    EXPECT_EQ(ms.Position(), 1);
    // Growing back to 3 pads with zero bytes after the remaining "a".
    ms.SetSize(3);
    EXPECT_EQ(ms.ToByteArray(), QByteArray("a\0\0", 3));
}

TEST(MemoryStream, ExactTransfersAndCopyLoopOverShortCalls)
{
    TTrickleStream src;
    const QByteArray data("the quick brown fox");
    src.WriteBuffer(data.constData(), data.size());
    char buf[32] = {};
    src.SetPosition(0);
    // ReadBuffer collects all 19 bytes through repeated 3-byte reads.
    src.ReadBuffer(buf, data.size());
    EXPECT_EQ(QByteArray(buf, data.size()), data);

    src.SetPosition(7);
    TTrickleStream dst;
    // Count 0 copies the whole source from its start.
    EXPECT_EQ(dst.CopyFrom(src, 0), data.size());
    EXPECT_EQ(dst.ToByteArray(), data);
    src.SetPosition(4);
    TMemoryStream part;
    // From position 4, five bytes are "quick", leaving src at 9 with 10 bytes unread. Asking for
    // 100 then throws EReadError.
    EXPECT_EQ(part.CopyFrom(src, 5), 5);
    EXPECT_EQ(part.ToByteArray(), "quick");
    EXPECT_THROW(part.CopyFrom(src, 100), EReadError);
}

TEST(HandleStream, WriteToAClosedHandleFailsAsWriteError)
{
    // Write on handle -1 returns 0 and sets ERROR_INVALID_HANDLE. WriteBuffer turns that into
    // EWriteError, and SetSize fails with EOSError.
    THandleStream hs(-1);
    EXPECT_EQ(hs.Write("x", 1), 0);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_THROW(hs.WriteBuffer("x", 1), EWriteError);
    EXPECT_THROW(hs.SetSize(0), EOSError);
}

} // namespace
