/*
 * Keeps the mode in one atomic, so setting and reading need no lock, and SetErrorMode swaps the
 * value in a single step.
 */
#include "platform/ErrorMode.h"

#include <atomic>

namespace win {

namespace {
std::atomic<uint32_t> g_nErrorMode{0};
}

uint32_t SetErrorMode(uint32_t p_nMode) noexcept
{
    return g_nErrorMode.exchange(p_nMode);
}

uint32_t GetErrorMode() noexcept
{
    return g_nErrorMode.load();
}

} // namespace win
