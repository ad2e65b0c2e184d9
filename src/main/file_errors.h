#pragma once
// A system error met while reading a file, as the one sentence the page shows.

#include <string>

namespace zorv {

std::string read_error_text(int error_code);

} // namespace zorv
