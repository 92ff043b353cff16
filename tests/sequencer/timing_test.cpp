// Tick durations in the three tempo modes, swing, the tempo factor, speed and tempo commands,
// the chunked read loop, the song-end fade and repeat counts.
#include <cmath>

#include "common/engine_access.hpp"
#include "sequencer/sequencer_support.hpp"

namespace seqtest {
namespace {

struct TickCase {
  const char* name;
  uint32_t mode;
  uint32_t rate;
  uint32_t tempo;
  uint32_t speed;
  uint32_t rowsPerBeat;
  // Fixed point with 16 fractional bits: 0x10000 is 1.0, 0x8000 a half.
  uint32_t tempoFactor;
  uint32_t expected;
};

TEST(TickLength, FramesPerTickByModeRateAndTempo) {
  const TickCase cases[] = {
      {"classic 125 BPM at 44.1 kHz", TempoMode_Classic, 44100, 125, 6, 4, 0x10000, 882},
      {"classic 125 BPM at 48 kHz", TempoMode_Classic, 48000, 125, 6, 4, 0x10000, 960},
      {"classic 32 BPM", TempoMode_Classic, 44100, 32, 6, 4, 0x10000, 3445},
      {"unknown mode counts as classic", 7, 44100, 125, 6, 4, 0x10000, 882},
      {"alternative 50 ticks per second", TempoMode_Alternative, 44100, 50, 6, 4, 0x10000, 882},
      {"modern 120 BPM, speed 6, 4 rows per beat", TempoMode_Modern, 48000, 120, 6, 4, 0x10000, 1000},
      {"modern 125 BPM", TempoMode_Modern, 48000, 125, 6, 4, 0x10000, 960},
      {"modern follows the speed", TempoMode_Modern, 48000, 120, 3, 4, 0x10000, 2000},
      {"tempo factor 2 doubles a tick", TempoMode_Classic, 44100, 125, 6, 4, 0x20000, 1764},
      {"tempo factor 1/2 halves it", TempoMode_Classic, 44100, 125, 6, 4, 0x8000, 441},
      {"a tick is never shorter than a frame", TempoMode_Classic, 100, 500, 6, 4, 0x100, 1},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 64).build();
    Start(*song, c.rate);
    song->m_TempoMode = c.mode;
    song->m_TempoFactor = c.tempoFactor;
    PlaybackState state = quarvel_test::playback(*song);
    state.tempo = TempoValue(c.tempo);
    state.speed = c.speed;
    state.rowsPerBeat = c.rowsPerBeat;
    EXPECT_EQ(song->TickLength(state), c.expected);
  }
}

// Dropping the fraction on each call would fall about 77 frames short after 1000 ticks. The
// remainder has to be carried from call to call, so one state serves the whole loop and some ticks
// are 849 frames long.
TEST(TickLength, ModernModeCarriesFractionsSoThatTicksAddUpToTheExactTime) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 64).build();
  Start(*song, 44100);
  song->m_TempoMode = TempoMode_Modern;
  PlaybackState state = quarvel_test::playback(*song);
  state.tempo = TempoValue(130);
  state.speed = 6;
  state.rowsPerBeat = 4;
  const double exact = 44100.0 * 60.0 / 130.0 / 24.0;  // 848.08 frames
  uint64_t sum = 0;
  for (int i = 0; i < 1000; i++) {
    const uint32_t frames = song->TickLength(state);
    EXPECT_TRUE(frames == 848 || frames == 849) << frames;
    sum += frames;
  }
  EXPECT_NEAR(double(sum), exact * 1000, 1.0);
}

// Swing weights have 24 fractional bits, so 0x1000000 is 1.0. The plain tick is 48000 x 60 / 120 /
// 24 = 1000 frames and the row picks the weight: 500, 1500, then 500 again.
TEST(TickLength, SwingStretchesRowsInModernModeOnly) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 64).pattern(1, 64).build();
  Start(*song, 48000);
  song->m_TempoMode = TempoMode_Modern;
  song->m_SongSwing = {0x800000, 0x1800000};  // 0.5, 1.5
  PlaybackState state = quarvel_test::playback(*song);
  state.tempo = TempoValue(120);
  state.speed = 6;
  state.rowsPerBeat = 4;
  state.pattern = 0;
  state.row = 0;
  EXPECT_EQ(song->TickLength(state), 500u);
  state.row = 1;
  EXPECT_EQ(song->TickLength(state), 1500u);
  state.row = 2;  // the table repeats
  EXPECT_EQ(song->TickLength(state), 500u);

  // A pattern's own table replaces the song's.
  quarvel_test::patterns(*song)[1].tempoSwing = {0x1800000, 0x800000};
  state.pattern = 1;
  state.row = 0;
  EXPECT_EQ(song->TickLength(state), 1500u);

  // Pattern 1 with its own table is still selected, yet classic mode gives the plain 48000 x 2.5 /
  // 120 = 1000 and not 1500.
  song->m_TempoMode = TempoMode_Classic;
  EXPECT_EQ(song->TickLength(state), 1000u);
}

TEST(TickLength, SwungRowsPlayAtTheirOwnLength) {
  // Rows alternate between half and one and a half times the plain length.
  auto song = SongBuilder(ModuleType::IT, 1).speed(6).tempo(120).pattern(0, 4).build();
  Start(*song, 48000);
  song->m_TempoMode = TempoMode_Modern;
  song->m_SongSwing = {0x800000, 0x1800000};
  std::vector<uint32_t> rowFrames;
  for (const TickInfo& t : TraceTicks(*song)) {
    // Tick 0 opens a row. The trace must start on one, because back() needs an entry to add to.
    if (t.tick == 0) rowFrames.push_back(0);
    rowFrames.back() += t.frames;
  }
  EXPECT_EQ(rowFrames, (std::vector<uint32_t>{3000, 9000, 3000, 9000}));
}

// Fx takes row, channel, command and parameter. The speed of 3 already holds for row 1 itself and
// lasts to the end of the pattern; the zero on row 2 must leave it alone, since a row needs at
// least one tick.
TEST(SpeedAndTempo, SpeedCommandChangesTicksPerRowAndZeroIsIgnored) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4).speed(6).pattern(
      0, 64, {Fx(1, 0, Cmd::Speed, 3), Fx(2, 1, Cmd::Speed, 0)}));
  std::vector<uint32_t> ticksPerRow;
  for (const TickInfo& t : TraceTicks(*song)) {
    if (t.tick == 0) ticksPerRow.push_back(0);
    ticksPerRow.back()++;
  }
  ASSERT_EQ(ticksPerRow.size(), 64u);
  EXPECT_EQ(ticksPerRow[0], 6u);
  EXPECT_EQ(ticksPerRow[1], 3u);
  EXPECT_EQ(ticksPerRow[2], 3u);
  EXPECT_EQ(ticksPerRow[63], 3u);
}

// Here 0x96 is a tempo to set, while 0x0x slides down and 0x1x up by the low digit. Speed 6 leaves
// five sliding ticks: 125 - 5 x 5 = 100 and 125 + 5 x 15 = 200. From 40 the slide would land below
// 33 and is held there; from 250 it gives 325, or 255 where the clamp applies.
TEST(SpeedAndTempo, TempoSetsOnTheFirstTickAndSlidesOnTheOthers) {
  struct Case {
    const char* name;
    ModuleType type;
    std::vector<std::pair<size_t, bool>> switches;
    uint8_t param;
    uint32_t startTempo;
    uint32_t expectedNextRow;  // tempo at the start of the following row
  };
  const Case cases[] = {
      {"set", ModuleType::S3M, {}, 0x96, 125, 150},
      {"slide down by 5 per tick after the first", ModuleType::S3M, {}, 0x05, 125, 100},
      {"slide up by 15 per tick", ModuleType::S3M, {}, 0x1F, 125, 200},
      {"slide down stops at the format's lowest tempo", ModuleType::S3M, {}, 0x0F, 40, 33},
      {"slide up stops at 255 with the clamp switch", ModuleType::XM, {}, 0x1F, 250, 255},
      {"slide up without the clamp switch reaches the format's top", ModuleType::QVLM, {}, 0x1F, 250, 325},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b(c.type, 2);
    b.speed(6).tempo(c.startTempo).pattern(0, 8, {Fx(0, 1, Cmd::Tempo, c.param)});
    for (auto [n, on] : c.switches) b.behaviour(n, on);
    auto song = Started(b);
    const auto trace = TraceTicks(*song, 7);
    ASSERT_EQ(trace.size(), 7u);
    EXPECT_EQ(trace[6].tick, 0u);
    EXPECT_EQ(trace[6].tempo, c.expectedNextRow);
  }
}

// At speed 3 a row has two sliding ticks, so each of the first two rows takes off 2 x 2: 125, 121,
// 117. Entries 3 and 6 of the trace are the first ticks of rows 1 and 2.
TEST(SpeedAndTempo, TempoZeroInS3mRepeatsTheLastTempoParameter) {
  auto song = Started(SongBuilder(ModuleType::S3M, 1).speed(3).tempo(125).pattern(
      0, 4, {Fx(0, 0, Cmd::Tempo, 0x02), Fx(1, 0, Cmd::Tempo, 0x00)}));
  const auto trace = TraceTicks(*song);
  ASSERT_GE(trace.size(), 7u);
  EXPECT_EQ(trace[3].tempo, 121u);  // row 1 starts after two slide ticks
  EXPECT_EQ(trace[6].tempo, 117u);  // and row 1 slid once more by the remembered 02
}

// Without the switch a parameter of 40 would be a tempo. With it, 40 becomes the speed from row 0
// on, so the four rows have 40 ticks each and the tempo stays at 125.
TEST(SpeedAndTempo, VBlankTimingTurnsTempoIntoSpeed) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4)
                          .speed(6)
                          .behaviour(PlaybackBehaviour::ModVBlankTiming)
                          .pattern(0, 4, {Fx(0, 0, Cmd::Tempo, 40)}));
  const auto trace = TraceTicks(*song);
  EXPECT_EQ(trace.size(), 4u * 40u);
  EXPECT_EQ(trace.front().tempo, 125u);
}

TEST(ReadLoop, RendersInChunksThatNeverCrossATickAndEndsWithAFade) {
  // 64 rows x 6 ticks x 882 frames, then 100 ms of fade at 44.1 kHz.
  auto song = Started(SongBuilder(ModuleType::MOD, 4).speed(6).tempo(125).pattern(0, 64));
  CountingTarget target(*song);
  uint64_t total = 0;
  uint32_t got;
  while ((got = song->Read(1000, target)) == 1000) total += got;
  // The read that comes back short ends the loop before it is added. The song has 343098 frames,
  // so that last call delivers 98.
  total += got;
  EXPECT_EQ(total, 64u * 6u * 882u + 4410u);
  EXPECT_TRUE(song->m_SongFlagSet[SongFlags::EndReached]);
  EXPECT_EQ(song->Read(1000, target), 0u);
  EXPECT_EQ(target.total, total);
  EXPECT_EQ(quarvel_test::playback(*song).framesRendered, total);
}

TEST(ReadLoop, InvalidMixerSettingsRenderNothing) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4).pattern(0, 64));
  song->m_MixerSettings.channels = 3;
  CountingTarget target(*song);
  EXPECT_EQ(song->Read(1000, target), 0u);
  EXPECT_EQ(target.chunks, 0u);
}

// A zero tempo gives no usable tick length, so the song ends instead: none of the 64 rows plays
// and the 100 ms fade of 4410 frames is the whole output.
TEST(ReadLoop, ZeroTempoEndsTheSongAtTheNextTick) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4).pattern(0, 64));
  quarvel_test::playback(*song).tempo = TempoValue::FromRaw(0);
  EXPECT_EQ(RenderAll(*song), 4410u);
}

TEST(SongFade, RampsEveryMixedVoiceToSilence) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4).pattern(0, 64));
  VoiceState& v = quarvel_test::playback(*song).voices[2];
  v.leftVolume = 3000;
  v.rightVolume = -1000;
  // Voice 2 has to be entered in the mix list and counted in m_NumMixVoices to be one of the mixed
  // voices that the fade ramps.
  quarvel_test::playback(*song).mixList[0] = 2;
  song->m_NumMixVoices = 1;
  ASSERT_TRUE(song->StartSongFade(100));
  EXPECT_EQ(quarvel_test::playback(*song).framesLeftInTick, 4410u);
  EXPECT_EQ(v.rampLength, 4410);
  EXPECT_EQ(v.newLeftVolume, 0);
  // Ramp volumes carry 12 fractional bits. The step is the distance over the frame count, cut
  // towards zero: -12288000 / 4410 = -2786 on the left, and +928 on the right, where a negative
  // volume has to rise to reach zero.
  EXPECT_EQ(v.rampLeftVolume, 3000 * 4096);
  EXPECT_EQ(v.leftRamp, -(3000 * 4096) / 4410);
  EXPECT_EQ(v.rightRamp, (1000 * 4096) / 4410);
  EXPECT_TRUE(v.flags[VoiceFlags::VolumeRamp]);

  song->m_MixerSettings.sampleRate = 5;
  EXPECT_FALSE(song->StartSongFade(100));  // not even one frame
  // 100 ms would be 4800000 frames at this rate; the length is capped at 2^20 = 1048576.
  song->m_MixerSettings.sampleRate = 48000000;
  ASSERT_TRUE(song->StartSongFade(100));
  EXPECT_EQ(quarvel_test::playback(*song).framesLeftInTick, 1u << 20);
}

TEST(RepeatCount, PlaysTheSongCountPlusOneTimes) {
  const uint64_t once = 8u * 6u * 882u;
  struct Case {
    int32_t repeats;
    uint64_t frames;
  };
  for (const Case& c : {Case{0, once + 4410}, Case{1, 2 * once + 4410}, Case{3, 4 * once + 4410}}) {
    SCOPED_TRACE(c.repeats);
    // The song ends by running off its order list and by jumping back alike.
    for (bool jumpBack : {false, true}) {
      SongBuilder b(ModuleType::MOD, 4);
      b.speed(6).tempo(125).pattern(0, 4).pattern(1, 4);
      // The jump sits on the last row, so both variants play the same eight rows per pass and
      // share one expected count. The fade comes once, after the last pass.
      if (jumpBack) b.pattern(1, 4, {Fx(3, 2, Cmd::PositionJump, 0)});
      auto song = Started(b);
      song->m_RepeatCount = c.repeats;
      EXPECT_EQ(RenderAll(*song), c.frames) << (jumpBack ? "jump back" : "end of list");
    }
  }
}

TEST(RepeatCount, MinusOnePlaysForever) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4).speed(6).tempo(125).pattern(0, 4));
  song->m_RepeatCount = -1;
  const uint64_t once = 4u * 6u * 882u;
  EXPECT_EQ(RenderAll(*song, 20 * once), 20 * once);
  EXPECT_FALSE(song->m_SongFlagSet[SongFlags::FadingOut]);
}

TEST(RepeatCount, RestartOrderIsWhereTheRepeatBegins) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4).speed(1).pattern(0, 2).pattern(1, 2).restart(1));
  song->m_RepeatCount = 1;
  // RowsOf takes an order with its first and last row. Order 0 plays once; the repeat replays
  // order 1 alone.
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 1), RowsOf(1, 0, 1), RowsOf(1, 0, 1)}));
}

}  // namespace
}  // namespace seqtest
