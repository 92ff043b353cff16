// Songs of the rarer formats judged as sound: a small song built by the tiny writers is rendered
// by the built player, must be audible and finite, and - where the independent comparison tool is
// on this machine - must sound like the song to another player.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "common/rare_writers.hpp"
#include "common/shell.hpp"

namespace formats_test {

// A tone of period 32 frames with two overtones (looping cleanly over any multiple of 32 frames),
// or a decaying sine, as signed (or unsigned) 8-bit bytes. Smooth waves keep the comparison about
// the song rather than about two players' interpolation of sharp edges.
inline quarvel_test::Bytes PeerTone(size_t frames, bool decaying, bool unsignedData = false) {
  quarvel_test::Bytes b(frames);
  const double w = 2 * M_PI / 32;
  for (size_t i = 0; i < frames; i++) {
    const double v = decaying ? 90 * std::sin(i * w) * std::exp(-double(i) / 4000)
                              : 60 * std::sin(i * w) + 25 * std::sin(2 * i * w) + 12 * std::sin(3 * i * w);
    b[i] = static_cast<uint8_t>(static_cast<int>(std::lround(v)) + (unsignedData ? 128 : 0));
  }
  return b;
}

// Delta-encoded form of signed 8-bit bytes.
inline quarvel_test::Bytes PeerDelta(const quarvel_test::Bytes &s) {
  quarvel_test::Bytes d(s.size());
  int8_t previous = 0;
  for (size_t i = 0; i < s.size(); i++) {
    d[i] = static_cast<uint8_t>(static_cast<int8_t>(s[i]) - previous);
    previous = static_cast<int8_t>(s[i]);
  }
  return d;
}

// One pattern of 64 rows: a melody on channel 0 (instrument 1, every 4 rows) and a bass line on
// channel 1 (instrument 2, every 8 rows). Semitones count from C-5. Not repetitive, so that the
// comparison's time alignment cannot slip by a few rows.
struct PeerNote {
  int row, channel, semitone, instrument;
};
inline std::vector<PeerNote> PeerMelody() {
  static const int melody[16] = {0, 4, 7, 12, 11, 7, 5, 2, 9, 14, 3, -1, 6, 10, 1, -3};
  static const int bass[8] = {-12, -7, -10, -5, -15, -8, -3, -13};
  std::vector<PeerNote> notes;
  for (int i = 0; i < 16; i++) notes.push_back({i * 4, 0, melody[i], 1});
  for (int i = 0; i < 8; i++) notes.push_back({i * 8, 1, bass[i], 2});
  return notes;
}
// C-5 plus `semitone` as an octave (high nibble) and semitone (low nibble) byte, octave 4 = C-5.
inline uint8_t PeerOctaveNote(int semitone) {
  const int n = 48 + semitone;
  return static_cast<uint8_t>((n / 12) << 4 | (n % 12));
}

// Renders the module with the player (it must be audible and finite), then compares it with the
// independent player where the tool is present. A peer that cannot load the file fails the test
// unless `peerLoads` is false (formats the other player does not read).
inline void ExpectSoundsRight(const quarvel_test::Bytes &module, const std::string &extension, bool peerLoads = true) {
  namespace fs = std::filesystem;
  using quarvel_test::run_command;
  using quarvel_test::shell_quoted;
  const fs::path player = quarvel_test::player_binary();
  if (!fs::exists(player)) GTEST_SKIP() << "player not built: " << player;
  const fs::path dir = fs::temp_directory_path() / ("quarvel-rare-peer-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / ("song." + extension), wav = dir / "song.wav";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(module.data()), static_cast<std::streamsize>(module.size()));
  }
  const auto render = run_command(shell_quoted(player.string()) + " --quiet --batch --force -o " + shell_quoted(wav.string()) + " " +
                                  shell_quoted(file.string()) + " 2>&1");
  ASSERT_EQ(render.status, 0) << render.out;

  // Float WAV from the player: audible, finite, not far beyond full scale.
  const std::vector<uint8_t> b = quarvel_test::read_bytes(wav);
  double energy = 0, peak = 0;
  size_t count = 0, bad = 0;
  for (size_t pos = 12; pos + 8 <= b.size();) {
    uint32_t size;
    std::memcpy(&size, &b[pos + 4], 4);
    if (std::memcmp(&b[pos], "data", 4) == 0) {
      for (size_t i = pos + 8; i + 4 <= b.size() && i + 4 <= pos + 8 + size; i += 4) {
        float v;
        std::memcpy(&v, &b[i], 4);
        if (!std::isfinite(v)) {
          bad++;
          continue;
        }
        energy += double(v) * v;
        peak = std::max(peak, double(std::fabs(v)));
        count++;
      }
    }
    pos += 8 + size + (size & 1);
  }
  EXPECT_EQ(bad, 0u) << "NaN or infinite samples";
  ASSERT_GT(count, 48000u) << "less than half a second rendered";
  EXPECT_GT(std::sqrt(energy / double(count)), 0.005) << "practically silent";
  EXPECT_LT(peak, 4.0) << "far beyond full scale";

#ifndef QUARVEL_TEST_SANITIZED
  const fs::path tool = quarvel_test::tools_dir() / "peer-compare";
  if (!quarvel_test::tools_dir().empty() && fs::exists(tool) && peerLoads) {
    const auto cmp = run_command(shell_quoted(tool.string()) + " " + shell_quoted(file.string()) + " " + shell_quoted(wav.string()) +
                                 " 2>/dev/null");
    const size_t at = cmp.out.find("similarity ");
    if (cmp.status == 0 && at != std::string::npos) {
      const double similarity = std::atof(cmp.out.c_str() + at + 11);  // "nan" fails the comparison too
      EXPECT_GE(similarity, 0.95) << cmp.out;
    } else if (cmp.out.find("peer-failed") != std::string::npos) {
      ADD_FAILURE() << "the independent player could not load the file: " << cmp.out;
    } else {
      std::cerr << "peer comparison not available: " << cmp.out << "\n";
    }
  }
#endif
  fs::remove_all(dir);
}

}  // namespace formats_test
