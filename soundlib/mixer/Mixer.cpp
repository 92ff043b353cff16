// Mixer core: moves every voice of the mix list through its sample (loops, ping-pong,
// sample ends, look-ahead copies at loop seams), ramps volumes and leaves a decaying offset
// behind voices that stop, so that nothing clicks.
#include <algorithm>
#include <cstring>

#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/mixer/MixerKernels.h"
#include "soundlib/mixer/OutputStage.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/model/Sndfile.h"

namespace Quarvel {

namespace {

// Releasing a click offset: each frame takes x / 256, rounded away from zero, off the
// offset (so that it reaches exactly 0) and adds that step to the mix. The release is a
// chain from frame to frame, so it runs on the offsets made negative, where a step is a
// single shift: a negative x gives x - (x >> 8), and a positive x goes like -x with the
// steps' signs turned round. Offsets never change sign on the way, so that is settled once.
// With Store, the steps are stored rather than added and the rest of the frames cleared.
template <bool Store>
void ReleaseOffsets(int32_t *out, uint32_t frames, int32_t &left, int32_t &right) {
  const int32_t leftFlip = left > 0 ? -1 : 0, rightFlip = right > 0 ? -1 : 0;
  int32_t l = left > 0 ? -left : left, r = right > 0 ? -right : right;
  uint32_t i = 0;
  for (; i < frames && (l | r) != 0; i++) {
    const int32_t dl = l >> 8, dr = r >> 8;
    const int32_t stepLeft = (dl ^ leftFlip) - leftFlip, stepRight = (dr ^ rightFlip) - rightFlip;
    if constexpr (Store) {
      out[2 * i] = stepLeft;
      out[2 * i + 1] = stepRight;
    } else {
      out[2 * i] = int32_t(uint32_t(out[2 * i]) + uint32_t(stepLeft));
      out[2 * i + 1] = int32_t(uint32_t(out[2 * i + 1]) + uint32_t(stepRight));
    }
    l -= dl;
    r -= dr;
  }
  if constexpr (Store) {
    if (i < frames) ClearMixValues(out + 2 * size_t(i), 2 * size_t(frames - i));
  }
  left = (l ^ leftFlip) - leftFlip;
  right = (r ^ rightFlip) - rightFlip;
}

constexpr int32_t Negate(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }
constexpr int64_t Magnitude(int32_t v) { return v < 0 ? -int64_t(v) : int64_t(v); }

// Position in 16.16 frames as a signed 64-bit value.
inline int64_t Position64(const VoiceState &v) {
  return int64_t(int32_t(v.position)) * 65536 + (v.positionFraction & 0xFFFF);
}
inline void SetPosition64(VoiceState &v, int64_t p) {
  v.position = uint32_t(p >> 16);
  v.positionFraction = uint32_t(p & 0xFFFF);
}

// Moves a voice that has left its region back into it: reflects at ping-pong ends, wraps
// forward loops, turns reversed loops round. False when the voice cannot go on.
bool ResolveBoundaries(VoiceState &v, bool itPingPongMode) {
  const bool loop = v.flags[VoiceFlags::Loop];
  const int64_t s = loop ? int64_t(v.loopStart) : 0;
  const int64_t length = v.length;
  int64_t pos = int32_t(v.position);
  int64_t frac = v.positionFraction & 0xFFFF;

  if (pos < s) {
    if (v.increment < 0) {
      // Reflect about the region start.
      const int64_t reflected = s * 2 * 65536 - (pos * 65536 + frac);
      pos = reflected >> 16;
      frac = reflected & 0xFFFF;
      if (pos < s || pos >= (length + s) / 2) {
        pos = s;
        frac = 0;
      }
      v.increment = Negate(v.increment);
      if (v.flags[VoiceFlags::PingPongLoop]) {
        v.flags.reset(VoiceFlags::Backwards);
      } else {
        // A reversed sample going through a plain loop wraps to the loop end.
        v.flags.set(VoiceFlags::Backwards);
        pos = length - 1;
        v.increment = Negate(v.increment);
      }
      if (!loop || pos >= length) {
        v.position = uint32_t(length);
        v.positionFraction = 0;
        return false;
      }
    } else if (pos < 0) {
      pos = 0;
    }
  } else if (uint32_t(v.position) >= v.length) {
    if (!loop) return false;
    if (v.flags[VoiceFlags::PingPongLoop]) {
      if (v.increment > 0) v.increment = Negate(v.increment);
      v.flags.set(VoiceFlags::Backwards);
      const int64_t d = 0x10000 - frac;
      pos = 2 * length - (d >> 16) - pos;
      frac = d & 0xFFFF;
      if (pos <= int64_t(v.loopStart) || pos >= length) pos = itPingPongMode ? length - 2 : length - 1;
    } else {
      if (v.increment < 0) v.increment = Negate(v.increment);
      pos -= length - s;
      if (pos < s) pos = v.loopStart;
    }
  }

  v.position = uint32_t(pos);
  v.positionFraction = uint32_t(frac);
  if (pos < 0 || pos >= length) return false;
  if (pos < s && v.increment < 0) return false;
  return true;
}

// Shortens a run so that it ends before the region boundary and the kernel's running
// position cannot overflow.
int64_t CapRun(const VoiceState &v, int64_t n) {
  const int64_t absInc = Magnitude(v.increment);
  // Most voices move less than a frame per frame; they need no division.
  const int64_t whole = absInc >> 16;
  const int64_t cap = whole == 0 ? 16384 : std::max<int64_t>(16384 / (whole + 1), 2);
  const int64_t m = std::min(n, cap);
  const int64_t pos = int32_t(v.position), frac = v.positionFraction & 0xFFFF;
  const int64_t end = Position64(v) + (m - 1) * int64_t(v.increment);
  if (v.increment > 0) {
    if ((end >> 16) >= int64_t(v.length)) n = ((int64_t(v.length) - pos) * 65536 - frac - 1) / v.increment + 1;
  } else {
    const int64_t s = v.flags[VoiceFlags::Loop] ? int64_t(v.loopStart) : 0;
    if ((end >> 16) < s) n = ((pos - s) * 65536 + frac - 1) / absInc + 1;
  }
  return n <= 1 ? 1 : std::min(n, m);
}

// True when a voice is silent without a ramp, moves forwards from inside its region and stays
// there for the next n frames (n within the run cap), and does not reach a ProTracker sample
// swap: the mixer's run for it is then one plain advance.
bool KeepsTimeToChunkEnd(const VoiceState &v, int64_t n, bool proTracker) {
  if (v.rampLength != 0 || v.leftVolume != 0 || v.rightVolume != 0 || v.increment <= 0 || v.length == 0)
    return false;
  const int64_t s = v.flags[VoiceFlags::Loop] ? int64_t(v.loopStart) : 0;
  if (int64_t(int32_t(v.position)) < s || uint32_t(v.position) >= v.length) return false;
  const int64_t whole = int64_t(v.increment) >> 16;
  const int64_t cap = whole == 0 ? 16384 : std::max<int64_t>(16384 / (whole + 1), 2);
  if (n > cap) return false;
  const int64_t start = Position64(v);
  if (((start + (n - 1) * int64_t(v.increment)) >> 16) >= int64_t(v.length)) return false;
  const int64_t end = start + n * int64_t(v.increment);
  return !(proTracker && v.flags[VoiceFlags::Loop] && int32_t(uint32_t(end >> 16)) >= int32_t(v.loopEnd));
}

void StopVoice(VoiceState &v, int32_t *out, uint32_t framesLeft, int32_t &songLeft, int32_t &songRight) {
  v.length = 0;
  v.position = 0;
  v.positionFraction = 0;
  v.rampLength = 0;
  ReleaseOffsets<false>(out, framesLeft, v.leftOffset, v.rightOffset);
  songLeft += v.leftOffset;
  songRight += v.rightOffset;
  v.leftOffset = 0;
  v.rightOffset = 0;
  v.flags.reset(VoiceFlags::Backwards);
}

// Mix levels that apply the global volume to the whole mix instead of to each voice.
constexpr bool GlobalVolumeOnMaster(uint32_t mixLevels) {
  return mixLevels != MixLevels_Legacy0 && mixLevels != MixLevels_Legacy1;
}

}  // namespace

void CSoundFile::ApplyMixerSettings(const MixerSettings &settings) {
  MixerSettings applied = settings;
  applied.preAmp = std::clamp<uint32_t>(applied.preAmp, 1, 512);
  const bool formatChanged = applied.sampleRate != m_MixerSettings.sampleRate ||
                             applied.channels != m_MixerSettings.channels ||
                             applied.mixerFlags != m_MixerSettings.mixerFlags;
  m_MixerSettings = applied;
  if (formatChanged) {
    mixedVoicePeak = 0;
    mixLeftOffset = 0;
    mixRightOffset = 0;
  }
  m_Resampler->InitializeResamplerTables(false);
}

void CSoundFile::ApplyResamplerSettings(const ResamplerSettings &settings) {
  m_Resampler->ApplyResamplerSettings(settings);
}

const void *CSoundFile::LoopLookaheadData(const VoiceState &v) const {
  if (!v.flags[VoiceFlags::Loop] || v.resamplingMode == 0 || !v.sample) return nullptr;
  const SongSample &smp = *v.sample;
  if (!smp.data || v.sampleData != smp.data) return nullptr;
  const bool sustain = !v.flags[VoiceFlags::KeyOff] && smp.flags[SampleFlags::SustainLoop];
  if (!sustain && v.loopEnd != smp.loopEnd) return nullptr;
  // The copies sit behind the sample; a region that does not end inside the sample has none.
  if (v.loopEnd > smp.length || v.length > v.loopEnd) return nullptr;
  // Frame 8 of the block stands for the loop end, so position q reads block frame 8 + (q - loopEnd).
  const int64_t blockStart = LoopLookaheadBlockStart(smp) + (sustain ? int64_t(kLoopLookaheadFrames) : 0);
  const int64_t frames = blockStart + 8 - int64_t(v.loopEnd);
  return static_cast<const uint8_t *>(smp.data) + frames * smp.GetBytesPerFrame();
}

void CSoundFile::SetupVolumeRamp(VoiceState &v) const {
  v.leftRamp = 0;
  v.rightRamp = 0;
  if (!v.flags[VoiceFlags::VolumeRamp] || (v.leftVolume == v.newLeftVolume && v.rightVolume == v.newRightVolume)) {
    v.leftVolume = v.newLeftVolume;
    v.rightVolume = v.newRightVolume;
    v.flags.reset(VoiceFlags::VolumeRamp);
    v.rampLength = 0;
  } else {
    const bool rising = v.leftVolume < v.newLeftVolume || v.rightVolume < v.newRightVolume;
    int64_t length = rising ? RampUpSamples() : RampDownSamples();
    if (HasSwitch(PlaybackBehaviour::Ft2VolumeRamping) && IsType(ModuleType::XM))
      length = (int64_t(m_MixerSettings.sampleRate) * 5 + 500) / 1000;
    const bool instrumentRamp = rising && v.instrument && v.instrument->volumeRampUp != 0;
    if (instrumentRamp) length = int64_t(v.instrument->volumeRampUp) * m_MixerSettings.sampleRate / 100000;
    if (length <= 0) length = 1;
    if (!instrumentRamp && (v.leftVolume != 0 || v.rightVolume != 0) &&
        (v.newLeftVolume != 0 || v.newRightVolume != 0) && !v.flags[VoiceFlags::FastVolumeRamp]) {
      // A volume change on a sounding voice is spread over the whole tick.
      const int64_t tick = m_Playback.framesPerTick;
      length = length > 2048 ? tick : std::clamp<int64_t>(tick, length, 2048);
      if (length <= 0) length = 1;
    }
    length = std::min<int64_t>(length, INT32_MAX);
    const int64_t leftRamp = (int64_t(v.newLeftVolume) - v.leftVolume) * 4096 / length;
    const int64_t rightRamp = (int64_t(v.newRightVolume) - v.rightVolume) * 4096 / length;
    v.leftRamp = int32_t(leftRamp);
    v.rightRamp = int32_t(rightRamp);
    // Start where the ramp, in whole steps, ends exactly on the target.
    v.leftVolume = int32_t(v.newLeftVolume - ((length * leftRamp) >> 12));
    v.rightVolume = int32_t(v.newRightVolume - ((length * rightRamp) >> 12));
    if (v.leftRamp == 0 && v.rightRamp == 0) {
      v.leftVolume = v.newLeftVolume;
      v.rightVolume = v.newRightVolume;
      v.flags.reset(VoiceFlags::VolumeRamp);
      v.rampLength = 0;
    } else {
      v.rampLength = int32_t(length);
    }
  }
  v.rampLeftVolume = int32_t(uint32_t(v.leftVolume) * 4096u);
  v.rampRightVolume = int32_t(uint32_t(v.rightVolume) * 4096u);
}

void CSoundFile::MixVoices(uint32_t count) {
  if (count == 0) return;
  count = std::min(count, MIXBUFFERSIZE);
  const bool quad = m_MixerSettings.channels > 2;

  // Offsets left by voices that stopped earlier fade out first.
  if (mixLeftOffset == 0 && mixRightOffset == 0) {
    ClearMixValues(MixBuffer, 2 * size_t(count));
  } else {
    ReleaseOffsets<true>(MixBuffer, count, mixLeftOffset, mixRightOffset);
  }
  if (quad) ClearMixValues(RearMixBuffer, 2 * size_t(count));

  const ResamplerTables &tables = *m_Resampler;
  const bool itPingPong = HasSwitch(PlaybackBehaviour::ItPingPongMode);
  const bool proTracker = HasFlag(SongFlags::ProTrackerMode);
  const uint32_t maxVoices = m_MixerSettings.maxMixVoices;
  uint32_t voicesMixed = 0;

  const uint32_t listLength = std::min<uint32_t>(m_NumMixVoices, MAX_CHANNELS);
  const bool anyMuted = m_OutputMuted.any();
  for (uint32_t entry = 0; entry < listLength; entry++) {
    const uint32_t index = m_Playback.mixList[entry];
    if (index >= MAX_CHANNELS) continue;
    VoiceState &v = m_Playback.voices[index];
    if (!v.sampleData) continue;
    // Never read beyond the sample the voice plays, whatever its region and flags say.
    if (v.sample && v.sampleData == v.sample->data) {
      if (v.length > v.sample->length) v.length = v.sample->length;
      v.flags.set(VoiceFlags::Is16Bit, v.sample->flags[SampleFlags::Is16Bit]);
      v.flags.set(VoiceFlags::Stereo, v.sample->flags[SampleFlags::Stereo]);
    }

    // A muted channel's voices mix into a scratch buffer, with their own click removal, so
    // that their state (position, ramps, filter history) moves exactly as when audible.
    const bool muted = anyMuted && IsOutputMuted(v, index);
    int32_t mutedLeftOffset = 0, mutedRightOffset = 0;
    if (muted) ClearMixValues(MutedMixScratch, 2 * size_t(count));
    int32_t *const buffer = muted ? MutedMixScratch
                            : (quad && v.flags[VoiceFlags::Surround]) ? RearMixBuffer
                                                                       : MixBuffer;
    int32_t &stopLeftOffset = muted ? mutedLeftOffset : mixLeftOffset;
    int32_t &stopRightOffset = muted ? mutedRightOffset : mixRightOffset;
    const void *realData = v.sampleData;
    // Found when the voice is first heard in this chunk: most voices in a busy song are silent
    // ones that only keep time.
    const void *lookahead = nullptr;
    bool lookaheadKnown = false;
    bool lastRunMixed = false;
    bool keepData = true;
    uint32_t done = 0;

    while (done < count) {
      if (KeepsTimeToChunkEnd(v, count - done, proTracker)) {
        // What the general steps below come to for a silent voice that stays inside its
        // region: it only keeps time. Busy songs have dozens of these in every chunk.
        SetPosition64(v, Position64(v) + int64_t(count - done) * v.increment);
        v.leftOffset = 0;
        v.rightOffset = 0;
        lastRunMixed = false;
        break;
      }
      int64_t n = count - done;
      if (v.rampLength > 0) n = std::min<int64_t>(n, v.rampLength);
      if (n < 1 || v.increment == 0 || v.length == 0 || !ResolveBoundaries(v, itPingPong)) {
        StopVoice(v, buffer + 2 * done, count - done, stopLeftOffset, stopRightOffset);
        break;
      }
      n = CapRun(v, n);

      const bool audible = v.rampLength != 0 || v.leftVolume != 0 || v.rightVolume != 0;
      if (voicesMixed < maxVoices && audible) {
        v.sampleData = realData;
        if (!lookaheadKnown) {
          lookahead = LoopLookaheadData(v);
          lookaheadKnown = true;
        }
        if (lookahead) {
          const int64_t pos = int32_t(v.position);
          const int64_t z = int64_t(v.loopEnd) - 4;
          const int64_t absInc = Magnitude(v.increment);
          if (pos >= z) {
            v.sampleData = lookahead;
            const int64_t k = v.increment < 0 ? pos - z : z - pos + 8;
            n = std::min(n, std::max<int64_t>(1, k * 65536 / absInc));
          } else if (v.increment > 0 && n > 1 && ((Position64(v) + (n - 1) * v.increment) >> 16) >= z) {
            n = std::min(n - 1, std::max<int64_t>(1, (z - pos) * 65536 / absInc));
          }
        }
        int32_t *out = buffer + 2 * done;
        int32_t *last = out + 2 * (n - 1);
        const int32_t beforeLeft = last[0], beforeRight = last[1];
        MixKernelTable[MixKernelIndex(v)](v, tables, out, uint32_t(n));
        v.leftOffset = int32_t(uint32_t(last[0]) - uint32_t(beforeLeft));
        v.rightOffset = int32_t(uint32_t(last[1]) - uint32_t(beforeRight));
        lastRunMixed = true;
      } else {
        // Inaudible or over the voice limit: keep its timing without reading the sample.
        SetPosition64(v, Position64(v) + n * int64_t(v.increment));
        v.leftOffset = 0;
        v.rightOffset = 0;
        lastRunMixed = false;
      }
      done += uint32_t(n);

      if (v.rampLength != 0) {
        if (n < v.rampLength) {
          v.rampLength -= int32_t(n);
        } else {
          v.rampLength = 0;
          v.leftVolume = v.newLeftVolume;
          v.rightVolume = v.newRightVolume;
          v.leftRamp = 0;
          v.rightRamp = 0;
          if (v.flags[VoiceFlags::NoteFade] && v.fadeOutVolume == 0) {
            // Faded out completely: silent until the next note.
            v.length = 0;
            realData = nullptr;
            keepData = false;
          }
        }
      }

      if (proTracker && v.flags[VoiceFlags::Loop] && int32_t(v.position) >= int32_t(v.loopEnd) && keepData) {
        const SongSample *swap = (v.swapSample != 0 && v.swapSample <= m_NumSamples) ? &GetSample(v.swapSample) : nullptr;
        if (swap && swap != v.sample) {
          v.sample = swap;
          realData = swap->data;
          v.sampleData = swap->data;
          v.flags.SetRaw((v.flags.GetRaw() & ~0xFFu) | swap->flags.GetRaw());
          v.length = swap->flags[SampleFlags::Loop] ? swap->loopEnd : swap->length;
          v.loopStart = swap->loopStart;
          v.loopEnd = swap->loopEnd;
          v.position = swap->loopStart;
          if (!swap->data) break;
          lookaheadKnown = false;
        } else if (v.loopStart == 0 && HasSwitch(PlaybackBehaviour::ModOneShotLoops) && v.sample) {
          // The whole sample has played once; from now on only the loop repeats.
          v.position = 0;
          v.length = v.loopEnd = v.sample->loopEnd;
          v.sampleData = realData;
          lookaheadKnown = false;
        }
      }
    }

    v.sampleData = keepData ? realData : nullptr;
    if (lastRunMixed) voicesMixed++;
  }

  mixedVoicePeak = uint16_t(std::max<uint32_t>(mixedVoicePeak, voicesMixed));
}

void CSoundFile::ProcessMixedChunk(uint32_t count, IAudioReadTarget &target) {
  count = std::min(count, MIXBUFFERSIZE);
  const uint32_t channels = m_MixerSettings.channels;
  const bool quad = channels == 4;
  if (channels == 1) MixToMono(MixBuffer, count);
  if (GlobalVolumeOnMaster(m_MixLevels)) {
    PlaybackState &state = m_Playback;
    ApplyGlobalVolumeStage(MixBuffer, quad ? RearMixBuffer : nullptr, channels == 1 ? 1 : 2, count, state.globalVolume,
                           {state.globalVolumeRampFrames, state.globalVolumeRampLength, state.globalVolumeTarget,
                            state.globalVolumeCurrent},
                           state.framesRendered == 0, RampUpSamples(), RampDownSamples(),
                           m_MixLevels == MixLevels_Legacy2);
  }
  if (m_MixerSettings.stereoSeparation != 128 && channels >= 2) {
    ApplyStereoSeparation(MixBuffer, count, m_MixerSettings.stereoSeparation);
    if (quad) ApplyStereoSeparation(RearMixBuffer, count, m_MixerSettings.stereoSeparation);
  }
  if (quad) InterleaveFourChannels(MixBuffer, RearMixBuffer, count);
  target.DataCallback(MixBuffer, channels == 1 || channels == 2 || channels == 4 ? channels : 2, count);
}

}  // namespace Quarvel
