#include "windows.h"

#include <glib.h>
#include <sys/stat.h>

#include "access.h"

namespace zorv {

namespace {

bool is_regular_file(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void launch_walk(const std::vector<std::string>& arguments, Allowed& allowed, Launch& launch)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.empty() && argument.front() == '-')
            continue;
        if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr))
            continue;
        if (!is_regular_file(argument))
            continue;
        allow_path(allowed, argument);
        launch.record("main", argument);
        return;
    }
}

Reply new_window(const DecodedArgs&, CommandContext&)
{
    return error_reply("A new window could not be opened: not built yet");
}

}  // namespace zorv
