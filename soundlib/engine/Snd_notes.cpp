// Note triggering and pitch: which sample a note plays, what an instrument number or a note
// resets on a voice, the special notes, the period models of the different trackers, and the
// pitch slides that the effects build on.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "soundlib/model/Sndfile.h"
#include "soundlib/model/Tables.h"

namespace Quarvel {

namespace {

using PB = PlaybackBehaviour;

constexpr int32_t kMaxPeriodValue = std::numeric_limits<int32_t>::max();

// The voice flag bits a sample provides: its low byte (loop bits, width, layout and the
// playing direction) plus surround.
constexpr uint32_t kSampleBits = 0xFF;

// Keeps a period in 1 to the int32_t maximum. Zero must not come out of a slide, because the slide
// methods and PeriodToFrequency read period 0 as no pitch at all.
int32_t ClampPeriod(int64_t p) {
  if (p < 1) return 1;
  if (p > kMaxPeriodValue) return kMaxPeriodValue;
  return static_cast<int32_t>(p);
}

// 16.16 multiplication, rounded.
int64_t MulFactor(int64_t value, uint32_t factor) { return (value * int64_t(factor) + 0x8000) >> 16; }

// The 15-bit range of the runtime library's generator, from the song's own.
int32_t Rand15(SongRandom& random) { return random.Next() & 0x7FFF; }

// Copies the loop of a sample to the voice: the sustain loop while it applies, else the normal
// loop; cuts the played region at the loop end.
void SetupVoiceLoop(VoiceState& voice, const SongSample& smp) {
  // A sustain loop with no frames in it is ignored. The other case relies on the caller having
  // already put the sample's loop points and loop bit on the voice, so this has to run after both
  // are loaded.
  if (smp.flags[SampleFlags::SustainLoop] && smp.sustainEnd > smp.sustainStart) {
    voice.loopStart = smp.sustainStart;
    voice.loopEnd = smp.sustainEnd;
    voice.flags.set(VoiceFlags::Loop);
    voice.flags.set(VoiceFlags::PingPongLoop, smp.flags[SampleFlags::PingPongSustain]);
  } else if (!(voice.flags[VoiceFlags::Loop] && voice.loopEnd > voice.loopStart)) {
    voice.flags.reset(VoiceFlags::Loop | VoiceFlags::PingPongLoop);
  }
  if (voice.flags[VoiceFlags::Loop]) {
    if (voice.loopEnd > smp.length) voice.loopEnd = smp.length;
    // The loop can become empty once its end has been pulled back to the sample length, so
    // emptiness is tested after the clipping.
    if (voice.loopStart >= voice.loopEnd) {
      voice.flags.reset(VoiceFlags::Loop | VoiceFlags::PingPongLoop);
    } else if (voice.loopEnd < voice.length) {
      // Frames behind the loop end are not played while the loop holds: a 1000-frame sample
      // looping over 200 to 600 gets a voice length of 600. ReleaseNote puts the longer length
      // back when it leaves a sustain loop.
      voice.length = voice.loopEnd;
    }
  }
}

// Replaces the voice's sample bits with those of smp and leaves the higher bits alone. The playing
// direction lives in the replaced byte, so it is read first and put back on request. Surround is
// added but not removed here.
void TakeSampleFlags(VoiceState& voice, const SongSample& smp, bool keepBackwards) {
  const bool backwards = voice.flags[VoiceFlags::Backwards];
  voice.flags = FlagSet<VoiceFlags>::FromRaw((voice.flags.GetRaw() & ~kSampleBits) | (smp.flags.GetRaw() & kSampleBits));
  if (smp.flags[SampleFlags::Surround]) voice.flags.set(VoiceFlags::Surround);
  if (keepBackwards && backwards) voice.flags.set(VoiceFlags::Backwards);
}

}  // namespace

// ---------------------------------------------------------------- pitch model

bool CSoundFile::PeriodsAreFrequencies() const {
  // When this holds, voice.period is a frequency and larger values sound higher. Code that
  // compares or scales periods has to ask here for the direction first.
  return m_SongFlagSet[SongFlags::LinearSlides] && HasSwitch(PB::FrequencyInLinearMode) && !IsType(ModuleType::XM);
}

bool CSoundFile::UsesTuning(const VoiceState& voice) const {
  return voice.instrument != nullptr && voice.instrument->tuning != nullptr && IsType(ModuleType::QVLM);
}

// Turns a note numbered from 1 into the value kept in voice.period, whose meaning depends on
// format and slide mode. PeriodToFrequency is the counterpart and must branch on the same
// conditions. A result of 0 means there is no pitch to play.
uint32_t CSoundFile::NoteToPeriod(uint32_t note, int32_t finetune, uint32_t c5Speed) const {
  if (note == NOTE_NONE || note >= NOTE_PCS) return 0;
  const uint32_t n = note - 1;
  const uint32_t octave = n / 12, semitone = n % 12;

  if (IsType(S3mPeriodTypes)) {
    if (m_SongFlagSet[SongFlags::LinearSlides]) {
      if (HasSwitch(PB::FrequencyInLinearMode)) {
        // The table holds 16.16 factors with 16 steps to a semitone. The shift of 21 removes the
        // 16 fraction bits and five octaves, so note 61 (n = 60, octave 5, semitone 0) with a
        // factor of 1.0 yields c5Speed itself.
        const uint64_t f = (uint64_t(LinearSlideUp[semitone * 16]) << octave) * c5Speed >> 21;
        return static_cast<uint32_t>(std::min<uint64_t>(f, uint64_t(kMaxPeriodValue)));
      }
      // The sample's speed is left out of this period on purpose: PeriodToFrequency multiplies by
      // c5Speed in this mode, and including it here as well would count it twice.
      return (uint32_t(S3mPeriods[semitone]) << 5) >> octave;
    }
    uint64_t c5 = c5Speed ? c5Speed : DEFAULT_C5_SPEED;
    // Capping the speed keeps c5 << octave within 32 bits, so very high notes of fast samples
    // saturate.
    c5 = std::min<uint64_t>(c5, 0xFFFFFFFFull >> octave);
    const uint64_t denominator = c5 << octave;
    if (denominator == 0) return 0;
    // Here the sample speed is part of the period, so PeriodToFrequency uses the constant 8363
    // instead of c5Speed. A speed of 8363 cancels out and leaves the table value shifted by the
    // octave.
    return static_cast<uint32_t>(uint64_t(8363) * (uint64_t(S3mPeriods[semitone]) << 5) / denominator);
  }

  if (IsType(ModuleType::XM)) {
    // XM counts from one octave higher, and notes below that octave all fall on its first note.
    const uint32_t x = std::max<uint32_t>(n, 12) - 12;
    // Drops the low three bits, rounding towards minus infinity: 13 becomes 8 and -3 becomes -8.
    if (HasSwitch(PB::Ft2FinetunePrecision)) finetune &= ~7;
    if (m_SongFlagSet[SongFlags::LinearSlides]) {
      // A semitone is 64 units and a finetune of 128 is one semitone. Note 61 without finetune has
      // x = 48 and gives (120 - 48) * 64 = 4608. The floor of 1 keeps a very high note from
      // turning into the "no pitch" value.
      const int32_t p = (120 - int32_t(x)) * 64 - finetune / 2;
      return static_cast<uint32_t>(std::max(p, 1));
    }
    const int32_t xs = int32_t(x % 12);
    int32_t f16 = finetune / 16;
    // The table has eight entries to a semitone, and the period is interpolated between two
    // neighbours. With finetune 40, f16 is 2, so the entries at offsets 10 and 11 are mixed with
    // frac = 8, half and half. The clamp holds the index inside the table at the outer finetunes.
    const int32_t i1 = std::clamp(xs * 8 + f16 + 8, 0, 103);
    const int32_t p1 = XmAmigaPeriods[i1];
    if (finetune < 0) {
      // For a negative finetune the second neighbour lies below the first, and the fraction is
      // counted from the positive amount: -40 mixes offsets 6 and 5, again with frac = 8.
      f16--;
      finetune = -finetune;
    } else {
      f16++;
    }
    const int32_t i2 = std::clamp(xs * 8 + f16 + 8, 0, 103);
    const int32_t p2 = XmAmigaPeriods[i2];
    const int32_t frac = finetune & 15;
    return static_cast<uint32_t>(((p2 * frac + p1 * (16 - frac)) * 2) >> (x / 12));
  }

  // ProTracker-style periods (MOD and the other Amiga formats; also the fallback).
  const uint32_t step = (uint32_t(finetune) >> 4) & 15;
  // Untuned notes inside the six octaves of the table use its exact entries. Shifting down a
  // single octave, as the fallback does, can round differently.
  if (step == 0 && n >= 36 && n <= 107) return uint32_t(ProTrackerPeriods[n - 36]) * 4;
  return (uint32_t(ProTrackerTunedPeriods[step][semitone]) << 5) >> octave;
}

// Returns the frequency in sixteenths of a hertz, the unit VoiceIncrement divides by, and
// saturates where the 64-bit result exceeds 32 bits. periodFraction holds 1/256 steps below the
// period and is used by the formulas at the end, not by the MOD group or XM.
uint32_t CSoundFile::PeriodToFrequency(uint32_t period, uint32_t c5Speed, int32_t periodFraction) const {
  if (period == 0) return 0;
  const auto limit = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFull)); };
  if (IsType(ModuleType::MOD | ModuleType::MED | ModuleType::MTM | ModuleType::AMF0 | ModuleType::DIGI)) {
    // A table period of 428 is stored as 1712, which gives 132594, or about 8287 Hz in sixteenths.
    return 227001280u / period;
  }
  if (IsType(ModuleType::XM)) {
    // The period wraps at 16 bits here and may become 0 again after the check above, which is why
    // the division further down guards its divisor.
    if (HasSwitch(PB::Ft2Periods)) period &= 0xFFFF;
    if (m_SongFlagSet[SongFlags::LinearSlides]) {
      uint32_t shift;
      if (HasSwitch(PB::Ft2Periods)) {
        // Equals the plain formula up to period 9983; 4608, for example, gives 14 - 5375 / 768 = 8
        // both ways. Above that the division truncates towards zero and the mask wraps the shift
        // at 32, so very low pitches can jump back up.
        shift = uint32_t(14 - (9983 - int32_t(period)) / 768) & 31;
      } else {
        shift = period / 768 + 2;
      }
      // Large periods would otherwise lead to shift counts beyond the width of the 64-bit value,
      // which is undefined in C++.
      if (shift >= 40) return 0;
      return limit((uint64_t(XmLinearFrequencies[period % 768]) << 6) >> shift);
    }
    return 229079296u / std::max<uint32_t>(period, 1);
  }
  const int64_t fraction = std::clamp<int32_t>(periodFraction, 0, 255);
  const int64_t scaled = (int64_t(period) << 8) + fraction;
  if (m_SongFlagSet[SongFlags::LinearSlides]) {
    // The period is already in hertz; of the eight bits added for the fraction, four stay as the
    // sixteenths. A period of 440 gives 112640 >> 4 = 7040.
    if (HasSwitch(PB::FrequencyInLinearMode)) return limit(uint64_t(scaled >> 4));
    const uint64_t c5 = c5Speed ? c5Speed : DEFAULT_C5_SPEED;
    // The constant is 16 * 256 * 1712, so a period of 1712 without fraction gives 16 times
    // c5Speed, the sample's own rate.
    return limit(c5 * 7012352u / uint64_t(scaled));
  }
  return limit(uint64_t(8363) * 7012352u / uint64_t(scaled));
}

// Binary search through notes 1 to 120 for the lowest one whose pitch is at least that of the
// period. It needs NoteToPeriod to run in one direction over the notes. A period above the range
// ends at 120, and period 0 returns 0.
uint32_t CSoundFile::PeriodToNote(uint32_t period, int32_t finetune, uint32_t c5Speed) const {
  if (period == 0) return 0;
  // Half a semitone of extra finetune turns "the next note at or above" into roughly the nearest
  // note.
  if (HasSwitch(PB::Ft2Periods)) finetune += 64;
  // Frequencies grow with the note; every other model shrinks.
  const bool inverted = PeriodsAreFrequencies();
  uint32_t low = 1, count = 120;
  while (count > 0) {
    const uint32_t half = count / 2;
    const uint32_t p = NoteToPeriod(low + half, finetune, c5Speed);
    // A note without a period counts as too low, so the search moves upwards past it.
    if (p == 0 || (inverted ? p < period : p > period)) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return std::min<uint32_t>(low, 120);
}

// Computes how many sample frames the voice advances per output frame, as 16.16 fixed point. A
// sample at 44100 Hz on a 44100 Hz output has freq16 = 705600 and gives exactly 65536. A tuned
// voice takes its stored frequency in place of the period.
int32_t CSoundFile::VoiceIncrement(const VoiceState& voice, int32_t period, int32_t periodFraction) const {
  uint64_t freq16;
  if (UsesTuning(voice) && voice.frequency != 0) {
    freq16 = voice.frequency;
  } else {
    freq16 = PeriodToFrequency(static_cast<uint32_t>(std::max(period, 0)), voice.c5Speed, periodFraction);
  }
  if (voice.instrument != nullptr) {
    const uint64_t lock = voice.instrument->pitchToTempoLock.GetRaw();
    // Scales the pitch by current tempo over locked tempo, rounded: a tempo 1.2 times the locked
    // one plays the sample 1.2 times as fast. A lock of 0 means the instrument has none.
    if (lock != 0) freq16 = (freq16 * m_Playback.tempo.GetRaw() + lock / 2) / lock;
  }
  const uint64_t f = m_MixerSettings.sampleRate;
  if (f == 0) return 0;
  // The divisor combines the sixteenths and the output rate; adding 8 * f, half of it, rounds to
  // the nearest step.
  const uint64_t inc = (freq16 * 65536u + 8 * f) / (16 * f);
  return static_cast<int32_t>(std::min<uint64_t>(inc, uint64_t(std::numeric_limits<int32_t>::max())));
}

// ---------------------------------------------------------------- restart helpers

void CSoundFile::RestartEnvelopes(VoiceState& voice, bool keepCarried) const {
  const SongInstrument* ins = voice.instrument;
  // The order must match the index GetEnvelope takes, since one counter addresses both the voice
  // state and the instrument's envelope.
  EnvelopeState* states[3] = {&voice.volumeEnvelope, &voice.panEnvelope, &voice.pitchEnvelope};
  for (uint32_t i = 0; i < 3; i++) {
    if (keepCarried && ins != nullptr && ins->GetEnvelope(i).flags[EnvelopeFlags::Carry]) continue;
    states[i]->Reset();
  }
}

void CSoundFile::RestartAutoVibrato(VoiceState& voice) {
  voice.autoVibratoDepth = 0;
  voice.autoVibratoPosition = 0;
}

// A sample's own panning is applied after the instrument's and wins over it. When neither sets
// one, both the pan and the surround flag of the voice stay as they are.
void CSoundFile::ApplyDefaultPans(VoiceState& voice, const SongInstrument* ins, const SongSample* smp) const {
  bool applied = false;
  int32_t pan = voice.pan;
  if (ins != nullptr && ins->flags[InstrumentFlags::UseDefaultPan]) {
    pan = static_cast<int32_t>(std::min<uint32_t>(ins->pan, PAN_MAX));
    applied = true;
  }
  if (smp != nullptr && smp->flags[SampleFlags::Panning]) {
    pan = std::min<int32_t>(smp->pan, PAN_MAX);
    applied = true;
  }
  if (!applied) return;
  voice.pan = pan;
  if (HasSwitch(PB::PanOverridesSurround) && !m_SongFlagSet[SongFlags::SurroundPanning]) {
    voice.flags.reset(VoiceFlags::Surround);
  }
}

// ---------------------------------------------------------------- instrument change

void CSoundFile::ApplyInstrument(VoiceState& voice, uint32_t instr, bool porta, bool updateVolume,
                                 bool resetEnvelopes) {
  // Runs before TriggerNote and reads voice.newNote, so the row's note must be stored already. It
  // picks the sample, decides how much a running slide may change, then reloads volume, pan and
  // envelopes, and finally the sample data. Several early returns leave the later stages
  // untouched, so the order of the stages matters.
  const uint32_t note = voice.newNote;
  if (instr >= MAX_INSTRUMENTS) return;
  if (HasSwitch(PB::ItInstrumentWithoutNote) && note == NOTE_NONE) return;

  const SongInstrument* ins = InInstrumentMode() ? GetInstrument(static_cast<INSTRUMENTINDEX>(instr)) : nullptr;
  // Outside instrument mode the number is itself a sample number. Number 0 and numbers out of
  // range select no sample.
  const SongSample* smp = (instr >= 1 && instr < MAX_SAMPLES) ? &m_Samples[instr] : nullptr;
  const bool midiRouted = ins != nullptr && ins->IsRoutedToMidi();

  // Which sample the note plays.
  if (ins != nullptr && IsValidNote(note)) {
    const uint32_t s = ins->sampleMap[note - 1];
    // An empty slot hands over the instrument but leaves the sounding sample, its volume and its
    // envelopes alone.
    if (s == 0 && HasSwitch(PB::ItEmptyNoteMapSlot) && !midiRouted) {
      voice.instrument = ins;
      return;
    }
    // The key is mapped to a special note, which TriggerNote handles, so the number loads nothing.
    if (ins->noteMap[note - 1] > NOTE_MAX) return;
    smp = (s == 0 || s >= MAX_SAMPLES) ? nullptr : &m_Samples[s];
  } else if (InInstrumentMode()) {
    if (note > 250) return;
    if (HasSwitch(PB::ItEmptyNoteMapSlot) && !midiRouted) {
      voice.instrument = nullptr;
      voice.newInstrument = 0;
      return;
    }
    smp = nullptr;
  }

  bool instrumentChanged = ins != voice.instrument;
  // A voice that had no sample does not count as changed, so a slide onto it skips the
  // restrictions below.
  const bool sampleChanged = voice.sample != nullptr && smp != voice.sample;
  bool onlyReloadVolume = false;
  if (porta && sampleChanged) {
    // A slide between keys of one tuned instrument keeps the sample already playing even though
    // the key maps to another.
    if (ins != nullptr && ins->tuning != nullptr && IsType(ModuleType::QVLM) && !instrumentChanged) return;
    if (HasSwitch(PB::ItPortamentoInstrument) && m_SongFlagSet[SongFlags::ItCompatibleGxx]) smp = voice.sample;
    if ((!instrumentChanged && IsType(Ft2Types)) || IsType(ModuleType::MOD | ModuleType::PLM) ||
        HasSwitch(PB::St3PortaSampleChange)) {
      onlyReloadVolume = true;
    }
  }

  // A stopped voice (increment 0) in the ItLikeTypes formats is treated as a change even when the
  // instrument is the same, which makes the envelope code below restart the carried envelopes too.
  bool takeInstrument = true;
  if (voice.increment == 0 && IsType(ItLikeTypes) && !midiRouted) {
    instrumentChanged = true;
  } else if (ins == voice.instrument) {
    takeInstrument = false;
  }
  if (takeInstrument) {
    if (porta && HasSwitch(PB::Ft2PortaIgnoreInstrument)) {
      // The number only reloads the settings of what is already playing.
      ins = voice.instrument;
      smp = voice.sample;
      instrumentChanged = false;
    } else {
      voice.instrument = ins;
    }
  }

  // MOD and S3M take the volume even without a sample, which silences the voice. Other formats
  // need a sample with data and otherwise keep the current volume.
  if (updateVolume && (IsType(ModuleType::MOD | ModuleType::S3M) || (smp != nullptr && smp->HasData()))) {
    voice.volume = smp != nullptr ? std::min<int32_t>(smp->volume, 256) : 0;
  }
  // Up to here a slide across samples has changed the volume and perhaps the instrument pointer;
  // the sample, pan and envelopes keep running.
  if (onlyReloadVolume) return;

  voice.newInstrument = 0;
  // With ItNnaReset the action is taken later, in StartInstrumentVariations, when the note really
  // starts.
  if (ins != nullptr && !HasSwitch(PB::ItNnaReset) && smp != nullptr) voice.newNoteAction = ins->newNoteAction;
  {
    // The value -1 marks a missing side. With both present they multiply: 48 and 32 give 48 * 32 /
    // 64 = 24. With neither, the voice keeps its previous value.
    const int32_t iv = ins != nullptr ? static_cast<int32_t>(std::min<uint32_t>(ins->globalVolume, 64)) : -1;
    const int32_t sv = smp != nullptr ? std::min<int32_t>(smp->globalVolume, 64) : -1;
    if (iv >= 0 && sv >= 0) {
      voice.instrumentVolume = iv * sv / 64;
    } else if (iv >= 0) {
      voice.instrumentVolume = iv;
    } else if (sv >= 0) {
      voice.instrumentVolume = sv;
    }
  }

  // With ItPanningReset the default pans wait for TriggerNote, so a number without a note does not
  // move the pan.
  if ((updateVolume || !IsType(Ft2Types)) && !HasSwitch(PB::ItPanningReset)) ApplyDefaultPans(voice, ins, smp);

  if (resetEnvelopes) {
    // Two separate decisions: reset says whether the envelopes restart here at all, resetAll
    // whether those marked Carry restart with the others.
    bool reset, resetAll;
    const bool keyOffOrFade = voice.flags[VoiceFlags::KeyOff | VoiceFlags::NoteFade];
    const bool itFamily = IsType(ItLikeTypes | ModuleType::J2B);
    const bool compatGxx = m_SongFlagSet[SongFlags::ItCompatibleGxx];
    if (HasSwitch(PB::ItEnvelopeReset)) {
      reset = voice.length == 0 || (instr != 0 && porta && compatGxx) ||
              (instr != 0 && !porta && keyOffOrFade && m_SongFlagSet[SongFlags::ItOldEffects]);
      resetAll = voice.fadeOutVolume == 0 || instrumentChanged || voice.flags[VoiceFlags::KeyOff];
    } else {
      reset = !porta || !itFamily || compatGxx || voice.length == 0 ||
              (voice.flags[VoiceFlags::NoteFade] && voice.fadeOutVolume == 0);
      resetAll = instrumentChanged || voice.instrument == nullptr || keyOffOrFade || !itFamily;
    }
    if (reset) {
      voice.flags.set(VoiceFlags::FastVolumeRamp);
      if (ins != nullptr) RestartEnvelopes(voice, !resetAll);
      // With the switch set, the auto-vibrato restarts further down instead, once a sample has
      // been loaded.
      if (!HasSwitch(PB::ItVibratoTremoloPanbrello)) RestartAutoVibrato(voice);
    } else if (ins != nullptr && !ins->volumeEnvelope.IsEnabled()) {
      if (HasSwitch(PB::ItPortamentoInstrument)) {
        voice.volumeEnvelope.Reset();
      } else {
        voice.volumeEnvelope.Reset();
        voice.panEnvelope.Reset();
        voice.pitchEnvelope.Reset();
      }
    }
  }

  // Nothing can sound, so the voice loses its sample. This comes after the pan and envelope
  // stages, whose changes therefore remain.
  if (smp == nullptr && !midiRouted) {
    voice.sample = nullptr;
    voice.instrumentVolume = 0;
    return;
  }

  if (porta && smp == voice.sample) {
    // Sliding within the sample that already plays needs nothing further. Going on would reload
    // loops and speed and clear the slide target.
    if (IsType(St3ItTypes) && voice.increment != 0) return;
    voice.flags.reset(VoiceFlags::KeyOff | VoiceFlags::NoteFade);
    // The direction bit is among the bits about to be cleared, so it is saved first. The other
    // sample bits come back from smp below.
    const bool backwards = voice.flags[VoiceFlags::Backwards];
    voice.flags = FlagSet<VoiceFlags>::FromRaw(voice.flags.GetRaw() & ~kSampleBits);
    voice.flags.set(VoiceFlags::Backwards, backwards);
  } else {
    voice.flags.reset(VoiceFlags::KeyOff | VoiceFlags::NoteFade);
    // A ping-pong loop running backwards carries on that way only if instrument and sample both
    // stay the same; ItLikeTypes formats also need the switch for it.
    const bool keepDirection = !instrumentChanged && !sampleChanged &&
                               (HasSwitch(PB::ItPingPongNoReset) || !IsType(ItLikeTypes));
    const bool backwards = voice.flags[VoiceFlags::Backwards];
    voice.flags = FlagSet<VoiceFlags>::FromRaw(voice.flags.GetRaw() & ~kSampleBits);
    if (keepDirection) voice.flags.set(VoiceFlags::Backwards, backwards);
  }

  if (ins != nullptr) {
    // The voice gets its own copy of the envelope flags, and ReleaseNote tests that copy to see
    // whether the volume envelope is on.
    voice.volumeEnvelope.flags = ins->volumeEnvelope.flags;
    voice.panEnvelope.flags = ins->panEnvelope.flags;
    voice.pitchEnvelope.flags = ins->pitchEnvelope.flags;
    if (ins->pitchEnvelope.flags.test_all(EnvelopeFlags::Enabled | EnvelopeFlags::Filter) && !HasSwitch(PB::ItFilter)) {
      // A cutoff of 0 would leave the filter envelope nothing to scale, so the filter is opened
      // first.
      if (voice.cutoff == 0) voice.cutoff = 127;
    }
    // Bit 7 says that the instrument sets the value and the low seven bits hold it: 0xC0 sets the
    // cutoff to 64, while 0x40 leaves the voice's cutoff alone.
    if (ins->cutoff & 0x80) voice.cutoff = ins->cutoff & 0x7F;
    if (ins->resonance & 0x80) voice.resonance = ins->resonance & 0x7F;
  }

  if (smp == nullptr) return;  // routed to MIDI without a sample: nothing to play here

  voice.sample = smp;
  voice.length = smp->length;
  voice.loopStart = smp->loopStart;
  voice.loopEnd = smp->loopEnd;
  if (HasSwitch(PB::ModOneShotLoops) && smp->loopStart == 0) voice.loopEnd = smp->length;
  voice.flags |= FlagSet<VoiceFlags>::FromRaw(smp->flags.GetRaw() & kSampleBits);
  if (smp->flags[SampleFlags::Surround]) voice.flags.set(VoiceFlags::Surround);
  if (HasSwitch(PB::ItVibratoTremoloPanbrello)) RestartAutoVibrato(voice);
  voice.portamentoFineSteps = 0;
  // A tuned voice gets its pitch from the tuning, so the finetune is cleared and the frequency is
  // marked for recalculation.
  if (ins != nullptr && ins->tuning != nullptr && IsType(ModuleType::QVLM)) {
    voice.c5Speed = smp->c5Speed;
    voice.finetune = 0;
    voice.recomputeFrequencyNow = true;
  } else if (!porta || sampleChanged || !IsType(ModuleType::MOD | ModuleType::XM)) {
    // A MOD or XM slide that stays on its sample does not come here and keeps the speed and
    // finetune it is playing with.
    voice.c5Speed = smp->c5Speed;
    voice.finetune = smp->finetune;
  }
  voice.transpose = smp->transpose;
  if (!(HasSwitch(PB::Ft2PortaTargetNoReset) || IsType(ModuleType::MOD))) voice.portamentoTarget = 0;
  // Must follow the loading of length, loop points and sample bits above, since it works from them
  // and may shorten the length.
  SetupVoiceLoop(voice, *smp);
  // The old position may lie behind the end of a newly loaded, shorter sample.
  if (IsType(ItLikeTypes) && voice.position >= voice.length) voice.position = 0;
}

// ---------------------------------------------------------------- note change

void CSoundFile::TriggerNote(VoiceState& voice, uint32_t note, bool porta, bool resetEnvelopes, bool manual) {
  if (note == NOTE_NONE) return;
  const SongInstrument* ins = voice.instrument;
  const SongSample* smp = voice.sample;
  // The key as played is kept apart from the mapped note: it is what voice.note stores under
  // ItRealNoteMapping, and RunSpecialNote uses it to tell a real special note from an empty
  // mapping.
  const uint32_t playedNote = note;

  if (ins != nullptr && note >= 1 && note <= 128) {
    const uint32_t s = ins->sampleMap[note - 1];
    if (s == 0 && HasSwitch(PB::ItEmptyNoteMapSlot) && !ins->IsRoutedToMidi()) return;
    // Slot 0 leaves the voice's present sample in place.
    if (s != 0 && s < MAX_SAMPLES) smp = &m_Samples[s];
    note = ins->noteMap[note - 1];
  }
  if (!IsValidNote(note)) {
    RunSpecialNote(voice, note, playedNote);
    return;
  }

  if (!porta) {
    // Transpose and finetune have to be current before the note is transposed and its period
    // computed below. For a slide they stay as they were.
    if (smp != nullptr && IsType(ModuleType::XM | ModuleType::MED | ModuleType::MT2)) {
      voice.transpose = smp->transpose;
      voice.finetune = smp->finetune;
    }
    if (smp != nullptr && HasSwitch(PB::ItMultiSampleBehaviour)) voice.c5Speed = smp->c5Speed;
  } else if (!voice.IsSamplePlaying()) {
    // There is nothing to slide from. Depending on the switch, the note is dropped with period 0
    // or plays as an ordinary new note.
    if (HasSwitch(PB::Ft2PortaNoNote)) {
      voice.period = 0;
      return;
    }
    if (HasSwitch(PB::ItPortaNoNote)) porta = false;
  }

  if (IsType(ModuleType::MOD | ModuleType::XM | ModuleType::MED | ModuleType::MT2)) {
    // Transposing happens in signed arithmetic so that it cannot wrap: note 5 with transpose -12
    // gives -7 and is raised to 12.
    note = static_cast<uint32_t>(std::clamp<int32_t>(int32_t(note) + voice.transpose, 12, 131));
  } else {
    note = std::max<uint32_t>(note, 1);
  }
  const uint32_t previousNote = voice.note;
  voice.note = static_cast<NoteValue>(HasSwitch(PB::ItRealNoteMapping) ? std::clamp<uint32_t>(playedNote, 1, 120) : note);
  TuningNoteChange(voice, previousNote, porta);
  if (!porta || IsType(St3ItTypes)) voice.newInstrument = 0;

  const uint32_t period = NoteToPeriod(note, voice.finetune, voice.c5Speed);
  voice.panbrelloOffset = 0;
  if (HasSwitch(PB::ItPanningReset)) ApplyDefaultPans(voice, ins, smp);
  // Comes after the default pans, because the pan variation remembers the voice's current pan.
  if (!porta && resetEnvelopes) StartInstrumentVariations(voice, ins);

  if (smp != nullptr && period != 0) {
    // A slide leaves the sounding period alone and gets the new one as its target below; a voice
    // without a period takes it at once.
    if (!porta || voice.period == 0) voice.period = static_cast<int32_t>(period);
    if (!UsesTuning(voice)) {
      if (porta || !(HasSwitch(PB::Ft2PortaTargetNoReset) || HasSwitch(PB::ItClearPortaTarget) || IsType(ModuleType::MOD))) {
        // A plain note makes its own period the target, so a later slide without a note has
        // nowhere to go. With the excepted switches, or in MOD, an earlier target survives the new
        // note.
        voice.portamentoTarget = static_cast<int32_t>(period);
      }
    }
    if (!porta || (!voice.IsSamplePlaying() && !IsType(ModuleType::S3M))) StartNoteSample(voice, *smp);
    if (voice.position >= voice.length) voice.position = voice.loopStart;
  }
  // A note without a pitch cannot be slid to, so the rest treats it as a fresh note.
  if (period == 0) porta = false;

  ResetNoteFadeAndKeyOff(voice, porta);
  if (!porta) StartFreshNote(voice, ins, resetEnvelopes);

  if (manual) voice.flags.reset(VoiceFlags::Mute);
  if (!manual && ((voice.sample != nullptr && voice.sample->flags[SampleFlags::Muted]) ||
                  (ins != nullptr && ins->flags[InstrumentFlags::Muted]))) {
    // A muted voice goes through the whole note start and then loses its period, so the pitch
    // slides leave it alone. Manual notes are exempt.
    voice.period = 0;
  }
}

void CSoundFile::StartInstrumentVariations(VoiceState& voice, const SongInstrument* ins) {
  // The instrument's new-note action, envelopes and random variations of a new note.
  voice.volumeSwing = voice.panSwing = 0;
  // Cleared before the null check, so a voice that lost its instrument does not keep the previous
  // variations.
  voice.cutoffSwingOffset = voice.resonanceSwingOffset = 0;
  if (ins == nullptr) return;
  if (HasSwitch(PB::ItNnaReset)) voice.newNoteAction = ins->newNoteAction;
  RestartEnvelopes(voice, true);
  const bool itSwing = HasSwitch(PB::ItSwing);
  if (ins->volumeSwing != 0) {
    // Maps the draw of 0 to 32767 onto -1 to 1. A number is drawn only for a variation in use, so
    // adding or reordering draws changes the random sequence of the rest of the song.
    const double r = Rand15(m_Random) / 32767.0 * 2.0 - 1.0;
    const double base = itSwing ? voice.instrumentVolume : (voice.volume + 1) / 2;
    // With base 64 and swing 20, r = 0.5 gives 6.4 and so 6, while r = -0.5 gives -6.4 and,
    // through floor, -7.
    voice.volumeSwing = static_cast<int32_t>(std::floor(base * r * ins->volumeSwing / 100.0));
  }
  if (ins->panSwing != 0) {
    const double r = Rand15(m_Random) / 32767.0 * 2.0 - 1.0;
    voice.panSwing = static_cast<int32_t>(std::floor((itSwing ? 4.0 : 1.0) * r * ins->panSwing));
    if (!itSwing) voice.restorePan = voice.pan + 1;
  }
  if (ins->cutoffSwing != 0) {
    // The draw is spread over -127 to 128 and scaled by the swing, then by the current cutoff.
    // Swing 64 with a draw of 191 gives d = 32, and a cutoff of 100 turns that into an offset of
    // 25.
    const int32_t d = (int32_t(ins->cutoffSwing) * ((Rand15(m_Random) & 255) - 127)) / 128;
    voice.cutoffSwingOffset = static_cast<int16_t>((d * int32_t(voice.cutoff) + 1) / 128);
    voice.restoreCutoff = static_cast<uint8_t>(voice.cutoff + 1);
  }
  if (ins->resonanceSwing != 0) {
    const int32_t d = (int32_t(ins->resonanceSwing) * ((Rand15(m_Random) & 255) - 127)) / 128;
    voice.resonanceSwingOffset = static_cast<int16_t>((d * int32_t(voice.resonance) + 1) / 128);
    voice.restoreResonance = static_cast<uint8_t>(voice.resonance + 1);
  }
}

// Loads everything about playback position and loops afresh, so TriggerNote uses it for new notes
// and for slides on a silent voice, except in S3M.
void CSoundFile::StartNoteSample(VoiceState& voice, const SongSample& smp) {
  // The sample plays from its start (or ProTracker's remembered offset), with its loops.
  voice.sample = &smp;
  voice.length = smp.length;
  voice.loopEnd = smp.length;
  voice.loopStart = 0;
  voice.position = 0;
  voice.positionFraction = 0;
  // A note without an instrument number starts at the remembered offset, limited to the last
  // frame; a number on the row forgets the offset.
  if (m_SongFlagSet[SongFlags::ProTrackerMode] && voice.rowCell.instrument == 0) {
    voice.position = voice.length ? std::min(voice.proTrackerOffset, voice.length - 1) : 0;
  } else {
    voice.proTrackerOffset = 0;
  }
  TakeSampleFlags(voice, smp, false);
  voice.flags.reset(VoiceFlags::Portamento);
  if (smp.flags[SampleFlags::Loop]) {
    voice.loopStart = smp.loopStart;
    voice.loopEnd = smp.loopEnd;
  }
  // A one-shot loop from frame 0 first plays the whole sample.
  if (HasSwitch(PB::ModOneShotLoops) && smp.loopStart == 0) voice.loopEnd = smp.length;
  SetupVoiceLoop(voice, smp);
  // Needs the length left by SetupVoiceLoop: a sample cut at loop end 600 starts backwards from
  // frame 599.
  if (smp.flags[SampleFlags::Reverse] && voice.length != 0) {
    voice.position = voice.length - 1;
    voice.positionFraction = 0;
    voice.flags.set(VoiceFlags::Backwards);
  }
  const bool itStart = IsType(ItLikeTypes) && !HasSwitch(PB::ItVibratoTremoloPanbrello) &&
                       !m_SongFlagSet[SongFlags::ItOldEffects];
  // Waveform types from 4 upwards keep their position across notes.
  if (voice.vibratoType < 4) voice.vibratoPosition = itStart ? 16 : 0;
  if (!HasSwitch(PB::ItVibratoTremoloPanbrello) && voice.tremoloType < 4) {
    voice.tremoloPosition = (IsType(ItLikeTypes) && !m_SongFlagSet[SongFlags::ItOldEffects]) ? 16 : 0;
  }
}

// Decides what a note revives on a released or fading voice; 65536 is the full fade volume. The
// first block brings back a voice that has faded out completely, even when the note is a slide.
void CSoundFile::ResetNoteFadeAndKeyOff(VoiceState& voice, bool porta) {
  if (IsType(ItLikeTypes | ModuleType::J2B) && voice.flags[VoiceFlags::NoteFade] && voice.fadeOutVolume == 0) {
    RestartEnvelopes(voice, false);
    if (!HasSwitch(PB::ItVibratoTremoloPanbrello)) RestartAutoVibrato(voice);
    voice.flags.reset(VoiceFlags::NoteFade);
    voice.fadeOutVolume = 65536;
  }
  const bool hasInstrNumber = voice.rowCell.instrument != 0;
  const bool compatGxx = m_SongFlagSet[SongFlags::ItCompatibleGxx];
  // The fade goes on in two cases without an instrument number on the row: a slide with compatible
  // Gxx, and a note in the Ft2Types formats.
  if (!((porta && compatGxx && !hasInstrNumber) || (IsType(Ft2Types) && !hasInstrNumber))) {
    voice.flags.reset(VoiceFlags::NoteFade);
    voice.fadeOutVolume = 65536;
  }
  // Key-off survives only a slide under ItKeepNoteOffOnPorta, and even then compatible Gxx with an
  // instrument number clears it.
  if (!(porta && HasSwitch(PB::ItKeepNoteOffOnPorta)) || (compatGxx && hasInstrNumber)) {
    voice.flags.reset(VoiceFlags::KeyOff);
  }
}

void CSoundFile::StartFreshNote(VoiceState& voice, const SongInstrument* ins, bool resetEnvelopes) {
  // A note that does not slide: meters, ramps, counters, auto-vibrato and the filter start over.
  voice.leftMeter = voice.rightMeter = 255;
  voice.flags.reset(VoiceFlags::Filter);
  voice.flags.set(VoiceFlags::FastVolumeRamp);
  // With one of these switches set, the retrigger and tremor counters run on across notes.
  if (!(HasSwitch(PB::ItRetrigger) || HasSwitch(PB::ItTremor) || HasSwitch(PB::Ft2Retrigger) || HasSwitch(PB::Ft2Tremor))) {
    voice.retrigCount = 0;
    voice.tremorCount = 0;
  }
  if (resetEnvelopes) {
    RestartAutoVibrato(voice);
    if (HasSwitch(PB::ItVibratoTremoloPanbrello)) voice.vibratoPosition = 0;
  }
  // Starting from zero together with the fast ramp lets the note rise from silence instead of from
  // the last note's level.
  voice.leftVolume = voice.rightVolume = 0;
  bool useFilter = !m_SongFlagSet[SongFlags::LocalFilterMode];
  if (ins != nullptr) {
    if (ins->resonance & 0x80) {
      voice.resonance = ins->resonance & 0x7F;
      useFilter = true;
    }
    if (ins->cutoff & 0x80) {
      voice.cutoff = ins->cutoff & 0x7F;
      useFilter = true;
    }
    if (ins->filterMode != FilterMode_Unchanged) voice.filterMode = ins->filterMode;
  }
  // A cutoff of 127 is fully open and needs no filter unless ItFilter asks for one. In local
  // filter mode, only an instrument that sets cutoff or resonance starts it.
  if (useFilter && (voice.cutoff < 127 || HasSwitch(PB::ItFilter))) StartVoiceFilter(voice);
}

// Handles what is not a playable pitch. In ItLikeTypes formats key-off releases the note and other
// special notes fade it, in instrument mode only; in the remaining formats all of them release it.
// A note cut then silences the voice on top of that.
void CSoundFile::RunSpecialNote(VoiceState& voice, uint32_t note, uint32_t playedNote) {
  if (note <= NOTE_MAX && !IsSpecialNote(playedNote)) return;  // mapped to nothing
  if (IsType(ItLikeTypes)) {
    if (note == NOTE_KEYOFF) {
      ReleaseNote(voice);
    } else if (InInstrumentMode()) {
      voice.flags.set(VoiceFlags::NoteFade);
    }
  } else {
    ReleaseNote(voice);
  }
  if (note == NOTE_NOTECUT) {
    voice.flags.set(VoiceFlags::NoteFade | VoiceFlags::FastVolumeRamp);
    if (!IsType(ItLikeTypes) || (InInstrumentMode() && !HasSwitch(PB::ItInstrumentWithNoteOff))) voice.volume = 0;
    if (HasSwitch(PB::ItInstrumentWithNoteOff)) voice.increment = 0;
    // The zero fade volume is what later lets ResetNoteFadeAndKeyOff see that the voice has ended
    // and must be revived.
    voice.fadeOutVolume = 0;
    if (HasSwitch(PB::ItClearOldNoteAfterCut)) voice.note = NOTE_NONE;
  }
}

// ---------------------------------------------------------------- key off and note cut

void CSoundFile::ReleaseNote(VoiceState& voice) {
  const SongInstrument* ins = voice.instrument;
  voice.flags.set(VoiceFlags::KeyOff);
  // Without a volume envelope to shape the release, the fade has to end the note.
  if (ins != nullptr && !voice.volumeEnvelope.flags[EnvelopeFlags::Enabled]) voice.flags.set(VoiceFlags::NoteFade);

  if (voice.length != 0 && voice.flags[VoiceFlags::SustainLoop] && voice.sample != nullptr) {
    const SongSample& smp = *voice.sample;
    // After the sustain loop the sample goes on in its normal loop if that is valid, and otherwise
    // plays through to its real end, which SetupVoiceLoop had cut off.
    if (smp.flags[SampleFlags::Loop] && smp.loopEnd > smp.loopStart && smp.loopEnd <= smp.length) {
      voice.flags.set(VoiceFlags::Loop);
      voice.flags.set(VoiceFlags::PingPongLoop, smp.flags[SampleFlags::PingPongLoop]);
      voice.loopStart = smp.loopStart;
      voice.loopEnd = smp.loopEnd;
      voice.length = smp.loopEnd;
      if (voice.position >= voice.loopEnd) {
        // Folds a position behind the loop back into it: with a loop from 100 to 300, position 450
        // becomes 100 + 350 % 200 = 250.
        voice.position = voice.loopStart + (voice.position - voice.loopStart) % (voice.loopEnd - voice.loopStart);
      }
    } else {
      voice.flags.reset(VoiceFlags::Loop | VoiceFlags::PingPongLoop);
      voice.length = smp.length;
    }
  }

  if (ins != nullptr) {
    const InstrumentEnvelope& env = ins->volumeEnvelope;
    // A looping volume envelope may not reach an end of its own, so the fade starts alongside it;
    // Ft2Types formats start it with any envelope. A fade-out of 0 leaves the note sounding.
    if ((env.flags[EnvelopeFlags::Loop] || IsType(Ft2Types)) && ins->fadeOut != 0) voice.flags.set(VoiceFlags::NoteFade);
    const uint32_t count = std::min<uint32_t>(env.pointCount, MAX_ENVPOINTS);
    if (env.releasePoint != InstrumentEnvelope::kNoReleasePoint && env.releasePoint < count) {
      uint32_t pos = voice.volumeEnvelope.position;
      // Under this switch the stored position is one ahead of the value last used.
      if (HasSwitch(PB::ItEnvelopePositions) && pos > 0) pos--;
      // Stored one above the value so that 0 keeps meaning "nothing remembered".
      voice.volumeEnvelope.releaseValue = static_cast<uint32_t>(EnvelopeValueAt(env, pos, 256, 64)) + 1;
      // The level is read before this jump, as the position it belongs to is overwritten here.
      voice.volumeEnvelope.position = env.ticks[env.releasePoint];
    }
  }
}

// Meant to be called on every tick and acts on the one asked for. Stopping the sample ends the
// note, whereas the other way only zeroes the volume and lets the sample run on silently.
void CSoundFile::CutNote(VoiceState& voice, uint32_t tick, bool stopSample) {
  if (m_Playback.tick != tick) return;
  if (stopSample) {
    voice.increment = 0;
    voice.fadeOutVolume = 0;
    voice.flags.set(VoiceFlags::NoteFade);
  } else {
    voice.volume = 0;
  }
  voice.flags.set(VoiceFlags::FastVolumeRamp);
}

// ---------------------------------------------------------------- pitch slides

namespace {

// Moves a period by a 16.16 factor in the pitch direction asked for; an unchanged result moves
// by one unit so that slow slides still progress. `frequencies`: larger value = higher pitch.
int64_t ScalePeriod(int64_t period, bool raise, bool frequencies, uint32_t upFactor, uint32_t downFactor) {
  // Raising the pitch enlarges a frequency but shrinks a period, so the value grows exactly when
  // both flags agree.
  const bool increaseValue = raise == frequencies;
  int64_t n = MulFactor(period, increaseValue ? upFactor : downFactor);
  if (n == period) n += increaseValue ? 1 : -1;
  return n;
}

}  // namespace

// Positive amounts lower the pitch and negative ones raise it, counted in quarter steps: -40 in
// linear mode uses table entry 10 upwards. Linear amounts below 4 do nothing, while the additive
// model applies the amount to the period as it is.
void CSoundFile::SlideFrequency(VoiceState& voice, int32_t amount) {
  if (voice.period == 0 || amount == 0) return;
  int64_t p = voice.period;
  if (m_SongFlagSet[SongFlags::LinearSlides] && !IsType(ModuleType::XM)) {
    const uint32_t k = std::min<uint32_t>(static_cast<uint32_t>(std::abs(int64_t(amount)) / 4), 255);
    if (k == 0) return;
    p = ScalePeriod(p, amount < 0, PeriodsAreFrequencies(), LinearSlideUp[k], LinearSlideDown[k]);
  } else {
    p += amount;
  }
  if (p < 1 && IsType(ModuleType::S3M)) {
    // The slide ran off the top of the range: the note stops.
    voice.fadeOutVolume = 0;
    voice.flags.set(VoiceFlags::NoteFade | VoiceFlags::FastVolumeRamp);
  }
  voice.period = ClampPeriod(p);
}

namespace {

// FastTracker 2 keeps fine-slide memories as two nibbles of one byte (high = up, low = down);
// MT2 keeps the whole byte for both directions.
uint32_t FineSlideMemory(const CSoundFile& song, uint8_t& memory, uint32_t x, bool up) {
  if (song.IsType(ModuleType::XM)) {
    if (x != 0) {
      x &= 0x0F;
      // With 0x35 in memory, an upward slide by 7 stores 0x75; a later downward slide by 0 then
      // reads back 5.
      memory = up ? static_cast<uint8_t>((memory & 0x0F) | (x << 4)) : static_cast<uint8_t>((memory & 0xF0) | x);
    } else {
      x = up ? (memory >> 4) : (memory & 0x0F);
    }
  } else if (song.IsType(ModuleType::MT2)) {
    if (x != 0) {
      memory = static_cast<uint8_t>(x);
    } else {
      x = memory;
    }
  }
  // In the other formats the value passes through unchanged and nothing is remembered here.
  return x;
}

}  // namespace

void CSoundFile::FineSlidePitchUp(VoiceState& voice, uint32_t x) {
  // The memory is updated before the tick test, so the value is kept even where the slide itself
  // does not run.
  x = FineSlideMemory(*this, voice.fineSlideMemory, x, true);
  if (!voice.isFirstTick || voice.period == 0 || x == 0) return;
  x = std::min<uint32_t>(x, 255);
  int64_t p = voice.period;
  if (m_SongFlagSet[SongFlags::LinearSlides] && !IsType(ModuleType::XM)) {
    p = ScalePeriod(p, true, PeriodsAreFrequencies(), LinearSlideUp[x], LinearSlideDown[x]);
  } else {
    // One step is four period units, the same scale SlidePitchUp uses for its normal slides. Going
    // below 1 ends the note in S3M; other formats stop at period 1.
    p -= 4 * int64_t(x);
    if (p < 1 && IsType(ModuleType::S3M)) {
      voice.fadeOutVolume = 0;
      voice.flags.set(VoiceFlags::NoteFade | VoiceFlags::FastVolumeRamp);
    }
  }
  voice.period = ClampPeriod(p);
}

void CSoundFile::FineSlidePitchDown(VoiceState& voice, uint32_t x) {
  x = FineSlideMemory(*this, voice.fineSlideMemory, x, false);
  if (!voice.isFirstTick || voice.period == 0 || x == 0) return;
  x = std::min<uint32_t>(x, 255);
  int64_t p = voice.period;
  if (m_SongFlagSet[SongFlags::LinearSlides] && !IsType(ModuleType::XM)) {
    p = ScalePeriod(p, false, PeriodsAreFrequencies(), LinearSlideUp[x], LinearSlideDown[x]);
  } else {
    // The additive model stops at 65535, the lowest pitch a 16-bit period can express.
    p = std::min<int64_t>(p + 4 * int64_t(x), 65535);
  }
  voice.period = ClampPeriod(p);
}

void CSoundFile::ExtraFineSlidePitchUp(VoiceState& voice, uint32_t x) {
  x = FineSlideMemory(*this, voice.extraFineSlideMemory, x, true);
  if (!voice.isFirstTick || voice.period == 0 || x == 0) return;
  int64_t p = voice.period;
  if (m_SongFlagSet[SongFlags::LinearSlides] && !IsType(ModuleType::XM)) {
    // The fine tables are read up to entry 15, which is also the largest value the effect's low
    // nibble can hold.
    const uint32_t k = std::min<uint32_t>(x, 15);
    p = ScalePeriod(p, true, PeriodsAreFrequencies(), FineLinearSlideUp[k], FineLinearSlideDown[k]);
  } else {
    // One unit per step, a quarter of what FineSlidePitchUp moves.
    p -= int64_t(x);
    if (p < 1 && IsType(ModuleType::S3M)) {
      voice.fadeOutVolume = 0;
      voice.flags.set(VoiceFlags::NoteFade | VoiceFlags::FastVolumeRamp);
    }
  }
  voice.period = ClampPeriod(p);
}

void CSoundFile::ExtraFineSlidePitchDown(VoiceState& voice, uint32_t x) {
  x = FineSlideMemory(*this, voice.extraFineSlideMemory, x, false);
  if (!voice.isFirstTick || voice.period == 0 || x == 0) return;
  int64_t p = voice.period;
  if (m_SongFlagSet[SongFlags::LinearSlides] && !IsType(ModuleType::XM)) {
    const uint32_t k = std::min<uint32_t>(x, 15);
    p = ScalePeriod(p, false, PeriodsAreFrequencies(), FineLinearSlideUp[k], FineLinearSlideDown[k]);
  } else {
    p = std::min<int64_t>(p + int64_t(x), 65535);
  }
  voice.period = ClampPeriod(p);
}

// Sorts one effect value into three kinds of slide: 0xF3 is a fine slide by 3, 0xE3 an extra fine
// one by 3, and 0x20 a normal slide of 128 units on each later tick. Value 0 repeats the
// remembered one. AmigaPortaTypes formats and calls with volumeColumnNoFine treat the whole range
// as normal slides.
void CSoundFile::SlidePitchUp(VoiceState& voice, uint32_t xx, bool volumeColumnNoFine) {
  xx &= 0xFF;
  if (xx != 0) {
    voice.portaUpMemory = static_cast<uint8_t>(xx);
    if (HasSwitch(PB::ItPortaMemoryShare)) voice.portaDownMemory = static_cast<uint8_t>(xx);
  } else {
    xx = voice.portaUpMemory;
  }
  if (UsesTuning(voice)) {
    TuningSlidePitch(voice, xx, true, !volumeColumnNoFine);
    return;
  }
  if (!IsType(AmigaPortaTypes) && !volumeColumnNoFine) {
    if (xx >= 0xF0) {
      FineSlidePitchUp(voice, xx & 0x0F);
      return;
    }
    if (xx >= 0xE0 && !IsType(ModuleType::DBM)) {
      ExtraFineSlidePitchUp(voice, xx & 0x0F);
      return;
    }
  }
  // The first tick belongs to the row start and does not slide. A DBM row of speed 1 has no later
  // tick, so it slides on the first.
  if (!voice.isFirstTick || (IsType(ModuleType::DBM) && m_Playback.speed == 1)) {
    SlideFrequency(voice, -int32_t(xx) * 4);
  }
}

void CSoundFile::SlidePitchDown(VoiceState& voice, uint32_t xx, bool volumeColumnNoFine) {
  xx &= 0xFF;
  if (xx != 0) {
    voice.portaDownMemory = static_cast<uint8_t>(xx);
    // With shared memory, a later upward slide by 0 repeats this downward value.
    if (HasSwitch(PB::ItPortaMemoryShare)) voice.portaUpMemory = static_cast<uint8_t>(xx);
  } else {
    xx = voice.portaDownMemory;
  }
  if (UsesTuning(voice)) {
    TuningSlidePitch(voice, xx, false, !volumeColumnNoFine);
    return;
  }
  if (!IsType(AmigaPortaTypes) && !volumeColumnNoFine) {
    if (xx >= 0xF0) {
      FineSlidePitchDown(voice, xx & 0x0F);
      return;
    }
    if (xx >= 0xE0 && !IsType(ModuleType::DBM)) {
      ExtraFineSlidePitchDown(voice, xx & 0x0F);
      return;
    }
  }
  if (!voice.isFirstTick || (IsType(ModuleType::DBM) && m_Playback.speed == 1)) {
    SlideFrequency(voice, int32_t(xx) * 4);
  }
}

// Moves the period towards the target set by TriggerNote and stops exactly on it. The speed is
// stored on the first tick too, although movement usually begins on the next one.
void CSoundFile::SlideToTarget(VoiceState& voice, uint32_t speed) {
  voice.flags.set(VoiceFlags::Portamento);
  speed &= 0xFF;
  // Compatible Gxx gives this slide its own memory, portamentoSpeed and portamentoSlide, separate
  // from the plain up and down slides.
  const bool share = HasSwitch(PB::ItPortaMemoryShare) && !m_SongFlagSet[SongFlags::ItCompatibleGxx];
  if (share || IsType(ModuleType::PLM)) {
    if (speed != 0) {
      voice.portaUpMemory = static_cast<uint8_t>(speed);
      if (share) voice.portaDownMemory = static_cast<uint8_t>(speed);
    } else {
      speed = voice.portaUpMemory;
    }
  }
  if (UsesTuning(voice)) {
    TuningSlideToTarget(voice, speed);
    return;
  }
  // Speed 0 continues with the slide stored last.
  if (speed != 0) {
    voice.portamentoSpeed = static_cast<uint8_t>(speed);
    voice.portamentoSlide = static_cast<int32_t>(speed * 4);
  }

  const bool runs = !voice.isFirstTick || (IsType(ModuleType::DBM) && m_Playback.speed == 1);
  if (!runs || voice.period == 0 || voice.portamentoTarget == 0) return;

  const int64_t target = voice.portamentoTarget;
  int64_t p = voice.period;
  const int64_t slide = voice.portamentoSlide;
  if (p != target) {
    const bool upwards = p < target;  // in value, not in pitch
    if (m_SongFlagSet[SongFlags::LinearSlides] && !IsType(ModuleType::XM)) {
      // Dividing by four gets back the speed that was multiplied when it was stored.
      const uint32_t k = static_cast<uint32_t>(std::min<int64_t>(slide / 4, 255));
      int64_t n = MulFactor(p, upwards ? LinearSlideUp[k] : LinearSlideDown[k]);
      // Rounding can swallow a small factor; the single unit guarantees that the target is reached
      // in the end.
      if (n == p) n += upwards ? 1 : -1;
      p = n;
    } else {
      p += upwards ? slide : -slide;
    }
    // Prevents overshooting: from 1712 towards 1600 with a slide of 64 the period goes to 1648,
    // and the next step to 1584 is held at 1600.
    p = upwards ? std::min(p, target) : std::max(p, target);
    voice.period = ClampPeriod(p);
  }
  if (voice.period == voice.portamentoTarget && (HasSwitch(PB::ItPortaTargetReached) || IsType(ModuleType::MOD))) {
    // Without a target, further slide commands return early until a new note supplies one.
    voice.portamentoTarget = 0;
  }
}

}  // namespace Quarvel
