// Readers and unpackers that are not built yet: they take no file. Each one goes away when its
// format's own Load_<fmt>.cpp arrives.
#include "soundlib/Loaders.h"

namespace Quarvel {

bool CSoundFile::LoadIT(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadMED(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadMDL(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadDBM(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadFAR(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadAMS(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadAMS2(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadOKT(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadPTM(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadDMF(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadDSM(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadUMX(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadAMF_Asylum(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadAMF_DSMI(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadPSM(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadPSM16(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadMT2(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadGDM(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadIMF(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadDIGI(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadPLM(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadAM(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadJ2B(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadMO3(FileCursor&, LoadFlags) { return false; }
bool CSoundFile::LoadWAV(FileCursor&, LoadFlags) { return false; }

bool DecodeXpk(std::vector<uint8_t>& out, FileCursor&) {
  out.clear();
  return false;
}
bool DecodePp20(std::vector<uint8_t>& out, FileCursor&) {
  out.clear();
  return false;
}
bool DecodeMmcmp(std::vector<uint8_t>& out, FileCursor&) {
  out.clear();
  return false;
}

}  // namespace Quarvel
