/*
 * Turns a command value into its format's letter by indexing that format's letter string; a value
 * past the last command gives '?' instead.
 */
#include "soundlib/model/modcommand.h"

#include "soundlib/model/FormatLimits.h"

namespace Quarvel {

char EffectLetter(EffectCommand command, ModuleType type) {
  const auto n = static_cast<uint8_t>(command);
  if (n >= kNumEffectCommands) return '?';
  return GetFormatLimits(type).effectLetters[n];
}

char VolumeLetter(VolumeCommand command, ModuleType type) {
  const auto n = static_cast<uint8_t>(command);
  if (n >= kNumVolumeCommands) return '?';
  return GetFormatLimits(type).volumeLetters[n];
}

}  // namespace Quarvel
