#pragma once
// The environment handed to the desktop programs the host starts (dbus-send, xdg-open). The media
// socket's token is for our own media element only and never reaches other children.

#include <string>
#include <vector>

namespace zorv {

inline constexpr const char* media_token_variable = "ZORV_MEDIA_TOKEN";
inline constexpr const char* media_socket_variable = "ZORV_MEDIA_SOCKET";

// "NAME=value" strings of the host's environment without the media token.
std::vector<std::string> child_environment();

} // namespace zorv
