/*
 * Checks the Windows path helpers and the enum type descriptions. Each path row is split into
 * drive, folder, file name and extension, covering drive roots, drive-relative names, UNC shares,
 * relative paths and the empty string.
 */
#include "platform/PathUtils.h"
#include "platform/TypeInfo.h"

#include <gtest/gtest.h>

TEST(PathUtils, PathParts)
{
    const struct {
        // A file in a drive root keeps the root backslash in its folder, but a bare UNC share
        // splits at its last backslash into \\srv and "share". The extension comes from the last
        // dot of the file name only.
        const char *path, *drive, *dir, *name, *ext;
    } cases[] = {
        {"C:\\dir\\file.txt", "C:", "C:\\dir", "file.txt", ".txt"},
        {"C:\\file", "C:", "C:\\", "file", ""},
        {"C:file.x", "C:", "C:", "file.x", ".x"},
        {"\\\\srv\\share\\a.b\\c", "\\\\srv\\share", "\\\\srv\\share\\a.b", "c", ""},
        {"\\\\srv\\share", "\\\\srv\\share", "\\\\srv", "share", ""},
        {"rel\\x.tar.gz", "", "rel", "x.tar.gz", ".gz"},
        {"", "", "", "", ""},
    };
    for (const auto &c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(win::ExtractFileDrive(path), QString::fromUtf8(c.drive)) << c.path;
        EXPECT_EQ(win::ExtractFileDir(path), QString::fromUtf8(c.dir)) << c.path;
        EXPECT_EQ(win::ExtractFileName(path), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(win::ExtractFileExt(path), QString::fromUtf8(c.ext)) << c.path;
    }
    // An empty path gains a lone backslash.
    EXPECT_EQ(win::IncludeTrailingPathDelimiter(QString()), QStringLiteral("\\"));
    EXPECT_EQ(win::IncludeTrailingPathDelimiter(QStringLiteral("C:\\")), QStringLiteral("C:\\"));
    EXPECT_EQ(win::ExcludeTrailingPathDelimiter(QStringLiteral("C:\\a\\")), QStringLiteral("C:\\a"));
    // The dot of "a.b" is in the folder, so "c" has no extension and ".d" is appended.
    EXPECT_EQ(win::ChangeFileExt(QStringLiteral("a.b\\c"), QStringLiteral(".d")), QStringLiteral("a.b\\c.d"));
    // An empty extension removes the existing one.
    EXPECT_EQ(win::ChangeFileExt(QStringLiteral("c.txt"), QString()), QStringLiteral("c"));
}

namespace probe {
enum TProbe { prA, prB };
}
// Registers the value names in enum order, so prA is 0 and prB is 1.
QUORVEX_ENUM_TYPEINFO(probe::TProbe, "prA", "prB")

TEST(TypeInfo, Descriptions)
{
    const TTypeInfo *info = TypeInfo<probe::TProbe>();
    EXPECT_EQ(info->Kind, TTypeKind::tkEnumeration);
    // Name holds the enum's name without its namespace.
    EXPECT_EQ(info->Name, QStringLiteral("TProbe"));
    EXPECT_EQ(info->EnumName(1), QStringLiteral("prB"));
    // A value past the last name gives an empty string. EnumValue ignores case and returns -1 for
    // an unknown name.
    EXPECT_EQ(info->EnumName(2), QString());
    EXPECT_EQ(info->EnumValue(QStringLiteral("PRA")), 0);
    EXPECT_EQ(info->EnumValue(QStringLiteral("prC")), -1);
    EXPECT_EQ(TypeInfo<bool>()->Name, QStringLiteral("Boolean"));
    EXPECT_FALSE(TypeInfo<double>()->IsOrdinal());
    EXPECT_EQ(TypeKindName(TTypeKind::tkUString), QStringLiteral("tkUString"));
}
