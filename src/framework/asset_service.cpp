// First cut, replaced by the full service.
#include "asset_service.h"

#include "assets.h"

namespace zorv {

std::string asset_key(std::string_view uri)
{
    auto cut = uri.find_first_of("?#");
    uri = uri.substr(0, cut);
    if (uri.starts_with(app_origin))
        uri.remove_prefix(app_origin.size());
    else
        uri = {};
    if (!uri.empty() && uri.back() == '/')
        uri.remove_suffix(1);
    std::string path(uri);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    return "/" + path;
}

std::string extend_policy(std::string_view policy, std::string_view) { return std::string(policy); }

std::string content_type_for(std::string_view path, const std::vector<std::uint8_t>&)
{
    if (path.ends_with(".html")) return "text/html";
    if (path.ends_with(".css")) return "text/css";
    if (path.ends_with(".js")) return "text/javascript";
    return "application/octet-stream";
}

AssetAnswer answer_asset_request(std::string_view uri, std::string_view policy)
{
    std::string key = asset_key(uri);
    // The candidates are tried in order: "/docs" tries "/docs", "/docs.html", "/docs/index.html",
    // and then "/index.html".
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (auto bytes = lookup_asset(candidate)) {
            AssetAnswer answer{candidate, std::move(*bytes), content_type_for(key, {}), std::nullopt};
            // Only a candidate ending in ".html" gets a policy header, so scripts and styles carry
            // none.
            if (candidate.ends_with(".html"))
                answer.content_security_policy = extend_policy(policy, candidate);
            return answer;
        }
    }
    // Reached only when even "/index.html" has no entry; the answer then has empty bytes and no
    // policy.
    return AssetAnswer{"/index.html", {}, "text/html", std::nullopt};
}

}  // namespace zorv
