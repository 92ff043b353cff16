/*
 * Decodes single-byte text through lookup tables into wide characters and converts between wide
 * text and UTF-8 in both directions. Module text passes through both stages: each byte becomes one
 * wide character, and the resulting string is then encoded as UTF-8. Nothing is kept between
 * calls. Input that cannot be decoded is replaced by U+FFFD instead of being reported, so callers
 * get no error signal.
 */
#include "support/TextConversion.h"

#include <cstdint>

namespace Quarvel {

namespace {

// Indexed by byte minus 0x80, so the order of the entries is the encoding: byte 0x80 gives U+00C7
// and byte 0xFF gives U+00A0.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// 0x80-0x9F; the five unassigned bytes map to themselves.
constexpr char16_t kCp1252C1[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Expects cp to be at most 0x10FFFF, which the caller ensures. U+20AC takes the three-byte branch
// and becomes E2 82 AC.
void AppendUTF8(std::string &out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string ToUTF8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); i++) {
    std::uint32_t cp = static_cast<std::uint32_t>(text[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i++;
      }
    }
    // Matters only where wchar_t is wider than 16 bits; a negative wchar_t also ends up here, as a
    // huge unsigned value.
    if (cp > 0x10FFFF)
      cp = 0xFFFD;
    AppendUTF8(out, cp);
  }
  return out;
}

std::wstring FromUTF8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    std::size_t len;
    // The lead byte fixes the length. C0 and C1 could only begin overlong forms and F5 upwards
    // would exceed 0x10FFFF, so they share the last branch with stray continuation bytes.
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      len = 4;
    } else {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      i++;
      continue;
    }
    // Afterwards k is the number of bytes accepted, lead included; it stays below len if the text
    // ends or a non-continuation byte appears.
    std::size_t k = 1;
    for (; k < len && i + k < text.size(); k++) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80)
        break;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Two-byte overlong forms were already excluded by the lead byte. Encoded surrogates pass, so
    // a lone one written by ToUTF8 can be read back.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (k < len || overlong || cp > 0x10FFFF) {
      out.push_back(static_cast<wchar_t>(0xFFFD));
      // Skips only the accepted bytes, so the offending byte is examined again as a lead: E2 82 41
      // gives U+FFFD and then "A".
      i += k;
      continue;
    }
    // A 16-bit wchar_t cannot hold these code points, so they are split into the surrogate pair
    // that ToUTF8 joins again.
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        i += len;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

wchar_t DecodeByte(Charset charset, unsigned char byte) {
  // There is no default label; a value outside the enumeration reaches the final return and yields
  // U+FFFD.
  switch (charset) {
    case Charset::ASCII:
      return byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(0xFFFD);
    case Charset::ISO8859_1:
      return static_cast<wchar_t>(byte);
    case Charset::CP437:
      if (byte < 0x7F)
        return static_cast<wchar_t>(byte);
      // Handled apart because the table starts at 0x80; bytes below this one keep their ASCII
      // value, control codes included.
      if (byte == 0x7F)
        return static_cast<wchar_t>(0x2302);
      return static_cast<wchar_t>(kCp437High[byte - 0x80]);
    case Charset::Windows1252:
      if (byte >= 0x80 && byte < 0xA0)
        return static_cast<wchar_t>(kCp1252C1[byte - 0x80]);
      return static_cast<wchar_t>(byte);
  }
  return static_cast<wchar_t>(0xFFFD);
}

std::wstring DecodeBytes(Charset charset, std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (char c : bytes)
    out.push_back(DecodeByte(charset, static_cast<unsigned char>(c)));
  return out;
}

std::string BytesToUTF8(Charset charset, std::string_view bytes) { return ToUTF8(DecodeBytes(charset, bytes)); }

}  // namespace Quarvel
