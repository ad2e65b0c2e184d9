#pragma once
// The media socket's framing, shared by the host's service and the media source element.
//
// A connection starts with the token and "\n". Each request is then
//   u32 address length, the address, u32 range length (no_range when the request has none), the range;
// each answer is
//   u32 status, u32 header count, per header (u32 length, name, u32 length, value), u64 body length, body.
// Numbers are in the host's byte order: both ends run on one machine.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::media_wire {

inline constexpr std::uint32_t no_range = 0xFFFFFFFF;
inline constexpr std::uint32_t max_text = 64 * 1024;
inline constexpr std::uint32_t max_headers = 16;
inline constexpr std::size_t token_length = 64;

inline void put_u32(std::string& out, std::uint32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline void put_u64(std::string& out, std::uint64_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

inline void put_text(std::string& out, std::string_view text)
{
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

inline std::string request(std::string_view address, std::optional<std::string_view> range)
{
    std::string out;
    put_text(out, address);
    if (range)
        put_text(out, *range);
    else
        put_u32(out, no_range);
    return out;
}

inline std::uint32_t get_u32(const void* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

inline std::uint64_t get_u64(const void* bytes)
{
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace zorv::media_wire
