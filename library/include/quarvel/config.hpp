// Build configuration shared by every public header of libquarvel.
#pragma once

// The one version number of the library: the build system reads it from here for the shared
// library's SONAME, the pkg-config file and the CMake package, and library_info("library_version")
// reports it.
#define QUARVEL_VERSION_MAJOR 0
#define QUARVEL_VERSION_MINOR 2
#define QUARVEL_VERSION_PATCH 5857
#define QUARVEL_VERSION "0.2.5857"

// Bytes the probe needs to identify every format by its header (quarvel::probe_size,
// QUARVEL_PROBE_SIZE in C).
#define QUARVEL_PROBE_SIZE 2048

#if defined(_WIN32)
#  if defined(QUARVEL_BUILDING_LIBRARY)
#    define QUARVEL_API __declspec(dllexport)
#  elif defined(QUARVEL_SHARED)
#    define QUARVEL_API __declspec(dllimport)
#  else
#    define QUARVEL_API
#  endif
#else
#  define QUARVEL_API __attribute__((visibility("default")))
#endif
