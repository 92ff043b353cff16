// MASI readers, newer and older form: songs, orders by pattern identifier, samples, patterns.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::Psm16Writer;
using quarvel_test::PsmPattern;
using quarvel_test::PsmSong;
using quarvel_test::PsmWriter;

namespace {

// Baseline song of the newer form. The tests take a fresh copy, change one thing and build it, so
// a value altered here moves the expectations of several of them. Pattern rows hold entries of
// flags, channel and data bytes; the flags say which data follow, in this order: 0x80 note, 0x40
// instrument, 0x20 volume, 0x10 effect with its parameters.
PsmWriter BasicNew() {
  PsmWriter w;
  w.title = "epic";
  PsmSong song;
  song.channels = 6;
  // Orders P1, P0, an unknown pattern; speed 5, tempo 140, loop to order 1, channel 2 surround.
  song.opcodes = {0x07, 5, 0x08, 140, 0x01, 'P', '1', ' ', ' ', 0x01, 'P', '0', ' ', ' ', 0x01, 'Q', 'Q', ' ', ' ',
                  0x03, 1, 0, 0, 0x0D, 2, 0, 1, 0x00};
  // Two bytes a channel, the second being the position: the pair {0, 255} is what puts channel 1
  // at pan 255.
  song.ppan = {0, 0, 0, 255};
  PsmSong second;
  second.id = "SONG2";
  second.opcodes = {0x01, 'P', '1', ' ', ' ', 0x00};
  w.songs = {song, second};
  PsmPattern p0;
  p0.id = "P0";
  p0.rows = 16;
  // All four flags are set, so the data read as note 0x40, instrument 0, volume 63 and effect 0x3C
  // with parameter 3.
  p0.rowEntries[0] = {{0x80 | 0x40 | 0x20 | 0x10, 1, {0x40, 0, 63, 0x3C, 3}}};
  // Channel 5 is the last one the song's six channels allow; note byte 0xFF has to become a note
  // cut.
  p0.rowEntries[3] = {{0x80, 5, {0xFF}}};
  PsmPattern p1;
  p1.id = "P1";
  p1.rows = 8;
  w.patterns = {p0, p1};
  w.samples.push_back({.flags = 0x80, .description = "bell", .number = 0, .loopStart = 2, .loopEnd = 8, .volume = 63, .rate = 16000, .data = Bytes(10, 2)});
  return w;
}

// Baseline file of the older form, with differing values so that mixed-up fields show. Its pattern
// flags are not those of the newer form: 0x80 brings note and instrument together, 0x40 the
// volume, 0x20 the effect, and the low bits hold the channel.
Psm16Writer BasicOld() {
  Psm16Writer w;
  w.title = "old masi";
  w.speed = 4;
  w.tempo = 110;
  w.masterVolume = 255;
  // The two counts differ on purpose: the loaded song must have five channels, not three.
  w.playChannels = 3;
  w.processChannels = 5;
  w.orders = {0, 0};
  w.pans = {0, 15, 7, 0, 0};
  // Stored first but numbered 2, so the reader must place samples by their number and not by their
  // position in the file.
  w.samples.push_back({.fileName = "A.SMP", .name = "delta", .number = 2, .flags = 0x80, .data = Bytes(12, 3), .loopStart = 2, .loopEnd = 10, .finetune = 1, .volume = 32, .rate = 11025});
  w.samples.push_back({.name = "unsigned", .number = 1, .flags = 0x08, .data = Bytes(4, 0x80)});
  // One entry on channel 1: note 25, instrument 2, volume 40, effect 0x3D with parameter 150. The
  // closing 0 ends row 0.
  Bytes p{0x80 | 0x40 | 0x20 | 1, 25, 2, 40, 0x3D, 150, 0};
  // An empty row is a single 0 byte, so 31 more of them fill the pattern up to its 32 rows.
  p.resize(p.size() + 31, 0);
  w.patterns = {{32, p}};
  return w;
}

}  // namespace

TEST(PsmNew, SongsPatternsAndSamples) {
  Loaded l = Load(BasicNew().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::PSM);
  EXPECT_EQ(l->m_MadeWithTracker, "Epic MegaGames MASI (New Version)");
  EXPECT_EQ(l->m_SongName, "epic");
  EXPECT_TRUE(l->HasFlag(SongFlags::ItOldEffects));
  EXPECT_TRUE(l->HasFlag(SongFlags::ItCompatibleGxx));
  EXPECT_EQ(l->GetNumChannels(), 6);
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140));
  EXPECT_EQ(l->m_RestartOrder, 1);
  ASSERT_EQ(l->m_OrderLists.GetNumSequences(), 2);
  // Orders name patterns by identifier while pattern numbers follow storage order: P1 was stored
  // second and gives 1, P0 gives 0. The unmatched QQ keeps its place as a skip, so later order
  // positions do not shift.
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{1, 0, ORDER_SKIP, ORDER_STOP}));
  EXPECT_EQ(l->m_OrderLists(1)[0], 1);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 255);
  EXPECT_TRUE(l->m_ChannelSettings[2].flags[VoiceFlags::Surround]);

  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 16u);
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 8u);
  const PatternCell &c = l.cell(0, 0, 1);
  // The high half of the note byte is the octave and the low half the semitone: 0x40 gives 4 * 12
  // + 0 + 13 = 61.
  EXPECT_EQ(c.note, 4 * 12 + 13);
  EXPECT_EQ(c.instrument, 1);
  // Stored 63 is halved rounding up, (63 + 1) / 2 = 32; plain halving would give 31.
  EXPECT_EQ(c.volumeParam, 32);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 3);
  EXPECT_EQ(l.cell(0, 3, 5).note, NOTE_NOTECUT);

  ASSERT_EQ(l->GetNumSamples(), 1);
  const SongSample &s = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "bell");
  EXPECT_EQ(s.c5Speed, 16000u);
  // The same rounding on a sample's default volume: (63 + 1) * 2 = 128.
  EXPECT_EQ(s.volume, 128);
  EXPECT_EQ(s.loopEnd, 8u);
  // Ten stored steps of 2 add up to 20 at the last value; data taken as plain would still read 2.
  EXPECT_EQ(s.Data8()[9], 20);  // delta
}

TEST(PsmNew, SinariaDatesUseLongIdentifiers) {
  PsmWriter w = BasicNew();
  w.sinaria = true;
  w.songs[0].date = "940902";
  // The identifier after opcode 0x01 takes eight characters here instead of four. Read as four,
  // the remaining spaces would be taken for opcodes.
  w.songs[0].opcodes = {0x01, 'P', '1', ' ', ' ', ' ', ' ', ' ', ' ', 0x00};
  // Notes are plain numbers in this variant, not octave and semitone halves: 25 + 36 = 61, the
  // same pitch that 0x40 gives in the other one.
  w.patterns[0].rowEntries[0] = {{0x80, 0, {25}}};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_MadeWithTracker, "Epic MegaGames MASI (New Version / Sinaria)");
  EXPECT_EQ(l->Order()[0], 1);
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
  EXPECT_EQ(l->GetSample(1).length, 10u);
}

// Offsets, retriggers and pattern breaks carry more than one parameter byte; the entries after
// them in the row must still be read from the right place.
TEST(PsmNew, WideEffectParameters) {
  struct Case {
    Bytes effect;
    EffectCommand command;
    uint8_t param;
  };
  // The parameter kept is the middle one of three for offset and retrigger, and the first of two
  // for the pattern break. Speed, with a single byte, is the ordinary case for comparison.
  for (const Case &c : {Case{{0x28, 0x11, 0x05, 0x22}, EffectCommand::Offset, 0x05},
                        Case{{0x29, 0x00, 0x03, 0x00}, EffectCommand::Retrigger, 0x03},
                        Case{{0x33, 0x07, 0x00}, EffectCommand::PatternBreak, 0x07},
                        Case{{0x3C, 0x04}, EffectCommand::Speed, 0x04}}) {
    PsmWriter w = BasicNew();
    // The note on channel 2 is the probe: if the reader skips too few or too many parameter bytes,
    // it starts this entry in the wrong place and the note or instrument comes out wrong.
    w.patterns[0].rowEntries[5] = {{0x10, 0, c.effect}, {0x80 | 0x40, 2, {0x41, 0}}};
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.cell(0, 5, 0).command, c.command) << int(c.effect[0]);
    EXPECT_EQ(l.cell(0, 5, 0).param, c.param) << int(c.effect[0]);
    EXPECT_EQ(l.cell(0, 5, 2).note, 4 * 12 + 1 + 13) << int(c.effect[0]);
    EXPECT_EQ(l.cell(0, 5, 2).instrument, 1) << int(c.effect[0]);
  }
}

TEST(PsmNew, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadPSM, BasicNew().build()));
  PsmWriter w = BasicNew();
  // A difference of one is already enough for refusal, so no slack is allowed.
  w.sizeDelta = 1;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadPSM, w.build()));
  Bytes b = BasicNew().build();
  b[8] = 'X';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadPSM, b));
}

TEST(PsmNew, SurvivesDamage) {
  SurvivesDamage(BasicNew().build());
  PsmWriter w = BasicNew();
  // Puts the effects with several parameter bytes into the data to be damaged, since the baseline
  // has only a one-byte effect.
  w.patterns[1].rowEntries[2] = {{0x10, 0, {0x28, 1, 2, 3}}, {0x10, 1, {0x29, 0, 2, 0}}, {0x10, 2, {0x33, 4, 0}}};
  SurvivesDamage(w.build(), 2);
}

TEST(PsmOld, Loads) {
  Loaded l = Load(BasicOld().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::PSM);
  EXPECT_EQ(l->m_MadeWithTracker, "Epic MegaGames MASI (Old Version)");
  EXPECT_EQ(l->m_SongName, "old masi");
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(110));
  EXPECT_EQ(l->m_SamplePreAmp, 48u);
  EXPECT_EQ(l->GetNumChannels(), 5);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 256);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 0);
  // The stored scale runs backwards from 0 to 15: 0 gives 3848 / 15 = 256, 15 gives 8 / 15 = 0,
  // and 7 gives 2056 / 15 = 137, all rounded down.
  EXPECT_EQ(l->m_ChannelSettings[2].pan, (3848 - 256 * 7) / 15);
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 0, ORDER_STOP}));

  ASSERT_EQ(l->GetNumSamples(), 2);
  const SongSample &s2 = l->GetSample(2);
  EXPECT_EQ(l.sampleName(2), "delta");
  EXPECT_STREQ(s2.fileName, "A.SMP");
  // Volume is scaled by 4 (32 to 128) and finetune by 16 (1 to 16).
  EXPECT_EQ(s2.volume, 128);
  EXPECT_EQ(s2.finetune, 16);
  EXPECT_EQ(s2.c5Speed, 11025u);
  EXPECT_TRUE(s2.flags[SampleFlags::Loop]);
  EXPECT_EQ(s2.Data8()[11], 36);
  // Flag 0x08 marks unsigned data, in which 0x80 is the zero line; this sample must not be summed
  // up as deltas.
  EXPECT_EQ(l->GetSample(1).Data8()[0], 0);  // unsigned

  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 1);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 2);
  EXPECT_EQ(c.volumeParam, 40);
  EXPECT_EQ(c.command, EffectCommand::Tempo);
  EXPECT_EQ(c.param, 150);
}

TEST(PsmOld, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadPSM16, BasicOld().build()));
  // Each call starts from a new baseline, so changes do not add up and a refusal comes from that
  // one change alone.
  auto with = [](auto change) {
    Psm16Writer w = BasicOld();
    change(w);
    return Accepts(&CSoundFile::LoadPSM16, w.build());
  };
  EXPECT_TRUE(with([](Psm16Writer &w) { w.formatVersion = 0x01; }));
  EXPECT_FALSE(with([](Psm16Writer &w) { w.formatVersion = 0x02; }));
  EXPECT_FALSE(with([](Psm16Writer &w) { w.playChannels = w.processChannels = 0; }));
  EXPECT_FALSE(with([](Psm16Writer &w) { w.processChannels = 128; }));
  // A section without its tag is not read.
  Psm16Writer w = BasicOld();
  // The load still succeeds; only the order list stays empty, which shows as a stop mark at its
  // first position.
  w.orderTag = "XORD";
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->Order()[0], ORDER_STOP);
}

// The header's section offsets point at the data just past each tag, as the tracker writes
// them; an offset at the tag itself (or before the file) finds nothing.
TEST(PsmOld, SectionOffsetsPointPastTheirTags) {
  struct Case {
    size_t field;
    int32_t shift;
    bool ordersRead;
  };
  // Byte 82 of the header holds the offset of the orders. The tag is expected in the four bytes
  // before the offset, so a shift of 4 either way misses it, and -1000 tests an offset far off.
  for (const Case c : {Case{82, 0, true}, Case{82, -4, false}, Case{82, -1000, false}, Case{82, 4, false}}) {
    Psm16Writer w = BasicOld();
    quarvel_test::ByteWriter b;
    b.bytes = w.build();
    // Only the low two bytes are read, which is enough while the built file stays below 64 KiB.
    const uint32_t at = b.bytes[c.field] | b.bytes[c.field + 1] << 8;
    // The sum is made in 64 signed bits and held at 0, because in 32 unsigned bits a negative
    // result would wrap to a huge offset.
    b.patchU32le(c.field, static_cast<uint32_t>(std::max<int64_t>(0, int64_t(at) + c.shift)));
    Loaded l = Load(b.bytes);
    ASSERT_TRUE(l.ok);
    // The baseline's first order is pattern 0, so a 0 here means the orders were read; otherwise
    // the entry is the stop mark.
    EXPECT_EQ(l->Order()[0] == 0, c.ordersRead) << c.shift;
  }
  // With the offsets untouched, the patterns, samples and pan positions must be found as well.
  Loaded l = Load(BasicOld().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 32u);
  EXPECT_EQ(l->GetSample(2).length, 12u);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 0);
}

TEST(PsmOld, SurvivesDamage) { SurvivesDamage(BasicOld().build()); }

// Songs of both forms heard by the player; the newer form is also compared with the independent
// player. That player loops no sample of these files, so the song uses one-shot samples. It
// plays the older form's notes a semitone higher than this reader places them (note 1 is C-3
// here, so that the lowest note is a C), so that form is only checked here for sound.
TEST(PsmNew, SoundsLikeTheSong) {
  PsmWriter w;
  w.songs[0].opcodes = {0x07, 6, 0x08, 125, 0x01, 'P', '0', ' ', ' ', 0x00};
  // Sample data are stored as differences, so the plain tone is coded first. Numbers count from 0
  // here, hence the `n.instrument - 1` in the entries below.
  w.samples.push_back({.fileName = "tone", .id = "I0", .number = 0, .volume = 96, .data = DeltaCoded(PeerTone(8000, false))});
  w.samples.push_back({.fileName = "sine", .id = "I1", .number = 1, .data = DeltaCoded(PeerTone(8000, true))});
  PsmPattern &p = w.patterns[0];
  for (const PeerNote &n : PeerMelody())
    p.rowEntries[n.row].push_back({0x80 | 0x40, uint8_t(n.channel), {PeerOctaveNote(n.semitone), uint8_t(n.instrument - 1)}});
  p.rowEntries[21].push_back({0x10, 0, {0x14, 0x46}});  // vibrato
  p.rowEntries[29].push_back({0x10, 0, {0x04, 0x04}});  // volume slide down
  p.rowEntries[37].push_back({0x10, 0, {0x0B, 0x08}});  // portamento up
  p.rowEntries[9].push_back({0x10, 0, {0x46, 0x37}});   // arpeggio
  p.rowEntries[17].push_back({0x10, 0, {0x29, 0x00, 0x03, 0x00}});  // retrigger
  p.rowEntries[45].push_back({0x20, 1, {64}});          // volume
  ExpectSoundsRight(w.build(), "psm");
}

TEST(PsmOld, SoundsLikeTheSong) {
  Psm16Writer w;
  w.samples.push_back({.fileName = "tone", .number = 1, .flags = 0x80, .data = DeltaCoded(PeerTone(2048, false)), .loopStart = 0, .loopEnd = 2048, .volume = 48});
  w.samples.push_back({.fileName = "sine", .number = 2, .data = DeltaCoded(PeerTone(8000, true))});
  Bytes p;
  // Patterns of this form are one packed stream without row numbers, so the bytes must be added in
  // row order; the whole melody is searched again for each row.
  for (int row = 0; row < 64; row++) {
    for (const PeerNote &n : PeerMelody()) {
      // Note 25 loads as 61, so adding the semitone keeps the melody's intervals. Instruments
      // count from 1 here and need no correction.
      if (n.row == row) p.insert(p.end(), {uint8_t(0x80 | n.channel), uint8_t(25 + n.semitone), uint8_t(n.instrument)});
    }
    if (row == 29) p.insert(p.end(), {0x20 | 0, 0x04, 0x04});  // volume slide down
    if (row == 45) p.insert(p.end(), {0x40 | 1, 32});          // volume
    // Needed after empty rows too: without it, later entries would slide into an earlier row.
    p.push_back(0);
  }
  w.patterns = {{64, p}};
  ExpectSoundsRight(w.build(), "psm", false);
}
