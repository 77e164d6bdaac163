/*
 * Swaps in a new process error mode on construction and restores the previous one on destruction.
 */
#include "common/ErrorModeState.h"

#include "platform/ErrorMode.h"

TErrorMode::TErrorMode(uint32_t p_nNewErrorMode) : f_nOldErrorMode(win::SetErrorMode(p_nNewErrorMode)) {}

TErrorMode::~TErrorMode()
{
    win::SetErrorMode(f_nOldErrorMode);
}
