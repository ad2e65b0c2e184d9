/*
 * Checks user_folder_from, which picks the data or cache folder from an XDG value, HOME, and a
 * lookup of the account's home. The result is an absolute folder or nothing.
 */
#include <gtest/gtest.h>

#include "user_folders.h"

using namespace zorv;

namespace {

// Passed as the account lookup: this one gives an absolute home, the next two give none and a
// relative one.
std::optional<std::string> account_at_home()
{
    return std::string("/home/ann");
}

std::optional<std::string> no_account()
{
    return std::nullopt;
}

std::optional<std::string> relative_account()
{
    return std::string("ann");
}

} // namespace

TEST(UserFolders, NeverRelative)
{
    using Account = std::optional<std::string> (*)();
    struct Case {
        UserFolder which;
        const char* xdg;
        const char* home;
        Account account;
        std::optional<std::string> expected;
    };
    // An absolute XDG value wins. Otherwise an absolute HOME gets ".local/share" or ".cache"
    // appended. Otherwise the account's home gets the same suffix. So cache with xdg "rel", home
    // "." and account "/home/ann" gives "/home/ann/.cache". If the account's home is relative too,
    // the result is nullopt.
    const Case cases[] = {
        { UserFolder::data, "/x/data", "/h", account_at_home, "/x/data" },
        { UserFolder::cache, "/x/cache", "", no_account, "/x/cache" },
        { UserFolder::data, nullptr, "/h", account_at_home, "/h/.local/share" },
        { UserFolder::cache, nullptr, "/h", account_at_home, "/h/.cache" },
        // A relative or empty XDG value is no folder: HOME's rule applies.
        { UserFolder::data, "rel", "/h", no_account, "/h/.local/share" },
        { UserFolder::cache, "", "/h", no_account, "/h/.cache" },
        // HOME unset, empty or relative: the account's home from the password database.
        { UserFolder::data, nullptr, nullptr, account_at_home, "/home/ann/.local/share" },
        { UserFolder::cache, nullptr, "", account_at_home, "/home/ann/.cache" },
        { UserFolder::data, nullptr, "rel", account_at_home, "/home/ann/.local/share" },
        { UserFolder::cache, "rel", ".", account_at_home, "/home/ann/.cache" },
        // Neither: no folder at all, and never a relative one.
        { UserFolder::data, nullptr, "", no_account, std::nullopt },
        { UserFolder::cache, "rel", "rel", relative_account, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("xdg=") + (c.xdg ? c.xdg : "(unset)") + " home=" + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(user_folder_from(c.which, c.xdg, c.home, c.account), c.expected);
    }
}
