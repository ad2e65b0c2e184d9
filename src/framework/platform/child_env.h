#pragma once
// The environment handed to the desktop programs the host starts (dbus-send, xdg-open): the
// user's environment as the program found it, not what the host set for itself later.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

// Keeps a copy of the environment, less the `withheld` names. Call first thing in main, before
// anything sets a variable and before any thread exists; later calls change nothing.
void capture_start_environment(std::initializer_list<std::string_view> withheld);

// "NAME=value" strings for a child: the captured environment, or the current one when none was
// captured (a program that sets nothing of its own, such as a test).
std::vector<std::string> child_environment();

} // namespace zorv
