// The player's main routine: settings, sink, playlist, and for each file loading, details and
// the render loop that moves audio from the module to the sink.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/playlist.hpp"
#include "player/settings.hpp"
#include "player/textout.hpp"
#include "player/ui_hooks.hpp"
#include "player/write_buffers.hpp"

namespace quarvel {
class module;
}

namespace quarvel123 {

// The whole run; args holds the program name first (UTF-8). Returns the exit status.
int player_main(const std::vector<std::string> &args);

// The generator the playlist shuffle draws from; player_main seeds it with the time.
playlist_random &shared_playlist_random();

void walk_playlist(player_settings &settings, textout &log, write_buffers_interface &sink, ui_hooks &ui);

// Loads and plays one file; reports its errors on the log (two lines) and returns normally,
// except for the playlist moves and the quit request, which pass through.
void play_one_file(textout &log, write_buffers_interface &sink, player_settings &settings,
                   const std::string &filename, ui_hooks &ui);

void play_loaded_module(player_settings &settings, const std::string &filename, std::int64_t file_size,
                        quarvel::module &mod, textout &log, write_buffers_interface &sink, ui_hooks &ui);

// The part of a file name after the last path separator.
std::string base_name(const std::string &path);

}  // namespace quarvel123
