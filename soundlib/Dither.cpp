#include "soundlib/Dither.h"

namespace Quarvel {

namespace {
constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// One 16-bit step is 2^12 in the mix format.
constexpr int OutputShift = 27 - 15;
}  // namespace

void Dither::Process16(int32_t *mix, uint32_t channels, uint32_t frames) {
  if (mode == DitherMode::Off) return;
  if (mode == DitherMode::OneBit) {
    // Rectangular noise of one output step plus half of the channel's last error.
    if (channels != 1 && channels != 2 && channels != 4) return;
    constexpr int32_t stepMask = (1 << OutputShift) - 1;
    uint32_t state = shapedState;
    int32_t errors[4] = {error[0], error[1], error[2], error[3]};
    for (uint32_t frame = 0; frame < frames; frame++) {
      for (uint32_t ch = 0; ch < channels; ch++) {
        state = state * 214013u + 2531011u;
        int32_t &value = mix[frame * channels + ch];
        const int64_t w = int64_t(value) + (errors[ch] >> 1);
        const int64_t q = (w + int64_t((state >> 16) & stepMask)) & ~int64_t(stepMask);
        value = q > INT32_MAX ? INT32_MAX - stepMask : q < INT32_MIN ? INT32_MIN : int32_t(q);
        errors[ch] = int32_t(w - value);
      }
    }
    shapedState = state;
    for (int ch = 0; ch < 4; ch++) error[ch] = errors[ch];
    return;
  }
  // A quarter of an output step of white noise. The generator runs in locals: stores to
  // the mix values could otherwise alias it and force a memory round trip per value.
  // The recurrence is a' = (rotl(a, 1) ^ K1) + 4b + K2, b' = b + 5 rotl(a', 16). Carrying
  // c = 4b + K2 alongside b shortens the dependency chain from one a to the next.
  uint32_t ga = a, gb = b;
  uint32_t gc = gb * 4u + 0x78649E7Du;
  const uint32_t count = frames * channels;
  for (uint32_t i = 0; i < count; i++) {
    ga = (RotateLeft(ga, 1) ^ 0x10204080u) + gc;
    const uint32_t r = RotateLeft(ga, 16);
    gb += r * 5u;
    gc += r * 20u;
    const int32_t noise = int32_t(gb) >> (16 + 5);
    const int64_t v = int64_t(mix[i]) + noise;
    mix[i] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
  }
  a = ga;
  b = gb;
}

}  // namespace Quarvel
