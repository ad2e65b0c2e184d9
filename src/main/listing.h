#pragma once
// Folder listings and the home places of the file browser.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace zorv {

// Every text field holds valid UTF-8: names and paths of the system have each invalid sequence
// replaced by U+FFFD.
struct Entry {
    std::string name;
    std::string path;
    bool dir = false;
    std::uint64_t size = 0;
    double modified = 0;
};

struct Listing {
    std::string path;
    std::optional<std::string> parent;
    std::vector<Entry> entries;
    std::optional<std::string> error;
};

struct Place {
    std::string label;
    std::string path;
};

// A modification time as whole milliseconds since 1970 in a float; 0 before 1970.
double modified_ms(const timespec& time);
// `base` and `name` with one separator between them, as a path join does: none is added after
// an empty base or one that already ends in "/".
std::string join_path(std::string_view base, std::string_view name);
// True when the path names a folder, symbolic links followed.
bool is_folder(const std::string& path);

// HOME unchanged when set (empty and non-UTF-8 values included), "/" when unset.
std::string home_dir();
// Documents under the home folder when it is a folder, else the home folder.
std::string default_folder();

// True when a is shown before b: folders first, then names in natural order.
bool compare_entries(const Entry& a, const Entry& b);
// The folder above a listed path, or nothing (the root, a bare name); also the share-root rule.
std::optional<std::string> listing_parent(const std::string& path);

// Lists the chosen folder (the default folder when `path` is absent or empty) and records its
// canonical form in `browsed` first. With a host, status reads and sorting are shared with its
// blocking pool.
Listing read_listing(const std::optional<std::string>& path, Browsed& browsed, Host* host = nullptr);
// The same listing as JSON text, written from what was read without an Entry for each: the
// answer of list_dir.
std::string listing_json(const std::optional<std::string>& path, Browsed& browsed, Host* host = nullptr);
std::vector<Place> home_places();

std::string write_listing(const Listing& listing);
std::string write_places(const std::vector<Place>& places);

Reply list_dir(const DecodedArgs& args, CommandContext& context);
Reply places(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
