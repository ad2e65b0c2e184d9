// The one decoder's rules beyond the command table's own kinds (dispatch_test.cpp has those):
// the depth limit, numbers of the page's coordinates, optional records, and the file chooser's
// options as a record reader.

#include <gtest/gtest.h>

#include "arguments.h"
#include "dialog_options.h"
#include "operation_table.h"

using namespace zorv;

namespace {

std::string decode_error(std::string_view name, std::string_view body)
{
    const OperationSpec* spec = find_operation(name);
    if (!spec)
        return "no such operation";
    auto decoded = decode_arguments(spec->name, spec->args, std::string(body));
    return decoded ? std::string() : decoded.error().message;
}

} // namespace

TEST(Arguments, DepthIsCountedWithoutParsing)
{
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        { "", 0 }, { "5", 0 }, { "{}", 1 }, { R"({"a":[1,{"b":[]}]})", 4 },
        { R"({"a":"[[[[{{{{"})", 1 }, // brackets in strings do not count
        { R"({"a":"\"[[[","b":[]})", 2 }, // nor after an escaped quote
        { R"({"a":"\\","b":[[]]})", 3 }, // an escaped backslash ends its escape
        { "]]]][", 1 }, // closers with nothing open do not go below zero
        { std::string(600, '[') + std::string(600, ']'), 513 }, // counting stops past the limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_depth(c.text, max_argument_depth), c.depth) << c.text.substr(0, 40);
}

TEST(Arguments, FrameworkOperationsDecodeByTheirRows)
{
    auto invalid = [](std::string_view key, std::string_view name) {
        return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: ";
    };
    struct Case {
        std::string_view name, body;
        std::string expected; // empty: decodes; otherwise the start of the argument error
    };
    const std::string deep = R"({"event":"x","payload":)" + std::string(600, '[') + std::string(600, ']') + "}";
    const Case cases[] = {
        // coordinates: any JSON number, signed or fractional; nothing else
        { "window.monitor_from_point", R"({"x":-20.5,"y":1e3})", "" },
        { "window.monitor_from_point", R"({"x":18446744073709551615,"y":0})", "" },
        { "window.monitor_from_point", R"({"x":"a","y":0})", invalid("x", "window.monitor_from_point") },
        { "window.monitor_from_point", R"({"x":null,"y":0})", invalid("x", "window.monitor_from_point") },
        { "window.monitor_from_point", R"({"x":0})", invalid("y", "window.monitor_from_point") },
        { "window.monitor_from_point", R"({"x":[0],"y":0})", invalid("x", "window.monitor_from_point") },
        // the chooser's options: optional as a whole, each field of its type when present
        { "dialog.open", R"({})", "" },
        { "dialog.open", R"({"options":null})", "" },
        { "dialog.open", R"({"options":{"directory":true,"multiple":false,"title":"T","defaultPath":"/x",
            "filters":[{"name":"Text","extensions":["txt"]},{}],"other":1}})",
            "" },
        { "dialog.open", R"({"options":{"multiple":1}})", invalid("options", "dialog.open") },
        { "dialog.open", R"({"options":{"directory":"yes"}})", invalid("options", "dialog.open") },
        { "dialog.open", R"({"options":{"directory":null}})", invalid("options", "dialog.open") },
        { "dialog.open", R"({"options":{"title":5}})", invalid("options", "dialog.open") },
        { "dialog.open", R"({"options":{"filters":"txt"}})", invalid("options", "dialog.open") },
        { "dialog.open", R"({"options":{"filters":["txt"]}})", invalid("options", "dialog.open") },
        { "dialog.open", R"({"options":{"filters":[{"extensions":[1]}]}})", invalid("options", "dialog.open") },
        { "dialog.open", R"({"options":[true]})", invalid("options", "dialog.open") },
        // events: the payload is optional and may be anything but too deep
        { "event.emit", R"({"event":"x"})", "" },
        { "event.emit", R"({"event":"x","payload":{"a":[1,null]}})", "" },
        { "event.emit", R"({"event":5})", invalid("event", "event.emit") },
        { "event.emit", deep, invalid("event", "event.emit") + "nested deeper than 512 arrays and objects" },
        { "event.emit_to", R"({"target":1,"event":"x"})", invalid("target", "event.emit_to") },
        // text that is not JSON fails the first keyed argument; operations without arguments take
        // anything
        { "window.set_title", "not json", invalid("title", "window.set_title") },
        { "window.title", "not json", "" },
        { "tray.new", R"({"options":5})", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::string(c.body.substr(0, 80)));
        std::string error = decode_error(c.name, c.body);
        if (c.expected.empty())
            EXPECT_EQ(error, "");
        else
            EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << error;
    }
    auto raw = decode_arguments(
        "window.set_title", find_operation("window.set_title")->args, RequestBody(std::vector<std::uint8_t> { 1, 2 }));
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message,
        invalid("title", "window.set_title")
            + "command window.set_title expected a value for key title but the IPC call used a bytes payload");
}

TEST(Arguments, OpenOptionsReadAsTheChooserUsesThem)
{
    auto options = read_open_options(nlohmann::json::parse(
        R"({"directory":true,"title":"Pick","filters":[{"name":"Text","extensions":["txt","md"]},{}]})"));
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_TRUE(options->directory);
    EXPECT_FALSE(options->multiple);
    EXPECT_EQ(options->title, "Pick");
    EXPECT_EQ(options->default_path, std::nullopt);
    ASSERT_EQ(options->filters.size(), 2u);
    EXPECT_EQ(options->filters[0].name, "Text");
    EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string> { "txt", "md" }));
    EXPECT_EQ(options->filters[1].name, std::nullopt);
    EXPECT_EQ(check_open_options(nlohmann::json::parse(R"({"multiple":1})")),
        "invalid type for `multiple`: integer `1`, expected a boolean");
}
