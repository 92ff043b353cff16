// The sound-device drivers and the interactive display plug in here.
#include "player/backends.hpp"

#include <iostream>

#include "player/audio_devices.hpp"
#include "player/display.hpp"
#include "player/exceptions.hpp"

namespace quarvel123 {

std::unique_ptr<write_buffers_interface> make_device_sink(player_settings &settings, textout &log) {
  return make_audio_device_stream(settings, log);
}

std::string device_list_text() { return audio_device_list(std::cerr); }

std::unique_ptr<ui_hooks> make_ui_hooks(const player_settings &settings) {
  return std::make_unique<interactive_display>(settings);
}

}  // namespace quarvel123
