// Farandole Composer reader: header, variable-length patterns, break rows, effects, sample slots.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::FarPattern;
using quarvel_test::FarWriter;

namespace {

// The tests of this file share this one small song. It is returned by value, so a test can change
// its own copy before calling build() without touching the others.
FarWriter Basic() {
  FarWriter w;
  w.title = "farandole";
  // 142 characters make one full line of 132 and a rest of 10, which HeaderAndChannels expects to
  // lose.
  w.message = std::string(132, 'm') + std::string(10, 'n');
  w.speed = 5;
  w.on[3] = 0;
  w.pan[0] = 0;
  w.pan[1] = 0xAF;
  // 0xFE is a marker and not pattern 254: it must come back as ORDER_SKIP, keeping its place so
  // that later positions, and the restart position, do not shift.
  w.orders = {0, 2, 0xFE, 0};
  w.restart = 1;
  FarPattern p0;
  p0.rows = 32;
  p0.breakRow = 10;
  // Cells are keyed by {row, channel} and hold note, instrument counted from 0, volume and effect
  // byte. In the effect byte the high nibble picks the effect and the low nibble is its argument.
  p0.cells[{0, 0}] = {37, 0, 8, 0xF3};
  p0.cells[{1, 15}] = {84, 4, 0, 0x43};
  p0.cells[{2, 2}] = {85, 1, 0, 0xA7};
  w.patterns[0] = p0;
  FarPattern p2;
  p2.rows = 4;
  w.patterns[2] = p2;
  w.samples.push_back({.slot = 0, .name = "first", .data = quarvel_test::Ramp(30)});
  // Loop points are given in bytes here. As the sample is 16-bit, its 40 bytes become 20 frames
  // and the loop 8 to 36 becomes 4 to 18, as SamplesInTheirSlots checks.
  w.samples.push_back({.slot = 9, .name = "tenth", .data = Bytes(40, 0), .loopStart = 8, .loopEnd = 36, .is16Bit = true, .loop = true});
  return w;
}

}  // namespace

TEST(Far, HeaderAndChannels) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::FAR);
  EXPECT_EQ(l->m_MadeWithTracker, "Farandole Composer");
  EXPECT_EQ(l->m_SongName, "farandole");
  EXPECT_EQ(l->m_SongMessage, std::string(132, 'm') + "\r");  // the incomplete second line is dropped
  EXPECT_EQ(l->GetNumChannels(), 16);
  EXPECT_EQ(l->m_DefaultSpeed, 5u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(80));
  EXPECT_EQ(l->m_DefaultGlobalVolume, 256u);
  EXPECT_EQ(l->m_SamplePreAmp, 32u);
  EXPECT_TRUE(l->m_ChannelSettings[3].flags[VoiceFlags::Mute]);
  EXPECT_FALSE(l->m_ChannelSettings[2].flags[VoiceFlags::Mute]);
  // Only the low nibble of a pan byte counts, and it lands in the middle of its sixteenth: 0 gives
  // 0 * 16 + 8 = 8, and 0xAF gives 15 * 16 + 8 = 248.
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 8);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 248);
  // Four orders are stored; the fifth entry read back is the end mark.
  EXPECT_EQ(Orders(*l, 5), (std::vector<PATTERNINDEX>{0, 2, ORDER_SKIP, 0, ORDER_STOP}));
  EXPECT_EQ(l->m_RestartOrder, 1);
}

TEST(Far, PatternsAndEffects) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  ASSERT_TRUE(quarvel_test::patterns(*l).IsValidPat(0));
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 32u);
  EXPECT_EQ(quarvel_test::patterns(*l)[2].GetNumRows(), 4u);
  // Pattern 1 is left out of the song, and the gap must stay: moving pattern 2 down would make the
  // order list point at the wrong pattern.
  EXPECT_FALSE(quarvel_test::patterns(*l).IsValidPat(1));
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 37 + 36);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 32);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 3);
  const PatternCell &d = l.cell(0, 1, 15);
  // 84 + 36 = 120 is the highest note a cell can store, one below the 85 that counts as no note.
  EXPECT_EQ(d.note, 120);
  EXPECT_EQ(d.instrument, 5);
  EXPECT_EQ(d.command, EffectCommand::Retrigger);
  // The retrigger argument is a rate and is turned into an interval by integer division: 3 gives 6
  // / (3 + 1) + 1 = 2, and 0 gives 6 / 1 + 1 = 7, the value in the effect table below.
  EXPECT_EQ(d.param, 6 / 4 + 1);
  // Note 85 is none; slide-to-volume sets the target volume.
  const PatternCell &e = l.cell(0, 2, 2);
  EXPECT_EQ(e.note, NOTE_NONE);
  // The stored instrument 1 would read as 2, but without a valid note it is dropped.
  EXPECT_EQ(e.instrument, 0);
  EXPECT_EQ(e.command, EffectCommand::None);
  // The slide's argument 7 gives the same 32 as the volume byte 8 in the first cell.
  EXPECT_EQ(e.volumeParam, 32);
  // Break row 10 ends the pattern after row 11.
  EXPECT_EQ(l.cell(0, 11, 0).command, EffectCommand::PatternBreak);
}

// The break byte of a pattern: the tracker stores rows − 2 for a pattern played to its end, and
// no break is written then (nor for 0); a smaller value ends the pattern after row byte + 1.
TEST(Far, BreakByteEndsThePattern) {
  struct Case {
    int rows, breakByte;
    int breakRow;  // -1: the pattern has no break
  };
  // For 64 rows, 62 is the full-length value and 63 lies beyond it, so neither gives a break; 61
  // is the last that does, on row 62. The 16-row cases show that the limit moves with the row
  // count, since there 14 already means full length.
  for (const Case c : {Case{64, -1, -1}, Case{64, 62, -1}, Case{64, 63, -1}, Case{64, 0, -1}, Case{64, 1, 2},
                       Case{64, 61, 62}, Case{16, 14, -1}, Case{16, 5, 6}}) {
    // Names the case in a failure message, as all cases run inside one test. A failing ASSERT also
    // leaves out the cases after it.
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, break byte " << c.breakByte);
    FarWriter w;
    w.patterns[0].rows = c.rows;
    w.patterns[0].breakRow = c.breakByte;
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), static_cast<ROWINDEX>(c.rows));
    int found = -1;
    for (ROWINDEX row = 0; row < static_cast<ROWINDEX>(c.rows); row++) {
      // The break may sit in any of the 16 channels, so all are searched; found stays -1 when
      // there is none.
      for (CHANNELINDEX ch = 0; ch < 16; ch++) {
        if (l.cell(0, row, ch).command == EffectCommand::PatternBreak) found = static_cast<int>(row);
      }
    }
    EXPECT_EQ(found, c.breakRow);
  }
}

struct FarEffectCase {
  uint8_t effect;
  EffectCommand command;
  uint8_t param;
};

class FarEffects : public ::testing::TestWithParam<FarEffectCase> {};

TEST_P(FarEffects, Converted) {
  const FarEffectCase &e = GetParam();
  FarWriter w = Basic();
  // Row 5, channel 7 is free in Basic() and lies before the break on row 11. Note and volume are
  // 0, so the effect is converted on its own.
  w.patterns[0].cells[{5, 7}] = {0, 0, 0, e.effect};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  // The cast to int makes the stream print a number; a uint8_t would come out as a character.
  EXPECT_EQ(l.cell(0, 5, 7).command, e.command) << std::hex << int(e.effect);
  EXPECT_EQ(l.cell(0, 5, 7).param, e.param) << std::hex << int(e.effect);
}

// Parameters are compared in the engine's form. An expected 16 is 0x10, the argument in the upper
// nibble: vibrato takes depth in the lower half (0x54 gives 0x04) and speed in the upper (0x62
// gives 0x10).
INSTANTIATE_TEST_SUITE_P(
    Kinds, FarEffects,
    ::testing::Values(FarEffectCase{0x12, EffectCommand::PortamentoUp, 2}, FarEffectCase{0x23, EffectCommand::PortamentoDown, 3},
                      FarEffectCase{0x35, EffectCommand::TonePortamento, 20}, FarEffectCase{0x40, EffectCommand::Retrigger, 7},
                      FarEffectCase{0x54, EffectCommand::Vibrato, 4}, FarEffectCase{0x62, EffectCommand::Vibrato, 16},
                      FarEffectCase{0x72, EffectCommand::VolumeSlide, 16}, FarEffectCase{0x83, EffectCommand::VolumeSlide, 3},
                      FarEffectCase{0x91, EffectCommand::Vibrato, 1}, FarEffectCase{0xB5, EffectCommand::S3mExtended, 0x85},
                      FarEffectCase{0xC1, EffectCommand::S3mExtended, 0xD4}, FarEffectCase{0xD1, EffectCommand::None, 0},
                      FarEffectCase{0xE1, EffectCommand::None, 0}, FarEffectCase{0xF9, EffectCommand::Speed, 9},
                      FarEffectCase{0x05, EffectCommand::None, 0}));

TEST(Far, SamplesInTheirSlots) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  // Sample numbers are slot + 1 and empty slots are counted: slots 0 and 9 give samples 1 and 10,
  // with nothing in 2 to 9.
  EXPECT_EQ(l->GetNumSamples(), 10);
  EXPECT_EQ(l.sampleName(1), "first");
  EXPECT_EQ(l->GetSample(1).length, 30u);
  EXPECT_EQ(l->GetSample(1).c5Speed, 2u * 8363u);
  EXPECT_EQ(l->GetSample(1).Data8()[29], 29);
  EXPECT_FALSE(l->GetSample(5).HasData());
  const SongSample &s = l->GetSample(10);
  EXPECT_EQ(l.sampleName(10), "tenth");
  EXPECT_TRUE(s.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s.length, 20u);
  EXPECT_EQ(s.loopStart, 4u);
  EXPECT_EQ(s.loopEnd, 18u);
  EXPECT_TRUE(s.flags[SampleFlags::Loop]);
}

TEST(Far, OrdersEndWithTheSongLength) {
  FarWriter w = Basic();
  w.orders = {0, 0, 0, 0};
  // Four orders are stored but the song length says 2, so the third entry must already be the end
  // mark.
  w.songLength = 2;
  Loaded l = Load(w.build());
  EXPECT_EQ(Orders(*l, 3), (std::vector<PATTERNINDEX>{0, 0, ORDER_STOP}));
}

TEST(Far, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadFAR, Basic().build()));
  Bytes b = Basic().build();
  b[45] = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadFAR, b));
  FarWriter w = Basic();
  w.headerLengthDelta = 20000;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadFAR, w.build()));
  EXPECT_FALSE(Accepts(&CSoundFile::LoadFAR, Bytes(b.begin(), b.begin() + 97)));
}

// The damage is drawn from a fixed default seed, so a failure can be repeated.
TEST(Far, SurvivesDamage) { SurvivesDamage(Basic().build()); }

#ifndef QUARVEL_TEST_SANITIZED
// Notes in three channels with looped samples, cell volumes and vibrato; the break byte of each
// pattern is the one the tracker stores for a full pattern.
TEST(Far, SoundsLikeTheIndependentPlayer) {
  FarWriter w;
  // By the rule checked above these become 3 * 16 + 8 = 56 and 12 * 16 + 8 = 200, left and right
  // of the centre.
  w.pan = {3, 12, 3, 12};
  w.samples.push_back({.slot = 0, .name = "saw", .data = SawWave(4096, 32, false), .loopStart = 1024, .loopEnd = 4096, .loop = true});
  w.samples.push_back({.slot = 1, .name = "square", .data = SquareWave(2048, 16, false), .loopStart = 0, .loopEnd = 2048, .loop = true});
  for (int p = 0; p < 2; p++) {
    FarPattern &fp = w.patterns[p];
    // One tune note every 4 rows uses entries 0 to 15 of kTune. The next line plays its first 8
    // entries at half the pace and 12 semitones lower.
    for (int r = 0; r < 64; r += 4) fp.cells[{r, 0}] = {uint8_t(24 + kTune[r / 4]), 0, 0x0F, 0};
    for (int r = 0; r < 64; r += 8) fp.cells[{r, 1}] = {uint8_t(12 + kTune[r / 8]), 1, 0x0C, 0};
    fp.cells[{16, 2}] = {30, 0, 0x0F, 0x54};
    // The effect is repeated without a note, so the vibrato goes on for a second row of the note
    // already sounding.
    fp.cells[{17, 2}] = {0, 0, 0, 0x54};
  }
  w.orders = {0, 1, 0};
  EXPECT_SOUNDS_LIKE_PEER(w.build(), "far");
}
#endif
