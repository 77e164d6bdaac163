#pragma once
// The process's system error mode. Linux raises no system dialogs for
// missing media, so the mode only records what callers ask for; it is kept
// so that code which sets and restores it behaves the same.

#include <cstdint>

namespace win {

inline constexpr uint32_t SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;

// Sets the mode and returns the previous one.
uint32_t SetErrorMode(uint32_t p_nMode) noexcept;
uint32_t GetErrorMode() noexcept;

} // namespace win
