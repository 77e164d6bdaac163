#pragma once
// File-name masks of the filters: "*" matches any run of characters (also
// none), "?" exactly one character, "[...]" one character of a set with
// ranges such as "a-z" and a leading "!" for the complement. Name and mask
// are case-folded (Unicode) before they are compared, so letters of every
// script compare without regard to case; every other character matches
// itself.

#include "platform/Exception.h"

#include <QString>

QUORVEX_DECLARE_EXCEPTION(EMaskException, Exception);

// Whether the name matches the mask. A malformed mask (an unclosed "[", a
// range without a start or an end) raises EMaskException.
bool MatchesMask(const QString &p_strName, const QString &p_strMask);
