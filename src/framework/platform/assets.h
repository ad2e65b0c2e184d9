#pragma once
// The embedded page: a static table generated at build time from every file under the page root.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zorv {

struct AssetEntry {
    std::string_view path; // "/" + the path under the page root
    const std::uint8_t* data; // one Brotli stream of the whole file
    std::size_t size;
};

enum class HashKind : std::uint8_t { script, style };

struct HashSource {
    HashKind kind;
    std::string_view source; // "'sha256-<base64>'"
};

// Every entry, in table order (sorted by path).
std::span<const AssetEntry> asset_table();
// One perfect-hash probe and one comparison; no allocation.
const AssetEntry* find_asset(std::string_view path);
// The entry's uncompressed bytes in a fresh buffer, or nothing when no entry has that path.
std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view path);
// "'sha256-...'" of every script asset's uncompressed bytes, in table order.
std::span<const std::string_view> script_hash_sources();
// The hash sources of an HTML asset's inline script and style elements, in document order
// (empty when it has none or is no HTML asset).
std::span<const HashSource> inline_hash_sources(std::string_view html_path);
// The 32 by 32 default window icon as RGBA, rows top to bottom, 4,096 bytes.
std::span<const std::uint8_t> default_icon_rgba();

} // namespace zorv
