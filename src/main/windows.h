#pragma once
// The launch file of the window "main" and the windows the page opens.

#include <string>
#include <vector>

#include "command.h"

namespace zorv {

// Records the first argument (after the program's own name) that does not begin with "-", is
// valid UTF-8 and names an existing regular file, as the launch file of "main".
void launch_walk(const std::vector<std::string>& arguments, Allowed& allowed, Launch& launch);

Reply new_window(const DecodedArgs& args, CommandContext& context);

}  // namespace zorv
