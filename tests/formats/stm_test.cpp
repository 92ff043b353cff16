// Scream Tracker 2 reader: header, samples, cells and effect letters, moved position jumps.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/paths.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::StmCell;
using quarvel_test::StmWriter;

namespace {

// The song that the tests before the listening test share. Cells are placed by pattern, row and
// channel, and the gaps between them matter: the effect and jump tests write into cells left free
// here.
StmWriter Basic() {
  StmWriter w;
  w.title = "scream";
  // Arrives in the song as the default speed, unsplit: 0x60 stays 0x60.
  w.tempo = 0x60;
  w.globalVolume = 80;
  // 254 is to become a skipped entry and 99 a stop, with the entries behind each of them kept.
  w.orders = {0, 1, 254, 0, 99, 1};
  // The loop end of 100 lies past the 40 bytes of data on purpose: the reader has to pull it back
  // to 40.
  w.samples.push_back({.name = "piano.smp", .data = quarvel_test::Ramp(40), .loopStart = 8, .loopEnd = 100, .volume = 50, .c5Speed = 16000});
  w.samples.push_back({.name = "drum", .data = Bytes(20, 0x10)});
  // Notes hold the octave in the high four bits and the semitone in the low four. 0x30 is octave
  // 3, semitone 0, and becomes 3 * 12 + 37 = 73; 0x4B below becomes 4 * 12 + 11 + 37 = 96.
  w.cell(0, 0, 0, {.note = 0x30, .instrument = 1, .volume = 40, .effect = 1, .param = 0x40});
  // 0xFC and the 0xFE below must both turn into a note cut, and the second one must keep its
  // instrument number.
  w.cell(0, 1, 1, {.note = 0xFC});
  w.cell(0, 2, 2, {.note = 0xFE, .instrument = 2});
  w.cell(1, 0, 0, {.note = 0x4B});
  return w;
}

}  // namespace

TEST(Stm, HeaderAndSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::STM);
  EXPECT_EQ(l->m_SongName, "scream");
  EXPECT_EQ(l->m_MadeWithTracker, "Scream Tracker 2.21");
  EXPECT_EQ(l->GetNumChannels(), 4);
  EXPECT_EQ(l->m_DefaultSpeed, 0x60u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(2000));
  EXPECT_EQ(l->m_DefaultGlobalVolume, 256u);  // 80 limited to 64
  EXPECT_EQ(l->m_MinPeriod, 64u);
  EXPECT_EQ(l->m_MaxPeriod, 0x7FFFu);
  const uint16_t pans[4] = {192, 64, 192, 64};
  for (CHANNELINDEX ch = 0; ch < 4; ch++) EXPECT_EQ(l->m_ChannelSettings[ch].pan, pans[ch]);
  EXPECT_EQ(Orders(*l, 7), (std::vector<PATTERNINDEX>{0, 1, ORDER_SKIP, 0, ORDER_STOP, 1, ORDER_STOP}));

  // The format has a fixed table of 31 samples, so the count does not follow the two that were
  // written; number 3 exists but has no data.
  EXPECT_EQ(l->GetNumSamples(), 31);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "piano.smp");
  EXPECT_EQ(s1.length, 40u);
  EXPECT_EQ(s1.loopStart, 8u);
  EXPECT_EQ(s1.loopEnd, 40u);
  EXPECT_TRUE(s1.flags[SampleFlags::Loop]);
  EXPECT_EQ(s1.volume, 200);
  EXPECT_EQ(s1.c5Speed, 16000u);
  ASSERT_TRUE(s1.HasData());
  EXPECT_EQ(s1.Data8()[39], 39);
  // The second sample's data is found through its own offset.
  const SongSample &s2 = l->GetSample(2);
  EXPECT_FALSE(s2.flags[SampleFlags::Loop]);
  ASSERT_TRUE(s2.HasData());
  EXPECT_EQ(s2.Data8()[0], 0x10);
  EXPECT_FALSE(l->GetSample(3).HasData());
}

TEST(Stm, Cells) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 3 * 12 + 37);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 40);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 0x40);
  EXPECT_EQ(l.cell(0, 1, 1).note, NOTE_NOTECUT);
  EXPECT_EQ(l.cell(0, 2, 2).note, NOTE_NOTECUT);
  EXPECT_EQ(l.cell(0, 2, 2).instrument, 2);
  EXPECT_EQ(l.cell(1, 0, 0).note, 4 * 12 + 11 + 37);
  // An empty stored cell stays empty.
  EXPECT_TRUE(l.cell(0, 3, 3).IsEmpty());
}

struct StmEffectCase {
  uint8_t effect, param;
  EffectCommand command;
  uint8_t expected;
};

class StmEffects : public ::testing::TestWithParam<StmEffectCase> {};

TEST_P(StmEffects, Converted) {
  const StmEffectCase &e = GetParam();
  StmWriter w = Basic();
  // Row 10 of channel 3 is empty in the shared song, so the command found there can come only from
  // this case.
  w.cell(0, 10, 3, {.effect = e.effect, .param = e.param});
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 10, 3);
  EXPECT_EQ(c.command, e.command) << int(e.effect) << " " << int(e.param);
  EXPECT_EQ(c.param, e.expected) << int(e.effect) << " " << int(e.param);
}

// A volume slide with both halves set keeps the low one, so 0x3A becomes 0x0A, while 0x30 stays as
// it is. Pattern break reads its parameter as decimal digits, 0x12 being row 12. A zero break is
// kept because row 0 is a real target, and a zero tremor is kept too.
INSTANTIATE_TEST_SUITE_P(
    Letters, StmEffects,
    ::testing::Values(StmEffectCase{1, 0x30, EffectCommand::Speed, 0x30},
                      StmEffectCase{3, 0x12, EffectCommand::PatternBreak, 12},
                      StmEffectCase{3, 0x00, EffectCommand::PatternBreak, 0},
                      StmEffectCase{4, 0x3A, EffectCommand::VolumeSlide, 0x0A},
                      StmEffectCase{4, 0x30, EffectCommand::VolumeSlide, 0x30},
                      StmEffectCase{5, 0x08, EffectCommand::PortamentoDown, 0x08},
                      StmEffectCase{6, 0x08, EffectCommand::PortamentoUp, 0x08},
                      StmEffectCase{7, 0x20, EffectCommand::TonePortamento, 0x20},
                      StmEffectCase{8, 0x44, EffectCommand::Vibrato, 0x44},
                      StmEffectCase{9, 0x00, EffectCommand::Tremor, 0x00},
                      StmEffectCase{10, 0x37, EffectCommand::Arpeggio, 0x37},
                      // No effect memory: zero parameters do nothing.
                      StmEffectCase{4, 0x00, EffectCommand::None, 0},
                      StmEffectCase{5, 0x00, EffectCommand::None, 0},
                      StmEffectCase{10, 0x00, EffectCommand::None, 0},
                      StmEffectCase{11, 0x12, EffectCommand::None, 0},
                      StmEffectCase{15, 0x12, EffectCommand::None, 0}));

// A jump takes effect only when the pattern ends, so the reader has to carry it to the row where
// that happens. Left in place it would end the pattern early.
TEST(Stm, PositionJumpsMoveToWherePatternIsLeft) {
  StmWriter w = Basic();
  w.cell(0, 4, 1, {.effect = 2, .param = 1});  // jump, no break follows: row 63
  w.cell(1, 2, 0, {.effect = 2, .param = 0});  // jump, break at row 20 follows
  // The first break after the jump decides, so the jump goes to row 20 and not to row 30. It lands
  // in channel 0, which leaves this break in channel 2 intact.
  w.cell(1, 20, 2, {.effect = 3, .param = 0x05});
  w.cell(1, 30, 0, {.effect = 3, .param = 0x00});
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 4, 1).command, EffectCommand::None);
  EXPECT_EQ(l.cell(0, 63, 0).command, EffectCommand::PositionJump);
  EXPECT_EQ(l.cell(0, 63, 0).param, 1);
  EXPECT_EQ(l.cell(1, 2, 0).command, EffectCommand::None);
  EXPECT_EQ(l.cell(1, 20, 0).command, EffectCommand::PositionJump);
  EXPECT_EQ(l.cell(1, 20, 0).param, 0);
  EXPECT_EQ(l.cell(1, 20, 2).command, EffectCommand::PatternBreak);
}

TEST(Stm, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadSTM, Basic().build()));
  StmWriter w = Basic();
  for (const char *tracker : {"!SCREAM!", "!Scream!", "BMOD2STM"}) {
    w.tracker = tracker;
    EXPECT_TRUE(Accepts(&CSoundFile::LoadSTM, w.build())) << tracker;
  }
  w.tracker = "!Screem!";
  EXPECT_FALSE(Accepts(&CSoundFile::LoadSTM, w.build()));
  // Starts over from the shared song; with the wrong tag still in place the file type would not be
  // what gets it refused.
  w = Basic();
  w.fileType = 1;  // a song without samples
  EXPECT_FALSE(Accepts(&CSoundFile::LoadSTM, w.build()));
  const Bytes good = Basic().build();
  // One byte short of the 1168 taken by the 48-byte header, 31 sample headers of 32 bytes and 128
  // orders.
  EXPECT_FALSE(Accepts(&CSoundFile::LoadSTM, Bytes(good.begin(), good.begin() + 1167)));
  Bytes noEof = good;
  // Byte 28 follows the 20-byte title and the 8-byte tracker tag.
  noEof[28] = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadSTM, noEof));
}

// A speed of 0 would leave a row without ticks, so it is raised to 1.
TEST(Stm, ZeroSpeedIsOne) {
  StmWriter w = Basic();
  w.tempo = 0;
  EXPECT_EQ(Load(w.build())->m_DefaultSpeed, 1u);
}

TEST(Stm, SurvivesDamage) { SurvivesDamage(Basic().build()); }

// The corpus file of this name is a Scream Tracker 3 module under an old extension: the S3M
// reader, tried first, takes it.
TEST(Stm, CorpusStage2LoadsAsScreamTracker3) {
  QUARVEL_REQUIRE_CORPUS();
  const auto path = quarvel_test::corpus_dir() / "pachi" / "stage2.stm";
  std::ifstream in(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), {});
  // A file that cannot be opened gives an empty buffer, and the refusal below would then prove
  // nothing.
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(Accepts(&CSoundFile::LoadSTM, bytes));
  Loaded l = Load(bytes);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::S3M);
  EXPECT_EQ(l->m_SongName, "Amazonas");
  EXPECT_EQ(l->GetNumChannels(), 10);
  const double seconds = l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole()).front().duration;
  // The tolerance is one percent of the expected length.
  EXPECT_NEAR(seconds, 163.2, 1.632);
}

#ifndef QUARVEL_TEST_SANITIZED
// Notes in two channels with looped samples, the cell volume and volume slides.
TEST(Stm, SoundsLikeTheIndependentPlayer) {
  StmWriter w;
  w.samples.push_back({.name = "saw", .data = SawWave(4096, 32, false), .loopStart = 1024, .loopEnd = 4096, .volume = 50});
  w.samples.push_back({.name = "square", .data = SquareWave(2048, 16, false), .loopStart = 0, .loopEnd = 2048, .volume = 40});
  for (int p = 0; p < 2; p++) {
    // A step of 12 has to move to the next octave, giving 0x40; added directly it would make 0x3C,
    // whose low half is no semitone. A step of 9 simply gives 0x39.
    for (int r = 0; r < 64; r += 4)
      w.cell(p, r, 0, {.note = uint8_t(0x30 + kTune[r / 4] % 12 + (kTune[r / 4] >= 12 ? 0x10 : 0)), .instrument = 1});
    for (int r = 0; r < 64; r += 8) w.cell(p, r, 1, {.note = 0x20, .instrument = 2, .volume = 48});
    w.cell(p, 4, 1, {.effect = 4, .param = 0x04}).cell(p, 5, 1, {.effect = 4, .param = 0x04});
  }
  w.orders = {0, 1, 0};
  EXPECT_SOUNDS_LIKE_PEER(w.build(), "stm");
}
#endif
