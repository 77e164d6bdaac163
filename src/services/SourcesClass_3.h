#pragma once
// Case-insensitive text comparison shared by the source list, the SQLite
// collation and the zip engine's entry list, so that all of them agree on
// one order. Each UTF-16 code unit is upper-cased on its own (simple case
// mapping), so lengths never change: "straße" and "STRASSE" differ.

#include <QString>

bool SameTextUpper(const QString &a, const QString &b);

// Negative, zero or positive; only the sign is meaningful.
int CompareTextUpper(const QString &a, const QString &b);
