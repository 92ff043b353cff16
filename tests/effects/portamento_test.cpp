// Pitch slides and tone portamento from both columns, tick by tick, with their memories.
#include "effects/effects_support.hpp"

using namespace fxtest;

namespace {

struct PitchCase {
  std::string name;
  Format format;
  std::vector<CellSpec> cells;  // row 0 starts the note the slides act on
  ROWINDEX firstRow, lastRow;
  // One period for each tick from firstRow to lastRow, so three per row at the default speed.
  Values periods;
};

// The speed sets how many ticks a slide has to work with. The default of 3 gives two sliding ticks
// per row, as the first tick does not slide; the case that must run into its target passes 8.
void RunPitchCases(const std::vector<PitchCase>& cases, uint32_t speed = 3) {
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.name + " [" + c.format.Name() + "]");
    SongBuilder b = BaseSong(c.format.type, speed);
    Apply(b, c.format);
    b.pattern(0, 8, c.cells);
    Player p(b);
    // Rows before firstRow are played but not compared. Slides on them still count, which is how
    // the memory cases start from a moved period.
    EXPECT_EQ(p.TraceRows(c.firstRow, c.lastRow, [&] { return p.voice().period; }), c.periods);
  }
}

}  // namespace

TEST(Portamento, SlidesUpAndDown) {
  // MOD note 49 is period 3424 (quarter periods), S3M-style note 61 at 8363 Hz is 1712.
  const Format mod{ModuleType::MOD}, s3m{ModuleType::S3M}, it{ModuleType::IT};
  // A normal or fine slide moves 4 per unit and an extra-fine one moves 1: FF2 takes 8 off 1712,
  // FE4 takes 4. Normal slides skip the first tick, while fine ones act on that tick alone, so
  // their three values are equal. In the S3M memory case row 0 slides twice by 8, from 1712 to
  // 1696, before F00 goes on from there. With linear slides the traced value is a frequency and
  // rises: 8363 x 2^(1/192) is about 8393.
  RunPitchCases({
      {"MOD 101 raises by 4 quarter periods per tick", mod, {N(0, 49, 1), E(1, Cmd::PortamentoUp, 0x01)}, 1, 1, {3424, 3420, 3416}},
      {"MOD 110", mod, {N(0, 49, 1), E(1, Cmd::PortamentoUp, 0x10)}, 1, 1, {3424, 3360, 3296}},
      {"MOD 201 lowers", mod, {N(0, 49, 1), E(1, Cmd::PortamentoDown, 0x01)}, 1, 1, {3424, 3428, 3432}},
      {"MOD 100 is no effect",
       mod,
       {N(0, 49, 1, Cmd::PortamentoUp, 0x01), E(1, Cmd::PortamentoUp, 0x00)},
       1,
       1,
       {3416, 3416, 3416}},
      {"MOD E12 fine slide once", mod, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x12)}, 1, 1, {3416, 3416, 3416}},
      {"MOD E22 fine slide down once", mod, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x22)}, 1, 1, {3432, 3432, 3432}},
      {"MOD E10 does nothing", mod, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x10)}, 1, 1, {3424, 3424, 3424}},
      {"S3M F01", s3m, {N(0, 61, 1), E(1, Cmd::PortamentoUp, 0x01)}, 1, 1, {1712, 1708, 1704}},
      {"S3M FF2 is fine", s3m, {N(0, 61, 1), E(1, Cmd::PortamentoUp, 0xF2)}, 1, 1, {1704, 1704, 1704}},
      {"S3M FE4 is extra fine", s3m, {N(0, 61, 1), E(1, Cmd::PortamentoUp, 0xE4)}, 1, 1, {1708, 1708, 1708}},
      {"S3M EF3 is fine down", s3m, {N(0, 61, 1), E(1, Cmd::PortamentoDown, 0xF3)}, 1, 1, {1724, 1724, 1724}},
      {"S3M F00 repeats the last slide", s3m,
       {N(0, 61, 1, Cmd::PortamentoUp, 0x02), E(1, Cmd::PortamentoUp, 0x00)}, 1, 1, {1696, 1688, 1680}},
      {"IT: up and down share one memory", it,
       {N(0, 61, 1, Cmd::PortamentoDown, 0x02), E(1, Cmd::PortamentoUp, 0x00)}, 1, 1, {1728, 1720, 1712}},
      {"IT linear slides multiply the frequency", {ModuleType::IT, {}, SongFlags::LinearSlides},
       {N(0, 61, 1), E(1, Cmd::PortamentoUp, 0x01)}, 1, 1, {8363, 8393, 8423}},
      {"XM X13 is an extra-fine slide up", {ModuleType::XM},
       {N(0, 61, 1), E(1, Cmd::ExtraFinePortamento, 0x13)}, 1, 1, {1709, 1709, 1709}},
  });
}

// Note 37 lies an octave below note 49, so its period, the target of the MOD slides, is 2 x 3424 =
// 6848. Parameter 0xFF moves 1020 per tick: 6484 is followed by 6848, not by 7504, and the period
// then stays there.
TEST(Portamento, ToneAndMemory) {
  const Format mod{ModuleType::MOD};
  // Tone portamento also moves 4 per unit after the first tick: 0x40 adds 256, speed 96 adds 384
  // and 0x70 adds 448. With both XM columns filled, the 2 counts as 0x20 and is doubled to 64,
  // again 256 per tick, and the 0x70 of the effect column has no part in it. In the shared memory
  // case the earlier 0x08 gives G00 its 32 per tick.
  RunPitchCases({
      {"MOD 340 towards a lower note, then 300 continues", mod,
       {N(0, 49, 1), N(1, 37, 0, Cmd::TonePortamento, 0x40), E(2, Cmd::TonePortamento, 0x00)},
       1, 2, {3424, 3680, 3936, 3936, 4192, 4448}},
      {"MOD 5xy continues the portamento and slides the volume", mod,
       {N(0, 49, 1), N(1, 37, 0, Cmd::TonePortamento, 0x40), E(2, Cmd::TonePortaVolSlide, 0x01)},
       2, 2, {3936, 4192, 4448}},
      {"IT volume column g7 uses speed 96", {ModuleType::IT},
       {N(0, 61, 1), N(1, 49, 0, Cmd::None, 0, Vol::TonePortamento, 7)}, 1, 1, {1712, 2096, 2480}},
      {"XM volume column 7 uses speed 0x70", {ModuleType::XM},
       {N(0, 61, 1), N(1, 49, 0, Cmd::None, 0, Vol::TonePortamento, 7)}, 1, 1, {1712, 2160, 2608}},
      {"XM both columns: one slide at twice the volume column speed", {ModuleType::XM},
       {N(0, 61, 1), N(1, 49, 0, Cmd::TonePortamento, 0x70, Vol::TonePortamento, 2)}, 1, 1, {1712, 1968, 2224}},
      {"IT G00 takes the shared slide memory", {ModuleType::IT},
       {N(0, 61, 1), E(1, Cmd::PortamentoDown, 0x08), N(2, 49, 0, Cmd::TonePortamento, 0x00)},
       1, 2, {1712, 1744, 1776, 1776, 1808, 1840}},
      {"IT G00 without the shared memory has no speed", {ModuleType::IT, {{PB::ItPortaMemoryShare, false}}},
       {N(0, 61, 1), E(1, Cmd::PortamentoDown, 0x08), N(2, 49, 0, Cmd::TonePortamento, 0x00)},
       2, 2, {1776, 1776, 1776}},
  });
  // The period never passes the target.
  RunPitchCases({{"MOD 3FF stops on the target", mod,
                  {N(0, 49, 1), N(1, 37, 0, Cmd::TonePortamento, 0xFF)}, 1, 1,
                  {3424, 4444, 5464, 6484, 6848, 6848, 6848, 6848}}},
                8);
}
