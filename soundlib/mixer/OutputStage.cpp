/*
 * Takes the finished 32-bit mix to the caller's buffers: in-place passes reshape and scale it, and
 * the converters then write 16-bit or float samples. Integer products and sums are formed in 64
 * bits and saturated where they could leave the 32-bit range. The vector loops take whole groups
 * of samples and leave the remainder to scalar loops, which continue from the same index. The
 * volume ramp is the one state that changes from call to call, and it lives in the caller's
 * variables. Float gain works on samples already written, so it must follow the conversion, with
 * the same channels, frames and offset.
 */
#include "soundlib/mixer/OutputStage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__SSE2__) && !defined(QUARVEL_NO_SIMD)
#include <emmintrin.h>
#define QUARVEL_OUTPUT_SSE2 1
#endif
// Processors with AVX2 convert eight stereo frames at a time to float (chosen at start-up).
#if QUARVEL_OUTPUT_SSE2 && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// This depends on the SSE2 switch, so defining QUARVEL_NO_SIMD disables both and leaves the scalar
// loops.
#define QUARVEL_OUTPUT_AVX2 1
#endif

namespace Quarvel {

namespace {

#if QUARVEL_OUTPUT_SSE2
// Four mix values to rounded 16-bit steps (still 32 bits wide; packing clips them).
inline __m128i RoundTo16(__m128i v) {
  // The arithmetic shift rounds down and bit 11 then adds the half step, matching MixToInt16: 2047
  // gives 0, 2048 gives 0 + 1 = 1 and -2048 gives -1 + 1 = 0.
  return _mm_add_epi32(_mm_srai_epi32(v, 12), _mm_and_si128(_mm_srai_epi32(v, 11), _mm_set1_epi32(1)));
}
#endif

constexpr int32_t Saturate32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : int32_t(v);
}

// 2^-27: one mix full scale becomes 1.0.
constexpr float FloatScale = 1.0f / float(MixFullScale);

// The offset counts frames, so it is multiplied by the channel count only for the interleaved
// buffer. The two layouts are scaled independently; if they shared memory, the gain would be
// applied twice.
template <typename T>
void ForEachWritten(uint32_t channels, uint32_t frames, T *interleaved, T *const *planar, uint32_t offset,
                    float gain) {
  if (interleaved) {
    T *out = interleaved + size_t(offset) * channels;
    const size_t count = size_t(frames) * channels;
    for (size_t i = 0; i < count; i++) out[i] *= gain;
  }
  if (planar) {
    for (uint32_t ch = 0; ch < channels; ch++) {
      if (!planar[ch]) continue;
      T *out = planar[ch] + offset;
      for (uint32_t i = 0; i < frames; i++) out[i] *= gain;
    }
  }
}

#if QUARVEL_OUTPUT_AVX2
// Asked during static initialisation, which may run before the runtime's own processor
// detection; hence the explicit initialisation.
bool ProcessorHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
// Until this initialiser has run the flag reads false, so a conversion during earlier static
// initialisation takes the SSE2 path.
const bool hasAvx2 = ProcessorHasAvx2();

// Planar float frames from the first frames / 8 * 8 stereo frames; returns how many it did.
__attribute__((target("avx2"))) uint32_t StereoToFloatAvx2(const int32_t *mix, uint32_t frames, float *left,
                                                           float *right) {
  const __m256 scale = _mm256_set1_ps(FloatScale);
  uint32_t i = 0;
  for (; i + 8 <= frames; i += 8) {
    const __m256 a = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(mix + 2 * i))), scale);
    const __m256 b = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(mix + 2 * i + 8))), scale);
    // Within each half: L0 L1 L4 L5 | L2 L3 L6 L7; the 64-bit pieces then go in order.
    const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    _mm256_storeu_ps(left + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), 0xD8)));
    _mm256_storeu_ps(right + i, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xD8)));
  }
  // A multiple of 8, or 0 for fewer than 8 frames; the caller's narrower loops resume at this
  // frame.
  return i;
}
#endif

}  // namespace

void MixToMono(int32_t *mix, uint32_t frames) {
  // Working forwards in place is possible because the write index i never passes the read index 2
  // * i. The sum of two full-range values needs the 64 bits.
  for (uint32_t i = 0; i < frames; i++) mix[i] = int32_t((int64_t(mix[2 * i]) + mix[2 * i + 1]) / 2);
}

void ApplyStereoSeparation(int32_t *mix, uint32_t frames, int32_t separation) {
  for (uint32_t i = 0; i < frames; i++) {
    const int64_t l = mix[2 * i], r = mix[2 * i + 1];
    // With l = 1000, r = 200 and separation 256, mid is 600 and side is 256 * 800 / 256 = 800,
    // giving 1400 and -200. Results can thus exceed both inputs, hence the saturation.
    const int64_t mid = (l + r) / 2;
    const int64_t side = int64_t(separation) * (l - r) / 256;
    mix[2 * i] = Saturate32(mid + side);
    mix[2 * i + 1] = Saturate32(mid - side);
  }
}

void InterleaveFourChannels(int32_t *front, const int32_t *rear, uint32_t frames) {
  // Backwards, so that no front frame is overwritten before it has been moved.
  for (uint32_t i = frames; i-- > 0;) {
    const int32_t fl = front[2 * i], fr = front[2 * i + 1];
    front[4 * i] = fl;
    front[4 * i + 1] = fr;
    front[4 * i + 2] = rear[2 * i];
    front[4 * i + 3] = rear[2 * i + 1];
  }
}

int64_t GainToFixed(float gain) {
  // Limited to +-2^31 (about +186 dB) so that a 32-bit value times the factor fits in 64 bits.
  constexpr double limit = 2147483648.0;
  double g = double(gain) * 65536.0;
  // Only NaN differs from itself. It would pass both limit comparisons, and converting it to an
  // integer is undefined, so it becomes a gain of 0.
  if (!(g == g)) return 0;
  if (g > limit) g = limit;
  if (g < -limit) g = -limit;
  return int64_t(std::round(g));
}

void ApplyFixedGain(int32_t *mix, uint32_t count, int64_t gain16) {
  // Division rounds toward zero where a right shift would round down: -1 at gain 32768 gives 0,
  // not -1.
  for (uint32_t i = 0; i < count; i++) mix[i] = Saturate32(int64_t(mix[i]) * gain16 / 65536);
}

void ConvertMixToInt16(const int32_t *mix, uint32_t channels, uint32_t frames, int16_t *interleaved,
                       int16_t *const *planar, uint32_t offset) {
  if (interleaved) {
    int16_t *out = interleaved + size_t(offset) * channels;
    const size_t count = size_t(frames) * channels;
    size_t i = 0;
#if QUARVEL_OUTPUT_SSE2
    for (; i + 8 <= count; i += 8) {
      const __m128i a = RoundTo16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + i)));
      const __m128i b = RoundTo16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + i + 4)));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < count; i++) out[i] = MixToInt16(mix[i]);
  }
  if (planar) {
    uint32_t i = 0;
#if QUARVEL_OUTPUT_SSE2
    // Needs both planes. If either is missing, i stays 0 and the scalar loop below converts the
    // remaining plane from its first frame.
    if (channels == 2 && planar[0] && planar[1]) {
      int16_t *left = planar[0] + offset, *right = planar[1] + offset;
      for (; i + 4 <= frames; i += 4) {
        const __m128i a = RoundTo16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + 2 * i)));
        const __m128i b = RoundTo16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + 2 * i + 4)));
        // L0 R0 L1 R1 L2 R2 L3 R3 -> L0 L1 L2 L3 R0 R1 R2 R3
        __m128i v = _mm_packs_epi32(a, b);
        // 0xD8 selects elements 0, 2, 1, 3. The first two shuffles gather L0 L1 R0 R1 and L2 L3 R2
        // R3; the third swaps the middle pairs so that each channel fills one 64-bit half.
        v = _mm_shufflelo_epi16(v, 0xD8);
        v = _mm_shufflehi_epi16(v, 0xD8);
        v = _mm_shuffle_epi32(v, 0xD8);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(left + i), v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(right + i), _mm_srli_si128(v, 8));
      }
    }
#endif
    for (uint32_t ch = 0; ch < channels; ch++) {
      if (!planar[ch]) continue;
      int16_t *out = planar[ch] + offset;
      for (uint32_t k = i; k < frames; k++) out[k] = MixToInt16(mix[size_t(k) * channels + ch]);
    }
  }
}

void ConvertMixToFloat(const int32_t *mix, uint32_t channels, uint32_t frames, float *interleaved,
                       float *const *planar, uint32_t offset) {
  if (interleaved) {
    float *out = interleaved + size_t(offset) * channels;
    const size_t count = size_t(frames) * channels;
    // The scale is a power of two, so the multiplication is exact and precision is lost only in
    // the conversion to float. Values beyond full scale stay above 1.0, so a later gain can still
    // bring them back.
    for (size_t i = 0; i < count; i++) out[i] = float(mix[i]) * FloatScale;
  }
  if (planar) {
    uint32_t i = 0;
#if QUARVEL_OUTPUT_SSE2
    if (channels == 2 && planar[0] && planar[1]) {
      float *left = planar[0] + offset, *right = planar[1] + offset;
#if QUARVEL_OUTPUT_AVX2
      if (hasAvx2) i = StereoToFloatAvx2(mix, frames, left, right);
#endif
      const __m128 scale = _mm_set1_ps(FloatScale);
      for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + 2 * i))), scale);
        const __m128 b = _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(mix + 2 * i + 4))), scale);
        _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
      }
    }
#endif
    for (uint32_t ch = 0; ch < channels; ch++) {
      if (!planar[ch]) continue;
      float *out = planar[ch] + offset;
      for (uint32_t k = i; k < frames; k++) out[k] = float(mix[size_t(k) * channels + ch]) * FloatScale;
    }
  }
}

void ApplyFloatGain(uint32_t channels, uint32_t frames, float *interleaved, float *const *planar, uint32_t offset,
                    float gain) {
  ForEachWritten(channels, frames, interleaved, planar, offset, gain);
}

// The ramp is passed by value, but its members are references, so assignments here update the
// caller's state and a ramp continues over successive buffers.
void ApplyGlobalVolumeStage(int32_t *mix, int32_t *rear, uint32_t valuesPerFrame, uint32_t frames,
                            int32_t globalVolume, GlobalVolumeRamp ramp, bool restart, int32_t rampUpFrames,
                            int32_t rampDownFrames, bool limitSteps) {
  if (restart) {
    ramp.target = globalVolume;
    ramp.framesLeft = 0;
    ramp.length = 0;
  } else if (globalVolume != ramp.target) {
    // The current volume is left alone, so a change in mid-ramp starts from the level reached so
    // far. A length of 0 falls into the steady branch and the volume jumps at once.
    ramp.length = globalVolume > ramp.target ? rampUpFrames : rampDownFrames;
    ramp.framesLeft = ramp.length;
    ramp.target = globalVolume;
  }

  if (ramp.framesLeft <= 0) {
    // Steady volume: a single pass, or nothing at all at full volume.
    ramp.current = globalVolume * 4096;
    if (globalVolume == 256) return;
    const size_t count = size_t(frames) * valuesPerFrame;
    // Volumes outside this range drop through to the frame loop, whose steady branch saturates.
    if (globalVolume >= 0 && globalVolume < 256) {
      // |v x g / 256| <= |v|: no saturation needed, and the shift-based form vectorises.
      const auto scale = [globalVolume](int32_t *values, size_t n) {
        for (size_t i = 0; i < n; i++) {
          const int64_t p = int64_t(values[i]) * globalVolume;
          // Adding 255 to negative products makes the shift round toward zero like a division: -5
          // at volume 128 is -640, then -385, then -2, where a bare shift would give -3.
          values[i] = int32_t((p + ((p >> 63) & 255)) >> 8);
        }
      };
      scale(mix, count);
      if (rear) scale(rear, count);
      return;
    }
  }

  int32_t step = 0;
  if (ramp.framesLeft > 0) {
    const int64_t distance = int64_t(ramp.target) * 4096 - ramp.current;
    // Recomputed on each call from the remaining distance and frames, so the fraction lost to
    // truncation in one buffer is taken up in the next.
    step = int32_t(distance / ramp.framesLeft);
    if (limitSteps && ramp.length > 0) {
      // Going from 256 to 128 with length 42, the distance is -524288 and the limit 10000 / 43 =
      // 232. The ramp grows by 42 frames at a time to 2268, where the step is -231. The loop
      // condition keeps framesLeft from overflowing.
      const int32_t limit = std::max(10000 / (ramp.length + 1), 50);
      while (std::abs(step) > limit && ramp.framesLeft <= INT32_MAX - ramp.length) {
        ramp.framesLeft += ramp.length;
        step = int32_t(distance / ramp.framesLeft);
      }
    }
  }

  for (uint32_t frame = 0; frame < frames; frame++) {
    int32_t *values = mix + size_t(frame) * valuesPerFrame;
    int32_t *rearValues = rear ? rear + size_t(frame) * valuesPerFrame : nullptr;
    if (ramp.framesLeft > 0) {
      // Stepping before use makes the first frame move already. Full volume is 256 * 4096 = 2^20,
      // which is the divisor below.
      ramp.current += step;
      const int64_t factor = ramp.current;
      for (uint32_t k = 0; k < valuesPerFrame; k++) {
        values[k] = Saturate32(int64_t(values[k]) * factor / (int64_t(1) << 20));
        if (rearValues) rearValues[k] = Saturate32(int64_t(rearValues[k]) * factor / (int64_t(1) << 20));
      }
      ramp.framesLeft--;
    } else {
      // Once the ramp runs out within a buffer, the remaining frames use the exact volume, and
      // current is set to match, dropping what truncation left over.
      for (uint32_t k = 0; k < valuesPerFrame; k++) {
        values[k] = Saturate32(int64_t(values[k]) * globalVolume / 256);
        if (rearValues) rearValues[k] = Saturate32(int64_t(rearValues[k]) * globalVolume / 256);
      }
      ramp.current = globalVolume * 4096;
    }
  }
}

}  // namespace Quarvel
