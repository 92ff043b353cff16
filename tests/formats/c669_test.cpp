// Composer 669 reader: header, samples, cells, running effects, per-pattern speed and break.
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::C669Writer;

namespace {

// Writes small 669 songs in memory and checks what the reader makes of them. Basic supplies a
// valid song with known values; tests load it as it is or change one thing first, such as an
// effect byte or a header field. Effects need the closest look, since some run on over later rows
// while others act once, and the speed and break of a pattern must share the same effect columns.
// Identification uses Accepts for the loader's own verdict and Load where the whole load matters.
// The last test compares the sound with an independent player.
C669Writer Basic() {
  C669Writer w;
  // Three lines of exactly 36 characters: 11 + 25 for the first, then 36 each. The reader cuts by
  // position, so another length would shift the later lines.
  w.message = std::string("Song of 669") + std::string(25, ' ') + std::string(36, 'b') + std::string(36, 'c');
  w.orders = {0, 1, 0xFE, 1};
  w.restart = 1;
  w.tempo = {{0, 6}, {1, 3}};
  // Pattern 1 gets no entry, and the cell test relies on it loading without a break.
  w.breaks = {{0, 31}};
  w.samples.push_back({.name = "sine.smp", .data = Bytes(50, 0x80), .loopStart = 10, .loopEnd = 40});
  w.samples.push_back({.name = "noloop", .data = Bytes(30, 0xC0)});
  w.note(0, 0, 0, 24, 0, 15);
  // Sample 17 is beyond the two samples present; the cell must still load with instrument 18, as
  // numbers in cells start from zero.
  w.note(0, 1, 1, 1, 17, 0, 0x42);
  w.cells[{0, 2, 2}] = {0xFE, 0x07, 0xFF};  // volume only
  w.note(1, 0, 7, 0, 1, 8);
  return w;
}

}  // namespace

TEST(C669, HeaderAndSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::Composer669);
  EXPECT_EQ(l->m_MadeWithTracker, "Composer 669");
  // The name is the first message line with its trailing spaces kept.
  EXPECT_EQ(l->m_SongName, "Song of 669" + std::string(25, ' '));
  EXPECT_EQ(l->m_SongMessage.substr(0, 37), "Song of 669" + std::string(25, ' ') + "\r");
  // Each line of 36 gains a carriage return, the last one too: 3 * 37 = 111.
  EXPECT_EQ(l->m_SongMessage.size(), 3u * 37u);
  EXPECT_EQ(l->GetNumChannels(), 8);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 48);
  EXPECT_EQ(l->m_ChannelSettings[7].pan, 208);
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(78));
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_EQ(l->m_MinPeriod, 112u);
  EXPECT_EQ(l->m_MaxPeriod, 13696u);
  EXPECT_EQ(Orders(*l, 5), (std::vector<PATTERNINDEX>{0, 1, ORDER_SKIP, 1, ORDER_STOP}));
  EXPECT_EQ(l->m_RestartOrder, 1);

  ASSERT_EQ(l->GetNumSamples(), 2);
  EXPECT_EQ(l.sampleName(1), "sine.smp");
  EXPECT_EQ(l->GetSample(1).loopStart, 10u);
  EXPECT_EQ(l->GetSample(1).loopEnd, 40u);
  EXPECT_TRUE(l->GetSample(1).flags[SampleFlags::Loop]);
  // Stored samples are unsigned, so 0x80 is silence and loads as 0; 0xC0 in the second sample
  // loads as 0x40.
  EXPECT_EQ(l->GetSample(1).Data8()[0], 0);  // unsigned
  EXPECT_FALSE(l->GetSample(2).flags[SampleFlags::Loop]);
  EXPECT_EQ(l->GetSample(2).length, 30u);
  EXPECT_EQ(l->GetSample(2).Data8()[0], 0x40);
}

TEST(C669, CellsSpeedAndBreak) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 24 + 37);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 64);
  const PatternCell &d = l.cell(0, 1, 1);
  EXPECT_EQ(d.note, 38);
  EXPECT_EQ(d.instrument, 18);
  EXPECT_EQ(d.volumeParam, 0);
  EXPECT_EQ(d.command, EffectCommand::Arpeggio);
  EXPECT_EQ(d.param, 0x22);
  EXPECT_EQ(l.cell(0, 2, 2).note, NOTE_NONE);
  // Volumes 0 to 15 are scaled to 0 to 64 with rounding: 7 gives 456 / 15 = 30, and 15 gives 64.
  EXPECT_EQ(l.cell(0, 2, 2).volumeParam, (7 * 64 + 8) / 15);
  // The pattern's speed goes into row 0 (the first free effect column), its break row after it.
  EXPECT_EQ(l.cell(0, 0, 0).command, EffectCommand::Speed);
  // The cell already holds a note and a volume, but its effect column is free, so the speed fits
  // beside them.
  EXPECT_EQ(l.cell(0, 0, 0).param, 6);
  EXPECT_EQ(l.cell(0, 31, 0).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(0, 31, 0).param, 0);
  EXPECT_EQ(l.cell(1, 0, 0).command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(1, 0, 0).param, 3);
  // Searches the whole pattern, as a stray break could land in any channel or be pushed to a later
  // row.
  for (ROWINDEX row = 0; row < 64; row++) {
    for (CHANNELINDEX ch = 0; ch < 8; ch++) EXPECT_NE(l.cell(1, row, ch).command, EffectCommand::PatternBreak);
  }
}

// One effect byte and the command and parameter it must become. The high nibble selects the effect
// and the low nibble is its value.
struct C669EffectCase {
  uint8_t effect;
  EffectCommand command;
  uint8_t param;
};

class C669Effects : public ::testing::TestWithParam<C669EffectCase> {};

TEST_P(C669Effects, Converted) {
  const C669EffectCase &e = GetParam();
  C669Writer w = Basic();
  // Row 5 of channel 3 is unused in Basic and away from rows 0 and 31, where the speed and the
  // break are placed, so the result comes from this byte alone.
  w.effect(0, 5, 3, e.effect);
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 5, 3).command, e.command) << std::hex << int(e.effect);
  EXPECT_EQ(l.cell(0, 5, 3).param, e.param) << std::hex << int(e.effect);
}

// The cases cover more than plain copies. Arpeggio repeats its value in both nibbles, so 0x43
// gives 0x33. A zero value gives no command for 0x00 and 0x60, yet 0x30 still gives one. For the
// pan effect the value chooses the action: 0x61 slides, while 0x60 and 0x62 give nothing.
INSTANTIATE_TEST_SUITE_P(
    Bytes669, C669Effects,
    ::testing::Values(C669EffectCase{0x05, EffectCommand::PortamentoUp, 5}, C669EffectCase{0x13, EffectCommand::PortamentoDown, 3},
                      C669EffectCase{0x24, EffectCommand::TonePortamento, 4}, C669EffectCase{0x32, EffectCommand::PortamentoUp, 0xF2},
                      C669EffectCase{0x30, EffectCommand::TonePortamento, 0xFF}, C669EffectCase{0x43, EffectCommand::Arpeggio, 0x33},
                      C669EffectCase{0x58, EffectCommand::Speed, 8}, C669EffectCase{0x60, EffectCommand::None, 0},
                      C669EffectCase{0x61, EffectCommand::PanningSlide, 0xF8}, C669EffectCase{0x62, EffectCommand::None, 0},
                      C669EffectCase{0x73, EffectCommand::Retrigger, 3}, C669EffectCase{0x81, EffectCommand::None, 0},
                      C669EffectCase{0x00, EffectCommand::None, 0}));

// Each case has a channel to itself, so a running effect cannot hide another. Rows 40 and 41 lie
// beyond the break at row 31 and must be converted all the same.
TEST(C669, EffectsKeepActingUntilStopped) {
  C669Writer w = Basic();
  w.effect(0, 10, 4, 0x13);           // slide down: runs on
  w.note(0, 14, 4, 10, 0, 15);        // a new note ends it
  w.effect(0, 20, 5, 0x24);           // tone portamento: runs on
  w.effect(0, 23, 5, 0x20);           // ... until a zero value
  w.effect(0, 30, 6, 0x30);           // frequency adjust acts once
  w.effect(0, 40, 6, 0x53);           // speed acts once
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  // The slide is written once, on row 10, and must be repeated on rows 11 to 13 until the note on
  // row 14.
  for (ROWINDEX row = 10; row < 14; row++) EXPECT_EQ(l.cell(0, row, 4).command, EffectCommand::PortamentoDown) << row;
  EXPECT_EQ(l.cell(0, 14, 4).command, EffectCommand::None);
  EXPECT_EQ(l.cell(0, 15, 4).command, EffectCommand::None);
  for (ROWINDEX row = 20; row < 23; row++) EXPECT_EQ(l.cell(0, row, 5).command, EffectCommand::TonePortamento) << row;
  EXPECT_EQ(l.cell(0, 23, 5).command, EffectCommand::None);
  EXPECT_EQ(l.cell(0, 24, 5).command, EffectCommand::None);
  EXPECT_EQ(l.cell(0, 30, 6).command, EffectCommand::TonePortamento);
  EXPECT_EQ(l.cell(0, 31, 6).command, EffectCommand::None);
  EXPECT_EQ(l.cell(0, 40, 6).command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(0, 41, 6).command, EffectCommand::None);
}

TEST(C669, FullRowPushesPlacedEffectsDown) {
  C669Writer w = Basic();
  // A running effect would fill row 32 as well and push the break further down; speed leaves that
  // row free.
  for (int ch = 0; ch < 8; ch++) w.effect(0, 31, ch, 0x58);  // all speed: act once
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  // Row 31 holds no break yet, but no column is free: the next row takes it.
  EXPECT_EQ(l.cell(0, 32, 0).command, EffectCommand::PatternBreak);
}

TEST(C669, Identification) {
  const Bytes good = Basic().build();
  EXPECT_TRUE(Accepts(&CSoundFile::Load669, good));
  C669Writer unis = Basic();
  unis.signature = "JN";
  Loaded l = Load(unis.build());
  EXPECT_EQ(l->m_MadeWithTracker, "UNIS 669");

  C669Writer w = Basic();
  // Adds a break value for pattern 5, which no order plays; the value is refused even so.
  w.breaks[5] = 65;
  EXPECT_FALSE(Accepts(&CSoundFile::Load669, w.build()));
  // Each case starts from a fresh song, so that only one field is wrong at a time.
  w = Basic();
  w.restart = 128;
  EXPECT_FALSE(Accepts(&CSoundFile::Load669, w.build()));
  w = Basic();
  // Declares 64 MiB for a sample of 30 bytes. This goes through Load, so it is the complete load
  // that has to fail.
  w.samples[1].storedLength = 0x4000000;
  EXPECT_FALSE(Load(w.build()).ok);
  w = Basic();
  w.signature = "iF";
  EXPECT_FALSE(Accepts(&CSoundFile::Load669, w.build()));
  // 497 bytes come before the sample headers, which take 25 bytes each. The cut leaves 546 bytes,
  // one short of the end of the second header.
  EXPECT_FALSE(Accepts(&CSoundFile::Load669, Bytes(good.begin(), good.begin() + 497 + 25 * 2 - 1)));
}

TEST(C669, RestartOnMissingPatternIsZero) {
  C669Writer w = Basic();
  // Basic restarts at order 1, which now names pattern 5. Only patterns 0 and 1 have cells, so the
  // restart falls back to 0.
  w.orders = {0, 5};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_RestartOrder, 0);
}

TEST(C669, SurvivesDamage) { SurvivesDamage(Basic().build()); }

#ifndef QUARVEL_TEST_SANITIZED
// Notes in two channels with looped unsigned samples, cell volumes and a speed per pattern.
TEST(C669, SoundsLikeTheIndependentPlayer) {
  C669Writer w;
  w.message = "669 song";
  w.samples.push_back({.name = "saw", .data = SawWave(4096, 32, true), .loopStart = 1024, .loopEnd = 4096});
  w.samples.push_back({.name = "square", .data = SquareWave(2048, 16, true), .loopStart = 0, .loopEnd = 2048});
  for (int p = 0; p < 2; p++) {
    for (int r = 0; r < 64; r += 4) w.note(p, r, 0, 24 + kTune[r / 4], 0, 12);
    // Half the pace of channel 0 and twelve notes lower. It steps through the first 8 entries of
    // kTune, while channel 0 uses 16.
    for (int r = 0; r < 64; r += 8) w.note(p, r, 1, 12 + kTune[r / 8], 1, 10);
  }
  // Both patterns hold the same notes, so speed is all that tells them apart. The order list
  // returns to pattern 0, where speed 5 must take effect again after 4.
  w.tempo = {{0, 5}, {1, 4}};
  w.orders = {0, 1, 0};
  EXPECT_SOUNDS_LIKE_PEER(w.build(), "669");
}
#endif
