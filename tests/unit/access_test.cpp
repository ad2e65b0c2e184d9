#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "access.h"
#include "file_reads.h"
#include "file_test_support.h"
#include "media_commands.h"
#include "read_at.h"
#include "serve_media.h"

using namespace zorv;
using zorv::testing::ScratchDir;

TEST(Access, ParentAndNameComeFromTheTextAlone)
{
    struct Case {
        const char* path;
        const char* parent;
        const char* name;
    };
    const Case cases[] = {
        { "/a/b/c.txt", "/a/b", "c.txt" },
        { "/a/b/c.txt/", "/a/b", "c.txt" },
        { "/a/b/c.txt//", "/a/b", "c.txt" },
        { "/c.txt", "/", "c.txt" },
        { "c.txt", "", "c.txt" },
        { "/", "", "" },
        { "", "", "" },
        { "/home/ann/./notes.txt", "/home/ann", "notes.txt" },
        { "/home/ann/notes.txt/.", "/home/ann", "notes.txt" },
        { "/a//b", "/a", "b" },
        { "/./a", "/", "a" },
        { "./x.txt", ".", "x.txt" },
        { "a/b", "a", "b" },
        { "..", "", "" },
        { "/a/..", "/a", "" },
        { ".", "", "" },
        { "/a/sub/../x.txt", "/a/sub/..", "x.txt" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(parent_text(c.path), c.parent);
        EXPECT_EQ(name_text(c.path), c.name);
    }
}

TEST(Access, AllowedFollowsTheFileNotItsSpelling)
{
    ScratchDir dir;
    Allowed allowed;
    std::string real = dir.write("real.pdf", "pdf");
    std::string other = dir.write("other.pdf", "other");
    std::string link = dir / "link.pdf";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    std::string hard = dir / "hard.pdf";
    ASSERT_EQ(::link(real.c_str(), hard.c_str()), 0);

    allow_path(allowed, link);
    EXPECT_TRUE(is_allowed(allowed, link));
    EXPECT_TRUE(is_allowed(allowed, real));
    EXPECT_TRUE(
        is_allowed(allowed, dir.path() + "/../" + std::filesystem::path(dir.path()).filename().string() + "/link.pdf"));
    EXPECT_FALSE(is_allowed(allowed, hard)) << "a hard link is another path";
    EXPECT_FALSE(is_allowed(allowed, other));

    // Re-pointing the link moves the test with it; the old target stays allowed.
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
    EXPECT_FALSE(is_allowed(allowed, link));
    EXPECT_TRUE(is_allowed(allowed, real));

    // Deleted, then made again at the same place.
    ASSERT_EQ(::unlink(real.c_str()), 0);
    EXPECT_FALSE(is_allowed(allowed, real));
    dir.write("real.pdf", "again");
    EXPECT_TRUE(is_allowed(allowed, real));
}

TEST(Access, UnresolvablePathsPassNoTest)
{
    ScratchDir dir;
    Allowed allowed;
    Browsed browsed;
    std::string file = dir.write("a.txt", "a");
    browsed.insert(*canonical_path(dir.path()));
    for (const std::string& path :
        { file + std::string("\0x", 2), std::string(), std::string("no/such/relative.txt") }) {
        allow_path(allowed, path);
        EXPECT_FALSE(is_allowed(allowed, path));
    }
    // The NUL stops the C call short of the suffix, which must not make it look like a.txt.
    EXPECT_FALSE(is_allowed(allowed, file));
    auto nul = canonical_path(file + std::string("\0", 1));
    ASSERT_FALSE(nul.ok());
}

TEST(Access, BrowsedFolderTest)
{
    ScratchDir dir;
    Browsed browsed;
    std::string a = dir.folder("a");
    dir.folder("a/sub");
    browsed.insert(*canonical_path(a));
    std::string link = a + "/l";
    ASSERT_EQ(::symlink("/etc/hostname", link.c_str()), 0);

    struct Case {
        std::string path;
        bool passes;
    };
    const Case cases[] = {
        { a + "/x.txt", true },
        { a + "/sub/../x.txt", true },
        { a + "/x.txt/", true },
        { link, true },
        { a + "/sub/x.txt", false },
        { a + "/gone/../x.txt", false },
        { "/", false },
        { "", false },
        { a + "/x" + std::string("\0y", 2), true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(in_browsed_folder(browsed, c.path), c.passes);
    }
    browsed.insert(*canonical_path(a + "/sub"));
    EXPECT_TRUE(in_browsed_folder(browsed, a + "/sub/x.txt"));
}

TEST(Access, LaunchEntriesAreHandedOutOnce)
{
    Launch launch;
    launch.record("main", "first.txt");
    launch.record("main", "notes.txt");
    EXPECT_EQ(launch.take("zorv-2"), std::nullopt);
    EXPECT_EQ(launch.take("Main"), std::nullopt);
    EXPECT_EQ(launch.take("main"), "notes.txt");
    EXPECT_EQ(launch.take("main"), std::nullopt);
}

namespace {

// Exchanges two names as fast as it can until it is destroyed, so that every read races a swap.
class Swapper {
public:
    Swapper(std::string a, std::string b)
        : m_a(std::move(a))
        , m_b(std::move(b))
        , m_thread([this] {
            while (!m_stop.load(std::memory_order_relaxed))
                if (::renameat2(AT_FDCWD, m_a.c_str(), AT_FDCWD, m_b.c_str(), RENAME_EXCHANGE) != 0)
                    std::abort();
        })
    {
    }
    ~Swapper()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::string m_a, m_b;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

// One read of the name under attack, told as "opened" (the opened file's bytes), "leaked" (the
// bytes of the file nobody opened) or the refusal the page was given.
using Reader = std::function<std::string()>;

std::string judge(const std::string& bytes)
{
    if (bytes.find("SECRET") != std::string::npos)
        return "leaked";
    return bytes == "opened" ? "opened" : "unexpected bytes: " + bytes;
}

// Runs `reader` at least `tries` times, and on until the opened file and some refusal have both
// been seen (so the swap really raced the reads), within a deadline.
std::map<std::string, int> race(const Reader& reader, int tries)
{
    std::map<std::string, int> seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto raced = [&] { return seen.contains("opened") && seen.size() > 1; };
    for (int i = 0; i < tries || (!raced() && std::chrono::steady_clock::now() < deadline); ++i)
        ++seen[reader()];
    return seen;
}

} // namespace

// A second account that owns a folder on the way swaps links in and out while the page reads: no
// read may ever hand over a file that was not opened, whichever component is swapped, and a read
// that loses the race answers as a test made after the swap would.
TEST(Access, ReadsNeverFollowALinkSwappedInAfterTheTest)
{
    using zorv::testing::Harness;
    using zorv::testing::settle;
    using zorv::testing::split_frame;
    constexpr int tries = 20000;
    ScratchDir dir;
    Harness states;
    dir.folder("vault");
    dir.write("vault/doc.txt", "SECRET");
    dir.write("secret.txt", "SECRET");

    // The last component: the opened file and a link to a file never opened change places.
    std::string doc = dir.write("doc.txt", "opened");
    allow_path(states.allowed, doc);
    ASSERT_EQ(::symlink((dir / "secret.txt").c_str(), (dir / "doc.swap").c_str()), 0);
    // A folder on the way: the real folder and a link to another folder change places.
    dir.folder("shelf");
    std::string shelved = dir.write("shelf/doc.txt", "opened");
    allow_path(states.allowed, shelved);
    ASSERT_EQ(::symlink((dir / "vault").c_str(), (dir / "shelf.swap").c_str()), 0);
    // The folder of a peek that only the folder test admits.
    dir.folder("listed");
    std::string listed = dir.write("listed/doc.txt", "opened");
    states.browsed.insert(*canonical_path(dir / "listed"));
    ASSERT_EQ(::symlink((dir / "vault").c_str(), (dir / "listed.swap").c_str()), 0);

    auto told = [](Reply reply, bool framed) {
        auto settled = settle(std::move(reply));
        if (settled.error)
            return *settled.error;
        return judge(framed ? split_frame(settled.bytes).bytes : settled.bytes);
    };
    const std::string not_opened = "That file was not opened by you.";
    const std::string not_listed = "That file is not in a folder you have open.";
    struct Named {
        std::string name;
        std::string refusal;
        std::function<std::string(const std::string&)> read;
    };
    const Named readers[] = {
        { "open_file", not_opened,
            [&](const std::string& path) {
                auto context = states.context("open_file");
                return told(open_file(DecodedArgs({ path, std::monostate {}, std::monostate {} }), context), true);
            } },
        { "read_range", not_opened,
            [&](const std::string& path) {
                auto context = states.context("read_range");
                return told(
                    read_range(DecodedArgs({ path, std::uint64_t { 0 }, std::uint64_t { 100 } }), context), false);
            } },
        { "peek_file", not_listed,
            [&](const std::string& path) {
                auto context = states.context("peek_file");
                return told(peek_file(DecodedArgs({ path, std::monostate {} }), context), true);
            } },
        { "media", "403",
            [&](const std::string& path) {
                auto response = serve_media(media_url_of(path), std::nullopt, states.allowed);
                if (response.status != 200)
                    return std::to_string(response.status);
                return judge(std::string(response.body.begin(), response.body.end()));
            } },
    };
    struct Attack {
        std::string path, swapped, with;
        bool peek_only;
    };
    const Attack attacks[] = {
        { doc, doc, dir / "doc.swap", false },
        { shelved, dir / "shelf", dir / "shelf.swap", false },
        { listed, dir / "listed", dir / "listed.swap", true },
    };
    for (const Attack& attack : attacks) {
        Swapper swapper(attack.swapped, attack.with);
        for (const Named& reader : readers) {
            if (attack.peek_only && reader.name != "peek_file")
                continue;
            SCOPED_TRACE(reader.name + " of " + attack.path + ", swapping " + attack.swapped);
            auto seen = race([&] { return reader.read(attack.path); }, tries);
            EXPECT_EQ(seen["leaked"], 0);
            EXPECT_GT(seen["opened"], 0);
            EXPECT_GT(seen[reader.refusal], 0);
            for (const auto& [outcome, count] : seen)
                EXPECT_TRUE(outcome == "opened" || outcome == "leaked" || outcome == reader.refusal)
                    << count << " times: " << outcome;
        }
    }
}

// Both forms of the opening, the system call and the walk kernels without it get: a link in any
// component is refused, other faults keep the system's own error, and a race never gets through.
TEST(Access, CanonicalOpeningFollowsNoLink)
{
    ScratchDir dir;
    std::string base = *canonical_path(dir.path());
    dir.folder("shelf");
    dir.write("shelf/doc.txt", "opened");
    dir.write("plain.txt", "plain");
    dir.folder("vault");
    dir.write("vault/doc.txt", "SECRET");
    ASSERT_EQ(::symlink((base + "/vault").c_str(), (base + "/shelf.swap").c_str()), 0);
    ASSERT_EQ(::symlink((base + "/vault/doc.txt").c_str(), (base + "/doc.link").c_str()), 0);

    struct Row {
        std::string path;
        int flags;
        int error; // 0: opens
    };
    const Row rows[] = {
        { base + "/shelf/doc.txt", O_RDONLY, 0 },
        { base + "/shelf", O_PATH | O_DIRECTORY, 0 },
        { "/", O_RDONLY | O_DIRECTORY, 0 },
        { base + "/doc.link", O_RDONLY, ELOOP },
        { base + "/doc.link", O_PATH, ELOOP },
        { base + "/shelf.swap/doc.txt", O_RDONLY, ELOOP },
        { base + "/shelf.swap", O_PATH | O_DIRECTORY, ELOOP },
        { base + "/plain.txt/doc.txt", O_RDONLY, ENOTDIR },
        { base + "/missing/doc.txt", O_RDONLY, ENOENT },
        { base + "/shelf/missing.txt", O_RDONLY, ENOENT },
    };
    for (auto open : { &open_canonical, &open_canonical_stepwise }) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.path + (open == &open_canonical ? "" : ", stepwise"));
            errno = 0;
            UniqueFd fd = open(row.path, row.flags | O_CLOEXEC);
            EXPECT_EQ(fd.valid() ? 0 : errno, row.error);
        }
    }

    Swapper shelf(base + "/shelf", base + "/shelf.swap");
    int opened = 0;
    for (int i = 0; i < 20000 || (opened == 0 && i < 1000000); ++i) {
        UniqueFd fd = open_canonical_stepwise(base + "/shelf/doc.txt", O_RDONLY | O_CLOEXEC);
        std::string bytes;
        if (!fd)
            continue;
        ASSERT_EQ(read_at(fd.get(), 0, 100, bytes), 0);
        ASSERT_EQ(bytes, "opened");
        ++opened;
    }
}
