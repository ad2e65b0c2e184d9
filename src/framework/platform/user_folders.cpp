/*
 * Resolves the per-user data or cache folder in XDG order: an absolute XDG variable as given, else
 * HOME plus "/.local/share" or "/.cache", else the password database's home plus the same suffix.
 * user_folder_from holds the rule over plain values with the database lookup passed in as a
 * function; user_folder feeds it the environment and account_home, which accepts
 * account_home_entry's folder only when it exists as a directory.
 */
#include "user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zorv {

namespace {

bool is_absolute(const char* path)
{
    return path && path[0] == '/';
}

} // namespace

std::optional<std::string> user_folder_from(
    UserFolder which, const char* xdg, const char* home, std::optional<std::string> (*account_home)())
{
    // A relative XDG folder is not one: the base-directory rules say to ignore it.
    if (is_absolute(xdg))
        return std::string(xdg);
    const char* under_home = which == UserFolder::data ? "/.local/share" : "/.cache";
    if (is_absolute(home))
        return std::string(home) + under_home;
    // The lookup runs only when neither XDG nor HOME is absolute; a null function means no
    // fallback.
    if (auto fallback = account_home ? account_home() : std::nullopt; fallback && is_absolute(fallback->c_str()))
        return *fallback + under_home;
    return std::nullopt;
}

std::optional<std::string> user_folder(UserFolder which)
{
    return user_folder_from(which, std::getenv(which == UserFolder::data ? "XDG_DATA_HOME" : "XDG_CACHE_HOME"),
        std::getenv("HOME"), account_home);
}

std::optional<std::string> account_home()
{
    auto home = account_home_entry();
    // An account whose home was never made (a system account) has none to keep data in.
    struct stat status { };
    if (!home || ::stat(home->c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return home;
}

std::optional<std::string> account_home_entry()
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    // ERANGE means the buffer is too small; doubling stops at 1 MiB, and a remaining ERANGE then
    // fails as an error.
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE
        && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found || !is_absolute(found->pw_dir))
        return std::nullopt;
    return std::string(found->pw_dir);
}

} // namespace zorv
