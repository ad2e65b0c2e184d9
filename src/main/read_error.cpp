#include "read_error.h"

#include <cerrno>

#include "access.h"

namespace zorv {

std::string read_error_text(int code)
{
    // Only ENOENT is the not-found kind: a path through a file (ENOTDIR) is reported with the
    // system's own words, which is what tells the user that the path names a file.
    switch (code) {
    case ENOENT:
        return "That file is not there any more.";
    case EACCES:
    case EPERM:
        return "Linux will not let this program read that file.";
    default:
        return "That file could not be read: " + os_error_text(code);
    }
}

}  // namespace zorv
