#pragma once
// The system debugger output. Linux has no such channel, so the text goes to
// a sink that drops it unless someone installs another one (a test capturing
// the texts, or a host that wants them on stderr). Thread-safe.

#include <QString>
#include <functional>

namespace win {

using DebugOutputSink = std::function<void(const QString &)>;

// Hands the text to the installed sink.
void OutputDebugString(const QString &p_strText);

// Installs a sink and returns the previous one; an empty function restores
// the default sink that drops every text.
DebugOutputSink SetDebugOutputSink(DebugOutputSink p_Sink);

} // namespace win
