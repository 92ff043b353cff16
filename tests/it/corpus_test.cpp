// Real-world IT files: the details block the player prints for them, and every sample of every
// file loaded with its full stored length.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/corpus_info.hpp"
#include "common/paths.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;
namespace fs = std::filesystem;

namespace {

struct CorpusCase {
  const char *file;
  const char *title;
  const char *tracker;
  int channels, orders, patterns, instruments, samples;
};

class ItCorpusInfo : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(ItCorpusInfo, DetailsBlock) {
  QUARVEL_REQUIRE_CORPUS();
  const CorpusCase &c = GetParam();
  const fs::path file = quarvel_test::corpus_dir() / "pingus" / c.file;
  ASSERT_TRUE(fs::exists(file)) << file;
  auto info = quarvel_test::info_fields(file);
  EXPECT_EQ(info["Title"], c.title);
  EXPECT_EQ(info["Type"], "it (Impulse Tracker)");
  EXPECT_EQ(info["Tracker"], c.tracker);
  EXPECT_EQ(info["Channels"], std::to_string(c.channels));
  EXPECT_EQ(info["Orders"], std::to_string(c.orders));
  EXPECT_EQ(info["Patterns"], std::to_string(c.patterns));
  EXPECT_EQ(info["Instruments"], std::to_string(c.instruments));
  EXPECT_EQ(info["Samples"], std::to_string(c.samples));
}

// Titles, channel counts (highest channel with data), order counts (up to the end marker) and
// the stored counts, read from the files' bytes with an independent script.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ItCorpusInfo,
    ::testing::Values(
        CorpusCase{"gd-cancn.it", "pingus cancan", "Impulse Tracker 2.14p1", 3, 5, 5, 7, 10},
        CorpusCase{"gd-matth.it", "Matthias", "Impulse Tracker 2.14p1", 4, 12, 6, 0, 10},
        CorpusCase{"goin_march.it", "Goin' march", "Sendrix Tracker 1.09 - 1.16", 4, 29, 14, 0, 6},
        CorpusCase{"pingus-2.it", "pingus - game over", "Impulse Tracker 2.14p3", 17, 3, 3, 12, 11},
        CorpusCase{"rough_journey.it", "Rough journey", "Sendrix Tracker 1.09 - 1.16", 7, 48, 10, 6, 6},
        CorpusCase{"sorcerer.it", "The Sorcerer's Apprentice", "Impulse Tracker 2.14p2", 15, 9, 8, 26, 12},
        CorpusCase{"the_big_march_in_space.it", "The big march in space", "Sendrix Tracker 1.09 - 1.16", 4, 15, 7,
                   0, 3}),
    [](const auto &info) { return "file" + std::to_string(info.index); });

// Every IT file of the corpus: every sample keeps its stored length (none is cut as if its
// data were missing) and has its data.
TEST(ItCorpus, EverySampleKeepsItsLength) {
  QUARVEL_REQUIRE_CORPUS();
  const fs::path dir = quarvel_test::corpus_dir() / "pingus";
  int checked = 0;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".it") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::vector<uint8_t> b = quarvel_test::read_bytes(entry.path());
    auto song = std::make_unique<CSoundFile>();
    ASSERT_TRUE(song->LoadModule(FileCursor::FromMemory(b.data(), b.size())));
    const uint16_t numSamples = b[36] | (b[37] << 8), numOrders = b[32] | (b[33] << 8);
    const uint16_t numInstruments = b[34] | (b[35] << 8);
    const size_t table = 192 + numOrders + 4u * numInstruments;
    for (uint16_t s = 0; s < numSamples; s++) {
      const size_t at = table + 4u * s;
      const uint32_t header = b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
      const uint32_t length = b[header + 48] | (b[header + 49] << 8) | (b[header + 50] << 16) | (uint32_t(b[header + 51]) << 24);
      const SongSample &smp = song->GetSample(SAMPLEINDEX(s + 1));
      EXPECT_EQ(smp.length, length) << "sample " << s + 1;
      if (length) {
        EXPECT_TRUE(smp.HasData()) << "sample " << s + 1;
      }
    }
    checked++;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
