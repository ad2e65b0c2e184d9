/*
 * Tests how the Places and Devices groups are computed. This covers parsing user-dirs.dirs lines,
 * comparing paths by their components, building Places from HOME and the XDG user folders, and
 * listing device roots. It also covers the cache that the tree_quick and tree_roots commands
 * share. The call helper runs a command body with a fresh CommandContext around a FakeHost and
 * returns its JSON text, and home_of picks the first item of the first group from that text.
 * TempFolder gives each test its own folders, and EnvGuard sets HOME for the scope it lives in.
 */
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_host.h"
#include "place_groups.h"
#include "temp_home.h"

using namespace zorv;
using zorv::testing::FakeHost;

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// Flattens a group into (label, path) pairs so that a whole group compares in one EXPECT_EQ.
Items items(const Group& group)
{
    Items out;
    for (const Place& place : group.items)
        out.emplace_back(place.label, place.path);
    return out;
}

// Each call gets empty allowed, launch, browsed and watchers objects. The reply must be a
// JsonReply; otherwise std::get throws and the test fails.
std::string call(Reply (*body)(const DecodedArgs&, CommandContext&), Host& host)
{
    Allowed allowed;
    Launch launch;
    Browsed browsed;
    Watchers watchers;
    CommandContext context { "tree", "main", allowed, launch, browsed, watchers, host };
    Reply reply = body(DecodedArgs({}), context);
    return std::get<JsonReply>(reply).text;
}

std::string home_of(const std::string& reply)
{
    return nlohmann::json::parse(reply).at(0).at("items").at(0).at("path");
}

} // namespace

TEST(UserDirs, LineRule)
{
    const std::string home = "/home/ana";
    // Per the rows, a line counts only when it starts exactly with XDG_<key>_DIR= in that case,
    // and the first matching line wins. A CR before an LF is dropped, and $HOME is replaced
    // wherever it appears. Double quotes at both ends of the value are stripped (""x"" gives x),
    // while inner quotes and spaces stay.
    struct Case {
        std::string text;
        std::string key;
        std::optional<std::string> path;
    } cases[] = {
        { "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", "DESKTOP", "/home/ana/Bureau" },
        { "XDG_DOWNLOAD_DIR=\"$HOME/\"", "DOWNLOAD", "/home/ana/" },
        { "XDG_MUSIC_DIR=\"/data/music\"\n", "MUSIC", "/data/music" },
        { "  XDG_MUSIC_DIR=\"/data/music\"\n", "MUSIC", std::nullopt },
        { "#XDG_MUSIC_DIR=\"/data/music\"\n", "MUSIC", std::nullopt },
        { "xdg_music_dir=\"/data/music\"\n", "MUSIC", std::nullopt },
        { "XDG_DOWNLOADS_DIR=\"/d\"\n", "DOWNLOAD", std::nullopt },
        { "XDG_VIDEOS_DIR=\"/first\"\nXDG_VIDEOS_DIR=\"/second\"\n", "VIDEOS", "/first" },
        { "XDG_PICTURES_DIR=\"\"\n", "PICTURES", "" },
        { "a=b\r\nXDG_PICTURES_DIR=\"$HOME/P\"\r\nc\r\n", "PICTURES", "/home/ana/P" },
        // A last line without a line feed keeps its carriage return, so the quote stays too.
        { "XDG_PICTURES_DIR=\"$HOME/P\"\r", "PICTURES", "/home/ana/P\"\r" },
        { "XDG_MUSIC_DIR=\"\"x\"\"\n", "MUSIC", "x" },
        { "XDG_MUSIC_DIR= \"$HOME\"/$HOME \n", "MUSIC", " \"/home/ana\"//home/ana " },
        { "XDG_MUSIC_DIR=a=b\n", "MUSIC", "a=b" },
        { "", "MUSIC", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(user_dir_value(c.text, c.key, home), c.path) << c.text;
}

TEST(UserDirs, SameComponents)
{
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        { "/home/ana", "/home/ana/", true },
        { "/home/ana", "/home//ana", true },
        { "/home/ana", "/home/./ana/.", true },
        { "/home/ana", "/home/ana/..", false },
        { "/home/ana", "home/ana", false },
        { "a", "./a", false },
        { "/", "//", true },
        { "", ".", false },
    };
    // Repeated slashes, a trailing slash and inner "." parts are ignored. ".." is not resolved, a
    // relative path never equals an absolute one, "a" differs from "./a", and "" differs from ".".
    for (const Case& c : cases)
        EXPECT_EQ(same_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(PlaceGroups, DefaultFoldersWithoutTheFile)
{
    TempFolder home;
    // HOME has a trailing slash. The Home item keeps it as given, while the other places are
    // joined with a single slash.
    EnvGuard env("HOME", home.path() + "/");
    home.folder("Videos");
    home.folder("Desktop");
    home.folder("Elsewhere");
    ASSERT_EQ(::symlink("Elsewhere", (home / "Music").c_str()), 0);
    home.file("Pictures");

    std::vector<Group> groups = compute_groups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].group, "Places");
    // Music is a symlink to a folder and still counts. Pictures is a file and Elsewhere is not a
    // default name, so both are left out, as are the missing Documents and Downloads.
    EXPECT_EQ(items(groups[0]),
        (Items { { "Home", home.path() + "/" }, { "Desktop", home / "Desktop" }, { "Music", home / "Music" },
            { "Videos", home / "Videos" } }));
    EXPECT_EQ(groups[1].group, "Devices");
    EXPECT_EQ(items(groups[1]).at(0), (std::pair<std::string, std::string> { "Computer", "/" }));

    // A file that is not UTF-8 counts as no file at all.
    home.folder(".config");
    home.file(".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Videos\"\n\xff\n");
    // Because of the invalid byte the file is ignored, so Desktop keeps its default rather than
    // pointing at Videos.
    EXPECT_EQ(items(compute_groups()[0]).at(1), (std::pair<std::string, std::string> { "Desktop", home / "Desktop" }));
}

TEST(PlaceGroups, FoldersNamedByTheFile)
{
    TempFolder home;
    EnvGuard env("HOME", home.path());
    for (const char* name : { "Bureau", "Documents", "Downloads", "Pictures", "data/music", "Films", "Wrong" })
        home.folder(name);
    home.folder(".config");
    home.file(".config/user-dirs.dirs",
        "# XDG_DESKTOP_DIR=\"$HOME/Wrong\"\r\n"
        "  XDG_MUSIC_DIR=\"$HOME/Wrong\"\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\r\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/\"\n"
        "XDG_PICTURES_DIR=\"\"\n"
        "XDG_MUSIC_DIR=\""
            + home / "data/music"
            + "\"\r\n"
              "XDG_VIDEOS_DIR=\"$HOME/Films\"");
    // The commented and indented lines are ignored. Documents is dropped because its first line
    // names a missing folder, even though a later line names an existing one. Download equals home
    // by components and Pictures is empty, so both are dropped. The last line counts without a
    // line feed.
    EXPECT_EQ(items(compute_groups()[0]),
        (Items { { "Home", home.path() }, { "Desktop", home / "Bureau" }, { "Music", home / "data/music" },
            { "Videos", home / "Films" } }));
}

TEST(PlaceGroups, HomeUnset)
{
    // With HOME unset, home is "/" and every other place is "/" followed by its label.
    EnvGuard env("HOME", std::nullopt);
    Group places = compute_groups()[0];
    EXPECT_EQ(items(places).at(0), (std::pair<std::string, std::string> { "Home", "/" }));
    for (std::size_t i = 1; i < places.items.size(); ++i)
        EXPECT_EQ(places.items[i].path, "/" + places.items[i].label);
}

TEST(PlaceGroups, DeviceRoots)
{
    TempFolder tmp;
    std::string first = tmp.folder("first");
    tmp.folder("first/disk");
    tmp.folder("first/.dot");
    tmp.file("first/file");
    ASSERT_EQ(::symlink("disk", (tmp / "first/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tmp / "first/broken").c_str()), 0);
    tmp.folder("second/disk");

    // The expected list follows readdir's order for the first root, so the test does not depend on
    // that order. A hidden folder and a symlink to a folder are kept, while the file and the
    // broken link are not.
    Items expected;
    DIR* dir = ::opendir(first.c_str());
    while (dirent* item = ::readdir(dir)) {
        std::string name = item->d_name;
        if (name == "disk" || name == "link" || name == ".dot")
            expected.emplace_back(name, first + "/" + name);
    }
    ::closedir(dir);
    expected.emplace_back("disk", tmp / "second/disk");

    // The missing root adds nothing, and the trailing slash on the last root does not double up in
    // the path.
    std::vector<Place> found = device_places({ first, tmp / "missing", tmp / "second/" });
    Items got;
    for (const Place& place : found)
        got.emplace_back(place.label, place.path);
    EXPECT_EQ(got, expected);
}

TEST(PlaceGroups, CacheFilledOnlyByTreeRoots)
{
    TempFolder a, b, c;
    FakeHost host(true);
    {
        EnvGuard env("HOME", a.path());
        FakeHost cancelled(false);
        // A cancelled host makes tree_quick return an empty list.
        EXPECT_EQ(call(tree_quick, cancelled), "[]");
        // Neither the cancelled call nor this one stores a result: a later tree_quick under HOME b
        // still sees b.
        EXPECT_EQ(home_of(call(tree_quick, host)), a.path());
    }
    {
        EnvGuard env("HOME", b.path());
        EXPECT_EQ(home_of(call(tree_quick, host)), b.path());
        // tree_roots fills the cache, so under HOME c both commands keep answering with b and
        // host.runs does not change.
        EXPECT_EQ(home_of(call(tree_roots, host)), b.path());
    }
    EnvGuard env("HOME", c.path());
    int runs = host.runs;
    EXPECT_EQ(home_of(call(tree_quick, host)), b.path());
    EXPECT_EQ(home_of(call(tree_roots, host)), b.path());
    EXPECT_EQ(host.runs, runs);
}

TEST(PlaceGroups, CancelledComputationIsStoredEmpty)
{
    // The cache lives as long as the process, so this runs in a fresh run of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the threadsafe style, EXPECT_EXIT re-runs the test program for the child, so the cache
    // starts empty. A cancelled tree_roots must store an empty result that a later tree_quick with
    // a working host returns. _Exit skips destructors and exit handlers in the child.
    auto check = [] {
        FakeHost cancelled(false);
        FakeHost host(true);
        bool ok = call(tree_roots, cancelled) == "[]" && call(tree_quick, host) == "[]";
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

TEST(PlaceGroups, WriteGroups)
{
    std::vector<Group> groups
        = { { "Places", { { "Home", "/h" } } }, { "Devices", { { "Computer", "/" }, { "d\"", "/mnt/d\"" } } } };
    // Output is compact JSON with the groups and items in the given order and quotes escaped as
    // \".
    EXPECT_EQ(write_groups(groups),
        "[{\"group\":\"Places\",\"items\":[{\"label\":\"Home\",\"path\":\"/h\"}]},{\"group\":\"Devices\",\"items\":"
        "[{\"label\":\"Computer\",\"path\":\"/\"},{\"label\":\"d\\\"\",\"path\":\"/mnt/d\\\"\"}]}]");
}
