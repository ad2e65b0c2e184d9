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
#include "read_at.h"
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

// Appends one record for the entry `name` of the open font folder, or nothing when it cannot be
// read whole or is too large. Only regular files are read: a pipe or a device under a font's name
// would never end.
void append_font(int folder, const std::string& name, std::vector<std::uint8_t>& pack)
{
    UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status { };
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uint64_t>(status.st_size) > s_max_font_bytes)
        return;

    const std::size_t start = pack.size();
    pack.resize(start + 4);
    // The file may grow after fstat, so the read goes on to its end with the cap still applied;
    // one byte more than the cap is room enough to see that a file went past it.
    if (read_at(fd.get(), 0, s_max_font_bytes + 1, pack, static_cast<std::uint64_t>(status.st_size) + 1) != 0
        || pack.size() - start - 4 > s_max_font_bytes) {
        pack.resize(start);
        return;
    }
    std::size_t got = pack.size() - start - 4;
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

    // The folder is looked up once: the one found to be a folder is the one listed and read from.
    UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd)
        return error_reply(s_not_a_font);
    UniqueFd listing_fd(::openat(folder_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing_fd)
        return error_reply(read_error_text(errno));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing_fd.get()));
    if (!dir)
        return error_reply(read_error_text(errno));
    // The stream owns the descriptor from here on.
    (void)listing_fd.release();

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
        append_font(folder_fd.get(), names[i], reply.bytes);
    }
    return reply;
}

} // namespace zorv
