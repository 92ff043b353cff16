// Small songs built to keep playback going for ever or to lead the song-length walk astray:
// loop and break pairs, loop nests, order lists whose first entry names no stored pattern, a
// loop end without its start. Shared by the engine tests and the player tests, which check that
// the reported duration is what plays and that every render ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel_test {

struct HostileSong {
  std::string name;
  std::vector<std::uint8_t> bytes;
  double seconds;  // the length the rules give (no song-end fade); negative when not worked out here
};

std::vector<HostileSong> hostile_songs();

}  // namespace quarvel_test
