#pragma once

#include <string>
#include <string_view>

#include "command.h"

namespace zorv {

// "zorvmedia://localhost/" and the path's bytes, every byte but the unreserved ones escaped.
std::string media_url_of(std::string_view path);

Reply media_url(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
