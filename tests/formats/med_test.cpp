// OctaMED reader: MMD0 to MMD2 layouts, tempo modes, samples, expansion texts and commands.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::MedBlock;
using quarvel_test::MedWriter;

namespace {

MedWriter Basic(char version = '0') {
  MedWriter w;
  w.version = version;
  w.tempo = 33;
  w.speed = 3;
  w.flags = 0x00;  // fast volume slides
  w.orders = {0, 1, 0};
  w.songName = "med song";
  w.annotation = "line one\nline two";
  w.samples.push_back({.data = quarvel_test::Ramp(40), .repWords = 5, .repLenWords = 10, .volume = 48, .transpose = -12, .finetune = -2, .name = "first"});
  w.samples.push_back({.data = Bytes{0x12, 0x34, 0xFF, 0xFE}, .volume = 70, .type = 0x10, .name = "sixteen"});
  w.samples.push_back({.data = {}, .type = -1, .name = "synth"});
  MedBlock b0;
  b0.cells[{0, 0}] = {13, 1, 0x0C, 0x32};
  b0.cells[{1, 3}] = {1, 35, 0x0F, 0x00};
  MedBlock b1;
  b1.tracks = 6;
  b1.rows = 32;
  b1.cells[{31, 5}] = {0x3F, 2, 0x0B, 0x01};
  w.blocks = {b0, b1};
  return w;
}

}  // namespace

TEST(Med, Mmd0SongSamplesAndTexts) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::MED);
  EXPECT_EQ(l->m_MadeWithTracker, "OctaMED (MMD0)");
  EXPECT_EQ(l->m_SongName, "med song");
  EXPECT_EQ(l->m_SongMessage, "line one\rline two");
  EXPECT_EQ(l->m_DefaultSpeed, 3u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(33 * 3579545 / 948652));
  EXPECT_TRUE(l->HasFlag(SongFlags::FastVolumeSlides));
  EXPECT_EQ(l->GetNumChannels(), 6);  // the widest block
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));

  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "first");
  EXPECT_EQ(s1.volume, 192);
  EXPECT_EQ(s1.transpose, -12);
  EXPECT_EQ(s1.finetune, -32);
  EXPECT_EQ(s1.length, 40u);
  EXPECT_EQ(s1.loopStart, 10u);
  EXPECT_EQ(s1.loopEnd, 30u);
  EXPECT_TRUE(s1.flags[SampleFlags::Loop]);
  EXPECT_EQ(s1.Data8()[39], 39);
  const SongSample &s2 = l->GetSample(2);
  EXPECT_EQ(s2.volume, 256);
  EXPECT_TRUE(s2.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s2.length, 2u);
  EXPECT_EQ(s2.Data16()[0], 0x1234);  // big-endian
  EXPECT_EQ(s2.Data16()[1], -2);
  EXPECT_FALSE(l->GetSample(3).HasData());
}

// The long form of the expansion entry gives loops in bytes, beyond the reach of the song's
// 16-bit word fields; a long loop is cut to the sample and never wraps around.
TEST(Med, LongLoopsFromTheExpansionEntry) {
  struct Case {
    uint16_t repWords, repLenWords;
    uint32_t longRepeat, longReplen;
    int16_t type;
    bool looped;
    uint32_t loopStart, loopEnd;  // frames
  };
  for (const Case c : {Case{0, 0, 100, 200, 0, true, 100, 300}, Case{5, 10, 100, 200, 0, true, 100, 300},
                       Case{5, 10, 0, 0, 0, true, 10, 30}, Case{0, 0, 0, 2, 0, false, 0, 0},
                       Case{0, 0, 400, 0xFFFFFFFF, 0, true, 400, 1000}, Case{0, 0, 1000, 10, 0, false, 0, 0},
                       Case{0, 0, 100, 200, 0x10, true, 50, 150}}) {
    SCOPED_TRACE(::testing::Message() << "long loop " << c.longRepeat << " + " << c.longReplen << ", type " << c.type);
    MedWriter w;
    w.samples.push_back({.data = Bytes(1000, 0), .repWords = c.repWords, .repLenWords = c.repLenWords, .type = c.type,
                         .longRepeat = c.longRepeat, .longReplen = c.longReplen});
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    const SongSample &sample = l->GetSample(1);
    EXPECT_EQ(sample.length, c.type == 0x10 ? 500u : 1000u);
    EXPECT_EQ(sample.flags[SampleFlags::Loop], c.looped);
    if (c.looped) {
      EXPECT_EQ(sample.loopStart, c.loopStart);
      EXPECT_EQ(sample.loopEnd, c.loopEnd);
    }
  }
}

TEST(Med, Mmd0Cells) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 64u);
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 13 + 48);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.command, EffectCommand::Volume);
  EXPECT_EQ(c.param, 32);  // decimal digits
  // Instrument numbers above 15 use the note byte's top bits.
  EXPECT_EQ(l.cell(0, 1, 3).instrument, 35);
  EXPECT_EQ(l.cell(0, 1, 3).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(1, 31, 5).note, 0x3F + 48);
  EXPECT_EQ(l.cell(1, 31, 5).command, EffectCommand::PositionJump);
}

TEST(Med, TempoModes) {
  MedWriter w = Basic();
  w.flags = 0x20;  // slides as in the Amiga trackers
  w.flags2 = 0x20 | 7;  // BPM mode with 8 lines per beat
  w.tempo = 60;
  w.speed = 0;
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_FALSE(l->HasFlag(SongFlags::FastVolumeSlides));
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(120));
  EXPECT_EQ(l->m_DefaultSpeed, 6u);
  w.flags2 = 0x20;
  w.tempo = 20;  // never below 33
  EXPECT_EQ(Load(w.build())->m_DefaultTempo, TempoValue(33));
}

struct MedCommandCase {
  uint8_t flags, flags2, command, param;
  EffectCommand expected;
  uint8_t expectedParam;
};

class MedCommands : public ::testing::TestWithParam<MedCommandCase> {};

TEST_P(MedCommands, Converted) {
  const MedCommandCase &e = GetParam();
  MedWriter w = Basic('1');
  w.flags = e.flags;
  w.flags2 = e.flags2;
  w.blocks[0].cells[{9, 2}] = {0, 0, e.command, e.param};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 9, 2).command, e.expected) << std::hex << int(e.command) << " " << int(e.param);
  EXPECT_EQ(l.cell(0, 9, 2).param, e.expectedParam) << std::hex << int(e.command) << " " << int(e.param);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, MedCommands,
    ::testing::Values(
        MedCommandCase{0, 0, 0x00, 0x37, EffectCommand::Arpeggio, 0x37}, MedCommandCase{0, 0, 0x01, 0x04, EffectCommand::PortamentoUp, 4},
        MedCommandCase{0, 0, 0x14, 0x44, EffectCommand::Vibrato, 0x44}, MedCommandCase{0, 0, 0x06, 0x02, EffectCommand::VibratoVolSlide, 2},
        MedCommandCase{0, 0, 0x09, 0x20, EffectCommand::Speed, 0x20}, MedCommandCase{0, 0, 0x09, 0x21, EffectCommand::Tempo, 0x21},
        MedCommandCase{0, 0, 0x0A, 0x35, EffectCommand::VolumeSlide, 0x30}, MedCommandCase{0, 0, 0x0D, 0x05, EffectCommand::VolumeSlide, 0x05},
        MedCommandCase{0, 0, 0x0D, 0x00, EffectCommand::None, 0}, MedCommandCase{0, 0, 0x0C, 0x99, EffectCommand::Volume, 64},
        MedCommandCase{0, 0, 0x0C, 0x9A, EffectCommand::None, 0}, MedCommandCase{0x10, 0, 0x0C, 0x7F, EffectCommand::Volume, 64},
        MedCommandCase{0x10, 0, 0x0C, 0x80, EffectCommand::None, 0}, MedCommandCase{0, 0, 0x0F, 0x05, EffectCommand::Speed, 5},
        MedCommandCase{0, 0, 0x0F, 0x21, EffectCommand::Tempo, 0x21 * 3579545 / 948652},
        MedCommandCase{0, 0x20, 0x0F, 0x90, EffectCommand::Tempo, 0x90}, MedCommandCase{0, 0x20, 0x0F, 0xF0, EffectCommand::Tempo, 240},
        MedCommandCase{0x40, 0, 0x0F, 0x01, EffectCommand::Tempo, 179}, MedCommandCase{0x40, 0, 0x0F, 0x09, EffectCommand::Tempo, 104},
        MedCommandCase{0x40, 0, 0x0F, 0x0A, EffectCommand::Tempo, 99}, MedCommandCase{0x40, 0, 0x0F, 0x30, EffectCommand::Tempo, 99},
        MedCommandCase{0, 0, 0x0F, 0xF1, EffectCommand::ModExtended, 0x93}, MedCommandCase{0, 0, 0x0F, 0xF2, EffectCommand::ModExtended, 0xD3},
        MedCommandCase{0, 0, 0x0F, 0xFD, EffectCommand::TonePortamento, 0xFF}, MedCommandCase{0, 0, 0x0F, 0xFE, EffectCommand::Speed, 0},
        MedCommandCase{0, 0, 0x0F, 0xFF, EffectCommand::ModExtended, 0xC0}, MedCommandCase{0, 0, 0x0F, 0xFA, EffectCommand::None, 0},
        MedCommandCase{0, 0, 0x11, 0x22, EffectCommand::ModExtended, 0x1F}, MedCommandCase{0, 0, 0x15, 0x13, EffectCommand::ModExtended, 0x53},
        MedCommandCase{0, 0, 0x1E, 0x02, EffectCommand::ModExtended, 0xE2}, MedCommandCase{0, 0, 0x19, 0x10, EffectCommand::Offset, 0x10},
        MedCommandCase{0, 0, 0x1D, 0x08, EffectCommand::PatternBreak, 8}, MedCommandCase{0, 0, 0x1F, 0x13, EffectCommand::Retrigger, 3},
        MedCommandCase{0, 0, 0x2E, 0x00, EffectCommand::ModExtended, 0x88}, MedCommandCase{0, 0, 0x2E, 0xF0, EffectCommand::ModExtended, 0x80},
        MedCommandCase{0, 0, 0x08, 0x10, EffectCommand::None, 0}));

TEST(Med, Mmd2PlaysTheSectionsSequences) {
  MedWriter w = Basic('2');
  w.playSeqs = {{0, 1}, {1, 0x8001, 0}};
  w.sections = {1, 0, 7};  // section 7 names no sequence
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_MadeWithTracker, "OctaMED (MMD2)");
  EXPECT_EQ(Orders(*l, 6), (std::vector<PATTERNINDEX>{1, ORDER_SKIP, 0, 0, 1, ORDER_STOP}));
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
}

TEST(Med, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMED, Basic().build()));
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMED, Basic('3').build()));
  Bytes b = Basic().build();
  b[3] = '4';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
  b = Basic().build();
  b[8] = b[9] = b[10] = b[11] = 0;  // no song structure
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
  b = Basic().build();
  b[8] = 0x7F;  // beyond the file
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
  b = Basic().build();
  b.resize(511);
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
}

TEST(Med, SurvivesDamage) {
  SurvivesDamage(Basic().build());
  SurvivesDamage(Basic('2').build(), 2);
  MedWriter longLoops = Basic('1');
  longLoops.samples[0].longRepeat = 4;
  longLoops.samples[0].longReplen = 20;
  SurvivesDamage(longLoops.build(), 3);
}

#ifndef QUARVEL_TEST_SANITIZED
// The same song in the MMD0, MMD1 and MMD2 layouts: notes in four tracks with looped samples,
// vibrato, a volume and tone portamento, tempo in beats per minute.
TEST(Med, SoundsLikeTheIndependentPlayer) {
  for (char version : {'0', '1', '2'}) {
    SCOPED_TRACE(std::string("MMD") + version);
    MedWriter w;
    w.version = version;
    w.tempo = 125;
    w.flags = 0x20;
    w.flags2 = 0x20 | 3;
    w.samples.push_back({.data = SawWave(4096, 32, false), .repWords = 512, .repLenWords = 1536, .volume = 50, .name = "saw"});
    w.samples.push_back({.data = SquareWave(2048, 16, false), .repLenWords = 1024, .volume = 40, .name = "square"});
    w.blocks.assign(2, MedBlock{});
    for (MedBlock &b : w.blocks) {
      for (int r = 0; r < 64; r += 4) b.cells[{r, 0}] = {uint8_t(13 + kTune[r / 4]), 1, 0, 0};
      for (int r = 0; r < 64; r += 8) b.cells[{r, 1}] = {uint8_t(1 + kTune[r / 8]), 2, 0, 0};
      b.cells[{16, 2}] = {20, 1, 4, 0x48};
      b.cells[{17, 2}] = {0, 0, 4, 0x48};
      b.cells[{32, 3}] = {13, 2, 0xC, 0x20};
      for (int r = 36; r < 44; r++) b.cells[{r, 3}] = {uint8_t(r == 36 ? 20 : 0), 0, 3, 8};
    }
    w.orders = {0, 1, 0};
    w.playSeqs = {{0, 1, 0}};
    EXPECT_SOUNDS_LIKE_PEER(w.build(), "med");
  }
}
#endif
