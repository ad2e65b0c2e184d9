#pragma once
// The setup hook: the window "main", the script hook for scripted runs, the launch file.

#include <cstdint>
#include <optional>
#include <string>

#include "application.h"
#include "states.h"

namespace zorv {

// The script hook's wait: an optional "+" and decimal digits up to 2^64 - 1; anything else, and an
// unset variable, gives 8 seconds.
std::uint64_t parse_eval_wait(const char* value);

Result<void> app_setup(Application& app, HostStates& states);

// The body of the script-hook thread.
void run_eval_hook(Application& app, std::string script, std::uint64_t wait_seconds);

} // namespace zorv
