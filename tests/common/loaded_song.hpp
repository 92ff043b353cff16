// A song loaded from bytes in memory through the whole load, as the reader tests look at it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "soundlib/model/Sndfile.h"

namespace quarvel_test {

struct Loaded {
  std::unique_ptr<Quarvel::CSoundFile> song = std::make_unique<Quarvel::CSoundFile>();
  bool ok = false;  // the load accepted the bytes
  Quarvel::CSoundFile *operator->() { return song.get(); }
  Quarvel::CSoundFile &operator*() { return *song; }
  const Quarvel::PatternCell &cell(Quarvel::PATTERNINDEX pat, Quarvel::ROWINDEX row, Quarvel::CHANNELINDEX ch) const {
    return quarvel_test::patterns(*song)[pat].GetCell(row, ch);
  }
  std::string sampleName(Quarvel::SAMPLEINDEX i) const { return song->GetSampleName(i); }
};

Loaded Load(const std::vector<uint8_t> &bytes, Quarvel::LoadFlags flags = Quarvel::LoadFlags::LoadComplete);

}  // namespace quarvel_test
