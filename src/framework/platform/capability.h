#pragma once
// The one capability: which calls the program's own pages may make, from which windows, and
// which addresses the opener may open. Everything not granted is refused.

#include <string_view>

#include "origin.h"

namespace zorv {

// "main", or "zorv-" followed by any run of characters; letter case counts.
bool window_label_matches(std::string_view label);

enum class Admission {
    host_command, // every window of the application's origin may call every host command
    framework_operation, // a granted operation of the operation table, from a matching window
    refused, // "Command {name} not allowed by ACL"; nothing runs
};

// The whole check, made once for every request before anything runs: a page of another origin
// may call nothing at all; a "group.operation" name is a framework operation, any other a host
// command.
Admission admit_call(std::string_view page_uri, std::string_view window_label, std::string_view name);

// "https://*", "http://*", "mailto:*" and "ms-settings:*", the whole address matched.
bool opener_may_open(std::string_view url);

} // namespace zorv
