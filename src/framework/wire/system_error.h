#pragma once
// A system error as text: the C library's words for it, and the one sentence the page shows for
// a failed file read.

#include <string>

namespace zorv {

// The C library's message for an error number and " (os error N)".
std::string os_error_text(int code);

// The not-found and permission kinds as their sentences, every other error as "That file could
// not be read: " and its os_error_text.
std::string read_error_text(int error_code);

} // namespace zorv
