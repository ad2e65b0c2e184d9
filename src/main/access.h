#pragma once
// The access model: which files the page may read and which folders it may peek into.

#include <string>

#include "result.h"
#include "states.h"
#include "system_error.h"

namespace zorv {

// A system error as the errno value it came from.
struct SystemError {
    int code = 0;
};

// realpath on the path's bytes. A path with a NUL byte fails with EINVAL.
Result<std::string> canonical_path(const std::string& path);
// Same, but keeping the errno for callers that word the failure themselves.
bool canonical_path(const std::string& path, std::string& out, int& error_code);

void allow_path(Allowed& allowed, const std::string& path);
bool is_allowed(const Allowed& allowed, const std::string& path);
bool in_browsed_folder(const Browsed& browsed, const std::string& path);

// The folder a path names as its parent, from the text alone: trailing separators and "."
// components are ignored. Empty when there is none (the root, the empty path, a bare name).
std::string parent_text(const std::string& path);
// The last component that is a name; empty for the root, the empty path, "." and a trailing "..".
std::string name_text(const std::string& path);

} // namespace zorv
