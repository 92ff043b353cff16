#include "player/textout.hpp"

#include <cerrno>

#include <unistd.h>

namespace quarvel123 {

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
