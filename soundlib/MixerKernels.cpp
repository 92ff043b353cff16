/*
 * Adds one voice to a buffer of interleaved stereo 32-bit values, resampling it and applying its
 * volume on the way. A single template, Kernel, is compiled for each mix of sample width, channel
 * count, volume ramp, filter and interpolator, and MixKernelTable lists the results by an index
 * made of those choices. A kernel copies the voice's position, volumes and filter history into
 * locals, runs over the frames and writes the changed state back, so the next call carries on
 * where this one stopped. Output is added to what the buffer holds, so it must have defined
 * contents before the first voice.
 */
#include "soundlib/MixerKernels.h"

#include <array>
#include <type_traits>
#include <utility>

#include "soundlib/Interpolation.h"

namespace Quarvel {

namespace {

#if QUARVEL_MIX_SSE2
// Lane-wise low 32 bits of a x b (SSE2 has only the widening 32-bit multiply).
inline __m128i MultiplyLow32(__m128i a, __m128i b) {
  // _mm_mul_epu32 multiplies only lanes 0 and 2, so lanes 1 and 3 are shifted down for a second
  // multiply. The shuffles gather the low halves and the unpack restores lane order. The low 32
  // bits are the same for signed and unsigned factors, so negative samples come out right.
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

// Nothing here checks for the sample's end or a loop: the caller must choose frames so that each
// position, and the neighbours the interpolator reads, lie in readable memory.
template <typename T, int Channels, bool Ramp, bool Filter, template <typename, int> class Interp>
void Kernel(VoiceState &voice, const ResamplerTables &tables, int32_t *out, uint32_t frames) {
  const Interp<T, Channels> interpolate(tables, voice.increment);
  // The position is taken as signed, so 0xFFFFFFFF means one frame before the start of the data.
  const T *const base = static_cast<const T *>(voice.sampleData) + ptrdiff_t(int32_t(voice.position)) * Channels;
  // Steps are 16.16 fixed point. From fraction 0x8000 with increment 0x18000, p runs 0x8000,
  // 0x20000, 0x38000, which reads frames 0, 2 and 3. A negative increment plays backwards, and the
  // shift rounds down, so the fraction stays positive.
  const int32_t increment = voice.increment;
  // Runs are short enough for 32 bits; 64 bits keep even absurd increments well defined.
  int64_t p = int64_t(voice.positionFraction & 0xFFFF);

  int32_t leftVolume = voice.leftVolume, rightVolume = voice.rightVolume;
  // Ramp values carry 12 more fraction bits than the volumes: with a step of 0x800 the volume
  // rises by one every two frames.
  int32_t rampLeft = voice.rampLeftVolume, rampRight = voice.rampRightVolume;
  const int32_t leftRamp = voice.leftRamp, rightRamp = voice.rightRamp;

  const int32_t a0 = voice.filterA0, b0 = voice.filterB0, b1 = voice.filterB1, hp = voice.filterHighPassMask;
  int32_t y1[2] = {voice.filterY1[0], voice.filterY1[1]};
  int32_t y2[2] = {voice.filterY2[0], voice.filterY2[1]};

  uint32_t i = 0;
#if QUARVEL_MIX_SSE2
  // Filtered voices cannot take this path, because each filtered frame depends on the one before
  // it.
  if constexpr (Channels == 1 && !Filter) {
    // Two frames per round: both channels' products are formed and added as one vector.
    __m128i volume = _mm_set_epi32(rightVolume, leftVolume, rightVolume, leftVolume);
    // Lanes from low to high are left and right of the first frame, then of the second, matching
    // the buffer. They start one and two steps ahead because the scalar loop also steps before it
    // uses a volume.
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
      // Interpolators that offer Pair compute both frames at once; for the rest, two single
      // results are each doubled into a left and a right lane.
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
    // The vector loop advanced only its own lanes, so the scalar ramps catch up here: six frames
    // at a step of 100 add 600. Otherwise an odd last frame and the stored state would fall back
    // to the start of the run.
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
  // Takes the odd frame the vector loop leaves over, and all frames of the other kernels.
  for (; i < frames; i++) {
    const T *s = base + ptrdiff_t(p >> 16) * Channels;
    const uint32_t frac = uint32_t(p) & 0xFFFF;
    int32_t left = interpolate(s, frac);
    int32_t right;
    if constexpr (Channels == 2)
      right = interpolate(s + 1, frac);
    // Filtering comes before the mono value is copied to the right side, so a mono voice is
    // filtered once and uses only the first history entry.
    if constexpr (Filter) {
      left = ApplyVoiceFilter(left, y1[0], y2[0], a0, b0, b1, hp);
      if constexpr (Channels == 2) right = ApplyVoiceFilter(right, y1[1], y2[1], a0, b0, b1, hp);
    }
    if constexpr (Channels == 1) right = left;
    // The step comes before the use, so the last frame is mixed at exactly the volume that is
    // stored below.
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

  // Whole frames move into the position and the rest stays as the fraction: three frames at
  // 0x18000 from fraction 0x8000 give p = 0x50000, so five frames on and fraction 0.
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

// Decodes a table index at compile time into the template arguments of Kernel. A mode that matches
// none of the named ones gets the windowed FIR kernel, so no entry is left null.
template <uint32_t Index>
constexpr MixKernel KernelFor() {
  constexpr bool is16 = Index & MixKernelBits::Is16Bit;
  constexpr int channels = (Index & MixKernelBits::Stereo) ? 2 : 1;
  constexpr bool ramp = Index & MixKernelBits::Ramp;
  constexpr bool filter = Index & MixKernelBits::Filter;
  constexpr uint32_t mode = Index >> MixKernelBits::ModeShift;
  using T = std::conditional_t<is16, int16_t, int8_t>;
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

// Expands the indices in order, so entry i is the kernel that KernelFor decodes from i.
template <uint32_t... Indices>
constexpr std::array<MixKernel, sizeof...(Indices)> MakeTable(std::integer_sequence<uint32_t, Indices...>) {
  return {KernelFor<Indices>()...};
}

}  // namespace

// Callers must build the index from the same MixKernelBits that KernelFor takes apart.
const std::array<MixKernel, NumMixKernels> MixKernelTable =
    MakeTable(std::make_integer_sequence<uint32_t, NumMixKernels>{});

}  // namespace Quarvel
