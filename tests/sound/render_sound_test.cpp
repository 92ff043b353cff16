// Whole songs rendered by the built player, judged as sound: the right length, audible, finite,
// within full scale, and — where the independent comparison tool is on this machine — sounding
// like the song to another player.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/corpus_info.hpp"
#include "common/paths.hpp"
#include "common/shell.hpp"

namespace {

namespace fs = std::filesystem;
using quarvel_test::run_command;
using quarvel_test::shell_quoted;

struct Song {
  const char *name;  // below the corpus folder, or "demo" for the example song
};

fs::path song_path(const Song &song) {
  if (std::string(song.name) == "demo")
    return quarvel_test::source_dir() / "examples" / "quarvel-demo.mod";
  return quarvel_test::corpus_dir() / song.name;
}

struct Wav {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<float> samples;
};

std::uint32_t le32(const std::uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t *p) { return std::uint16_t(p[0] | p[1] << 8); }

// Reads a RIFF file of float samples (the player's default output) chunk by chunk.
Wav read_float_wav(const fs::path &file) {
  const std::vector<std::uint8_t> b = quarvel_test::read_bytes(file);
  Wav w;
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return w;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    const std::uint32_t size = le32(&b[pos + 4]);
    const std::size_t body = pos + 8;
    if (body + size > b.size())
      break;
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16) {
      w.format = le16(&b[body]);
      w.channels = le16(&b[body + 2]);
      w.rate = le32(&b[body + 4]);
      w.bits = le16(&b[body + 14]);
    } else if (std::memcmp(&b[pos], "data", 4) == 0) {
      w.samples.resize(size / 4);
      std::memcpy(w.samples.data(), &b[body], w.samples.size() * 4);
    }
    pos = body + size + (size & 1);
  }
  return w;
}

class RenderedSong : public ::testing::TestWithParam<Song> {};

TEST_P(RenderedSong, HasTheReportedLengthAndSoundsClean) {
  const Song song = GetParam();
  if (std::string(song.name) != "demo")
    QUARVEL_REQUIRE_CORPUS();
  const fs::path input = song_path(song);
  ASSERT_TRUE(fs::exists(input)) << input;

  const fs::path dir = fs::temp_directory_path() / ("quarvel-sound-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / (input.filename().string() + ".wav");
  const std::string player = shell_quoted(quarvel_test::player_binary().string());
  const auto render = run_command(player + " --quiet --batch --force -o " + shell_quoted(out.string()) + " " +
                                  shell_quoted(input.string()) + " 2>&1");
  ASSERT_EQ(render.status, 0) << render.out;
  const Wav wav = read_float_wav(out);
  ASSERT_EQ(wav.format, 3) << "32-bit float expected";
  ASSERT_EQ(wav.channels, 2);
  ASSERT_EQ(wav.rate, 48000u);
  ASSERT_EQ(wav.bits, 32);

  // The reported duration (all subsongs) plus the short fade at the song's end.
  const auto fields = quarvel_test::info_fields(input);
  ASSERT_TRUE(fields.count("Duration")) << "no Duration in the details";
  const std::string d = fields.at("Duration");  // mm:ss.mmm (or h:mm:ss.mmm)
  double reported = 0;
  for (std::size_t start = 0; start <= d.size();) {
    const std::size_t colon = d.find(':', start);
    reported = reported * 60 + std::stod(d.substr(start, colon - start));
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  const double seconds = double(wav.samples.size() / 2) / 48000.0;
  EXPECT_NEAR(seconds, reported + 0.1, 0.02) << "rendered " << seconds << " s, reported " << d;

  double energy = 0, peak = 0;
  std::size_t bad = 0;
  for (float v : wav.samples) {
    if (!std::isfinite(v)) {
      ++bad;
      continue;
    }
    energy += double(v) * v;
    peak = std::max(peak, double(std::fabs(v)));
  }
  EXPECT_EQ(bad, 0u) << "NaN or infinite samples";
  const double rms = std::sqrt(energy / double(std::max<std::size_t>(wav.samples.size(), 1)));
  EXPECT_GT(rms, 0.005) << "practically silent";
  // Float output is not clipped and hot songs go a little past 1.0; a gain fault goes far past.
  EXPECT_LT(peak, 4.0) << "far beyond full scale";

  // Another, independent player must hear the same song (two correct players reach ~0.99;
  // below 0.95 something is audibly wrong). Skipped where the tool is absent and in sanitized
  // builds, whose run time it would double for nothing new.
#ifndef QUARVEL_TEST_SANITIZED
  const fs::path tool = quarvel_test::tools_dir() / "peer-compare";
  if (!quarvel_test::tools_dir().empty() && fs::exists(tool)) {
    const auto cmp = run_command(shell_quoted(tool.string()) + " " + shell_quoted(input.string()) + " " +
                                 shell_quoted(out.string()) + " 2>/dev/null");
    const std::size_t at = cmp.out.find("similarity ");
    if (cmp.status == 0 && at != std::string::npos && cmp.out.find("peer-failed") == std::string::npos) {
      const double similarity = std::atof(cmp.out.c_str() + at + 11);  // "nan" reads as 0: a failure
      EXPECT_GE(similarity, 0.95) << cmp.out;
    } else {
      std::cerr << "peer comparison not available: " << cmp.out << "\n";
    }
  }
#endif
  fs::remove_all(dir);
}

// The example song and one song of each main format from the corpus.
INSTANTIATE_TEST_SUITE_P(Songs, RenderedSong,
                         ::testing::Values(Song{"demo"}, Song{"ironseed/GUILD.MOD"}, Song{"pekka-kana-2/song01.xm"},
                                           Song{"pachi/menu.s3m"}, Song{"pingus/pingus-1.it"}),
                         [](const auto &info) {
                           std::string n = info.param.name;
                           for (char &c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return n;
                         });

}  // namespace
