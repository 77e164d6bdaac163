/*
 * Maps a log type to its file-name suffix through a table indexed by the enumeration value.
 */
#include "services/LogTypes.h"

#include <iterator>

QString GetLogTypeSuffix(int p_nLogType)
{
    static const char *const c_Suffixes[] = {
        "",           "",          "",        ".backup",    ".test",
        ".restore",   ".cleanup",  "",        ".tagbackup", ".statistics",
        ".tagcleanup", ".tagtest", ".tagrestore", "",       "",
    };
    // Adding a log type breaks the build until this table gets its entry.
    static_assert(std::size(c_Suffixes) == ltShutdownMonitor + 1);
    if (p_nLogType < 0 || p_nLogType > ltShutdownMonitor)
        return QString();
    return QString::fromLatin1(c_Suffixes[p_nLogType]);
}
