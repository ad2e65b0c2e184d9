#pragma once
// The per-user folders the program writes in. Each is absolute or absent: a relative folder would
// land wherever the program happened to be started.

#include <optional>
#include <string>

namespace zorv {

enum class UserFolder { data, cache };

// The folder's rule over given values, for tests: `xdg` is XDG_DATA_HOME or XDG_CACHE_HOME, `home`
// is HOME, `account_home` the home folder of the password database (only asked for when needed).
std::optional<std::string> user_folder_from(
    UserFolder which, const char* xdg, const char* home, std::optional<std::string> (*account_home)());

// The folder from this process's environment and the password database.
std::optional<std::string> user_folder(UserFolder which);

// The running account's home from the password database, when it names an existing folder.
std::optional<std::string> account_home();

// The same entry whether or not the folder exists, as GLib itself takes it when HOME is unset.
std::optional<std::string> account_home_entry();

} // namespace zorv
