// Song length by walking the order list: durations, loops, subsongs and targets, and that the
// walk's time agrees with what playback actually renders.
#include <cmath>
#include <functional>

#include "common/engine_access.hpp"
#include "sequencer/sequencer_support.hpp"

namespace seqtest {
namespace {

// The high digit of the parameter picks the effect: 0x60 marks a loop start, 0x6n loops back n
// times, and 0xEn repeats the row n more times.
const Cmd E = Cmd::ModExtended;

// One 64-row pattern at speed 6, tempo 125: 0.12 s per row, 7.68 s in all.
SongBuilder Plain(ModuleType type, std::initializer_list<CellSpec> cells = {}) {
  SongBuilder b(type, 4);
  b.speed(6).tempo(125).pattern(0, 64, cells);
  return b;
}

// A tick is 882 frames or 0.02 s, a row 0.12 s. EE2 adds 2 x 0.12, and S66 adds six ticks, 0.12.
// Speed 3 halves the ticks per row and tempo 250 halves each tick, so both give 3.84. Two loops
// ending on the same row let playback go on only when both finish in the same pass, which is the
// twelfth for 3 and 4 plays. A break or jump on row 31 leaves 32 rows, because nothing unplayed
// follows.
TEST(SongLength, DurationsOfOnePattern) {
  struct Case {
    const char* name;
    SongBuilder builder;
    double seconds;
  };
  Case cases[] = {
      {"plain", Plain(ModuleType::MOD), 7.68},
      {"pattern delay EE2 adds two repetitions of a row", Plain(ModuleType::MOD, {Fx(10, 0, E, 0xE2)}), 7.92},
      {"loop E63 plays four rows four times", Plain(ModuleType::MOD, {Fx(4, 0, E, 0x60), Fx(7, 0, E, 0x63)}),
       7.68 + 3 * 0.48},
      {"loops of 3 and 4 plays on two channels repeat lcm(3,4) = 12 times",
       Plain(ModuleType::MOD, {Fx(4, 0, E, 0x60), Fx(7, 0, E, 0x62), Fx(4, 1, E, 0x60), Fx(7, 1, E, 0x63)}),
       7.68 + 11 * 0.48},
      {"loop without a start loops from row 0", Plain(ModuleType::MOD, {Fx(1, 2, E, 0x61)}), 7.68 + 0.24},
      {"speed 3 from the first row", Plain(ModuleType::MOD, {Fx(0, 0, Cmd::Speed, 3)}), 3.84},
      {"tempo 250 from the first row", Plain(ModuleType::S3M, {Fx(0, 0, Cmd::Tempo, 250)}), 3.84},
      {"fine pattern delay S66 doubles a row", Plain(ModuleType::IT, {Fx(0, 0, Cmd::S3mExtended, 0x66)}), 7.80},
      {"break on the last row changes nothing", Plain(ModuleType::IT, {Fx(63, 0, Cmd::PatternBreak, 0)}), 7.68},
      {"break half way", Plain(ModuleType::IT, {Fx(31, 0, Cmd::PatternBreak, 0)}), 3.84},
      {"jump back half way", Plain(ModuleType::IT, {Fx(31, 0, Cmd::PositionJump, 0)}), 3.84},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = Started(c.builder);
    EXPECT_NEAR(WalkDuration(*song), c.seconds, 1e-9);
  }
}

TEST(SongLength, TempoSlidesActOnTheWholeRow) {
  // T05 at speed 6 lowers the tempo by 5 on each of the five ticks after the first.
  auto song = Started(Plain(ModuleType::S3M, {Fx(0, 0, Cmd::Tempo, 0x05)}));
  // The target is the start of row 1, so the result covers exactly row 0. Adjust writes the state
  // found there into playback, which is what makes the tempo check below possible.
  const auto result = song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(0, 1));
  ASSERT_EQ(result.size(), 1u);
  EXPECT_TRUE(result[0].targetReached);
  EXPECT_EQ(quarvel_test::playback(*song).tempo, TempoValue(100));
  // Ticks of 44100 x 2.5 / 100 = 1102 whole frames.
  EXPECT_NEAR(result[0].duration, 6 * 1102 / 44100.0, 1e-12);
}

// Songs whose walked duration must equal the frames playback renders.
struct PlayedCase {
  const char* name;
  // Makes a new builder on each call, because a case is built once for each sample rate and must
  // not inherit anything from the run before.
  std::function<SongBuilder()> make;
};

std::vector<PlayedCase> PlayedCases() {
  return {
      {"plain", [] { return Plain(ModuleType::MOD); }},
      {"MOD loops on two channels", [] {
         return Plain(ModuleType::MOD, {Fx(4, 0, E, 0x60), Fx(7, 0, E, 0x62), Fx(4, 1, E, 0x60), Fx(7, 1, E, 0x63)});
       }},
      {"IT loop and fine delay", [] {
         // Rows 2 to 5 play three times. The fine delay on row 3 lies inside the loop, so its
         // three extra ticks count in each pass, nine in all.
         return Plain(ModuleType::IT, {Fx(2, 0, Cmd::S3mExtended, 0xB0), Fx(5, 0, Cmd::S3mExtended, 0xB2),
                                       Fx(3, 1, Cmd::S3mExtended, 0x63)});
       }},
      {"S3M pattern delay and speed change", [] {
         return Plain(ModuleType::S3M, {Fx(3, 0, Cmd::S3mExtended, 0xE3), Fx(8, 1, Cmd::Speed, 2)});
       }},
      {"XM tempo changes", [] { return Plain(ModuleType::XM, {Fx(3, 0, Cmd::Tempo, 90), Fx(40, 2, Cmd::Tempo, 200)}); }},
      {"breaks and jumps across orders", [] {
         SongBuilder b(ModuleType::IT, 4);
         b.speed(4).tempo(140);
         // Rows 0 to 9 of order 0 lead to order 1 at row 4. Row 7 there jumps to order 3, and the
         // break on its last row enters order 4 at row 2. Order 2 is passed by, although its
         // pattern plays as order 4.
         b.pattern(0, 32, {Fx(9, 0, Cmd::PatternBreak, 4)});
         b.pattern(1, 16, {Fx(7, 3, Cmd::PositionJump, 3)});
         b.pattern(2, 64);
         b.pattern(3, 20, {Fx(19, 1, Cmd::PatternBreak, 2)});
         b.orders({0, 1, 2, 3, 2});
         return b;
       }},
      {"MOD passes over the row a break leads to after a pattern delay", [] {
         SongBuilder b(ModuleType::MOD, 4);
         b.pattern(0, 64, {Fx(9, 0, E, 0xE2), Fx(9, 1, Cmd::PatternBreak, 5), Fx(20, 2, E, 0xE1), Fx(20, 3, Cmd::PositionJump, 1)});
         // The break aims at row 5, but the delay on the same row makes MOD start at row 6. The
         // two rows set different speeds, so entering at the wrong one would change the length.
         b.pattern(1, 64, {Fx(5, 0, Cmd::Speed, 2), Fx(6, 0, Cmd::Speed, 3)});
         return b;
       }},
      {"MOD pattern delay on a loop's last row loops back to the row after the start", [] {
         // Without the delay, row 6 would loop back to row 2; with it, the replay starts at row 3.
         // The second loop, on channel 2, has no start of its own and so counts from the top of
         // the pattern.
         return Plain(ModuleType::MOD, {Fx(2, 0, E, 0x60), Fx(6, 0, E, 0x62), Fx(6, 1, E, 0xE1),
                                        Fx(20, 2, E, 0x63), Fx(20, 3, E, 0xE2)});
       }},
      {"a break before and after a jump on one row", [] {
         // MOD: the jump after the break goes to row 0; IT keeps the break's row.
         SongBuilder b(ModuleType::MOD, 4);
         // The jump is on the later channel and discards the break's row 6, so order 2 plays from
         // row 0 to 12 and jumps to order 1. There the break comes after the jump and its row 9
         // stands, but order 2 has already played that row.
         b.pattern(0, 16, {Fx(3, 0, Cmd::PatternBreak, 6), Fx(3, 1, Cmd::PositionJump, 2)});
         b.pattern(1, 16, {Fx(2, 2, Cmd::PositionJump, 2), Fx(2, 3, Cmd::PatternBreak, 9)});
         b.pattern(2, 16, {Fx(12, 0, Cmd::PositionJump, 1)});
         return b;
       }},
      {"IT break and jump on one row keep the break's row", [] {
         SongBuilder b(ModuleType::IT, 4);
         // The same cells as in the MOD case, but order 2 is entered at row 6. Its jump on row 12
         // leads to order 1, which then runs on into the rows of order 2 that were skipped.
         b.pattern(0, 16, {Fx(3, 0, Cmd::PatternBreak, 6), Fx(3, 1, Cmd::PositionJump, 2)});
         b.pattern(1, 16);
         b.pattern(2, 16, {Fx(12, 0, Cmd::PositionJump, 1)});
         return b;
       }},
      {"restart order", [] {
         SongBuilder b(ModuleType::MOD, 4);
         b.pattern(0, 64).pattern(1, 64, {Fx(0, 0, Cmd::Speed, 2)}).restart(1);
         return b;
       }},
      {"second subsong behind a stop marker is not part of the first", [] {
         SongBuilder b(ModuleType::IT, 4);
         b.pattern(0, 64).pattern(1, 64).orders({0, ORDER_STOP, 1});
         return b;
       }},
      {"modern tempo with swing", [] {
         SongBuilder b(ModuleType::QVLM, 2);
         b.speed(5).tempo(133).pattern(0, 48, {Fx(12, 0, Cmd::Speed, 7)});
         b.configure([](CSoundFile& s) {
           s.m_TempoMode = TempoMode_Modern;
           // The weights are 0.75, 1.25, 1.0625 and 0.9375. They add up to 4, so swing moves the
           // rows without changing the length of a group of four, apart from rounding.
           s.m_SongSwing = {0xC00000, 0x1400000, 0x1100000, 0xF00000};
         });
         return b;
       }},
      {"modern tempo, a pattern with only its rows per measure set", [] {
         SongBuilder b(ModuleType::QVLM, 2);
         b.speed(4).tempo(140).pattern(0, 16).pattern(1, 16);
         b.configure([](CSoundFile& s) {
           s.m_TempoMode = TempoMode_Modern;
           // Modern mode divides by the rows per beat, so this zero must not be taken as the
           // pattern's own value just because its rows per measure are set.
           s.m_Patterns[1].rowsPerBeat = 0;
           s.m_Patterns[1].rowsPerMeasure = 8;
         });
         return b;
       }},
      {"alternative tempo mode", [] {
         SongBuilder b(ModuleType::IT, 2);
         // 60 ticks per second is 735 frames at 44100 Hz and 800 at 48000 Hz, but 133.3 at 8000
         // Hz, where walk and playback have to treat the fraction alike.
         b.speed(3).tempo(60).pattern(0, 40).configure([](CSoundFile& s) { s.m_TempoMode = TempoMode_Alternative; });
         return b;
       }},
  };
}

TEST(SongLength, WalkedDurationIsWhatPlaybackRenders) {
  for (const PlayedCase& c : PlayedCases()) {
    SCOPED_TRACE(c.name);
    for (uint32_t rate : {44100u, 48000u, 8000u}) {
      SongBuilder b = c.make();
      auto song = Started(b, rate);
      // Measured on the same song that is rendered next, so a walk that disturbed playback would
      // show up as a wrong frame count too.
      const double seconds = WalkDuration(*song);
      const uint64_t fade = rate / 10;
      // The walk reports seconds as a floating-point number, so multiplying by the rate can land a
      // hair beside the whole frame count; rounding restores it. The 100 ms fade belongs to
      // rendering alone and is added here.
      EXPECT_EQ(RenderAll(*song), static_cast<uint64_t>(std::llround(seconds * rate)) + fade) << rate << " Hz";
    }
  }
}

TEST(SongLength, TempoFactorScalesTheDuration) {
  auto song = Started(Plain(ModuleType::MOD));
  song->m_TempoFactor = 0x20000;
  EXPECT_NEAR(WalkDuration(*song), 2 * 7.68, 1e-9);
}

TEST(Subsongs, EveryStretchOfUnplayedOrdersIsASubsong) {
  SongBuilder b(ModuleType::IT, 4);
  b.speed(6).tempo(125);
  b.pattern(0, 64, {Fx(31, 0, Cmd::PatternBreak, 0)}).pattern(1, 64).pattern(2, 32).pattern(3, 16);
  b.pattern(4, 8, {Fx(7, 0, Cmd::PositionJump, 1)});
  // Results name positions in this list, not patterns: orders 3, 4 and 6 hold patterns 2, 3 and 4,
  // and the stop markers take up orders 2 and 5.
  b.orders({0, 1, ORDER_STOP, 2, 3, ORDER_STOP, 4});
  auto song = Started(b);
  const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs());
  ASSERT_EQ(results.size(), 3u);
  // Orders 0 (up to the break) and 1; the rows the break passed over are not a song of their own.
  EXPECT_NEAR(results[0].duration, (32 + 64) * 0.12, 1e-9);
  EXPECT_EQ(results[0].startOrder, 0);
  EXPECT_EQ(results[0].endOrder, 1);
  EXPECT_EQ(results[0].endRow, 63u);
  EXPECT_FALSE(results[0].targetReached);
  // The stretch behind the first stop marker.
  EXPECT_EQ(results[1].startOrder, 3);
  EXPECT_EQ(results[1].startRow, 0u);
  EXPECT_NEAR(results[1].duration, (32 + 16) * 0.12, 1e-9);
  EXPECT_EQ(results[1].targetOrder, LengthResult::kNoOrder);
  // Order 6 jumps into order 1, which was played already: the subsong is order 6 alone.
  EXPECT_EQ(results[2].startOrder, 6);
  EXPECT_NEAR(results[2].duration, 8 * 0.12, 1e-9);

  // Without a target only the stretch that holds the start counts.
  const auto whole = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole().From(3, 0));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_NEAR(whole[0].duration, (32 + 16) * 0.12, 1e-9);

  // Playing all subsongs plays the same stretches.
  song->m_SongFlagSet.set(SongFlags::PlayAllSubsongs);
  // Starts over with the flag set, so that the trace begins at order 0. The jump at the end of
  // order 6 leads to a played order and adds no rows.
  Start(*song);
  const auto rows = TraceRows(*song);
  EXPECT_EQ(rows, Concat({RowsOf(0, 0, 31), RowsOf(1, 0, 63), RowsOf(3, 0, 31), RowsOf(4, 0, 15), RowsOf(6, 0, 7)}));
}

TEST(Subsongs, SearchForUnplayedRowsSeesRowsClearedAgain) {
  // The search remembers how far it found nothing; clearing a row (a loop about to replay it)
  // must make that row findable again.
  SongBuilder b(ModuleType::IT, 4);
  b.pattern(0, 8).pattern(1, 8).orders({0, 1});
  auto song = Started(b);
  VisitedRows visited;
  visited.Initialize(*song, true);
  // With true as its last argument the query also marks the row, so this loop uses up the whole of
  // order 0.
  for (ROWINDEX r = 0; r < 8; r++) visited.IsVisited(*song, 0, r, true);
  ORDERINDEX order = 0;
  ROWINDEX row = 0;
  ASSERT_TRUE(visited.FirstUnvisited(*song, order, row));
  EXPECT_EQ(order, 1);
  // Order 0 has just been found full, so a search that went on from there would miss row 5 and
  // answer order 1 again.
  visited.SetVisited(*song, 0, 5, false);
  ASSERT_TRUE(visited.FirstUnvisited(*song, order, row));
  EXPECT_EQ(order, 0);
  EXPECT_EQ(row, 5u);
  visited.IsVisited(*song, 0, 5, true);
  visited.IsVisited(*song, 1, 0, true);
  visited.IsVisited(*song, 1, 1, true);
  // Rows 0 and 1 of order 1 are marked by now and order 0 is full again. Without the reset the
  // search would answer row 2.
  visited.ResetLoop(1, 0);  // order 1 replays from its row 0
  ASSERT_TRUE(visited.FirstUnvisited(*song, order, row, true));
  EXPECT_EQ(order, 1);
  EXPECT_EQ(row, 0u);
}

TEST(Subsongs, EachOrderListIsWalkedOnItsOwn) {
  SongBuilder b(ModuleType::QVLM, 2);
  b.speed(6).tempo(125).pattern(0, 64).pattern(1, 16);
  b.orders({0});
  b.configure([](CSoundFile& s) {
    ASSERT_TRUE(s.m_OrderLists.AddSequence());
    // Emptied first, so that the list holds exactly the two entries pushed below, whatever a new
    // sequence starts with. Pattern 1 twice gives 2 x 16 rows.
    s.m_OrderLists(1).clear();
    s.m_OrderLists(1).push_back(1);
    s.m_OrderLists(1).push_back(1);
  });
  auto song = Started(b);
  const auto first = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs().InSequence(0));
  const auto second = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs().InSequence(1));
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NEAR(first[0].duration, 7.68, 1e-9);
  EXPECT_NEAR(second[0].duration, 2 * 16 * 0.12, 1e-9);
  EXPECT_EQ(song->m_OrderLists.GetCurrentSequenceIndex(), 0);  // measuring changes nothing
}

// A position is looked for in one subsong after another, and each one walked adds a result. The
// times are not added up: the second result counts from order 3, so reaching order 4 takes one
// pattern, 7.68 s.
TEST(Targets, PositionInALaterSubsongIsFoundAfterTheEarlierOnes) {
  SongBuilder b(ModuleType::IT, 4);
  b.speed(6).tempo(125).pattern(0, 64).pattern(1, 64).pattern(2, 64).pattern(3, 64);
  b.orders({0, 1, ORDER_STOP, 2, 3});
  auto song = Started(b);
  const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::AtPosition(4, 0));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].targetReached);
  EXPECT_NEAR(results[0].duration, 2 * 7.68, 1e-9);
  EXPECT_TRUE(results[1].targetReached);
  EXPECT_EQ(results[1].startOrder, 3);
  EXPECT_NEAR(results[1].duration, 7.68, 1e-9);
  EXPECT_EQ(results[1].targetOrder, 4);
  EXPECT_EQ(results[1].targetRow, 0u);
}

TEST(Targets, TimeTargetStopsOnTheRowThatContainsIt) {
  auto song = Started(Plain(ModuleType::MOD));
  struct Case {
    double seconds;
    ROWINDEX row;
  };
  // Rows of 0.12 s: a time at a row's start (to within half a frame) belongs to that row, not
  // to the one before.
  for (const Case& c : {Case{0.0, 0}, Case{0.05, 0}, Case{0.12, 1}, Case{0.13, 1}, Case{1.0, 8}, Case{3.84, 32},
                        Case{3.84 - 1e-4, 31}, Case{3.84 - 1e-6, 32}, Case{7.56, 63}, Case{7.6, 63}}) {
    SCOPED_TRACE(c.seconds);
    // At 44100 Hz half a frame is about 11 microseconds. 3.84 s less 1e-6 is 0.04 frames early and
    // still counts as row 32, while 1e-4 less is 4.4 frames early and falls in row 31.
    const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::AtTime(c.seconds));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].targetReached);
    EXPECT_EQ(results[0].targetOrder, 0);
    EXPECT_EQ(results[0].targetRow, c.row);
  }
}

TEST(Targets, TimeAtTheVeryEndIsReachedWithoutARowToGoTo) {
  // Reached (a walk as long as the target counts as reaching it), but the song ends there.
  auto song = Started(Plain(ModuleType::MOD));
  const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::AtTime(7.68));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].targetReached);
  // An exact comparison works because the duration is one division, 338688 / 44100, which rounds
  // to the same double as the literal 7.68.
  EXPECT_EQ(results[0].duration, 7.68);
  EXPECT_EQ(results[0].targetOrder, LengthResult::kNoOrder);
  EXPECT_EQ(results[0].targetRow, LengthResult::kNoRow);
}

TEST(Targets, TimeAtTheStartOfARowAfterAPassedOverRowIsTheRowThatPlays) {
  // MOD: the break on the delayed row 1 leads to order 1, row 0, which is passed over; order 1
  // row 1 starts at 0.12 + 2 x 0.12 s.
  SongBuilder b(ModuleType::MOD, 4);
  b.speed(6).tempo(125).pattern(0, 64, {Fx(1, 0, Cmd::ModExtended, 0xE1), Fx(1, 1, Cmd::PatternBreak, 0)});
  b.pattern(1, 64).orders({0, 1});
  auto song = Started(b);
  const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::AtTime(0.36));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].targetReached);
  EXPECT_EQ(results[0].targetOrder, 1);
  // Row 0 of order 1 would have the same start time, but it does not play, so naming it would send
  // a seek to a row that playback skips.
  EXPECT_EQ(results[0].targetRow, 1u);
}

TEST(SongLength, DurationsAreExactFrameCountsOverTheRate) {
  // Summing row times would drift from the frame count; 5292 frames per row at 44100 Hz.
  auto song = Started(Plain(ModuleType::MOD));
  for (ROWINDEX row : {1u, 7u, 32u, 63u}) {
    SCOPED_TRACE(row);
    const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::AtPosition(0, row));
    // A row is 6 x 882 = 5292 frames. Both sides divide a whole frame count once, so they must
    // match to the last bit and no tolerance is given.
    EXPECT_EQ(results.back().duration, double(row * 5292) / 44100.0);
  }
  EXPECT_EQ(WalkDuration(*song), 64.0 * 5292 / 44100.0);
}

TEST(Targets, TimeBeyondTheSubsongIsMissedAndNotLookedForInTheNextOne) {
  SongBuilder b(ModuleType::IT, 4);
  b.speed(6).tempo(125).pattern(0, 64).pattern(1, 64).orders({0, ORDER_STOP, 1});
  auto song = Started(b);
  const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::AtTime(8.0));
  // Order 2 would be long enough to hold the missing 0.32 s, but a time counts within one subsong.
  // A position, in contrast, is also looked for in later ones.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].targetReached);
  EXPECT_NEAR(results[0].duration, 7.68, 1e-9);
  EXPECT_EQ(results[0].targetOrder, LengthResult::kNoOrder);
  EXPECT_EQ(results[0].targetRow, LengthResult::kNoRow);
  EXPECT_EQ(results[0].endOrder, 0);
  EXPECT_EQ(results[0].endRow, 63u);
}

TEST(Targets, MissedTargetResetsSpeedTempoAndGlobalVolumeUnlessOnlyOnSuccess) {
  for (AdjustMode mode : {AdjustMode::Adjust, AdjustMode::AdjustOnSuccess}) {
    auto song = Started(Plain(ModuleType::MOD));
    // Values that differ from the song's own 6, 125 and 256, so that a reset can be told from a
    // state left alone. The song is built anew for each mode, which keeps the first reset out of
    // the second run.
    quarvel_test::playback(*song).speed = 3;
    quarvel_test::playback(*song).tempo = TempoValue(99);
    quarvel_test::playback(*song).globalVolume = 10;
    quarvel_test::playback(*song).row = 17;
    const auto results = song->WalkSong(mode, LengthTarget::AtTime(100.0));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].targetReached);
    const bool reset = mode == AdjustMode::Adjust;
    EXPECT_EQ(quarvel_test::playback(*song).speed, reset ? 6u : 3u);
    EXPECT_EQ(quarvel_test::playback(*song).tempo, reset ? TempoValue(125) : TempoValue(99));
    EXPECT_EQ(quarvel_test::playback(*song).globalVolume, reset ? 256 : 10);
    EXPECT_EQ(quarvel_test::playback(*song).row, 17u);  // the position itself is not taken over
  }
}

TEST(Targets, MeasuringLeavesThePlaybackStateAlone) {
  // The speed change and the break make a leak visible: a walk that wrote its state back would
  // alter the speed or the row compared below.
  auto song = Started(Plain(ModuleType::MOD, {Fx(0, 0, Cmd::Speed, 2), Fx(5, 0, Cmd::PatternBreak, 0)}));
  song->ProcessTick();
  const PlaybackState before = quarvel_test::playback(*song);
  for (const LengthTarget& t : {LengthTarget::Whole(), LengthTarget::Subsongs(), LengthTarget::AtTime(1.0),
                                LengthTarget::AtPosition(0, 3)}) {
    song->WalkSong(AdjustMode::NoAdjust, t);
  }
  EXPECT_EQ(quarvel_test::playback(*song).speed, before.speed);
  EXPECT_EQ(quarvel_test::playback(*song).row, before.row);
  EXPECT_EQ(quarvel_test::playback(*song).tick, before.tick);
  EXPECT_EQ(quarvel_test::playback(*song).nextRow, before.nextRow);
  // One tick was played before the walks. At speed 2 the next one is still in row 0, so playback
  // has to go on with tick 1.
  EXPECT_TRUE(song->ProcessTick());
  EXPECT_EQ(quarvel_test::playback(*song).row, 0u);
  EXPECT_EQ(quarvel_test::playback(*song).tick, 1u);
}

}  // namespace
}  // namespace seqtest
