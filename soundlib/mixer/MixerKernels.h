// The mix kernels: one routine per combination of sample width, layout, ramping, filter
// and interpolation mode, so that the per-frame loops carry no decisions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "soundlib/model/ModChannel.h"
#include "soundlib/mixer/Resampler.h"

namespace Quarvel {

// Mixes `frames` frames of the voice into interleaved stereo `out` (added, not stored):
// reads from sampleData at position + fraction, advances by increment per frame and
// leaves position and fraction (and, when ramping, the volumes and accumulators) updated.
using MixKernel = void (*)(VoiceState &voice, const ResamplerTables &tables, int32_t *out, uint32_t frames);

namespace MixKernelBits {
inline constexpr uint32_t Is16Bit = 1;
inline constexpr uint32_t Stereo = 2;
inline constexpr uint32_t Ramp = 4;
inline constexpr uint32_t Filter = 8;
inline constexpr uint32_t ModeShift = 4;
}  // namespace MixKernelBits
inline constexpr uint32_t NumMixKernels = 16 * NumResamplingModes;

// The kernels for the running processor: those of BaselineMixKernelTable, or faster ones
// with the same results where the processor has the instructions for them.
extern const std::array<MixKernel, NumMixKernels> MixKernelTable;
// The kernels that run on every processor of the target architecture.
extern const std::array<MixKernel, NumMixKernels> BaselineMixKernelTable;

// Sets `count` mix values to zero: the mix buffer before each chunk (quicker than memset
// for its few kilobytes on processors with AVX2).
void ClearMixValues(int32_t *values, size_t count);

// Kernel index of a voice in its current state; a mode outside 0 ... 4 counts as 0.
inline uint32_t MixKernelIndex(const VoiceState &voice) {
  uint32_t index = 0;
  if (voice.flags[VoiceFlags::Is16Bit]) index |= MixKernelBits::Is16Bit;
  if (voice.flags[VoiceFlags::Stereo]) index |= MixKernelBits::Stereo;
  if (voice.rampLength != 0) index |= MixKernelBits::Ramp;
  if (voice.flags[VoiceFlags::Filter]) index |= MixKernelBits::Filter;
  if (voice.resamplingMode < NumResamplingModes) index |= uint32_t(voice.resamplingMode) << MixKernelBits::ModeShift;
  return index;
}

// The resonant filter's per-frame step at 16-bit scale, on one channel's history.
inline int32_t ApplyVoiceFilter(int32_t x, int32_t &y1State, int32_t &y2State, int32_t a0, int32_t b0, int32_t b1,
                                int32_t highPassMask) {
  // States stay within about +-2^16 (upper bound 65534, not 65535) so the products stay small.
  const auto clampState = [](int32_t v) { return v < -65536 ? -65536 : v > 65534 ? 65534 : v; };
  const int64_t y1 = clampState(y1State), y2 = clampState(y2State);
  const int32_t out = int32_t((int64_t(a0) * x + int64_t(b0) * y1 + int64_t(b1) * y2 + 4096) >> 13);
  y2State = y1State;
  y1State = int32_t(uint32_t(out) - (uint32_t(x) & uint32_t(highPassMask)));
  return out;
}

}  // namespace Quarvel
