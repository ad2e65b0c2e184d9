/*
 * Tests folder listing: the natural order compare_entries gives, the parent listing_parent
 * derives, and what read_listing makes of real folders. That covers hidden names, symlinks,
 * failures, the default folder and what gets recorded in Browsed. It also checks the JSON that
 * write_listing and write_places produce and the millisecond times from modified_ms. One test
 * lists a large folder alone and again through PoolHost, whose blocking pool is real, and requires
 * the two listings to match entry for entry.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "listing.h"
#include "task_pool.h"
#include "temp_home.h"

using namespace zorv;

namespace {

// Entry fields run name, path, dir, size, modified, as the full brace lists further down show; the
// comparison cases vary only name and dir.
Entry file_entry(std::string name)
{
    return Entry { std::move(name), {}, false, 0, 0 };
}
Entry folder_entry(std::string name)
{
    return Entry { std::move(name), {}, true, 0, 0 };
}

std::vector<std::string> names(const Listing& listing)
{
    std::vector<std::string> out;
    for (const Entry& entry : listing.entries)
        out.push_back(entry.name);
    return out;
}

const Entry* find_entry(const Listing& listing, const std::string& name)
{
    for (const Entry& entry : listing.entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// Sets access and modification times alike; AT_SYMLINK_NOFOLLOW sets a link's own time instead of
// its target's.
void set_mtime(const std::string& path, time_t seconds, long nanoseconds, int flags = 0)
{
    timespec times[2] = { { seconds, nanoseconds }, { seconds, nanoseconds } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, flags), 0) << path;
}

// The order the system yields a folder's names in, which ties must keep.
std::vector<std::string> readdir_order(const std::string& folder)
{
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    // Skipping names that begin with a dot also drops . and ..; the folder this is used on holds
    // no other such names.
    while (dirent* item = ::readdir(dir))
        if (item->d_name[0] != '.')
            out.push_back(item->d_name);
    ::closedir(dir);
    return out;
}

std::string canonical(const std::string& path)
{
    return std::filesystem::canonical(path).string();
}

// A host whose blocking pool is real, so a listing's work is shared between threads.
class PoolHost : public zorv::testing::FakeHost {
public:
    // Counts each hand-off so a test can tell the pool was used, then returns whether the pool
    // took the work.
    bool queue_blocking(std::function<void()> work) override
    {
        ++queued;
        return m_pool.push(std::move(work));
    }
    std::atomic<int> queued { 0 };

private:
    TaskPool m_pool { -1 };
};

} // namespace

TEST(CompareEntries, NaturalOrder)
{
    const std::string forty_nines(40, '9');
    const std::string u128_max = "340282366920938463463374607431768211455";
    const std::string u128_over = "340282366920938463463374607431768211456";
    struct Case {
        Entry a, b;
        bool a_first, b_first;
    } cases[] = {
        { folder_entry("z"), file_entry("a"), true, false },
        { file_entry("file"), file_entry("file1"), true, false },
        { file_entry("file1"), file_entry("file2"), true, false },
        { file_entry("file2"), file_entry("file10"), true, false },
        { file_entry("a9.txt"), file_entry("a10.txt"), true, false },
        { file_entry("1 intro"), file_entry("alpha"), true, false },
        { file_entry("_notes"), file_entry("notes"), true, false },
        { file_entry("apple"), file_entry("Banana"), true, false },
        { file_entry("x" + forty_nines), file_entry("x0"), false, false },
        { file_entry("x" + u128_max), file_entry("x1"), false, true },
        { file_entry("x" + u128_over), file_entry("x0"), false, false },
        { file_entry("x07"), file_entry("x7"), false, false },
        { file_entry("Report.txt"), file_entry("report.txt"), false, false },
        { file_entry("x2y"), file_entry("x2z"), true, false },
        // Around what a comparison sees before it looks at the whole names: eight bytes before
        // the first digit, and a run of at most 19 significant digits after them.
        { file_entry("abcdefghX"), file_entry("abcdefghY"), true, false },
        { file_entry("abcdefgh2"), file_entry("abcdefgh10"), true, false },
        { file_entry("abcdefg2"), file_entry("abcdefg10"), true, false },
        { file_entry("x" + std::string(19, '9')), file_entry("x1" + std::string(19, '0')), true, false },
        { file_entry("x" + std::string(19, '9') + "b"), file_entry("x" + std::string(19, '9') + "a"), false, true },
        { file_entry("x0000000000000000000000008"), file_entry("x9"), true, false },
        { file_entry("x007"), file_entry("x8"), true, false },
        { file_entry("x5a"), file_entry("x5B"), true, false },
        { file_entry("9"), file_entry("a"), true, false },
        { file_entry("10"), file_entry("9z"), false, true },
        { file_entry("e2"), file_entry("\u00e91"), true, false },
        // Only ASCII digits form numbers: an Arabic-Indic one compares by code point.
        { file_entry("\u0661"), file_entry("a"), false, true },
        // Full mappings: dotted capital I lower-cases to "i" first; roman numerals and circled
        // capitals have lower-case forms too; a capital sigma is the plain small sigma.
        { file_entry("\u0130x"), file_entry("ia"), false, true },
        { file_entry("\u0130"), file_entry("j"), true, false },
        { file_entry("\u2161"), file_entry("\u2170"), false, true },
        { file_entry("\u24B7"), file_entry("\u24D0"), false, true },
        { file_entry("\u03A3"), file_entry("\u03C3"), false, false },
    };
    // Each case checks both directions, so two falses mean a tie. A digit run past the largest
    // 128-bit value ties with x0, while u128_max itself sorts after x1. Leading zeros (x07 against
    // x7) and letter case (Report against report) also tie.
    for (const Case& c : cases) {
        EXPECT_EQ(compare_entries(c.a, c.b), c.a_first) << c.a.name << " before " << c.b.name;
        EXPECT_EQ(compare_entries(c.b, c.a), c.b_first) << c.b.name << " before " << c.a.name;
    }

    std::vector<Entry> entries = { file_entry("b.txt"), folder_entry("Sub"), file_entry("a10.txt"),
        file_entry("a9.txt"), file_entry("A2.txt") };
    // stable_sort keeps tied entries in input order; the folder comes first, then A2, a9 and a10
    // by number regardless of case.
    std::stable_sort(entries.begin(), entries.end(), compare_entries);
    std::vector<std::string> sorted;
    for (const Entry& entry : entries)
        sorted.push_back(entry.name);
    EXPECT_EQ(sorted, (std::vector<std::string> { "Sub", "A2.txt", "a9.txt", "a10.txt", "b.txt" }));
}

TEST(ListingParent, Rules)
{
    struct Case {
        std::string path;
        std::optional<std::string> parent;
    } cases[] = {
        { "/", std::nullopt },
        { "/home", "/" },
        { "/home/ann/", "/home" },
        { "/home//ann/./", "/home" },
        { "docs/a", "docs" },
        { "name", std::nullopt },
        { "", std::nullopt },
        { "\\\\srv\\docs", "\\\\srv" },
        { "\\\\srv\\", "\\\\srv" },
        { "\\\\srv", std::nullopt },
        { "\\\\srv\\docs\\more", std::nullopt },
        { "\\\\?\\docs", std::nullopt },
        { "\\\\\\docs", std::nullopt },
        { "\\srv\\docs", std::nullopt },
    };
    // Trailing separators, doubled slashes and . are ignored, and a lone relative name has no
    // parent. A backslash path gets a parent only when it is exactly two backslashes, a server and
    // one share: \\srv\docs gives \\srv.
    for (const Case& c : cases)
        EXPECT_EQ(listing_parent(c.path), c.parent) << c.path;
}

TEST(ReadListing, EntriesOfAFolder)
{
    TempFolder tmp;
    tmp.file(".gitignore", "x");
    tmp.file(".bashrc");
    tmp.folder(".hidden");
    tmp.file("notes.txt", "hello");
    tmp.folder("Sub");
    // 123987654 ns must come out as 123 ms, with the rest dropped.
    set_mtime(tmp / "notes.txt", 1700000000, 123987654);
    set_mtime(tmp / "Sub", 1600000000, 0);
    tmp.file("old.txt");
    // A time before 1970 is reported as 0, as the last check of the test expects.
    set_mtime(tmp / "old.txt", -315619200, 0); // 1960
    // The link's target text Sub is three bytes, which is the size expected for the link.
    ASSERT_EQ(::symlink("Sub", (tmp / "link").c_str()), 0);
    set_mtime(tmp / "link", 1500000000, 5000000, AT_SYMLINK_NOFOLLOW);

    Browsed browsed;
    Listing listing = read_listing(tmp.path() + "/", browsed);
    EXPECT_EQ(listing.path, tmp.path() + "/");
    EXPECT_EQ(listing.parent, std::filesystem::path(tmp.path()).parent_path().string());
    EXPECT_EQ(listing.error, std::nullopt);
    // .gitignore is listed while .bashrc and .hidden are not; the folder sorts first.
    EXPECT_EQ(names(listing), (std::vector<std::string> { "Sub", ".gitignore", "link", "notes.txt", "old.txt" }));
    // Browsed holds the canonical folder path, without the trailing slash it was listed with.
    EXPECT_TRUE(browsed.contains(canonical(tmp.path())));

    const Entry* notes = find_entry(listing, "notes.txt");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->path, tmp.path() + "/notes.txt");
    EXPECT_FALSE(notes->dir);
    EXPECT_EQ(notes->size, 5u);
    EXPECT_EQ(notes->modified, 1700000000123.0);

    const Entry* sub = find_entry(listing, "Sub");
    EXPECT_TRUE(sub->dir);
    EXPECT_EQ(sub->size, 0u);
    EXPECT_EQ(sub->modified, 1600000000000.0);

    // The link itself, never what it points to.
    const Entry* link = find_entry(listing, "link");
    EXPECT_FALSE(link->dir);
    EXPECT_EQ(link->size, 3u);
    EXPECT_EQ(link->modified, 1500000000005.0);

    EXPECT_EQ(find_entry(listing, "old.txt")->modified, 0.0);
}

TEST(ReadListing, TiesKeepTheSystemsOrder)
{
    TempFolder tmp;
    for (const char* name : { "Report.txt", "report.txt", "x07", "x7", "X007" })
        tmp.file(name);
    Browsed browsed;
    Listing listing = read_listing(tmp.path(), browsed);
    std::vector<std::string> reports, numbers;
    // Report.txt and report.txt tie, as do x07, x7 and X007, and R sorts before x, so the expected
    // list is each group in the system's order, reports first.
    for (const std::string& name : readdir_order(tmp.path()))
        (name[0] == 'x' || name[0] == 'X' ? numbers : reports).push_back(name);
    std::vector<std::string> expected = reports;
    expected.insert(expected.end(), numbers.begin(), numbers.end());
    EXPECT_EQ(names(listing), expected);
}

TEST(ReadListing, FailuresAndBrowsed)
{
    TempFolder tmp;
    tmp.folder("empty");
    std::string file = tmp.file("doc.txt", "x");
    Browsed browsed;

    Listing empty = read_listing(tmp / "empty", browsed);
    EXPECT_TRUE(empty.entries.empty());
    EXPECT_EQ(empty.error, std::nullopt);
    EXPECT_EQ(empty.parent, tmp.path());

    // A missing folder has no parent and is not recorded in Browsed.
    Listing missing = read_listing(tmp / "gone", browsed);
    EXPECT_EQ(missing.path, tmp / "gone");
    EXPECT_EQ(missing.parent, std::nullopt);
    EXPECT_TRUE(missing.entries.empty());
    EXPECT_EQ(missing.error, "That file is not there any more.");
    EXPECT_FALSE(browsed.contains(canonical(tmp.path()) + "/gone"));

    // A plain file fails with the system's error text yet is still recorded in Browsed.
    Listing of_file = read_listing(file, browsed);
    EXPECT_EQ(of_file.parent, std::nullopt);
    EXPECT_EQ(of_file.error, "That file could not be read: Not a directory (os error 20)");
    EXPECT_TRUE(browsed.contains(canonical(file)));

    // A NUL byte must not cut the path short and list the folder before it.
    Listing with_nul = read_listing(tmp.path() + std::string("\0/x", 3), browsed);
    EXPECT_TRUE(with_nul.entries.empty());
    // The embedded NUL is reported as the system's invalid-argument error, number 22.
    EXPECT_EQ(with_nul.error, "That file could not be read: Invalid argument (os error 22)");

    Listing root = read_listing(std::string("/"), browsed);
    EXPECT_EQ(root.parent, std::nullopt);
    EXPECT_EQ(root.error, std::nullopt);
    EXPECT_TRUE(browsed.contains("/"));
}

TEST(ReadListing, DefaultFolder)
{
    TempFolder home;
    Browsed browsed;
    {
        EnvGuard env("HOME", home.path());
        // With no path, read_listing uses HOME, or its Documents folder once that exists; an empty
        // string is treated the same way.
        EXPECT_EQ(read_listing(std::nullopt, browsed).path, home.path());
        home.folder("Documents");
        EXPECT_EQ(read_listing(std::nullopt, browsed).path, home / "Documents");
        EXPECT_EQ(read_listing(std::string(), browsed).path, home / "Documents");
    }
    {
        EnvGuard env("HOME", std::nullopt);
        // With HOME unset, home_dir falls back to /.
        EXPECT_EQ(home_dir(), "/");
    }
    {
        // An empty HOME is used as it stands: paths relative to the working folder.
        EnvGuard env("HOME", std::string());
        TempFolder cwd;
        std::string old_cwd = std::filesystem::current_path().string();
        ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
        Listing none = read_listing(std::nullopt, browsed);
        EXPECT_EQ(none.path, "");
        EXPECT_EQ(none.error, "That file is not there any more.");
        cwd.folder("Documents");
        Listing documents = read_listing(std::nullopt, browsed);
        EXPECT_EQ(documents.path, "Documents");
        EXPECT_EQ(documents.error, std::nullopt);
        // Documents is a lone relative name, so by listing_parent's rules it has no parent.
        EXPECT_EQ(documents.parent, std::nullopt);
        ASSERT_EQ(::chdir(old_cwd.c_str()), 0);
    }
}

TEST(WriteListing, CompactJsonInKeyOrder)
{
    Listing listing { "/d", "/", { Entry { "a\"\\\n\x01.txt", "/d/a\"\\\n\x01.txt", false, 7, 1700000000123.0 } },
        std::nullopt };
    EXPECT_EQ(write_listing(listing),
        "{\"path\":\"/d\",\"parent\":\"/\",\"entries\":[{\"name\":\"a\\\"\\\\\\n\\u0001.txt\",\"path\":"
        "\"/d/a\\\"\\\\\\n\\u0001.txt\",\"dir\":false,\"size\":7,\"modified\":1700000000123.0}],\"error\":null}");
    Listing failed { "/x", std::nullopt, {}, "That file is not there any more." };
    EXPECT_EQ(write_listing(failed),
        "{\"path\":\"/x\",\"parent\":null,\"entries\":[],\"error\":\"That file is not there any more.\"}");
}

TEST(WriteListing, NamesThatAreNotUtf8)
{
    TempFolder tmp;
    std::string folder = tmp.folder("f\xff");
    tmp.file("f\xff/n\xfe\xfd.txt");
    Browsed browsed;
    std::string text = write_listing(read_listing(folder, browsed));
    auto parsed = nlohmann::json::parse(text);
    // \xff shows as U+FFFD in JSON names and paths, while Browsed keeps the folder's real bytes.
    EXPECT_EQ(parsed["path"], tmp.path() + "/f\uFFFD");
    EXPECT_EQ(parsed["entries"][0]["name"], "n\uFFFD\uFFFD.txt");
    EXPECT_EQ(parsed["entries"][0]["path"], tmp.path() + "/f\uFFFD/n\uFFFD\uFFFD.txt");
    EXPECT_TRUE(browsed.contains(canonical(folder)));

    // One replacement for each invalid sequence, not for each of its bytes.
    tmp.file("f\xff/a\xe2\x82"
             "b");
    // The name made above holds e2 82, a three-byte sequence cut short before b, and must give one
    // U+FFFD. The literal is split so that b is not read into the \x82 escape.
    Listing listing = read_listing(folder, browsed);
    // The new a… name sorts before the n… one, so it is entry 0.
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].name, "a\uFFFDb");
    EXPECT_EQ(listing.entries[0].path, tmp.path() + "/f\uFFFD/a\uFFFDb");
}

TEST(Modified, WholeMillisecondsAsAFloat)
{
    struct Case {
        timespec time;
        double modified;
    };
    // {-1, 999999999} is one nanosecond before 1970 and gives 0. {0, 999999} falls short of a
    // millisecond and also gives 0. {1, 1999999} gives 1000 + 1. 2^62 seconds times 1000 is
    // exactly representable as a double, so even the largest cases compare exactly.
    const Case cases[] = {
        { { -1, 999999999 }, 0 },
        { { 0, 0 }, 0 },
        { { 0, 999999 }, 0 },
        { { 1, 1999999 }, 1001 },
        { { 1700000000, 123987654 }, 1700000000123.0 },
        // far past what whole milliseconds in 64 bits can hold
        { { 4611686018427387904, 0 }, 4611686018427387904000.0 },
        { { 9223372036854775807, 999999999 }, 9223372036854775807.0 * 1000 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(modified_ms(c.time), c.modified) << c.time.tv_sec;

    Listing far { "/d", "/", { Entry { "x", "/d/x", false, 0, 4611686018427387904000.0 } }, std::nullopt };
    auto parsed = nlohmann::json::parse(write_listing(far));
    // The JSON writer must keep a value past 64-bit integers readable as the same double.
    EXPECT_EQ(parsed["entries"][0]["modified"].get<double>(), 4611686018427387904000.0);
}

// Thousands of entries, so status reads and the sort are shared out in many pieces, with names that
// tie, names that differ only in their numbers, and a name that is not UTF-8: the shared listing
// must be the one a single thread makes, down to the order of ties, and its JSON the one written
// from the entries.
TEST(ReadListing, SharedWorkGivesTheSameListing)
{
    TempFolder tmp;
    const char* spellings[] = { "file", "File", "file0" }; // three names that tie for each number
    // Entry i takes spelling i%3 and number i/3, with .txt on odd numbers, so file7, File7 and
    // file07 tie. For example, i=5 gives spelling file0 and number 1, so the name is file01.txt
    // with 5 bytes.
    for (int i = 0; i < 5000; ++i) {
        int number = i / 3;
        std::string name = spellings[i % 3] + std::to_string(number) + (number % 2 ? ".txt" : "");
        tmp.file(name, std::string(static_cast<std::size_t>(i % 7), 'x'));
    }
    for (int i = 0; i < 40; ++i)
        tmp.folder("Sub" + std::to_string(i));
    // .hidden is not listed, so 5000 files, 40 folders and bad\xff make 5041 entries.
    tmp.file("bad\xff");
    tmp.file(".hidden");

    PoolHost host;
    Browsed browsed;
    Listing alone = read_listing(tmp.path(), browsed);
    Listing shared = read_listing(tmp.path(), browsed, &host);
    // Work was handed to the pool, so the shared path really ran.
    EXPECT_GT(host.queued.load(), 0);
    ASSERT_EQ(alone.entries.size(), 5041u);
    ASSERT_EQ(shared.entries.size(), alone.entries.size());
    for (std::size_t i = 0; i < alone.entries.size(); ++i) {
        const Entry &a = alone.entries[i], &b = shared.entries[i];
        ASSERT_EQ(
            std::tie(a.name, a.path, a.dir, a.size, a.modified), std::tie(b.name, b.path, b.dir, b.size, b.modified))
            << i;
    }
    // Folders come first, and Sub0 is the smallest of them.
    EXPECT_EQ(names(shared).front(), "Sub0");
    // listing_json, with or without a host, must equal write_listing of the single-thread listing.
    EXPECT_EQ(listing_json(tmp.path(), browsed, &host), write_listing(alone));
    EXPECT_EQ(listing_json(tmp.path(), browsed), write_listing(alone));
}

TEST(Places, HomeAndStandardFolders)
{
    TempFolder home;
    EnvGuard env("HOME", home.path());
    home.folder("Pictures");
    home.folder("Elsewhere");
    // Desktop is a symlink to a folder and is listed, Documents is a file and is left out, and
    // Home comes last.
    ASSERT_EQ(::symlink("Elsewhere", (home / "Desktop").c_str()), 0);
    home.file("Documents"); // a file, not a folder
    EXPECT_EQ(write_places(home_places()),
        "[{\"label\":\"Desktop\",\"path\":\"" + home / "Desktop" + "\"},{\"label\":\"Pictures\",\"path\":\""
            + home / "Pictures" + "\"},{\"label\":\"Home\",\"path\":\"" + home.path() + "\"}]");

    // When HOME names no folder, even Home is left out.
    EnvGuard gone("HOME", home / "missing");
    EXPECT_EQ(write_places(home_places()), "[]");
}
