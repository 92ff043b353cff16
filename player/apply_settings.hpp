// Pushing the adjustable playback settings into a loaded module.
#pragma once

#include "player/settings.hpp"

namespace quarvel {
class module;
}

namespace quarvel123 {

// Clamps the adjustable settings in place (stereo >= 0, filter taps 1..8, ramping -1..10, tempo
// and pitch steps -48..48; gain is unlimited) and applies them to the module: gain, stereo
// separation, filter length, ramping, then the tempo and pitch factors and the dither mode.
void apply_settings_to_module(player_settings &settings, quarvel::module &mod);

}  // namespace quarvel123
