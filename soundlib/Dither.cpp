#include "soundlib/Dither.h"

#include <cstdint>

#if defined(__SSE2__) && !defined(QUARVEL_NO_SIMD)
#include <emmintrin.h>
#define QUARVEL_DITHER_SSE2 1
#endif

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
  const auto step = [&]() {
    ga = (RotateLeft(ga, 1) ^ 0x10204080u) + gc;
    const uint32_t r = RotateLeft(ga, 16);
    gb += r * 5u;
    gc += r * 20u;
    return gb;
  };
  const uint32_t count = frames * channels;
  uint32_t i = 0;
#if QUARVEL_DITHER_SSE2
  // The noise of four values at a time goes into one vector; the saturating addition is
  // done there, beside the generator's chain.
  const __m128i maxValue = _mm_set1_epi32(INT32_MAX);
  for (; i + 4 <= count; i += 4) {
    const uint32_t n0 = step(), n1 = step(), n2 = step(), n3 = step();
    const __m128i noise = _mm_srai_epi32(_mm_set_epi32(int32_t(n3), int32_t(n2), int32_t(n1), int32_t(n0)), 16 + 5);
    __m128i *p = reinterpret_cast<__m128i *>(mix + i);
    const __m128i m = _mm_loadu_si128(p);
    const __m128i sum = _mm_add_epi32(m, noise);
    // The sum wrapped when it has the sign of neither addend; it then saturates on the side
    // of the mix value.
    const __m128i wrapped = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(m, sum), _mm_xor_si128(noise, sum)), 31);
    const __m128i saturated = _mm_xor_si128(_mm_srai_epi32(m, 31), maxValue);
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(wrapped, saturated), _mm_andnot_si128(wrapped, sum)));
  }
#endif
  for (; i < count; i++) {
    const int32_t noise = int32_t(step()) >> (16 + 5);
    const int64_t v = int64_t(mix[i]) + noise;
    mix[i] = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
  }
  a = ga;
  b = gb;
}

}  // namespace Quarvel
