// Basic facts about the terminals the player runs on.
#pragma once

#include <cstdint>

namespace quarvel123 {

// Standard input (descriptor 0) is a terminal: keys can be read, the interactive mode is possible.
bool stdin_is_terminal();
// Standard error (descriptor 2) is a terminal: a progress display can be drawn.
bool stderr_is_terminal();
// Width of the terminal on standard output minus 1, or 72 when it cannot be read.
std::int32_t console_width_or_default();

}  // namespace quarvel123
