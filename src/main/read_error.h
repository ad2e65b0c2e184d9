#pragma once

#include <string>

namespace zorv {

// The sentence a failed file-system read shows the user, from its errno value.
std::string read_error_text(int code);

}  // namespace zorv
