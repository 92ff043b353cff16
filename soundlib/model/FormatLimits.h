// What a song of each editing format can hold (patterns, rows, channels, tempo and speed ranges,
// name lengths, features) and the effect letters it shows. The song object keeps a pointer to the
// record of its format; constant, one record per editing format.
#pragma once

#include <cstdint>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

// What one editing format can store; constant, one record per editing format.
struct FormatLimits {
  ModuleType internalType;
  char extension[6];
  uint8_t lowestNote;
  uint8_t highestNote;
  uint16_t maxPatterns;
  uint16_t maxOrders;
  uint16_t maxSequences;
  uint16_t minChannels;
  uint16_t maxChannels;
  uint32_t minTempo;  // tempo x 10000
  uint32_t maxTempo;
  uint32_t minSpeed;  // ticks per row
  uint32_t maxSpeed;
  uint32_t minRows;
  uint32_t maxRows;
  uint16_t maxSongNameLength;
  uint16_t maxSampleNameLength;
  uint16_t maxSampleFileNameLength;
  uint16_t maxInstrumentNameLength;
  uint16_t maxInstrumentFileNameLength;
  uint16_t maxSamples;
  uint16_t maxInstruments;
  uint32_t mixLevelsDefault;
  uint32_t supportedSongFlags;
  uint8_t maxMidiMappings;
  uint8_t maxEnvelopePoints;
  // Feature bits, first byte from bit 0: note cut, note off, note fade, envelope release node,
  // song message, skip marker, stop marker, restart position; second byte from bit 0: plug-ins,
  // per-pattern time signatures, pattern names, artist name, default resampling mode,
  // fractional tempo.
  bool hasNoteCut : 1;
  bool hasNoteOff : 1;
  bool hasNoteFade : 1;
  bool hasReleaseNode : 1;
  bool hasComments : 1;
  bool hasIgnoreIndex : 1;
  bool hasStopIndex : 1;
  bool hasRestartPos : 1;
  bool supportsPlugins : 1;
  bool hasPatternSignatures : 1;
  bool hasPatternNames : 1;
  bool hasArtistName : 1;
  bool hasDefaultResampling : 1;
  bool hasFractionalTempo : 1;
  char effectLetters[41];  // letter of EffectCommand n at position n; '?' = not available
  char volumeLetters[17];  // same for VolumeCommand

  TempoValue MinTempo() const { return TempoValue::FromRaw(minTempo); }
  TempoValue MaxTempo() const { return TempoValue::FromRaw(maxTempo); }
  bool HasNote(uint32_t note) const;  // whether the format can store this note value
  const char* GetFileExtension() const { return extension; }
};

namespace FormatLimitsTable {
extern const FormatLimits qvlm;
extern const FormatLimits mod;
extern const FormatLimits xm;
extern const FormatLimits s3m;
extern const FormatLimits it;
}  // namespace FormatLimitsTable

// The record of an editing format (S3M, XM, IT, QVLM have their own, everything else MOD's).
const FormatLimits& GetFormatLimits(ModuleType editingFormat);

}  // namespace Quarvel
