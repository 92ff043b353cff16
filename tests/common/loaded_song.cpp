/*
 * Loads a module from a byte vector and returns the song with the load's verdict.
 */
#include "common/loaded_song.hpp"

#include "support/FileCursor.h"

namespace quarvel_test {

Loaded Load(const std::vector<uint8_t> &bytes, Quarvel::LoadFlags flags) {
  Loaded l;
  l.ok = l.song->LoadModule(Quarvel::FileCursor::FromMemory(bytes.data(), bytes.size()), flags);
  return l;
}

}  // namespace quarvel_test
