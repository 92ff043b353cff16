#include "player/textout.hpp"

#include <cerrno>
#include <cstdint>

#include <unistd.h>

namespace quarvel123 {

namespace {

constexpr const char *replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at text[i] (1 to 4), or 0 when there is none.
std::size_t utf8_length(const std::string &text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t n;
  std::uint32_t cp;
  if (b < 0x80)
    return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size())
    return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
    cp = cp << 6 | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and code points beyond Unicode.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

std::string printable_text(const std::string &text, bool keep_line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (keep_line_breaks && (b == '\n' || b == '\r')) {
      out += '\n';
      i += (b == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (b == '\t') {
      out += ' ';
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      out += replacement;
      ++i;
      continue;
    }
    const std::size_t n = utf8_length(text, i);
    // C1 controls arrive as U+0080 ... U+009F, two bytes starting with 0xC2.
    if (n == 0 || (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out += replacement;
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

void textout::flush_text() {
  std::string text = str();
  str(std::string());
  clear();
  if (!text.empty())
    emit_text(text);
}

void textout_dummy::emit_text(const std::string &) {}

textout_console::textout_console(stream which) : fd(which == stream::output ? STDOUT_FILENO : STDERR_FILENO) {}

textout_console::~textout_console() {
  try {
    flush_text();
  } catch (...) {
  }
}

void textout_console::emit_text(const std::string &text) {
  // Console failures are not errors of the player: a closed or broken stream just shows nothing.
  const char *p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace quarvel123
