#include <gtest/gtest.h>

#include "access.h"
#include "file_test_support.h"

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
