// Helpers for the effect tests: a small song of one format, played tick by tick through the
// real tick step, with the state of one voice recorded after every tick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "soundlib/model/Sndfile.h"

namespace fxtest {

using namespace Quarvel;
using quarvel_test::CellSpec;
using quarvel_test::SampleSpec;
using quarvel_test::SongBuilder;
using Cmd = EffectCommand;
using Vol = VolumeCommand;
using PB = PlaybackBehaviour;

// A song of the given type with sample 1 (8-bit, 20000 frames, no loop, volume 256) and sample 2
// (looping over frames 1000..3000 of 4000, volume 128). With `instruments`, instruments 1 and 2
// play them.
inline SongBuilder BaseSong(ModuleType type, uint32_t speed = 3, bool instruments = false, CHANNELINDEX channels = 2) {
  SongBuilder b(type, channels);
  b.speed(speed).tempo(125);
  b.sample(1, {.length = 20000, .volume = 256});
  b.sample(2, {.length = 4000, .loopStart = 1000, .loopEnd = 3000, .loop = true, .volume = 128});
  if (instruments) {
    b.instrument(1, 1);
    b.instrument(2, 2);
  }
  return b;
}

// Cell helpers: a note with instrument (and optionally an effect and a volume command), an
// effect alone, a volume command alone.
inline CellSpec N(ROWINDEX row, uint8_t note, uint8_t instr, Cmd effect = Cmd::None, uint8_t param = 0,
                  Vol volcmd = Vol::None, uint8_t vol = 0, CHANNELINDEX channel = 0) {
  return CellSpec{row, channel, note, instr, volcmd, vol, effect, param};
}
inline CellSpec E(ROWINDEX row, Cmd effect, uint8_t param, CHANNELINDEX channel = 0) {
  return CellSpec{.row = row, .channel = channel, .effect = effect, .param = param};
}
inline CellSpec V(ROWINDEX row, Vol volcmd, uint8_t vol, CHANNELINDEX channel = 0) {
  return CellSpec{.row = row, .channel = channel, .volcmd = volcmd, .vol = vol};
}

// The built song, put at its start like the module interface does; every Tick() is one real
// tick step (position advance, effect pass, voice update), without mixing.
class Player {
 public:
  explicit Player(SongBuilder& builder) : song_(builder.build()) { quarvel_test::start_song(*song_, 44100); }

  CSoundFile& song() { return *song_; }
  PlaybackState& state() { return quarvel_test::playback(*song_); }
  VoiceState& voice(CHANNELINDEX c = 0) { return quarvel_test::playback(*song_).voices[c]; }

  bool Tick() { return song_->ProcessTick(); }
  void Ticks(size_t n) {
    for (size_t i = 0; i < n; i++) ASSERT_TRUE(Tick());
  }
  // Plays until the given row starts (its tick 0 has run).
  void ToRow(ROWINDEX row) {
    for (int guard = 0; guard < 10000; guard++) {
      ASSERT_TRUE(Tick());
      if (state().row == row && state().tick == 0) return;
    }
    FAIL() << "row " << row << " never started";
  }
  // Runs n ticks and returns f() after each.
  std::vector<int64_t> Trace(size_t n, const std::function<int64_t()>& f) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < n; i++) {
      if (!Tick()) break;
      out.push_back(f());
    }
    return out;
  }
  // f() after every tick of rows first..last of the first pattern played (the tick that
  // starts the row after them is run too, but not recorded).
  std::vector<int64_t> TraceRows(ROWINDEX first, ROWINDEX last, const std::function<int64_t()>& f) {
    std::vector<int64_t> out;
    for (int guard = 0; guard < 10000; guard++) {
      if (!Tick()) break;
      const ROWINDEX row = state().row;
      if (row > last || (row < first && !out.empty())) break;
      if (row >= first) out.push_back(f());
    }
    return out;
  }
  std::vector<int64_t> TraceRow(ROWINDEX row, const std::function<int64_t()>& f) { return TraceRows(row, row, f); }
  // The ticks (counted from the first traced one) on which channel c started its sample again:
  // before each tick the position is moved to a marker that only a note start resets to 0.
  std::vector<int64_t> TriggerTicks(size_t n, CHANNELINDEX c = 0) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < n; i++) {
      voice(c).position = kMarker;
      if (!Tick()) break;
      if (voice(c).position != kMarker) out.push_back(static_cast<int64_t>(i));
    }
    return out;
  }

  static constexpr uint32_t kMarker = 777;

 private:
  std::unique_ptr<CSoundFile> song_;
};

using Values = std::vector<int64_t>;

// A format with switches changed from its defaults, for the tables.
struct Format {
  ModuleType type;
  std::vector<std::pair<size_t, bool>> switches = {};
  SongFlags flags = SongFlags::None;
  std::string Name() const;
};

inline std::string TypeName(ModuleType t) {
  switch (t) {
    case ModuleType::MOD: return "MOD";
    case ModuleType::S3M: return "S3M";
    case ModuleType::XM: return "XM";
    case ModuleType::IT: return "IT";
    case ModuleType::QVLM: return "qvlm";
    case ModuleType::MTM: return "MTM";
    default: return "type" + std::to_string(static_cast<uint32_t>(t));
  }
}

inline std::string Format::Name() const {
  std::string s = TypeName(type);
  for (const auto& [n, on] : switches) s += (on ? "+" : "-") + std::to_string(n);
  if (flags != SongFlags::None) s += " flags " + std::to_string(static_cast<uint32_t>(flags));
  return s;
}

inline void Apply(SongBuilder& b, const Format& f) {
  for (const auto& [n, on] : f.switches) b.behaviour(n, on);
  if (f.flags != SongFlags::None) b.flag(f.flags);
}

}  // namespace fxtest
