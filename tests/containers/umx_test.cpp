// Unreal packages: the music export found through its class import, the serial layouts of the
// package versions, the readers offered the embedded file, WAVE files played as songs, and
// packages that are damaged or hostile.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/mod_writer.hpp"
#include "common/packers.hpp"
#include "common/xm_writer.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::Bytes;
using quarvel_test::UmxWriter;

namespace {

// The title is a parameter so that a test with several exports can tell which of them was loaded.
Bytes DemoMod(const std::string& title = "in a package") {
  return quarvel_test::ModWriter("M.K.")
      .title(title)
      .sample(1, quarvel_test::ModSampleSpec::square(128).looped(0, 128))
      .note(0, 0, 0, 61, 1)
      .build();
}

std::unique_ptr<CSoundFile> Load(const Bytes& file, LoadFlags flags = LoadFlags::LoadComplete) {
  auto song = std::make_unique<CSoundFile>();
  // This goes through the whole load, where all readers get a chance; null means that none
  // accepted the file.
  if (!song->LoadModule(FileCursor::FromMemory(file.data(), file.size()), flags)) return nullptr;
  return song;
}

bool Umx(CSoundFile& song, const Bytes& file, LoadFlags flags = LoadFlags::LoadComplete) {
  // This asks the package reader alone, so a refusal is its own and cannot be hidden by another
  // reader. The caller keeps the song and can look at it after a failure too.
  FileCursor cursor = FileCursor::FromMemory(file.data(), file.size());
  return song.LoadUMX(cursor, flags);
}

}  // namespace

TEST(Umx, MusicExportOfEveryPackageVersionLoads) {
  // The versions where the layout of names, imports, exports and the music object changes.
  for (uint16_t version : {35, 45, 59, 60, 61, 62, 63, 64, 69, 99, 100, 119, 120, 128}) {
    SCOPED_TRACE(version);
    const auto song = Load(UmxWriter(version).music(DemoMod()).build());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->GetType(), ModuleType::MOD);
    EXPECT_EQ(song->GetContainerType(), ContainerType::UMX);
    EXPECT_EQ(song->m_SongName, "in a package");
    // A MOD file has 31 sample slots, and all of them are counted although one is filled.
    EXPECT_EQ(song->GetNumSamples(), 31);
  }
}

TEST(Umx, XmInsideReportsItsOwnType) {
  quarvel_test::XmInstrumentSpec ins;
  ins.samples.push_back(quarvel_test::XmSampleSpec::ramp8(100));
  const Bytes xm = quarvel_test::XmWriter().title("tune").channels(8).orders({0}).instrument(1, ins).build();
  const auto song = Load(UmxWriter(68).music(xm).build());
  ASSERT_TRUE(song);
  EXPECT_EQ(song->GetType(), ModuleType::XM);
  EXPECT_EQ(song->GetContainerType(), ContainerType::UMX);
  EXPECT_EQ(song->GetNumChannels(), 8);
  // The inner reader's own made-with text is the one that stays.
  EXPECT_NE(song->m_MadeWithTracker.find("FastTracker"), std::string::npos) << song->m_MadeWithTracker;
}

TEST(Umx, LaterExportsAreTriedWhenAnEarlierOneHoldsNoModule) {
  const Bytes garbage(2000, 0x11);
  // Both exports are of class Music, so the first is opened and refused before the second gets its
  // turn; the title shows which one was taken.
  const auto song = Load(UmxWriter(61).music(garbage).music(DemoMod("second")).build());
  ASSERT_TRUE(song);
  EXPECT_EQ(song->m_SongName, "second");
}

TEST(Umx, PackageWithoutAModuleIsRejectedButPassesTheHeaderCheck) {
  const Bytes file = UmxWriter(61).music(Bytes(2000, 0x11)).build();
  auto song = std::make_unique<CSoundFile>();
  EXPECT_FALSE(Umx(*song, file));
  // The header check does not open the embedded file, so a package can pass it and still fail to
  // load.
  EXPECT_TRUE(Umx(*song, file, LoadFlags::HeaderOnly));
}

TEST(Umx, OnlyExportsOfClassMusicAreLookedAt) {
  const Bytes mod = DemoMod();
  // A negative class index counts the imports from 1: -1 is the first and -2 the second. The last
  // number of an import is the index of its object name, which has to lead to "music" for the
  // export to count. The fifth value of an export replaces its stated serial size.
  const struct {
    const char* name;
    UmxWriter writer;
    bool loads;
  } cases[] = {
      {"class named Sound",
       UmxWriter(61).name("sound").name("song").import({0, 0, 0, 0}).exp({-1, 0, 1, UmxWriter(61).music_serial(mod)}),
       false},
      {"export of a class inside the package (index above 0)",
       UmxWriter(61).name("music").import({0, 0, 0, 0}).exp({1, 0, 0, UmxWriter(61).music_serial(mod)}), false},
      {"class index beyond the imports",
       UmxWriter(61).name("music").import({0, 0, 0, 0}).exp({-2, 0, 0, UmxWriter(61).music_serial(mod)}), false},
      {"serial size 0",
       UmxWriter(61).name("music").import({0, 0, 0, 0}).exp({-1, 0, 0, UmxWriter(61).music_serial(mod), 0}), false},
      // An import whose object name is out of range is left out of the list, so the next
      // import takes its place: class index -1 then means the second import.
      {"imports move down past an invalid one",
       UmxWriter(61).name("music").import({0, 0, 0, 99}).import({0, 0, 0, 0}).exp({-1, 0, 0, UmxWriter(61).music_serial(mod)}),
       true},
      {"negative object name",
       UmxWriter(61).name("music").import({0, 0, 0, -1}).exp({-1, 0, 0, UmxWriter(61).music_serial(mod)}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = std::make_unique<CSoundFile>();
    EXPECT_EQ(Umx(*song, c.writer.build()), c.loads);
  }
}

TEST(Umx, CompactIndexesOfEveryLength) {
  // Serial offsets of one to four bytes: the music object further and further into the file.
  for (size_t padding : {0u, 100u, 10000u, 1100000u}) {
    SCOPED_TRACE(padding);
    UmxWriter w(61);
    w.name("music").import({0, 0, 0, 0});
    Bytes serial(padding, 0xCC);
    const Bytes music = w.music_serial(DemoMod());
    serial.insert(serial.end(), music.begin(), music.end());
    // The explicit size and offset leave the padding out of the object's range, so reading must
    // follow the stated offset and not the start of the written data.
    w.exp({-1, 0, 0, serial, int32_t(music.size()), int32_t(36 + padding)});
    auto song = std::make_unique<CSoundFile>();
    EXPECT_TRUE(Umx(*song, w.build()));
  }
  // A five-byte size for the embedded file, larger than what is there: the file is taken as far
  // as it goes.
  const Bytes mod = DemoMod();
  Bytes serial{0x00, 0x00};  // two compact indexes of 0 (version 61)
  // This value needs 29 bits, while four bytes carry 6 + 3 * 7 = 27, so a fifth byte is necessary.
  const Bytes size = quarvel_test::umx_compact_index(int32_t(1) << 28);
  ASSERT_EQ(size.size(), 5u);
  serial.insert(serial.end(), size.begin(), size.end());
  serial.insert(serial.end(), mod.begin(), mod.end());
  auto song = std::make_unique<CSoundFile>();
  EXPECT_TRUE(Umx(*song, UmxWriter(61).name("music").import({0, 0, 0, 0}).exp({-1, 0, 0, serial}).build()));
  EXPECT_EQ(song->m_SongName, "in a package");
}

TEST(Umx, HostilePackagesEndQuickly) {
  const Bytes good = UmxWriter(61).music(DemoMod()).build();
  // Overwrites one little-endian 32-bit header field of an otherwise good package.
  auto patched = [&](size_t at, uint32_t value) {
    Bytes b = good;
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(value >> (8 * i));
    return b;
  };
  // The header holds count and offset pairs: names at 12 and 16, exports at 20 and 24, imports at
  // 28 and 32. A huge count is harmless because the real entries still come first, but a table
  // offset outside the file leaves nothing to read. The complete header is 36 bytes, so 35 are too
  // few.
  const struct {
    const char* name;
    Bytes file;
    bool loads;
  } cases[] = {
      {"huge name count", patched(12, 0xFFFFFFFF), true},
      {"huge import count", patched(28, 0xFFFFFFFF), true},
      {"huge export count", patched(20, 0xFFFFFFFF), true},
      {"name table beyond the file", patched(16, 0x7FFFFFFF), false},
      {"import table beyond the file", patched(32, 0x7FFFFFFF), false},
      {"export table beyond the file", patched(24, 0x7FFFFFFF), false},
      {"wrong tag", patched(0, 0x9E2A83C2), false},
      {"header cut off", Bytes(good.begin(), good.begin() + 35), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = std::make_unique<CSoundFile>();
    EXPECT_EQ(Umx(*song, c.file), c.loads);
  }

  // Music objects whose serial range lies outside the file, or is negative.
  for (auto [offset, size] : {std::pair{int32_t(1) << 28, 100}, {-5, 100}, {40, int32_t(1) << 28}}) {
    SCOPED_TRACE(offset);
    UmxWriter w(61);
    w.name("music").import({0, 0, 0, 0}).exp({-1, 0, 0, w.music_serial(DemoMod()), size, offset});
    auto song = std::make_unique<CSoundFile>();
    EXPECT_FALSE(Umx(*song, w.build()));
  }

  std::mt19937 rng(3);
  for (int round = 0; round < 300; round++) {
    Bytes damaged = good;
    for (int e = 0; e < 3; e++) damaged[rng() % damaged.size()] = uint8_t(rng());
    auto song = std::make_unique<CSoundFile>();
    // The answer is not checked, as damage may or may not leave a playable module; the load has to
    // come back in each round.
    song->LoadModule(FileCursor::FromMemory(damaged.data(), damaged.size()));
  }
}

// ---------------------------------------------------------------- WAVE files in packages

namespace {

Bytes Interleaved16(uint16_t channels, uint32_t frames) {
  Bytes b;
  for (uint32_t f = 0; f < frames; f++) {
    for (uint16_t c = 0; c < channels; c++) {
      // Channel and frame can both be read from a value: the third channel holds 3003 in frame 3.
      // A mix-up while splitting the channels would therefore show.
      const int16_t v = int16_t((c + 1) * 1000 + f);
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(uint16_t(v) >> 8));
    }
  }
  return b;
}

}  // namespace

TEST(UmxWave, MonoFileGivesTwoChannelsAndOneSample) {
  const Bytes wav = quarvel_test::wav_file(1, 22050, 8, Bytes{0x80, 0xFF, 0x00, 0x90});
  const auto song = Load(UmxWriter(61).music(wav).build());
  ASSERT_TRUE(song);
  EXPECT_EQ(song->GetType(), ModuleType::WAV);
  EXPECT_EQ(song->GetContainerType(), ContainerType::UMX);
  EXPECT_EQ(song->GetNumChannels(), 2);
  EXPECT_EQ(song->GetNumSamples(), 1);
  EXPECT_EQ(song->GetNumInstruments(), 0);
  const Pattern& pattern = quarvel_test::patterns(*song)[0];
  // One pattern of 64 rows is enough here, and its first cell starts the sample.
  EXPECT_EQ(pattern.GetNumRows(), 64u);
  EXPECT_EQ(pattern.GetCell(0, 0).note, 61);
  EXPECT_EQ(pattern.GetCell(0, 0).instrument, 1);
  // The second channel exists but stays empty: the mono sample is played once, on the first
  // channel.
  EXPECT_TRUE(pattern.GetCell(0, 1).IsEmpty());
  const SongSample& sample = song->GetSample(1);
  EXPECT_EQ(sample.length, 4u);
  EXPECT_EQ(sample.c5Speed, 22050u);
  EXPECT_FALSE(sample.flags[SampleFlags::Is16Bit]);
  EXPECT_TRUE(sample.flags[SampleFlags::Panning]);
  ASSERT_TRUE(sample.HasData());
  // WAVE files store 8-bit data unsigned, so loading subtracts 128: 0x80 becomes 0, 0xFF becomes
  // 127 and 0x00 becomes -128.
  EXPECT_EQ(sample.Data8()[0], 0);
  EXPECT_EQ(sample.Data8()[1], 127);
  EXPECT_EQ(sample.Data8()[2], -128);
  EXPECT_EQ(song->m_ChannelSettings[0].pan, 0);
  EXPECT_EQ(song->m_ChannelSettings[1].pan, 256);
  EXPECT_EQ(song->m_DefaultSpeed, 1u);
  EXPECT_TRUE(song->HasFlag(SongFlags::LinearSlides));
}

TEST(UmxWave, EachFileChannelBecomesAPannedSample) {
  const struct {
    uint16_t channels;
    std::vector<uint16_t> pans;
  } cases[] = {
      {2, {0, 256}},
      {3, {0, 256, 128}},
      {4, {0, 256, 64, 192}},
      {6, {0, 256, 64, 192, 128, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    const auto song = Load(UmxWriter(61).music(quarvel_test::wav_file(c.channels, 8000, 16, Interleaved16(c.channels, 10))).build());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->GetNumChannels(), c.channels);
    ASSERT_EQ(song->GetNumSamples(), c.channels);
    const Pattern& pattern = quarvel_test::patterns(*song)[0];
    for (uint16_t ch = 0; ch < c.channels; ch++) {
      // Samples are numbered from 1 and channels from 0, hence the + 1 here and in the instrument
      // check.
      const SongSample& sample = song->GetSample(ch + 1);
      EXPECT_EQ(sample.pan, c.pans[ch]) << "channel " << ch;
      ASSERT_TRUE(sample.flags[SampleFlags::Is16Bit]);
      // Frame 3 of each channel must hold its own thousands, such as 2003 for the second one,
      // which proves that the interleaved data was separated correctly.
      EXPECT_EQ(sample.Data16()[3], int16_t((ch + 1) * 1000 + 3));
      EXPECT_EQ(pattern.GetCell(0, ch).instrument, ch + 1);
      // The third and fourth channels carry an extra effect in the first row, also in the
      // three-channel file where the third is panned to the centre. The fifth and sixth are
      // centred as well but have none.
      const bool surround = ch == 2 || ch == 3;
      EXPECT_EQ(pattern.GetCell(0, ch).command, surround ? EffectCommand::S3mExtended : EffectCommand::None);
      if (surround) {
        EXPECT_EQ(pattern.GetCell(0, ch).param, 0x91);
      }
    }
  }
}

TEST(UmxWave, LongFilesRepeatTheSecondPatternToKeepTheSpeedLow) {
  // At 1000 Hz there are 50 ticks for each 1000 frames, plus one: 200000 frames give 10001. Five
  // entries of 64 rows would still need ceil(10001 / 320) = 32 ticks per row, so a sixth is added.
  const struct {
    uint32_t frames;  // at 1000 Hz
    uint32_t orders;  // entries before the end padding
    uint32_t speed;
  } cases[] = {
      {1000, 1, 1},    // 51 ticks
      {24000, 1, 20},  // 1201 ticks
      {40000, 2, 16},  // 2001 ticks: 32 per row is too slow, so two patterns of ceil(2001 / 128)
      {200000, 6, 27},  // 10001 ticks: six entries until ceil(10001 / 384) is below 32
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    const auto song = Load(UmxWriter(61).music(quarvel_test::wav_file(1, 1000, 8, Bytes(c.frames, 0x80))).build());
    ASSERT_TRUE(song);
    EXPECT_EQ(song->m_DefaultSpeed, c.speed);
    EXPECT_EQ(song->Order()[0], 0);
    // Pattern 0, which starts the sample, appears once and the extra time comes from pattern 1.
    // With a single entry this loop does not run.
    for (uint32_t i = 1; i < c.orders; i++) EXPECT_EQ(song->Order()[i], 1);
    EXPECT_EQ(song->Order()[c.orders], ORDER_STOP);
  }
}

TEST(UmxWave, WaveFilesThatCannotBePlayed) {
  // Each file carries sample data, 256 bytes for the 128 channels, so the refusal cannot come from
  // an empty data chunk.
  const struct {
    const char* name;
    Bytes wav;
  } cases[] = {
      {"no channels", quarvel_test::wav_file(0, 8000, 8, Bytes(10, 0x80))},
      {"128 channels", quarvel_test::wav_file(128, 8000, 8, Bytes(256, 0x80))},
      {"ADPCM", quarvel_test::wav_file(1, 8000, 4, Bytes(10, 0x80), 17)},
      {"no sample rate", quarvel_test::wav_file(1, 0, 8, Bytes(10, 0x80))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = std::make_unique<CSoundFile>();
    EXPECT_FALSE(Umx(*song, UmxWriter(61).music(c.wav).build()));
  }
}

TEST(UmxWave, FloatDataBecomes16Bit) {
  Bytes data;
  for (float f : {0.0f, 0.5f, -1.0f, 2.0f}) {
    uint32_t bits;
    // The float's bits are copied unchanged and written low byte first, so 0.5 is stored as 00 00
    // 00 3F.
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; i++) data.push_back(uint8_t(bits >> (8 * i)));
  }
  const auto song = Load(UmxWriter(61).music(quarvel_test::wav_file(1, 44100, 32, data, 3)).build());
  ASSERT_TRUE(song);
  const SongSample& sample = song->GetSample(1);
  ASSERT_TRUE(sample.flags[SampleFlags::Is16Bit]);
  // Values are scaled by 32768, which turns 0.5 into 16384 and -1.0 into -32768. The 2.0 lies
  // outside the range and must stop at 32767 instead of wrapping around.
  EXPECT_EQ(sample.Data16()[1], 16384);
  EXPECT_EQ(sample.Data16()[2], -32768);
  EXPECT_EQ(sample.Data16()[3], 32767);
}
