/*
 * Keeps a process-wide map from kernel thread id to display name. The map is created on first
 * request under a mutex. It is guarded by a multi-reader, single-writer synchronizer, so lookups
 * from many threads can run together while adding or replacing a name takes exclusive access.
 */
#include "services/ThreadName.h"

#include <memory>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {
std::mutex g_InstanceMutex;
std::unique_ptr<TThreadsName> g_pInstance;
} // namespace

uint32_t GetCurrentThreadId()
{
    // gettid gives the kernel's per-thread id, not the pthread handle.
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

TThreadsName::TThreadsName() = default;

TThreadsName::~TThreadsName()
{
    // Clearing under the write guard waits for lookups already holding the read guard.
    TWriteGuard<TMultiReadExclusiveWriteSynchronizer> guard(f_objMREWS);
    f_objDict.clear();
}

TThreadsName *TThreadsName::GetInstance()
{
    // Creation is guarded so that two threads asking first cannot both
    // create one.
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    if (!g_pInstance)
        g_pInstance = std::make_unique<TThreadsName>();
    return g_pInstance.get();
}

void TThreadsName::FreeClassInstance()
{
    std::lock_guard<std::mutex> lock(g_InstanceMutex);
    g_pInstance.reset();
}

void TThreadsName::AddThread(uint32_t p_nID, const QString &p_strName)
{
    TWriteGuard<TMultiReadExclusiveWriteSynchronizer> guard(f_objMREWS);
    f_objDict[p_nID] = p_strName;
}

QString TThreadsName::GetThreadName(uint32_t p_nID)
{
    TReadGuard<TMultiReadExclusiveWriteSynchronizer> guard(f_objMREWS);
    const auto it = f_objDict.find(p_nID);
    return it == f_objDict.end() ? QString() : it->second;
}

QString GetThreadNameById(uint32_t p_nID)
{
    // This creates the instance when none exists, so a lookup after FreeClassInstance starts a
    // new, empty map.
    return TThreadsName::GetInstance()->GetThreadName(p_nID);
}
