#pragma once
// What the page asks of the desktop: showing an opened file in the file manager, and the
// hand-offs that belong to other desktops, which answer at once.

#include <string>
#include <vector>

#include "command.h"
#include "result.h"

namespace zorv {

Reply show_in_folder(const DecodedArgs& args, CommandContext& context);
Reply file_properties(const DecodedArgs& args, CommandContext& context);
Reply network_list(const DecodedArgs& args, CommandContext& context);
Reply assoc_read(const DecodedArgs& args, CommandContext& context);
Reply assoc_write(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
