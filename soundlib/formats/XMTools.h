// Pieces shared by the XM and IT readers: song messages, version texts and the extension
// blocks that Quarvel and its predecessor append to both formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarvel {

// How a stored message separates its lines.
enum class LineEndingMode : uint8_t {
  CR = 0,
  LF = 1,
  CRLF = 2,
  Mixed = 3,
  AutoDetect = 4,
};

// The stored bytes as message text with CR between lines (trailing zero bytes dropped, other
// zero bytes as blanks).
std::string ReadSongMessage(const uint8_t *bytes, size_t length, LineEndingMode mode);

// "1.20" for a version whose two low bytes are zero, else "1.20.00.01".
std::string QuarvelVersionText(uint32_t version);

// A version written as up to four dot-separated hexadecimal fields, most significant first
// ("1.20.00.00" gives 0x01200000); 0 when nothing is there.
uint32_t ParseQuarvelVersion(const std::string &text);

}  // namespace Quarvel
