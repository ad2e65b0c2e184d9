/*
 * Answers a media-scheme request by reducing the address to a decoded file path, opening that file
 * only through the allowed-files test, and returning either the requested byte range or the start
 * of the file. uri_path strips the scheme, authority and query. percent_decode_with_plus_escapes
 * and utf8_lossy then produce the path, usable_range reads a "range" header against the opened
 * file's size, and media_type picks the content type from the extension. Every body is capped at
 * media_answer_limit bytes. Each failure becomes a bare status with no body.
 */
#include "serve_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "access.h"
#include "digits.h"
#include "read_at.h"
#include "text.h"
#include "unique_fd.h"

namespace zorv {

namespace {

// Two bytes read as an unsigned hexadecimal number: two digits, or "+" and one digit.
int escape_value(char first, char second)
{
    // The second digit is checked first, so a "+" followed by a non-digit fails just as two bad
    // digits do. For example "4A" gives 74 and "+A" gives 10.
    int low = hex_digit_value(second);
    if (low < 0)
        return -1;
    if (first == '+')
        return low;
    int high = hex_digit_value(first);
    return high < 0 ? -1 : high * 16 + low;
}

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    // Only one leading "+" is removed: "+5" reads as 5, while "++5" reaches parse_decimal still
    // holding one "+".
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return parse_decimal(text);
}

std::string_view uri_path(std::string_view uri)
{
    if (auto scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
        uri.remove_prefix(scheme_end + 3);
        auto authority_end = uri.find_first_of("/?");
        // When neither "/" nor "?" follows the authority, nothing is left, which yields an empty
        // path.
        uri.remove_prefix(authority_end == std::string_view::npos ? uri.size() : authority_end);
    }
    return uri.substr(0, uri.find('?'));
}

SchemeResponse bare(int status)
{
    SchemeResponse response;
    response.status = status;
    return response;
}

// content-length is taken from the body before it is moved into the response, so the header
// matches the bytes sent.
SchemeResponse with_body(
    int status, std::string_view type, std::vector<std::uint8_t> body, std::optional<std::string> content_range)
{
    SchemeResponse response;
    response.status = status;
    response.headers.emplace_back("content-type", std::string(type));
    response.headers.emplace_back("access-control-allow-origin", "*");
    response.headers.emplace_back("accept-ranges", "bytes");
    if (content_range)
        response.headers.emplace_back("content-range", std::move(*content_range));
    response.headers.emplace_back("content-length", std::to_string(body.size()));
    response.body = std::move(body);
    return response;
}

// For start 0, last 99 and size 1000 this gives "bytes 0-99/1000".
std::string content_range(std::uint64_t start, std::uint64_t last, std::uint64_t size)
{
    return "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" + std::to_string(size);
}

} // namespace

std::optional<ByteRange> usable_range(std::string_view header, std::uint64_t size)
{
    // A single byte outside tab and printable ASCII makes the whole header ignored.
    for (char c : header)
        if (!(c == '\t' || (c >= ' ' && c <= '~')))
            return std::nullopt;
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit))
        return std::nullopt;
    std::string_view spec = header.substr(unit.size());
    // Only the first range of a comma-separated list is honoured.
    spec = spec.substr(0, spec.find(','));
    auto first = spec.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::nullopt;
    // Spaces and tabs are trimmed at both ends, so "bytes= 10-20 " becomes "10-20".
    spec = spec.substr(first, spec.find_last_not_of(" \t") - first + 1);
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    std::string_view before = spec.substr(0, dash);
    std::string_view after = spec.substr(dash + 1);
    // An empty file gets 0 here, so the unsigned subtraction cannot wrap.
    std::uint64_t last_byte = size == 0 ? 0 : size - 1;

    // The suffix form "-N" asks for the last N bytes. With size 1000, "-100" gives 900–999, "-0"
    // is treated as "-1" and gives 999–999, and a count over 1000 starts at 0.
    if (before.empty()) {
        auto count = parse_number(after);
        if (!count)
            return std::nullopt;
        std::uint64_t n = *count == 0 ? 1 : *count;
        return ByteRange { n > size ? 0 : size - n, last_byte };
    }
    auto start = parse_number(before);
    // A start at or beyond the end of the file ignores the header rather than refusing it.
    if (!start || *start >= size)
        return std::nullopt;
    if (after.empty())
        return ByteRange { *start, last_byte };
    auto end = parse_number(after);
    if (!end)
        return std::nullopt;
    // The end is clamped to the last byte, so with size 1000, "10-5000" gives 10–999. An end below
    // the start passes through and serve_media answers it with 416.
    return ByteRange { *start, std::min(*end, last_byte) };
}

std::string percent_decode_with_plus_escapes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two more bytes after "%". A failed escape copies only the "%", and the
        // bytes after it are then read as ordinary input, so the output is never longer than the
        // input.
        if (text[i] == '%' && i + 2 < text.size()) {
            int value = escape_value(text[i + 1], text[i + 2]);
            if (value >= 0) {
                out.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string_view media_type(std::string_view path)
{
    // Trailing slashes are dropped, so "a/b.mp3/" is still typed as mp3.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    auto dot = name.rfind('.');
    // A name that starts with its only dot, such as ".mp3", counts as having no extension.
    if (name == ".." || dot == std::string_view::npos || dot == 0)
        return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    // Only ASCII letters are lowered, which lets "SONG.MP3" match "mp3".
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        { "mp3", "audio/mpeg" },
        { "m4a", "audio/mp4" },
        { "aac", "audio/aac" },
        { "wav", "audio/wav" },
        { "flac", "audio/flac" },
        { "ogg", "audio/ogg" },
        { "oga", "audio/ogg" },
        { "opus", "audio/ogg" },
        { "weba", "audio/webm" },
        { "mp4", "video/mp4" },
        { "m4v", "video/mp4" },
        { "mov", "video/mp4" },
        { "webm", "video/webm" },
        { "ogv", "video/ogg" },
    };
    for (const auto& [key, type] : table)
        if (extension == key)
            return type;
    return "application/octet-stream";
}

SchemeResponse serve_media(std::string_view uri, const std::optional<std::string>& range, const Allowed& allowed)
{
    std::string_view encoded = uri_path(uri);
    // Slashes are stripped before decoding, so an escaped slash at the front of the path survives.
    // An address with nothing left after stripping gets 400.
    while (!encoded.empty() && encoded.front() == '/')
        encoded.remove_prefix(1);
    if (encoded.empty())
        return bare(400);
    std::string path = utf8_lossy(percent_decode_with_plus_escapes(encoded));
    // The file that passed the test is the one read: a link swapped in since then refuses.
    auto opened = open_allowed(allowed, path);
    // No result means the allowed test refused the path (403). A result without a descriptor means
    // no file to open (404).
    if (!opened)
        return bare(403);
    if (!opened->fd)
        return bare(404);
    UniqueFd file = std::move(opened->fd);
    // The size comes from the status recorded for the same descriptor, not from a second lookup by
    // name.
    auto size = static_cast<std::uint64_t>(opened->status->st_size);
    std::string_view type = media_type(path);

    std::vector<std::uint8_t> body;
    if (auto wanted = range ? usable_range(*range, size) : std::nullopt) {
        // The smallest of the last byte, the answer cap and the requested end. With size 1000 and
        // "100-2000", this is 999 if the cap exceeds 900.
        std::uint64_t last
            = std::min({ size == 0 ? 0 : size - 1, wanted->start + (media_answer_limit - 1), wanted->end });
        if (last < wanted->start) {
            SchemeResponse refused = bare(416);
            refused.headers.emplace_back("content-range", "bytes */" + std::to_string(size));
            return refused;
        }
        std::uint64_t length = last - wanted->start + 1;
        // A short read counts as failure, just as an error does.
        if (read_at(file.get(), wanted->start, length, body) != 0 || body.size() != length)
            return bare(500);
        file.reset();
        return with_body(206, type, std::move(body), content_range(wanted->start, last, size));
    }
    // The size only sizes the buffer, so a small file does not zero a whole answer's worth.
    if (read_at(file.get(), 0, media_answer_limit, body, size) != 0)
        return bare(500);
    file.reset();
    // A file larger than the cap gets 206 with a content-range for its first part, even though no
    // range was requested.
    if (size > media_answer_limit)
        return with_body(206, type, std::move(body), content_range(0, media_answer_limit - 1, size));
    return with_body(200, type, std::move(body), std::nullopt);
}

SchemeResponse serve_media_request(const SchemeRequest& request, const Allowed& allowed)
{
    return serve_media(request.uri, request.range, allowed);
}

} // namespace zorv
