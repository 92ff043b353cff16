// Render mode for collections: several files at a time (--jobs) and one file per channel
// (--stems). The serial single-output render stays in the driver.
#pragma once

#include <string>

#include "player/settings.hpp"
#include "player/textout.hpp"

namespace quarvel123 {

// The output name of channel `channel` (0-based) of `input`: "song.mod.ch01.wav" beside the input,
// or with -o the channel number before its extension ("out.ch01.wav").
std::string stem_file_name(const player_settings &settings, const std::string &input, int channel);

// Renders the playlist, settings.jobs files at a time, each module on its own thread. Output files
// are those of a serial run; each file's details and errors reach `log` in one piece when that
// file is done, and with progress shown one status line covers the whole batch.
void render_batch(player_settings &settings, textout &log);

}  // namespace quarvel123
