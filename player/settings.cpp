/*
 * Sets up the terminal-dependent start values of a settings record and turns its stored codes and
 * step counts into names, concrete intervals and factors.
 */
#include "player/settings.hpp"

#include <cmath>

#include "player/terminal.hpp"

namespace quarvel123 {

std::string mode_to_string(play_mode mode) {
  switch (mode) {
  case play_mode::none: return "none";
  case play_mode::info: return "info";
  case play_mode::ui: return "ui";
  case play_mode::batch: return "batch";
  case play_mode::render: return "render";
  }
  return std::string();
}

player_settings::player_settings()
    : can_ui(stdin_is_terminal()), can_progress(stderr_is_terminal()),
      terminal_width(console_width_or_default()) {
  show_ui = can_ui;
  show_progress = can_progress;
  // Meters need both terminals, standard input as well as standard error.
  show_meters = can_ui && can_progress;
}

void fill_interval_defaults(player_settings &s) {
  if (s.ui_redraw_interval_ms == -1)
    s.ui_redraw_interval_ms = 50;
  else if (s.ui_redraw_interval_ms == -2)
    s.ui_redraw_interval_ms = 10;
  if (s.buffer_ms == -1)
    s.buffer_ms = 250;
  else if (s.buffer_ms == -2)
    s.buffer_ms = 50;
  if (s.period_ms == -1)
    s.period_ms = 50;
  else if (s.period_ms == -2)
    s.period_ms = 10;
}

// Twenty-four steps double the factor: 12 gives about 1.414, -24 gives 0.5, and 0 leaves it at 1.
double steps_to_factor(std::int32_t steps) { return std::pow(2.0, static_cast<double>(steps) / 24.0); }

}  // namespace quarvel123
