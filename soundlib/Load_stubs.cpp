// Readers and unpackers that are not built yet: they take no file. Each one goes away when its
// format's own Load_<fmt>.cpp arrives.
#include "soundlib/Loaders.h"

namespace Quarvel {


}  // namespace Quarvel
