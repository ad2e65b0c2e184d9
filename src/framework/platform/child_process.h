#pragma once
// The desktop programs the host starts: found through PATH, no shell, the host's standard streams,
// the children's environment (without the media token) and default signal handling.

#include <sys/types.h>

#include <string>
#include <vector>

#include "result.h"

namespace zorv {

// The error is the system error's description; a missing program reads as ENOENT.
Result<pid_t> spawn_program(const std::vector<std::string>& argv);

// Waits for the child; true when it ended normally with exit code 0.
bool wait_for_success(pid_t pid);

// Starts a program and lets it run on its own: nothing waits for it, yet it is reaped when it ends.
Result<void> start_program(const std::vector<std::string>& argv);

} // namespace zorv
