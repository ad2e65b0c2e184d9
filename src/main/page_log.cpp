#include "page_log.h"

#include <cstdio>
#include <cstdlib>

namespace zorv {

std::string_view cut_code_points(std::string_view text, std::size_t limit)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that does not continue a UTF-8 sequence starts a code point.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

Reply page_log(const DecodedArgs& args, CommandContext&)
{
    // Looked up on every call, so a script can switch the log on and off for its own runs.
    if (!std::getenv("ZORV_PAGE_LOG"))
        return json_null();
    std::string line = "page " + args.string(0) + ": ";
    line += cut_code_points(args.string(1), 2000);
    line += '\n';
    // One write, so lines from concurrent writers never interleave; a lost line is acceptable.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return json_null();
}

Reply do_nothing(const DecodedArgs&, CommandContext&)
{
    return json_null();
}

} // namespace zorv
