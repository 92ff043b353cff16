/*
 * Prints a one-line playback status: begin_file moves to a fresh line, and each draw ends in a
 * carriage return so that the next one writes over the same text. It keeps no state between calls;
 * the detail and progress settings alone decide what appears.
 */
#include "player/basic_status.hpp"

#include <iomanip>

#include "player/fields.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

void basic_status_line::begin_file(player_settings &settings, quarvel::module &, textout &log) {
  if (settings.show_details || settings.show_progress)
    log << "\n";
}

void basic_status_line::draw(const player_settings &settings, quarvel::module &mod, const render_status &status,
                             textout &log) {
  if (settings.show_details && settings.show_progress) {
    log << " ";
    log << "Ord:" << std::setfill(':') << std::setw(3) << mod.current_order() << "/" << std::setw(3)
        << mod.order_count() << "|";
    log << "Pat:" << std::setfill(':') << std::setw(3) << mod.current_pattern() << "|";
    log << "Row:" << std::setfill(':') << std::setw(3) << mod.current_row() << " ";
    log << "Spd:" << std::setfill(':') << std::setw(2) << mod.current_speed() << "|";
    log << "Tmp:" << std::setfill(':') << std::setw(3) << mod.current_tempo();
  }
  if (settings.show_progress)
    log << " " << format_duration(mod.position_seconds()) << "/" << format_duration(status.duration_seconds);
  if (settings.show_details || settings.show_progress)
    log << "   " << "\r";
  // Unlike the width, the fill character stays set on the stream, so it is put back for later
  // writers.
  log << std::setfill(' ');
}

}  // namespace quarvel123
