// Packed IT patterns: channel bytes, remembered masks and values, note, volume and effect
// bytes, the channel count the patterns ask for, and patterns that are missing or too many.
#include <gtest/gtest.h>

#include "common/engine_access.hpp"
#include "it_support.hpp"

using namespace Quarvel;
using quarvel_test::ItCell;
using quarvel_test::ItWriter;
using quarvel_test::le32;
using quarvel_test::song_extension_block;

namespace {

// Checks how stored IT pattern bytes become pattern cells, from packing and note, volume and
// effect values up to pattern counts and allocation limits. Each test describes a small file with
// ItWriter, loads it through it_test::Load and compares cells, channel counts or log messages.
// Cell does the reading: it returns a reference into the loaded song, so the Loaded object must
// outlive it. Pattern, row and channel are counted from 0 here, while the packed bytes count
// channels from 1.
const PatternCell &Cell(const it_test::Loaded &song, PATTERNINDEX pat, ROWINDEX row, CHANNELINDEX ch) {
  return quarvel_test::patterns(*song.song)[pat].GetCell(row, ch);
}

// In a channel byte the low seven bits give the channel from 1, and the top bit says that a new
// mask follows. Mask bits 0x01, 0x02, 0x04 and 0x08 announce a stored note, instrument, volume and
// effect; 0x10 to 0x80 reuse the last value of the same field. A zero byte ends the row.
TEST(ItPatterns, MasksAndRememberedValues) {
  const std::vector<uint8_t> packed = {
      0x81, 0x0F, 60, 2, 32, 1, 3, 0,  // row 0: new mask, every field
      0x01, 62, 3, 16, 4, 5, 0,        // row 1: the remembered mask, new values
      0x81, 0xF0, 0,                   // row 2: every field as last time
      0x81, 0x10, 0x82, 0x03, 12, 7, 0,  // row 3: last note only; channel 1 gets note and instrument
      0x02, 14, 8, 0x01, 0,            // row 4: both channels keep their masks
  };
  auto song = it_test::Load(ItWriter().rawPattern(0, 8, packed));
  ASSERT_TRUE(song->ok);
  EXPECT_EQ(song->song->GetNumChannels(), 2);
  const PatternCell row0 = Cell(*song, 0, 0, 0);
  EXPECT_EQ(row0.note, 61);
  EXPECT_EQ(row0.instrument, 2);
  EXPECT_EQ(row0.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(row0.volumeParam, 32);
  EXPECT_EQ(row0.command, EffectCommand::Speed);
  EXPECT_EQ(row0.param, 3);

  const PatternCell row1 = Cell(*song, 0, 1, 0);
  // Row 1 starts with 0x01, which has no top bit, so mask 0x0F still applies and five value bytes
  // follow. Stored note 62 is read as 63.
  EXPECT_EQ(row1.note, 63);
  EXPECT_EQ(row1.instrument, 3);
  EXPECT_EQ(row1.volumeParam, 16);
  EXPECT_EQ(row1.command, EffectCommand::VolumeSlide);
  EXPECT_EQ(row1.param, 5);

  EXPECT_EQ(Cell(*song, 0, 2, 0), row1);

  const PatternCell row3 = Cell(*song, 0, 3, 0);
  EXPECT_EQ(row3.note, 63);
  // Mask 0x10 recalls the note alone. The remembered instrument 3 and the effect must not come
  // back with it.
  EXPECT_EQ(row3.instrument, 0);
  EXPECT_EQ(row3.command, EffectCommand::None);
  EXPECT_EQ(Cell(*song, 0, 3, 1).note, 13);
  EXPECT_EQ(Cell(*song, 0, 3, 1).instrument, 7);
  EXPECT_EQ(Cell(*song, 0, 4, 1).note, 15);
  EXPECT_EQ(Cell(*song, 0, 4, 1).instrument, 8);
  // The mask 0x10 is itself remembered, so the single byte 0x01 repeats stored note 62 once more.
  EXPECT_EQ(Cell(*song, 0, 4, 0).note, 63);
  // The pattern has eight rows but its data ends after row 4, and the remaining rows stay empty.
  EXPECT_TRUE(Cell(*song, 0, 5, 0).IsEmpty());
}

// Equal cells on neighbouring rows are where a packer can use remembered masks and values, so both
// rows of each pair have to read back alike. The highest channel used is 3, counted from 0, which
// gives four channels.
TEST(ItPatterns, WriterPackingRoundTrip) {
  auto song = it_test::Load(ItWriter()
                                .cell(0, 0, 0, {.note = 48, .instr = 1, .vol = 64})
                                .cell(0, 1, 0, {.note = 48, .instr = 1, .vol = 64})
                                .cell(0, 2, 3, {.effect = 20, .param = 0x71})
                                .cell(0, 3, 3, {.effect = 20, .param = 0x71}));
  EXPECT_EQ(song->song->GetNumChannels(), 4);
  EXPECT_EQ(Cell(*song, 0, 1, 0), Cell(*song, 0, 0, 0));
  EXPECT_EQ(Cell(*song, 0, 3, 3).command, EffectCommand::Tempo);
  EXPECT_EQ(Cell(*song, 0, 3, 3).param, 0x71);
}

// Each byte is loaded once as IT and once as qvlm, because the two differ above the playable
// notes. Bytes 0 to 119 gain one in both. In qvlm 0x7A also gains one and becomes 123, while bytes
// from 0x80 up stay as stored; IT turns 0x7A to 0xF6 into a note fade and 0xFD into no note.
TEST(ItPatterns, NoteBytes) {
  struct Case {
    uint8_t stored, itNote, qvlmNote;
  };
  const Case cases[] = {
      {0, 1, 1},         {60, 61, 61},      {119, 120, 120},   {0x7A, NOTE_FADE, 123}, {0x7F, NOTE_FADE, 128},
      {0x80, NOTE_FADE, 0x80}, {0xF6, NOTE_FADE, 0xF6}, {0xFD, NOTE_NONE, 0xFD}, {0xFE, NOTE_NOTECUT, NOTE_NOTECUT},
      {0xFF, NOTE_KEYOFF, NOTE_KEYOFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "stored note byte " << int(c.stored));
    auto it = it_test::Load(ItWriter().cell(0, 0, 0, {.note = c.stored}));
    EXPECT_EQ(Cell(*it, 0, 0, 0).note, c.itNote);
    auto qvlm = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0889).cell(0, 0, 0, {.note = c.stored}));
    // The qvlm column means nothing if the file was taken for plain IT, so the type is settled
    // first.
    ASSERT_EQ(qvlm->song->GetType(), ModuleType::QVLM);
    EXPECT_EQ(Cell(*qvlm, 0, 0, 0).note, c.qvlmNote);
  }
}

// The cases sit on both ends of each range. Volume covers 0 to 64 and panning 128 to 192; the
// other commands have ten values each, and the parameter is the stored byte minus the start of its
// range. For example, 0xC5 is 197, and 197 - 193 gives tone portamento 4. Bytes in the gaps, such
// as 125 or 213, give no command and parameter 0.
TEST(ItPatterns, VolumeBytes) {
  struct Case {
    uint8_t stored;
    VolumeCommand command;
    uint8_t param;
  };
  using V = VolumeCommand;
  const Case cases[] = {
      {0, V::Volume, 0},           {64, V::Volume, 64},         {65, V::FineVolUp, 0},      {74, V::FineVolUp, 9},
      {75, V::FineVolDown, 0},     {84, V::FineVolDown, 9},     {85, V::VolSlideUp, 0},     {94, V::VolSlideUp, 9},
      {95, V::VolSlideDown, 0},    {104, V::VolSlideDown, 9},   {105, V::PortamentoDown, 0}, {114, V::PortamentoDown, 9},
      {115, V::PortamentoUp, 0},   {124, V::PortamentoUp, 9},   {125, V::None, 0},          {127, V::None, 0},
      {128, V::Panning, 0},        {192, V::Panning, 64},       {193, V::TonePortamento, 0}, {0xC5, V::TonePortamento, 4},
      {202, V::TonePortamento, 9}, {203, V::VibratoDepth, 0},   {0xD0, V::VibratoDepth, 5}, {212, V::VibratoDepth, 9},
      {213, V::None, 0},           {222, V::None, 0},           {223, V::Offset, 0},        {232, V::Offset, 9},
      {233, V::None, 0},           {255, V::None, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "stored volume byte " << int(c.stored));
    auto song = it_test::Load(ItWriter().cell(0, 0, 0, {.vol = c.stored}));
    EXPECT_EQ(Cell(*song, 0, 0, 0).volumeCommand, c.command);
    EXPECT_EQ(Cell(*song, 0, 0, 0).volumeParam, c.param);
  }
}

// The two files differ only in the version stored under VWSL, so that value alone decides how the
// vibrato range is read. 0xD0 is 208, and 208 - 203 gives 5 under either meaning.
TEST(ItPatterns, EarlyQuarvelVersionsStoredVibratoSpeed) {
  auto bytes = [](uint32_t version) {
    return ItWriter()
        .cwtv(0x5117)
        .reserved("OQVL")
        .cell(0, 0, 0, {.vol = 0xD0})
        .cell(0, 1, 0, {.vol = 203})
        .trailer(song_extension_block({{"VWSL", le32(version)}}))
        .build();
  };
  auto old = it_test::Load(bytes(0x01170250));
  EXPECT_EQ(Cell(*old, 0, 0, 0).volumeCommand, VolumeCommand::VibratoSpeed);
  EXPECT_EQ(Cell(*old, 0, 0, 0).volumeParam, 5);
  // Byte 203 carries parameter 0 and remains a vibrato depth even in the older file; only the
  // nonzero value turned into a speed.
  EXPECT_EQ(Cell(*old, 0, 1, 0).volumeCommand, VolumeCommand::VibratoDepth);
  auto newer = it_test::Load(bytes(0x01170255));
  EXPECT_EQ(Cell(*newer, 0, 0, 0).volumeCommand, VolumeCommand::VibratoDepth);
}

// Letters are stored from 1 for A, so 3 is C and 20 is T, and values 27 to 29 go on past Z. Both 0
// and the unknown 40 give no command, even with a nonzero parameter.
TEST(ItPatterns, EffectLetters) {
  struct Case {
    uint8_t letter, param;
    EffectCommand command;
  };
  using E = EffectCommand;
  const Case cases[] = {
      {0, 0x12, E::None},          {1, 6, E::Speed},           {3, 0x10, E::PatternBreak}, {8, 0x44, E::Vibrato},
      {19, 0xD2, E::S3mExtended},  {20, 0x80, E::Tempo},       {26, 0x40, E::MidiMacro},   {27, 0x01, E::ParameterExtension},
      {28, 0x20, E::SmoothMidiMacro}, {29, 0x11, E::DelayCut}, {40, 0x01, E::None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "letter " << int(c.letter));
    auto song = it_test::Load(ItWriter().cell(0, 0, 0, {.effect = c.letter, .param = c.param}));
    EXPECT_EQ(Cell(*song, 0, 0, 0).command, c.command);
    if (c.command != E::None) {
      EXPECT_EQ(Cell(*song, 0, 0, 0).param, c.param);  // pattern breaks stay hexadecimal
    }
  }
}

// The count is the highest channel that stores a value of its own, and at least 1. 0x8A names
// channel 10, so that file gets ten channels. 0x94 names channel 20, but with an empty mask or
// remembered fields only it does not raise the count.
TEST(ItPatterns, ChannelCountComesFromChannelsWithData) {
  struct Case {
    const char *name;
    std::vector<uint8_t> packed;
    CHANNELINDEX channels;
  };
  const Case cases[] = {
      {"tenth channel", {0x8A, 0x01, 60, 0}, 10},
      {"last channel", {0xFF, 0x02, 1, 0}, 127},
      {"remembered fields only", {0x94, 0xF0, 0}, 1},
      {"empty mask", {0x94, 0x00, 0}, 1},
      {"no channel", {0x80, 0x01, 60, 0x83, 0x01, 60, 0}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto song = it_test::Load(ItWriter().rawPattern(0, 4, c.packed));
    EXPECT_EQ(song->song->GetNumChannels(), c.channels);
  }
  // Entries of channels beyond the count still take their bytes.
  auto song = it_test::Load(ItWriter().rawPattern(0, 4, {0x80, 0x01, 60, 0x83, 0x01, 50, 0}));
  // 0x80 names channel 0, which does not exist. Its note must not land in the first channel, yet
  // its mask and note bytes must be consumed, or the entry for channel 3 would be read out of
  // step.
  EXPECT_TRUE(Cell(*song, 0, 0, 0).IsEmpty());
  EXPECT_EQ(Cell(*song, 0, 0, 2).note, 51);
}

// A pattern without usable data still exists, with 64 empty rows, so orders that name it stay
// valid.
TEST(ItPatterns, RowCountsAndMissingPatterns) {
  auto song = it_test::Load(ItWriter()
                                .orders({0, 1, 2})
                                .rawPattern(0, 32, {0x81, 0x01, 60, 0})
                                .patternOffset(2, 0x7FFFFFF0));
  ASSERT_TRUE(song->ok);
  EXPECT_EQ(quarvel_test::patterns(*song->song)[0].GetNumRows(), 32u);
  EXPECT_EQ(quarvel_test::patterns(*song->song)[1].GetNumRows(), 64u);  // stored empty
  EXPECT_TRUE(quarvel_test::patterns(*song->song).IsValidPat(2));       // offset beyond the file: empty
  EXPECT_EQ(quarvel_test::patterns(*song->song)[2].GetNumRows(), 64u);
  EXPECT_TRUE(Cell(*song, 2, 0, 0).IsEmpty());
  // The container has the full IT limit of 240 slots, however few patterns the file holds.
  EXPECT_EQ(quarvel_test::patterns(*song->song).Size(), 240);
}

// IT keeps patterns 0 to 239 and logs the loss. The qvlm limit is higher, so the same 300 patterns
// load without a message.
TEST(ItPatterns, MorePatternsThanTheFormatHolds) {
  auto it = it_test::Load(ItWriter().orders({}).numPatterns(300));
  ASSERT_TRUE(it->ok);
  EXPECT_TRUE(it->logged("The module contains 300 patterns but only 240 patterns can be loaded in this Quarvel version."));
  EXPECT_TRUE(quarvel_test::patterns(*it->song).IsValidPat(239));
  EXPECT_FALSE(quarvel_test::patterns(*it->song).IsValidPat(240));

  auto qvlm = it_test::Load(ItWriter().magic("lvq.").cwtv(0x0889).orders({}).numPatterns(300));
  EXPECT_TRUE(qvlm->log.texts().empty());
  EXPECT_TRUE(quarvel_test::patterns(*qvlm->song).IsValidPat(299));
}

// Row counts just outside 1 to 1024 make the creation of pattern 1 fail. Creation stops there, so
// pattern 2 is missing too although its 16 rows are valid, but the load still succeeds.
TEST(ItPatterns, UnallocatablePatternStopsPatternCreation) {
  for (uint16_t rows : {uint16_t(0), uint16_t(1025)}) {
    SCOPED_TRACE(rows);
    auto song = it_test::Load(
        ItWriter().orders({0, 1, 2}).rawPattern(1, rows, {0x81, 0x01, 60, 0}).rawPattern(2, 16, {0}));
    ASSERT_TRUE(song->ok);
    EXPECT_TRUE(song->logged("Allocating patterns failed starting from pattern 1"));
    EXPECT_TRUE(quarvel_test::patterns(*song->song).IsValidPat(0));
    EXPECT_FALSE(quarvel_test::patterns(*song->song).IsValidPat(1));
    EXPECT_FALSE(quarvel_test::patterns(*song->song).IsValidPat(2));
  }
}

TEST(ItPatterns, PatternsAreSkippedWhenNotAsked) {
  auto song = it_test::Load(ItWriter().cell(0, 0, 6, {.note = 60}), LoadFlags::SampleData);
  ASSERT_TRUE(song->ok);
  EXPECT_FALSE(quarvel_test::patterns(*song->song).IsValidPat(0));
  // The channel count still comes from the pattern data: channel 6, counted from 0, makes seven
  // channels though no pattern was created.
  EXPECT_EQ(song->song->GetNumChannels(), 7);
}

TEST(ItPatterns, HugePatternRequestsStopAtAMemoryBudget) {
  // Four thousand patterns of 1024 rows by 127 channels, all sharing one stored header.
  std::vector<uint8_t> names(127 * 20, 'c');
  ItWriter writer;
  // The pattern body is empty, so the 127 channels come from the 127 names of 20 bytes each in
  // CNAM.
  writer.magic("lvq.").cwtv(0x0889).orders({}).numPatterns(4000).chunk("CNAM", names).rawPattern(0, 1024, {});
  auto bytes = writer.build();
  // With no orders, instruments or samples the pattern offset table starts at byte 192. The
  // little-endian offset of pattern 0 is copied over the other 3999 entries, so a tiny file asks
  // for about 520 million cells.
  const uint32_t first = bytes[192 + 0] | (bytes[193] << 8) | (bytes[194] << 16) | (uint32_t(bytes[195]) << 24);
  for (int p = 1; p < 4000; p++)
    for (int i = 0; i < 4; i++) bytes[192 + 4 * p + i] = static_cast<uint8_t>(first >> (8 * i));
  auto song = it_test::Load(bytes);
  ASSERT_TRUE(song->ok);
  EXPECT_EQ(song->song->GetNumChannels(), 127);
  // Where creation stops is left open; the test only needs the message, a valid first pattern and
  // a missing last one.
  bool stopped = false;
  for (const std::string &text : song->log.texts())
    stopped |= text.rfind("Allocating patterns failed starting from pattern ", 0) == 0;
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(quarvel_test::patterns(*song->song).IsValidPat(0));
  EXPECT_FALSE(quarvel_test::patterns(*song->song).IsValidPat(3999));
}

}  // namespace
