// UltraTracker reader: versions, samples, channel-major patterns with repeats, two effects.
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::UltEvent;
using quarvel_test::UltWriter;

namespace {

// The song that most tests below start from. Tracks are keyed by channel first and pattern second,
// the reverse of the order in which cells are looked up later.
UltWriter Basic() {
  UltWriter w;
  w.title = "ultra";
  // Message lines are stored 32 characters wide, so the 10 of the first are followed by 22 spaces
  // and the 6 of the second by 26.
  w.messageLines = {"first line", "second"};
  w.orders = {0, 1, 0xFE};
  w.channels = 3;
  w.patterns = 2;
  // Only the low four bits count as the position, which becomes p * 16 + 8: 0x27 is read as 7 and
  // gives 120.
  w.pans = {0, 15, 0x27};
  // The 200 bytes make 100 frames of 16 bits, while the loop points are expected back as 20 and
  // 80.
  w.samples.push_back({.name = "loop16", .fileName = "L16.WAV", .data = Bytes(200, 0), .loopStart = 20, .loopEnd = 80, .volume = 128, .flags = 0x04 | 0x08 | 0x10, .c2Speed = 22000});
  w.samples.push_back({.name = "plain", .data = quarvel_test::Ramp(50)});
  // The low half of the effects byte goes with param1 and the high half with param2. Here that is
  // arpeggio 0x20 and set volume 0x80, which becomes 32 on the scale of 64. Notes gain 36, so 25
  // turns into 61. The empty event fills rows 1 to 3, which puts the third event on row 4.
  w.tracks[{0, 0}] = {{.note = 25, .sample = 1, .effects = 0xC0, .param1 = 0x20, .param2 = 0x80},
                      {.repeat = 3},
                      {.note = 13, .sample = 2, .effects = 0x0F, .param1 = 0x04}};
  // Ten empty rows put the second event on row 10. Its two effects compete for one cell, and the
  // pattern break has to get the effect column. Its 0x12 means row 12.
  w.tracks[{1, 1}] = {{.repeat = 10}, {.effects = 0x3D, .param1 = 0x12, .param2 = 0x10}};
  w.tracks[{2, 0}] = {{.note = 1, .effects = 0x00, .param1 = 0x00}};
  return w;
}

}  // namespace

TEST(Ult, HeaderSamplesAndChannels) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::ULT);
  EXPECT_EQ(l->m_MadeWithTracker, "UltraTracker 1.6");
  EXPECT_EQ(l->m_SongName, "ultra");
  EXPECT_EQ(l->m_SongMessage, "first line" + std::string(22, ' ') + "\rsecond" + std::string(26, ' ') + "\r");
  EXPECT_EQ(l->GetNumChannels(), 3);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 8);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 248);
  EXPECT_EQ(l->m_ChannelSettings[2].pan, 7 * 16 + 8);
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, ORDER_SKIP, ORDER_STOP}));

  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "loop16");
  EXPECT_STREQ(s1.fileName, "L16.WAV");
  EXPECT_TRUE(s1.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s1.length, 100u);
  EXPECT_EQ(s1.loopStart, 20u);
  EXPECT_EQ(s1.loopEnd, 80u);
  EXPECT_TRUE(s1.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(s1.volume, 128);
  EXPECT_EQ(s1.c5Speed, 22000u);
  const SongSample &s2 = l->GetSample(2);
  EXPECT_EQ(s2.length, 50u);
  ASSERT_TRUE(s2.HasData());
  EXPECT_EQ(s2.Data8()[49], 49);
}

TEST(Ult, PatternsWithRepeatsAndTwoEffects) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  // Arpeggio as the effect, the second effect's set volume in the volume column.
  EXPECT_EQ(c.command, EffectCommand::Arpeggio);
  EXPECT_EQ(c.param, 0x20);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 32);
  for (ROWINDEX row = 1; row <= 3; row++) EXPECT_TRUE(l.cell(0, row, 0).IsEmpty()) << row;
  EXPECT_EQ(l.cell(0, 4, 0).note, 49);
  EXPECT_EQ(l.cell(0, 4, 0).command, EffectCommand::Speed);
  // Channel-major storage: channel 1 of pattern 1.
  const PatternCell &d = l.cell(1, 10, 1);
  EXPECT_EQ(d.command, EffectCommand::PatternBreak);
  EXPECT_EQ(d.param, 12);
  EXPECT_EQ(l.cell(0, 0, 2).note, 37);
}

// Volume slides count on the tracker's 0 to 255 volume scale: a quarter of ours, rounded, at
// least one step; fine slides alike, and the other extended commands keep their parameter.
TEST(Ult, VolumeSlidesOnTheTrackersScale) {
  struct Case {
    uint8_t effect, param;
    EffectCommand command;
    uint8_t converted;
  };
  // 0x0F is 15 / 4 = 3.75 and rounds to 4, while 0x01 would round to 0 and is raised to 1. An
  // upward 0x20 scales its high half, 2 / 4, to 1 and gives 0x10. For fine slides only the low
  // digit is scaled, so 0xB6 becomes 0xB2.
  for (const Case c : {Case{0xA, 0x04, EffectCommand::VolumeSlide, 0x01}, Case{0xA, 0x01, EffectCommand::VolumeSlide, 0x01},
                       Case{0xA, 0x08, EffectCommand::VolumeSlide, 0x02}, Case{0xA, 0x0F, EffectCommand::VolumeSlide, 0x04},
                       Case{0xA, 0x20, EffectCommand::VolumeSlide, 0x10}, Case{0xA, 0xF0, EffectCommand::VolumeSlide, 0x40},
                       Case{0xA, 0x00, EffectCommand::None, 0x00}, Case{0xE, 0xAC, EffectCommand::ModExtended, 0xA3},
                       Case{0xE, 0xB1, EffectCommand::ModExtended, 0xB1}, Case{0xE, 0xB6, EffectCommand::ModExtended, 0xB2},
                       Case{0xE, 0x13, EffectCommand::ModExtended, 0x13}, Case{0xE, 0xC5, EffectCommand::ModExtended, 0xC5}}) {
    // Names the case in failure messages, since the checks below print only the values they
    // compare.
    SCOPED_TRACE(::testing::Message() << "effect " << int(c.effect) << " param " << int(c.param));
    UltWriter w;
    w.tracks[{0, 0}] = {{.effects = c.effect, .param1 = c.param}};
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.cell(0, 0, 0).command, c.command);
    EXPECT_EQ(l.cell(0, 0, 0).param, c.converted);
  }
}

TEST(Ult, OlderVersions) {
  UltWriter w = Basic();
  w.version = '1';
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_MadeWithTracker, "UltraTracker <1.4");
  EXPECT_EQ(l->GetSample(1).c5Speed, 8363u);  // no rate field before version 4
  // The second sample is found only if the shorter header of the first was stepped over correctly,
  // so this also checks the record size.
  EXPECT_EQ(l->GetSample(2).length, 50u);
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
  w.version = '3';
  EXPECT_EQ(Load(w.build())->m_MadeWithTracker, "UltraTracker 1.5");
}

TEST(Ult, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadULT, Basic().build()));
  UltWriter w = Basic();
  // '5' and '0' lie just outside the accepted versions '1' to '4'.
  w.version = '5';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadULT, w.build()));
  w.version = '0';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadULT, w.build()));
  Bytes b = Basic().build();
  // Damages a single letter of the signature and leaves the version digit after it alone.
  b[3] = 'u';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadULT, b));
}

TEST(Ult, SurvivesDamage) { SurvivesDamage(Basic().build()); }

#ifndef QUARVEL_TEST_SANITIZED
// Repeated events in three channels, looped samples, vibrato as the first effect, a volume as
// the second, a volume slide; then unlooped 16-bit and 8-bit samples.
TEST(Ult, SoundsLikeTheIndependentPlayer) {
  UltWriter w;
  w.patterns = 2;
  w.pans = {3, 12, 3, 12};
  w.samples.push_back({.name = "saw", .data = SawWave(4096, 32, false), .loopStart = 1024, .loopEnd = 4096, .volume = 200, .flags = 8});
  w.samples.push_back({.name = "square", .data = SquareWave(2048, 16, false), .loopStart = 0, .loopEnd = 2048, .volume = 160, .flags = 8});
  for (int p = 0; p < 2; p++) {
    std::vector<UltEvent> melody, bass, lead;
    // One row with the note and three without make four rows, so sixteen steps fill the 64 rows.
    // The bass uses 1 + 7 rows for each of its eight steps.
    for (int r = 0; r < 64; r += 4) melody.insert(melody.end(), {{.note = uint8_t(37 + kTune[r / 4]), .sample = 1}, {.repeat = 3}});
    for (int r = 0; r < 64; r += 8) bass.insert(bass.end(), {{.note = uint8_t(25 + kTune[r / 8]), .sample = 2}, {.repeat = 7}});
    // The counts must add up to 64 as well: 1 + 1 + 30, then 1 + 15, then 1 + 6 + 9. The slide
    // event repeats its effect over six rows.
    lead = {{.note = 40, .sample = 1, .effects = 0x04, .param1 = 0x48}, {.effects = 0x04, .param1 = 0x48}, {.repeat = 30},
            {.note = 30, .sample = 2, .effects = 0xC0, .param2 = 0x20}, {.repeat = 15},
            {.note = 42, .sample = 1}, {.effects = 0x0A, .param1 = 0x08, .repeat = 6}, {.repeat = 9}};
    w.tracks[{0, p}] = melody;
    w.tracks[{1, p}] = bass;
    w.tracks[{2, p}] = lead;
  }
  w.orders = {0, 1, 0};
  // Where the comparison is unavailable the test returns here and the second song is not tried; a
  // mere mismatch lets it go on.
  EXPECT_SOUNDS_LIKE_PEER(w.build(), "ult");

  // A 16-bit sample followed by an 8-bit one: the stored sizes count frames.
  UltWriter wide;
  Bytes saw16;
  // Puts each 8-bit value into the high byte of a little-endian pair, which keeps the wave and its
  // 4096 frames.
  for (uint8_t b : SawWave(4096, 32, false)) saw16.insert(saw16.end(), {0, b});
  wide.samples.push_back({.name = "wide", .data = saw16, .volume = 200, .flags = 4});
  // If the first size were taken as bytes, this sample would start halfway through the data of the
  // one before.
  wide.samples.push_back({.name = "after", .data = SquareWave(4096, 16, false), .volume = 200});
  std::vector<UltEvent> a, b;
  for (int r = 0; r < 64; r += 8) {
    a.insert(a.end(), {{.note = uint8_t(37 + kTune[r / 8]), .sample = 1}, {.repeat = 7}});
    b.insert(b.end(), {{.note = uint8_t(30 + kTune[r / 8]), .sample = 2}, {.repeat = 7}});
  }
  wide.tracks[{0, 0}] = a;
  wide.tracks[{1, 0}] = b;
  wide.orders = {0, 0};
  EXPECT_SOUNDS_LIKE_PEER(wide.build(), "ult");
}
#endif
