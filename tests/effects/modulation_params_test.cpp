// Parameters of the modulation effects (vibrato, tremolo, panbrello, tremor, arpeggio) as the
// effect pass leaves them for the voice update, with their memories.
#include "effects/effects_support.hpp"

using namespace fxtest;

namespace {

// speed, depth and whether the flag is on, packed for compact tables.
int64_t Pack(uint8_t speed, uint8_t depth, bool on) { return (int64_t(speed) << 16) | (int64_t(depth) << 1) | (on ? 1 : 0); }

}  // namespace

// Row 0 only starts a note, so rows 1 to 3 show each effect on a voice that is already playing.
// Every case brings its own probe, which lets one loop check vibrato, tremolo and panbrello alike.
TEST(ModulationParameters, VibratoTremoloPanbrelloPerRow) {
  struct Case {
    std::string name;
    Format format;
    std::vector<CellSpec> cells;  // rows 1..3
    // Reads speed, depth and flag as one Pack value, so a change in any of the three fails the
    // comparison for that row.
    std::function<int64_t(const VoiceState&)> probe;
    Values expected;  // one value per row, after its last tick
  };
  const auto vibrato = [](const VoiceState& v) { return Pack(v.vibratoSpeed, v.vibratoDepth, v.flags[VoiceFlags::Vibrato]); };
  const auto tremolo = [](const VoiceState& v) { return Pack(v.tremoloSpeed, v.tremoloDepth, v.flags[VoiceFlags::Tremolo]); };
  // The flag is passed as false here, so the panbrello case checks speed and depth only and does
  // not show whether the effect is on.
  const auto panbrello = [](const VoiceState& v) { return Pack(v.panbrelloSpeed, v.panbrelloDepth, false); };
  // Vibrato and tremolo store the depth nibble times four: 0x35 gives speed 3 and depth 5 x 4 =
  // 20, and tremolo 0xA3 gives 10 and 12. Fine vibrato and panbrello keep the plain nibble, so
  // 0x35 gives 3 and 5. A zero nibble leaves its half alone: after 0x35, 0x50 gives speed 5 with
  // depth still 20, then 0x02 gives depth 8 with speed still 5. In S3M a volume slide 0x23 already
  // sets the tremolo to 2 and 12 while its flag stays off.
  const std::vector<Case> cases = {
      {"MOD 435, 400 keeps both, a row without ends it", {ModuleType::MOD},
       {E(1, Cmd::Vibrato, 0x35), E(2, Cmd::Vibrato, 0x00)}, vibrato,
       {Pack(3, 20, true), Pack(3, 20, true), Pack(3, 20, false)}},
      {"MOD 450 changes only the speed", {ModuleType::MOD},
       {E(1, Cmd::Vibrato, 0x35), E(2, Cmd::Vibrato, 0x50), E(3, Cmd::Vibrato, 0x02)}, vibrato,
       {Pack(3, 20, true), Pack(5, 20, true), Pack(5, 8, true)}},
      {"MOD 6xy continues the vibrato", {ModuleType::MOD},
       {E(1, Cmd::Vibrato, 0x35), E(2, Cmd::VibratoVolSlide, 0x01)}, vibrato,
       {Pack(3, 20, true), Pack(3, 20, true), Pack(3, 20, false)}},
      {"IT U35 has a quarter of the depth", {ModuleType::IT}, {E(1, Cmd::FineVibrato, 0x35)}, vibrato,
       {Pack(3, 5, true), Pack(3, 5, false), Pack(3, 5, false)}},
      {"XM volume column speed only sets the speed", {ModuleType::XM},
       {V(1, Vol::VibratoSpeed, 6), V(2, Vol::VibratoDepth, 4)}, vibrato,
       {Pack(6, 0, false), Pack(6, 16, true), Pack(6, 16, false)}},
      {"IT volume column speed vibrates", {ModuleType::IT}, {V(1, Vol::VibratoSpeed, 6)}, vibrato,
       {Pack(6, 0, true), Pack(6, 0, false), Pack(6, 0, false)}},
      {"MOD 7A3 then 700", {ModuleType::MOD}, {E(1, Cmd::Tremolo, 0xA3), E(2, Cmd::Tremolo, 0x00)}, tremolo,
       {Pack(10, 12, true), Pack(10, 12, true), Pack(10, 12, false)}},
      {"IT Y35 then Y40", {ModuleType::IT}, {E(1, Cmd::Panbrello, 0x35), E(2, Cmd::Panbrello, 0x40)}, panbrello,
       {Pack(3, 5, false), Pack(4, 5, false), Pack(4, 5, false)}},
      {"S3M: every command feeds the tremolo memory", {ModuleType::S3M},
       {E(1, Cmd::VolumeSlide, 0x23), E(2, Cmd::Tremolo, 0x00)}, tremolo,
       {Pack(2, 12, false), Pack(2, 12, true), Pack(2, 12, false)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    Apply(b, c.format);
    // The case is const, so its list is copied before the note is added. Each cell carries its own
    // row, so the note can come last in the list and still play on row 0.
    std::vector<CellSpec> cells = c.cells;
    cells.push_back(N(0, 61, 1));
    b.pattern(0, 8, cells);
    Player p(b);
    const Values all = p.TraceRows(1, 3, [&] { return c.probe(p.voice()); });
    // The fixed indexes below need three rows of three ticks. ASSERT ends the test here, before a
    // shorter trace could be read out of bounds.
    ASSERT_EQ(all.size(), 9u);
    const Values perRow = {all[2], all[5], all[8]};
    EXPECT_EQ(perRow, c.expected);
  }
}

TEST(ModulationParameters, TremorOnAndOffTimes) {
  struct Case {
    std::string name;
    Format format;
    uint8_t param;
    uint8_t stored;  // the on/off parameter the voice update runs
    Values audible;  // per tick of the tremor row
  };
  // A stored nibble n lasts n + 1 ticks. IT stores 0x22 as 0x11, one less in each nibble, which
  // gives two ticks on and two off; 0x13 becomes 0x02, one on and three off. With old effects 0x22
  // stays as it is: three on, three off, and two on again before the row of eight ticks ends.
  const std::vector<Case> cases = {
      {"IT I22: two on, two off", {ModuleType::IT}, 0x22, 0x11, {1, 1, 0, 0, 1, 1, 0, 0}},
      {"IT I13: one on, three off", {ModuleType::IT}, 0x13, 0x02, {1, 0, 0, 0, 1, 0, 0, 0}},
      {"IT old effects keep the parameter", {ModuleType::IT, {}, SongFlags::ItOldEffects}, 0x22, 0x22, {1, 1, 1, 0, 0, 0, 1, 1}},
      {"XM T11: two on, two off", {ModuleType::XM}, 0x11, 0x11, {1, 1, 0, 0, 1, 1, 0, 0}},
      {"S3M I11: two on, two off", {ModuleType::S3M}, 0x11, 0x11, {1, 1, 0, 0, 1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 8);
    Apply(b, c.format);
    b.pattern(0, 8, {N(0, 61, 1, Cmd::Tremor, c.param)});
    Player p(b);
    // The trace has to come first, because it plays the row that sets the parameter checked after
    // it.
    EXPECT_EQ(p.TraceRow(0, [&] { return int64_t(p.voice().finalVolume > 0); }), c.audible);
    EXPECT_EQ(p.voice().tremorParam, c.stored);
  }
}

TEST(ModulationParameters, ArpeggioIsSetOnTheFirstTickWhereItApplies) {
  struct Case {
    std::string name;
    Format format;
    std::vector<CellSpec> cells;  // the arpeggio is on row 1
    bool active;
    // The memory can hold a value while no arpeggio runs: after MOD 000 it is still the 0x37 of
    // row 0.
    uint8_t memory;
  };
  const std::vector<Case> cases = {
      {"MOD 037", {ModuleType::MOD}, {N(0, 49, 1), E(1, Cmd::Arpeggio, 0x37)}, true, 0x37},
      {"MOD 000 is no effect", {ModuleType::MOD}, {N(0, 49, 1, Cmd::Arpeggio, 0x37), E(1, Cmd::Arpeggio, 0x00)}, false, 0x37},
      {"XM 000 is no effect", {ModuleType::XM}, {N(0, 49, 1, Cmd::Arpeggio, 0x37), E(1, Cmd::Arpeggio, 0x00)}, false, 0x37},
      {"IT J00 repeats", {ModuleType::IT}, {N(0, 61, 1, Cmd::Arpeggio, 0x37), E(1, Cmd::Arpeggio, 0x00)}, true, 0x37},
      {"IT without a note, with the IT rule", {ModuleType::IT}, {E(1, Cmd::Arpeggio, 0x47)}, true, 0x47},
      {"IT without a note, without the IT rule", {ModuleType::IT, {{PB::ItArpeggio, false}}}, {E(1, Cmd::Arpeggio, 0x47)}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 6);
    Apply(b, c.format);
    b.pattern(0, 8, c.cells);
    Player p(b);
    const Values commands = p.TraceRow(1, [&] { return int64_t(p.voice().command == Cmd::Arpeggio); });
    // With parentheses, Values(6, x) is six copies of x and not the pair 6 and x, so the command
    // must be the same on all six ticks of the row.
    EXPECT_EQ(commands, Values(6, c.active ? 1 : 0));
    EXPECT_EQ(p.voice().arpeggioMemory, c.memory);
  }
}

TEST(ModulationParameters, ArpeggioCyclesThreePitches) {
  SongBuilder b = BaseSong(ModuleType::MOD, 6);
  b.pattern(0, 8, {N(0, 49, 1, Cmd::Arpeggio, 0x37)});
  Player p(b);
  // The increment is traced because the arpeggio shows there and not in the period. Parameter 0x37
  // plays the note itself, then 3 and then 7 semitones above it, and starts over on tick 3.
  const Values inc = p.TraceRow(0, [&] { return int64_t(p.voice().increment); });
  ASSERT_EQ(inc.size(), 6u);
  EXPECT_EQ(inc[0], inc[3]);
  EXPECT_EQ(inc[1], inc[4]);
  EXPECT_EQ(inc[2], inc[5]);
  EXPECT_LT(inc[0], inc[1]);
  EXPECT_LT(inc[1], inc[2]);
  // The voice's own period does not move.
  EXPECT_EQ(p.voice().period, 3424);
}
