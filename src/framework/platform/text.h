#pragma once
// Bytes of the system (file names, paths, environment values) as UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv {

// The bytes as text: each maximal invalid subpart (the longest start of a well-formed sequence,
// or else one byte) becomes one U+FFFD, so "a\xE2\x82" "b" reads "a\uFFFDb". NUL bytes are text.
std::string utf8_lossy(std::string_view bytes);
// The same, appended to `out`: a listing mends many names into one buffer.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// True when every byte belongs to a well-formed UTF-8 sequence; NUL bytes count as text.
bool is_utf8(std::string_view bytes);

// "%XX" escapes of two hexadecimal digits become bytes; a "%" that starts no such escape stays as
// it is. The result is bytes, not text: mend it with utf8_lossy where text is needed.
std::string percent_decode(std::string_view text);

// Every byte but the unreserved ones (letters, digits, "-._~") and those in `kept` as "%XX" with
// upper-case digits, appended to `out`.
void append_percent_encoded(std::string& out, std::string_view bytes, std::string_view kept = {});

} // namespace zorv
