/*
 * Checks that win::OutputDebugString goes to whichever sink is installed, and what the standard
 * error sink writes. WrittenBy swaps that sink in for one call and gives back the captured bytes.
 * Each written line starts with the program name and the calling thread's ID, line breaks split
 * the text, and control characters become "?". The sink takes an optional switch that it asks on
 * each call.
 */
#include "platform/DebugOutput.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <thread>
#include <unistd.h>

namespace {

// Runs p_fn with the standard error sink installed and answers what reached
// the process's standard error.
template <typename F>
QByteArray WrittenBy(F p_fn, std::function<bool()> p_Enabled = {})
{
    testsupport::CapturedStderr captured;
    win::DebugOutputSink old = win::SetDebugOutputSink(win::StandardErrorDebugSink(QStringLiteral("prog"), p_Enabled));
    p_fn();
    // The old sink is put back before the capture is taken, so nothing written afterwards is
    // counted.
    win::SetDebugOutputSink(std::move(old));
    return captured.Take();
}

QByteArray Prefix(pid_t p_tid)
{
    return "prog (thread " + QByteArray::number(p_tid) + "): ";
}

} // namespace

TEST(DebugOutput, StandardErrorSinkWritesEachLineWithProgramAndThread)
{
    // The sink names the thread that calls it, here the test's own thread.
    const QByteArray me = Prefix(::gettid());
    const struct {
        const char *name;
        QString text;
        QByteArray expected;
    } rows[] = {
        {"one line", QStringLiteral("Connect \"\\\\srv\\share\" network mapped drive."),
         me + "Connect \"\\\\srv\\share\" network mapped drive.\n"},
        {"CR LF lines, the last break ends the text", QStringLiteral("first\r\nsecond\r\n"),
         me + "first\n" + me + "second\n"},
        {"lone CR and LF", QStringLiteral("a\rb\nc"), me + "a\n" + me + "b\n" + me + "c\n"},
        {"empty text", QString(), me + "\n"},
        {"UTF-8", QStringLiteral("Grüße 日本"), me + "Grüße 日本\n"},
        // A name with escape sequences cannot drive the terminal.
        {"control characters", QStringLiteral("a\x1b[2Jb\tc") + QChar(0x9b) + QStringLiteral("d"),
         me + "a?[2Jb\tc?d\n"},
    };
    // As the rows show, an empty text still gives one prefixed line, and a trailing break adds no
    // empty line.
    for (const auto &row : rows)
        EXPECT_EQ(WrittenBy([&] { win::OutputDebugString(row.text); }), row.expected) << row.name;
}

TEST(DebugOutput, StandardErrorSinkNamesTheWritingThreadAndHonoursItsSwitch)
{
    pid_t other = 0;
    const QByteArray fromThread = WrittenBy([&] {
        std::thread t([&] {
            // Records the worker's ID so that the expected prefix can be built after join.
            other = ::gettid();
            win::OutputDebugString(QStringLiteral("worker"));
        });
        t.join();
    });
    // Guards that the worker really ran on a thread of its own.
    ASSERT_NE(other, ::gettid());
    EXPECT_EQ(fromThread, Prefix(other) + "worker\n");

    bool on = false;
    // The switch is asked on each call, so "off" is dropped while on is false.
    const QByteArray switched = WrittenBy(
        [&] {
            win::OutputDebugString(QStringLiteral("off"));
            on = true;
            win::OutputDebugString(QStringLiteral("on"));
        },
        [&] { return on; });
    EXPECT_EQ(switched, Prefix(::gettid()) + "on\n");
}

TEST(DebugOutput, DefaultSinkWritesNothing)
{
    testsupport::CapturedStderr captured;
    // An empty sink writes nothing.
    win::DebugOutputSink old = win::SetDebugOutputSink({});
    win::OutputDebugString(QStringLiteral("dropped"));
    win::SetDebugOutputSink(std::move(old));
    EXPECT_EQ(captured.Take(), QByteArray());
}
