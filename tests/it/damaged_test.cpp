// Damaged, truncated and hostile IT and qvlm files: the reader keeps what it can and never reads
// outside the file, hangs or allocates for data that is not there.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "it_support.hpp"

using namespace Quarvel;
using quarvel_test::ItInstrumentSpec;
using quarvel_test::ItSampleSpec;
using quarvel_test::ItWriter;
using quarvel_test::bytes_of;
using quarvel_test::concat;
using quarvel_test::instrument_extension_block;
using quarvel_test::le16;
using quarvel_test::le32;
using quarvel_test::serial_container;
using quarvel_test::song_extension_block;

namespace {

// A file with a bit of everything the reader knows.
ItWriter RichFile(bool qvlm) {
  std::vector<int8_t> wave(300);
  for (size_t i = 0; i < wave.size(); i++) wave[i] = static_cast<int8_t>(i * 5);
  std::vector<int16_t> wave16(200);
  for (size_t i = 0; i < wave16.size(); i++) wave16[i] = static_cast<int16_t>(i * 301);
  ItInstrumentSpec ins;
  ins.volumeEnvelope = {.flags = 0x07, .points = {{64, 0}, {32, 10}, {0, 30}}, .loopStart = 0, .loopEnd = 1};
  std::vector<uint8_t> high(120, 0);
  ins.after = concat({bytes_of("XLVQ"), high, bytes_of("MSNI"), le32(5), bytes_of("GULP"), {3}});
  std::vector<uint8_t> adpcm(16, 1);
  adpcm.resize(40, 0x35);
  ItSampleSpec adpcmSample;
  adpcmSample.convert = 0xFF;
  adpcmSample.length = 48;
  adpcmSample.data = adpcm;
  ItWriter w;
  w.title("rich")
      .history({{0x4A21, 0x8000, 100}})
      .midiConfig(std::vector<uint8_t>(4896, 'F'))
      .chunk("PNAM", std::vector<uint8_t>(64, 'p'))
      .chunk("CNAM", std::vector<uint8_t>(80, 'c'))
      .message("hello\rworld")
      .instrument(1, ins)
      .instrument(2, ins)
      .sample(1, ItSampleSpec::pcm8(wave))
      .sample(2, ItSampleSpec::compressed8(wave, true, wave))
      .sample(3, ItSampleSpec::compressed16(wave16, false))
      .sample(4, adpcmSample)
      .orders({0, 1, 0})
      .cell(0, 0, 0, {.note = 60, .instr = 1, .vol = 64, .effect = 1, .param = 4})
      .cell(0, 1, 2, {.note = 62, .instr = 2, .vol = 0xC5})
      .cell(1, 3, 5, {.note = 255, .effect = 20, .param = 0x90})
      .trailer(concat({instrument_extension_block({{"..VG", 4, {le32(30), le32(40)}}}),
                       song_extension_block({{"..TD", le16(140)}, {"AUTH", bytes_of("me")}})}));
  if (qvlm) {
    w.magic("lvq.").cwtv(0x0891).extensionArea(serial_container(
        "qvlm", {{"1", concat({le16(1), {3}, bytes_of("abc"), le16(0), le16(0), le16(0)})}, {"2", le16(0)}}));
  }
  return w;
}

TEST(ItDamaged, EveryTruncationLoadsOrIsRejected) {
  for (bool qvlm : {false, true}) {
    SCOPED_TRACE(qvlm ? "qvlm" : "it");
    const auto full = RichFile(qvlm).build();
    auto whole = it_test::Load(full);
    ASSERT_TRUE(whole->ok);
    EXPECT_EQ(whole->song->m_SongArtist, "me");
    for (size_t length = 0; length < full.size(); length += (length < 400 ? 1 : 13)) {
      auto song = it_test::Load(std::vector<uint8_t>(full.begin(), full.begin() + length));
      if (song->ok) {
        EXPECT_TRUE(song->song->IsType(ItLikeTypes)) << length;
      }
    }
  }
}

TEST(ItDamaged, RandomisedBytesNeverBreakTheReader) {
  const auto full = RichFile(true).build();
  std::mt19937 rng(1234);
  for (int round = 0; round < 300; round++) {
    auto bytes = full;
    const int changes = 1 + static_cast<int>(rng() % 16);
    for (int i = 0; i < changes; i++) bytes[192 + rng() % (bytes.size() - 192)] = static_cast<uint8_t>(rng());
    auto song = it_test::Load(bytes);
    EXPECT_TRUE(song->ok);
  }
}

TEST(ItDamaged, OffsetsIntoNonsense) {
  struct Case {
    const char *name;
    ItWriter writer;
  };
  ItInstrumentSpec ins;
  ItSampleSpec sample = ItSampleSpec::pcm8({1, 2, 3, 4});
  ItSampleSpec compressed = ItSampleSpec::compressed16({1, 2, 3}, true);
  compressed.dataOffset = 0;  // the header itself, read as compressed blocks
  compressed.length = 1000;
  std::vector<Case> cases;
  cases.push_back({"pattern at the header", ItWriter().patternOffset(0, 4)});
  cases.push_back({"pattern at the last byte", ItWriter().patternOffset(0, 0)});
  cases.push_back({"instrument at the order list", ItWriter().instrument(1, ins).instrumentOffset(1, 192)});
  cases.push_back({"sample header inside the file header", ItWriter().sample(1, sample).sampleOffset(1, 100)});
  cases.push_back({"compressed data at the file start", ItWriter().sample(1, compressed)});
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = c.writer.build();
    if (std::string(c.name) == "pattern at the last byte") {
      const uint32_t last = static_cast<uint32_t>(bytes.size() - 1);
      std::memcpy(&bytes[194], &last, 4);  // the one pattern offset (two order bytes before it)
    }
    auto song = it_test::Load(bytes);
    EXPECT_TRUE(song->ok);
  }
}

TEST(ItDamaged, CompressedBlocksNeverDecodePastTheirEnd) {
  // The block's length says 3 bytes; the bits after it (another block header and its data)
  // must not be taken as more values of the first block.
  std::vector<uint8_t> data = {3, 0, 0x01, 0x04, 0x00};  // codes 1 and 2, then 6 bits of a third
  const auto second = quarvel_test::it_compress8({9, 9, 9}, false);
  data.insert(data.end(), second.begin(), second.end());
  ItSampleSpec s;
  s.flags = 0x09;
  s.convert = 0x01;
  s.length = 5;
  s.data = data;
  auto song = it_test::Load(ItWriter().sample(1, s));
  const SongSample &smp = song->song->GetSample(1);
  ASSERT_TRUE(smp.HasData());
  EXPECT_EQ(smp.Data8()[0], 1);
  EXPECT_EQ(smp.Data8()[1], 3);
  EXPECT_EQ(smp.Data8()[2], 3);  // what was left of the block: a code of zero
  EXPECT_EQ(smp.Data8()[3], 9);  // the next block starts afresh
  EXPECT_EQ(smp.Data8()[4], 9);
}

}  // namespace
