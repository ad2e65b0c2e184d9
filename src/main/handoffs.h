#pragma once
// What the page asks of the desktop: showing an opened file in the file manager, and the
// hand-offs that belong to other desktops, which answer at once.

#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "result.h"

namespace zorv {

// "file://" and the path's bytes, each byte but the unreserved characters and "/" percent-encoded:
// the file manager reads "#", "%" and "?" as parts of a URI, not of a name, and a byte that is not
// UTF-8 must reach it as that byte. No comma is left, which dbus-send would split the array at.
std::string file_uri(std::string_view canonical);

Reply show_in_folder(const DecodedArgs& args, CommandContext& context);
Reply file_properties(const DecodedArgs& args, CommandContext& context);
Reply network_list(const DecodedArgs& args, CommandContext& context);
Reply assoc_read(const DecodedArgs& args, CommandContext& context);
Reply assoc_write(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
