/*
 * Runs single requests through dispatch_command with a fake host and checks what comes back
 * through each request's reply sink: whether the command table takes the name, how many replies
 * arrive, and their kind and text. Table-driven cases cover how each argument kind is decoded from
 * JSON text or a bytes payload, which failing argument is reported, byte-exact name matching and
 * the refusal of deeply nested values. The string-list and object kinds are checked by calling
 * decode_arguments directly with specs built in the test. A last test checks that page_log writes
 * a cut line to stderr only while ZORV_PAGE_LOG is set.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "dispatch.h"
#include "file_test_support.h"

using namespace zorv;
using zorv::testing::FakeHost;

namespace {

using Body = std::variant<std::string, std::vector<std::uint8_t>>;

// Everything a test reads back from one dispatch: whether the table took the name, how many times
// the sink was called, and the last reply's kind and text. A bytes reply leaves text empty.
struct Outcome {
    bool handled = false;
    int replies = 0;
    std::string kind; // "json", "error" or "bytes"
    std::string text;
};

// Builds one request whose sink records into a shared Outcome, runs it through dispatch_command
// with a new FakeHost, and returns a copy of the record. The Outcome is held by a shared_ptr so
// that the lambda moved into the request and this function write and read the same object. The
// label defaults to "main".
Outcome dispatch(const std::string& name, Body body, std::string label = "main")
{
    // One HostStates is shared by every call in this test binary, so whatever a command records in
    // it outlasts the call, while the host is new each time.
    static HostStates states;
    FakeHost host;
    auto outcome = std::make_shared<Outcome>();
    Request request { name, std::move(body), std::move(label), ReplySink([outcome](Reply reply) {
                         ++outcome->replies;
                         if (auto* json = std::get_if<JsonReply>(&reply)) {
                             outcome->kind = "json";
                             outcome->text = json->text;
                         } else if (auto* error = std::get_if<ErrorReply>(&reply)) {
                             outcome->kind = "error";
                             outcome->text = error->message;
                         } else {
                             outcome->kind = "bytes";
                         }
                     }) };
    outcome->handled = dispatch_command(request, states, host);
    // A request the table declines still holds its sink; the framework would answer it.
    if (!outcome->handled) {
        EXPECT_TRUE(request.reply.pending());
        EXPECT_EQ(outcome->replies, 0);
    }
    return *outcome;
}

// With an empty reason this is the bare prefix that prefix_only cases compare against:
// arg_error("limit", "open_file", "") gives "invalid args `limit` for command `open_file`: ".
std::string arg_error(const std::string& key, const std::string& name, const std::string& reason)
{
    return "invalid args `" + key + "` for command `" + name + "`: " + reason;
}

std::string missing(const std::string& key, const std::string& name)
{
    // The reason for an absent required key names the command and key again, unquoted: for path in
    // open_file the message ends "command open_file missing required key path".
    return arg_error(key, name, "command " + name + " missing required key " + key);
}

// The refusal for a path no one allowed. A case that expects it shows that every argument decoded
// and the command itself ran.
const std::string not_opened = "That file was not opened by you.";

struct Case {
    const char* name;
    std::string body;
    // Either the exact reply text, or (prefix_only) the argument-error prefix for a mismatch,
    // whose reason is the JSON reader's own wording.
    std::string expected;
    bool prefix_only = false;
};

} // namespace

// Every case must be taken by the table and answered exactly once. Exact cases compare the whole
// text, where "null" means the command ran and replied with JSON null; prefix cases need the error
// kind and a non-empty reason.
TEST(Dispatch, DecodesEveryKindByItsRules)
{
    // 18446744073709551615 is the largest u64 and is accepted, while one more is refused. Of the
    // number refusals, -0 is the only one whose full reason is pinned.
    const Case cases[] = {
        // whole numbers: only plain non-negative integer literals
        { "open_file", R"({"path":"/nowhere/x"})", not_opened },
        { "open_file", R"({"path":"/nowhere/x","limit":null})", not_opened },
        { "open_file", R"({"path":"/nowhere/x","limit":18446744073709551615})", not_opened },
        { "open_file", R"({"path":"/nowhere/x","limit":-1})", arg_error("limit", "open_file", ""), true },
        { "open_file", R"({"path":"/nowhere/x","limit":1.5})", arg_error("limit", "open_file", ""), true },
        { "open_file", R"({"path":"/nowhere/x","limit":5.0})", arg_error("limit", "open_file", ""), true },
        { "open_file", R"({"path":"/nowhere/x","limit":1e1})", arg_error("limit", "open_file", ""), true },
        { "open_file", R"({"path":"/nowhere/x","limit":-0})",
            arg_error("limit", "open_file", "invalid value: negative zero `-0`, expected u64") },
        { "open_file", R"({"path":"/nowhere/x","limit":18446744073709551616})", arg_error("limit", "open_file", ""),
            true },
        { "open_file", R"({"path":"/nowhere/x","limit":"10"})", arg_error("limit", "open_file", ""), true },
        { "read_range", R"({"path":"/nowhere/x","offset":5.0,"length":1})", arg_error("offset", "read_range", ""),
            true },
        // booleans and strings
        { "open_file", R"({"path":"/nowhere/x","fromEnd":null})", not_opened },
        { "open_file", R"({"path":"/nowhere/x","fromEnd":"true"})", arg_error("fromEnd", "open_file", ""), true },
        { "open_file", R"({"path":null})", arg_error("path", "open_file", ""), true },
        { "open_file", R"({"path":5})", arg_error("path", "open_file", ""), true },
        { "open_file", R"({})", missing("path", "open_file") },
        // decoding order: the first failing argument in table order is the one reported
        { "read_range", R"({"path":"/nowhere/x","length":1})", missing("offset", "read_range") },
        { "read_range", R"({"path":7})", arg_error("path", "read_range", ""), true },
        { "read_range", R"({"path":"/nowhere/x","offset":0,"length":0})", not_opened },
        // any value: null is a value; optional value: null is absent, anything else accepted
        { "mac_menu", R"({})", missing("menu", "mac_menu") },
        { "mac_menu", R"({"menu":null})", "null" },
        { "caption_max", R"({})", "null" },
        { "caption_max", R"({"rect":5,"look":{"max":true}})", "null" },
        // byte lists and 32-bit sizes
        { "set_window_icon", R"({"rgba":[1,2,3,4],"size":32})", "null" },
        { "set_window_icon", R"({"rgba":[256],"size":32})", arg_error("rgba", "set_window_icon", ""), true },
        { "set_window_icon", R"({"rgba":[-1],"size":32})", arg_error("rgba", "set_window_icon", ""), true },
        { "set_window_icon", R"({"rgba":[1.0],"size":32})", arg_error("rgba", "set_window_icon", ""), true },
        { "set_window_icon", R"({"rgba":{},"size":32})", arg_error("rgba", "set_window_icon", ""), true },
        { "set_window_icon", R"({"rgba":[],"size":4294967295})", "null" },
        { "set_window_icon", R"({"rgba":[],"size":4294967296})", arg_error("size", "set_window_icon", ""), true },
        // keys no command declares are ignored; argument-less commands ignore everything
        { "open_file", R"({"path":"/nowhere/x","bogus":[1,2],"Limit":-1})", not_opened },
        { "package_family", R"({"anything":1})", "null" },
        { "legacy_settings", R"(not json at all)", "null" },
        // JSON that is not an object has no keys; text that is not JSON fails at the first key
        { "mac_menu", R"([1,2])", missing("menu", "mac_menu") },
        { "caption_max", R"(5)", "null" },
        { "page_log", R"({"level":)", arg_error("level", "page_log", ""), true },
        { "open_file", R"({"path":"\ud800"})", arg_error("path", "open_file", ""), true },
        // the whole text is read: a NUL and junk after the object, a lone surrogate's bytes
        { "open_file", std::string(R"({"path":"/nowhere/x"})") + '\0' + " junk", arg_error("path", "open_file", ""),
            true },
        { "open_file", "{\"path\":\"/x\xED\xA0\x80\"}", arg_error("path", "open_file", ""), true },
        // a number past a double's range is refused as text that does not read, not thrown
        { "open_file", R"({"path":"/x","limit":22222222e222222222222222222222222222})",
            arg_error("path", "open_file", ""), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.body);
        // The case's text goes into the string alternative of Body, so each request carries JSON
        // text rather than a bytes payload.
        Outcome outcome = dispatch(c.name, std::string(c.body));
        EXPECT_TRUE(outcome.handled);
        EXPECT_EQ(outcome.replies, 1);
        if (c.prefix_only) {
            EXPECT_EQ(outcome.kind, "error");
            EXPECT_EQ(outcome.text.substr(0, c.expected.size()), c.expected);
            // Without this check a reply that stopped right after the prefix would still pass the
            // prefix comparison.
            EXPECT_GT(outcome.text.size(), c.expected.size()) << "the reason is missing";
        } else {
            EXPECT_EQ(outcome.text, c.expected);
        }
    }
}

// A bytes payload has no keys, so the first keyed argument fails with a reason that names the key.
// This holds even for caption_max, which replies null to an empty JSON object. Commands without
// arguments still run and reply null.
TEST(Dispatch, RawBytesFailEveryKeyedArgument)
{
    const std::vector<std::uint8_t> raw { 1, 2, 3 };
    struct RawCase {
        const char* name;
        std::string expected;
    };
    const RawCase cases[] = {
        { "open_file",
            arg_error("path", "open_file",
                "command open_file expected a value for key path but the IPC call used a bytes payload") },
        { "caption_max",
            arg_error("rect", "caption_max",
                "command caption_max expected a value for key rect but the IPC call used a bytes payload") },
        { "package_family", "null" },
        { "launch_file", "null" },
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = dispatch(c.name, raw);
        EXPECT_EQ(outcome.replies, 1);
        EXPECT_EQ(outcome.text, c.expected);
    }
}

// Names are compared as exact bytes, so a change of case, a surrounding space, a prefix of the
// name or an empty name is each declined.
TEST(Dispatch, NamesMatchByteForByte)
{
    for (const char* name : { "Open_file", "open_file ", " open_file", "open", "OPEN_FILE", "" }) {
        SCOPED_TRACE(name);
        Outcome outcome = dispatch(name, std::string(R"({"path":"/x"})"));
        EXPECT_FALSE(outcome.handled);
    }
    // The explicit length 10 keeps the NUL inside the std::string, so this name differs from
    // open_file by one trailing byte and is declined.
    EXPECT_FALSE(dispatch(std::string("open_file\0", 10), std::string("{}")).handled);
}

// new_window runs as a task. FakeHost runs tasks inline, so its single reply is already recorded
// when dispatch returns, both for the refusal and for the success.
TEST(Dispatch, TaskCommandsReplyOnceFromTheirTask)
{
    Outcome refused = dispatch("new_window", std::string(R"({"path":5})"));
    EXPECT_TRUE(refused.handled);
    EXPECT_EQ(refused.replies, 1);
    // rfind with position 0 returns 0 only when the text starts with the argument-error prefix.
    EXPECT_EQ(refused.text.rfind(arg_error("path", "new_window", ""), 0), 0u) << refused.text;

    // A null path counts as absent, and the window opens without error because no open_error is
    // set on the host.
    Outcome opened = dispatch("new_window", std::string(R"({"path":null})"));
    EXPECT_EQ(opened.replies, 1);
    EXPECT_EQ(opened.text, "null");
}

TEST(Dispatch, DeeplyNestedValuesAreRefusedBeforeAnythingWalksThem)
{
    // Copying or writing such a value would recurse once per level on the GUI thread.
    for (int depth : { 200000, 513 }) {
        // 513 arrays plus the argument object make 514 levels, past the 512 limit. The 200000 case
        // shows the refusal comes before the value is walked.
        std::string body = R"({"menu":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
        Outcome outcome = dispatch("mac_menu", body);
        EXPECT_EQ(outcome.replies, 1);
        EXPECT_EQ(outcome.text, arg_error("menu", "mac_menu", "nested deeper than 512 arrays and objects"));
    }
    // The argument object itself is one level.
    std::string body = R"({"menu":)" + std::string(511, '[') + std::string(511, ']') + "}";
    // 511 arrays plus the argument object make 512 levels, exactly the limit, so the value is
    // accepted and mac_menu replies null.
    EXPECT_EQ(dispatch("mac_menu", body).text, "null");
}

// The specs have no handler (nullptr) and are passed straight to decode_arguments, so only
// decoding is checked. An empty list is accepted, but a single string, a mixed list and null are
// refused.
TEST(Dispatch, StringListAndObjectKinds)
{
    const CommandSpec lists { "lists", RunsOn::gui_thread, { { "want", ArgKind::string_list } }, nullptr };
    const CommandSpec objects { "objects", RunsOn::gui_thread, { { "options", ArgKind::object } }, nullptr };
    // A reader that takes anything: it, not the dispatcher, decides what a record may look like,
    // but null never reaches it.
    const CommandSpec read_by_command { "read_by_command", RunsOn::gui_thread,
        { { "options", ArgKind::object, [](const nlohmann::json&) { return std::string(); } } }, nullptr };
    struct KindCase {
        const CommandSpec* spec;
        const char* body;
        bool ok;
    };
    const KindCase cases[] = {
        { &lists, R"({"want":["a","b"]})", true },
        { &lists, R"({"want":[]})", true },
        { &lists, R"({"want":["a",1]})", false },
        { &lists, R"({"want":"a"})", false },
        { &lists, R"({"want":null})", false },
        { &objects, R"({"options":{"copies":1}})", true },
        { &objects, R"({"options":null})", false },
        { &objects, R"({"options":[1]})", false },
        { &objects, R"({})", false },
        { &read_by_command, R"({"options":[]})", true },
        { &read_by_command, R"({"options":{}})", true },
        { &read_by_command, R"({"options":null})", false },
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.body);
        // decode_arguments takes the command's name for its messages, the spec's argument table
        // and the Body.
        auto decoded = decode_arguments(c.spec->name, c.spec->args, std::string(c.body));
        EXPECT_EQ(decoded.ok(), c.ok) << (decoded.ok() ? "" : decoded.error().message);
    }
    auto decoded = decode_arguments(lists.name, lists.args, std::string(R"({"want":["a","b"]})"));
    ASSERT_TRUE(decoded.ok());
    // Decoded values are read by their position in the spec's argument table, and index 0 is want.
    EXPECT_EQ(decoded->string_list(0), (std::vector<std::string> { "a", "b" }));
}

// 2500 copies of a two-byte character make 5000 bytes of text. The written line keeps only the
// first 4000 bytes, which end between two characters here because 4000 is even.
TEST(PageLog, WritesTheCutLineOnlyWhenSwitchedOn)
{
    std::string text;
    for (int i = 0; i < 2500; ++i)
        text += "\xC3\xA9";
    std::string body = R"({"level":"test","text":")" + text + "\"}";

    ::unsetenv("ZORV_PAGE_LOG");
    ::testing::internal::CaptureStderr();
    // With the variable unset, a valid call writes nothing and a missing level is still refused.
    // The capture confirms that stderr stayed empty.
    EXPECT_EQ(dispatch("page_log", body).text, "null");
    EXPECT_EQ(dispatch("page_log", std::string(R"({"text":"x"})")).text, missing("level", "page_log"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    ::setenv("ZORV_PAGE_LOG", "", 1);
    ::testing::internal::CaptureStderr();
    // The variable is set to an empty string here and the line is still written, so being set
    // switches the log on whatever the value.
    EXPECT_EQ(dispatch("page_log", body).text, "null");
    std::string written = ::testing::internal::GetCapturedStderr();
    ::unsetenv("ZORV_PAGE_LOG");
    // The line is "page ", then the level, ": ", the cut text and a newline.
    EXPECT_EQ(written, "page test: " + text.substr(0, 4000) + "\n");
}
