#pragma once
// The file chooser's options as the page sends them, read without GTK so that every field is
// checked before a dialog is made.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace zorv {

struct FileFilter {
    std::optional<std::string> name;
    std::vector<std::string> extensions;
};

struct OpenOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<FileFilter> filters;
};

// A map whose known keys are optional; a key that is present must have its type. Unknown keys
// are ignored.
Result<OpenOptions> read_open_options(const nlohmann::json& value);

// The decoder's reader for the options: the mismatch's description, empty when they read.
std::string check_open_options(const nlohmann::json& value);

} // namespace zorv
