// Oktalyzer reader: channel layout, samples and their bodies, patterns and effects.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::OktPattern;
using quarvel_test::OktWriter;

namespace {

// Builds small Oktalyzer songs in memory and checks the loaded channels, samples, patterns and
// effects. The song returned here is the common starting point: its expected results are spread
// over the tests, and the parameterised effect test adds one cell to it per case. Instruments in
// cells count from 0 and loop points are in 16-bit words, while the loaded module counts
// instruments from 1 and measures loops in sample frames. Identification is tested separately from
// loading, and the final test compares a rendered song of its own with an independent player.
OktWriter Basic() {
  OktWriter w;
  w.speed = 3;
  w.orders = {0, 1, 0};
  // Only the first two of the three orders count, so the loaded list reads 0, 1 and then the stop
  // mark.
  w.plen = 2;
  // The loop starts at 4 * 2 = 8 and ends at (4 + 8) * 2 = 24. Mode 1 data is kept as stored, so
  // the last ramp value stays 63.
  w.samples.push_back({.name = "okt one", .data = quarvel_test::Ramp(64), .loopStartWords = 4, .loopLengthWords = 8, .volume = 50, .mode = 1});
  // An empty record between two filled ones makes body numbers and sample numbers differ, which
  // exposes a reader that pairs them by index.
  w.samples.push_back({.name = "empty"});
  // Mode 0 data is limited to -64..63 before doubling: 0x7F becomes 63 and then 126, 0x80 becomes
  // -128, and 0x20 becomes 0x40.
  w.samples.push_back({.name = "seven", .data = Bytes{0x7F, 0x80, 0x20, 0x00}, .loopLengthWords = 1, .volume = 80, .mode = 0});
  OktPattern p0;
  p0.rows = 16;
  p0.cells[{0, 0}] = {13, 0, 28, 4};
  p0.cells[{1, 5}] = {36, 2, 12, 0x37};
  // Effect 27 is a release, so the note and instrument beside it must be discarded.
  p0.cells[{2, 1}] = {1, 0, 27, 0};
  OktPattern p1;
  p1.rows = 0;
  w.patterns = {p0, p1};
  return w;
}

}  // namespace

TEST(Okt, SongAndChannels) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::OKT);
  EXPECT_EQ(l->m_MadeWithTracker, "Oktalyzer");
  EXPECT_EQ(l->GetNumChannels(), 6);
  // Hardware channels left, right, right, left; the last two carry two voices each.
  const uint16_t pans[6] = {64, 192, 192, 192, 64, 64};
  for (CHANNELINDEX ch = 0; ch < 6; ch++) EXPECT_EQ(l->m_ChannelSettings[ch].pan, pans[ch]) << ch;
  EXPECT_EQ(l->m_DefaultSpeed, 3u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(125));
  EXPECT_EQ(l->m_SamplePreAmp, 48u);
  EXPECT_EQ(l->m_MinPeriod, 452u);
  EXPECT_EQ(l->m_MaxPeriod, 3424u);
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 1, ORDER_STOP}));
}

TEST(Okt, SamplesAndBodies) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l->GetNumSamples(), 36);  // every stored record is a slot, as the tracker writes 36
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "okt one");
  EXPECT_EQ(s1.length, 64u);
  EXPECT_EQ(s1.c5Speed, 8287u);
  EXPECT_EQ(s1.volume, 200);
  EXPECT_TRUE(s1.flags[SampleFlags::SustainLoop]);
  EXPECT_FALSE(s1.flags[SampleFlags::Loop]);
  EXPECT_EQ(s1.sustainStart, 8u);
  EXPECT_EQ(s1.sustainEnd, 24u);
  EXPECT_EQ(s1.Data8()[63], 63);
  EXPECT_FALSE(l->GetSample(2).HasData());
  // The third sample takes the second body; 7-bit data is doubled.
  const SongSample &s3 = l->GetSample(3);
  EXPECT_EQ(s3.volume, 256);
  EXPECT_FALSE(s3.flags[SampleFlags::SustainLoop]);  // 2-byte loops are none
  ASSERT_TRUE(s3.HasData());
  EXPECT_EQ(s3.Data8()[0], 126);
  EXPECT_EQ(s3.Data8()[1], -128);
  EXPECT_EQ(s3.Data8()[2], 0x40);
}

TEST(Okt, Patterns) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 16u);
  // A pattern must have at least one row, so a stored count of 0 is raised to 1.
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 1u);  // 0 rows stored
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 13 + 48);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 4);
  EXPECT_EQ(l.cell(0, 1, 5).note, 84);
  EXPECT_EQ(l.cell(0, 1, 5).instrument, 3);
  EXPECT_EQ(l.cell(0, 1, 5).command, EffectCommand::Arpeggio);
  // Release: the cell becomes a key off.
  const PatternCell &r = l.cell(0, 2, 1);
  EXPECT_EQ(r.note, NOTE_KEYOFF);
  EXPECT_EQ(r.instrument, 0);
  EXPECT_EQ(r.command, EffectCommand::None);
}

struct OktEffectCase {
  uint8_t effect, param;
  EffectCommand command;
  uint8_t expected;
  // Most cases omit this field and thereby also assert that the volume column stays empty.
  uint8_t volume = 0xFF;  // expected volume-column Volume, 0xFF = none
};

class OktEffects : public ::testing::TestWithParam<OktEffectCase> {};

TEST_P(OktEffects, Converted) {
  const OktEffectCase &e = GetParam();
  OktWriter w = Basic();
  // Row 7, channel 2 is unused in the shared song, and the cell has no note, so only the effect
  // conversion is under test.
  w.patterns[0].cells[{7, 2}] = {0, 0, e.effect, e.param};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 7, 2);
  // The casts make a failing case print numbers; a uint8_t would be streamed as a character.
  EXPECT_EQ(c.command, e.command) << int(e.effect) << " " << int(e.param);
  EXPECT_EQ(c.param, e.expected) << int(e.effect) << " " << int(e.param);
  if (e.volume == 0xFF) {
    EXPECT_EQ(c.volumeCommand, VolumeCommand::None);
  } else {
    EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
    EXPECT_EQ(c.volumeParam, e.volume);
  }
}

// Effect 31 depends on its range: up to 0x40 sets the volume column, 0x4x slides down, 0x5x up,
// 0x6x fine down and 0x7x fine up. Fine steps stop at 14, so 0x6F gives 0xFE; a step of 15 would
// give 0xFF in both directions. Note slides put 1 or 5 in the high nibble and cap the step at 15,
// so 20 becomes 0x1F.
INSTANTIATE_TEST_SUITE_P(
    Numbers, OktEffects,
    ::testing::Values(OktEffectCase{1, 0x35, EffectCommand::PortamentoUp, 5}, OktEffectCase{2, 0x35, EffectCommand::PortamentoDown, 5},
                      OktEffectCase{12, 0, EffectCommand::None, 0}, OktEffectCase{13, 3, EffectCommand::NoteSlideDown, 0x13},
                      OktEffectCase{13, 20, EffectCommand::NoteSlideDown, 0x1F}, OktEffectCase{30, 2, EffectCommand::NoteSlideUp, 0x12},
                      OktEffectCase{17, 4, EffectCommand::NoteSlideUp, 0x54}, OktEffectCase{21, 16, EffectCommand::NoteSlideDown, 0x5F},
                      OktEffectCase{21, 0, EffectCommand::None, 0}, OktEffectCase{15, 7, EffectCommand::ModExtended, 1},
                      OktEffectCase{15, 0, EffectCommand::ModExtended, 0}, OktEffectCase{25, 9, EffectCommand::PositionJump, 9},
                      OktEffectCase{31, 0x43, EffectCommand::VolumeSlide, 0x03}, OktEffectCase{31, 0x55, EffectCommand::VolumeSlide, 0x50},
                      OktEffectCase{31, 0x62, EffectCommand::VolumeSlide, 0xF2}, OktEffectCase{31, 0x6F, EffectCommand::VolumeSlide, 0xFE},
                      OktEffectCase{31, 0x72, EffectCommand::VolumeSlide, 0x2F}, OktEffectCase{31, 0x7E, EffectCommand::VolumeSlide, 0xEF},
                      OktEffectCase{31, 0x40, EffectCommand::None, 0, 0x40}, OktEffectCase{31, 0x21, EffectCommand::None, 0, 0x21},
                      OktEffectCase{31, 0x90, EffectCommand::None, 0}, OktEffectCase{3, 0x10, EffectCommand::None, 0}));

TEST(Okt, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadOKT, Basic().build()));
  OktWriter w = Basic();
  w.writeCmod = false;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadOKT, w.build()));
  // The full loader must refuse it too, so no other format's reader may claim the file.
  EXPECT_FALSE(Load(w.build()).ok);
  Bytes b = Basic().build();
  b[0] = 'X';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadOKT, b));
}

TEST(Okt, SurvivesDamage) { SurvivesDamage(Basic().build()); }

#ifndef QUARVEL_TEST_SANITIZED
// Notes in four channels with looped samples, portamento, an arpeggio and a volume slide; the
// sample chunk holds the 36 records the tracker always writes.
TEST(Okt, SoundsLikeTheIndependentPlayer) {
  OktWriter w;
  w.cmod = {0, 0, 0, 0};
  // In bytes the loop runs from 1024 for 3072, ending exactly at the sample's end after 96 whole
  // periods.
  w.samples.push_back({.name = "saw", .data = SawWave(4096, 32, false), .loopStartWords = 512, .loopLengthWords = 1536, .volume = 50});
  w.samples.push_back({.name = "square", .data = SquareWave(2048, 16, false), .loopLengthWords = 1024, .volume = 40});
  w.patterns.assign(2, OktPattern{});
  for (OktPattern &p : w.patterns) {
    // The cell's second value picks the sample from 0, so this melody uses the saw and the slower
    // line below uses the square.
    for (int r = 0; r < 64; r += 4) p.cells[{r, 0}] = {uint8_t(13 + kTune[r / 4]), 0, 0, 0};
    for (int r = 0; r < 64; r += 8) p.cells[{r, 1}] = {uint8_t(1 + kTune[r / 8]), 1, 0, 0};
    p.cells[{16, 2}] = {20, 0, 1, 2};
    p.cells[{17, 2}] = {0, 0, 1, 2};
    p.cells[{32, 3}] = {13, 1, 12, 0x47};
    p.cells[{33, 3}] = {0, 0, 12, 0x47};
    // By the ranges tested above, 0x44 is a volume slide down by 4.
    p.cells[{40, 3}] = {0, 0, 31, 0x44};
  }
  w.orders = {0, 1, 0};
  // The macro can leave the test body through GTEST_SKIP, so it belongs at the end.
  EXPECT_SOUNDS_LIKE_PEER(w.build(), "okt");
}
#endif
