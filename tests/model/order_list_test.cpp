// Order lists: lengths, markers, stored form, merging several lists and fitting a format's limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/model_helpers.hpp"
#include "common/song_builder.hpp"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::RecordingLog;
using quarvel_test::SongBuilder;

namespace {

// Writes each value low byte first, the order in which the stored list is read.
std::vector<uint8_t> U16List(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

// Leaves out the stop markers that pad the end, so that comparisons don't depend on the length a
// format pads to. Markers between real entries are kept.
std::vector<PATTERNINDEX> Trimmed(const ModSequence& seq) {
  return {seq.begin(), seq.begin() + seq.GetLengthTailTrimmed()};
}

}  // namespace

TEST(OrderList, LengthsOfAPaddedList) {
  auto song = SongBuilder(ModuleType::IT, 2).pattern(0, 4).pattern(1, 4).orders({0, 1, ORDER_STOP, 1}).build();
  const ModSequence& order = song->Order();
  // The clean-up pads the list to the IT minimum of 256 entries.
  EXPECT_EQ(order.GetLength(), 256);
  // Only stop markers at the tail are trimmed. The entry at index 3 comes after an inner marker
  // but still counts, giving 4, while the next check stops at the first marker and gives 2.
  EXPECT_EQ(order.GetLengthTailTrimmed(), 4);
  EXPECT_EQ(quarvel_test::LengthFirstEmpty(order), 2);
  EXPECT_EQ(order.at(3), 1);
  // Index 256 is one past the end. Reading there gives a stop marker, so callers can walk off the
  // list without checking its length first.
  EXPECT_EQ(order.at(256), ORDER_STOP);
  EXPECT_EQ(order.at(0xFFFF), ORDER_STOP);
  EXPECT_TRUE(order.IsValidPat(1));
  EXPECT_FALSE(order.IsValidPat(2));
}

TEST(OrderList, WritingBeyondTheEndGrowsWithStopMarkers) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 1).orders({0}).build();
  ModSequence& order = song->Order();
  order[300] = 0;
  // The write to index 300 extends the list to just that entry, and the gap from 256 to 299 is
  // filled with stop markers.
  EXPECT_EQ(order.GetLength(), 301);
  EXPECT_EQ(order.at(299), ORDER_STOP);
  // Beyond the largest list any format allows, writes land nowhere.
  order[MAX_ORDERS] = 0;
  EXPECT_EQ(order.GetLength(), 301);
}

TEST(OrderList, RemovingEntriesKeepsTheRestartOrderOnItsEntry) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 1).pattern(1, 1).orders({0, 0, 0, 1, 0}).restart(3).build();
  // Removes two entries from the front, so the list becomes 0, 1, 0. The restart order moves from
  // 3 to 1 and still names the entry with pattern 1.
  song->Order().Remove(0, 2);
  EXPECT_EQ(song->m_RestartOrder, 1);
  EXPECT_EQ(song->Order().at(1), 1);
}

TEST(OrderListStoredForm, ReadsCountThenEntries) {
  // In each case the list is padded to 256 after reading. The last case promises four entries but
  // holds two, and reading ends quietly where the data does.
  struct Case {
    const char* name;
    std::vector<uint16_t> stored;  // count first
    size_t length;
    std::vector<PATTERNINDEX> trimmed;
  } cases[] = {
      {"three entries", {3, 5, ORDER_SKIP, 7}, 256, {5, ORDER_SKIP, 7}},
      {"empty list", {0}, 256, {}},
      {"count beyond the data", {4, 1, 2}, 256, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSoundFile song;
    const auto bytes = U16List(c.stored);
    FileCursor file = FileCursor::FromMemory(bytes.data(), bytes.size());
    song.Order().ReadOrderList(file);
    EXPECT_EQ(song.Order().GetLength(), c.length);
    EXPECT_EQ(Trimmed(song.Order()), c.trimmed);
  }
}

TEST(OrderListStoredForm, OverlongListIsTruncatedAndLogged) {
  CSoundFile song;
  RecordingLog log;
  // The log has to be attached before the read, which is when the message is issued.
  song.SetCustomLog(&log);
  std::vector<uint16_t> stored(5001, 1);
  // The first value is the count, followed by 5000 entries that all name pattern 1.
  stored[0] = 5000;
  const auto bytes = U16List(stored);
  FileCursor file = FileCursor::FromMemory(bytes.data(), bytes.size());
  song.Order().ReadOrderList(file);
  EXPECT_EQ(song.Order().GetLength(), 4000);
  // The trimmed length equals the full length, so the list was cut and not filled up with markers.
  EXPECT_EQ(song.Order().GetLengthTailTrimmed(), 4000);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].level, LogInformation);
  EXPECT_EQ(log.messages()[0].text,
            "Module has sequence of length 5000; it will be truncated to maximum supported length, 4000.");
}

TEST(OrderListSet, SwitchingAndAddingLists) {
  CSoundFile song;
  EXPECT_EQ(song.m_OrderLists.GetNumSequences(), 1);
  EXPECT_EQ(song.Order().GetLength(), 256);
  EXPECT_FALSE(song.m_OrderLists.SetSequence(1));
  // Starts at 1 because a new song already has one list. After the loop the maximum is reached and
  // one more is refused.
  for (int i = 1; i < MAX_SEQUENCES; i++) ASSERT_TRUE(song.m_OrderLists.AddSequence());
  EXPECT_FALSE(song.m_OrderLists.AddSequence());
  EXPECT_TRUE(song.m_OrderLists.SetSequence(49));
  EXPECT_EQ(song.m_OrderLists.GetCurrentSequenceIndex(), 49);
}

// ---------------------------------------------------------------- merging

namespace {

// A song of the given type with `lists` order lists; pattern p has a position jump to order
// `jumps[p]` on row 0 when that is not negative.
std::unique_ptr<CSoundFile> MergeSong(ModuleType type, const std::vector<std::vector<PATTERNINDEX>>& lists,
                                      const std::vector<int>& jumps) {
  SongBuilder b(type, 2);
  for (size_t p = 0; p < jumps.size(); p++) {
    // A negative value means no jump. Otherwise the command goes on channel 1 of row 0, where
    // JumpTarget reads it back.
    if (jumps[p] >= 0)
      b.pattern(static_cast<PATTERNINDEX>(p), 4,
                {{.row = 0, .channel = 1, .effect = EffectCommand::PositionJump, .param = static_cast<uint8_t>(jumps[p])}});
    else
      b.pattern(static_cast<PATTERNINDEX>(p), 4);
  }
  auto song = b.build();
  for (size_t i = 0; i < lists.size(); i++) {
    // The builder has already made list 0, so only the later ones are added.
    if (i > 0) song->m_OrderLists.AddSequence();
    ModSequence& seq = song->m_OrderLists(static_cast<SEQUENCEINDEX>(i));
    // Empties the list first. It starts out padded, and entries pushed after the padding would end
    // up behind 256 markers.
    seq.assign(0, 0);
    for (PATTERNINDEX p : lists[i]) seq.push_back(p);
    seq.resize(256, ORDER_STOP);
    // The names are there so that a test can see the merge clear them.
    seq.SetName("list " + std::to_string(i));
  }
  return song;
}

uint8_t JumpTarget(const CSoundFile& song, PATTERNINDEX pat) { return quarvel_test::patterns(song)[pat].GetCell(0, 1).param; }

}  // namespace

TEST(OrderListMerge, AppendsWithSeparatorAndShiftsJumps) {
  // List 1 is {1, 2}, pattern 2 jumps back to its order 0.
  auto song = MergeSong(ModuleType::XM, {{0}, {1, 2}}, {-1, -1, 0});
  ASSERT_TRUE(song->m_OrderLists.MergeSequences());
  EXPECT_EQ(song->m_OrderLists.GetNumSequences(), 1);
  EXPECT_EQ(Trimmed(song->Order()), (std::vector<PATTERNINDEX>{0, ORDER_STOP, 1, 2}));
  // The old target 0 plus the start of the second part, 2: one entry of the first list and the
  // separator come before it.
  EXPECT_EQ(JumpTarget(*song, 2), 2);  // the second part starts at index 2
  EXPECT_EQ(song->Order().GetName(), "");
  EXPECT_EQ(song->Order().GetLength(), 255);  // padded to the XM order limit
}

TEST(OrderListMerge, SharedPatternIsDuplicatedForTheLaterPart) {
  // Pattern 1 jumps to order 1 in both lists: the second list needs its own copy.
  auto song = MergeSong(ModuleType::IT, {{0, 1}, {0, 1}}, {-1, 1});
  ASSERT_TRUE(song->m_OrderLists.MergeSequences());
  const auto merged = Trimmed(song->Order());
  // Stops here on a wrong size, since index 4 is read below.
  ASSERT_EQ(merged.size(), 5u);
  EXPECT_EQ(merged[1], 1);
  EXPECT_EQ(JumpTarget(*song, 1), 1);  // first list unchanged
  const PATTERNINDEX copy = merged[4];
  EXPECT_NE(copy, 1);
  ASSERT_TRUE(quarvel_test::patterns(*song).IsValidPat(copy));
  // The first list has two entries and the separator adds one, so the second part starts at 3 and
  // the jump to order 1 becomes 4.
  EXPECT_EQ(JumpTarget(*song, copy), 1 + 3);
  EXPECT_EQ(merged[3], 0);  // a pattern without jumps is simply shared
}

TEST(OrderListMerge, SamePatternTwiceInOnePartIsAdjustedOnce) {
  auto song = MergeSong(ModuleType::IT, {{0}, {1, 1}}, {-1, 0});
  ASSERT_TRUE(song->m_OrderLists.MergeSequences());
  EXPECT_EQ(Trimmed(song->Order()), (std::vector<PATTERNINDEX>{0, ORDER_STOP, 1, 1}));
  // The part starts at 2, so the jump to 0 becomes 2. Adjusting it once for each use of the
  // pattern would give 4.
  EXPECT_EQ(JumpTarget(*song, 1), 2);
}

TEST(OrderListMerge, ConflictIsLoggedWhenNoPatternSlotIsFree) {
  // S3M allows 100 patterns; fill them all so that no copy can be made.
  std::vector<int> jumps(100, -1);
  jumps[1] = 0;
  auto song = MergeSong(ModuleType::S3M, {{1}, {1}}, jumps);
  RecordingLog log;
  song->SetCustomLog(&log);
  ASSERT_TRUE(song->m_OrderLists.MergeSequences());
  EXPECT_EQ(Trimmed(song->Order()), (std::vector<PATTERNINDEX>{1, ORDER_STOP, 1}));
  // Both parts share the one pattern, so the first part now jumps to order 2 as well. This is the
  // conflict that the log message reports.
  EXPECT_EQ(JumpTarget(*song, 1), 2);  // adjusted anyway
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "CONFLICT: Pattern break commands in Pattern 1 might be broken since it has been used "
                             "in several sequences!"}));
}

TEST(OrderListMerge, TooLongListIsNotAppended) {
  std::vector<PATTERNINDEX> longList(200, 0);
  auto song = MergeSong(ModuleType::XM, {longList, {0, 0}, longList}, {-1});
  RecordingLog log;
  song->SetCustomLog(&log);
  ASSERT_TRUE(song->m_OrderLists.MergeSequences());
  // 200 entries, a separator and 2 more make 203. Adding a separator and another 200 would give
  // 404, beyond the XM limit of 255, so that list is left out while the merge still succeeds.
  EXPECT_EQ(song->Order().GetLengthTailTrimmed(), 203);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"WARNING: Cannot merge Sequence 2 (too long!)"}));
}

// ---------------------------------------------------------------- format limits

TEST(OrderListLimits, MarkersTheFormatCannotStoreAreRemoved) {
  // The restart order points to the last entry. Two markers before it are removed, so it moves
  // from 4 to 2.
  auto song = SongBuilder(ModuleType::MOD, 4).pattern(0, 64).pattern(1, 64)
                  .orders({0, ORDER_SKIP, 1, ORDER_STOP, 0}).restart(4).build();
  song->Order().AdaptToFormatLimits(FormatLimitsTable::mod);
  // MOD has neither skip nor stop markers; the padding goes too.
  EXPECT_EQ(std::vector<PATTERNINDEX>(song->Order().begin(), song->Order().end()),
            (std::vector<PATTERNINDEX>{0, 1, 0}));
  EXPECT_EQ(song->m_RestartOrder, 2);
}

TEST(OrderListLimits, OverlongListDropsNonPatternsFirst) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 1).build();
  ModSequence& order = song->Order();
  order.assign(0, 0);
  // Every third entry is a real one. Dropping the 200 skip markers is enough to get below the
  // limit of 255, so no pattern is lost and nothing is logged.
  for (int i = 0; i < 300; i++) order.push_back(i % 3 == 0 ? 0 : ORDER_SKIP);  // 100 real entries
  RecordingLog log;
  song->SetCustomLog(&log);
  order.AdaptToFormatLimits(FormatLimitsTable::s3m);  // 255 orders
  EXPECT_EQ(order.GetLength(), 255);
  EXPECT_EQ(order.GetLengthTailTrimmed(), 100);
  EXPECT_TRUE(log.messages().empty());
}

TEST(OrderListLimits, StillTooLongIsTrimmedWithAWarning) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 1).build();
  ModSequence& order = song->Order();
  // All 300 entries are real, so there are no markers to drop and the last 45 entries have to go,
  // this time with a warning.
  order.assign(300, 0);
  RecordingLog log;
  song->SetCustomLog(&log);
  order.AdaptToFormatLimits(FormatLimitsTable::s3m);
  EXPECT_EQ(order.GetLength(), 255);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"WARNING: Order list has been trimmed!"}));
}

TEST(OrderList, ReadingBeyondTheEndChangesNothing) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 1).orders({0}).build();
  ModSequence& order = song->Order();  // writable, as the engine holds it
  // Assigning to index 300 would grow the list, as tested above, but reading through the same
  // operator must not. The explicit type turns the result into a plain value.
  const PATTERNINDEX beyond = order[300];
  EXPECT_EQ(beyond, ORDER_STOP);
  EXPECT_TRUE(order[1000] == ORDER_STOP);
  EXPECT_EQ(order.GetLength(), 256);
  // Copying one entry into another through the writable index still writes.
  order[1] = order[0];
  EXPECT_EQ(order.at(1), 0);
  // The read lies beyond the end and the write inside the list. Index 2 gets a stop marker, and
  // the list must not grow to 401 entries.
  order[2] = order[400];
  EXPECT_EQ(order.at(2), ORDER_STOP);
  EXPECT_EQ(order.GetLength(), 256);
}
