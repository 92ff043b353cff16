// Songs of the less common formats judged by ear: the built player renders a song written by the
// test writers and the independent player's comparison tool says how alike the two renders sound
// (two correct players reach about 0.99; below 0.95 something is audibly wrong). Where the tool
// or the player is missing the check reports itself unavailable and the test skips.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/paths.hpp"
#include "common/rare_writers.hpp"
#include "common/shell.hpp"

namespace formats_test {

// A sawtooth of `n` 8-bit values with the given period, as signed or unsigned bytes: bright
// enough that a wrong pitch, loop or sample layout is plain in the spectrum.
inline quarvel_test::Bytes SawWave(size_t n, int period, bool isUnsigned) {
  quarvel_test::Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    const int v = static_cast<int>(i % period) * 200 / period - 100;
    b[i] = static_cast<uint8_t>(isUnsigned ? v + 128 : v);
  }
  return b;
}

inline quarvel_test::Bytes SquareWave(size_t n, int period, bool isUnsigned) {
  quarvel_test::Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    const int v = (i % period) < static_cast<size_t>(period / 2) ? 80 : -80;
    b[i] = static_cast<uint8_t>(isUnsigned ? v + 128 : v);
  }
  return b;
}

// The stored bytes of delta-coded 8-bit data.
inline quarvel_test::Bytes DeltaCoded(const quarvel_test::Bytes &plain) {
  quarvel_test::Bytes d(plain.size());
  uint8_t previous = 0;
  for (size_t i = 0; i < plain.size(); i++) {
    d[i] = static_cast<uint8_t>(plain[i] - previous);
    previous = plain[i];
  }
  return d;
}

// A tune of sixteen steps (semitones above its first note), for the melody channels.
inline constexpr int kTune[16] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 12, 9, 5, 0, 7, 12, 0};

struct PeerResult {
  bool available = false;
  double similarity = 0;
  std::string text;  // the tool's line, or why the check is not available
};

// Renders the song with the built player and compares it with the independent player's render.
inline PeerResult CompareWithPeer(const quarvel_test::Bytes &song, const std::string &extension) {
  namespace fs = std::filesystem;
  using quarvel_test::run_command;
  using quarvel_test::shell_quoted;
  PeerResult r;
  const fs::path tool = quarvel_test::tools_dir().empty() ? fs::path() : quarvel_test::tools_dir() / "peer-compare";
  const fs::path player = quarvel_test::player_binary();
  if (tool.empty() || !fs::exists(tool) || !fs::exists(player)) {
    r.text = "comparison tool or player not found";
    return r;
  }
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::temp_directory_path() /
                       ("quarvel-peer-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                        std::to_string(static_cast<long>(std::rand())));
  fs::create_directories(dir);
  const fs::path module = dir / ("song." + extension), out = dir / "ours.wav";
  std::ofstream(module, std::ios::binary).write(reinterpret_cast<const char *>(song.data()), song.size());
  const auto render = run_command(shell_quoted(player.string()) + " --quiet --batch --force -o " +
                                  shell_quoted(out.string()) + " " + shell_quoted(module.string()) + " >/dev/null 2>&1");
  if (render.status != 0 || !fs::exists(out)) {
    r.available = true;  // our own player failed: that is a failure, not a missing tool
    r.text = "our player did not render the song";
    fs::remove_all(dir);
    return r;
  }
  const auto cmp = run_command(shell_quoted(tool.string()) + " " + shell_quoted(module.string()) + " " +
                               shell_quoted(out.string()) + " 2>/dev/null");
  fs::remove_all(dir);
  r.text = cmp.out;
  const size_t at = cmp.out.find("similarity ");
  if (cmp.status != 0 || (at == std::string::npos && cmp.out.find("peer-failed") == std::string::npos)) {
    r.text = "comparison tool did not run: " + cmp.out;
    return r;
  }
  // "peer-failed" (the independent player refused the file) and "nan" both read as 0: failures.
  r.available = true;
  r.similarity = at == std::string::npos ? 0 : std::atof(cmp.out.c_str() + at + 11);
  return r;
}

}  // namespace formats_test

// The song must sound like the independent player's render of it; skips where the check is not
// available on this machine.
#define EXPECT_SOUNDS_LIKE_PEER(bytes, extension)                                   \
  do {                                                                              \
    const ::formats_test::PeerResult peer_ = ::formats_test::CompareWithPeer(bytes, extension); \
    if (!peer_.available) GTEST_SKIP() << peer_.text;                               \
    EXPECT_GE(peer_.similarity, 0.95) << peer_.text;                                \
  } while (0)
