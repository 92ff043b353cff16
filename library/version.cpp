// Placeholder translation unit so the library always has at least one source; the library
// information strings live here once they are written.
#include "quarvel/config.hpp"
