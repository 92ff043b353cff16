// Per-frame interpolation of stored sample values, one small type per mode. The mix
// kernels are templates over these, so each mode compiles into its own loop.
//
// Every interpolator reads the frame at `s` (the current integer position) and its
// neighbours, for one channel of a mono (Channels 1) or interleaved stereo (Channels 2)
// sample, and returns the value at 16-bit scale (8-bit values count 256 times as much).
// Reads reach at most 3 frames before and 4 frames after `s`; the sample buffers carry
// guard frames and loop copies for exactly that reach.
#pragma once

#include <cstdint>
#include <cstring>

#include "soundlib/mixer/Resampler.h"

#if defined(__SSE2__) && !defined(QUARVEL_NO_SIMD)
#include <emmintrin.h>
#define QUARVEL_MIX_SSE2 1
#endif

namespace Quarvel {

template <typename T>
constexpr int32_t SampleTo16(T value) {
  if constexpr (sizeof(T) == 1)
    return int32_t(value) * 256;
  else
    return int32_t(value);
}

namespace detail {

#if QUARVEL_MIX_SSE2
// Eight frames s[-3] ... s[4] of a mono sample as 16-bit-scale lanes.
template <typename T>
inline __m128i LoadEight(const T *s) {
  if constexpr (sizeof(T) == 1) {
    int64_t bytes;
    std::memcpy(&bytes, s - 3, 8);
    // Placing each byte in the high half of a 16-bit lane multiplies it by 256.
    return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi64_si128(bytes));
  } else {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s - 3));
  }
}
// Four frames s[-1] ... s[2] in the low four lanes.
template <typename T>
inline __m128i LoadFour(const T *s) {
  if constexpr (sizeof(T) == 1) {
    int32_t bytes;
    std::memcpy(&bytes, s - 1, 4);
    return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi32_si128(bytes));
  } else {
    int64_t words;
    std::memcpy(&words, s - 1, 8);
    return _mm_cvtsi64_si128(words);
  }
}
inline __m128i LoadTaps8(const int16_t *c) { return _mm_load_si128(reinterpret_cast<const __m128i *>(c)); }
inline __m128i LoadTaps4(const int16_t *c) {
  int64_t words;
  std::memcpy(&words, c, 8);
  return _mm_cvtsi64_si128(words);
}
// Lanes [x0 x1 x2 x3] -> [x0 + x1, x0 + x1, x2 + x3, x2 + x3].
inline __m128i AddPairs(__m128i v) { return _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1)); }
#endif

// Eight taps s[-3] ... s[4] against a 15-bit coefficient row. The sum stays within 32 bits
// because every row's coefficient magnitudes add up to well below 65536.
template <typename T, int Channels>
inline int32_t SincSum(const T *s, const int16_t *c) {
#if QUARVEL_MIX_SSE2
  if constexpr (Channels == 1) {
    const __m128i products = _mm_madd_epi16(LoadEight(s), LoadTaps8(c));
    const __m128i sum = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0x4E));
    return _mm_cvtsi128_si32(AddPairs(sum));
  }
#endif
  int32_t sum = 0;
  for (int k = 0; k < 8; k++) sum += c[k] * SampleTo16(s[(k - 3) * Channels]);
  return sum;
}

// The same taps as two halves (s[-3] ... s[0] and s[1] ... s[4]), each halved before they
// are added, so that coefficient rows summing to 32768 cannot overflow.
template <typename T, int Channels>
inline int32_t SincHalves(const T *s, const int16_t *c) {
#if QUARVEL_MIX_SSE2
  if constexpr (Channels == 1) {
    // Lanes 0+1 are the lower half, 2+3 the upper half.
    const __m128i halves = _mm_srai_epi32(AddPairs(_mm_madd_epi16(LoadEight(s), LoadTaps8(c))), 1);
    return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_shuffle_epi32(halves, 0x02));
  }
#endif
  int32_t low = 0, high = 0;
  for (int k = 0; k < 4; k++) low += c[k] * SampleTo16(s[(k - 3) * Channels]);
  for (int k = 4; k < 8; k++) high += c[k] * SampleTo16(s[(k - 3) * Channels]);
  return (high >> 1) + (low >> 1);
}

}  // namespace detail

template <typename T, int Channels>
struct NearestInterpolation {
  static constexpr ResamplingMode mode = ResamplingMode::Nearest;
  explicit NearestInterpolation(const ResamplerTables &, int32_t) {}
  int32_t operator()(const T *s, uint32_t) const { return SampleTo16(s[0]); }
};

template <typename T, int Channels>
struct LinearInterpolation {
  static constexpr ResamplingMode mode = ResamplingMode::Linear;
  explicit LinearInterpolation(const ResamplerTables &, int32_t) {}
  int32_t operator()(const T *s, uint32_t frac) const {
    const int32_t f8 = int32_t(frac >> 8);
    if constexpr (sizeof(T) == 1) {
      return int32_t(s[0]) * 256 + f8 * (int32_t(s[Channels]) - int32_t(s[0]));
    } else {
      const int32_t s0 = s[0];
      return s0 + (((int32_t(s[Channels]) - s0) * f8) >> 8);
    }
  }
};

template <typename T, int Channels>
struct CubicSplineInterpolation {
  static constexpr ResamplingMode mode = ResamplingMode::CubicSpline;
  explicit CubicSplineInterpolation(const ResamplerTables &, int32_t) {}
#if QUARVEL_MIX_SSE2
  // Two frames of a mono sample at once: lanes [a a b b].
  __m128i Pair(const T *s0, uint32_t f0, const T *s1, uint32_t f1) const {
    using namespace detail;
    const __m128i a = _mm_madd_epi16(LoadFour(s0), LoadTaps4(CubicSplineTable[(f0 >> 8) & 0xFF].c));
    const __m128i b = _mm_madd_epi16(LoadFour(s1), LoadTaps4(CubicSplineTable[(f1 >> 8) & 0xFF].c));
    return _mm_srai_epi32(AddPairs(_mm_unpacklo_epi64(a, b)), CubicSplineShift);
  }
#endif
  int32_t operator()(const T *s, uint32_t frac) const {
    const int16_t *c = CubicSplineTable[(frac >> 8) & 0xFF].c;
    const int32_t sum = c[0] * SampleTo16(s[-Channels]) + c[1] * SampleTo16(s[0]) +
                        c[2] * SampleTo16(s[Channels]) + c[3] * SampleTo16(s[2 * Channels]);
    return sum >> CubicSplineShift;
  }
};


template <typename T, int Channels>
struct KaiserSincInterpolation {
  static constexpr ResamplingMode mode = ResamplingMode::KaiserSinc;
  const SincTaps *table;
  // The table depends on the voice's speed, which is fixed for a run of frames.
  KaiserSincInterpolation(const ResamplerTables &tables, int32_t increment)
      : table(tables.KaiserTableFor(increment)) {}
#if QUARVEL_MIX_SSE2
  __m128i Pair(const T *s0, uint32_t f0, const T *s1, uint32_t f1) const {
    using namespace detail;
    const __m128i a = _mm_madd_epi16(LoadEight(s0), LoadTaps8(table[(f0 >> 4) & 0xFFF].c));
    const __m128i b = _mm_madd_epi16(LoadEight(s1), LoadTaps8(table[(f1 >> 4) & 0xFFF].c));
    const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    return _mm_srai_epi32(AddPairs(sum), SincShift);
  }
#endif
  int32_t operator()(const T *s, uint32_t frac) const {
    return detail::SincSum<T, Channels>(s, table[(frac >> 4) & 0xFFF].c) >> SincShift;
  }
};

template <typename T, int Channels>
struct WindowedFirInterpolation {
  static constexpr ResamplingMode mode = ResamplingMode::WindowedFir;
  const SincTaps *table;
  WindowedFirInterpolation(const ResamplerTables &tables, int32_t) : table(tables.windowedFir) {}
#if QUARVEL_MIX_SSE2
  __m128i Pair(const T *s0, uint32_t f0, const T *s1, uint32_t f1) const {
    using namespace detail;
    const __m128i a = _mm_madd_epi16(LoadEight(s0), LoadTaps8(table[((f0 & 0xFFFF) + 4) >> 3].c));
    const __m128i b = _mm_madd_epi16(LoadEight(s1), LoadTaps8(table[((f1 & 0xFFFF) + 4) >> 3].c));
    const __m128i low = AddPairs(_mm_unpacklo_epi64(a, b)), high = AddPairs(_mm_unpackhi_epi64(a, b));
    return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(high, 1), _mm_srai_epi32(low, 1)), 14);
  }
#endif
  int32_t operator()(const T *s, uint32_t frac) const {
    // Rounded to the nearest of 8193 phases; phase 8192 peaks on the next frame.
    return detail::SincHalves<T, Channels>(s, table[((frac & 0xFFFF) + 4) >> 3].c) >> 14;
  }
};

}  // namespace Quarvel
