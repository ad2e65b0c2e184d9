#include "windows.h"

#include <sys/stat.h>

#include <glib.h>

#include "access.h"
#include "app_context.h"
#include "page_scripts.h"

namespace zorv {

std::atomic<std::uint64_t> NEXT_WINDOW { 2 };

namespace {

// The launch file goes into Allowed before its entry is recorded, so the page's first read of
// the handed-out path already passes the access test.
void record_launch(const std::string& label, const std::string& path, Allowed& allowed, Launch& launch)
{
    allow_path(allowed, path);
    launch.record(label, path);
}

} // namespace

WindowOptions& dress_window(WindowOptions& options)
{
    options.init_scripts.emplace_back(scripts::start_script);
    options.decorations = true;
    return options;
}

bool is_regular_file(const std::string& path)
{
    struct stat status { };
    return path.find('\0') == std::string::npos && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void launch_walk(const std::vector<std::string>& arguments, Allowed& allowed, Launch& launch)
{
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.starts_with('-'))
            continue;
        // The launch path travels to the page as a JSON string, so it has to be text.
        if (!g_utf8_validate(argument.data(), static_cast<gssize>(argument.size()), nullptr))
            continue;
        if (!is_regular_file(argument))
            continue;
        record_launch("main", argument, allowed, launch);
        return;
    }
}

Reply new_window(const DecodedArgs& args, CommandContext& context)
{
    std::string label = "zorv-" + std::to_string(NEXT_WINDOW.fetch_add(1));
    if (auto path = args.optional_string(0); path && is_regular_file(*path))
        record_launch(label, *path, context.allowed, context.launch);
    // Like "main" in everything but the label and the launch file.
    WindowOptions options = window_options_of(main_window_preset());
    options.label = label;
    if (auto built = context.host.open_window(dress_window(options)); !built)
        return error_reply("A new window could not be opened: " + built.error().message);
    return json_null();
}

} // namespace zorv
