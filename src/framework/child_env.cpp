/*
 * Copies the process environment into "NAME=value" strings, dropping only the media token
 * variable.
 */
#include "child_env.h"

#include <cstring>

extern char** environ;

namespace zorv {

std::vector<std::string> child_environment()
{
    std::vector<std::string> out;
    const std::size_t token_length = std::strlen(media_token_variable);
    for (char** entry = environ; entry && *entry; ++entry) {
        // Matches only when the name is followed directly by '=', so a variable such as
        // ZORV_MEDIA_TOKEN_X is kept.
        if (std::strncmp(*entry, media_token_variable, token_length) == 0 && (*entry)[token_length] == '=')
            continue;
        out.emplace_back(*entry);
    }
    return out;
}

} // namespace zorv
