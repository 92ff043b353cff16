// libFuzzer target: stored tunings and tuning collections (old layout and container layout),
// read from memory and then used the way playback and the pattern display use them.
//
//   cmake -S . -B build-fuzz -G Ninja -DQUARVEL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   ninja -C build-fuzz fuzz_tuning
//   build-fuzz/fuzz_tuning -max_len=20000 -rss_limit_mb=2048 CORPUS_DIR
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

#include "soundlib/model/tuning.h"
#include "soundlib/model/tuningcollection.h"
#include "support/MemoryStream.h"

namespace {

void Use(const Quarvel::CTuningRTI &t) {
  using Quarvel::TuningNote;
  const Quarvel::TuningNoteRange range = t.ValidNoteRange();
  // Every note a pattern can hold, and the edges of the tuning's own range.
  for (int32_t n = -70; n <= 70; n++) {
    const TuningNote note = static_cast<TuningNote>(n);
    (void)t.NoteRatio(note, static_cast<int32_t>(n * 37));
    (void)t.NoteRatio(note, -1);
    (void)t.NoteNameText(note, true);
  }
  for (const int32_t n : {int32_t(range.first) - 1, int32_t(range.first), int32_t(range.last), int32_t(range.last) + 1}) {
    const TuningNote note = static_cast<TuningNote>(n);
    (void)t.NoteRatio(note, static_cast<int32_t>(t.FineStepsPerStep()) + 1);
    (void)t.FineStepRatio(note, t.FineStepsPerStep());
    (void)t.StepDistanceBetween(note, -5, 0, 5);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Damaged tunings are reported on the default log (std::cerr); thousands of lines a second
  // help nobody. The fuzzer's and the sanitizers' own reports do not go through std::cerr.
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  {
    Quarvel::qvl::MemoryInputStream stream(data, size);
    Quarvel::TuningCollection collection("Tune specific tunings");
    Quarvel::ReadTuningCollection(stream, collection);
    for (size_t i = 0; i < collection.size(); i++) Use(*collection.GetTuning(i));
  }
  {
    Quarvel::qvl::MemoryInputStream stream(data, size);
    while (auto tuning = Quarvel::ReadTuning(stream)) Use(*tuning);
  }
  return 0;
}
