/*
 * Tests the process-wide map from thread ids to names behind TThreadsName and GetThreadNameById,
 * plus GetCurrentThreadId. TearDown frees the singleton so each test starts with an empty map, and
 * a later GetInstance creates a new one. Adding an existing id replaces its name, and an unknown
 * id gives an empty string. Adds and lookups made from several threads at once must stay
 * consistent.
 */
#include "services/ThreadName.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class ThreadNameTest : public ::testing::Test
{
protected:
    void TearDown() override { TThreadsName::FreeClassInstance(); }
};

TEST_F(ThreadNameTest, LookupAddAndReplace)
{
    EXPECT_EQ(GetThreadNameById(4242), QString());
    TThreadsName::GetInstance()->AddThread(4242, QStringLiteral("Scanner"));
    // A second add for the same id replaces the earlier name.
    TThreadsName::GetInstance()->AddThread(4242, QStringLiteral("Writer"));
    TThreadsName::GetInstance()->AddThread(7, QStringLiteral("Main"));
    EXPECT_EQ(GetThreadNameById(4242), QStringLiteral("Writer"));
    EXPECT_EQ(GetThreadNameById(7), QStringLiteral("Main"));

    TThreadsName::FreeClassInstance();
    EXPECT_EQ(GetThreadNameById(4242), QString()) << "a new map starts empty";
}

TEST_F(ThreadNameTest, ThreadIdsAreDistinctPerThread)
{
    const uint32_t nMain = GetCurrentThreadId();
    uint32_t nOther = 0;
    // The thread writes nOther before join returns, so reading it afterwards sees the value.
    std::thread([&] { nOther = GetCurrentThreadId(); }).join();
    EXPECT_NE(nMain, 0u);
    EXPECT_NE(nMain, nOther);
    EXPECT_EQ(nMain, GetCurrentThreadId());
}

TEST_F(ThreadNameTest, ConcurrentAddsAndLookups)
{
    TThreadsName *pNames = TThreadsName::GetInstance();
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([pNames, t] {
            for (uint32_t i = 0; i < 500; ++i) {
                // Ids t*1000+i with i below 500 never overlap between threads, so each thread
                // reads back only its own entries. 3499 is the last id added by thread 3.
                pNames->AddThread(t * 1000 + i, QString::number(i));
                EXPECT_EQ(pNames->GetThreadName(t * 1000 + i), QString::number(i));
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(pNames->GetThreadName(3499), QStringLiteral("499"));
}

} // namespace
