// The extension blocks Quarvel and Sendrix write after the IT data, how the reader finds them,
// and what a file written by them changes.
#include <gtest/gtest.h>

#include "it_support.hpp"

using namespace Quarvel;
using quarvel_test::ItExtensionField;
using quarvel_test::ItInstrumentSpec;
using quarvel_test::ItSampleSpec;
using quarvel_test::ItWriter;
using quarvel_test::bytes_of;
using quarvel_test::concat;
using quarvel_test::instrument_extension_block;
using quarvel_test::le16;
using quarvel_test::le32;
using quarvel_test::song_extension_block;

namespace {

// The tests build IT images in memory, load them and compare the song's fields with what the
// extension blocks held. The blocks go in as a trailer behind the sample data, the instrument
// block ahead of the song block where both are present. An instrument field stores one value per
// instrument in instrument order, which is why this builder supplies two. Later tests cover blocks
// behind compressed samples, version text and blocks that end early.
ItWriter TwoInstruments() {
  ItInstrumentSpec a, b;
  a.name = "a";
  b.name = "b";
  return ItWriter().instrument(1, a).instrument(2, b).sample(1, ItSampleSpec::pcm8({1, 2, 3}));
}

// Each row gives a code, the stored width of one value, and then the value for instrument 1 and
// the one for instrument 2.
TEST(ItExtensions, InstrumentBlockFillsEveryInstrument) {
  std::vector<uint8_t> longName(32, 'n');
  auto song = it_test::Load(TwoInstruments().trailer(instrument_extension_block({
      {"..VG", 4, {le32(32), le32(16)}},
      {".ANN", 1, {{3}, {1}}},
      {"..[n", 32, {longName, bytes_of("second")}},
      {"..OF", 8, {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(8, 1)}},  // wider than the field: skipped
      {"..SV", 1, {{40}, {50}}},
  })));
  ASSERT_TRUE(song->ok);
  const SongInstrument *a = song->song->GetInstrument(1), *b = song->song->GetInstrument(2);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->globalVolume, 32u);
  EXPECT_EQ(b->globalVolume, 16u);
  EXPECT_EQ(a->newNoteAction, 3);
  EXPECT_EQ(b->newNoteAction, 1);
  // A name that fills all 32 stored bytes has no terminator, so only 31 characters of it are kept.
  EXPECT_EQ(std::string(a->name), std::string(31, 'n'));
  EXPECT_STREQ(b->name, "second");
  EXPECT_EQ(a->fadeOut, 0u);
  // This field is listed after the skipped one, so 50 also shows that the reader stepped over both
  // 8-byte values and stayed aligned.
  EXPECT_EQ(b->volumeSwing, 50);
  // The block marks a file of Quarvel or Sendrix: their own playback rules and mix levels.
  EXPECT_TRUE(song->song->m_PlaybackBehaviour.none());
  EXPECT_EQ(song->song->m_MixLevels, MixLevels_Legacy0);
}

TEST(ItExtensions, SongBlock) {
  // Switch n is bit n % 8 of byte n / 8: 13 is byte 1, bit 5 (0x20), and 32 is byte 4, bit 0
  // (0x01).
  std::vector<uint8_t> switches(10, 0);
  switches[1] = 0x20;  // switch 13
  switches[4] = 0x01;  // switch 32
  auto song = it_test::Load(ItWriter().sample(1, ItSampleSpec::pcm8({1, 2, 3})).trailer(song_extension_block({
      {".VGD", le32(128)},
      {"..TD", le16(200)},
      {"DTFR", le32(5000)},
      {"..MT", {2}},
      {".BPR", {6}},
      {".MPR", {3}},
      {"AUTH", bytes_of("someone")},
      {"...C", {20}},
      {"RSMP", {9}},
      {".MMP", {2}},
      {".FSM", switches},
      {"CUES", concat({le16(1), le32(10), le32(20), le32(30), le32(40), le32(50), le32(60), le32(70), le32(80),
                       le32(90)})},
      {"SnhC", {0x80 | 16, 32, 0xFF, 0}},
  })));
  ASSERT_TRUE(song->ok);
  CSoundFile &s = *song->song;
  EXPECT_EQ(s.m_DefaultGlobalVolume, 128u);
  // The tempo is joined from two fields, 200 for the whole part and 5000 for the fraction.
  EXPECT_EQ(s.m_DefaultTempo, TempoValue(200, 5000));
  EXPECT_EQ(s.m_TempoMode, TempoMode_Modern);
  EXPECT_EQ(s.m_DefaultRowsPerBeat, 6u);
  EXPECT_EQ(s.m_DefaultRowsPerMeasure, 6u);  // never fewer than rows per beat
  EXPECT_EQ(s.m_SongArtist, "someone");
  EXPECT_EQ(s.GetNumChannels(), 20);
  EXPECT_EQ(s.m_ResamplingMode, SRCMODE_DEFAULT);
  EXPECT_EQ(s.m_MixLevels, MixLevels_Legacy2);
  // The count makes sure that no switch beyond the two stored ones is on.
  EXPECT_EQ(s.m_PlaybackBehaviour.count(), 2u);
  EXPECT_TRUE(s.HasSwitch(PlaybackBehaviour::ItArpeggio));
  EXPECT_TRUE(s.HasSwitch(PlaybackBehaviour::ItPortamentoInstrument));
  // The leading 1 in the cue data is the sample number; nine 32-bit points follow it, so index 8
  // is the last.
  EXPECT_EQ(s.GetSample(1).cuePoints[0], 10u);
  EXPECT_EQ(s.GetSample(1).cuePoints[8], 90u);
  // These settings start at channel 64 with a pan and a volume byte each, and are kept although
  // the song has 20 channels. 0x80 | 16 means muted with pan 16 * 4 = 64; a pan byte of 0xFF gives
  // the centre, 128.
  EXPECT_TRUE(s.m_ChannelSettings[64].flags[VoiceFlags::Mute]);
  EXPECT_EQ(s.m_ChannelSettings[64].pan, 64);
  EXPECT_EQ(s.m_ChannelSettings[64].volume, 32);
  EXPECT_EQ(s.m_ChannelSettings[65].pan, 128);
}

// A sample header gives the unpacked length only, so the place of the trailer has to come from the
// packed stream itself.
TEST(ItExtensions, BlocksAfterCompressedDataAreFoundWithoutDecodingIt) {
  std::vector<int8_t> wave(5000);
  for (size_t i = 0; i < wave.size(); i++) wave[i] = static_cast<int8_t>((i * 7) ^ (i >> 3));
  ItInstrumentSpec ins;
  const auto writer = ItWriter()
                          .instrument(1, ins)
                          .sample(1, ItSampleSpec::compressed8(wave, true))
                          .sample(2, ItSampleSpec::compressed8(wave, false))
                          .trailer(concat({instrument_extension_block({{"..VG", 4, {le32(20)}}}),
                                           song_extension_block({{"..TD", le16(99)}})}));
  // The second pass asks for patterns only; the trailer behind both packed samples must be found
  // then too.
  for (LoadFlags flags : {LoadFlags::LoadComplete, LoadFlags::Patterns}) {
    SCOPED_TRACE(static_cast<int>(flags));
    auto song = it_test::Load(writer, flags);
    ASSERT_TRUE(song->ok);
    EXPECT_EQ(song->song->GetInstrument(1)->globalVolume, 20u);
    EXPECT_EQ(song->song->m_DefaultTempo, TempoValue(99));
  }
}

TEST(ItExtensions, QuarvelWrittenFilesPlayByTheirOwnRules) {
  // Both files here carry cwtv 0x5120. The reserved text alone decides between the tracker's own
  // rules and those of a compatibility export.
  auto own = it_test::Load(ItWriter().cwtv(0x5120).reserved("OQVL"));
  EXPECT_EQ(own->song->m_MadeWithTracker, "Quarvel 1.20");
  // The low twelve bits of cwtv, 0x120, moved up by 16 give 0x01200000.
  EXPECT_EQ(own->song->m_LastSavedWithVersion, 0x01200000u);
  EXPECT_TRUE(own->song->m_PlaybackBehaviour.none());
  EXPECT_EQ(own->song->m_MixLevels, MixLevels_Legacy0);

  // A compatibility export was meant to play like Impulse Tracker.
  auto exported = it_test::Load(ItWriter().cwtv(0x5120));
  EXPECT_EQ(exported->song->m_MadeWithTracker, "Quarvel 1.20 (compatibility export)");
  EXPECT_TRUE(exported->song->HasSwitch(PlaybackBehaviour::ItArpeggio));
  EXPECT_EQ(exported->song->m_MixLevels, MixLevels_Compatible);
}

TEST(ItExtensions, VersionTextOfTheLastSavingVersion) {
  struct Case {
    uint16_t cwtv;
    const char *reserved;
    uint32_t saved;
    const char *text;
  };
  const Case cases[] = {
      {0x5117, "OQVL", 0x01170260, "Quarvel 1.17.02.60 (test build)"},
      {0x5117, "OQVL", 0x01170200, "Quarvel 1.17.02.00"},
      {0x5120, "OQVL", 0x01200000, "Quarvel 1.20"},
      {0x5125, "OQVL", 0x01250003, "Quarvel 1.25.00.03 (test build)"},
      {0x5125, "", 0x01250003, "Quarvel 1.25.00.03 (compatibility export)"},
      {0x0214, "", 0x01230000, "Quarvel 1.23"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The saved version outranks cwtv: in the last row 0x0214 would otherwise name Impulse
    // Tracker.
    auto song = it_test::Load(
        ItWriter().cwtv(c.cwtv).reserved(c.reserved).trailer(song_extension_block({{"VWSL", le32(c.saved)}})));
    EXPECT_EQ(song->song->m_MadeWithTracker, c.text);
    EXPECT_EQ(song->song->m_LastSavedWithVersion, c.saved);
  }
}

TEST(ItExtensions, DamagedBlocksKeepWhatWasRead) {
  auto block = song_extension_block({{"..TD", le16(90)}, {".VGD", le32(100)}});
  block.resize(block.size() - 3);  // the last value is cut off
  auto song = it_test::Load(ItWriter().trailer(block));
  ASSERT_TRUE(song->ok);
  EXPECT_EQ(song->song->m_DefaultTempo, TempoValue(90));
  // One byte of the four is left, and it holds 100. A reader that took the partial value would
  // give 100 here instead of 256.
  EXPECT_EQ(song->song->m_DefaultGlobalVolume, 256u);

  // A code that is not text ends the instrument block; a song block has to follow right there.
  auto ins = instrument_extension_block({{"..VG", 4, {le32(10)}}});
  const auto endCode = concat({{0x01, 0x02, 0x03, 0x04}});
  ItInstrumentSpec desc;
  auto mixed = it_test::Load(
      ItWriter().instrument(1, desc).trailer(concat({ins, endCode, song_extension_block({{"..TD", le16(77)}})})));
  EXPECT_EQ(mixed->song->GetInstrument(1)->globalVolume, 10u);
  // The four odd bytes stand between the two blocks, so the 77 is never reached, while the volume
  // read before them stays.
  EXPECT_EQ(mixed->song->m_DefaultTempo, TempoValue(125));
}

}  // namespace
