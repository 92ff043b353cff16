// ASYLUM and DigiBooster readers: two ProTracker relatives with headers of their own.
#include "formats/formats_support.hpp"

using namespace formats_test;
using quarvel_test::AsylumWriter;
using quarvel_test::DigiWriter;

namespace {

AsylumWriter BasicAsylum() {
  AsylumWriter w;
  w.speed = 5;
  w.tempo = 140;
  w.orders = {0, 1, 0};
  w.restart = 1;
  w.numPatterns = 2;
  w.samples.push_back({.name = "asy one", .data = quarvel_test::Ramp(60), .finetune = 0x0F, .volume = 32, .loopStart = 4, .loopLength = 40});
  w.samples.push_back({.name = "two", .data = Bytes(10, 5)});
  w.cells[{0, 0, 0}] = {48, 1, 0x0C, 0x20};
  w.cells[{0, 1, 7}] = {107, 2, 0x0D, 0x21};
  w.cells[{1, 2, 3}] = {108, 1, 0x00, 0x00};
  return w;
}

DigiWriter BasicDigi(bool packed) {
  DigiWriter w;
  w.packed = packed;
  w.version = 0x17;
  w.channels = 6;
  w.orders = {0, 1};
  w.numPatterns = 2;
  w.samples.push_back({.name = "digi", .data = quarvel_test::Ramp(50), .loopStart = 10, .loopLength = 30, .volume = 40, .finetune = 1});
  w.samples.push_back({.name = "second", .data = Bytes(8, 3)});
  w.cells[{0, 0, 0}] = {428, 1, 0xC, 0x30};
  w.cells[{0, 5, 5}] = {856, 17, 0xE, 0x31};
  w.cells[{1, 63, 2}] = {0, 0, 0xF, 0x07};
  return w;
}

}  // namespace

TEST(Asylum, Loads) {
  Loaded l = Load(BasicAsylum().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::AMF_ASYLUM);
  EXPECT_EQ(l->m_MadeWithTracker, "ASYLUM");
  EXPECT_EQ(l->GetNumChannels(), 8);
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140));
  EXPECT_EQ(l->m_RestartOrder, 1);
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));
  ASSERT_EQ(l->GetNumSamples(), 2);
  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "asy one");
  EXPECT_EQ(s.finetune, -16);
  EXPECT_EQ(s.volume, 128);
  EXPECT_EQ(s.loopStart, 4u);
  EXPECT_EQ(s.loopEnd, 44u);
  EXPECT_EQ(s.Data8()[59], 59);
  EXPECT_EQ(l->GetSample(2).Data8()[0], 5);

  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
  EXPECT_EQ(l.cell(0, 0, 0).command, EffectCommand::Volume);
  EXPECT_EQ(l.cell(0, 1, 7).note, 120);
  EXPECT_EQ(l.cell(0, 1, 7).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(0, 1, 7).param, 21);
  EXPECT_EQ(l.cell(1, 2, 3).note, NOTE_NONE);  // 108 is no note
  EXPECT_EQ(l.cell(1, 2, 3).instrument, 1);
}

TEST(Asylum, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadAMF_Asylum, BasicAsylum().build()));
  AsylumWriter w = BasicAsylum();
  w.numSamples = 65;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_Asylum, w.build()));
  const Bytes good = BasicAsylum().build();
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_Asylum, Bytes(good.begin(), good.begin() + 38 + 2624 + 2 * 2048 - 1)));
  Bytes b = good;
  b[24] = 'x';  // the terminating zero
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_Asylum, b));
}

TEST(Asylum, SurvivesDamage) { SurvivesDamage(BasicAsylum().build()); }

class Digi : public ::testing::TestWithParam<bool> {};

TEST_P(Digi, Loads) {
  Loaded l = Load(BasicDigi(GetParam()).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::DIGI);
  EXPECT_EQ(l->m_MadeWithTracker, "Digi Booster 1.7");
  EXPECT_EQ(l->m_SongName, "digi song");
  EXPECT_EQ(l->GetNumChannels(), 6);
  EXPECT_EQ(l->m_SamplePreAmp, 256u / 6u);
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 1, ORDER_STOP}));
  EXPECT_EQ(l->GetNumSamples(), 31);
  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "digi");
  EXPECT_EQ(s.length, 50u);
  EXPECT_EQ(s.loopEnd, 40u);
  EXPECT_EQ(s.volume, 160);
  EXPECT_EQ(s.finetune, 16);
  EXPECT_EQ(s.Data8()[49], 49);
  EXPECT_EQ(l->GetSample(2).Data8()[7], 3);

  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
  EXPECT_EQ(l.cell(0, 0, 0).instrument, 1);
  EXPECT_EQ(l.cell(0, 0, 0).command, EffectCommand::Volume);
  EXPECT_EQ(l.cell(0, 5, 5).note, 49);
  EXPECT_EQ(l.cell(0, 5, 5).instrument, 17);
  EXPECT_EQ(l.cell(0, 5, 5).command, EffectCommand::S3mExtended);  // played backwards
  EXPECT_EQ(l.cell(0, 5, 5).param, 0x9F);
  EXPECT_EQ(l.cell(1, 63, 2).command, EffectCommand::Speed);
  EXPECT_TRUE(l.cell(1, 62, 2).IsEmpty());
}

TEST_P(Digi, SurvivesDamage) { SurvivesDamage(BasicDigi(GetParam()).build()); }

INSTANTIATE_TEST_SUITE_P(PackedOrNot, Digi, ::testing::Bool());

TEST(DigiHeader, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadDIGI, BasicDigi(false).build()));
  DigiWriter w = BasicDigi(false);
  w.channels = 9;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDIGI, w.build()));
  w.channels = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDIGI, w.build()));
  w = BasicDigi(false);
  w.orders.assign(129, 0);
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDIGI, w.build()));
}
