/*
 * Maps an errno from a failed file read to the page's sentence, with missing and refused files
 * each sharing one wording.
 */
#include "file_errors.h"

#include <cerrno>

#include "access.h"

namespace zorv {

std::string read_error_text(int error_code)
{
    switch (error_code) {
    case ENOENT:
    case ENOTDIR:
        return "That file is not there any more.";
    case EACCES:
    case EPERM:
        return "Linux will not let this program read that file.";
    // Any other code keeps the system's own wording after a fixed lead-in.
    default:
        return "That file could not be read: " + os_error_text(error_code);
    }
}

}  // namespace zorv
