#pragma once
// The one table of the framework's own operations: name, whether the capability grants it, its
// arguments for the one decoder, and its body. The capability check, the routing and the page-API
// lists are all read from it. GTK-free: the bodies are members of an interface the GTK framework
// implements, so the table (and its tests and fuzzing) needs nothing of GTK.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "reply.h"

namespace zorv {

// One call's bodies, bound to the calling window. Empty answer: the body kept the reply sink
// it was given and answers later (the file chooser).
class OperationBodies {
public:
    using Answer = std::optional<Reply>;
    virtual ~OperationBodies() = default;

    virtual Answer app_name(const DecodedArgs& args) = 0;
    virtual Answer app_version(const DecodedArgs& args) = 0;
    virtual Answer app_identifier(const DecodedArgs& args) = 0;
    virtual Answer app_framework_version(const DecodedArgs& args) = 0;
    virtual Answer app_supports_multiple_windows(const DecodedArgs& args) = 0;
    virtual Answer event_emit(const DecodedArgs& args) = 0;
    virtual Answer event_emit_to(const DecodedArgs& args) = 0;
    virtual Answer path_resolve(const DecodedArgs& args) = 0;
    virtual Answer path_resolve_directory(const DecodedArgs& args) = 0;
    virtual Answer path_normalize(const DecodedArgs& args) = 0;
    virtual Answer path_join(const DecodedArgs& args) = 0;
    virtual Answer path_dirname(const DecodedArgs& args) = 0;
    virtual Answer path_extname(const DecodedArgs& args) = 0;
    virtual Answer path_basename(const DecodedArgs& args) = 0;
    virtual Answer path_is_absolute(const DecodedArgs& args) = 0;
    virtual Answer webview_all(const DecodedArgs& args) = 0;
    virtual Answer webview_position(const DecodedArgs& args) = 0;
    virtual Answer webview_size(const DecodedArgs& args) = 0;
    virtual Answer webview_toggle_devtools(const DecodedArgs& args) = 0;
    virtual Answer window_title(const DecodedArgs& args) = 0;
    virtual Answer window_theme(const DecodedArgs& args) = 0;
    virtual Answer window_inner_position(const DecodedArgs& args) = 0;
    virtual Answer window_outer_position(const DecodedArgs& args) = 0;
    virtual Answer window_inner_size(const DecodedArgs& args) = 0;
    virtual Answer window_outer_size(const DecodedArgs& args) = 0;
    virtual Answer window_scale_factor(const DecodedArgs& args) = 0;
    virtual Answer window_current_monitor(const DecodedArgs& args) = 0;
    virtual Answer window_primary_monitor(const DecodedArgs& args) = 0;
    virtual Answer window_available_monitors(const DecodedArgs& args) = 0;
    virtual Answer window_monitor_from_point(const DecodedArgs& args) = 0;
    virtual Answer window_cursor_position(const DecodedArgs& args) = 0;
    virtual Answer window_all(const DecodedArgs& args) = 0;
    virtual Answer window_is_always_on_top(const DecodedArgs& args) = 0;
    virtual Answer window_is_closable(const DecodedArgs& args) = 0;
    virtual Answer window_is_decorated(const DecodedArgs& args) = 0;
    virtual Answer window_is_enabled(const DecodedArgs& args) = 0;
    virtual Answer window_is_focused(const DecodedArgs& args) = 0;
    virtual Answer window_is_fullscreen(const DecodedArgs& args) = 0;
    virtual Answer window_is_maximizable(const DecodedArgs& args) = 0;
    virtual Answer window_is_maximized(const DecodedArgs& args) = 0;
    virtual Answer window_is_minimizable(const DecodedArgs& args) = 0;
    virtual Answer window_is_minimized(const DecodedArgs& args) = 0;
    virtual Answer window_is_resizable(const DecodedArgs& args) = 0;
    virtual Answer window_is_visible(const DecodedArgs& args) = 0;
    virtual Answer window_close(const DecodedArgs& args) = 0;
    virtual Answer window_minimize(const DecodedArgs& args) = 0;
    virtual Answer window_toggle_maximize(const DecodedArgs& args) = 0;
    virtual Answer window_toggle_maximize_from_drag(const DecodedArgs& args) = 0;
    virtual Answer window_start_dragging(const DecodedArgs& args) = 0;
    virtual Answer window_set_title(const DecodedArgs& args) = 0;
    virtual Answer window_set_focus(const DecodedArgs& args) = 0;
    virtual Answer window_set_fullscreen(const DecodedArgs& args) = 0;
    virtual Answer dialog_open(const DecodedArgs& args) = 0;
    virtual Answer opener_open_url(const DecodedArgs& args) = 0;
};

using OperationBody = OperationBodies::Answer (OperationBodies::*)(const DecodedArgs& args);

enum class Grant { granted, refused };

// What an operation without a body answers: groups of other systems (tray, menus, images) have
// nothing to do here, and a few queries and listener registrations have nothing to report.
enum class Stub { null_answer, not_here };

struct OperationSpec {
    std::string_view name; // "group.operation"
    Grant grant;
    std::vector<ArgSpec> args;
    OperationBody body = nullptr;
    Stub stub = Stub::null_answer; // read only without a body
};

// Every operation the page API names, granted or not.
std::span<const OperationSpec> operation_table();

// The row of that exact name, or null.
const OperationSpec* find_operation(std::string_view name);

// Decodes the call's arguments and runs the row's body, or answers for a row without one.
OperationBodies::Answer run_operation(const OperationSpec& spec, OperationBodies& bodies, const RequestBody& body);

} // namespace zorv
