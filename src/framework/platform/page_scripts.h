#pragma once
// The page scripts of src/framework/platform/scripts/, embedded byte for byte by the build.

#include <string_view>

namespace zorv::scripts {

extern const std::string_view page_api;
extern const std::string_view dialog_api;
extern const std::string_view opener_api;
extern const std::string_view dialog_init;
extern const std::string_view opener_init;
extern const std::string_view start_script;

} // namespace zorv::scripts
