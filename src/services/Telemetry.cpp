/*
 * Holds the process's telemetry collector and the manual-reset event it uses to signal its
 * consumer. AddTelemetryValue collapses "//" in path and value and stores the event when the store
 * opens. It also counts calls on the collector, so the flush event is set once the count passes
 * the threshold.
 */
#include "services/Telemetry.h"

#include "services/TelemetryDB.h"

namespace {

std::unique_ptr<TTelemetryCollector> g_Collector;

} // namespace

void TTelemetryFlushEvent::SetEvent()
{
    QMutexLocker lock(&f_Mutex);
    f_bSet = true;
    f_Condition.wakeAll();
}

void TTelemetryFlushEvent::ResetEvent()
{
    QMutexLocker lock(&f_Mutex);
    f_bSet = false;
}

bool TTelemetryFlushEvent::IsSet() const
{
    QMutexLocker lock(&f_Mutex);
    return f_bSet;
}

bool TTelemetryFlushEvent::WaitFor(unsigned long p_nMilliseconds)
{
    QMutexLocker lock(&f_Mutex);
    const QDeadlineTimer deadline{qint64(p_nMilliseconds)};
    // Looping on the flag absorbs spurious wake-ups; on timeout the flag is read once more.
    while (!f_bSet) {
        if (!f_Condition.wait(&f_Mutex, deadline))
            return f_bSet;
    }
    return true;
}

TTelemetryCollector *GetTelemetryCollector()
{
    return g_Collector.get();
}

void SetTelemetryCollector(std::unique_ptr<TTelemetryCollector> p_Collector)
{
    g_Collector = std::move(p_Collector);
}

void AddTelemetryValue(TTelemetryCollector &p_Collector, const QString &p_strPath, const QString &p_strValue)
{
    QString path = p_strPath, value = p_strValue;
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    value.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (TTelemetryDB *store = TTelemetryDB::GetInstance())
        store->AddMessage(path, value);
    // With threshold 2 the count goes 1, 2, 3 and the fourth call resets it and sets the event;
    // this happens even when no store was available.
    if (p_Collector.GetFlushThreshold() < p_Collector.MessageCount()) {
        p_Collector.SetMessageCount(0);
        p_Collector.FlushEvent().SetEvent();
    } else {
        p_Collector.SetMessageCount(p_Collector.MessageCount() + 1);
    }
}

void SignalTelemetryFlush(TTelemetryCollector &p_Collector)
{
    p_Collector.FlushEvent().SetEvent();
}

void TelemetryShutdown()
{
    g_Collector.reset();
}
