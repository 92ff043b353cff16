// PolyTracker reader: header, delta samples, packed patterns and the effects of its own.
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::PtmWriter;

namespace {

// The song that the tests before the listening test share, built anew on each call so that a test
// can change its own copy. Cells are keyed by pattern, row and channel. A value changed here needs
// its counterpart changed in the expectations below.
PtmWriter Basic() {
  PtmWriter w;
  w.title = "poly";
  w.channels = 3;
  w.pan = {0, 15, 7};
  w.orders = {0, 1, 0xFF, 0};
  // Emptied first so that the three samples pushed next are numbers 1 to 3, as the cells and the
  // checks count them.
  w.samples.clear();
  // Delta bytes 1, 1, 1 ... give the ramp 1, 2, 3 ...
  w.samples.push_back({.name = "delta8", .fileName = "D8.SMP", .volume = 40, .c4Speed = 10000, .data = Bytes(20, 1)});
  // Size and loop points count bytes, also for 16-bit data: 40 bytes become 20 frames and the loop
  // from 4 to 30 becomes 2 to 15.
  w.samples.push_back({.name = "delta16", .flags = 1 | 4 | 16, .data = Bytes(40, 2), .loopStart = 4, .loopEnd = 30});
  // Has no PCM data but still takes slot 3, so the sample count stays 3.
  w.samples.push_back({.name = "opl", .flags = 2, .data = {}});
  w.cells[{0, 0, 0}] = {.note = 61, .instrument = 1, .effect = 0xC, .param = 0x30, .volume = 50};
  w.cells[{0, 1, 2}] = {.note = 254, .instrument = 0};
  w.cells[{0, 2, 1}] = {.note = 121, .instrument = 2};
  w.cells[{0, 3, 5}] = {.note = 40, .instrument = 1};  // beyond the channel count
  // The break row is stored as two decimal digits, so 0x10 means row 10 and not 16.
  w.cells[{1, 63, 0}] = {.effect = 0xD, .param = 0x10};
  return w;
}

}  // namespace

TEST(Ptm, HeaderAndSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::PTM);
  EXPECT_EQ(l->m_MadeWithTracker, "PolyTracker 2.03");
  EXPECT_EQ(l->m_SongName, "poly");
  EXPECT_TRUE(l->HasFlag(SongFlags::ItOldEffects));
  EXPECT_TRUE(l->HasFlag(SongFlags::ItCompatibleGxx));
  EXPECT_EQ(l->GetNumChannels(), 3);
  // A stored pan position p becomes p * 16 + 4, so 7 gives 116.
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 4);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 244);
  EXPECT_EQ(l->m_ChannelSettings[2].pan, 116);
  // Asks for one entry more than was written, which reads as a stop. The 0xFF also becomes a stop,
  // but the 0 behind it must survive.
  EXPECT_EQ(Orders(*l, 5), (std::vector<PATTERNINDEX>{0, 1, ORDER_STOP, 0, ORDER_STOP}));

  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "delta8");
  EXPECT_STREQ(s1.fileName, "D8.SMP");
  EXPECT_EQ(s1.volume, 160);
  EXPECT_EQ(s1.c5Speed, 20000u);  // stored for C-4
  EXPECT_EQ(s1.length, 20u);
  EXPECT_EQ(s1.Data8()[0], 1);
  EXPECT_EQ(s1.Data8()[19], 20);
  const SongSample &s2 = l->GetSample(2);
  EXPECT_TRUE(s2.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s2.length, 20u);
  EXPECT_EQ(s2.loopStart, 2u);
  EXPECT_EQ(s2.loopEnd, 15u);
  EXPECT_TRUE(s2.flags[SampleFlags::Loop]);
  // Byte-pair deltas: sums 2, 4 make the first value 0x0402.
  EXPECT_EQ(s2.Data16()[0], 0x0402);
  EXPECT_FALSE(l->GetSample(3).HasData());  // not a PCM sample
}

TEST(Ptm, PackedPatterns) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.command, EffectCommand::Volume);
  EXPECT_EQ(c.param, 0x30);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 50);
  EXPECT_EQ(l.cell(0, 1, 2).note, NOTE_NOTECUT);
  EXPECT_EQ(l.cell(0, 2, 1).note, NOTE_NONE);
  EXPECT_EQ(l.cell(0, 2, 1).instrument, 2);
  EXPECT_EQ(l.cell(1, 63, 0).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(1, 63, 0).param, 10);
}

struct PtmEffectCase {
  uint8_t effect, param;
  EffectCommand command;
  uint8_t expected;
};

class PtmEffects : public ::testing::TestWithParam<PtmEffectCase> {};

TEST_P(PtmEffects, Converted) {
  const PtmEffectCase &e = GetParam();
  PtmWriter w = Basic();
  // This cell is free in the shared song. It comes after the channel 5 cell of row 3 in the same
  // pattern, so a reader that lost its place there would fail here.
  w.cells[{0, 9, 1}] = {.effect = e.effect, .param = e.param};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 9, 1).command, e.command) << int(e.effect) << " " << int(e.param);
  EXPECT_EQ(l.cell(0, 9, 1).param, e.expected) << int(e.effect) << " " << int(e.param);
}

// Panning stretches 0 to 127 over 0 to 255 in integer arithmetic, so 0x40 gives 128. 0x90 counts
// as 0x10 and gives 32, while 0x83 must give 0 and not the 6 that dropping the top bit alone would
// yield. Global volume is doubled and limited to 128: 0x50 would otherwise become 160.
INSTANTIATE_TEST_SUITE_P(
    Numbers, PtmEffects,
    ::testing::Values(PtmEffectCase{0x1, 0x05, EffectCommand::PortamentoUp, 0x05}, PtmEffectCase{0xE, 0x93, EffectCommand::ModExtended, 0x93},
                      PtmEffectCase{0x8, 0x7F, EffectCommand::Panning, 255}, PtmEffectCase{0x8, 0x40, EffectCommand::Panning, 0x40 * 255 / 127},
                      PtmEffectCase{0x8, 0x83, EffectCommand::Panning, 0}, PtmEffectCase{0x8, 0x90, EffectCommand::Panning, 0x10 * 255 / 127},
                      PtmEffectCase{16, 0x30, EffectCommand::GlobalVolume, 0x60}, PtmEffectCase{16, 0x50, EffectCommand::GlobalVolume, 128},
                      PtmEffectCase{17, 0x43, EffectCommand::Retrigger, 0x43}, PtmEffectCase{18, 0x44, EffectCommand::FineVibrato, 0x44},
                      PtmEffectCase{19, 0x21, EffectCommand::NoteSlideUp, 0x21}, PtmEffectCase{20, 0x21, EffectCommand::NoteSlideDown, 0x21},
                      PtmEffectCase{21, 0x21, EffectCommand::NoteSlideUpRetrigger, 0x21},
                      PtmEffectCase{22, 0x21, EffectCommand::NoteSlideDownRetrigger, 0x21},
                      PtmEffectCase{23, 0x10, EffectCommand::ReverseOffset, 0x10}, PtmEffectCase{24, 0x10, EffectCommand::None, 0}));

// The unchanged song has to pass first; only then does a refusal below point to the one field that
// was changed.
TEST(Ptm, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadPTM, Basic().build()));
  auto with = [](auto change) {
    PtmWriter w = Basic();
    change(w);
    return Accepts(&CSoundFile::LoadPTM, w.build());
  };
  EXPECT_FALSE(with([](PtmWriter &w) { w.versionMajor = 3; }));
  EXPECT_FALSE(with([](PtmWriter &w) { w.flags = 1; }));
  EXPECT_FALSE(with([](PtmWriter &w) { w.channels = 33; }));
  EXPECT_FALSE(with([](PtmWriter &w) { w.channels = 0; }));
  EXPECT_FALSE(with([](PtmWriter &w) { w.orders.clear(); }));
  EXPECT_FALSE(with([](PtmWriter &w) { w.samples.clear(); }));
  EXPECT_FALSE(with([](PtmWriter &w) { w.numPatterns = 129; }));
  const Bytes good = Basic().build();
  // Leaves 847 bytes, one short of the 608-byte file header and three sample headers of 80 bytes.
  EXPECT_FALSE(Accepts(&CSoundFile::LoadPTM, Bytes(good.begin(), good.begin() + 608 + 80 * 3 - 1)));
}

TEST(Ptm, SurvivesDamage) { SurvivesDamage(Basic().build()); }

#ifndef QUARVEL_TEST_SANITIZED
// Notes in four channels with looped delta-coded samples, cell volumes, vibrato, tone
// portamento and a volume slide.
TEST(Ptm, SoundsLikeTheIndependentPlayer) {
  PtmWriter w;
  w.pan = {3, 12, 3, 12};
  // Both loops span whole periods, 3072 / 32 = 96 and 2048 / 16 = 128, so they join without a jump
  // in the wave.
  w.samples = {{.name = "saw", .flags = 1 | 4, .volume = 50, .data = DeltaCoded(SawWave(4096, 32, false)), .loopStart = 1024, .loopEnd = 4096},
               {.name = "square", .flags = 1 | 4, .volume = 40, .data = DeltaCoded(SquareWave(2048, 16, false)), .loopStart = 0, .loopEnd = 2048}};
  for (int p = 0; p < 2; p++) {
    for (int r = 0; r < 64; r += 4) w.cells[{p, r, 0}] = {.note = 49 + kTune[r / 4], .instrument = 1};
    for (int r = 0; r < 64; r += 8) w.cells[{p, r, 1}] = {.note = 37 + kTune[r / 8], .instrument = 2, .volume = 40};
    w.cells[{p, 16, 2}] = {.note = 55, .instrument = 1, .effect = 4, .param = 0x48};
    w.cells[{p, 17, 2}] = {.effect = 4, .param = 0x48};
    w.cells[{p, 32, 3}] = {.note = 45, .instrument = 2};
    // Row 36 names the target note 52 and the rows after it only carry the slide on, starting from
    // the 45 struck at row 32.
    for (int r = 36; r < 44; r++) w.cells[{p, r, 3}] = {.note = r == 36 ? 52 : -1, .effect = 3, .param = 8};
    for (int r = 48; r < 56; r++) w.cells[{p, r, 3}] = {.note = r == 48 ? 49 : -1, .instrument = 1, .effect = 0xA, .param = 0x04};
  }
  w.orders = {0, 1, 0};
  EXPECT_SOUNDS_LIKE_PEER(w.build(), "ptm");
}
#endif
