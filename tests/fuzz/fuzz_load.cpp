// libFuzzer target: the whole load of a module file from memory, through every reader, and the
// same load through a seekable stream, which must give the same song.
//
//   cmake -S . -B build-fuzz -G Ninja -DQUARVEL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   ninja -C build-fuzz fuzz_load
//   build-fuzz/fuzz_load -max_len=70000 -rss_limit_mb=2048 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"
#include "support/MemoryStream.h"

namespace {

// The same bytes read through a seekable stream take the stream's paths of the file cursor (block
// reads, samples decoded from their own bytes); the song must come out exactly the same.
void CheckStreamLoadMatches(const Quarvel::CSoundFile &fromMemory, bool accepted, const uint8_t *data, size_t size) {
  Quarvel::qvl::MemoryInputStream stream(data, size);
  auto song = std::make_unique<Quarvel::CSoundFile>();
  const bool streamAccepted = song->LoadModule(Quarvel::FileCursor::FromStream(stream));
  if (streamAccepted != accepted) std::abort();
  if (!accepted) return;
  if (song->GetNumSamples() != fromMemory.GetNumSamples() || song->m_SongMessage != fromMemory.m_SongMessage)
    std::abort();
  for (Quarvel::SAMPLEINDEX i = 1; i <= song->GetNumSamples(); i++) {
    const Quarvel::SongSample &a = fromMemory.GetSample(i), &b = song->GetSample(i);
    if (a.length != b.length || a.HasData() != b.HasData() || a.flags != b.flags) std::abort();
    if (a.HasData() && std::memcmp(a.data, b.data, size_t(a.length) * a.GetBytesPerFrame()) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto song = std::make_unique<Quarvel::CSoundFile>();
  const bool accepted = song->LoadModule(Quarvel::FileCursor::FromMemory(data, size));
  CheckStreamLoadMatches(*song, accepted, data, size);
  if (accepted) {
    // A loaded song must also survive the first measurement the module interface makes of it.
    song->WalkSong(Quarvel::AdjustMode::NoAdjust, Quarvel::LengthTarget::Whole());
  }
  return 0;
}
