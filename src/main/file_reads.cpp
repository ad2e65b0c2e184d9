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
#include "read_at.h"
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

// Pseudo-files (those of /proc, for one) say they hold nothing and yet have bytes to give: their
// size is known only once they have been read to their end.
bool size_unknown(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_size == 0;
}

std::uint64_t size_of(const struct stat& status)
{
    return status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// Why a file could not be reached. The C calls would silently stop at a NUL and look up
// another path, so such a path is never handed to them.
std::string unreachable_text(const std::string& path, int error)
{
    if (path.find('\0') != std::string::npos)
        return "That file could not be read: the path contains a NUL byte.";
    return read_error_text(error);
}

std::string too_large_text(std::uint64_t size)
{
    return "That file is " + size_text(size) + ". Zorv reads a document into memory to show it,"
        + "              and will not read one larger than " + size_text(whole_file_cap) + ".";
}

// The first bytes a file of unknown size is given room for; a pseudo-file rarely holds more.
constexpr std::uint64_t s_unknown_size_room = 64 * 1024;

// A file of unknown size is read from its start to its end, at most `cap` bytes (so one that
// grows meanwhile still stays within the cap), and measured by what was read. The bytes travel as
// memory, since no slice of the descriptor could be announced up front.
Reply read_unknown_size(
    const std::string& path, const OpenedFile& file, Portion portion, std::uint64_t n, std::uint64_t cap)
{
    std::vector<std::uint8_t> bytes;
    if (int error = read_at(file.fd.get(), 0, cap, bytes, s_unknown_size_room); error != 0)
        return error_reply(read_error_text(error));
    std::uint64_t size = bytes.size();
    Slice slice { 0, size };
    if (portion == Portion::head)
        slice = { 0, std::min(n, size) };
    else if (portion == Portion::tail)
        slice = { size - std::min(n, size), std::min(n, size) };
    std::string prefix = frame_prefix(file_bytes_header(path, size));
    std::vector<std::uint8_t> frame;
    frame.reserve(prefix.size() + slice.length);
    frame.assign(prefix.begin(), prefix.end());
    auto from = bytes.begin() + static_cast<std::ptrdiff_t>(slice.offset);
    frame.insert(frame.end(), from, from + static_cast<std::ptrdiff_t>(slice.length));
    return BytesReply { std::move(frame) };
}

// The shared read behind every framed reply, on the file the access test opened: status, folder
// test, cap, then the bytes either as a slice of that descriptor or copied into memory. `cap` is
// the command's own, which bounds a file of unknown size.
Reply read_framed(
    const std::string& path, OpenedFile file, Portion portion, std::uint64_t n, std::uint64_t cap, Delivery delivery)
{
    if (!file.status)
        return error_reply(unreachable_text(path, file.error));
    if (S_ISDIR(file.status->st_mode))
        return error_reply("That is a folder.");
    std::uint64_t size = size_of(*file.status);
    if (portion == Portion::whole && size > whole_file_cap)
        return error_reply(too_large_text(size));
    if (!file.fd)
        return error_reply(read_error_text(file.error));
    if (size_unknown(*file.status))
        return read_unknown_size(path, file, portion, n, cap);
    // The slice never reaches past the size the status reported, so a file that grows meanwhile
    // cannot push a reply over its cap.
    Slice slice;
    switch (portion) {
    case Portion::whole:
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
    std::string prefix = frame_prefix(file_bytes_header(path, size));
    if (delivery == Delivery::descriptor)
        return FileReply { std::move(prefix), std::move(file.fd), slice.offset, slice.length };

    std::vector<std::uint8_t> frame;
    frame.reserve(prefix.size() + slice.length);
    frame.assign(prefix.begin(), prefix.end());
    if (int error = read_at(file.fd.get(), slice.offset, slice.length, frame); error != 0)
        return error_reply(read_error_text(error));
    return BytesReply { std::move(frame) };
}

// Steps shared by open_file and choose_file once access is settled.
Reply read_requested(
    const std::string& path, OpenedFile file, std::optional<std::uint64_t> limit, std::optional<bool> from_end)
{
    if (!limit)
        return read_framed(path, std::move(file), Portion::whole, 0, whole_file_cap, Delivery::descriptor);
    std::uint64_t n = std::min(*limit, part_cap);
    Portion portion = from_end.value_or(false) ? Portion::tail : Portion::head;
    return read_framed(path, std::move(file), portion, n, part_cap, Delivery::descriptor);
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
    auto file = open_allowed(context.allowed, path);
    if (!file)
        return error_reply("That file was not opened by you.");
    return read_requested(path, std::move(*file), args.optional_whole(1), args.optional_bool(2));
}

Reply choose_file(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    // The chosen file is looked up once: the file found to be regular is the one allowed and read.
    // A path that cannot be canonicalised is still read, and only later tests of it fail.
    std::string canonical;
    int code = 0;
    bool has_canonical = canonical_path(path, canonical, code);
    OpenedFile file = has_canonical ? open_canonical_file(canonical) : open_named(path);
    if (!file.status || !S_ISREG(file.status->st_mode))
        return error_reply("That is not a file.");
    if (has_canonical)
        context.allowed.insert(std::move(canonical));
    return read_requested(path, std::move(file), args.optional_whole(1), args.optional_bool(2));
}

Reply read_range(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    std::uint64_t offset = args.whole(1);
    std::uint64_t length = args.whole(2);
    auto file = open_allowed(context.allowed, path);
    if (!file)
        return error_reply("That file was not opened by you.");
    // No folder test: a folder is read like a file and fails with the system's own error.
    if (!file->status)
        return error_reply(read_error_text(file->error));
    if (size_unknown(*file->status)) {
        if (!file->fd)
            return error_reply(read_error_text(file->error));
        std::vector<std::uint8_t> bytes;
        if (int error = read_at(file->fd.get(), offset, std::min(length, part_cap), bytes, s_unknown_size_room);
            error != 0)
            return error_reply(read_error_text(error));
        return BytesReply { std::move(bytes) };
    }
    std::uint64_t size = size_of(*file->status);
    if (offset >= size)
        return BytesReply {};
    if (!file->fd)
        return error_reply(read_error_text(file->error));
    std::uint64_t n = std::min({ length, size - offset, part_cap });
    return FileReply { {}, std::move(file->fd), offset, n };
}

Reply peek_file(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    Delivery delivery = Delivery::descriptor;
    auto file = open_allowed(context.allowed, path);
    if (!file) {
        file = open_in_browsed_folder(context.browsed, path);
        if (!file)
            return error_reply("That file is not in a folder you have open.");
        delivery = Delivery::memory;
    }
    std::uint64_t n = std::min(args.optional_whole(1).value_or(peek_cap), peek_cap);
    return read_framed(path, std::move(*file), Portion::head, n, peek_cap, delivery);
}

Reply launch_file(const DecodedArgs&, CommandContext& context)
{
    auto path = context.launch.take(context.window_label);
    if (!path)
        return json_null();
    return JsonReply { nlohmann::json(*path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) };
}

} // namespace zorv
