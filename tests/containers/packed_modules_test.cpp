// Packed module files through the whole library: the module built in the test, packed with each
// packer, loads and plays exactly as the plain file does, and reports its container. Damaged
// packed files are rejected without harm.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "common/packers.hpp"
#include "common/xm_writer.hpp"
#include "quarvel/quarvel.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using quarvel_test::Bytes;

namespace {

Bytes DemoMod() {
  return quarvel_test::ModWriter("M.K.")
      .title("packed demo")
      .sample(1, quarvel_test::ModSampleSpec::square(512).looped(0, 512).named("lead"))
      .sample(2, quarvel_test::ModSampleSpec::ramp(700).named("ramp"))
      .orders({0, 1, 0})
      .note(0, 0, 0, 61, 1)
      .note(0, 8, 1, 49, 2, 0xC, 0x20)
      .note(1, 0, 2, 56, 1, 0x4, 0x46)
      .note(1, 32, 3, 68, 2)
      .build();
}

// Returns all left samples followed by all right ones, so one comparison covers both channels. The
// result has twice as many entries as frames were rendered.
std::vector<int16_t> Render(const Bytes& file, size_t frames) {
  std::istringstream in(std::string(file.begin(), file.end()));
  quarvel::module mod(in);
  std::vector<int16_t> left(frames), right(frames);
  size_t done = 0;
  while (done < frames) {
    // Frames are requested in blocks of up to 1024: three seconds at 44100 Hz are 132300 frames,
    // which is 129 full blocks and a last one of 204.
    const size_t got = mod.render(44100, std::min<size_t>(1024, frames - done), left.data() + done, right.data() + done);
    // A song that ends early returns 0; without this exit the loop would never finish.
    if (got == 0) break;
    done += got;
  }
  // The left channel must be cut to the rendered length before the right one is appended, or
  // unused zeros would lie between them.
  left.resize(done);
  left.insert(left.end(), right.begin(), right.begin() + done);
  return left;
}

std::string Metadata(const Bytes& file, const std::string& key) {
  std::istringstream in(std::string(file.begin(), file.end()));
  quarvel::module mod(in);
  return mod.metadata_value(key);
}

// A stream that cannot seek, like a pipe.
class PipeBuf : public std::streambuf {
 public:
  // Seeking is not overridden, and the base class answers each seek with failure, which is what
  // makes this behave like a pipe.
  explicit PipeBuf(std::string data) : data_(std::move(data)) {}

 protected:
  int_type underflow() override {
    if (pos_ >= data_.size()) return traits_type::eof();
    ch_ = data_[pos_++];
    // The read area is one byte long, so underflow runs again for each following byte.
    setg(&ch_, &ch_, &ch_ + 1);
    // The conversion keeps a data byte of 0xFF from being mistaken for the end-of-file value.
    return traits_type::to_int_type(ch_);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  char ch_ = 0;
};

struct Packer {
  const char* container;  // "container" metadata
  const char* longName;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  Bytes (*pack)(const Bytes&);
};

// The MMCMP entry passes 1084 + 2 * 1024 = 3132, the offset where the sample data of DemoMod
// begins: the MOD header, then two patterns of 1024 bytes. It has to follow if the number of
// patterns changes.
const Packer kPackers[] = {
    {"xpk", "XPK packed", [](const Bytes& b) { return quarvel_test::xpk_pack(b); }},
    {"xpk", "XPK packed", [](const Bytes& b) { return quarvel_test::xpk_pack(b, {.chunkSize = 1000, .stored = true}); }},
    {"ppm", "PowerPack PP20", [](const Bytes& b) { return quarvel_test::pp20_pack(b); }},
    {"mmcmp", "Music Module Compressor", [](const Bytes& b) { return quarvel_test::mmcmp_pack(b, 1084 + 2 * 1024); }},
};

}  // namespace

TEST(PackedModules, PlayExactlyAsThePlainFile) {
  const Bytes plain = DemoMod();
  const auto expected = Render(plain, 44100 * 3);
  // The full length and some sound are required first, since empty or silent renderings would
  // match each other without proving anything.
  ASSERT_EQ(expected.size(), 2u * 44100 * 3);
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](int16_t v) { return v != 0; }));
  for (const Packer& p : kPackers) {
    SCOPED_TRACE(p.longName);
    const Bytes packed = p.pack(plain);
    ASSERT_NE(packed, plain);
    EXPECT_EQ(Render(packed, 44100 * 3), expected);
    EXPECT_EQ(Metadata(packed, "container"), p.container);
    EXPECT_EQ(Metadata(packed, "container_long"), p.longName);
    EXPECT_EQ(Metadata(packed, "type"), "mod");
    EXPECT_EQ(Metadata(packed, "title"), "packed demo");
  }
  EXPECT_EQ(Metadata(plain, "container"), "");
}

TEST(PackedModules, LoadFromAStreamThatCannotSeek) {
  const Bytes packed = quarvel_test::pp20_pack(DemoMod());
  // The stream keeps a pointer to this buffer, so the buffer is declared first and outlives it.
  PipeBuf buf(std::string(packed.begin(), packed.end()));
  std::istream pipe(&buf);
  quarvel::module mod(pipe);
  EXPECT_EQ(mod.metadata_value("container"), "ppm");
  EXPECT_EQ(mod.metadata_value("title"), "packed demo");
}

TEST(PackedModules, PackedXmReportsItsOwnTypeAndTheContainer) {
  quarvel_test::XmInstrumentSpec ins;
  ins.samples.push_back(quarvel_test::XmSampleSpec::ramp8(300));
  const Bytes xm = quarvel_test::XmWriter().channels(4).orders({0}).instrument(1, ins)
                       .cell(0, 0, 0, {.note = 49, .instr = 1}).build();
  const Bytes packed = quarvel_test::mmcmp_pack(xm, 200);
  EXPECT_EQ(Metadata(packed, "type"), "xm");
  EXPECT_EQ(Metadata(packed, "container"), "mmcmp");
}

TEST(PackedModules, OnlyOnePackerLayerIsRemoved) {
  // Removing the outer XPK layer leaves PowerPacker data, which is not unpacked a second time and
  // which no module reader takes.
  const Bytes twice = quarvel_test::xpk_pack(quarvel_test::pp20_pack(DemoMod()));
  auto song = std::make_unique<Quarvel::CSoundFile>();
  EXPECT_FALSE(song->LoadModule(Quarvel::FileCursor::FromMemory(twice.data(), twice.size())));
}

TEST(PackedModules, DamagedPackedFilesAreRejectedWithoutHarm) {
  const Bytes plain = DemoMod();
  // One generator serves all packers, so adding or moving a table entry changes the damage the
  // later ones receive.
  std::mt19937 rng(1234);
  for (const Packer& p : kPackers) {
    SCOPED_TRACE(p.longName);
    const Bytes packed = p.pack(plain);
    for (int round = 0; round < 60; round++) {
      Bytes damaged = packed;
      for (int e = 0; e < 4; e++) damaged[rng() % damaged.size()] = uint8_t(rng());
      auto song = std::make_unique<Quarvel::CSoundFile>();
      if (song->LoadModule(Quarvel::FileCursor::FromMemory(damaged.data(), damaged.size()))) {
        // Damage that the packer cannot see (in sample data, say) still gives a song.
        EXPECT_NE(song->GetType(), Quarvel::ModuleType::None);
      }
    }
  }
}

TEST(PackedModules, UnpackableHeadersAreOfferedToTheReadersUnchanged) {
  // A packed file whose method is unknown is nobody's format: the load fails cleanly.
  const Bytes file = quarvel_test::xpk_file(100, quarvel_test::xpk_stored_chunk(Bytes(100, 0x78)), {}, "NUKE");
  std::istringstream in(std::string(file.begin(), file.end()));
  EXPECT_THROW(quarvel::module mod(in), quarvel::exception);
}
