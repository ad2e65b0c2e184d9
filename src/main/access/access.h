#pragma once
// The access model: which files the page may read and which folders it may peek into.

#include <sys/stat.h>

#include <optional>
#include <string>

#include "result.h"
#include "states.h"
#include "system_error.h"
#include "unique_fd.h"

namespace zorv {

// realpath on the path's bytes. A path with a NUL byte fails with EINVAL.
Result<std::string> canonical_path(const std::string& path);
// Same, but keeping the errno for callers that word the failure themselves.
bool canonical_path(const std::string& path, std::string& out, int& error_code);

void allow_path(Allowed& allowed, const std::string& path);
bool is_allowed(const Allowed& allowed, const std::string& path);
bool in_browsed_folder(const Browsed& browsed, const std::string& path);

// A file as one opening reached it: its status comes from the descriptor that is read, never from
// a second lookup of the name.
struct OpenedFile {
    // Open for reading; invalid when the file was reached but may not be read (`error` says why).
    UniqueFd fd;
    // Absent when the file could not be reached at all (`error` says why).
    std::optional<struct stat> status;
    int error = 0;
};

// The opening rule of every reader of a file the page names. The test and the read are one
// lookup: the canonical path that passed the test is opened as it stands, and no link is followed
// on the way, so a link swapped into any component after the test cannot redirect the read.
// Absent when the test fails, or when such a link is found: by then the name no longer leads to
// the file that passed, and a test made now would refuse it too.
std::optional<OpenedFile> open_allowed(const Allowed& allowed, const std::string& path);
// For a peek that only the folder test admits: the folder is opened by the canonical path that
// passed, as above, and the entry is then opened inside that very folder (a link there is
// followed, as the folder's listing shows it). Absent when the folder test fails or the folder
// changed since. A NUL in the entry's name reaches nothing, with EINVAL.
std::optional<OpenedFile> open_in_browsed_folder(const Browsed& browsed, const std::string& path);
// The opening of open_allowed without its test, for the command that grants access to the very
// file it opens; a link found on the way fails with ELOOP.
OpenedFile open_canonical_file(const std::string& canonical);
// A file named by the user directly, which passes no test: the path resolved once, links followed.
OpenedFile open_named(const std::string& path);

// Opens an absolute path that names no link, following none: a link anywhere on the way fails
// with ELOOP. Like open(2), a failure leaves the reason in errno. The second form walks the path
// one component at a time with O_NOFOLLOW, for kernels without openat2; the first falls back to
// it by itself.
UniqueFd open_canonical(const std::string& canonical, int flags);
UniqueFd open_canonical_stepwise(const std::string& canonical, int flags);

// The folder a path names as its parent, from the text alone: trailing separators and "."
// components are ignored. Empty when there is none (the root, the empty path, a bare name).
std::string parent_text(const std::string& path);
// The last component that is a name; empty for the root, the empty path, "." and a trailing "..".
std::string name_text(const std::string& path);

} // namespace zorv
