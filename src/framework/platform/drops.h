#pragma once
// Files dropped on a window reach its page as the event "window:drop".

#include <string>
#include <string_view>
#include <vector>

namespace zorv {

inline constexpr std::string_view drop_event = "window:drop";

// The local paths of a text/uri-list: comment lines and addresses that name no local file are
// passed over; paths that are not valid UTF-8 keep their bytes here.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// {"paths": [...], "x": .., "y": ..}, paths as text (invalid UTF-8 replaced).
std::string drop_payload(const std::vector<std::string>& paths, int x, int y);

} // namespace zorv
