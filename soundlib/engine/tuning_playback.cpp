// Voices whose instrument has a tuning (qvlm songs) take their pitch from the tuning: slides,
// vibrato, arpeggio and the pitch envelope move a fine-step offset or a frequency factor, and
// the frequency is c5Speed x the tuning's ratio, recomputed only on ticks that ask for it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "soundlib/model/Sndfile.h"

namespace Quarvel {

namespace {

int32_t Saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void AddFineSteps(VoiceState& voice, int64_t steps) {
  voice.portamentoFineSteps = Saturate32(int64_t(voice.portamentoFineSteps) + steps);
}

// Rounded to the nearest integer, halves away from zero; damaged tunings (ratios that are not
// numbers or out of range) end up at 0 or the largest value rather than in undefined territory.
uint32_t ToFrequency(float value) {
  if (!(value > 0.0f)) return 0;
  const double rounded = std::round(static_cast<double>(value));
  if (rounded >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(rounded);
}

}  // namespace

std::optional<std::string> CSoundFile::TuningNoteName(uint32_t note, uint32_t instrument) const {
  if (!IsType(ModuleType::QVLM) || !IsValidNote(note) || instrument < 1 || instrument > m_NumInstruments) {
    return std::nullopt;
  }
  const SongInstrument* ins = GetInstrument(static_cast<INSTRUMENTINDEX>(instrument));
  if (ins == nullptr || ins->tuning == nullptr) return std::nullopt;
  const TuningNote n = static_cast<TuningNote>(int32_t(note) - NOTE_MIDDLEC);
  const TuningNoteRange range = ins->tuning->ValidNoteRange();
  if (n < range.first || n > range.last) return std::string{};
  return ins->tuning->NoteNameText(n, true);
}

void CSoundFile::TuningNoteChange(VoiceState& voice, uint32_t previousNote, bool porta) const {
  if (UsesTuning(voice)) {
    if (porta && previousNote != NOTE_NONE) {
      // The slide starts from where the pitch is now: the fine-step offset makes up the distance.
      const int32_t d = voice.instrument->tuning->StepDistanceBetween(
          static_cast<TuningNote>(previousNote), voice.portamentoFineSteps, static_cast<TuningNote>(voice.note), 0);
      voice.portamentoTarget = d;
      voice.portamentoFineSteps = Saturate32(-int64_t(d));
    } else {
      voice.portamentoTarget = 0;
      // A new note starts at its own pitch; slides of the previous note do not carry over.
      if (!porta) voice.portamentoFineSteps = 0;
    }
  }
  voice.recomputeFrequencyNow = true;
}

void CSoundFile::TuningSlidePitch(VoiceState& voice, uint32_t x, bool up, bool effectColumn) const {
  const int32_t sign = up ? 1 : -1;
  x &= 0xFF;
  if (effectColumn && x >= 0xF0) {
    // Spread over the row: after its last tick the slide has moved by the whole amount.
    const int64_t a = sign * int64_t(x - 0xF0);
    const int64_t speed = std::max<uint32_t>(m_Playback.speed, 1);
    const int64_t e = (int64_t(m_Playback.tick) + 1) * a / speed;
    const int64_t previous = m_Playback.tick == 0 ? 0 : sign * int64_t(voice.tuningFineSlide);
    AddFineSteps(voice, e - previous);
    voice.tuningFineSlide = static_cast<uint8_t>(std::min<int64_t>(std::llabs(e), 255));
    voice.recomputeFrequencyNow = true;
  } else if (effectColumn && x >= 0xE0) {
    if (!voice.isFirstTick) return;
    AddFineSteps(voice, sign * int64_t(x - 0xE0));
    voice.recomputeFrequencyNow = true;
  } else {
    AddFineSteps(voice, sign * int64_t(x));
    voice.recomputeFrequencyNow = true;
  }
}

void CSoundFile::TuningSlideToTarget(VoiceState& voice, uint32_t speed) const {
  voice.flags.set(VoiceFlags::Portamento);
  const int64_t previous = m_Playback.tick != 0 ? voice.portamentoTickSlide : 0;
  speed &= 0xFF;
  if (speed != 0) {
    voice.portamentoSpeed = static_cast<uint8_t>(speed);
    voice.tuningPortamentoSpeed = static_cast<int32_t>(speed);
  } else if (voice.tuningPortamentoSpeed == 0) {
    return;
  }
  int32_t& memory = voice.tuningPortamentoSpeed;
  if (voice.portamentoTarget != 0 && (memory < 0) != (voice.portamentoTarget < 0)) memory = -memory;

  // The memory counts fine steps per row.
  const double rowSpeed = std::max<uint32_t>(m_Playback.speed, 1);
  int64_t slide = static_cast<int64_t>((double(m_Playback.tick) + 1.0) * double(memory) / rowSpeed);
  if (voice.flags[VoiceFlags::Glissando]) slide *= int64_t(voice.instrument->tuning->FineStepsPerStep()) + 1;
  voice.portamentoTickSlide = Saturate32(slide);

  const int64_t delta = int64_t(voice.portamentoTickSlide) - previous;
  const int64_t target = voice.portamentoTarget;
  if (std::llabs(target) > std::llabs(delta)) {
    AddFineSteps(voice, delta);
    voice.portamentoTarget = Saturate32(target - delta);
    voice.recomputeFrequencyNow = true;
  } else if (target != 0) {
    AddFineSteps(voice, target);
    voice.portamentoTarget = 0;
    voice.recomputeFrequencyNow = true;
  }
}

int32_t CSoundFile::TuningArpeggioSteps(VoiceState& voice) const {
  if (voice.command != EffectCommand::Arpeggio) return 0;
  const uint32_t step = m_Playback.tick % 3;
  voice.recomputeFrequencyNow = true;
  voice.recomputeFrequencyAtRow = true;
  if (step == 0) return 0;
  return step == 1 ? (voice.arpeggioMemory >> 4) : (voice.arpeggioMemory & 0x0F);
}

void CSoundFile::TuningPitchEnvelope(VoiceState& voice, int32_t envelope) const {
  if (voice.finetune == envelope) return;
  voice.finetune = envelope;  // in fine steps
  voice.recomputeFrequencyNow = true;
}

void CSoundFile::TuningVibrato(VoiceState& voice, int32_t waveform, float& factor) const {
  factor += static_cast<float>(waveform) * 0.05f * voice.tuningVibratoDepth / 128.0f;
  voice.recomputeFrequencyNow = true;
  // On the row's last tick the next row's first tick is asked to go back to the plain pitch.
  voice.recomputeFrequencyAtRow = m_Playback.tick + 1 == m_Playback.speed;
}

void CSoundFile::TuningAutoVibrato(VoiceState& voice, float& factor) const {
  const SongSample* smp = voice.sample;
  if (smp == nullptr || smp->vibratoDepth == 0) return;
  // Tunings exist only in qvlm songs, whose sweep always counts up by twice its value.
  const int32_t depth = int32_t(smp->vibratoDepth) * 256;
  voice.autoVibratoDepth = std::min(voice.autoVibratoDepth + 2 * int32_t(smp->vibratoSweep), depth);
  const int32_t value = NextFt2AutoVibratoValue(voice, false);
  factor += static_cast<float>(smp->vibratoDepth) * 0.05f * static_cast<float>(value) / 4096.0f;
  voice.recomputeFrequencyNow = true;
}

void CSoundFile::UpdateTuningFrequency(VoiceState& voice, float factor, int32_t arpeggioSteps) const {
  const bool now = voice.recomputeFrequencyNow;
  if (!now && !(voice.recomputeFrequencyAtRow && m_Playback.tick == 0)) return;
  const uint32_t note = IsValidNote(voice.note) ? voice.note : voice.lastNote;
  const TuningNote index = static_cast<TuningNote>(static_cast<uint16_t>((int64_t(note) + arpeggioSteps - NOTE_MIDDLEC) & 0xFFFF));
  const int32_t fineSteps = Saturate32(int64_t(voice.portamentoFineSteps) + voice.finetune);
  const float ratio = voice.instrument->tuning->NoteRatio(index, fineSteps);
  voice.frequency = ToFrequency(static_cast<float>(voice.c5Speed) * 16.0f * factor * ratio);
  if (now) {
    voice.recomputeFrequencyNow = false;
  } else {
    voice.recomputeFrequencyAtRow = false;
  }
}

}  // namespace Quarvel
