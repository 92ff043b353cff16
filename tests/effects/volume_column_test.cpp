// The volume column: set volume and pan on the note, slides with the memory rules of each
// tracker family, vibrato, portamento, and its timing beside a note delay.
#include "effects/effects_support.hpp"

using namespace fxtest;

namespace {

// Unlike a single command, these cases need whole cells, because several of them depend on what an
// earlier row left in a memory.
struct ColumnCase {
  std::string name;
  Format format;
  std::vector<CellSpec> cells;  // row 0 starts instrument 2 (volume 128) unless given
  // Both ends are included: 1, 1 traces one row and yields three values at speed 3.
  ROWINDEX first, last;
  std::function<int64_t(const VoiceState&)> probe;
  Values expected;
};

// The three probes return int64_t so that fields of different types fit the one std::function
// signature of ColumnCase.
int64_t VolumeOf(const VoiceState& v) { return v.volume; }
int64_t PanOf(const VoiceState& v) { return v.pan; }
int64_t PeriodOf(const VoiceState& v) { return v.period; }

// Plays each case in a fresh song and samples its probe after every tick from row first to row
// last. Rows before first still play, which is how memories and starting values get set up.
void RunColumnCases(const std::vector<ColumnCase>& cases, uint32_t speed = 3) {
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name + " [" + c.format.Name() + "]");
    SongBuilder b = BaseSong(c.format.type, speed);
    Apply(b, c.format);
    b.pattern(0, 8, c.cells);
    Player p(b);
    EXPECT_EQ(p.TraceRows(c.first, c.last, [&] { return c.probe(p.voice()); }), c.expected);
  }
}

}  // namespace

TEST(VolumeColumn, SetVolumeAndPanWithTheNote) {
  const Format it{ModuleType::IT};
  // Volume and pan in this column count to 64 and are multiplied by 4: v32 is 128, p16 is 64, and
  // 70 is capped to 256.
  RunColumnCases({
      {"v32", it, {N(0, 61, 1, Cmd::None, 0, Vol::Volume, 32)}, 0, 0, VolumeOf, {128, 128, 128}},
      {"v64 and above is full", it, {N(0, 61, 2, Cmd::None, 0, Vol::Volume, 70)}, 0, 0, VolumeOf, {256, 256, 256}},
      {"a volume without a note still sets it", it, {N(0, 61, 1), V(1, Vol::Volume, 16)}, 1, 1, VolumeOf, {64, 64, 64}},
      {"p16", it, {N(0, 61, 1, Cmd::None, 0, Vol::Panning, 16)}, 0, 0, PanOf, {64, 64, 64}},
      {"pan is ignored in ProTracker mode", {ModuleType::MOD, {}, SongFlags::ProTrackerMode},
       {N(0, 49, 1, Cmd::None, 0, Vol::Panning, 16)}, 0, 0, PanOf, {128, 128, 128}},
  });
}

TEST(VolumeColumn, SlidesAndTheirMemory) {
  const Format it{ModuleType::IT}, xm{ModuleType::XM};
  // Where memory is involved, follow the earlier rows. In the XM case with A01 on row 0, two ticks
  // of 4 bring 128 to 120 and the column's +2 brings it to 136. A00 then still repeats 01, giving
  // 132 and 128. In the fine case EA1 gives 132, the column 144, and EA0 adds its own 4 for 148.
  RunColumnCases({
      {"IT c2 slides up after the first tick", it, {N(0, 61, 2), V(1, Vol::VolSlideUp, 2)}, 1, 1, VolumeOf, {128, 136, 144}},
      {"IT d2 slides down", it, {N(0, 61, 2), V(1, Vol::VolSlideDown, 2)}, 1, 1, VolumeOf, {128, 120, 112}},
      {"IT c0 repeats the column's last slide", it, {N(0, 61, 2), V(1, Vol::VolSlideUp, 2), V(2, Vol::VolSlideUp, 0)},
       2, 2, VolumeOf, {144, 152, 160}},
      {"IT: the effect column's D00 follows the column's slide", it,
       {N(0, 61, 2), V(1, Vol::VolSlideUp, 2), E(2, Cmd::VolumeSlide, 0x00)}, 2, 2, VolumeOf, {144, 152, 160}},
      {"IT a3 fine up once", it, {N(0, 61, 2), V(1, Vol::FineVolUp, 3)}, 1, 1, VolumeOf, {140, 140, 140}},
      {"IT b3 fine down once", it, {N(0, 61, 2), V(1, Vol::FineVolDown, 3)}, 1, 1, VolumeOf, {116, 116, 116}},
      {"XM +2 slides up", xm, {N(0, 61, 2), V(1, Vol::VolSlideUp, 2)}, 1, 1, VolumeOf, {128, 136, 144}},
      {"XM +0 does nothing", xm, {N(0, 61, 2), V(1, Vol::VolSlideUp, 2), V(2, Vol::VolSlideUp, 0)}, 2, 2, VolumeOf,
       {144, 144, 144}},
      {"XM: the column does not touch the effect's memory", xm,
       {N(0, 61, 2, Cmd::VolumeSlide, 0x01), V(1, Vol::VolSlideUp, 2), E(2, Cmd::VolumeSlide, 0x00)}, 2, 2, VolumeOf,
       {136, 132, 128}},
      {"XM fine down", xm, {N(0, 61, 2), V(1, Vol::FineVolDown, 3)}, 1, 1, VolumeOf, {116, 116, 116}},
      {"XM: the column's fine step leaves the effect's fine memory", xm,
       {N(0, 61, 2, Cmd::ModExtended, 0xA1), V(1, Vol::FineVolUp, 3), E(2, Cmd::ModExtended, 0xA0)}, 2, 2, VolumeOf,
       {148, 148, 148}},
      {"XM pan slide right", xm, {N(0, 61, 2), V(1, Vol::PanSlideRight, 2)}, 1, 1, PanOf, {128, 130, 132}},
      {"XM pan slide left", xm, {N(0, 61, 2), V(1, Vol::PanSlideLeft, 2)}, 1, 1, PanOf, {128, 126, 124}},
      {"XM pan slide left by 0 jumps to the left", xm, {N(0, 61, 2), V(1, Vol::PanSlideLeft, 0)}, 1, 1, PanOf, {128, 0, 0}},
  });
}

TEST(VolumeColumn, VibratoAndPortamento) {
  const Format it{ModuleType::IT};
  // The column's digit is multiplied by 4 to get an effect parameter, and each unit moves the
  // period by 4: f2 is 8, so 32 per tick. For f0, row 0 has already moved 1712 to 1648. The
  // vibrato probe adds 1000 when the flag is set, so 1012 proves depth and flag together.
  RunColumnCases({
      {"IT f2 slides the pitch up by 8 per tick", it, {N(0, 61, 1), V(1, Vol::PortamentoUp, 2)}, 1, 1, PeriodOf,
       {1712, 1680, 1648}},
      {"IT e2 slides it down", it, {N(0, 61, 1), V(1, Vol::PortamentoDown, 2)}, 1, 1, PeriodOf, {1712, 1744, 1776}},
      {"IT f0 repeats the effect column's slide", it, {N(0, 61, 1, Cmd::PortamentoUp, 0x08), V(1, Vol::PortamentoUp, 0)},
       1, 1, PeriodOf, {1648, 1616, 1584}},
      {"IT h3 vibrates with depth 12", it, {N(0, 61, 1), V(1, Vol::VibratoDepth, 3)}, 1, 1,
       [](const VoiceState& v) { return int64_t(v.vibratoDepth) + (v.flags[VoiceFlags::Vibrato] ? 1000 : 0); },
       {1012, 1012, 1012}},
  });
}

TEST(VolumeColumn, BesideANoteDelay) {
  // XM: with a delay the slide skips tick 0 and the delay tick (the cell has an instrument).
  for (const bool rule : {true, false}) {
    SCOPED_TRACE(rule ? "FastTracker volume column delay" : "plain");
    SongBuilder b = BaseSong(ModuleType::XM, 4);
    b.behaviour(PB::Ft2VolumeColumnDelay, rule);
    b.pattern(0, 8, {N(0, 61, 2, Cmd::ModExtended, 0xD2, Vol::VolSlideUp, 2)});
    Player p(b);
    // The note starts on tick 2 of 4. With the rule, tick 1 slides the silent voice to 8 and tick
    // 2 resets it to 128 without sliding. Without it nothing moves before the note, and tick 2
    // slides at once to 136.
    const Values expected = rule ? Values{0, 8, 128, 136} : Values{0, 0, 136, 144};
    EXPECT_EQ(p.TraceRow(0, [&] { return p.voice().volume; }), expected);
  }
}
