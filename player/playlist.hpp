// The playlist shuffle and the pseudo-random generator it draws from. The generator is a small
// linear congruential one with 15-bit results, written out here so that a given seed shuffles a
// playlist the same way on every system and C library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarvel123 {

class playlist_random {
public:
  explicit playlist_random(std::uint32_t seed = 1) : state(seed) {}
  void seed(std::uint32_t value) { state = value; }
  // 0 ... 0x7FFF.
  std::int32_t next() {
    state = state * 214013u + 2531011u;
    return static_cast<std::int32_t>((state >> 16) & 0x7FFFu);
  }

private:
  std::uint32_t state;
};

// For k = 1 ... n-1 swaps element k with element r mod (k+1), where r joins as many 15-bit draws
// as are needed to cover the range 0 ... k.
template <typename T> void shuffle_playlist(std::vector<T> &list, playlist_random &random) {
  for (std::size_t k = 1; k < list.size(); ++k) {
    std::uint64_t r = static_cast<std::uint64_t>(random.next() & 0x7FFF);
    std::uint64_t range = 0x7FFF;
    while (range < k + 1) {
      r = r * 0x8000u + static_cast<std::uint64_t>(random.next() & 0x7FFF);
      range = range * 0x8000u + 0x7FFF;
    }
    using std::swap;
    swap(list[k], list[static_cast<std::size_t>(r % (k + 1))]);
  }
}

}  // namespace quarvel123
