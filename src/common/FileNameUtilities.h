#pragma once
// Rules for texts that name files and folders: how two folder paths relate,
// path components and the best-matching path of a list, file-safe names,
// extension stripping, joining, long forms, environment expansion, unique
// ids, and the gate of the debug output.

#include "platform/Lists.h"
#include "platform/TypeInfo.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <bitset>

enum TPathRelation { teEqual, teLess, teGreater, teNone };
QUORVEX_ENUM_TYPEINFO(TPathRelation, "teEqual", "teLess", "teGreater", "teNone")

// A set of TPathRelation values (bit i for value i).
using TPathRelations = uint8_t;

// A set of 8-bit characters.
using TCharSet = std::bitset<256>;
TCharSet MakeCharSet(const char *p_pChars);

// The characters a file name may not hold: * / : < > ? \ |
const TCharSet &InvalidFileNameChars();

// 1-based position of p_strSubText in p_strText, both lower-cased; 0 when
// absent or when the text to find is empty.
int PosText(const QString &p_strSubText, const QString &p_strText);

// Both paths get a trailing "\" (after upper-casing both with
// p_bUpperCase); equal texts are teEqual, path 1 as a prefix of path 2
// teLess, path 2 as a prefix of path 1 teGreater, anything else teNone.
TPathRelation GetPathRelation(const QString &p_strPath1, const QString &p_strPath2, bool p_bUpperCase);
bool SamePath(const QString &p_strPath1, const QString &p_strPath2, bool p_bUpperCase);

// True when no character of the text is in the set; characters above 255
// never are.
bool HasNoCharFromSet(const QString &p_strText, const TCharSet &p_Set);
bool IsValidFileName(const QString &p_strName);

// Replaces each invalid file-name character by p_chReplace, or by "%" and
// the decimal code of the character when p_chReplace is the zero
// character; a reserved device name ("CON", "NUL", "COM1", ...) as the
// whole result gets "_" appended.
QString MakeSafeFileName(const QString &p_strName, QChar p_chReplace);

// The name or path without its extension.
QString StripFileExt(const QString &p_strFileName);

// The folder with a trailing "\" and the relative path without one leading
// "\"; the folder unchanged for an empty relative path.
QString JoinPath(const QString &p_strFolder, const QString &p_strRelPath);

// The drive ("C:" or "\\server\share") as the first component, then the
// names between the "\" (empty ones dropped).
void SplitPathComponents(const QString &p_strPath, QStringList &p_List);

// Number of equal leading components of the two paths; the component counts
// of both paths come back in v_nCount1 and v_nCount2.
int CountCommonPathComponents(const QString &p_strPath1, const QString &p_strPath2, bool p_bCaseInsensitive,
                              int &v_nCount1, int &v_nCount2);

// Index of the entry sharing the most leading components with the path
// (case-insensitive, the earlier entry on ties), -1 when none shares one.
// Hands out the component count of the last entry compared, that of the
// path and the number of shared components of the best entry.
int FindBestMatchingPath(const QStringList &p_List, const QString &p_strPath, int &v_nLastEntryCount,
                         int &v_nPathCount, int &v_nBestCount);

// A short text made from a new GUID, used as a name part of temporary files.
QString GenerateUniqueId();
// The same text made from a given GUID.
QString GenerateUniqueIdFromGuid(const QUuid &p_Guid);

// The long form of the path; empty when the path has none (it does not
// exist, for instance).
QString GetLongPathNameStr(const QString &p_strPath);
// The long form of the path, trimmed; the input unchanged when it has none.
QString ToLongPathName(const QString &p_strPath);

// %NAME% references expanded, then leading and trailing blanks and control
// characters removed.
QString ExpandEnvironmentPath(const QString &p_strText);

// The debug-output switch (off at start). The debug settings read at
// start-up set it; DebugOutput passes texts on only while it is on, up to
// the first zero character.
void SetDebugOutputSwitch(bool p_bOn);
bool DebugOutputSwitch();
void DebugOutput(const QString &p_strText);
void DebugOutputStr(const QString &p_strText);

// Leading and trailing characters up to U+0020 removed.
QString TrimControl(const QString &p_strText);
