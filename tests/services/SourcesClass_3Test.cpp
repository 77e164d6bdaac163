/*
 * Checks two case-insensitive string helpers against tables of cases, running each case in both
 * argument orders. SameTextUpper must match strings that differ only in letter case, including
 * non-ASCII letters, and must never match strings of different lengths. CompareTextUpper must
 * order strings by their upper-cased UTF-16 code units, and its sign must flip when the arguments
 * are swapped.
 */
#include "services/SourcesClass_3.h"

#include <gtest/gtest.h>

namespace {

// Maps any comparison result to -1, 0 or 1 so the tests don't depend on how large
// CompareTextUpper's result is; for example, -7 becomes -1.
int Sign(int v) { return (v > 0) - (v < 0); }

TEST(SameTextUpper, EqualityIgnoresCaseButKeepsLength)
{
    struct Case { const char16_t *a; const char16_t *b; bool same; };
    const Case cases[] = {
        {u"", u"", true},
        {u"", u"a", false},
        {u"\u00C4", u"\u00E4", true},           // Ä / ä
        {u"stra\u00DFe", u"STRASSE", false},    // no length-changing folding
        {u"Readme.TXT", u"readme.txt", true},
        {u"\u0431", u"\u0411", true},           // Cyrillic б / Б
        {u"ab", u"abc", false},
    };
    for (const Case &c : cases) {
        const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
        EXPECT_EQ(SameTextUpper(a, b), c.same) << a.toStdString() << " / " << b.toStdString();
        // Running the swapped order too shows that the equality is symmetric.
        EXPECT_EQ(SameTextUpper(b, a), c.same);
    }
}

TEST(CompareTextUpper, OrdersByUpperCaseCodeUnits)
{
    struct Case { const char16_t *a; const char16_t *b; int sign; };
    const Case cases[] = {
        {u"abc", u"ABD", -1},
        {u"ab", u"AB", 0},
        {u"b", u"aa", 1},
        {u"_", u"a", 1},        // 'A' (0x41) sorts before '_' (0x5F)
        {u"a", u"ab", -1},      // proper prefix is smaller
        {u"", u"", 0},
        {u"\uFFFF", u"a", 1},   // unsigned comparison of code units
        {u"\u00E9", u"\u00C9", 0},
    };
    for (const Case &c : cases) {
        const QString a = QString::fromUtf16(c.a), b = QString::fromUtf16(c.b);
        EXPECT_EQ(Sign(CompareTextUpper(a, b)), c.sign) << a.toStdString() << " / " << b.toStdString();
        // Swapping the arguments must negate the sign, so each row also checks antisymmetry; an
        // equal pair gives 0 both ways.
        EXPECT_EQ(Sign(CompareTextUpper(b, a)), -c.sign);
    }
}

} // namespace
