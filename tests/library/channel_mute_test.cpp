// Leaving channels out of the output: a muted channel is silent, background voices it started
// included, and every other channel renders exactly as before.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "library/module_core.h"
#include "quarvel/exception.hpp"
#include "soundlib/model/Sndfile.h"

using namespace Quarvel;
using quarvel::module_core;
using quarvel_test::SongBuilder;

namespace {

// Channel 0 plays a looped square, channel 1 a saw, channel 2 nothing; the IT form gives channel 0
// an instrument whose notes continue in the background when the next note starts.
std::unique_ptr<CSoundFile> TwoVoiceSong(ModuleType type) {
  SongBuilder b(type, 3);
  b.speed(6).tempo(125);
  b.sample(1, {.length = 256, .loopEnd = 256, .loop = true});
  b.sample(2, {.length = 256, .loopEnd = 256, .loop = true, .wave = quarvel_test::Wave::Saw});
  if (type == ModuleType::IT) {
    b.instrument(1, 1, [](SongInstrument &ins) { ins.newNoteAction = NNA_Continue; });
    b.instrument(2, 2);
  }
  b.pattern(0, 16, {{0, 0, 61, 1}, {0, 1, 65, 2}, {4, 0, 68, 1}, {8, 0, 56, 1}});
  return b.build();
}

struct Render {
  std::vector<float> left, right;
};

Render RenderWith(ModuleType type, const std::set<int> &muted, int *backgroundVoices = nullptr) {
  std::ostringstream log;
  module_core core(TwoVoiceSong(type), log, {});
  for (int c : muted) core.set_channel_mute(c, true);
  Render r;
  std::vector<float> l(4096), rr(4096);
  float *out[2] = {l.data(), rr.data()};
  for (std::size_t n; (n = core.render(48000, l.size(), out, 2)) != 0;) {
    r.left.insert(r.left.end(), l.begin(), l.begin() + static_cast<long>(n));
    r.right.insert(r.right.end(), rr.begin(), rr.begin() + static_cast<long>(n));
    if (backgroundVoices != nullptr) {
      const CSoundFile &song = core.sound_file();
      for (CHANNELINDEX v = song.GetNumChannels(); v < MAX_CHANNELS; v++)
        if (quarvel_test::playback(song).voices[v].masterChannel == 1 && quarvel_test::playback(song).voices[v].length != 0)
          ++*backgroundVoices;
    }
  }
  return r;
}

double Peak(const Render &r) {
  double peak = 0;
  for (float v : r.left) peak = std::max(peak, double(std::fabs(v)));
  for (float v : r.right) peak = std::max(peak, double(std::fabs(v)));
  return peak;
}

}  // namespace

TEST(ChannelMute, MutedChannelsAreSilentAndTheRestUnchanged) {
  for (ModuleType type : {ModuleType::MOD, ModuleType::IT}) {
    SCOPED_TRACE(type == ModuleType::IT ? "IT" : "MOD");
    int background = 0;
    const Render full = RenderWith(type, {}, &background);
    if (type == ModuleType::IT) {
      EXPECT_GT(background, 0) << "the song should start background voices";
    }
    const Render only0 = RenderWith(type, {1, 2});
    const Render only1 = RenderWith(type, {0, 2});
    ASSERT_GT(Peak(only0), 0.05);
    ASSERT_GT(Peak(only1), 0.05);
    EXPECT_EQ(Peak(RenderWith(type, {0, 1, 2})), 0.0);
    // An empty channel muted changes nothing at all.
    const Render no2 = RenderWith(type, {2});
    EXPECT_EQ(no2.left, full.left);
    EXPECT_EQ(no2.right, full.right);
    // The parts add up to the whole: the muted voices kept playing in step.
    ASSERT_EQ(only0.left.size(), full.left.size());
    ASSERT_EQ(only1.left.size(), full.left.size());
    double worst = 0;
    for (std::size_t i = 0; i < full.left.size(); i++) {
      worst = std::max(worst, double(std::fabs(only0.left[i] + only1.left[i] - full.left[i])));
      worst = std::max(worst, double(std::fabs(only0.right[i] + only1.right[i] - full.right[i])));
    }
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(ChannelMute, ReadsBackAndRejectsChannelsOutsideTheSong) {
  std::ostringstream log;
  module_core core(TwoVoiceSong(ModuleType::MOD), log, {});
  EXPECT_FALSE(core.get_channel_mute(1));
  core.set_channel_mute(1, true);
  EXPECT_TRUE(core.get_channel_mute(1));
  core.set_channel_mute(1, false);
  EXPECT_FALSE(core.get_channel_mute(1));
  for (int bad : {-1, 3, 1000}) {
    EXPECT_THROW(core.set_channel_mute(bad, true), quarvel::exception) << bad;
    EXPECT_THROW(core.get_channel_mute(bad), quarvel::exception) << bad;
  }
}
