#pragma once
// The engine's wildcard language for entry and file names: "?" one
// character, "*" any run, "<...>" one character from a set of characters
// and ranges ("<a-c>", negated with "<^...>" or "<!...>"), and "*<...>" a run
// of characters from a set. ASCII letters match without regard to case.

#include <QString>

namespace ZipWildcard {

// Result codes: 1 match; 2 the pattern ended before the text; 3 the text
// ended before the pattern or a star's set refused a character (or is empty
// or unclosed); 4 a set refused its character; 5 a literal or "?" did not
// match; 6 the pattern is malformed.
int MatchPattern(const QString &Pattern, const QString &Text);

// True when MatchPattern gives 1.
bool IsMatch(const QString &Pattern, const QString &Text);

} // namespace ZipWildcard
