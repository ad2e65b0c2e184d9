#pragma once
// Digits as numbers, the one way every end of the program reads them (header-only, so the media
// element and the web process extension use it without linking anything).

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace zorv {

// The value of one hexadecimal digit of either case, or -1.
inline int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One or more decimal digits and nothing else, up to 2^64 - 1; a sign, a space, an empty text or
// a larger number give nullopt. Leading zeros are digits like any other.
inline std::optional<std::uint64_t> parse_decimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace zorv
