// The song's MIDI macro texts, in the record layout that XM and IT files store as is: 9 global,
// 16 parametered and 128 fixed texts of 32 bytes, one after the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Quarvel {

struct MacroSet {
  static constexpr size_t kMacroLength = 32;
  static constexpr size_t kNumGlobal = 9;
  static constexpr size_t kNumParametered = 16;
  static constexpr size_t kNumFixed = 128;
  static constexpr size_t kNumTexts = kNumGlobal + kNumParametered + kNumFixed;
  static constexpr size_t kFirstParametered = kNumGlobal;
  static constexpr size_t kFirstFixed = kNumGlobal + kNumParametered;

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

  // Every text in record order (global, parametered, fixed).
  char texts[kNumTexts][kMacroLength];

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
  char* Text(size_t index) { return texts[index % kNumTexts]; }
  const char* Text(size_t index) const { return texts[index % kNumTexts]; }
  // The texts of each group by their number within the group.
  char* Global(size_t i) { return texts[i]; }
  const char* Global(size_t i) const { return texts[i]; }
  char* Parametered(size_t i) { return texts[kFirstParametered + i]; }
  const char* Parametered(size_t i) const { return texts[kFirstParametered + i]; }
  char* Fixed(size_t i) { return texts[kFirstFixed + i]; }
  const char* Fixed(size_t i) const { return texts[kFirstFixed + i]; }
};
// The readers read and write the whole record in one piece.
static_assert(sizeof(MacroSet) == 4896);

// Bytes of one expanded macro. A text yields at most 31 bytes, so there is always room for the
// end-of-exclusive byte that an unterminated system-exclusive message gets.
using MacroBytes = std::array<uint8_t, MacroSet::kMacroLength>;

}  // namespace Quarvel
