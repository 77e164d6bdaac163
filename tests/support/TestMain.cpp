// Test entry point: a QCoreApplication (or QApplication for widget tests)
// exists for the whole run, on the offscreen platform unless one is chosen.
//
// Every test process runs in a sandbox of its own, so that a run leaves the
// user's files and the shared temporary folder as it found them: a folder
// "quorvex-test-XXXXXX" in the temporary folder holds the home, the XDG
// config, data, cache and runtime folders and the temporary folder (TMPDIR)
// of the process and of every program it starts, each private (0700). The
// tests run in a child process; the parent waits for it, removes the
// sandbox, and ends as the child ended, signal included. (A debugger
// follows the child with "set follow-fork-mode child".)
#include "support/TestSandbox.h"

#include <gtest/gtest.h>

#ifdef QUORVEX_TEST_GUI
#include <QApplication>
using TestApp = QApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

// Under LeakSanitizer: leaks inside system libraries that the tests cannot
// free (the desktop bus connection Qt opens under a real X server).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n";
}

int main(int argc, char **argv)
{
    testsupport::TestSandbox sandbox;
    if (!sandbox.IsChild())
        return sandbox.WaitForChild();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApp app(argc, argv);
    return RUN_ALL_TESTS();
}
