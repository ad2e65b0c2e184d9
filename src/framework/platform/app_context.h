#pragma once
// The static application context: configuration, package information, the capability, the
// page-API scripts, the default window icon and the embedded page. Built once on the context
// thread at start-up; read-only afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "window_options.h"

namespace zorv {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

struct WindowEntry {
    std::string_view label;
    std::string_view page; // resolved against the application origin
    std::string_view title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

struct AppConfig {
    std::string_view product_name;
    std::string_view version_text;
    std::string_view identifier;
    std::vector<WindowEntry> windows;
    std::string_view security_policy;
};

struct PackageInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view author;
    std::string_view description;
    std::string_view package_name;
};

// The scripts installed in every page, in this order, before the page's own scripts.
struct PageScripts {
    std::string_view page_api;
    std::string_view dialog_api;
    std::string_view opener_api;
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    PageScripts scripts;
    std::span<const std::uint8_t> default_icon_rgba; // 32 by 32, RGBA, 4,096 bytes
};

// Parses "major.minor.patch" (no pre-release or build part).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

Result<AppContext> build_app_context();

// The window entry labelled exactly "main", if the configuration has one.
const WindowEntry* main_window_entry(const AppContext& context);

// The one description of the window "main": the configuration's entry, and the model of every
// window opened after it.
const WindowEntry& main_window_preset();

// A window built from a configured entry, before the host dresses it.
WindowOptions window_options_of(const WindowEntry& entry);

} // namespace zorv
