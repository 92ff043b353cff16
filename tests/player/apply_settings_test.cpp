// Pushing the adjustable settings into a loaded module: the clamps are written back into the
// record, and every value that survives them is accepted by the library.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "player/apply_settings.hpp"
#include "quarvel/module.hpp"

using namespace quarvel123;

namespace {

// Builds a song of one order and one note on a looped sample, so the note keeps sounding while the
// test renders. The bytes are copied into a string because the module is loaded through a string
// stream.
std::string tiny_song() {
  const auto bytes = quarvel_test::ModWriter("M.K.")
                         .title("tiny")
                         .sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64))
                         .orders({0})
                         .note(0, 0, 0, 49, 1)
                         .build();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The rows share one module, so each is applied over the settings left by the row before it.
TEST(ApplySettings, ClampsInPlaceAndApplies) {
  std::istringstream in(tiny_song());
  std::ostringstream log;
  quarvel::module mod(in, log);
  struct row {
    const char *name;
    std::int32_t stereo, taps, ramping, tempo, pitch, gain;
    // Expected record after the call. Gain has no column because it must come back unchanged.
    std::int32_t want_stereo, want_taps, want_ramping, want_tempo, want_pitch;
  };
  // Out-of-range values move to the nearest limit: taps 0 becomes 1 and 16 becomes 8, ramping 11
  // becomes 10, tempo 159 becomes 48. A stereo value of 400 still passes unchanged.
  const std::vector<row> rows = {
      {"defaults", 100, 8, -1, 0, 0, 0, 100, 8, -1, 0, 0},
      {"low limits", -20, 0, -7, -100, -49, -100000, 0, 1, -1, -48, -48},
      {"high limits", 400, 16, 11, 159, 49, 100000, 400, 8, 10, 48, 48},
      {"inside", 55, 2, 3, 5, -5, -600, 55, 2, 3, 5, -5},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    player_settings s;
    s.stereo_separation_percent = r.stereo;
    s.filter_taps = r.taps;
    s.ramping = r.ramping;
    s.tempo_steps = r.tempo;
    s.pitch_steps = r.pitch;
    s.gain_millibel = r.gain;
    EXPECT_NO_THROW(apply_settings_to_module(s, mod));
    EXPECT_EQ(s.stereo_separation_percent, r.want_stereo);
    EXPECT_EQ(s.filter_taps, r.want_taps);
    EXPECT_EQ(s.ramping, r.want_ramping);
    EXPECT_EQ(s.tempo_steps, r.want_tempo);
    EXPECT_EQ(s.pitch_steps, r.want_pitch);
    EXPECT_EQ(s.gain_millibel, r.gain) << "gain is not limited";
  }
  // The module still renders after all of that.
  std::vector<float> l(256), rr(256);
  EXPECT_GT(mod.render(48000, 256, l.data(), rr.data()), 0u);
}
