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

#include "soundlib/Resampler.h"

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
  int32_t operator()(const T *s, uint32_t frac) const {
    const int16_t *c = CubicSplineTable[(frac >> 8) & 0xFF].c;
    const int32_t sum = c[0] * SampleTo16(s[-Channels]) + c[1] * SampleTo16(s[0]) +
                        c[2] * SampleTo16(s[Channels]) + c[3] * SampleTo16(s[2 * Channels]);
    return sum >> CubicSplineShift;
  }
};

namespace detail {

// Eight taps s[-3] ... s[4] against a 15-bit coefficient row. The sum stays within 32 bits
// because every row's coefficient magnitudes add up to well below 65536.
template <typename T, int Channels>
inline int32_t SincSum(const T *s, const int16_t *c) {
#if QUARVEL_MIX_SSE2
  if constexpr (Channels == 1) {
    __m128i v;
    if constexpr (sizeof(T) == 1) {
      int64_t bytes;
      std::memcpy(&bytes, s - 3, 8);
      // Placing each byte in the high half of a 16-bit lane multiplies it by 256.
      v = _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi64_si128(bytes));
    } else {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s - 3));
    }
    const __m128i products = _mm_madd_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i *>(c)));
    __m128i sum = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return _mm_cvtsi128_si32(sum);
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
    __m128i v;
    if constexpr (sizeof(T) == 1) {
      int64_t bytes;
      std::memcpy(&bytes, s - 3, 8);
      v = _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_cvtsi64_si128(bytes));
    } else {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s - 3));
    }
    const __m128i products = _mm_madd_epi16(v, _mm_load_si128(reinterpret_cast<const __m128i *>(c)));
    // Lanes 0+1 are the lower half, 2+3 the upper half.
    const __m128i pairs = _mm_add_epi32(products, _mm_shuffle_epi32(products, 0xB1));
    const __m128i halves = _mm_srai_epi32(pairs, 1);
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
struct KaiserSincInterpolation {
  static constexpr ResamplingMode mode = ResamplingMode::KaiserSinc;
  const SincTaps *table;
  // The table depends on the voice's speed, which is fixed for a run of frames.
  KaiserSincInterpolation(const ResamplerTables &tables, int32_t increment)
      : table(tables.KaiserTableFor(increment)) {}
  int32_t operator()(const T *s, uint32_t frac) const {
    return detail::SincSum<T, Channels>(s, table[(frac >> 4) & 0xFFF].c) >> SincShift;
  }
};

template <typename T, int Channels>
struct WindowedFirInterpolation {
  static constexpr ResamplingMode mode = ResamplingMode::WindowedFir;
  const SincTaps *table;
  WindowedFirInterpolation(const ResamplerTables &tables, int32_t) : table(tables.windowedFir) {}
  int32_t operator()(const T *s, uint32_t frac) const {
    // Rounded to the nearest of 8193 phases; phase 8192 peaks on the next frame.
    return detail::SincHalves<T, Channels>(s, table[((frac & 0xFFFF) + 4) >> 3].c) >> 14;
  }
};

}  // namespace Quarvel
