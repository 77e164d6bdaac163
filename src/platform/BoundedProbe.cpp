#include "platform/BoundedProbe.h"

#include <QSet>

#include <atomic>
#include <sys/vfs.h>

namespace win {

namespace {

std::atomic<int> g_nTimeLimit{3000};
std::atomic<uint64_t> g_nTimeouts{0};

// Folders whose last probe has not come back yet. A probe that outlives its
// caller may come back while the process exits, after static objects are
// destroyed; the set and its lock are therefore never destroyed.
struct TOutstanding {
    std::mutex lock;
    QSet<QByteArray> folders;
};
TOutstanding &Outstanding()
{
    static TOutstanding *const s_pOutstanding = new TOutstanding;
    return *s_pOutstanding;
}

// One spelling per folder: "/mnt/x/" and "/mnt/x" are the same probe.
QByteArray FolderKey(QByteArray p_native)
{
    while (p_native.size() > 1 && p_native.endsWith('/'))
        p_native.chop(1);
    return p_native;
}

} // namespace

int ProbeTimeLimit() { return g_nTimeLimit.load(); }

void SetProbeTimeLimit(int p_nMilliseconds) { g_nTimeLimit.store(p_nMilliseconds); }

uint64_t ProbeTimeouts() { return g_nTimeouts.load(); }

namespace probe_detail {

bool Begin(const QByteArray &p_native)
{
    TOutstanding &out = Outstanding();
    std::lock_guard<std::mutex> guard(out.lock);
    const QByteArray key = FolderKey(p_native);
    if (out.folders.contains(key))
        return false;
    out.folders.insert(key);
    return true;
}

void End(const QByteArray &p_native)
{
    TOutstanding &out = Outstanding();
    std::lock_guard<std::mutex> guard(out.lock);
    out.folders.remove(FolderKey(p_native));
}

void CountTimeout() { g_nTimeouts.fetch_add(1); }

} // namespace probe_detail

bool FolderAnswers(const QByteArray &p_native)
{
    const std::optional<bool> answered = ProbeFolderBounded<bool>(p_native, [p_native] {
        struct statfs fs {};
        return ::statfs(p_native.constData(), &fs) == 0;
    });
    return answered.value_or(false);
}

} // namespace win
