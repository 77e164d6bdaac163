/*
 * Checks TFileImageList, which hands out image indexes for files and folders. The first four
 * images serve as defaults, and a new image is added only for an icon name that differs from the
 * defaults; every path with that name shares it. FakeSource answers desktop icon lookups with
 * fixed names and counts its queries. The fixture installs it, points the registry variable at an
 * empty folder and resets the shared probe before and after each test. Other tests read icons
 * straight from files, parse "file,index" default icon values, and check which drawing of a system
 * icon each list size takes. DesktopIcons runs the real source over a drive of its own.
 */
#include "ui/FileImageList.h"

#include "platform/PathMap.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QIcon solidIcon(Qt::GlobalColor p_color)
{
    // A 16x16 pixmap in one colour. Every FakeSource answer uses the same red, so only icon names
    // tell its images apart.
    QPixmap pm(16, 16);
    pm.fill(p_color);
    return QIcon(pm);
}

// A desktop with known icon names; anything on drive Z: (the probe's
// private folder) is a plain folder or a file without an icon of its own.
class FakeSource : public IShellIconSource
{
public:
    int queries = 0;
    // On success it sets an icon name and an icon and returns true; false means no icon.
    bool Query(const QString &p_strPath, bool p_bExtensionOnly, bool p_bFolder, bool p_bOpen, QString &v_strName,
               QIcon &v_icon) override
    {
        ++queries;
        // Matching is on the upper-cased path, so case never matters.
        const QString p = p_strPath.toUpper();
        if (p_bFolder) {
            // Paths under Z:, C:\DATA and the plain folder name get the ordinary folder names. A
            // drive root of at most three characters with a colon gets a drive icon, C:\SPECIAL a
            // folder icon of its own, and anything else nothing.
            if (p.startsWith(QLatin1String("Z:")) || p == QLatin1String("C:\\DATA")
                || p == QLatin1String("DUMMY FOLDER NAME"))
                v_strName = p_bOpen ? QStringLiteral("folder-open") : QStringLiteral("folder");
            else if (p.size() <= 3 && p.mid(1, 1) == QLatin1String(":"))
                v_strName = QStringLiteral("drive-harddisk");
            else if (p == QLatin1String("C:\\SPECIAL"))
                v_strName = QStringLiteral("folder-music");
            else
                return false;
        } else if (p_bExtensionOnly) {
            // Only ".TXT" and the plain file name have an icon by extension.
            if (p == QLatin1String(".TXT"))
                v_strName = QStringLiteral("text-plain");
            else if (p == QLatin1String("DUMMY FILE NAME"))
                v_strName = QStringLiteral("unknown");
            else
                return false;
        } else if (p.startsWith(QLatin1String("Z:")) || p.endsWith(QLatin1String("PLAIN.EXE"))) {
            v_strName = QStringLiteral("unknown");
        } else if (p.endsWith(QLatin1String(".EXE"))) {
            v_strName = QStringLiteral("application-x-executable");
        } else {
            return false;
        }
        v_icon = solidIcon(Qt::red);
        return true;
    }
};

class FileImageListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty registry: no file class has an icon.
        qputenv("QUORVEX_REGISTRY", QFile::encodeName(f_registry.path()));
        // The fake replaces the desktop lookup for all list code. The probe is reset so each test
        // runs its own.
        SetShellIconSource(&f_source);
        ResetFileImageListProbe();
        // These four images become the file, open file, folder and open folder defaults at indexes
        // 0 to 3.
        for (int i = 0; i < 4; ++i)
            f_list.AddIcon(solidIcon(Qt::gray));
    }
    void TearDown() override
    {
        // Undoes SetUp so later tests get the real desktop source and a fresh probe.
        SetShellIconSource(nullptr);
        ResetFileImageListProbe();
        qunsetenv("QUORVEX_REGISTRY");
    }

    testsupport::TempDir f_registry;
    FakeSource f_source;
    TFileImageList f_list;
};

} // namespace

TEST_F(FileImageListTest, StartsWithTheFourDefaults)
{
    EXPECT_EQ(f_list.FileIconIndex(), 0);
    EXPECT_EQ(f_list.FileOpenIconIndex(), 1);
    EXPECT_EQ(f_list.DirIconIndex(), 2);
    EXPECT_EQ(f_list.DirOpenIconIndex(), 3);
    // The shell-read list holds six extensions, .LNK among them, compared without case.
    EXPECT_TRUE(f_list.ShellReadFiles().contains(QStringLiteral(".LNK"), Qt::CaseInsensitive));
    EXPECT_EQ(f_list.ShellReadFiles().size(), 6);
}

TEST_F(FileImageListTest, FilesShareImagesByExtensionAndDesktopIcon)
{
    // The first lookup runs the probe, which queries the source. Counting starts after it so only
    // the lookups below are measured.
    f_list.GetFileIconByPath(QStringLiteral("C:\\warm.up")); // runs the probe
    const int before = f_source.queries;
    EXPECT_EQ(f_list.GetFileIconByPath(QStringLiteral("C:\\Data\\README")), 0);
    EXPECT_EQ(f_list.GetOpenFileIconByPath(QStringLiteral("C:\\Data\\README")), 1);
    EXPECT_EQ(f_source.queries, before) << "a path without extension asks nothing";

    // .txt gets a new image at index 4 or above, shared by every path with that extension in any
    // case. The open-file lookup returns the same image.
    const int txt = f_list.GetFileIconByPath(QStringLiteral("C:\\a.txt"));
    EXPECT_GE(txt, 4);
    EXPECT_EQ(f_list.GetFileIconByPath(QStringLiteral("C:\\other\\b.TXT")), txt);
    EXPECT_EQ(f_list.GetOpenFileIconByPath(QStringLiteral("C:\\c.txt")), txt);

    const int exe = f_list.GetFileIconByPath(QStringLiteral("C:\\one.exe"));
    EXPECT_GE(exe, 4);
    EXPECT_NE(exe, txt);
    EXPECT_EQ(f_list.GetFileIconByPath(QStringLiteral("C:\\two.EXE")), exe);
    // plain.exe gets the same "unknown" name the source gives the probe's plain files on Z:. It
    // therefore takes the file defaults 0 and 1 instead of a new image.
    EXPECT_EQ(f_list.GetFileIconByPath(QStringLiteral("C:\\plain.exe")), 0);
    EXPECT_EQ(f_list.GetOpenFileIconByPath(QStringLiteral("C:\\plain.exe")), 1);

    // Unknown to the desktop and without a file class: the default.
    EXPECT_EQ(f_list.GetFileIconByPath(QStringLiteral("C:\\f.zzz")), 0);
    // A path of 3 + 253 + 4 = 260 characters gets the file default, even though .txt has an image.
    EXPECT_EQ(f_list.GetFileIconByPath(QStringLiteral("C:\\") + QString(253, QLatin1Char('x')) + QStringLiteral(".txt")),
              0);
    // The four defaults plus one image for .txt and one for the program icon.
    EXPECT_EQ(f_list.Count(), 6);
}

TEST_F(FileImageListTest, FoldersGetImagesOnlyWhenTheirIconDiffers)
{
    // C:\Data gets the plain folder names, so it keeps the folder defaults 2 and 3. A folder the
    // source does not know also gets 2.
    EXPECT_EQ(f_list.GetDirIconByPath(QStringLiteral("C:\\Data")), 2);
    EXPECT_EQ(f_list.GetOpenDirIconByPath(QStringLiteral("C:\\Data")), 3);
    EXPECT_EQ(f_list.GetDirIconByPath(QStringLiteral("C:\\Missing")), 2);
    // Drive roots share one image by icon name, so "C:\" and "D:" get the same index; C:\Special's
    // distinct name adds a second.
    const int drive = f_list.GetDirIconByPath(QStringLiteral("C:\\"));
    EXPECT_GE(drive, 4);
    EXPECT_EQ(f_list.GetDirIconByPath(QStringLiteral("D:")), drive);
    const int special = f_list.GetDirIconByPath(QStringLiteral("C:\\Special"));
    EXPECT_GE(special, 4);
    EXPECT_NE(special, drive);
    EXPECT_EQ(f_list.Count(), 6);
}

TEST_F(FileImageListTest, UpdateForgetsAssociationsButKeepsImages)
{
    const int first = f_list.GetFileIconByPath(QStringLiteral("C:\\a.txt"));
    const int drive = f_list.GetDirIconByPath(QStringLiteral("C:\\"));
    const int count = f_list.Count();
    f_list.Update();
    EXPECT_EQ(f_list.Count(), count);
    const int again = f_list.GetFileIconByPath(QStringLiteral("C:\\a.txt"));
    EXPECT_EQ(again, count);
    EXPECT_NE(again, first);
    EXPECT_EQ(f_list.GetDirIconByPath(QStringLiteral("C:\\")), count + 1);
    EXPECT_NE(drive, count + 1);
}

TEST_F(FileImageListTest, DefaultIconsFromTheDesktop)
{
    // Retrieving defaults from the desktop appends two file images (4, 5) and two folder images
    // (6, 7) and makes them the defaults. An extensionless path then gets 4.
    EXPECT_TRUE(f_list.RetrieveDefaultFileIcons());
    EXPECT_EQ(f_list.FileIconIndex(), 4);
    EXPECT_EQ(f_list.FileOpenIconIndex(), 5);
    EXPECT_TRUE(f_list.RetrieveDefaultDirIcons());
    EXPECT_EQ(f_list.DirIconIndex(), 6);
    EXPECT_EQ(f_list.DirOpenIconIndex(), 7);
    EXPECT_EQ(f_list.GetFileIconByPath(QStringLiteral("C:\\README")), 4);
}

TEST(DefaultIconValue, Parsing)
{
    // The value splits at the comma into file and icon index. No comma or a trailing comma keeps
    // the whole value with index 0. A comma followed by a path with a backslash belongs to the
    // file name. A non-numeric tail is dropped with index 0. Quotes and environment references
    // stay in the file name unchanged.
    const QList<std::tuple<QString, QString, int>> cases = {
        {QStringLiteral("C:\\App\\app.exe,-101"), QStringLiteral("C:\\App\\app.exe"), -101},
        {QStringLiteral("C:\\App\\app.exe"), QStringLiteral("C:\\App\\app.exe"), 0},
        {QStringLiteral("C:\\A,B\\x.ico"), QStringLiteral("C:\\A,B\\x.ico"), 0},
        {QStringLiteral("C:\\x.ico,"), QStringLiteral("C:\\x.ico,"), 0},
        {QStringLiteral("C:\\x.dll,abc"), QStringLiteral("C:\\x.dll"), 0},
        {QStringLiteral("\"%SystemRoot%\\x.dll\",3"), QStringLiteral("\"%SystemRoot%\\x.dll\""), 3},
    };
    for (const auto &[value, file, index] : cases) {
        QString f;
        // Starting at 99 shows the index is written in every row, even when it is 0.
        int i = 99;
        ParseDefaultIconValue(value, f, i);
        EXPECT_EQ(f, file) << value.toStdString();
        EXPECT_EQ(i, index) << value.toStdString();
    }
}

TEST(ExtractIconFromFile, ReadsIconFilesOnly)
{
    testsupport::TempDir dir;
    win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(dir.path())}});
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::blue);
    ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("app.ico")), "ICO"));
    // The .exe holds PNG data, not an icon, and the result of saving it is not checked.
    img.save(dir.filePath(QStringLiteral("app.exe")), "PNG");
    QIcon icon;
    EXPECT_TRUE(ExtractIconFromFile(QStringLiteral("C:\\app.ico"), 0, icon, true));
    EXPECT_FALSE(icon.isNull());
    QIcon none;
    // The .ico has one image, so index 1 fails. PNG data under a program name and a missing file
    // fail too, and failing calls leave the icon null.
    EXPECT_FALSE(ExtractIconFromFile(QStringLiteral("C:\\app.ico"), 1, none, true));
    EXPECT_FALSE(ExtractIconFromFile(QStringLiteral("C:\\app.exe"), 0, none, true));
    EXPECT_FALSE(ExtractIconFromFile(QStringLiteral("C:\\missing.ico"), 0, none, false));
    EXPECT_TRUE(none.isNull());
    win::ResetDriveTable();
}

TEST(ExtractIconFromFile, ReadsIconsOfProgramsAndLibrariesByTheirContent)
{
    testsupport::TempDir dir;
    win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(dir.path())}});
    // Names say nothing: the library is read by its resources.
    QFile::copy(testsupport::fixture(QStringLiteral("icons/tiny64.dll")), dir.filePath(QStringLiteral("lib.bin")));
    QFile::copy(testsupport::fixture(QStringLiteral("icons/tiny32.exe")), dir.filePath(QStringLiteral("app.exe")));
    // A pipe would block whoever opens it for reading.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("pipe.exe"))).constData(), 0600), 0);
    // Index 0 gives a 2x2 and a 3x3 image in both fixtures, and index 1 and -7 give only the 3x3.
    // Index 2 and -1 give nothing, as do the pipe and the drive root. The return value must match
    // whether any size came back.
    const struct {
        const char16_t *file;
        int index;
        QList<QSize> sizes;
    } cases[] = {
        {u"C:\\lib.bin", 0, {QSize(2, 2), QSize(3, 3)}},
        {u"C:\\app.exe", 0, {QSize(2, 2), QSize(3, 3)}},
        {u"C:\\app.exe", 1, {QSize(3, 3)}},
        {u"C:\\app.exe", -7, {QSize(3, 3)}},
        {u"C:\\app.exe", 2, {}},
        {u"C:\\app.exe", -1, {}},
        {u"C:\\pipe.exe", 0, {}},
        {u"C:\\", 0, {}},
    };
    for (const auto &c : cases) {
        QIcon icon;
        const QString file = QString::fromUtf16(c.file);
        EXPECT_EQ(ExtractIconFromFile(file, c.index, icon, true), !c.sizes.isEmpty()) << file.toStdString() << c.index;
        EXPECT_EQ(icon.availableSizes(), c.sizes) << file.toStdString() << c.index;
    }
    // The DIB rows run bottom up: red below, blue above; the PNG is green.
    QIcon icon;
    ASSERT_TRUE(ExtractIconFromFile(QStringLiteral("C:\\app.exe"), 0, icon, false));
    const QImage dib = icon.pixmap(QSize(2, 2)).toImage();
    // In Qt's top-down coordinates (0,1) is the bottom row, so bottom-up rows must be flipped for
    // red to land there.
    EXPECT_EQ(dib.pixel(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(dib.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(icon.pixmap(QSize(3, 3)).toImage().pixel(1, 1), qRgb(0, 128, 0));
    win::ResetDriveTable();
}

TEST(SystemListIcons, LargeListsTakeTheLargeDrawing)
{
    // One desktop icon drawn differently at each size.
    QIcon drawn;
    for (const auto &[size, color] : {std::pair{16, Qt::red}, {48, Qt::green}, {256, Qt::blue}}) {
        QPixmap pm(size, size);
        pm.fill(color);
        drawn.addPixmap(pm);
    }
    // Registers the drawn icon under a name and returns its system index.
    const int sys = SystemIconIndex(QStringLiteral("test-drawn-at-three-sizes"), drawn);
    QIcon extraLarge, jumbo;
    // The extra-large slot gets only the 48 drawing and the jumbo slot only the 256 one. Index -1
    // leaves both null.
    GetSystemListIcons(sys, extraLarge, jumbo);
    EXPECT_EQ(extraLarge.availableSizes(), QList<QSize>{QSize(48, 48)});
    EXPECT_EQ(jumbo.availableSizes(), QList<QSize>{QSize(256, 256)});
    GetSystemListIcons(-1, extraLarge, jumbo);
    EXPECT_TRUE(extraLarge.isNull() && jumbo.isNull());

    const struct {
        int width;
        QColor color;
    } lists[] = {{16, Qt::red}, {32, Qt::red}, {48, Qt::green}, {256, Qt::blue}};
    // Each list width takes its own drawing: 16 and 32 show the red 16 drawing, 48 green and 256
    // blue. Only the small pixmap is passed in, so the larger drawings come from the system icon.
    for (const auto &l : lists) {
        TFileImageList list(nullptr, QSize(l.width, l.width));
        // A new list starts empty, so the first image is 0. FindSystemIndex maps the system index
        // back to it.
        const int image = list.AddSystemIcon(sys, drawn.pixmap(16, 16));
        ASSERT_EQ(image, 0) << l.width;
        const QPixmap pm = list.Icon(image).pixmap(QSize(l.width, l.width));
        EXPECT_EQ(pm.toImage().pixelColor(pm.width() / 2, pm.height() / 2), l.color) << l.width;
        EXPECT_EQ(list.FindSystemIndex(sys), image);
    }
}

// The desktop's own source, whatever icon theme the machine has, over a
// drive C: of the test's own.
class DesktopIcons : public ::testing::Test
{
protected:
    void SetUp() override
    {
        win::SetDriveTable({{QLatin1Char('C'), QFile::encodeName(f_dir.path())}});
        // A null source selects the desktop's own. Unlike the fake fixture, the registry variable
        // is left as it is.
        SetShellIconSource(nullptr);
        ResetFileImageListProbe();
        for (int i = 0; i < 4; ++i)
            f_list.AddIcon(solidIcon(Qt::gray));
    }
    void TearDown() override
    {
        win::ResetDriveTable();
        ResetFileImageListProbe();
    }

    testsupport::TempDir f_dir;
    TFileImageList f_list;
};

// Wine's programs carry icons of their own: the desktop source shows them,
// and copies of one program share one image.
TEST_F(DesktopIcons, ProgramsShowTheirOwnIcons)
{
    const QString notepad = QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe");
    const QString regedit = QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/regedit.exe");
    if (!QFileInfo::exists(notepad) || !QFileInfo::exists(regedit))
        GTEST_SKIP() << "Wine's programs are not installed";
    QFile::copy(notepad, f_dir.filePath(QStringLiteral("one.exe")));
    QFile::copy(notepad, f_dir.filePath(QStringLiteral("two.EXE")));
    QFile::copy(regedit, f_dir.filePath(QStringLiteral("regedit.exe")));
    // A shell script named .exe has no program icon, so it must not share the real program's
    // image.
    testsupport::writeFile(f_dir.filePath(QStringLiteral("script.exe")), "#!/bin/sh\n");
    TFileImageList &list = f_list;

    const int one = list.GetFileIconByPath(QStringLiteral("C:\\one.exe"));
    EXPECT_GE(one, 4);
    EXPECT_EQ(list.GetFileIconByPath(QStringLiteral("C:\\two.EXE")), one);
    const int other = list.GetFileIconByPath(QStringLiteral("C:\\regedit.exe"));
    EXPECT_GE(other, 4);
    EXPECT_NE(other, one);
    EXPECT_NE(list.GetFileIconByPath(QStringLiteral("C:\\script.exe")), one);
    // The program's image keeps at least two drawing sizes.
    EXPECT_GE(list.Icon(one).availableSizes().size(), 2);

    QIcon icon;
    // Reading the program file directly also yields a 32x32 drawing.
    EXPECT_TRUE(ExtractIconFromFile(QStringLiteral("C:\\one.exe"), 0, icon, false));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(32, 32)));
}

TEST_F(DesktopIcons, PlainItemsGetTheDefaults)
{
    QDir(f_dir.path()).mkpath(QStringLiteral("Plain"));
    TFileImageList &list = f_list;
    // An empty folder and an extensionless file get the defaults 2 and 0, .txt files share one
    // image, and the desktop defaults can be retrieved with a non-null file icon.
    EXPECT_EQ(list.GetDirIconByPath(QStringLiteral("C:\\Plain")), 2);
    EXPECT_EQ(list.GetFileIconByPath(QStringLiteral("C:\\Plain\\NoExtension")), 0);
    const int txt = list.GetFileIconByPath(QStringLiteral("C:\\a.txt"));
    EXPECT_EQ(list.GetFileIconByPath(QStringLiteral("C:\\b.txt")), txt);
    EXPECT_TRUE(list.RetrieveDefaultFileIcons());
    EXPECT_FALSE(list.Icon(list.FileIconIndex()).isNull());
    EXPECT_TRUE(list.RetrieveDefaultDirIcons());
}
