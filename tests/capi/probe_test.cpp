// The header probe: every corpus file and every packed or written test song is recognised from
// its first probe_size bytes, as the type loading reports, without reading further; other files
// are not.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/packers.hpp"
#include "common/paths.hpp"
#include "library/probe.h"
#include "quarvel/module.hpp"

namespace {

std::string LoadedType(const std::vector<std::uint8_t> &bytes) {
  try {
    quarvel::module m(bytes.data(), bytes.size());
    return m.metadata_value("type");
  } catch (const quarvel::exception &) {
    return "(not loaded)";
  }
}

}  // namespace

TEST(Probe, EveryCorpusFileFromItsFirstBytes) {
  QUARVEL_REQUIRE_CORPUS();
  int files = 0;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(quarvel_test::corpus_dir())) {
    const auto ext = entry.path().extension().string();
    if (!entry.is_regular_file() || ext == ".md" || ext == ".tsv")
      continue;
    const auto bytes = quarvel_test::read_bytes(entry.path());
    const std::size_t head = std::min(bytes.size(), quarvel::probe_size);
    std::uint64_t reach = 0;
    const auto r = quarvel::probe_reporting_reach(bytes.data(), head, static_cast<std::int64_t>(bytes.size()), &reach);
    EXPECT_EQ(r.answer, quarvel::probe_result::supported) << entry.path();
    EXPECT_EQ(r.type, LoadedType(bytes)) << entry.path();
    EXPECT_FALSE(r.type_long.empty()) << entry.path();
    EXPECT_LE(reach, quarvel::probe_size) << entry.path() << ": the readers looked past the probe size";
    // The whole file answers the same.
    EXPECT_EQ(quarvel::probe(bytes.data(), bytes.size()).type, r.type) << entry.path();
    files++;
  }
  EXPECT_GT(files, 90);
}

TEST(Probe, FilesThatAreNotModules) {
  std::vector<std::uint8_t> text(5000);
  for (std::size_t i = 0; i < text.size(); i++)
    text[i] = static_cast<std::uint8_t>("All work and no play makes a dull tracker.\n"[i % 43]);
  std::vector<std::uint8_t> zeros(4096, 0), noise(4096);
  std::uint32_t x = 12345;
  for (auto &b : noise)
    b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::string wav = std::string("RIFF\x24\x08\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xAC\0\0\x10\xB1\x02\0\x04\0\x10\0data", 44);
  std::vector<std::uint8_t> riff(wav.begin(), wav.end());
  riff.resize(4096, 0);
  const std::vector<std::uint8_t> readme = quarvel_test::read_bytes(quarvel_test::source_dir() / "README.md");
  const std::vector<const std::vector<std::uint8_t> *> others = {&text, &riff, &readme};
  for (const auto *bytes : others) {
    const auto r = quarvel::probe(bytes->data(), bytes->size());
    EXPECT_EQ(r.answer, quarvel::probe_result::not_supported) << bytes->size();
    EXPECT_EQ(r.type, "");
    EXPECT_EQ(LoadedType(*bytes), "(not loaded)");
  }
  // The 15-sample format has no signature, so noise or a block of zeros can pass for one (4096
  // zero bytes do); the probe then says what loading says.
  for (const auto *bytes : {&noise, &zeros}) {
    const std::string loaded = LoadedType(*bytes);
    EXPECT_EQ(quarvel::probe(bytes->data(), bytes->size()).type, loaded == "(not loaded)" ? "" : loaded);
  }
  // Nothing, a null block and a few bytes of a longer file.
  EXPECT_EQ(quarvel::probe(nullptr, 0).answer, quarvel::probe_result::not_supported);
  EXPECT_EQ(quarvel::probe(nullptr, 100).answer, quarvel::probe_result::not_supported);
  EXPECT_EQ(quarvel::probe(text.data(), 10, 5000).answer, quarvel::probe_result::maybe);
  EXPECT_EQ(quarvel::probe(text.data(), quarvel::probe_size, 5000).answer, quarvel::probe_result::not_supported);
}

TEST(Probe, ThePlayersDemoAndAPackerSignature) {
  const auto demo = quarvel_test::read_bytes(quarvel_test::source_dir() / "examples/quarvel-demo.mod");
  const auto r = quarvel::probe(demo.data(), quarvel::probe_size, static_cast<std::int64_t>(demo.size()));
  EXPECT_EQ(r.answer, quarvel::probe_result::supported);
  EXPECT_EQ(r.type, "mod");
  EXPECT_EQ(r.container, "");
  // The start of a PowerPacker file: its content shows only when the whole file is unpacked.
  std::vector<std::uint8_t> pp20 = {'P', 'P', '2', '0', 9, 10, 12, 13};
  pp20.resize(quarvel::probe_size, 0);
  const auto packed = quarvel::probe(pp20.data(), pp20.size(), 100000);
  EXPECT_EQ(packed.answer, quarvel::probe_result::maybe);
  EXPECT_EQ(packed.container, "ppm");
}

TEST(Probe, PackedAndWrappedSongs) {
  const auto demo = quarvel_test::read_bytes(quarvel_test::source_dir() / "examples/quarvel-demo.mod");
  struct Case {
    const char *container;
    quarvel_test::Bytes file;
    quarvel::probe_result::answer_type fromTheStart;  // the answer from the first probe_size bytes
  };
  const std::vector<Case> cases = {
      {"xpk", quarvel_test::xpk_pack(demo), quarvel::probe_result::maybe},
      {"ppm", quarvel_test::pp20_pack(demo), quarvel::probe_result::maybe},
      {"mmcmp", quarvel_test::mmcmp_pack(demo, 64u), quarvel::probe_result::maybe},
      // The package's tables follow the music here, past the first bytes.
      {"umx", quarvel_test::UmxWriter().music(demo).build(), quarvel::probe_result::maybe},
  };
  for (const Case &c : cases) {
    // The whole file: unpacked and identified.
    const auto whole = quarvel::probe(c.file.data(), c.file.size());
    EXPECT_EQ(whole.answer, quarvel::probe_result::supported) << c.container;
    EXPECT_EQ(whole.container, c.container);
    EXPECT_EQ(whole.container, [&] {
      quarvel::module m(c.file.data(), c.file.size());
      return m.metadata_value("container");
    }());
    // Only the first bytes: the content of a packer is a "maybe".
    const std::size_t head = std::min(c.file.size(), quarvel::probe_size);
    if (head == c.file.size())
      continue;
    const auto part = quarvel::probe(c.file.data(), head, static_cast<std::int64_t>(c.file.size()));
    EXPECT_EQ(part.answer, c.fromTheStart) << c.container;
    EXPECT_EQ(part.container, c.container);
  }
}
