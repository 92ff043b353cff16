// ReadSampleData over a cursor, loop sanitising and the guard frames and loop look-ahead blocks
// written after loading.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/engine_access.hpp"
#include "soundlib/model/SampleIO.h"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;

namespace {

using Bytes = std::vector<uint8_t>;

// An 8-bit mono sample whose frame i holds the value i (so copies show where they came from).
void FillRamp(SongSample &s, SmpLength length) {
  s.Initialize();
  s.length = length;
  Bytes bytes(length);
  // Each byte is read back as a signed 8-bit frame, so a frame equals its index only up to 127.
  // The longest ramp used here has 100 frames, which is why the tests can compare frames with
  // plain indexes.
  for (SmpLength i = 0; i < length; i++) bytes[i] = uint8_t(i);
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  // ASSERT_EQ leaves only this helper when it fails; the calling test carries on with whatever the
  // sample then holds.
  ASSERT_EQ(ReadSampleData(SampleFormats::Mono8Signed, s, c), length);
}

// The result is an index into Data8, which matches the frame number only for 8-bit mono samples.
// Block 0 belongs to the normal loop and block 1, kLoopLookaheadFrames further on, to the sustain
// loop.
int BlockFrame(const SongSample &s, int block, int j) {
  return s.Data8()[LoopLookaheadBlockStart(s) + block * int(kLoopLookaheadFrames) + j];
}

// Entries 0 to 7 are the frames heard just before the loop end and entries 8 to 15 those heard
// after the jump, so the turning point lies between 7 and 8.
std::vector<int> Block(const SongSample &s, int block = 0) {
  std::vector<int> v;
  for (int j = 0; j < 16; j++) v.push_back(BlockFrame(s, block, j));
  return v;
}

struct Song {
  std::unique_ptr<CSoundFile> sf = std::make_unique<CSoundFile>();
  // This refers into the object owned by sf, so sf has to stay declared first: members are
  // initialised in declaration order.
  SongSample &sample = sf->GetSample(1);
};

}  // namespace

TEST(ReadSampleData, SetsFlagsAllocatesAndMovesTheCursor) {
  const Bytes bytes{9, 9, 0x34, 0x12, 0x78, 0x56, 0xAA};
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  c.SkipBytes(2);
  SongSample s;
  s.length = 1;
  // The return value counts bytes, not frames: one stereo 16-bit frame is 2 x 2 = 4 bytes, which
  // moves the cursor from 2 to 6.
  EXPECT_EQ(ReadSampleData({16, SampleLayout::StereoInterleaved, ByteOrder::Little, SampleEncoding::Signed}, s, c), 4u);
  EXPECT_EQ(c.Position(), 6u);
  EXPECT_TRUE(s.flags[SampleFlags::Is16Bit]);
  EXPECT_TRUE(s.flags[SampleFlags::Stereo]);
  EXPECT_EQ(s.Data16()[0], 0x1234);
  EXPECT_EQ(s.Data16()[1], 0x5678);

  // Reading again as 8-bit mono clears both flags and reallocates.
  s.length = 3;
  // Only the byte 0xAA is left for three wanted frames. It becomes frame 0 (-86 as a signed
  // value), and the frames without data are zero.
  EXPECT_EQ(ReadSampleData(SampleFormats::Mono8Signed, s, c), 1u);
  EXPECT_FALSE(s.flags[SampleFlags::Is16Bit]);
  EXPECT_FALSE(s.flags[SampleFlags::Stereo]);
  EXPECT_EQ(s.Data8()[0], int8_t(0xAA));
  EXPECT_EQ(s.Data8()[1], 0);
  EXPECT_TRUE(c.AtEnd());
}

TEST(ReadSampleData, MissingDataLeavesSilence) {
  const Bytes bytes{1, 2};
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  // The cursor is now at its end but still valid. That case allocates a silent sample of the full
  // length, unlike the invalid cursor in the next test, which allocates nothing.
  c.SkipBytes(2);
  SongSample s;
  s.length = 8;
  EXPECT_EQ(ReadSampleData(SampleFormats::Mono8Signed, s, c), 0u);
  ASSERT_TRUE(s.HasData());
  EXPECT_EQ(s.length, 8u);
  for (int i = 0; i < 8; i++) EXPECT_EQ(s.Data8()[i], 0);
  EXPECT_EQ(c.Position(), 2u);
}

TEST(ReadSampleData, NothingForEmptySamplesOrInvalidCursors) {
  SongSample s;
  FileCursor invalid;
  s.length = 4;
  EXPECT_EQ(ReadSampleData(SampleFormats::Mono8Signed, s, invalid), 0u);
  EXPECT_FALSE(s.HasData());
  const Bytes bytes{1, 2};
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  // The sample still has no data from the first call, so the same object can show that a length of
  // zero allocates nothing and leaves a valid cursor where it was.
  s.length = 0;
  EXPECT_EQ(ReadSampleData(SampleFormats::Mono8Signed, s, c), 0u);
  EXPECT_FALSE(s.HasData());
  EXPECT_EQ(c.Position(), 0u);
}

TEST(ReadSampleData, LengthIsCutToTheEngineLimit) {
  const Bytes bytes{5};
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  SongSample s;
  // The requested length is over the limit while the source holds a single byte, so the cut length
  // cannot have come from the amount of data available.
  s.length = MAX_SAMPLE_LENGTH + 1000;
  EXPECT_EQ(ReadSampleData(SampleFormats::Mono8Signed, s, c), 1u);
  EXPECT_EQ(s.length, MAX_SAMPLE_LENGTH);
  EXPECT_EQ(s.Data8()[0], 5);
}

// ---------------------------------------------------------------- loops

TEST(SanitizeLoops, ClampsAndSwitchesOffEmptyLoops) {
  struct Case {
    // The first four values are the input and the next four the expected result. A loop that is
    // switched off must also have its start and end set to 0.
    SmpLength loopStart, loopEnd, sustainStart, sustainEnd;
    SmpLength expLoopStart, expLoopEnd, expSustainStart, expSustainEnd;
    bool expLoop, expSustain;
  } cases[] = {
      {10, 20, 30, 40, 10, 20, 30, 40, true, true},
      {10, 500, 30, 500, 10, 100, 30, 100, true, true},  // ends beyond the length
      {20, 20, 50, 40, 0, 0, 0, 0, false, false},        // start not below end
      {150, 200, 0, 0, 0, 0, 0, 0, false, false},        // start beyond the length
  };
  for (const Case &c : cases) {
    SongSample s;
    s.length = 100;
    s.loopStart = c.loopStart, s.loopEnd = c.loopEnd, s.sustainStart = c.sustainStart, s.sustainEnd = c.sustainEnd;
    // All four loop flags start out set, so a flag found clear below was cleared by SanitizeLoops.
    s.flags.set(SampleFlags::AllLoopFlags);
    SanitizeLoops(s);
    EXPECT_EQ(s.loopStart, c.expLoopStart);
    EXPECT_EQ(s.loopEnd, c.expLoopEnd);
    EXPECT_EQ(s.sustainStart, c.expSustainStart);
    EXPECT_EQ(s.sustainEnd, c.expSustainEnd);
    EXPECT_EQ(s.flags[SampleFlags::Loop], c.expLoop);
    // The ping-pong flag shares the fate of its loop: it survives with a valid loop and goes when
    // the loop is switched off. The sustain pair follows the same rule.
    EXPECT_EQ(s.flags[SampleFlags::PingPongLoop], c.expLoop);
    EXPECT_EQ(s.flags[SampleFlags::SustainLoop], c.expSustain);
    EXPECT_EQ(s.flags[SampleFlags::PingPongSustain], c.expSustain);
  }
}

TEST(PrepareSample, EdgeFramesRepeatTheFirstAndLastFrame) {
  Song song;
  const Bytes bytes{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};  // 16-bit stereo, 3 frames
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  song.sample.length = 3;
  ReadSampleData({16, SampleLayout::StereoInterleaved, ByteOrder::Little, SampleEncoding::Signed}, song.sample, c);
  ASSERT_TRUE(PrepareSampleForPlayback(song.sample, *song.sf, false));
  const int16_t *d = song.sample.Data16();
  // The data pointer refers to the first real frame, with guard frames in front of it, so negative
  // indexes are valid here. For i = 1 the checks read d[-2] and d[-1] before the sample, and d[6]
  // and d[7], which is frame 3, the first one after the end.
  for (int i = 1; i <= 4; i++) {
    EXPECT_EQ(d[-2 * i], 1);
    EXPECT_EQ(d[-2 * i + 1], 2);
    EXPECT_EQ(d[2 * (2 + i)], 5);
    EXPECT_EQ(d[2 * (2 + i) + 1], 6);
  }
}

TEST(PrepareSample, ForwardLoopBlock) {
  Song song;
  FillRamp(song.sample, 100);
  song.sample.loopStart = 10, song.sample.loopEnd = 20;
  song.sample.flags.set(SampleFlags::Loop);
  ASSERT_TRUE(PrepareSampleForPlayback(song.sample, *song.sf, false));
  // The loop ends inside the sample, so the block comes after everything else: 100 real frames
  // plus 4 guard frames gives 104.
  EXPECT_EQ(LoopLookaheadBlockStart(song.sample), 104);
  EXPECT_EQ(Block(song.sample), (std::vector<int>{12, 13, 14, 15, 16, 17, 18, 19, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST(PrepareSample, ShortForwardLoopWrapsOnBothSides) {
  Song song;
  FillRamp(song.sample, 100);
  song.sample.loopStart = 40, song.sample.loopEnd = 43;
  song.sample.flags.set(SampleFlags::Loop);
  PrepareSampleForPlayback(song.sample, *song.sf, false);
  // The loop is shorter than half a block, so both halves wrap several times. Entry 8 is the loop
  // start, 40; eight frames back in a loop of three lands on 41, which is entry 0.
  EXPECT_EQ(Block(song.sample), (std::vector<int>{41, 42, 40, 41, 42, 40, 41, 42, 40, 41, 42, 40, 41, 42, 40, 41}));
}

TEST(PrepareSample, LoopEndingAtTheSampleEndOverlapsTheLastFrames) {
  Song song;
  FillRamp(song.sample, 100);
  song.sample.loopStart = 50, song.sample.loopEnd = 100;
  song.sample.flags.set(SampleFlags::Loop);
  PrepareSampleForPlayback(song.sample, *song.sf, false);
  // When the loop ends with the sample, the block starts 8 frames before the end, 100 - 8 = 92.
  // Its first half is the real frames 92 to 99, and its second half takes the place of the
  // repeated last frame behind the sample.
  EXPECT_EQ(LoopLookaheadBlockStart(song.sample), 92);
  EXPECT_EQ(Block(song.sample), (std::vector<int>{92, 93, 94, 95, 96, 97, 98, 99, 50, 51, 52, 53, 54, 55, 56, 57}));
  for (int i = 0; i < 100; i++) EXPECT_EQ(song.sample.Data8()[i], i);  // the real frames are unchanged
}

TEST(PrepareSample, PingPongLoopTurnsRound) {
  struct Case {
    bool itMode;
    // The loop covers frames 10 to 14, so entry 7 is 14 in both rows and the difference starts at
    // entry 8. With the switch on, 14 is played once but 10 still twice, giving a period of 9
    // frames instead of 10.
    std::vector<int> block;
  } cases[] = {
      // Without the switch the end frame (and the start frame) is played twice.
      {false, {12, 11, 10, 10, 11, 12, 13, 14, 14, 13, 12, 11, 10, 10, 11, 12}},
      {true, {12, 11, 10, 10, 11, 12, 13, 14, 13, 12, 11, 10, 10, 11, 12, 13}},
  };
  for (const Case &c : cases) {
    Song song;
    // The mode must be set before the sample is prepared, because the order of frames is fixed
    // when the block is written.
    song.sf->m_PlaybackBehaviour.set(PlaybackBehaviour::ItPingPongMode, c.itMode);
    FillRamp(song.sample, 100);
    song.sample.loopStart = 10, song.sample.loopEnd = 15;
    song.sample.flags.set(SampleFlags::Loop | SampleFlags::PingPongLoop);
    PrepareSampleForPlayback(song.sample, *song.sf, false);
    EXPECT_EQ(Block(song.sample), c.block) << c.itMode;
  }
}

TEST(PrepareSample, SustainBlockFollowsTheNormalBlock) {
  Song song;
  FillRamp(song.sample, 60);
  song.sample.loopStart = 10, song.sample.loopEnd = 20;
  song.sample.sustainStart = 30, song.sample.sustainEnd = 40;
  song.sample.flags.set(SampleFlags::Loop | SampleFlags::SustainLoop);
  PrepareSampleForPlayback(song.sample, *song.sf, false);
  EXPECT_EQ(Block(song.sample, 1), (std::vector<int>{32, 33, 34, 35, 36, 37, 38, 39, 30, 31, 32, 33, 34, 35, 36, 37}));
  // Entry 8 of block 0 is the first frame after the jump, so the value 10 shows that the normal
  // loop kept its own block next to the sustain loop's.
  EXPECT_EQ(Block(song.sample, 0)[8], 10);
  // The last block ends inside the padding: frames beyond it are still zero.
  const int end = LoopLookaheadBlockStart(song.sample) + 32;
  // Frames and bytes can be compared directly because the sample is 8-bit mono.
  EXPECT_LE(size_t(end + 16), song.sample.GetAllocatedBytes());
}

TEST(PrepareSample, TinySamplesStayInsideTheirBlock) {
  // Every length is below the 8 frames of half a block and both loops span the whole sample, so
  // the blocks have to be filled by wrapping repeatedly.
  for (SmpLength length : {1u, 2u, 3u, 4u, 5u}) {
    Song song;
    FillRamp(song.sample, length);
    song.sample.loopStart = 0, song.sample.loopEnd = length;
    song.sample.sustainStart = 0, song.sample.sustainEnd = length;
    song.sample.flags.set(SampleFlags::Loop | SampleFlags::PingPongLoop | SampleFlags::SustainLoop);
    EXPECT_TRUE(PrepareSampleForPlayback(song.sample, *song.sf, false));
    // Entry 7 is the frame just before the loop end, here the sample's last one; for length 5 it
    // holds 4.
    EXPECT_EQ(BlockFrame(song.sample, 0, 7), int(length - 1));
  }
}

TEST(PrepareSample, NothingWithoutData) {
  Song song;
  // A length without data is refused here; below, data with a length of 0 is refused as well.
  // Preparation needs both.
  song.sample.length = 10;
  EXPECT_FALSE(PrepareSampleForPlayback(song.sample, *song.sf, false));
  FillRamp(song.sample, 10);
  song.sample.length = 0;
  EXPECT_FALSE(PrepareSampleForPlayback(song.sample, *song.sf, false));
}

TEST(PrepareSample, LengthGrownAfterAllocationIsNotWrittenBeyondTheBlock) {
  Song song;
  FillRamp(song.sample, 10);
  song.sample.length = 5000;  // a reader bug; the guard frames must not be written out of bounds
  EXPECT_TRUE(PrepareSampleForPlayback(song.sample, *song.sf, false));
}

TEST(PrepareSample, UpdatesTheLoopsOfVoicesPlayingTheSample) {
  Song song;
  FillRamp(song.sample, 100);
  song.sample.loopStart = 10, song.sample.loopEnd = 20;
  song.sample.sustainStart = 30, song.sample.sustainEnd = 40;
  song.sample.flags.set(SampleFlags::Loop | SampleFlags::SustainLoop | SampleFlags::PingPongSustain);

  VoiceState &held = quarvel_test::playback(*song.sf).voices[0];
  VoiceState &released = quarvel_test::playback(*song.sf).voices[1];
  VoiceState &other = quarvel_test::playback(*song.sf).voices[2];
  for (VoiceState *v : {&held, &released}) {
    v->sample = &song.sample;
    v->sampleData = song.sample.data;
    // Position 90 lies behind the end of both loops, so each voice has to be moved once its loop
    // is applied.
    v->position = 90;
    v->length = 100;
    v->flags.set(VoiceFlags::Backwards);
  }
  // KeyOff decides which loop a voice gets: the sustain loop while the key is held, the normal
  // loop after release.
  released.flags.set(VoiceFlags::KeyOff);
  other.position = 90;
  other.length = 100;

  // The last argument asks for the playing voices to be updated too; the tests above pass false.
  ASSERT_TRUE(PrepareSampleForPlayback(song.sample, *song.sf, true));
  EXPECT_EQ(held.loopStart, 30u);
  EXPECT_EQ(held.loopEnd, 40u);
  // A looping voice's length is its loop end, not the sample length. Position 90 is past 40, so
  // the voice goes back to the loop start at 30 and runs forwards again.
  EXPECT_EQ(held.length, 40u);
  EXPECT_TRUE(held.flags[VoiceFlags::Loop]);
  // A voice has one ping-pong flag for whichever loop is active, so the sample's PingPongSustain
  // shows up here as PingPongLoop. The released voice uses the forward loop and must not have it.
  EXPECT_TRUE(held.flags[VoiceFlags::PingPongLoop]);
  EXPECT_EQ(held.position, 30u);
  EXPECT_FALSE(held.flags[VoiceFlags::Backwards]);

  EXPECT_EQ(released.loopStart, 10u);
  EXPECT_EQ(released.length, 20u);
  EXPECT_FALSE(released.flags[VoiceFlags::PingPongLoop]);
  EXPECT_EQ(released.position, 10u);

  EXPECT_EQ(other.length, 100u);  // not playing this sample
  EXPECT_EQ(other.position, 90u);

  // Without any loop the voice plays to the sample's end.
  song.sample.flags.reset(SampleFlags::Loop | SampleFlags::SustainLoop);
  // Position 50 is past the old end of 40 but within the 100 frames, so it has to be kept once the
  // loop is gone.
  held.position = 50;
  PrepareSampleForPlayback(song.sample, *song.sf, true);
  EXPECT_FALSE(held.flags[VoiceFlags::Loop]);
  EXPECT_EQ(held.length, 100u);
  EXPECT_EQ(held.position, 50u);
}
