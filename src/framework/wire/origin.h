#pragma once
// The application's own origin, the one test both processes make before anything is called.

#include <string_view>

namespace zorv {

inline constexpr std::string_view app_origin = "zorv://localhost";

// Whether a page address belongs to the application's own origin.
bool is_app_origin(std::string_view uri);

} // namespace zorv
