// Choosing and listing the sound-device outputs.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "player/settings.hpp"
#include "player/write_buffers.hpp"

namespace quarvel123 {

// Added to the error of a sound device that cannot be opened: the ways to play without one.
inline constexpr const char *no_sound_device_hint =
    "; no sound device could be opened: use --render, -o FILE or --stdout instead, or another --driver";

// The sink for `settings.driver`: empty or "portaudio" opens the PortAudio stream, "waveout" the
// wave device. Resolves the interval placeholders in `settings`. Throws exception
// "audio driver '<name>' not found" for other names and portaudio_exception for PortAudio failures.
std::unique_ptr<write_buffers_interface> make_audio_device_stream(player_settings &settings, std::ostream &log);

// "--device help": the default entry, PortAudio's output devices (by PortAudio device index) and
// the wave devices (by id). PortAudio warnings go to `warnings`; throws portaudio_exception when
// PortAudio cannot be initialised.
std::string audio_device_list(std::ostream &warnings);

}  // namespace quarvel123
