// Questions about the song model that only tests ask: which sample an instrument plays for a
// note, the letters of the effect families, the length of an order list up to its first stop
// marker, a new pattern in the first free slot.
#pragma once

#include <cstdint>

#include "soundlib/model/ModInstrument.h"
#include "soundlib/model/ModSequence.h"
#include "soundlib/model/Pattern.h"
#include "soundlib/model/modcommand.h"

namespace quarvel_test {

// Sample played for a note (1..120), 0 when none.
Quarvel::SAMPLEINDEX SampleForNote(const Quarvel::SongInstrument& instrument, uint32_t note);
// Letters of the two effect families as the format writes them; '?' = not expressible.
char EffectLetter(Quarvel::EffectCommand command, Quarvel::ModuleType type);
char VolumeLetter(Quarvel::VolumeCommand command, Quarvel::ModuleType type);
// Index of the first stop marker, or the length when there is none.
Quarvel::ORDERINDEX LengthFirstEmpty(const Quarvel::ModSequence& list);
// A new pattern of numRows in the first free slot; PATTERNINDEX_INVALID when there is none.
Quarvel::PATTERNINDEX InsertAny(Quarvel::PatternContainer& patterns, Quarvel::ROWINDEX numRows,
                                bool respectFormatLimit = true);

}  // namespace quarvel_test
