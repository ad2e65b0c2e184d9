/*
 * Validates and mends UTF-8, and converts percent escapes. sequence_at checks one multi-byte
 * sequence, narrowing the allowed range of its first continuation byte by lead; valid_prefix
 * applies it across a string after skipping ASCII; append_utf8_lossy alternates between copying
 * the valid prefix and replacing the next maximal invalid subpart with one replacement character.
 * percent_decode and append_percent_encoded work on bytes and never check UTF-8.
 */
#include "text.h"

#include "digits.h"

namespace zorv {

namespace {

constexpr std::string_view s_replacement = "\xEF\xBF\xBD";

// The length of the well-formed sequence that starts at `at`, or 0 with `subpart` set to the
// length of its maximal invalid subpart.
std::size_t sequence_at(std::string_view bytes, std::size_t at, std::size_t& subpart)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    // need stays 0 for leads C0, C1, F5 to FF and bare continuation bytes, so the loop is skipped,
    // good is 1 and the subpart is that single byte.
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF; // the bounds of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0; // overlong forms
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90; // overlong forms
        if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    }
    std::size_t good = 1;
    // good counts bytes accepted, lead included, stopping at the first out-of-range byte or the
    // end of input. Trace "a\xE2\x82b" at 1: E2 needs 2, 82 passes (good 2), 'b' fails, so good is
    // 2 and the subpart is 2 bytes.
    for (; need > 0 && good <= need && at + good < bytes.size(); ++good) {
        unsigned char c = byte(at + good);
        if (c < (good == 1 ? low : 0x80) || c > (good == 1 ? high : 0xBF))
            break;
    }
    // A complete sequence is the lead plus need continuations, that is good == need + 1.
    if (need > 0 && good == need + 1)
        return good;
    subpart = good;
    return 0;
}

// The length of the longest well-formed start of `bytes`.
std::size_t valid_prefix(std::string_view bytes)
{
    std::size_t at = 0, subpart = 0;
    while (at < bytes.size()) {
        // Names are mostly ASCII: pass over it without the sequence rules.
        if (static_cast<unsigned char>(bytes[at]) < 0x80) {
            ++at;
            continue;
        }
        // The subpart is discarded here; append_utf8_lossy asks sequence_at again for it at the
        // first bad byte.
        std::size_t length = sequence_at(bytes, at, subpart);
        if (length == 0)
            break;
        at += length;
    }
    return at;
}

} // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes)
{
    for (;;) {
        std::size_t good = valid_prefix(bytes);
        out.append(bytes.substr(0, good));
        if (good == bytes.size())
            return;
        std::size_t subpart = 0;
        // The subpart is at least 1, so each round consumes input and the loop ends.
        sequence_at(bytes, good, subpart);
        out.append(s_replacement);
        bytes.remove_prefix(good + subpart);
    }
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    // The input size is enough when nothing is replaced; each one-byte invalid subpart adds two
    // bytes.
    out.reserve(bytes.size());
    append_utf8_lossy(out, bytes);
    return out;
}

bool is_utf8(std::string_view bytes)
{
    return valid_prefix(bytes) == bytes.size();
}

std::string percent_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist, so a '%' in either of the last two positions is copied as it is,
        // and "%4" stays "%4".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            // A negative value from hex_digit_value leaves the '%' literal; the next characters
            // are then read normally.
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return bytes;
}

void append_percent_encoded(std::string& out, std::string_view bytes, std::string_view kept)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        // kept widens the unreserved set, for example "/" to keep separators unescaped.
        bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~' || kept.find(c) != std::string_view::npos;
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // The high and low four bits pick the digits: a space, 0x20, becomes "%20".
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 15]);
        }
    }
}

} // namespace zorv
