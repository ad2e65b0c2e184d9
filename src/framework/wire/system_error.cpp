#include "system_error.h"

#include <cerrno>
#include <cstring>

namespace zorv {

std::string os_error_text(int code)
{
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::string read_error_text(int error_code)
{
    // Only a missing file or folder is the not-found kind. ENOTDIR means a component exists but
    // is a file, and the system's own words say so: listing a file must not claim it is gone.
    switch (error_code) {
    case ENOENT:
        return "That file is not there any more.";
    case EACCES:
    case EPERM:
        return "Linux will not let this program read that file.";
    default:
        return "That file could not be read: " + os_error_text(error_code);
    }
}

} // namespace zorv
