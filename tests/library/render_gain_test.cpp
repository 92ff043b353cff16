// The master gain at its extremes: float output stays finite for every gain the interface takes,
// 16-bit output saturates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "quarvel/quarvel.hpp"

using quarvel_test::ModSampleSpec;
using quarvel_test::ModWriter;

namespace {

// The sample loops over its whole length, so the notes keep sounding and a silent stretch cannot
// be put down to a sample that has run out.
std::string LoudSong() {
  const auto bytes = ModWriter("M.K.")
                         .sample(1, ModSampleSpec::square(512).looped(0, 512))
                         .orders({0})
                         .note(0, 0, 0, 61, 1)
                         .note(0, 0, 1, 49, 1)
                         .build();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(MasterGain, FloatOutputIsFiniteAtEveryGain) {
  const std::string file = LoudSong();
  // A gain of g millibel scales by 10^(g / 2000). At 77000 that is about 3.2e38, just inside the
  // range of a float, while 78000 gives 1e39, which no float can hold. The values therefore step
  // across that border and on to the largest one the parameter can take.
  for (const std::int32_t millibel : {0, 20000, 76000, 77000, 78000, 100000, 1000000,
                                      std::numeric_limits<std::int32_t>::max()}) {
    // Loading reads from the stream, so each gain gets a new one.
    std::istringstream in(file);
    std::ostringstream log;
    quarvel::module mod(in, log);
    mod.set_render_parameter(quarvel::module::master_gain, millibel);
    std::vector<float> left(4096), right(4096);
    std::size_t silent = 0, total = 0;
    for (int block = 0; block < 20; block++) {
      const std::size_t n = mod.render(48000, left.size(), left.data(), right.data());
      for (std::size_t i = 0; i < n; i++) {
        ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]))
            << millibel << " mB, frame " << total + i << ": " << left[i] << " " << right[i];
        // Counts the samples that are exactly zero. Muting the output would also make it finite,
        // so the check after the loop requires fewer zeros than frames, which fails too when
        // nothing was rendered.
        silent += left[i] == 0.0f;
      }
      total += n;
    }
    EXPECT_LT(silent, total) << millibel;
  }
}

TEST(MasterGain, SixteenBitOutputSaturatesAtHugeGains) {
  const std::string file = LoudSong();
  std::istringstream in(file);
  std::ostringstream log;
  quarvel::module mod(in, log);
  mod.set_render_parameter(quarvel::module::master_gain, std::numeric_limits<std::int32_t>::max());
  std::vector<std::int16_t> left(8192), right(8192);
  const std::size_t n = mod.render(48000, left.size(), left.data(), right.data());
  ASSERT_GT(n, 0u);
  bool reachedFullScale = false;
  // One sample at either end of the 16-bit range is enough. A gain that wrapped round or muted the
  // mix would not reach these limits dependably.
  for (std::size_t i = 0; i < n; i++)
    reachedFullScale |= left[i] == 32767 || left[i] == -32768;
  EXPECT_TRUE(reachedFullScale);
}
