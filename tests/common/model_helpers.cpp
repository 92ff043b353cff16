/*
 * Answers small questions about the song model from its maps, letter tables, order list and
 * pattern container, with a fixed result when there is no answer.
 */
#include "common/model_helpers.hpp"

#include <algorithm>

#include "soundlib/model/FormatLimits.h"

namespace quarvel_test {

using namespace Quarvel;

SAMPLEINDEX SampleForNote(const SongInstrument& instrument, uint32_t note) {
  // Notes count from 1 and the map from 0, so note 61 reads entry 60.
  return IsValidNote(note) ? instrument.sampleMap[note - 1] : 0;
}

char EffectLetter(EffectCommand command, ModuleType type) {
  const auto n = static_cast<uint8_t>(command);
  // A value past the last command would index beyond the letter table.
  if (n >= kNumEffectCommands) return '?';
  return GetFormatLimits(type).effectLetters[n];
}

char VolumeLetter(VolumeCommand command, ModuleType type) {
  const auto n = static_cast<uint8_t>(command);
  if (n >= kNumVolumeCommands) return '?';
  return GetFormatLimits(type).volumeLetters[n];
}

ORDERINDEX LengthFirstEmpty(const ModSequence& list) {
  ORDERINDEX n = 0;
  while (n < list.GetLength() && list.at(n) != ORDER_STOP) n++;
  return n;
}

PATTERNINDEX InsertAny(PatternContainer& patterns, ROWINDEX numRows, bool respectFormatLimit) {
  const PATTERNINDEX slot = patterns.FirstFreeSlot(respectFormatLimit);
  // Testing the slot first keeps the invalid index away from Insert.
  if (slot == PATTERNINDEX_INVALID || !patterns.Insert(slot, numRows)) return PATTERNINDEX_INVALID;
  return slot;
}

}  // namespace quarvel_test
