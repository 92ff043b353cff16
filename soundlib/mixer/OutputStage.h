// Whole-buffer steps between the mixer and the caller's buffers, all on the 32-bit mix
// format (full scale 2^27).
#pragma once

#include <cstdint>

namespace Quarvel {

// Mix values that make full scale in the output formats.
inline constexpr int MixFullScaleBits = 27;
inline constexpr int32_t MixFullScale = int32_t(1) << MixFullScaleBits;

// Folds `frames` stereo frames into mono values at the start of the same buffer.
void MixToMono(int32_t *mix, uint32_t frames);

// Scales the side signal of `frames` stereo frames: 128 keeps it, 0 removes it, 256
// doubles it.
void ApplyStereoSeparation(int32_t *mix, uint32_t frames, int32_t separation);

// Builds frames of front left, front right, rear left, rear right in `front` (which must
// hold 4 x frames values) from the stereo frames of `front` and `rear`.
void InterleaveFourChannels(int32_t *front, const int32_t *rear, uint32_t frames);

// Multiplies every one of `count` values by gain / 65536, rounding toward zero.
void ApplyFixedGain(int32_t *mix, uint32_t count, int64_t gain16);
// Gain as a 16.16 factor, halves rounded away from zero, limited to a range whose
// products stay within 64 bits.
int64_t GainToFixed(float gain);

// Conversion of `frames` frames of `channels` mix values into 16-bit (rounded and clipped)
// or float (unclipped) output, at frame `offset` of the interleaved buffer and of each
// planar buffer, whichever are present.
void ConvertMixToInt16(const int32_t *mix, uint32_t channels, uint32_t frames, int16_t *interleaved,
                       int16_t *const *planar, uint32_t offset);
void ConvertMixToFloat(const int32_t *mix, uint32_t channels, uint32_t frames, float *interleaved,
                       float *const *planar, uint32_t offset);
// Multiplies the float values just written by ConvertMixToFloat by `gain`.
void ApplyFloatGain(uint32_t channels, uint32_t frames, float *interleaved, float *const *planar,
                    uint32_t offset, float gain);

// One 16-bit output value from a mix value.
constexpr int16_t MixToInt16(int32_t v) {
  // (v + 2048) >> 12 without the overflow of the addition: bit 11 decides the rounding.
  const int32_t s = (v >> 12) + ((v >> 11) & 1);
  return int16_t(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
}

// State of the ramp that moves the global volume applied to the whole mix.
struct GlobalVolumeRamp {
  int32_t &framesLeft;   // frames left in the ramp
  int32_t &length;       // frames chosen for the current ramp
  int32_t &target;       // 0 ... 256
  int32_t &current;      // volume x 4096
};

// Applies the song's global volume (0 ... 256) to `frames` frames, ramping towards a new
// value over the mixer's ramp lengths. `restart` resets the ramp (first chunk after a
// reset); `limitSteps` widens ramps whose per-frame steps would be too large. `rear`,
// when given, holds the rear frames of four-channel output and gets the same factors.
void ApplyGlobalVolumeStage(int32_t *mix, int32_t *rear, uint32_t valuesPerFrame, uint32_t frames,
                            int32_t globalVolume, GlobalVolumeRamp ramp, bool restart,
                            int32_t rampUpFrames, int32_t rampDownFrames, bool limitSteps);

}  // namespace Quarvel
