/*
 * Builds the two groups at the root of the folder tree and writes them as JSON. "Places" holds
 * Home and then each standard folder that exists and differs from home; "Devices" holds "/" and
 * then the folders found under the user's media roots and /mnt. compute_groups does all the disk
 * work, and answer_groups runs it on the host's blocking pool. Only tree_roots stores a result, so
 * tree_quick computes afresh on every call until tree_roots has run once. When the pool run does
 * not complete, the answer is an empty list, and tree_roots caches that empty list too.
 */
#include "place_groups.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "text.h"
#include "unique_fd.h"

namespace zorv {

namespace {

// label is the name shown, key is looked up in the user-directories text, and default_name is
// joined to the home folder when no line names the key.
struct StandardFolder {
    const char* label;
    const char* key;
    const char* default_name;
};

// The order here is the order of the folders under Places.
constexpr StandardFolder s_standard_folders[] = {
    { "Desktop", "DESKTOP", "Desktop" },
    { "Documents", "DOCUMENTS", "Documents" },
    { "Downloads", "DOWNLOAD", "Downloads" },
    { "Pictures", "PICTURES", "Pictures" },
    { "Music", "MUSIC", "Music" },
    { "Videos", "VIDEOS", "Videos" },
};

// Once filled it is never emptied or refreshed: later answers cost no file-system work.
std::mutex s_cache_mutex;
std::optional<std::vector<Group>> s_cache;

// Returns a copy taken under the lock, so the caller can move from it without touching the cache.
std::optional<std::vector<Group>> cached_groups()
{
    std::lock_guard lock(s_cache_mutex);
    return s_cache;
}

void store_groups(const std::vector<Group>& groups)
{
    std::lock_guard lock(s_cache_mutex);
    s_cache = groups;
}

// The whole file as text, or empty when it is missing, unreadable or not UTF-8.
std::string read_utf8_file(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return {};
    std::string text;
    char buffer[8192];
    // A read error part-way gives an empty text, not the part read so far; EINTR is retried.
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return is_utf8(text) ? text : std::string();
}

// Example: "/a//./b/" gives "/", "a", "b", and "./x" gives ".", "x". Empty parts from repeated or
// trailing slashes are dropped, and an inner "." is dropped as well.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    if (path.starts_with('/'))
        parts.push_back("/");
    std::size_t at = 0;
    while (at <= path.size()) {
        auto slash = path.find('/', at);
        auto part = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
        // A "." counts only as the first component of a relative path.
        if (!part.empty() && (part != "." || (at == 0 && parts.empty())))
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    return parts;
}

// Empty when USER is unset or not UTF-8; the media roots below then become "/run/media/" and
// "/media/" themselves.
std::string user_name()
{
    const char* user = std::getenv("USER");
    if (!user || !is_utf8(user))
        return {};
    return user;
}

enum class CacheUse { read_only, fill };

std::vector<Group> answer_groups(Host& host, CacheUse use)
{
    if (auto cached = cached_groups())
        return std::move(*cached);
    // Shared with the pool's job, so a job the pool gives up on never writes to a dead frame.
    auto computed = std::make_shared<std::vector<Group>>();
    std::vector<Group> groups;
    // When run_blocking reports false, `groups` stays empty; `computed` keeps the job's target
    // alive on its own.
    if (host.run_blocking([computed] { *computed = compute_groups(); }))
        groups = std::move(*computed);
    // read_only never stores, so a cached answer exists only after a fill.
    if (use == CacheUse::fill)
        store_groups(groups);
    return groups;
}

} // namespace

// The first line that starts with the prefix wins, so a commented or indented line never matches.
// All leading and trailing quotes are stripped and every "$HOME" is replaced. Example:
// `XDG_DESKTOP_DIR="$HOME/Desktop"` with home_text "/home/u" gives "/home/u/Desktop". An empty
// value still counts as found and returns an empty string.
std::optional<std::string> user_dir_value(std::string_view text, std::string_view key, std::string_view home_text)
{
    std::string prefix = "XDG_" + std::string(key) + "_DIR=";
    std::size_t at = 0;
    while (at <= text.size()) {
        auto feed = text.find('\n', at);
        std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
        // A carriage return is trimmed only before a newline, so the last line of a file without a
        // final newline keeps it.
        if (feed != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with(prefix)) {
            std::string_view value = line.substr(prefix.size());
            while (value.starts_with('"'))
                value.remove_prefix(1);
            while (value.ends_with('"'))
                value.remove_suffix(1);
            std::string path;
            for (;;) {
                auto mark = value.find("$HOME");
                path += value.substr(0, mark);
                if (mark == std::string_view::npos)
                    return path;
                path += home_text;
                value.remove_prefix(mark + 5);
            }
        }
        if (feed == std::string_view::npos)
            break;
        at = feed + 1;
    }
    return std::nullopt;
}

bool same_components(std::string_view a, std::string_view b)
{
    return components(a) == components(b);
}

// A root that cannot be opened is skipped. Within a root, entries come in the order readdir gives
// them. The raw path is checked with is_folder before both strings are made valid UTF-8.
std::vector<Place> device_places(const std::vector<std::string>& roots)
{
    std::vector<Place> found;
    for (const std::string& root : roots) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), &::closedir);
        if (!dir)
            continue;
        while (dirent* item = ::readdir(dir.get())) {
            std::string_view name = item->d_name;
            if (name == "." || name == "..")
                continue;
            std::string path = join_path(root, name);
            if (is_folder(path))
                found.push_back({ utf8_lossy(name), utf8_lossy(path) });
        }
    }
    return found;
}

std::vector<Group> compute_groups()
{
    std::string home = home_dir();
    std::string home_text = utf8_lossy(home);
    std::string text = read_utf8_file(join_path(home, ".config/user-dirs.dirs"));

    std::vector<Place> places { { "Home", home_text } };
    for (const StandardFolder& folder : s_standard_folders) {
        // A path from the file uses the lossy home text, while the default is joined to the raw
        // home.
        std::string path = user_dir_value(text, folder.key, home_text).value_or(join_path(home, folder.default_name));
        // A folder with the same components as home is left out, so home is never listed twice.
        if (is_folder(path) && !same_components(path, home))
            places.push_back({ folder.label, utf8_lossy(path) });
    }

    std::string user = user_name();
    // Computer always comes first among the devices, ahead of anything found on disk.
    std::vector<Place> devices { { "Computer", "/" } };
    for (Place& place : device_places({ "/run/media/" + user, "/media/" + user, "/mnt" }))
        devices.push_back(std::move(place));

    return { { "Places", std::move(places) }, { "Devices", std::move(devices) } };
}

std::string write_groups(const std::vector<Group>& groups)
{
    std::string out = "[";
    for (const Group& group : groups) {
        if (out.size() > 1)
            out.push_back(',');
        // Group names are our own ASCII words and need no escaping.
        out += "{\"group\":\"" + group.group + "\",\"items\":" + write_places(group.items) + "}";
    }
    out.push_back(']');
    return out;
}

Reply tree_quick(const DecodedArgs&, CommandContext& context)
{
    return JsonReply { write_groups(answer_groups(context.host, CacheUse::read_only)) };
}

Reply tree_roots(const DecodedArgs&, CommandContext& context)
{
    return JsonReply { write_groups(answer_groups(context.host, CacheUse::fill)) };
}

} // namespace zorv
