#pragma once
// The process environment as the Windows code base sees it: variable names
// compare case-insensitively, and %NAME% references expand.

#include <QString>

namespace win {

// Value of a variable: an exact name match first, else the first name that
// matches case-insensitively. v_bFound tells a missing variable from an
// empty one.
QString GetEnvironmentVariable(const QString &p_strName, bool *v_bFound = nullptr);

// Replaces each %NAME% whose variable exists by its value. A reference to a
// missing variable stays as it is, and its closing "%" may open the next
// reference; an unmatched "%" stays too.
QString ExpandEnvironmentStrings(const QString &p_strText);

} // namespace win
