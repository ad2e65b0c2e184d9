#include "handoffs.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "access.h"
#include "child_env.h"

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

std::string as_text(const std::string& bytes)
{
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
    return text.get();
}

// The path goes into the URI as text, unencoded, but for commas: dbus-send splits an array
// argument at every comma and has no escape for one, so a name holding a comma would reach the
// file manager as several broken URIs.
std::string file_uri(const std::string& canonical)
{
    std::string uri = "file://";
    for (char c : as_text(canonical)) {
        if (c == ',')
            uri += "%2C";
        else
            uri += c;
    }
    return uri;
}

// Asks the file manager over the session bus to show the file selected, waiting for its answer.
bool ask_file_manager(const std::string& canonical)
{
    auto pid = spawn_program({ "dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
        "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
        "array:string:" + file_uri(canonical), "string:" });
    return pid && wait_for_success(*pid);
}

} // namespace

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

Reply show_in_folder(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    // An archive member is shown as its archive.
    std::string kept = path.substr(0, path.find("::"));
    if (!is_allowed(context.allowed, kept))
        return error_reply("not a file Zorv opened");
    auto canonical = canonical_path(kept);
    if (!canonical)
        return error_reply(canonical.error().message);
    if (ask_file_manager(*canonical))
        return json_null();

    std::string folder = parent_text(*canonical);
    if (folder.empty())
        folder = *canonical;
    auto started = start_program({ "xdg-open", folder });
    if (!started)
        return error_reply(started.error().message);
    return json_null();
}

Reply file_properties(const DecodedArgs&, CommandContext&)
{
    return error_reply("not on this system");
}

Reply network_list(const DecodedArgs& args, CommandContext&)
{
    nlohmann::ordered_json listing = nlohmann::ordered_json::object();
    listing["path"] = args.string(0);
    listing["parent"] = nullptr;
    listing["entries"] = nlohmann::ordered_json::array();
    listing["error"] = "not on this system";
    return JsonReply { listing.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) };
}

Reply assoc_read(const DecodedArgs&, CommandContext&)
{
    return JsonReply { "[]" };
}

Reply assoc_write(const DecodedArgs&, CommandContext&)
{
    return error_reply(
        "On Linux, the program that opens a type is chosen in the file manager: Open With Other Application.");
}

} // namespace zorv
