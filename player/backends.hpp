// Where the driver gets the parts that are built elsewhere in the player: the sound-device sinks,
// the "--device help" text and the live display. Each is one small factory in backends.cpp.
#pragma once

#include <memory>
#include <string>

#include "player/settings.hpp"
#include "player/textout.hpp"
#include "player/ui_hooks.hpp"
#include "player/write_buffers.hpp"

namespace quarvel123 {

// The sound-device sink of ui and batch modes for the driver name in settings.driver (empty or
// "portaudio", or "waveout"). May resolve the interval placeholders of `settings` in place. Throws
// exception("audio driver '<name>' not found") for an unknown name.
std::unique_ptr<write_buffers_interface> make_device_sink(player_settings &settings, textout &log);

// The text shown by "--device help": " Available devices:" and the device lines.
std::string device_list_text();

// The live display and keyboard handling for one run.
std::unique_ptr<ui_hooks> make_ui_hooks(const player_settings &settings);

}  // namespace quarvel123
