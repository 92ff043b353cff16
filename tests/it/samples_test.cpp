// IT sample headers and every stored form of sample data: plain PCM in both byte orders and
// signs, delta and byte-delta coding, stereo, ADPCM and both compression variants.
#include <gtest/gtest.h>

#include <cmath>

#include "it_support.hpp"

using namespace Quarvel;
using quarvel_test::ItSampleSpec;
using quarvel_test::ItWriter;
using quarvel_test::concat;
using quarvel_test::le32;

namespace {

// Flattens a sample into plain ints so that 8-bit and 16-bit results compare alike. The length
// counts frames, so it is multiplied by the channel count, and stereo comes out interleaved. A
// sample without data gives an empty list.
std::vector<int> Values(const SongSample &s) {
  std::vector<int> v;
  if (!s.HasData()) return v;
  const size_t n = size_t(s.length) * s.GetNumChannels();
  for (size_t i = 0; i < n; i++) v.push_back(s.flags[SampleFlags::Is16Bit] ? s.Data16()[i] : s.Data8()[i]);
  return v;
}

// Takes the raw header values and does not match the length against the data, so a case can claim
// more than it stores. In the tables below, flag 0x02 means 16-bit and 0x04 stereo; conversion bit
// 0x01 means signed, 0x02 big-endian, 0x04 delta and 0x08 byte delta, while the whole value 0xFF
// selects ADPCM.
ItSampleSpec Stored(uint8_t flags, uint8_t convert, uint32_t length, std::vector<uint8_t> data) {
  ItSampleSpec s;
  s.flags = flags;
  s.convert = convert;
  s.length = length;
  s.data = std::move(data);
  return s;
}

TEST(ItSampleData, PlainForms) {
  struct Case {
    const char *name;
    ItSampleSpec sample;
    uint16_t cwtv;
    bool is16, stereo;
    std::vector<int> values;  // stereo interleaved
  };
  // ADPCM data starts with a table of 16 deltas, followed by two samples per byte with the low
  // nibble first. 0x21 therefore picks entry 1 (+1) and then entry 2 (+2), which gives 1 and 3.
  std::vector<uint8_t> adpcm(16, 0);
  adpcm[1] = 1;
  adpcm[2] = 2;
  adpcm.push_back(0x21);
  // Deltas add up with wrap-around: 1, 1, 1, 0xFE gives 1, 2, 3, 1. Byte delta sums single bytes
  // across sample borders: 34 DE F0 FE becomes 34 12 02 00, that is 0x1234 and 2. Stereo is stored
  // as the whole left channel and then the whole right one, so 1 2 3 4 interleaves to 1 3 2 4.
  // Before 2.14 the stereo flag has no effect, and the same bytes are read as mono 1, 2.
  const Case cases[] = {
      {"8-bit signed", Stored(0x01, 0x01, 4, {0, 0x7F, 0x80, 0xFF}), 0x214, false, false, {0, 127, -128, -1}},
      {"8-bit unsigned", Stored(0x01, 0x00, 3, {0x80, 0xFF, 0x00}), 0x214, false, false, {0, 127, -128}},
      {"8-bit delta", Stored(0x01, 0x05, 4, {1, 1, 1, 0xFE}), 0x214, false, false, {1, 2, 3, 1}},
      {"16-bit signed", Stored(0x03, 0x01, 2, {0x34, 0x12, 0xFF, 0xFF}), 0x214, true, false, {0x1234, -1}},
      {"16-bit big-endian", Stored(0x03, 0x03, 2, {0x12, 0x34, 0x80, 0x00}), 0x214, true, false, {0x1234, -32768}},
      {"16-bit unsigned", Stored(0x03, 0x00, 2, {0x00, 0x80, 0xFF, 0xFF}), 0x214, true, false, {0, 0x7FFF}},
      {"16-bit delta", Stored(0x03, 0x05, 2, {1, 0, 1, 0}), 0x214, true, false, {1, 2}},
      {"16-bit byte delta", Stored(0x03, 0x09, 2, {0x34, 0xDE, 0xF0, 0xFE}), 0x214, true, false, {0x1234, 2}},
      {"8-bit stereo", Stored(0x05, 0x01, 2, {1, 2, 3, 4}), 0x214, false, true, {1, 3, 2, 4}},
      {"16-bit stereo", Stored(0x07, 0x01, 1, {1, 0, 2, 0}), 0x214, true, true, {1, 2}},
      {"stereo flag before 2.14", Stored(0x05, 0x01, 2, {1, 2, 3, 4}), 0x213, false, false, {1, 2}},
      {"ADPCM", Stored(0x01, 0xFF, 2, adpcm), 0x214, false, false, {1, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto song = it_test::Load(ItWriter().cwtv(c.cwtv).sample(1, c.sample));
    // A failed assertion leaves the whole test, so the cases after it are not run.
    ASSERT_TRUE(song->ok);
    const SongSample &s = song->song->GetSample(1);
    EXPECT_EQ(s.flags[SampleFlags::Is16Bit], c.is16);
    EXPECT_EQ(s.flags[SampleFlags::Stereo], c.stereo);
    EXPECT_EQ(Values(s), c.values);
  }
}

// The sine stays within 100 and the sawtooth adds 0 to 18, so the values lie between -100 and 118
// and fit into int8_t.
std::vector<int8_t> Wave8(size_t n) {
  std::vector<int8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<int8_t>(std::lround(100 * std::sin(i * 0.05) + (i % 7) * 3));
  return v;
}

// The XOR touches just the lowest three bits, so the values stay close to the 30000 peak and fit
// into int16_t while the steps between them become uneven.
std::vector<int16_t> Wave16(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(std::lround(30000 * std::sin(i * 0.03)) ^ (i % 5));
  return v;
}

TEST(ItSampleData, CompressedForms) {
  // A compressed block covers 0x8000 bytes of output, that is 0x8000 samples in 8 bits or 0x4000
  // in 16 bits. The extra 300 samples force a second, shorter block, so the change of block is
  // covered too.
  const auto left8 = Wave8(0x8000 + 300), right8 = Wave8(0x8000 + 300);
  const auto left16 = Wave16(0x4000 + 300);
  // Both waves are identical, so the right channel is reversed; otherwise swapped or doubled
  // channels would go unnoticed.
  std::vector<int8_t> reversed(right8.rbegin(), right8.rend());
  struct Case {
    const char *name;
    ItSampleSpec sample;
    std::vector<int> want;
  };
  auto widen = [](const auto &values) { return std::vector<int>(values.begin(), values.end()); };
  std::vector<int> stereoWant;
  // Interleaves the channels, because that is the order in which Values reads a stereo sample.
  for (size_t i = 0; i < left8.size(); i++) {
    stereoWant.push_back(left8[i]);
    stereoWant.push_back(reversed[i]);
  }
  const Case cases[] = {
      {"8-bit, 2.14 compression", ItSampleSpec::compressed8(left8, false), widen(left8)},
      {"8-bit, 2.15 compression", ItSampleSpec::compressed8(left8, true), widen(left8)},
      {"16-bit, 2.14 compression", ItSampleSpec::compressed16(left16, false), widen(left16)},
      {"16-bit, 2.15 compression", ItSampleSpec::compressed16(left16, true), widen(left16)},
      {"8-bit stereo, 2.15 compression", ItSampleSpec::compressed8(left8, true, reversed), stereoWant},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto song = it_test::Load(ItWriter().sample(1, c.sample));
    const SongSample &s = song->song->GetSample(1);
    EXPECT_EQ(s.length, c.sample.length);
    // A mismatch reports the name of the case and not the values.
    EXPECT_TRUE(Values(s) == c.want);
  }
}

TEST(ItSampleData, CompressionVariantFollowsTheConversionFlag) {
  // The same stream read as first-order and as second-order deltas.
  auto sample = ItSampleSpec::compressed8({1, 2, 3, 4}, false);
  auto first = it_test::Load(ItWriter().sample(1, sample));
  EXPECT_EQ(Values(first->song->GetSample(1)), (std::vector<int>{1, 2, 3, 4}));
  // Bit 0x04 of the conversion byte selects the second-order variant for the same compressed
  // bytes.
  sample.convert |= 0x04;
  auto second = it_test::Load(ItWriter().sample(1, sample));
  // The stream holds the deltas 1, 1, 1, 1. Summed once they give 1, 2, 3, 4, and summed again 1,
  // 3, 6, 10.
  EXPECT_EQ(Values(second->song->GetSample(1)), (std::vector<int>{1, 3, 6, 10}));
}

TEST(ItSampleData, LengthsAreLimitedToWhatTheFileHolds) {
  struct Case {
    const char *name;
    ItSampleSpec sample;
    uint32_t length;
  };
  // Compressed data spends at least one bit on a sample, so its bytes times 8 is the most it could
  // hold, and the huge length is cut to that.
  auto compressed = ItSampleSpec::compressed8({5, 6, 7}, false);
  compressed.length = 0x10000000;
  std::vector<uint8_t> adpcm(20, 0x11);
  // Plain data is limited by whole frames: 10 bytes at 4 bytes per 16-bit stereo frame give 2, and
  // the odd 2 bytes are ignored. For ADPCM the 16 table bytes come off first, leaving 4 bytes with
  // two samples each, so 8.
  const Case cases[] = {
      {"plain 8-bit", Stored(0x01, 0x01, 0xFFFFFFFF, {1, 2, 3, 4}), 4},
      {"plain 16-bit stereo", Stored(0x07, 0x01, 1000, std::vector<uint8_t>(10, 1)), 2},
      {"compressed", compressed, static_cast<uint32_t>(compressed.data.size() * 8)},
      {"ADPCM", Stored(0x01, 0xFF, 0x7FFFFFFF, adpcm), 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto song = it_test::Load(ItWriter().sample(1, c.sample));
    ASSERT_TRUE(song->ok);
    EXPECT_EQ(song->song->GetSample(1).length, c.length);
  }
  auto sample = Stored(0x01, 0x01, 100, {1, 2, 3});
  // With the data offset beyond the end of the file nothing can be read, so the length drops to 0
  // instead of staying at 100.
  sample.dataOffset = 0x10000000;
  auto outside = it_test::Load(ItWriter().sample(1, sample));
  EXPECT_EQ(outside->song->GetSample(1).length, 0u);
  EXPECT_FALSE(outside->song->GetSample(1).HasData());
}

TEST(ItSampleHeader, Fields) {
  ItSampleSpec desc = ItSampleSpec::pcm8(std::vector<int8_t>(100, 1));
  desc.name = "kick";
  // Fills the name field up to its 26 characters; the padding must be gone from the loaded name.
  desc.name.resize(26, ' ');
  desc.fileName = "KICK.WAV";
  desc.volume = 32;
  // Global volume ends at 64, so 80 is cut, whereas the default volume is scaled by 4 and 32
  // becomes 128.
  desc.globalVolume = 80;
  // Bit 0x80 turns panning on and the rest is the position on a scale of 0 to 64, so 16 becomes 64
  // out of 256.
  desc.pan = 0x80 | 16;
  // 0x10 is the loop, 0x40 makes it ping-pong and 0x20 is the sustain loop, whose own ping-pong
  // bit stays clear.
  desc.flags |= 0x10 | 0x40 | 0x20;
  desc.loopStart = 10;
  desc.loopEnd = 500;  // beyond the sample: cut to its end
  desc.sustainStart = 20;
  desc.sustainEnd = 30;
  desc.c5Speed = 22050;
  desc.vibSpeed = 7;
  // The top bit is not kept, so 0x85 arrives as a depth of 5.
  desc.vibDepth = 0x85;
  desc.vibRate = 9;
  desc.vibType = 1;
  auto song = it_test::Load(ItWriter().sample(1, desc));
  const SongSample &s = song->song->GetSample(1);
  EXPECT_STREQ(song->song->GetSampleName(1), "kick");
  EXPECT_STREQ(s.fileName, "KICK.WAV");
  EXPECT_EQ(s.volume, 128);
  EXPECT_EQ(s.globalVolume, 64);
  EXPECT_EQ(s.pan, 64);
  EXPECT_TRUE(s.flags[SampleFlags::Panning]);
  EXPECT_TRUE(s.flags[SampleFlags::Loop]);
  EXPECT_TRUE(s.flags[SampleFlags::PingPongLoop]);
  EXPECT_TRUE(s.flags[SampleFlags::SustainLoop]);
  EXPECT_FALSE(s.flags[SampleFlags::PingPongSustain]);
  EXPECT_EQ(s.loopStart, 10u);
  EXPECT_EQ(s.loopEnd, 100u);
  EXPECT_EQ(s.sustainStart, 20u);
  EXPECT_EQ(s.sustainEnd, 30u);
  EXPECT_EQ(s.c5Speed, 22050u);
  // The names cross over: the speed of the file becomes the rate here, and the rate of the file
  // becomes the sweep.
  EXPECT_EQ(s.vibratoRate, 7);
  EXPECT_EQ(s.vibratoDepth, 5);
  EXPECT_EQ(s.vibratoSweep, 9);
  EXPECT_EQ(s.vibratoType, 3);
}

TEST(ItSampleHeader, ValueRanges) {
  struct Case {
    uint8_t volume, pan;
    uint32_t c5;
    uint8_t vibType;
    uint16_t wantVolume, wantPan;
    bool panning;
    uint32_t wantC5;
    uint8_t wantVibType;
  };
  // Volume 65 is cut to 64 and gives 256. Pan 0xC1 is the enable bit plus 65, likewise cut to 64;
  // without that bit the position is still read but panning stays off. A speed of 0 becomes the
  // default 8363, and 100 is raised to the minimum of 256. The vibrato types 0, 2, 3 and 4 map to
  // 0, 1, 4 and 2, and the unknown 7 falls back to 0.
  const Case cases[] = {
      {64, 0x20, 8363, 0, 256, 128, false, 8363, 0}, {65, 0xC1, 0, 2, 256, 256, true, 8363, 1},
      {0, 0x80, 100, 3, 0, 0, true, 256, 4},          {10, 0x40, 256, 4, 40, 256, false, 256, 2},
      {1, 0x00, 44100, 7, 4, 0, false, 44100, 0},
  };
  for (const Case &c : cases) {
    // The casts are needed because uint8_t would be printed as a character.
    SCOPED_TRACE(testing::Message() << "volume " << int(c.volume) << " pan " << int(c.pan));
    ItSampleSpec desc = ItSampleSpec::pcm8({1, 2});
    desc.volume = c.volume;
    desc.pan = c.pan;
    desc.c5Speed = c.c5;
    desc.vibType = c.vibType;
    auto song = it_test::Load(ItWriter().sample(1, desc));
    const SongSample &s = song->song->GetSample(1);
    EXPECT_EQ(s.volume, c.wantVolume);
    EXPECT_EQ(s.pan, c.wantPan);
    EXPECT_EQ(s.flags[SampleFlags::Panning], c.panning);
    EXPECT_EQ(s.c5Speed, c.wantC5);
    EXPECT_EQ(s.vibratoType, c.wantVibType);
  }
}

TEST(ItSampleHeader, HeadersWithoutTheirMagicAreSkipped) {
  ItSampleSpec desc = ItSampleSpec::pcm8({1, 2, 3});
  desc.magic = "IMPX";
  auto song = it_test::Load(ItWriter().sample(1, desc).sample(2, ItSampleSpec::pcm8({4})));
  // The skipped header still takes up its slot, so the second sample keeps its number.
  EXPECT_EQ(song->song->GetNumSamples(), 2);
  EXPECT_FALSE(song->song->GetSample(1).HasData());
  EXPECT_TRUE(song->song->GetSample(2).HasData());
}

TEST(ItSampleHeader, ExternalSamplesAreReportedNotRead) {
  const std::string path = "C:\\samples\\x.wav";
  ItSampleSpec desc;
  // 0x80 marks the sample as external, and its data is then a 32-bit length followed by that many
  // characters of a path.
  desc.convert = 0x80;
  desc.length = 1000;
  desc.data = concat({le32(static_cast<uint32_t>(path.size())), quarvel_test::bytes_of(path)});
  auto song = it_test::Load(ItWriter().sample(3, desc));
  ASSERT_EQ(song->log.messages().size(), 1u);
  EXPECT_EQ(song->log.messages()[0].level, LogWarning);
  EXPECT_EQ(song->log.messages()[0].text,
            "Loading external sample 3 ('C:\\samples\\x.wav') failed: External samples are not supported.");
  const SongSample &s = song->song->GetSample(3);
  EXPECT_TRUE(s.flags[SampleFlags::KeepOnDisk]);
  EXPECT_FALSE(s.HasData());
  // The header length survives although nothing was read, unlike a sample whose data is missing
  // from the file.
  EXPECT_EQ(s.length, 1000u);

  // Loading without sample data has no reason to look for the external file, so there is no
  // warning either.
  auto quiet = it_test::Load(ItWriter().sample(3, desc), LoadFlags::Patterns);
  EXPECT_TRUE(quiet->log.texts().empty());
}

TEST(ItSampleHeader, SongWideSampleSettings) {
  auto none = it_test::Load(ItWriter());
  // A song without samples still reports one slot.
  EXPECT_EQ(none->song->GetNumSamples(), 1);
  EXPECT_EQ(none->song->m_MinPeriod, 0u);
  EXPECT_EQ(none->song->m_MaxPeriod, 0x7FFFFFFFu);
  // Leaving out sample data also clears the length, so no sample claims frames it does not have.
  auto withoutData = it_test::Load(ItWriter().sample(1, ItSampleSpec::pcm8({1, 2, 3})), LoadFlags::Patterns);
  EXPECT_FALSE(withoutData->song->GetSample(1).HasData());
  EXPECT_EQ(withoutData->song->GetSample(1).length, 0u);
}

}  // namespace
