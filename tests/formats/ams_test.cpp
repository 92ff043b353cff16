// Extreme's Tracker and Velvet Studio readers.
#include "formats/formats_support.hpp"

using namespace formats_test;
using quarvel_test::AmsWriter;

namespace {

AmsWriter BasicAms() {
  AmsWriter w;
  w.channelConfig = 0xE5;  // 6 channels; the high bits are not part of the count
  w.title = "extreme";
  w.extra = Bytes(7, 0xAA);
  w.orders = {0, 1};
  w.samples.push_back({.name = "raw", .data = quarvel_test::Ramp(30), .loopStart = 4, .loopEnd = 20, .panFinetune = 0x81, .volume = 64, .rate = 12000});
  // Row 0: channel 2 (the row's last entry) note 62 (C-5), instrument 1, a volume of 63 and speed 3;
  // row 1: empty; row 2: channel 0 effects only (pattern break 0x10), last entry of the row.
  Bytes p{0x80 | 2, 0x80 | 62, 1, 0x80 | 0x40 | 63, 0x0F, 3, 0xFF, 0x80 | 0x40, 0x0D, 0x10};
  w.patterns = {{16, p}, {64, Bytes{}}};
  return w;
}

}  // namespace

TEST(Ams, Loads) {
  Loaded l = Load(BasicAms().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::AMS);
  EXPECT_EQ(l->m_MadeWithTracker, "Extreme's Tracker 1.30");
  EXPECT_EQ(l->m_SongName, "extreme");
  EXPECT_TRUE(l->HasFlag(SongFlags::ItOldEffects));
  EXPECT_TRUE(l->HasFlag(SongFlags::ItCompatibleGxx));
  EXPECT_EQ(l->GetNumChannels(), 6);
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 1, ORDER_STOP}));
  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "raw");
  EXPECT_EQ(s.c5Speed, 12000u);
  EXPECT_EQ(s.volume, 128);
  EXPECT_EQ(s.pan, 128);
  EXPECT_EQ(s.finetune, 16);
  EXPECT_EQ(s.loopEnd, 20u);
  EXPECT_EQ(s.Data8()[29], 29);
  EXPECT_EQ(l->m_Patterns[0].GetNumRows(), 16u);
  const PatternCell &c = l.cell(0, 0, 2);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeParam, 64);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 3);
  EXPECT_EQ(l.cell(0, 2, 0).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(0, 2, 0).param, 10);
}

TEST(Ams, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadAMS, BasicAms().build()));
  AmsWriter w = BasicAms();
  w.major = 2;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS, w.build()));
  const Bytes b = BasicAms().build();
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS, Bytes(b.begin(), b.begin() + 18 + 7 + 16)));
}

TEST(Ams, SurvivesDamage) { SurvivesDamage(BasicAms().build()); }

TEST(Ams2, Header) {
  Loaded l = Load(quarvel_test::Ams2Header("velvet", 2, 2, 140 * 256 + 128, 5));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::AMS_VELVET);
  EXPECT_EQ(l->m_MadeWithTracker, "Velvet Studio 2.2");
  EXPECT_EQ(l->m_SongName, "velvet");
  EXPECT_EQ(l->GetNumChannels(), 32);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140, 5000));
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  // Versions 2.0 and 2.1 store whole BPM in a byte; at least 32.
  Loaded old = Load(quarvel_test::Ams2Header("velvet", 2, 1, 20, 4));
  ASSERT_TRUE(old.ok);
  EXPECT_EQ(old->m_DefaultTempo, TempoValue(32));
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS2, quarvel_test::Ams2Header("v", 2, 3, 125, 6)));
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMS2, quarvel_test::Ams2Header("v", 1, 0, 125, 6)));
  SurvivesDamage(quarvel_test::Ams2Header("velvet", 2, 2, 125 * 256, 6));
}

