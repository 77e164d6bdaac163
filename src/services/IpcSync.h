#pragma once
// Locks shared by the diagnostics units: a multi-read/exclusive-write
// synchronizer and the process-wide lock object built on it.

#include <QHash>
#include <QMutex>
#include <QWaitCondition>

#include <memory>

// Many readers or one writer. Both sides are re-entrant for the thread that
// holds them, and the writing thread may also read. A reader that asks for
// the write side waits until every other reader has left; two readers that
// both do so at once wait for each other, so callers never upgrade.
// Waiting writers keep new readers out, except threads that already read.
class TMultiReadExclusiveWriteSynchronizer
{
public:
    TMultiReadExclusiveWriteSynchronizer() = default;
    TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer &) = delete;
    TMultiReadExclusiveWriteSynchronizer &operator=(const TMultiReadExclusiveWriteSynchronizer &) = delete;

    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    bool OtherReaders(Qt::HANDLE p_Self) const;

    QMutex f_Mutex;
    QWaitCondition f_Changed;
    QHash<Qt::HANDLE, int> f_Readers; // thread -> nesting depth
    Qt::HANDLE f_Writer = nullptr;
    int f_nWriteDepth = 0;
    int f_nWaitingWriters = 0;
};

// The process-wide lock object: a synchronizer it owns.
class TIpcSync
{
public:
    TIpcSync();
    ~TIpcSync();
    TIpcSync(const TIpcSync &) = delete;
    TIpcSync &operator=(const TIpcSync &) = delete;

    void BeginRead();
    void EndRead();
    void BeginWrite();
    // Does nothing once the synchronizer is gone.
    void EndWrite();
    void Enter() { BeginWrite(); }
    void Leave() { EndWrite(); }

private:
    std::unique_ptr<TMultiReadExclusiveWriteSynchronizer> f_objMREWS;
};

// Holds the write side of a lock for a scope.
template <class TLock>
class TWriteGuard
{
public:
    explicit TWriteGuard(TLock &p_Lock) : f_Lock(p_Lock) { f_Lock.BeginWrite(); }
    ~TWriteGuard() { f_Lock.EndWrite(); }
    TWriteGuard(const TWriteGuard &) = delete;
    TWriteGuard &operator=(const TWriteGuard &) = delete;

private:
    TLock &f_Lock;
};

// Holds the read side of a lock for a scope.
template <class TLock>
class TReadGuard
{
public:
    explicit TReadGuard(TLock &p_Lock) : f_Lock(p_Lock) { f_Lock.BeginRead(); }
    ~TReadGuard() { f_Lock.EndRead(); }
    TReadGuard(const TReadGuard &) = delete;
    TReadGuard &operator=(const TReadGuard &) = delete;

private:
    TLock &f_Lock;
};
