// Small hostile files of the other formats: counts that promise far more than the file holds.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"

using namespace formats_test;

namespace {

uint64_t AllocatedCells(const CSoundFile &song) {
  uint64_t cells = 0;
  for (const Pattern &p : quarvel_test::patterns(song)) {
    if (p.IsValid()) cells += uint64_t(p.GetNumRows()) * p.GetNumChannels();
  }
  return cells;
}

}  // namespace

TEST(Hostile, ManyHugeEmptyPatternsAreLimited) {
  // 4000 patterns of 1024 rows in 127 channels take 6 bytes each to declare.
  quarvel_test::DbmWriter w;
  w.channels = 127;
  w.patterns.assign(4000, {1024, {}});
  const Bytes bytes = w.build();
  Loaded l = Load(bytes);
  ASSERT_TRUE(l.ok);
  EXPECT_LE(AllocatedCells(*l), (4u << 20) + 32u * bytes.size());
  EXPECT_TRUE(quarvel_test::patterns(*l).IsValidPat(0));
}

TEST(Hostile, BlockWiderThanItsData) {
  // A block that claims 65535 tracks and rows but holds a few bytes.
  quarvel_test::MedWriter w;
  w.version = '1';
  Bytes bytes = w.build();
  const uint32_t blockArray = (bytes[16] << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
  const uint32_t block = (bytes[blockArray] << 24) | (bytes[blockArray + 1] << 16) | (bytes[blockArray + 2] << 8) | bytes[blockArray + 3];
  for (uint32_t i = 0; i < 4; i++) bytes[block + i] = 0xFF;
  Loaded l = Load(bytes);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumChannels(), MAX_BASECHANNELS);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), MAX_PATTERN_ROWS);
}

TEST(Hostile, SharedTracksOfHostileLength) {
  // Every channel of every order uses the one long track; the work stays bounded.
  quarvel_test::DsmiWriter w;
  w.channels = 32;
  w.orders.assign(255, {64, std::vector<uint16_t>(32, 1)});
  w.trackMap = {1};
  Bytes events;
  for (int i = 0; i < 20000; i++) events.insert(events.end(), {0, 0x81, 3});
  w.tracks = {events};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(254, 0, 31).command, EffectCommand::Speed);
}

TEST(Hostile, PlacedPatternsOverlappingEverywhere) {
  quarvel_test::PlmWriter w;
  w.channels = 32;
  quarvel_test::PlmPattern p;
  p.rows = 255;
  p.channels = 32;
  p.cells[{254, 31}] = {0x40, 1, 10, 0, 0};
  w.patterns = {p};
  w.placements.assign(30000, {0, 0, 0});
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(3, 62, 31).note, 61);
}
