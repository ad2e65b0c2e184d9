#pragma once
// Everything the three media ends share: the scheme handler, the host's media service and the
// media source element in the web process. Names and limits are spelled here only.
//
// The service listens on a socket in the abstract namespace (nothing on disk, nothing to leave
// behind), whose name the element finds in `socket_variable`. A connection starts with the token of
// `token_variable` and "\n". Each request is then
//   u32 address length, the address, u32 range length (no_range when the request has none), the range;
// each answer is
//   u32 status, u32 header count, per header (u32 length, name, u32 length, value), u64 body length, body.
// Numbers are in the host's byte order: both ends run on one machine.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::media_wire {

inline constexpr const char* scheme = "zorvmedia";
inline constexpr std::string_view url_prefix = "zorvmedia://localhost/";

// The abstract socket's name, without the leading NUL byte.
inline constexpr const char* socket_variable = "ZORV_MEDIA_SOCKET";
inline constexpr const char* token_variable = "ZORV_MEDIA_TOKEN";

// One answer carries at most this many body bytes.
inline constexpr std::uint64_t answer_limit = 4'194'304;
// The element asks for the file in blocks of this size.
inline constexpr std::uint64_t block_size = 1024 * 1024;

inline constexpr std::uint32_t no_range = 0xFFFFFFFF;
inline constexpr std::uint32_t max_text = 64 * 1024;
inline constexpr std::uint32_t max_headers = 16;
inline constexpr std::size_t token_length = 64;

// The service drops a connection that has not sent its token by then; the element writes it with
// the connection, so only a stranger is ever this slow.
inline constexpr std::chrono::milliseconds token_deadline { 2000 };
// An idle line is closed after this; the element opens a new one when it finds its line closed.
inline constexpr std::chrono::milliseconds idle_limit { 10'000 };
// A peer that takes no answer bytes for this long is dropped.
inline constexpr std::chrono::milliseconds send_limit { 30'000 };
// The element's start runs on the web process's main thread, so its one round trip is bounded
// tightly; the reads of the streaming thread get a longer bound. Either ends in a media error.
inline constexpr std::chrono::milliseconds start_limit { 5000 };
inline constexpr std::chrono::milliseconds read_limit { 30'000 };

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
