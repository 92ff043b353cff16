// Seeking by time through the module interface: where the module lands, what it returns and
// what it plays afterwards, for times inside, at the edges of and outside the subsongs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "library/module_core.h"
#include "soundlib/model/Sndfile.h"

using namespace Quarvel;
using quarvel::module_core;
using quarvel_test::SongBuilder;

namespace {

constexpr double kRow = 0.12;  // one row at speed 6, tempo 125

struct Module {
  explicit Module(std::unique_ptr<CSoundFile> song) : core(std::move(song), log, {}) {}
  std::ostringstream log;
  module_core core;
  CSoundFile &song() { return core.sound_file(); }

  // Frames rendered at 48 kHz until the module stops.
  std::size_t RenderToTheEnd() {
    std::vector<float> l(4800), r(4800);
    float *const out[2] = {l.data(), r.data()};
    std::size_t total = 0;
    for (int i = 0; i < 1000; i++) {
      const std::size_t n = core.render(48000, l.size(), out, 2);
      total += n;
      if (n == 0)
        break;
    }
    return total;
  }
};

constexpr std::size_t kFadeFrames = 4800;  // the song-end fade, 100 ms at 48 kHz

// Three subsongs separated by stop markers: 64, 32 and 16 rows.
std::unique_ptr<CSoundFile> ThreeSubsongs() {
  SongBuilder b(ModuleType::S3M, 4);
  b.speed(6).tempo(125).sample(1, {.length = 100}).pattern(0, 64).pattern(1, 32).pattern(2, 16)
      .orders({0, ORDER_STOP, 1, ORDER_STOP, 2});
  return b.build();
}

TEST(ModuleSeekTime, RowStartsInsideTheSubsongsAreReturnedExactly) {
  Module m(ThreeSubsongs());
  m.core.choose_subsong(-1);
  struct Case {
    double seconds;
    std::int32_t order;
    ROWINDEX row;
  };
  for (const Case &c : {Case{0.0, 0, 0}, Case{kRow, 0, 1}, Case{63 * kRow, 0, 63}, Case{7.68, 2, 0},
                        Case{7.68 + 31 * kRow, 2, 31}, Case{11.52, 4, 0}, Case{11.52 + 15 * kRow, 4, 15}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(m.core.seek_seconds(c.seconds), c.seconds);
    EXPECT_EQ(m.core.position_seconds(), c.seconds);
    EXPECT_EQ(m.core.current_order(), c.order);
    EXPECT_EQ(quarvel_test::playback(m.song()).nextRow, c.row);
  }
}

TEST(ModuleSeekTime, ATimeInsideARowPlaysThatRowFromItsStart) {
  Module m(ThreeSubsongs());
  m.core.choose_subsong(1);
  EXPECT_NEAR(m.core.seek_seconds(1.0), 8 * kRow, 1e-9);
  EXPECT_EQ(quarvel_test::playback(m.song()).nextRow, 8u);
  // The rest of the subsong: rows 8 to 31, then the fade.
  EXPECT_EQ(m.RenderToTheEnd(), 24 * 6 * 960 + kFadeFrames);
}

TEST(ModuleSeekTime, OutsideTheSubsongTheModuleEndsThere) {
  // A song that loops back to order 1 when it ends: a walk without a target stops at the
  // loop-back row, but the module is placed at the end, where nothing is left to play (not even
  // the song-end fade: nothing has been played since the seek).
  auto looping = [] {
    SongBuilder b(ModuleType::MOD, 4);
    b.speed(6).tempo(125).sample(1, {.length = 2000, .loopEnd = 2000, .loop = true})
        .pattern(0, 64, {{0, 0, 61, 1}}).pattern(1, 64).orders({0, 1}).restart(1);
    return b.build();
  };
  struct Case {
    const char *name;
    double seconds;
  };
  for (const Case &c : {Case{"negative", -1.0}, Case{"at the end", 15.36}, Case{"beyond the end", 100.0}}) {
    SCOPED_TRACE(c.name);
    Module m(looping());
    EXPECT_NEAR(m.core.duration_seconds(), 15.36, 1e-9);
    EXPECT_NEAR(m.core.seek_seconds(c.seconds), 15.36, 1e-9);
    EXPECT_EQ(m.RenderToTheEnd(), 0u);
    // Seeking back makes it play again.
    EXPECT_EQ(m.core.seek_seconds(7.68), 7.68);
    EXPECT_EQ(m.RenderToTheEnd(), 64 * 6 * 960 + kFadeFrames);
  }
}

TEST(ModuleSeekTime, AllSubsongsGoOnAfterTheOneSoughtInto) {
  // 9 s is row 11 of the second subsong: its remaining 21 rows, then the third subsong; the
  // first one is not played again.
  Module m(ThreeSubsongs());
  m.core.choose_subsong(-1);
  EXPECT_EQ(m.core.seek_seconds(9.0), 9.0);
  EXPECT_EQ(m.RenderToTheEnd(), (21 + 16) * 6 * 960 + kFadeFrames);
}

TEST(ModuleSeekTime, AllSubsongsNegativeEndsTheFirstAndBeyondEndsTheLast) {
  {
    Module m(ThreeSubsongs());
    m.core.choose_subsong(-1);
    EXPECT_NEAR(m.core.seek_seconds(-5.0), 7.68, 1e-9);
    // The other two subsongs still follow.
    EXPECT_EQ(m.RenderToTheEnd(), (32 + 16) * 6 * 960 + kFadeFrames);
  }
  {
    Module m(ThreeSubsongs());
    m.core.choose_subsong(-1);
    EXPECT_EQ(m.core.seek_seconds(13.44), 13.44);
    EXPECT_NEAR(m.core.seek_seconds(20.0), 13.44, 1e-9);
    EXPECT_EQ(m.RenderToTheEnd(), 0u);
  }
}

}  // namespace
