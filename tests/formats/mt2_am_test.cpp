// MadTracker 2 and Galaxy Sound System readers.
#include "formats/formats_support.hpp"

using namespace formats_test;
using quarvel_test::AmWriter;
using quarvel_test::Mt2Writer;

TEST(Mt2, HeaderTextsAndPatterns) {
  Mt2Writer w;
  w.samplesPerTick = 882;  // 125 BPM
  w.speed = 0;
  w.linesPerBeat = 8;
  w.orders = {1, 0};
  quarvel_test::ByteWriter extra;
  extra.text("SUM").u8(0).u32le(6 + 7).zeros(6).text("artist").u8(0);
  extra.text("PATN").u32le(8).text("intro").u8(0).text("a").u8(0);
  w.extraChunks = extra.bytes;
  // Unpacked pattern 0 of 2 rows: C-4 (note 49) instrument 1, volume 0x30, speed 3.
  Bytes p0(2 * 4 * 7, 0);
  const uint8_t cell[7] = {49, 1, 0x30, 0, 0x0F, 0, 3};
  std::copy(cell, cell + 7, p0.begin());
  p0[7 * 5] = 97;  // row 1, channel 1: key off
  // Packed pattern 1: a run of 3 rows of one cell in channel 0, then the rest empty.
  Bytes p1{0xFF, 2, 0x01 | 0x02, 61, 2, 0xFF, 60, 0, 0xFF, 191, 0};
  w.patterns = {{2, p0}, {64, p1}};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::MT2);
  EXPECT_EQ(l->m_MadeWithTracker, "MadTracker 2.0");
  EXPECT_EQ(l->m_SongName, "mt2 song");
  EXPECT_EQ(l->m_SongArtist, "artist");
  EXPECT_EQ(l->m_DefaultSpeed, 6u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(125));
  EXPECT_EQ(l->m_DefaultRowsPerBeat, 8u);
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_TRUE(l->HasFlag(SongFlags::ExtendedFilterRange));
  EXPECT_EQ(Orders(*l, 2), (std::vector<PATTERNINDEX>{1, 0}));
  EXPECT_EQ(l->m_Patterns[0].name, "intro");
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.volumeParam, 0x20);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(0, 1, 1).note, NOTE_KEYOFF);

  w.flags = 1;
  Loaded packed = Load(w.build());
  ASSERT_TRUE(packed.ok);
  for (ROWINDEX row = 0; row < 3; row++) {
    EXPECT_EQ(packed.cell(1, row, 0).note, 73) << row;
    EXPECT_EQ(packed.cell(1, row, 0).instrument, 2) << row;
  }
  EXPECT_TRUE(packed.cell(1, 3, 0).IsEmpty());
  SurvivesDamage(w.build());
}

TEST(Mt2, Identification) {
  Mt2Writer w;
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMT2, w.build()));
  for (auto change : {+[](Mt2Writer &m) { m.version = 0x300; }, +[](Mt2Writer &m) { m.channels = 65; },
                      +[](Mt2Writer &m) { m.channels = 0; }, +[](Mt2Writer &m) { m.numSamples = 4000; }}) {
    Mt2Writer bad;
    change(bad);
    EXPECT_FALSE(Accepts(&CSoundFile::LoadMT2, bad.build()));
  }
  Mt2Writer unregistered;
  quarvel_test::ByteWriter extra;
  extra.text("SUM").u8(0).u32le(6 + 13).zeros(6).text("Unregistered").u8(0);
  unregistered.extraChunks = extra.bytes;
  EXPECT_EQ(Load(unregistered.build())->m_SongArtist, "");
}

TEST(Am, BothVersions) {
  AmWriter w;
  w.title = "galaxy";
  w.flags = 0;
  w.channels = 3;
  w.speed = 4;
  w.tempo = 130;
  w.globalVolume = 50;
  w.channelBytes = {0, 128, 200};
  w.orders = {0, 0};
  Bytes p{0x80 | 0x40 | 0x20 | 1, 0x05, 0x0F, 1, 60, 100, 0, 0x40 | 2, 1, 0x80, 0};
  w.patterns = {{0, {32, p}}};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::J2B);
  EXPECT_EQ(l->m_MadeWithTracker, "Galaxy Sound System (new version)");
  EXPECT_EQ(l->m_SongName, "galaxy");
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_EQ(l->GetNumChannels(), 3);
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(130));
  EXPECT_EQ(l->m_DefaultGlobalVolume, 100u);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 0);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 256);
  EXPECT_TRUE(l->m_ChannelSettings[2].flags[VoiceFlags::Mute]);
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 0, ORDER_STOP}));
  EXPECT_EQ(l->m_Patterns[0].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 1);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeParam, 50);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 5);
  EXPECT_EQ(l.cell(0, 1, 2).note, NOTE_KEYOFF);

  AmWriter old = w;
  old.newVersion = false;
  old.flags = 1;
  old.channelBytes = {0x80, 10, 100};
  Loaded o = Load(old.build());
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o->m_MadeWithTracker, "Galaxy Sound System (old version)");
  EXPECT_FALSE(o->HasFlag(SongFlags::LinearSlides));
  EXPECT_TRUE(o->m_ChannelSettings[0].flags[VoiceFlags::Mute]);
  EXPECT_EQ(o->m_ChannelSettings[1].pan, 40);
  EXPECT_EQ(o->m_ChannelSettings[2].pan, 256);
  EXPECT_EQ(o.cell(0, 0, 1).volumeParam, 64);
  SurvivesDamage(w.build());
}

TEST(Am, Identification) {
  AmWriter w;
  EXPECT_TRUE(Accepts(&CSoundFile::LoadAM, w.build()));
  AmWriter short_ = w;
  short_.headerSize = 72;
  short_.channelBytes.clear();
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAM, short_.build()));
  AmWriter silent = w;
  silent.channels = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAM, silent.build()));
}
