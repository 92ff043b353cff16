// Sample offset in both columns: the position it gives, its memory, the high offset, the
// ProTracker accumulation, parameter extension, offsets beyond the sample, reverse offset.
#include "effects/effects_support.hpp"

using namespace fxtest;

namespace {

// Samples 1 and 2 as in BaseSong, plus sample 3 of `length3` frames (no loop).
SongBuilder OffsetSong(ModuleType type, uint32_t length3) {
  // RunOffsetCases counts on this speed of 3 when it turns a row into ticks.
  SongBuilder b = BaseSong(type, 3);
  b.sample(3, {.length = length3, .volume = 256});
  return b;
}

struct OffsetCase {
  std::string name;
  Format format;
  // Matters only to cases that play sample 3; those on samples 1 and 2 pass a value without using
  // it.
  uint32_t length3;
  std::vector<CellSpec> cells;
  ROWINDEX row;  // the row after whose first tick the position is read
  // Ticks alone do not move the voice through the sample, so the position can be compared exactly:
  // a note begun on row 0 still reads 0 on row 1 when no offset applies.
  int64_t position;
};

void RunOffsetCases(const std::vector<OffsetCase>& cases) {
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name + " [" + c.format.Name() + "]");
    SongBuilder b = OffsetSong(c.format.type, c.length3);
    Apply(b, c.format);
    b.pattern(0, 8, c.cells);
    Player p(b);
    // Plays the rows before c.row in full, three ticks each, and then its first tick: 1 tick for
    // row 0, 4 ticks for row 1.
    p.Ticks(3 * c.row + 1);
    EXPECT_EQ(p.voice().position, c.position);
  }
}

}  // namespace

TEST(SampleOffset, PositionsAndMemory) {
  const Format mod{ModuleType::MOD}, s3m{ModuleType::S3M}, it{ModuleType::IT};
  // An offset parameter counts 256 frames, so 0x10 is 4096. The high offset adds 65536 for SA1,
  // which makes 69632 with O10; sample 3 gets 80000 frames so that this still lies inside it. A
  // parameter extension turns the first parameter into the high byte: 0x12 and 0x34 give frame
  // 0x1234, or 4660.
  RunOffsetCases({
      {"MOD 910", mod, 1000, {N(0, 49, 1, Cmd::Offset, 0x10)}, 0, 4096},
      {"MOD 900 repeats the last offset", mod, 1000, {N(0, 49, 1, Cmd::Offset, 0x10), N(1, 49, 1, Cmd::Offset, 0x00)}, 1, 4096},
      {"MOD offset without a note does nothing", mod, 1000, {N(0, 49, 1), E(1, Cmd::Offset, 0x10)}, 1, 0},
      {"MTM offset without a note moves the voice", {ModuleType::MTM}, 1000, {N(0, 49, 1), E(1, Cmd::Offset, 0x10)}, 1, 4096},
      {"S3M high offset SA1 then O10", s3m, 80000, {E(0, Cmd::S3mExtended, 0xA1), N(1, 61, 3, Cmd::Offset, 0x10)}, 1, 69632},
      {"S3M SA1 beside a note jumps at once", s3m, 80000, {N(0, 61, 3, Cmd::S3mExtended, 0xA1)}, 0, 65536},
      {"IT SA1 beside a note waits for the offset", it, 80000, {N(0, 61, 3, Cmd::S3mExtended, 0xA1)}, 0, 0},
      {"IT offset extended by a parameter row", it, 80000,
       {N(0, 61, 3, Cmd::Offset, 0x12), E(1, Cmd::ParameterExtension, 0x34)}, 0, 0x1234},
      {"IT volume column o3 is cue point 3", it, 80000, {N(0, 61, 3, Cmd::None, 0, Vol::Offset, 3)}, 0, 3 * 2048},
      {"IT volume column o0 repeats the last offset", it, 80000,
       {N(0, 61, 3, Cmd::None, 0, Vol::Offset, 3), N(1, 61, 3, Cmd::None, 0, Vol::Offset, 0)}, 1, 3 * 2048},
  });
}

TEST(SampleOffset, BeyondTheSample) {
  // 0x30 x 256 = 12288 frames into a 4096-frame sample (sample 3), or into the looping sample 2
  // (frames 1000..3000 of 4000).
  RunOffsetCases({
      {"MOD on a looping sample goes to the loop start", {ModuleType::MOD}, 4096, {N(0, 49, 2, Cmd::Offset, 0x30)}, 0, 1000},
      {"MOD without loop stays beyond the end", {ModuleType::MOD}, 4096, {N(0, 49, 3, Cmd::Offset, 0x30)}, 0, 12288},
      {"IT starts from the beginning", {ModuleType::IT}, 4096, {N(0, 61, 3, Cmd::Offset, 0x30)}, 0, 0},
      {"IT old effects go to the end", {ModuleType::IT, {}, SongFlags::ItOldEffects}, 4096, {N(0, 61, 3, Cmd::Offset, 0x30)}, 0, 4096},
      {"S3M goes to the loop start", {ModuleType::S3M}, 4096, {N(0, 61, 2, Cmd::Offset, 0x30)}, 0, 1000},
      {"S3M old effects: two frames before the end", {ModuleType::S3M, {}, SongFlags::ItOldEffects}, 4096,
       {N(0, 61, 3, Cmd::Offset, 0x30)}, 0, 4094},
  });
  // XM stops the note.
  for (const bool rule : {true, false}) {
    SCOPED_TRACE(rule ? "with the FastTracker rule" : "without");
    SongBuilder b = OffsetSong(ModuleType::XM, 4096);
    // Switches the one rule under test and leaves the song otherwise the same, so the two runs
    // differ only through it.
    b.behaviour(PB::Ft2OffsetOutOfRange, rule);
    b.pattern(0, 8, {N(0, 61, 3, Cmd::Offset, 0x30)});
    Player p(b);
    p.Tick();
    // Comparing the two booleans checks both directions: the period must be 0 with the rule and
    // must not be 0 without it.
    EXPECT_EQ(p.voice().period == 0, rule);
    EXPECT_EQ(p.voice().volume, rule ? 0 : 256);
  }
}

TEST(SampleOffset, ProTrackerAccumulates) {
  struct Case {
    std::string name;
    CellSpec second;  // row 1
    int64_t position;
  };
  // After row 0 the voice stands at 4096, but the accumulated offset is already 8192, twice the
  // parameter's 16 x 256. A bare note on row 1 therefore starts at 8192, and another 0x10 there
  // adds 4096 to make 12288.
  const std::vector<Case> cases = {
      {"a note without instrument starts at the accumulated offset", N(1, 49, 0), 8192},
      {"an instrument number clears it", N(1, 49, 1), 0},
      {"a second offset adds up", N(1, 49, 0, Cmd::Offset, 0x10), 12288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = OffsetSong(ModuleType::MOD, 1000);
    b.flag(SongFlags::ProTrackerMode);
    b.pattern(0, 8, {N(0, 49, 1, Cmd::Offset, 0x10), c.second});
    Player p(b);
    p.Tick();
    EXPECT_EQ(p.voice().position, 4096u);
    // Three more ticks finish row 0 and run the first tick of row 1.
    p.Ticks(3);
    EXPECT_EQ(p.voice().position, c.position);
  }
}

TEST(SampleOffset, IgnoredBesideAFastTrackerPortamento) {
  SongBuilder b = OffsetSong(ModuleType::XM, 1000);
  b.pattern(0, 8, {N(0, 61, 1), N(1, 49, 0, Cmd::Offset, 0x10, Vol::TonePortamento, 2)});
  Player p(b);
  p.Ticks(3);
  // A mark that neither outcome would leave in place: a restarted note would read 0 and an applied
  // offset 4096. The volume column portamento makes note 49 a slide target, so the voice plays on.
  p.voice().position = 10;
  p.Tick();
  EXPECT_EQ(p.voice().position, 10u);
}

TEST(ReverseOffset, StartsBeforeTheEndPlayingBackwards) {
  struct Case {
    uint8_t param;
    int64_t position;
  };
  // The start is counted back from the last frame, 999: 0x01 gives 999 - 256 = 743, and 0x00 the
  // last frame itself. 0xFF would go back 65280 frames, more than the sample has, and stops at 0.
  for (const Case& c : std::vector<Case>{{0xFF, 0}, {0x01, 743}, {0x00, 999}}) {
    SCOPED_TRACE(int(c.param));
    SongBuilder b = OffsetSong(ModuleType::IT, 1000);
    b.pattern(0, 8, {N(0, 61, 3, Cmd::ReverseOffset, c.param)});
    Player p(b);
    p.Tick();
    EXPECT_EQ(p.voice().position, c.position);
    EXPECT_TRUE(p.voice().flags[VoiceFlags::Backwards]);
    EXPECT_FALSE(p.voice().flags[VoiceFlags::Loop]);
    EXPECT_EQ(p.voice().length, 1000u);
  }
}
