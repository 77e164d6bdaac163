/*
 * Checks the conversions between source types and their names, which types count as containers,
 * and the empty state of a new TArchFileInfo.
 */
#include "plugin/CommonTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(CommonTypesTest, SourceTypeNamesRoundTripAndUnknownNamesReadAsFile)
{
    const struct {
        TSourceType type;
        const char *name;
        bool container;
    } kinds[] = {
        {srcFolder, "folder", false},
        {srcFile, "file", false},
        {srcRegistry, "registry", false},
        {srcVirtualFile, "virtual file", true},
        {srcVirtualFolder, "virtual folder", true},
        {srcVirtualRootFolder, "virtual root folder", true},
    };
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(SourceTypeToStr(k.type), QString::fromLatin1(k.name));
        EXPECT_EQ(StrToSourceType(QString::fromLatin1(k.name)), k.type);
        // Reading ignores case, so the upper-case name maps to the same type.
        EXPECT_EQ(StrToSourceType(QString::fromLatin1(k.name).toUpper()), k.type);
        EXPECT_EQ(IsContainerSourceType(k.type), k.container);
    }
    // Any name that does not match a type exactly reads as srcFile, including names off only by a
    // blank, a plural or a missing word.
    for (const char *other : {"", "Folders", " folder", "virtual  folder", "virtual"})
        EXPECT_EQ(StrToSourceType(QString::fromLatin1(other)), srcFile) << other;
}

TEST(CommonTypesTest, ArchFileInfoStartsEmpty)
{
    // A default-constructed info starts with zero ids, size and ratio, and an empty path.
    const TArchFileInfo info;
    EXPECT_EQ(info.FileID(), 0);
    EXPECT_EQ(info.FileVerID(), 0);
    EXPECT_EQ(info.Size(), 0);
    EXPECT_EQ(info.CompRatio(), 0);
    EXPECT_TRUE(info.Path().isEmpty());
}

} // namespace
