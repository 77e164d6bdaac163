#pragma once
// Small shared pieces of the backup model:
// - the path-tag table and ExpandPathTags, which replaces a tag at the start
//   of a path by a folder that the tag's finder function supplies;
// - the length-prefixed integer and text items of the legacy binary records;
// - the location kind of a path and the display names of all kinds.

#include "platform/Stream.h"

#include <QString>
#include <cstdint>
#include <functional>

// Returns a folder path.
using TDirectoryFinderFunct = std::function<QString()>;

struct TTagFunctionPair {
    QString m_strTagName;
    TDirectoryFinderFunct m_funnc;
};

// The table holds this many entries; all are empty until the host fills
// them, and an empty tag never matches.
inline constexpr int PathTagCount = 5;
// Sets entry p_nIndex (0 to PathTagCount - 1; other indexes are ignored).
void SetPathTag(int p_nIndex, const TTagFunctionPair &p_Pair);
TTagFunctionPair GetPathTag(int p_nIndex);
// Empties every entry.
void ClearPathTags();

// For each table entry whose tag starts the path (ignoring case), the
// entry's folder without a trailing "\" followed by the rest of the path,
// in its long form; a later match overwrites an earlier one. True when an
// entry matched; v_strExpanded is left alone otherwise. A finder that
// raises ends the search with what was found so far.
bool ExpandPathTags(const QString &p_strPath, QString &v_strExpanded);

// Legacy stream items, little-endian. An integer is 4 bytes; a text is an
// integer byte count followed by that many bytes in the ANSI code page
// (none for a count below 1).
//
// The integer functions take a missing stream and swallow stream errors: a
// failed write writes nothing, a failed or short read gives 0.
void WriteStreamInt(TStream *p_Stream, int32_t p_nValue);
int32_t ReadStreamInt(TStream *p_Stream);
// The text functions pass errors of the byte transfer on. A count larger
// than what is left in the stream raises EReadError before anything is
// allocated, so a damaged count cannot ask for gigabytes.
void WriteStreamString(TStream *p_Stream, const QString &p_strText);
void ReadStreamString(TStream *p_Stream, QString &v_strText);

// Location kinds.
enum : uint8_t {
    lkLocalHardDrive = 0,
    lkOptical = 1,
    lkNetwork = 2,
    lkFTP = 3,
    lkRemovable = 4,
    lkExternalHardDrive = 5,
    lkSFTP = 6,
    lkAzure = 7,
    lkAmazonS3 = 8,
    lkGoogleDrive = 9,
    lkOneDrive = 10,
    lkBox = 11,
    lkDropbox = 12,
    lkS3Compatible = 13,
    lkHiDrive = 14,
    lkHubic = 15,
    lkGoogleCloudStorage = 16,
};

// Network for a share; otherwise from the drive's cached type: removable,
// remote, optical, or a fixed drive that is external when it sits on a USB
// or IEEE 1394 bus and local otherwise.
uint8_t GetPathLocationKind(const QString &p_strPath);
// The long or short display name of a kind; empty for an unknown kind.
QString GetLocationKindName(uint8_t p_nKind, bool p_bShortName);
