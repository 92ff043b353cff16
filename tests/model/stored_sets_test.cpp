// Order-list sets and pattern sets as qvlm files store them in serialisation containers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "support/MemoryStream.h"

using namespace Quarvel;
using quarvel_test::SongBuilder;

namespace {

// ---------------------------------------------------------------- a minimal container writer

void PutLE(std::string& out, uint64_t v, unsigned bytes) {
  // Lowest byte first: 0x0126 in two bytes becomes 0x26, 0x01.
  for (unsigned i = 0; i < bytes; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Adaptive integers: the low two bits give the byte count (1, 2, 4 or 8).
std::string Adaptive64(uint64_t v, bool eightBytes = false) {
  // Two bits go to the size code, so one byte holds values below 64, two bytes below 16384 and
  // four below 2^30. For 100 the code is 1 and (100 << 2) | 1 = 0x191 is written as 0x91, 0x01.
  // The eightBytes argument forces the longest form where the width must be known in advance.
  const unsigned code = eightBytes ? 3 : v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 30) ? 2 : 3;
  std::string out;
  PutLE(out, (v << 2) | code, 1u << code);
  return out;
}

std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
std::string U16(uint16_t v) {
  std::string s;
  PutLE(s, v, 2);
  return s;
}
std::string U32(uint32_t v) {
  std::string s;
  PutLE(s, v, 4);
  return s;
}
std::string U16s(const std::vector<uint16_t>& values) {
  std::string s;
  for (uint16_t v : values) s += U16(v);
  return s;
}
// The length comes first as an adaptive integer, so "main" starts with the byte 4 << 2 = 0x10.
std::string Text(const std::string& s) { return Adaptive64(s.size()) + s; }

// Header with version, ids of individual length, entry map after the data (positions and sizes).
std::string Container(const std::string& id, const std::vector<std::pair<std::string, std::string>>& entries,
                      uint64_t version = 0x01260002) {
  std::string header = "228";
  header.push_back(static_cast<char>(id.size()));
  header += id;
  header.push_back(static_cast<char>(0x04 | 0x08 | 0x10));
  header.push_back(static_cast<char>(2 << 2));  // extension size 2: X = 0, F = 0x01
  header.push_back(0);
  header.push_back(0x01);
  header += Adaptive64(version);
  header.push_back(0x01);  // every id carries its own length
  header += Adaptive64(entries.size());
  // The 8 is the width of the map position added at the end. It is part of the header, so it has
  // to be counted before its value is known, which is why that field is always written in eight
  // bytes.
  const uint64_t headerLength = header.size() + 8;
  std::string data, map;
  // Each position is taken before the entry's bytes are appended, so it marks the start of that
  // entry, counted from the start of its own container. Nested containers therefore need no
  // adjustment when they are embedded.
  for (const auto& [entryId, bytes] : entries) {
    map.push_back(static_cast<char>(entryId.size() << 1));  // adaptive 16-bit length
    map += entryId;
    map += Adaptive64(headerLength + data.size());
    map += Adaptive64(bytes.size());
    data += bytes;
  }
  // The map follows the data, so its position is the header length plus the size of all the data.
  return header + Adaptive64(headerLength + data.size(), true) + data + map;
}

// Order lists are keyed by a single byte, their index; patterns use a two-byte index, lowest byte
// first.
std::string Id(uint8_t i) { return std::string(1, static_cast<char>(i)); }
std::string Id16(uint16_t p) { return U16(p); }

std::vector<PATTERNINDEX> Trimmed(const ModSequence& seq) {
  // Cuts the unused tail, so that a list can be compared without spelling out its padding.
  return {seq.begin(), seq.begin() + seq.GetLengthTailTrimmed()};
}

}  // namespace

TEST(StoredOrderListSet, ListsNamesAndCurrentList) {
  const std::string bytes =
      Container("qvlSeqC", {{"n", U8(2)},
                            {"c", U8(1)},
                            {Id(0), Container("qvlSeq", {{"n", Text("main")}, {"l", U16(3)}, {"a", U16s({0, 1, 2})}})},
                            {Id(1), Container("qvlSeq", {{"l", U16(300)}, {"a", U16s({4, ORDER_STOP, 5})}})}});
  auto song = std::make_unique<CSoundFile>();
  qvl::MemoryInputStream stream(bytes.data(), bytes.size());
  song->m_OrderLists.ReadOrderListSet(stream);
  ASSERT_EQ(song->m_OrderLists.GetNumSequences(), 2);
  EXPECT_EQ(song->m_OrderLists.GetCurrentSequenceIndex(), 1);
  EXPECT_EQ(song->m_OrderLists(0).GetName(), "main");
  EXPECT_EQ(Trimmed(song->m_OrderLists(0)), (std::vector<PATTERNINDEX>{0, 1, 2}));
  // The stored length counts, not the number of stored orders: three entries are given and the
  // rest of the 300 are padding.
  EXPECT_EQ(song->m_OrderLists(1).GetLength(), 300);
  // A stop marker inside the list is kept, because 5 follows it and trimming works from the end.
  EXPECT_EQ(Trimmed(song->m_OrderLists(1)), (std::vector<PATTERNINDEX>{4, ORDER_STOP, 5}));
}

TEST(StoredOrderListSet, OddCountsAndMissingEntries) {
  // Expected results after reading a damaged or unusual set. At least one list remains, 60 lists
  // are cut to 50, a current index of 55 falls back to 0 and a length of 9000 is cut to 4000.
  // Where no usable length is stored, the first list has 256 entries, as in a new song.
  struct Case {
    const char* name;
    std::string bytes;
    SEQUENCEINDEX lists;
    SEQUENCEINDEX current;
    ORDERINDEX firstLength;
  } cases[] = {
      {"no lists at all", Container("qvlSeqC", {{"n", U8(0)}, {"c", U8(0)}}), 1, 0, 256},
      {"more than 50 lists", Container("qvlSeqC", {{"n", U8(60)}, {"c", U8(55)}}), 50, 0, 256},
      {"list without length", Container("qvlSeqC", {{"n", U8(1)}, {Id(0), Container("qvlSeq", {})}}), 1, 0, 256},
      {"overlong length", Container("qvlSeqC", {{"n", U8(1)}, {Id(0), Container("qvlSeq", {{"l", U16(9000)}})}}), 1, 0,
       4000},
      {"wrong container id", Container("other", {{"n", U8(3)}}), 1, 0, 256},
      {"truncated", Container("qvlSeqC", {{"n", U8(3)}}).substr(0, 9), 1, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = std::make_unique<CSoundFile>();
    qvl::MemoryInputStream stream(c.bytes.data(), c.bytes.size());
    song->m_OrderLists.ReadOrderListSet(stream);
    EXPECT_EQ(song->m_OrderLists.GetNumSequences(), c.lists);
    EXPECT_EQ(song->m_OrderLists.GetCurrentSequenceIndex(), c.current);
    EXPECT_EQ(song->m_OrderLists(0).GetLength(), c.firstLength);
  }
}

TEST(StoredPatternSet, CellsTimeSignatureAndSwing) {
  auto song = SongBuilder(ModuleType::QVLM, 2).pattern(0, 4).pattern(1, 8).build();
  // The explicit length of 4 keeps the final zero byte, which ends the row; without it the string
  // would stop before that byte.
  const std::string cells("\x81\x01\x3D\x00", 4);  // row 0, channel 0: note 61
  const std::string bytes = Container(
      "qvlPc", {{"num", U16(3)},
                {Id16(0), Container("qvlP", {{"data", cells}, {"RPB.", U32(2)}, {"RPM.", U32(8)},
                                             {"SWNG", U16(2) + U32(0x800000) + U32(0x1800000)}})},
                {Id16(1), Container("qvlP", {{"RPB.", U32(8)}, {"RPM.", U32(4)}})},  // measure shorter than beat
                {Id16(2), Container("qvlP", {{"data", cells}})}});                    // no cells to fill
  qvl::MemoryInputStream stream(bytes.data(), bytes.size());
  quarvel_test::patterns(*song).ReadPatternSet(stream);
  // The set announces three patterns but the song has two. Slot 2 is counted in the size, yet
  // stays invalid because there was no pattern to read cells into.
  ASSERT_EQ(quarvel_test::patterns(*song).Size(), 3);
  const Pattern& p0 = quarvel_test::patterns(*song)[0];
  EXPECT_EQ(p0.GetCell(0, 0).note, 61);
  EXPECT_EQ(p0.rowsPerBeat, 2u);
  EXPECT_EQ(p0.rowsPerMeasure, 8u);
  // The stored swing starts with a 16-bit count, followed by that many 32-bit values. Two values
  // match the two rows per beat, so they are kept unchanged.
  EXPECT_EQ(p0.tempoSwing, (TempoSwing{0x800000, 0x1800000}));
  const Pattern& p1 = quarvel_test::patterns(*song)[1];
  // A measure of 4 rows cannot hold a beat of 8, so the stored time signature is dropped and 0 is
  // left.
  EXPECT_EQ(p1.rowsPerBeat, 0u);
  EXPECT_FALSE(quarvel_test::patterns(*song).IsValidPat(2));
}

TEST(StoredPatternSet, SwingFollowsTheStoredRowsPerBeat) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    // The swing needs one value per row of a beat: one stored value with 4 rows per beat grows to
    // 4. Without a usable rows-per-beat value the table is emptied, and 0xFFFFFFFF must not lead
    // to a table of that size.
    size_t swingSize;
  } cases[] = {
      {"resized to 4", {{"RPB.", U32(4)}, {"RPM.", U32(16)}, {"SWNG", U16(1) + U32(0x1000000)}}, 4},
      {"no rows per beat clears it", {{"SWNG", U16(2) + U32(0x1000000) + U32(0x1000000)}}, 0},
      {"absurd rows per beat clears it", {{"RPB.", U32(0xFFFFFFFF)}, {"SWNG", U16(1) + U32(0x1000000)}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = SongBuilder(ModuleType::QVLM, 1).pattern(0, 4).build();
    // No "num" entry is written here, yet pattern 0 must still be read.
    const std::string bytes = Container("qvlPc", {{Id16(0), Container("qvlP", c.entries)}});
    qvl::MemoryInputStream stream(bytes.data(), bytes.size());
    quarvel_test::patterns(*song).ReadPatternSet(stream);
    EXPECT_EQ(quarvel_test::patterns(*song)[0].tempoSwing.size(), c.swingSize);
  }
}
