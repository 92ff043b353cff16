// Sinks that receive each mixed chunk and write it into the caller's buffers.
#pragma once

#include <cstdint>
#include <type_traits>

#include "soundlib/mixer/Dither.h"
#include "soundlib/mixer/OutputStage.h"

namespace Quarvel {

class IAudioReadTarget {
 public:
  virtual ~IAudioReadTarget() = default;
  // Receives `frames` frames of `channels` interleaved mix values; may change them.
  virtual void DataCallback(int32_t *mix, uint32_t channels, uint32_t frames) = 0;
};

// Writes 16-bit (dithered) or float frames into an interleaved buffer and/or up to four
// planar buffers, continuing where the previous chunk of the same render call ended.
template <typename Tsample>
class AudioReadTargetBuffer : public IAudioReadTarget {
  static_assert(std::is_same_v<Tsample, int16_t> || std::is_same_v<Tsample, float>);

 public:
  uint32_t framesWritten = 0;
  Dither *dither;
  Tsample *interleaved;
  Tsample *const *planar;

  AudioReadTargetBuffer(Tsample *interleavedBuffer, Tsample *const *planarBuffers, Dither *ditherState)
      : dither(ditherState), interleaved(interleavedBuffer), planar(planarBuffers) {}

  uint32_t GetRenderedCount() const { return framesWritten; }

  void DataCallback(int32_t *mix, uint32_t channels, uint32_t frames) override {
    if constexpr (std::is_same_v<Tsample, int16_t>) {
      if (dither)
        dither->Process16ToInt16(mix, channels, frames, interleaved, planar, framesWritten);
      else
        ConvertMixToInt16(mix, channels, frames, interleaved, planar, framesWritten);
    } else {
      ConvertMixToFloat(mix, channels, frames, interleaved, planar, framesWritten);
    }
    framesWritten += frames;
  }
};

// The same with the caller's linear gain: applied before dithering and clipping for 16-bit
// output, after conversion for float output.
template <typename Tsample>
class AudioReadTargetGainBuffer : public AudioReadTargetBuffer<Tsample> {
  using Base = AudioReadTargetBuffer<Tsample>;

 public:
  float gain;

  AudioReadTargetGainBuffer(Tsample *interleavedBuffer, Tsample *const *planarBuffers, Dither *ditherState,
                            float linearGain)
      : Base(interleavedBuffer, planarBuffers, ditherState), gain(linearGain) {}

  void DataCallback(int32_t *mix, uint32_t channels, uint32_t frames) override {
    if constexpr (std::is_same_v<Tsample, int16_t>) {
      const int64_t g = GainToFixed(gain);
      if (g != 65536) ApplyFixedGain(mix, channels * frames, g);
      Base::DataCallback(mix, channels, frames);
    } else {
      const uint32_t offset = this->framesWritten;
      Base::DataCallback(mix, channels, frames);
      if (gain != 1.0f) ApplyFloatGain(channels, frames, this->interleaved, this->planar, offset, gain);
    }
  }
};

}  // namespace Quarvel
