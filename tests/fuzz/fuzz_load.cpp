// libFuzzer target: the whole load of a module file from memory, through every reader.
//
//   cmake -S . -B build-fuzz -G Ninja -DQUARVEL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   ninja -C build-fuzz fuzz_load
//   build-fuzz/fuzz_load -max_len=70000 -rss_limit_mb=2048 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <memory>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  auto song = std::make_unique<Quarvel::CSoundFile>();
  if (song->LoadModule(Quarvel::FileCursor::FromMemory(data, size))) {
    // A loaded song must also survive the first measurement the module interface makes of it.
    song->WalkSong(Quarvel::AdjustMode::NoAdjust, Quarvel::LengthTarget::Whole());
  }
  return 0;
}
