#pragma once
// The hash behind the asset table's perfect hash. The packer searches seeds and displacements
// with it at build time and the generated lookup uses it at run time, so both include this one
// definition: a change here changes both sides together.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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
    return Parts { low % bucket_count, high % slot_count, slot_count > 1 ? 1 + mixed % (slot_count - 1) : 0 };
}

constexpr std::uint32_t slot(const Parts& parts, std::uint32_t displacement, std::uint32_t slot_count) noexcept
{
    return static_cast<std::uint32_t>(
        (parts.first + static_cast<std::uint64_t>(displacement) * parts.step) % slot_count);
}

struct PerfectHash {
    std::uint64_t seed = 0;
    std::uint32_t bucket_count = 1;
    std::uint32_t slot_count = 2;
    std::vector<std::uint32_t> displacements;
    std::vector<std::uint32_t> slots; // key index, or `empty`
    static constexpr std::uint32_t empty = 0xffffffff;

    // The one slot a key can be in.
    std::uint32_t probe(std::string_view key) const
    {
        const Parts parts = split(hash(key, seed), bucket_count, slot_count);
        return slots[slot(parts, displacements[parts.bucket], slot_count)];
    }
};

inline bool is_prime(std::uint32_t n)
{
    if (n < 2)
        return false;
    for (std::uint32_t d = 2; d * d <= n; ++d)
        if (n % d == 0)
            return false;
    return true;
}

// Hash and displace, run by the packer: buckets of about four keys, largest first, each given the
// first displacement that puts all its keys in free slots; a seed that leaves a bucket unplaceable
// is replaced by the next one. Keys must be distinct.
inline std::optional<PerfectHash> build_perfect_hash(std::span<const std::string_view> keys)
{
    const auto n = static_cast<std::uint32_t>(keys.size());
    PerfectHash table;
    table.bucket_count = std::max<std::uint32_t>(1, (n + 3) / 4);
    table.slot_count = std::max<std::uint32_t>(2, n + n / 8 + 1);
    while (!is_prime(table.slot_count))
        ++table.slot_count;
    std::vector<Parts> parts(n);
    std::vector<std::vector<std::uint32_t>> buckets;
    std::vector<std::uint32_t> order(table.bucket_count);
    std::vector<std::uint32_t> chosen;
    for (table.seed = 0; table.seed < 1000; ++table.seed) {
        buckets.assign(table.bucket_count, {});
        for (std::uint32_t i = 0; i < n; ++i) {
            parts[i] = split(hash(keys[i], table.seed), table.bucket_count, table.slot_count);
            buckets[parts[i].bucket].push_back(i);
        }
        for (std::uint32_t b = 0; b < table.bucket_count; ++b)
            order[b] = b;
        std::stable_sort(
            order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
        table.displacements.assign(table.bucket_count, 0);
        table.slots.assign(table.slot_count, PerfectHash::empty);
        bool placed_all = true;
        for (std::uint32_t b : order) {
            if (buckets[b].empty())
                break;
            bool placed = false;
            // The slot formula repeats after slot_count displacements.
            for (std::uint32_t d = 0; d < table.slot_count && !placed; ++d) {
                chosen.clear();
                bool fits = true;
                for (std::uint32_t key : buckets[b]) {
                    const std::uint32_t s = slot(parts[key], d, table.slot_count);
                    if (table.slots[s] != PerfectHash::empty
                        || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
                        fits = false;
                        break;
                    }
                    chosen.push_back(s);
                }
                if (!fits)
                    continue;
                for (std::size_t k = 0; k < chosen.size(); ++k)
                    table.slots[chosen[k]] = buckets[b][k];
                table.displacements[b] = d;
                placed = true;
            }
            if (!placed) {
                placed_all = false;
                break;
            }
        }
        if (placed_all)
            return table;
    }
    return std::nullopt;
}

} // namespace zorv::asset_hash
