// The compressed J2B container, whose content the RIFF-form reader then loads.
#pragma once

#include <cstdint>
#include <vector>

#include "support/FileCursor.h"

namespace Quarvel {

// Checks the container (signature, lengths, checksum of the packed bytes); with `out` given it
// also inflates the content, which must have exactly the stored length.
bool DecodeJ2B(FileCursor& file, std::vector<uint8_t>* out);

}  // namespace Quarvel
