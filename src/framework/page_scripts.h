#pragma once
// The page scripts, embedded from src/framework/scripts/*.js by the build (generated scripts.cpp).

#include <string_view>

namespace zorv::scripts {

extern const std::string_view start_script;
extern const std::string_view page_api;
extern const std::string_view dialog_api;
extern const std::string_view opener_api;

}  // namespace zorv::scripts
