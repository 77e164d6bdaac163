/*
 * Implements the synchronizer with one mutex, one wait condition and the counters they guard:
 * per-thread read depths, the writing thread with its depth, and the number of queued writers.
 * Each change that can let a waiter proceed wakes every waiter. Those changes are the last read of
 * a thread being released and the outermost write being released. Each waiter then rechecks its
 * own condition in a loop. TIpcSync only forwards to the synchronizer it creates.
 */
#include "services/IpcSync.h"

#include <QThread>

bool TMultiReadExclusiveWriteSynchronizer::OtherReaders(Qt::HANDLE p_Self) const
{
    // The caller's own read entry does not count, so a reading thread that asks to write waits
    // only for the other readers.
    const int nOwn = f_Readers.contains(p_Self) ? 1 : 0;
    return f_Readers.size() > nOwn;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead()
{
    const Qt::HANDLE self = QThread::currentThreadId();
    QMutexLocker locker(&f_Mutex);
    // A thread that already holds either side must not queue behind a
    // waiting writer, or it would wait for itself.
    if (f_Writer != self && !f_Readers.contains(self)) {
        while (f_Writer != nullptr || f_nWaitingWriters > 0)
            f_Changed.wait(&f_Mutex);
    }
    ++f_Readers[self];
}

void TMultiReadExclusiveWriteSynchronizer::EndRead()
{
    const Qt::HANDLE self = QThread::currentThreadId();
    QMutexLocker locker(&f_Mutex);
    const auto it = f_Readers.find(self);
    if (it == f_Readers.end())
        return; // unbalanced call: nothing of this thread to release
    if (--it.value() == 0) {
        f_Readers.erase(it);
        f_Changed.wakeAll();
    }
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite()
{
    const Qt::HANDLE self = QThread::currentThreadId();
    QMutexLocker locker(&f_Mutex);
    if (f_Writer == self) {
        ++f_nWriteDepth;
        return;
    }
    // The writer is counted before it waits, so BeginRead keeps new readers out from this point
    // on.
    ++f_nWaitingWriters;
    while (f_Writer != nullptr || OtherReaders(self))
        f_Changed.wait(&f_Mutex);
    --f_nWaitingWriters;
    f_Writer = self;
    f_nWriteDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite()
{
    const Qt::HANDLE self = QThread::currentThreadId();
    QMutexLocker locker(&f_Mutex);
    if (f_Writer != self)
        return;
    if (--f_nWriteDepth == 0) {
        f_Writer = nullptr;
        f_Changed.wakeAll();
    }
}

TIpcSync::TIpcSync() : f_objMREWS(std::make_unique<TMultiReadExclusiveWriteSynchronizer>()) {}

TIpcSync::~TIpcSync() = default;

void TIpcSync::BeginRead()
{
    f_objMREWS->BeginRead();
}

void TIpcSync::EndRead()
{
    f_objMREWS->EndRead();
}

void TIpcSync::BeginWrite()
{
    f_objMREWS->BeginWrite();
}

void TIpcSync::EndWrite()
{
    if (f_objMREWS)
        f_objMREWS->EndWrite();
}
