// Note cut and note delay: on which tick a note stops or starts, per format, with the delay
// corner cases (zero delays, delays beyond the row, pattern-delay repetitions, delay-cut).
#include <algorithm>
#include <cstdlib>

#include "effects/effects_support.hpp"
#include "soundlib/mixer/AudioReadTarget.h"

using namespace fxtest;

// Two kinds of cut have to be told apart, so each tick records two values. A silencing cut sets
// the volume itself to 0, as in {256, 256, 0, 0}. A stopping cut leaves the volume at 256 and
// shows up in the final volume, which drops to 0.
TEST(NoteCut, TickAndKindPerFormat) {
  struct Case {
    std::string name;
    Format format;
    bool instruments;
    // The high digit C selects the note cut and the low digit gives the tick: with 0xC2 ticks 0
    // and 1 still sound and tick 2 does not.
    uint8_t param;
    Cmd cmd;
    Values volumes;  // the voice's volume after each tick
    Values audible;  // finalVolume > 0 after each tick
  };
  const std::vector<Case> cases = {
      {"MOD EC2 silences on tick 2", {ModuleType::MOD}, false, 0xC2, Cmd::ModExtended, {256, 256, 0, 0}, {1, 1, 0, 0}},
      {"MOD EC0 silences at once", {ModuleType::MOD}, false, 0xC0, Cmd::ModExtended, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"S3M SC2 stops the voice", {ModuleType::S3M}, false, 0xC2, Cmd::S3mExtended, {256, 256, 256, 256}, {1, 1, 0, 0}},
      {"S3M SC0 is ignored", {ModuleType::S3M}, false, 0xC0, Cmd::S3mExtended, {256, 256, 256, 256}, {1, 1, 1, 1}},
      {"IT SC0 means tick 1", {ModuleType::IT}, false, 0xC0, Cmd::S3mExtended, {256, 256, 256, 256}, {1, 0, 0, 0}},
      {"IT instrument SC2 stops the voice", {ModuleType::IT}, true, 0xC2, Cmd::S3mExtended, {256, 256, 256, 256}, {1, 1, 0, 0}},
      {"IT without the stop rule only silences", {ModuleType::IT, {{PB::ItNoteCutStopsSample, false}}}, true, 0xC2,
       Cmd::S3mExtended, {256, 256, 0, 0}, {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 4, c.instruments);
    Apply(b, c.format);
    // At speed 4 the four ticks traced below all belong to row 0, so no later row can affect them.
    b.pattern(0, 8, {N(0, 61, 1, c.cmd, c.param)});
    Player p(b);
    Values volumes, audible;
    for (int t = 0; t < 4; t++) {
      ASSERT_TRUE(p.Tick());
      volumes.push_back(p.voice().volume);
      audible.push_back(p.voice().finalVolume > 0);
    }
    EXPECT_EQ(volumes, c.volumes);
    EXPECT_EQ(audible, c.audible);
  }
}

// Starts are found through the voice's sample position and not its volume, so a restart of a
// sample that is already sounding counts as well.
TEST(NoteDelay, StartTickPerFormat) {
  struct Case {
    std::string name;
    Format format;
    uint32_t speed;
    std::vector<CellSpec> cells;
    Values triggers;  // ticks of row 0 on which the sample starts
    // A pattern delay of 1 stretches the row at speed 4 to 8 ticks. A delay of 2 that repeats then
    // triggers on ticks 2 and 2 + 4 = 6; a trace of 4 ticks could not tell it from one that plays
    // once.
    uint32_t rowTicks = 0;  // ticks traced; 0 = the speed
  };
  const std::vector<Case> cases = {
      {"MOD ED2", {ModuleType::MOD}, 4, {N(0, 49, 1, Cmd::ModExtended, 0xD2)}, {2}},
      {"MOD ED0 plays at once", {ModuleType::MOD}, 4, {N(0, 49, 1, Cmd::ModExtended, 0xD0)}, {0}},
      {"S3M SD0 ignores the cell", {ModuleType::S3M}, 4, {N(0, 61, 1, Cmd::S3mExtended, 0xD0)}, {}},
      {"IT SD0 delays by one tick", {ModuleType::IT}, 4, {N(0, 61, 1, Cmd::S3mExtended, 0xD0)}, {1}},
      {"IT SD4 at speed 4 never plays", {ModuleType::IT}, 4, {N(0, 61, 1, Cmd::S3mExtended, 0xD4)}, {}},
      {"XM ED4 at speed 4 never plays", {ModuleType::XM}, 4, {N(0, 61, 1, Cmd::ModExtended, 0xD4)}, {}},
      {"XM ED3 at speed 4", {ModuleType::XM}, 4, {N(0, 61, 1, Cmd::ModExtended, 0xD3)}, {3}},
      {"qvlm delay-cut :21 starts on tick 2", {ModuleType::QVLM}, 6, {N(0, 61, 1, Cmd::DelayCut, 0x21)}, {2}},
      {"IT delay repeats with a pattern delay", {ModuleType::IT}, 4,
       {N(0, 61, 1, Cmd::S3mExtended, 0xD2), E(0, Cmd::S3mExtended, 0xE1, 1)}, {2, 6}, 8},
      {"S3M delay repeats with a pattern delay", {ModuleType::S3M}, 4,
       {N(0, 61, 1, Cmd::S3mExtended, 0xD2), E(0, Cmd::S3mExtended, 0xE1, 1)}, {2, 6}, 8},
      {"MOD delay plays once in a pattern delay", {ModuleType::MOD}, 4,
       {N(0, 49, 1, Cmd::ModExtended, 0xD2), E(0, Cmd::ModExtended, 0xE1, 1)}, {2}, 8},
      {"XM delay plays once in a pattern delay", {ModuleType::XM}, 4,
       {N(0, 61, 1, Cmd::ModExtended, 0xD2), E(0, Cmd::ModExtended, 0xE1, 1)}, {2}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, c.speed);
    Apply(b, c.format);
    // In the pattern-delay cases the 0xE1 sits on channel 1, because the note delay already fills
    // the effect column of channel 0.
    b.pattern(0, 8, c.cells);
    Player p(b);
    // An empty expected list means that no tick of row 0 started the sample: at speed 4 the ticks
    // are 0 to 3, so a delay of 4 is never reached.
    EXPECT_EQ(p.TriggerTicks(c.rowTicks != 0 ? c.rowTicks : c.speed), c.triggers);
  }
}

// Tick 6 does not exist in a row of 4 ticks, so the note is not played, yet the cell's instrument
// is still taken. Period 0 and the null sample show that neither pitch nor sample reached the
// voice.
TEST(NoteDelay, OutOfRangeDelaySelectsTheInstrumentSilently) {
  SongBuilder b = BaseSong(ModuleType::IT, 4, true);
  b.pattern(0, 8, {N(0, 61, 2, Cmd::S3mExtended, 0xD6)});
  Player p(b);
  p.Ticks(4);
  EXPECT_EQ(p.voice().instrument, p.song().GetInstrument(2));
  EXPECT_EQ(p.voice().period, 0);
  EXPECT_EQ(p.voice().sample, nullptr);
}

TEST(NoteDelay, DelayCutCutsAfterTheDelay) {
  SongBuilder b = BaseSong(ModuleType::QVLM, 6);
  b.pattern(0, 8, {N(0, 61, 1, Cmd::DelayCut, 0x21)});
  Player p(b);
  // With 0x21 the note starts on tick 2 at the sample's volume 256 and is cut one tick later, on
  // tick 2 + 1 = 3. The cut tick is counted from the delayed start, not from the start of the row.
  EXPECT_EQ(p.TraceRow(0, [&] { return p.voice().volume; }), (Values{0, 0, 256, 0, 0, 0}));
}

TEST(NoteDelay, VolumeColumnActsWithTheDelayedNote) {
  struct Case {
    std::string name;
    Format format;
    CellSpec cell;
    // Volume steps count 4 each on the 256 scale: v32 gives 32 * 4 = 128, and a fine step of 4
    // lifts sample 2 from 128 to 128 + 16 = 144.
    Values volumes;
  };
  const std::vector<Case> cases = {
      {"IT v32 with SD2", {ModuleType::IT}, N(0, 61, 1, Cmd::S3mExtended, 0xD2, Vol::Volume, 32), {0, 0, 128, 128}},
      {"IT fine volume with SD2 acts on the delay tick", {ModuleType::IT},
       N(0, 61, 2, Cmd::S3mExtended, 0xD2, Vol::FineVolUp, 4), {0, 0, 144, 144}},
      {"IT without first-tick handling the fine step is lost", {ModuleType::IT, {{PB::ItFirstTickHandling, false}}},
       N(0, 61, 2, Cmd::S3mExtended, 0xD2, Vol::FineVolUp, 4), {0, 0, 128, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 4);
    // The switches have to be set before the Player exists, since its constructor builds the song.
    Apply(b, c.format);
    b.pattern(0, 8, {c.cell});
    Player p(b);
    EXPECT_EQ(p.TraceRow(0, [&] { return p.voice().volume; }), c.volumes);
  }
}

TEST(NoteDelay, ProTrackerLoadsTheInstrumentOnTheFirstTick) {
  // The voice plays sample 1 at volume 64 (C10 on row 0); row 1 brings instrument 2 with a delayed
  // note: its volume is there before the note.
  SongBuilder b = BaseSong(ModuleType::MOD, 4);
  b.flag(SongFlags::ProTrackerMode);
  b.pattern(0, 8, {N(0, 49, 1, Cmd::Volume, 0x10), N(1, 49, 2, Cmd::ModExtended, 0xD2)});
  Player p(b);
  p.Ticks(4);
  Values volumes = p.TraceRow(1, [&] { return p.voice().volume; });
  // C10 alone would leave 16 * 4 = 64. Sample 2's 128 is there from tick 0, two ticks ahead of the
  // delayed note.
  EXPECT_EQ(volumes, (Values{128, 128, 128, 128}));
  // This is read once the whole row has run, so it proves which sample ended up on the voice, not
  // the tick on which it changed.
  EXPECT_EQ(p.voice().sample, &p.song().GetSample(2));
}

namespace {

// Sums the absolute output of every rendered frame.
class EnergyTarget : public IAudioReadTarget {
 public:
  void DataCallback(int32_t* buffer, uint32_t channels, uint32_t frames) override {
    for (uint32_t i = 0; i < channels * frames; i++) energy += std::abs(int64_t(buffer[i]));
  }
  int64_t energy = 0;
};

// Output energy of each tick of rows first..last (a tick with no output gives 0).
Values TickEnergies(CSoundFile& song, ROWINDEX first, ROWINDEX last) {
  Values out;
  EnergyTarget target;
  for (int guard = 0; guard < 1000; guard++) {
    target.energy = 0;
    // One frame starts the tick; the rest of it follows.
    if (song.Read(1, target) == 0) break;
    const PlaybackState& ps = quarvel_test::playback(song);
    const ROWINDEX row = ps.row;
    if (ps.framesLeftInTick > 0) song.Read(ps.framesLeftInTick, target);
    if (row > last) break;
    if (row >= first) out.push_back(target.energy);
  }
  return out;
}

}  // namespace

TEST(NoteDelay, ProTrackerDelayAfterAFinishedOneShotSoundsOnTheDelayTickOnly) {
  // Row 0 plays a 20-frame sample without loop, which ends within its first tick. Row 2 has a
  // delayed note (ED2) with the instrument, row 4 a delayed instrument number alone. The
  // stopped voice stays silent until tick 2 of row 2, and the lone instrument number does not
  // wake it. ProTracker mode loads the instrument on tick 0 of a delayed cell; that must not
  // make a sound of its own. Without ProTracker mode the ticks are the same.
  for (const bool ptMode : {true, false}) {
    SCOPED_TRACE(ptMode ? "ProTracker mode" : "without ProTracker mode");
    SongBuilder b(ModuleType::MOD, 2);
    // The first two frames are silent, as a one-shot MOD sample's first word is: ProTracker
    // goes on repeating it once the sample has played.
    std::vector<int> values = {0, 0};
    for (int i = 0; i < 18; i++) values.push_back(i % 4 < 2 ? 100 : -100);
    b.speed(4).tempo(125).sample(1, {.length = 20, .volume = 256, .values = values});
    if (ptMode) b.flag(SongFlags::ProTrackerMode);
    b.pattern(0, 8, {N(0, 49, 1), N(2, 49, 1, Cmd::ModExtended, 0xD2), N(4, 0, 1, Cmd::ModExtended, 0xD2)});
    auto song = b.build();
    quarvel_test::start_song(*song, 44100);
    const Values energies = TickEnergies(*song, 0, 5);
    ASSERT_EQ(energies.size(), 24u);
    // A tick sounds when it carries a note; the tail of a stopped voice's declicking is far
    // below that.
    const int64_t loudest = *std::max_element(energies.begin(), energies.end());
    Values sounding;
    for (size_t i = 0; i < energies.size(); i++) {
      if (energies[i] > loudest / 100) sounding.push_back(int64_t(i));
    }
    // Tick 0 of row 0 and tick 2 of row 2 (tick 10 counted from the song start), nothing else.
    EXPECT_EQ(sounding, (Values{0, 10}));
  }
}
