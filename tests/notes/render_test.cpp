// A voice prepared by the note code sounds through the read loop: the tick step runs the voice
// update, the mixer plays what it computed.
#include <cmath>
#include <vector>

#include "common/engine_access.hpp"
#include "notes/notes_support.hpp"
#include "soundlib/mixer/AudioReadTarget.h"

using namespace notes_test;

namespace {

struct Render {
  std::vector<float> frames;  // interleaved stereo
  float Peak(int channel, size_t from, size_t to) const {
    float peak = 0;
    for (size_t i = from; i < to && 2 * i + 1 < frames.size(); i++) peak = std::max(peak, std::fabs(frames[2 * i + channel]));
    return peak;
  }
};

Render RenderFrames(Song& s, uint32_t count) {
  Render r;
  r.frames.assign(size_t(count) * 2, 0.0f);
  AudioReadTargetBuffer<float> target(r.frames.data(), nullptr, nullptr);
  uint32_t done = 0;
  while (done < count) {
    const uint32_t got = s->Read(count - done, target);
    if (got == 0) break;
    done += got;
  }
  return r;
}

Song Prepared(int32_t pan) {
  Song s = MakeSong(ModuleType::XM, true, [](quarvel_test::SongBuilder& b) {
    b.sample(1, {.length = 4000, .loopEnd = 4000, .loop = true, .volume = 256, .globalVolume = 64,
                 .wave = quarvel_test::Wave::Constant, .amplitude = 0.5});
    b.instrument(1, 1, [](SongInstrument& ins) { ins.fadeOut = 2048; });
    b.pattern(0, 64);
  });
  MixerSettings settings = s->m_MixerSettings;
  settings.sampleRate = 44100;
  s->ApplyMixerSettings(settings);
  quarvel_test::playback(*s).tick = quarvel_test::playback(*s).speed = 6;
  Play(s, 61, 1);
  s.voice().pan = pan;
  return s;
}

}  // namespace

TEST(Render, TriggeredVoiceSoundsOnItsSide) {
  Song left = Prepared(0);
  const Render l = RenderFrames(left, 4000);
  EXPECT_GT(l.Peak(0, 1000, 4000), 0.01f);
  EXPECT_EQ(l.Peak(1, 0, 4000), 0.0f);

  Song centre = Prepared(128);
  const Render c = RenderFrames(centre, 4000);
  EXPECT_NEAR(c.Peak(0, 1000, 4000), c.Peak(1, 1000, 4000), 1e-4f);
  // Half-scale sample, linear pan law at the centre, song pre-amp 48 and the extra attenuation:
  // 4096 x 0.5 x (16384 x 48 >> 8 x 128 >> 8 >> 1) / 4096^2 of full scale.
  EXPECT_NEAR(c.Peak(0, 1000, 4000), 0.5 * 768.0 / 4096.0, 0.005);
}

TEST(Render, FadedVoiceEndsInSilence) {
  Song s = Prepared(128);
  RenderFrames(s, 2000);
  s.voice().flags.set(VoiceFlags::NoteFade);
  const Render r = RenderFrames(s, 44100);
  EXPECT_GT(r.Peak(0, 0, 500), 0.01f);
  EXPECT_EQ(r.Peak(0, 40000, 44100), 0.0f);
  EXPECT_EQ(s.voice().length, 0u) << "a silent faded voice stops";
}
