/*
 * Tests win::CountIconGroups, win::ReadIcon and win::IconFileBytes on small program and icon
 * fixtures, on copies with one 32-bit value patched, on every truncation, and against 7-Zip's
 * reading of Wine's programs. ReadIcon takes a stream and a group index and fills a list of
 * TIconImage. IconFileBytes writes that list back as icon file bytes, which the tests compare with
 * the fixture files. A failed read leaves the list empty.
 */
#include "platform/IconResources.h"

#include "platform/PathMap.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <climits>

namespace {

// An empty array leaves the stream empty rather than writing zero bytes.
std::unique_ptr<TMemoryStream> StreamOf(const QByteArray &p_Bytes)
{
    auto stream = std::make_unique<TMemoryStream>();
    if (!p_Bytes.isEmpty())
        stream->WriteBuffer(p_Bytes.constData(), p_Bytes.size());
    return stream;
}

bool Read(const QByteArray &p_File, int p_nIndex, QList<win::TIconImage> &v_Images)
{
    // Each read gets a fresh stream, so a position left by an earlier read cannot matter.
    return win::ReadIcon(*StreamOf(p_File), p_nIndex, v_Images);
}

QByteArray Fixture(const char *p_szName)
{
    return testsupport::readFile(testsupport::fixture(QStringLiteral("icons/") + QLatin1String(p_szName)));
}

void Patch32(QByteArray &v_File, qsizetype p_nAt, uint32_t p_nValue)
{
    // Writes the value little-endian, lowest byte first.
    for (int i = 0; i < 4; ++i)
        v_File[p_nAt + i] = char(p_nValue >> (8 * i));
}

} // namespace

// The fixtures hold group "APP" (both images) and group 7 (the second one);
// make_icons.py beside them tells their layout.
TEST(IconResources, GroupsOfSmallProgramsByIndexAndById)
{
    const QByteArray app = Fixture("app.ico");
    const QByteArray seven = Fixture("seven.ico");
    for (const char *name : {"tiny32.exe", "tiny64.dll"}) {
        const QByteArray file = Fixture(name);
        // The 32-bit and the 64-bit program both hold the two groups.
        EXPECT_EQ(win::CountIconGroups(*StreamOf(file)), 2) << name;
        QList<win::TIconImage> images;
        ASSERT_TRUE(Read(file, 0, images)) << name;
        EXPECT_EQ(win::IconFileBytes(images), app) << name;
        ASSERT_EQ(images.size(), 2);
        // Images keep their resource ID and size; the second image of APP is 3 pixels wide.
        EXPECT_EQ(images[0].nResourceId, 1);
        EXPECT_EQ(images[1].nWidth, 3);
        // A non-negative index counts groups in order, and a negative one names a group by its ID,
        // so 1 and -7 both give group 7.
        for (int index : {1, -7}) {
            ASSERT_TRUE(Read(file, index, images)) << name << index;
            EXPECT_EQ(win::IconFileBytes(images), seven) << name << index;
        }
        // Indexes past the last group, IDs that name no group and extreme ints all fail and leave
        // the list empty.
        for (int index : {2, -1, -8, -65536, INT_MIN, INT_MAX}) {
            EXPECT_FALSE(Read(file, index, images)) << name << index;
            EXPECT_TRUE(images.isEmpty());
        }
    }
    // An icon file holds the one icon 0, read as it is written.
    QList<win::TIconImage> images;
    ASSERT_TRUE(Read(app, 0, images));
    EXPECT_EQ(win::IconFileBytes(images), app);
    EXPECT_FALSE(Read(app, 1, images));
    // An icon file counts no groups, yet it reads as index 0.
    EXPECT_EQ(win::CountIconGroups(*StreamOf(app)), 0);
    EXPECT_FALSE(Read(QByteArray(), 0, images));
}

// Offsets below are those of tiny64.dll: PE header at 0x40, optional header
// at 0x58, section table at 0x148, resource tree at 0x200.
TEST(IconResources, DamagedFilesGiveWhatTheyReallyHold)
{
    // Each case patches one 32-bit value and states what counting the groups and reading groups 0
    // and 7 must then give.
    const struct {
        const char *what;
        qsizetype at;
        uint32_t value;
        int groups;   // CountIconGroups
        int images0;  // images of group 0 ("APP")
        int images7;  // images of group 7
    } cases[] = {
        {"untouched", 0, 0x00905A4D, 2, 2, 1},
        {"no program", 0, 0x00905A58, 0, 0, 0},
        {"PE header past the end", 0x3C, 0xFFFFFFF0, 0, 0, 0},
        {"more sections than allowed", 0x44, 0xFFFF8664, 0, 0, 0},
        {"optional header past the end", 0x54, 0x2022FFFF, 0, 0, 0},
        {"unknown optional header", 0x58, 0x0000010C, 0, 0, 0},
        {"too few data directories", 0xC4, 2, 0, 0, 0},
        {"resources outside every section", 0xD8, 0x9000, 0, 0, 0},
        {"section data said to run past the file", 0x158, 0x7FFFFFFF, 2, 2, 1},
        {"root directory with 65535 entries", 0x20C, 0xFFFF0000, 0, 0, 0},
        {"group type pointing back at the root", 0x21C, 0x80000000, 2, 0, 0},
        {"directory offset far outside", 0x21C, 0xFFFFFFFF, 0, 0, 0},
        {"group data of 4 GiB", 0x2E4, 0xFFFFFFFF, 2, 0, 1},
        {"group data outside the section", 0x2E0, 0x00F00000, 2, 0, 1},
        {"image data outside the section", 0x2C0, 0x00011000, 2, 1, 1},
        {"image larger than any icon", 0x2D4, 0x00500000, 2, 1, 0},
        {"group count beyond its data", 0x3A0, 0x0001FFFF, 2, 2, 1},
        {"group of cursors", 0x39C, 0x00020000, 2, 0, 1},
    };
    const QByteArray original = Fixture("tiny64.dll");
    for (const auto &c : cases) {
        QByteArray file = original;
        Patch32(file, c.at, c.value);
        EXPECT_EQ(win::CountIconGroups(*StreamOf(file)), c.groups) << c.what;
        QList<win::TIconImage> images;
        // The return value goes unchecked, because the number of images alone shows what was read.
        Read(file, 0, images);
        EXPECT_EQ(images.size(), c.images0) << c.what;
        Read(file, -7, images);
        EXPECT_EQ(images.size(), c.images7) << c.what;
    }
    // Cut anywhere, the file gives the images that are whole, never more.
    for (qsizetype size = 0; size < original.size(); ++size) {
        QList<win::TIconImage> images;
        if (Read(original.left(size), 0, images)) {
            for (const win::TIconImage &image : std::as_const(images))
                EXPECT_TRUE(original.left(size).contains(image.Data)) << size;
        }
    }

    const QByteArray ico = Fixture("app.ico");
    // Offsets follow the icon file layout: a 6-byte header, then 16-byte entries whose size sits
    // at 8 and data offset at 12.
    const struct {
        const char *what;
        qsizetype at;
        uint32_t value;
        int images;
    } icoCases[] = {
        {"untouched", 0, 0x00010000, 2},
        {"cursor file", 0, 0x00020000, 0},
        {"65535 entries", 4, 0x01200000 | 0xFFFF, 0},
        {"first image past the end", 6 + 12, 0x7FFFFFF0, 1},
        {"first image of 4 GiB", 6 + 8, 0xFFFFFFFF, 1},
        {"second image of no bytes", 22 + 8, 0, 1},
    };
    for (const auto &c : icoCases) {
        QByteArray file = ico;
        Patch32(file, c.at, c.value);
        QList<win::TIconImage> images;
        Read(file, 0, images);
        EXPECT_EQ(images.size(), c.images) << c.what;
    }
}

// The programs Wine ships carry real icon groups; 7-Zip, which lists a
// program's resources on its own, must find the same image bytes.
TEST(IconResources, WineProgramsAgreeWithSevenZip)
{
    QStringList programs;
    // Both the 64-bit and the 32-bit Wine library layouts are searched, and the test skips when
    // none is found.
    for (const char *dir : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows",
                            "/usr/lib/i386-linux-gnu/wine/i386-windows", "/usr/lib/wine/i386-windows"}) {
        for (const char *name : {"notepad.exe", "regedit.exe", "winefile.exe"}) {
            const QString path = QLatin1String(dir) + QLatin1Char('/') + QLatin1String(name);
            if (QFileInfo::exists(path))
                programs << path;
        }
    }
    if (programs.isEmpty())
        GTEST_SKIP() << "Wine's programs are not installed";
    const QString sevenZip = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    if (sevenZip.isEmpty())
        GTEST_SKIP() << "7zz is not installed";

    for (const QString &program : std::as_const(programs)) {
        testsupport::TempDir out;
        QProcess x;
        // Extracts only the program's icon resources, keeping their folders.
        x.start(sevenZip, {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-o") + out.path(), program,
                           QStringLiteral(".rsrc/*ICON*"), QStringLiteral("-r")});
        ASSERT_TRUE(x.waitForFinished(60000));
        ASSERT_EQ(x.exitCode(), 0) << x.readAllStandardError().toStdString();
        // 7-Zip writes a DIB image as an icon file of its own (a 22-byte
        // header in front) and a PNG image as it is.
        QMap<uint16_t, QByteArray> expected;
        // Each extracted file's base name is its resource ID, which keys the map.
        for (QDirIterator it(out.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
            const QFileInfo file(it.next());
            // Only files in the ICON folder are single images.
            if (file.dir().dirName() != QLatin1String("ICON"))
                continue;
            const QByteArray bytes = testsupport::readFile(file.filePath());
            expected.insert(uint16_t(file.baseName().toUInt()),
                            file.suffix() == QLatin1String("ico") ? bytes.mid(22) : bytes);
        }
        ASSERT_FALSE(expected.isEmpty()) << program.toStdString();

        // TFileStream takes a Windows-style path, so the native path is mapped first.
        TFileStream stream(win::NativeToWindowsPath(program), fmOpenRead | fmShareDenyNone);
        const int groups = win::CountIconGroups(stream);
        ASSERT_GE(groups, 1) << program.toStdString();
        int seen = 0;
        for (int i = 0; i < groups; ++i) {
            QList<win::TIconImage> images;
            ASSERT_TRUE(win::ReadIcon(stream, i, images)) << program.toStdString() << i;
            for (const win::TIconImage &image : std::as_const(images)) {
                // Each image must match the bytes that 7-Zip extracted for the same resource ID.
                EXPECT_EQ(image.Data, expected.value(image.nResourceId)) << program.toStdString() << image.nResourceId;
                ++seen;
            }
        }
        EXPECT_GE(seen, 1);
    }
}
