// The song's MIDI macro texts (the record layout that XM and IT files store as is), and the
// pieces of macro evaluation that need no song: splitting expanded bytes into messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Quarvel {

struct MacroSet {
  static constexpr size_t kMacroLength = 32;
  static constexpr size_t kNumGlobal = 9;
  static constexpr size_t kNumParametered = 16;
  static constexpr size_t kNumFixed = 128;
  static constexpr size_t kNumTexts = kNumGlobal + kNumParametered + kNumFixed;

  enum GlobalMacro : uint8_t {
    MIDIOUT_START = 0,
    MIDIOUT_STOP = 1,
    MIDIOUT_TICK = 2,
    MIDIOUT_NOTEON = 3,
    MIDIOUT_NOTEOFF = 4,
    MIDIOUT_VOLUME = 5,
    MIDIOUT_PAN = 6,
    MIDIOUT_BANKSEL = 7,
    MIDIOUT_PROGRAM = 8,
  };

  char global[kNumGlobal][kMacroLength];
  char parametered[kNumParametered][kMacroLength];
  char fixed[kNumFixed][kMacroLength];

  MacroSet() { ResetToDefaults(); }

  // The built-in set: start, stop, note on/off and program change messages, Z00..Z7F setting
  // the cutoff and Z80..Z8F the resonance. Everything else empty.
  void ResetToDefaults();

  // Clears the 16 parametered and 128 fixed macros, for files whose writer knew no macros.
  void ClearZxxMacros();

  // Every text zero-terminated, and nothing but zeros after the first zero.
  void NormaliseTexts();

  // Old files wrote the macro letters differently (lower-case hex, K for the channel, X/Y for
  // the parameter); the global macros were never affected.
  void ConvertOldMacroLetters();

  // Text number 0 ... 152 in record order (global, parametered, fixed); all 32 bytes.
  char* Text(size_t index) { return reinterpret_cast<char*>(this) + (index % kNumTexts) * kMacroLength; }
  const char* Text(size_t index) const {
    return reinterpret_cast<const char*>(this) + (index % kNumTexts) * kMacroLength;
  }
};
static_assert(sizeof(MacroSet) == 4896);

// Bytes of one expanded macro. A text yields at most 31 bytes, so there is always room for the
// end-of-exclusive byte that an unterminated system-exclusive message gets.
using MacroBytes = std::array<uint8_t, MacroSet::kMacroLength>;

// Length of the message that starts at `start` (< count) of the expanded bytes: an internal
// F0 F0/F1 message of 4 bytes, a system-exclusive message up to its F7 (appending one, and
// growing `count`, when it is missing), or a status byte with its data bytes.
uint32_t MacroMessageLength(MacroBytes& bytes, uint32_t& count, uint32_t start);

}  // namespace Quarvel
