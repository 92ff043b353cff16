// Songs of the rarer formats judged as sound: a small song built by the tiny writers is rendered
// by the built player and, where the independent comparison tool is on this machine, compared
// with another player's render of it (two correct players reach about 0.99; below 0.95 something
// is audibly wrong).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Rows packed the S3M way (GDM and IMF store theirs so): per entry a flag byte OR'ed with the
// channel, then its bytes; 0 ends a row. `cells` maps (row, channel) to the flag byte and bytes.
inline quarvel_test::Bytes PackedRows(const std::map<std::pair<int, int>, quarvel_test::Bytes> &cells, int rows) {
  quarvel_test::Bytes pattern;
  for (int row = 0; row < rows; row++) {
    for (const auto &[key, bytes] : cells) {
      if (key.first != row) continue;
      pattern.push_back(static_cast<uint8_t>(bytes[0] | key.second));
      pattern.insert(pattern.end(), bytes.begin() + 1, bytes.end());
    }
    pattern.push_back(0);
  }
  return pattern;
}

struct PeerResult {
  bool available = false;  // false: the tool or the player is missing, nothing was judged
  double similarity = 0;   // "nan" and a file the other player refused both read as 0: failures
  bool peerRefused = false;
  std::string text;        // the tool's line, or why the check is not available
};

// A song written to a fresh temporary folder and rendered there by the built player to float WAV.
class RenderedRareSong {
 public:
  RenderedRareSong(const quarvel_test::Bytes &song, const std::string &extension) {
    namespace fs = std::filesystem;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("quarvel-rare-" + std::string(info->test_suite_name()) + "-" + info->name() +
                                       "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    module = dir / ("song." + extension);
    wav = dir / "song.wav";
    std::ofstream(module, std::ios::binary)
        .write(reinterpret_cast<const char *>(song.data()), static_cast<std::streamsize>(song.size()));
    playerFound = fs::exists(quarvel_test::player_binary());
    if (playerFound) {
      const auto r = quarvel_test::run_command(quarvel_test::shell_quoted(quarvel_test::player_binary().string()) +
                                               " --quiet --batch --force -o " + quarvel_test::shell_quoted(wav.string()) +
                                               " " + quarvel_test::shell_quoted(module.string()) + " 2>&1");
      status = r.status;
      output = r.out;
    }
  }
  ~RenderedRareSong() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  bool Rendered() const { return playerFound && status == 0 && std::filesystem::exists(wav); }

  // The independent player's verdict on this render.
  PeerResult Compare() const {
    namespace fs = std::filesystem;
    PeerResult r;
    const fs::path tool = quarvel_test::tools_dir().empty() ? fs::path() : quarvel_test::tools_dir() / "peer-compare";
    if (!playerFound || tool.empty() || !fs::exists(tool)) {
      r.text = "comparison tool or player not found";
      return r;
    }
    if (!Rendered()) {
      r.available = true;  // our own player failed: that is a failure, not a missing tool
      r.text = "our player did not render the song: " + output;
      return r;
    }
    const auto cmp = quarvel_test::run_command(quarvel_test::shell_quoted(tool.string()) + " " +
                                               quarvel_test::shell_quoted(module.string()) + " " +
                                               quarvel_test::shell_quoted(wav.string()) + " 2>/dev/null");
    r.text = cmp.out;
    const size_t at = cmp.out.find("similarity ");
    r.peerRefused = cmp.out.find("peer-failed") != std::string::npos;
    if (cmp.status != 0 || (at == std::string::npos && !r.peerRefused)) {
      r.text = "comparison tool did not run: " + cmp.out;
      return r;
    }
    r.available = true;
    r.similarity = at == std::string::npos ? 0 : std::atof(cmp.out.c_str() + at + 11);
    return r;
  }

  std::filesystem::path dir, module, wav;
  bool playerFound = false;
  int status = -1;
  std::string output;
};

// Renders the song with the built player and compares it with the independent player's render.
inline PeerResult CompareWithPeer(const quarvel_test::Bytes &song, const std::string &extension) {
  return RenderedRareSong(song, extension).Compare();
}

// Renders the module with the player (it must be audible and finite), then compares it with the
// independent player where the tool is present. A peer that cannot load the file fails the test
// unless `peerLoads` is false (formats the other player does not read).
inline void ExpectSoundsRight(const quarvel_test::Bytes &module, const std::string &extension, bool peerLoads = true) {
  const RenderedRareSong song(module, extension);
  if (!song.playerFound) GTEST_SKIP() << "player not built: " << quarvel_test::player_binary();
  ASSERT_EQ(song.status, 0) << song.output;

  // Float WAV from the player: audible, finite, not far beyond full scale.
  const std::vector<uint8_t> b = quarvel_test::read_bytes(song.wav);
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
  if (peerLoads) {
    const PeerResult peer = song.Compare();
    if (peer.peerRefused) {
      ADD_FAILURE() << "the independent player could not load the file: " << peer.text;
    } else if (peer.available) {
      EXPECT_GE(peer.similarity, 0.95) << peer.text;
    } else {
      std::cerr << "peer comparison not available: " << peer.text << "\n";
    }
  }
#endif
}

}  // namespace formats_test

// The song must sound like the independent player's render of it; skips where the check is not
// available on this machine.
#define EXPECT_SOUNDS_LIKE_PEER(bytes, extension)                                               \
  do {                                                                                          \
    const ::formats_test::PeerResult peer_ = ::formats_test::CompareWithPeer(bytes, extension); \
    if (!peer_.available) GTEST_SKIP() << peer_.text;                                           \
    EXPECT_GE(peer_.similarity, 0.95) << peer_.text;                                            \
  } while (0)
