#include "access.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace zorv {

namespace {

// Splits off the last component of a path by its text, the way the page's own path rules do:
// separators at the end and "." components are passed over, and the remainder keeps its own
// spelling. Returns false when there is no component to split off.
bool split_last(std::string_view path, std::string_view& parent, std::string_view& last)
{
    bool absolute = !path.empty() && path.front() == '/';
    std::string_view rest = path;
    for (;;) {
        while (!rest.empty() && rest.back() == '/')
            rest.remove_suffix(1);
        if (rest.empty())
            return false;
        auto slash = rest.rfind('/');
        std::string_view component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        std::string_view before = slash == std::string_view::npos ? std::string_view {} : rest.substr(0, slash);
        // A leading "." of a relative path is a component of its own; elsewhere "." means nothing.
        if (component == "." && !(before.empty() && !absolute)) {
            rest = before;
            if (rest.empty() && absolute)
                return false;
            continue;
        }
        last = component;
        // The parent keeps its text but loses trailing separators and "." components.
        std::string_view up = before;
        for (;;) {
            while (up.size() > 1 && up.back() == '/')
                up.remove_suffix(1);
            if (up.size() >= 2 && up.substr(up.size() - 2) == "/.") {
                up.remove_suffix(2);
                if (up.empty())
                    up = "/";
                continue;
            }
            break;
        }
        if (up.empty() && absolute)
            up = "/";
        parent = up;
        return true;
    }
}

// Every reader's descriptor: read-only, and O_NONBLOCK so that a pipe put where an allowed file
// was cannot hold the thread in open().
constexpr int s_read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
// Enough to read a status, whatever the file's permissions.
constexpr int s_status_flags = O_PATH | O_CLOEXEC;

// Set once the kernel has said it has no openat2; from then on every opening walks.
std::atomic<bool> s_without_openat2 { false };

UniqueFd failed(int error)
{
    errno = error;
    return {};
}

// Opens for reading; when reading is refused, opens again for the status alone, so that a folder
// or a size is still told before the refusal, as it would be had the status been asked first.
// Both openings go through `open`, so both reach the same file by the same rule.
template <class Open> OpenedFile reach(const Open& open)
{
    OpenedFile file;
    file.fd = open(s_read_flags);
    if (!file.fd) {
        file.error = errno;
        if (file.error == ELOOP)
            return file;
        UniqueFd only_status = open(s_status_flags);
        struct stat status { };
        if (!only_status || ::fstat(only_status.get(), &status) != 0) {
            file.error = errno;
            return file;
        }
        file.status = status;
        return file;
    }
    struct stat status { };
    if (::fstat(file.fd.get(), &status) != 0) {
        file.error = errno;
        file.fd.reset();
        return file;
    }
    file.status = status;
    return file;
}

OpenedFile unreachable(int error)
{
    OpenedFile file;
    file.error = error;
    return file;
}

} // namespace

UniqueFd open_canonical(const std::string& canonical, int flags)
{
    if (!s_without_openat2.load(std::memory_order_relaxed)) {
        open_how how {};
        how.flags = static_cast<std::uint64_t>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS;
        long fd = ::syscall(SYS_openat2, AT_FDCWD, canonical.c_str(), &how, sizeof how);
        if (fd >= 0)
            return UniqueFd(static_cast<int>(fd));
        // A seccomp filter may hide the call behind EPERM rather than ENOSYS; the walk then finds
        // any real EPERM again by itself.
        if (errno == ENOSYS)
            s_without_openat2.store(true, std::memory_order_relaxed);
        else if (errno != EPERM)
            return {};
    }
    return open_canonical_stepwise(canonical, flags);
}

UniqueFd open_canonical_stepwise(const std::string& canonical, int flags)
{
    if (canonical.empty() || canonical.front() != '/' || canonical.find('\0') != std::string::npos)
        return failed(EINVAL);
    UniqueFd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return {};
    std::string_view rest = std::string_view(canonical).substr(1);
    if (rest.empty())
        return UniqueFd(::openat(folder.get(), ".", flags));
    for (;;) {
        auto slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        struct stat status { };
        if (slash == std::string_view::npos) {
            // O_NOFOLLOW fails on a link with ELOOP, except with O_PATH, which opens the link
            // itself (and with O_DIRECTORY too then fails, but with ENOTDIR).
            UniqueFd last(::openat(folder.get(), name.c_str(), flags | O_NOFOLLOW));
            if (last) {
                if ((flags & O_PATH) && (::fstat(last.get(), &status) != 0 || S_ISLNK(status.st_mode)))
                    return failed(S_ISLNK(status.st_mode) ? ELOOP : errno);
                return last;
            }
            int error = errno;
            if (error == ENOTDIR && ::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISLNK(status.st_mode))
                return failed(ELOOP);
            return failed(error);
        }
        UniqueFd next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return {};
        if (::fstat(next.get(), &status) != 0)
            return {};
        if (S_ISLNK(status.st_mode))
            return failed(ELOOP);
        if (!S_ISDIR(status.st_mode))
            return failed(ENOTDIR);
        folder = std::move(next);
        rest.remove_prefix(slash + 1);
    }
}

OpenedFile open_canonical_file(const std::string& canonical)
{
    return reach([&](int flags) { return open_canonical(canonical, flags); });
}

std::optional<OpenedFile> open_allowed(const Allowed& allowed, const std::string& path)
{
    std::string canonical;
    int code = 0;
    if (!canonical_path(path, canonical, code) || !allowed.contains(canonical))
        return std::nullopt;
    OpenedFile file = open_canonical_file(canonical);
    if (!file.status && file.error == ELOOP)
        return std::nullopt;
    return file;
}

std::optional<OpenedFile> open_in_browsed_folder(const Browsed& browsed, const std::string& path)
{
    std::string_view parent, last;
    if (!split_last(path, parent, last) || parent.empty())
        return std::nullopt;
    std::string canonical;
    int code = 0;
    if (!canonical_path(std::string(parent), canonical, code) || !browsed.contains(canonical))
        return std::nullopt;
    UniqueFd folder = open_canonical(canonical, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!folder)
        return errno == ELOOP ? std::nullopt : std::optional(unreachable(errno));
    // Separators or "." after the name still ask for a folder, as the whole path did.
    std::string name(last);
    if (last.data() + last.size() != path.data() + path.size())
        name += '/';
    if (name.find('\0') != std::string::npos)
        return unreachable(EINVAL);
    return reach([&](int flags) { return UniqueFd(::openat(folder.get(), name.c_str(), flags)); });
}

OpenedFile open_named(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return unreachable(EINVAL);
    return reach([&](int flags) { return UniqueFd(::open(path.c_str(), flags)); });
}

bool canonical_path(const std::string& path, std::string& out, int& error_code)
{
    if (path.find('\0') != std::string::npos) {
        error_code = EINVAL;
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        error_code = errno;
        return false;
    }
    out.assign(resolved.get());
    return true;
}

Result<std::string> canonical_path(const std::string& path)
{
    std::string out;
    int code = 0;
    if (!canonical_path(path, out, code))
        return make_error(os_error_text(code));
    return out;
}

void allow_path(Allowed& allowed, const std::string& path)
{
    std::string canonical;
    int code = 0;
    if (canonical_path(path, canonical, code))
        allowed.insert(std::move(canonical));
}

bool is_allowed(const Allowed& allowed, const std::string& path)
{
    std::string canonical;
    int code = 0;
    return canonical_path(path, canonical, code) && allowed.contains(canonical);
}

bool in_browsed_folder(const Browsed& browsed, const std::string& path)
{
    std::string parent = parent_text(path);
    if (parent.empty())
        return false;
    std::string canonical;
    int code = 0;
    return canonical_path(parent, canonical, code) && browsed.contains(canonical);
}

std::string parent_text(const std::string& path)
{
    std::string_view parent, last;
    if (!split_last(path, parent, last))
        return {};
    return std::string(parent);
}

std::string name_text(const std::string& path)
{
    std::string_view parent, last;
    if (!split_last(path, parent, last) || last == ".." || last == ".")
        return {};
    return std::string(last);
}

} // namespace zorv
