// The sound-device libraries (PortAudio, ALSA) are opened when a device is first used, not when
// the player starts: most runs (files, standard output, information) never touch a device, and
// loading them with everything they bring costs each process about half a millisecond.
#pragma once

namespace quarvel123 {

// Open the library if it is not open yet; false when it cannot be found. Calls of its
// functions work without this (they open it on first use); it is for code that looks up
// optional symbols of the library by name before calling any of its functions.
bool open_portaudio_library();
bool open_alsa_library();

}  // namespace quarvel123
