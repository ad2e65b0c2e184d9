#include "access.h"

#include <cerrno>
#include <climits>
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

} // namespace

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
