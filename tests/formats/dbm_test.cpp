// DigiBooster Pro reader: chunks, songs, instruments over shared samples, envelopes, patterns.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::DbmWriter;

namespace {

// Each call builds a fresh writer by value, so a test can alter its copy before build() without
// affecting the others. The expectations in the tests below repeat these literals, so a change
// here has to be carried into them.
DbmWriter Basic() {
  DbmWriter w;
  w.name = "digibooster";
  w.channels = 6;
  w.songs = {{"first song", {0, 1, 0}}, {"second", {1}}};
  w.samples.push_back({.flags = 1, .data = quarvel_test::Ramp(100)});
  // Four bytes make two 16-bit frames, high byte first: 0x01 0x00 loads as 0x0100 and 0x80 0x00 as
  // -0x8000. A reader that swapped the bytes would fail on both.
  w.samples.push_back({.flags = 2, .data = Bytes{0x01, 0x00, 0x80, 0x00}});
  // The values show each conversion when loaded: volume 32 becomes 128 (times 4), pan -64 becomes
  // 64 (plus 128), and loop start 10 with length 50 gives a loop end of 60.
  w.instruments.push_back({.name = "loop one", .sample = 1, .volume = 32, .rate = 16000, .loopStart = 10, .loopLength = 50, .pan = -64, .flags = 1});
  // Shares sample 1 with the instrument above but sets no loop. Volume 80 is above the top of 64,
  // so it loads as 256, not 320.
  w.instruments.push_back({.name = "same data", .sample = 1, .volume = 80});
  w.instruments.push_back({.name = "wide", .sample = 2, .loopLength = 1, .flags = 2});
  // The instrument number counts from 1. Bit 0x01 enables the envelope and bit 0x02 turns on its
  // sustain point.
  w.volumeEnvelopes.push_back({.instrument = 2, .flags = 0x01 | 0x02, .sustain = 1, .points = {{0, 64}, {10, 32}, {20, 0}}});
  // An entry holds row, channel counted from 1, mask and packed bytes. The mask tells which bytes
  // follow: 0x01 note, 0x02 instrument, 0x0C effect 2 with its parameter, 0x30 effect 1 with its
  // parameter. Effect 2 is stored first, so 0x0A 0x05 is the slide and 0x0C 0x20 sets the volume.
  DbmWriter::Entry e1{0, 1, 0x3F, {0x41, 1, 0x0A, 0x05, 0x0C, 0x20}};  // C-4, set volume + slide
  DbmWriter::Entry e2{3, 6, 0x01, {0x1F}};                              // key off
  DbmWriter::Entry e3{5, 2, 0x33, {0x30, 3, 0x0F, 0x04}};               // speed
  // The second pattern stays empty so that the effect tests can place a single entry in it.
  w.patterns = {{32, {e1, e2, e3}}, {64, {}}};
  return w;
}

}  // namespace

TEST(Dbm, SongsAndHeader) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::DBM);
  EXPECT_EQ(l->m_MadeWithTracker, "DigiBooster Pro 2.21");
  EXPECT_EQ(l->m_SongName, "digibooster");
  EXPECT_TRUE(l->HasFlag(SongFlags::ItOldEffects));
  EXPECT_TRUE(l->HasFlag(SongFlags::ItCompatibleGxx));
  EXPECT_EQ(l->GetNumChannels(), 6);
  ASSERT_EQ(l->m_OrderLists.GetNumSequences(), 2);
  EXPECT_EQ(l->m_OrderLists(0).GetName(), "first song");
  EXPECT_EQ(l->m_OrderLists(1).GetName(), "second");
  // Four orders are read although the song stores three, which also checks that the list stops
  // right after them.
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));
  EXPECT_EQ(l->m_OrderLists(1)[0], 1);
}

TEST(Dbm, InstrumentsGetTheirOwnSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumInstruments(), 3);
  // The file stores two samples, but each of the three instruments gets its own slot, since loop,
  // speed and volume are kept on the sample once loaded.
  EXPECT_EQ(l->GetNumSamples(), 3);
  const SongInstrument *ins = l->GetInstrument(1);
  ASSERT_NE(ins, nullptr);
  EXPECT_STREQ(ins->name, "loop one");
  EXPECT_EQ(ins->sampleMap[60], 1);
  EXPECT_EQ(ins->pan, 64u);
  EXPECT_TRUE(ins->flags[InstrumentFlags::UseDefaultPan]);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(s1.length, 100u);
  EXPECT_EQ(s1.c5Speed, 16000u);
  EXPECT_EQ(s1.volume, 128);
  EXPECT_EQ(s1.loopStart, 10u);
  EXPECT_EQ(s1.loopEnd, 60u);
  EXPECT_TRUE(s1.flags[SampleFlags::Loop]);
  // The second instrument plays the same data without the first one's loop.
  const SongSample &s2 = l->GetSample(2);
  ASSERT_TRUE(s2.HasData());
  // Different pointers prove a real copy, and the last ramp byte checked next proves that the copy
  // is complete.
  EXPECT_NE(s2.data, s1.data);
  EXPECT_EQ(s2.Data8()[99], 99);
  EXPECT_FALSE(s2.flags[SampleFlags::Loop]);
  EXPECT_EQ(s2.volume, 256);
  EXPECT_FALSE(l->GetInstrument(2)->flags[InstrumentFlags::UseDefaultPan]);
  const SongSample &s3 = l->GetSample(3);
  EXPECT_TRUE(s3.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s3.length, 2u);
  EXPECT_EQ(s3.Data16()[0], 0x0100);
  EXPECT_EQ(s3.Data16()[1], -0x8000);
  EXPECT_TRUE(s3.flags[SampleFlags::PingPongLoop]);

  const InstrumentEnvelope &env = l->GetInstrument(2)->volumeEnvelope;
  EXPECT_TRUE(env.flags[EnvelopeFlags::Enabled]);
  EXPECT_TRUE(env.flags[EnvelopeFlags::Sustain]);
  ASSERT_EQ(env.pointCount, 3u);
  EXPECT_EQ(env.ticks[1], 10);
  EXPECT_EQ(env.values[1], 32);
  EXPECT_EQ(env.sustainStart, 1);
  EXPECT_FALSE(l->GetInstrument(1)->volumeEnvelope.flags[EnvelopeFlags::Enabled]);
}

// The stored point count is the index of the last point: 0 is one point, 31 the full 32.
TEST(Dbm, EnvelopePointCountIsTheLastIndex) {
  struct Case {
    uint8_t stored;
    uint32_t points;
  };
  for (const Case c : {Case{0, 1}, Case{2, 3}, Case{31, 32}, Case{200, 32}}) {
    DbmWriter w = Basic();
    // Pads the three points to 32, so that even the largest valid index has stored points behind
    // it. The stored 200 must then be cut to 32, not read as 201.
    w.volumeEnvelopes[0].points.resize(32, {30, 1});
    Bytes b = w.build();
    const size_t venv = std::string(b.begin(), b.end()).find("VENV");
    ASSERT_NE(venv, std::string::npos);
    // The 8 bytes are the chunk's id and size, 2 hold the envelope count, and 3 hold the
    // instrument number (2) and flags (1). This relies on the first "VENV" in the file being the
    // chunk id.
    b.at(venv + 8 + 2 + 3) = c.stored;  // after the chunk header, the count, instrument and flags
    Loaded l = Load(b);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->GetInstrument(2)->volumeEnvelope.pointCount, c.points) << int(c.stored);
  }
}

TEST(Dbm, PackedPatternsWithTwoEffects) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 0);
  // The note byte 0x41 holds octave 4 in its high half and note 1 in its low half, giving 48 + 1 +
  // 13 = 62.
  EXPECT_EQ(c.note, 4 * 12 + 1 + 13);
  EXPECT_EQ(c.instrument, 1);
  // Effect 1 (set volume) goes to the volume column beside effect 2 (volume slide)...
  EXPECT_EQ(c.command, EffectCommand::VolumeSlide);
  EXPECT_EQ(c.param, 0x05);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 32);
  // Channel 6 in the file is index 5 here, because cells count channels from 0.
  EXPECT_EQ(l.cell(0, 3, 5).note, NOTE_KEYOFF);
  EXPECT_EQ(l.cell(0, 5, 1).note, 3 * 12 + 13);
  EXPECT_EQ(l.cell(0, 5, 1).command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(0, 5, 1).param, 4);
}

// One effect number and parameter as stored in the file, with the command and parameter the loaded
// cell must hold. An effect that is dropped is expected as None with parameter 0.
struct DbmEffectCase {
  uint8_t effect, param;
  EffectCommand command;
  uint8_t expected;
};

class DbmEffects : public ::testing::TestWithParam<DbmEffectCase> {};

TEST_P(DbmEffects, Converted) {
  const DbmEffectCase &e = GetParam();
  DbmWriter w = Basic();
  // Mask 0x30 stores effect 1 alone, without note or instrument, so whatever appears in the cell
  // comes from this effect. Channel 3 is read back as index 2.
  w.patterns[1].second.push_back({7, 3, 0x30, {e.effect, e.param}});
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(1, 7, 2).command, e.command) << int(e.effect) << " " << int(e.param);
  EXPECT_EQ(l.cell(1, 7, 2).param, e.expected) << int(e.effect) << " " << int(e.param);
}

// Several cases pin a conversion rule. Pattern break reads its parameter as decimal digits, so
// 0x15 means row 15, not 21. Global volume is doubled and capped: 0x20 gives 0x40, while 0x50
// would give 0xA0 and stops at 0x80. Effect 0x0F with 0x40 is a tempo, whereas the fixture's
// parameter 4 is a speed.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DbmEffects,
    ::testing::Values(DbmEffectCase{0x01, 0x10, EffectCommand::PortamentoUp, 0x10}, DbmEffectCase{0x0D, 0x15, EffectCommand::PatternBreak, 15},
                      DbmEffectCase{0x0E, 0x31, EffectCommand::S3mExtended, 0x9F}, DbmEffectCase{0x0E, 0x30, EffectCommand::None, 0},
                      DbmEffectCase{0x0E, 0xC3, EffectCommand::ModExtended, 0xC3}, DbmEffectCase{0x0F, 0x40, EffectCommand::Tempo, 0x40},
                      DbmEffectCase{0x10, 0x20, EffectCommand::GlobalVolume, 0x40}, DbmEffectCase{0x10, 0x50, EffectCommand::GlobalVolume, 0x80},
                      DbmEffectCase{0x11, 0x02, EffectCommand::GlobalVolumeSlide, 0x02}, DbmEffectCase{0x14, 0x03, EffectCommand::KeyOff, 0x03},
                      DbmEffectCase{0x19, 0x20, EffectCommand::PanningSlide, 0x20}, DbmEffectCase{0x1F, 0x20, EffectCommand::None, 0},
                      DbmEffectCase{0x30, 0x20, EffectCommand::None, 0}));

// Every instrument naming the same large sample gets a copy only while the copies stay within a
// bound set by the file's size.
TEST(Dbm, SharedSampleCopiesAreBounded) {
  DbmWriter w;
  w.samples.push_back({.flags = 1, .data = Bytes(300000, 7)});
  // Full copies for all 255 instruments would need 76.5 million bytes, far above the limit of
  // roughly 18 million checked below, so the loader has to stop copying partway.
  for (int i = 0; i < 255; i++) w.instruments.push_back({.name = "same", .sample = 1});
  const Bytes file = w.build();
  Loaded l = Load(file);
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l->GetNumInstruments(), 255);
  uint64_t total = 0;
  for (SAMPLEINDEX s = 1; s <= l->GetNumSamples(); s++) total += l->GetSample(s).GetSampleSizeInBytes();
  EXPECT_LE(total, file.size() * 4 + (16u << 20));
  EXPECT_EQ(l->GetSample(1).length, 300000u);
  EXPECT_EQ(l->GetSample(1).Data8()[299999], 7);
  // Once the limit is reached, later instruments still exist but their samples stay empty. The
  // first one must keep its full data.
  EXPECT_FALSE(l->GetSample(255).HasData());
}

TEST(Dbm, WithoutInstrumentsTheSamplesPlay) {
  DbmWriter w = Basic();
  w.writeInst = false;
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumInstruments(), 0);
  // With no instruments to copy for, the count is that of the stored samples, not one per
  // instrument.
  EXPECT_EQ(l->GetNumSamples(), 2);
  EXPECT_EQ(l->GetSample(1).length, 100u);
}

TEST(Dbm, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadDBM, Basic().build()));
  DbmWriter w = Basic();
  w.major = 4;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDBM, w.build()));
  // Starts again from the valid fixture, so this refusal comes from the absent info chunk and not
  // from the version changed above.
  w = Basic();
  w.writeInfo = false;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDBM, w.build()));
}

TEST(Dbm, SurvivesDamage) { SurvivesDamage(Basic().build()); }

// Two instruments over two samples, one looping and one with a volume envelope, and a few effects
// in both columns, heard by the player and compared with the independent player.
TEST(Dbm, SoundsLikeTheSong) {
  DbmWriter w;
  w.instruments.push_back({.name = "tone", .sample = 1, .volume = 48, .loopStart = 0, .loopLength = 2048, .flags = 1});
  w.instruments.push_back({.name = "sine", .sample = 2});
  w.samples.push_back({.flags = 1, .data = PeerTone(2048, false)});
  w.samples.push_back({.flags = 1, .data = PeerTone(8000, true)});
  w.volumeEnvelopes.push_back({.instrument = 2, .flags = 1, .points = {{0, 64}, {6, 20}, {12, 50}, {30, 0}}});
  // Keyed by row and channel, so a note and an effect in the same cell can be merged into one
  // entry below.
  std::map<std::pair<int, int>, Bytes> notes, effects;
  for (const PeerNote &n : PeerMelody()) notes[{n.row, n.channel}] = {PeerOctaveNote(n.semitone), uint8_t(n.instrument)};
  effects[{21, 0}] = {0x04, 0x46};
  effects[{29, 0}] = {0x0A, 0x04};
  effects[{37, 0}] = {0x01, 0x08};
  effects[{9, 0}] = {0x00, 0x37};
  effects[{45, 1}] = {0x0C, 0x20};
  std::vector<DbmWriter::Entry> entries;
  // Walking rows first and channels second yields the entries in ascending order. Only rows 0 to
  // 63 and channels 0 and 1 are written, so anything keyed outside them would be silently left
  // out.
  for (int row = 0; row < 64; row++) {
    for (int ch = 0; ch < 2; ch++) {
      DbmWriter::Entry e{row, uint8_t(ch + 1), 0, {}};
      if (auto it = notes.find({row, ch}); it != notes.end()) {
        // Each mask bit announces one byte, so the two bits here match the note and instrument
        // bytes. The note bytes must go in before the effect bytes, as the format reads them in
        // that order.
        e.mask |= 0x03;
        e.bytes = it->second;
      }
      if (auto it = effects.find({row, ch}); it != effects.end()) {
        e.mask |= 0x30;
        e.bytes.insert(e.bytes.end(), it->second.begin(), it->second.end());
      }
      // Cells with neither note nor effect are skipped, as the packed pattern stores only filled
      // ones.
      if (e.mask) entries.push_back(e);
    }
  }
  w.patterns = {{64, entries}};
  ExpectSoundsRight(w.build(), "dbm");
}
