#include "support/TestSandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

pid_t g_child = -1;

[[noreturn]] void Fail(const char *p_what, const std::string &p_path)
{
    std::fprintf(stderr, "test sandbox: %s %s: %s\n", p_what, p_path.c_str(), std::strerror(errno));
    std::exit(2);
}

// A signal that would end the parent (ctest's timeout, Ctrl-C) goes to the
// child, whose end the parent then sees and tidies up after.
void Forward(int p_signal)
{
    if (g_child > 0)
        ::kill(g_child, p_signal);
}

int Unlink(const char *p_path, const struct stat *, int p_type, struct FTW *)
{
    const int rc = p_type == FTW_DP ? ::rmdir(p_path) : ::unlink(p_path);
    return rc == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

static int OpenUp(const char *p_path, const struct stat *p_st, int p_type, struct FTW *)
{
    if (p_type == FTW_D || p_type == FTW_DNR)
        ::chmod(p_path, (p_st->st_mode & 07777) | S_IRWXU);
    return 0;
}

static bool Gone(const std::string &p_path)
{
    struct stat st {};
    return ::lstat(p_path.c_str(), &st) != 0 && errno == ENOENT;
}

bool RemoveTree(const std::string &p_folder)
{
    // Folders without write or search permission (a test's read-only
    // folder) are opened up first so that their entries can go; a folder
    // that could not be read at all is walked into on the next pass.
    for (int pass = 0; pass < 4 && !Gone(p_folder); ++pass) {
        ::nftw(p_folder.c_str(), OpenUp, 16, FTW_PHYS);
        ::nftw(p_folder.c_str(), Unlink, 16, FTW_DEPTH | FTW_PHYS);
    }
    return Gone(p_folder);
}

TestSandbox::TestSandbox()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    std::string folder = base + "/quorvex-test-XXXXXX";
    if (!::mkdtemp(folder.data()))
        Fail("cannot create", folder);
    f_folder = folder;
    const char *names[] = {"home", "config", "data", "cache", "runtime", "tmp"};
    static_assert(std::size(names) == std::size(kSandboxVariables));
    for (size_t i = 0; i < std::size(names); ++i) {
        const std::string path = f_folder + '/' + names[i];
        if (::mkdir(path.c_str(), 0700) != 0)
            Fail("cannot create", path);
        ::setenv(kSandboxVariables[i], path.c_str(), 1);
    }
    // Wine, started by the peer tests, adds no menu entries and no file
    // types to the desktop.
    std::string overrides = "winemenubuilder.exe=d";
    if (const char *old = std::getenv("WINEDLLOVERRIDES"); old && *old)
        overrides = std::string(old) + ';' + overrides;
    ::setenv("WINEDLLOVERRIDES", overrides.c_str(), 1);

    std::fflush(nullptr);
    f_child = ::fork();
    if (f_child < 0)
        Fail("cannot start the tests beside", f_folder);
    if (f_child > 0) {
        g_child = f_child;
        struct sigaction forward {};
        forward.sa_handler = Forward;
        ::sigemptyset(&forward.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            ::sigaction(sig, &forward, nullptr);
    }
}

int TestSandbox::WaitForChild()
{
    int status = 0;
    while (::waitpid(f_child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 2 << 8;
            break;
        }
    }
    if (!RemoveTree(f_folder))
        std::fprintf(stderr, "test sandbox: %s could not be removed completely\n", f_folder.c_str());
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::signal(sig, SIG_DFL);
        // No core file of the parent: the child's tells the story.
        struct rlimit none {};
        ::setrlimit(RLIMIT_CORE, &none);
        ::raise(sig);
        return 128 + sig;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

} // namespace testsupport
