// Songs built to keep playback going or to lead the song-length walk astray: the reported
// duration and the rendered length must agree, and every render must end by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/hostile_songs.hpp"
#include "quarvel/quarvel.hpp"

namespace {

constexpr int kRate = 8000;
constexpr double kFadeSeconds = 0.1;  // the song-end fade

struct Measured {
  double reported = 0.0;  // seconds, as the module reports
  double rendered = 0.0;  // seconds, without the song-end fade
  bool ended = false;     // rendering stopped by itself
};

// Played as the player plays a file: every subsong, once. Renders at most maxSeconds.
Measured Measure(const std::vector<uint8_t>& bytes, double maxSeconds) {
  quarvel::module mod(bytes.data(), bytes.size());
  mod.choose_subsong(-1);
  Measured m;
  m.reported = mod.duration_seconds();
  std::vector<float> left(4096), right(4096);
  const uint64_t limit = uint64_t(maxSeconds * kRate);
  uint64_t frames = 0;
  while (frames < limit) {
    const std::size_t got = mod.render(kRate, left.size(), left.data(), right.data());
    if (got == 0) {
      m.ended = true;
      break;
    }
    frames += got;
  }
  m.rendered = double(frames) / kRate - kFadeSeconds;
  return m;
}

TEST(HostileSongEnd, ReportedDurationIsWhatPlaysAndEveryRenderEnds) {
  for (const quarvel_test::HostileSong& song : quarvel_test::hostile_songs()) {
    SCOPED_TRACE(song.name);
    const Measured m = Measure(song.bytes, 3 * 3600.0);
    EXPECT_TRUE(m.ended) << "still playing after " << m.rendered << " s";
    EXPECT_NEAR(m.rendered, m.reported, std::max(1.0, 0.01 * m.reported));
    if (song.seconds >= 0) {
      EXPECT_NEAR(m.reported, song.seconds, 1e-6);
    }
  }
}

// The loop guard stops a nest of loops after 65,536 loop jumps: at speed 1 and 50 rows a
// second, a little under an hour here, where the nest itself would take 16^5 passes.
TEST(HostileSongEnd, LoopNestEndsAtTheLoopGuard) {
  for (const quarvel_test::HostileSong& song : quarvel_test::hostile_songs()) {
    if (song.name != "xm-nested-loops") continue;
    quarvel::module mod(song.bytes.data(), song.bytes.size());
    const double seconds = mod.duration_seconds();
    // Each loop jump plays at least two rows again (0.04 s) and at most the whole pattern.
    EXPECT_GE(seconds, 65536 * 0.04);
    EXPECT_LE(seconds, 65536 * 10 * 0.02 + 1.0);
  }
}

}  // namespace
