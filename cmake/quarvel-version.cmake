# The library's one version number lives in its public header; the project, the SONAME, the
# pkg-config file and the CMake package take it from there.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../library/include/quarvel/config.hpp QUARVEL_VERSION_LINES
  REGEX "^#define QUARVEL_VERSION_(MAJOR|MINOR|PATCH) ")
foreach(part MAJOR MINOR PATCH)
  string(REGEX REPLACE ".*QUARVEL_VERSION_${part} ([0-9]+).*" "\\1" QUARVEL_VERSION_${part} "${QUARVEL_VERSION_LINES}")
endforeach()
set(QUARVEL_VERSION "${QUARVEL_VERSION_MAJOR}.${QUARVEL_VERSION_MINOR}.${QUARVEL_VERSION_PATCH}")
