#pragma once
// The sandbox every test process runs in (see TestMain.cpp).

#include <string>
#include <sys/types.h>

namespace testsupport {

class TestSandbox
{
public:
    // Makes the sandbox, points the environment at it and forks. In the
    // parent, IsChild() is false and WaitForChild() is all that is left to
    // do. A sandbox that cannot be made ends the process with a message.
    TestSandbox();
    TestSandbox(const TestSandbox &) = delete;
    TestSandbox &operator=(const TestSandbox &) = delete;

    bool IsChild() const { return f_child == 0; }
    // Waits for the child, removes the sandbox and answers the child's exit
    // code; a child ended by a signal ends this process by the same signal.
    int WaitForChild();

private:
    std::string f_folder;
    pid_t f_child = -1;
};

// The environment variables that point into the sandbox, in the order
// they are set.
inline constexpr const char *kSandboxVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                    "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"};

// Removes a folder with everything below it, never following a symbolic
// link out of it. True when it is gone.
bool RemoveTree(const std::string &p_folder);

} // namespace testsupport
