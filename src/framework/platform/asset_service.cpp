/*
 * Turns a request address into the application scheme's answer. answer_asset_request derives a key
 * with asset_key, picks the first existing entry through answering_path and decompresses it with
 * lookup_asset. For an entry ending in ".html" it swaps the nonce placeholders for fresh nonces
 * and builds the page's policy through extend_policy from those nonces and the table's hash
 * sources. Every answer then gets a content type from its leading bytes or the key's extension.
 * Only the static signature and extension tables are shared; each call decompresses and draws
 * nonces anew.
 */
#include "asset_service.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "assets.h"
#include "random_bytes.h"
#include "text.h"

namespace zorv {

namespace {

struct Signature {
    std::size_t offset;
    std::string_view magic;
    std::string_view type;
};

using namespace std::string_view_literals;

// Binary formats only: a text format's first bytes say too little to override its extension.
constexpr std::array s_signatures {
    Signature { 0, "\x89PNG\r\n\x1a\n"sv, "image/png"sv },
    Signature { 0, "\xff\xd8\xff"sv, "image/jpeg"sv },
    Signature { 0, "GIF87a"sv, "image/gif"sv },
    Signature { 0, "GIF89a"sv, "image/gif"sv },
    Signature { 8, "WEBP"sv, "image/webp"sv }, // after "RIFF" and the length, checked below
    Signature { 0, "\x00\x00\x01\x00"sv, "image/x-icon"sv },
    Signature { 0, "wOFF"sv, "font/woff"sv },
    Signature { 0, "wOF2"sv, "font/woff2"sv },
    Signature { 0, "OTTO"sv, "font/otf"sv },
    Signature { 0, "\x00\x01\x00\x00"sv, "font/ttf"sv },
    Signature { 0,
        "\x00"
        "asm"sv,
        "application/wasm"sv },
    Signature { 0, "%PDF-"sv, "application/pdf"sv },
    Signature { 0, "\x1f\x8b"sv, "application/gzip"sv },
    Signature { 0, "PK\x03\x04"sv, "application/zip"sv },
    Signature { 0, "OggS"sv, "audio/ogg"sv },
    Signature { 0, "fLaC"sv, "audio/flac"sv },
};

struct Extension {
    std::string_view suffix;
    std::string_view type;
};

// Matched case-insensitively against the end of a path; the first entry in table order that
// matches wins.
constexpr std::array s_extensions {
    Extension { ".html", "text/html" },
    Extension { ".htm", "text/html" },
    Extension { ".js", "text/javascript" },
    Extension { ".mjs", "text/javascript" },
    Extension { ".css", "text/css" },
    Extension { ".json", "application/json" },
    Extension { ".map", "application/json" },
    Extension { ".svg", "image/svg+xml" },
    Extension { ".wasm", "application/wasm" },
    Extension { ".txt", "text/plain" },
    Extension { ".xml", "application/xml" },
    Extension { ".png", "image/png" },
    Extension { ".jpg", "image/jpeg" },
    Extension { ".jpeg", "image/jpeg" },
    Extension { ".gif", "image/gif" },
    Extension { ".webp", "image/webp" },
    Extension { ".ico", "image/x-icon" },
    Extension { ".woff", "font/woff" },
    Extension { ".woff2", "font/woff2" },
    Extension { ".ttf", "font/ttf" },
    Extension { ".otf", "font/otf" },
    Extension { ".pfb", "application/x-font-type1" },
    Extension { ".pdf", "application/pdf" },
};

// The size check keeps the pointer from going before the text's start; case is ignored for ASCII
// only, so "LOGO.PNG" ends with ".png".
bool ends_with_ascii_case(std::string_view text, std::string_view suffix)
{
    if (text.size() < suffix.size())
        return false;
    return g_ascii_strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

// A path with no listed extension, or with no extension at all, is typed application/octet-stream.
std::string_view type_by_extension(std::string_view path)
{
    for (const auto& extension : s_extensions)
        if (ends_with_ascii_case(path, extension.suffix))
            return extension.type;
    return "application/octet-stream";
}

// 16 random bytes encode to 24 base64 characters, and the base64 alphabet has no '_', so an
// inserted nonce never forms a placeholder. g_base64_encode allocates, hence the copy and g_free.
std::string random_nonce()
{
    std::array<unsigned char, 16> random {};
    fill_random(random);
    gchar* text = g_base64_encode(random.data(), random.size());
    std::string nonce = text;
    g_free(text);
    return nonce;
}

// Splits on the space character only and drops empty words: "  a  b " gives "a" and "b", and an
// empty or all-space text gives nothing. The words view into text.
std::vector<std::string_view> split_spaces(std::string_view text)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

} // namespace

// Example: the origin followed by "/docs/?x=1#top" loses the query and fragment, then the trailing
// slash, giving "/docs". An address of another origin, or with no path, gives "/index.html". The
// key always starts with '/'.
std::string asset_key(std::string_view uri)
{
    uri = uri.substr(0, uri.find_first_of("?#"));
    std::string_view path = uri.starts_with(app_origin) ? uri.substr(app_origin.size()) : std::string_view {};
    if (path.ends_with('/'))
        path.remove_suffix(1);
    std::string decoded = utf8_lossy(percent_decode(path));
    // No entry name holds a NUL: in a key it reads like any byte that is not text.
    for (std::size_t at = decoded.find('\0'); at != std::string::npos; at = decoded.find('\0', at))
        decoded.replace(at, 1, "\xEF\xBF\xBD");
    // A leading slash is dropped and put back, so "/a" and "a" both become "/a".
    if (decoded.empty())
        decoded = "index.html";
    else if (decoded.front() == '/')
        decoded.erase(0, 1);
    if (!decoded.starts_with('/'))
        decoded.insert(0, 1, '/');
    return decoded;
}

// Example: key "/docs" tries "/docs", "/docs.html" and "/docs/index.html"; the final "/index.html"
// is returned without asking has_entry.
std::string answering_path(std::string_view key, const std::function<bool(std::string_view)>& has_entry)
{
    std::string candidate(key);
    if (has_entry(candidate))
        return candidate;
    candidate = std::string(key) + ".html";
    if (has_entry(candidate))
        return candidate;
    candidate = std::string(key) + "/index.html";
    if (has_entry(candidate))
        return candidate;
    return "/index.html";
}

// Output goes to a new buffer, so text, which views page_text, stays valid until the final move.
// Example: two placeholders get two different nonces and return two sources in page order. An
// empty placeholder, or none found, returns nothing and leaves the page as it was.
std::vector<std::string> insert_nonces(std::vector<std::uint8_t>& page_text, std::string_view placeholder)
{
    std::vector<std::string> sources;
    std::string_view text(reinterpret_cast<const char*>(page_text.data()), page_text.size());
    if (placeholder.empty() || text.find(placeholder) == std::string_view::npos)
        return sources;
    std::vector<std::uint8_t> out;
    out.reserve(page_text.size());
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(placeholder, at)) != std::string_view::npos;
         at = found + placeholder.size()) {
        out.insert(out.end(), page_text.begin() + static_cast<std::ptrdiff_t>(at),
            page_text.begin() + static_cast<std::ptrdiff_t>(found));
        std::string nonce = random_nonce();
        out.insert(out.end(), nonce.begin(), nonce.end());
        sources.push_back("'nonce-" + nonce + "'");
    }
    out.insert(out.end(), page_text.begin() + static_cast<std::ptrdiff_t>(at), page_text.end());
    page_text = std::move(out);
    return sources;
}

// Example: "default-src 'self'; script-src https:" with one script nonce gives "default-src
// 'self'; script-src https: 'self' 'nonce-…'". Directives are rejoined with "; " and single
// spaces, so the policy's own spacing is not kept.
std::string extend_policy(std::string_view policy, const PolicySources& sources)
{
    // Views into the policy and the sources: the index's header has some 900 sources, and
    // copying each would cost more than the rest of the answer.
    std::vector<std::vector<std::string_view>> directives;
    std::size_t at = 0;
    // The <= lets a last directive without a closing ';' be read. After a trailing ';' it reads an
    // empty segment, which is dropped, as with "a;;b".
    while (at <= policy.size()) {
        std::size_t end = policy.find(';', at);
        if (end == std::string_view::npos)
            end = policy.size();
        auto words = split_spaces(policy.substr(at, end - at));
        if (!words.empty())
            directives.push_back(std::move(words));
        at = end + 1;
    }
    std::size_t length = policy.size() + 64; // room for an added "'self'" or directive name
    // The name must equal a directive's first word exactly, letter case included, and a missing
    // directive goes after all written ones. Every kept directive holds at least its name, so
    // front() is valid.
    auto extend = [&](std::string_view name, const std::vector<std::string_view>& added) {
        if (added.empty())
            return;
        auto directive
            = std::find_if(directives.begin(), directives.end(), [&](const auto& d) { return d.front() == name; });
        if (directive == directives.end())
            directive = directives.insert(directives.end(), std::vector<std::string_view> { name });
        // The search starts after the name, so only sources are checked for 'self'.
        if (std::find(directive->begin() + 1, directive->end(), "'self'") == directive->end())
            directive->push_back("'self'");
        directive->insert(directive->end(), added.begin(), added.end());
        for (auto source : added)
            length += source.size() + 1;
    };
    extend("script-src", sources.script);
    extend("style-src", sources.style);

    std::string out;
    out.reserve(length);
    for (const auto& directive : directives) {
        if (!out.empty())
            out += "; ";
        for (std::size_t i = 0; i < directive.size(); ++i) {
            if (i)
                out += ' ';
            out += directive[i];
        }
    }
    return out;
}

// SVG is text and is always typed by its extension. Otherwise the first signature in table order
// that matches the first 16 bytes wins: PNG bytes under "logo.jpg" give image/png. With no match,
// the extension decides.
std::string content_type_for(std::string_view requested_path, std::span<const std::uint8_t> bytes)
{
    if (!ends_with_ascii_case(requested_path, ".svg")) {
        std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 16));
        for (const auto& signature : s_signatures) {
            // The clamp keeps substr from throwing when the body is shorter than the offset. A
            // signature with a nonzero offset also needs "RIFF" at the start.
            if (head.substr(std::min(signature.offset, head.size())).starts_with(signature.magic)
                && (signature.offset == 0 || head.starts_with("RIFF")))
                return std::string(signature.type);
        }
    }
    return std::string(type_by_extension(requested_path));
}

// The policy sources are views into script_nonces, style_nonces and the table's spans, all alive
// until extend_policy has copied them into its string. Script sources run from nonces to inline
// script hashes to every script asset's hash. Style sources run from nonces to inline style
// hashes.
AssetAnswer answer_asset_request(std::string_view uri, std::string_view security_policy)
{
    const std::string key = asset_key(uri);
    AssetAnswer answer;
    answer.path = answering_path(key, [](std::string_view path) { return find_asset(path) != nullptr; });
    auto bytes = lookup_asset(answer.path);
    // Only an empty table lacks the index; the packer always packs the page root's index.
    if (!bytes)
        std::abort();
    answer.bytes = std::move(*bytes);
    // Only an answering entry ending in ".html" gets nonces and a policy; the policy stays empty
    // for every other answer. Script placeholders are replaced before style ones.
    if (answer.path.ends_with(".html")) {
        const auto script_nonces = insert_nonces(answer.bytes, script_nonce_placeholder);
        const auto style_nonces = insert_nonces(answer.bytes, style_nonce_placeholder);
        const auto hashes = script_hash_sources();
        PolicySources sources;
        sources.script.reserve(script_nonces.size() + hashes.size() + 8);
        sources.script.assign(script_nonces.begin(), script_nonces.end());
        sources.style.assign(style_nonces.begin(), style_nonces.end());
        for (const auto& inline_source : inline_hash_sources(answer.path))
            (inline_source.kind == HashKind::style ? sources.style : sources.script).emplace_back(inline_source.source);
        sources.script.insert(sources.script.end(), hashes.begin(), hashes.end());
        answer.content_security_policy = extend_policy(security_policy, sources);
    }
    answer.content_type = content_type_for(key, answer.bytes);
    return answer;
}

} // namespace zorv
