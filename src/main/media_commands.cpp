#include "media_commands.h"

#include <nlohmann/json.hpp>

#include "access.h"
#include "media_wire.h"
#include "text.h"

namespace zorv {

std::string media_url_of(std::string_view path)
{
    std::string url(media_wire::url_prefix);
    append_percent_encoded(url, utf8_lossy(path));
    return url;
}

Reply media_url(const DecodedArgs& args, CommandContext& context)
{
    const std::string& path = args.string(0);
    if (!is_allowed(context.allowed, path))
        return error_reply("That file was not opened by you.");
    // The file may have vanished since the check; the URL then names the path as given.
    auto canonical = canonical_path(path);
    return JsonReply { nlohmann::json(media_url_of(canonical ? *canonical : path)).dump() };
}

} // namespace zorv
