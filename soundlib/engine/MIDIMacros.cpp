// The macro record: defaults, clean-up of stored texts, old letter forms, message splitting.
#include "soundlib/engine/MIDIMacros.h"

#include <cstdio>
#include <cstring>

namespace Quarvel {

void MacroSet::ResetToDefaults() {
  std::memset(this, 0, sizeof(*this));
  std::strcpy(global[MIDIOUT_START], "FF");
  std::strcpy(global[MIDIOUT_STOP], "FC");
  std::strcpy(global[MIDIOUT_NOTEON], "9c n v");
  std::strcpy(global[MIDIOUT_NOTEOFF], "9c n 0");
  std::strcpy(global[MIDIOUT_PROGRAM], "Cc p");
  std::strcpy(parametered[0], "F0F000z");
  for (unsigned i = 0; i < 16; i++) std::snprintf(fixed[i], kMacroLength, "F0F001%02X", i * 8);
}

void MacroSet::ClearZxxMacros() {
  std::memset(parametered, 0, sizeof(parametered));
  std::memset(fixed, 0, sizeof(fixed));
}

void MacroSet::NormaliseTexts() {
  for (size_t t = 0; t < kNumTexts; t++) {
    char* text = Text(t);
    text[kMacroLength - 1] = 0;
    bool ended = false;
    for (size_t i = 0; i < kMacroLength; i++) {
      if (ended) text[i] = 0;
      else if (text[i] == 0) ended = true;
    }
  }
}

void MacroSet::ConvertOldMacroLetters() {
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

uint32_t MacroMessageLength(MacroBytes& bytes, uint32_t& count, uint32_t start) {
  if (count > bytes.size()) count = static_cast<uint32_t>(bytes.size());
  if (start >= count) return 0;
  const uint8_t first = bytes[start];
  if (first == 0xF0) {
    if (start + 4 <= count && (bytes[start + 1] == 0xF0 || bytes[start + 1] == 0xF1)) return 4;
    for (uint32_t i = start + 1; i < count; i++) {
      if (bytes[i] == 0xF7) return i - start + 1;
    }
    // Unterminated: close it at the end (a full buffer cannot come from a text).
    if (count < bytes.size()) bytes[count++] = 0xF7;
    return count - start;
  }
  uint32_t end = start + 1;
  while (end < count && (bytes[end] & 0x80) == 0) end++;
  return end - start;
}

}  // namespace Quarvel
