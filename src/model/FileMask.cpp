/*
 * Compiles a file-name mask into tokens and matches a name against them. CompileMask turns the
 * case-folded mask into literal, any-character, any-run and set tokens, checking the set syntax as
 * it goes. MatchesMask folds the name, compiles the mask afresh on every call and walks name and
 * tokens together, keeping a single backtrack point at the last star. Nothing is cached between
 * calls, so each match pays for compiling its mask.
 */
#include "model/FileMask.h"

#include <vector>

namespace {

// One step of a compiled mask; only the fields of its own kind are used.
struct TMaskToken {
    enum TKind { mkLiteral, mkAnyChar, mkAnyRun, mkSet } Kind = mkLiteral;
    char16_t ch = 0;     // mkLiteral
    bool bNegated = false; // mkSet
    std::vector<std::pair<char16_t, char16_t>> Ranges; // mkSet

    // Tells whether one character satisfies the token. A star token is never asked, because the
    // matcher deals with stars before calling; it answers false. For a set, negation flips the
    // result: "b" is inside "[!a-c]", so the answer is false.
    bool MatchesChar(char16_t c) const
    {
        switch (Kind) {
        case mkLiteral:
            return c == ch;
        case mkAnyChar:
            return true;
        case mkSet: {
            bool in = false;
            for (const auto &r : Ranges) {
                if (c >= r.first && c <= r.second) {
                    in = true;
                    break;
                }
            }
            return in != bNegated;
        }
        case mkAnyRun:
            break;
        }
        return false;
    }
};

[[noreturn]] void RaiseInvalidMask(const QString &p_strMask, qsizetype p_nPos)
{
    // Positions are reported 1-based: a fault at index 3 reads as (4).
    throw EMaskException(QStringLiteral("'%1' is an invalid mask at (%2)").arg(p_strMask).arg(p_nPos + 1));
}

// p_strMask is the folded mask; errors name the mask as given.
std::vector<TMaskToken> CompileMask(const QString &p_strMask, const QString &p_strGiven)
{
    std::vector<TMaskToken> tokens;
    const qsizetype n = p_strMask.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p_strMask.at(i).unicode();
        TMaskToken t;
        if (c == u'*') {
            // Consecutive stars mean the same as one.
            if (!tokens.empty() && tokens.back().Kind == TMaskToken::mkAnyRun)
                continue;
            t.Kind = TMaskToken::mkAnyRun;
        } else if (c == u'?') {
            t.Kind = TMaskToken::mkAnyChar;
        } else if (c == u'[') {
            const qsizetype open = i;
            t.Kind = TMaskToken::mkSet;
            ++i;
            // A "!" right after "[" negates the set. "[!]" is then an empty negated set, which
            // matches any one character.
            if (i < n && p_strMask.at(i) == QLatin1Char('!')) {
                t.bNegated = true;
                ++i;
            }
            bool closed = false;
            while (i < n) {
                const char16_t s = p_strMask.at(i).unicode();
                if (s == u']') {
                    closed = true;
                    break;
                }
                if (s == u'-')
                    RaiseInvalidMask(p_strGiven, i); // a range needs a start
                // The two characters ahead decide whether this is a range. "a-z" takes three
                // characters, while "a-" followed by "]" or the end of the mask raises.
                if (i + 1 < n && p_strMask.at(i + 1) == QLatin1Char('-')) {
                    if (i + 2 >= n || p_strMask.at(i + 2) == QLatin1Char(']'))
                        RaiseInvalidMask(p_strGiven, i + 1); // nor can it lack an end
                    char16_t lo = s;
                    char16_t hi = p_strMask.at(i + 2).unicode();
                    // Ranges are stored low to high, so "[z-a]" matches like "[a-z]".
                    if (lo > hi)
                        std::swap(lo, hi);
                    t.Ranges.emplace_back(lo, hi);
                    i += 3;
                } else {
                    t.Ranges.emplace_back(s, s);
                    ++i;
                }
            }
            // An unclosed "[" is reported at the position of the bracket itself.
            if (!closed)
                RaiseInvalidMask(p_strGiven, open);
        } else {
            t.ch = c;
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

} // namespace

bool MatchesMask(const QString &p_strName, const QString &p_strMask)
{
    // Both sides folded alike, so that a mask matches whatever letter case
    // the user typed it in, in any script.
    const QString strName = p_strName.toCaseFolded();
    const std::vector<TMaskToken> tokens = CompileMask(p_strMask.toCaseFolded(), p_strMask);
    const qsizetype nName = strName.size();
    const size_t nTok = tokens.size();
    // Every token but a star takes exactly one character, so backtracking to
    // the last star seen is enough.
    qsizetype i = 0;
    size_t t = 0;
    size_t starTok = SIZE_MAX;
    qsizetype starName = 0;
    // Trace of "ab.txt" against "*.txt": the star records name index 0. Then "a" and "b" each fail
    // the "." token, and each failure moves the star's start one character on. Finally ".txt"
    // matches and all tokens are used.
    while (i < nName) {
        if (t < nTok && tokens[t].Kind == TMaskToken::mkAnyRun) {
            starTok = t++;
            starName = i;
        } else if (t < nTok && tokens[t].MatchesChar(strName.at(i).unicode())) {
            ++t;
            ++i;
        } else if (starTok != SIZE_MAX) {
            t = starTok + 1;
            i = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars can match nothing, so "abc" matches "abc*". Any other token left over means
    // the name ran out first.
    while (t < nTok && tokens[t].Kind == TMaskToken::mkAnyRun)
        ++t;
    return t == nTok;
}
