// Retrigger in its four families (Impulse Tracker counter, FastTracker multi-retrigger, the
// Scream Tracker counter, the classic tick rule), with volume changes and cue offsets.
#include "effects/effects_support.hpp"

using namespace fxtest;

TEST(Retrigger, TicksPerFormat) {
  struct Case {
    std::string name;
    Format format;
    std::vector<CellSpec> cells;
    ROWINDEX row;      // the row traced (all its 7 ticks)
    Values triggers;   // ticks of that row on which the sample starts
  };
  const std::vector<Case> cases = {
      {"MOD E93 with a note", {ModuleType::MOD}, {N(0, 49, 1, Cmd::ModExtended, 0x93)}, 0, {0, 3, 6}},
      {"XM E93 with a note", {ModuleType::XM}, {N(0, 61, 1, Cmd::ModExtended, 0x93)}, 0, {0, 3, 6}},
      {"IT Q03 with a note", {ModuleType::IT}, {N(0, 61, 1, Cmd::Retrigger, 0x03)}, 0, {0, 3, 6}},
      {"IT Q03 without a note starts at once", {ModuleType::IT}, {N(0, 61, 1), E(1, Cmd::Retrigger, 0x03)}, 1, {0, 3, 6}},
      {"S3M Q03 with a note", {ModuleType::S3M}, {N(0, 61, 1, Cmd::Retrigger, 0x03)}, 0, {0, 3, 6}},
      {"S3M Q02", {ModuleType::S3M}, {N(0, 61, 1, Cmd::Retrigger, 0x02)}, 0, {0, 2, 4, 6}},
      {"XM R03 with a note and no instrument", {ModuleType::XM}, {N(0, 61, 1), N(1, 61, 0, Cmd::Retrigger, 0x03)}, 1, {0, 3, 6}},
      {"XM R03 with an instrument counts from 1", {ModuleType::XM}, {N(0, 61, 1, Cmd::Retrigger, 0x03)}, 0, {0, 2, 5}},
      {"XM E90 retriggers once, on the first tick", {ModuleType::XM}, {N(0, 61, 1), E(1, Cmd::ModExtended, 0x90)}, 1, {0}},
      {"MTM Dy is a retrigger on tick y only", {ModuleType::MTM}, {N(0, 49, 1, Cmd::ModExtended, 0xD3)}, 0, {0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 7);
    Apply(b, c.format);
    b.pattern(0, 8, c.cells);
    Player p(b);
    p.Ticks(7 * c.row);
    EXPECT_EQ(p.TriggerTicks(7), c.triggers);
  }
}

TEST(Retrigger, MemoryOfTheParameter) {
  // A zero parameter repeats the last one; FastTracker fills each zero nibble on its own.
  struct Case {
    std::string name;
    Format format;
    Cmd cmd;
    uint8_t first, second;
    uint8_t remembered;
  };
  const std::vector<Case> cases = {
      {"IT Q00", {ModuleType::IT}, Cmd::Retrigger, 0x23, 0x00, 0x23},
      {"S3M Q00", {ModuleType::S3M}, Cmd::Retrigger, 0x23, 0x00, 0x23},
      {"XM R50 keeps the ticks", {ModuleType::XM}, Cmd::Retrigger, 0x23, 0x50, 0x53},
      {"XM R04 keeps the volume change", {ModuleType::XM}, Cmd::Retrigger, 0x23, 0x04, 0x24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 7);
    Apply(b, c.format);
    b.pattern(0, 8, {N(0, 61, 1, c.cmd, c.first), E(1, c.cmd, c.second)});
    Player p(b);
    p.Ticks(14);
    EXPECT_EQ(p.voice().retrigParam, c.remembered);
  }
}

TEST(Retrigger, VolumeChanges) {
  struct Case {
    std::string name;
    Format format;
    uint8_t param;
    uint8_t instr;    // 1: volume 256, 2: volume 128
    Values volumes;   // after each of the 7 ticks; retriggers on ticks 3 and 6
  };
  const std::vector<Case> cases = {
      {"Q23 takes 2 each time", {ModuleType::IT}, 0x23, 1, {256, 256, 256, 248, 248, 248, 240}},
      {"Q53 takes 16", {ModuleType::IT}, 0x53, 1, {256, 256, 256, 192, 192, 192, 128}},
      {"Q63 multiplies by 10/16", {ModuleType::IT}, 0x63, 1, {256, 256, 256, 160, 160, 160, 100}},
      {"Q73 halves", {ModuleType::IT}, 0x73, 1, {256, 256, 256, 128, 128, 128, 64}},
      {"QA3 adds 2", {ModuleType::IT}, 0xA3, 2, {128, 128, 128, 136, 136, 136, 144}},
      {"QE3 multiplies by 24/16 up to 64", {ModuleType::IT}, 0xE3, 2, {128, 128, 128, 192, 192, 192, 256}},
      {"QF3 doubles", {ModuleType::IT}, 0xF3, 2, {128, 128, 128, 256, 256, 256, 256}},
      {"Q83 leaves it", {ModuleType::IT}, 0x83, 2, {128, 128, 128, 128, 128, 128, 128}},
      {"S3M Q53", {ModuleType::S3M}, 0x53, 1, {256, 256, 256, 192, 192, 192, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 7);
    Apply(b, c.format);
    b.pattern(0, 8, {N(0, 61, c.instr, Cmd::Retrigger, c.param)});
    Player p(b);
    EXPECT_EQ(p.TraceRow(0, [&] { return p.voice().volume; }), c.volumes);
  }
}

TEST(Retrigger, FastTrackerVolumeColumnSuspendsIt) {
  // A volume in the volume column on the first tick holds the count back by one tick and keeps
  // the retriggers from changing the volume.
  SongBuilder b = BaseSong(ModuleType::XM, 7);
  b.pattern(0, 8, {N(0, 61, 1), N(1, 61, 0, Cmd::Retrigger, 0x53, Vol::Volume, 32)});
  Player p(b);
  p.Ticks(7);
  EXPECT_EQ(p.TriggerTicks(7), (Values{0, 4}));
  EXPECT_EQ(p.voice().volume, 128);
}

TEST(Retrigger, ReappliesTheVolumeColumnOffset) {
  // IT Q03 with the volume-column offset o2 restarts each time at cue point 2 (4096 frames).
  SongBuilder b = BaseSong(ModuleType::IT, 7);
  b.pattern(0, 8, {N(0, 61, 1, Cmd::Retrigger, 0x03, Vol::Offset, 2)});
  Player p(b);
  const Values positions = p.TraceRow(0, [&] { return int64_t(p.voice().position); });
  EXPECT_EQ(positions, Values(7, 4096));
  // Every retrigger started there again: moving the voice shows it.
  SongBuilder b2 = BaseSong(ModuleType::IT, 7);
  b2.pattern(0, 8, {N(0, 61, 1, Cmd::Retrigger, 0x03, Vol::Offset, 2)});
  Player p2(b2);
  Values seen;
  for (int t = 0; t < 7; t++) {
    p2.voice().position = 10;
    p2.Tick();
    seen.push_back(p2.voice().position);
  }
  EXPECT_EQ(seen, (Values{4096, 10, 10, 4096, 10, 10, 4096}));
}

TEST(Retrigger, ShortSampleDoesNotRetriggerInIt) {
  SongBuilder b = BaseSong(ModuleType::IT, 7);
  b.pattern(0, 8, {N(0, 61, 1), E(1, Cmd::Retrigger, 0x02)});
  Player p(b);
  p.Ticks(7);
  p.voice().length = 0;  // the sample has ended
  p.voice().position = Player::kMarker;
  p.Tick();
  EXPECT_EQ(p.voice().position, Player::kMarker);
}
