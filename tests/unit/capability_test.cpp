/*
 * Tests call admission and the tables it rests on. Covered are window labels, which origin, window
 * and name may reach host commands or framework operations, and the exact set of granted
 * operations. The page scripts' operation lists are checked against the operation table, along
 * with the addresses the opener accepts and the handling of dropped URI lists. The operation table
 * is the common source read by admission, the grant check and the page API check.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "capability.h"
#include "drops.h"
#include "operation_table.h"
#include "page_scripts.h"

using namespace zorv;

TEST(Capability, WindowLabels)
{
    // A label matches when it is exactly main or starts with lowercase zorv-, the bare prefix
    // included, and case matters.
    EXPECT_TRUE(window_label_matches("main"));
    EXPECT_TRUE(window_label_matches("zorv-2"));
    EXPECT_TRUE(window_label_matches("zorv-"));
    EXPECT_FALSE(window_label_matches("Main"));
    EXPECT_FALSE(window_label_matches("Zorv-2"));
    EXPECT_FALSE(window_label_matches("mainx"));
    EXPECT_FALSE(window_label_matches(""));
}

TEST(Capability, AdmitsByOriginWindowAndName)
{
    using enum Admission;
    const std::string_view page = "zorv://localhost/index.html";
    struct Case {
        std::string_view uri, label, name;
        Admission expected;
    };
    const Case cases[] = {
        // the application's origin, in its forms
        { page, "main", "window.close", framework_operation },
        { "zorv://localhost", "main", "app.version", framework_operation },
        { "zorv://localhost?x#y", "zorv-7", "dialog.open", framework_operation },
        { page, "main", "open_file", host_command },
        { page, "Main", "open_file", host_command }, // every window may call every command
        // foreign pages may call nothing, neither commands nor operations
        { "zorv://localhost.evil/index.html", "main", "open_file", refused },
        { "zorv://localhost.evil/", "main", "window.close", refused },
        { "zorv://localhost:8080/", "main", "open_file", refused },
        { "zorv://localhostx", "main", "app.version", refused },
        { "about:blank", "main", "open_file", refused },
        { "about:blank", "main", "app.version", refused },
        { "https://example.com/", "main", "open_file", refused },
        { "https://localhost/", "main", "window.close", refused },
        { "file:///index.html", "main", "open_file", refused },
        { "", "main", "open_file", refused },
        { "ZORV://localhost/", "main", "open_file", refused },
        // operations: granted names, from matching windows only
        { page, "Main", "window.close", refused },
        { page, "zorv", "window.close", refused },
        { page, "main", "dialog.message", refused },
        { page, "main", "dialog.ask", refused },
        { page, "main", "dialog.save", refused },
        { page, "main", "opener.open_path", refused },
        { page, "main", "opener.reveal_item_in_dir", refused },
        { page, "main", "window.set_size", refused },
        { page, "main", "window.close ", refused },
        { page, "main", "Window.close", refused },
        { page, "main", "open_file.x", refused },
        { page, "main", ".", refused },
    };
    for (const Case& c : cases)
        EXPECT_EQ(admit_call(c.uri, c.label, c.name), c.expected) << c.uri << " " << c.label << " " << c.name;
}

TEST(Capability, GrantsExactlyTheListedOperations)
{
    // Every granted name, by group; a misspelt or missing row of the table shows here.
    const std::map<std::string, std::string> granted_by_group = {
        { "app",
            "name version identifier framework_version bundle_type register_listener remove_listener "
            "supports_multiple_windows" },
        { "event", "listen unlisten emit emit_to" },
        { "image", "new from_bytes from_path rgba size" },
        { "menu",
            "new create_default append prepend insert remove remove_at items get text set_text is_enabled "
            "set_enabled is_checked set_checked set_accelerator set_icon popup set_as_app_menu set_as_window_menu "
            "set_as_mac_window_menu set_as_mac_help_menu" },
        { "path", "resolve resolve_directory normalize join dirname extname basename is_absolute" },
        { "resources", "close" },
        { "tray",
            "new get_by_id remove_by_id set_icon set_icon_as_template set_icon_with_template set_menu "
            "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible" },
        { "webview", "all position size toggle_devtools" },
        { "window",
            "title theme inner_position outer_position inner_size outer_size scale_factor current_monitor "
            "primary_monitor available_monitors monitor_from_point cursor_position all is_always_on_top is_closable "
            "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized is_minimizable "
            "is_minimized is_resizable is_visible activity_name scene_identifier close minimize toggle_maximize "
            "toggle_maximize_from_drag start_dragging set_title set_focus set_fullscreen" },
        { "dialog", "open" },
        { "opener", "open_url" },
    };
    std::set<std::string> expected;
    for (const auto& [group, names] : granted_by_group) {
        std::istringstream words(names);
        for (std::string name; words >> name;)
            expected.insert(group + "." + name);
    }
    // 101 is the word count of the lists above, so a list edit that adds or drops a name trips
    // this before the table comparison.
    ASSERT_EQ(expected.size(), 101u);

    std::set<std::string> granted;
    for (const OperationSpec& spec : operation_table()) {
        // Only rows marked granted are collected, and a name appearing twice in the table fails
        // here instead of merging in the set.
        if (spec.grant == Grant::granted) {
            EXPECT_TRUE(granted.insert(std::string(spec.name)).second) << "listed twice: " << spec.name;
        }
    }
    EXPECT_EQ(granted, expected);
    // And the check admits each of them, through the same table.
    for (const std::string& name : expected)
        EXPECT_EQ(admit_call("zorv://localhost/", "main", name), Admission::framework_operation) << name;
}

namespace {

// The "group": [[method, operation, [argument names]], ...] lists between the markers of a page
// script.
nlohmann::json operation_lists(std::string_view script)
{
    // Returns null when a marker is missing or the two are out of order. The parse runs with
    // exceptions off, so bad JSON gives a discarded value. Either result makes the caller's
    // is_object assertion fail.
    constexpr std::string_view begin = "/* operation lists */", end = "/* end of operation lists */";
    auto from = script.find(begin);
    auto to = script.find(end);
    if (from == std::string_view::npos || to == std::string_view::npos || to < from)
        return nullptr;
    // Skipping the begin marker leaves only the JSON between the two markers.
    from += begin.size();
    return nlohmann::json::parse(script.substr(from, to - from), nullptr, false);
}

} // namespace

TEST(Capability, PageApiListsMatchTheOperationTable)
{
    std::set<std::string> offered;
    // The three scripts share one offered set, so an operation listed in two of them is reported
    // as offered twice.
    for (std::string_view script : { scripts::page_api, scripts::dialog_api, scripts::opener_api }) {
        nlohmann::json lists = operation_lists(script);
        ASSERT_TRUE(lists.is_object()) << "no operation lists in a page script";
        for (const auto& [group, entries] : lists.items()) {
            for (const nlohmann::json& entry : entries) {
                ASSERT_TRUE(entry.is_array() && entry.size() == 3) << entry.dump();
                // Element 1 of each entry is the operation name. Element 0 is the page-side method
                // and element 2 the argument keys.
                std::string name = group + "." + entry[1].get<std::string>();
                SCOPED_TRACE(name);
                EXPECT_TRUE(offered.insert(name).second) << "offered twice";
                const OperationSpec* spec = find_operation(name);
                ASSERT_NE(spec, nullptr) << "the page API offers an operation the table lacks";
                // An operation with nothing to do here reads no arguments, so it takes any.
                if (!spec->body && spec->args.empty())
                    continue;
                std::vector<std::string> keys;
                for (const ArgSpec& arg : spec->args)
                    keys.emplace_back(arg.key);
                // The argument keys must equal the table's, in the same order.
                EXPECT_EQ(entry[2].get<std::vector<std::string>>(), keys);
            }
        }
    }
    // The reverse direction: every table row must be offered by some page script.
    for (const OperationSpec& spec : operation_table())
        EXPECT_TRUE(offered.contains(std::string(spec.name))) << "the page API lacks " << spec.name;
}

TEST(Capability, OpenerAddresses)
{
    // Accepted are the https, http, mailto and ms-settings schemes, even with nothing after the
    // scheme. Other schemes, an upper-case scheme, leading whitespace and the empty string are
    // refused.
    for (const char* url :
        { "https://example.com/a", "http://x", "mailto:ann@example.com", "ms-settings:display", "https://" })
        EXPECT_TRUE(opener_may_open(url)) << url;
    for (const char* url : { "tel:+123", "file:///etc/hostname", "HTTPS://example.com", "ftp://x", " https://x", "" })
        EXPECT_FALSE(opener_may_open(url)) << url;
}

TEST(Drops, UriListToPaths)
{
    // Comment lines and URIs that are not file URIs are dropped, CRLF and LF both end a line, and
    // percent escapes are decoded.
    auto paths
        = dropped_paths("# a comment\r\nfile:///home/ann/My%20File.txt\r\nhttps://example.com/x\r\nfile:///tmp/b\n");
    EXPECT_EQ(paths, (std::vector<std::string> { "/home/ann/My File.txt", "/tmp/b" }));
    EXPECT_TRUE(dropped_paths("").empty());
    // Invalid UTF-8 in a path becomes U+FFFD in the JSON, and the drop coordinates follow the
    // paths as x and y.
    EXPECT_EQ(drop_payload({ "/a", "/b\xff" }, 3, 4), "{\"paths\":[\"/a\",\"/b\xef\xbf\xbd\"],\"x\":3,\"y\":4}");
}
