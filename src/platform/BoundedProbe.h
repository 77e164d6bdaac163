#pragma once
// Probes of a drive's files under a time limit. A network mount whose server
// is gone can hold any call that touches its files for minutes; such a call
// runs on a thread of its own while the caller waits at most the limit and
// goes on without an answer. While a probe of a folder is still out, the
// folder is not probed again: the answer is "no answer" at once.

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace win {

// The time limit of one probe in milliseconds (3000 unless set).
int ProbeTimeLimit();
void SetProbeTimeLimit(int p_nMilliseconds);
// Probes that ran out of their time limit since the process started.
uint64_t ProbeTimeouts();

namespace probe_detail {
// Marks a folder's probe as out; false when one is out already.
bool Begin(const QByteArray &p_native);
void End(const QByteArray &p_native);
void CountTimeout();
} // namespace probe_detail

// Runs p_Call for the folder on a thread of its own and waits at most the
// time limit; nothing when the call did not come back in time or a probe of
// the folder is still out. A call left behind finishes on its own (it owns
// everything it touches).
template <class R>
std::optional<R> ProbeFolderBounded(const QByteArray &p_native, std::function<R()> p_Call)
{
    if (!probe_detail::Begin(p_native))
        return std::nullopt;
    struct State {
        std::mutex lock;
        std::condition_variable done;
        std::optional<R> result;
    };
    auto state = std::make_shared<State>();
    std::thread([state, p_native, call = std::move(p_Call)] {
        R value = call();
        probe_detail::End(p_native);
        std::lock_guard<std::mutex> guard(state->lock);
        state->result = std::move(value);
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(state->lock);
    state->done.wait_for(guard, std::chrono::milliseconds(ProbeTimeLimit()),
                         [&] { return state->result.has_value(); });
    if (!state->result)
        probe_detail::CountTimeout();
    return std::move(state->result);
}

// Whether a folder is there and its file system answers statfs within the
// time limit.
bool FolderAnswers(const QByteArray &p_native);

} // namespace win
