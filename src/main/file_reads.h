#pragma once
// The file reading commands and the FileBytes frame: a 4-byte little-endian header length, a
// compact JSON header (path, name, dir, size) and the file's bytes up to the end of the reply.

#include <cstdint>
#include <string>

#include "command.h"

namespace zorv {

inline constexpr std::uint64_t whole_file_cap = 512ull << 20;
inline constexpr std::uint64_t part_cap = 64ull << 20;
inline constexpr std::uint64_t peek_cap = 8ull << 20;

// A byte count for the user: whole MB below 1 GiB, GB with one decimal from there.
std::string size_text(std::uint64_t bytes);

// The compact header of a frame for the requested path; "{}" when it cannot be written.
std::string file_bytes_header(const std::string& path, std::uint64_t size);
// The header's length as four little-endian bytes, then the header: what precedes the bytes.
std::string frame_prefix(const std::string& header);

Reply open_file(const DecodedArgs& args, CommandContext& context);
Reply choose_file(const DecodedArgs& args, CommandContext& context);
Reply read_range(const DecodedArgs& args, CommandContext& context);
Reply peek_file(const DecodedArgs& args, CommandContext& context);
Reply launch_file(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
