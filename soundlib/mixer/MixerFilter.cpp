// Coefficients of the voices' two-pole resonant filter. The mix kernels run the filter
// itself; this turns cutoff, resonance and mode into the three fixed-point coefficients,
// and only when one of them changes.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "soundlib/model/Sndfile.h"

namespace Quarvel {

namespace {

// Resonance damping: 10^(-r x 0.1875 / 20), r = 0 ... 127 (1.0 down to about 0.0645).
float Damping(int32_t resonance) { return std::pow(10.0f, float(resonance) * -0.1875f / 20.0f); }

// A coefficient at 13-bit scale, truncated; limited so that absurd inputs stay defined.
int32_t ToCoefficient(float value) {
  const float scaled = value * 8192.0f;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 2147483520.0f) return INT32_MAX;
  if (scaled <= -2147483648.0f) return INT32_MIN;
  return int32_t(scaled);
}

}  // namespace

uint32_t CSoundFile::CutoffToFrequency(uint32_t cutoff, int32_t envelope) const {
  const float divisor = HasFlag(SongFlags::ExtendedFilterRange) ? 10240.0f : 12288.0f;
  const float exponent = 0.25f + float(int64_t(cutoff) * (int64_t(envelope) + 256)) / divisor;
  const float f = 110.0f * std::pow(2.0f, exponent);
  uint32_t frequency = f >= 20000.0f ? 20000u : f <= 120.0f ? 120u : uint32_t(f);
  if (m_MixerSettings.sampleRate < 2 * frequency) frequency = m_MixerSettings.sampleRate / 2;
  return frequency;
}

void CSoundFile::SetupVoiceFilter(VoiceState &voice, bool reset, int32_t envelope) const {
  // Envelopes only produce -256 ... 256; anything beyond would drive the frequency to 0 or
  // infinity and the coefficients to nonsense.
  envelope = std::clamp<int32_t>(envelope, -256, 256);
  // The swing offsets may hold anything a hostile song left there; add them in 64 bits.
  const int32_t cutoff =
      int32_t(std::clamp<int64_t>(int64_t(voice.cutoff) + voice.cutoffSwingOffset, 0, 127));
  const int32_t resonance =
      int32_t(std::clamp<int64_t>(int64_t(voice.resonance & 0x7F) + voice.resonanceSwingOffset, 0, 127));
  if (!HasSwitch(PlaybackBehaviour::OldSwing)) {
    voice.cutoff = uint8_t(cutoff);
    voice.resonance = uint8_t(resonance);
    voice.cutoffSwingOffset = 0;
    voice.resonanceSwingOffset = 0;
  }
  const int32_t effectiveCutoff = int32_t(int64_t(cutoff) * (int64_t(envelope) + 256) / 256);
  const bool itFilter = HasSwitch(PlaybackBehaviour::ItFilter);

  if (itFilter && resonance == 0 && effectiveCutoff >= 254) {
    // A fully open filter without resonance is switched off by a new note on the first tick,
    // and otherwise left exactly as it was.
    if (voice.masterChannel == 0 && voice.rowCell.IsNote() && !voice.rowCell.IsTonePortamento() &&
        HasFlag(SongFlags::FirstTick))
      voice.flags.reset(VoiceFlags::Filter);
    return;
  }
  voice.flags.set(VoiceFlags::Filter);

  const float rate = float(m_MixerSettings.sampleRate ? m_MixerSettings.sampleRate : 1);
  constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
  float h, l;
  if (itFilter && !HasFlag(SongFlags::ExtendedFilterRange)) {
    const float frequency = std::min(110.0f * std::pow(2.0f, 0.25f + float(effectiveCutoff) / 48.0f), rate / 2.0f);
    const float v = rate / (twoPi * frequency);
    l = v * v;
    h = (v + 1.0f) * Damping(resonance) - 1.0f;
  } else {
    // At absurdly low rates the frequency rounds down to 0; keep the filter defined.
    const float t = twoPi * float(std::max(CutoffToFrequency(uint32_t(cutoff), envelope), 1u)) / rate;
    const float q = 2.0f * Damping(resonance);
    h = (q - std::min((1.0f - q) * t, 2.0f)) / t;
    l = 1.0f / (t * t);
  }

  const float n = 1.0f + h + l;
  voice.filterB0 = ToCoefficient((h + 2.0f * l) / n);
  voice.filterB1 = ToCoefficient(-l / n);
  if (voice.filterMode == FilterMode_HighPass) {
    voice.filterA0 = ToCoefficient(1.0f - 1.0f / n);
    voice.filterHighPassMask = -1;
  } else {
    voice.filterA0 = ToCoefficient(1.0f / n);
    voice.filterHighPassMask = 0;
  }
  if (reset) {
    voice.filterY1[0] = voice.filterY1[1] = 0;
    voice.filterY2[0] = voice.filterY2[1] = 0;
  }
}

}  // namespace Quarvel
