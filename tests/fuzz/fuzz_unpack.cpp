// libFuzzer target: the packers and containers on their own (XPK, PP20, MMCMP, the J2B inflate,
// Unreal packages with the WAVE reader behind them). Every decoder sees every input; each one
// rejects foreign data after a few bytes, so the fuzzer's mutations reach all of them.
//
//   ninja -C build-fuzz fuzz_unpack
//   build-fuzz/fuzz_unpack -max_len=70000 -rss_limit_mb=2048 CORPUS_DIR tests/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "soundlib/formats/Loaders.h"
#include "soundlib/model/Sndfile.h"
#include "soundlib/containers/UnpackJ2B.h"
#include "support/FileCursor.h"

namespace {

// What an unpacker may produce from `size` bytes at most (its own limit is tighter).
void CheckSize(const std::vector<uint8_t> &out, size_t size) {
  if (out.size() > size * 1100 + 65536 || out.size() > (size_t(256) << 20)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace Quarvel;
  const FileCursor file = FileCursor::FromMemory(data, size);
  std::vector<uint8_t> out;
  for (auto decode : {&DecodeXpk, &DecodePp20, &DecodeMmcmp}) {
    FileCursor cursor = file;
    if (decode(out, cursor))
      CheckSize(out, size);
    else if (!out.empty())
      __builtin_trap();  // a rejection leaves nothing behind
  }
  {
    FileCursor cursor = file;
    if (DecodeJ2B(cursor, &out)) CheckSize(out, size);
  }
  // Readers expect a fresh song, as the load entry point gives them; a song is big, so one is
  // only made for data that starts like a package or a WAVE file.
  const bool package = size >= 4 && data[0] == 0xC1 && data[1] == 0x83 && data[2] == 0x2A && data[3] == 0x9E;
  const bool wave = size >= 4 && (std::memcmp(data, "RIFF", 4) == 0 || std::memcmp(data, "LIST", 4) == 0);
  for (LoadFlags flags : {LoadFlags::HeaderOnly, LoadFlags::LoadComplete}) {
    FileCursor cursor = file;
    if (package) std::make_unique<CSoundFile>()->LoadUMX(cursor, flags);
    cursor = file;
    if (wave) std::make_unique<CSoundFile>()->LoadWAV(cursor, flags);
  }
  return 0;
}
