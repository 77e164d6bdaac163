/*
 * Tests the backup counters singleton. GetBackupCounters and GetInstance return the same object,
 * and FreeClassInstance destroys it, so the next access yields zeroed counters and an empty
 * version list and summary. TearDown frees it after each test so no counts carry over. The tests
 * also check that resetting the test errors leaves the run counts alone, and that increments from
 * several threads are all counted.
 */
#include "services/BackupCounters.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class BackupCountersTest : public ::testing::Test
{
protected:
    void TearDown() override { TBackupCounters::FreeClassInstance(); }
};

TEST_F(BackupCountersTest, ResetTestErrorsKeepsRunCounts)
{
    TBackupCounters *p = GetBackupCounters();
    EXPECT_EQ(p->Errors(), 0);
    EXPECT_FALSE(p->Abort());
    p->SetErrors(3);
    p->SetWarnings(4);
    p->SetErrorsOnTest(5);
    p->SetWarningsOnTest(6);
    // Only the counts gathered while testing are cleared; the run's errors and warnings stay.
    p->ResetTestErrors();
    EXPECT_EQ(p->ErrorsOnTest(), 0);
    EXPECT_EQ(p->WarningsOnTest(), 0);
    EXPECT_EQ(p->Errors(), 3);
    EXPECT_EQ(p->Warnings(), 4);
}

TEST_F(BackupCountersTest, SingletonIsFreshAfterFree)
{
    TBackupCounters *p = GetBackupCounters();
    EXPECT_EQ(p, TBackupCounters::GetInstance());
    p->SetFilesAdded(9);
    p->TestedVersions().Add(3);
    p->TestSummary().append(QStringLiteral("line"));
    // The old pointer is not used after this; a fresh object is created on the next access.
    TBackupCounters::FreeClassInstance();
    p = GetBackupCounters();
    EXPECT_EQ(p->FilesAdded(), 0);
    EXPECT_EQ(p->TestedVersions().Count(), 0);
    EXPECT_TRUE(p->TestSummary().isEmpty());
}

TEST_F(BackupCountersTest, ConcurrentIncrementsLoseNoCount)
{
    TBackupCounters *p = GetBackupCounters();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([p] {
            for (int i = 0; i < 20000; ++i) {
                p->IncWarnings();
                p->IncErrors();
            }
        });
    for (std::thread &th : threads)
        th.join();
    // Four threads each add 20000 to both counters, so exactly 80000 means no increment was lost.
    EXPECT_EQ(p->Warnings(), 80000);
    EXPECT_EQ(p->Errors(), 80000);
}

} // namespace
