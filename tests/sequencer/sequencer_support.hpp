// Helpers for the sequencer tests: starting a built song, tracing the rows and ticks it plays,
// and a render target that only counts and checks chunks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/model/Sndfile.h"

namespace seqtest {

using namespace Quarvel;
using quarvel_test::CellSpec;
using quarvel_test::SongBuilder;
using Cmd = EffectCommand;

// Puts a song (back) at its start (quarvel_test::start_song).
inline void Start(CSoundFile& song, uint32_t sampleRate = 44100) { quarvel_test::start_song(song, sampleRate); }

inline std::unique_ptr<CSoundFile> Started(SongBuilder& builder, uint32_t sampleRate = 44100) {
  auto song = builder.build();
  Start(*song, sampleRate);
  return song;
}
inline std::unique_ptr<CSoundFile> Started(SongBuilder&& builder, uint32_t sampleRate = 44100) {
  return Started(builder, sampleRate);
}

struct Position {
  ORDERINDEX order;
  ROWINDEX row;
  friend bool operator==(const Position&, const Position&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Position& p) {
    return os << "(" << p.order << "," << p.row << ")";
  }
};

struct TickInfo {
  ORDERINDEX order;
  ROWINDEX row;
  uint32_t tick;
  bool firstTick;
  uint32_t frames;
  uint32_t speed;
  uint32_t tempo;  // whole BPM
};

// Runs ticks until the song ends (or maxTicks), recording every tick.
inline std::vector<TickInfo> TraceTicks(CSoundFile& song, size_t maxTicks = 100000) {
  std::vector<TickInfo> trace;
  while (trace.size() < maxTicks && song.ProcessTick()) {
    const PlaybackState& ps = quarvel_test::playback(song);
    trace.push_back({ps.order, ps.row, ps.tick, song.m_SongFlagSet[SongFlags::FirstTick], ps.framesPerTick,
                     ps.speed, ps.tempo.GetInt()});
  }
  return trace;
}

// The rows played, one entry per row start (tick 0).
inline std::vector<Position> TraceRows(CSoundFile& song, size_t maxTicks = 100000) {
  std::vector<Position> rows;
  for (const TickInfo& t : TraceTicks(song, maxTicks)) {
    if (t.tick == 0) rows.push_back({t.order, t.row});
  }
  return rows;
}

// Rows 0 .. n-1 of one order.
inline std::vector<Position> RowsOf(ORDERINDEX order, ROWINDEX first, ROWINDEX last) {
  std::vector<Position> v;
  for (ROWINDEX r = first; r <= last; r++) v.push_back({order, r});
  return v;
}

inline std::vector<Position> Concat(std::initializer_list<std::vector<Position>> parts) {
  std::vector<Position> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Counts frames and checks the chunk contract: at most 512 frames, never beyond the tick.
class CountingTarget : public IAudioReadTarget {
 public:
  explicit CountingTarget(const CSoundFile& song) : song_(song) {}
  void DataCallback(int32_t*, uint32_t channels, uint32_t frames) override {
    EXPECT_LE(frames, 512u);
    EXPECT_GE(frames, 1u);
    EXPECT_LE(frames, quarvel_test::playback(song_).framesLeftInTick);
    EXPECT_EQ(channels, song_.m_MixerSettings.channels);
    total += frames;
    chunks++;
  }
  uint64_t total = 0;
  uint64_t chunks = 0;

 private:
  const CSoundFile& song_;
};

// Renders the whole song (bounded) and returns the number of frames.
inline uint64_t RenderAll(CSoundFile& song, uint64_t maxFrames = 44100ull * 3600) {
  CountingTarget target(song);
  uint64_t total = 0;
  while (total < maxFrames) {
    const uint32_t got = song.Read(static_cast<uint32_t>(std::min<uint64_t>(4096, maxFrames - total)), target);
    if (got == 0) break;
    total += got;
  }
  EXPECT_EQ(total, target.total);
  return total;
}

// Duration of the whole song by the walk, in seconds.
inline double WalkDuration(CSoundFile& song) {
  const auto results = song.WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
  return results.empty() ? -1.0 : results.front().duration;
}

// One 64-row pattern per entry, cells given per pattern.
inline CellSpec Fx(ROWINDEX row, CHANNELINDEX channel, EffectCommand effect, uint8_t param) {
  return CellSpec{.row = row, .channel = channel, .effect = effect, .param = param};
}

}  // namespace seqtest
