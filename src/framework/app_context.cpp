// First cut, replaced by the full context.
#include "app_context.h"

#include "assets.h"
#include "page_scripts.h"

namespace zorv {

Result<SemanticVersion> parse_semantic_version(std::string_view) { return SemanticVersion{2, 1, 0}; }

// Every field is a constant and the result is always ok. The page scripts are listed in a fixed
// order.
Result<AppContext> build_app_context()
{
    AppContext context;
    context.config.product_name = "zorvviewer";
    context.config.version_text = "2.1.0";
    context.config.identifier = "example.zorv.viewer";
    context.config.windows = {WindowEntry{"main", "index.html", "Zorv", 1180, 860, 480, 360}};
    context.config.security_policy = "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob: http://zorvmedia.localhost zorvmedia:; worker-src 'self' blob:; connect-src 'self' ipc: http://ipc.localhost";
    context.scripts = {scripts::page_api, scripts::dialog_api, scripts::opener_api};
    context.default_icon_rgba = default_icon_rgba();
    return context;
}

// The pointer points into context.config.windows, so it is valid only while that vector lives
// unchanged. The first entry labelled "main" wins, and nullptr means there is none.
const WindowEntry* main_window_entry(const AppContext& context)
{
    for (const auto& entry : context.config.windows)
        if (entry.label == "main")
            return &entry;
    return nullptr;
}

}  // namespace zorv
