#include "soundlib/mixer/Dither.h"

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
