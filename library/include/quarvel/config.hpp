// Build configuration shared by every public header of libquarvel.
#pragma once

#define QUARVEL_VERSION_MAJOR 0
#define QUARVEL_VERSION_MINOR 1
#define QUARVEL_VERSION_PATCH 0

// Only the public interface is exported from the shared library; the engine stays internal.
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
