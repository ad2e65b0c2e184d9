#include "child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "child_env.h"
#include "system_error.h"

namespace zorv {

namespace {

struct SpawnAttributes {
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        // A GUI thread may block signals or ignore SIGPIPE; the desktop's programs expect neither.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    posix_spawnattr_t attributes;
};

} // namespace

// posix_spawnp hands back the errno of a failed exec itself, so a missing program reads as
// ENOENT, in the words every other system error of the host uses.
Result<pid_t> spawn_program(const std::vector<std::string>& argv)
{
    std::vector<std::string> environment = child_environment();
    std::vector<char*> argv_pointers, environment_pointers;
    for (const std::string& arg : argv)
        argv_pointers.push_back(const_cast<char*>(arg.c_str()));
    argv_pointers.push_back(nullptr);
    for (const std::string& entry : environment)
        environment_pointers.push_back(const_cast<char*>(entry.c_str()));
    environment_pointers.push_back(nullptr);

    SpawnAttributes spawn;
    pid_t pid = -1;
    int code = ::posix_spawnp(
        &pid, argv_pointers[0], nullptr, &spawn.attributes, argv_pointers.data(), environment_pointers.data());
    if (code != 0)
        return make_error(os_error_text(code));
    return pid;
}

bool wait_for_success(pid_t pid)
{
    int status = 0;
    pid_t ended;
    do
        ended = ::waitpid(pid, &status, 0);
    while (ended < 0 && errno == EINTR);
    return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Result<void> start_program(const std::vector<std::string>& argv)
{
    auto pid = spawn_program(argv);
    if (!pid)
        return std::move(pid).error();
    // A thread of its own reaps the child, so no zombie stays whether or not a main loop runs.
    try {
        std::thread([child = *pid] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        }).detach();
    } catch (const std::system_error&) {
        // Out of threads: the child still runs, and stays a zombie until the host ends.
    }
    return {};
}

} // namespace zorv
