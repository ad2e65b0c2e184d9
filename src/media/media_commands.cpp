/*
 * Builds the media URL for a file the user opened: media_url refuses paths outside the context's
 * allowed set, prefers the canonical path, and media_url_of appends it percent-encoded after the
 * wire prefix.
 */
#include "media_commands.h"

#include <nlohmann/json.hpp>

#include "access.h"
#include "media_wire.h"
#include "serve_media.h"
#include "text.h"

namespace zorv {

std::string media_url_of(std::string_view path)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = utf8_lossy(path);
    std::string url(media_wire::url_prefix);
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            url.push_back(c);
        } else {
            // Example: a space, byte 0x20, gives byte>>4 = 2 and byte&15 = 0, so "%20"; bytes
            // above 0x7F are encoded the same way, one byte at a time.
            url.push_back('%');
            url.push_back(digits[byte >> 4]);
            url.push_back(digits[byte & 15]);
        }
    }
    return url;
}

Reply media_url(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    if (!is_allowed(context.allowed, path))
        return error_reply("That file was not opened by you.");
    // The file may have vanished since the check; the URL then names the path as given.
    auto canonical = canonical_path(path);
    // The reply body is the URL as a JSON string.
    return JsonReply { nlohmann::json(media_url_of(canonical ? *canonical : path)).dump() };
}

} // namespace zorv
