// The macro record: defaults, clean-up of stored texts, old letter forms.
#include "soundlib/model/MacroSet.h"

#include <cstdio>
#include <cstring>

namespace Quarvel {

void MacroSet::ResetToDefaults() {
  std::memset(texts, 0, sizeof(texts));
  std::strcpy(Global(MIDIOUT_START), "FF");
  std::strcpy(Global(MIDIOUT_STOP), "FC");
  std::strcpy(Global(MIDIOUT_NOTEON), "9c n v");
  std::strcpy(Global(MIDIOUT_NOTEOFF), "9c n 0");
  std::strcpy(Global(MIDIOUT_PROGRAM), "Cc p");
  std::strcpy(Parametered(0), "F0F000z");
  // The last two hex digits go up in steps of 8, from F0F00100 for i = 0 to F0F00178 for i = 15.
  for (unsigned i = 0; i < 16; i++) std::snprintf(Fixed(i), kMacroLength, "F0F001%02X", i * 8);
}

void MacroSet::ClearZxxMacros() {
  std::memset(texts[kFirstParametered], 0, (kNumTexts - kFirstParametered) * kMacroLength);
}

// Forcing the last byte to zero limits a text to 31 characters and guarantees that the scan finds
// an end.
void MacroSet::NormaliseTexts() {
  for (char* text : texts) {
    text[kMacroLength - 1] = 0;
    bool ended = false;
    for (size_t i = 0; i < kMacroLength; i++) {
      if (ended) text[i] = 0;
      else if (text[i] == 0) ended = true;
    }
  }
}

// Run this once per loaded set: a second pass would take the new channel letter c for a hex digit
// and make it C. Within one pass the else-if chain prevents that, so "bk x" becomes "Bc z".
void MacroSet::ConvertOldMacroLetters() {
  for (size_t t = kFirstParametered; t < kNumTexts; t++) {
    for (char& c : texts[t]) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
      else if (c == 'K' || c == 'k') c = 'c';
      else if (c == 'X' || c == 'x' || c == 'Y' || c == 'y') c = 'z';
    }
  }
}

}  // namespace Quarvel
