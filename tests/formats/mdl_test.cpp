// DigiTrakker reader: chunks, compressed tracks, instruments over samples, packed samples.
#include "formats/formats_support.hpp"

using namespace formats_test;
using quarvel_test::MdlSample;
using quarvel_test::MdlWriter;

namespace {

MdlWriter Basic() {
  MdlWriter w;
  w.title = "digitrakker";
  w.composer = "the composer";
  w.globalVolume = 200;
  w.speed = 5;
  w.tempo = 140;
  w.channelSetup.fill(0x80);
  w.channelSetup[0] = 0;
  w.channelSetup[1] = 127;
  w.channelSetup[2] = 0x80 | 64;  // off
  w.channelSetup[3] = 64;
  w.orders = {0, 1, 0};
  w.message = "about\rthe song";
  MdlWriter::Pat p0;
  p0.channels = 4;
  p0.rows = 32;
  p0.tracks = {1, 0, 0, 2};
  MdlWriter::Pat p1;
  p1.tracks = {2};
  w.patterns = {p0, p1};
  // Track 1: a full row (note 61, instrument 1, volume 128, effects speed 4 / volume slide
  // up fine 3), two empty rows, a key off, that row once more, then a copy of row 0.
  w.tracks = {Bytes{uint8_t(3 | (0x3F << 2)), 61, 1, 128, 0x1F, 4, 0xE3, uint8_t(0 | (1 << 2)), uint8_t(3 | (0x01 << 2)), 255,
                    uint8_t(1 | (0 << 2)), uint8_t(2 | (0 << 2))},
              Bytes{uint8_t(3 | (0x01 << 2)), 49}};
  w.samples.push_back({.index = 1, .name = "raw", .fileName = "RAW", .rate = 22050, .data = quarvel_test::Ramp(40), .loopStart = 8, .loopLength = 16, .flags = 0x02});
  w.samples.push_back({.index = 3, .name = "wide", .data = Bytes{0x34, 0x12, 0xFE, 0xFF}, .flags = 0x01});
  w.instruments = {{1, "piano", {{1, 47}, {3, 119, 128, 100, 0x80}}}};
  return w;
}

}  // namespace

TEST(Mdl, HeaderAndChannels) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::MDL);
  EXPECT_EQ(l->m_MadeWithTracker, "DigiTracker");
  EXPECT_EQ(l->m_SongName, "digitrakker");
  EXPECT_EQ(l->m_SongArtist, "the composer");
  EXPECT_EQ(l->m_SongMessage, "about\rthe song");
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_EQ(l->m_DefaultGlobalVolume, 200u);
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140));
  EXPECT_EQ(l->GetNumChannels(), 4);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 254);
  EXPECT_TRUE(l->m_ChannelSettings[2].flags[VoiceFlags::Mute]);
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));
}

TEST(Mdl, TracksInstrumentsAndSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_Patterns[0].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 32);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 4);
  EXPECT_TRUE(l.cell(0, 1, 0).IsEmpty());
  EXPECT_TRUE(l.cell(0, 2, 0).IsEmpty());
  EXPECT_EQ(l.cell(0, 3, 0).note, NOTE_KEYOFF);
  EXPECT_EQ(l.cell(0, 4, 0).note, NOTE_KEYOFF);  // the previous row repeated
  EXPECT_EQ(l.cell(0, 5, 0).note, 61);           // a copy of row 0
  EXPECT_EQ(l.cell(0, 0, 3).note, 49);
  EXPECT_EQ(l.cell(1, 0, 0).note, 49);

  ASSERT_EQ(l->GetNumInstruments(), 1);
  const SongInstrument *ins = l->GetInstrument(1);
  EXPECT_STREQ(ins->name, "piano");
  EXPECT_EQ(ins->sampleMap[0], 1);
  EXPECT_EQ(ins->sampleMap[59], 1);
  EXPECT_EQ(ins->sampleMap[60], 3);
  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "raw");
  EXPECT_EQ(s1.c5Speed, 22050u);
  EXPECT_EQ(s1.loopStart, 8u);
  EXPECT_EQ(s1.loopEnd, 24u);
  EXPECT_TRUE(s1.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(s1.Data8()[39], 39);
  const SongSample &s3 = l->GetSample(3);
  EXPECT_TRUE(s3.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s3.Data16()[0], 0x1234);
  EXPECT_EQ(s3.volume, 128);
  EXPECT_EQ(s3.pan, 200);
  EXPECT_TRUE(s3.flags[SampleFlags::Panning]);
}

TEST(Mdl, PackedSample) {
  MdlWriter w = Basic();
  // Bits, least significant first: sign 0, short form 1, magnitude 3 bits = 2 -> +2 per frame.
  w.samples[0] = {.index = 1, .name = "packed", .data = Bytes{0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, .frames = 1, .flags = 0x04};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  ASSERT_TRUE(l->GetSample(1).HasData());
  EXPECT_EQ(l->GetSample(1).Data8()[0], 2);
}

TEST(Mdl, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMDL, Basic().build()));
  MdlWriter w = Basic();
  w.version = 0x20;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMDL, w.build()));
  w = Basic();
  w.firstChunkDelta = 100000;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMDL, w.build()));
  Bytes b = Basic().build();
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMDL, Bytes(b.begin(), b.begin() + 5 + 1023)));
}

TEST(Mdl, SurvivesDamage) { SurvivesDamage(Basic().build()); }
