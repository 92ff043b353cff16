#include "soundlib/mixer/Dither.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "soundlib/mixer/OutputStage.h"

#if defined(__SSE2__) && !defined(QUARVEL_NO_SIMD)
#include <emmintrin.h>
#define QUARVEL_DITHER_SSE2 1
#endif

namespace Quarvel {

namespace {
constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
// One 16-bit step is 2^12 in the mix format.
constexpr int OutputShift = 27 - 15;

// The simple dither's generator: a quarter of an output step of white noise per value. It
// runs in locals: stores to the mix values could otherwise alias it and force a memory
// round trip per value. The recurrence is a' = (rotl(a, 1) ^ K1) + 4b + K2,
// b' = b + 5 rotl(a', 16). Carrying c = 4b + K2 alongside b shortens the dependency chain
// from one a to the next.
class SimpleNoise {
 public:
  SimpleNoise(uint32_t a, uint32_t b) : ga(a), gb(b), gc(b * 4u + 0x78649E7Du) {}
  void Store(uint32_t &a, uint32_t &b) const {
    a = ga;
    b = gb;
  }
  int32_t Next() {
    ga = (RotateLeft(ga, 1) ^ 0x10204080u) + gc;
    const uint32_t r = RotateLeft(ga, 16);
    gb += r * 5u;
    gc += r * 20u;
    return int32_t(gb) >> (16 + 5);
  }
  // The value plus the next noise value, saturated.
  int32_t AddTo(int32_t value) {
    const int64_t v = int64_t(value) + Next();
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
  }
#if QUARVEL_DITHER_SSE2
  // Four values at a time: the noise goes into one vector and the saturating addition is
  // done there, beside the generator's chain.
  __m128i AddTo(__m128i m) {
    const int32_t n0 = Next(), n1 = Next(), n2 = Next(), n3 = Next();
    const __m128i noise = _mm_set_epi32(n3, n2, n1, n0);
    const __m128i sum = _mm_add_epi32(m, noise);
    // The sum wrapped when it has the sign of neither addend; it then saturates on the side
    // of the mix value.
    const __m128i wrapped = _mm_srai_epi32(_mm_and_si128(_mm_xor_si128(m, sum), _mm_xor_si128(noise, sum)), 31);
    const __m128i saturated = _mm_xor_si128(_mm_srai_epi32(m, 31), _mm_set1_epi32(INT32_MAX));
    return _mm_or_si128(_mm_and_si128(wrapped, saturated), _mm_andnot_si128(wrapped, sum));
  }
#endif

 private:
  uint32_t ga, gb, gc;
};

// The shaped dither's generator is a linear congruential one, s' = 214013 s + 2531011, so it
// can jump ahead: eight lanes, each eight values ahead of the one before, step together, and a
// block of noise is ready before the error feedback (a chain per channel) runs over it. The
// lanes are independent multiplies instead of one chain of them.
struct AffineStep {
  uint32_t factor, offset;  // s -> factor x s + offset (modulo 2^32)
};
constexpr AffineStep ShapedSteps(int n) {
  AffineStep step{1, 0};
  for (int k = 0; k < n; k++) step = {step.factor * 214013u, step.offset * 214013u + 2531011u};
  return step;
}
constexpr uint32_t ShapedNoiseBlock = 1024;
// noise[i] = the i-th next value's (state >> 16) AND 0xFFF; the state ends on the last one.
void FillShapedNoise(uint32_t &state, int32_t *noise, uint32_t count) {
  if (count == 0) return;
  constexpr AffineStep one = ShapedSteps(1), eight = ShapedSteps(8);
  uint32_t lanes[8];
  uint32_t s = state;
  for (uint32_t &lane : lanes) lane = s = one.factor * s + one.offset;
  uint32_t i = 0, last = state;
  for (; i + 8 <= count; i += 8) {
    for (int k = 0; k < 8; k++) noise[i + k] = int32_t((lanes[k] >> 16) & 0xFFF);
    last = lanes[7];
    for (uint32_t &lane : lanes) lane = eight.factor * lane + eight.offset;
  }
  for (uint32_t k = 0; i + k < count; k++) {
    noise[i + k] = int32_t((lanes[k] >> 16) & 0xFFF);
    last = lanes[k];
  }
  state = last;
}

// Out of line, so that the rare clamp stays a branch and off the error chain.
[[gnu::noinline, gnu::cold]] int64_t ClampShaped(int64_t q) {
  constexpr int32_t stepMask = (1 << OutputShift) - 1;
  return q > INT32_MAX ? INT32_MAX - stepMask : INT32_MIN;
}

// The error feedback over a block, one chain per channel; the channel count is fixed at
// compile time so that the errors stay in registers and the chains run side by side.
template <uint32_t Channels>
void ShapedFeedback(int32_t *values, const int32_t *noise, uint32_t frames, int32_t *errorState) {
  constexpr int32_t stepMask = (1 << OutputShift) - 1;
  int32_t errors[Channels];
  for (uint32_t ch = 0; ch < Channels; ch++) errors[ch] = errorState[ch];
  for (uint32_t frame = 0; frame < frames; frame++) {
    for (uint32_t ch = 0; ch < Channels; ch++) {
      int32_t &value = values[frame * Channels + ch];
      // w = value + error / 2, q = (w + noise) rounded down to a step, error' = w - q: the
      // value and its noise are added first, off the chain from one error to the next.
      const int64_t half = errors[ch] >> 1;
      int64_t q = (int64_t(value) + noise[frame * Channels + ch] + half) & ~int64_t(stepMask);
      if (__builtin_expect(q > INT32_MAX || q < INT32_MIN, 0)) q = ClampShaped(q);
      errors[ch] = int32_t(int64_t(value) + half - q);
      value = int32_t(q);
    }
  }
  for (uint32_t ch = 0; ch < Channels; ch++) errorState[ch] = errors[ch];
}

#if QUARVEL_DITHER_SSE2
// Four mix values to rounded 16-bit steps (still 32 bits wide; packing clips them), as
// MixToInt16 rounds them.
inline __m128i RoundTo16(__m128i v) {
  return _mm_add_epi32(_mm_srai_epi32(v, 12), _mm_and_si128(_mm_srai_epi32(v, 11), _mm_set1_epi32(1)));
}
#endif
}  // namespace

void Dither::Process16(int32_t *mix, uint32_t channels, uint32_t frames) {
  if (mode == DitherMode::Off) return;
  if (mode == DitherMode::OneBit) {
    // Rectangular noise of one output step plus half of the channel's last error.
    if (channels != 1 && channels != 2 && channels != 4) return;
    constexpr int32_t stepMask = (1 << OutputShift) - 1;
    static_assert(stepMask == 0xFFF);
    int32_t errors[4] = {error[0], error[1], error[2], error[3]};
    int32_t noise[ShapedNoiseBlock];
    const uint32_t blockFrames = ShapedNoiseBlock / channels;
    for (uint32_t start = 0; start < frames; start += blockFrames) {
      const uint32_t n = std::min(frames - start, blockFrames);
      FillShapedNoise(shapedState, noise, n * channels);
      int32_t *values = mix + size_t(start) * channels;
      if (channels == 1)
        ShapedFeedback<1>(values, noise, n, errors);
      else if (channels == 2)
        ShapedFeedback<2>(values, noise, n, errors);
      else
        ShapedFeedback<4>(values, noise, n, errors);
    }
    for (int ch = 0; ch < 4; ch++) error[ch] = errors[ch];
    return;
  }
  SimpleNoise noise(a, b);
  const uint32_t count = frames * channels;
  uint32_t i = 0;
#if QUARVEL_DITHER_SSE2
  for (; i + 4 <= count; i += 4) {
    __m128i *p = reinterpret_cast<__m128i *>(mix + i);
    _mm_storeu_si128(p, noise.AddTo(_mm_loadu_si128(p)));
  }
#endif
  for (; i < count; i++) mix[i] = noise.AddTo(mix[i]);
  noise.Store(a, b);
}

void Dither::Process16ToInt16(int32_t *mix, uint32_t channels, uint32_t frames, int16_t *interleaved,
                              int16_t *const *planar, uint32_t offset) {
  const bool simple = mode != DitherMode::Off && mode != DitherMode::OneBit;
  const bool stereoPlanar = !interleaved && planar && channels == 2 && planar[0] && planar[1];
  const bool interleavedOnly = interleaved && !planar;
  if (!simple || !(stereoPlanar || interleavedOnly)) {
    Process16(mix, channels, frames);
    ConvertMixToInt16(mix, channels, frames, interleaved, planar, offset);
    return;
  }
  // The generator's chain is the slow part of dithering; rounding, clipping and storing
  // the values fit in beside it.
  SimpleNoise noise(a, b);
  const uint32_t count = frames * channels;
  uint32_t i = 0;
  if (stereoPlanar) {
    int16_t *left = planar[0] + offset, *right = planar[1] + offset;
#if QUARVEL_DITHER_SSE2
    for (; i + 8 <= count; i += 8) {
      const __m128i x = RoundTo16(noise.AddTo(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + i))));
      const __m128i y = RoundTo16(noise.AddTo(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + i + 4))));
      // L0 R0 L1 R1 L2 R2 L3 R3 -> L0 L1 L2 L3 R0 R1 R2 R3
      __m128i v = _mm_packs_epi32(x, y);
      v = _mm_shufflelo_epi16(v, 0xD8);
      v = _mm_shufflehi_epi16(v, 0xD8);
      v = _mm_shuffle_epi32(v, 0xD8);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(left + i / 2), v);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(right + i / 2), _mm_srli_si128(v, 8));
    }
#endif
    // Frame by frame: GCC 12 with UBSan miscompiles a subscript on a conditional pointer.
    for (; i + 1 < count; i += 2) {
      left[i / 2] = MixToInt16(noise.AddTo(mix[i]));
      right[i / 2] = MixToInt16(noise.AddTo(mix[i + 1]));
    }
  } else {
    int16_t *out = interleaved + size_t(offset) * channels;
#if QUARVEL_DITHER_SSE2
    for (; i + 8 <= count; i += 8) {
      const __m128i x = RoundTo16(noise.AddTo(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + i))));
      const __m128i y = RoundTo16(noise.AddTo(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + i + 4))));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(x, y));
    }
#endif
    for (; i < count; i++) out[i] = MixToInt16(noise.AddTo(mix[i]));
  }
  noise.Store(a, b);
}

}  // namespace Quarvel
