// The numbered playback-behaviour switches that select format-specific playback rules.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

// A fixed set of on/off switches indexed by number and held in one bitset, so copying, comparing
// and combining sets are plain value operations. Members that change the set return the object
// itself, which lets calls be chained. The set keeps no link to a song or type.
class PlaybackBehaviour {
 public:
  // Switch numbers. Used as PlaybackBehaviour::ItArpeggio etc.
  enum Switch : uint8_t {
    // Order matters: GetDefaults and GetSupported switch on whole runs by their first and last
    // number, so a switch moved into or out of a run joins or leaves those sets.
    UpgradeBaseline = 0,
    OldSwing = 1,
    ReservedSwitch2 = 2,
    PluginPitchBendSwitch = 3,
    Ft2VolumeRamping = 4,
    ModVBlankTiming = 5,
    ModOneShotLoops = 6,
    FrequencyInLinearMode = 7,
    TempoClamp = 8,
    PerChannelGlobalVolSlide = 9,
    PanOverridesSurround = 10,
    ItInstrumentWithoutNote = 11,
    ItVolumeColumnFinePorta = 12,
    ItArpeggio = 13,
    ItOutOfRangeDelay = 14,
    ItPortaMemoryShare = 15,
    ItPatternLoopTargetReset = 16,
    // Lies inside the run 7 to 50 but outside 51 to 76, so the XM sets have to name it separately.
    ItFt2PatternLoop = 17,
    ItPingPongNoReset = 18,
    ItEnvelopeReset = 19,
    ItClearOldNoteAfterCut = 20,
    ItVibratoTremoloPanbrello = 21,
    ItTremor = 22,
    ItRetrigger = 23,
    ItMultiSampleBehaviour = 24,
    ItPortaTargetReached = 25,
    ItPatternLoopBreak = 26,
    ItOffset = 27,
    ItSwing = 28,
    ItNnaReset = 29,
    ItNoteCutStopsSample = 30,
    ItEnvelopePositions = 31,
    ItPortamentoInstrument = 32,
    ItPingPongMode = 33,
    ItRealNoteMapping = 34,
    ItHighOffsetNoRetrigger = 35,
    ItFilter = 36,
    ItNoSurroundPan = 37,
    ItShortSampleRetrigger = 38,
    ItPortaNoNote = 39,
    ItKeepNoteOffOnPorta = 40,
    ItVolumeColumnMemory = 41,
    ItPortamentoSwapResetsPosition = 42,
    ItEmptyNoteMapSlot = 43,
    ItFirstTickHandling = 44,
    ItSampleAndHoldPanbrello = 45,
    ItClearPortaTarget = 46,
    ItPanbrelloHold = 47,
    ItPanningReset = 48,
    ItPatternLoopWithJumps = 49,
    ItInstrumentWithNoteOff = 50,
    // Start of the run up to Ft2FinetunePrecision (76), 26 switches that only the XM sets turn on.
    Ft2Arpeggio = 51,
    Ft2Retrigger = 52,
    Ft2VolumeColumnVibrato = 53,
    Ft2PortaNoNote = 54,
    Ft2KeyOff = 55,
    Ft2PanSlide = 56,
    Ft2OffsetOutOfRange = 57,
    Ft2RestrictXCommand = 58,
    Ft2RetriggerWithNoteDelay = 59,
    Ft2SetPanEnvelopePosition = 60,
    Ft2PortaIgnoreInstrument = 61,
    Ft2VolumeColumnMemory = 62,
    Ft2LoopE60Restart = 63,
    Ft2ProcessSilentChannels = 64,
    Ft2ReloadSampleSettings = 65,
    Ft2PortaDelay = 66,
    Ft2Transpose = 67,
    Ft2PatternLoopWithJumps = 68,
    Ft2PortaTargetNoReset = 69,
    Ft2EnvelopeEscape = 70,
    Ft2Tremor = 71,
    Ft2OutOfRangeDelay = 72,
    Ft2Periods = 73,
    Ft2PanWithDelayedNoteOff = 74,
    Ft2VolumeColumnDelay = 75,
    Ft2FinetunePrecision = 76,
    St3NoMutedChannels = 77,
    St3EffectMemory = 78,
    St3PortaSampleChange = 79,
  };
  // One more than the highest number, 79. Adding a switch 80 means raising this to 81, or setting
  // it throws.
  static constexpr size_t kNumSwitches = 80;

  PlaybackBehaviour() = default;
  // Not explicit, so a braced list can be assigned to a set, as GetDefaults does; that replaces
  // all earlier bits.
  PlaybackBehaviour(std::initializer_list<size_t> on);

  // Testing or changing a switch number of 80 or more throws std::out_of_range: that is a
  // programming error, not a property of the file.
  bool operator[](size_t n) const { return bits_.test(n); }
  bool test(size_t n) const { return bits_.test(n); }
  // With on = false this clears the switch, just as reset(n) does.
  PlaybackBehaviour& set(size_t n, bool on = true) { bits_.set(n, on); return *this; }
  PlaybackBehaviour& reset(size_t n) { bits_.reset(n); return *this; }
  PlaybackBehaviour& reset() { bits_.reset(); return *this; }
  // Switches on every number in [first, last].
  PlaybackBehaviour& set_range(size_t first, size_t last);
  size_t count() const { return bits_.count(); }
  bool none() const { return bits_.none(); }

  PlaybackBehaviour& operator&=(const PlaybackBehaviour& o) { bits_ &= o.bits_; return *this; }
  PlaybackBehaviour& operator|=(const PlaybackBehaviour& o) { bits_ |= o.bits_; return *this; }
  // Flips all 80 bits, the reserved one included; a &= ~b therefore removes from a whatever is on
  // in b.
  PlaybackBehaviour operator~() const { PlaybackBehaviour r; r.bits_ = ~bits_; return r; }
  // The left operand is a copy, so the caller's set stays unchanged.
  friend PlaybackBehaviour operator&(PlaybackBehaviour a, const PlaybackBehaviour& b) { return a &= b; }
  friend PlaybackBehaviour operator|(PlaybackBehaviour a, const PlaybackBehaviour& b) { return a |= b; }
  friend bool operator==(const PlaybackBehaviour&, const PlaybackBehaviour&) = default;

  // The switches a song of the given editing format starts with.
  static PlaybackBehaviour GetDefaults(ModuleType editingFormat);
  // The switches that are meaningful for a type.
  static PlaybackBehaviour GetSupported(ModuleType type);

 private:
  std::bitset<kNumSwitches> bits_;
};

}  // namespace Quarvel
