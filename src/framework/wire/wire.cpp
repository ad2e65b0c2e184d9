#include "wire.h"

#include "digits.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zorv::wire {

namespace {

// Four hex digits at `at` as one UTF-16 code unit, e.g. "00e9" gives 0xE9; nullopt when fewer than
// four characters remain or one is not a hex digit.
std::optional<std::uint32_t> read_unit(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size())
        return std::nullopt;
    std::uint32_t unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        int digit = hex_digit_value(text[i]);
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + static_cast<std::uint32_t>(digit);
    }
    return unit;
}

// UTF-8's layout for any code point, surrogates included.
void append_code_point(std::string& out, std::uint32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        // Four bytes from 0x10000 up; a joined pair is at most 0x10000 + (0x3FF << 10) + 0x3FF =
        // 0x10FFFF.
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

void append_escape(std::string& out, std::uint32_t unit)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(unit >> shift) & 0xF];
}

bool continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence starting at `at` and the code point it stands for; 0 when the byte
// there starts no sequence. Surrogate code points are accepted, overlong forms are not.
std::size_t read_sequence(std::string_view bytes, std::size_t at, std::uint32_t& point)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    unsigned char lead = byte(0);
    std::size_t length = 0;
    // The second byte's range narrows for E0, F0 and F4, which rejects overlong forms and points
    // above 0x10FFFF: after E0 it must be A0..BF, so the smallest three-byte point is U+0800. ED
    // is not narrowed, so surrogates pass.
    std::uint32_t low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The bounds test comes first, so byte(1) is read only when the whole sequence lies inside
    // `bytes`.
    if (at + length > bytes.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (!continuation(byte(i)))
            return 0;
        point = (point << 6) | (byte(i) & 0x3F);
    }
    return length;
}

} // namespace

std::optional<std::string> page_text_bytes(std::string_view literal)
{
    // A lone `"` fails the size test, since both quotes must be distinct characters.
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        return std::nullopt;
    std::string_view text = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Runs without an escape are copied whole: that is nearly all of any argument text.
        std::size_t end = text.find_first_of("\\\"", i);
        if (end == std::string_view::npos)
            end = text.size();
        out.append(text.substr(i, end - i));
        i = end;
        if (i == text.size())
            break;
        // An unescaped quote inside the literal, or a backslash as its last character, means this
        // is not a JSON string literal.
        if (text[i] == '"' || i + 1 == text.size())
            return std::nullopt;
        char kind = text[i + 1];
        i += 2;
        switch (kind) {
        case '"':
        case '\\':
        case '/':
            out += kind;
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            auto unit = read_unit(text, i);
            if (!unit)
                return std::nullopt;
            i += 4;
            std::uint32_t point = *unit;
            if (point >= 0xD800 && point <= 0xDBFF && i + 6 <= text.size() && text[i] == '\\' && text[i + 1] == 'u') {
                auto next = read_unit(text, i + 2);
                if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                    point = 0x10000 + ((point - 0xD800) << 10) + (*next - 0xDC00);
                    i += 6;
                }
            }
            append_code_point(out, point);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string json_literal_of_text(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + 2);
    out += '"';
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            if (byte == '"' || byte == '\\') {
                out += '\\';
                out += static_cast<char>(byte);
            } else if (byte < 0x20) {
                append_escape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        std::uint32_t point = 0;
        std::size_t length = read_sequence(bytes, i, point);
        // Only the one bad byte is replaced and consumed, so the bytes after it are tried as
        // sequences of their own.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (point >= 0xD800 && point <= 0xDFFF) {
            append_escape(out, point);
            i += length;
        } else {
            out.append(bytes.substr(i, length));
            i += length;
        }
    }
    out += '"';
    return out;
}

std::vector<FillSlice> plan_fill(std::size_t length, unsigned threads, std::size_t min_slice)
{
    if (length == 0)
        return {};
    // length / min_slice, clamped to 1..threads, with a zero min_slice or threads taken as 1: 10
    // MiB with a 4 MiB minimum and 4 threads gives 2 slices.
    std::size_t count = std::clamp<std::size_t>(length / std::max<std::size_t>(min_slice, 1), 1, std::max(threads, 1u));
    std::vector<FillSlice> slices;
    slices.reserve(count);
    // The first `extra` slices get one more byte: 7 bytes in 3 slices are 3, 2 and 2 at offsets 0,
    // 3 and 5.
    std::size_t base = length / count, extra = length % count, offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t size = base + (i < extra ? 1 : 0);
        slices.push_back({ offset, size });
        offset += size;
    }
    return slices;
}

SliceRead read_slice(int fd, std::uint64_t file_offset, std::uint8_t* into, std::size_t length)
{
    SliceRead read;
    while (read.filled < length) {
        ssize_t n
            = ::pread(fd, into + read.filled, length - read.filled, static_cast<off_t>(file_offset + read.filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            read.error = errno;
            break;
        }
        // End of file: `filled` stays short of `length` and `error` stays 0.
        if (n == 0)
            break;
        read.filled += static_cast<std::size_t>(n);
    }
    return read;
}

FillOutcome filled_prefix(std::span<const FillSlice> slices, std::span<const SliceRead> reads)
{
    FillOutcome outcome;
    for (std::size_t i = 0; i < slices.size() && i < reads.size(); ++i) {
        // The bytes before this slice plus what it read, with its error; later slices are not
        // looked at.
        if (reads[i].error)
            return { outcome.bytes + reads[i].filled, reads[i].error };
        outcome.bytes += reads[i].filled;
        // A short slice ends the contiguous run, so errors in later slices are ignored.
        if (reads[i].filled < slices[i].length)
            break;
    }
    return outcome;
}

} // namespace zorv::wire
