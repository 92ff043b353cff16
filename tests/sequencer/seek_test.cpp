// Seeking: an adjusting walk leaves the playback state as if the song had been played up to the
// target, so that the next tick starts the target row with the right speed, tempo, global
// volume, memories and visited rows.
#include "common/engine_access.hpp"
#include "sequencer/sequencer_support.hpp"

namespace seqtest {
namespace {

// Speed 3 from row 2, tempo 150 from row 5, global volume 128 from row 6.
SongBuilder Configured() {
  SongBuilder b(ModuleType::XM, 4);
  b.speed(6).tempo(125);
  b.pattern(0, 64, {Fx(2, 0, Cmd::Speed, 3), Fx(5, 1, Cmd::Tempo, 150), Fx(6, 2, Cmd::GlobalVolume, 0x20)});
  b.pattern(1, 64);
  return b;
}

// The two walks a time seek makes: find the row that holds the time, then go there.
double SeekSeconds(CSoundFile& song, double seconds, AdjustMode mode = AdjustMode::Adjust) {
  const auto measured = song.WalkSong(AdjustMode::NoAdjust, LengthTarget::AtTime(seconds));
  const LengthResult& m = measured.back();
  const LengthTarget target = (m.targetOrder == LengthResult::kNoOrder || m.targetRow == LengthResult::kNoRow)
                                  ? LengthTarget::Whole()
                                  : LengthTarget::AtPosition(m.targetOrder, m.targetRow);
  return song.WalkSong(mode, target).back().duration;
}

TEST(Seek, ToOrderAndRowStartsThereWithTheStateOfThatPoint) {
  auto song = Started(Configured());
  const auto results = song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 20));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].targetReached);
  // Rows 0-1 at speed 6 and tempo 125, rows 2-4 at speed 3, rows 5-19 at speed 3 and tempo 150.
  const double expected = (2 * 6 * 882 + 3 * 3 * 882 + 15 * 3 * 735) / 44100.0;
  EXPECT_NEAR(results[0].duration, expected, 1e-12);
  EXPECT_EQ(quarvel_test::playback(*song).speed, 3u);
  EXPECT_EQ(quarvel_test::playback(*song).tempo, TempoValue(150));
  EXPECT_EQ(quarvel_test::playback(*song).globalVolume, 128);
  EXPECT_TRUE(quarvel_test::playback(*song).positionChanged);

  const auto rows = TraceRows(*song);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows, Concat({RowsOf(0, 20, 63), RowsOf(1, 0, 63)}));
}

TEST(Seek, AfterASeekTheSongEndsWhereItWouldHaveEnded) {
  auto song = Started(Configured());
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(1, 60));
  // Four rows at speed 3 and tempo 150, then the fade: the rows before were played.
  EXPECT_EQ(RenderAll(*song), 4u * 3u * 735u + 4410u);
}

TEST(Seek, ByTimeLandsOnTheRowThatHoldsTheTime) {
  struct Case {
    double seconds;
    Position row;
    double rowStart;
  };
  const double r = 0.12;  // one row at speed 6, tempo 125
  // A time at a row's start lands on that row and gives back the time itself.
  for (const Case& c : {Case{0.0, {0, 0}, 0.0}, Case{0.3, {0, 2}, 2 * r}, Case{0.12, {0, 1}, 0.12},
                        Case{3.84, {0, 32}, 3.84}, Case{7.68, {1, 0}, 7.68}, Case{7.7, {1, 0}, 7.68},
                        Case{9.05, {1, 11}, 7.68 + 11 * r}, Case{15.24, {1, 63}, 15.24}}) {
    SCOPED_TRACE(c.seconds);
    SongBuilder b(ModuleType::MOD, 4);
    b.speed(6).tempo(125).pattern(0, 64).pattern(1, 64);
    auto song = Started(b);
    EXPECT_NEAR(SeekSeconds(*song, c.seconds), c.rowStart, 1e-9);
    const auto rows = TraceRows(*song, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.row);
  }
}

TEST(Seek, ByTimePastTheEndLeavesTheSongAtItsEnd) {
  auto song = Started(Configured());
  const double end = WalkDuration(*song);
  for (double t : {1000.0, end}) {
    SCOPED_TRACE(t);
    Start(*song);
    EXPECT_EQ(SeekSeconds(*song, t), end);
    EXPECT_FALSE(song->ProcessTick());
  }
}

TEST(SongStart, ALoadedSongStartsRowZeroOnItsFirstTick) {
  // No repositioning after the load clean-up: the first tick is the first tick of row 0.
  SongBuilder b(ModuleType::MOD, 4);
  b.speed(6).tempo(125).pattern(0, 4, {Fx(0, 0, Cmd::Speed, 3)});
  auto song = b.build();
  EXPECT_EQ(quarvel_test::playback(*song).tick, quarvel_test::playback(*song).speed);
  const auto ticks = TraceTicks(*song);
  ASSERT_EQ(ticks.size(), 4u * 3u);
  EXPECT_EQ(ticks.front().row, 0u);
  EXPECT_EQ(ticks.front().tick, 0u);
  EXPECT_TRUE(ticks.front().firstTick);
  EXPECT_EQ(ticks.front().speed, 3u);
  EXPECT_EQ(ticks.back().row, 3u);
}

TEST(Seek, RepeatedSeeksGiveTheSameState) {
  auto song = Started(Configured());
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(1, 10));
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 3));
  EXPECT_EQ(quarvel_test::playback(*song).speed, 3u);
  EXPECT_EQ(quarvel_test::playback(*song).tempo, TempoValue(125));
  EXPECT_EQ(quarvel_test::playback(*song).globalVolume, 256);
  EXPECT_EQ(TraceRows(*song, 1).front(), (Position{0, 3}));
}

TEST(Seek, SelectsTheOrderListOfTheTarget) {
  SongBuilder b(ModuleType::QVLM, 2);
  b.pattern(0, 64).pattern(1, 16).orders({0});
  b.configure([](CSoundFile& s) {
    ASSERT_TRUE(s.m_OrderLists.AddSequence());
    s.m_OrderLists(1).clear();
    s.m_OrderLists(1).push_back(1);
  });
  auto song = Started(b);
  const auto results = song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 8).InSequence(1));
  ASSERT_TRUE(results.back().targetReached);
  EXPECT_EQ(song->m_OrderLists.GetCurrentSequenceIndex(), 1);
  const auto rows = TraceRows(*song);
  EXPECT_EQ(rows, RowsOf(0, 8, 15));
}

TEST(Seek, LeavesTheMemoriesThatTheRowsBeforeSet) {
  SongBuilder b(ModuleType::IT, 4);
  b.speed(6).tempo(125);
  b.pattern(0, 64,
            {CellSpec{.row = 0, .channel = 0, .note = 61, .instr = 1, .volcmd = VolumeCommand::Volume, .vol = 40},
             CellSpec{.row = 1, .channel = 1, .note = 50, .instr = 1, .volcmd = VolumeCommand::Volume, .vol = 70},
             CellSpec{.row = 2, .channel = 1, .instr = 1},  // a new instrument forgets the column volume
             Fx(3, 2, Cmd::Offset, 0x12), Fx(4, 2, Cmd::ChannelVolume, 33), Fx(5, 3, Cmd::VolumeSlide, 0x0A),
             Fx(6, 3, Cmd::Panning, 0x40), Fx(7, 0, Cmd::Vibrato, 0x35)});
  b.sample(1, {.length = 100}).instrument(1, 1);
  auto song = Started(b);
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 10));
  const auto& v = quarvel_test::playback(*song).voices;
  EXPECT_EQ(v[0].newNote, 61);
  EXPECT_EQ(v[0].volume, 160);
  EXPECT_EQ(v[1].newNote, 0);  // forgotten with the instrument number of row 2
  EXPECT_EQ(v[2].oldOffset, 0x1200u);
  EXPECT_EQ(v[2].channelVolume, 33);
  EXPECT_EQ(v[3].volSlideMemory, 0x0A);
  EXPECT_EQ(v[3].pan, 0x40);
  EXPECT_EQ(v[0].vibratoSpeed, 3);
  EXPECT_EQ(v[0].vibratoDepth, 20);
}

// The walk follows the loops as playback does, so a seek leaves every channel's loop count and
// row as playing up to the target leaves them, whatever the state held before.
TEST(Seek, LoopStateIsLeftAsPlayingThereLeavesIt) {
  for (const ModuleType type : {ModuleType::MOD, ModuleType::IT}) {
    SCOPED_TRACE(int(type));
    const Cmd ext = type == ModuleType::MOD ? Cmd::ModExtended : Cmd::S3mExtended;
    const uint8_t loop = type == ModuleType::MOD ? 0x60 : 0xB0;
    auto build = [&] {
      SongBuilder b(type, 4);
      b.pattern(0, 8,
                {Fx(1, 0, ext, loop), Fx(2, 0, ext, uint8_t(loop | 2)), Fx(3, 1, ext, loop),
                 Fx(5, 1, ext, uint8_t(loop | 3)), Fx(6, 2, Cmd::PatternBreak, 0)})
          .pattern(1, 8);
      return Started(b);
    };
    auto song = build();
    for (auto& v : quarvel_test::playback(*song).voices) {
      v.patternLoopCount = 9;
      v.patternLoopRow = 7;
    }
    song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(1, 0));
    // Playback up to the same row.
    auto reference = build();
    while (reference->ProcessTick()) {
      const PlaybackState& ps = quarvel_test::playback(*reference);
      if (ps.order == 1 && ps.row == 0) break;
    }
    for (CHANNELINDEX c = 0; c < 4; c++) {
      EXPECT_EQ(quarvel_test::playback(*song).voices[c].patternLoopCount,
                quarvel_test::playback(*reference).voices[c].patternLoopCount) << c;
      EXPECT_EQ(quarvel_test::playback(*song).voices[c].patternLoopRow,
                quarvel_test::playback(*reference).voices[c].patternLoopRow) << c;
    }
  }
}

TEST(Seek, AnUnreachableRowIsStillFoundAsAStretchOfItsOwn) {
  // Rows 4..7 of order 0 are never played: the break skips them.
  SongBuilder b(ModuleType::IT, 4);
  b.speed(6).tempo(125).pattern(0, 8, {Fx(3, 0, Cmd::PatternBreak, 0)}).pattern(1, 8);
  auto song = Started(b);
  const auto results = song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 6));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[1].targetReached);
  EXPECT_EQ(results[1].startRow, 4u);
  EXPECT_NEAR(results[1].duration, 2 * 0.12, 1e-9);
  EXPECT_EQ(TraceRows(*song, 1).front(), (Position{0, 6}));
}

}  // namespace
}  // namespace seqtest

namespace seqtest {
namespace {

// An IT song whose sample plays at exactly one frame per output frame at middle C, looping
// over frames 100..1000: positions after a seek are easy to tell.
SongBuilder SyncSong(std::initializer_list<CellSpec> cells, bool loop = true) {
  SongBuilder b(ModuleType::IT, 2);
  b.speed(6).tempo(125).flag(SongFlags::LinearSlides);
  b.sample(1, {.length = 1000, .loopStart = loop ? 100u : 0u, .loopEnd = loop ? 1000u : 0u, .loop = loop, .c5Speed = 44100});
  b.instrument(1, 1);
  b.pattern(0, 64, cells);
  return b;
}

// Where a voice that started at frame `start` and played `frames` frames is in the loop.
uint32_t LoopPosition(uint32_t start, uint64_t frames) {
  const uint64_t p = start + frames;
  return p < 1000 ? uint32_t(p) : uint32_t(100 + (p - 100) % 900);
}

constexpr uint64_t kRowFrames = 6 * 882;

TEST(SeekWithSamples, PlayingVoicesArriveWhereTheyWouldBe) {
  struct Case {
    const char* name;
    std::initializer_list<CellSpec> cells;
    uint32_t expected;
  };
  const CellSpec note{.row = 0, .channel = 0, .note = 61, .instr = 1};
  const Case cases[] = {
      {"a note on row 0", {note}, LoopPosition(0, 8 * kRowFrames)},
      {"a note started at offset 512", {{.row = 0, .channel = 0, .note = 61, .instr = 1, .effect = Cmd::Offset, .param = 2}},
       LoopPosition(512, 8 * kRowFrames)},
      {"a note delayed by three ticks",
       {{.row = 0, .channel = 0, .note = 61, .instr = 1, .effect = Cmd::S3mExtended, .param = 0xD3}},
       LoopPosition(0, 8 * kRowFrames - 3 * 882)},
      {"a note on row 5", {{.row = 5, .channel = 0, .note = 61, .instr = 1}}, LoopPosition(0, 3 * kRowFrames)},
      {"a row of pattern delay", {note, Fx(2, 1, Cmd::S3mExtended, 0xE1)}, LoopPosition(0, 9 * kRowFrames)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = Started(SyncSong(c.cells));
    const auto results = song->WalkSong(AdjustMode::AdjustSamplePositions, LengthTarget::AtPosition(0, 8));
    ASSERT_TRUE(results.back().targetReached);
    const VoiceState& v = quarvel_test::playback(*song).voices[0];
    EXPECT_EQ(v.position, c.expected);
    EXPECT_EQ(v.positionFraction, 0u);
    EXPECT_EQ(v.increment, 0x10000);
    EXPECT_NE(v.length, 0u);
  }
}

TEST(SeekWithSamples, VoicesThatCannotBeFollowedAreStopped) {
  struct Case {
    const char* name;
    std::initializer_list<CellSpec> cells;
    bool loop;
  };
  const CellSpec note{.row = 0, .channel = 0, .note = 61, .instr = 1};
  const Case cases[] = {
      {"a sample that has ended", {note}, false},
      {"a note cut", {note, {.row = 3, .channel = 0, .note = NOTE_NOTECUT}}, true},
      {"a cut effect within the row", {note, Fx(3, 0, Cmd::S3mExtended, 0xC2)}, true},
      {"a pitch slide", {note, Fx(3, 0, Cmd::PortamentoUp, 0x10)}, true},
      {"a pitch slide after the last note", {Fx(0, 0, Cmd::PortamentoUp, 0x10), {.row = 1, .channel = 0, .note = 61, .instr = 1},
                                              Fx(3, 0, Cmd::PortamentoUp, 0x10)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = Started(SyncSong(c.cells, c.loop));
    song->WalkSong(AdjustMode::AdjustSamplePositions, LengthTarget::AtPosition(0, 8));
    const VoiceState& v = quarvel_test::playback(*song).voices[0];
    EXPECT_EQ(v.length, 0u);
    EXPECT_EQ(v.increment, 0);
  }
}

TEST(SeekWithSamples, AFreshNoteIsFollowedAgain) {
  auto song = Started(SyncSong({{.row = 0, .channel = 0, .note = 61, .instr = 1}, Fx(1, 0, Cmd::PortamentoUp, 0x10),
                                {.row = 4, .channel = 0, .note = 61, .instr = 1}}));
  song->WalkSong(AdjustMode::AdjustSamplePositions, LengthTarget::AtPosition(0, 8));
  EXPECT_EQ(quarvel_test::playback(*song).voices[0].position, LoopPosition(0, 4 * kRowFrames));
}

TEST(SeekWithSamples, ChannelsTheTargetRowRestartsAreLeftToIt) {
  auto song = Started(SyncSong({{.row = 0, .channel = 0, .note = 61, .instr = 1}, {.row = 8, .channel = 0, .note = 50, .instr = 1}}));
  song->WalkSong(AdjustMode::AdjustSamplePositions, LengthTarget::AtPosition(0, 8));
  // Not followed: the voice is as it was before the seek (silent), the target row restarts it.
  EXPECT_EQ(quarvel_test::playback(*song).voices[0].position, 0u);
  EXPECT_EQ(quarvel_test::playback(*song).voices[0].sample, nullptr);
}

TEST(SeekWithSamples, WithoutSyncTheVoicesAreNotMoved) {
  auto song = Started(SyncSong({{.row = 0, .channel = 0, .note = 61, .instr = 1}}));
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 8));
  EXPECT_EQ(quarvel_test::playback(*song).voices[0].position, 0u);
  EXPECT_EQ(quarvel_test::playback(*song).voices[0].newNote, 61);
}

}  // namespace
}  // namespace seqtest
