/*
 * Each counter is an atomic 64-bit value. A macro generates a getter that loads it and a setter
 * that stores it, while IncWarnings and IncErrors use atomic increment. The two list members sit
 * behind owning pointers that the constructor fills, and they are handed out by reference with no
 * lock of their own. Creation and teardown go through GetInstance and FreeClassInstance.
 */
#pragma once
// Counters and flags of one backup, test, restore or cleanup run. One
// process-wide object, created on first use; the log adds its warnings and
// errors, the jobs of the host read and write the rest.

#include "common/IntList.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>

class TBackupCounters
{
public:
    TBackupCounters();
    ~TBackupCounters();
    TBackupCounters(const TBackupCounters &) = delete;
    TBackupCounters &operator=(const TBackupCounters &) = delete;

    // Creates the object on the first call; every later call returns the same pointer until
    // FreeClassInstance runs.
    static TBackupCounters *GetInstance();
    // Destroys the object and both lists; the next GetInstance starts again from zero.
    static void FreeClassInstance();

    // Sets ErrorsOnTest and WarningsOnTest to 0.
    void ResetTestErrors();

    // The log counts from any thread; these add without losing counts.
    void IncWarnings() { ++f_nWarnings; }
    void IncErrors() { ++f_nErrors; }

    bool Abort() const { return f_bAbort; }
    void SetAbort(bool p_bValue) { f_bAbort = p_bValue; }
    bool UserAbort() const { return f_bUserAbort; }
    void SetUserAbort(bool p_bValue) { f_bUserAbort = p_bValue; }

// Expands to a getter and a setter, each a single atomic load or store; for example
// QUORVEX_COUNTER(Size, f_nSize) gives Size() and SetSize(int64_t).
#define QUORVEX_COUNTER(Name, Field)                            \
    int64_t Name() const { return Field; }                      \
    void Set##Name(int64_t p_nValue) { Field = p_nValue; }

    QUORVEX_COUNTER(Warnings, f_nWarnings)
    QUORVEX_COUNTER(Errors, f_nErrors)
    QUORVEX_COUNTER(ProcessedSize, f_nProcessedSize)
    QUORVEX_COUNTER(ErrorsOnTest, f_nErrorsOnTest)
    QUORVEX_COUNTER(WarningsOnTest, f_nWarningsOnTest)
    QUORVEX_COUNTER(RestoredFiles, f_nRestoredFiles)
    QUORVEX_COUNTER(RestoredFolders, f_nRestoredFolders)
    QUORVEX_COUNTER(FilesFound, f_nFilesFound)
    QUORVEX_COUNTER(FilesAdded, f_nFilesAdded)
    QUORVEX_COUNTER(FoldersFound, f_nFoldersFound)
    QUORVEX_COUNTER(FoldersAdded, f_nFoldersAdded)
    QUORVEX_COUNTER(FilesSkipped, f_nFilesSkipped)
    QUORVEX_COUNTER(FoldersSkipped, f_nFoldersSkipped)
    QUORVEX_COUNTER(ExcludedFls, f_nExcludedFls)
    QUORVEX_COUNTER(ExcludedFld, f_nExcludedFld)
    QUORVEX_COUNTER(Size, f_nSize)
    QUORVEX_COUNTER(CompressSize, f_nCompressSize)
#undef QUORVEX_COUNTER

    TIntList &TestedVersions() { return *f_lstTestedVersions; }
    QStringList &TestSummary() { return *f_lstTestSummary; }

private:
    std::atomic<bool> f_bAbort{false};
    std::atomic<bool> f_bUserAbort{false};
    std::atomic<int64_t> f_nWarnings{0};
    std::atomic<int64_t> f_nErrors{0};
    std::atomic<int64_t> f_nProcessedSize{0};
    std::atomic<int64_t> f_nErrorsOnTest{0};
    std::atomic<int64_t> f_nWarningsOnTest{0};
    // Never null while the object lives, because the constructor allocates it, so TestedVersions
    // dereferences it without a check.
    std::unique_ptr<TIntList> f_lstTestedVersions;
    std::atomic<int64_t> f_nRestoredFiles{0};
    std::atomic<int64_t> f_nRestoredFolders{0};
    std::atomic<int64_t> f_nFilesFound{0};
    std::atomic<int64_t> f_nFilesAdded{0};
    std::atomic<int64_t> f_nFoldersFound{0};
    std::atomic<int64_t> f_nFoldersAdded{0};
    std::atomic<int64_t> f_nFilesSkipped{0};
    std::atomic<int64_t> f_nFoldersSkipped{0};
    std::atomic<int64_t> f_nExcludedFls{0};
    std::atomic<int64_t> f_nExcludedFld{0};
    std::unique_ptr<QStringList> f_lstTestSummary;
    std::atomic<int64_t> f_nSize{0};
    std::atomic<int64_t> f_nCompressSize{0};
};

TBackupCounters *GetBackupCounters();
