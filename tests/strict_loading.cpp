// Linked into every test program: an exception while loading that is not an allocation failure
// or a failing stream fails the test instead of passing for a damaged file.
#include "library/module_core.h"

namespace {
const bool strict_loading = [] {
  quarvel::set_internal_errors_fatal(true);
  return true;
}();
}  // namespace
