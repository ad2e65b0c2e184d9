#pragma once

#include <string>
#include <string_view>

#include "command.h"

namespace zorv {

// The text cut to its first `limit` code points; a shorter text is taken whole.
std::string_view cut_code_points(std::string_view text, std::size_t limit);

Reply page_log(const DecodedArgs& args, CommandContext& context);

// The five commands that have nothing to do on this platform: they decode, then answer null.
Reply do_nothing(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
