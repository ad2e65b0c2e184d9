#include "origin.h"

namespace zorv {

bool is_app_origin(std::string_view uri)
{
    if (uri.substr(0, app_origin.size()) != app_origin)
        return false;
    std::string_view rest = uri.substr(app_origin.size());
    // "zorv://localhost.evil" or "zorv://localhost:8080" are other origins.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

} // namespace zorv
