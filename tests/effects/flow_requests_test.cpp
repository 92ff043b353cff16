// The row's flow requests as the effect pass hands them to the sequencer: loops, delays, jumps
// and breaks from the effect column, speed and tempo.
#include "effects/effects_support.hpp"

using namespace fxtest;

namespace {

// Rows (order * 100 + row) at which each row started, until the song ends.
Values RowsPlayed(SongBuilder& b, size_t maxTicks = 2000) {
  Player p(b);
  Values rows;
  // The tick limit ends the test if a jump or loop keeps the song from finishing; the rows
  // collected so far then fail the comparison.
  for (size_t i = 0; i < maxTicks && p.Tick(); i++) {
    // Tick 0 marks a row start. A row held by a MOD pattern delay is listed once, while a row
    // reached again through a loop is listed each time.
    if (p.state().tick == 0) rows.push_back(int64_t(p.state().order) * 100 + p.state().row);
  }
  return rows;
}

}  // namespace

TEST(FlowRequests, LoopsDelaysJumpsAndBreaks) {
  struct Case {
    std::string name;
    ModuleType type;
    std::vector<CellSpec> pattern0, pattern1;  // 4-row patterns, orders 0 1
    Values rows;
  };
  // A loop count is the number of returns, so E62 plays rows 1 and 2 three times in all. Jump and
  // break on one row combine: order 1 from the jump and row 3 from the break give 103. In the last
  // case the parameter row is read as part of the break, 0 * 256 + 2 = row 2, and is not played
  // itself.
  const std::vector<Case> cases = {
      {"MOD E60 / E62 loops twice", ModuleType::MOD,
       {E(1, Cmd::ModExtended, 0x60), E(2, Cmd::ModExtended, 0x62)}, {},
       {0, 1, 2, 1, 2, 1, 2, 3, 100, 101, 102, 103}},
      {"S3M SB0 / SB1", ModuleType::S3M,
       {E(1, Cmd::S3mExtended, 0xB0), E(2, Cmd::S3mExtended, 0xB1)}, {},
       {0, 1, 2, 1, 2, 3, 100, 101, 102, 103}},
      {"MOD EE2 repeats a row (one row start)", ModuleType::MOD, {E(1, Cmd::ModExtended, 0xE2)}, {},
       {0, 1, 2, 3, 100, 101, 102, 103}},
      {"MOD D02 breaks to row 2 of the next pattern", ModuleType::MOD, {E(1, Cmd::PatternBreak, 0x02)}, {},
       {0, 1, 102, 103}},
      {"MOD B01 jumps to order 1", ModuleType::MOD, {E(0, Cmd::PositionJump, 0x01)}, {}, {0, 100, 101, 102, 103}},
      {"IT jump and break on one row", ModuleType::IT,
       {E(1, Cmd::PositionJump, 0x01), E(1, Cmd::PatternBreak, 0x03, 1)}, {}, {0, 1, 103}},
      {"IT pattern break extended by a parameter row", ModuleType::IT,
       {E(0, Cmd::PatternBreak, 0x00), E(1, Cmd::ParameterExtension, 0x02)}, {}, {0, 102, 103}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.type, 2);
    b.pattern(0, 4, c.pattern0).pattern(1, 4, c.pattern1).orders({0, 1});
    EXPECT_EQ(RowsPlayed(b), c.rows);
  }
}

TEST(FlowRequests, PatternDelayTicksPerFormat) {
  // EE1 / SE1 doubles the row; S3M, IT and qvlm start each repetition with a first tick.
  struct Case {
    ModuleType type;
    Cmd cmd;
    Values firstTicks;  // ticks of row 0 with the song's first-tick flag
  };
  for (const Case& c : std::vector<Case>{{ModuleType::MOD, Cmd::ModExtended, {0}},
                                         {ModuleType::XM, Cmd::ModExtended, {0}},
                                         {ModuleType::S3M, Cmd::S3mExtended, {0, 3}},
                                         {ModuleType::IT, Cmd::S3mExtended, {0, 3}}}) {
    SCOPED_TRACE(TypeName(c.type));
    SongBuilder b = BaseSong(c.type, 3);
    b.pattern(0, 4, {E(0, c.cmd, 0xE1)});
    Player p(b);
    Values first;
    // Six ticks are speed 3 times two passes of the row, so the row number must stay 0 throughout.
    for (int t = 0; t < 6; t++) {
      ASSERT_TRUE(p.Tick());
      EXPECT_EQ(p.state().row, 0u);
      // The first-tick flag is read instead of the tick number, since it is what S3M and IT raise
      // again on tick 3 when the repetition begins.
      if (p.song().HasFlag(SongFlags::FirstTick)) first.push_back(t);
    }
    EXPECT_EQ(first, c.firstTicks);
  }
}

TEST(FlowRequests, SpeedAndTempo) {
  struct Case {
    std::string name;
    Format format;
    std::vector<CellSpec> cells;
    Values speedTempo;  // speed * 1000 + tempo after each tick of row 1
  };
  // A new speed already holds for its own row, so F04 yields four values. Tempo slides skip the
  // first tick: T12 adds 2 on each later one, 125, 127, 129, and T03 takes off 3. In the T00 case
  // row 0 has already reached 129, where row 1 continues. Values(128, 128125) needs its round
  // brackets: it means 128 entries of speed 128 and tempo 125, while braces would make a list of
  // two numbers.
  const std::vector<Case> cases = {
      {"F04 sets the speed", {ModuleType::MOD}, {E(1, Cmd::Speed, 0x04)}, {4125, 4125, 4125, 4125}},
      {"F00 changes nothing", {ModuleType::MOD}, {E(1, Cmd::Speed, 0x00)}, {3125, 3125, 3125}},
      {"F80 sets the tempo", {ModuleType::MOD}, {E(1, Cmd::Tempo, 0x80)}, {3128, 3128, 3128}},
      {"vblank timing: F80 sets the speed", {ModuleType::MOD, {{PB::ModVBlankTiming, true}}}, {E(1, Cmd::Tempo, 0x80)},
       Values(128, 128125)},
      {"IT T12 slides the tempo up", {ModuleType::IT}, {E(1, Cmd::Tempo, 0x12)}, {3125, 3127, 3129}},
      {"IT T03 slides it down", {ModuleType::IT}, {E(1, Cmd::Tempo, 0x03)}, {3125, 3122, 3119}},
      {"IT T00 repeats the slide", {ModuleType::IT}, {E(0, Cmd::Tempo, 0x12), E(1, Cmd::Tempo, 0x00)}, {3129, 3131, 3133}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    Apply(b, c.format);
    b.pattern(0, 4, c.cells);
    Player p(b);
    // The trace stops when the next row starts, so the length of the list also checks how many
    // ticks row 1 lasted.
    EXPECT_EQ(p.TraceRow(1, [&] { return int64_t(p.state().speed) * 1000 + p.state().tempo.GetInt(); }), c.speedTempo);
  }
}
