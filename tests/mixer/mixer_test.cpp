/*
 * Plays hand-made samples through the mixer and compares the mix buffer and the voices' state
 * afterwards with values worked out by hand or by small models. A test fills a sample slot, sets
 * its loop, points a voice at it, which also enters the voice in the mix list, and then mixes in
 * chunks of up to 512 frames. The order matters, because a voice copies the sample's length, loop
 * and flags when it is set up. Further tests cover volume ramps, the conversion of a mixed chunk
 * to output frames, and the kernel tables against a frame-by-frame model.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "common/engine_access.hpp"
#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/mixer/Interpolation.h"
#include "soundlib/mixer/MixerKernels.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/model/Sndfile.h"

using namespace Quarvel;

namespace {

// A song with hand-made samples and voices, mixed directly.
class MixerTest : public ::testing::Test {
 protected:
  // Several tests replace the song inside a loop. That destroys the old one, so references to its
  // samples and voices must be fetched again afterwards.
  std::unique_ptr<CSoundFile> song = std::make_unique<CSoundFile>();

  // Sample slot `slot` with `frames` 16-bit (or 8-bit) mono frames whose values come from `value`.
  SongSample &MakeSample(SAMPLEINDEX slot, uint32_t frames, const std::function<int(uint32_t)> &value,
                         bool is16 = true) {
    // Length and width are set before the allocation, which takes no arguments and can only go by
    // the sample's own fields. Loops are left to the caller, who must set them before calling
    // Play.
    SongSample &s = song->GetSample(slot);
    s.Initialize();
    s.length = frames;
    s.flags.set(SampleFlags::Is16Bit, is16);
    EXPECT_NE(s.AllocateData(), 0u);
    for (uint32_t i = 0; i < frames; i++) {
      if (is16)
        s.Data16()[i] = int16_t(value(i));
      else
        s.Data8()[i] = int8_t(value(i));
    }
    // Keeps the highest slot filled so far, whatever order the slots are made in. The swap test
    // depends on this count: with slots 1 and 2 filled, 3 is an invalid number.
    song->m_NumSamples = std::max<SAMPLEINDEX>(song->m_NumSamples, slot);
    return s;
  }

  // Voice `index` playing `sample` forwards at `increment` with unity-ish gains of 1.
  VoiceState &Play(CHANNELINDEX index, const SongSample &sample, int32_t increment, int32_t volume = 1) {
    // Takes the sample's fields as they are now; a loop given to the sample later does not reach
    // the voice. Tests that need another start or direction change the returned voice before
    // mixing.
    VoiceState &v = quarvel_test::playback(*song).voices[index];
    v.sample = &sample;
    v.sampleData = sample.data;
    v.flags = ToVoiceFlags(sample.flags.value());
    v.length = sample.length;
    v.loopStart = sample.loopStart;
    v.loopEnd = sample.loopEnd;
    // A looped voice ends at its loop end, not at the end of the data: 300 frames with a loop from
    // 100 to 200 give a length of 200.
    if (sample.flags[SampleFlags::Loop]) v.length = sample.loopEnd;
    v.position = 0;
    v.positionFraction = 0;
    v.increment = increment;
    // Current and target volumes start out equal, so no ramp is pending.
    v.leftVolume = v.newLeftVolume = volume;
    v.rightVolume = v.newRightVolume = volume;
    v.rampLength = 0;
    // Without interpolation and at volume 1, a 16-bit sample value arrives in the mix buffer
    // unchanged, so expected outputs can be written as plain sample values.
    v.resamplingMode = uint8_t(ResamplingMode::Nearest);
    // Appends to the mix list. A test that sets m_NumMixVoices back to 0 starts a new list, so the
    // next voice played is the only one mixed.
    quarvel_test::playback(*song).mixList[song->m_NumMixVoices++] = index;
    return v;
  }

  // Mixes `frames` frames in chunks of at most 512 and returns the left channel.
  std::vector<int32_t> MixLeft(uint32_t frames) {
    std::vector<int32_t> out;
    while (frames > 0) {
      // 1000 frames, for instance, become calls of 512 and 488. The mix buffer keeps the last
      // chunk after the return, which some tests use to look at the right channel.
      const uint32_t n = std::min(frames, 512u);
      song->MixVoices(n);
      for (uint32_t i = 0; i < n; i++) out.push_back(song->MixBuffer[2 * i]);
      frames -= n;
    }
    return out;
  }
};

// Positions a plain forward loop visits, one per output frame.
std::vector<int32_t> ExpectedForwardLoop(int64_t start, int64_t increment, int64_t loopStart, int64_t loopEnd,
                                         size_t frames) {
  // Positions are 64-bit with 16 fraction bits. The loop length is taken off at most once per
  // frame, so the model holds only for steps shorter than the loop. With a loop from 100 to 200
  // and speed 3, frame 198 is followed by 201 - 100 = 101.
  std::vector<int32_t> out;
  int64_t p = start << 16;
  for (size_t i = 0; i < frames; i++) {
    out.push_back(int32_t(p >> 16));
    p += increment;
    if ((p >> 16) >= loopEnd) p -= (loopEnd - loopStart) << 16;
  }
  return out;
}

}  // namespace

// Ten frames play at gain 256, then the voice has ended and only the offset it left behind sounds.
// Its last level fades out instead of dropping to zero in one step.
TEST_F(MixerTest, OneShotStopsAtItsLastFrameAndLeavesADecayingOffset) {
  const SongSample &s = MakeSample(1, 10, [](uint32_t i) { return int(i + 1) * 100; });
  VoiceState &v = Play(0, s, 0x10000, 256);
  const std::vector<int32_t> out = MixLeft(40);
  for (int i = 0; i < 10; i++) EXPECT_EQ(out[i], (i + 1) * 100 * 256) << i;
  // The last level (256000) is released at 1/256 per frame, rounded away from zero.
  int64_t offset = 1000 * 256;
  // The first step is (256000 + 255) >> 8 = 1000, which leaves 255000 for the next frame.
  for (int i = 10; i < 40; i++) {
    const int64_t d = (offset + 255) >> 8;
    EXPECT_EQ(out[i], d) << i;
    offset -= d;
  }
  EXPECT_EQ(v.length, 0u);
  // The voice's own offset is empty because what it had left moved to the song, which releases it
  // across chunk borders.
  EXPECT_EQ(v.leftOffset, 0);
  EXPECT_EQ(song->mixLeftOffset, offset);  // the rest carries over to the next chunk
  // ... and is released from the start of the next one until exactly nothing is left.
  int64_t released = 0;
  // Rounding away from zero takes at least 1 per frame from any remainder, so the sum can reach
  // the offset exactly instead of stalling just above zero.
  for (int chunk = 0; chunk < 10; chunk++) {
    for (int32_t x : MixLeft(512)) released += x;
  }
  EXPECT_EQ(released, offset);
  EXPECT_EQ(song->mixLeftOffset, 0);
}

TEST_F(MixerTest, NegativeOffsetsAreReleasedRoundedAwayFromZero) {
  song->mixLeftOffset = -1000;
  song->mixRightOffset = 300;
  song->MixVoices(4);
  EXPECT_EQ(song->MixBuffer[0], -4);  // -1000 >> 8
  EXPECT_EQ(song->MixBuffer[1], 2);   // (300 + 255) >> 8
  EXPECT_EQ(song->MixBuffer[2], -4);
  // Four frames release 4 each: -1000, -996, -992 and -988 all give -4 when shifted right by 8.
  EXPECT_EQ(song->mixLeftOffset, -1000 + 16);
}

TEST_F(MixerTest, OffsetReleaseFollowsItsDefinitionAtEverySize) {
  // Both signs, the ends of the range, the last steps of one, and a side with nothing left,
  // over chunks of different lengths until both offsets are gone.
  const struct {
    int32_t left, right;
  } cases[] = {{INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}, {1, -1}, {255, -256}, {257, 0},
               {0, -5}, {123456789, -987654321}, {-300, 300}};
  for (const auto &c : cases) {
    song->mixLeftOffset = c.left;
    song->mixRightOffset = c.right;
    // The model counts in 64 bits because adding 255 to INT32_MAX does not fit in 32.
    int64_t left = c.left, right = c.right;
    // Positive values round up and negative ones down, both away from zero, while zero stays zero:
    // 1 gives 1, 257 gives 2, -1 gives -1 and -256 gives -1.
    const auto step = [](int64_t x) { return x > 0 ? (x + 255) >> 8 : x >> 8; };
    for (uint32_t frames : {1u, 37u, 512u, 512u, 512u, 512u, 512u, 512u, 512u, 512u, 200u}) {
      // No voice is in the list, so the buffer holds the released offsets and nothing else.
      song->MixVoices(frames);
      for (uint32_t i = 0; i < frames; i++) {
        const int64_t dl = step(left), dr = step(right);
        ASSERT_EQ(song->MixBuffer[2 * i], dl) << c.left << " frame " << i;
        ASSERT_EQ(song->MixBuffer[2 * i + 1], dr) << c.right << " frame " << i;
        left -= dl;
        right -= dr;
      }
      ASSERT_EQ(song->mixLeftOffset, left);
      ASSERT_EQ(song->mixRightOffset, right);
    }
  }
}

TEST_F(MixerTest, ForwardLoopWrapsByTheLoopLength) {
  SongSample &s = MakeSample(1, 300, [](uint32_t i) { return int(i); });
  s.loopStart = 100;
  s.loopEnd = 200;
  s.flags.set(SampleFlags::Loop);
  // The voice is set up after the loop, since Play copies the loop points and shortens the length
  // to 200.
  VoiceState &v = Play(0, s, 3 * 0x10000);
  EXPECT_EQ(MixLeft(1000), ExpectedForwardLoop(0, 3 * 0x10000, 100, 200, 1000));
  EXPECT_GT(v.length, 0u);

  // Fractional speeds wrap at the same frame as the exact 16.16 arithmetic would.
  song->m_NumMixVoices = 0;
  // The list was emptied first because voice 0 is used again and would otherwise stand in it
  // twice. The speed 0x1F3A7 is about 1.95 frames, so the fraction has to survive each wrap.
  VoiceState &w = Play(0, s, 0x1F3A7);
  EXPECT_EQ(MixLeft(1500), ExpectedForwardLoop(0, 0x1F3A7, 100, 200, 1500));
  EXPECT_LT(w.position, 200u);
}

TEST_F(MixerTest, PingPongLoopReflectsAtBothEnds) {
  SongSample &s = MakeSample(1, 10, [](uint32_t i) { return int(i); });
  s.loopStart = 2;
  s.loopEnd = 6;
  s.flags.set(SampleFlags::Loop | SampleFlags::PingPongLoop);
  // Running forwards, position 6 turns into 5, the frame just played. Running backwards, position
  // 1 turns into 2 * 2 - 1 = 3, so frame 2 sounds once.
  Play(0, s, 0x10000);
  // At the end the last frame repeats once; at the start the reflection skips the repeat.
  const std::vector<int32_t> expected{0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 3, 4, 5, 5, 4, 3, 2, 3, 4, 5};
  EXPECT_EQ(MixLeft(20), expected);
}

// The voice starts exactly on the loop end, so the reflection happens before the first output
// frame, whose value is the frame number it landed on. The ItPingPongMode rows fit 399 - position:
// 200 gives 199 and 200.5 gives 198.5. Without that mode the frame is 199 for either fraction.
TEST_F(MixerTest, PingPongReflectionOfTheEndFrame) {
  const struct {
    uint32_t fraction;
    bool itMode;
    uint32_t position;
  } cases[] = {
      {0, false, 199},
      {0, true, 199},
      {0x8000, false, 199},
      {0x8000, true, 198},
  };
  for (const auto &c : cases) {
    song = std::make_unique<CSoundFile>();
    song->m_PlaybackBehaviour.set(PlaybackBehaviour::ItPingPongMode, c.itMode);
    SongSample &s = MakeSample(1, 300, [](uint32_t i) { return int(i); });
    s.loopStart = 100;
    s.loopEnd = 200;
    s.flags.set(SampleFlags::Loop | SampleFlags::PingPongLoop);
    VoiceState &v = Play(0, s, 0x10000);
    // Set after Play, which puts the voice at position 0.
    v.position = 200;
    v.positionFraction = c.fraction;
    const std::vector<int32_t> out = MixLeft(1);
    EXPECT_EQ(out[0], int32_t(c.position)) << c.fraction << " " << c.itMode;
    EXPECT_EQ(v.positionFraction, c.fraction);
    EXPECT_EQ(v.position, c.position - 1);  // one frame further, backwards
    EXPECT_TRUE(v.flags[VoiceFlags::Backwards]);
    EXPECT_EQ(v.increment, -0x10000);
  }
}

TEST_F(MixerTest, ReversedPlainLoopWrapsToItsEnd) {
  SongSample &s = MakeSample(1, 10, [](uint32_t i) { return int(i); });
  s.loopStart = 2;
  s.loopEnd = 6;
  s.flags.set(SampleFlags::Loop);
  VoiceState &v = Play(0, s, -0x10000);
  // From frame 2 the next step leads to 1, before the loop start, and the loop length of 4 brings
  // it to 5. The direction does not change, unlike in a ping-pong loop.
  v.position = 5;
  v.flags.set(VoiceFlags::Backwards);
  const std::vector<int32_t> expected{5, 4, 3, 2, 5, 4, 3, 2, 5};
  EXPECT_EQ(MixLeft(9), expected);
  EXPECT_TRUE(v.flags[VoiceFlags::Backwards]);
}

// A voice at volume 0 still moves: 300 frames at speed 1.5 end at 450 with no fraction left.
TEST_F(MixerTest, SilentVoiceAdvancesWithoutSound) {
  const SongSample &s = MakeSample(1, 1000, [](uint32_t) { return 1000; });
  VoiceState &v = Play(0, s, 0x18000, 0);
  // This pending offset is dropped, not released: the output stays zero throughout and the field
  // is 0 afterwards.
  v.leftOffset = 123;
  const std::vector<int32_t> out = MixLeft(300);
  EXPECT_EQ(out, std::vector<int32_t>(300, 0));
  EXPECT_EQ(v.position, 450u);
  EXPECT_EQ(v.positionFraction, 0u);
  EXPECT_EQ(v.leftOffset, 0);
  // A silent voice does not count towards the peak.
  EXPECT_EQ(song->mixedVoicePeak, 0);
}

TEST_F(MixerTest, VoiceLimitKeepsTheFirstVoicesAndTheTimingOfTheOthers) {
  song->m_MixerSettings.maxMixVoices = 2;
  const SongSample &s = MakeSample(1, 1000, [](uint32_t) { return 1; });
  std::vector<VoiceState *> voices;
  // Volumes 1, 2, 4, 8 and 16 act as bits, so the sum tells which voices were heard: 3 can only be
  // voices 0 and 1. The others are silent but still move 100 frames.
  for (CHANNELINDEX c = 0; c < 5; c++) voices.push_back(&Play(c, s, 0x10000, 1 << c));
  const std::vector<int32_t> out = MixLeft(100);
  EXPECT_EQ(out, std::vector<int32_t>(100, 1 + 2));
  for (VoiceState *v : voices) EXPECT_EQ(v->position, 100u);
  EXPECT_EQ(song->mixedVoicePeak, 2);
}

// The front voice adds 10 and the surround voice 30, so the value shows which voice reached which
// buffer.
TEST_F(MixerTest, SurroundVoicesGoToTheRearInQuadOutput) {
  song->m_MixerSettings.channels = 4;
  const SongSample &s = MakeSample(1, 100, [](uint32_t) { return 10; });
  Play(0, s, 0x10000, 1);
  Play(1, s, 0x10000, 3).flags.set(VoiceFlags::Surround);
  song->MixVoices(8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(song->MixBuffer[2 * i], 10);
    EXPECT_EQ(song->RearMixBuffer[2 * i + 1], 30);
  }
  // In stereo output surround voices share the front buffer.
  song->m_MixerSettings.channels = 2;
  song->MixVoices(8);
  // The result is 10 + 30 = 40 and not 50, which also shows that a new call does not add to the
  // front mix of the previous one.
  EXPECT_EQ(song->MixBuffer[0], 40);
}

TEST_F(MixerTest, StereoSamplesUseOneGainPerChannel) {
  // Built by hand because MakeSample writes one value per frame, while this sample interleaves
  // left and right. Both format flags must be set before the allocation.
  SongSample &s = song->GetSample(1);
  s.Initialize();
  s.length = 4;
  s.flags.set(SampleFlags::Is16Bit | SampleFlags::Stereo);
  ASSERT_NE(s.AllocateData(), 0u);
  const int16_t frames[8] = {100, -100, 200, -200, 300, -300, 400, -400};
  std::copy(frames, frames + 8, s.Data16());
  song->m_NumSamples = 1;
  VoiceState &v = Play(0, s, 0x10000);
  // Different gains show which one each channel gets: the first frame of 100 and -100 becomes 200
  // and -300.
  v.leftVolume = 2;
  v.rightVolume = 3;
  song->MixVoices(4);
  const std::vector<int32_t> mixed(song->MixBuffer, song->MixBuffer + 8);
  EXPECT_EQ(mixed, (std::vector<int32_t>{200, -300, 400, -600, 600, -900, 800, -1200}));
}

TEST_F(MixerTest, EightAndSixteenBitSamplesMixAlikeInEveryMode) {
  // Values run from -100 to 99, so they fit in 8 bits and, multiplied by 256, in 16. An 8-bit
  // value counts as 256 times itself in the mix, which is why both samples must give equal output.
  const auto value = [](uint32_t i) { return int((i * 37) % 200) - 100; };
  for (uint8_t mode = 0; mode < 5; mode++) {
    song = std::make_unique<CSoundFile>();
    const SongSample &narrow = MakeSample(1, 400, value, false);
    const SongSample &wide = MakeSample(2, 400, [&](uint32_t i) { return value(i) * 256; });
    Play(0, narrow, 0x12345, 1).resamplingMode = mode;
    const std::vector<int32_t> a = MixLeft(300);
    song->m_NumMixVoices = 0;
    Play(1, wide, 0x12345, 1).resamplingMode = mode;
    EXPECT_EQ(MixLeft(300), a) << int(mode);
  }
}

TEST_F(MixerTest, InterpolationReadsTheLoopCopiesNearTheLoopEnd) {
  // Loop 10 ... 20 of a 100-frame sample; its copy block sits 4 frames after the end.
  SongSample &s = MakeSample(1, 100, [](uint32_t i) { return int(i) * 2; }, false);
  s.loopStart = 10;
  s.loopEnd = 20;
  s.flags.set(SampleFlags::Loop);
  // The sample has 100 frames and the block starts 4 frames later, at 104. Its 16 frames go on
  // through the loop in both directions around the seam between block[7] and block[8].
  int8_t *block = s.Data8() + 104;
  for (int j = 0; j < 16; j++) {
    const int loopPos = (9 + (j - 7) + 10) % 10;  // frame 7 holds loop position 9
    // block[7] gets frame 19 with value 38, and block[8] gets frame 10 with value 20, the loop
    // start that playback meets next.
    block[j] = int8_t((10 + loopPos) * 2);
  }
  VoiceState &v = Play(0, s, 0x8000);
  v.resamplingMode = uint8_t(ResamplingMode::Linear);
  // At half speed from 19 the second output lies at 19.5, where linear interpolation needs frame
  // 20. The copy supplies the loop start there, not the sample's real frame 20 with value 40.
  v.position = 19;
  const std::vector<int32_t> out = MixLeft(4);
  EXPECT_EQ(out[0], 38 * 256);
  EXPECT_EQ(out[1], 38 * 256 + 128 * (20 - 38));  // between frame 19 and the loop start
  EXPECT_EQ(out[2], 20 * 256);
  EXPECT_EQ(out[3], 20 * 256 + 128 * 2);
  EXPECT_EQ(v.sampleData, s.data);  // the real data is back after the call
  // Without interpolation the copies are not needed and frame 20 is never read.
  EXPECT_EQ(song->LoopLookaheadData(v), static_cast<const void *>(block + 8 - 20));
  v.resamplingMode = 0;
  EXPECT_EQ(song->LoopLookaheadData(v), nullptr);
}

// The returned pointer plus the loop end must give the ninth frame of a copy block. For loop end
// 80 the block starts at 104, so the offset is 104 + 8 - 80 = 32, and the sustain loop's block 16
// frames further gives 48. For a loop ending with the sample the block starts at 92, which gives
// 0, or 16 with sustain.
TEST_F(MixerTest, LookaheadBlockPlacement) {
  SongSample &s = MakeSample(1, 100, [](uint32_t) { return 0; });
  s.flags.set(SampleFlags::Loop);
  s.loopStart = 50;
  const struct {
    uint32_t loopEnd;
    bool sustain;
    bool keyOff;
    int64_t expectedFrames;  // pointer offset from the sample data
  } cases[] = {
      {100, false, false, 0},       // loop at the end: block overlaps the last frames
      {80, false, false, 100 - 80 + 12},
      {80, true, false, 100 - 80 + 12 + 16},
      {100, true, false, 16},
      {80, true, true, 100 - 80 + 12},  // released: the normal loop's copies
  };
  for (const auto &c : cases) {
    s.loopEnd = c.loopEnd;
    s.flags.set(SampleFlags::SustainLoop, c.sustain);
    VoiceState v;
    v.sample = &s;
    v.sampleData = s.data;
    v.flags = VoiceFlags::Loop | VoiceFlags::Is16Bit;
    if (c.keyOff) v.flags.set(VoiceFlags::KeyOff);
    v.loopEnd = v.length = c.loopEnd;
    v.resamplingMode = 3;
    EXPECT_EQ(song->LoopLookaheadData(v), static_cast<const void *>(s.Data16() + c.expectedFrames)) << c.loopEnd;
  }
  // A voice loop that is not the sample's own gets no copies.
  VoiceState v;
  v.sample = &s;
  v.sampleData = s.data;
  v.flags = VoiceFlags::Loop;
  s.flags.reset(SampleFlags::SustainLoop);
  // The last case left the sample's loop end at 80, so a voice looping at 70 matches no copies.
  v.loopEnd = v.length = 70;
  v.resamplingMode = 3;
  EXPECT_EQ(song->LoopLookaheadData(v), nullptr);
}

// Default ramp times are fixed in time, so their frame counts grow with the rate: 16 becomes 17
// and 42 becomes 46 from 44100 to 48000 Hz. With ramping off a start or stop takes 1 frame, but a
// change on a sounding voice still follows the tick, held to 2048 frames when the tick has 3000.
TEST_F(MixerTest, VolumeRampLengths) {
  const struct {
    uint32_t rate;
    int32_t rampUs;  // both directions; -1 = defaults
    int32_t from, to;
    uint32_t tickFrames;
    bool fast;
    int32_t frames;
  } cases[] = {
      {44100, -1, 0, 4096, 882, false, 16},      // rise from silence
      {44100, -1, 4096, 0, 882, false, 42},      // fall to silence
      {48000, -1, 0, 4096, 960, false, 17},
      {48000, -1, 4096, 0, 960, false, 46},
      {44100, -1, 4096, 2048, 882, false, 882},  // change on a sounding voice: the whole tick
      {44100, -1, 4096, 2048, 882, true, 42},    // ... unless it must be fast
      {44100, -1, 2048, 4096, 10, false, 16},    // ... but never shorter than the base ramp
      {44100, 0, 0, 4096, 882, false, 1},        // ramping off
      {44100, 0, 4096, 0, 882, false, 1},
      {44100, 0, 4096, 2048, 3000, false, 2048},
  };
  for (const auto &c : cases) {
    MixerSettings settings;
    settings.sampleRate = c.rate;
    if (c.rampUs >= 0) settings.rampUpMicroseconds = settings.rampDownMicroseconds = c.rampUs;
    song->ApplyMixerSettings(settings);
    quarvel_test::playback(*song).framesPerTick = c.tickFrames;
    VoiceState v;
    v.flags = VoiceFlags::VolumeRamp;
    if (c.fast) v.flags.set(VoiceFlags::FastVolumeRamp);
    v.leftVolume = v.rightVolume = c.from;
    v.newLeftVolume = v.newRightVolume = c.to;
    // Setting up compares the current volumes with the new ones: starting from zero picks the rise
    // time and ending at zero the fall time.
    song->SetupVolumeRamp(v);
    EXPECT_EQ(v.rampLength, c.frames) << c.rate << " " << c.from << "->" << c.to;
  }
}

TEST_F(MixerTest, InstrumentAndFormatRampLengths) {
  quarvel_test::playback(*song).framesPerTick = 882;
  SongInstrument *ins = song->AllocateInstrument(1);
  ASSERT_NE(ins, nullptr);
  ins->volumeRampUp = 100;  // 1 ms
  VoiceState v;
  v.instrument = ins;
  v.flags = VoiceFlags::VolumeRamp;
  v.newLeftVolume = v.newRightVolume = 4096;
  song->SetupVolumeRamp(v);
  // 1 ms at 44100 Hz is 44.1 frames, giving 44. Without the instrument's own value the rise would
  // take the default 16.
  EXPECT_EQ(v.rampLength, 44);
  // FastTracker 2 ramps take 5 ms in XM songs with that switch.
  song->ResetForFormat(ModuleType::XM);
  song->m_PlaybackBehaviour.set(PlaybackBehaviour::Ft2VolumeRamping);
  VoiceState w;
  w.flags = VoiceFlags::VolumeRamp;
  w.leftVolume = w.rightVolume = 4096;
  song->SetupVolumeRamp(w);
  // 5 ms are 220.5 frames, which comes out as 221, where a default fall takes 42.
  EXPECT_EQ(w.rampLength, 221);
}

// A rise to 1000 in 16 frames needs 62.5 per frame, so the ramp must carry fraction bits: with 12
// of them the step is exactly 256000.
TEST_F(MixerTest, RampEndsExactlyOnTheTarget) {
  const SongSample &s = MakeSample(1, 1000, [](uint32_t) { return 1000; });
  VoiceState &v = Play(0, s, 0x10000, 0);
  v.flags.set(VoiceFlags::VolumeRamp);
  v.newLeftVolume = 1000;
  v.newRightVolume = 333;
  song->SetupVolumeRamp(v);
  ASSERT_EQ(v.rampLength, 16);
  const std::vector<int32_t> out = MixLeft(20);
  for (int i = 1; i < 16; i++) EXPECT_GT(out[i], out[i - 1]) << i;
  // The sixteenth frame, index 15, already plays at the target, since a step is added before its
  // frame is mixed.
  for (int i = 15; i < 20; i++) EXPECT_EQ(out[i], 1000 * 1000) << i;
  EXPECT_EQ(v.rampLength, 0);
  EXPECT_EQ(v.leftVolume, 1000);
  EXPECT_EQ(v.rightVolume, 333);
  // MixLeft returns the left side only. All 20 frames were a single chunk, so the right value of
  // the last frame is still in the buffer.
  EXPECT_EQ(song->MixBuffer[2 * 19 + 1], 333 * 1000);
}

TEST_F(MixerTest, FadedVoiceFallsSilentAtTheEndOfItsRamp) {
  const SongSample &s = MakeSample(1, 1000, [](uint32_t) { return 1000; });
  VoiceState &v = Play(0, s, 0x10000, 4096);
  v.flags.set(VoiceFlags::VolumeRamp | VoiceFlags::NoteFade);
  // A fade that has reached zero, together with a target volume of 0, lets the voice end once its
  // ramp is done, even though the sample has 1000 frames and 100 are mixed.
  v.fadeOutVolume = 0;
  v.newLeftVolume = v.newRightVolume = 0;
  song->SetupVolumeRamp(v);
  ASSERT_EQ(v.rampLength, 42);
  MixLeft(100);
  EXPECT_EQ(v.length, 0u);
  EXPECT_EQ(v.sampleData, nullptr);
}

TEST_F(MixerTest, ProTrackerSampleSwapAtTheLoopEnd) {
  song->m_SongFlagSet.set(SongFlags::ProTrackerMode);
  SongSample &a = MakeSample(1, 8, [](uint32_t) { return 1; });
  a.flags.set(SampleFlags::Loop);
  a.loopStart = 4;
  a.loopEnd = 8;
  SongSample &b = MakeSample(2, 20, [](uint32_t i) { return 100 + int(i); });
  b.flags.set(SampleFlags::Loop);
  b.loopStart = 10;
  b.loopEnd = 20;
  VoiceState &v = Play(0, a, 0x10000);
  // A swap waits for the loop end: sample 1 plays its 8 frames, then playback goes on at the loop
  // start of sample 2, frame 10 with value 110.
  v.swapSample = 2;
  const std::vector<int32_t> out = MixLeft(14);
  const std::vector<int32_t> expected{1, 1, 1, 1, 1, 1, 1, 1, 110, 111, 112, 113, 114, 115};
  EXPECT_EQ(out, expected);
  EXPECT_EQ(v.sample, &b);
  EXPECT_EQ(v.sampleData, b.data);
  // An invalid swap number changes nothing.
  song->m_NumMixVoices = 0;
  VoiceState &w = Play(1, a, 0x10000);
  // Only slots 1 and 2 are filled, so 3 names no sample and the voice keeps looping in the first
  // one.
  w.swapSample = 3;
  EXPECT_EQ(MixLeft(12), std::vector<int32_t>(12, 1));
}

// A silent voice only keeps time, by a shorter way than an audible one; both must end up in
// the same place after every chunk: through forward and ping-pong loops, at a one-shot end,
// at ProTracker swaps and one-shot loops, slow and fast, over chunks of many lengths.
TEST_F(MixerTest, SilentVoicesKeepTheTimeOfAudibleOnes) {
  const struct {
    const char *name;
    bool loop, pingPong, proTracker, oneShotLoops;
    uint32_t loopStart, loopEnd;
    uint32_t start;
    int32_t increment;
    uint8_t swap;
  } cases[] = {
      {"forward-loop", true, false, false, false, 100, 900, 0, 0x1C3A7, 0},
      {"pingpong-loop", true, true, false, false, 300, 700, 0, 0x2F001, 0},
      {"one-shot-end", false, false, false, false, 0, 0, 0, 0x14000, 0},
      // The first chunk's last frame would be the one just past the sample.
      {"one-shot-exact-end", false, false, false, false, 0, 0, 1000 - 511, 0x10000, 0},
      {"fast-voice", true, false, true, false, 10, 990, 0, 0x9F0000, 0},
      {"protracker-swap", true, false, true, false, 200, 400, 0, 0x10000, 2},
      // The first chunk ends exactly on the loop end, where the swap is made.
      {"protracker-swap-at-chunk-end", true, false, true, false, 200, 912, 400, 0x10000, 2},
      {"protracker-one-shot-loop", true, false, true, true, 0, 300, 0, 0xC000, 0},
  };
  // The chunks are run six times over, so the voice is compared at 60 chunk ends, between steps as
  // short as one frame and as long as 512.
  const uint32_t chunks[] = {512, 1, 77, 300, 512, 13, 256, 512, 5, 400};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::array<int64_t, 5>> audible;
    // The audible run has to come first, as it records the states that the silent run is checked
    // against.
    for (int32_t volume : {1, 0}) {
      song = std::make_unique<CSoundFile>();
      song->m_SongFlagSet.set(SongFlags::ProTrackerMode, c.proTracker);
      song->m_PlaybackBehaviour.set(PlaybackBehaviour::ModOneShotLoops, c.oneShotLoops);
      SongSample &s = MakeSample(1, 1000, [](uint32_t i) { return int(i % 97) - 48; });
      s.flags.set(SampleFlags::Loop, c.loop);
      s.flags.set(SampleFlags::PingPongLoop, c.pingPong);
      s.loopStart = c.loopStart;
      s.loopEnd = c.loopEnd;
      SongSample &other = MakeSample(2, 500, [](uint32_t) { return 3; });
      other.flags.set(SampleFlags::Loop);
      other.loopStart = 50;
      other.loopEnd = 450;
      VoiceState &v = Play(0, s, c.increment, volume);
      v.position = c.start;
      v.swapSample = c.swap;
      // Extends the voice's first pass to the whole sample, while the sample's own loop still ends
      // at 300.
      if (c.oneShotLoops) v.length = v.loopEnd = 1000;
      size_t k = 0;
      for (int round = 0; round < 6; round++) {
        for (uint32_t n : chunks) {
          song->MixVoices(n);
          // The state holds everything that decides where playback goes on: position, fraction,
          // speed with its direction, length, and whether a swap has changed the sample.
          const std::array<int64_t, 5> state{int64_t(v.position), v.positionFraction & 0xFFFF, v.increment, v.length,
                                             int64_t(v.sample == &s)};
          if (volume != 0)
            audible.push_back(state);
          else
            ASSERT_EQ(state, audible[k]) << "chunk " << k;
          k++;
        }
      }
    }
  }
}

// The voice's length of 8 governs the first pass; once that is over, playback returns to the
// sample's own loop, frames 0 to 2.
TEST_F(MixerTest, OneShotLoopPlaysTheWholeSampleFirst) {
  song->m_SongFlagSet.set(SongFlags::ProTrackerMode);
  song->m_PlaybackBehaviour.set(PlaybackBehaviour::ModOneShotLoops);
  SongSample &s = MakeSample(1, 8, [](uint32_t i) { return int(i); });
  s.flags.set(SampleFlags::Loop);
  s.loopStart = 0;
  s.loopEnd = 3;
  VoiceState &v = Play(0, s, 0x10000);
  v.length = v.loopEnd = 8;  // as a note start sets it up
  const std::vector<int32_t> expected{0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 0, 1, 2};
  EXPECT_EQ(MixLeft(14), expected);
}

TEST_F(MixerTest, OneShotLoopInterpolatesAcrossTheLoopSeamAfterTheFirstPass) {
  song->m_SongFlagSet.set(SongFlags::ProTrackerMode);
  song->m_PlaybackBehaviour.set(PlaybackBehaviour::ModOneShotLoops);
  SongSample &s = MakeSample(1, 8, [](uint32_t i) { return int(i) * 10; }, false);
  s.flags.set(SampleFlags::Loop);
  s.loopStart = 0;
  s.loopEnd = 3;
  int8_t *block = s.Data8() + 8 + 4;
  // The remainder of a negative number is negative in C++, so 3 is added and the remainder taken
  // again: j = 0 gives -5, then -2, then 1. At j = 8 the result is 0, the loop start.
  for (int j = 0; j < 16; j++) block[j] = int8_t((((2 + j - 7) % 3 + 3) % 3) * 10);
  VoiceState &v = Play(0, s, 0x8000);
  v.resamplingMode = uint8_t(ResamplingMode::Linear);
  v.length = v.loopEnd = 8;
  // At half speed the first pass over 8 frames takes 16 outputs and each later pass over 3 frames
  // takes 6. The sixth output of a pass is at 2.5 and must blend frame 2 with frame 0, giving 10 *
  // 256; frame 3 of the real data would pull it up instead.
  const std::vector<int32_t> out = MixLeft(16 + 6 * 4);
  // Every later pass, at position 2.5: halfway between frame 2 and the loop start.
  for (int pass = 0; pass < 4; pass++) EXPECT_EQ(out[16 + 6 * pass + 5], 20 * 256 + 128 * (0 - 20)) << pass;
}

TEST_F(MixerTest, VoicePeakIsTheLargestCountSinceReset) {
  const SongSample &s = MakeSample(1, 2000, [](uint32_t) { return 1; });
  Play(0, s, 0x10000);
  Play(1, s, 0x10000);
  Play(2, s, 0x10000);
  song->MixVoices(10);
  EXPECT_EQ(song->mixedVoicePeak, 3);
  // Shortening the list to one voice must not lower the peak. It falls only when it is set to 0 by
  // hand, after which the next chunk counts again.
  song->m_NumMixVoices = 1;
  song->MixVoices(10);
  EXPECT_EQ(song->mixedVoicePeak, 3);
  song->mixedVoicePeak = 0;
  song->MixVoices(10);
  EXPECT_EQ(song->mixedVoicePeak, 1);
}

// The pre-amplification is kept within 1 to 512. The offset of 5 shows whether the mixer state was
// cleared: changing the separation leaves it alone, while a new sample rate sets it to 0.
TEST_F(MixerTest, ApplyMixerSettingsLimitsPreAmpAndResetsOnFormatChanges) {
  song->mixLeftOffset = 5;
  song->mixedVoicePeak = 7;
  MixerSettings settings;
  settings.preAmp = 0;
  settings.stereoSeparation = 64;
  song->ApplyMixerSettings(settings);
  EXPECT_EQ(song->m_MixerSettings.preAmp, 1u);
  EXPECT_EQ(song->m_MixerSettings.stereoSeparation, 64);
  EXPECT_EQ(song->mixLeftOffset, 5);  // same rate and channels: nothing reset
  settings.preAmp = 1000;
  settings.sampleRate = 48000;
  song->ApplyMixerSettings(settings);
  EXPECT_EQ(song->m_MixerSettings.preAmp, 512u);
  EXPECT_EQ(song->mixLeftOffset, 0);
  EXPECT_EQ(song->mixedVoicePeak, 0);
}

// Coefficients have 13 fraction bits, so 8192 is a factor of 1. With the previous output weighted
// by 1, 70000 is limited to 65534 and -70000 to -65536 before it is used.
TEST(MixerFilter, StatesAreClampedAndHighPassSubtractsTheInput) {
  int32_t y1 = 70000, y2 = 0;
  EXPECT_EQ(ApplyVoiceFilter(0, y1, y2, 0, 8192, 0, 0), 65534);
  EXPECT_EQ(y2, 70000);  // the unclamped state moves on
  y1 = -70000;
  y2 = 0;
  EXPECT_EQ(ApplyVoiceFilter(0, y1, y2, 0, 8192, 0, 0), -65536);
  // Unity pass-through, low-pass and high-pass states.
  y1 = y2 = 0;
  EXPECT_EQ(ApplyVoiceFilter(1000, y1, y2, 8192, 0, 0, 0), 1000);
  EXPECT_EQ(y1, 1000);
  y1 = y2 = 0;
  // With the mask at -1 the input is taken off the stored state but not off the returned value:
  // 1000 comes out and 1000 - 1000 = 0 is kept.
  EXPECT_EQ(ApplyVoiceFilter(1000, y1, y2, 8192, 0, 0, -1), 1000);
  EXPECT_EQ(y1, 0);
}

TEST_F(MixerTest, FilteredKernelRunsTheFilterPerChannel) {
  const SongSample &s = MakeSample(1, 100, [](uint32_t) { return 1000; });
  VoiceState &v = Play(0, s, 0x10000, 1);
  v.flags.set(VoiceFlags::Filter);
  v.filterA0 = 4096;  // y = x/2 + y1/2: converges on the input
  v.filterB0 = 4096;
  v.filterB1 = 0;
  const std::vector<int32_t> out = MixLeft(4);
  // Each output is half the input plus half the previous output: 500, 750, 875, and then 937.5
  // rounded to 938.
  EXPECT_EQ(out, (std::vector<int32_t>{500, 750, 875, 938}));
  EXPECT_EQ(v.filterY1[0], 938);
  EXPECT_EQ(v.filterY2[0], 875);
}

// Hostile voice states (positions, loops and speeds that make no sense) must never read
// outside the sample or hang; whatever plays must stay inside its region.
TEST_F(MixerTest, SurvivesArbitraryVoiceStates) {
  // The fixed seed makes the 400 rounds the same on each run, so a failing round can be repeated.
  // Adding or removing a draw changes all later rounds.
  std::mt19937 rng(99);
  for (int round = 0; round < 400; round++) {
    song = std::make_unique<CSoundFile>();
    const uint32_t length = 1 + rng() % 64;
    const bool is16 = rng() & 1, stereo = rng() & 1;
    SongSample &s = song->GetSample(1);
    s.Initialize();
    s.length = length;
    s.flags.set(SampleFlags::Is16Bit, is16);
    s.flags.set(SampleFlags::Stereo, stereo);
    ASSERT_NE(s.AllocateData(), 0u);
    // Taking the remainder by length + 1 lets a loop end on the very end of the data. Equal draws
    // make an empty loop, for which the loop flag stays off.
    const uint32_t a = rng() % (length + 1), b = rng() % (length + 1);
    s.loopStart = std::min(a, b);
    s.loopEnd = std::max(a, b);
    s.flags.set(SampleFlags::Loop, s.loopEnd > s.loopStart && (rng() & 1));
    s.flags.set(SampleFlags::PingPongLoop, rng() & 1);
    song->m_NumSamples = 1;
    VoiceState &v = quarvel_test::playback(*song).voices[0];
    v.sample = &s;
    v.sampleData = s.data;
    v.flags = ToVoiceFlags(s.flags.value());
    v.flags.set(VoiceFlags::Filter, rng() & 1);
    v.length = s.flags[SampleFlags::Loop] ? s.loopEnd : length;
    v.loopStart = s.loopStart;
    v.loopEnd = s.loopEnd;
    const uint32_t positions[] = {0, length - 1, length, length + 5, 0xFFFFFFFFu, 0x80000000u, uint32_t(rng())};
    v.position = positions[rng() % 7];
    v.positionFraction = rng() & 0xFFFF;
    // Includes the smallest steps, for which a loop takes very many frames to cross, and the
    // largest ones, which pass it many times over in a single frame. INT32_MIN has no positive
    // counterpart in 32 bits, which matters wherever a direction is turned round.
    const int32_t increments[] = {1, -1, 0x10000, -0x10000, 0x7FFFFFFF, INT32_MIN, int32_t(rng()), int32_t(rng() % 0x80000)};
    v.increment = increments[rng() % 8];
    v.leftVolume = v.rightVolume = 4096;
    v.rampLength = int32_t(rng() % 3 == 0 ? rng() % 600 : 0);
    v.leftRamp = int32_t(rng() % 1000);
    // Modes 5 and 6 lie beyond the five that have kernels.
    v.resamplingMode = uint8_t(rng() % 7);
    v.filterA0 = int32_t(rng());
    v.filterB0 = int32_t(rng());
    v.filterB1 = int32_t(rng());
    song->m_PlaybackBehaviour.set(PlaybackBehaviour::ItPingPongMode, rng() & 1);
    quarvel_test::playback(*song).mixList[0] = 0;
    song->m_NumMixVoices = 1;
    for (int chunk = 0; chunk < 3; chunk++) {
      song->MixVoices(1 + rng() % 512);
      // A length of 0 means that the voice has ended. One that still plays must have a length
      // within its sample.
      if (v.length != 0) {
        ASSERT_LE(v.length, length);
      }
    }
  }
}

TEST_F(MixerTest, ChunkOutputInEveryChannelLayout) {
  const SongSample &s = MakeSample(1, 100, [](uint32_t) { return 4096; });
  VoiceState &front = Play(0, s, 0x10000);
  front.leftVolume = 4096;
  front.rightVolume = 2048;
  VoiceState &rear = Play(1, s, 0x10000);
  rear.flags.set(VoiceFlags::Surround);
  rear.leftVolume = 1024;
  rear.rightVolume = 0;
  // 256 is full global volume, so the expected numbers follow from the voice volumes: 4096 * 4096
  // = 2^24 is 0.125 of full scale.
  quarvel_test::playback(*song).globalVolume = 256;
  const struct {
    uint32_t channels;
    std::vector<float> frame;
  } cases[] = {
      // Full scale is 2^27 = 4096 x 32768.
      {1, {(0.125f + 0.0625f + 0.03125f + 0.0f) / 2}},
      {2, {0.125f + 0.03125f, 0.0625f}},
      {4, {0.125f, 0.0625f, 0.03125f, 0.0f}},
  };
  for (const auto &c : cases) {
    song->m_MixerSettings.channels = c.channels;
    // Each layout needs a new mix, because the channel count decides whether the surround voice
    // goes to the front or the rear buffer. Mono then averages all four sides, stereo adds the
    // rear to the front, and quad keeps them apart.
    song->MixVoices(2);
    std::vector<float> out(2 * c.channels);
    AudioReadTargetGainBuffer<float> target(out.data(), nullptr, nullptr, 1.0f);
    song->ProcessMixedChunk(2, target);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + c.channels), c.frame) << c.channels;
    EXPECT_EQ(std::vector<float>(out.begin() + c.channels, out.end()), c.frame) << c.channels;
  }
}

// The voice gives 0.125 on the left only. Global volume 128 halves that where it applies; Legacy0
// and Legacy1 leave it out. Separation 128 keeps the sides as they are, 0 gives both their mean,
// here 0.125 / 2, and 256 doubles their difference: 0.03125 + 0.0625 on the left and 0.03125 -
// 0.0625 on the right.
TEST_F(MixerTest, ChunkOutputAppliesSeparationAndMasterGlobalVolume) {
  const SongSample &s = MakeSample(1, 100, [](uint32_t) { return 4096; });
  VoiceState &v = Play(0, s, 0x10000);
  v.leftVolume = 4096;
  v.rightVolume = 0;
  quarvel_test::playback(*song).globalVolume = 128;
  quarvel_test::playback(*song).framesRendered = 0;  // first chunk: the global volume applies at once
  const struct {
    uint32_t mixLevels;
    int32_t separation;
    std::vector<float> frame;
  } cases[] = {
      {MixLevels_Compatible, 128, {0.0625f, 0.0f}},
      {MixLevels_Legacy0, 128, {0.125f, 0.0f}},  // global volume is part of the voice volume there
      {MixLevels_Legacy1, 0, {0.0625f, 0.0625f}},
      {MixLevels_Legacy3, 256, {0.0625f + 0.03125f, -0.03125f}},
  };
  for (const auto &c : cases) {
    song->m_MixLevels = c.mixLevels;
    song->m_MixerSettings.stereoSeparation = c.separation;
    song->MixVoices(1);
    std::vector<float> out(2);
    AudioReadTargetGainBuffer<float> target(out.data(), nullptr, nullptr, 1.0f);
    song->ProcessMixedChunk(1, target);
    EXPECT_EQ(out, c.frame) << c.mixLevels << " " << c.separation;
  }
}

namespace {

// Frame-by-frame model of a kernel, built from the interpolators alone.
template <typename T, int Channels, template <typename, int> class Interp>
void ReferenceMix(VoiceState &v, const ResamplerTables &tables, int32_t *out, uint32_t frames, bool ramp, bool filter) {
  // The interpolator is built once per run from the speed, as the speed decides which Kaiser table
  // it reads.
  const Interp<T, Channels> interpolate(tables, v.increment);
  const T *base = static_cast<const T *>(v.sampleData) + int32_t(v.position) * Channels;
  // Counts the way from the start frame in 16.16 steps, beginning with the fraction. The shift
  // rounds down, so backwards playback works too: -1 means frame -1 with fraction 0xFFFF.
  int64_t p = v.positionFraction & 0xFFFF;
  for (uint32_t i = 0; i < frames; i++) {
    const T *s = base + (p >> 16) * Channels;
    int32_t l = interpolate(s, uint32_t(p) & 0xFFFF);
    int32_t r = Channels == 2 ? interpolate(s + 1, uint32_t(p) & 0xFFFF) : l;
    if (filter) {
      // The filter works on the sample before the volume is applied. For mono it runs once and its
      // result is copied to the right, since a second call would move the same history on twice.
      l = ApplyVoiceFilter(l, v.filterY1[0], v.filterY2[0], v.filterA0, v.filterB0, v.filterB1, v.filterHighPassMask);
      if (Channels == 2)
        r = ApplyVoiceFilter(r, v.filterY1[1], v.filterY2[1], v.filterA0, v.filterB0, v.filterB1, v.filterHighPassMask);
      else
        r = l;
    }
    if (ramp) {
      // The step comes before the mixing, so the first frame already uses a volume one step along.
      // Dropping the 12 fraction bits gives the volume that is applied.
      v.rampLeftVolume += v.leftRamp;
      v.rampRightVolume += v.rightRamp;
      v.leftVolume = v.rampLeftVolume >> 12;
      v.rightVolume = v.rampRightVolume >> 12;
    }
    out[2 * i] += l * v.leftVolume;
    out[2 * i + 1] += r * v.rightVolume;
    p += v.increment;
  }
  // Whole frames go into the position and the rest stays as the fraction, so the next run
  // continues at the exact point.
  v.position = uint32_t(int32_t(v.position) + int32_t(p >> 16));
  v.positionFraction = uint32_t(p) & 0xFFFF;
}

template <typename T, int Channels>
void ReferenceForMode(uint32_t mode, VoiceState &v, const ResamplerTables &t, int32_t *out, uint32_t n, bool ramp,
                      bool filter) {
  // The numbers are those in the kernel index above its four flag bits; the last of the five modes
  // falls to the default branch.
  switch (mode) {
    case 0: return ReferenceMix<T, Channels, NearestInterpolation>(v, t, out, n, ramp, filter);
    case 1: return ReferenceMix<T, Channels, LinearInterpolation>(v, t, out, n, ramp, filter);
    case 2: return ReferenceMix<T, Channels, CubicSplineInterpolation>(v, t, out, n, ramp, filter);
    case 3: return ReferenceMix<T, Channels, KaiserSincInterpolation>(v, t, out, n, ramp, filter);
    default: return ReferenceMix<T, Channels, WindowedFirInterpolation>(v, t, out, n, ramp, filter);
  }
}

}  // namespace

// Every one of the 80 kernels against the frame-by-frame model, for odd and even run
// lengths, both directions and ramps in either direction: the kernels in use on this
// processor and the ones every processor can run.
class MixKernels : public ::testing::TestWithParam<const std::array<MixKernel, NumMixKernels> *> {};
INSTANTIATE_TEST_SUITE_P(Tables, MixKernels, ::testing::Values(&MixKernelTable, &BaselineMixKernelTable),
                         [](const auto &info) { return info.index == 0 ? std::string("InUse") : std::string("Baseline"); });

TEST_P(MixKernels, AllCombinationsMatchTheFrameByFrameModel) {
  const std::array<MixKernel, NumMixKernels> &table = *GetParam();
  auto song = std::make_unique<CSoundFile>();
  const ResamplerTables &tables = *song->m_Resampler;
  std::mt19937 rng(7);
  std::vector<int16_t> wide(2 * 600);
  std::vector<int8_t> narrow(2 * 600);
  for (auto &x : wide) x = int16_t(rng());
  for (auto &x : narrow) x = int8_t(rng());
  for (uint32_t index = 0; index < NumMixKernels; index++) {
    const bool is16 = index & MixKernelBits::Is16Bit, stereo = index & MixKernelBits::Stereo;
    const bool ramp = index & MixKernelBits::Ramp, filter = index & MixKernelBits::Filter;
    const uint32_t mode = index >> MixKernelBits::ModeShift;
    for (int round = 0; round < 12; round++) {
      VoiceState v;
      v.sampleData = is16 ? static_cast<const void *>(wide.data()) : static_cast<const void *>(narrow.data());
      v.flags.set(VoiceFlags::Is16Bit, is16).set(VoiceFlags::Stereo, stereo).set(VoiceFlags::Filter, filter);
      v.resamplingMode = uint8_t(mode);
      v.position = 250 + rng() % 50;
      v.positionFraction = rng() & 0xFFFF;
      // Speeds stay within 1.5 frames either way, so 90 frames from a start between 250 and 299
      // move less than 135 frames and remain well inside the 600 frames of data, interpolation
      // reach included.
      v.increment = int32_t(rng() % 0x30000) - 0x18000;
      v.leftVolume = int32_t(rng() % 5000);
      v.rightVolume = int32_t(rng() % 5000) - 2500;
      // Longer than the longest run of 90 frames, so no ramp ends within a kernel call.
      v.rampLength = ramp ? 100 : 0;
      v.rampLeftVolume = v.leftVolume * 4096;
      v.rampRightVolume = v.rightVolume * 4096;
      v.leftRamp = ramp ? int32_t(rng() % 20001) - 10000 : 0;
      v.rightRamp = ramp ? int32_t(rng() % 20001) - 10000 : 0;
      v.filterA0 = 3000 + int32_t(rng() % 2000);
      v.filterB0 = 6000 + int32_t(rng() % 4000);
      v.filterB1 = -int32_t(rng() % 3000);
      v.filterHighPassMask = (rng() & 1) ? -1 : 0;
      const uint32_t frames = 1 + rng() % 90;
      ASSERT_EQ(MixKernelIndex(v), index);

      // The buffers start at 17, not 0, so a kernel that overwrote the mix instead of adding to it
      // would fail.
      std::vector<int32_t> expected(2 * frames, 17), actual(2 * frames, 17);
      VoiceState model = v;
      if (is16)
        stereo ? ReferenceForMode<int16_t, 2>(mode, model, tables, expected.data(), frames, ramp, filter)
               : ReferenceForMode<int16_t, 1>(mode, model, tables, expected.data(), frames, ramp, filter);
      else
        stereo ? ReferenceForMode<int8_t, 2>(mode, model, tables, expected.data(), frames, ramp, filter)
               : ReferenceForMode<int8_t, 1>(mode, model, tables, expected.data(), frames, ramp, filter);
      table[index](v, tables, actual.data(), frames);
      ASSERT_EQ(actual, expected) << "kernel " << index << " round " << round;
      EXPECT_EQ(v.position, model.position);
      EXPECT_EQ(v.positionFraction, model.positionFraction);
      // Volumes are compared for ramp kernels only; the model leaves them untouched otherwise.
      if (ramp) {
        EXPECT_EQ(v.leftVolume, model.leftVolume);
        EXPECT_EQ(v.rightVolume, model.rightVolume);
        EXPECT_EQ(v.rampLeftVolume, model.rampLeftVolume);
        EXPECT_EQ(v.rampRightVolume, model.rampRightVolume);
      }
      if (filter) {
        EXPECT_EQ(v.filterY1[0], model.filterY1[0]);
        EXPECT_EQ(v.filterY2[1], model.filterY2[1]);
      }
    }
  }
}

TEST_F(MixerTest, VoiceClaimsBeyondItsSampleAreCutBack) {
  // A region longer than the sample and a width the data does not have are not trusted.
  const SongSample &s = MakeSample(1, 16, [](uint32_t i) { return int(i); }, false);
  VoiceState &v = Play(0, s, 0x10000);
  v.length = 1000;
  v.flags.set(VoiceFlags::Is16Bit | VoiceFlags::Stereo);
  const std::vector<int32_t> out = MixLeft(20);
  // The value i * 256 shows that each frame was read as one 8-bit number; as 16-bit stereo it
  // would have taken four bytes. The voice then ends after 16 frames, not 1000.
  for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], i * 256) << i;
  EXPECT_EQ(v.length, 0u);
}

// With the copies that sample preparation writes, interpolating near the loop end reads what
// playback meets there once it loops: the result equals that of the loop written out in full.
TEST_F(MixerTest, PreparedLoopCopiesMatchAnUnrolledLoop) {
  const struct {
    uint32_t length, loopStart, loopEnd;
    bool sustain;
  } cases[] = {
      {100, 40, 70, false},
      {100, 40, 100, false},  // loop at the very end: the copies overlap the last frames
      {100, 10, 15, false},   // loop shorter than the interpolation reach
      {100, 20, 60, true},
  };
  for (const auto &c : cases) {
    for (uint8_t mode : {uint8_t(1), uint8_t(2), uint8_t(3), uint8_t(4)}) {
      song = std::make_unique<CSoundFile>();
      const auto value = [](uint32_t i) { return int((i * 7919) % 251) - 125; };
      SongSample &looped = MakeSample(1, c.length, value, false);
      if (c.sustain) {
        looped.flags.set(SampleFlags::SustainLoop);
        looped.sustainStart = c.loopStart;
        looped.sustainEnd = c.loopEnd;
      } else {
        looped.flags.set(SampleFlags::Loop);
        looped.loopStart = c.loopStart;
        looped.loopEnd = c.loopEnd;
      }
      // The copies are written from the loop points, so these have to be set first.
      ASSERT_TRUE(PrepareSampleForPlayback(looped, *song, false));
      // The loop repeated in both directions from its start.
      const int64_t loopLength = c.loopEnd - c.loopStart;
      const SongSample &unrolled = MakeSample(2, c.loopEnd + 64, [&](uint32_t i) {
        // The double remainder also maps frames before the loop start: for a loop from 40 to 70,
        // frame 39 becomes 69 and frame 70 becomes 40.
        return value(uint32_t(c.loopStart + ((int64_t(i) - c.loopStart) % loopLength + loopLength) % loopLength));
      }, false);

      const uint32_t start = c.loopEnd - 4;  // from here on the copies are read
      VoiceState &v = Play(0, looped, 0xC51F);
      // Play copies the sample's normal loop only, so the loop is given to the voice by hand; that
      // way the sustain case runs through the same code.
      v.flags.set(VoiceFlags::Loop);
      v.loopStart = c.loopStart;
      v.loopEnd = v.length = c.loopEnd;
      v.resamplingMode = mode;
      v.position = start;
      const std::vector<int32_t> a = MixLeft(8);  // crosses the loop end once
      song->m_NumMixVoices = 0;
      // The written-out sample has no loop and plays straight on past the loop end, so it needs no
      // copies.
      VoiceState &w = Play(1, unrolled, 0xC51F);
      w.resamplingMode = mode;
      w.position = start;
      const std::vector<int32_t> b = MixLeft(8);
      // Compare up to the wrap; after it the loop start reads its real neighbours.
      const size_t beforeWrap = size_t((4 * 65536 + 0xC51E) / 0xC51F);
      EXPECT_EQ(std::vector<int32_t>(a.begin(), a.begin() + beforeWrap),
                std::vector<int32_t>(b.begin(), b.begin() + beforeWrap))
          << c.loopStart << "-" << c.loopEnd << " mode " << int(mode);
    }
  }
}
