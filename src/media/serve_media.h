#pragma once
// The media scheme's answers: a pure function of the requested address, its "range" header and
// the files the user opened. The web view's scheme handler and the media socket both call it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media_wire.h"
#include "scheme.h"
#include "states.h"

namespace zorv {

inline constexpr std::uint64_t media_answer_limit = media_wire::answer_limit;

struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0; // inclusive, before the answer limit is applied
};

// The usable range of a "range" header for a file of `size` bytes; nullopt when the header must
// be ignored.
std::optional<ByteRange> usable_range(std::string_view header, std::uint64_t size);

// "%XX" escapes become bytes, and so do "%+X" (a sign and one hexadecimal digit, as a number
// reader takes them); a "%" that starts no escape stays as it is. The page's own addresses take
// the two-digit form only (percent_decode).
std::string percent_decode_with_plus_escapes(std::string_view text);

// By the lower-cased extension of the path's last component.
std::string_view media_type(std::string_view path);

// `uri` is the whole address or just its path; the query is ignored.
SchemeResponse serve_media(std::string_view uri, const std::optional<std::string>& range, const Allowed& allowed);

// The handler registered for the "zorvmedia" scheme, bound to the run's `Allowed`.
SchemeResponse serve_media_request(const SchemeRequest& request, const Allowed& allowed);

} // namespace zorv
