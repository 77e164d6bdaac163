/*
 * Tests shared archive helpers. CopyStreamChecked copies in chunks and builds error text when a
 * write falls short, and RaiseStreamWriteError words its message by the kind of stream. The
 * long-path folder and file checks, the sized memory stream and the replaceable message pump are
 * also covered. TRecordingStream fakes a full disk from a chosen write on, and Message turns a
 * thrown Exception into its text so messages can be compared. Expected system text comes from
 * win::SystemErrorText with surrounding space trimmed and the last character dropped.
 */
#include "archive/ZipTools.h"

#include "archive/BlockFileStream.h"
#include "archive/ZipFileUtils.h"
#include "platform/PathMap.h"
#include "platform/WinError.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Records the size of every write; from the write numbered failAt on it
// writes nothing and reports a full disk.
class TRecordingStream : public TMemoryStream
{
public:
    // Size of every Write call in order, including the calls that fail.
    std::vector<int32_t> writes;
    int failAt = 0;
    int32_t Write(const void *Buffer, int32_t Count) override
    {
        writes.push_back(Count);
        // With failAt = 2 the first write succeeds, and the second and every later one write
        // nothing. They report half the count with ERROR_DISK_FULL set as the last error.
        if (failAt > 0 && static_cast<int>(writes.size()) >= failAt) {
            win::SetLastError(win::ERROR_DISK_FULL);
            return Count / 2;
        }
        return TMemoryStream::Write(Buffer, Count);
    }
};

// Returns "<no exception>" when f does not throw, so a missing error shows up as a mismatch in
// EXPECT_EQ.
QString Message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

TEST(ZipTools, CopyStreamCheckedCopiesInChunksAndNamesAShortWrite)
{
    TMemoryStream source;
    QByteArray data(200000, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 251);
    source.WriteBuffer(data.constData(), data.size());
    // A count of 0 copies the whole source from its start.
    TRecordingStream dest;
    EXPECT_EQ(CopyStreamChecked(dest, source, QStringLiteral("entry"), 0), 200000);
    // 3 × 65536 = 196608 bytes, then the remaining 200000 - 196608 = 3392.
    EXPECT_EQ(dest.writes, (std::vector<int32_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(dest.ToByteArray(), data);

    source.SetPosition(1000);
    TRecordingStream part;
    // A nonzero count copies from the current position, here bytes 1000 to 1009, not from the
    // start.
    EXPECT_EQ(CopyStreamChecked(part, source, QString(), 10), 10);
    EXPECT_EQ(part.ToByteArray(), data.mid(1000, 10));

    TRecordingStream full;
    full.failAt = 2;
    const QString sys = win::SystemErrorText(win::ERROR_DISK_FULL).trimmed().chopped(1);
    EXPECT_EQ(Message([&] { CopyStreamChecked(full, source, QStringLiteral("a.txt"), 0); }),
              QStringLiteral("Stream write error.\r\n%1 (a.txt)").arg(sys));
    source.SetPosition(199990);
    TMemoryStream sink;
    // Only 10 bytes remain after position 199990, so asking for 20 fails while reading.
    EXPECT_THROW(CopyStreamChecked(sink, source, QString(), 20), EReadError);
}

TEST(ZipTools, WriteErrorNamesTheFileOfAnEngineStream)
{
    testsupport::TempDir dir;
    const QString name = win::NativeToWindowsPath(dir.path() + QStringLiteral("/out.zip"));
    const QString sys = win::SystemErrorText(win::ERROR_ACCESS_DENIED).trimmed().chopped(1);
    TLFNFileStream lfn(name, fmCreate, false, 0, false, nullptr, false, 0, 0);
    // A long-path file stream names its file with the "\\?\" prefix; a block stream opened by name
    // shows the plain name.
    EXPECT_EQ(Message([&] { RaiseStreamWriteError(&lfn, win::ERROR_ACCESS_DENIED, QStringLiteral("hdr")); }),
              QStringLiteral("Cannot write file \"\\\\?\\%1\"\r\n%2 (hdr)").arg(name, sys));
    TBlockFileStream block(name, fmOpenReadWrite);
    EXPECT_EQ(Message([&] { RaiseStreamWriteError(&block, win::ERROR_ACCESS_DENIED, QStringLiteral("x")); }),
              QStringLiteral("Cannot write file \"%1\"\r\n%2 (x)").arg(name, sys));
    // A stream built on a handle without a name falls back to the generic "Stream write error."
    // text.
    TBlockFileStream onHandle(-1, nullptr, false);
    EXPECT_EQ(Message([&] { RaiseStreamWriteError(&onHandle, win::ERROR_ACCESS_DENIED, QStringLiteral("x")); }),
              QStringLiteral("Stream write error.\r\n%1 (x)").arg(sys));
    // A null stream and an unknown code give "Error" plus the decimal value (0xFFFFFF = 16777215),
    // and empty parentheses for an empty context.
    EXPECT_EQ(Message([&] { RaiseStreamWriteError(nullptr, 0xFFFFFF, QString()); }),
              QStringLiteral("Stream write error.\r\nError 16777215 ()"));
}

TEST(ZipTools, LongPathFolderTestsAndCreation)
{
    testsupport::TempDir dir;
    const QString base = win::NativeToWindowsPath(dir.path());
    const QString deep = base + QStringLiteral("\\a\\b\\c\\");
    // A trailing backslash is accepted, and all three missing levels are created.
    EXPECT_TRUE(ForceDirectoriesLP(deep));
    EXPECT_TRUE(DirectoryExistsLP(base + QStringLiteral("\\a\\b\\c")));
    EXPECT_TRUE(DirectoryExistsFollowLinks(deep));
    // An empty path fails, while a bare drive name counts as done.
    EXPECT_FALSE(ForceDirectoriesLP(QString()));
    EXPECT_TRUE(ForceDirectoriesLP(QStringLiteral("Z:")));

    uint32_t err = 0;
    EXPECT_FALSE(FileExistsLP(base + QStringLiteral("\\none"), err));
    EXPECT_EQ(err, win::ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(FileExistsLP(base + QStringLiteral("\\a"), err)) << "a folder is no file";
    // The unnamed temporary creates the file and is destroyed at the end of this statement.
    TBlockFileStream(base + QStringLiteral("\\f"), fmCreate);
    EXPECT_TRUE(FileExistsLP(base + QStringLiteral("\\f"), err));
    EXPECT_EQ(err, 0u);
    // A file in the way stops the creation; the quiet form just goes on.
    EXPECT_FALSE(ForceDirectoriesLP(base + QStringLiteral("\\f\\sub")));
    ForceDirectoriesQuiet(base + QStringLiteral("\\f\\sub"));
    // Creating a folder that already exists returns false.
    EXPECT_FALSE(CreateDirLP(base + QStringLiteral("\\a")));
}

TEST(ZipTools, MemStreamAndMessagePump)
{
    TZipMemStream ms(100);
    EXPECT_EQ(ms.Size(), 100);
    EXPECT_EQ(ms.Position(), 0);

    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    // The default pump handles pending Qt events (the zero-delay timer runs) and returns false.
    EXPECT_FALSE(PumpMessages());
    EXPECT_TRUE(ran);

    SetMessagePump([] { return true; });
    EXPECT_TRUE(PumpMessages());
    // An empty function puts the default pump back, which again returns false.
    SetMessagePump({});
    EXPECT_FALSE(PumpMessages());
}

} // namespace
