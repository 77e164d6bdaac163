#pragma once
// Kinds of logs and the levels a log writes.

#include <QString>

#include <cstdint>

enum TLogType : uint8_t {
    ltService,
    ltMainGui,
    ltTrayGui,
    ltBackup,
    ltTest,
    ltRestore,
    ltCleanup,
    ltSchedStarter,
    ltTagBackup,
    ltStatistics,
    ltTagCleanup,
    ltTagTest,
    ltTagRestore,
    ltPorService,
    ltShutdownMonitor,
};

enum TLogLevel : uint8_t {
    llError,
    llWarning,
    llInfo,
    llDebug,
    llSQL,
    llFtp,
    llSftp,
    llAzure,
    llAws,
    llGoogle,
    llProgress,
    llIpc,
    llBurner,
    llSSLCertificates,
    llUSN,
    llVerboseUSN,
};

// A set of log levels: bit n stands for level n.
using TLogLevels = uint16_t;

constexpr TLogLevels LogLevelBit(TLogLevel p_Level)
{
    return static_cast<TLogLevels>(1u << p_Level);
}
constexpr bool HasLogLevel(TLogLevels p_Levels, TLogLevel p_Level)
{
    return (p_Levels & LogLevelBit(p_Level)) != 0;
}

// Error, warning and info: the levels a program's log starts with.
inline constexpr TLogLevels DefaultLogLevels = 0x0007;

// The file-name suffix of a log type (".backup", ...); empty for the types
// without one and for any value outside the enumeration.
QString GetLogTypeSuffix(int p_nLogType);
