// The seam between the render loop and the live display and keyboard. The driver calls these at
// fixed points of every file's render loop; the interactive display and the key commands plug in
// by implementing this interface (see make_ui_hooks in backends.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "player/settings.hpp"
#include "player/textout.hpp"
#include "player/write_buffers.hpp"

namespace quarvel {
class module;
}

namespace quarvel123 {

// What the render loop knows beyond the module's own state queries.
struct render_status {
  double duration_seconds = 0.0;  // of the whole file (all subsongs)
  std::string cpu_load;           // smoothed load text such as "1.23%" (empty when not measured)
};

class ui_hooks {
public:
  virtual ~ui_hooks() = default;

  // Once per file before the first read: reserve the multi-line area, or start the single status
  // line (a newline when details or progress are shown). The meter states start from zero here.
  virtual void begin_file(player_settings &settings, quarvel::module &mod, textout &log) = 0;

  // ui mode only, before every read: read every waiting key and act on it. Adjusting keys change
  // `settings` and call apply_settings_to_module; the pause key toggles settings.paused through the
  // sink. May throw prev_file, next_file or silent_exit_exception, which the driver handles.
  virtual void poll_keys(player_settings &settings, quarvel::module &mod, write_buffers_interface &sink) {
    (void)settings;
    (void)mod;
    (void)sink;
  }

  // After every read when show_meters (frames may be 0 at the end of the song).
  virtual void feed_meters(const player_settings &settings, std::size_t frames,
                           const std::vector<const float *> &buffers) {
    (void)settings, (void)frames, (void)buffers;
  }
  virtual void feed_meters(const player_settings &settings, std::size_t frames,
                           const std::vector<const std::int16_t *> &buffers) {
    (void)settings, (void)frames, (void)buffers;
  }

  // One redraw at the display interval (and once at the end of the file). The driver flushes the
  // log afterwards.
  virtual void draw(const player_settings &settings, quarvel::module &mod, const render_status &status,
                    textout &log) = 0;
};

}  // namespace quarvel123
