// Loading IT and qvlm files built in memory, with the song's log recorded.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/it_writer.hpp"
#include "common/song_builder.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

namespace it_test {

// Loads a module from bytes in memory and keeps the bytes, the song, its log and the load result
// together in one heap object, so their addresses stay fixed. A test passes an ItWriter or raw
// bytes to Load, then checks ok and the log and reaches the song through * or ->.
struct Loaded {
  std::vector<uint8_t> bytes;
  std::unique_ptr<Quarvel::CSoundFile> song = std::make_unique<Quarvel::CSoundFile>();
  quarvel_test::RecordingLog log;
  bool ok = false;

  Quarvel::CSoundFile &operator*() const { return *song; }
  Quarvel::CSoundFile *operator->() const { return song.get(); }
  bool logged(const std::string &text) const {
    const auto texts = log.texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
};

inline std::unique_ptr<Loaded> Load(std::vector<uint8_t> bytes,
                                    Quarvel::LoadFlags flags = Quarvel::LoadFlags::LoadComplete) {
  auto loaded = std::make_unique<Loaded>();
  loaded->bytes = std::move(bytes);
  // The log has to be attached before LoadModule runs, or the messages of the load itself would be
  // lost.
  loaded->song->SetCustomLog(&loaded->log);
  loaded->ok = loaded->song->LoadModule(
      Quarvel::FileCursor::FromMemory(loaded->bytes.data(), loaded->bytes.size()), flags);
  return loaded;
}

inline std::unique_ptr<Loaded> Load(const quarvel_test::ItWriter &writer,
                                    Quarvel::LoadFlags flags = Quarvel::LoadFlags::LoadComplete) {
  return Load(writer.build(), flags);
}

}  // namespace it_test
