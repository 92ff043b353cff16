// X-Tracker reader: header and date, sequence, samples (plain and packed), patterns with waits.
#include "formats/formats_support.hpp"

using namespace formats_test;
using quarvel_test::DmfWriter;

namespace {

DmfWriter Basic() {
  DmfWriter w;
  w.title = "xtracker song";
  w.composer = "x composer";
  w.date = {24, 12, 95};
  w.message = std::string(40, 'a') + std::string(40, 'b');
  w.orders = {0, 1, 0};
  w.tracks = 3;
  // Row 0: global speed 3 (wait 1 row); track 0 instrument 1, note 49, volume 128, note
  // effect porta up 5, then wait 2 rows; track 1 nothing (wait 63); track 2 note off.
  // Row 2: global tempo 140. Row 3: track 0 volume effect slide down.
  Bytes p{0x80 | 1, 1, 3,
          0x80 | 0x40 | 0x20 | 0x10 | 0x04, 2, 1, 49, 128, 4, 5,
          0x80, 63,
          0x80 | 0x20, 62, 255,
          2, 140,
          0, 0x02, 2, 0x20};
  w.patterns = {{16, p}, {64, Bytes{}}};
  w.samples.push_back({.name = "plain", .data = quarvel_test::Ramp(50), .loopStart = 10, .loopEnd = 40, .rate = 16000, .volume = 128, .flags = 0x01});
  // Packed: a tree with a single root node of value 3, then sign bits 0 for each byte.
  w.samples.push_back({.name = "packed", .data = Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, .frames = 4, .flags = 0x04});
  w.samples.push_back({.name = "library", .data = {}, .frames = 100, .flags = 0x80});
  return w;
}

}  // namespace

TEST(Dmf, HeaderSequenceAndSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::DMF);
  EXPECT_EQ(l->m_MadeWithTracker, "X-Tracker");
  EXPECT_EQ(l->m_SongName, "xtracker song");
  EXPECT_EQ(l->m_SongArtist, "x composer");
  EXPECT_EQ(l->GetHistoryDate(), "1995-12-24");
  EXPECT_EQ(l->m_SongMessage, std::string(40, 'a') + "\r" + std::string(40, 'b') + "\r");
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_TRUE(l->HasFlag(SongFlags::ItCompatibleGxx));
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(120));
  EXPECT_EQ(l->m_SamplePreAmp, 48u);
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));
  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "plain");
  EXPECT_EQ(s1.c5Speed, 16000u);
  EXPECT_EQ(s1.volume, 128);
  EXPECT_EQ(s1.loopEnd, 40u);
  EXPECT_EQ(s1.Data8()[49], 49);
  ASSERT_TRUE(l->GetSample(2).HasData());
  EXPECT_EQ(l->GetSample(2).length, 4u);
  EXPECT_FALSE(l->GetSample(3).HasData());
}

TEST(Dmf, PatternsWithWaits) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumChannels(), 3);
  EXPECT_EQ(l->m_Patterns[0].GetNumRows(), 16u);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.volumeParam, 32);
  EXPECT_EQ(c.command, EffectCommand::PortamentoUp);
  EXPECT_EQ(c.param, 5);
  EXPECT_EQ(l.cell(0, 0, 2).note, NOTE_NOTECUT);
  EXPECT_EQ(l.cell(0, 0, 1).command, EffectCommand::Speed);  // the global track's speed, placed
  EXPECT_EQ(l.cell(0, 0, 1).param, 3);
  EXPECT_EQ(l.cell(0, 2, 0).command, EffectCommand::Tempo);
  EXPECT_EQ(l.cell(0, 2, 0).param, 140);
  EXPECT_EQ(l.cell(0, 3, 0).volumeCommand, VolumeCommand::VolSlideDown);
  EXPECT_EQ(l.cell(0, 3, 0).volumeParam, 2);
}

TEST(Dmf, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadDMF, Basic().build()));
  DmfWriter w = Basic();
  w.version = 11;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDMF, w.build()));
  w.version = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDMF, w.build()));
}

TEST(Dmf, SurvivesDamage) { SurvivesDamage(Basic().build()); }
