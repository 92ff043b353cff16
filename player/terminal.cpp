/*
 * Queries the standard descriptors afresh on each call, keeping no state.
 */
#include "player/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quarvel123 {

bool stdin_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::int32_t console_width_or_default() {
  winsize ws{};
  // A successful query may still report zero columns; 80 columns yield 79.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return static_cast<std::int32_t>(ws.ws_col) - 1;
  return 72;
}

}  // namespace quarvel123
