# Refuses a quoted include that names a folder: `#include "../main/x.h"` or `#include "gtk/y.h"`
# would resolve next to the including file and reach past the include folders of its target.
# Angle-bracket includes (system and package headers) are not the project's and stay free.
# Usage: cmake -DROOT=<source dir> -P check_includes.cmake
file(GLOB_RECURSE files RELATIVE ${ROOT}
  ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h ${ROOT}/tools/*.cpp ${ROOT}/bench/*.cpp)
set(crossings "")
foreach(file ${files})
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*[/\\\\][^\"]*\"")
  foreach(line ${lines})
    string(APPEND crossings "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(crossings)
  message(FATAL_ERROR "A quoted include names a header, never a folder; reach another layer through "
    "the include folders its target links:${crossings}")
endif()
