#include "platform/DebugOutput.h"

#include <QMutex>
#include <QMutexLocker>

namespace win {

namespace {
QMutex g_SinkLock;
DebugOutputSink g_Sink;
} // namespace

void OutputDebugString(const QString &p_strText)
{
    QMutexLocker lock(&g_SinkLock);
    if (g_Sink)
        g_Sink(p_strText);
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink p_Sink)
{
    QMutexLocker lock(&g_SinkLock);
    DebugOutputSink old = std::move(g_Sink);
    g_Sink = std::move(p_Sink);
    return old;
}

} // namespace win
