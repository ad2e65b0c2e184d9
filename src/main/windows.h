#pragma once
// What each window opens first, how the host dresses every window, and the windows after the first.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "command.h"

namespace zorv {

// Numbers the windows of new_window; one fetch-and-add per accepted call keeps labels distinct.
extern std::atomic<std::uint64_t> NEXT_WINDOW;

// Adds the start-up script for the main frame and switches the desktop's frame on: every window
// the host opens, "main" and the later ones alike.
WindowOptions& dress_window(WindowOptions& options);

// True for an existing regular file, symbolic links followed; any failed look-up counts as not.
bool is_regular_file(const std::string& path);

// Records the first argument after the program's name that names a regular file as the launch
// file of the window "main". Run on the GUI thread once "main" is built, before any command.
void launch_walk(const std::vector<std::string>& arguments, Allowed& allowed, Launch& launch);

Reply new_window(const DecodedArgs& args, CommandContext& context);

} // namespace zorv
