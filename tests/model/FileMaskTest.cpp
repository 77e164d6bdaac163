#include "model/FileMask.h"

#include <gtest/gtest.h>

namespace {

TEST(FileMask, MatchesNamesByTheMaskRules)
{
    struct Case {
        const char *name;
        const char *mask;
        bool expected;
    };
    const Case cases[] = {
        {"REPORT.TMP", "*.tmp", true},      // ASCII letters ignore case
        {"REPORT.TMP1", "*.tmp", false},
        {"", "*", true},                    // a star also matches nothing
        {"", "", true},
        {"A", "", false},
        {"ABC", "a?c", true},
        {"AC", "a?c", false},               // "?" takes exactly one character
        {"X.BAK", "*.[bt]ak", true},
        {"X.CAK", "*.[bt]ak", false},
        {"FILE7", "file[0-9]", true},
        {"FILE7", "file[!0-9]", false},
        {"FILEX", "file[!0-9]", true},
        {"ÄRGER.TXT", "ä*", true},          // every script's letters fold
        {"ÄRGER.TXT", "Ä*", true},
        {"daten.BÄK", "*.bäk", true},
        {"ΣΟΦΊΑ.txt", "σοφία.*", true},
        {"Ärger.txt", "[ä]*", true},          // also inside a set
        {"ÖL.TXT", "ä*", false},
        {"A*B", "a[*]b", true},             // a star inside a set is literal
        {"AXXBXXC", "a*b*c", true},
        {"AXXBXX", "a*b*c", false},
        {"C:\\DATA\\TEMP\\", "*\\temp\\*", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.expected)
            << c.name << " ~ " << c.mask;
}

TEST(FileMask, MalformedMasksRaise)
{
    for (const char *mask : {"[abc", "*.[", "[-z]", "[a-]", "x[!"})
        EXPECT_THROW(MatchesMask(QStringLiteral("abc"), QString::fromLatin1(mask)), EMaskException) << mask;
}

TEST(FileMask, LongNameWithManyStarsFinishesQuickly)
{
    // Backtracking only to the last star keeps this linear per star.
    const QString name(20000, QLatin1Char('A'));
    EXPECT_FALSE(MatchesMask(name, QStringLiteral("*a*a*a*a*a*a*b")));
}

} // namespace
