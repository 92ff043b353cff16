// What the format tests share: loading bytes through the whole load, cell access, and damaging
// a file in the usual ways.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/loaded_song.hpp"
#include "common/rare_writers.hpp"
#include "quarvel/module.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

namespace formats_test {

using namespace Quarvel;
using quarvel_test::Bytes;

using quarvel_test::Load;
using quarvel_test::Loaded;

// One reader alone, on a fresh song.
template <typename Reader>
bool Accepts(Reader reader, const Bytes &bytes, LoadFlags flags = LoadFlags::HeaderOnly) {
  CSoundFile song;
  FileCursor cursor = FileCursor::FromMemory(bytes.data(), bytes.size());
  return (song.*reader)(cursor, flags);
}

inline std::vector<PATTERNINDEX> Orders(const CSoundFile &song, size_t n) {
  std::vector<PATTERNINDEX> v;
  for (ORDERINDEX i = 0; i < n; i++) v.push_back(song.Order()[i]);
  return v;
}

inline PatternCell Fx(EffectCommand command, uint8_t param) {
  PatternCell c;
  c.command = command;
  c.param = param;
  return c;
}

// Every prefix of a valid file (at a few hundred cut points) and a set of random corruptions of
// it must load or be rejected without a crash; a loaded song must survive the length walk.
inline void SurvivesDamage(const Bytes &good, uint32_t seed = 1) {
  auto tryLoad = [](const Bytes &b) {
    Loaded l = Load(b);
    if (l.ok) l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
  };
  const size_t step = std::max<size_t>(1, good.size() / 300);
  for (size_t n = 0; n < good.size(); n += step) tryLoad(Bytes(good.begin(), good.begin() + n));
  std::mt19937 rng(seed);
  for (int round = 0; round < 200; round++) {
    Bytes b = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips && !b.empty(); i++) {
      const size_t at = rng() % b.size();
      b[at] = (rng() & 1) ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(0xFF);
    }
    tryLoad(b);
  }
}

// A song rendered in this process through the public interface (stereo float), summed up.
struct RenderSummary {
  double duration = 0;  // what the module reports
  size_t frames = 0;    // frames rendered
  size_t notFinite = 0;
  double rms = 0, peak = 0;
};
inline RenderSummary RenderInProcess(const Bytes &file, int32_t rate = 48000, size_t maxFrames = SIZE_MAX) {
  std::istringstream in(std::string(file.begin(), file.end()));
  std::ostringstream log;
  quarvel::module m(in, log);
  RenderSummary r;
  r.duration = m.duration_seconds();
  std::vector<float> left(4096), right(4096);
  double energy = 0;
  while (r.frames < maxFrames) {
    const size_t n = m.render(rate, std::min<size_t>(left.size(), maxFrames - r.frames), left.data(), right.data());
    if (n == 0) break;
    for (size_t i = 0; i < n; i++) {
      if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
        r.notFinite++;
        continue;
      }
      energy += double(left[i]) * left[i] + double(right[i]) * right[i];
      r.peak = std::max({r.peak, double(std::fabs(left[i])), double(std::fabs(right[i]))});
    }
    r.frames += n;
  }
  if (r.frames) r.rms = std::sqrt(energy / double(2 * r.frames));
  return r;
}

}  // namespace formats_test
