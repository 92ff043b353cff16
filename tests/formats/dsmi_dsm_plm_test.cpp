// DSMI, DSIK and Disorder Tracker 2 readers.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::DsmiWriter;
using quarvel_test::DsmWriter;
using quarvel_test::PlmPattern;
using quarvel_test::PlmWriter;

namespace {

// The songs of the DSMI tests mostly start from this one, and their expected cells are traced from
// its numbers. Track data is triples of row, command and value: a command such as 60 is a note and
// its value the volume, while 0x80 and up are settings and effects. 0x80 picks the instrument
// counted from 0, so 0 means instrument 1. The row 0xFF closes the first track; the second simply
// ends with its bytes, a pattern break in row 1 and surround in row 2.
DsmiWriter BasicDsmi(uint8_t version = 14) {
  DsmiWriter w;
  w.version = version;
  w.title = "dsmi";
  w.channels = 3;
  // One pan below the left limit, one inside the range and one for surround.
  w.pans = {-100, 32, 100};
  w.tempo = 20;  // below 32: 125
  w.speed = 4;
  // Each order gives its row count and one track number per channel, counted from 1, with 0 for no
  // track. Track 1 is used twice, in channel 0 of the first order and channel 2 of the second, so
  // one stored track must reach two patterns.
  w.orders = {{32, {1, 2, 0}}, {64, {2, 0, 1}}};
  w.trackMap = {1, 2};
  // Track 1: row 0 note 60 with volume 40, instrument 1, speed 3; row 5 volume slide down 2.
  w.tracks = {Bytes{0, 60, 40, 0, 0x80, 0, 0, 0x81, 3, 5, 0x82, 0xFE, 0xFF, 0, 0},
              Bytes{1, 0x8C, 0x10, 2, 0x97, 100}};
  w.samples.push_back({.name = "sample", .fileName = "S.SAM", .index = 1, .data = Bytes(30, 0x81), .rate = 16000, .volume = 32, .loopStart = 5, .loopEnd = 25});
  return w;
}

// Five channels, but only four pans are given. The second sample is stored as deltas: five bytes
// of 1 decode to 1, 2, 3, 4, 5.
DsmWriter BasicDsm() {
  DsmWriter w;
  w.title = "dsik";
  w.channels = 5;
  w.globalVolume = 32;
  w.masterVolume = 128;
  w.speed = 3;
  w.tempo = 150;
  w.pans = {0, 0x80, 0x40, 0xA4};
  w.orders = {0, 1, 0};
  w.samples.push_back({.fileName = "SAMPLE.RAW", .name = "unsigned", .flags = 0x01, .volume = 48, .data = Bytes(20, 0x80), .loopStart = 2, .loopEnd = 18, .rate = 11025});
  w.samples.push_back({.name = "delta", .flags = 0x04, .data = Bytes(5, 1)});
  // An entry starts with a byte whose low bits are the channel and whose high bits say what
  // follows: 0x80 a note, 0x40 an instrument, 0x20 a volume, 0x10 an effect with its parameter.
  // The first entry has all four on channel 1, the second only an effect on channel 4, and the 0
  // ends the row.
  Bytes p0{0x80 | 0x40 | 0x20 | 0x10 | 1, 49, 2, 40, 0x0F, 0x05, 0x10 | 4, 0x0D, 0x12, 0};
  // A lone 0 is an empty row, so 63 more of them fill the pattern up to 64 rows.
  p0.resize(p0.size() + 63, 0);
  w.patterns = {p0, Bytes(64, 0)};
  return w;
}

// A song here is a timeline: patterns of any size are placed at a row and a channel, may be placed
// again, and may leave gaps, as rows 40 to 59 do here.
PlmWriter BasicPlm() {
  PlmWriter w;
  w.title = "disorder";
  w.channels = 6;
  w.amplification = 80;
  w.tempo = 135;
  w.speed = 5;
  w.pans = {0, 15};
  PlmPattern a;
  a.rows = 40;
  a.channels = 2;
  // Cells are keyed by row and channel and hold note, instrument, volume, effect and parameter.
  // The note has its octave in the high nibble and its semitone in the low one.
  a.cells[{0, 0}] = {0x40, 1, 32, 0x0C, 4};
  a.cells[{39, 1}] = {0x51, 2, 0xFF, 0, 0};
  PlmPattern b;
  b.rows = 10;
  b.channels = 3;
  b.cells[{0, 2}] = {0x30, 1, 0xFF, 0x01, 8};
  // a at row 0 on channels 0-1, b at row 60 on channels 3-5, a again at row 70 on channels 1-2.
  w.placements = {{0, 0, 0}, {60, 3, 1}, {70, 1, 0}};
  w.patterns = {a, b};
  // The eight data bytes are four 16-bit frames, and the loop points are given in bytes.
  w.samples.push_back({.name = "plm sample", .fileName = "P.SMP", .pan = 3, .volume = 40, .flags = 0x01, .rate = 22000, .loopStart = 2, .loopEnd = 6, .data = Bytes{0x80, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x12, 0x34}});
  return w;
}

}  // namespace

TEST(Dsmi, Loads) {
  Loaded l = Load(BasicDsmi().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::AMF_DSMI);
  EXPECT_EQ(l->m_MadeWithTracker, "DSMI");
  EXPECT_EQ(l->m_SongName, "dsmi");
  EXPECT_EQ(l->GetNumChannels(), 3);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 0);
  // Pans from -64 to 64 become 0 to 256: (32 + 64) * 2 = 192. The -100 of channel 0 would fall
  // below 0 and is held there.
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 192);
  EXPECT_TRUE(l->m_ChannelSettings[2].flags[VoiceFlags::Surround]);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(125));
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 1, ORDER_STOP}));
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 32u);

  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "sample");
  EXPECT_EQ(s.c5Speed, 16000u);
  // Stored volumes up to 64 are scaled by four: 32 * 4 = 128.
  EXPECT_EQ(s.volume, 128);
  EXPECT_EQ(s.loopEnd, 25u);
  // The stored bytes are unsigned, so 0x81 lies one above the middle, 0x80.
  EXPECT_EQ(s.Data8()[0], 1);

  // Track 1 in channel 0 of pattern 0 and channel 2 of pattern 1.
  for (const auto &[pat, ch] : {std::pair{0, 0}, std::pair{1, 2}}) {
    const PatternCell &c = l.cell(pat, 0, ch);
    // The engine's notes count one higher than the stored ones, so 60 becomes 61.
    EXPECT_EQ(c.note, 61);
    EXPECT_EQ(c.instrument, 1);
    EXPECT_EQ(c.volumeParam, 40);
    EXPECT_EQ(c.command, EffectCommand::Speed);
    EXPECT_EQ(c.param, 3);
    EXPECT_EQ(l.cell(pat, 5, ch).command, EffectCommand::VolumeSlide);
    // 0xFE is -2 as a signed byte; a negative slide goes down, which puts the 2 in the low nibble.
    EXPECT_EQ(l.cell(pat, 5, ch).param, 2);
  }
  EXPECT_EQ(l.cell(0, 1, 1).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(0, 2, 1).command, EffectCommand::S3mExtended);  // surround
  EXPECT_EQ(l.cell(0, 2, 1).param, 0x91);
}

TEST(Dsmi, OlderVersions) {
  DsmiWriter w = BasicDsmi(10);
  // In this version the channel bytes choose a side: 1 gives the left pan of 64 and 0 the right
  // pan of 192.
  w.channelBytes = Bytes{1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 64);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 192);
  // The speed of 4 and the 32 rows set in the basic song do not apply to version 10, which gets
  // speed 6 and 64 rows.
  EXPECT_EQ(l->m_DefaultSpeed, 6u);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 64u);
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
  EXPECT_EQ(l->GetSample(1).length, 30u);

  for (uint8_t version : {8, 9}) {
    Loaded old = Load(BasicDsmi(version).build());
    ASSERT_TRUE(old.ok) << int(version);
    // Four channels come out although the basic song asks for three. Track 1 must still be found
    // in the third column, which would fail if the order list were read with the wrong width.
    EXPECT_EQ(old->GetNumChannels(), 4);
    EXPECT_EQ(old.cell(1, 0, 2).note, 61) << int(version);
  }
}

// A track map may name stored tracks far beyond what the file holds; those stay empty and the
// reader sets up no more tracks than the file has room for.
TEST(Dsmi, TrackMapBeyondTheFile) {
  DsmiWriter w = BasicDsmi();
  w.trackMap = {1, 60000};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);  // order 0 channel 0: track 1
  EXPECT_TRUE(l.cell(0, 1, 1).IsEmpty());  // channel 1: track 2, stored as 60000
}

TEST(Dsmi, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadAMF_DSMI, BasicDsmi().build()));
  DsmiWriter w = BasicDsmi();
  w.version = 15;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_DSMI, w.build()));
  // Start again from a good song, so that the channel count alone causes the refusal.
  w = BasicDsmi();
  w.channels = 33;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_DSMI, w.build()));
}

TEST(Dsmi, SurvivesDamage) { SurvivesDamage(BasicDsmi().build()); }

TEST(Dsm, Loads) {
  // Both container forms must give the same song, so every check runs on each.
  for (bool riff : {true, false}) {
    DsmWriter w = BasicDsm();
    w.riff = riff;
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok) << riff;
    EXPECT_EQ(l->GetType(), ModuleType::DSM);
    EXPECT_EQ(l->m_MadeWithTracker, "DSIK Format");
    EXPECT_EQ(l->m_SongName, "dsik");
    EXPECT_EQ(l->GetNumChannels(), 5);
    EXPECT_EQ(l->m_DefaultGlobalVolume, 128u);
    // With a master volume of 128 the level depends on the channel count: 256 / 5 gives 51 in
    // whole numbers. The second song below has 0x90, whose low seven bits, 0x10, are used as they
    // are.
    EXPECT_EQ(l->m_SamplePreAmp, 256u / 5u);
    EXPECT_EQ(l->m_DefaultSpeed, 3u);
    EXPECT_EQ(l->m_DefaultTempo, TempoValue(150));
    // Header pans are doubled, so 0x80 becomes 256 and 0x40 becomes 128.
    EXPECT_EQ(l->m_ChannelSettings[1].pan, 256);
    EXPECT_EQ(l->m_ChannelSettings[2].pan, 128);
    EXPECT_TRUE(l->m_ChannelSettings[3].flags[VoiceFlags::Surround]);
    EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));
    ASSERT_EQ(l->GetNumSamples(), 2);
    EXPECT_EQ(l.sampleName(1), "unsigned");
    EXPECT_EQ(l->GetSample(1).c5Speed, 11025u);
    EXPECT_EQ(l->GetSample(1).volume, 192);
    EXPECT_EQ(l->GetSample(1).Data8()[0], 0);
    EXPECT_EQ(l->GetSample(2).Data8()[4], 5);
    const PatternCell &c = l.cell(0, 0, 1);
    EXPECT_EQ(c.note, 61);
    EXPECT_EQ(c.instrument, 2);
    EXPECT_EQ(c.volumeParam, 40);
    EXPECT_EQ(c.command, EffectCommand::Speed);
    EXPECT_EQ(l.cell(0, 0, 4).command, EffectCommand::PatternBreak);
    // The break row is stored as two decimal digits, so 0x12 means row 12 and not 18.
    EXPECT_EQ(l.cell(0, 0, 4).param, 12);
  }
  DsmWriter w = BasicDsm();
  w.masterVolume = 0x90;
  w.globalVolume = 0;
  Loaded l = Load(w.build());
  EXPECT_EQ(l->m_SamplePreAmp, 0x10u);
  // A stored global volume of 0 gives full volume rather than silence.
  EXPECT_EQ(l->m_DefaultGlobalVolume, 256u);
}

// Pan commands use the song header's scale: 0 to 0x80 across, 0xA4 surround.
TEST(Dsm, PanCommandsUseTheHeaderScale) {
  struct Case {
    uint8_t param;
    EffectCommand command;
    uint8_t expected;
  };
  // Values are doubled as in the header, but 0x80 would give 0x100, which does not fit the byte
  // and becomes 0xFF.
  for (const Case c : {Case{0x00, EffectCommand::Panning, 0x00}, Case{0x40, EffectCommand::Panning, 0x80},
                       Case{0x80, EffectCommand::Panning, 0xFF}, Case{0xA4, EffectCommand::S3mExtended, 0x91}}) {
    DsmWriter w = BasicDsm();
    w.patterns[1] = Bytes{0x10 | 2, 0x08, c.param, 0};
    w.patterns[1].resize(w.patterns[1].size() + 63, 0);
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.cell(1, 0, 2).command, c.command) << int(c.param);
    EXPECT_EQ(l.cell(1, 0, 2).param, c.expected) << int(c.param);
  }
}

TEST(Dsm, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadDSM, BasicDsm().build()));
  DsmWriter w = BasicDsm();
  w.songFirst = false;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDSM, w.build()));
}

TEST(Dsm, SurvivesDamage) { SurvivesDamage(BasicDsm().build()); }

TEST(Plm, TimelineBecomesPatterns) {
  Loaded l = Load(BasicPlm().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::PLM);
  EXPECT_EQ(l->m_MadeWithTracker, "Disorder Tracker 2");
  EXPECT_EQ(l->m_SongName, "disorder");
  EXPECT_TRUE(l->HasFlag(SongFlags::ItOldEffects));
  EXPECT_EQ(l->GetNumChannels(), 6);
  EXPECT_EQ(l->m_SamplePreAmp, 80u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(135));
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  // Pans of 0 to 15 land in the middle of their step: 15 * 16 + 8 = 248. The sample pan below
  // follows the same rule, 3 * 16 + 8 = 56.
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 248);
  // 110 rows of timeline: two patterns of 64 and 46 rows.
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 1, ORDER_STOP}));
  // The timeline is cut every 64 rows, wherever the placed patterns lie; pattern b covers rows 60
  // to 69 and so crosses the cut.
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 64u);
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 46u);
  const PatternCell &c = l.cell(0, 0, 0);
  // Octave 4, semitone 0 gives 4 * 12 + 0 + 13 = 61; likewise 0x51 gives 5 * 12 + 1 + 13 = 74.
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeParam, 32);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(0, 39, 1).note, 74);
  EXPECT_EQ(l.cell(0, 60, 5).note, 49);  // pattern b's channel 2 at channel 3 + 2
  EXPECT_EQ(l.cell(0, 60, 5).command, EffectCommand::PortamentoUp);
  // Timeline row 70 is row 70 - 64 = 6 of the second pattern, and the last row, 109, is its row
  // 45.
  EXPECT_EQ(l.cell(1, 6, 1).note, 61);   // a again at row 70, channel 1
  EXPECT_EQ(l.cell(1, 45, 2).note, 74);  // its last row

  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "plm sample");
  EXPECT_TRUE(s.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s.length, 4u);
  // Byte positions are halved for 16-bit data: 2 to 6 becomes frames 1 to 3.
  EXPECT_EQ(s.loopStart, 1u);
  EXPECT_EQ(s.loopEnd, 3u);
  EXPECT_EQ(s.pan, 56);
  EXPECT_EQ(s.c5Speed, 22000u);
  EXPECT_EQ(s.Data16()[0], 0);       // unsigned, big-endian
  EXPECT_EQ(s.Data16()[1], 0x7FFF);
  // Unsigned frames are moved down by 0x8000, so 0x1234 becomes -28108.
  EXPECT_EQ(s.Data16()[3], 0x1234 - 0x8000);
}

TEST(Plm, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadPLM, BasicPlm().build()));
  PlmWriter w = BasicPlm();
  w.channels = 33;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadPLM, w.build()));
  Bytes b = BasicPlm().build();
  b[5] = 0x11;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadPLM, b));
  b = BasicPlm().build();
  // The 12, 8 and 4 bytes match three placements, two patterns and one sample at four bytes each.
  // A file one byte short of the end of these lists must be refused.
  EXPECT_FALSE(Accepts(&CSoundFile::LoadPLM, Bytes(b.begin(), b.begin() + 96 + 12 + 8 + 4 - 1)));
}

TEST(Plm, SurvivesDamage) { SurvivesDamage(BasicPlm().build()); }

// Songs of the three formats with a looping and a one-shot sample, heard by the player; DSMI
// songs are also compared with the independent player (it reads neither of the other two).
TEST(Dsmi, SoundsLikeTheSong) {
  DsmiWriter w;
  w.pans = {-32, 32, -32, 32};
  w.samples.push_back({.name = "tone", .index = 1, .data = PeerTone(2048, false, true), .volume = 48, .loopStart = 0, .loopEnd = 2048});
  w.samples.push_back({.name = "sine", .index = 2, .data = PeerTone(8000, true, true)});
  w.orders = {{64, {1, 2, 0, 0}}};
  w.trackMap = {1, 2};
  quarvel_test::ByteWriter tracks[2];
  for (const PeerNote &n : PeerMelody()) {
    // The instrument goes in as its own event in the same row as the note, counted from 0.
    tracks[n.channel].u8(n.row).u8(0x80).u8(n.instrument - 1);
    tracks[n.channel].u8(n.row).u8(60 + n.semitone).u8(0xFF);
  }
  // Each event carries its row, so these can follow the notes, and row 9 can come after row 37.
  tracks[0].u8(21).u8(0x89).u8(0x46);  // vibrato
  tracks[0].u8(29).u8(0x82).u8(0xFC);  // volume slide down
  tracks[0].u8(37).u8(0x84).u8(0xF8);  // portamento up
  tracks[0].u8(9).u8(0x88).u8(0x37);   // arpeggio
  tracks[1].u8(45).u8(0x83).u8(0x20);  // volume
  w.tracks = {tracks[0].bytes, tracks[1].bytes};
  ExpectSoundsRight(w.build(), "amf");
}

TEST(Dsm, SoundsLikeTheSong) {
  DsmWriter w;
  w.pans = {0x20, 0x60, 0x20, 0x60};
  w.samples.push_back({.name = "tone", .flags = 0x01, .volume = 48, .data = PeerTone(2048, false, true), .loopStart = 0, .loopEnd = 2048});
  w.samples.push_back({.name = "sine", .data = PeerTone(8000, true, true)});
  Bytes p;
  // Rows have no number in the data and are told apart only by their closing 0, so the melody is
  // searched once per row to write its notes in order.
  for (int row = 0; row < 64; row++) {
    for (const PeerNote &n : PeerMelody()) {
      if (n.row == row) p.insert(p.end(), {uint8_t(0x80 | 0x40 | n.channel), uint8_t(49 + n.semitone), uint8_t(n.instrument)});
    }
    if (row == 21) p.insert(p.end(), {0x10 | 0, 0x04, 0x46});  // vibrato
    if (row == 29) p.insert(p.end(), {0x10 | 0, 0x0A, 0x04});  // volume slide down
    p.push_back(0);
  }
  w.patterns = {p};
  ExpectSoundsRight(w.build(), "dsm", false);
}

TEST(Plm, SoundsLikeTheSong) {
  PlmWriter w;
  w.pans = {3, 12, 3, 12};
  w.samples.push_back({.name = "tone", .volume = 48, .loopStart = 0, .loopEnd = 2048, .data = PeerTone(2048, false, true)});
  w.samples.push_back({.name = "sine", .data = PeerTone(8000, true, true)});
  PlmPattern &p = w.patterns[0];
  for (const PeerNote &n : PeerMelody()) p.cells[{n.row, n.channel}] = {PeerOctaveNote(n.semitone), uint8_t(n.instrument), 0xFF, 0, 0};
  // This assignment replaces the whole cell, so a melody note at the same row and channel would be
  // lost.
  p.cells[{21, 0}] = {0, 0, 0xFF, 0x0F, 0x46};  // vibrato
  p.cells[{29, 0}] = {0, 0, 0xFF, 0x06, 0x04};  // volume slide down
  ExpectSoundsRight(w.build(), "plm", false);
}
