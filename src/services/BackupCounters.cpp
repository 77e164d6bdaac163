/*
 * Keeps the single counter object in a file-local owning pointer: GetInstance creates it under a
 * mutex on the first call, FreeClassInstance destroys it, and a later GetInstance builds a fresh
 * object with every counter back at zero.
 */
#include "services/BackupCounters.h"

#include <mutex>

namespace {
std::mutex g_InstanceMutex;
std::unique_ptr<TBackupCounters> g_pInstance;
} // namespace

TBackupCounters::TBackupCounters()
    : f_lstTestedVersions(std::make_unique<TIntList>()), f_lstTestSummary(std::make_unique<QStringList>())
{
}

TBackupCounters::~TBackupCounters() = default;

TBackupCounters *TBackupCounters::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (!g_pInstance)
        g_pInstance = std::make_unique<TBackupCounters>();
    return g_pInstance.get();
}

void TBackupCounters::FreeClassInstance()
{
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    g_pInstance.reset();
}

void TBackupCounters::ResetTestErrors()
{
    f_nErrorsOnTest = 0;
    f_nWarningsOnTest = 0;
}

TBackupCounters *GetBackupCounters()
{
    return TBackupCounters::GetInstance();
}
