// The song's MIDI macro texts (the record layout that XM and IT files store as is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Quarvel {

struct MacroSet {
  static constexpr size_t kMacroLength = 32;
  static constexpr size_t kNumGlobal = 9;
  static constexpr size_t kNumParametered = 16;
  static constexpr size_t kNumFixed = 128;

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

  void ResetToDefaults() {
    std::memset(this, 0, sizeof(*this));
    std::strcpy(global[MIDIOUT_START], "FF");
    std::strcpy(global[MIDIOUT_STOP], "FC");
    std::strcpy(global[MIDIOUT_NOTEON], "9c n v");
    std::strcpy(global[MIDIOUT_NOTEOFF], "9c n 0");
    std::strcpy(global[MIDIOUT_PROGRAM], "Cc p");
    std::strcpy(parametered[0], "F0F000z");
    for (unsigned i = 0; i < 16; i++) std::snprintf(fixed[i], kMacroLength, "F0F001%02X", i * 8);
  }

  // Clears the 16 parametered and 128 fixed macros, for files whose writer knew no macros.
  void ClearZxxMacros() {
    std::memset(parametered, 0, sizeof(parametered));
    std::memset(fixed, 0, sizeof(fixed));
  }

  // Every text zero-terminated, and nothing but zeros after the first zero.
  void NormaliseTexts() {
    for (size_t t = 0; t < kNumGlobal + kNumParametered + kNumFixed; t++) {
      char* text = Text(t);
      text[kMacroLength - 1] = 0;
      bool ended = false;
      for (size_t i = 0; i < kMacroLength; i++) {
        if (ended) text[i] = 0;
        else if (text[i] == 0) ended = true;
      }
    }
  }

  // Old files wrote the macro letters differently.
  void ConvertOldMacroLetters() {
    auto convert = [](char* text) {
      for (size_t i = 0; i < kMacroLength; i++) {
        char& c = text[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
        else if (c == 'K' || c == 'k') c = 'c';
        else if (c == 'X' || c == 'x' || c == 'Y' || c == 'y') c = 'z';
      }
    };
    for (auto& t : parametered) convert(t);
    for (auto& t : fixed) convert(t);
  }

 private:
  // All 153 texts lie back to back in the record.
  char* Text(size_t index) { return reinterpret_cast<char*>(this) + index * kMacroLength; }
};
static_assert(sizeof(MacroSet) == 4896);

}  // namespace Quarvel
