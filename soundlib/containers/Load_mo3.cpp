// MO3 files. Their format is private to an external decoder library, which turns the whole file
// into a plain module file; without that library these files cannot be played.
#include <cstdint>
#include <memory>
#include <new>

#include "soundlib/formats/Loaders.h"
#include "support/ComponentLoader.h"

namespace Quarvel {

namespace {

constexpr uint32_t kMinSizeField = 422;
constexpr int kUnMO3Kind = 5;

// The decoder's entry points. Libraries that export a version function take a flags argument.
class ComponentUnMO3 final : public ComponentLibrary {
 public:
  using GetVersionFunction = uint32_t();
  using DecodeOldFunction = int(const void** data, uint32_t* length);
  using DecodeFunction = int(const void** data, uint32_t* length, uint32_t flags);
  using FreeFunction = void(const void* data);

  ComponentUnMO3() : ComponentLibrary(kUnMO3Kind) {}
  ~ComponentUnMO3() override = default;

  GetVersionFunction* UNMO3_GetVersion = nullptr;
  DecodeOldFunction* UNMO3_Decode_Old = nullptr;
  DecodeFunction* UNMO3_Decode = nullptr;
  FreeFunction* UNMO3_Free = nullptr;

 protected:
  bool Start() override {
    // A missing library shows up as missing symbols below.
    OpenLibrary("unmo3", LibraryPath{LibraryPath::ApplicationDirectory, LibraryPath::PlatformFileName("unmo3")});
    if (!ResolveSymbol(UNMO3_Free, "unmo3", "UNMO3_Free")) SetBindFailed();
    bool decode;
    if (ResolveSymbol(UNMO3_GetVersion, "unmo3", "UNMO3_GetVersion"))
      decode = ResolveSymbol(UNMO3_Decode, "unmo3", "UNMO3_Decode");
    else
      decode = ResolveSymbol(UNMO3_Decode_Old, "unmo3", "UNMO3_Decode");
    if (!decode) SetBindFailed();
    return !BindFailed();
  }
};

using Reader = bool (CSoundFile::*)(FileCursor&, LoadFlags);

constexpr Reader kDecodedReaders[] = {
    &CSoundFile::LoadXM, &CSoundFile::LoadIT, &CSoundFile::LoadS3M, &CSoundFile::LoadMTM, &CSoundFile::LoadMOD, &CSoundFile::LoadM15,
};

}  // namespace

bool CSoundFile::LoadMO3(FileCursor& file, LoadFlags loadFlags) {
  file.Rewind();
  if (!file.HasBytes(12) || !file.MatchSignature("MO3")) return false;
  file.SkipBytes(1);  // version
  if (file.ReadU32LE() <= kMinSizeField) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  std::unique_ptr<ComponentUnMO3> unmo3;
  try {
    unmo3 = std::make_unique<ComponentUnMO3>();
  } catch (const std::bad_alloc&) {
  }
  if (!unmo3 || !unmo3->EnsureStarted()) {
    AddToLog(LogError, "Loading MO3 file failed because the unmo3 library could not be loaded.");
    return false;
  }

  const uint8_t* raw = file.RawBytes();
  if (raw == nullptr) return false;
  const void* data = raw;
  uint32_t length = file.Size();
  int result;
  if (unmo3->UNMO3_Decode) {
    const uint32_t flags = !!(loadFlags & LoadFlags::SampleData) ? 0 : 1;
    result = unmo3->UNMO3_Decode(&data, &length, flags);
  } else {
    result = unmo3->UNMO3_Decode_Old(&data, &length);
  }
  if (result != 0) return false;
  // Only a buffer of the decoder's own goes back to it, never the file it was given.
  if (data == nullptr || data == raw) return false;

  bool accepted = false;
  const FileCursor decoded = FileCursor::FromMemory(data, length);
  for (Reader reader : kDecodedReaders) {
    FileCursor probe = decoded;
    probe.Rewind();
    if ((this->*reader)(probe, loadFlags)) {
      m_Container = ContainerType::MO3;
      accepted = true;
      break;
    }
  }
  unmo3->UNMO3_Free(data);
  return accepted;
}

}  // namespace Quarvel
