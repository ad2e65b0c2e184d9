#pragma once
// The application scheme's answers: path rules, fallbacks to the index, content types and the
// security policy of HTML pages. Pure: the scheme handler only hands the answer to WebKit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

inline constexpr std::string_view app_origin = "zorv://localhost";

struct AssetAnswer {
    std::string path;  // the entry that answered
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy;  // only for paths ending in ".html"
};

// The lookup key for a request address, before the fallbacks.
std::string asset_key(std::string_view uri);
// Always answers: the last resort is the index page.
AssetAnswer answer_asset_request(std::string_view uri, std::string_view security_policy);
// The policy with the page's hash sources (and nonces, were there placeholders) added.
std::string extend_policy(std::string_view policy, std::string_view html_path);
// From the bytes' signature (plain text excepted), else from the requested path's extension;
// ".svg" always by extension.
std::string content_type_for(std::string_view requested_path, const std::vector<std::uint8_t>& bytes);

}  // namespace zorv
