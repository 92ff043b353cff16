// One playback voice: the state the engine fills every tick and the mixer plays.
#pragma once

#include <cstdint>

#include "soundlib/model/Snd_defs.h"
#include "soundlib/model/modcommand.h"

namespace Quarvel {

struct SongSample;
struct SongInstrument;
// Initial settings of one pattern channel.
struct ChannelSettings {
  FlagSet<VoiceFlags> flags;  // in practice Mute and Surround
  uint16_t pan = 128;         // 0..256
  uint16_t volume = 64;       // 0..64
  uint8_t mixPlugin = 0;      // 0 = none
  char name[MAX_CHANNELNAME] = {};

  void Reset() { *this = ChannelSettings{}; }
};

// Position and flags of one envelope of a voice.
struct EnvelopeState {
  FlagSet<EnvelopeFlags> flags;  // the voice's copy of the instrument envelope's flags
  uint32_t position = 0;         // in ticks
  uint32_t releaseValue = 0;     // value remembered when jumping to the release point

  void Reset() { position = 0; releaseValue = 0; }
};

// Voices 0 .. m_NumChannels - 1 are the pattern channels; the others are background voices that
// carry notes pushed aside by new-note actions. Plain data: copying a voice is how a note is
// moved to a background voice.
struct VoiceState {
  // ---------------------------------------------------------------- mixer input
  const void* sampleData = nullptr;  // first frame; null = silent
  uint32_t position = 0;             // frame index
  uint32_t positionFraction = 0;     // low 16 bits: fraction of a frame
  int32_t increment = 0;             // 16.16 frames per output frame, negative backwards
  int32_t leftVolume = 0;            // current output gains, 4096 = unity
  int32_t rightVolume = 0;
  int32_t leftRamp = 0;              // per-frame steps x 4096
  int32_t rightRamp = 0;
  int32_t rampLeftVolume = 0;        // ramp accumulators, volume x 4096
  int32_t rampRightVolume = 0;
  int32_t rampLength = 0;            // frames left in the ramp, 0 = none
  // Resonant filter: 13-bit fixed-point coefficients and the last two states per channel.
  int32_t filterA0 = 0;
  int32_t filterB0 = 0;
  int32_t filterB1 = 0;
  int32_t filterHighPassMask = 0;    // 0 low-pass, -1 high-pass
  int32_t filterY1[2] = {0, 0};      // [sample channel]
  int32_t filterY2[2] = {0, 0};
  int32_t leftOffset = 0;            // DC-offset (click removal) of this voice's last frame
  int32_t rightOffset = 0;
  SmpLength length = 0;              // end of the region being played (loop end while looping)
  SmpLength loopStart = 0;
  SmpLength loopEnd = 0;
  FlagSet<VoiceFlags> flags;
  FlagSet<VoiceFlags> previousFlags; // flags of the previous tick
  int32_t newLeftVolume = 0;         // target gains of this tick
  int32_t newRightVolume = 0;
  uint8_t resamplingMode = 0;        // interpolation chosen for this tick
  uint8_t swapSample = 0;            // pending ProTracker sample swap, 0 = none

  // ---------------------------------------------------------------- sample and instrument
  const SongSample* sample = nullptr;          // non-owning
  const SongInstrument* instrument = nullptr;  // non-owning
  CHANNELINDEX masterChannel = 0;    // 0 for pattern channels, else spawning channel + 1

  // ---------------------------------------------------------------- pitch
  int32_t period = 0;                // period or frequency, depending on the song
  uint32_t c5Speed = 0;
  int32_t finetune = 0;
  int32_t transpose = 0;
  int32_t portamentoTarget = 0;
  int32_t cachedPeriod = 0;          // glissando cache
  int32_t glissandoPeriod = 0;

  // ---------------------------------------------------------------- volume
  int32_t volume = 0;                // 0..256
  int32_t channelVolume = 64;        // 0..64
  int32_t instrumentVolume = 0;      // 0..64: sample global volume x instrument global volume / 64
  int32_t fadeOutVolume = 0;         // 0..65536
  int32_t tickVolume = 0;            // 14-bit
  int32_t finalVolume = 0;           // 14-bit working volume after global volume

  // ---------------------------------------------------------------- panning
  int32_t pan = 128;                 // 0..256
  int32_t finalPan = 128;

  // ---------------------------------------------------------------- modulation
  uint8_t vibratoType = 0;
  uint8_t vibratoSpeed = 0;          // also the memory of the vibrato command
  uint8_t vibratoDepth = 0;
  uint8_t vibratoPosition = 0;
  uint8_t tremoloType = 0;
  uint8_t tremoloSpeed = 0;
  uint8_t tremoloDepth = 0;
  uint8_t tremoloPosition = 0;
  uint8_t panbrelloType = 0;
  uint8_t panbrelloSpeed = 0;
  uint8_t panbrelloDepth = 0;
  uint8_t panbrelloPosition = 0;
  int32_t panbrelloOffset = 0;
  int32_t autoVibratoDepth = 0;
  int32_t autoVibratoPosition = 0;
  uint8_t tremorCount = 0;           // bit 7 active, bit 6 on/off phase, low bits counter
  uint8_t retriggerCount = 0;        // ticks counted towards the next retrigger (classic rules)
  EnvelopeState volumeEnvelope;
  EnvelopeState panEnvelope;
  EnvelopeState pitchEnvelope;

  // ---------------------------------------------------------------- filter
  uint8_t cutoff = 127;              // 127 = open
  uint8_t resonance = 0;
  uint8_t filterMode = 0;            // 1 high-pass, else low-pass
  uint8_t restoreCutoff = 0;         // value + 1 to restore on the next note, 0 = none
  uint8_t restoreResonance = 0;
  int32_t cutoffSwingOffset = 0;
  int32_t resonanceSwingOffset = 0;

  // ---------------------------------------------------------------- random variations
  int32_t volumeSwing = 0;
  int32_t panSwing = 0;
  int32_t restorePan = 0;            // pan + 1 to restore on the next note, 0 = none

  // ---------------------------------------------------------------- macros
  uint8_t selectedMacro = 0;         // parametered macro 0..15 sent by the macro command
  uint8_t lastMacroValue = 0xFF;     // last value of macro letter z, 255 = none

  // ---------------------------------------------------------------- row
  PatternCell rowCell;               // the cell of the current row
  NoteValue note = NOTE_NONE;        // last triggered note
  NoteValue newNote = NOTE_NONE;
  NoteValue lastNote = NOTE_NONE;    // last valid note
  uint8_t newInstrument = 0;
  uint8_t previousInstrument = 0;    // instrument number of the previous note
  EffectCommand command = EffectCommand::None;  // effect active this row
  uint8_t newNoteAction = NNA_NoteCut;          // the voice's own new-note action
  // Effect memories: last non-zero parameters.
  uint8_t arpeggioMemory = 0;
  uint8_t portaUpMemory = 0;
  uint8_t portaDownMemory = 0;
  uint8_t portamentoSpeed = 0;       // tone portamento parameter
  int32_t portamentoSlide = 0;       // tone portamento speed in quarter periods (param x 4)
  uint8_t fineSlideMemory = 0;       // FT2 fine pitch slides: high nibble up, low down
  uint8_t extraFineSlideMemory = 0;  // FT2 extra-fine pitch slides: high nibble up, low down
  uint8_t volSlideMemory = 0;
  uint8_t fineVolumeMemory = 0;      // fine volume steps (FT2: high nibble up, low nibble down)
  uint8_t channelVolSlideMemory = 0;
  uint8_t globalVolSlideMemory = 0;
  uint8_t panSlideMemory = 0;
  uint8_t retrigParam = 0;
  uint8_t tremorParam = 0;
  uint8_t offsetMemory = 0;
  uint8_t s3mExtendedMemory = 0;
  uint8_t tempoMemory = 0;
  uint8_t volColumnSlideMemory = 0;  // the volume column's own slide memory
  uint32_t patternLoopRow = 0;
  uint8_t patternLoopCount = 0;

  // ---------------------------------------------------------------- effect state
  int32_t retrigCount = 0;           // ticks counted by the retrigger
  uint32_t proTrackerOffset = 0;     // offset accumulated in ProTracker mode
  uint32_t oldOffset = 0;            // last sample offset in frames
  uint8_t highOffset = 0;            // 64 Ki-frame part of the next offset
  bool isFirstTick = false;          // the voice is on the first tick of its row
  uint8_t invertLoopSpeed = 0;       // MOD funk repeat
  uint8_t invertLoopCounter = 0;
  uint32_t invertLoopPosition = 0;
  uint8_t noteSlideSpeed = 0;
  uint8_t noteSlideStep = 0;
  uint8_t noteSlideCounter = 0;

  // ---------------------------------------------------------------- meters
  uint8_t leftMeter = 0;             // 0..127, decayed by 4 per tick
  uint8_t rightMeter = 0;

  // ---------------------------------------------------------------- tuning
  int32_t portamentoFineSteps = 0;   // pitch offset in fine steps
  int32_t portamentoTickSlide = 0;   // fine steps slid so far in this row
  uint32_t frequency = 0;            // Hz x 16
  float tuningVibratoDepth = 0.0f;   // 0..1
  int32_t tuningPortamentoSpeed = 0; // tone portamento memory in fine steps per row (signed)
  uint8_t tuningFineSlide = 0;       // fine steps a smooth portamento has moved so far in this row
  bool recomputeFrequencyAtRow = false;
  bool recomputeFrequencyNow = false;

  // ---------------------------------------------------------------- helpers
  bool IsSamplePlaying() const { return increment != 0 && length != 0 && sampleData != nullptr; }
  bool HasSample() const { return sample != nullptr; }

  // Back to the state of a fresh voice.
  void Reset() { *this = VoiceState{}; }
  // Voice stops playing; sample, instrument and settings stay.
  void Stop() {
    increment = 0;
    length = 0;
    position = 0;
    positionFraction = 0;
    sampleData = nullptr;
    rampLength = 0;
    leftRamp = rightRamp = 0;
    leftVolume = rightVolume = 0;
    newLeftVolume = newRightVolume = 0;
  }
  // Initial settings of a pattern channel (pan, channel volume, mute and surround flags).
  void ApplyChannelSettings(const ChannelSettings& settings) {
    pan = settings.pan;
    finalPan = settings.pan;
    channelVolume = settings.volume;
    flags.reset(VoiceFlags::Mute | VoiceFlags::Surround);
    flags |= settings.flags & (VoiceFlags::Mute | VoiceFlags::Surround);
  }
};

}  // namespace Quarvel
