// How breaks, jumps, loops and delays move the song position, alone and together, and how the
// song ends, restarts and moves on to its next subsong.
#include <cmath>

#include "common/engine_access.hpp"
#include "sequencer/sequencer_support.hpp"

namespace seqtest {
namespace {

// A song of `patterns` 8-row patterns played in order at one tick per row.
SongBuilder Song8(ModuleType type, PATTERNINDEX patterns, std::initializer_list<std::pair<PATTERNINDEX, std::vector<CellSpec>>> cells = {}) {
  SongBuilder b(type, 4);
  b.speed(1);
  // Patterns are first made empty, so one without an entry in the cells argument still exists; the
  // second loop then calls pattern() again for the listed numbers, with their cells.
  for (PATTERNINDEX p = 0; p < patterns; p++) b.pattern(p, 8);
  for (const auto& [p, list] : cells) b.pattern(p, 8, list);
  return b;
}

TEST(Flow, PatternBreakContinuesAtTheRowOfTheNextOrder) {
  auto b = Song8(ModuleType::MOD, 2, {{0, {Fx(2, 1, Cmd::PatternBreak, 5)}}});
  auto song = Started(b);
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 2), RowsOf(1, 5, 7)}));
}

TEST(Flow, PositionJumpContinuesAtRowZeroOfTheOrder) {
  auto b = Song8(ModuleType::MOD, 3, {{0, {Fx(1, 3, Cmd::PositionJump, 2)}}});
  auto song = Started(b);
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 1), RowsOf(2, 0, 7)}));
}

TEST(Flow, JumpAndBreakOnOneRow) {
  // The jump names order 3, while a break alone would lead to order 1. The expected position
  // therefore tells both effects apart: its order shows that the jump chose the order, its row
  // shows whether the break's row 5 survived.
  struct Case {
    const char* name;
    ModuleType type;
    bool breakFirst;  // break in channel 0, jump in channel 1 (else the other way round)
    Position expected;
  };
  const Case cases[] = {
      {"S3M, jump then break", ModuleType::S3M, false, {3, 5}},
      {"S3M, break then jump", ModuleType::S3M, true, {3, 5}},
      {"IT, break then jump", ModuleType::IT, true, {3, 5}},
      {"MOD, jump then break", ModuleType::MOD, false, {3, 5}},
      {"MOD, a jump after the break resets its row", ModuleType::MOD, true, {3, 0}},
      {"XM, a jump after the break resets its row", ModuleType::XM, true, {3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CellSpec brk = Fx(0, c.breakFirst ? 0 : 1, Cmd::PatternBreak, 5);
    const CellSpec jmp = Fx(0, c.breakFirst ? 1 : 0, Cmd::PositionJump, 3);
    auto b = Song8(c.type, 4, {{0, {brk, jmp}}});
    auto song = Started(b);
    // Three rows are enough: rows[0] is the row with both commands and rows[1] is where they lead.
    const auto rows = TraceRows(*song, 3);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], c.expected);
  }
}

TEST(Flow, PatternLoopPlaysItsRowsCountPlusOneTimes) {
  // 0x60 marks row 2 as the loop start and 0x62 on row 4 asks for two repeats. Rows 2 to 4 thus
  // play three times in total, the first time as part of rows 0 to 4, before rows 5 to 7 follow.
  auto b = Song8(ModuleType::MOD, 1, {{0, {Fx(2, 0, Cmd::ModExtended, 0x60), Fx(4, 0, Cmd::ModExtended, 0x62)}}});
  auto song = Started(b);
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 4), RowsOf(0, 2, 4), RowsOf(0, 2, 4), RowsOf(0, 5, 7)}));
}

TEST(Flow, PatternLoopAndBreakOrJumpOnOneRow) {
  struct Case {
    const char* name;
    ModuleType type;
    std::vector<std::pair<size_t, bool>> switches;
    CellSpec flow;  // in channel 1 on the loop's last row (row 4)
    std::vector<Position> expected;
  };
  const CellSpec brk = Fx(4, 1, Cmd::PatternBreak, 6);
  const CellSpec jmp = Fx(4, 1, Cmd::PositionJump, 1);
  // One repeat is asked for, so rows 2 to 4 play twice. The break takes effect on the second time
  // through row 4 and leads to row 6 of order 1; the jump in the next list leads to row 0 instead.
  const std::vector<Position> loopThenBreak = Concat({RowsOf(0, 0, 4), RowsOf(0, 2, 4), RowsOf(1, 6, 7)});
  const std::vector<Position> loopThenJump = Concat({RowsOf(0, 0, 4), RowsOf(0, 2, 4), RowsOf(1, 0, 7)});
  const Case cases[] = {
      {"IT without switch 49: the loop wins over a break", ModuleType::IT,
       {{PlaybackBehaviour::ItPatternLoopWithJumps, false}}, brk, loopThenBreak},
      {"IT with switch 49: a break still waits for the loop", ModuleType::IT, {}, brk, loopThenBreak},
      {"IT without switch 49: the loop wins over a jump", ModuleType::IT,
       {{PlaybackBehaviour::ItPatternLoopWithJumps, false}}, jmp, loopThenJump},
      {"IT with switch 49: the jump wins", ModuleType::IT, {}, jmp, Concat({RowsOf(0, 0, 4), RowsOf(1, 0, 7)})},
      {"XM: a break on the loop row ends the loop", ModuleType::XM, {}, brk, Concat({RowsOf(0, 0, 4), RowsOf(1, 6, 7)})},
      {"MOD: the loop wins", ModuleType::MOD, {}, brk, loopThenBreak},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MOD and XM write pattern loops as extended command 6, S3M and IT as extended command B. The
    // low digit means the same in both: 0 sets the start, a larger value is the repeat count.
    const bool modLike = c.type == ModuleType::MOD || c.type == ModuleType::XM;
    const Cmd loopCmd = modLike ? Cmd::ModExtended : Cmd::S3mExtended;
    const uint8_t loopBase = modLike ? 0x60 : 0xB0;
    auto b = Song8(c.type, 2, {{0, {Fx(2, 0, loopCmd, loopBase), Fx(4, 0, loopCmd, uint8_t(loopBase + 1)), c.flow}}});
    for (auto [n, on] : c.switches) b.behaviour(n, on);
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song), c.expected);
  }
}

TEST(Flow, LoopsAndBreaksInsideEachOther) {
  struct Case {
    const char* name;
    ModuleType type;
    std::vector<CellSpec> first, second;  // cells of patterns 0 and 1
    std::vector<Position> expected;
  };
  const Cmd E = Cmd::ModExtended, S = Cmd::S3mExtended;
  // In the first case the break enters pattern 1 at row 3, past the loop start on row 2. Row 5
  // therefore finds no start set and goes back to row 0. That pass crosses row 2, which sets the
  // start, so the second of the two repeats returns to row 2.
  const Case cases[] = {
      {"a break into the middle of a loop loops back to the channel's loop row first",
       ModuleType::MOD,
       {Fx(0, 0, Cmd::PatternBreak, 3)},
       {Fx(2, 0, E, 0x60), Fx(5, 0, E, 0x62)},
       Concat({RowsOf(0, 0, 0), RowsOf(1, 3, 5), RowsOf(1, 0, 5), RowsOf(1, 2, 7)})},
      {"a break inside the loop body leaves the loop", ModuleType::IT,
       {Fx(1, 0, S, 0xB0), Fx(3, 1, Cmd::PatternBreak, 0), Fx(5, 0, S, 0xB3)},
       {},
       Concat({RowsOf(0, 0, 3), RowsOf(1, 0, 7)})},
      {"a loop body that ends in a break: the break follows the last repetition", ModuleType::IT,
       {Fx(1, 0, S, 0xB0), Fx(3, 0, S, 0xB1), Fx(3, 1, Cmd::PatternBreak, 6)},
       {},
       Concat({RowsOf(0, 0, 3), RowsOf(0, 1, 3), RowsOf(1, 6, 7)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Song8(c.type, 2, {{0, c.first}, {1, c.second}});
    b.behaviour(PlaybackBehaviour::ItPatternLoopWithJumps, false);
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song), c.expected);
  }
}

// For S3M, the end of the inner loop moves the shared start to row 3, so the loop end on row 3
// repeats that row alone. For IT, channel 0 goes back to row 0 and channel 1 then runs its loop a
// second time. For QVLM, channel 0's loop is still running on that second pass, so channel 1's
// does not start again.
TEST(Flow, LoopsOfTwoChannels) {
  struct Case {
    const char* name;
    ModuleType type;
    std::vector<Position> expected;
  };
  // Channel 0 loops rows 0..3 once, channel 1 rows 1..2 once.
  const Case cases[] = {
      {"S3M shares one loop between all channels", ModuleType::S3M,
       Concat({RowsOf(0, 0, 2), RowsOf(0, 1, 2), RowsOf(0, 3, 3), RowsOf(0, 3, 7)})},
      {"IT: each channel loops on its own", ModuleType::IT,
       Concat({RowsOf(0, 0, 2), RowsOf(0, 1, 3), RowsOf(0, 0, 2), RowsOf(0, 1, 7)})},
      {"qvlm: a new loop waits while another channel's loop runs", ModuleType::QVLM,
       Concat({RowsOf(0, 0, 2), RowsOf(0, 1, 3), RowsOf(0, 0, 7)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Song8(c.type, 1,
                   {{0,
                     {Fx(0, 0, Cmd::S3mExtended, 0xB0), Fx(3, 0, Cmd::S3mExtended, 0xB1), Fx(1, 1, Cmd::S3mExtended, 0xB0),
                      Fx(2, 1, Cmd::S3mExtended, 0xB1)}}});
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song), c.expected);
  }
}

TEST(Flow, FastTrackerLoopStartMovesTheStartOfTheNextPattern) {
  // The loop start on row 2 outlives the loop: after the one repeat of rows 2 to 4, order 1 begins
  // at row 2 instead of row 0. No break is involved.
  auto b = Song8(ModuleType::XM, 2, {{0, {Fx(2, 0, Cmd::ModExtended, 0x60), Fx(4, 0, Cmd::ModExtended, 0x61)}}});
  auto song = Started(b);
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 4), RowsOf(0, 2, 7), RowsOf(1, 2, 7)}));
}

TEST(Flow, JumpsToOrdersWithoutAPattern) {
  struct Case {
    const char* name;
    std::initializer_list<PATTERNINDEX> orders;
    uint8_t target;
    std::vector<Position> expected;
  };
  // The jump is on row 1, so two rows play before the target counts. Pattern 7 does not exist
  // because Song8 makes patterns 0 and 1 here, and order 2 is the next entry that can be played.
  // Target 0x90 is order 144, past the list; it turns into order 0, whose first row has been
  // played, and that ends the song.
  const Case cases[] = {
      {"a stop marker ends the song", {0, 1}, 5, RowsOf(0, 0, 1)},
      {"a missing pattern is passed over", {0, 7, 1}, 1, Concat({RowsOf(0, 0, 1), RowsOf(2, 0, 7)})},
      {"a skip marker is passed over", {0, ORDER_SKIP, 1}, 1, Concat({RowsOf(0, 0, 1), RowsOf(2, 0, 7)})},
      {"an order past the list becomes order 0, already played", {0, 1}, 0x90, RowsOf(0, 0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = Song8(ModuleType::MOD, 2, {{0, {Fx(1, 0, Cmd::PositionJump, c.target)}}});
    b.orders(c.orders);
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song), c.expected);
  }
}

TEST(Flow, PatternDelayRepeatsRowsWithFirstTicksWhereTheFormatHasThem) {
  struct Case {
    const char* name;
    ModuleType type;
    std::vector<CellSpec> cells;
    uint32_t ticks;
    std::vector<uint32_t> firstTicks;
  };
  const Cmd E = Cmd::ModExtended, S = Cmd::S3mExtended;
  // At speed 6 a delay of 2 makes 3 * 6 = 18 ticks, but S3M has new first ticks at 6 and 12 while
  // XM and MOD have just tick 0. With delays 1 and 3 on one row, S3M takes the first (2 * 6 = 12)
  // and MOD the last (4 * 6 = 24). In IT the tick delay lengthens the row before it is repeated:
  // (6 + 2) * 2 = 16, with first ticks at 0 and 8.
  const Case cases[] = {
      {"S3M SE2", ModuleType::S3M, {Fx(0, 0, S, 0xE2)}, 18, {0, 6, 12}},
      {"XM EE2", ModuleType::XM, {Fx(0, 0, E, 0xE2)}, 18, {0}},
      {"MOD EE2", ModuleType::MOD, {Fx(0, 0, E, 0xE2)}, 18, {0}},
      {"S3M ignores SE0", ModuleType::S3M, {Fx(0, 0, S, 0xE0)}, 6, {0}},
      {"IT SE0 plays the row once", ModuleType::IT, {Fx(0, 0, S, 0xE0)}, 6, {0}},
      {"S3M: the first delay of a row wins", ModuleType::S3M, {Fx(0, 0, S, 0xE1), Fx(0, 1, S, 0xE3)}, 12, {0, 6}},
      {"MOD: the last delay of a row wins", ModuleType::MOD, {Fx(0, 0, E, 0xE1), Fx(0, 1, E, 0xE3)}, 24, {0}},
      {"IT S61 adds a tick", ModuleType::IT, {Fx(0, 0, S, 0x61)}, 7, {0}},
      {"IT S62 and SE1 together", ModuleType::IT, {Fx(0, 0, S, 0x62), Fx(0, 1, S, 0xE1)}, 16, {0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second row is there to mark the end of the first: the loop below stops as soon as the
    // row number changes.
    auto song = Started(SongBuilder(c.type, 4).speed(6).pattern(0, 2, c.cells));
    uint32_t ticks = 0;
    std::vector<uint32_t> firstTicks;
    for (const TickInfo& t : TraceTicks(*song)) {
      if (t.row != 0) break;
      if (t.firstTick) firstTicks.push_back(t.tick);
      ticks++;
    }
    EXPECT_EQ(ticks, c.ticks);
    EXPECT_EQ(firstTicks, c.firstTicks);
  }
}

TEST(Flow, PatternDelayOnTheLoopRowLoopsBackToTheRowAfterTheLoopStart) {
  auto song = Started(SongBuilder(ModuleType::MOD, 4).speed(2).pattern(
      0, 8, {Fx(2, 0, Cmd::ModExtended, 0x60), Fx(4, 0, Cmd::ModExtended, 0x61), Fx(4, 1, Cmd::ModExtended, 0xE1)}));
  // A plain loop would go back to row 2. With the delay on row 4 the repeat starts at row 3, so
  // row 2 plays once.
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 4), RowsOf(0, 3, 7)}));
}

TEST(Flow, ALoopThatJumpsForwardsLeavesTheRowsBeforeItPlayed) {
  // Loop start and end on one delayed row: playback goes on at the row after it, and the song
  // still ends at the end of its order list instead of starting over.
  // (S3M shares one loop between its channels, so start and end can share a row.)
  auto song = Started(SongBuilder(ModuleType::S3M, 4).speed(1).pattern(
      0, 8, {Fx(3, 0, Cmd::S3mExtended, 0xB0), Fx(3, 2, Cmd::S3mExtended, 0xB1), Fx(3, 1, Cmd::S3mExtended, 0xE1)}));
  EXPECT_EQ(TraceRows(*song), RowsOf(0, 0, 7));
}

TEST(Flow, MODSkipsTheRowABreakLeadsToAfterAPatternDelay) {
  for (ModuleType type : {ModuleType::MOD, ModuleType::S3M}) {
    SCOPED_TRACE(type == ModuleType::MOD ? "MOD" : "S3M");
    const Cmd delay = type == ModuleType::MOD ? Cmd::ModExtended : Cmd::S3mExtended;
    auto b = Song8(type, 2, {{0, {Fx(2, 0, delay, 0xE1), Fx(2, 1, Cmd::PatternBreak, 5)}}});
    auto song = Started(b);
    // Both songs break to row 5. MOD starts order 1 at row 6, one further, while S3M keeps row 5.
    const ROWINDEX first = type == ModuleType::MOD ? 6 : 5;
    EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 2), RowsOf(1, first, 7)}));
  }
}

TEST(Flow, BreakToARowPastThePatternStartsItAtRowZero) {
  auto b = Song8(ModuleType::IT, 2, {{0, {Fx(0, 0, Cmd::PatternBreak, 99)}}});
  auto song = Started(b);
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 0), RowsOf(1, 0, 7)}));
}

TEST(Flow, LongBreakRowsComeFromParameterExtensions) {
  // Break to row 0x01 0x2C = 300 of a 400-row pattern.
  auto song = Started(SongBuilder(ModuleType::IT, 2)
                          .speed(1)
                          .pattern(0, 4, {Fx(0, 0, Cmd::PatternBreak, 0x01), Fx(1, 0, Cmd::ParameterExtension, 0x2C)})
                          .pattern(1, 400));
  // rows[0] is the break on row 0 of order 0, so rows[1] is the landing point. Row 1, which
  // carries the low byte of the target, is read ahead and not played itself.
  const auto rows = TraceRows(*song);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[1], (Position{1, 300}));
}

TEST(Flow, LoopingOnePatternKeepsPlayingItAndAQueuedJumpLeavesIt) {
  {
    auto b = Song8(ModuleType::IT, 2);
    b.flag(SongFlags::LoopPattern);
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song, 24), Concat({RowsOf(0, 0, 7), RowsOf(0, 0, 7), RowsOf(0, 0, 7)}));
  }
  {
    auto b = Song8(ModuleType::IT, 2, {{0, {Fx(3, 0, Cmd::PositionJump, 1)}}});
    b.flag(SongFlags::LoopPattern);
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song, 20), Concat({RowsOf(0, 0, 3), RowsOf(1, 0, 7), RowsOf(1, 0, 7)}));
  }
}

TEST(SongEnd, StopMarkerEndsTheSubsongAndItsEndLeadsBackToItsOwnStart) {
  auto b = Song8(ModuleType::IT, 2);
  b.orders({0, ORDER_STOP, 1});
  auto song = Started(b);
  EXPECT_EQ(TraceRows(*song), RowsOf(0, 0, 7));

  // Playing the second subsong: its end restarts at the entry after the stop marker, which
  // was played already.
  Start(*song);
  // The position is set after Start, which would otherwise put playback back at the beginning.
  // Order 2 is the first entry behind the stop marker.
  quarvel_test::playback(*song).nextOrder = 2;
  song->m_RepeatCount = 1;
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(2, 0, 7), RowsOf(2, 0, 7)}));
}

TEST(SongEnd, OrderListWithoutPatternsEndsAtOnce) {
  for (auto list : {std::vector<PATTERNINDEX>{ORDER_SKIP, ORDER_SKIP}, std::vector<PATTERNINDEX>{5, 9, ORDER_SKIP},
                    std::vector<PATTERNINDEX>{ORDER_STOP}}) {
    auto song = Song8(ModuleType::IT, 1).build();
    // The whole list is overwritten with stop markers first, so entries behind the ones under test
    // cannot lead to a pattern. Song8 made pattern 0 alone, so 5 and 9 name missing patterns.
    song->Order().assign(256, ORDER_STOP);
    for (size_t i = 0; i < list.size(); i++) song->Order()[static_cast<ORDERINDEX>(i)] = list[i];
    Start(*song);
    EXPECT_FALSE(song->ProcessTick());
    Start(*song);
    EXPECT_EQ(RenderAll(*song), 4410u);  // nothing but the 100 ms fade
    EXPECT_EQ(WalkDuration(*song), 0.0);
  }
}

TEST(Subsongs, PlayingAllSubsongsGoesOnAtTheFirstUnplayedRowWithTheSongDefaults) {
  auto b = Song8(ModuleType::IT, 2, {{0, {Fx(0, 0, Cmd::Speed, 2)}}});
  b.orders({0, ORDER_STOP, 1});
  b.flag(SongFlags::PlayAllSubsongs);
  auto song = Started(b);
  const auto trace = TraceTicks(*song);
  std::vector<Position> rows;
  for (const TickInfo& t : trace) {
    if (t.tick == 0) rows.push_back({t.order, t.row});
  }
  EXPECT_EQ(rows, Concat({RowsOf(0, 0, 7), RowsOf(2, 0, 7)}));
  // The first subsong ran at speed 2, the second starts over at the song's speed 1.
  EXPECT_EQ(trace.size(), 8u * 2 + 8u * 1);
}

TEST(Subsongs, PlayingAllSubsongsGoesThroughEveryOrderList) {
  auto b = Song8(ModuleType::QVLM, 3);
  b.orders({0});
  b.flag(SongFlags::PlayAllSubsongs);
  // The second list has to be added before it can be filled. Its skip marker pushes the pattern to
  // order 1, so the expected rows 0 to 7 of order 1 cannot come from the first list, whose one
  // pattern is at order 0.
  b.configure([](CSoundFile& s) {
    ASSERT_TRUE(s.m_OrderLists.AddSequence());
    ModSequence& second = s.m_OrderLists(1);
    second.clear();
    second.push_back(ORDER_SKIP);
    second.push_back(2);
  });
  auto song = Started(b);
  EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 7), RowsOf(1, 0, 7)}));
  // The end of the last list leads back to the first, so index 0 is current again once the song is
  // over.
  EXPECT_EQ(song->m_OrderLists.GetCurrentSequenceIndex(), 0);
}

}  // namespace
}  // namespace seqtest

namespace seqtest {
namespace {

TEST(Subsongs, ASubsongEndingWhereNoRestartIsPossibleLeadsToTheNextOne) {
  // Order 0 jumps into the unused tail of the list: no restart is possible from there.
  auto make = [] {
    auto b = Song8(ModuleType::IT, 2, {{0, {Fx(7, 0, Cmd::PositionJump, 16)}}});
    b.orders({0, 1});
    return b;
  };
  {
    auto b = make();
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song), RowsOf(0, 0, 7));
  }
  {
    auto b = make();
    b.flag(SongFlags::PlayAllSubsongs);
    auto song = Started(b);
    EXPECT_EQ(TraceRows(*song), Concat({RowsOf(0, 0, 7), RowsOf(1, 0, 7)}));
    // The subsongs the walk finds are exactly what is played.
    double total = 0;
    for (const LengthResult& r : song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs())) total += r.duration;
    Start(*song);
    // The durations leave out the closing fade, so its 4410 frames, 100 ms at 44100 Hz, are added
    // by hand.
    EXPECT_EQ(RenderAll(*song), static_cast<uint64_t>(std::llround(total * 44100)) + 4410);
  }
}

}  // namespace
}  // namespace seqtest
