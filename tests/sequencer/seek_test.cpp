// Seeking: an adjusting walk leaves the playback state as if the song had been played up to the
// target, so that the next tick starts the target row with the right speed, tempo, global
// volume, memories and visited rows.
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
  EXPECT_EQ(song->m_Playback.speed, 3u);
  EXPECT_EQ(song->m_Playback.tempo, TempoValue(150));
  EXPECT_EQ(song->m_Playback.globalVolume, 128);
  EXPECT_TRUE(song->m_Playback.positionChanged);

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
  for (const Case& c : {Case{0.0, {0, 0}, 0.0}, Case{0.3, {0, 2}, 2 * r}, Case{7.7, {1, 0}, 7.68},
                        Case{9.05, {1, 11}, 7.68 + 11 * r}}) {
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
  EXPECT_NEAR(SeekSeconds(*song, 1000.0), end, 1e-9);
  EXPECT_FALSE(song->ProcessTick());
}

TEST(Seek, RepeatedSeeksGiveTheSameState) {
  auto song = Started(Configured());
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(1, 10));
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 3));
  EXPECT_EQ(song->m_Playback.speed, 3u);
  EXPECT_EQ(song->m_Playback.tempo, TempoValue(125));
  EXPECT_EQ(song->m_Playback.globalVolume, 256);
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
  const auto& v = song->m_Playback.voices;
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

TEST(Seek, JumpsAndBreaksClearTheLoopsOfTheirChannels) {
  SongBuilder b(ModuleType::IT, 4);
  b.pattern(0, 8, {Fx(3, 1, Cmd::PatternBreak, 0)}).pattern(1, 8);
  auto song = Started(b);
  for (auto& v : song->m_Playback.voices) {
    v.patternLoopCount = 2;
    v.patternLoopRow = 1;
  }
  song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(1, 2));
  EXPECT_EQ(song->m_Playback.voices[1].patternLoopCount, 0);
  EXPECT_EQ(song->m_Playback.voices[1].patternLoopRow, 0u);
  EXPECT_EQ(song->m_Playback.voices[0].patternLoopCount, 2);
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
