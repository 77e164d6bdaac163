#pragma once
// The system debugger output. Linux has no such channel, so the text goes to
// a sink: by default one that drops it; the program installs the standard
// error sink below at start-up, and tests install sinks that capture the
// texts. Thread-safe.

#include <QString>
#include <functional>

namespace win {

using DebugOutputSink = std::function<void(const QString &)>;

// Hands the text to the installed sink.
void OutputDebugString(const QString &p_strText);

// Installs a sink and returns the previous one; an empty function restores
// the default sink that drops every text.
DebugOutputSink SetDebugOutputSink(DebugOutputSink p_Sink);

// A sink that writes each line of a text to standard error as
// "<program> (thread <id>): <line>", <id> being the kernel's id of the
// calling thread, while p_Enabled answers true (always when it is empty).
// Control characters other than tabs are written as "?", so that a file
// name cannot drive the terminal that shows the output.
DebugOutputSink StandardErrorDebugSink(const QString &p_strProgram, std::function<bool()> p_Enabled = {});

} // namespace win
