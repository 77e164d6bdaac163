#include "platform/DebugOutput.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <unistd.h>

namespace win {

namespace {
QMutex g_SinkLock;
DebugOutputSink g_Sink;

void WriteAll(int p_fd, const QByteArray &p_bytes)
{
    const char *data = p_bytes.constData();
    qsizetype left = p_bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(p_fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // Debug output has nobody to report its own failure to.
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}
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

DebugOutputSink StandardErrorDebugSink(const QString &p_strProgram, std::function<bool()> p_Enabled)
{
    return [p_strProgram, enabled = std::move(p_Enabled)](const QString &p_strText) {
        if (enabled && !enabled())
            return;
        const QString prefix = p_strProgram + QStringLiteral(" (thread %1): ").arg(::gettid());
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        QStringList lines = p_strText.split(lineBreak);
        // A text that ends its last line with a line break has no further line.
        if (lines.size() > 1 && lines.last().isEmpty())
            lines.removeLast();
        QString out;
        for (const QString &line : std::as_const(lines)) {
            out += prefix;
            for (const QChar c : line)
                out += c.category() == QChar::Other_Control && c != QLatin1Char('\t') ? QLatin1Char('?') : c;
            out += QLatin1Char('\n');
        }
        // One write per text keeps the lines of two threads apart.
        WriteAll(STDERR_FILENO, out.toUtf8());
    };
}

} // namespace win
