// General Digital Music reader: the source format's type, the GDM container, samples, packed
// patterns with several effects.
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::GdmWriter;

namespace {

// Builds the shared module, with one sample for each storage form and pan codes of each kind. Pans
// 0 and 15 are positions that load as 8 and 248, 16 means surround, and 20 loads as the centre,
// 128.
GdmWriter Basic() {
  GdmWriter w;
  w.title = "converted";
  w.artist = "someone";
  w.source = 3;
  w.pans = {0, 15, 16, 20};
  w.globalVolume = 40;
  w.speed = 4;
  w.tempo = 150;
  // 0xFE loads as ORDER_SKIP and 0xFF ends the list.
  w.orders = {0, 0xFE, 0, 0xFF};
  w.message = "gdm message";
  // Sample flags: 0x01 loop, 0x02 16-bit, 0x04 volume given, 0x08 pan given, 0x10 compressed.
  // Volume 32 loads as 32 * 4 = 128.
  w.samples = {
      {.name = "unsigned", .fileName = "U.SMP", .data = Bytes(40, 0x90), .loopStart = 4, .loopEnd = 36, .flags = 0x01 | 0x04 | 0x08, .rate = 22050, .volume = 32, .pan = 0},
      {.name = "sixteen", .data = Bytes{0x00, 0x80, 0xFF, 0xFF}, .flags = 0x02},
      {.name = "packed", .data = Bytes(10, 1), .flags = 0x10},
  };
  // Row 0: channel 1 note C-4 (stored 0x41) with sample 1, volume 0x20 and a porta up;
  // row 1: channel 0 effect pattern break 0x12.
  w.patterns = {Bytes{0x21 | 0x40, 0x41, 1, 0x0C | 0x20, 0x20, 0x01 | 0x40, 0x05, 0, 0x40, 0x0D, 0x12, 0}};
  // The bytes above hold two rows, each closed by a 0; these 62 zeros are the empty rows that
  // complete the 64.
  w.patterns[0].resize(w.patterns[0].size() + 62, 0);
  return w;
}

}  // namespace

TEST(Gdm, ReportsTheSourceFormat) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::S3M);
  EXPECT_EQ(l->GetContainerType(), ContainerType::GDM);
  EXPECT_EQ(l->m_MadeWithTracker, "BWSB 2GDM 1.15 (converted from ScreamTracker 3)");
  EXPECT_EQ(l->m_SongName, "converted");
  EXPECT_EQ(l->m_SongArtist, "someone");
  EXPECT_EQ(l->m_SongMessage, "gdm message");
  EXPECT_EQ(l->GetNumChannels(), 4);  // the first unused entry ends the list
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 8);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 248);
  EXPECT_TRUE(l->m_ChannelSettings[2].flags[VoiceFlags::Surround]);
  EXPECT_EQ(l->m_ChannelSettings[3].pan, 128);
  EXPECT_EQ(l->m_DefaultGlobalVolume, 160u);
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(150));
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, ORDER_SKIP, 0, ORDER_STOP}));

  struct Source {
    uint16_t code;
    ModuleType type;
  };
  // Source 3 is missing because Basic() uses it and was checked above. The type follows the code
  // while the container stays GDM.
  for (const Source s : {Source{1, ModuleType::MOD}, Source{2, ModuleType::MTM}, Source{4, ModuleType::Composer669},
                         Source{5, ModuleType::FAR}, Source{6, ModuleType::ULT}, Source{7, ModuleType::STM}, Source{8, ModuleType::MED}}) {
    GdmWriter w = Basic();
    w.source = s.code;
    Loaded m = Load(w.build());
    ASSERT_TRUE(m.ok) << s.code;
    EXPECT_EQ(m->GetType(), s.type) << s.code;
    EXPECT_EQ(m->GetContainerType(), ContainerType::GDM);
  }
}

TEST(Gdm, ChannelListEndsAtAnUnusedEntry) {
  GdmWriter w = Basic();
  w.pans = {4, 4, 4, 4, 4, 255};
  w.artist = "Unknown";
  // 70 is above the full volume of 64 and loads as 256, not as 70 * 4 = 280.
  w.globalVolume = 70;
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumChannels(), 5);
  // The artist "Unknown" counts as no artist and leaves the field empty.
  EXPECT_EQ(l->m_SongArtist, "");
  EXPECT_EQ(l->m_DefaultGlobalVolume, 256u);
}

TEST(Gdm, Samples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "unsigned");
  EXPECT_STREQ(s1.fileName, "U.SMP");
  EXPECT_EQ(s1.c5Speed, 22050u);
  EXPECT_EQ(s1.volume, 128);
  EXPECT_EQ(s1.pan, 8);
  EXPECT_TRUE(s1.flags[SampleFlags::Panning]);
  EXPECT_EQ(s1.loopStart, 4u);
  EXPECT_EQ(s1.loopEnd, 36u);
  // Data is stored unsigned and loads as signed: 0x90 - 0x80 = 0x10. In the 16-bit sample, 0x8000
  // likewise becomes 0 and 0xFFFF becomes 0x7FFF.
  EXPECT_EQ(s1.Data8()[0], 0x10);
  const SongSample &s2 = l->GetSample(2);
  EXPECT_TRUE(s2.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s2.length, 2u);
  EXPECT_EQ(s2.Data16()[0], 0);
  EXPECT_EQ(s2.Data16()[1], 0x7FFF);
  EXPECT_FALSE(l->GetSample(3).HasData());  // compressed: not decoded
}

TEST(Gdm, PatternsWithSeveralEffects) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 0, 1);
  // Stored 0x41 is octave 4 in the high nibble and semitone 1, counted from 1, in the low one; it
  // loads as 61.
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  // The cell has two effects but one command field. Set volume (0x0C) moves to the volume column,
  // which leaves the command free for the portamento.
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 32);
  EXPECT_EQ(c.command, EffectCommand::PortamentoUp);
  EXPECT_EQ(c.param, 5);
  EXPECT_EQ(l.cell(0, 1, 0).command, EffectCommand::PatternBreak);
  // The parameter is read as two decimal digits: 0x12 gives 1 * 10 + 2 = 12.
  EXPECT_EQ(l.cell(0, 1, 0).param, 12);
}

TEST(Gdm, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadGDM, Basic().build()));
  GdmWriter w = Basic();
  w.source = 9;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadGDM, w.build()));
  w.source = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadGDM, w.build()));
  // Starts again from a valid file: w still has source 0, which would be rejected whatever the
  // version.
  w = Basic();
  w.formatVersion = {2, 0};
  EXPECT_FALSE(Accepts(&CSoundFile::LoadGDM, w.build()));
  Bytes b = Basic().build();
  b[72] = 'X';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadGDM, b));
}

TEST(Gdm, SurvivesDamage) { SurvivesDamage(Basic().build()); }

// A converted song with a looping and a one-shot sample and a few effects of the converter's
// numbering, heard by the player and compared with the independent player.
TEST(Gdm, SoundsLikeTheSong) {
  // Source is the one setting that differs between the rounds, so a failure in just one of them
  // points to handling that depends on the source type.
  for (const uint16_t source : {1, 3}) {  // from MOD and from S3M
    GdmWriter w;
    w.source = source;
    w.pans = {3, 12, 3, 12};
    w.samples = {{.name = "tone", .data = PeerTone(2048, false, true), .loopStart = 0, .loopEnd = 2048, .flags = 0x01 | 0x04, .volume = 48},
                 {.name = "sine", .data = PeerTone(8000, true, true), .flags = 0x04}};
    std::map<std::pair<int, int>, Bytes> cells;
    // The + 1 is needed because the semitone nibble counts from 1, and 0x20 announces the note and
    // sample bytes.
    for (const PeerNote &n : PeerMelody()) cells[{n.row, n.channel}] = {0x20, uint8_t(PeerOctaveNote(n.semitone) + 1), uint8_t(n.instrument)};
    const std::pair<int, int> at[] = {{21, 0}, {29, 0}, {37, 0}, {9, 0}, {45, 1}, {46, 1}};
    const uint8_t effects[][2] = {{0x04, 0x46}, {0x0A, 0x04}, {0x01, 0x08}, {0x10, 0x37}, {0x0C, 0x20}, {0x1F, 0x60}};
    // Pairs at[i] with effects[i], so both arrays must keep six entries. The assignment replaces
    // the whole cell, so a melody note at the same place would be lost.
    for (size_t i = 0; i < 6; i++) cells[at[i]] = {0x40, effects[i][0], effects[i][1]};
    w.patterns = {PackedRows(cells, 64)};
    SCOPED_TRACE(source);
    ExpectSoundsRight(w.build(), "gdm");
  }
}
