// The internal command set stored in pattern cells. Every loader converts its format's effects
// into these values and the engine executes only these.
#pragma once

#include <cstdint>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

// Effect column commands. The value is the position of the command's letter in each format's
// effect-letter string (FormatLimits::effectLetters).
enum class EffectCommand : uint8_t {
  None = 0,
  Arpeggio = 1,
  PortamentoUp = 2,
  PortamentoDown = 3,
  TonePortamento = 4,
  Vibrato = 5,
  TonePortaVolSlide = 6,
  VibratoVolSlide = 7,
  Tremolo = 8,
  Panning = 9,
  Offset = 10,
  VolumeSlide = 11,
  PositionJump = 12,
  Volume = 13,
  PatternBreak = 14,
  Retrigger = 15,
  Speed = 16,
  Tempo = 17,
  Tremor = 18,
  ModExtended = 19,
  S3mExtended = 20,
  ChannelVolume = 21,
  ChannelVolumeSlide = 22,
  GlobalVolume = 23,
  GlobalVolumeSlide = 24,
  KeyOff = 25,
  FineVibrato = 26,
  Panbrello = 27,
  ExtraFinePortamento = 28,
  PanningSlide = 29,
  SetEnvelopePosition = 30,
  MidiMacro = 31,
  SmoothMidiMacro = 32,
  DelayCut = 33,
  ParameterExtension = 34,
  NoteSlideUp = 35,
  NoteSlideDown = 36,
  NoteSlideUpRetrigger = 37,
  NoteSlideDownRetrigger = 38,
  ReverseOffset = 39,
};
inline constexpr uint8_t kNumEffectCommands = 40;

// Volume column commands. The value is the position in the volume-letter string.
enum class VolumeCommand : uint8_t {
  None = 0,
  Volume = 1,
  Panning = 2,
  VolSlideUp = 3,
  VolSlideDown = 4,
  FineVolUp = 5,
  FineVolDown = 6,
  VibratoSpeed = 7,
  VibratoDepth = 8,
  PanSlideLeft = 9,
  PanSlideRight = 10,
  TonePortamento = 11,
  PortamentoUp = 12,
  PortamentoDown = 13,
  DelayCut = 14,  // defined, never executed
  Offset = 15,
};
inline constexpr uint8_t kNumVolumeCommands = 16;

// High nibble of a ModExtended (Exy) parameter.
enum ModExtendedCommand : uint8_t {
  ModCmdEx_AmigaFilter = 0x0,
  ModCmdEx_FinePortaUp = 0x1,
  ModCmdEx_FinePortaDown = 0x2,
  ModCmdEx_Glissando = 0x3,
  ModCmdEx_VibratoWaveform = 0x4,
  ModCmdEx_Finetune = 0x5,
  ModCmdEx_PatternLoop = 0x6,
  ModCmdEx_TremoloWaveform = 0x7,
  ModCmdEx_Panning = 0x8,
  ModCmdEx_Retrigger = 0x9,
  ModCmdEx_FineVolUp = 0xA,
  ModCmdEx_FineVolDown = 0xB,
  ModCmdEx_NoteCut = 0xC,
  ModCmdEx_NoteDelay = 0xD,
  ModCmdEx_PatternDelay = 0xE,
  ModCmdEx_InvertLoopOrMacro = 0xF,  // MOD: invert loop; others: select parametered macro
};

// High nibble of an S3mExtended (Sxy) parameter.
enum S3mExtendedCommand : uint8_t {
  S3mCmdEx_Nothing = 0x0,
  S3mCmdEx_Glissando = 0x1,
  S3mCmdEx_Finetune = 0x2,
  S3mCmdEx_VibratoWaveform = 0x3,
  S3mCmdEx_TremoloWaveform = 0x4,
  S3mCmdEx_PanbrelloWaveform = 0x5,
  S3mCmdEx_FinePatternDelay = 0x6,
  S3mCmdEx_InstrumentControl = 0x7,
  S3mCmdEx_Panning = 0x8,
  S3mCmdEx_SoundControl = 0x9,
  S3mCmdEx_HighOffset = 0xA,
  S3mCmdEx_PatternLoop = 0xB,
  S3mCmdEx_NoteCut = 0xC,
  S3mCmdEx_NoteDelay = 0xD,
  S3mCmdEx_PatternDelay = 0xE,
  S3mCmdEx_MacroSelect = 0xF,
};

// Low nibble of S3mExtended 7x (instrument control).
enum S3mInstrumentControl : uint8_t {
  S3mInstr_PastNoteCut = 0x0,
  S3mInstr_PastNoteOff = 0x1,
  S3mInstr_PastNoteFade = 0x2,
  S3mInstr_NnaCut = 0x3,
  S3mInstr_NnaContinue = 0x4,
  S3mInstr_NnaNoteOff = 0x5,
  S3mInstr_NnaNoteFade = 0x6,
  S3mInstr_VolEnvOff = 0x7,
  S3mInstr_VolEnvOn = 0x8,
  S3mInstr_PanEnvOff = 0x9,
  S3mInstr_PanEnvOn = 0xA,
  S3mInstr_PitchEnvOff = 0xB,
  S3mInstr_PitchEnvOn = 0xC,
  S3mInstr_PitchEnvAsPitch = 0xD,   // qvlm only
  S3mInstr_PitchEnvAsFilter = 0xE,  // qvlm only
  S3mInstr_Nothing = 0xF,
};

// Speeds of the volume-column tone portamento in ItVolumePortaTypes, indexed by the parameter.
inline constexpr uint8_t kVolumeColumnPortamentoSpeeds[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};

// One pattern cell (6 bytes; patterns are row-major arrays of these).
struct PatternCell {
  NoteValue note = NOTE_NONE;
  uint8_t instrument = 0;
  VolumeCommand volumeCommand = VolumeCommand::None;
  EffectCommand command = EffectCommand::None;
  uint8_t volumeParam = 0;
  uint8_t param = 0;

  constexpr bool IsEmpty() const {
    return note == NOTE_NONE && instrument == 0 && volumeCommand == VolumeCommand::None &&
           command == EffectCommand::None && volumeParam == 0 && param == 0;
  }
  constexpr void Clear() { *this = PatternCell{}; }

  constexpr bool IsNote() const { return IsValidNote(note); }
  constexpr bool IsSpecialNote() const { return Quarvel::IsSpecialNote(note); }
  constexpr bool IsPcNote() const { return Quarvel::IsPcNote(note); }

  // The engine asks this in several places: does the cell slide to its note instead of striking it?
  constexpr bool IsTonePortamento() const {
    return command == EffectCommand::TonePortamento || command == EffectCommand::TonePortaVolSlide ||
           volumeCommand == VolumeCommand::TonePortamento;
  }

  constexpr uint8_t ParamHigh() const { return param >> 4; }
  constexpr uint8_t ParamLow() const { return param & 0x0F; }

  friend constexpr bool operator==(const PatternCell&, const PatternCell&) = default;
};
static_assert(sizeof(PatternCell) == 6);

// Effect commands whose tick-0 parameter may be continued by ParameterExtension cells below.
constexpr bool IsExtendableCommand(EffectCommand c) {
  return c == EffectCommand::Offset || c == EffectCommand::PatternBreak || c == EffectCommand::Tempo;
}

// Commands that move the song position (read by the song-length walk and the merge of order lists).
constexpr bool IsFlowCommand(EffectCommand c) {
  return c == EffectCommand::PositionJump || c == EffectCommand::PatternBreak;
}

}  // namespace Quarvel
