#pragma once
// Enumerations of the user-prompt message records: the answers a prompt can
// offer, its severity and the kind of job that asks.

#include "platform/TypeInfo.h"

enum TUgnActionType {
    uatUnknown, uatYes, uatNo, uatOk, uatCancel, uatRetry, uatAbort, uatAbortBackup, uatIgnore,
    uatSkip, uatSkipAll, uatOverwrite, uatOverwriteAll, uatRename, uatContinue, uatUpload,
    uatWriteAgain,
};

enum TUgnLevel { ulInfo, ulWarning, ulError };

enum TUgnJobAction { ujaBackup, ujaTest, ujaRestore, ujaCleanup };

QUORVEX_ENUM_TYPEINFO(TUgnActionType, "uatUnknown", "uatYes", "uatNo", "uatOk", "uatCancel", "uatRetry",
                      "uatAbort", "uatAbortBackup", "uatIgnore", "uatSkip", "uatSkipAll", "uatOverwrite",
                      "uatOverwriteAll", "uatRename", "uatContinue", "uatUpload", "uatWriteAgain")
QUORVEX_ENUM_TYPEINFO(TUgnLevel, "ulInfo", "ulWarning", "ulError")
QUORVEX_ENUM_TYPEINFO(TUgnJobAction, "ujaBackup", "ujaTest", "ujaRestore", "ujaCleanup")
