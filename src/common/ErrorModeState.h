#pragma once
// Sets the process's system error mode for the lifetime of the object and
// restores the previous mode when it goes away, also on an exception.
//   TErrorMode guard(0x8001);  // probe drives without system dialogs

#include "platform/Lists.h"

#include <cstdint>

class TErrorMode : public TObject
{
public:
    explicit TErrorMode(uint32_t p_nNewErrorMode);
    ~TErrorMode() override;
    TErrorMode(const TErrorMode &) = delete;
    TErrorMode &operator=(const TErrorMode &) = delete;

private:
    uint32_t f_nOldErrorMode;
};
