// MultiTracker reader: header fields, samples, track-built patterns, effects, message, damage.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::MtmCell;
using quarvel_test::MtmSample;
using quarvel_test::MtmWriter;

namespace {

// Builds small MultiTracker songs in memory and checks what the reader makes of them. Most tests
// start from the song returned here, adjust its fields or the built bytes, and pass the result to
// Load to inspect the module, or to Accepts to see whether LoadMTM takes it at all. Expected
// values further down are tied to the numbers set here, so a change to this song must be carried
// into those tests. The sound test builds its own song instead and judges the rendered result.
MtmWriter Basic() {
  MtmWriter w;
  w.title = "multi song";
  w.version = 0x10;
  w.channels = 4;
  // A pan becomes its low nibble times 16 plus 8: 0 gives 8, 15 gives 248, and 0x38 counts as 8
  // and gives 136.
  w.pan = {0, 15, 7, 0x38};
  w.orders = {0, 1, 0};
  // On loading, volume is scaled by 4 (48 to 192) and finetune by 16 (-8 to -128).
  w.samples.push_back({.name = "lead", .data = quarvel_test::Ramp(100), .loopStart = 10, .loopEnd = 90, .finetune = -8, .volume = 48});
  w.samples.push_back({.name = "wide", .data = Bytes(64, 0x80), .volume = 70, .is16Bit = true});
  w.track(1, 0, {.note = 24, .instrument = 33, .effect = 0xC, .param = 0x20});
  // The break parameter is read as two decimal digits: 0x12 means 1 * 10 + 2, row 12, not 18.
  w.track(1, 1, {.effect = 0xD, .param = 0x12});
  w.track(2, 5, {.note = 1, .instrument = 2, .effect = 0xA, .param = 0x35});
  w.track(2, 6, {.effect = 0xA, .param = 0x0C});
  w.track(2, 7, {.effect = 0x8, .param = 0x80});
  // Track numbers count from 1, and 0 leaves the channel empty. Track 1 is on channel 0 here and
  // on channel 3 in pattern 1.
  w.pattern(0, {1, 2, 0, 0});
  w.pattern(1, {2, 0, 0, 1});
  return w;
}

}  // namespace

TEST(Mtm, HeaderSamplesAndChannels) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::MTM);
  EXPECT_EQ(l->m_SongName, "multi song");
  EXPECT_EQ(l->m_MadeWithTracker, "MultiTracker 1.0");
  EXPECT_EQ(l->GetNumChannels(), 4);
  EXPECT_EQ(l->GetNumSamples(), 2);
  EXPECT_EQ(l->m_MinPeriod, 64u);
  EXPECT_EQ(l->m_MaxPeriod, 0x7FFFu);
  EXPECT_EQ(l->m_SongFlagSet.GetRaw(), 0u);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 8);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 248);
  EXPECT_EQ(l->m_ChannelSettings[3].pan, 136);  // low nibble only
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));

  const SongSample &lead = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "lead");
  EXPECT_EQ(lead.length, 100u);
  EXPECT_EQ(lead.loopStart, 10u);
  EXPECT_EQ(lead.loopEnd, 90u);
  EXPECT_TRUE(lead.flags[SampleFlags::Loop]);
  EXPECT_EQ(lead.volume, 192);
  EXPECT_EQ(lead.finetune, -128);
  EXPECT_EQ(lead.c5Speed, CSoundFile::TransposeToFrequency(0, -128));
  // Unsigned data: stored 0 is the most negative value.
  ASSERT_TRUE(lead.HasData());
  EXPECT_EQ(lead.Data8()[0], -128);
  EXPECT_EQ(lead.Data8()[99], 99 - 128);

  const SongSample &wide = l->GetSample(2);
  EXPECT_TRUE(wide.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(wide.length, 32u);  // stored in bytes
  EXPECT_EQ(wide.volume, 256);  // above 64
}

TEST(Mtm, TracksBecomePatternsWithConvertedEffects) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 24 + 37);
  EXPECT_EQ(c.instrument, 33);
  EXPECT_EQ(c.command, EffectCommand::Volume);
  EXPECT_EQ(c.param, 0x20);
  EXPECT_EQ(l.cell(0, 1, 0).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(0, 1, 0).param, 12);  // decimal
  // Volume slides keep one nibble; panning is dropped.
  EXPECT_EQ(l.cell(0, 5, 1).command, EffectCommand::VolumeSlide);
  // With both nibbles of 0x35 set, the upper one wins; 0x0C has only a lower nibble and passes
  // unchanged.
  EXPECT_EQ(l.cell(0, 5, 1).param, 0x30);
  EXPECT_EQ(l.cell(0, 6, 1).param, 0x0C);
  EXPECT_EQ(l.cell(0, 7, 1).command, EffectCommand::None);
  EXPECT_EQ(l.cell(0, 7, 1).param, 0);
  // The same track serves two patterns and other channels.
  EXPECT_EQ(l.cell(1, 5, 0).note, 38);
  EXPECT_EQ(l.cell(1, 0, 3).note, 61);
  EXPECT_TRUE(l.cell(1, 0, 1).IsEmpty());
}

TEST(Mtm, EdgeCases) {
  // 0 rows per pattern gives 64; tracks beyond the count or slots beyond the channels stay empty.
  MtmWriter w = Basic();
  w.rowsPerPattern = 0;
  // The pattern's reference to track 2 is now out of range, so channel 1 must come out empty. The
  // third slot names a valid track but has no channel to go to.
  w.numTracks = 1;
  w.channels = 2;
  w.pattern(0, {1, 2, 1});
  // The loop would span just 3 bytes, 87 to 90, so both points are reset to 0 and the flag is
  // cleared.
  w.samples[0].loopStart = 87;  // within 4 bytes of the loop end
  // Two bytes are too short to keep: the length becomes 0, while the volume is still converted, 20
  // * 4 = 80.
  w.samples[1] = {.name = "tiny", .data = Bytes(2, 0), .volume = 20};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 64u);
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
  EXPECT_TRUE(l.cell(0, 5, 1).IsEmpty());
  EXPECT_EQ(l->GetSample(1).loopStart, 0u);
  EXPECT_EQ(l->GetSample(1).loopEnd, 0u);
  EXPECT_FALSE(l->GetSample(1).flags[SampleFlags::Loop]);
  EXPECT_EQ(l->GetSample(2).length, 0u);
  EXPECT_EQ(l->GetSample(2).volume, 80);

  MtmWriter cut = Basic();
  cut.samples[0].loopEnd = 5000;  // beyond the sample: cut to its length
  Loaded c = Load(cut.build());
  EXPECT_EQ(c->GetSample(1).loopEnd, 100u);
}

TEST(Mtm, MessageOfFixedLines) {
  MtmWriter w = Basic();
  // Two lines of 40 characters. The last character of each is not text, so the 'x' vanishes; the
  // NULs before it become spaces, and both lines end in a carriage return.
  w.message = std::string(39, 'a') + '\0' + std::string(20, 'b') + std::string(19, '\0') + 'x';
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  std::string expected(39, 'a');
  expected += '\r';
  expected.append(20, 'b');
  expected.append(19, ' ');
  expected += '\r';
  EXPECT_EQ(l->m_SongMessage, expected);
  // The sample data still follows the message.
  EXPECT_EQ(l->GetSample(1).Data8()[1], 1 - 128);
}

TEST(Mtm, Identification) {
  const Bytes good = Basic().build();
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMTM, good));
  // Works on a copy, so each case differs from the accepted file in a single byte.
  auto patched = [&](size_t at, uint8_t v) { Bytes b = good; b[at] = v; return b; };
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMTM, patched(0, 'X')));
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMTM, patched(27, 0x80)));   // order count bit 7
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMTM, patched(33, 0)));      // channels
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMTM, patched(33, 33)));
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMTM, patched(26, 240)));    // patterns
  // The tables must all be there.
  const size_t tables = 66 + 37 * 2 + 128 + 192 * 2 + 64 * 2;
  // The sum is 780 bytes: header, two sample headers, order list, two tracks and two patterns. One
  // byte less cuts into the last pattern table.
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMTM, Bytes(good.begin(), good.begin() + tables - 1)));
  // Sample data is not required for acceptance, so a file ending right after the tables still
  // passes.
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMTM, Bytes(good.begin(), good.begin() + tables)));
}

TEST(Mtm, TruncatedSampleDataLoadsShortened) {
  const Bytes good = Basic().build();
  // Sample data ends the file. Dropping 64 bytes removes the second sample, and 50 more leave half
  // of the first.
  Loaded l = Load(Bytes(good.begin(), good.end() - 64 - 50));
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetSample(1).length, 50u);
  EXPECT_EQ(l->GetSample(2).length, 0u);
}

TEST(Mtm, SurvivesDamage) { SurvivesDamage(Basic().build()); }

#ifndef QUARVEL_TEST_SANITIZED
// Notes on four tracks with looped unsigned samples, a volume slide, vibrato, tone portamento,
// a speed change and an arpeggio.
TEST(Mtm, SoundsLikeTheIndependentPlayer) {
  MtmWriter w;
  w.pan = {3, 12, 3, 12};
  // The loop covers 3072 bytes, 96 whole periods of 32, so the wave joins without a click.
  w.samples.push_back({.name = "saw", .data = SawWave(4096, 32, true), .loopStart = 1024, .loopEnd = 4096, .volume = 50});
  w.samples.push_back({.name = "square", .data = SquareWave(2048, 16, true), .loopStart = 0, .loopEnd = 2048, .volume = 40});
  for (int r = 0; r < 64; r += 4) w.track(1, r, {.note = uint8_t(24 + kTune[r / 4]), .instrument = 1});
  for (int r = 0; r < 64; r += 8) w.track(2, r, {.note = uint8_t(12 + kTune[r / 8]), .instrument = 2});
  w.track(2, 2, {.effect = 0xA, .param = 0x04}).track(2, 3, {.effect = 0xA, .param = 0x04});
  for (int r = 0; r < 64; r += 16) {
    w.track(3, r, {.note = 30, .instrument = 1, .effect = 4, .param = 0x48});
    w.track(3, r + 1, {.effect = 4, .param = 0x48});
  }
  w.track(4, 0, {.note = 20, .instrument = 2}).track(4, 8, {.note = 32, .effect = 3, .param = 8});
  for (int r = 9; r < 16; r++) w.track(4, r, {.effect = 3, .param = 8});
  w.track(4, 16, {.note = 27, .instrument = 2, .effect = 0xF, .param = 5});
  // Only row 32 carries a note; the later rows keep the arpeggio running without a new one.
  for (int r = 32; r < 40; r++) w.track(4, r, {.note = uint8_t(r == 32 ? 24 : 0), .instrument = uint8_t(r == 32 ? 1 : 0), .param = 0x47});
  w.pattern(0, {1, 2, 3, 0}).pattern(1, {1, 2, 3, 4});
  w.orders = {0, 1, 1};
  EXPECT_SOUNDS_LIKE_PEER(w.build(), "mtm");
}
#endif
