// The desktop opener: xdg-open with the target as its only argument, found through PATH, not
// waited for. The media token stays out of its environment.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "access.h"
#include "app_impl.h"
#include "child_env.h"

namespace zorv {

Result<void> open_with_desktop(const std::string& target)
{
    std::vector<std::string> environment = child_environment();
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "xdg-open";
    std::vector<char*> argv = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (error != 0)
        return make_error(os_error_text(error));
    // The child is reaped by GLib's child watch, so no zombie outlives it.
    g_child_watch_add(pid, [](GPid child, gint, gpointer) noexcept { g_spawn_close_pid(child); }, nullptr);
    return {};
}

}  // namespace zorv
