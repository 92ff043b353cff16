// Readers and unpackers that are not built yet: they take no file. Each one goes away when its
// format's own Load_<fmt>.cpp arrives.
#include "soundlib/Loaders.h"

namespace Quarvel {

bool CSoundFile::LoadAMS(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadAMS2(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadMT2(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadAM(FileCursor&, LoadFlags) { return false; }

}  // namespace Quarvel
