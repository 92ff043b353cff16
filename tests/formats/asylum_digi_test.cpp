// ASYLUM and DigiBooster readers: two ProTracker relatives with headers of their own.
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::AsylumWriter;
using quarvel_test::DigiWriter;

namespace {

// Builds small modules in memory, loads them with the reader and compares the result with
// hand-worked values. The two Basic functions return a filled writer; a test may alter one field,
// then calls build() for the bytes. Load goes through general loading and so also checks the
// detected type, while Accepts asks one named loader for a yes or no. The sound tests at the end
// fill writers of their own with a shared melody plus PeerEffects. Cell keys are pattern, row and
// channel, counted from zero.
AsylumWriter BasicAsylum() {
  AsylumWriter w;
  w.speed = 5;
  w.tempo = 140;
  w.orders = {0, 1, 0};
  w.restart = 1;
  w.numPatterns = 2;
  // Values are in file units. The loop is a start and a length, so 4 and 40 must load as the end
  // 44. Finetune 0x0F is a signed nibble, -1, and loads as -16 in steps of 16. Volume 32 loads as
  // 128, four times as much.
  w.samples.push_back({.name = "asy one", .data = quarvel_test::Ramp(60), .finetune = 0x0F, .volume = 32, .loopStart = 4, .loopLength = 40});
  w.samples.push_back({.name = "two", .data = Bytes(10, 5)});
  w.cells[{0, 0, 0}] = {48, 1, 0x0C, 0x20};
  // 107 is the highest note that still loads, as 120; the cell after it uses 108 to test the other
  // side of that limit.
  w.cells[{0, 1, 7}] = {107, 2, 0x0D, 0x21};
  w.cells[{1, 2, 3}] = {108, 1, 0x00, 0x00};
  return w;
}

// The packed flag changes only how the patterns are stored, so both forms must load to the same
// song and share one set of expectations.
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
  // Period 856 is twice 428, so it must load twelve notes lower, 49 against 61. Instrument 17 does
  // not fit in four bits, which shows that the upper part of the number survives.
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
  // The writer is given no channel count: eight is fixed for this format.
  EXPECT_EQ(l->GetNumChannels(), 8);
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140));
  EXPECT_EQ(l->m_RestartOrder, 1);
  // Asks for one entry more than was written, to see the stop mark after the last order.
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
  // The break row is stored as decimal digits: 0x21 means 2 * 10 + 1 = 21, not 33.
  EXPECT_EQ(l.cell(0, 1, 7).param, 21);
  EXPECT_EQ(l.cell(1, 2, 3).note, NOTE_NONE);  // 108 is no note
  // Dropping an invalid note must not drop the instrument beside it.
  EXPECT_EQ(l.cell(1, 2, 3).instrument, 1);
}

TEST(Asylum, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadAMF_Asylum, BasicAsylum().build()));
  AsylumWriter w = BasicAsylum();
  // Overrides the count in the header while the list still holds two samples, so the count alone
  // causes the refusal.
  w.numSamples = 65;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_Asylum, w.build()));
  const Bytes good = BasicAsylum().build();
  // A pattern takes 64 rows * 8 channels * 4 bytes = 2048. With two patterns the cut leaves 6757
  // bytes, one short of the end of the pattern data.
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_Asylum, Bytes(good.begin(), good.begin() + 38 + 2624 + 2 * 2048 - 1)));
  Bytes b = good;
  b[24] = 'x';  // the terminating zero
  EXPECT_FALSE(Accepts(&CSoundFile::LoadAMF_Asylum, b));
}

TEST(Asylum, SurvivesDamage) { SurvivesDamage(BasicAsylum().build()); }

// The parameter is the packed flag handed to BasicDigi or to the writer.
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
  // All 31 sample slots count, although the writer was given two samples.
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
  // The row before the last one must stay empty: a cell unpacked one row too early would show up
  // here.
  EXPECT_TRUE(l.cell(1, 62, 2).IsEmpty());
}

TEST_P(Digi, SurvivesDamage) { SurvivesDamage(BasicDigi(GetParam()).build()); }

INSTANTIATE_TEST_SUITE_P(PackedOrNot, Digi, ::testing::Bool());

// A plain test, so it runs once and on unpacked data only.
TEST(DigiHeader, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadDIGI, BasicDigi(false).build()));
  DigiWriter w = BasicDigi(false);
  w.channels = 9;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDIGI, w.build()));
  w.channels = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDIGI, w.build()));
  // Starts afresh, since the channel count of 0 left in the writer would cause a refusal by itself
  // and hide the check on 129 orders.
  w = BasicDigi(false);
  w.orders.assign(129, 0);
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDIGI, w.build()));
}

// A song with a looping and a one-shot sample and the common effects, heard by the player and
// compared with the independent player.
namespace {

// The cell argument turns an effect and its parameter into the cell type of the format, which lets
// both formats share these positions. Each assignment replaces a whole cell, note included, so
// call this after the melody is written and keep the positions clear of its notes.
template <typename Writer, typename Cells>
void PeerEffects(Writer &, Cells &cells, auto cell) {
  cells[{0, 21, 0}] = cell(0x4, 0x46);  // vibrato
  cells[{0, 29, 0}] = cell(0xA, 0x04);  // volume slide down
  cells[{0, 37, 0}] = cell(0x1, 0x08);  // portamento up
  cells[{0, 5, 0}] = cell(0x3, 0x08);   // tone portamento
  cells[{0, 9, 0}] = cell(0x0, 0x37);   // arpeggio
  cells[{0, 45, 1}] = cell(0xC, 0x20);  // volume
}

}  // namespace

TEST(Asylum, SoundsLikeTheSong) {
  AsylumWriter w;
  w.samples.push_back({.name = "tone", .data = PeerTone(2048, false), .volume = 48, .loopStart = 0, .loopLength = 2048});
  w.samples.push_back({.name = "sine", .data = PeerTone(8000, true)});
  // Note 48 loads as 61, the same pitch that the DigiBooster test gets from period 428, so both
  // formats play the melody at equal height.
  for (const PeerNote &n : PeerMelody()) w.cells[{0, n.row, n.channel}] = {uint8_t(48 + n.semitone), uint8_t(n.instrument), 0, 0};
  PeerEffects(w, w.cells, [](uint8_t e, uint8_t p) { return std::array<uint8_t, 4>{0, 0, e, p}; });
  ExpectSoundsRight(w.build(), "amf");
}

TEST_P(Digi, SoundsLikeTheSong) {
  // ProTracker periods of C-3 to B-6 (428 is C-5).
  static const std::array<uint16_t, 48> periods{1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907,
                                       856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
                                       428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
                                       214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113};
  DigiWriter w;
  w.packed = GetParam();
  w.samples.push_back({.name = "tone", .data = PeerTone(2048, false), .loopStart = 0, .loopLength = 2048, .volume = 48});
  w.samples.push_back({.name = "sine", .data = PeerTone(8000, true)});
  // Semitone 0 picks index 24, period 428. The table covers semitones -24 to 23; at() throws for a
  // melody note outside them.
  for (const PeerNote &n : PeerMelody()) w.cells[{0, n.row, n.channel}] = {periods.at(24 + n.semitone), uint16_t(n.instrument), 0, 0};
  // Sixteen bits per field here, because periods such as 428 do not fit in a byte.
  PeerEffects(w, w.cells, [](uint8_t e, uint8_t p) { return std::array<uint16_t, 4>{0, 0, e, p}; });
  ExpectSoundsRight(w.build(), "digi");
}
