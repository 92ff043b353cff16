// The built player over songs made to keep playback going or to lead the song-length walk
// astray: what --info reports as the duration is what --stdout plays, and every run ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/hostile_songs.hpp"
#include "common/paths.hpp"
#include "common/shell.hpp"
#include "player_test_util.hpp"

using player_test::run_player;
using player_test::scratch_dir;

namespace {

// "Duration...: 00:07.680" (or with hours) in seconds; negative when there is no such line.
double reported_seconds(const std::string &info) {
  const auto at = info.find("Duration");
  if (at == std::string::npos) return -1.0;
  const auto colon = info.find(": ", at);
  int h = 0, m = 0;
  double s = 0.0;
  const std::string value = info.substr(colon + 2, info.find('\n', colon) - colon - 2);
  if (std::sscanf(value.c_str(), "%d:%d:%lf", &h, &m, &s) == 3) return h * 3600.0 + m * 60.0 + s;
  if (std::sscanf(value.c_str(), "%d:%lf", &m, &s) == 2) return m * 60.0 + s;
  return -1.0;
}

TEST(PlayerHostileSongs, InfoDurationIsWhatStdoutPlays) {
  scratch_dir dir;
  for (const quarvel_test::HostileSong &song : quarvel_test::hostile_songs()) {
    SCOPED_TRACE(song.name);
    const auto file = dir / song.name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(song.bytes.data()),
                                                static_cast<std::streamsize>(song.bytes.size()));
    const double reported = reported_seconds(run_player({"--info", "--", file.string()}).out);
    ASSERT_GE(reported, 0.0);
    // Mono 16-bit at 8 kHz; a render that does not end is cut off by the time limit.
    const auto res = quarvel_test::run_command(
        "timeout 120 " + quarvel_test::shell_quoted(quarvel_test::player_binary().string()) +
        " --quiet --batch --stdout --samplerate 8000 --no-float --channels 1 -- " +
        quarvel_test::shell_quoted(file.string()) + " | wc -c");
    const double played = std::stod(res.out) / 2.0 / 8000.0 - 0.1;  // without the song-end fade
    EXPECT_EQ(res.status, 0);
    EXPECT_NEAR(played, reported, std::max(1.0, 0.01 * reported));
    if (song.seconds >= 0) {
      EXPECT_NEAR(reported, song.seconds, 0.0015);
    }
  }
}

}  // namespace
