/*
 * Checks the wildcard matcher against a table of pattern, text and expected result code, then
 * calls it from four threads at once. MatchPattern answers a code: 1 is a match, and the other
 * values tell the failures apart. IsMatch must be true exactly when that code is 1. Sets in angle
 * brackets take ranges, and a leading ^ or ! negates them.
 */
#include "archive/ZipWildcard.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// One row of the table: a pattern, a text, and the code MatchPattern must answer for them.
struct Case {
    const char *pattern;
    const char *text;
    int result;
};

TEST(ZipWildcard, MatchTable)
{
    // A malformed set answers 6 whatever the text. The same malformed set placed after a star
    // answers 3 instead, as the "*<>.log" and "*<0-9" rows show.
    const Case cases[] = {
        // literals, "?" and case
        {"*.txt", "README.TXT", 1},
        {"a?c", "abc", 1},
        {"a?c", "ac", 3},
        {"abc", "abcd", 2},
        {"ab", "ax", 5},
        {"ABC", "abc", 1},
        {"", "", 1},
        {"", "a", 2},
        {"a", "", 3},
        {"*", "", 1},
        {"a*", "a", 1},
        {"a*", "abc", 1},
        {"a*c", "abbbc", 1},
        {"a*c", "abbbd", 3},
        {"*x*", "ax", 1},
        {"*?", "ab", 1},
        // case folding is ASCII only
        {"\u00e9", "\u00c9", 5},
        // no escape character: a backslash is a literal like any other
        {"dir\\*.txt", "dir\\a.txt", 1},
        {"dir\\*.txt", "dir/a.txt", 5},
        // sets
        {"<a-c>x", "bx", 1},
        {"<a-c>x", "dx", 4},
        {"<^a-c>x", "bx", 4},
        {"<^a-c>x", "dx", 1},
        {"<!a-c>x", "dx", 1},
        {"<xyz>", "y", 1},
        {"<a-cx-z>", "y", 1},
        {"<-a>", "-", 1},
        {"<A-C>", "b", 1},
        // malformed sets
        {"<a-c", "bx", 6},
        {"<a-c", "dx", 6},
        {"<>", "a", 6},
        {"<^", "a", 6},
        {"<a->", "a", 6},
        {"<a-", "a", 6},
        // star sets
        {"*<0-9>.log", "123.log", 1},
        {"*<0-9>.log", "12a.log", 3},
        {"*<^0-9>.log", "abc.log", 1},
        {"*<^0-9>.log", "ab1.log", 3},
        {"*<0-9>", "123", 1},
        {"*<>.log", "1.log", 3},
        {"*<0-9", "1", 3},
        // a star's set holds until its first trial match of the rest
        {"*<0-9>.log", "1.2a.log", 1},
    };
    for (const Case &c : cases) {
        const QString pattern = QString::fromUtf8(c.pattern);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(ZipWildcard::MatchPattern(pattern, text), c.result)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
        // IsMatch is checked on every row as well, and must agree with the code: true only for 1.
        EXPECT_EQ(ZipWildcard::IsMatch(pattern, text), c.result == 1) << c.pattern;
    }
}

// Matches from several threads must not see each other's star sets.
TEST(ZipWildcard, ConcurrentMatchesKeepTheirOwnStarSets)
{
    std::vector<std::thread> threads;
    // Failures are counted in an atomic and checked once every thread has joined.
    std::atomic<int> nWrong{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([i, &nWrong] {
            for (int k = 0; k < 2000; ++k) {
                // (i + k) & 1 flips with i, so threads 0 and 2 use one set while threads 1 and 3
                // use the other at each step.
                const bool digits = ((i + k) & 1) != 0;
                const QString pattern = digits ? QStringLiteral("*<0-9>.log") : QStringLiteral("*<a-z>.log");
                if (ZipWildcard::MatchPattern(pattern, QStringLiteral("12a.log")) != 3 ||
                    ZipWildcard::MatchPattern(pattern, digits ? QStringLiteral("123.log") : QStringLiteral("abc.log")) != 1)
                    ++nWrong;
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(nWrong.load(), 0);
}

} // namespace
