/*
 * Tests Watcher, which watches one folder and sends WatchItems, each an event or an error, into a
 * channel sink; the test reads them from the WatchSource end. A case prepares a temporary folder,
 * starts a Watched on it and changes the file system. It then drains items until the source stays
 * quiet and looks for the expected kind, detail and absolute paths. Other tests check that
 * subfolders and reads stay silent and that a relative folder is reported absolute. They also
 * check a failed watch's error text, and that releasing a watcher returns quickly and closes the
 * channel after items already sent.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "watcher.h"

using namespace zorv;
using namespace std::chrono_literals;

namespace {

// The folder is removed with everything in it when the helper goes out of scope.
struct TempFolder {
    TempFolder()
    {
        char pattern[] = "/tmp/zorv-watcher-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

void write_file(const std::string& path, const std::string& text = "x")
{
    // O_APPEND lets a second call on the same path add to an existing file, which the "write"
    // cases use to change a file already there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Every event until the watcher has been quiet for a while; errors fail the test.
std::vector<WatchEvent> drain(WatchSource& source, std::chrono::milliseconds quiet = 250ms)
{
    std::vector<WatchEvent> events;
    for (;;) {
        std::optional<WatchItem> item;
        // Each wait gets a new deadline, so the drain ends only after `quiet` passes with nothing
        // new, not after a fixed total time.
        auto outcome = source.receive_until(std::chrono::steady_clock::now() + quiet, item);
        // Both closed and timed_out end the drain with what was gathered.
        if (outcome != WatchSource::Outcome::item)
            return events;
        if (auto* error = std::get_if<WatchError>(&*item))
            ADD_FAILURE() << error->description;
        else
            events.push_back(std::get<WatchEvent>(std::move(*item)));
    }
}

// Paths are compared as an ordered list, so a rename must report its old and new names in the
// expected order.
bool same(const WatchEvent& a, const WatchEvent& b)
{
    return a.kind == b.kind && a.detail == b.detail && a.paths == b.paths;
}

std::string show(const std::vector<WatchEvent>& events)
{
    std::string text;
    for (const auto& event : events) {
        // Kind and detail are printed as their numeric values, followed by each path, for failure
        // messages.
        text += "{" + std::to_string(static_cast<int>(event.kind)) + ","
            + std::to_string(static_cast<int>(event.detail));
        for (const auto& path : event.paths)
            text += "," + path;
        text += "} ";
    }
    return text;
}

struct Watched {
    explicit Watched(const std::string& folder)
    {
        // The sink goes to the new Watcher and the source is kept for reading.
        auto [sink, receiving] = make_channel<WatchItem>();
        source = std::move(receiving);
        auto created = Watcher::create(std::move(sink));
        EXPECT_TRUE(created.ok());
        watcher = std::move(*created);
        auto watched = watcher->watch(folder);
        EXPECT_TRUE(watched.ok()) << (watched.ok() ? "" : watched.error().message);
    }
    std::unique_ptr<Watcher> watcher;
    WatchSource source;
};

} // namespace

TEST(Watcher, ClassifiesEachChangeInTheFolder)
{
    struct Case {
        const char* label;
        // prepare runs before the watch starts and act after it, so only act's changes are looked
        // for; `outside` lets a move cross the folder's edge.
        std::function<void(const TempFolder&, const std::string&outside)> prepare, act;
        ChangeKind kind;
        ChangeDetail detail;
        std::vector<std::string> names; // "." is the watched folder itself
    };
    auto nothing = [](const TempFolder&, const std::string&) {};
    auto make_f = [](const TempFolder& d, const std::string&) { write_file(d / "f"); };
    // A rename within the folder gives one rename_both event with the old path then the new. A
    // move across the edge gives rename_from or rename_to with one path. "write" and "close after
    // write" run the same actions, because one write yields both a modify and a close_write
    // access. Removing the folder itself reports the folder's own path.
    const Case cases[] = {
        { "create", nothing, make_f, ChangeKind::create, ChangeDetail::file, { "f" } },
        { "mkdir", nothing, [](auto& d, auto&) { ::mkdir((d / "sub").c_str(), 0755); }, ChangeKind::create,
            ChangeDetail::folder, { "sub" } },
        { "write", make_f, make_f, ChangeKind::modify, ChangeDetail::content, { "f" } },
        { "close after write", make_f, make_f, ChangeKind::access, ChangeDetail::close_write, { "f" } },
        { "chmod", make_f, [](auto& d, auto&) { ::chmod((d / "f").c_str(), 0600); }, ChangeKind::modify,
            ChangeDetail::attributes, { "f" } },
        { "rename onto the name", [](auto& d, auto&) { write_file(d / "f.tmp"); },
            [](auto& d, auto&) { ::rename((d / "f.tmp").c_str(), (d / "f").c_str()); }, ChangeKind::modify,
            ChangeDetail::rename_both, { "f.tmp", "f" } },
        { "rename away", make_f, [](auto& d, auto&) { ::rename((d / "f").c_str(), (d / "g").c_str()); },
            ChangeKind::modify, ChangeDetail::rename_both, { "f", "g" } },
        { "move out of the folder", make_f,
            [](auto& d, auto& outside) { ::rename((d / "f").c_str(), (outside + "/f").c_str()); }, ChangeKind::modify,
            ChangeDetail::rename_from, { "f" } },
        { "move into the folder", [](auto&, auto& outside) { write_file(outside + "/f"); },
            [](auto& d, auto& outside) { ::rename((outside + "/f").c_str(), (d / "f").c_str()); }, ChangeKind::modify,
            ChangeDetail::rename_to, { "f" } },
        { "delete", make_f, [](auto& d, auto&) { ::unlink((d / "f").c_str()); }, ChangeKind::remove, ChangeDetail::file,
            { "f" } },
        { "folder removed", nothing, [](auto& d, auto&) { ::rmdir(d.path.c_str()); }, ChangeKind::remove,
            ChangeDetail::folder, { "." } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh folders for each case keep one case's events out of the next.
        TempFolder folder, outside;
        c.prepare(folder, outside.path);
        Watched watched(folder.path);
        c.act(folder, outside.path);
        WatchEvent expected { c.kind, c.detail, {} };
        for (const auto& name : c.names)
            expected.paths.push_back(name == std::string(".") ? folder.path : folder / name);
        auto events = drain(watched.source);
        bool found = false;
        // Any one matching event is enough, so extra events such as a write's close do not fail a
        // case.
        for (const auto& event : events)
            found = found || same(event, expected);
        EXPECT_TRUE(found) << show(events);
    }
}

TEST(Watcher, ReportsNothingFromSubfoldersOrReads)
{
    TempFolder folder;
    ::mkdir((folder / "sub").c_str(), 0755);
    write_file(folder / "f");
    Watched watched(folder.path);
    // A write and a chmod one level down, plus a read-only open and read of a watched file, must
    // produce no event at all.
    write_file(folder / "sub/f");
    ::chmod((folder / "sub/f").c_str(), 0600);
    int fd = ::open((folder / "f").c_str(), O_RDONLY);
    char byte;
    ASSERT_EQ(::read(fd, &byte, 1), 1);
    ::close(fd);
    auto events = drain(watched.source);
    EXPECT_TRUE(events.empty()) << show(events);
}

TEST(Watcher, MakesARelativeFolderAbsolute)
{
    TempFolder folder;
    ::mkdir((folder / "sub").c_str(), 0755);
    auto previous = std::filesystem::current_path();
    // The watch is set while the working folder is the temp folder and released back before the
    // write. The reported path can therefore only be right if "sub" was made absolute when the
    // watch began.
    std::filesystem::current_path(folder.path);
    Watched watched("sub");
    std::filesystem::current_path(previous);
    write_file(folder / "sub/f");
    auto events = drain(watched.source);
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(same(events.front(), { ChangeKind::create, ChangeDetail::file, { folder / "sub/f" } })) << show(events);
}

TEST(Watcher, WatchFailsWithTheSystemsDescription)
{
    TempFolder folder;
    write_file(folder / "f");
    auto [sink, source] = make_channel<WatchItem>();
    auto watcher = Watcher::create(std::move(sink));
    ASSERT_TRUE(watcher.ok());
    auto missing = (*watcher)->watch(folder / "gone");
    ASSERT_FALSE(missing.ok());
    // The message is the system's error text followed by the errno value in parentheses.
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    auto file = (*watcher)->watch(folder / "f");
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message, "Not a directory (os error 20)");
}

TEST(Watcher, ReleaseReturnsAtOnceAndClosesTheChannelAfterTheSentItems)
{
    TempFolder folder;
    Watched watched(folder.path);
    write_file(folder / "f");
    // Give the thread time to send the creation before it is told to stop.
    std::this_thread::sleep_for(200ms);
    auto timed_release = [](std::unique_ptr<Watcher>& watcher) {
        auto started = std::chrono::steady_clock::now();
        watcher.reset();
        return std::chrono::steady_clock::now() - started;
    };
    // fastest starts as the first release's duration; the retries below can only lower it.
    auto fastest = timed_release(watched.watcher);
    // A busy machine can stall any one release; a release that waits for the thread, or for
    // anything else, is slow every time. So the fastest of a few releases must be quick.
    for (int i = 0; i < 4 && fastest >= 20ms; ++i) {
        // Each retry uses its own watcher and a new file, so there is again an item sent before
        // release.
        Watched other(folder.path);
        write_file(folder / ("r" + std::to_string(i)));
        std::this_thread::sleep_for(50ms);
        fastest = std::min(fastest, timed_release(other.watcher));
    }
    EXPECT_LT(fastest, 20ms);

    // g is written after the first watcher was released, so it must never reach that watcher's
    // channel.
    write_file(folder / "g");
    std::vector<WatchEvent> events;
    for (;;) {
        std::optional<WatchItem> item;
        // The 2 s deadline only bounds the wait; reaching it means the channel never closed.
        auto outcome = watched.source.receive_until(std::chrono::steady_clock::now() + 2s, item);
        ASSERT_NE(outcome, WatchSource::Outcome::timed_out) << "the channel never closed";
        if (outcome == WatchSource::Outcome::closed)
            break;
        events.push_back(std::get<WatchEvent>(std::move(*item)));
    }
    ASSERT_FALSE(events.empty());
    // The creation of f was sent before release, so it must still arrive first before the channel
    // closes.
    EXPECT_TRUE(same(events.front(), { ChangeKind::create, ChangeDetail::file, { folder / "f" } })) << show(events);
    for (const auto& event : events)
        EXPECT_NE(event.paths, std::vector<std::string> { folder / "g" });
}
