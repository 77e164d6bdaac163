#pragma once
// The telemetry collector: the host's object that receives user-interface
// events, stores them in the telemetry store and tells its consumer,
// through a flush event, when enough have accumulated.

#include <QString>

#include <QMutex>
#include <QWaitCondition>
#include <cstdint>
#include <memory>

// Manual-reset event: set by the collector's users, waited on and reset by
// the host's consumer.
class TTelemetryFlushEvent
{
public:
    void SetEvent();
    void ResetEvent();
    bool IsSet() const;
    // True when the event is set within the time.
    bool WaitFor(unsigned long p_nMilliseconds);

private:
    mutable QMutex f_Mutex;
    QWaitCondition f_Condition;
    bool f_bSet = false;
};

class TTelemetryCollector
{
public:
    TTelemetryCollector() = default;
    virtual ~TTelemetryCollector() = default;
    TTelemetryCollector(const TTelemetryCollector &) = delete;
    TTelemetryCollector &operator=(const TTelemetryCollector &) = delete;

    // How many values may pass before the flush event is set again.
    virtual int32_t GetFlushThreshold() = 0;

    TTelemetryFlushEvent &FlushEvent() { return f_FlushEvent; }
    int32_t MessageCount() const { return f_nMessageCount; }
    void SetMessageCount(int32_t p_nCount) { f_nMessageCount = p_nCount; }

private:
    TTelemetryFlushEvent f_FlushEvent;
    int32_t f_nMessageCount = 0;
};

// The process's collector, none until the host installs one.
TTelemetryCollector *GetTelemetryCollector();
void SetTelemetryCollector(std::unique_ptr<TTelemetryCollector> p_Collector);

// Stores one event (every "//" in path and value made "/") when the store
// is available, and sets the flush event once the collector's threshold is
// passed.
void AddTelemetryValue(TTelemetryCollector &p_Collector, const QString &p_strPath, const QString &p_strValue);
void SignalTelemetryFlush(TTelemetryCollector &p_Collector);

// Shutdown step: frees the collector when there is one.
void TelemetryShutdown();
