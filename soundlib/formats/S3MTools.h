// Pieces of tracker identification shared by the S3M and IT readers.
#pragma once

#include <cstdint>
#include <string>

namespace Quarvel {

// "Schism Tracker 0.x" for the early version words, else the build date the word encodes
// ("Schism Tracker 2009-11-01"): days counted from 31 October 2009.
std::string SchismVersionText(uint16_t version);

// "<name> <major>.<minor>" from a tracker version word: bits 8-11 the major number in decimal,
// the low byte as two lower-case hexadecimal digits (0x1320 gives "3.20").
std::string TrackerVersionText(const char *name, uint16_t version);

}  // namespace Quarvel
