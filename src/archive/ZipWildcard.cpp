/*
 * Matches names against the wildcard language by walking lowercased copies of the pattern and the
 * text. DoMatch handles literals, "?" and one-character sets itself. It hands a star to StarStep,
 * which tries the rest of the pattern at later text positions. For "*<...>" the star's set is
 * first parsed into the global StarSet, which is why every match runs under one mutex.
 */
#include "archive/ZipWildcard.h"

#include <QMutex>
#include <QMutexLocker>
#include <bitset>

namespace ZipWildcard {

namespace {

enum : int {
    mrMatch = 1,
    mrPatternEnded = 2,
    mrTextEnded = 3,
    mrSetRefused = 4,
    mrLiteral = 5,
    mrMalformed = 6,
};

// The star's set is one shared place for all steps of a match: every match,
// trial matches inside a star step included, starts by clearing it. So a
// star's restriction lasts until its first trial match of the rest of the
// pattern. Matches are serialised on the mutex so that the shared place
// belongs to one match at a time.
struct StarSet {
    bool bActive = false;
    bool bNegated = false;
    std::bitset<256> members;
    void Clear()
    {
        bActive = false;
        bNegated = false;
        members.reset();
    }
};

QMutex g_MatchLock;
StarSet g_Star;

// Only A to Z are folded, so other letters keep their case and compare exactly.
QString LowerAscii(const QString &s)
{
    QString r = s;
    for (QChar &c : r)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return r;
}

int DoMatch(const QString &P, qsizetype p, const QString &T, qsizetype t);

int StarStep(const QString &P, qsizetype p, const QString &T, qsizetype t)
{
    // Runs of "?" and "*" are collapsed, each "?" taking one text character; e.g. "*?*x" at text
    // "ab" leaves p on "x" and t on "b".
    while (p < P.size() && t < T.size() && (P[p] == QLatin1Char('?') || P[p] == QLatin1Char('*'))) {
        if (P[p] == QLatin1Char('?'))
            ++t;
        ++p;
    }
    // Text used up while the star still has pattern after it is no match here; a lone trailing
    // star on empty text is accepted earlier, in DoMatch.
    if (t >= T.size())
        return mrTextEnded;
    if (p >= P.size())
        return mrMatch;
    // A trial is made only where the text character equals the next pattern character, or at every
    // position when that character opens a set.
    for (; t < T.size(); ++t) {
        if (P[p] == T[t] || P[p] == QLatin1Char('<')) {
            if (DoMatch(P, p, T, t) == mrMatch)
                return mrMatch;
        }
        // While the star's set is in force, a character outside it (inside it, for a negated set)
        // ends the star's run with no match.
        if (g_Star.bActive) {
            const char16_t c = T[t].unicode();
            const bool bInside = c < 256 && g_Star.members.test(c);
            if (bInside == g_Star.bNegated)
                return mrTextEnded;
        }
    }
    return mrTextEnded;
}

// Parses the members of a star's set from p (just after "<") into the
// shared place; p ends after ">". False when the set is empty, unclosed or
// has a range without its end.
bool ParseStarSet(const QString &P, qsizetype &p)
{
    if (p < P.size() && (P[p] == QLatin1Char('^') || P[p] == QLatin1Char('!'))) {
        g_Star.bNegated = true;
        ++p;
    }
    if (p >= P.size() || P[p] == QLatin1Char('>'))
        return false;
    while (p < P.size() && P[p] != QLatin1Char('>')) {
        const char16_t lo = P[p].unicode();
        char16_t hi = lo;
        ++p;
        if (p < P.size() && P[p] == QLatin1Char('-')) {
            ++p;
            if (p >= P.size() || P[p] == QLatin1Char('>'))
                return false;
            hi = P[p].unicode();
            ++p;
        }
        // Only codes below 256 enter the bitset, so a range is cut at 255, and a reversed range
        // such as "z-a" adds nothing.
        for (char16_t c = lo; c <= hi && c < 256; ++c)
            g_Star.members.set(c);
    }
    if (p >= P.size())
        return false;
    ++p;
    g_Star.bActive = true;
    return true;
}

int DoMatch(const QString &P, qsizetype p, const QString &T, qsizetype t)
{
    g_Star.Clear();
    for (;;) {
        if (p >= P.size())
            return t >= T.size() ? mrMatch : mrPatternEnded;
        // With the text used up, only a star as the very last pattern character still matches:
        // "ab*" matches "ab", "ab?" does not.
        if (t >= T.size())
            return (P[p] == QLatin1Char('*') && p == P.size() - 1) ? mrMatch : mrTextEnded;
        const QChar c = P[p];
        if (c == QLatin1Char('<')) {
            ++p;
            bool bNegated = false;
            if (p < P.size() && (P[p] == QLatin1Char('^') || P[p] == QLatin1Char('!'))) {
                bNegated = true;
                ++p;
                if (p >= P.size())
                    return mrMalformed;
            }
            if (p < P.size() && P[p] == QLatin1Char('>'))
                return mrMalformed;
            bool bAccepted = false;
            // Members are tried in order until one accepts T[t]; the rest is then skipped to ">"
            // without being parsed.
            while (!bAccepted) {
                if (p >= P.size())
                    return mrMalformed;
                if (P[p] == QLatin1Char('>'))
                    break;
                const QChar lo = P[p++];
                if (p < P.size() && P[p] == QLatin1Char('-')) {
                    ++p;
                    if (p >= P.size() || P[p] == QLatin1Char('>'))
                        return mrMalformed;
                    const QChar hi = P[p++];
                    // Ranges compare the lowercased UTF-16 units, so "<A-C>" acts as "<a-c>" and
                    // accepts "b".
                    bAccepted = T[t] >= lo && T[t] <= hi;
                } else {
                    bAccepted = T[t] == lo;
                }
            }
            while (p < P.size() && P[p] != QLatin1Char('>'))
                ++p;
            if (p >= P.size())
                return mrMalformed;
            // E.g. "<^a-c>" against "d" passes because accepted (false) differs from negated
            // (true), while against "b" it gives mrSetRefused.
            if (bAccepted == bNegated)
                return mrSetRefused;
            ++p;
            ++t;
        } else if (c == QLatin1Char('*')) {
            // Without a set, StarStep gets the star's own position and its collapse loop skips it;
            // with a set, rest starts after "*<" and the parse moves it past ">".
            qsizetype rest = p;
            if (p + 1 < P.size() && P[p + 1] == QLatin1Char('<')) {
                rest = p + 2;
                g_Star.Clear();
                // An empty or unclosed star set ends the match as text-ended, not as malformed.
                if (!ParseStarSet(P, rest))
                    return mrTextEnded;
            }
            return StarStep(P, rest, T, t);
        } else {
            if (c != QLatin1Char('?') && c != T[t])
                return mrLiteral;
            ++p;
            ++t;
        }
    }
}

} // namespace

int MatchPattern(const QString &Pattern, const QString &Text)
{
    // Both sides are lowercased so ASCII letters match regardless of case, including inside sets
    // and ranges.
    const QString P = LowerAscii(Pattern);
    const QString T = LowerAscii(Text);
    // A lone "*" matches any text, the empty one included, without taking the lock.
    if (P == QLatin1String("*"))
        return mrMatch;
    QMutexLocker lock(&g_MatchLock);
    return DoMatch(P, 0, T, 0);
}

bool IsMatch(const QString &Pattern, const QString &Text)
{
    return MatchPattern(Pattern, Text) == mrMatch;
}

} // namespace ZipWildcard
