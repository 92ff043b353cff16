// The piece of macro evaluation that needs no song: splitting expanded bytes into messages.
// The macro texts themselves are song content (model/MacroSet.h).
#pragma once

#include <cstdint>

#include "soundlib/model/MacroSet.h"

namespace Quarvel {

// Length of the message that starts at `start` (< count) of the expanded bytes: an internal
// F0 F0/F1 message of 4 bytes, a system-exclusive message up to its F7 (appending one, and
// growing `count`, when it is missing), or a status byte with its data bytes.
uint32_t MacroMessageLength(MacroBytes& bytes, uint32_t& count, uint32_t start);

}  // namespace Quarvel
