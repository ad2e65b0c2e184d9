/*
 * Fills buffers from the kernel's getrandom and turns random bytes into lower-case hex text,
 * retrying interrupted calls and aborting on any other failure.
 */
#include "random_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zorv {

void fill_random(std::span<unsigned char> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        // getrandom may return fewer bytes than asked, so each pass continues from filled until
        // the whole span is written.
        ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

std::string random_hex(std::size_t bytes)
{
    std::vector<unsigned char> random(bytes);
    fill_random(random);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes * 2);
    for (unsigned char b : random) {
        // High nibble first: the byte 0xa3 becomes "a3".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

} // namespace zorv
