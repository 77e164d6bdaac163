/*
 * Checks the Windows-style error helpers: the per-thread last error, the mapping from errno values
 * to Windows codes, and the message text for a code.
 */
#include "platform/WinError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(WinError, LastErrorIsPerThread)
{
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    uint32_t seenByOther = 1;
    // A new thread starts with ERROR_SUCCESS, not with the value set above.
    std::thread([&] { seenByOther = win::GetLastError(); }).join();
    EXPECT_EQ(seenByOther, win::ERROR_SUCCESS);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
}

TEST(WinError, ErrnoMapping)
{
    const struct { int e; uint32_t code; } cases[] = {
        {0, 0}, {ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EEXIST, 183},
        {ENOSPC, 112}, {ENAMETOOLONG, 206}, {ECONNRESET, 64}, {ENETDOWN, 59},
    };
    for (const auto &c : cases)
        EXPECT_EQ(win::ErrnoToError(c.e), c.code) << c.e;
}

TEST(WinError, TextsEndInCrLf)
{
    // Texts end in CR LF, and a code that has no text gives an empty string.
    EXPECT_EQ(win::SystemErrorText(2), QStringLiteral("The system cannot find the file specified.\r\n"));
    EXPECT_TRUE(win::SystemErrorText(0xDEADu).isEmpty());
}
