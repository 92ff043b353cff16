// Splitting expanded macro bytes into messages.
#include "soundlib/engine/MIDIMacros.h"

namespace Quarvel {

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
