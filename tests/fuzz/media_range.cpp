// The media scheme's pure rules on arbitrary input: the range rule never yields a range outside
// the file, decoding never grows its input, and the lossy text is always valid UTF-8.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <glib.h>

#include "serve_media.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length)
{
    if (length < 8)
        return 0;
    std::uint64_t size = 0;
    std::memcpy(&size, data, 8);
    size %= 1'000'000'000'000ULL;
    std::string text(reinterpret_cast<const char*>(data + 8), length - 8);

    if (auto range = zorv::usable_range(text, size)) {
        if (size == 0) {
            if (range->start != 0 || range->end != 0)
                std::abort();
        } else if (range->start >= size || range->end >= size) {
            std::abort();
        }
        if (!text.starts_with("bytes="))
            std::abort();
    }

    std::string decoded = zorv::percent_decode_with_plus_escapes(text);
    if (decoded.size() > text.size() || (text.find('%') == std::string::npos && decoded != text))
        std::abort();
    std::string lossy = zorv::utf8_lossy(decoded);
    if (!g_utf8_validate(lossy.data(), static_cast<gssize>(lossy.size()), nullptr)
        && lossy.find('\0') == std::string::npos)
        std::abort();
    if (g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr) && lossy != decoded)
        std::abort();
    return 0;
}
