#include "services/IpcSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Starts a thread that takes the given side of the lock and records when it
// got it; the caller checks whether it got in while the lock was held.
template <class TTake, class TRelease>
std::thread Contender(std::atomic<bool> &v_bEntered, TTake p_Take, TRelease p_Release)
{
    return std::thread([&v_bEntered, p_Take, p_Release] {
        p_Take();
        v_bEntered = true;
        p_Release();
    });
}

TEST(TMultiReadExclusiveWriteSynchronizer, WriterIsReentrantAndMayRead)
{
    TMultiReadExclusiveWriteSynchronizer sync;
    sync.BeginWrite();
    sync.BeginWrite();
    sync.BeginRead(); // the writing thread reads without waiting for itself
    sync.EndRead();
    sync.EndWrite();

    std::atomic<bool> bEntered{false};
    std::thread other = Contender(bEntered, [&] { sync.BeginWrite(); }, [&] { sync.EndWrite(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bEntered) << "one EndWrite of two must keep the lock";
    sync.EndWrite();
    other.join();
    EXPECT_TRUE(bEntered);
}

TEST(TMultiReadExclusiveWriteSynchronizer, ReadersShareAndExcludeWriters)
{
    TMultiReadExclusiveWriteSynchronizer sync;
    sync.BeginRead();

    std::atomic<bool> bReader{false};
    std::thread reader = Contender(bReader, [&] { sync.BeginRead(); }, [&] { sync.EndRead(); });
    reader.join();
    EXPECT_TRUE(bReader) << "a second reader must not wait for the first";

    std::atomic<bool> bWriter{false};
    std::thread writer = Contender(bWriter, [&] { sync.BeginWrite(); }, [&] { sync.EndWrite(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bWriter);
    // A thread that already reads may read again although a writer waits.
    sync.BeginRead();
    sync.EndRead();
    sync.EndRead();
    writer.join();
    EXPECT_TRUE(bWriter);
}

TEST(TIpcSync, EnterLeaveExcludeOtherThreads)
{
    TIpcSync sync;
    sync.Enter();
    std::atomic<bool> bReader{false};
    std::thread reader = Contender(bReader, [&] { sync.BeginRead(); }, [&] { sync.EndRead(); });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(bReader);
    sync.Leave();
    reader.join();
    EXPECT_TRUE(bReader);
    sync.EndWrite(); // unbalanced: ignored
}

} // namespace
