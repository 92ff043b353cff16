// Mixer configuration held by every song: output format, master amplification, stereo
// separation, voice limit and the volume ramp lengths.
#pragma once

#include <cstdint>

namespace Quarvel {

// Option bits of MixerSettings::mixerFlags. The player never sets any of them; they exist
// so that the volume computation can ask for the soft pan law.
namespace MixerFlags {
inline constexpr uint32_t SoftPanning = 0x01;
}  // namespace MixerFlags

struct MixerSettings {
  static constexpr int32_t DefaultRampUpMicroseconds = 363;
  static constexpr int32_t DefaultRampDownMicroseconds = 952;

  int32_t stereoSeparation = 128;  // 128 = unchanged, 0 = mono, 256 = doubled side signal
  uint32_t maxMixVoices = 256;     // voices beyond this count are advanced but not mixed
  uint32_t dspSelection = 0;       // kept for layout; no DSP is ever selected
  uint32_t mixerFlags = 0;         // MixerFlags bits
  uint32_t sampleRate = 44100;     // output frames per second
  uint32_t channels = 2;           // 1, 2 or 4 output channels
  uint32_t preAmp = 128;           // master amplification, 1 ... 512 once applied
  int32_t rampUpMicroseconds = DefaultRampUpMicroseconds;
  int32_t rampDownMicroseconds = DefaultRampDownMicroseconds;

  bool IsValid() const { return sampleRate != 0 && (channels == 1 || channels == 2 || channels == 4); }

  // Ramp lengths in output frames, rounded to the nearest frame.
  int32_t RampUpSamples() const { return MicrosecondsToFrames(rampUpMicroseconds); }
  int32_t RampDownSamples() const { return MicrosecondsToFrames(rampDownMicroseconds); }

  bool operator==(const MixerSettings &) const = default;

 private:
  int32_t MicrosecondsToFrames(int32_t microseconds) const {
    // A negative time would give a negative frame count; treat it as no ramp.
    if (microseconds <= 0) return 0;
    const int64_t frames = (int64_t(microseconds) * int64_t(sampleRate) + 500000) / 1000000;
    return frames > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(frames);
  }
};

}  // namespace Quarvel
