#include "soundlib/mixer/MixerKernels.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "soundlib/mixer/Interpolation.h"

// Processors with AVX2 get kernels that handle four frames per round (chosen at start-up).
#if QUARVEL_MIX_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUARVEL_MIX_AVX2 1
#define QUARVEL_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace Quarvel {

namespace {

#if QUARVEL_MIX_SSE2
// Lane-wise low 32 bits of a x b (SSE2 has only the widening 32-bit multiply).
inline __m128i MultiplyLow32(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}
#endif

// Adds a product to a mix value with wrap-around: the mix format has 24 dB of headroom and
// sums are not saturated, but an overflow must not be undefined behaviour.
inline int32_t MixAdd(int32_t acc, int32_t value, int32_t volume) {
  return int32_t(uint32_t(acc) + uint32_t(value) * uint32_t(volume));
}

// What a kernel leaves in the voice after its run: position, ramp state and filter history.
template <int Channels, bool Ramp, bool Filter>
inline void StoreVoiceState(VoiceState &voice, int64_t p, int32_t rampLeft, int32_t rampRight, const int32_t *y1,
                            const int32_t *y2) {
  voice.position = uint32_t(int64_t(int32_t(voice.position)) + (p >> 16));
  voice.positionFraction = uint32_t(p) & 0xFFFF;
  if constexpr (Ramp) {
    voice.rampLeftVolume = rampLeft;
    voice.rampRightVolume = rampRight;
    voice.leftVolume = rampLeft >> 12;
    voice.rightVolume = rampRight >> 12;
  }
  if constexpr (Filter) {
    voice.filterY1[0] = y1[0];
    voice.filterY2[0] = y2[0];
    if constexpr (Channels == 2) {
      voice.filterY1[1] = y1[1];
      voice.filterY2[1] = y2[1];
    }
  }
}

template <typename T, int Channels, bool Ramp, bool Filter, template <typename, int> class Interp>
void Kernel(VoiceState &voice, const ResamplerTables &tables, int32_t *out, uint32_t frames) {
  const Interp<T, Channels> interpolate(tables, voice.increment);
  const T *const base = static_cast<const T *>(voice.sampleData) + ptrdiff_t(int32_t(voice.position)) * Channels;
  const int32_t increment = voice.increment;
  // Runs are short enough for 32 bits; 64 bits keep even absurd increments well defined.
  int64_t p = int64_t(voice.positionFraction & 0xFFFF);

  int32_t leftVolume = voice.leftVolume, rightVolume = voice.rightVolume;
  int32_t rampLeft = voice.rampLeftVolume, rampRight = voice.rampRightVolume;
  const int32_t leftRamp = voice.leftRamp, rightRamp = voice.rightRamp;

  const int32_t a0 = voice.filterA0, b0 = voice.filterB0, b1 = voice.filterB1, hp = voice.filterHighPassMask;
  int32_t y1[2] = {voice.filterY1[0], voice.filterY1[1]};
  int32_t y2[2] = {voice.filterY2[0], voice.filterY2[1]};

  uint32_t i = 0;
#if QUARVEL_MIX_SSE2
  if constexpr (Channels == 1 && !Filter) {
    // Two frames per round: both channels' products are formed and added as one vector.
    __m128i volume = _mm_set_epi32(rightVolume, leftVolume, rightVolume, leftVolume);
    [[maybe_unused]] __m128i ramp = _mm_set_epi32(int32_t(uint32_t(rampRight) + 2u * uint32_t(rightRamp)),
                                 int32_t(uint32_t(rampLeft) + 2u * uint32_t(leftRamp)),
                                 int32_t(uint32_t(rampRight) + uint32_t(rightRamp)),
                                 int32_t(uint32_t(rampLeft) + uint32_t(leftRamp)));
    const int32_t twoLeft = int32_t(2u * uint32_t(leftRamp)), twoRight = int32_t(2u * uint32_t(rightRamp));
    [[maybe_unused]] const __m128i rampStep = _mm_set_epi32(twoRight, twoLeft, twoRight, twoLeft);
    for (; i + 2 <= frames; i += 2) {
      const T *s0 = base + ptrdiff_t(p >> 16);
      const uint32_t f0 = uint32_t(p) & 0xFFFF;
      p += increment;
      const T *s1 = base + ptrdiff_t(p >> 16);
      const uint32_t f1 = uint32_t(p) & 0xFFFF;
      p += increment;
      __m128i values;
      if constexpr (requires { interpolate.Pair(s0, f0, s1, f1); }) {
        values = interpolate.Pair(s0, f0, s1, f1);
      } else {
        const int32_t a = interpolate(s0, f0), b = interpolate(s1, f1);
        values = _mm_set_epi32(b, b, a, a);
      }
      if constexpr (Ramp) {
        volume = _mm_srai_epi32(ramp, 12);
        ramp = _mm_add_epi32(ramp, rampStep);
      }
      __m128i *dest = reinterpret_cast<__m128i *>(out);
      _mm_storeu_si128(dest, _mm_add_epi32(_mm_loadu_si128(dest), MultiplyLow32(values, volume)));
      out += 4;
    }
    if constexpr (Ramp) {
      if (i > 0) {
        rampLeft = int32_t(uint32_t(rampLeft) + i * uint32_t(leftRamp));
        rampRight = int32_t(uint32_t(rampRight) + i * uint32_t(rightRamp));
        leftVolume = rampLeft >> 12;
        rightVolume = rampRight >> 12;
      }
    }
  }
#endif
  for (; i < frames; i++) {
    const T *s = base + ptrdiff_t(p >> 16) * Channels;
    const uint32_t frac = uint32_t(p) & 0xFFFF;
    int32_t left = interpolate(s, frac);
    int32_t right;
    if constexpr (Channels == 2)
      right = interpolate(s + 1, frac);
    if constexpr (Filter) {
      left = ApplyVoiceFilter(left, y1[0], y2[0], a0, b0, b1, hp);
      if constexpr (Channels == 2) right = ApplyVoiceFilter(right, y1[1], y2[1], a0, b0, b1, hp);
    }
    if constexpr (Channels == 1) right = left;
    if constexpr (Ramp) {
      rampLeft = int32_t(uint32_t(rampLeft) + uint32_t(leftRamp));
      rampRight = int32_t(uint32_t(rampRight) + uint32_t(rightRamp));
      leftVolume = rampLeft >> 12;
      rightVolume = rampRight >> 12;
    }
    out[0] = MixAdd(out[0], left, leftVolume);
    out[1] = MixAdd(out[1], right, rightVolume);
    out += 2;
    p += increment;
  }

  StoreVoiceState<Channels, Ramp, Filter>(voice, p, rampLeft, rampRight, y1, y2);
}


#if QUARVEL_MIX_AVX2
inline const int16_t *RowAt(const SincTaps *table, uint32_t byteOffset) {
  static_assert(sizeof(SincTaps) == 16);
  return reinterpret_cast<const SincTaps *>(reinterpret_cast<const char *>(table) + byteOffset)->c;
}

// Eight-tap coefficient rows: which row a fraction reads and how a row's products are summed.
struct KaiserRows {
  static constexpr bool halves = false;
  const SincTaps *table;
  KaiserRows(const ResamplerTables &tables, int32_t increment) : table(tables.KaiserTableFor(increment)) {}
  // Row (frac >> 4) of 16-byte rows, addressed in bytes so that it takes a single mask.
  const int16_t *Row(uint32_t frac) const { return RowAt(table, frac & 0xFFF0); }
};
struct WindowedFirRows {
  static constexpr bool halves = true;
  const SincTaps *table;
  WindowedFirRows(const ResamplerTables &tables, int32_t) : table(tables.windowedFir) {}
  // Row ((frac + 4) >> 3): its byte offset is twice (frac + 4) with the low three bits cleared.
  const int16_t *Row(uint32_t frac) const { return RowAt(table, 2 * (((frac & 0xFFFF) + 4) & ~7u)); }
};
// Stands in for the rows of interpolators with other reach.
struct NoRows {
  NoRows(const ResamplerTables &, int32_t) {}
};
template <template <typename, int> class Interp>
struct EightTapRows {
  using type = NoRows;
};
template <>
struct EightTapRows<KaiserSincInterpolation> {
  using type = KaiserRows;
};
template <>
struct EightTapRows<WindowedFirInterpolation> {
  using type = WindowedFirRows;
};

QUARVEL_TARGET_AVX2 inline __m256i Join(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Lanes [x0 x1 x2 x3 | ...] -> [x0 + x1, x0 + x1, x2 + x3, x2 + x3 | ...].
QUARVEL_TARGET_AVX2 inline __m256i AddPairs256(__m256i v) { return _mm256_add_epi32(v, _mm256_shuffle_epi32(v, 0xB1)); }

// Frames s[-3] ... s[4] at four positions as 16-bit-scale lanes: [s0 | s2] and [s1 | s3].
template <typename T>
QUARVEL_TARGET_AVX2 inline void LoadEightOfFour(const T *s0, const T *s1, const T *s2, const T *s3, __m256i &even,
                                                __m256i &odd) {
  if constexpr (sizeof(T) == 1) {
    int64_t b0, b1, b2, b3;
    std::memcpy(&b0, s0 - 3, 8);
    std::memcpy(&b1, s1 - 3, 8);
    std::memcpy(&b2, s2 - 3, 8);
    std::memcpy(&b3, s3 - 3, 8);
    const __m256i bytes = Join(_mm_set_epi64x(b1, b0), _mm_set_epi64x(b3, b2));
    // Each byte in the high half of a 16-bit lane: times 256.
    even = _mm256_unpacklo_epi8(_mm256_setzero_si256(), bytes);
    odd = _mm256_unpackhi_epi8(_mm256_setzero_si256(), bytes);
  } else {
    const auto load = [](const T *s) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s - 3)); };
    even = Join(load(s0), load(s2));
    odd = Join(load(s1), load(s3));
  }
}

// Four frames of an eight-tap interpolation as lanes [a a b b | c c d d], exactly as the
// two-frame and one-frame forms compute them (sums wrap the same way in any order).
template <typename T, class Rows>
QUARVEL_TARGET_AVX2 inline __m256i EightTapFour(const Rows &rows, const T *s0, uint32_t f0, const T *s1, uint32_t f1,
                                                const T *s2, uint32_t f2, const T *s3, uint32_t f3) {
  __m256i even, odd;
  LoadEightOfFour(s0, s1, s2, s3, even, odd);
  const auto row = [](const int16_t *c) { return _mm_load_si128(reinterpret_cast<const __m128i *>(c)); };
  const __m256i a = _mm256_madd_epi16(even, Join(row(rows.Row(f0)), row(rows.Row(f2))));
  const __m256i b = _mm256_madd_epi16(odd, Join(row(rows.Row(f1)), row(rows.Row(f3))));
  const __m256i low = _mm256_unpacklo_epi64(a, b), high = _mm256_unpackhi_epi64(a, b);
  if constexpr (Rows::halves) {
    // Taps 0-3 and 4-7 summed separately and halved before they are added.
    return _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_srai_epi32(AddPairs256(high), 1), _mm256_srai_epi32(AddPairs256(low), 1)), 14);
  } else {
    const __m256i sum = _mm256_add_epi32(low, high);
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_shuffle_epi32(sum, 0xB1)), SincShift);
  }
}

// Linear interpolation of four frames: [s0, s1] of each frame (and channel) are gathered into
// two vectors in the output layout, then s0 + ((s1 - s0) x f8 >> 8), or for 8-bit values
// s0 x 256 + f8 x (s1 - s0), exactly as the one-frame form; `weight` holds each frame's f8
// (the fraction's high byte) in the same layout.
template <typename T, int Channels>
QUARVEL_TARGET_AVX2 inline __m256i LinearFour(const T *const *s, __m256i weight) {
  __m256i s0, s1;
  if constexpr (Channels == 1) {
    // Per frame its two values side by side: [a0 a1 b0 b1 | c0 c1 d0 d1].
    __m256i pairs;
    if constexpr (sizeof(T) == 2) {
      int32_t w[4];
      for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k], 4);
      pairs = _mm256_cvtepi16_epi32(_mm_set_epi32(w[3], w[2], w[1], w[0]));
    } else {
      int16_t w[4];
      for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k], 2);
      pairs = _mm256_cvtepi8_epi32(_mm_set_epi16(0, 0, 0, 0, w[3], w[2], w[1], w[0]));
    }
    s0 = _mm256_shuffle_epi32(pairs, 0xA0);
    s1 = _mm256_shuffle_epi32(pairs, 0xF5);
  } else if constexpr (sizeof(T) == 2) {
    // Per frame 32-bit words [LR0 LR1]; two frames to a vector, reordered to [LR0 LR0' | LR1 LR1'].
    int64_t w[4];
    for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k], 8);
    const __m128i ab = _mm_shuffle_epi32(_mm_set_epi64x(w[1], w[0]), 0xD8);
    const __m128i cd = _mm_shuffle_epi32(_mm_set_epi64x(w[3], w[2]), 0xD8);
    s0 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(ab, cd));
    s1 = _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(ab, cd));
  } else {
    int32_t w[4];
    for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k], 4);
    // Bytes L0 R0 L1 R1 per frame: the first pairs to the low half, the second to the high.
    const __m128i split = _mm_shuffle_epi8(_mm_set_epi32(w[3], w[2], w[1], w[0]),
                                           _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
    s0 = _mm256_cvtepi8_epi32(split);
    s1 = _mm256_cvtepi8_epi32(_mm_srli_si128(split, 8));
  }
  const __m256i difference = _mm256_sub_epi32(s1, s0);
  if constexpr (sizeof(T) == 1)
    return _mm256_add_epi32(_mm256_slli_epi32(s0, 8), _mm256_mullo_epi32(weight, difference));
  else
    return _mm256_add_epi32(s0, _mm256_srai_epi32(_mm256_mullo_epi32(difference, weight), 8));
}

// Cubic spline of four frames of a mono sample: the four taps of each frame against its
// coefficient row in one multiply-add, summed in pairs into [a a b b | c c d d].
template <typename T>
QUARVEL_TARGET_AVX2 inline __m256i CubicMonoFour(const T *const *s, const uint32_t *f) {
  __m256i taps;
  if constexpr (sizeof(T) == 2) {
    int64_t w[4];
    for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k] - 1, 8);
    taps = _mm256_set_epi64x(w[3], w[2], w[1], w[0]);
  } else {
    int32_t w[4];
    for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k] - 1, 4);
    taps = _mm256_slli_epi16(_mm256_cvtepi8_epi16(_mm_set_epi32(w[3], w[2], w[1], w[0])), 8);
  }
  int64_t c[4];
  for (int k = 0; k < 4; k++) std::memcpy(&c[k], CubicSplineTable[(f[k] >> 8) & 0xFF].c, 8);
  const __m256i products = _mm256_madd_epi16(taps, _mm256_set_epi64x(c[3], c[2], c[1], c[0]));
  return _mm256_srai_epi32(AddPairs256(products), CubicSplineShift);
}

// Stereo frames without interpolation: each frame's pair of values as it is stored.
template <typename T>
QUARVEL_TARGET_AVX2 inline __m256i NearestStereoFour(const T *const *s) {
  if constexpr (sizeof(T) == 2) {
    int32_t w[4];
    for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k], 4);
    return _mm256_cvtepi16_epi32(_mm_set_epi32(w[3], w[2], w[1], w[0]));
  } else {
    int16_t w[4];
    for (int k = 0; k < 4; k++) std::memcpy(&w[k], s[k], 2);
    return _mm256_slli_epi32(_mm256_cvtepi8_epi32(_mm_set_epi16(0, 0, 0, 0, w[3], w[2], w[1], w[0])), 8);
  }
}

// Left values to the low half and right values to the high half of each 128-bit lane of
// interleaved 16-bit stereo values.
QUARVEL_TARGET_AVX2 inline __m128i SplitChannels16(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
}
// The same for interleaved 8-bit stereo values, byte-wise.
QUARVEL_TARGET_AVX2 inline __m128i SplitChannels8(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15));
}

// Cubic spline of one stereo frame: [L01 L23 R01 R23], the pair sums of both channels' taps.
template <typename T>
QUARVEL_TARGET_AVX2 inline __m128i CubicStereoProducts(const T *s, uint32_t f) {
  __m128i taps;
  if constexpr (sizeof(T) == 2) {
    taps = SplitChannels16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s - 2)));
  } else {
    int64_t bytes;
    std::memcpy(&bytes, s - 2, 8);
    taps = _mm_slli_epi16(_mm_cvtepi8_epi16(SplitChannels8(_mm_cvtsi64_si128(bytes))), 8);
  }
  int64_t row;
  std::memcpy(&row, CubicSplineTable[(f >> 8) & 0xFF].c, 8);
  const __m128i c = _mm_set1_epi64x(row);
  return _mm_madd_epi16(taps, c);
}
template <typename T>
QUARVEL_TARGET_AVX2 inline __m256i CubicStereoFour(const T *const *s, const uint32_t *f) {
  const __m128i ab = _mm_hadd_epi32(CubicStereoProducts(s[0], f[0]), CubicStereoProducts(s[1], f[1]));
  const __m128i cd = _mm_hadd_epi32(CubicStereoProducts(s[2], f[2]), CubicStereoProducts(s[3], f[3]));
  return _mm256_srai_epi32(Join(ab, cd), CubicSplineShift);
}

// Eight taps of one stereo frame against its row: lanes [L-3-2 L-10 R-3-2 R-10 | L12 L34 R12 R34].
template <typename T, class Rows>
QUARVEL_TARGET_AVX2 inline __m256i EightTapStereoProducts(const Rows &rows, const T *s, uint32_t f) {
  __m256i taps;
  if constexpr (sizeof(T) == 2) {
    // SplitChannels16 in each half.
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s - 6));
    taps = _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0, 1, 4, 5, 8,
                                                   9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15));
  } else {
    const __m128i v = SplitChannels8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s - 6)));
    taps = _mm256_slli_epi16(_mm256_cvtepi8_epi16(v), 8);
  }
  // Row [c0 ... c7] as [c0 c1 c2 c3 c0 c1 c2 c3 | c4 c5 c6 c7 c4 c5 c6 c7].
  const __m256i row = _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(rows.Row(f))));
  const __m256i c = _mm256_permutevar8x32_epi32(row, _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 2, 3));
  return _mm256_madd_epi16(taps, c);
}
template <typename T, class Rows>
QUARVEL_TARGET_AVX2 inline __m256i EightTapStereoFour(const Rows &rows, const T *const *s, const uint32_t *f) {
  __m128i low[4], high[4];
  for (int k = 0; k < 4; k++) {
    const __m256i products = EightTapStereoProducts<T>(rows, s[k], f[k]);
    low[k] = _mm256_castsi256_si128(products);
    high[k] = _mm256_extracti128_si256(products, 1);
  }
  if constexpr (Rows::halves) {
    // Taps 0-3 and 4-7 summed separately and halved before they are added.
    const __m256i lows = Join(_mm_hadd_epi32(low[0], low[1]), _mm_hadd_epi32(low[2], low[3]));
    const __m256i highs = Join(_mm_hadd_epi32(high[0], high[1]), _mm_hadd_epi32(high[2], high[3]));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(highs, 1), _mm256_srai_epi32(lows, 1)), 14);
  } else {
    __m128i sums[4];
    for (int k = 0; k < 4; k++) sums[k] = _mm_add_epi32(low[k], high[k]);
    const __m256i all = Join(_mm_hadd_epi32(sums[0], sums[1]), _mm_hadd_epi32(sums[2], sums[3]));
    return _mm256_srai_epi32(all, SincShift);
  }
}

// Four frames' values in the layout of the mix buffer: [a.l a.r b.l b.r | c.l c.r d.l d.r],
// where a mono frame gives its value to both sides.
template <typename T, int Channels, template <typename, int> class Interp, class Rows>
QUARVEL_TARGET_AVX2 inline __m256i FourValues(const Interp<T, Channels> &interpolate, const Rows &rows,
                                              const T *const *s, const uint32_t *f, __m256i linearWeight) {
  constexpr ResamplingMode mode = Interp<T, Channels>::mode;
  if constexpr (mode == ResamplingMode::Linear) {
    return LinearFour<T, Channels>(s, linearWeight);
  } else if constexpr (Channels == 1 && (mode == ResamplingMode::KaiserSinc || mode == ResamplingMode::WindowedFir)) {
    return EightTapFour<T>(rows, s[0], f[0], s[1], f[1], s[2], f[2], s[3], f[3]);
  } else if constexpr (mode == ResamplingMode::KaiserSinc || mode == ResamplingMode::WindowedFir) {
    return EightTapStereoFour<T>(rows, s, f);
  } else if constexpr (mode == ResamplingMode::CubicSpline) {
    if constexpr (Channels == 1)
      return CubicMonoFour<T>(s, f);
    else
      return CubicStereoFour<T>(s, f);
  } else if constexpr (Channels == 2 && mode == ResamplingMode::Nearest) {
    return NearestStereoFour<T>(s);
  } else if constexpr (Channels == 1 && requires { interpolate.Pair(s[0], f[0], s[1], f[1]); }) {
    return Join(interpolate.Pair(s[0], f[0], s[1], f[1]), interpolate.Pair(s[2], f[2], s[3], f[3]));
  } else {
    int32_t v[8];
    for (int k = 0; k < 4; k++) {
      v[2 * k] = interpolate(s[k], f[k]);
      v[2 * k + 1] = Channels == 2 ? interpolate(s[k] + 1, f[k]) : v[2 * k];
    }
    return _mm256_setr_epi32(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
  }
}

// Out of line so that the compiler keeps a branch to it rather than folding the clamp into
// the chain; it is taken only by states outside the usual range.
[[gnu::noinline, gnu::cold]] int32_t ClampFilterState(int32_t v) { return v < -65536 ? -65536 : v > 65534 ? 65534 : v; }

// ApplyVoiceFilter with its sum ordered so that only the newest state's product waits for
// the previous frame: same 64-bit sum, same result.
inline int32_t FilterStep(int32_t x, int32_t &y1State, int32_t &y2State, int32_t a0, int32_t b0, int32_t b1,
                          int32_t highPassMask) {
  const auto clampState = [](int32_t v) { return v < -65536 ? -65536 : v > 65534 ? 65534 : v; };
  const int64_t early = int64_t(a0) * x + 4096 + int64_t(b1) * clampState(y2State);
  // States are nearly always inside the clamp's range: a branch there keeps the clamp off the chain.
  int32_t y1 = y1State;
  if (__builtin_expect(uint32_t(y1) + 65536u > 131070u, 0)) y1 = ClampFilterState(y1);
  const int32_t out = int32_t((early + int64_t(b0) * y1) >> 13);
  y2State = y1State;
  y1State = int32_t(uint32_t(out) - (uint32_t(x) & uint32_t(highPassMask)));
  return out;
}

// The kernels with four frames per round: the values of four frames are formed as one
// vector, and one 32-bit multiply makes the products of four frames and both sides. Same
// results as Kernel.
template <typename T, int Channels, bool Ramp, bool Filter, template <typename, int> class Interp>
QUARVEL_TARGET_AVX2 void KernelAvx2(VoiceState &voice, const ResamplerTables &tables, int32_t *out, uint32_t frames) {
  using Rows = typename EightTapRows<Interp>::type;
  const Interp<T, Channels> interpolate(tables, voice.increment);
  const T *const base = static_cast<const T *>(voice.sampleData) + ptrdiff_t(int32_t(voice.position)) * Channels;
  const int32_t increment = voice.increment;
  int64_t p = int64_t(voice.positionFraction & 0xFFFF);

  int32_t leftVolume = voice.leftVolume, rightVolume = voice.rightVolume;
  int32_t rampLeft = voice.rampLeftVolume, rampRight = voice.rampRightVolume;
  const int32_t leftRamp = voice.leftRamp, rightRamp = voice.rightRamp;

  [[maybe_unused]] const int32_t a0 = voice.filterA0, b0 = voice.filterB0, b1 = voice.filterB1,
                                 hp = voice.filterHighPassMask;
  int32_t y1[2] = {voice.filterY1[0], voice.filterY1[1]};
  int32_t y2[2] = {voice.filterY2[0], voice.filterY2[1]};

  uint32_t i = 0;
  __m256i volume = _mm256_set_epi32(rightVolume, leftVolume, rightVolume, leftVolume, rightVolume, leftVolume,
                                    rightVolume, leftVolume);
  // Ramp accumulators of the four frames of a round (wrapping as the scalar ones do).
  const auto after = [](int32_t start, int32_t step, uint32_t k) { return int32_t(uint32_t(start) + k * uint32_t(step)); };
  __m256i ramp = _mm256_set_epi32(after(rampRight, rightRamp, 4), after(rampLeft, leftRamp, 4),
                                  after(rampRight, rightRamp, 3), after(rampLeft, leftRamp, 3),
                                  after(rampRight, rightRamp, 2), after(rampLeft, leftRamp, 2),
                                  after(rampRight, rightRamp, 1), after(rampLeft, leftRamp, 1));
  const __m256i rampStep = _mm256_set_epi32(after(0, rightRamp, 4), after(0, leftRamp, 4), after(0, rightRamp, 4),
                                            after(0, leftRamp, 4), after(0, rightRamp, 4), after(0, leftRamp, 4),
                                            after(0, rightRamp, 4), after(0, leftRamp, 4));
  [[maybe_unused]] const Rows rows(tables, increment);
  // For linear interpolation the fractions of a round's four frames as a vector, each twice,
  // stepped along with p: only their low 16 bits count, and those wrap alike in 32 bits.
  constexpr bool linear = Interp<T, Channels>::mode == ResamplingMode::Linear;
  const auto low = [&](uint32_t k) { return int32_t(uint32_t(p) + k * uint32_t(increment)); };
  [[maybe_unused]] __m256i fractions = _mm256_setr_epi32(low(0), low(0), low(1), low(1), low(2), low(2), low(3), low(3));
  [[maybe_unused]] const __m256i fractionStep = _mm256_set1_epi32(int32_t(4u * uint32_t(increment)));
  for (; i + 4 <= frames; i += 4) {
    const T *s[4];
    uint32_t f[4];
    for (int k = 0; k < 4; k++) {
      s[k] = base + ptrdiff_t(p >> 16) * Channels;
      f[k] = uint32_t(p) & 0xFFFF;
      p += increment;
    }
    __m256i weight = _mm256_setzero_si256();
    if constexpr (linear) {
      weight = _mm256_srli_epi32(_mm256_and_si256(fractions, _mm256_set1_epi32(0xFF00)), 8);
      fractions = _mm256_add_epi32(fractions, fractionStep);
    }
    __m256i values = FourValues<T, Channels>(interpolate, rows, s, f, weight);
    if constexpr (Filter) {
      // The filter is a chain from frame to frame and runs on the values one by one (both
      // channels side by side); the input's share is formed beforehand, off the chain.
      alignas(32) int32_t v[8];
      _mm256_store_si256(reinterpret_cast<__m256i *>(v), values);
      for (int k = 0; k < 4; k++) {
        v[2 * k] = FilterStep(v[2 * k], y1[0], y2[0], a0, b0, b1, hp);
        if constexpr (Channels == 2)
          v[2 * k + 1] = FilterStep(v[2 * k + 1], y1[1], y2[1], a0, b0, b1, hp);
        else
          v[2 * k + 1] = v[2 * k];
      }
      values = _mm256_load_si256(reinterpret_cast<const __m256i *>(v));
    }
    if constexpr (Ramp) {
      volume = _mm256_srai_epi32(ramp, 12);
      ramp = _mm256_add_epi32(ramp, rampStep);
    }
    __m256i *dest = reinterpret_cast<__m256i *>(out);
    _mm256_storeu_si256(dest, _mm256_add_epi32(_mm256_loadu_si256(dest), _mm256_mullo_epi32(values, volume)));
    out += 8;
  }
  if constexpr (Ramp) {
    if (i > 0) {
      rampLeft = after(rampLeft, leftRamp, i);
      rampRight = after(rampRight, rightRamp, i);
      leftVolume = rampLeft >> 12;
      rightVolume = rampRight >> 12;
    }
  }
  for (; i < frames; i++) {
    const T *s = base + ptrdiff_t(p >> 16) * Channels;
    const uint32_t frac = uint32_t(p) & 0xFFFF;
    int32_t left = interpolate(s, frac);
    int32_t right = Channels == 2 ? interpolate(s + (Channels - 1), frac) : left;
    if constexpr (Filter) {
      left = ApplyVoiceFilter(left, y1[0], y2[0], a0, b0, b1, hp);
      right = Channels == 2 ? ApplyVoiceFilter(right, y1[1], y2[1], a0, b0, b1, hp) : left;
    }
    if constexpr (Ramp) {
      rampLeft = int32_t(uint32_t(rampLeft) + uint32_t(leftRamp));
      rampRight = int32_t(uint32_t(rampRight) + uint32_t(rightRamp));
      leftVolume = rampLeft >> 12;
      rightVolume = rampRight >> 12;
    }
    out[0] = MixAdd(out[0], left, leftVolume);
    out[1] = MixAdd(out[1], right, rightVolume);
    out += 2;
    p += increment;
  }

  StoreVoiceState<Channels, Ramp, Filter>(voice, p, rampLeft, rampRight, y1, y2);
}
#endif

// The kernel of a table index; `wide` picks the four-frame kernels where there are any.
template <uint32_t Index, bool Wide>
constexpr MixKernel KernelFor() {
  constexpr bool is16 = Index & MixKernelBits::Is16Bit;
  constexpr int channels = (Index & MixKernelBits::Stereo) ? 2 : 1;
  constexpr bool ramp = Index & MixKernelBits::Ramp;
  constexpr bool filter = Index & MixKernelBits::Filter;
  constexpr uint32_t mode = Index >> MixKernelBits::ModeShift;
  using T = std::conditional_t<is16, int16_t, int8_t>;
#if QUARVEL_MIX_AVX2
  if constexpr (Wide) {
    if constexpr (mode == uint32_t(ResamplingMode::Nearest))
      return &KernelAvx2<T, channels, ramp, filter, NearestInterpolation>;
    else if constexpr (mode == uint32_t(ResamplingMode::Linear))
      return &KernelAvx2<T, channels, ramp, filter, LinearInterpolation>;
    else if constexpr (mode == uint32_t(ResamplingMode::CubicSpline))
      return &KernelAvx2<T, channels, ramp, filter, CubicSplineInterpolation>;
    else if constexpr (mode == uint32_t(ResamplingMode::KaiserSinc))
      return &KernelAvx2<T, channels, ramp, filter, KaiserSincInterpolation>;
    else
      return &KernelAvx2<T, channels, ramp, filter, WindowedFirInterpolation>;
  }
#endif
  if constexpr (mode == uint32_t(ResamplingMode::Nearest))
    return &Kernel<T, channels, ramp, filter, NearestInterpolation>;
  else if constexpr (mode == uint32_t(ResamplingMode::Linear))
    return &Kernel<T, channels, ramp, filter, LinearInterpolation>;
  else if constexpr (mode == uint32_t(ResamplingMode::CubicSpline))
    return &Kernel<T, channels, ramp, filter, CubicSplineInterpolation>;
  else if constexpr (mode == uint32_t(ResamplingMode::KaiserSinc))
    return &Kernel<T, channels, ramp, filter, KaiserSincInterpolation>;
  else
    return &Kernel<T, channels, ramp, filter, WindowedFirInterpolation>;
}

template <bool Wide, uint32_t... Indices>
constexpr std::array<MixKernel, sizeof...(Indices)> MakeTable(std::integer_sequence<uint32_t, Indices...>) {
  return {KernelFor<Indices, Wide>()...};
}

#if QUARVEL_MIX_AVX2
QUARVEL_TARGET_AVX2 void ClearAvx2(int32_t *values, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(values + i), _mm256_setzero_si256());
    // Keeps the compiler from turning the loop back into a call of memset, which is what
    // this replaces.
    __asm__("" : "+r"(i));
  }
  for (; i < count; i++) values[i] = 0;
}
// Asked during static initialisation, which may run before the runtime's own processor
// detection; hence the explicit initialisation.
bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const bool hasAvx2 = ProcessorHasAvx2();
#endif

std::array<MixKernel, NumMixKernels> SelectTable() {
#if QUARVEL_MIX_AVX2
  if (ProcessorHasAvx2()) return MakeTable<true>(std::make_integer_sequence<uint32_t, NumMixKernels>{});
#endif
  return BaselineMixKernelTable;
}

}  // namespace

constinit const std::array<MixKernel, NumMixKernels> BaselineMixKernelTable =
    MakeTable<false>(std::make_integer_sequence<uint32_t, NumMixKernels>{});

const std::array<MixKernel, NumMixKernels> MixKernelTable = SelectTable();

void ClearMixValues(int32_t *values, size_t count) {
#if QUARVEL_MIX_AVX2
  if (hasAvx2) return ClearAvx2(values, count);
#endif
  std::memset(values, 0, count * sizeof(int32_t));
}

}  // namespace Quarvel
