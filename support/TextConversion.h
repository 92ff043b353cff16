// Conversions between the byte encodings stored in module files, wide strings and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace Quarvel {

// Encodings of the byte texts stored in module files.
enum class Charset {
  ASCII,        // bytes 0x80-0xFF are not characters
  ISO8859_1,
  CP437,
  Windows1252,
};

// Wide text to UTF-8. A high surrogate followed by a low one becomes the code point they stand
// for; any other unit (a lone surrogate included) is encoded as its own value. Units that are not
// Unicode code points at all become U+FFFD.
std::string ToUTF8(std::wstring_view text);
// UTF-8 to wide text; malformed sequences become U+FFFD.
std::wstring FromUTF8(std::string_view text);

// One byte is one character of the given encoding.
wchar_t DecodeByte(Charset charset, unsigned char byte);
std::wstring DecodeBytes(Charset charset, std::string_view bytes);
// Byte text of a module to UTF-8.
std::string BytesToUTF8(Charset charset, std::string_view bytes);

}  // namespace Quarvel
