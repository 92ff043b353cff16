// Patterns: allocation, resizing, cell access and the packed stored form.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/engine_access.hpp"
#include "common/model_helpers.hpp"
#include "common/song_builder.hpp"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::SongBuilder;

// Builds small songs with SongBuilder, then works directly on their patterns and on the container
// that owns them. The container tests cover slot lookup, insertion, duplication and a change of
// channel count. The stored-cell tests feed raw bytes to ReadPatternCells through PackedSong and
// compare the decoded cells. Out-of-range requests are expected to be refused, or to give a null
// row or an empty cell, without altering what is already there.
TEST(Pattern, ResizeOutsideTheRowRangeIsRefused) {
  auto song = SongBuilder(ModuleType::IT, 2).pattern(0, 16, {{3, 1, 61, 1}}).build();
  Pattern& pat = quarvel_test::patterns(*song)[0];
  for (ROWINDEX rows : {0u, 1025u}) {
    EXPECT_FALSE(pat.Resize(rows)) << rows;
    EXPECT_EQ(pat.GetNumRows(), 16u);
    EXPECT_EQ(pat.GetCell(3, 1).note, 61);
  }
  EXPECT_TRUE(pat.Resize(1024));
  // Rows 0 to 3 remain, so the note in row 3 is still inside. The next shrink to 3 rows cuts it
  // off, and growing back to 4 must give a blank row.
  EXPECT_TRUE(pat.Resize(4));
  EXPECT_EQ(pat.GetCell(3, 1).note, 61);
  EXPECT_TRUE(pat.Resize(3));
  EXPECT_TRUE(pat.Resize(4));
  EXPECT_TRUE(pat.GetCell(3, 1).IsEmpty());  // shrinking dropped the row
}

TEST(Pattern, FormatRowLimitsApplyWhenRequested) {
  auto song = SongBuilder(ModuleType::S3M, 2).pattern(0, 64).build();
  Pattern& pat = quarvel_test::patterns(*song)[0];
  // The second argument adds the format's own row limits: 32 rows are refused for S3M, though the
  // same size passes with false.
  EXPECT_FALSE(pat.Resize(32, true));
  EXPECT_EQ(pat.GetNumRows(), 64u);
  EXPECT_TRUE(pat.Resize(32, false));
}

TEST(Pattern, CellsAreRowMajorOverTheSongsChannels) {
  auto song = SongBuilder(ModuleType::XM, 3).pattern(0, 4, {{2, 1, 50}}).build();
  const Pattern& pat = quarvel_test::patterns(*song)[0];
  EXPECT_EQ(pat.GetRow(2)[1].note, 50);
  // Row 2, channel 1 of 3 channels is index 2 * 3 + 1 = 7.
  EXPECT_EQ(pat.cells[2 * 3 + 1].note, 50);
  EXPECT_EQ(pat.GetRow(4), nullptr);
  EXPECT_TRUE(pat.GetCell(0, 3).IsEmpty());  // outside: an empty cell, never memory past the end
}

TEST(PatternContainer, ValidityAndSlots) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(2, 8).build();
  PatternContainer& pats = quarvel_test::patterns(*song);
  // Size counts up to the highest slot in use, so one pattern in slot 2 gives 3, with slots 0 and
  // 1 present but not valid.
  EXPECT_EQ(pats.Size(), 3);
  EXPECT_FALSE(pats.IsValidPat(0));
  EXPECT_TRUE(pats.IsValidPat(2));
  EXPECT_FALSE(pats.IsValidPat(3));
  EXPECT_FALSE(pats[100].IsValid());
  EXPECT_FALSE(pats.Insert(MAX_PATTERNS, 64));
  EXPECT_FALSE(pats.Insert(5, 0));
  // InsertAny takes the lowest free slot, 0. The duplicate then goes to 1, because 0 and 2 are
  // occupied by that time.
  EXPECT_EQ(quarvel_test::InsertAny(pats, 8), 0);
  const PATTERNINDEX copy = pats.Duplicate(2);
  EXPECT_EQ(copy, 1);
  EXPECT_EQ(pats[copy].GetNumRows(), 8u);
}

TEST(PatternContainer, ChannelCountChangeKeepsColumns) {
  auto song = SongBuilder(ModuleType::IT, 2).pattern(0, 2, {{1, 1, 70}}).build();
  // The song's count must change before the container is told. Row 1, channel 1 then moves from
  // index 1 * 2 + 1 = 3 to 1 * 4 + 1 = 5.
  song->m_NumChannels = 4;
  quarvel_test::patterns(*song).OnChannelCountChanged();
  EXPECT_EQ(quarvel_test::patterns(*song)[0].GetNumChannels(), 4);
  EXPECT_EQ(quarvel_test::patterns(*song)[0].GetRow(1)[1].note, 70);
  EXPECT_TRUE(quarvel_test::patterns(*song)[0].GetRow(1)[3].IsEmpty());
}

// ---------------------------------------------------------------- stored cells

namespace {

std::unique_ptr<CSoundFile> PackedSong(const std::vector<uint8_t>& bytes, CHANNELINDEX channels = 2,
                                       ROWINDEX rows = 4) {
  auto song = SongBuilder(ModuleType::QVLM, channels).pattern(0, rows).build();
  FileCursor file = FileCursor::FromMemory(bytes.data(), bytes.size());
  quarvel_test::patterns(*song)[0].ReadPatternCells(file);
  return song;
}

}  // namespace

TEST(PatternStoredCells, MaskAndRememberedFields) {
  // Row 0: channel 0 gets note 61 (mask 0x01). Row 1: 0x01 alone repeats channel 0's cell.
  auto song = PackedSong({0x81, 0x01, 0x3D, 0x00, 0x01, 0x00});
  const Pattern& pat = quarvel_test::patterns(*song)[0];
  // 0x81 is channel 0 plus one, with the high bit announcing a mask byte. 0x3D is note 61 and 0x00
  // ends the row.
  EXPECT_EQ(pat.GetCell(0, 0).note, 61);
  EXPECT_EQ(pat.GetCell(1, 0), pat.GetCell(0, 0));
  EXPECT_TRUE(pat.GetCell(2, 0).IsEmpty());
}

TEST(PatternStoredCells, AllFieldsSkipAndForeignChannels) {
  auto song = PackedSong({
      0x82, 0x7F, 40, 3, 1, 32, 16, 6, 2, 0xAA, 0xBB,  // channel 1: every field, then 2 skipped bytes
      0x85, 0x01, 99,                                  // channel 4 does not exist: consumed, ignored
      0x00,
      0x82, 0x20, 7,                                   // row 1, channel 1: new parameter only
      0x00,
  });
  const Pattern& pat = quarvel_test::patterns(*song)[0];
  // The stream stores volume 32 before command 16, while the cell's initialiser puts the command
  // first.
  const PatternCell expected{40, 3, VolumeCommand::Volume, EffectCommand::Speed, 32, 6};
  EXPECT_EQ(pat.GetCell(0, 1), expected);
  PatternCell second = expected;
  // Mask 0x20 replaces the parameter; the other fields come from what channel 1 last held.
  second.param = 7;
  EXPECT_EQ(pat.GetCell(1, 1), second);
  EXPECT_TRUE(pat.GetCell(0, 0).IsEmpty());
}

TEST(PatternStoredCells, SurvivesRandomAndTruncatedData) {
  // A fixed seed gives the same bytes on every run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 200; round++) {
    std::vector<uint8_t> bytes(rng() % 600);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    auto song = PackedSong(bytes, 3, 16);
    const Pattern& pat = quarvel_test::patterns(*song)[0];
    for (ROWINDEX r = 0; r < 16; r++) {
      for (CHANNELINDEX c = 0; c < 3; c++) {
        EXPECT_LT(static_cast<int>(pat.GetCell(r, c).command), kNumEffectCommands);
        EXPECT_LT(static_cast<int>(pat.GetCell(r, c).volumeCommand), kNumVolumeCommands);
      }
    }
  }
}

TEST(PatternContainer, ReadingMissingSlotsChangesNothing) {
  auto song = SongBuilder(ModuleType::IT, 2).pattern(0, 4).build();
  // The const reference selects the read-only operator[], which must not create slots.
  const PatternContainer& reader = song->m_Patterns;
  const Pattern& missing = reader[700];
  EXPECT_FALSE(missing.IsValid());
  // Writable access to a missing slot gives a scratch pattern that a writer may fill; a later
  // read of another missing slot must not touch it (nor anything else).
  Pattern& scratch = song->m_Patterns[800];
  ASSERT_TRUE(scratch.Allocate(8));
  const Pattern& stillMissing = reader[900];
  EXPECT_FALSE(stillMissing.IsValid());
  EXPECT_TRUE(scratch.IsValid());
  // Equal addresses show that reads of missing slots share one empty pattern.
  EXPECT_EQ(&reader[700], &reader[900]);
  EXPECT_EQ(reader.Size(), 1);
}
