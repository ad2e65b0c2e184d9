// The desktop opener: xdg-open with the target as its only argument, not waited for.

#include "app_impl.h"
#include "child_process.h"

namespace zorv {

Result<void> open_with_desktop(const std::string& target)
{
    return start_program({ "xdg-open", target });
}

} // namespace zorv
