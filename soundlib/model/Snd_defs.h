// Engine-wide limits, units, flag sets and format identifiers shared by the song model, the
// playback engine, the mixer and every loader.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Quarvel {

// ---------------------------------------------------------------- index and value types

using CHANNELINDEX = uint16_t;
using ORDERINDEX = uint16_t;
using PATTERNINDEX = uint16_t;
using ROWINDEX = uint32_t;
using SAMPLEINDEX = uint16_t;
using INSTRUMENTINDEX = uint16_t;
using SEQUENCEINDEX = uint8_t;
using SmpLength = uint32_t;

// ---------------------------------------------------------------- hard limits

inline constexpr CHANNELINDEX MAX_BASECHANNELS = 127;     // pattern channels
inline constexpr CHANNELINDEX MAX_CHANNELS = 256;         // voices: pattern channels + background voices
inline constexpr SAMPLEINDEX MAX_SAMPLES = 4000;          // slot 0 unused
inline constexpr INSTRUMENTINDEX MAX_INSTRUMENTS = 256;   // slot 0 unused
inline constexpr ROWINDEX MAX_PATTERN_ROWS = 1024;
inline constexpr ORDERINDEX MIN_ORDERLIST_LENGTH = 256;   // always allocated, padded with stop markers
inline constexpr ORDERINDEX MAX_ORDERS = 4000;            // qvlm order limit
inline constexpr PATTERNINDEX MAX_PATTERNS = 4000;        // qvlm pattern limit
inline constexpr SEQUENCEINDEX MAX_SEQUENCES = 50;
inline constexpr uint32_t MAX_ENVPOINTS = 240;
inline constexpr SmpLength MAX_SAMPLE_LENGTH = 0x10000000;
inline constexpr uint32_t MIXBUFFERSIZE = 512;            // frames per mix chunk
inline constexpr uint32_t MAX_MIXPLUGINS = 250;
inline constexpr size_t MAX_SAMPLENAME = 32;
inline constexpr size_t MAX_INSTRUMENTNAME = 32;
inline constexpr size_t MAX_INSTRUMENTFILENAME = 32;
inline constexpr size_t MAX_SAMPLEFILENAME = 22;
inline constexpr size_t MAX_CHANNELNAME = 20;
inline constexpr uint32_t NUM_CUEPOINTS = 9;

// ---------------------------------------------------------------- notes

using NoteValue = uint8_t;
inline constexpr NoteValue NOTE_NONE = 0;
inline constexpr NoteValue NOTE_MIN = 1;          // C-0
inline constexpr NoteValue NOTE_MIDDLEC = 61;     // C-5: the note at which a sample plays at its c5Speed
inline constexpr NoteValue NOTE_MAX = 120;        // B-9
inline constexpr NoteValue NOTE_PCS = 251;        // smooth parameter-control event (skipped)
inline constexpr NoteValue NOTE_PC = 252;         // parameter-control event (skipped)
inline constexpr NoteValue NOTE_FADE = 253;
inline constexpr NoteValue NOTE_NOTECUT = 254;
inline constexpr NoteValue NOTE_KEYOFF = 255;
inline constexpr NoteValue NOTE_MIN_SPECIAL = NOTE_FADE;
inline constexpr NoteValue NOTE_MAX_SPECIAL = NOTE_KEYOFF;

constexpr bool IsValidNote(uint32_t note) { return note >= NOTE_MIN && note <= NOTE_MAX; }
constexpr bool IsSpecialNote(uint32_t note) { return note >= NOTE_MIN_SPECIAL && note <= NOTE_MAX_SPECIAL; }
constexpr bool IsPcNote(uint32_t note) { return note == NOTE_PC || note == NOTE_PCS; }

// ---------------------------------------------------------------- order list markers

inline constexpr ORDERINDEX ORDER_SKIP = 0xFFFE;   // playback passes over this entry
inline constexpr ORDERINDEX ORDER_STOP = 0xFFFF;   // end of song / subsong, filler after the last entry
inline constexpr ORDERINDEX ORDERINDEX_INVALID = 0xFFFF;
inline constexpr PATTERNINDEX PATTERNINDEX_INVALID = 0xFFFF;

// ---------------------------------------------------------------- units

// Unity values of the engine's fixed-point quantities.
inline constexpr uint32_t SWING_UNITY = 0x1000000;        // swing factors, 8.24
inline constexpr uint32_t FACTOR_UNITY = 0x10000;         // pitch and tempo factors, 16.16
inline constexpr int32_t VOLUME_GAIN_UNITY = 4096;        // voice output gains
inline constexpr int32_t MIXING_FULL_SCALE = 1 << 27;     // mix buffer full scale
inline constexpr int32_t PAN_CENTRE = 128;
inline constexpr int32_t PAN_MAX = 256;
inline constexpr uint32_t GLOBAL_VOLUME_MAX = 256;        // song global volume
inline constexpr uint32_t DEFAULT_C5_SPEED = 8363;

// A tempo with four decimal places, stored as tempo x 10000 (125.0 is 1250000).
class TempoValue {
 public:
  static constexpr uint32_t kFactor = 10000;

  constexpr TempoValue() = default;
  // Whole BPM plus an optional fraction in 1/10000.
  constexpr explicit TempoValue(uint32_t whole, uint32_t fraction = 0) : raw_(whole * kFactor + fraction) {}
  static constexpr TempoValue FromRaw(uint32_t raw) {
    TempoValue t;
    t.raw_ = raw;
    return t;
  }
  static constexpr TempoValue FromDouble(double bpm) {
    return FromRaw(bpm <= 0.0 ? 0u : static_cast<uint32_t>(bpm * kFactor + 0.5));
  }

  constexpr uint32_t GetRaw() const { return raw_; }
  constexpr uint32_t GetInt() const { return raw_ / kFactor; }
  constexpr uint32_t GetFract() const { return raw_ % kFactor; }
  constexpr double ToDouble() const { return static_cast<double>(raw_) / kFactor; }
  constexpr void SetRaw(uint32_t raw) { raw_ = raw; }

  constexpr TempoValue& operator+=(TempoValue o) { raw_ += o.raw_; return *this; }
  constexpr TempoValue& operator-=(TempoValue o) { raw_ = raw_ > o.raw_ ? raw_ - o.raw_ : 0; return *this; }
  friend constexpr TempoValue operator+(TempoValue a, TempoValue b) { return a += b; }
  friend constexpr TempoValue operator-(TempoValue a, TempoValue b) { return a -= b; }
  friend constexpr auto operator<=>(TempoValue a, TempoValue b) = default;

 private:
  uint32_t raw_ = 0;
};

// ---------------------------------------------------------------- flag sets

// Bitwise operators for the flag enums below, so that combinations stay typed.
#define QUARVEL_DECLARE_FLAGSET(E)                                                                   \
  constexpr E operator|(E a, E b) {                                                                   \
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) | static_cast<std::underlying_type_t<E>>(b)); \
  }                                                                                                   \
  constexpr E operator&(E a, E b) {                                                                   \
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) & static_cast<std::underlying_type_t<E>>(b)); \
  }                                                                                                   \
  constexpr E operator^(E a, E b) {                                                                   \
    return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) ^ static_cast<std::underlying_type_t<E>>(b)); \
  }                                                                                                   \
  constexpr E operator~(E a) { return static_cast<E>(~static_cast<std::underlying_type_t<E>>(a)); }   \
  constexpr E& operator|=(E& a, E b) { return a = a | b; }                                            \
  constexpr E& operator&=(E& a, E b) { return a = a & b; }                                            \
  constexpr E& operator^=(E& a, E b) { return a = a ^ b; }                                            \
  constexpr bool operator!(E a) { return static_cast<std::underlying_type_t<E>>(a) == 0; }

// A set of bits of one flag enum, with single-bit test/set/clear and raw access for the places
// where a stored word is copied as a whole.
template <typename E>
class FlagSet {
 public:
  using value_type = std::underlying_type_t<E>;

  constexpr FlagSet() = default;
  constexpr FlagSet(E flags) : bits_(static_cast<value_type>(flags)) {}  // NOLINT: implicit by design
  static constexpr FlagSet FromRaw(value_type raw) {
    FlagSet f;
    f.bits_ = raw;
    return f;
  }

  constexpr value_type GetRaw() const { return bits_; }
  constexpr void SetRaw(value_type raw) { bits_ = raw; }
  constexpr E value() const { return static_cast<E>(bits_); }

  // True when any of the given bits is set.
  constexpr bool operator[](E flags) const { return (bits_ & static_cast<value_type>(flags)) != 0; }
  constexpr bool test(E flags) const { return (*this)[flags]; }
  constexpr bool test_all(E flags) const {
    return (bits_ & static_cast<value_type>(flags)) == static_cast<value_type>(flags);
  }
  constexpr bool any() const { return bits_ != 0; }
  constexpr bool none() const { return bits_ == 0; }

  constexpr FlagSet& set(E flags) { bits_ |= static_cast<value_type>(flags); return *this; }
  constexpr FlagSet& set(E flags, bool on) { return on ? set(flags) : reset(flags); }
  constexpr FlagSet& reset(E flags) { bits_ &= ~static_cast<value_type>(flags); return *this; }
  constexpr FlagSet& reset() { bits_ = 0; return *this; }
  constexpr FlagSet& flip(E flags) { bits_ ^= static_cast<value_type>(flags); return *this; }

  constexpr FlagSet& operator|=(FlagSet o) { bits_ |= o.bits_; return *this; }
  constexpr FlagSet& operator&=(FlagSet o) { bits_ &= o.bits_; return *this; }
  friend constexpr FlagSet operator|(FlagSet a, FlagSet b) { return a |= b; }
  friend constexpr FlagSet operator&(FlagSet a, FlagSet b) { return a &= b; }
  friend constexpr bool operator==(FlagSet a, FlagSet b) = default;

 private:
  value_type bits_ = 0;
};

// ---------------------------------------------------------------- module types

// The format of a song; a loaded song has exactly one bit set, 0 means no song.
enum class ModuleType : uint32_t {
  None = 0,
  MOD = 0x1,
  S3M = 0x2,
  XM = 0x4,
  MED = 0x8,
  MTM = 0x10,
  IT = 0x20,
  Composer669 = 0x40,
  ULT = 0x80,
  STM = 0x100,
  FAR = 0x200,
  WAV = 0x400,  // a plain WAVE file played as a song (only from inside an Unreal package)
  AMF_DSMI = 0x800,
  AMS = 0x1000,
  DSM = 0x2000,
  MDL = 0x4000,
  OKT = 0x8000,
  DMF = 0x20000,
  PTM = 0x40000,
  DBM = 0x80000,
  MT2 = 0x100000,
  AMF_ASYLUM = 0x200000,
  PSM = 0x400000,
  J2B = 0x800000,
  QVLM = 0x1000000,
  IMF = 0x2000000,
  AMS_VELVET = 0x4000000,
  DIGI = 0x8000000,
  PLM = 0x20000000,

  // Other names under which the engine's rules refer to two of the types.
  AMF0 = AMF_ASYLUM,
  AMS2 = AMS_VELVET,
};
QUARVEL_DECLARE_FLAGSET(ModuleType)

// Format groups by which commands and pitch rules differ.
inline constexpr ModuleType AmigaNibbleTypes = ModuleType::MOD | ModuleType::XM | ModuleType::MED | ModuleType::MT2 | ModuleType::DIGI;
inline constexpr ModuleType AmigaSlideTypes = ModuleType::MOD | ModuleType::XM | ModuleType::MED | ModuleType::AMF_ASYLUM | ModuleType::DIGI;
inline constexpr ModuleType AmigaPortaTypes = ModuleType::MOD | ModuleType::XM | ModuleType::MED | ModuleType::MT2 | ModuleType::AMF_ASYLUM | ModuleType::DIGI;
inline constexpr ModuleType ItLikeTypes = ModuleType::IT | ModuleType::QVLM;
inline constexpr ModuleType St3ItTypes = ModuleType::S3M | ModuleType::IT | ModuleType::QVLM;
inline constexpr ModuleType Ft2Types = ModuleType::XM | ModuleType::MT2;
inline constexpr ModuleType ModFinetuneTypes = ModuleType::MOD | ModuleType::MED | ModuleType::AMF_ASYLUM | ModuleType::DIGI;
inline constexpr ModuleType ItVolumePortaTypes =
    ModuleType::IT | ModuleType::ULT | ModuleType::AMS | ModuleType::MDL | ModuleType::OKT | ModuleType::DMF | ModuleType::DBM | ModuleType::MT2 | ModuleType::PSM | ModuleType::J2B | ModuleType::QVLM | ModuleType::IMF | ModuleType::AMS_VELVET;
inline constexpr ModuleType FullRangeGlobalVolumeTypes = ModuleType::IT | ModuleType::AMS | ModuleType::PTM | ModuleType::DBM | ModuleType::J2B | ModuleType::QVLM | ModuleType::IMF | ModuleType::AMS_VELVET;
inline constexpr ModuleType S3mPeriodTypes = ModuleType::S3M | ModuleType::IT | ModuleType::Composer669 | ModuleType::ULT | ModuleType::STM | ModuleType::FAR | ModuleType::AMF_DSMI | ModuleType::AMS | ModuleType::MDL |
                                             ModuleType::DMF | ModuleType::PTM | ModuleType::DBM | ModuleType::MT2 | ModuleType::PSM | ModuleType::J2B | ModuleType::QVLM | ModuleType::IMF | ModuleType::AMS_VELVET | ModuleType::PLM;
inline constexpr ModuleType ProTrackerPeriodTypes = ModuleType::MOD | ModuleType::MED | ModuleType::MTM | ModuleType::DSM | ModuleType::OKT | ModuleType::AMF_ASYLUM | ModuleType::DIGI;


// What a module came wrapped in (0 = nothing).
enum class ContainerType : uint32_t {
  None = 0,
  MO3 = 1,
  GDM = 2,
  UMX = 3,
  XPK = 4,
  PP20 = 5,
  MMCMP = 6,
};

// What a reader is asked to load. HeaderOnly asks only whether the reader would take the file.
enum class LoadFlags : uint32_t {
  HeaderOnly = 0,
  Patterns = 0x1,
  SampleData = 0x2,
  PluginData = 0x4,
  LoadComplete = Patterns | SampleData | PluginData,
};
QUARVEL_DECLARE_FLAGSET(LoadFlags)

// ---------------------------------------------------------------- sample, instrument, envelope flags

enum class SampleFlags : uint16_t {
  None = 0,
  Is16Bit = 0x0001,
  Loop = 0x0002,
  PingPongLoop = 0x0004,
  SustainLoop = 0x0008,
  PingPongSustain = 0x0010,
  Panning = 0x0020,
  Stereo = 0x0040,
  Reverse = 0x0080,
  Muted = 0x0100,
  Surround = 0x0800,
  Modified = 0x1000,
  KeepOnDisk = 0x2000,

  // The bits a triggered voice takes over from its sample.
  VoiceCopyMask = 0x00FF | Surround,
  AllLoopFlags = Loop | PingPongLoop | SustainLoop | PingPongSustain,
};
QUARVEL_DECLARE_FLAGSET(SampleFlags)

enum class InstrumentFlags : uint32_t {
  None = 0,
  UseDefaultPan = 0x01,
  Muted = 0x02,
};
QUARVEL_DECLARE_FLAGSET(InstrumentFlags)

enum class EnvelopeFlags : uint32_t {
  None = 0,
  Enabled = 0x01,
  Loop = 0x02,
  Sustain = 0x04,
  Carry = 0x08,
  Filter = 0x10,  // pitch envelope only: drives the filter cutoff instead of the pitch
};
QUARVEL_DECLARE_FLAGSET(EnvelopeFlags)

enum NewNoteAction : uint8_t {
  NNA_NoteCut = 0,
  NNA_Continue = 1,
  NNA_NoteOff = 2,
  NNA_NoteFade = 3,
};

enum DuplicateCheckType : uint8_t {
  DCT_None = 0,
  DCT_Note = 1,
  DCT_Sample = 2,
  DCT_Instrument = 3,
};

enum DuplicateNoteAction : uint8_t {
  DNA_NoteCut = 0,
  DNA_NoteOff = 1,
  DNA_NoteFade = 2,
};

// Instrument filter mode; 255 keeps the voice's mode.
enum FilterMode : uint8_t {
  FilterMode_LowPass = 0,
  FilterMode_HighPass = 1,
  FilterMode_Unchanged = 0xFF,
};

// ---------------------------------------------------------------- voice and song flags

enum class VoiceFlags : uint32_t {
  None = 0,
  Is16Bit = 0x00000001,
  Loop = 0x00000002,
  PingPongLoop = 0x00000004,
  SustainLoop = 0x00000008,
  PingPongSustain = 0x00000010,
  Panning = 0x00000020,
  Stereo = 0x00000040,
  Backwards = 0x00000080,
  Mute = 0x00000100,
  KeyOff = 0x00000200,
  NoteFade = 0x00000400,
  Surround = 0x00000800,
  NoInterpolation = 0x00001000,
  HighQuality = 0x00002000,
  Filter = 0x00004000,
  VolumeRamp = 0x00008000,
  Vibrato = 0x00010000,
  Tremolo = 0x00020000,
  Panbrello = 0x00040000,
  Portamento = 0x00080000,
  Glissando = 0x00100000,
  FastVolumeRamp = 0x00200000,
  SyncMute = 0x08000000,

  // The bits taken over from SampleFlags (same values).
  SampleFlagMask = 0x000000FF | Surround,
};
QUARVEL_DECLARE_FLAGSET(VoiceFlags)

enum class SongFlags : uint32_t {
  None = 0,
  EmbedMidiConfig = 0x000001,
  FastVolumeSlides = 0x000002,
  ItOldEffects = 0x000004,
  ItCompatibleGxx = 0x000008,
  LinearSlides = 0x000010,
  LoopPattern = 0x000020,
  FadingOut = 0x000100,
  EndReached = 0x000200,
  FirstTick = 0x001000,
  LocalFilterMode = 0x002000,
  SurroundPanning = 0x004000,
  ExtendedFilterRange = 0x008000,
  AmigaLimits = 0x010000,
  St2Vibrato = 0x020000,
  BreakToRow = 0x080000,
  PositionJump = 0x100000,
  ProTrackerMode = 0x200000,
  PlayAllSubsongs = 0x400000,
};
QUARVEL_DECLARE_FLAGSET(SongFlags)

// Sample flags and the voice flags they are copied into share their bit values.
constexpr VoiceFlags ToVoiceFlags(SampleFlags f) {
  return static_cast<VoiceFlags>(static_cast<uint32_t>(f) & static_cast<uint32_t>(VoiceFlags::SampleFlagMask));
}

// ---------------------------------------------------------------- tempo modes and mix levels

enum TempoMode : uint32_t {
  TempoMode_Classic = 0,
  TempoMode_Alternative = 1,
  TempoMode_Modern = 2,
};

enum MixLevels : uint32_t {
  MixLevels_Legacy0 = 0,
  MixLevels_Legacy1 = 1,
  MixLevels_Legacy2 = 2,
  MixLevels_Legacy3 = 3,
  MixLevels_Compatible = 4,
  MixLevels_CompatibleFt2 = 5,
};

// Resampling mode value that defers to the song's or the mixer's choice.
inline constexpr uint32_t SRCMODE_DEFAULT = 5;

// ---------------------------------------------------------------- versions

// Tracker version numbers carry one byte per component, most significant first.
constexpr uint32_t MakeVersion(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d;
}
// This library's own engine version (1.26.00.02).
inline constexpr uint32_t kEngineVersion = 0x01260002;

// ---------------------------------------------------------------- log levels

enum LogLevel : int32_t {
  LogError = 1,
  LogWarning = 2,
  LogNotification = 3,
  LogInformation = 4,
  LogDebug = 5,
};

}  // namespace Quarvel
