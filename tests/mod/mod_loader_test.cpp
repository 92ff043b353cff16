// The 31-sample tagged MOD reader: tags, header and sample conversion, the pattern count, effect
// conversion, the tracker detection flags, panning and damaged files.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/loaded_song.hpp"
#include "common/mod_writer.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::ModSampleSpec;
using quarvel_test::ModWriter;
using quarvel_test::mod_period;
using Bytes = std::vector<uint8_t>;

namespace {

// Expected whenever the tag or the contents do not point to one particular tracker.
const std::string kModLongName = "ProTracker / NoiseTracker / Soundtracker / SoundTracker 2.6 / Ice Tracker / Mod's Grave";

using quarvel_test::Load;
using quarvel_test::Loaded;

// Returns a reference, not a copy, so use it before the Loaded it came from is reassigned.
const PatternCell &Cell(CSoundFile &song, PATTERNINDEX pat, ROWINDEX row, CHANNELINDEX ch) {
  return quarvel_test::patterns(song)[pat].GetCell(row, ch);
}

}  // namespace

// ---------------------------------------------------------------- tags

struct TagCase {
  const char *tag;
  CHANNELINDEX channels;  // 0 = rejected
  const char *madeWith;   // nullptr = the type's long names
};

class ModTags : public ::testing::TestWithParam<TagCase> {};

// Rejected tags go straight to LoadMOD, so the refusal checked is the MOD reader's own; accepted
// ones go through the Load helper and are checked for type, channel count and tracker name.
TEST_P(ModTags, ChannelsAndTracker) {
  const TagCase &c = GetParam();
  // The channel count of the patterns written follows the expected count (4 when rejected).
  const Bytes bytes = ModWriter(c.tag, c.channels ? c.channels : 4).note(0, 0, 0, 61, 1).build();
  if (c.channels == 0) {
    CSoundFile song;
    FileCursor cursor = FileCursor::FromMemory(bytes.data(), bytes.size());
    EXPECT_FALSE(song.LoadMOD(cursor, LoadFlags::LoadComplete)) << c.tag;
    return;
  }
  Loaded l = Load(bytes);
  ASSERT_TRUE(l.ok) << c.tag;
  EXPECT_EQ(l->GetType(), ModuleType::MOD);
  EXPECT_EQ(l->GetNumChannels(), c.channels) << c.tag;
  EXPECT_EQ(l->m_MadeWithTracker, c.madeWith ? std::string(c.madeWith) : kModLongName) << c.tag;
}

// The cases sit on the edges of each tag family. FA04 and FA08 pass while FA03 and FA09 fail, and
// TDZ4 passes while TDZ3 fails. Two-digit counts need a nonzero first digit, so 10CH is good and
// 05CH is not, and letter case matters, as m.k. shows.
INSTANTIATE_TEST_SUITE_P(
    Tags, ModTags,
    ::testing::Values(TagCase{"M.K.", 4, nullptr}, TagCase{"M!K!", 4, nullptr}, TagCase{"M&K!", 4, nullptr},
                      TagCase{"N.T.", 4, nullptr}, TagCase{"FEST", 4, nullptr}, TagCase{"NSMS", 4, nullptr},
                      TagCase{"LARD", 4, nullptr}, TagCase{"OKTA", 8, "Oktalyzer"}, TagCase{"OCTA", 8, "Oktalyzer"},
                      TagCase{"CD81", 8, "Octalyser (Atari)"}, TagCase{"CD61", 6, "Octalyser (Atari)"},
                      TagCase{"FA04", 4, "Digital Tracker"}, TagCase{"FA08", 8, "Digital Tracker"},
                      TagCase{"FLT4", 4, "Startrekker"}, TagCase{"EXO6", 6, "Startrekker"},
                      TagCase{"FLT9", 9, "Startrekker"}, TagCase{"1CHN", 1, nullptr}, TagCase{"6CHN", 6, nullptr},
                      TagCase{"9CHN", 9, nullptr}, TagCase{"10CH", 10, nullptr}, TagCase{"16CN", 16, nullptr},
                      TagCase{"99CH", 99, nullptr}, TagCase{"TDZ4", 4, "TakeTracker"}, TagCase{"TDZ9", 9, "TakeTracker"},
                      // Not tags of the format.
                      TagCase{"ABCD", 0, nullptr}, TagCase{"FA09", 0, nullptr}, TagCase{"FA03", 0, nullptr},
                      TagCase{"FLT3", 0, nullptr}, TagCase{"0CHN", 0, nullptr}, TagCase{"TDZ3", 0, nullptr},
                      TagCase{"05CH", 0, nullptr}, TagCase{"16CX", 0, nullptr}, TagCase{"1XCH", 0, nullptr},
                      TagCase{"m.k.", 0, nullptr}, TagCase{"CD71", 0, nullptr}),
    [](const auto &info) {
      // The index keeps the names unique: M.K., M!K! and M&K! all turn into M_K_ once the
      // punctuation is replaced.
      std::string n = std::to_string(info.index) + "_";
      // isalnum is undefined for negative values other than EOF, and a plain char may be negative,
      // hence the cast.
      for (char ch : std::string(info.param.tag)) n += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(ModLoader, TagMustBeReadableInFull) {
  Bytes bytes = ModWriter("M.K.").build();
  // The tag occupies bytes 1080 to 1083, so this cut removes just its last character.
  bytes.resize(1083);
  CSoundFile song;
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  EXPECT_FALSE(song.LoadMOD(c, LoadFlags::LoadComplete));
  bytes = ModWriter("M.K.").build();
  // The file now ends right behind the tag. With no pattern or sample data at all it must still
  // load, into the same song object that refused the shorter file.
  bytes.resize(1084);
  c = FileCursor::FromMemory(bytes.data(), bytes.size());
  EXPECT_TRUE(song.LoadMOD(c, LoadFlags::LoadComplete));
}

TEST(ModLoader, HeaderOnlyIdentifiesWithoutLoading) {
  const Bytes bytes = ModWriter("6CHN").title("hello").sample(1, ModSampleSpec::square(64)).build();
  CSoundFile song;
  FileCursor c = FileCursor::FromMemory(bytes.data(), bytes.size());
  EXPECT_TRUE(song.LoadMOD(c, LoadFlags::HeaderOnly));
  EXPECT_EQ(song.GetType(), ModuleType::MOD);
  // The file does hold a title and a sample, so the empty name and zero length show that the
  // header-only call returned before storing either, although the type is already set.
  EXPECT_TRUE(song.m_SongName.empty());
  EXPECT_EQ(song.GetSample(1).length, 0u);
}

// ---------------------------------------------------------------- header, orders, samples

TEST(ModLoader, HeaderFields) {
  // The title's length is given explicitly because the literal contains NULs: 7 letters and
  // spaces, 2 NULs and the x make 10. A plain C string would end at the first NUL.
  const Bytes bytes = ModWriter("M.K.")
                          .title(std::string("My Song\0\0x", 10))
                          .sample(1, ModSampleSpec::ramp(100).named("bass\x01\x02 drum").vol(40).fine(0x0F))
                          .sample(3, ModSampleSpec::square(32).vol(99).fine(0x07))
                          .orders({0, 1, 0xFE, 1})
                          .restart(1)
                          .build();
  Loaded l = Load(bytes);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_SongName, "My Song  x");
  EXPECT_EQ(l->GetNumSamples(), 31);
  EXPECT_EQ(l->GetNumInstruments(), 0);
  // Control characters become spaces: bytes 1 and 2 plus the real space give the three between the
  // words.
  EXPECT_EQ(std::string(l->GetSampleName(1)), "bass   drum");
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(s1.length, 100u);
  // Stored volumes of 0 to 64 are scaled by 4, so 40 becomes 160. The 99 of sample 3 is first
  // limited to 64, which gives 256.
  EXPECT_EQ(s1.volume, 160);
  // The finetune nibble is signed and scaled by 16: 0x0F is -1 and gives -16, while 0x07 gives
  // 112, or 0x70. The base rate stays 8363 because the finetune is kept apart from it.
  EXPECT_EQ(s1.finetune, -16);
  EXPECT_EQ(s1.c5Speed, 8363u);
  EXPECT_EQ(l->GetSample(3).volume, 256);
  EXPECT_EQ(l->GetSample(3).finetune, 0x70);
  ASSERT_TRUE(s1.HasData());
  EXPECT_EQ(s1.Data8()[99], 99);
  EXPECT_EQ(l->GetSample(3).Data8()[8], -64);

  EXPECT_EQ(l->Order()[0], 0);
  EXPECT_EQ(l->Order()[1], 1);
  EXPECT_EQ(l->Order()[2], ORDER_SKIP);
  EXPECT_EQ(l->Order()[3], 1);
  // The song has four orders. The list keeps its full 128 entries, and the one behind the song's
  // last order holds the stop marker.
  EXPECT_EQ(l->Order()[4], ORDER_STOP);
  EXPECT_EQ(l->Order().GetLength(), 128);
  EXPECT_EQ(l->m_RestartOrder, 1);
  // The orders name patterns 0 and 1. The 0xFE entry is a marker and must not raise the count to
  // 255.
  EXPECT_EQ(quarvel_test::patterns(*l).Size(), 2);
  EXPECT_EQ(l->m_DefaultSpeed, 6u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(125));
  EXPECT_EQ(l->m_MinPeriod, 56u);
  EXPECT_EQ(l->m_MaxPeriod, 13696u);
  EXPECT_EQ(l->m_SamplePreAmp, 64u);
  EXPECT_TRUE(l->HasSwitch(PlaybackBehaviour::ModOneShotLoops));
}

// The expected values fit 256 divided by the channel count, rounded down, with a floor of 32: 6
// channels give 42, and 16 give 32 instead of 16. The 4-channel value of 64 is checked in
// HeaderFields.
TEST(ModLoader, PreAmpFollowsTheChannelCount) {
  EXPECT_EQ(Load(ModWriter("6CHN").build())->m_SamplePreAmp, 42u);
  EXPECT_EQ(Load(ModWriter("16CH").build())->m_SamplePreAmp, 32u);
}

// With a stored count of zero the length comes from the list itself. The last nonzero entry here
// is at index 3, so four orders remain, including the zero at index 2, and index 4 is the stop
// marker. A list of zeros still leaves one order.
TEST(ModLoader, OrderCountZeroUsesTheLastNonZeroEntry) {
  Loaded l = Load(ModWriter("M.K.").orders({0, 2, 0, 1, 0, 0}).numOrders(0).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->Order()[3], 1);
  EXPECT_EQ(l->Order()[4], ORDER_STOP);
  l = Load(ModWriter("M.K.").orders({0, 0}).numOrders(0).build());
  EXPECT_EQ(l->Order()[0], 0);
  EXPECT_EQ(l->Order()[1], ORDER_STOP);
}

// Each song has five orders. Restart positions 1 and 2 are kept, while those tested from 3
// upwards, whether near the end or beyond it, fall back to 0.
TEST(ModLoader, RestartPosition) {
  struct Case {
    uint8_t stored;
    ORDERINDEX expect;
  } cases[] = {{1, 1}, {2, 2}, {0x78, 0}, {3, 0} /* numOrders - 2 */, {4, 0}, {200, 0}};
  for (const Case &c : cases) {
    Loaded l = Load(ModWriter("M.K.").orders({0, 0, 0, 0, 0}).restart(c.stored).build());
    EXPECT_EQ(l->m_RestartOrder, c.expect) << int(c.stored);
  }
}

// The first three numbers are the header's 16-bit words, the later ones are positions in 8-bit
// samples, so a word counts as two. A refused loop is expected as start 0, end 0 and no flag.
struct SampleHeaderCase {
  const char *name;
  uint16_t lengthWords, loopStartWords, loopLengthWords;
  SmpLength length, loopStart, loopEnd;
  bool loop;
};

class ModSampleHeaders : public ::testing::TestWithParam<SampleHeaderCase> {};

TEST_P(ModSampleHeaders, Convert) {
  const SampleHeaderCase &c = GetParam();
  // ramp takes a sample count, hence the doubling. The loop fields are then set directly, which
  // lets the header contradict the data, as the cases with a loop past the end need.
  ModSampleSpec s = ModSampleSpec::ramp(2u * c.lengthWords);
  s.storedLoopStartWords = c.loopStartWords;
  s.storedLoopLengthWords = c.loopLengthWords;
  Loaded l = Load(ModWriter("M.K.").sample(1, s).build());
  ASSERT_TRUE(l.ok);
  const SongSample &smp = l->GetSample(1);
  EXPECT_EQ(smp.length, c.length);
  EXPECT_EQ(smp.loopStart, c.loopStart);
  EXPECT_EQ(smp.loopEnd, c.loopEnd);
  EXPECT_EQ(smp.flags[SampleFlags::Loop], c.loop);
}

// In words, "loop" starts at 10 and runs for 20, which gives samples 20 to 60. "loop_end_clamped"
// would run from 90 to 150 and is cut at 100; reading its start as bytes does not help, since 45 +
// 60 is also past the end. "loop_start_past_end" fails both ways, at 400 and at 200, so its loop
// is dropped.
INSTANTIATE_TEST_SUITE_P(
    Samples, ModSampleHeaders,
    ::testing::Values(SampleHeaderCase{"plain", 50, 0, 1, 100, 0, 0, false},
                      SampleHeaderCase{"one_word_is_empty", 1, 0, 1, 0, 0, 0, false},
                      SampleHeaderCase{"loop", 50, 10, 20, 100, 20, 60, true},
                      SampleHeaderCase{"loop_to_end", 50, 25, 25, 100, 50, 100, true},
                      // Loop start stored in bytes: 60 + 40 would pass the end as words, fits as bytes.
                      SampleHeaderCase{"loop_start_in_bytes", 50, 60, 20, 100, 60, 100, true},
                      SampleHeaderCase{"loop_end_clamped", 50, 45, 30, 100, 90, 100, true},
                      SampleHeaderCase{"loop_start_past_end", 50, 200, 2, 100, 0, 0, false},
                      SampleHeaderCase{"loop_too_short", 50, 10, 1, 100, 0, 0, false},
                      // A short loop at the start of a longer sample is a one-shot marker.
                      SampleHeaderCase{"short_loop_at_start", 50, 0, 4, 100, 0, 0, false},
                      SampleHeaderCase{"short_whole_sample_loop", 4, 0, 4, 8, 0, 8, true},
                      SampleHeaderCase{"max_length", 0xFFFF, 0, 1, 0x1FFFE, 0, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Packed samples store deltas by table index, low nibble first. Here entry 1 adds 1 and entry 2
// adds 2, so byte 0x21 yields 1 and then 3, and 0x11 yields 4 and then 5.
TEST(ModLoader, AdpcmSampleData) {
  ModSampleSpec s;
  s.adpcm = true;
  s.adpcmTable[1] = 1;
  s.adpcmTable[2] = 2;
  s.adpcmNibbles = {0x21, 0x11};
  Loaded l = Load(ModWriter("M.K.").sample(1, s).sample(2, ModSampleSpec::ramp(4)).build());
  ASSERT_TRUE(l.ok);
  const SongSample &a = l->GetSample(1);
  // Two packed bytes unpack to four samples. It is an assert because the reads below index up to
  // 3.
  ASSERT_EQ(a.length, 4u);
  EXPECT_EQ(a.Data8()[0], 1);
  EXPECT_EQ(a.Data8()[1], 3);
  EXPECT_EQ(a.Data8()[3], 5);
  // The following sample starts right after the packed data.
  EXPECT_EQ(l->GetSample(2).Data8()[3], 3);
}

// Patterns and sample data can be requested separately. Each load must leave out the part not
// asked for and still deliver the other.
TEST(ModLoader, SkippingSamplesAndPatterns) {
  const Bytes bytes = ModWriter("M.K.").sample(1, ModSampleSpec::ramp(64)).note(0, 0, 0, 61, 1).build();
  Loaded l = Load(bytes, LoadFlags::Patterns);
  ASSERT_TRUE(l.ok);
  EXPECT_FALSE(l->GetSample(1).HasData());
  EXPECT_EQ(Cell(*l.song, 0, 0, 0).note, 61);
  l = Load(bytes, LoadFlags::SampleData);
  ASSERT_TRUE(l.ok);
  EXPECT_TRUE(l->GetSample(1).HasData());
  EXPECT_FALSE(quarvel_test::patterns(*l).IsValidPat(0));
}

// ---------------------------------------------------------------- pattern cells

TEST(ModLoader, PeriodsToNotes) {
  // Periods fall as notes rise. A value between two table entries takes the nearer one: 840 is 16
  // from 856 and 32 from 808, while 832 is 24 from both and takes the higher note. Values off
  // either end stick to 37 or 108, except that 0 and 0xFFF mean no note.
  struct Case {
    uint16_t period;
    NoteValue note;
  } cases[] = {{0, NOTE_NONE}, {0xFFF, NOTE_NONE}, {1712, 37}, {4000, 37}, {856, 49}, {428, 61},
               {840, 49} /* nearer 856 */, {832, 50} /* tie goes up */, {820, 50}, {28, 108},
               {27, 108}, {1, 108}, {57, 96} /* between 60 and 56, nearer 56 */};
  ModWriter w("M.K.");
  int row = 0;
  // Each case gets its own row in channel 0, so the second loop must walk the list in the same
  // order to match rows to cases.
  for (const Case &c : cases) w.cell(0, row++, 0, {c.period, 1, 0, 0});
  Loaded l = Load(w.build());
  row = 0;
  for (const Case &c : cases) EXPECT_EQ(Cell(*l.song, 0, row++, 0).note, c.note) << c.period;
}

// Instrument numbers are split over two bytes of a cell. 31 and 17 have bits in both halves, so
// losing either half would show.
TEST(ModLoader, CellFields) {
  Loaded l = Load(ModWriter("M.K.")
                      .cell(0, 0, 1, {mod_period(61), 31, 0xC, 0x20})
                      .cell(0, 1, 2, {0, 17, 0xD, 0x15})
                      .cell(0, 2, 3, {0, 0, 0x0, 0x00})
                      .build());
  const PatternCell &a = Cell(*l.song, 0, 0, 1);
  EXPECT_EQ(a.note, 61);
  EXPECT_EQ(a.instrument, 31);
  EXPECT_EQ(a.command, EffectCommand::Volume);
  EXPECT_EQ(a.param, 0x20);
  const PatternCell &b = Cell(*l.song, 0, 1, 2);
  EXPECT_EQ(b.instrument, 17);
  EXPECT_EQ(b.command, EffectCommand::PatternBreak);
  // The break row is stored as two decimal digits, so 0x15 means row 15, not 21.
  EXPECT_EQ(b.param, 15);
  // Effect 0 with parameter 0 is no effect rather than an arpeggio, otherwise blank cells would
  // not count as empty.
  EXPECT_TRUE(Cell(*l.song, 0, 2, 3).IsEmpty());
}

// Feeds raw effect numbers straight to the converter, including those above 15 that the four
// effect bits of a MOD cell cannot hold. The edge cases are effect 15, where 31 is still a speed
// and 32 a tempo, and effect 13, whose digits are combined even when not decimal: 0xFF gives 15 *
// 10 + 15 = 165. Unknown numbers lose the command but keep the parameter.
TEST(ConvertProTrackerEffect, EveryRawNumber) {
  struct Case {
    uint8_t raw, param;
    EffectCommand command;
    uint8_t expectParam;
  } cases[] = {
      {0, 0, EffectCommand::None, 0},           {0, 0x37, EffectCommand::Arpeggio, 0x37},
      {1, 3, EffectCommand::PortamentoUp, 3},   {2, 3, EffectCommand::PortamentoDown, 3},
      {3, 9, EffectCommand::TonePortamento, 9}, {4, 0x44, EffectCommand::Vibrato, 0x44},
      {5, 1, EffectCommand::TonePortaVolSlide, 1}, {6, 1, EffectCommand::VibratoVolSlide, 1},
      {7, 1, EffectCommand::Tremolo, 1},        {8, 0x80, EffectCommand::Panning, 0x80},
      {9, 2, EffectCommand::Offset, 2},         {10, 0x10, EffectCommand::VolumeSlide, 0x10},
      {11, 7, EffectCommand::PositionJump, 7},  {12, 64, EffectCommand::Volume, 64},
      {13, 0x63, EffectCommand::PatternBreak, 63}, {13, 0x0A, EffectCommand::PatternBreak, 10},
      {13, 0xFF, EffectCommand::PatternBreak, 165}, {14, 0xC3, EffectCommand::ModExtended, 0xC3},
      {15, 0, EffectCommand::Speed, 0},         {15, 31, EffectCommand::Speed, 31},
      {15, 32, EffectCommand::Tempo, 32},       {16, 1, EffectCommand::GlobalVolume, 1},
      {17, 1, EffectCommand::GlobalVolumeSlide, 1}, {18, 1, EffectCommand::None, 1},
      {20, 1, EffectCommand::KeyOff, 1},        {21, 1, EffectCommand::SetEnvelopePosition, 1},
      {22, 1, EffectCommand::ChannelVolume, 1}, {23, 1, EffectCommand::ChannelVolumeSlide, 1},
      {25, 1, EffectCommand::PanningSlide, 1},  {27, 1, EffectCommand::Retrigger, 1},
      {29, 1, EffectCommand::Tremor, 1},        {33, 1, EffectCommand::ExtraFinePortamento, 1},
      {34, 1, EffectCommand::Panbrello, 1},     {35, 1, EffectCommand::MidiMacro, 1},
      {36, 1, EffectCommand::SmoothMidiMacro, 1}, {37, 1, EffectCommand::None, 1},
      {38, 1, EffectCommand::ParameterExtension, 1}, {39, 1, EffectCommand::None, 1},
      {255, 1, EffectCommand::None, 1},
  };
  for (const Case &c : cases) {
    PatternCell cell;
    cell.note = 61;
    // The converter works in place: it expects the raw file number in the command field and
    // replaces it with the real command.
    cell.command = static_cast<EffectCommand>(c.raw);
    cell.param = c.param;
    CSoundFile::ConvertProTrackerEffect(cell);
    EXPECT_EQ(cell.command, c.command) << int(c.raw);
    EXPECT_EQ(cell.param, c.expectParam) << int(c.raw);
    EXPECT_EQ(cell.note, 61);
  }
}

// ---------------------------------------------------------------- pattern count and layout

TEST(ModLoader, PatternsBeyondTheSongCountWhenTheFileSizeSaysSo) {
  // Order list names pattern 0 only, but entry 5 (beyond the song's one order) names pattern 2.
  ModWriter w("M.K.");
  // The writer gets six entries but a song length of one, so pattern 2 is named only behind the
  // song's end. Whether it counts has to be decided from the file size.
  w.orders({0, 0, 0, 0, 0, 2}).numOrders(1).sample(1, ModSampleSpec::ramp(10));
  Loaded l = Load(w.build());  // three patterns stored: the size matches maxPattern
  EXPECT_EQ(quarvel_test::patterns(*l).Size(), 3);
  // The ramp's values equal their index, so reading 9 here proves the data starts in the right
  // place. One pattern too many or too few would move it by 64 * 4 * 4 = 1024 bytes.
  EXPECT_EQ(l->GetSample(1).Data8()[9], 9);
  // Only pattern 0 stored: the size matches the song's own patterns.
  w.patterns(1);
  // Same header as before, with less pattern data behind it, so the size alone must bring the
  // count down to one.
  l = Load(w.build());
  EXPECT_EQ(quarvel_test::patterns(*l).Size(), 1);
  EXPECT_EQ(l->GetSample(1).Data8()[9], 9);
}

// The tag says four channels, but each stored pattern takes 2048 bytes instead of 1024, and the
// file size gives that away. Channel 7 and the last sample value check that both the cells and the
// sample offset follow the wider layout.
TEST(ModLoader, EightChannelMKIsModsGrave) {
  Loaded l = Load(ModWriter("M.K.", 8).note(0, 0, 7, 61, 1).sample(1, ModSampleSpec::ramp(20)).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumChannels(), 8);
  EXPECT_EQ(l->m_MadeWithTracker, "Mod's Grave");
  EXPECT_EQ(Cell(*l.song, 0, 0, 7).note, 61);
  EXPECT_EQ(l->GetSample(1).Data8()[19], 19);
  // The same size test for another 4-channel tag keeps 4 channels.
  l = Load(ModWriter("M!K!", 8).build());
  EXPECT_EQ(l->GetNumChannels(), 4);
}

// FLT8 files store each 8-channel pattern as two 4-channel ones, the second holding channels 4 to
// 7. The order list therefore counts halves: 0, 2 and 4 must come out as patterns 0, 1 and 2.
TEST(ModLoader, Flt8HalvesMakeEightChannelPatterns) {
  ModWriter w("FLT8");
  w.orders({0, 2, 4}).sample(1, ModSampleSpec::ramp(8));
  for (int p = 0; p < 3; p++) {
    w.note(p, 0, 0, 49 + p, 1);
    // Channel 4 in row 0 is the first cell of the second half, and channel 7 in row 63 is its
    // last, so a wrongly joined half shows at either end.
    w.note(p, 0, 4, 61 + p, 2);
    w.note(p, 63, 7, 73 + p, 3);
  }
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumChannels(), 8);
  EXPECT_EQ(l->m_MadeWithTracker, "Startrekker");
  for (int p = 0; p < 3; p++) {
    EXPECT_EQ(l->Order()[p], p);
    EXPECT_EQ(Cell(*l.song, p, 0, 0).note, 49 + p);
    EXPECT_EQ(Cell(*l.song, p, 0, 4).note, 61 + p);
    EXPECT_EQ(Cell(*l.song, p, 63, 7).note, 73 + p);
  }
  EXPECT_EQ(l->Order()[3], ORDER_STOP);
  EXPECT_EQ(l->GetSample(1).Data8()[7], 7);
}

// ---------------------------------------------------------------- tracker detection

TEST(ModLoader, ProTrackerRangeGivesAmigaLimits) {
  struct Case {
    const char *tag;
    int note;
    int panning;  // -1 = none
    bool amiga, protracker;
  } cases[] = {
      {"M.K.", 49, -1, true, true},   {"M.K.", 84, 0x1F, true, true}, {"M!K!", 61, 0x20, true, false},
      {"M.K.", 48, -1, false, false}, {"M.K.", 85, -1, false, false}, {"FLT4", 61, -1, false, false},
  };
  for (const Case &c : cases) {
    ModWriter w(c.tag);
    // The second note is within the range, so the outcome depends on the note of the case.
    w.note(0, 0, 0, c.note, 1).note(0, 1, 1, 61, 1);
    if (c.panning >= 0) w.effect(0, 2, 0, 8, uint8_t(c.panning));
    Loaded l = Load(w.build());
    EXPECT_EQ(l->HasFlag(SongFlags::AmigaLimits), c.amiga) << c.tag << " " << c.note;
    EXPECT_EQ(l->HasFlag(SongFlags::ProTrackerMode), c.protracker) << c.tag << " " << c.note;
  }
}

TEST(ModLoader, InstrumentSwapsWithoutNotesMeanProTrackerMode) {
  // Outside the ProTracker note range, so only the swap count can set the flag.
  auto build = [](int swaps) {
    ModWriter w("M.K.");
    w.note(0, 0, 0, 100, 1);
    // Instruments 2 and 3 alternate without a note, so every added row is a real change of
    // instrument.
    for (int i = 0; i < swaps; i++) w.cell(0, 1 + i, 0, {0, uint8_t(2 + (i & 1)), 0, 0});
    return w.build();
  };
  EXPECT_FALSE(Load(build(3))->HasFlag(SongFlags::ProTrackerMode));
  EXPECT_TRUE(Load(build(4))->HasFlag(SongFlags::ProTrackerMode));
  // A note in between starts the count again.
  ModWriter w("M.K.");
  w.note(0, 0, 0, 100, 1);
  // Four swaps in total, but the note in row 3 splits them into two runs of two, which is below
  // the four in a row needed.
  w.cell(0, 1, 0, {0, 2, 0, 0}).cell(0, 2, 0, {0, 3, 0, 0}).note(0, 3, 0, 100, 3);
  w.cell(0, 4, 0, {0, 2, 0, 0}).cell(0, 5, 0, {0, 3, 0, 0});
  EXPECT_FALSE(Load(w.build())->HasFlag(SongFlags::ProTrackerMode));
}

// While no panning value is above 0x80, apart from 0xA4, the values are taken as 7-bit and
// doubled. 0x40 becomes 0x80, and 0x80 would become 0x100 but is limited to 0xFF.
TEST(ModLoader, SevenBitPanningIsDoubled) {
  Loaded l = Load(ModWriter("M.K.")
                      .effect(0, 0, 0, 8, 0x40)
                      .effect(0, 1, 0, 8, 0x7F)
                      .effect(0, 2, 0, 8, 0xA4)
                      .effect(0, 3, 0, 8, 0x80)
                      .build());
  EXPECT_EQ(Cell(*l.song, 0, 0, 0).param, 0x80);
  EXPECT_EQ(Cell(*l.song, 0, 1, 0).param, 0xFE);
  // 0xA4 stands for surround, not a position, so it turns into the S3M command S91 instead of
  // being doubled.
  EXPECT_EQ(Cell(*l.song, 0, 2, 0).command, EffectCommand::S3mExtended);
  EXPECT_EQ(Cell(*l.song, 0, 2, 0).param, 0x91);
  EXPECT_EQ(Cell(*l.song, 0, 3, 0).param, 0xFF);
  // Any value above 0x8F (other than 0xA4) means 8-bit panning: nothing changes.
  l = Load(ModWriter("M.K.").effect(0, 0, 0, 8, 0x40).effect(0, 1, 0, 8, 0x90).build());
  EXPECT_EQ(Cell(*l.song, 0, 0, 0).param, 0x40);
  EXPECT_EQ(Cell(*l.song, 0, 1, 0).param, 0x90);
}

TEST(ModLoader, AmigaPanning) {
  Loaded l = Load(ModWriter("8CHN").build());
  // Channels repeat left, right, right, left in groups of four, with 64 as left and 192 as right.
  const uint16_t expect[8] = {64, 192, 192, 64, 64, 192, 192, 64};
  for (CHANNELINDEX c = 0; c < 8; c++) {
    EXPECT_EQ(l->m_ChannelSettings[c].pan, expect[c]) << c;
    EXPECT_EQ(l->m_ChannelSettings[c].volume, 64);
  }
  // Only MOD songs, unless forced.
  CSoundFile song;
  // An S3M song with its own pan and surround flag: the plain call must leave the pan as it is,
  // while the forced one sets the Amiga position and clears surround.
  song.ResetForFormat(ModuleType::S3M);
  song.m_ChannelSettings[1].pan = 5;
  song.m_ChannelSettings[1].flags.set(VoiceFlags::Surround);
  song.ApplyAmigaPanning(false);
  EXPECT_EQ(song.m_ChannelSettings[1].pan, 5);
  song.ApplyAmigaPanning(true);
  EXPECT_EQ(song.m_ChannelSettings[1].pan, 192);
  EXPECT_FALSE(song.m_ChannelSettings[1].flags[VoiceFlags::Surround]);
}

// ---------------------------------------------------------------- VBlank timing

namespace {


// 128 orders of one pattern: row 0 sets tempo 33 (F21), row 1 optionally speed 1 (F01).
Bytes VBlankSong(bool speedOneAfterTempo) {
  ModWriter w("M.K.");
  w.orders(std::vector<uint8_t>(128, 0)).sample(1, ModSampleSpec::square(64));
  // 0x21 is 33, just above the speed limit of 31, so it is normally a tempo. Under VBlank timing
  // the same value is a speed of 33 ticks per row.
  w.note(0, 0, 0, 61, 1, 0xF, 0x21);
  if (speedOneAfterTempo) w.effect(0, 1, 1, 0xF, 0x01);
  return w.build();
}

}  // namespace

// With the speed command, 8192 rows of one tick at tempo 33 last 8192 * 2.5 / 33, about 620 s.
// Under VBlank each pattern takes 33 + 63 ticks of 20 ms, which makes about 246 s for 128 orders.
// Without it, six ticks a row give about 3720 s, while 33 ticks under VBlank would give about 5400
// s.
TEST(ModLoader, LongSongsWithLowTempoValuesUseVBlankTiming) {
  // About 620 s as BPM values; under VBlank timing about 250 s: VBlank is kept.
  Loaded l = Load(VBlankSong(true));
  EXPECT_TRUE(l->HasSwitch(PlaybackBehaviour::ModVBlankTiming));
  EXPECT_EQ(l->m_MadeWithTracker, "ProTracker (VBlank)");
  // Without the speed command VBlank timing would only make the song longer: normal timing.
  l = Load(VBlankSong(false));
  EXPECT_FALSE(l->HasSwitch(PlaybackBehaviour::ModVBlankTiming));
  EXPECT_EQ(l->m_MadeWithTracker, kModLongName);
}

// ---------------------------------------------------------------- damaged files

TEST(ModDamage, TruncatedAtEveryPoint) {
  ModWriter w("M.K.");
  w.orders({0, 1, 2}).sample(1, ModSampleSpec::square(300).looped(100, 200)).sample(2, ModSampleSpec::ramp(50));
  w.note(0, 0, 0, 61, 1, 0xC, 0x30).note(2, 63, 3, 49, 2, 0xD, 0x10);
  const Bytes full = w.build();
  // Every length is tried through the header and the first cells, then every 37th. As 37 is not a
  // multiple of 4, the later cuts fall at different places within the cells.
  for (size_t size = 0; size <= full.size(); size += (size < 1200 ? 1 : 37)) {
    const Bytes cut(full.begin(), full.begin() + size);
    Loaded l = Load(cut);
    // Once the tag is complete the file must load, however much of the rest is gone. The missing
    // bytes must not make the size test take it for an 8-channel file either.
    if (size >= 1084) {
      ASSERT_TRUE(l.ok) << size;
      EXPECT_EQ(l->GetNumChannels(), 4) << size;
      EXPECT_EQ(l->m_MadeWithTracker, kModLongName) << size;
    }
    // Runs for refused files too, so a failed load must leave a song whose samples can still be
    // walked.
    for (SAMPLEINDEX s = 1; s <= l->GetNumSamples(); s++) {
      const SongSample &smp = l->GetSample(s);
      EXPECT_LE(smp.loopEnd, smp.length);
    }
  }
}

TEST(ModDamage, AbsurdHeaderValues) {
  ModSampleSpec huge = ModSampleSpec::square(16);
  // The header claims 0xFFFF words while only 16 samples are supplied, so length and data disagree
  // in every slot.
  huge.storedLengthWords = 0xFFFF;
  huge.storedLoopStartWords = 0xFFFF;
  huge.storedLoopLengthWords = 0xFFFF;
  huge.volume = 0xFF;
  huge.finetune = 0xFF;
  ModWriter w("M.K.");
  for (int s = 1; s <= 31; s++) w.sample(s, huge);
  // Every order names pattern 127; the file holds almost nothing of them.
  w.orders(std::vector<uint8_t>(128, 127)).numOrders(255).restart(255).patterns(1);
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  // The claimed length is kept, 65535 words being 0x1FFFE samples, even though the file has
  // nowhere near that much data.
  EXPECT_EQ(l->GetSample(31).length, 0x1FFFEu);
  EXPECT_EQ(l->GetSample(31).volume, 256);
  EXPECT_LE(l->GetSample(31).loopEnd, l->GetSample(31).length);
  EXPECT_EQ(l->m_RestartOrder, 0);
  // A stored count of 255 is more than the list's 128 entries, so the last real one is checked for
  // being intact.
  EXPECT_EQ(l->Order()[127], 127);
  EXPECT_EQ(quarvel_test::patterns(*l).Size(), 128);
}

TEST(ModDamage, OrdersBeyondThePatternLimit) {
  // Pattern numbers 128 ... 253 are not patterns; markers and them must not crash playback setup.
  ModWriter w("M.K.");
  // Entry 1 names a pattern that cannot exist, and both marker values stand before the last real
  // order.
  w.orders({0, 200, 0xFE, 0xFF, 1}).numOrders(5).patterns(2);
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  // The order keeps the number as stored; it is the pattern lookup that must refuse it.
  EXPECT_EQ(l->Order()[1], 200);
  EXPECT_FALSE(quarvel_test::patterns(*l).IsValidPat(200));
}

TEST(ModDamage, RandomByteFlips) {
  ModWriter w("M.K.");
  w.orders({0, 1, 0}).sample(1, ModSampleSpec::square(200).looped(10, 100)).sample(5, ModSampleSpec::ramp(90));
  // Spreads varied cells over two patterns: notes stay within 49 to 84, instruments run from 1 to
  // 5, and all 16 effects occur. The parameter wraps at 256, so row 63 gets 441 - 256 = 185.
  for (int r = 0; r < 64; r += 3) w.note(r % 2, r, r % 4, 49 + r % 36, 1 + r % 5, uint8_t(r % 16), uint8_t(r * 7));
  const Bytes base = w.build();
  // A fixed seed, with plain remainders instead of library distributions, gives the same damage on
  // each run, so a failing round can be repeated.
  std::mt19937 rng(99);
  for (int round = 0; round < 300; round++) {
    Bytes b = base;
    const int flips = 1 + int(rng() % 40);
    for (int i = 0; i < flips; i++) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
    // About one round in four is also cut short, to any length from 0 to one less than the full
    // size.
    if (rng() % 4 == 0) b.resize(rng() % b.size());
    Loaded l = Load(b);
    // Refusing a damaged file is a valid result. What counts is that loading returns at all and
    // that an accepted song keeps its loops within the samples.
    if (l.ok) {
      for (SAMPLEINDEX s = 1; s <= l->GetNumSamples(); s++) EXPECT_LE(l->GetSample(s).loopEnd, l->GetSample(s).length);
    }
  }
}
