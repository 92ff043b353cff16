// Real-world S3M and XM files (the XM ones too, so that the two formats share one byte-level
// header parser here): the details block the player prints for them, every file against what its
// own bytes say, and the first subsong's duration against the independent figure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// Gives 0 instead of reading past the end. The parsers below also index `b` directly in places,
// and those reads rely on the corpus files being complete.
uint16_t U16(const std::vector<uint8_t> &b, size_t at) { return at + 2 <= b.size() ? uint16_t(b[at] | (b[at + 1] << 8)) : 0; }
// Both halves are range-checked on their own, so a value cut off after two bytes yields its low
// half.
uint32_t U32(const std::vector<uint8_t> &b, size_t at) { return U16(b, at) | (uint32_t(U16(b, at + 2)) << 16); }

// What the header bytes say a reader must find.
struct Expected {
  ModuleType type = ModuleType::None;
  std::string title;
  int channels = 0, orders = 0, patterns = 0, instruments = 0, samples = 0;
  // Counted in frames, not bytes, so it can be compared with the sum of the loaded samples'
  // lengths whatever their bit depth or channel count.
  uint64_t sampleFrames = 0;  // all samples together
};

// Walks the fixed 96-byte header, then the orders, then the 16-bit sample pointers. `instruments`
// stays 0 because the format has samples only. The title ends at the first zero byte or after 27
// characters.
Expected FromS3m(const std::vector<uint8_t> &b) {
  Expected e;
  e.type = ModuleType::S3M;
  for (size_t i = 0; i < 27 && b[i] != 0; i++) e.title.push_back(char(b[i]));
  const int numOrders = U16(b, 32), numSamples = U16(b, 34);
  // Four is only the fallback for a file with no channel in use. Otherwise the count is the
  // highest used channel plus one, which may be less than 4: if only bytes 0 to 2 are in use, the
  // result is 3.
  e.channels = 4;
  for (int c = 0; c < 32; c++)
    if (b[64 + c] != 0xFF) e.channels = c + 1;
  // Only the run of 0xFF at the end is removed by the loop below; markers between real orders
  // still count.
  e.orders = numOrders;
  while (e.orders > 0 && b[96 + e.orders - 1] == 0xFF) e.orders--;
  e.patterns = std::min<int>(U16(b, 36), 240);
  e.samples = numSamples;
  for (int s = 0; s < numSamples; s++) {
    // Pointers are stored in units of 16 bytes, so 0x0012 means offset 0x120 = 288.
    const size_t at = size_t(U16(b, 96 + numOrders + 2 * s)) * 16;
    // Type 1 marks a PCM sample. Other types, such as Adlib instruments, have no sample data and
    // add nothing to the total.
    if (b[at] == 1) e.sampleFrames += U32(b, at + 16);
  }
  return e;
}

// Patterns and instruments vary in size and have no pointer table, so the parser has to step over
// each of them in file order to reach the sample headers.
Expected FromXm(const std::vector<uint8_t> &b) {
  Expected e;
  e.type = ModuleType::XM;
  std::string title(b.begin() + 17, b.begin() + 37);
  // A zero byte inside the title becomes a space and stays; only spaces at the end are trimmed
  // afterwards.
  for (char &c : title) if (c == 0) c = ' ';
  while (!title.empty() && title.back() == ' ') title.pop_back();
  e.title = title;
  const uint32_t headerSize = U32(b, 60);
  e.orders = U16(b, 64);
  e.channels = U16(b, 68);
  e.patterns = U16(b, 70);
  e.instruments = U16(b, 72);
  // The stored header size counts from its own position at offset 60, so a size of 276 puts the
  // first pattern at 336.
  size_t pos = 60 + headerSize;
  // Each pattern is its header, whose length comes first, plus the packed data size stored at
  // offset 7 of that header.
  for (int p = 0; p < e.patterns; p++) pos += U32(b, pos) + U16(b, pos + 7);
  for (int i = 0; i < e.instruments; i++) {
    const uint32_t insSize = U32(b, pos);
    const int n = U16(b, pos + 27);
    // The sample header size is read only if the instrument has samples; without any, there is no
    // such field to rely on.
    const uint32_t smpSize = n ? U32(b, pos + 29) : 0;
    pos += insSize;
    uint64_t data = 0;
    // All sample headers of an instrument come before all of its sample data. The data sizes are
    // therefore summed here and skipped in one step after the loop.
    for (int k = 0; k < n; k++, pos += smpSize) {
      const uint32_t bytes = U32(b, pos);
      data += bytes;
      // Turns bytes into frames by one shift for 16-bit (0x10) and one for stereo (0x20): 400
      // bytes of 16-bit stereo are 400 >> 2 = 100 frames. Samples past the 32nd of an instrument
      // are stepped over but not counted, as in the sample count below.
      if (k < 32) e.sampleFrames += bytes >> (((b[pos + 14] & 0x10) ? 1 : 0) + ((b[pos + 14] & 0x20) ? 1 : 0));
    }
    pos += data;
    e.samples += std::min(n, 32);
  }
  return e;
}

// The last entry has a .mod name but XM content, which is why the test picks its parser by the
// signature in the file and not by the extension.
const char *const kCorpusFiles[] = {
    "pachi/credits.s3m", "pachi/menu.s3m", "pachi/stage1.s3m", "pachi/stage3.s3m", "pachi/stage4.s3m",
    "pingus/gd-giirm.s3m", "heroes/endscroll.xm", "heroes/heroes01.xm", "heroes/heroes02.xm", "heroes/heroes03.xm",
    "heroes/heroes04.xm", "heroes/heroes05.xm", "heroes/heroes06.xm", "heroes/heroes07.xm", "heroes/heroes08.xm",
    "heroes/heroes09.xm", "heroes/heroes10.xm", "heroes/intro.xm", "heroes/menu.xm", "pekka-kana-2/bigboss.xm",
    "pekka-kana-2/hiscore.xm", "pekka-kana-2/intro.xm", "pekka-kana-2/map.xm", "pekka-kana-2/song01.xm",
    "pekka-kana-2/song02.xm", "pekka-kana-2/song03.xm", "pekka-kana-2/song05.xm", "pekka-kana-2/song06.xm",
    "pekka-kana-2/song07.xm", "pekka-kana-2/song08.xm", "pekka-kana-2/song09.xm", "pekka-kana-2/song10.xm",
    "pekka-kana-2/song12.xm", "pekka-kana-2/song13.xm", "tecnoballz/area1-game2.mod"};

// The independent player's duration of each file's first subsong (peer-durations.tsv).
std::map<std::string, double> PeerDurations() {
  // Reads rows of name, seconds and subsong count, separated by white space; the count is read
  // only to reach the next row. Reading stops at the first row that does not parse, and a missing
  // file gives an empty map, in which case no durations are compared.
  std::map<std::string, double> d;
  std::ifstream in(quarvel_test::corpus_dir() / "peer-durations.tsv");
  std::string name;
  double seconds;
  int subsongs;
  while (in >> name >> seconds >> subsongs) d[name] = seconds;
  return d;
}

}  // namespace

// Parses each file twice, once with the small parser above and once with the real loader, and
// compares the two. The expected values thus come from the file itself and need no table.
TEST(S3mXmCorpus, EveryFileMatchesItsHeader) {
  QUARVEL_REQUIRE_CORPUS();
  const auto peer = PeerDurations();
  for (const char *name : kCorpusFiles) {
    SCOPED_TRACE(name);
    const fs::path file = quarvel_test::corpus_dir() / name;
    ASSERT_TRUE(fs::exists(file));
    const std::vector<uint8_t> b = quarvel_test::read_bytes(file);
    const bool isXm = b.size() > 17 && std::string(b.begin(), b.begin() + 17) == "Extended Module: ";
    const Expected e = isXm ? FromXm(b) : FromS3m(b);

    auto song = std::make_unique<CSoundFile>();
    ASSERT_TRUE(song->LoadModule(FileCursor::FromMemory(b.data(), b.size())));
    EXPECT_EQ(song->GetType(), e.type);
    EXPECT_EQ(song->m_SongName, e.title);
    EXPECT_EQ(song->GetNumChannels(), e.channels);
    EXPECT_EQ(song->Order().GetLengthTailTrimmed(), e.orders);
    EXPECT_EQ(quarvel_test::patterns(*song).Size(), e.patterns);
    EXPECT_EQ(song->GetNumInstruments(), e.instruments);
    EXPECT_EQ(song->GetNumSamples(), e.samples);
    uint64_t frames = 0;
    // Sample numbers start at 1, so the loop includes GetNumSamples() itself.
    for (SAMPLEINDEX s = 1; s <= song->GetNumSamples(); s++) {
      frames += song->GetSample(s).length;
      if (song->GetSample(s).length) {
        EXPECT_TRUE(song->GetSample(s).HasData()) << s;
      }
    }
    EXPECT_EQ(frames, e.sampleFrames);

    // The player plays every subsong; the first one is what the independent player measures.
    const auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
    ASSERT_FALSE(results.empty());
    const auto it = peer.find(name);
    if (it != peer.end()) {
      // Allows 1 percent either way, so a 120-second song may differ by 1.2 seconds. Files without
      // an entry in the table skip this check.
      EXPECT_NEAR(results.front().duration, it->second, it->second * 0.01);
    }
  }
}

struct InfoCase {
  const char *file;
  const char *type, *tracker, *title;
  int channels, orders, patterns, instruments, samples;
};

class S3mXmCorpusInfo : public ::testing::TestWithParam<InfoCase> {};

// Checks the printed details, not the loaded song, so the numbers are compared as text. The
// expected strings are fixed in the table below because the tracker name and type description
// cannot be taken from single header fields.
TEST_P(S3mXmCorpusInfo, DetailsBlock) {
  QUARVEL_REQUIRE_CORPUS();
  const InfoCase &c = GetParam();
  const fs::path file = quarvel_test::corpus_dir() / c.file;
  ASSERT_TRUE(fs::exists(file)) << file;
  auto info = quarvel_test::info_fields(file);
  EXPECT_EQ(info["Type"], c.type);
  EXPECT_EQ(info["Tracker"], c.tracker);
  EXPECT_EQ(info["Title"], c.title);
  EXPECT_EQ(info["Channels"], std::to_string(c.channels));
  EXPECT_EQ(info["Orders"], std::to_string(c.orders));
  EXPECT_EQ(info["Patterns"], std::to_string(c.patterns));
  EXPECT_EQ(info["Instruments"], std::to_string(c.instruments));
  EXPECT_EQ(info["Samples"], std::to_string(c.samples));
}

// The cases are named by index (file0, file1, ...) because test names may not contain the slashes
// and dots of the paths.
INSTANTIATE_TEST_SUITE_P(
    Corpus, S3mXmCorpusInfo,
    ::testing::Values(
        InfoCase{"pachi/credits.s3m", "s3m (ScreamTracker 3)", "Impulse Tracker 2.12", "Crystal Dragon", 12, 21, 23, 0, 29},
        InfoCase{"pachi/menu.s3m", "s3m (ScreamTracker 3)", "Impulse Tracker 2.14", "Realm of Chaos", 9, 43, 41, 0, 22},
        InfoCase{"pingus/gd-giirm.s3m", "s3m (ScreamTracker 3)", "Impulse Tracker 2.14p1", "Goose in Israel", 32, 9, 12, 0, 24},
        InfoCase{"heroes/menu.xm", "xm (FastTracker II)", "FastTracker 2 or compatible", "", 8, 24, 23, 19, 19},
        InfoCase{"pekka-kana-2/song01.xm", "xm (FastTracker II)", "FastTracker 2 or compatible", "Song 1", 8, 22, 21, 21, 21},
        InfoCase{"tecnoballz/area1-game2.mod", "xm (FastTracker II)", "rst's SoundTracker", "area1-game", 4, 31, 28, 30, 7}),
    [](const auto &info) { return "file" + std::to_string(info.index); });
