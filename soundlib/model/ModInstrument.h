// Instruments and their envelopes.
#pragma once

#include <array>
#include <cstdint>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

class CTuningRTI;

struct InstrumentEnvelope {
  static constexpr uint8_t kNoReleasePoint = 0xFF;
  // Value ranges: volume 0..64, pan and pitch 0..64 with 32 as centre.
  static constexpr uint8_t kMaxValue = 64;
  static constexpr uint8_t kCentre = 32;

  FlagSet<EnvelopeFlags> flags;
  uint32_t pointCount = 0;  // 0..240
  uint8_t loopStart = 0;    // point indices
  uint8_t loopEnd = 0;
  uint8_t sustainStart = 0;
  uint8_t sustainEnd = 0;
  uint8_t releasePoint = kNoReleasePoint;
  std::array<uint16_t, MAX_ENVPOINTS> ticks{};  // x position in ticks, non-decreasing
  std::array<uint8_t, MAX_ENVPOINTS> values{};  // y value 0..64

  bool IsEnabled() const { return flags[EnvelopeFlags::Enabled]; }
  bool empty() const { return pointCount == 0; }
  uint32_t size() const { return pointCount; }
  // Tick of the last point (0 for an empty envelope).
  uint16_t LastTick() const { return pointCount ? ticks[pointCount - 1] : 0; }

  // Appends a point; false when the envelope is full.
  bool AddPoint(uint16_t tick, uint8_t value);

  // The clean-up after loading: first tick 0, ticks non-decreasing, values limited to
  // maxValue, loop, sustain and release indices kept inside the point list.
  void Sanitize(uint8_t maxValue = kMaxValue);
};

struct SongInstrument {
  FlagSet<InstrumentFlags> flags;
  uint32_t fadeOut = 256;        // subtracted from the fade volume (0..65536) each tick after note-off
  uint32_t globalVolume = 64;    // 0..64
  uint32_t pan = 128;            // 0..256
  uint16_t volumeRampUp = 0;     // 0 = mixer default
  uint16_t midiBank = 0;         // 1-based, 0 = none
  uint8_t midiProgram = 0;       // 1-based, 0 = none
  uint8_t midiChannel = 0;       // 1..16, 17 = follow the pattern channel; 1..17 = routed to MIDI
  uint8_t midiDrumKey = 0;
  int8_t pitchWheelDepth = 2;
  uint8_t newNoteAction = NNA_NoteCut;
  uint8_t duplicateCheck = DCT_None;
  uint8_t duplicateAction = DNA_NoteCut;
  uint8_t panSwing = 0;          // 0..64
  uint8_t volumeSwing = 0;       // 0..100 percent
  uint8_t cutoff = 0;            // 0..127, bit 7 = apply on note start
  uint8_t resonance = 0;         // 0..127, bit 7 = apply on note start
  int8_t pitchPanSeparation = 0; // -32..32
  uint8_t pitchPanCentre = 60;   // note - 1
  uint8_t mixPlugin = 0;
  uint8_t cutoffSwing = 0;       // 0..64
  uint8_t resonanceSwing = 0;    // 0..64
  uint8_t filterMode = FilterMode_Unchanged;
  uint8_t pluginVelocityHandling = 0;
  uint8_t pluginVolumeHandling = 2;
  TempoValue pitchToTempoLock;   // 0 = off
  uint32_t resamplingMode = SRCMODE_DEFAULT;  // 0..4 = a mode, else the song's or mixer's
  CTuningRTI* tuning = nullptr;  // non-owning; qvlm songs only
  InstrumentEnvelope volumeEnvelope;
  InstrumentEnvelope panEnvelope;
  InstrumentEnvelope pitchEnvelope;  // doubles as filter envelope with EnvelopeFlags::Filter
  std::array<uint8_t, 128> noteMap{};     // played note - 1 -> translated note; 0 = nothing
  std::array<uint16_t, 128> sampleMap{};  // played note - 1 -> sample number; 0 = none
  char name[MAX_INSTRUMENTNAME] = {};
  char fileName[MAX_INSTRUMENTFILENAME] = {};

  // Only entries 0..119 of the maps are used (notes 1..120).
  static constexpr uint32_t kUsedMapEntries = NOTE_MAX;

  explicit SongInstrument(SAMPLEINDEX sample = 0);

  // The envelope with the given index: 0 volume, 1 pan, 2 pitch/filter.
  InstrumentEnvelope& GetEnvelope(uint32_t which);
  const InstrumentEnvelope& GetEnvelope(uint32_t which) const;

  void ResetNoteMap();                       // entry i = i + 1
  void AssignSample(SAMPLEINDEX sample);     // every map entry = sample
  bool IsRoutedToMidi() const { return midiChannel >= 1 && midiChannel <= 17; }
  bool HasValidMidiChannel() const { return IsRoutedToMidi(); }

  // Envelope clean-up after loading; the pitch envelope allows a larger range in some formats.
  void Sanitize(uint8_t pitchEnvelopeMaxValue = InstrumentEnvelope::kMaxValue);
};

}  // namespace Quarvel
