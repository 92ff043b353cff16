// The sound-device drivers and the interactive display plug in here.
#include "player/backends.hpp"

#include "player/basic_status.hpp"
#include "player/exceptions.hpp"

namespace quarvel123 {

std::unique_ptr<write_buffers_interface> make_device_sink(player_settings &settings, textout &log) {
  (void)log;
  const std::string &name = settings.driver;
  if (name.empty() || name == "portaudio")
    throw exception("audio driver 'portaudio' is not available in this build yet; use --render, "
                    "--stdout or -o file");
  if (name == "waveout")
    throw exception("audio driver 'waveout' is not available in this build yet; use --render, "
                    "--stdout or -o file");
  throw exception("audio driver '" + name + "' not found");
}

std::string device_list_text() {
  return " Available devices:\n"
         "    default: default\n";
}

std::unique_ptr<ui_hooks> make_ui_hooks(const player_settings &settings) {
  (void)settings;
  return std::make_unique<basic_status_line>();
}

}  // namespace quarvel123
