// Test entry point: a QCoreApplication (or QApplication for widget tests)
// exists for the whole run, on the offscreen platform unless one is chosen.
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApp app(argc, argv);
    return RUN_ALL_TESTS();
}
