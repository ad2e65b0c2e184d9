#include "office_fonts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <glib.h>

#include "listing.h"
#include "system_error.h"
#include "unique_fd.h"

namespace zorv {

namespace {

constexpr const char* s_not_a_font = "That is not a font Office keeps.";
constexpr std::size_t s_max_font_bytes = 33554432;
// Places, not fonts: folders and other files among the first entries use them up too.
constexpr std::size_t s_entries_looked_at = 16;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Appends one record for the file at path, or nothing when it cannot be read whole or is too
// large. Only regular files are read: a pipe or a device under a font's name would never end.
void append_font(const std::string& path, std::vector<std::uint8_t>& pack)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status { };
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_size) > s_max_font_bytes)
        return;

    const std::size_t start = pack.size();
    // The file may grow after fstat, so the read goes on to its end with the cap still applied;
    // one byte more than the cap is room enough to see that a file went past it.
    std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(status.st_size) + 1, s_max_font_bytes + 1);
    std::size_t got = 0;
    pack.resize(start + 4 + room);
    for (;;) {
        if (got == room) {
            if (room > s_max_font_bytes)
                break;
            room = std::min(room * 2, s_max_font_bytes + 1);
            pack.resize(start + 4 + room);
        }
        ssize_t n = ::read(fd.get(), pack.data() + start + 4 + got, room - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            pack.resize(start);
            return;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > s_max_font_bytes) {
        pack.resize(start);
        return;
    }
    pack.resize(start + 4 + got);
    for (int i = 0; i < 4; ++i)
        pack[start + i] = static_cast<std::uint8_t>(got >> (8 * i));
}

} // namespace

bool is_office_family(std::string_view family)
{
    if (family.empty() || family.size() > 64)
        return false;
    // Every accepted character is ASCII, so a space is the only white space that could stand at
    // either end.
    if (family.front() == ' ' || family.back() == ' ')
        return false;
    return std::all_of(family.begin(), family.end(), [](char c) { return g_ascii_isalnum(c) || c == ' ' || c == '-'; });
}

bool is_font_file_name(std::string_view name)
{
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        c = g_ascii_tolower(c);
    return extension == "ttf" || extension == "otf";
}

Reply office_font(const DecodedArgs& args, CommandContext&)
{
    const std::string& family = args.string(0);
    if (!is_office_family(family))
        return error_reply(s_not_a_font);
    const char* base = std::getenv("LOCALAPPDATA");
    if (!base)
        return error_reply(s_not_a_font);
    std::string folder = base;
    for (std::string_view component : { "Microsoft", "FontCache", "4", "CloudFonts" })
        folder = join_path(folder, component);
    folder = join_path(folder, family);

    struct stat status { };
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return error_reply(s_not_a_font);
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return error_reply(read_error_text(errno));

    std::vector<std::string> names;
    // A failure part-way ends the listing like its end does: the names read so far still count.
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    dir.reset();

    // std::string orders by unsigned bytes, which is the order the fonts are sent in.
    std::size_t looked_at = std::min(names.size(), s_entries_looked_at);
    std::partial_sort(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(looked_at), names.end());
    BytesReply reply;
    for (std::size_t i = 0; i < looked_at; ++i) {
        if (!is_font_file_name(names[i]))
            continue;
        std::string path = folder;
        path = join_path(path, names[i]);
        append_font(path, reply.bytes);
    }
    return reply;
}

} // namespace zorv
