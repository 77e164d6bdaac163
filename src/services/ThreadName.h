#pragma once
// Display names of threads by their system id, for the debug lines of the
// log. One process-wide map, created on first use.

#include "services/IpcSync.h"

#include <QString>

#include <cstdint>
#include <map>

// The calling thread's system id (the kernel's thread id).
uint32_t GetCurrentThreadId();

class TThreadsName
{
public:
    TThreadsName();
    ~TThreadsName();
    TThreadsName(const TThreadsName &) = delete;
    TThreadsName &operator=(const TThreadsName &) = delete;

    static TThreadsName *GetInstance();
    static void FreeClassInstance();

    // Sets the name of an id, adding or replacing it.
    void AddThread(uint32_t p_nID, const QString &p_strName);
    // The id's name; empty for an unknown id.
    QString GetThreadName(uint32_t p_nID);

private:
    std::map<uint32_t, QString> f_objDict;
    TMultiReadExclusiveWriteSynchronizer f_objMREWS;
};

QString GetThreadNameById(uint32_t p_nID);
