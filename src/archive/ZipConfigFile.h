#pragma once
// The zip configuration file kept beside a multi-part archive: a copy of the
// archive's central directory followed by its end records, so the archive
// can be listed from the first disk alone. Offsets and disk numbers are the
// archive's own; only the zip64 locator, when there is one, points into this
// file.

#include <QString>

class TEndCentral;
class TSortedZip;

// The archive name with its extension replaced by ".zfc".
QString ZipConfigFileName(const QString &p_strZipName);

// Writes the central header of every entry of p_Entries in list order, then
// the end record with the archive comment. Any failure raises
// EConfigFileSaveError; the file is closed in every case.
void SaveZipConfiguration(const QString &p_strFileName, const TSortedZip &p_Entries, const TEndCentral &p_EndRecord);
