#pragma once
// The one capability: which framework operations the program's own pages may call, from which
// windows, and which addresses the opener may open. Everything not granted is refused.

#include <span>
#include <string_view>

#include "origin.h"

namespace zorv {

// Every granted operation by its full name, "group.operation".
std::span<const std::string_view> granted_operations();

// "main", or "zorv-" followed by any run of characters; letter case counts.
bool window_label_matches(std::string_view label);

// The whole check, made once before any framework operation runs.
bool capability_admits(std::string_view operation, std::string_view window_label, std::string_view page_uri);

// "https://*", "http://*", "mailto:*" and "ms-settings:*", the whole address matched.
bool opener_may_open(std::string_view url);

} // namespace zorv
