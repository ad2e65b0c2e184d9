#pragma once
// The embedded page: a static table generated at build time from every file under app2/.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zorv {

struct AssetEntry {
    std::string_view path;  // "/" + the path under the page root
    const std::uint8_t* data;  // one Brotli stream of the whole file
    std::size_t size;
};

// Every entry, in table order.
std::span<const AssetEntry> asset_table();
// One perfect-hash probe and one comparison; no allocation.
const AssetEntry* find_asset(std::string_view path);
// The entry's uncompressed bytes in a fresh buffer, or nothing when no entry has that path.
std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view path);
// "'sha256-...'" of every script asset's uncompressed bytes.
std::span<const std::string_view> script_hash_sources();
// The hash sources of an HTML asset's inline scripts and style elements (empty when it has none).
std::span<const std::string_view> inline_hash_sources(std::string_view html_path);
// The 32 by 32 default window icon as RGBA, 4,096 bytes.
std::span<const std::uint8_t> default_icon_rgba();

}  // namespace zorv
