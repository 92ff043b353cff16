// Shared by the format readers and the loader framework: the packers removed before probing.
#pragma once

#include <cstdint>
#include <vector>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

namespace Quarvel {

// Unpackers: empty `out`, rewind the cursor, and on success leave the complete unpacked data in
// `out`. False for data of another kind and for damaged data alike; they never throw.
bool DecodeXpk(std::vector<uint8_t>& out, FileCursor& file);
bool DecodePp20(std::vector<uint8_t>& out, FileCursor& file);
bool DecodeMmcmp(std::vector<uint8_t>& out, FileCursor& file);

}  // namespace Quarvel
