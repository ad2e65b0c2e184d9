/*
 * Builds the application's fixed description from constants. build_app_context parses the version
 * text, then fills one AppContext with the configuration, package information, page-API scripts
 * and default icon. s_main_window is the configuration's only window entry, and main_window_preset
 * also returns it. main_window_entry finds an entry by label in a built context, and
 * window_options_of copies any entry into owned window options.
 */
#include "app_context.h"

#include "assets.h"
#include "digits.h"
#include "page_scripts.h"

namespace zorv {

namespace {

// These views point at string literals with static storage, so the AppContext fields holding them
// stay valid for the whole run.
constexpr std::string_view s_product_name = "zorvviewer";
constexpr std::string_view s_version = "2.1.0";
// A reverse-domain name under a reserved example domain: it belongs to no real company.
constexpr std::string_view s_identifier = "example.zorv.viewer";
constexpr std::string_view s_author = "The Zorv developers";
constexpr std::string_view s_description = "Zorv Viewer \u2014 a read-only reader for documents";
constexpr std::string_view s_package_name = "zorv-viewer";

// The page loads its own assets only, compiles WebAssembly but never evaluates strings, and
// reaches the host through the IPC channel and the media scheme alone.
constexpr std::string_view s_security_policy
    = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob: http://zorvmedia.localhost "
      "zorvmedia:; worker-src 'self' blob:; connect-src 'self' ipc: http://ipc.localhost";
// Pins the policy's length, so any edit to the policy text must also update this count or the
// build fails.
static_assert(s_security_policy.size() == 274);

constexpr WindowEntry s_main_window {
    .label = "main",
    .page = "index.html",
    .title = "Zorv",
    .width = 1180,
    .height = 860,
    .min_width = 480,
    .min_height = 360,
};

// Parses one dot-separated part; the whole version text is passed only to quote it in the error. A
// lone "0" passes, while "07" fails on its leading zero.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view version)
{
    // Semantic versions allow no leading zero and no sign.
    auto value = parse_decimal(text);
    if (!value || (text.size() > 1 && text[0] == '0'))
        return make_error("not a semantic version: \"" + std::string(version) + "\"");
    return *value;
}

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text)
{
    // When the first dot is missing, second stays npos too, so one check covers both. For "2.1.0",
    // first is 1 and second is 3, giving the parts "2", "1" and "0"; "1.2" fails here.
    std::size_t first = text.find('.');
    std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos)
        return make_error("not a semantic version: \"" + std::string(text) + "\"");
    auto major = parse_number(text.substr(0, first), text);
    ZORV_TRY(major);
    auto minor = parse_number(text.substr(first + 1, second - first - 1), text);
    ZORV_TRY(minor);
    auto patch = parse_number(text.substr(second + 1), text);
    ZORV_TRY(patch);
    return SemanticVersion { *major, *minor, *patch };
}

Result<AppContext> build_app_context()
{
    // The version text is parsed before anything is assembled: the parsed numbers fill the
    // package's version, while the text itself goes into the configuration.
    auto version = parse_semantic_version(s_version);
    ZORV_TRY(version);
    AppContext context;
    context.config.product_name = s_product_name;
    context.config.version_text = s_version;
    context.config.identifier = s_identifier;
    context.config.windows = { s_main_window };
    context.config.security_policy = s_security_policy;
    context.package = PackageInfo {
        .name = s_product_name,
        .version = *version,
        .author = s_author,
        .description = s_description,
        .package_name = s_package_name,
    };
    context.scripts = PageScripts { scripts::page_api, scripts::dialog_api, scripts::opener_api };
    context.default_icon_rgba = default_icon_rgba();
    return context;
}

const WindowEntry* main_window_entry(const AppContext& context)
{
    // Returns the first entry labelled "main"; the pointer refers into the context's window vector
    // and lasts only while that vector is unchanged.
    for (const auto& entry : context.config.windows)
        if (entry.label == "main")
            return &entry;
    return nullptr;
}

const WindowEntry& main_window_preset()
{
    return s_main_window;
}

WindowOptions window_options_of(const WindowEntry& entry)
{
    WindowOptions options;
    // Each view is copied into an owned string, so the options outlive the entry they came from.
    options.label = std::string(entry.label);
    options.page = std::string(entry.page);
    options.title = std::string(entry.title);
    options.width = entry.width;
    options.height = entry.height;
    options.min_width = entry.min_width;
    options.min_height = entry.min_height;
    return options;
}

} // namespace zorv
