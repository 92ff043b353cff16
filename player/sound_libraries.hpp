// The sound-device libraries (PortAudio, ALSA) are opened when a device is first used, and the
// FLAC encoder when a FLAC file is first written, not when the player starts: most runs never
// touch either, and loading them with everything they bring costs each process time and memory.
#pragma once

namespace quarvel123 {

// Open the library if it is not open yet; false when it cannot be found. Calls of its
// functions work without this (they open it on first use); it is for code that looks up
// optional symbols of the library by name before calling any of its functions.
bool open_portaudio_library();
bool open_alsa_library();

// The FLAC library's version and vendor texts (opening it), or "(not found)".
const char *flac_version_string();
const char *flac_vendor_string();

}  // namespace quarvel123
