/*
 * Text rules for file and folder names, plus one process-wide switch for debug output. Path
 * comparison can upper-case both paths and gives each a trailing delimiter, so prefix tests match
 * whole components only. SplitPathComponents, CountCommonPathComponents and FindBestMatchingPath
 * build on each other to rank a list of paths by shared leading components. File-safe names are
 * checked against one shared set of invalid characters and a list of reserved device names. The
 * only shared state is the atomic debug switch, which DebugOutput reads on every call.
 */
#include "common/FileNameUtilities.h"

#include "common/IntList.h"
#include "common/SystemInfo.h"
#include "platform/DebugOutput.h"
#include "platform/Environment.h"
#include "platform/LongPathName.h"
#include "platform/PathUtils.h"

#include <atomic>
#include <cstring>

namespace {

// Relaxed ordering is enough because the flag guards no other data; a change may show up in other
// threads a little later.
std::atomic<bool> g_bDebugOutput{false};

const char *const c_ReservedNames[] = {
    "CON", "PRN", "AUX", "CLOCK$", "NUL", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3",
};

// Compares the whole name, case-insensitively, so "con" matches but "CON.txt" does not.
bool IsReservedName(const QString &p_strName)
{
    for (const char *name : c_ReservedNames)
        if (p_strName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// The cast to uint8_t keeps characters above 127 in 128..255; a signed char would give a negative
// bit index.
TCharSet MakeCharSet(const char *p_pChars)
{
    TCharSet set;
    for (const char *p = p_pChars; *p; ++p)
        set.set(static_cast<uint8_t>(*p));
    return set;
}

const TCharSet &InvalidFileNameChars()
{
    // Built once on first use; C++ makes this initialization safe when several threads call it at
    // once.
    static const TCharSet s_Set = MakeCharSet("*/:<>?\\|");
    return s_Set;
}

int PosText(const QString &p_strSubText, const QString &p_strText)
{
    if (p_strSubText.isEmpty())
        return 0;
    // indexOf gives -1 when the text is absent, which the +1 turns into 0; "b" in "ABc" gives
    // index 1, so the result is 2.
    return static_cast<int>(p_strText.toLower().indexOf(p_strSubText.toLower())) + 1;
}

TPathRelation GetPathRelation(const QString &p_strPath1, const QString &p_strPath2, bool p_bUpperCase)
{
    QString path1 = p_bUpperCase ? p_strPath1.toUpper() : p_strPath1;
    QString path2 = p_bUpperCase ? p_strPath2.toUpper() : p_strPath2;
    // The trailing delimiter stops "C:\ab" from counting as inside "C:\a", because "C:\a\" is not
    // a prefix of "C:\ab\".
    path1 = win::IncludeTrailingPathDelimiter(path1);
    path2 = win::IncludeTrailingPathDelimiter(path2);
    if (path1 == path2)
        return teEqual;
    // Path 1 is the shorter one, so it is the parent: "C:\A" against "C:\A\B" gives teLess.
    if (path2.startsWith(path1))
        return teLess;
    if (path1.startsWith(path2))
        return teGreater;
    return teNone;
}

bool SamePath(const QString &p_strPath1, const QString &p_strPath2, bool p_bUpperCase)
{
    return GetPathRelation(p_strPath1, p_strPath2, p_bUpperCase) == teEqual;
}

bool HasNoCharFromSet(const QString &p_strText, const TCharSet &p_Set)
{
    for (const QChar ch : p_strText)
        if (ch.unicode() < 256 && p_Set.test(ch.unicode()))
            return false;
    return true;
}

bool IsValidFileName(const QString &p_strName)
{
    return HasNoCharFromSet(p_strName, InvalidFileNameChars());
}

QString MakeSafeFileName(const QString &p_strName, QChar p_chReplace)
{
    const TCharSet &invalid = InvalidFileNameChars();
    QString result;
    result.reserve(p_strName.size());
    for (const QChar ch : p_strName) {
        // With a zero replacement character, '?' (code 63) becomes "%63", so "a?b" turns into
        // "a%63b".
        if (ch.unicode() >= 256 || !invalid.test(ch.unicode()))
            result += ch;
        else if (!p_chReplace.isNull())
            result += p_chReplace;
        else
            result += QLatin1Char('%') + QString::number(ch.unicode() & 0xFF);
    }
    // Checked after the replacement, so the reserved-name test sees the name as it will actually
    // be used.
    if (IsReservedName(result))
        result += QLatin1Char('_');
    return result;
}

QString StripFileExt(const QString &p_strFileName)
{
    const QString ext = win::ExtractFileExt(p_strFileName);
    // Drops as many trailing characters as the extension has, so a name without an extension comes
    // back unchanged.
    return p_strFileName.left(p_strFileName.size() - ext.size());
}

QString JoinPath(const QString &p_strFolder, const QString &p_strRelPath)
{
    if (p_strRelPath.isEmpty())
        return p_strFolder;
    // Only one leading delimiter is dropped: "C:\dir" joined with "\x" gives "C:\dir\x".
    const QString rel = p_strRelPath.startsWith(win::PathDelim) ? p_strRelPath.mid(1) : p_strRelPath;
    return win::IncludeTrailingPathDelimiter(p_strFolder) + rel;
}

void SplitPathComponents(const QString &p_strPath, QStringList &p_List)
{
    p_List.clear();
    // The drive is cut off first so that "C:" or a share root stays one component instead of being
    // split at its "\".
    const QString drive = win::ExtractFileDrive(p_strPath);
    QStringList rest;
    SplitStringToList(p_strPath.mid(drive.size()), QStringLiteral("\\"), rest, false);
    if (!drive.isEmpty())
        p_List.append(drive);
    p_List.append(rest);
}

int CountCommonPathComponents(const QString &p_strPath1, const QString &p_strPath2, bool p_bCaseInsensitive,
                              int &v_nCount1, int &v_nCount2)
{
    QStringList parts1;
    QStringList parts2;
    SplitPathComponents(p_strPath1, parts1);
    SplitPathComponents(p_strPath2, parts2);
    v_nCount1 = static_cast<int>(parts1.size());
    v_nCount2 = static_cast<int>(parts2.size());
    const int common = std::min(v_nCount1, v_nCount2);
    int count = 0;
    // SamePath adds "\" to both components, so this amounts to plain text equality, made
    // case-insensitive when p_bCaseInsensitive is set.
    while (count < common && SamePath(parts1.at(count), parts2.at(count), p_bCaseInsensitive))
        ++count;
    return count;
}

int FindBestMatchingPath(const QStringList &p_List, const QString &p_strPath, int &v_nLastEntryCount,
                         int &v_nPathCount, int &v_nBestCount)
{
    v_nLastEntryCount = 0;
    v_nPathCount = 0;
    v_nBestCount = 0;
    int bestIndex = -1;
    for (qsizetype i = 0; i < p_List.size(); ++i) {
        // Both counts are overwritten on every pass, so after the loop they hold the path's count
        // and the last entry's count, not the best entry's.
        const int count = CountCommonPathComponents(p_strPath, p_List.at(i), true, v_nPathCount, v_nLastEntryCount);
        // The strict comparison keeps the earlier entry on ties and never picks an entry that
        // shares no component, so an empty list gives -1.
        if (count > v_nBestCount) {
            v_nBestCount = count;
            bestIndex = static_cast<int>(i);
        }
    }
    return bestIndex;
}

QString GenerateUniqueIdFromGuid(const QUuid &p_Guid)
{
    // data1 fills the low 32 bits and the 16-bit data2 the next 16, so this value never turns
    // negative.
    const int64_t first = static_cast<int64_t>((static_cast<uint64_t>(p_Guid.data2) << 32) | p_Guid.data1);
    uint64_t last = 0;
    // Starting at index 7 makes data4[7] the most significant byte of the 64-bit value.
    for (int i = 7; i >= 0; --i)
        last = (last << 8) | p_Guid.data4[i];
    // IntToBaseN gives "0" for a negative value, as a GUID whose last byte
    // has its top bit set makes it.
    return IntToBaseN(32, first) + QString::number(p_Guid.data3) + IntToBaseN(32, static_cast<int64_t>(last));
}

QString GenerateUniqueId()
{
    return GenerateUniqueIdFromGuid(QUuid::createUuid());
}

QString GetLongPathNameStr(const QString &p_strPath)
{
    QString longPath;
    if (!win::GetLongPathName(p_strPath, longPath))
        return QString();
    return longPath;
}

QString ToLongPathName(const QString &p_strPath)
{
    QString longPath;
    // At a version code of 4 or below, and whenever the lookup fails, the input comes back as
    // given and untrimmed.
    if (GetWindowsVersionCode() <= 4 || !win::GetLongPathName(p_strPath, longPath))
        return p_strPath;
    return TrimControl(longPath);
}

QString ExpandEnvironmentPath(const QString &p_strText)
{
    // The result is trimmed after expansion, so blanks brought in by a variable's value are
    // removed as well.
    return TrimControl(win::ExpandEnvironmentStrings(p_strText));
}

void SetDebugOutputSwitch(bool p_bOn)
{
    g_bDebugOutput.store(p_bOn, std::memory_order_relaxed);
}

bool DebugOutputSwitch()
{
    return g_bDebugOutput.load(std::memory_order_relaxed);
}

void DebugOutput(const QString &p_strText)
{
    if (!g_bDebugOutput.load(std::memory_order_relaxed))
        return;
    // The debugger output takes a zero-terminated text: it ends at the
    // first zero character.
    const qsizetype end = p_strText.indexOf(QChar(0));
    win::OutputDebugString(end < 0 ? p_strText : p_strText.left(end));
}

void DebugOutputStr(const QString &p_strText)
{
    DebugOutput(p_strText);
}

QString TrimControl(const QString &p_strText)
{
    qsizetype start = 0;
    qsizetype end = p_strText.size();
    // Every character up to U+0020 counts as trimmable; "\t ab \n" gives "ab", and an all-blank
    // text gives an empty string.
    while (start < end && p_strText.at(start).unicode() <= 0x20)
        ++start;
    // The end > start condition stops the two scans from crossing once the start scan has used up
    // the whole text.
    while (end > start && p_strText.at(end - 1).unicode() <= 0x20)
        --end;
    return p_strText.mid(start, end - start);
}
