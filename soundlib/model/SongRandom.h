// The pseudo-random numbers behind random volume, pan, cutoff and resonance variations and the
// random waveforms. Each song owns its generator and seeds it the same way at every load, so that
// a file renders the same on every load, a caller's own use of rand() changes nothing, and songs
// in different threads share no state. The sequence is the one the C runtime's rand() gives after
// srand(1) (an additive generator over 31 words), which these variations always drew from in a
// fresh process; so renders stay what they were.
#pragma once

#include <array>
#include <cstdint>

namespace Quarvel {

class SongRandom {
 public:
  explicit SongRandom(uint32_t seed = 1) { Seed(seed); }

  void Seed(uint32_t seed) {
    int32_t word = seed == 0 ? 1 : static_cast<int32_t>(seed);
    state_[0] = static_cast<uint32_t>(word);
    for (size_t i = 1; i < kWords; i++) {
      // 16807 x word mod (2^31 - 1), without overflow.
      const int32_t hi = word / 127773, lo = word % 127773;
      word = 16807 * lo - 2836 * hi;
      if (word < 0) word += 2147483647;
      state_[i] = static_cast<uint32_t>(word);
    }
    front_ = kSeparation;
    rear_ = 0;
    for (int i = 0; i < 10 * static_cast<int>(kWords); i++) Next();
  }

  // 0 ... 0x7FFFFFFF.
  int32_t Next() {
    state_[front_] += state_[rear_];
    const int32_t result = static_cast<int32_t>(state_[front_] >> 1);
    if (++front_ == kWords) front_ = 0;
    if (++rear_ == kWords) rear_ = 0;
    return result;
  }

 private:
  static constexpr size_t kWords = 31;
  static constexpr size_t kSeparation = 3;
  std::array<uint32_t, kWords> state_{};
  size_t front_ = kSeparation;
  size_t rear_ = 0;
};

}  // namespace Quarvel
