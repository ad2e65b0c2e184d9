#pragma once
// The hash behind the asset table's perfect hash. The packer searches seeds and displacements
// with it at build time and the generated lookup uses it at run time, so both include this one
// definition: a change here changes both sides together.

#include <cstdint>
#include <string_view>

namespace zorv::asset_hash {

constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) noexcept
{
    std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    // FNV alone leaves the high bits weak for short keys; the finaliser spreads every byte.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// One hash gives the bucket and the two values of the slot formula
// slot = (first + displacement * step) mod slot_count, with slot_count prime and step non-zero.
struct Parts {
    std::uint32_t bucket;
    std::uint32_t first;
    std::uint32_t step;
};

constexpr Parts split(std::uint64_t h, std::uint32_t bucket_count, std::uint32_t slot_count) noexcept
{
    const auto low = static_cast<std::uint32_t>(h);
    const auto high = static_cast<std::uint32_t>(h >> 32);
    // The step comes from a further mix so that it does not follow the bucket.
    const auto mixed = static_cast<std::uint32_t>((h * 0x9e3779b97f4a7c15ULL) >> 32);
    return Parts{low % bucket_count, high % slot_count, slot_count > 1 ? 1 + mixed % (slot_count - 1) : 0};
}

constexpr std::uint32_t slot(const Parts& parts, std::uint32_t displacement, std::uint32_t slot_count) noexcept
{
    return static_cast<std::uint32_t>(
        (parts.first + static_cast<std::uint64_t>(displacement) * parts.step) % slot_count);
}

}  // namespace zorv::asset_hash
