#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "access.h"
#include "fake_host.h"
#include "watching.h"

using namespace zorv;
using namespace std::chrono_literals;
using zorv::testing::FakeHost;

namespace {

using Clock = Debounce::Clock;

// The event thread reads the clock before it emits and the fake host stamps the emit itself, so a
// slow first emit makes the stamps a little closer than the interval the thread kept.
constexpr auto s_stamp_slack = 10ms;

// Event threads outlive the watches that feed them by a moment, as the real application handle
// outlives every watch; so every fake host lives to the end of the process.
FakeHost& new_host()
{
    static auto* hosts = new std::deque<FakeHost>;
    return hosts->emplace_back();
}

WatchEvent event(ChangeKind kind, std::vector<std::string> paths, ChangeDetail detail = ChangeDetail::any)
{
    return { kind, detail, std::move(paths) };
}

} // namespace

TEST(WatchFilter, PassesCreatesAndModificationsOfTheNameOnly)
{
    struct Case {
        WatchEvent event;
        bool passes;
    };
    const Case cases[] = {
        { event(ChangeKind::create, { "/d/notes.md" }, ChangeDetail::file), true },
        { event(ChangeKind::modify, { "/d/notes.md" }, ChangeDetail::content), true },
        { event(ChangeKind::modify, { "/d/notes.md" }, ChangeDetail::attributes), true },
        { event(ChangeKind::modify, { "/d/.notes.md.swp", "/d/notes.md" }, ChangeDetail::rename_both), true },
        { event(ChangeKind::modify, { "/d/notes.md", "/d/notes.md~" }, ChangeDetail::rename_both), true },
        { event(ChangeKind::modify, { "/d/notes.md" }, ChangeDetail::rename_from), true },
        { event(ChangeKind::any, { "/d/notes.md" }), false },
        { event(ChangeKind::remove, { "/d/notes.md" }, ChangeDetail::file), false },
        { event(ChangeKind::access, { "/d/notes.md" }, ChangeDetail::close_write), false },
        { event(ChangeKind::other, {}, ChangeDetail::overflow), false },
        { event(ChangeKind::modify, { "/d/other.md" }, ChangeDetail::content), false },
        { event(ChangeKind::modify, { "/d/notes.MD" }, ChangeDetail::content), false },
        { event(ChangeKind::modify, { "/d/notes.md.tmp" }, ChangeDetail::content), false },
        { event(ChangeKind::modify, { "/d/notes" }, ChangeDetail::content), false },
        { event(ChangeKind::modify, { "/d/old-notes.md" }, ChangeDetail::content), false },
        { event(ChangeKind::modify, { "/d/notes.md/sub" }, ChangeDetail::content), false },
        { event(ChangeKind::modify, { "/" }, ChangeDetail::rename_from), false },
        { event(ChangeKind::modify, { "/d/notes.md/.." }, ChangeDetail::rename_from), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event.paths.empty() ? "(no path)" : c.event.paths.back());
        EXPECT_EQ(counts_as_change(c.event, "notes.md"), c.passes) << static_cast<int>(c.event.kind);
    }
    // Names are compared as bytes, whatever they encode.
    EXPECT_TRUE(counts_as_change(event(ChangeKind::modify, { "/d/\xff\xfe" }), "\xff\xfe"));
    EXPECT_FALSE(counts_as_change(event(ChangeKind::modify, { "/d/\xff" }), "\xff\xfe"));
}

TEST(Debounce, LeadingEmitThenOneTrailingEmitPerBurst)
{
    const Clock::time_point start {};
    Debounce debounce(start);
    EXPECT_FALSE(debounce.due());
    EXPECT_TRUE(debounce.change(start)); // the first change always passes
    EXPECT_FALSE(debounce.due());

    // A burst within the interval: dropped, one trailing emit owed at last + 150 ms.
    for (auto at : { 1ms, 50ms, 149ms })
        EXPECT_FALSE(debounce.change(start + at));
    ASSERT_TRUE(debounce.due());
    EXPECT_EQ(*debounce.due(), start + 150ms);
    EXPECT_FALSE(debounce.tick(start + 149ms));
    EXPECT_TRUE(debounce.tick(start + 150ms));
    EXPECT_FALSE(debounce.due());
    EXPECT_FALSE(debounce.tick(start + 400ms)); // exactly one trailing emit

    // A change right after the trailing emit waits for the next interval.
    EXPECT_FALSE(debounce.change(start + 200ms));
    EXPECT_EQ(*debounce.due(), start + 300ms);
    // A change that arrives once the interval is over is sent at once and settles what was owed.
    EXPECT_TRUE(debounce.change(start + 320ms));
    EXPECT_FALSE(debounce.due());
}

TEST(Debounce, NoTrailingEmitWhenNothingWasDropped)
{
    const Clock::time_point start {};
    Debounce debounce(start);
    EXPECT_TRUE(debounce.change(start + 10ms));
    EXPECT_FALSE(debounce.due());
    EXPECT_FALSE(debounce.tick(start + 1s));
    EXPECT_TRUE(debounce.change(start + 160ms));
    EXPECT_TRUE(debounce.change(start + 310ms));
}

TEST(Debounce, NeverTwoEmitsWithinTheInterval)
{
    const Clock::time_point start {};
    Debounce debounce(start);
    std::vector<Clock::time_point> sent;
    // A change every 7 ms for two seconds, and the timer firing whenever it falls due.
    for (auto at = start; at < start + 2s; at += 7ms) {
        if (auto due = debounce.due(); due && *due <= at && debounce.tick(*due))
            sent.push_back(*due);
        if (debounce.change(at))
            sent.push_back(at);
    }
    if (auto due = debounce.due(); due && debounce.tick(*due))
        sent.push_back(*due);
    ASSERT_GE(sent.size(), 2u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_GE(sent[i] - sent[i - 1], Debounce::interval);
    EXPECT_LE(sent.size(), 2s / Debounce::interval + 2);
    EXPECT_GE(sent.back(), start + 2s - 7ms); // the burst's end is reported
}

TEST(ForwardChanges, EmitsMatchingEventsAndEndsWhenTheChannelCloses)
{
    FakeHost& host = new_host();
    auto [sink, source] = make_channel<WatchItem>();
    std::thread thread(forward_changes, std::move(source), std::ref(host), std::string("f"));
    sink.send(WatchError { "lost" });
    sink.send(event(ChangeKind::remove, { "/d/f" }));
    sink.send(event(ChangeKind::modify, { "/d/g" }));
    sink.send(event(ChangeKind::modify, { "/d/f" }));
    auto first = host.emits(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].event, "file:changed");
    EXPECT_EQ(first[0].payload, "null");

    // A burst: nothing more at once, one trailing emit 150 ms after the first.
    for (int i = 0; i < 20; ++i)
        sink.send(event(ChangeKind::modify, { "/d/f" }));
    auto burst = host.emits(2, 300ms);
    ASSERT_EQ(burst.size(), 2u);
    EXPECT_GE(burst[1].at - burst[0].at, Debounce::interval - s_stamp_slack);

    sink = WatchSink();
    thread.join(); // the channel closed: the thread must end by itself
    EXPECT_EQ(host.emits(2).size(), 2u);
}

TEST(ForwardChanges, RetiredMidBurstStillReportsTheLastState)
{
    FakeHost& host = new_host();
    auto [sink, source] = make_channel<WatchItem>();
    std::thread thread(forward_changes, std::move(source), std::ref(host), std::string("f"));
    sink.send(event(ChangeKind::modify, { "/d/f" }));
    host.emits(1);
    sink.send(event(ChangeKind::modify, { "/d/f" }));
    sink = WatchSink();
    thread.join();
    auto emits = host.emits(2);
    ASSERT_EQ(emits.size(), 2u);
    EXPECT_GE(emits[1].at - emits[0].at, Debounce::interval - s_stamp_slack);
}

TEST(ForwardChanges, EndsOnAFailedEmit)
{
    FakeHost& host = new_host();
    host.fail_emits();
    auto [sink, source] = make_channel<WatchItem>();
    std::thread thread(forward_changes, std::move(source), std::ref(host), std::string("f"));
    sink.send(event(ChangeKind::modify, { "/d/f" }));
    thread.join();
    EXPECT_EQ(host.emits(1).size(), 1u);
    EXPECT_FALSE(sink.send(event(ChangeKind::modify, { "/d/f" }))); // nobody listens any more
}

namespace {

struct WatchFileTest : ::testing::Test {
    WatchFileTest()
    {
        char pattern[] = "/tmp/zorv-watching-XXXXXX";
        folder = ::mkdtemp(pattern);
        ::chmod(folder.c_str(), 0755);
    }
    ~WatchFileTest() override { std::filesystem::remove_all(folder); }

    std::string file(const std::string& name, const std::string& text = "x")
    {
        std::string path = folder + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
        return path;
    }

    Reply call(const std::string& path, const std::string& label = "main")
    {
        CommandContext context { "watch_file", label, allowed, launch, browsed, watchers, host };
        return watch_file(DecodedArgs({ path }), context);
    }

    static std::string outcome(const Reply& reply)
    {
        if (auto* error = std::get_if<ErrorReply>(&reply))
            return error->message;
        return std::get<JsonReply>(reply).text;
    }

    std::string folder;
    FakeHost& host = new_host();
    Allowed allowed;
    Launch launch;
    Browsed browsed;
    Watchers watchers;
};

} // namespace

TEST_F(WatchFileTest, RefusesInTheOrderOfItsChecks)
{
    std::string f = file("f");
    std::filesystem::create_directory(folder + "/sub");
    allow_path(allowed, f);
    allow_path(allowed, folder);
    allow_path(allowed, "/");
    std::string deleted = file("deleted");
    allow_path(allowed, deleted);
    ::unlink(deleted.c_str());
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    struct Case {
        std::string path, reply;
    };
    const Case cases[] = {
        { folder + "/never-opened", "That file was not opened by you." },
        { file("g"), "That file was not opened by you." },
        { deleted, "That file was not opened by you." },
        { folder + "/gone/..", "That file was not opened by you." }, // neither allowed nor named
        { "/", "That file has no folder." },
        { folder + "/sub/..", "That path has no name." },
        { f, "null" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(call(c.path)), c.reply) << c.path;
    std::filesystem::current_path(previous);
}

TEST_F(WatchFileTest, ReportsAWatcherThatCannotBeMade)
{
    std::string f = file("f");
    allow_path(allowed, f);
    CommandContext context { "watch_file", "main", allowed, launch, browsed, watchers, host };
    DecodedArgs args({ f });
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    // In a child of its own, where no other thread (nor a sanitizer's check on one) needs a
    // descriptor while every one is taken and inotify has none to give.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        std::string text = outcome(watch_file(args, context));
        ssize_t written = ::write(answer[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(answer[1]);
    std::string reply;
    char chunk[256];
    for (ssize_t got; (got = ::read(answer[0], chunk, sizeof chunk)) > 0;)
        reply.append(chunk, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(reply, "This file cannot be watched: Too many open files (os error 24)");
}

TEST_F(WatchFileTest, ReportsAFolderThatCannotBeWatched)
{
    std::filesystem::create_directory(folder + "/locked");
    std::string f = file("locked/f");
    allow_path(allowed, f);
    // Passable but not readable: the path resolves, the folder cannot be listed or watched.
    ::chmod((folder + "/locked").c_str(), 0311);
    bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    Reply reply = call(f);
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(outcome(reply), "That folder cannot be watched: Permission denied (os error 13)");
}

TEST_F(WatchFileTest, ReportsChangesUnderTheNameAndKeepsTheWatchAfterAFailure)
{
    std::string f = file("f");
    allow_path(allowed, f);
    ASSERT_EQ(outcome(call(f)), "null");
    ASSERT_EQ(outcome(call(folder + "/never-opened")), "That file was not opened by you.");
    file("other");
    std::filesystem::create_directory(folder + "/sub");
    file("sub/f");
    EXPECT_EQ(host.settled(300ms).size(), 0u);
    file("f");
    EXPECT_EQ(host.emits(1, 300ms).size(), 1u);
}

TEST_F(WatchFileTest, ABareNameIsWatchedInTheWorkingFolder)
{
    std::string f = file("f");
    allow_path(allowed, f);
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    Reply reply = call("f");
    // The watcher made the folder absolute when it was added; the working folder may move now.
    std::filesystem::current_path(previous);
    ASSERT_EQ(outcome(reply), "null");
    file("other");
    EXPECT_EQ(host.settled(300ms).size(), 0u);
    file("f");
    EXPECT_EQ(host.emits(1, 300ms).size(), 1u);
}

TEST_F(WatchFileTest, ALaterWatchReplacesTheWindowsWatchButNotAnotherWindows)
{
    std::string a = file("a"), b = file("b");
    allow_path(allowed, a);
    allow_path(allowed, b);
    ASSERT_EQ(outcome(call(a)), "null");
    ASSERT_EQ(outcome(call(b)), "null");
    std::this_thread::sleep_for(100ms); // the old watch drains and ends
    file("a");
    EXPECT_EQ(host.settled(300ms).size(), 0u);
    file("b");
    EXPECT_EQ(host.emits(1, 300ms).size(), 1u);

    // Another window watching the same file adds its own event for each change.
    ASSERT_EQ(outcome(call(b, "zorv-1")), "null");
    file("b");
    EXPECT_EQ(host.emits(3, 300ms).size(), 3u);
}

TEST_F(WatchFileTest, FollowsALinkUnderItsOwnFolderAndName)
{
    std::filesystem::create_directory(folder + "/target");
    std::filesystem::create_directory(folder + "/links");
    std::string target = file("target/real");
    std::string link = folder + "/links/shown";
    std::filesystem::create_symlink(target, link);
    allow_path(allowed, link);
    ASSERT_EQ(outcome(call(link)), "null");
    file("target/real"); // seen only in the target's folder
    EXPECT_EQ(host.settled(300ms).size(), 0u);
    timespec now[2] = { { 0, UTIME_NOW }, { 0, UTIME_NOW } };
    ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), now, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(host.emits(1, 300ms).size(), 1u);
}
