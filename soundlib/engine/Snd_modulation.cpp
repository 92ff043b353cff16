// Channel modulation and voice volume: once per tick every voice's volume, pan and pitch are
// modulated (random variations, tremolo, tremor, envelopes, fade-out, glissando, arpeggio,
// panbrello, vibrato, auto-vibrato), turned into the increment and the target gains the mixer
// plays, and collected in the mix list. Also the new-note actions that move a sounding note to
// a background voice.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "soundlib/model/Sndfile.h"
#include "soundlib/model/Tables.h"

namespace Quarvel {

namespace {

using PB = PlaybackBehaviour;

// Works out a playback step and two target volumes for the sounding voices, tick by tick.
// ProcessVoices takes the pattern channels first, then the background voices with a nonzero
// length; ProcessVoice runs volume and pan, period, macros, pitch envelope, vibrato and
// auto-vibrato in that order, then SetupVoiceMix. Volume and pan results stay in VoiceState while
// the tick's pitch lives in a VoicePitch, so later steps depend on the earlier ones. The new-note
// code copies a sounding voice into a background slot, ties it to its channel through
// masterChannel, and leaves it to the same tick code to fade and free.
int32_t RandomWave(SongRandom& random) { return (random.Next() & 127) - 64; }

// None means that no law is forced: SetupVoiceMix then picks Soft or Linear from the mixer's
// SoftPanning flag.
enum class PanLaw { None, Soft, Linear, Ft2 };

struct MixLevelRules {
  // SetupVoiceMix shifts both side volumes right by this, so 4 divides them by 16.
  int extraAttenuation;  // bits
  PanLaw forcedPanLaw;
  bool globalVolumeInMaster;  // the output stage applies the global volume to the whole mix
  bool globalPreAmp;          // the mixer's pre-amp and the channel-count attenuation are used
};

// The flags here must agree with the output stage: a mode with globalVolumeInMaster set gets no
// global volume in the voices. An unknown mode takes the Legacy3 rules.
MixLevelRules GetMixLevelRules(uint32_t mode) {
  switch (mode) {
    case MixLevels_Legacy0:
    case MixLevels_Legacy1: return {4, PanLaw::None, false, true};
    case MixLevels_Legacy2: return {4, PanLaw::None, true, true};
    case MixLevels_Compatible: return {1, PanLaw::Linear, true, false};
    case MixLevels_CompatibleFt2: return {1, PanLaw::Ft2, true, false};
    case MixLevels_Legacy3:
    default: return {0, PanLaw::Soft, true, false};
  }
}

// Multiplies a period by a 16.16 factor (64-bit, truncated) and keeps it in range.
int32_t ScaleBy(int64_t period, uint32_t factor) {
  // A factor of 65536 is 1.0, so period 1000 with factor 131072 gives 2000. The lower bound of 1
  // matters because a period of 0 counts as "not playing" in ProcessVoice.
  const int64_t p = period * int64_t(factor) / 65536;
  return static_cast<int32_t>(std::clamp<int64_t>(p, 1, std::numeric_limits<int32_t>::max()));
}

// Combined factor for `steps` steps of 1/768 octave (coarse table of 1/192 octave, fine table
// for the remaining steps), 16.16.
uint32_t SteppedFactor(uint32_t steps, bool up) {
  // Ten steps split into coarse entry 2 (8 steps) and fine entry 2. The cap keeps the index within
  // 255, so from 1024 steps on the coarse part grows no further.
  const uint32_t coarse = std::min<uint32_t>(steps / 4, 255);
  const uint32_t fine = steps % 4;
  const uint64_t c = up ? LinearSlideUp[coarse] : LinearSlideDown[coarse];
  const uint64_t f = up ? FineLinearSlideUp[fine] : FineLinearSlideDown[fine];
  // The product of two 16.16 factors has 32 fraction bits; dividing by 65536 brings it back to
  // 16.16.
  return static_cast<uint32_t>(c * f / 65536);
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

// Position the envelope value is read at: with envelope positions stored one ahead, one less
// (and nothing at all at position 0).
bool EnvelopeReadPosition(bool storedAhead, uint32_t stored, uint32_t& position) {
  // Returning false tells the caller to leave the volume, pan or pitch untouched, which differs
  // from reading a value of 0.
  if (!storedAhead) {
    position = stored;
    return true;
  }
  if (stored == 0) return false;
  position = stored - 1;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- envelopes

int32_t CSoundFile::EnvelopeValueAt(const InstrumentEnvelope& env, uint32_t pos, int32_t range, int32_t maxValue) {
  // The stored count is not relied on to fit the arrays. An envelope without points yields 0,
  // which is silence for a volume envelope, so the callers test the count first.
  const uint32_t count = std::min<uint32_t>(env.pointCount, MAX_ENVPOINTS);
  if (count == 0 || maxValue <= 0) return 0;
  // Ends at the first point whose tick is not before pos, or at the last point when pos lies
  // beyond them.
  uint32_t i = 0;
  while (i + 1 < count && env.ticks[i] < pos) i++;

  // Brings a point value to a 16.16 fraction of maxValue, so 32 of 64 becomes 32768 and the
  // interpolation keeps its precision.
  const auto scale = [maxValue](int64_t value) { return value * 65536 / maxValue; };
  int64_t v;
  // On a point, or past the last one, the point's own value holds without interpolation.
  if (pos >= env.ticks[i]) {
    v = scale(env.values[i]);
  } else {
    // Ahead of the first point the line starts from tick 0 and value 0.
    int64_t xa = 0, ya = 0;
    if (i > 0) {
      xa = env.ticks[i - 1];
      ya = scale(env.values[i - 1]);
    }
    const int64_t xb = env.ticks[i], yb = scale(env.values[i]);
    // Two points on the same tick would divide by zero; the value of the earlier point is used
    // instead.
    if (xb > xa && int64_t(pos) > xa) {
      v = ya + (yb - ya) * (int64_t(pos) - xa) / (xb - xa);
    } else {
      v = ya;
    }
  }
  if (v < 0) v = 0;
  if (v > 65536) v = 65536;
  // Scales to the caller's range and rounds to nearest: 32768 with a range of 256 gives 128.
  return static_cast<int32_t>((v * range + 0x8000) / 65536);
}

// Moves one envelope on by a tick: 0 is volume, 1 is pan, 2 is pitch. ProcessVoice calls it after
// the envelopes were read, unless positions are stored one ahead; then ApplyInstrumentVolume calls
// it before they are read.
void CSoundFile::AdvanceEnvelope(VoiceState& voice, uint32_t which) const {
  const SongInstrument* ins = voice.instrument;
  if (ins == nullptr || which > 2) return;
  const InstrumentEnvelope& env = ins->GetEnvelope(which);
  const uint32_t count = std::min<uint32_t>(env.pointCount, MAX_ENVPOINTS);
  EnvelopeState& state = which == 0 ? voice.volumeEnvelope : which == 1 ? voice.panEnvelope : voice.pitchEnvelope;
  if (count == 0 || !state.flags[EnvelopeFlags::Enabled]) return;

  // Loop and sustain points beyond the last point are taken as the last point.
  const auto tickOf = [&](uint32_t point) -> uint32_t { return env.ticks[std::min(point, count - 1)]; };
  const uint32_t lastTick = env.ticks[count - 1];
  const bool storedAhead = HasSwitch(PB::ItEnvelopePositions);
  bool reachedEnd = false;
  uint32_t p;

  if (!storedAhead) {
    // Here the stored position is the one just read, so it is moved first and then checked against
    // the loop and sustain ends.
    p = state.position + 1;
    bool jumped = false;
    if (state.flags[EnvelopeFlags::Loop]) {
      // In XM and MT2 the loop end tick itself wraps; elsewhere it is still played. With a loop
      // end at tick 10, the former jump on reaching 10, the others on reaching 11.
      const uint32_t end = tickOf(env.loopEnd) + (IsType(ModuleType::XM | ModuleType::MT2) ? 0 : 1);
      // With this switch, a released note whose loop end and sustain end are the same point leaves
      // the loop and runs on towards the last point.
      const bool escape = HasSwitch(PB::Ft2EnvelopeEscape) && env.loopEnd == env.sustainEnd &&
                          state.flags[EnvelopeFlags::Sustain] && voice.flags[VoiceFlags::KeyOff];
      // The test is for equality, so a position already past the loop end is not pulled back into
      // the loop.
      if (!escape && p == end) {
        p = tickOf(env.loopStart);
        jumped = true;
      }
    }
    // Comes after the loop test and sees the position the loop may have set, so sustain has the
    // last word while the key is held.
    if (state.flags[EnvelopeFlags::Sustain] && !voice.flags[VoiceFlags::KeyOff]) {
      if (p == tickOf(env.sustainEnd) + 1) {
        p = tickOf(env.sustainStart);
        jumped = true;
      }
    }
    // A jump may land on a later tick than the last one was reached from; skipping the end test
    // then keeps a looping envelope from counting as finished.
    if (!jumped && p > lastTick) {
      p = lastTick;
      reachedEnd = true;
    }
  } else {
    p = state.position;
    // Uses the flags of the previous tick, so a key-off releases the sustain loop one tick late.
    // While sustain holds, the ordinary loop is not looked at.
    if (state.flags[EnvelopeFlags::Sustain] && !voice.previousFlags[VoiceFlags::KeyOff]) {
      if (p >= tickOf(env.sustainEnd) + 1) p = tickOf(env.sustainStart);
    } else if (state.flags[EnvelopeFlags::Loop]) {
      if (p >= tickOf(env.loopEnd) + 1) p = tickOf(env.loopStart);
    } else if (p > lastTick) {
      p = lastTick;
      reachedEnd = true;
    }
  }

  if (reachedEnd && which == 0) {
    // The end of the volume envelope starts the fade-out by itself in the IT-like types; elsewhere
    // the key must have been released.
    if (IsType(ItLikeTypes) || voice.flags[VoiceFlags::KeyOff]) voice.flags.set(VoiceFlags::NoteFade);
    // An envelope ending at zero leaves nothing to hear, so the fade is finished at once.
    // ProcessVoice frees the voice when its mixer volumes have reached 0 too. Outside the IT-like
    // types this is for background voices, which have a masterChannel.
    if (env.values[count - 1] == 0 && (voice.masterChannel != 0 || IsType(ItLikeTypes))) {
      voice.flags.set(VoiceFlags::NoteFade);
      voice.fadeOutVolume = 0;
      voice.finalVolume = 0;
      voice.tickVolume = 0;
    }
  }
  // With positions stored ahead, the tick now due for reading is p and p + 1 is stored;
  // EnvelopeReadPosition takes the one off again.
  state.position = p + (storedAhead ? 1 : 0);
}

// ---------------------------------------------------------------- waveforms

int32_t CSoundFile::WaveformDelta(uint32_t type, uint32_t pos) const {
  // Two scales are in use: 256 positions with a square wave of 64 and 0, or 64 positions with a
  // square wave of 127 and -127. Callers pick their shifts to match, so the two must be changed
  // together.
  if (HasSwitch(PB::ItVibratoTremoloPanbrello)) {
    pos &= 0xFF;
    switch (type & 3) {
      case 0: return ItSine[pos];
      case 1: return ItRamp[pos];
      case 2: return pos < 128 ? 64 : 0;
      // Draws a fresh value at each call and ignores the position; the call moves the song's
      // random sequence on.
      default: return RandomWave(m_Random);
    }
  }
  pos &= 0x3F;
  switch (type & 3) {
    case 0: return ModSine[pos];
    case 1: return ModRampDown[pos];
    case 2: return pos < 32 ? 127 : -127;
    default: return ModRandom[pos];
  }
}

// ---------------------------------------------------------------- new-note actions

CHANNELINDEX CSoundFile::GetBackgroundVoice(CHANNELINDEX channel) const {
  const auto& voices = m_Playback.voices;
  // Slots below the number of pattern channels belong to the pattern. That lets 0 stand for "no
  // voice found", which the callers test for.
  const CHANNELINDEX first = std::min<CHANNELINDEX>(m_NumChannels, MAX_CHANNELS);
  for (CHANNELINDEX i = first; i < MAX_CHANNELS; i++) {
    if (voices[i].length == 0) return i;
  }
  // The note to be moved has already faded out, so no sounding voice is given up for it.
  if (channel < MAX_CHANNELS && voices[channel].fadeOutVolume == 0) return 0;

  CHANNELINDEX result = 0;
  // A full finalVolume of 16384 shifted by 9 is 1 << 23, and a quarter of that is 1 << 21.
  uint64_t best = uint64_t(1) << 21;  // louder than a quarter of full volume is never taken
  uint32_t bestEnvelopePosition = 0;
  for (CHANNELINDEX i = first; i < MAX_CHANNELS; i++) {
    const VoiceState& v = voices[i];
    if (v.fadeOutVolume == 0) return i;
    // The final volume decides; the note volume in the low 9 bits settles ties between voices of
    // equal final volume.
    uint64_t score = (uint64_t(std::max(v.finalVolume, 0)) << 9) | uint64_t(std::clamp(v.volume, 0, 511));
    // Halving makes looped voices go sooner and lifts their limit to half volume: 8000 << 9 is
    // 4096000, halved 2048000, which is still under 1 << 21.
    if (v.flags[VoiceFlags::Loop]) score >>= 1;
    // Between equal scores the voice further along its volume envelope goes. The test for a result
    // keeps a score that merely equals the starting limit from being taken.
    if (score < best || (result != 0 && score == best && v.volumeEnvelope.position > bestEnvelopePosition)) {
      best = score;
      result = i;
      bestEnvelopePosition = v.volumeEnvelope.position;
    }
  }
  return result;
}

// Call before the new note overwrites the channel, as the old note is still read from it. An
// invalid note number leaves the channel as it is.
void CSoundFile::ApplyNewNoteAction(CHANNELINDEX channel, uint32_t instr, uint32_t note, bool forceCut) {
  if (!IsValidNote(note) || channel >= MAX_CHANNELS) return;
  VoiceState& src = m_Playback.voices[channel];
  const bool srcMidi = src.instrument != nullptr && src.instrument->IsRoutedToMidi();
  // These cases have no new-note actions: the old note just gets a short fade. A voice routed to
  // MIDI goes on to the actions below even when a cut is forced.
  if ((forceCut || !IsType(ItLikeTypes | ModuleType::MT2) || InSampleMode()) && !srcMidi) {
    // A voice that is muted, or whose mixer volumes are both 0, makes no click when replaced, so
    // it takes no background slot.
    if (src.length != 0 && !src.flags[VoiceFlags::Mute] && (src.leftVolume != 0 || src.rightVolume != 0)) {
      FadeOldNoteInBackground(channel);
    }
    return;
  }

  // What the new note will play.
  const SongInstrument* newIns = nullptr;
  const SongSample* newSmp = nullptr;
  if (InInstrumentMode()) {
    // Instrument 0 in the pattern means that the channel's current instrument plays on; a number
    // out of range gives none.
    newIns = instr == 0 ? src.instrument : (instr < MAX_INSTRUMENTS ? GetInstrument(static_cast<INSTRUMENTINDEX>(instr)) : nullptr);
    if (newIns != nullptr) {
      // Notes count from 1, the map from 0. The IsValidNote test at the top is what keeps this
      // index from going below 0.
      const uint32_t s = newIns->sampleMap[note - 1];
      // With this switch a note mapped to no sample starts nothing, so the old note is left
      // undisturbed.
      if (s == 0 && HasSwitch(PB::ItEmptyNoteMapSlot) && !newIns->IsRoutedToMidi()) return;
      if (s != 0 && s < MAX_SAMPLES) newSmp = &m_Samples[s];
    }
  } else {
    newSmp = instr == 0 ? src.sample : (instr < MAX_SAMPLES ? &m_Samples[instr] : nullptr);
  }
  if (src.flags[VoiceFlags::Mute]) return;
  // Must come before the move, since it also acts on the channel's own voice: a duplicate cut sets
  // its volume to 0, and the test below then makes no copy of it.
  RunDuplicateChecks(channel, note, newIns, newSmp);
  if (src.volume != 0 && src.length != 0) MoveOldNoteToBackground(channel);
}

// Returns the slot taken, or 0 when there is none. The whole state is copied, current mixer
// volumes and sample position included, so the copy continues where the note was.
CHANNELINDEX CSoundFile::CopyToBackgroundVoice(CHANNELINDEX channel) {
  const CHANNELINDEX n = GetBackgroundVoice(channel);
  if (n == 0) return 0;
  VoiceState& bg = m_Playback.voices[n];
  bg = m_Playback.voices[channel];
  // The copy keeps sounding, without the row's modulation.
  bg.flags.reset(VoiceFlags::Vibrato | VoiceFlags::Tremolo | VoiceFlags::Portamento);
  // ProcessPanbrello adds a held offset to background voices as well, so it would keep shifting
  // the copy's pan.
  bg.panbrelloOffset = 0;
  // ProcessArpeggio and ProcessTremor test this command, which would otherwise still be that of
  // the channel's row.
  bg.command = EffectCommand::None;
  return n;
}

void CSoundFile::FadeOldNoteInBackground(CHANNELINDEX channel) {
  // Without new-note actions the old note stops, with a short fade instead of a click.
  VoiceState& src = m_Playback.voices[channel];
  // Without a background slot the old note ends right here, because the channel is cleared below
  // in either case.
  if (const CHANNELINDEX n = CopyToBackgroundVoice(channel); n != 0) {
    VoiceState& bg = m_Playback.voices[n];
    // ProcessVoice returns early for a muted voice with a length, so a muted copy would neither
    // fade nor be freed.
    bg.flags.reset(VoiceFlags::Mute);
    bg.rowCell = PatternCell{};
    // Stored as channel + 1, so that 0 can mean "no master channel". RunDuplicateChecks compares
    // in the same form.
    bg.masterChannel = static_cast<CHANNELINDEX>(channel + 1);
    // A finished fade-out makes the next volume calculation give 0. The copied mixer volumes are
    // still there to ramp down from, and once both are 0 ProcessVoice frees the slot.
    bg.fadeOutVolume = 0;
    bg.flags.set(VoiceFlags::NoteFade | VoiceFlags::FastVolumeRamp);
  }
  // The click offsets and mixer volumes went with the copy; clearing them makes the new note start
  // from silence.
  src.position = 0;
  src.positionFraction = 0;
  src.length = 0;
  src.leftOffset = src.rightOffset = 0;
  src.leftVolume = src.rightVolume = 0;
}

void CSoundFile::RunDuplicateChecks(CHANNELINDEX channel, uint32_t note, const SongInstrument* newIns,
                                    const SongSample* newSmp) {
  // The channel's own voice and its background voices.
  for (CHANNELINDEX i = channel; i < MAX_CHANNELS; i++) {
    VoiceState& v = m_Playback.voices[i];
    // After the channel itself, the other pattern channels are skipped, and so are background
    // voices that came from another channel.
    if (i != channel && (i < m_NumChannels || v.masterChannel != channel + 1)) continue;
    const SongInstrument* vi = v.instrument;
    if (vi == nullptr) continue;
    bool match = false;
    // The check and its action come from the instrument of the old voice, not from that of the new
    // note.
    switch (vi->duplicateCheck) {
      // Needs the same instrument as well as the same note; the same note on another instrument is
      // no duplicate.
      case DCT_Note: match = note == v.note && newIns == vi; break;
      // Compares the samples themselves, so two instruments sharing a sample count as duplicates.
      // A new note without a sample matches nothing.
      case DCT_Sample: match = newSmp != nullptr && newSmp == v.sample; break;
      case DCT_Instrument: match = newIns == vi; break;
      default: break;
    }
    if (!match) continue;
    switch (vi->duplicateAction) {
      case DNA_NoteCut:
        ReleaseNote(v);
        v.volume = 0;
        break;
      case DNA_NoteOff: ReleaseNote(v); break;
      case DNA_NoteFade: v.flags.set(VoiceFlags::NoteFade); break;
      default: break;
    }
    // Finishes a cut, and also ends a matching voice that was silent already, so that it can be
    // freed.
    if (v.volume == 0) {
      v.fadeOutVolume = 0;
      v.flags.set(VoiceFlags::NoteFade | VoiceFlags::FastVolumeRamp);
    }
  }
}

void CSoundFile::MoveOldNoteToBackground(CHANNELINDEX channel) {
  // The old note goes on in a background voice under the channel's new-note action.
  VoiceState& src = m_Playback.voices[channel];
  if (const CHANNELINDEX n = CopyToBackgroundVoice(channel); n != 0) {
    VoiceState& bg = m_Playback.voices[n];
    // Ties the copy to its channel, so that later duplicate checks on the channel can find it.
    bg.masterChannel = channel < m_NumChannels ? static_cast<CHANNELINDEX>(channel + 1) : 0;
    // The action is the one held by the old voice, and it is applied to the copy; the channel
    // itself is just stopped below.
    switch (src.newNoteAction) {
      case NNA_NoteCut:
        bg.fadeOutVolume = 0;
        bg.flags.set(VoiceFlags::NoteFade);
        break;
      case NNA_NoteOff: ReleaseNote(bg); break;
      case NNA_NoteFade: bg.flags.set(VoiceFlags::NoteFade); break;
      case NNA_Continue:
      default: break;
    }
    // A silent copy would hold its slot for the rest of its length, so it is faded out at once.
    if (bg.volume == 0) {
      bg.fadeOutVolume = 0;
      bg.flags.set(VoiceFlags::NoteFade | VoiceFlags::FastVolumeRamp);
    }
  }
  src.position = 0;
  src.positionFraction = 0;
  src.length = 0;
}

// ---------------------------------------------------------------- per tick

int32_t CSoundFile::ComputeMasterVolume() const {
  // The range of 1 to 31 keeps n >> 1 between 0 and 15 for the attenuation table below.
  const int64_t n = std::clamp<int64_t>(m_NumChannels, 1, 31);
  // In these modes neither the mixer's pre-amp nor the number of channels affects the result. The
  // cap on the sample pre-amp bounds the products taken with it.
  if (!GetMixLevelRules(m_MixLevels).globalPreAmp) return static_cast<int32_t>(std::min<uint32_t>(m_SamplePreAmp, 1u << 20));
  int64_t p = std::clamp<int64_t>(m_MixerSettings.preAmp, 1, 512);
  // Above 128 the excess is weighted by the channel count: 256 with 4 channels gives 128 + 128 * 8
  // / 16 = 192, and with 12 channels the full 256.
  if (p > 128) p = 128 + (p - 128) * (n + 4) / 16;
  const int64_t v = p * int64_t(std::min<uint32_t>(m_SamplePreAmp, 1u << 20)) >> 6;
  // The lower bound of 1 prevents a division by zero.
  const int64_t attenuation = std::max<int64_t>(PreAmpAttenuation[n >> 1], 1);
  return static_cast<int32_t>(std::min<int64_t>((v << 7) / attenuation, std::numeric_limits<int32_t>::max()));
}

// The order matters: pattern channels, then the clean-up of voices that have stopped, then a new
// busy list, then the voices on it. The mix list is rebuilt from empty on each call.
void CSoundFile::ProcessVoices() {
  const int32_t master = ComputeMasterVolume();
  m_NumMixVoices = 0;
  const CHANNELINDEX patternVoices = std::min<CHANNELINDEX>(m_NumChannels, MAX_CHANNELS);
  for (CHANNELINDEX i = 0; i < patternVoices; i++) ProcessVoice(i, master);
  // Most background voices are free. All that ProcessVoice does to a free one is drop what is
  // left of its last note (the click offset of a faded note, the meters), and after the first
  // tick since it stopped there is nothing left to drop. So only the voices that were playing
  // on the last tick get that clean-up, and the playing ones are found by their length alone.
  // (A free voice whose state is replaced by a seek, or marked by a past-note action, may keep
  // an old meter or offset; nothing reads those before the voice is taken for a note, and
  // taking it overwrites them.)
  const bool silentStops = !HasSwitch(PB::Ft2ProcessSilentChannels);
  // This is still the list of the last tick; it is overwritten further down.
  for (uint32_t k = 0; k < m_NumBusyBackgroundVoices; k++) {
    const CHANNELINDEX i = m_BusyBackgroundVoices[k];
    VoiceState& v = m_Playback.voices[i];
    if (i < patternVoices || v.length != 0) continue;
    // The same condition as the one that stops a voice at the top of ProcessVoice, so a free voice
    // loses its offsets exactly when it would have there.
    if (silentStops && v.flags[VoiceFlags::NoteFade] && v.fadeOutVolume == 0 && v.leftVolume == 0 &&
        v.rightVolume == 0) {
      v.leftOffset = v.rightOffset = 0;
    }
    v.leftMeter = v.rightMeter = 0;
  }
  uint32_t busy = 0;
  const auto& voices = m_Playback.voices;
  CHANNELINDEX i = patternVoices;
  // Four at a time: usually all four are free, and one test passes them all.
  for (; i + 4u <= MAX_CHANNELS; i += 4) {
    if ((voices[i].length | voices[i + 1].length | voices[i + 2].length | voices[i + 3].length) == 0) continue;
    for (CHANNELINDEX k = i; k < i + 4; k++) {
      // Writes the index first and moves on only if the voice is playing, so a free voice's entry
      // is overwritten by the next one. This saves a branch for each voice.
      m_BusyBackgroundVoices[busy] = k;
      busy += voices[k].length != 0;
    }
  }
  // Picks up the last one to three voices when the number of background slots is not a multiple of
  // four.
  for (; i < MAX_CHANNELS; i++) {
    m_BusyBackgroundVoices[busy] = i;
    busy += voices[i].length != 0;
  }
  m_NumBusyBackgroundVoices = busy;
  for (uint32_t k = 0; k < busy; k++) ProcessVoice(m_BusyBackgroundVoices[k], master);

  // With more voices than the mixer may play, the loudest come first.
  if (m_NumMixVoices >= m_MixerSettings.maxMixVoices && m_NumMixVoices > 1) {
    // An insertion sort by falling final volume. The strict comparison leaves voices of equal
    // volume in the order they were added, so they do not swap places from tick to tick.
    auto& list = m_Playback.mixList;
    const auto& voices = m_Playback.voices;
    for (uint32_t i = 1; i < m_NumMixVoices; i++) {
      const CHANNELINDEX entry = list[i];
      uint32_t j = i;
      while (j > 0 && voices[list[j - 1]].finalVolume < voices[entry].finalVolume) {
        list[j] = list[j - 1];
        j--;
      }
      list[j] = entry;
    }
  }
}

namespace {

// Left and right volumes of a voice at `pan` under a pan law.
void PanVolume(int64_t rv, int32_t pan, PanLaw law, int64_t& left, int64_t& right) {
  switch (law) {
    case PanLaw::Soft:
      // The nearer side stays at half of rv and the other falls to 0. At pan 64 an rv of 1000
      // gives 500 and 250, where the linear law gives 750 and 250.
      if (pan < 128) {
        left = rv * 128 >> 8;
        right = rv * pan >> 8;
      } else {
        left = rv * (256 - pan) >> 8;
        right = rv * 128 >> 8;
      }
      break;
    case PanLaw::Ft2: {
      // Pan 256 is read as 255 to stay in the table. At pan 0 the left side would need entry 256,
      // so the full factor 65536 is used directly.
      const int32_t p = std::min(pan, 255);
      left = rv * (p > 0 ? Ft2PanLaw[256 - p] : 65536) >> 16;
      right = rv * Ft2PanLaw[p] >> 16;
      break;
    }
    case PanLaw::Linear:
    case PanLaw::None:
    default:
      left = rv * (256 - pan) >> 8;
      right = rv * pan >> 8;
      break;
  }
}

}  // namespace

// The pitch of a voice while its tick is worked out: the period (and its fraction), or, for a
// voice with a tuning, a frequency factor and a note offset.
struct CSoundFile::VoicePitch {
  // A working copy: vibrato, arpeggio and envelopes change this and leave the voice's own period
  // alone, so modulation does not add up from tick to tick.
  int32_t period = 0;
  // In 1/256 of a period unit. ProcessAutoVibrato fills it in its table-based path; otherwise it
  // stays 0.
  int32_t periodFraction = 0;
  bool tuning = false;
  float tuningFactor = 1.0f;
  int32_t tuningArpeggio = 0;
};

void CSoundFile::ProcessVoice(CHANNELINDEX index, int32_t master) {
  if (index >= MAX_CHANNELS) return;
  VoiceState& v = m_Playback.voices[index];
  const bool patternChannel = index < m_NumChannels;

  // A faded-out voice that has ramped to silence stops.
  if (!HasSwitch(PB::Ft2ProcessSilentChannels) && v.flags[VoiceFlags::NoteFade] && v.fadeOutVolume == 0 &&
      v.leftVolume == 0 && v.rightVolume == 0) {
    // Length 0 is what marks a voice as free for GetBackgroundVoice.
    v.length = 0;
    v.leftOffset = v.rightOffset = 0;
  }
  // Muted voices and free background voices are left alone.
  if (v.flags[VoiceFlags::Mute] || (!patternChannel && v.length == 0)) {
    // Macros of a muted pattern channel still run, so what they control stays up to date for when
    // it is unmuted.
    if (patternChannel) RunVoiceMacros(index);
    v.leftMeter = v.rightMeter = 0;
    return;
  }

  // Cleared first, so that a voice that does not play ends up with increment 0 and takes the
  // stopping branch further down.
  v.increment = 0;
  v.finalVolume = 0;
  v.tickVolume = 0;
  v.rampLength = 0;
  const bool plays = v.period != 0 && v.length != 0;
  VoicePitch pitch{.period = v.period, .tuning = UsesTuning(v)};
  if (plays) {
    ComputeVoiceVolume(v);
    ComputeVoicePeriod(v, pitch, patternChannel);
  }
  // With this switch, a voice flagged as surround is centred when the song's surround panning is
  // off. It has to follow the volume and period steps, which write finalPan.
  if (HasSwitch(PB::ItNoSurroundPan) && v.flags[VoiceFlags::Surround] && !m_SongFlagSet[SongFlags::SurroundPanning]) {
    v.finalPan = PAN_CENTRE;
  }
  // Macros (filter control).
  if (patternChannel) RunVoiceMacros(index);
  if (plays) {
    // Runs after the macros because the envelope may be a filter envelope, which sets up the
    // filter rather than the pitch.
    ProcessPitchEnvelope(v, pitch.period);
    ProcessVibrato(v, pitch);
    ComputeVoiceIncrement(v, pitch);
  } else {
    v.finalVolume = 0;
  }
  // Moving after the read makes the first tick of a note use position 0. It also runs for a
  // pattern channel that is not playing. A volume envelope that ends at zero here silences the
  // voice before SetupVoiceMix.
  if (!HasSwitch(PB::ItEnvelopePositions) && v.instrument != nullptr) {
    AdvanceEnvelope(v, 0);
    AdvanceEnvelope(v, 1);
    AdvanceEnvelope(v, 2);
  }
  // Ramping is needed if there is a volume to go to or one still to come down from.
  v.flags.set(VoiceFlags::VolumeRamp, v.finalVolume != 0 || v.leftVolume != 0 || v.rightVolume != 0);
  // Meters decay.
  v.leftMeter = v.leftMeter > 4 ? static_cast<uint8_t>(v.leftMeter - 4) : 0;
  v.rightMeter = v.rightMeter > 4 ? static_cast<uint8_t>(v.rightMeter - 4) : 0;

  v.newLeftVolume = v.newRightVolume = 0;
  const bool hasData = v.sample != nullptr && v.sample->HasData() && v.length != 0 && v.increment != 0;
  v.sampleData = hasData ? v.sample->data : nullptr;
  if (hasData) {
    SetupVoiceMix(index, master);
  } else {
    if (v.leftMeter > 128) v.leftMeter = 0;
    if (v.rightMeter > 128) v.rightMeter = 0;
    v.leftVolume = v.rightVolume = 0;
    // With no sample data, length or increment there is nothing to mix, so the voice is freed and
    // its volumes are dropped without a ramp.
    v.length = 0;
  }
  // AdvanceEnvelope compares against these on the next tick, so they must be saved after the last
  // change to the flags.
  v.previousFlags = v.flags;
}

void CSoundFile::ComputeVoiceVolume(VoiceState& v) {
  // Random variations, tremolo, tremor, envelopes and fade-out, then the final volume.
  const bool firstTick = m_SongFlagSet[SongFlags::FirstTick];
  const bool itVtp = HasSwitch(PB::ItVibratoTremoloPanbrello);
  int32_t vol = v.volume;
  int32_t insVol = v.instrumentVolume;
  ApplyRandomVariations(v, vol, insVol);

  // ProTracker songs get no tremolo on the first tick of a row.
  if (v.flags[VoiceFlags::Tremolo] && !(m_SongFlagSet[SongFlags::ProTrackerMode] && firstTick)) {
    // A note at volume 0 stays silent, except with the IT behaviour, where tremolo can make it
    // audible.
    if (vol > 0 || itVtp) {
      int32_t d = WaveformDelta(v.tremoloType, v.tremoloPosition);
      // Makes the wave one-sided: the square wave's 127 and -127 become 0 and -254, so it lowers
      // the volume from its set value.
      if (IsType(ModuleType::DMF)) d -= 127;
      // The shifts follow the size of the waveform: with depth 8, an IT square wave adds 64 * 8 >>
      // 5 = 16, and the 127-high one 127 * 8 >> 6 = 15.
      const int shift = (IsType(ModuleType::XM) || itVtp) ? 5 : 6;
      vol += (d * int32_t(v.tremoloDepth)) >> shift;
    }
    if (!firstTick || (IsType(St3ItTypes | ModuleType::STM) && !m_SongFlagSet[SongFlags::ItOldEffects])) {
      // The IT cycle has 256 positions instead of 64, so four times the speed keeps the same rate.
      v.tremoloPosition = itVtp ? static_cast<uint8_t>((v.tremoloPosition + 4 * v.tremoloSpeed) & 0xFF)
                                : static_cast<uint8_t>((v.tremoloPosition + v.tremoloSpeed) & 0x3F);
    }
  }
  ProcessTremor(v, vol);
  // Tremolo may have pushed the volume out of range. After the clamp it becomes 0 to 16384, the
  // scale that the envelope and fade-out steps work on.
  vol = Clamp(vol, 0, 256) * 64;
  ApplyInstrumentVolume(v, vol);

  if (vol != 0) {
    if (v.flags[VoiceFlags::SyncMute]) {
      v.finalVolume = 0;
    } else {
      // 256 is neutral. Where the output stage applies the global volume, using it here too would
      // count it twice.
      const int64_t g = GetMixLevelRules(m_MixLevels).globalVolumeInMaster ? 256 : Clamp(m_Playback.globalVolume, 0, 256);
      // Full settings give 16384 * 256 * 64 * 64 >> 20 = 16384, and a channel volume of 32 gives
      // 8192. The product reaches 2^34, hence 64 bits.
      const int64_t fv = int64_t(vol) * g * Clamp(v.channelVolume, 0, 64) * Clamp(insVol, 0, 64) >> 20;
      v.finalVolume = static_cast<int32_t>(fv);
    }
  }
  v.tickVolume = vol;
}

// With either swing switch the offset is added afresh on each tick and the voice's own values stay
// as they are. Without them it is written into the voice once and then zeroed, or the volume and
// pan would drift with every tick.
void CSoundFile::ApplyRandomVariations(VoiceState& v, int32_t& vol, int32_t& insVol) const {
  if (HasSwitch(PB::ItSwing)) {
    insVol = Clamp(insVol + v.volumeSwing, 0, 64);
  } else if (HasSwitch(PB::OldSwing)) {
    vol = Clamp(vol + v.volumeSwing, 0, 256);
  } else {
    v.volume = Clamp(v.volume + v.volumeSwing, 0, 256);
    vol = v.volume;
    v.volumeSwing = 0;
  }
  if (HasSwitch(PB::ItSwing) || HasSwitch(PB::OldSwing)) {
    v.finalPan = Clamp(v.pan + v.panSwing, 0, PAN_MAX);
  } else {
    v.pan = Clamp(v.pan + v.panSwing, 0, PAN_MAX);
    v.panSwing = 0;
    v.finalPan = v.pan;
  }
}

void CSoundFile::ApplyInstrumentVolume(VoiceState& v, int32_t& vol) {
  // Envelopes, fade-out and pan by pitch.
  if (v.instrument == nullptr) {
    // The fade rate comes from the instrument; without one, a fading note is cut at once.
    if (v.flags[VoiceFlags::NoteFade]) {
      v.fadeOutVolume = 0;
      vol = 0;
    }
    return;
  }
  // Must come before the envelopes are read below, since a stored position of 0 reads nothing.
  if (HasSwitch(PB::ItEnvelopePositions)) {
    AdvanceEnvelope(v, 0);
    AdvanceEnvelope(v, 1);
    AdvanceEnvelope(v, 2);
  }
  ProcessVolumeEnvelope(v, vol);
  if (v.flags[VoiceFlags::NoteFade]) {
    const SongInstrument& ins = *v.instrument;
    // A fade level of 65536 leaves the volume whole. With fadeOut 256 the level falls by 512 a
    // tick, so it takes 128 ticks from there to silence.
    if (ins.fadeOut != 0) {
      v.fadeOutVolume = static_cast<int32_t>(std::max<int64_t>(int64_t(v.fadeOutVolume) - 2 * int64_t(ins.fadeOut), 0));
      vol = static_cast<int32_t>((int64_t(v.fadeOutVolume) * vol) >> 16);
    } else if (v.fadeOutVolume == 0) {
      vol = 0;
    }
  }
  ProcessPanEnvelope(v);
  const int32_t separation = v.instrument->pitchPanSeparation;
  if (separation != 0 && IsValidNote(v.note)) {
    // The centre counts from 0 and notes from 1, hence the extra 1. Twelve semitones above the
    // centre with a separation of 8 moves the pan by 12 * 8 / 4 = 24.
    const int32_t delta = ((int32_t(v.note) - int32_t(v.instrument->pitchPanCentre) - 1) * separation) / 4;
    v.finalPan = Clamp(v.finalPan + delta, 0, PAN_MAX);
  }
}

void CSoundFile::ComputeVoicePeriod(VoiceState& v, VoicePitch& pitch, bool patternChannel) {
  // Lowest period, glissando, arpeggio, the Amiga's period range and panbrello.
  const bool firstTick = m_SongFlagSet[SongFlags::FirstTick];
  // Written back to the voice, so a slide cannot carry its period on below the limit. S3M is left
  // out.
  if (!IsType(ModuleType::S3M) && v.period < int32_t(m_MinPeriod)) v.period = static_cast<int32_t>(m_MinPeriod);
  int32_t period = v.period;

  // Glissando: the pitch moves in semitone steps.
  if (v.flags.test_all(VoiceFlags::Glissando | VoiceFlags::Portamento) &&
      !(m_SongFlagSet[SongFlags::ProTrackerMode] && (firstTick || !v.rowCell.IsTonePortamento()))) {
    // The rounding to a semitone is redone just when the period has changed since the last time.
    if (period != v.cachedPeriod) {
      v.cachedPeriod = period;
      const uint32_t note = PeriodToNote(static_cast<uint32_t>(period), v.finetune, v.c5Speed);
      v.glissandoPeriod = static_cast<int32_t>(NoteToPeriod(note, v.finetune, v.c5Speed));
    }
    // Only the working period is rounded; the voice's own period keeps sliding smoothly, or a slow
    // slide would stick on a semitone.
    if (v.glissandoPeriod != 0) period = v.glissandoPeriod;
  }

  ProcessArpeggio(v, period);
  if (pitch.tuning) pitch.tuningArpeggio = TuningArpeggioSteps(v);

  if (m_SongFlagSet[SongFlags::AmigaLimits] || m_SongFlagSet[SongFlags::ProTrackerMode]) {
    int32_t lo, hi;
    if (IsType(ModuleType::S3M)) {
      lo = 452;
      hi = 3424;
    } else {
      // The upper four bits of the finetune pick the table row: 48 gives row 3, and -16 gives row
      // 15.
      const uint32_t step = (uint32_t(v.finetune) >> 4) & 15;
      // Half the period is an octave up, so the limits lie an octave beyond both ends of the row.
      lo = ProTrackerTunedPeriods[step][11] / 2;
      hi = ProTrackerTunedPeriods[step][0] * 2;
    }
    // std::clamp needs its bounds in order.
    if (lo <= hi) {
      period = Clamp(period, lo, hi);
      // The voice's own period is held too, so a slide back from the limit takes effect at once.
      v.period = Clamp(v.period, lo, hi);
    }
  }
  pitch.period = period;
  // Last of the pan steps, so its offset goes on top of the swing, the envelope and the pan by
  // pitch.
  ProcessPanbrello(v, patternChannel);
}

void CSoundFile::ProcessVibrato(VoiceState& v, VoicePitch& pitch) {
  if (!v.flags[VoiceFlags::Vibrato]) return;
  const bool firstTick = m_SongFlagSet[SongFlags::FirstTick];
  const bool itVtp = HasSwitch(PB::ItVibratoTremoloPanbrello);
  const bool oldEffects = m_SongFlagSet[SongFlags::ItOldEffects];
  int32_t d = WaveformDelta(v.vibratoType, v.vibratoPosition);
  const bool skipFirst = firstTick && (m_SongFlagSet[SongFlags::ProTrackerMode] || IsType(ModuleType::DBM | ModuleType::DIGI));
  if (!skipFirst && !UsesTuning(v)) {
    if (IsType(ModuleType::XM) && (v.vibratoType & 3) == 1) d = -d;
    int shift;
    if (itVtp) {
      if (oldEffects) {
        shift = 5;
      } else {
        shift = 6;
        // Turns the wave over: a positive value then lowers the period in the code below, and so
        // raises the pitch.
        d = -d;
      }
    } else if (m_SongFlagSet[SongFlags::St2Vibrato]) {
      shift = 5;
    } else if (IsType(ModuleType::DBM) || (IsType(ItLikeTypes) && !oldEffects)) {
      shift = 7;
    } else {
      shift = 6;
    }
    // The right shift rounds down, so a small negative product such as -4 still gives -1, while 4
    // gives 0.
    const int32_t delta = (d * int32_t(v.vibratoDepth)) >> shift;
    if (m_SongFlagSet[SongFlags::LinearSlides] && !IsType(ModuleType::XM)) {
      // A positive delta acts like a period increase: the pitch goes down.
      if (delta != 0) {
        const uint32_t steps = static_cast<uint32_t>(std::abs(delta));
        const bool lower = delta > 0;
        // Lowering the pitch needs a larger period or a smaller frequency, so the direction of the
        // factor depends on which of the two the song stores.
        pitch.period = ScaleBy(pitch.period, SteppedFactor(steps, lower != PeriodsAreFrequencies()));
      }
    } else {
      pitch.period =
          static_cast<int32_t>(std::clamp<int64_t>(int64_t(pitch.period) + delta, 1, std::numeric_limits<int32_t>::max()));
    }
  }
  // Voices with a tuning skipped the period code above, so d is still the plain waveform value
  // here.
  if (!skipFirst && pitch.tuning) TuningVibrato(v, d, pitch.tuningFactor);
  // The first tick of a row moves the position only for the IT-like types without old effects. STM
  // moves it on one tick in sixteen.
  const bool advance = (!firstTick || (IsType(ItLikeTypes) && !oldEffects)) &&
                       (!IsType(ModuleType::STM) || (m_Playback.tick % 16) == 0);
  if (advance) {
    v.vibratoPosition = itVtp ? static_cast<uint8_t>((v.vibratoPosition + 4 * v.vibratoSpeed) & 0xFF)
                              : static_cast<uint8_t>((v.vibratoPosition + v.vibratoSpeed) & 0x3F);
  }
}

void CSoundFile::ComputeVoiceIncrement(VoiceState& v, VoicePitch& pitch) {
  // Auto-vibrato, then the increment from the final period.
  ProcessAutoVibrato(v, pitch.period, pitch.periodFraction);
  if (pitch.tuning) TuningAutoVibrato(v, pitch.tuningFactor);
  // The modulation steps may have taken the working period below the limit again.
  if (pitch.period <= int32_t(m_MinPeriod)) pitch.period = static_cast<int32_t>(m_MinPeriod);
  if (pitch.tuning) UpdateTuningFrequency(v, pitch.tuningFactor, pitch.tuningArpeggio);
  const int64_t inc = VoiceIncrement(v, pitch.period, pitch.periodFraction);
  int64_t scaled = (inc * int64_t(m_PitchFactor) + 0x8000) >> 16;
  // An increment of 0 would make ProcessVoice stop the voice, so a very low pitch is held at 1.
  // The upper bound also lets SetupVoiceMix negate the value.
  scaled = std::clamp<int64_t>(scaled, 1, std::numeric_limits<int32_t>::max());
  v.increment = static_cast<int32_t>(scaled);
}

void CSoundFile::SetupVoiceMix(CHANNELINDEX index, int32_t master) {
  // Meters, the left and right target volumes, the resampler, the ramp, and a place in the
  // mix list.
  VoiceState& v = m_Playback.voices[index];
  const MixLevelRules rules = GetMixLevelRules(m_MixLevels);
  const int32_t pan = Clamp(v.finalPan, 0, PAN_MAX);
  const auto meter = [&](int32_t side) {
    return static_cast<int32_t>(std::min<int64_t>((int64_t(std::max(v.finalVolume, 0)) * side) >> 14, 127));
  };
  const auto updateMeter = [](uint8_t& m, int32_t level) {
    // A value above 127 is replaced by the current level. After that the meter rises at once to
    // half the level and falls by 4 a tick in ProcessVoice.
    if (m > 127) m = static_cast<uint8_t>(level);
    if (m < level / 2) m = static_cast<uint8_t>(level / 2);
  };
  updateMeter(v.leftMeter, meter(PAN_MAX - pan));
  updateMeter(v.rightMeter, meter(pan));

  int64_t left, right;
  if (m_MixerSettings.channels >= 2) {
    // The working volume is twice as large when the pre-amp is used; the mode's extra attenuation
    // takes it down again below.
    const int64_t rv = (int64_t(v.finalVolume) * master) >> (rules.globalPreAmp ? 7 : 8);
    PanLaw law = rules.forcedPanLaw;
    if (law == PanLaw::None) law = (m_MixerSettings.mixerFlags & MixerFlags::SoftPanning) ? PanLaw::Soft : PanLaw::Linear;
    PanVolume(rv, pan, law, left, right);
  } else {
    // With one output channel the pan plays no part.
    left = right = (int64_t(v.finalVolume) * master) >> 8;
  }
  // Must come before the increment is negated for backward play, because the mode test compares it
  // with 0x10000.
  v.resamplingMode = ResamplingModeOf(v);

  const auto limit = [](int64_t x) {
    return static_cast<int32_t>(std::clamp<int64_t>(x, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  v.newLeftVolume = limit(left >> rules.extraAttenuation);
  v.newRightVolume = limit(right >> rules.extraAttenuation);
  // Surround on two channels is made by inverting the right side.
  if (v.flags[VoiceFlags::Surround] && m_MixerSettings.channels == 2) v.newRightVolume = -v.newRightVolume;
  // From here on the sign of the increment gives the direction of play.
  if (v.flags[VoiceFlags::Backwards]) v.increment = -v.increment;

  // Needs both target volumes, so it follows them.
  SetupVolumeRamp(v);
  if (m_NumMixVoices < MAX_CHANNELS) m_Playback.mixList[m_NumMixVoices++] = index;
}

uint8_t CSoundFile::ResamplingModeOf(const VoiceState& v) const {
  // An increment of 0x10000 is exactly one, and mode 0 is used whatever the settings say.
  // Otherwise the instrument's choice goes before the song's, and the song's before the global
  // one; a value above 4 passes the choice on.
  if (v.increment == 0x10000) return 0;
  if (v.instrument != nullptr && v.instrument->resamplingMode <= 4) return static_cast<uint8_t>(v.instrument->resamplingMode);
  if (m_ResamplingMode <= 4) return static_cast<uint8_t>(m_ResamplingMode);
  return static_cast<uint8_t>(std::min<uint32_t>(GetResamplerSettings().mode, 4));
}

// ---------------------------------------------------------------- pieces of the voice update

void CSoundFile::ProcessTremor(VoiceState& v, int32_t& vol) {
  const uint32_t onTime = v.tremorParam >> 4, offTime = v.tremorParam & 0x0F;
  const bool tremorRow = v.command == EffectCommand::Tremor;
  const bool firstTick = m_SongFlagSet[SongFlags::FirstTick];
  // tremorCount packs the state: bit 7 is set while tremor runs, bit 6 in the audible phase, and
  // the low six bits count the steps left. Parameter 0x31 starts it as 0xC3.
  constexpr uint8_t kActive = 0x80, kOnPhase = 0x40, kCounter = 0x3F;

  if (HasSwitch(PB::Ft2Tremor) || HasSwitch(PB::ItTremor)) {
    const bool ft2 = HasSwitch(PB::Ft2Tremor);
    // The IT variant acts on tremor rows alone. The FT2 variant goes on, as a silent phase
    // outlasts the row.
    if (!ft2 && !tremorRow) return;
    if (!(v.tremorCount & kActive)) {
      if (!tremorRow) return;
      v.tremorCount = static_cast<uint8_t>(kActive | kOnPhase | onTime);
    }
    const auto step = [&] {
      // The phase changes one step after the counter has reached 0, so a phase lasts one step more
      // than its digit: 0x31 gives 4 steps on and 2 off.
      if ((v.tremorCount & kCounter) == 0) {
        v.tremorCount = (v.tremorCount & kOnPhase) ? static_cast<uint8_t>(kActive | offTime)
                                                   : static_cast<uint8_t>(kActive | kOnPhase | onTime);
      } else {
        v.tremorCount--;
      }
    };
    if (ft2) {
      // Steps on the later ticks of tremor rows; the phase it is in holds in between.
      if (tremorRow && !firstTick) step();
      if (!(v.tremorCount & kOnPhase)) vol = 0;
    } else {
      if (v.length == 0) return;
      // Here the phase is applied before the step, while the FT2 branch steps first and then
      // applies the new phase.
      if (!(v.tremorCount & kOnPhase)) vol = 0;
      step();
    }
    v.flags.set(VoiceFlags::FastVolumeRamp);
    return;
  }

  if (!tremorRow) return;
  uint32_t on, total;
  // Parameter 0x31 gives 4 ticks on out of 6 here, and 3 out of 4 in the branch below.
  if (!IsType(ItLikeTypes) || m_SongFlagSet[SongFlags::ItOldEffects]) {
    on = onTime + 1;
    total = onTime + offTime + 2;
  } else {
    on = onTime;
    total = onTime + offTime;
  }
  if (IsType(ModuleType::XM)) {
    // In XM the counter moves before the test and stays put on the first tick; in the other types
    // it moves after the test.
    uint32_t counter = v.tremorCount;
    if (!firstTick) counter++;
    counter %= total;
    v.tremorCount = static_cast<uint8_t>(counter);
    if (counter >= on) vol = 0;
  } else {
    uint32_t counter = v.tremorCount;
    if (counter >= total) counter = 0;
    if (counter >= on) vol = 0;
    if (!IsType(ModuleType::STM) || (m_Playback.tick % 16) == 0) counter++;
    v.tremorCount = static_cast<uint8_t>(std::min<uint32_t>(counter, 0xFF));
  }
  v.flags.set(VoiceFlags::FastVolumeRamp);
}

void CSoundFile::ProcessVolumeEnvelope(VoiceState& v, int32_t& vol) const {
  // The caller has checked that there is an instrument.
  const SongInstrument& ins = *v.instrument;
  const InstrumentEnvelope& env = ins.volumeEnvelope;
  const uint32_t count = std::min<uint32_t>(env.pointCount, MAX_ENVPOINTS);
  const bool storedAhead = HasSwitch(PB::ItEnvelopePositions);
  const bool active = v.volumeEnvelope.flags[EnvelopeFlags::Enabled] || (storedAhead && env.IsEnabled());
  if (!active || count == 0) return;
  uint32_t pos;
  if (!EnvelopeReadPosition(storedAhead, v.volumeEnvelope.position, pos)) return;
  int32_t e = EnvelopeValueAt(env, pos, 256, 64);
  // The release value is stored plus one, so 0 means that no release has been recorded.
  if (env.releasePoint != InstrumentEnvelope::kNoReleasePoint && env.releasePoint < count &&
      pos >= env.ticks[env.releasePoint] && v.volumeEnvelope.releaseValue != 0) {
    const int32_t released = static_cast<int32_t>(v.volumeEnvelope.releaseValue) - 1;
    // Four times a point value of 0 to 64 gives the 0 to 256 scale of e.
    const int32_t atRelease = 4 * int32_t(env.values[env.releasePoint]);
    // Starts from the level held at release and follows the envelope's change at double strength.
    // With released 100, atRelease 128 and e 118 the result is 100 - 20 = 80.
    e = released + ((pos == env.ticks[env.releasePoint] ? atRelease : e) - atRelease) * 2;
  }
  // 256 is neutral. The limit of 512 lets a released envelope raise the volume up to twice.
  vol = static_cast<int32_t>((int64_t(Clamp(e, 0, 512)) * vol) >> 8);
}

void CSoundFile::ProcessPanEnvelope(VoiceState& v) const {
  const InstrumentEnvelope& env = v.instrument->panEnvelope;
  const bool storedAhead = HasSwitch(PB::ItEnvelopePositions);
  const bool active = v.panEnvelope.flags[EnvelopeFlags::Enabled] || (storedAhead && env.IsEnabled());
  if (!active || env.pointCount == 0) return;
  uint32_t pos;
  if (!EnvelopeReadPosition(storedAhead, v.panEnvelope.position, pos)) return;
  const int32_t e = EnvelopeValueAt(env, pos, 64, 64);
  const int32_t p = v.finalPan;
  // Value 32 is neutral. The swing is scaled by the distance to the nearer edge: from pan 64 the
  // envelope reaches 0 to 128, from 192 it reaches 128 to 256.
  v.finalPan = Clamp(p + (e - 32) * (p < 128 ? p : 256 - p) / 32, 0, PAN_MAX);
}

void CSoundFile::ProcessPitchEnvelope(VoiceState& v, int32_t& period) {
  if (v.instrument == nullptr) return;
  const InstrumentEnvelope& env = v.instrument->pitchEnvelope;
  const bool storedAhead = HasSwitch(PB::ItEnvelopePositions);
  const bool active = v.pitchEnvelope.flags[EnvelopeFlags::Enabled] || (storedAhead && env.IsEnabled());
  if (!active || env.pointCount == 0) return;
  uint32_t pos;
  if (!EnvelopeReadPosition(storedAhead, v.pitchEnvelope.position, pos)) return;
  int32_t e;
  if (IsType(ModuleType::AMS2)) {
    // AMS2 point values run to 255 and give a range of -32 to 32; the other types give -256 to
    // 256.
    e = EnvelopeValueAt(env, pos, 64, 255) - 32;
  } else {
    e = EnvelopeValueAt(env, pos, 512, 64) - 256;
  }
  if (v.pitchEnvelope.flags[EnvelopeFlags::Filter]) {
    // A filter envelope leaves the period as it is.
    ApplyFilterEnvelope(v, e);
    return;
  }
  if (UsesTuning(v)) {
    TuningPitchEnvelope(v, e);
    return;
  }
  if (e == 0) return;
  // Values above the centre raise the pitch.
  const bool raise = e > 0;
  // The table steps are 1/192 octave, so a value of 48 is a quarter octave. The top value of 256
  // is read as 255 to stay in the table.
  const uint32_t k = static_cast<uint32_t>(std::min(std::abs(e), 255));
  period = ScaleBy(period, (raise == PeriodsAreFrequencies()) ? LinearSlideUp[k] : LinearSlideDown[k]);
}

void CSoundFile::ProcessArpeggio(VoiceState& v, int32_t& period) const {
  if (v.command != EffectCommand::Arpeggio || UsesTuning(v)) return;
  const uint32_t x = v.arpeggioMemory >> 4, y = v.arpeggioMemory & 0x0F;
  const uint32_t tick = m_Playback.tick;
  const uint32_t speed = std::max<uint32_t>(m_Playback.speed, 1);

  if (HasSwitch(PB::ItArpeggio)) {
    if (v.arpeggioMemory == 0) return;
    // A delayed row lasts speed + tickDelay ticks, and the cycle of base note, x and y starts
    // again after that many.
    const uint32_t step = (tick % (speed + m_Playback.tickDelay)) % 3;
    if (step == 0) return;
    // A semitone is 16 table steps of 1/192 octave, so x = 4 reads entry 64.
    const uint32_t factor = LinearSlideUp[(step == 1 ? x : y) * 16];
    int64_t p;
    if (PeriodsAreFrequencies()) {
      p = (int64_t(period) * factor + 0x8000) / 65536;
    } else {
      // A period is divided by the factor where a frequency is multiplied. Adding half the factor
      // rounds to nearest.
      p = (int64_t(period) * 65536 + factor / 2) / factor;
    }
    period = static_cast<int32_t>(std::clamp<int64_t>(p, 1, std::numeric_limits<int32_t>::max()));
    return;
  }

  if (HasSwitch(PB::Ft2Arpeggio)) {
    if (m_SongFlagSet[SongFlags::FirstTick]) return;
    uint32_t note = PeriodToNote(static_cast<uint32_t>(std::max(period, 0)), v.finetune, v.c5Speed);
    // Counts down to the end of the row. At speed 6, ticks 1 to 5 give d = 5, 4, 3, 2, 1, so the
    // notes played are y, x, base, y, x.
    const uint32_t d = speed - (tick % speed);
    const uint32_t step = d > 16 ? 2 : d == 16 ? 0 : d % 3;
    if (step == 0) return;
    note += step == 1 ? x : y;
    if (note >= 110) note = 109;
    period = static_cast<int32_t>(NoteToPeriod(note, v.finetune, v.c5Speed));
    return;
  }

  const bool stm = IsType(ModuleType::STM);
  const uint32_t step = stm ? (tick >> 4) % 3 : tick % 3;
  const uint32_t add = step == 0 ? 0 : step == 1 ? x : y;
  // STM goes on even for the base note, because it writes the period back to the voice below and
  // has to restore it.
  if (add == 0 && !stm) return;
  // Built on the note itself, not on the current period, so the x and y steps leave out earlier
  // pitch slides.
  uint32_t note = v.note + add;
  if (note == 0) return;
  if (m_SongFlagSet[SongFlags::ProTrackerMode] && note > 84) note -= 37;
  period = static_cast<int32_t>(NoteToPeriod(note, v.finetune, v.c5Speed));
  // Here the arpeggio note becomes the voice's own period and stays after the effect.
  if (stm) v.period = period;
}

void CSoundFile::ProcessPanbrello(VoiceState& v, bool patternChannel) const {
  int32_t p;
  if (patternChannel && v.rowCell.command == EffectCommand::Panbrello) {
    const uint32_t pos = HasSwitch(PB::ItVibratoTremoloPanbrello) ? v.panbrelloPosition
                                                                   : ((uint32_t(v.panbrelloPosition) + 16) >> 2) & 63;
    if (HasSwitch(PB::ItSampleAndHoldPanbrello) && (v.panbrelloType & 3) == 3) {
      // The position counts ticks since the last draw: at speed 3 a value is drawn and then held
      // for two more ticks.
      if (v.panbrelloPosition == 0 || v.panbrelloPosition >= v.panbrelloSpeed) {
        p = WaveformDelta(v.panbrelloType, pos);
        v.panbrelloPosition = 0;
        v.panbrelloOffset = p;  // held until the next draw
      } else {
        p = v.panbrelloOffset;
      }
      v.panbrelloPosition++;
    } else {
      p = WaveformDelta(v.panbrelloType, pos);
      v.panbrelloPosition = static_cast<uint8_t>(v.panbrelloPosition + v.panbrelloSpeed);
    }
    // With this switch the last offset stays in force on later rows without the effect, through
    // the branch below.
    if (HasSwitch(PB::ItPanbrelloHold)) v.panbrelloOffset = p;
  } else {
    p = v.panbrelloOffset;
  }
  // A waveform value of 64 at depth 4 moves the pan by (256 + 2) >> 3 = 32.
  if (p != 0) v.finalPan = Clamp(v.finalPan + ((p * int32_t(v.panbrelloDepth) + 2) >> 3), 0, PAN_MAX);
}

int32_t CSoundFile::NextFt2AutoVibratoValue(VoiceState& v, bool mt2Sine) {
  const SongSample* smp = v.sample;
  // Moves before the read, so the first value comes from one rate step into the wave.
  v.autoVibratoPosition = (v.autoVibratoPosition + smp->vibratoRate) & 0xFF;
  const uint32_t pos = static_cast<uint32_t>(v.autoVibratoPosition);
  switch (smp->vibratoType) {
    case 1: return (pos & 128) ? 64 : -64;
    // The cast makes positions 128 to 255 negative, giving a ramp from 0 to 63 and then from -64
    // back up to 0.
    case 2: return static_cast<int8_t>(pos) / 2;
    case 3: return -(static_cast<int8_t>(pos) / 2);
    case 4:
      v.autoVibratoPosition = (v.autoVibratoPosition + 1) & 0xFF;
      return ModRandom[pos & 63];
    // The MT2 variant reads a quarter cycle earlier, adds 64 and halves. The unsigned subtraction
    // wraps and the mask brings it back into the table.
    default: return mt2Sine ? (Ft2AutoVibratoSine[(pos - 64) & 255] + 64) / 2 : Ft2AutoVibratoSine[pos];
  }
}

void CSoundFile::ProcessAutoVibrato(VoiceState& v, int32_t& period, int32_t& periodFraction) const {
  const SongSample* smp = v.sample;
  if (smp == nullptr || smp->vibratoDepth == 0 || UsesTuning(v)) return;
  // The depth has 8 fraction bits, so that a slow sweep can build it up in parts.
  const int32_t depth = int32_t(smp->vibratoDepth) * 256;

  if (HasSwitch(PB::ItVibratoTremoloPanbrello)) {
    // The sweep is the amount added per tick, so a sweep of 0 leaves the depth where it is.
    v.autoVibratoDepth = std::min(v.autoVibratoDepth + int32_t(smp->vibratoSweep), depth);
    v.autoVibratoPosition = (v.autoVibratoPosition + smp->vibratoRate) & 0xFF;
    const uint32_t pos = static_cast<uint32_t>(v.autoVibratoPosition);
    int32_t value;
    switch (smp->vibratoType) {
      case 1: value = (pos & 128) ? 0 : 64; break;
      case 2: value = -ItRamp[pos]; break;
      case 3: value = ItRamp[pos]; break;
      case 4: value = RandomWave(m_Random); break;
      default: value = ItSine[pos]; break;
    }
    const int32_t h = (value * (v.autoVibratoDepth >> 8)) >> 6;
    if (h == 0) return;
    // A positive value raises the pitch by |h| / 768 octave.
    const bool raise = h > 0;
    const uint32_t factor = SteppedFactor(static_cast<uint32_t>(std::abs(h)), raise != PeriodsAreFrequencies());
    // The factor points the opposite way and its change is subtracted: to raise a pitch held as a
    // period, the growth from the upward factor is taken off the period.
    const int64_t delta = int64_t(period) * (int64_t(factor) - 65536) / 65536;
    period = static_cast<int32_t>(std::clamp<int64_t>(int64_t(period) - delta, 1, std::numeric_limits<int32_t>::max()));
    return;
  }

  if (smp->vibratoSweep != 0 || IsType(ItLikeTypes)) {
    if (IsType(ItLikeTypes)) {
      v.autoVibratoDepth += 2 * smp->vibratoSweep;
    } else if (!v.flags[VoiceFlags::KeyOff]) {
      // Reaches the full depth in about vibratoSweep ticks and stops growing after key-off. The
      // sweep cannot be 0 here, because the outer test lets a zero sweep in for the IT-like types
      // alone.
      v.autoVibratoDepth += depth / smp->vibratoSweep;
    }
    v.autoVibratoDepth = std::min(v.autoVibratoDepth, depth);
  } else {
    v.autoVibratoDepth = depth;
  }
  const int32_t value = NextFt2AutoVibratoValue(v, IsType(ModuleType::MT2));
  const int32_t vib = (value * v.autoVibratoDepth) >> 8;
  if (IsType(ModuleType::XM)) {
    // XM adds to the period directly: value 64 at depth 4 gives vib = 256 and a change of 4.
    period = static_cast<int32_t>(std::clamp<int64_t>(int64_t(period) + (vib >> 6), 1, std::numeric_limits<int32_t>::max()));
    return;
  }
  if (vib == 0) return;
  // Coarse steps of 1/192 octave, the neighbouring entries interpolated in 64ths.
  const uint32_t a = static_cast<uint32_t>(std::abs(vib));
  // Held at 254 because the entry after it is read too. A vib of 384 gives index 1 and a fraction
  // of 32, halfway to entry 2.
  const uint32_t idx = std::min<uint32_t>(a >> 8, 254);
  const uint32_t frac = (a >> 2) & 63;
  const bool up = (vib > 0) == PeriodsAreFrequencies();
  const uint32_t* table = up ? LinearSlideUp : LinearSlideDown;
  const int64_t f0 = table[idx], f1 = table[idx + 1];
  const int64_t factor = f0 + (f1 - f0) * int64_t(frac) / 64;
  // The factor has 16 fraction bits. Taking away 8 leaves the other 8 for periodFraction, so small
  // vibrato steps are not lost to rounding.
  const int64_t p256 = int64_t(period) * factor >> 8;  // 8 fraction bits kept
  period = static_cast<int32_t>(std::clamp<int64_t>(p256 >> 8, 1, std::numeric_limits<int32_t>::max()));
  periodFraction = static_cast<int32_t>(p256 & 0xFF);
}

// ---------------------------------------------------------------- seams

void CSoundFile::RunVoiceMacros(CHANNELINDEX channel) { RunRowMacro(channel); }

// The envelope moves the filter on every tick, so the history is reset only when the filter was
// off; resetting it each time would interrupt the sound.
void CSoundFile::ApplyFilterEnvelope(VoiceState& voice, int32_t envelope) {
  // A filter that was not running starts from a clean history.
  SetupVoiceFilter(voice, !voice.flags[VoiceFlags::Filter], envelope);
}

// Forces a fresh history and passes 256, the top of the range that ProcessPitchEnvelope hands to
// the filter.
void CSoundFile::StartVoiceFilter(VoiceState& voice) { SetupVoiceFilter(voice, true, 256); }

}  // namespace Quarvel
