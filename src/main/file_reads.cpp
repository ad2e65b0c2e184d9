#include "file_reads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include <nlohmann/json.hpp>

#include "access.h"
#include "system_error.h"

namespace zorv {

namespace {

// How the bytes travel. A file the user did not open (a peek into a listed folder) never leaves
// as its descriptor, which would let the page's process read past its cap.
enum class Delivery { descriptor, memory };

enum class Portion { whole, head, tail };

struct Slice {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

Result<struct stat> file_status(const std::string& path)
{
    // The C calls would silently stop at the NUL and look up another path.
    if (path.find('\0') != std::string::npos)
        return make_error("That file could not be read: the path contains a NUL byte.");
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return make_error(read_error_text(errno));
    return status;
}

std::uint64_t size_of(const struct stat& status)
{
    return status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

Result<UniqueFd> open_for_reading(const std::string& path)
{
    // O_NONBLOCK: a pipe put in place of an allowed file must not hold the GUI thread in open().
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return make_error(read_error_text(errno));
    return UniqueFd(fd);
}

// Appends up to slice.length bytes from slice.offset; stops early where the file ends.
Result<void> read_into(int fd, Slice slice, std::vector<std::uint8_t>& out)
{
    std::size_t start = out.size();
    out.resize(start + slice.length);
    std::uint64_t got = 0;
    while (got < slice.length) {
        ssize_t n = ::pread(fd, out.data() + start + got, slice.length - got, static_cast<off_t>(slice.offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return make_error(read_error_text(errno));
        }
        if (n == 0)
            break;
        got += static_cast<std::uint64_t>(n);
    }
    out.resize(start + got);
    return {};
}

std::string too_large_text(std::uint64_t size)
{
    return "That file is " + size_text(size) + ". Zorv reads a document into memory to show it,"
        + "              and will not read one larger than " + size_text(whole_file_cap) + ".";
}

// The shared read behind every framed reply: status, folder test, cap, open, then the bytes
// either as a slice of the open file or copied into memory.
Reply read_framed(const std::string& path, Portion portion, std::uint64_t n, Delivery delivery)
{
    auto status = file_status(path);
    if (!status)
        return error_reply(status.error().message);
    if (S_ISDIR(status->st_mode))
        return error_reply("That is a folder.");
    std::uint64_t size = size_of(*status);
    // The slice never reaches past the size the status reported, so a file that grows meanwhile
    // cannot push a reply over its cap.
    Slice slice;
    switch (portion) {
    case Portion::whole:
        if (size > whole_file_cap)
            return error_reply(too_large_text(size));
        slice = { 0, size };
        break;
    case Portion::head:
        slice = { 0, std::min(n, size) };
        break;
    case Portion::tail: {
        std::uint64_t m = std::min(n, size);
        slice = { size - m, m };
        break;
    }
    }
    auto fd = open_for_reading(path);
    if (!fd)
        return error_reply(fd.error().message);
    std::string prefix = frame_prefix(file_bytes_header(path, size));
    if (delivery == Delivery::descriptor)
        return FileReply { std::move(prefix), std::move(*fd), slice.offset, slice.length };

    std::vector<std::uint8_t> frame;
    frame.reserve(prefix.size() + slice.length);
    frame.assign(prefix.begin(), prefix.end());
    if (auto read = read_into(fd->get(), slice, frame); !read)
        return error_reply(read.error().message);
    return BytesReply { std::move(frame) };
}

// Steps shared by open_file and choose_file once access is settled.
Reply read_requested(const std::string& path, std::optional<std::uint64_t> limit, std::optional<bool> from_end)
{
    if (!limit)
        return read_framed(path, Portion::whole, 0, Delivery::descriptor);
    std::uint64_t n = std::min(*limit, part_cap);
    return read_framed(path, from_end.value_or(false) ? Portion::tail : Portion::head, n, Delivery::descriptor);
}

} // namespace

std::string size_text(std::uint64_t bytes)
{
    constexpr std::uint64_t gib = 1ull << 30;
    bool in_gb = bytes >= gib;
    double quotient = static_cast<double>(bytes) / (in_gb ? 1073741824.0 : 1048576.0);
    // to_chars rounds the exact binary value to nearest, ties to even, and ignores the locale.
    char text[64];
    auto written = std::to_chars(text, text + sizeof text, quotient, std::chars_format::fixed, in_gb ? 1 : 0);
    return std::string(text, written.ptr) + (in_gb ? " GB" : " MB");
}

std::string file_bytes_header(const std::string& path, std::uint64_t size)
{
    nlohmann::ordered_json header;
    header["path"] = path;
    header["name"] = name_text(path);
    header["dir"] = parent_text(path);
    header["size"] = size;
    try {
        return header.dump();
    } catch (const nlohmann::ordered_json::type_error&) {
        // Text that is not UTF-8 cannot be written as JSON; the bytes still reach the page.
        return "{}";
    }
}

std::string frame_prefix(const std::string& header)
{
    auto n = static_cast<std::uint32_t>(header.size());
    std::string prefix;
    prefix.reserve(4 + header.size());
    for (int shift = 0; shift < 32; shift += 8)
        prefix.push_back(static_cast<char>((n >> shift) & 0xFF));
    prefix += header;
    return prefix;
}

Reply open_file(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    if (!is_allowed(context.allowed, path))
        return error_reply("That file was not opened by you.");
    return read_requested(path, args.optional_whole(1), args.optional_bool(2));
}

Reply choose_file(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    struct stat status { };
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return error_reply("That is not a file.");
    allow_path(context.allowed, path);
    return read_requested(path, args.optional_whole(1), args.optional_bool(2));
}

Reply read_range(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    std::uint64_t offset = args.whole(1);
    std::uint64_t length = args.whole(2);
    if (!is_allowed(context.allowed, path))
        return error_reply("That file was not opened by you.");
    // No folder test: a folder is read like a file and fails with the system's own error.
    auto status = file_status(path);
    if (!status)
        return error_reply(status.error().message);
    std::uint64_t size = size_of(*status);
    if (offset >= size)
        return BytesReply {};
    std::uint64_t n = std::min({ length, size - offset, part_cap });
    auto fd = open_for_reading(path);
    if (!fd)
        return error_reply(fd.error().message);
    return FileReply { {}, std::move(*fd), offset, n };
}

Reply peek_file(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    Delivery delivery = Delivery::descriptor;
    if (!is_allowed(context.allowed, path)) {
        if (!in_browsed_folder(context.browsed, path))
            return error_reply("That file is not in a folder you have open.");
        delivery = Delivery::memory;
    }
    std::uint64_t n = std::min(args.optional_whole(1).value_or(peek_cap), peek_cap);
    return read_framed(path, Portion::head, n, delivery);
}

Reply launch_file(const DecodedArgs&, CommandContext& context)
{
    auto path = context.launch.take(context.window_label);
    if (!path)
        return json_null();
    return JsonReply { nlohmann::json(*path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) };
}

} // namespace zorv
