// The compressed J2B container: header checks before anything is inflated, the inflated length,
// damaged streams, and the RIFF-form song inside it, instruments and samples included.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/packers.hpp"
#include "common/rare_writers.hpp"
#include "quarvel/quarvel.hpp"
#include "soundlib/model/Sndfile.h"
#include "soundlib/containers/UnpackJ2B.h"
#include "support/FileCursor.h"

// After the song headers: zlib defines FAR, the name of a module type, as a macro.
#include <zlib.h>

using namespace Quarvel;
using quarvel_test::Bytes;

namespace {

// The bytes depend on the index alone, so each call gives the same 5000 bytes and the tests can
// call it again for the expected content. Index 8, for instance, gives 56 ^ 1 = 57.
Bytes Payload() {
  Bytes b;
  for (int i = 0; i < 5000; i++) b.push_back(uint8_t((i * 7) ^ (i >> 3)));
  return b;
}

// A null out is passed straight on and asks for the header checks alone; with a buffer the content
// is inflated as well. Several tests compare the two answers for the same file.
bool Decode(const Bytes& file, Bytes* out) {
  FileCursor cursor = FileCursor::FromMemory(file.data(), file.size());
  return DecodeJ2B(cursor, out);
}

// The smallest RIFF-form song: a header chunk with name, flags, channels, speed, tempo and
// global volume, one pan byte per channel, and an order list.
Bytes RiffSong() {
  quarvel_test::ByteWriter init;
  // After the 64-character name come flags 0, 4 channels, speed 6, tempo 125 and global volume 32.
  init.text("riff song", 64).u8(0).u8(4).u8(6).u8(125).u8(32);
  for (int ch = 0; ch < 32; ch++) init.u8(64);
  quarvel_test::ByteWriter form;
  form.text("AM  ").raw(quarvel_test::IffChunk("INIT", init.bytes, false, true));
  form.raw(quarvel_test::IffChunk("ORDR", {0, 0}, false, true));
  return quarvel_test::IffChunk("RIFF", form.bytes, false, true);
}

}  // namespace

TEST(J2b, InflatesTheContent) {
  // Two different marks are accepted after the tag, and the choice must not change the inflated
  // content.
  for (bool secondMark : {false, true}) {
    SCOPED_TRACE(secondMark);
    Bytes out;
    ASSERT_TRUE(Decode(quarvel_test::j2b_wrap(Payload(), {.secondMark = secondMark}), &out));
    EXPECT_EQ(out, Payload());
  }
}

TEST(J2b, HeaderChecksComeBeforeInflating) {
  const Bytes good = quarvel_test::j2b_wrap(Payload());
  Bytes otherMark = good;
  // Byte 7 is the last of the four mark bytes, which follow the four tag bytes.
  otherMark[7] = 0xEF;
  Bytes otherTag = good;
  otherTag[0] = 'm';
  Bytes longer = good;
  longer.push_back(0);
  Bytes packedLength = good;
  // Flipping the lowest bit of the little-endian packed length puts it off by exactly one while
  // the file keeps its size.
  packedLength[16] ^= 1;
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"wrong checksum", quarvel_test::j2b_wrap(Payload(), {.crc = 0x12345678})},
      {"length field differs from the file size", quarvel_test::j2b_wrap(Payload(), {.totalLength = 100})},
      {"file longer than its length field", longer},
      {"packed length differs", packedLength},
      {"other mark", otherMark},
      {"other tag", otherTag},
      {"header only", Bytes(good.begin(), good.begin() + 24)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Decode(c.file, nullptr));
    // The buffer starts with one byte in it, so finding it empty afterwards proves that a refused
    // file clears old content.
    Bytes out{1};
    EXPECT_FALSE(Decode(c.file, &out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(J2b, InflatedLengthMustBeExact) {
  const uint32_t size = uint32_t(Payload().size());
  // One byte too few, one too many, nothing, and a size near the top of 32 bits. The content
  // itself is intact in each case, so the claimed length is what has to cause the refusal.
  for (uint32_t claimed : {size - 1, size + 1, 0u, 4000000000u}) {
    SCOPED_TRACE(claimed);
    Bytes out;
    EXPECT_FALSE(Decode(quarvel_test::j2b_wrap(Payload(), {.unpackedLength = claimed}), &out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(J2b, DamagedStreamsWithAValidChecksumAreRejected) {
  // The checksum covers the packed bytes, so damage after packing is written into the checksum
  // too: only the stream itself can tell.
  const Bytes good = quarvel_test::j2b_wrap(Payload());
  // A fixed seed gives the same damage on each run, so a failing round can be repeated.
  std::mt19937 rng(8);
  int rejected = 0;
  for (int round = 0; round < 100; round++) {
    Bytes packed(good.begin() + 24, good.end());
    for (int e = 0; e < 3; e++) packed[rng() % packed.size()] = uint8_t(rng());
    Bytes file(good.begin(), good.begin() + 24);
    // The checksum goes back little-endian at offsets 12 to 15, as a value of 0x12345678 would be
    // stored as 78 56 34 12. Without this the header check would refuse the file before the stream
    // is looked at.
    const uint32_t crc = uint32_t(crc32(0L, packed.data(), uInt(packed.size())));
    for (int i = 0; i < 4; i++) file[12 + i] = uint8_t(crc >> (8 * i));
    file.insert(file.end(), packed.begin(), packed.end());
    Bytes out;
    if (Decode(file, &out)) {
      // Damage may go unnoticed, for example when a byte is replaced by its own value, but an
      // accepted stream must still give the full 5000 bytes.
      EXPECT_EQ(out.size(), Payload().size());
    } else {
      rejected++;
    }
  }
  // Up to nine of the hundred rounds may be accepted, which leaves room for damage that changes
  // nothing.
  EXPECT_GT(rejected, 90);
  // Truncated streams, checksum fixed up as well.
  for (size_t keep : {2u, 10u, 100u}) {
    // The packed payload has to be at least 100 bytes long for the largest cut to stay inside it.
    Bytes packed(good.begin() + 24, good.begin() + 24 + keep);
    const Bytes file = [&] {
      Bytes f(good.begin(), good.begin() + 24);
      const uint32_t crc = uint32_t(crc32(0L, packed.data(), uInt(packed.size())));
      // Total length, checksum and packed length are all rewritten to fit the cut. Keeping 10
      // bytes gives a total of 34. The inflated length at offset 20 still claims 5000, which the
      // cut stream cannot deliver.
      const uint32_t total = uint32_t(24 + keep);
      for (int i = 0; i < 4; i++) {
        f[8 + i] = uint8_t(total >> (8 * i));
        f[12 + i] = uint8_t(crc >> (8 * i));
        f[16 + i] = uint8_t(keep >> (8 * i));
      }
      f.insert(f.end(), packed.begin(), packed.end());
      return f;
    }();
    Bytes out;
    // The repaired header passes on its own; the missing data shows when the stream is inflated.
    EXPECT_TRUE(Decode(file, nullptr)) << keep;
    EXPECT_FALSE(Decode(file, &out)) << keep;
  }
}

TEST(J2b, HeaderOnlyCheckAcceptsWithoutInflating) {
  // Not a zlib stream at all, but the checksum matches: the header check takes it.
  Bytes packed(100, 0x55);
  Bytes file{'M', 'U', 'S', 'E', 0xDE, 0xAD, 0xBE, 0xAF};
  // In order: total length (24 header bytes + 100 packed), checksum, packed length and claimed
  // inflated length, each written little-endian below.
  const uint32_t fields[4] = {124, uint32_t(crc32(0L, packed.data(), 100)), 100, 1000};
  for (uint32_t v : fields)
    for (int i = 0; i < 4; i++) file.push_back(uint8_t(v >> (8 * i)));
  file.insert(file.end(), packed.begin(), packed.end());
  auto song = std::make_unique<CSoundFile>();
  FileCursor cursor = FileCursor::FromMemory(file.data(), file.size());
  EXPECT_TRUE(song->LoadJ2B(cursor, LoadFlags::HeaderOnly));
  EXPECT_FALSE(song->LoadJ2B(cursor, LoadFlags::LoadComplete));
}

TEST(J2b, TheSongInsideLoadsAsTheRiffFormDoes) {
  const Bytes riff = RiffSong();
  auto plain = std::make_unique<CSoundFile>();
  if (!plain->LoadModule(FileCursor::FromMemory(riff.data(), riff.size())))
    GTEST_SKIP() << "the RIFF-form reader does not take the minimal song (not there yet?)";
  const Bytes j2b = quarvel_test::j2b_wrap(riff);
  auto packed = std::make_unique<CSoundFile>();
  ASSERT_TRUE(packed->LoadModule(FileCursor::FromMemory(j2b.data(), j2b.size())));
  // J2B counts as a module type of its own and not as a container around another type, hence no
  // container is reported.
  EXPECT_EQ(packed->GetType(), ModuleType::J2B);
  EXPECT_EQ(packed->GetContainerType(), ContainerType::None);
  EXPECT_EQ(packed->m_SongName, plain->m_SongName);
  EXPECT_EQ(packed->GetNumChannels(), plain->GetNumChannels());
  EXPECT_EQ(packed->m_MadeWithTracker, plain->m_MadeWithTracker);
}

namespace {

// A song with one instrument whose looped 16-bit sample plays through the whole pattern, in
// the old or the new RIFF form.
Bytes RiffSongWithInstrument(bool newVersion) {
  quarvel_test::AmWriter w;
  w.newVersion = newVersion;
  w.channels = 1;
  w.channelBytes = {uint8_t(newVersion ? 64 : 32)};
  w.patterns = {{0, {16, Bytes{0x40, 1, 48, 0}}}};
  quarvel_test::AmInstrument ins{.index = 0, .name = "tone"};
  quarvel_test::AmSample sample{.name = "square", .is16Bit = true, .loop = true};
  for (int i = 0; i < 64; i++) {
    // Samples 0 to 15 are low and 16 to 31 high, so the 64 samples hold two periods of 32 and loop
    // without a jump in the wave.
    const int16_t v = (i & 16) ? 12000 : -12000;
    sample.data.push_back(uint8_t(v));
    // The value is made unsigned before the shift to get its plain high byte: -12000 is 0xD120 and
    // is stored as 20 D1.
    sample.data.push_back(uint8_t(uint16_t(v) >> 8));
  }
  sample.loopEnd = 64;
  ins.samples = {sample};
  // The two forms scale envelopes differently. Position 50 is written as 16 * 50 = 800 in the new
  // form, and levels run to 32767 instead of 64. Both curves fall to about a quarter: 8000 / 32767
  // and 16 / 64.
  if (newVersion) ins.volume = {.flags = 1, .points = {{0, 32767}, {16 * 50, 8000}}};
  else ins.volume = {.flags = 1, .points = {{0, 64}, {50, 16}}};
  w.instruments = {ins};
  return w.build();
}

std::vector<int16_t> Render(const Bytes& file) {
  std::istringstream in(std::string(file.begin(), file.end()));
  quarvel::module mod(in);
  std::vector<int16_t> left(44100), right(44100);
  const size_t got = mod.render(44100, left.size(), left.data(), right.data());
  // The vector is cut to the frames really rendered, so a song that ends early shows up as a wrong
  // size in the caller.
  left.resize(got);
  return left;
}

}  // namespace

TEST(J2b, SongsWithInstrumentsPlayAsTheirRiffForm) {
  for (bool newVersion : {false, true}) {
    SCOPED_TRACE(newVersion ? "new version" : "old version");
    const Bytes riff = RiffSongWithInstrument(newVersion);
    const Bytes j2b = quarvel_test::j2b_wrap(riff);
    auto packed = std::make_unique<CSoundFile>();
    ASSERT_TRUE(packed->LoadModule(FileCursor::FromMemory(j2b.data(), j2b.size())));
    EXPECT_EQ(packed->GetType(), ModuleType::J2B);
    ASSERT_EQ(packed->GetNumInstruments(), 1);
    ASSERT_EQ(packed->GetNumSamples(), 1);
    const SongSample& sample = packed->GetSample(1);
    ASSERT_TRUE(sample.HasData());
    EXPECT_EQ(sample.length, 64u);
    // Index 16 is the first high sample, so the value checks byte order and position at once.
    EXPECT_EQ(sample.Data16()[16], 12000);
    EXPECT_TRUE(packed->GetInstrument(1)->volumeEnvelope.IsEnabled());
    const std::vector<int16_t> fromRiff = Render(riff), fromJ2b = Render(j2b);
    ASSERT_EQ(fromJ2b.size(), 44100u);
    EXPECT_EQ(fromJ2b, fromRiff);
    // Two silent renderings would also be equal, so the sound itself must be shown to be there.
    EXPECT_GT(*std::max_element(fromJ2b.begin(), fromJ2b.end()), 1000);
  }
}

TEST(J2b, DamagedSongsInsideAnIntactContainerSurvive) {
  // The container is sound, the song inside it is cut or corrupted.
  const Bytes riff = RiffSongWithInstrument(true);
  std::mt19937 rng(5);
  // The wrapper is built around the cut song, so its lengths and checksum fit and the cut reaches
  // the inner reader. The first round has an empty song.
  for (size_t n = 0; n < riff.size(); n += 3) {
    const Bytes j2b = quarvel_test::j2b_wrap(Bytes(riff.begin(), riff.begin() + n));
    auto song = std::make_unique<CSoundFile>();
    // Either answer is fine for a cut song; the load just has to return.
    song->LoadModule(FileCursor::FromMemory(j2b.data(), j2b.size()));
  }
  for (int round = 0; round < 100; round++) {
    Bytes damaged = riff;
    for (int i = 0; i < 4; i++) damaged[rng() % damaged.size()] = uint8_t(rng());
    const Bytes j2b = quarvel_test::j2b_wrap(damaged);
    auto song = std::make_unique<CSoundFile>();
    if (song->LoadModule(FileCursor::FromMemory(j2b.data(), j2b.size()))) {
      // A corrupted length field must not lead to a sample larger than the whole song file.
      // Samples are numbered from 1.
      for (SAMPLEINDEX s = 1; s <= song->GetNumSamples(); s++) EXPECT_LE(song->GetSample(s).GetSampleSizeInBytes(), riff.size());
    }
  }
}
