#pragma once
// The application scheme's answers: path rules, fallbacks to the index, content types and the
// security policy of HTML pages. Pure: the scheme handler only hands the answer to WebKit.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "origin.h"

namespace zorv {

// An HTML asset asks for a nonce by carrying one of these texts where the nonce goes, e.g.
// <script nonce="__ZORV_SCRIPT_NONCE__">. Each occurrence is replaced by a fresh nonce per answer.
inline constexpr std::string_view script_nonce_placeholder = "__ZORV_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__ZORV_STYLE_NONCE__";

struct AssetAnswer {
    std::string path; // the entry that answered
    std::vector<std::uint8_t> bytes;
    std::string content_type;
    std::optional<std::string> content_security_policy; // only for paths ending in ".html"
};

// Views: the sources outlive the call (the table's hash sources, the answer's nonces).
struct PolicySources {
    std::vector<std::string_view> script; // nonce sources, then hash sources
    std::vector<std::string_view> style;
};

// The lookup key for a request address, before the fallbacks.
std::string asset_key(std::string_view uri);
// The entry path that answers a key: the key, then key + ".html", key + "/index.html" and
// "/index.html", the first that has an entry.
std::string answering_path(std::string_view key, const std::function<bool(std::string_view)>& has_entry);
// Always answers: the last resort is the index page.
AssetAnswer answer_asset_request(std::string_view uri, std::string_view security_policy);
// Replaces every occurrence of the placeholder in the page text by its own fresh nonce and
// returns the nonces' sources ("'nonce-...'"), in order.
std::vector<std::string> insert_nonces(std::vector<std::uint8_t>& page_text, std::string_view placeholder);
// The policy with the sources added to script-src and style-src ("'self'" first where missing);
// a kind without sources leaves its directive as written.
std::string extend_policy(std::string_view policy, const PolicySources& sources);
// From the bytes' signature (plain text excepted), else from the requested path's extension;
// ".svg" always by extension.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> bytes);

} // namespace zorv
