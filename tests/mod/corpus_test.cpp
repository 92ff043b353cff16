// Real-world MOD files: the details block the player prints for them, and a load of every MOD of
// the corpus checked against what the file's own bytes say.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/corpus_info.hpp"
#include "common/engine_access.hpp"
#include "common/paths.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;
namespace fs = std::filesystem;

namespace {

// The details test expects this text twice, inside the parentheses of Type and alone in Tracker,
// so a change here moves both checks.
const std::string kModLongName = "ProTracker / NoiseTracker / Soundtracker / SoundTracker 2.6 / Ice Tracker / Mod's Grave";

}  // namespace

struct CorpusCase {
  const char *file;
  const char *title;
  int channels, orders, patterns;
};

class ModCorpusInfo : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(ModCorpusInfo, DetailsBlock) {
  QUARVEL_REQUIRE_CORPUS();
  const CorpusCase &c = GetParam();
  const fs::path file = quarvel_test::corpus_dir() / c.file;
  // An assert rather than an expect, so info_fields is not called with a path that does not exist.
  ASSERT_TRUE(fs::exists(file)) << file;
  auto info = quarvel_test::info_fields(file);
  EXPECT_EQ(info["Title"], c.title);
  EXPECT_EQ(info["Type"], "mod (" + kModLongName + ")");
  EXPECT_EQ(info["Tracker"], kModLongName);
  EXPECT_EQ(info["Channels"], std::to_string(c.channels));
  EXPECT_EQ(info["Orders"], std::to_string(c.orders));
  EXPECT_EQ(info["Patterns"], std::to_string(c.patterns));
  EXPECT_EQ(info["Instruments"], "0");
  EXPECT_EQ(info["Samples"], "31");
}

// Cases are named by index because the paths hold slashes, dots and hyphens, which GoogleTest does
// not accept in test names.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ModCorpusInfo,
    ::testing::Values(CorpusCase{"ironseed/AARD.MOD", "Aard", 8, 32, 21},
                      CorpusCase{"ironseed/CARGO.MOD", "", 4, 8, 6},
                      CorpusCase{"ironseed/CHARGEN.MOD", "\"Crew Generation\"", 6, 86, 45},
                      CorpusCase{"ironseed/SCAVENG.MOD", " modus x", 6, 61, 40},
                      CorpusCase{"ironseed/VOID.MOD", "Void dwellers", 8, 52, 38},
                      CorpusCase{"tecnoballz/tecnoballz.mod", "tecnoballz", 4, 30, 16},
                      CorpusCase{"tecnoballz/in-game-music-1_reg.mod", "ingamemusic1", 4, 55, 29},
                      CorpusCase{"tecnoballz/fridge-in-space_from_reg-zbb.mod", "fridge in space", 4, 31, 30}),
    [](const auto &info) { return "file" + std::to_string(info.index); });

// Every MOD of the corpus, against its own bytes: tag, title, order count and stored patterns.
TEST(ModCorpus, EveryFileMatchesItsHeader) {
  QUARVEL_REQUIRE_CORPUS();
  int checked = 0;
  for (const char *folder : {"ironseed", "tecnoballz"}) {
    const fs::path dir = quarvel_test::corpus_dir() / folder;
    // One missing folder is tolerated; if neither yields a tagged file, the count at the end fails
    // the test.
    if (!fs::is_directory(dir)) continue;
    for (const auto &entry : fs::directory_iterator(dir)) {
      const std::vector<uint8_t> b = quarvel_test::read_bytes(entry.path());
      // The header takes 20 title bytes, 31 sample headers of 30, the order count, the restart
      // byte, 128 orders and the 4-byte tag: 1084 in all. Shorter files would put the fixed
      // offsets below out of range.
      if (b.size() < 1084) continue;
      const std::string tag(b.begin() + 1080, b.begin() + 1084);
      CHANNELINDEX channels = 0;
      if (tag == "M.K.") channels = 4;
      else if (tag == "6CHN" || tag == "8CHN") channels = CHANNELINDEX(tag[0] - '0');
      else continue;  // not a tagged MOD (one of these files is an XM under a .mod name)
      SCOPED_TRACE(entry.path().string());

      auto song = std::make_unique<CSoundFile>();
      // A failed assert leaves the whole test, so the files after a MOD that does not load go
      // unchecked.
      ASSERT_TRUE(song->LoadModule(FileCursor::FromMemory(b.data(), b.size())));
      EXPECT_EQ(song->GetType(), ModuleType::MOD);
      EXPECT_EQ(song->GetNumChannels(), channels);
      EXPECT_EQ(song->GetNumSamples(), 31);

      std::string title(b.begin(), b.begin() + 20);
      // NULs turn into spaces before the trailing ones are trimmed, so a NUL inside the title
      // stays as a space.
      for (char &ch : title) if (ch == 0) ch = ' ';
      while (!title.empty() && title.back() == ' ') title.pop_back();
      EXPECT_EQ(song->m_SongName, title);

      const int numOrders = b[950];
      int highest = 0;
      // All 128 entries are scanned, not just the first numOrders, because a pattern named past
      // the song's end counts as stored too. A highest number of 20 means 21 patterns.
      for (int i = 0; i < 128; i++) highest = std::max<int>(highest, b[952 + i]);
      EXPECT_EQ(song->Order().GetLengthTailTrimmed(), numOrders);
      EXPECT_EQ(quarvel_test::patterns(*song).Size(), highest + 1);
      for (int i = 0; i < numOrders; i++) EXPECT_EQ(song->Order()[ORDERINDEX(i)], b[952 + i]);

      // The samples hold the file's bytes: the last sample's data ends the file.
      SAMPLEINDEX last = 31;
      while (last > 0 && song->GetSample(last).length == 0) last--;
      // If no sample has a length, the search ends at 0, which is not a sample slot.
      ASSERT_GT(last, 0);
      const SongSample &smp = song->GetSample(last);
      ASSERT_TRUE(smp.HasData());
      // Sample data is signed, hence the cast. A wrong pattern count would shift all sample data
      // by whole patterns, and this comparison would notice.
      EXPECT_EQ(uint8_t(smp.Data8()[smp.length - 1]), b.back());
      checked++;
    }
  }
  // Without this, a corpus with no tagged MOD would pass having checked nothing.
  EXPECT_GT(checked, 0);
}
