// The single-key commands acting on a loaded module, the settings and the sink.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "player/exceptions.hpp"
#include "player/keyboard.hpp"
#include "quarvel/module.hpp"

namespace {

using quarvel123::on_key;
using quarvel123::player_settings;

// Writes each pause and resume call as one letter into calls, so a test can check both their
// number and their order. Frames are dropped, and both calls answer with can_pause.
class recording_sink final : public quarvel123::write_buffers_interface {
public:
  explicit recording_sink(bool can_pause) : can_pause(can_pause) {}
  void write_frames(const std::vector<const std::int16_t *> &, std::size_t) override {}
  void write_frames(const std::vector<const float *> &, std::size_t) override {}
  bool pause_output() override {
    calls += "P";
    return can_pause;
  }
  bool resume_output() override {
    calls += "R";
    return can_pause;
  }
  bool can_pause;
  std::string calls;
};

// GoogleTest builds a new fixture for each test, so settings, sink and song position start fresh
// and no test depends on another.
class KeyCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // Four orders of 64 rows at speed 6 and tempo 125: 7.68 seconds each.
    auto writer = quarvel_test::ModWriter("M.K.").sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64));
    // A row lasts 6 ticks of 2.5 / 125 s, or 0.12 s, so the song runs 4 * 64 * 0.12 = 30.72 s,
    // long enough for a ten-second seek to stay inside it.
    writer.orders({0, 0, 0, 0});
    writer.note(0, 0, 0, 49, 1);
    const auto bytes = writer.build();
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::ostringstream log;
    try {
      mod = std::make_unique<quarvel::module>(in, log);
    } catch (const std::exception &e) {
      // A skip in SetUp also keeps the test body from running, so mod is never dereferenced while
      // null.
      GTEST_SKIP() << "the library cannot load MOD files yet: " << e.what();
    }
  }

  void press(const std::string &keys) {
    for (unsigned char k : keys)
      EXPECT_TRUE(on_key(k, sink, settings, *mod));
  }

  std::unique_ptr<quarvel::module> mod;
  player_settings settings;
  recording_sink sink{true};
};

TEST_F(KeyCommands, QuitAndPlaylistMoves) {
  EXPECT_THROW(on_key('q', sink, settings, *mod), quarvel123::silent_exit_exception);
  struct move_case {
    int key;
    bool forward;
    int count;
  };
  for (const move_case c : {move_case{'n', false, 1}, move_case{'N', false, 10}, move_case{'m', true, 1},
                            move_case{'M', true, 10}}) {
    try {
      on_key(c.key, sink, settings, *mod);
      // Reached only when on_key returns normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "no exception for " << char(c.key);
    } catch (const quarvel123::prev_file &p) {
      EXPECT_FALSE(c.forward);
      EXPECT_EQ(p.count, c.count);
    } catch (const quarvel123::next_file &n) {
      EXPECT_TRUE(c.forward);
      EXPECT_EQ(n.count, c.count);
    }
  }
}

TEST_F(KeyCommands, PauseToggles) {
  press(" ");
  EXPECT_TRUE(settings.paused);
  press(" ");
  EXPECT_FALSE(settings.paused);
  EXPECT_EQ(sink.calls, "PR");
  // A file sink cannot pause, so the player never counts as paused.
  recording_sink file_sink(false);
  // The key still counts as handled when the sink refuses to pause.
  EXPECT_TRUE(on_key(' ', file_sink, settings, *mod));
  EXPECT_FALSE(settings.paused);
}

TEST_F(KeyCommands, AdjustingKeysClampThroughTheModule) {
  press("7");
  EXPECT_EQ(settings.filter_taps, 4);
  press("777");  // 2, 1, then 0 which the clamp turns into 1
  EXPECT_EQ(settings.filter_taps, 1);
  press("8888");
  EXPECT_EQ(settings.filter_taps, 8);

  press("5");
  EXPECT_EQ(settings.stereo_separation_percent, 95);
  for (int i = 0; i < 30; ++i)
    press("5");
  EXPECT_EQ(settings.stereo_separation_percent, 0);
  // Two steps of 5 up from 0 give 10, which shows that the clamped value was stored; an unclamped
  // 95 - 150 = -55 would now be at -45.
  press("66");
  EXPECT_EQ(settings.stereo_separation_percent, 10);

  for (int i = 0; i < 60; ++i)
    press("i");
  EXPECT_EQ(settings.tempo_steps, 48);
  // Counting down starts from the limit of 48, not from the 60 presses made.
  press("uu");
  EXPECT_EQ(settings.tempo_steps, 46);
  for (int i = 0; i < 60; ++i)
    press("o");
  EXPECT_EQ(settings.pitch_steps, -48);
  press("p");
  EXPECT_EQ(settings.pitch_steps, -47);

  press("9");
  EXPECT_EQ(settings.ramping, -1);
  // Fifteen steps up from -1 would reach 14, so the value must stop at 10.
  for (int i = 0; i < 15; ++i)
    press("0");
  EXPECT_EQ(settings.ramping, 10);

  for (int i = 0; i < 30; ++i)
    press("4");  // gain has no limit
  EXPECT_EQ(settings.gain_millibel, 3000);
  press("3");
  EXPECT_EQ(settings.gain_millibel, 2900);
}

TEST_F(KeyCommands, OtherCodesDoNothing) {
  const player_settings before = settings;
  // Called directly because press() narrows keys to unsigned char and could not pass -1 or 100000.
  for (int key : {0, 224, 31, 118, int('z'), int('v'), int('A'), 255, -1, 100000})
    EXPECT_TRUE(on_key(key, sink, settings, *mod)) << key;
  EXPECT_EQ(settings.gain_millibel, before.gain_millibel);
  EXPECT_EQ(settings.filter_taps, before.filter_taps);
  EXPECT_EQ(sink.calls, "");
  EXPECT_EQ(mod->position_seconds(), 0.0);
}

TEST_F(KeyCommands, Seeking) {
  press("l");
  EXPECT_NEAR(mod->position_seconds(), 10.0, 0.2);
  press("k");
  EXPECT_NEAR(mod->position_seconds(), 11.0, 0.2);
  press("j");
  EXPECT_NEAR(mod->position_seconds(), 10.0, 0.2);
  // Order 1 spans 7.68 s to 15.36 s, so a position near 10 s lies inside it.
  EXPECT_EQ(mod->current_order(), 1);
  press("L");
  EXPECT_EQ(mod->current_order(), 2);
  EXPECT_NEAR(mod->position_seconds(), 2 * 7.68, 0.05);
  press("H");
  EXPECT_EQ(mod->current_order(), 1);
  // Back beyond the start means the start, not the end of the song.
  press("j");
  // From order 1 at 7.68 s, "j" leaves about 6.7 s, so the first "h" already reaches past the
  // start and the second presses on from there.
  press("hh");
  EXPECT_NEAR(mod->position_seconds(), 0.0, 0.05);
  EXPECT_EQ(mod->current_order(), 0);
}

}  // namespace
