#pragma once
// The roots of the file browser's folder tree: the user's places and the devices.

#include <string>
#include <vector>

#include "command.h"
#include "listing.h"

namespace zorv {

struct Group {
    std::string group;
    std::vector<Place> items;
};

// The path a user-directories text gives for a key ("DESKTOP", "DOWNLOAD", ...), with "$HOME"
// replaced by `home_text`; nothing when no line names the key.
std::optional<std::string> user_dir_value(std::string_view text, std::string_view key, std::string_view home_text);
// True when two paths have the same components: repeated and trailing "/" and inner "." do not
// count, symbolic links are not resolved.
bool same_components(std::string_view a, std::string_view b);
// The folders directly inside each root, symbolic links followed, in the order listed.
std::vector<Place> device_places(const std::vector<std::string>& roots);

// Reads the environment and the disk; never fails.
std::vector<Group> compute_groups();
std::string write_groups(const std::vector<Group>& groups);

Reply tree_quick(const DecodedArgs& args, CommandContext& context);
Reply tree_roots(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
