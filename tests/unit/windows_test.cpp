/*
 * Tests two ways a window learns which file to show. launch_walk scans the command line and
 * records the first argument that resolves to a regular file. It stores that argument as typed
 * under "main" in Launch and its canonical path in Allowed. new_window takes the next number from
 * the shared NEXT_WINDOW counter for a "zorv-N" label, records any file path under that label, and
 * asks the fake host to open the window. Because the counter is process-wide, the label test must
 * run before the other new_window tests.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

#include "dispatch.h"
#include "file_test_support.h"
#include "windows.h"

using namespace zorv;
using namespace zorv::testing;

namespace {

// Builds a one-argument DecodedArgs; with nullopt the slot keeps its default ArgValue, which
// new_window treats as no path, as the "zorv-4" call below shows.
DecodedArgs path_arg(std::optional<std::string> path)
{
    std::vector<ArgValue> values(1);
    if (path)
        values[0] = *path;
    return DecodedArgs(std::move(values));
}

} // namespace

TEST(LaunchWalk, FirstRegularFileAfterTheProgramName)
{
    ScratchDir dir;
    std::string first = dir.write("first.txt", "1");
    std::string second = dir.write("second.txt", "2");
    std::string folder = dir.folder("folder");
    std::string to_file = dir / "to-file";
    std::string to_folder = dir / "to-folder";
    std::string broken = dir / "broken";
    ASSERT_EQ(::symlink(first.c_str(), to_file.c_str()), 0);
    ASSERT_EQ(::symlink(folder.c_str(), to_folder.c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nothing").c_str(), broken.c_str()), 0);

    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> launch;
    };
    // The first argument is always skipped as the program name, so a lone file gives nothing. In
    // the mixed case, to_folder resolves to a directory and broken to nothing, so the link to_file
    // wins and is recorded as the link, not its target.
    const Case cases[] = {
        { { "zorvviewer" }, std::nullopt },
        { { first }, std::nullopt },
        { { "zorvviewer", "--verbose", first }, first },
        { { "zorvviewer", "-", first }, first },
        { { "zorvviewer", "-" + second, first }, first },
        { { "zorvviewer", dir / "missing.txt", first }, first },
        { { "zorvviewer", folder, first }, first },
        { { "zorvviewer", first, second }, first },
        { { "zorvviewer", "\xFF\xFE", first }, first },
        { { "zorvviewer", "/dev/null", first }, first },
        { { "zorvviewer", to_folder, broken, to_file, second }, to_file },
        { { "zorvviewer", folder, broken }, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[1] : c.arguments[0]);
        Allowed allowed;
        Launch launch;
        launch_walk(c.arguments, allowed, launch);
        EXPECT_EQ(launch.take("main"), c.launch);
        if (c.launch) {
            EXPECT_TRUE(is_allowed(allowed, *c.launch));
        }
        // second never comes first among qualifying arguments, so finding it allowed would mean
        // the walk kept going after its pick.
        EXPECT_FALSE(is_allowed(allowed, second)) << "only the first qualifying argument counts";
    }
}

TEST(LaunchWalk, RelativeNameIsRecordedAsTyped)
{
    ScratchDir dir;
    std::string file = dir.write("notes.txt", "hello");
    std::string before = std::filesystem::current_path();
    // The working folder is restored before any expectation runs, so later tests start from the
    // original folder.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Allowed allowed;
    Launch launch;
    launch_walk({ "zorvviewer", "-x", "notes.txt" }, allowed, launch);
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(launch.take("main"), "notes.txt");
    // Allowed holds the canonical absolute path, which the relative name no longer reaches from here.
    EXPECT_TRUE(is_allowed(allowed, file));
    EXPECT_FALSE(is_allowed(allowed, "notes.txt"));
}

// Declared before the other new_window tests: it relies on no number having been taken yet.
TEST(NewWindow, LabelsCountFromTwoAndEveryAcceptedCallUsesOne)
{
    // Labels start at 2 because "main" is the first window.
    ASSERT_EQ(NEXT_WINDOW.load(), 2u);
    ScratchDir dir;
    std::string file = dir.write("doc.txt", "doc");
    Harness states;
    auto context = states.context("new_window");

    // A refused argument takes no number.
    HostStates registry;
    std::string refused;
    // A number where a string is expected fails argument decoding in dispatch_command, so
    // new_window never runs and the counter stays at 2.
    Request request { "new_window", std::string(R"({"path":5})"), "main",
        ReplySink([&](Reply reply) { refused = std::get<ErrorReply>(reply).message; }) };
    ASSERT_TRUE(dispatch_command(request, registry, states.host));
    EXPECT_EQ(refused.rfind("invalid args `path` for command `new_window`: ", 0), 0u);
    EXPECT_EQ(NEXT_WINDOW.load(), 2u);

    EXPECT_EQ(settle(new_window(path_arg(file), context)).json, "null");
    // A failed open still uses up its label, zorv-3, and leaves that label's launch entry, as
    // checked further down.
    states.host.open_error = "no display";
    EXPECT_EQ(settle(new_window(path_arg(file), context)).error, "A new window could not be opened: no display");
    states.host.open_error.reset();
    EXPECT_EQ(settle(new_window(path_arg(std::nullopt), context)).json, "null");
    // Three accepted calls, one of them a failed open, took 2, 3 and 4 in order.
    EXPECT_EQ(states.host.opened, (std::vector<std::string> { "zorv-2", "zorv-3", "zorv-4" }));
    const WindowOptions& made = states.host.windows.front();
    EXPECT_EQ(made.page, "index.html");
    EXPECT_EQ(made.title, "Zorv");
    EXPECT_EQ((std::array { made.width, made.height, made.min_width, made.min_height }),
        (std::array { 1180, 860, 480, 360 }));
    EXPECT_TRUE(made.decorations) << "the desktop draws its frame, as for main";
    EXPECT_FALSE(made.init_scripts.empty()) << "the start-up script";

    // The failed window's entry stays; nobody will ask for it.
    EXPECT_EQ(states.launch.take("zorv-2"), file);
    EXPECT_EQ(states.launch.take("zorv-3"), file);
    EXPECT_EQ(states.launch.take("zorv-4"), std::nullopt);
    EXPECT_TRUE(is_allowed(states.allowed, file));
}

TEST(NewWindow, PathsThatAreNotFilesRecordNothing)
{
    ScratchDir dir;
    Harness states;
    auto context = states.context("new_window");
    // A folder, a missing path and a device file each still open a window but leave no launch
    // entry and no allowed path.
    for (const std::string& path : { dir.path(), dir / "missing.txt", std::string("/dev/null") }) {
        EXPECT_EQ(settle(new_window(path_arg(path), context)).json, "null");
        // The newest label is the window this loop step just opened.
        EXPECT_EQ(states.launch.take(states.host.opened.back()), std::nullopt) << path;
        EXPECT_FALSE(is_allowed(states.allowed, path));
    }
}

TEST(NewWindow, ConcurrentCallsGetTheirOwnLabelsAndEntries)
{
    ScratchDir dir;
    Harness states;
    constexpr int count = 16;
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i)
        files.push_back(dir.write("f" + std::to_string(i) + ".txt", std::to_string(i)));
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back([&, i] {
            auto context = states.context("new_window");
            (void)new_window(path_arg(files[static_cast<std::size_t>(i)]), context);
        });
    for (auto& thread : threads)
        thread.join();

    std::set<std::string> labels(states.host.opened.begin(), states.host.opened.end());
    EXPECT_EQ(labels.size(), static_cast<std::size_t>(count));
    std::set<std::string> handed;
    for (const std::string& label : labels) {
        auto path = states.launch.take(label);
        ASSERT_TRUE(path) << label;
        handed.insert(*path);
    }
    EXPECT_EQ(handed, std::set<std::string>(files.begin(), files.end()));
}
