// libFuzzer target: the header probe, over the whole input and over its first probe_size bytes
// with the input's length and with a much larger one claimed (the readers then see zeros past the
// given bytes and must neither hang nor read outside them).
//
//   ninja -C build-fuzz fuzz_probe
//   build-fuzz/fuzz_probe -max_len=70000 CORPUS_DIR tests/fuzz/seeds
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "library/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::size_t head = std::min(size, quarvel::probe_size);
  const std::int64_t lengths[] = {-1, static_cast<std::int64_t>(size), std::int64_t(64) << 20};
  for (std::int64_t length : lengths) {
    const quarvel::probe_result r = quarvel::probe(data, head, length);
    if (r.answer != quarvel::probe_result::not_supported && r.answer != quarvel::probe_result::supported &&
        r.answer != quarvel::probe_result::maybe)
      __builtin_trap();
    if (r.answer == quarvel::probe_result::not_supported && !(r.type.empty() && r.container.empty()))
      __builtin_trap();
  }
  quarvel::probe(data, size);
  return 0;
}
