#pragma once
// Errors the platform's list, conversion and string-list classes raise.

#include "platform/Exception.h"

QUORVEX_DECLARE_EXCEPTION(EListError, Exception);
QUORVEX_DECLARE_EXCEPTION(EStringListError, Exception);
QUORVEX_DECLARE_EXCEPTION(EConvertError, Exception);

// Raises EListError "List index out of bounds (%d)" for the index.
[[noreturn]] void RaiseListIndexError(int64_t p_nIndex);
