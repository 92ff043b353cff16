// quarvel123 playing to the sound device: both drivers deliver the song's audio, the device help
// lists what "--device" can choose, and device failures end the run the documented way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/alsa_capture.hpp"
#include "common/mod_writer.hpp"
#include "common/paths.hpp"
#include "common/shell.hpp"
#include "player/audio_devices.hpp"

namespace {

namespace fs = std::filesystem;

using run_result = quarvel_test::shell_result;
using quarvel_test::shell_quoted;

// Runs the player with the capture device; standard input is not a terminal.
run_result run_player(const std::string &args, const fs::path &device_output, const std::string &redirect = "2>&1") {
  quarvel_test::use_alsa_capture(device_output);
  return quarvel_test::run_command(shell_quoted(quarvel_test::player_binary().string()) + " " + args + " </dev/null " +
                                   redirect);
}

class PlayerDeviceOutput : public ::testing::Test {
protected:
  void SetUp() override {
    dir = quarvel_test::fresh_temp_file("quarvel-device-out");
    fs::create_directories(dir);
    capture = dir / "device.raw";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A short song: two orders of a looped square wave on every channel.
  fs::path write_song() {
    auto writer = quarvel_test::ModWriter("M.K.").title("device test")
                      .sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64));
    writer.orders({0, 0});
    for (int ch = 0; ch < 4; ++ch)
      writer.note(0, 0, ch, 49 + ch * 5, 1);
    const auto bytes = writer.build();
    const fs::path song = dir / "song.mod";
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return song;
  }

  fs::path dir, capture;
};

TEST_F(PlayerDeviceOutput, BothDriversDeliverTheWholeSong) {
  const fs::path song = write_song();
  const run_result info = run_player("--info " + shell_quoted(song.string()), dir / "unused.raw");
  if (info.out.find("Title......: device test") == std::string::npos)
    GTEST_SKIP() << "the player cannot load MOD files yet:\n" << info.out;

  // The reference: the same rendering as raw samples on standard output.
  const fs::path reference = dir / "reference.raw";
  const run_result ref = run_player("--batch --stdout " + shell_quoted(song.string()), dir / "unused.raw",
                                    "> " + shell_quoted(reference.string()) + " 2>/dev/null");
  ASSERT_EQ(ref.status, 0);
  const auto expected = quarvel_test::read_bytes(reference);
  ASSERT_GT(expected.size(), 48000u * 8u);  // more than a second of float stereo

  for (const char *driver : {"", "--driver portaudio", "--driver waveout"}) {
    SCOPED_TRACE(driver[0] ? driver : "default driver");
    fs::remove(capture);
    const run_result r = run_player(std::string("--batch ") + driver + " " + shell_quoted(song.string()), capture);
    EXPECT_EQ(r.status, 0) << r.out;
    const auto got = quarvel_test::read_bytes(capture);
    // The device may complete its last period with silence, never more than a tenth of a second.
    ASSERT_GE(got.size(), expected.size());
    EXPECT_LE(got.size(), expected.size() + 4800u * 8u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(expected.size()), got.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }

  // 16-bit mono through the wave device.
  fs::remove(capture);
  const fs::path ref16 = dir / "reference16.raw";
  ASSERT_EQ(run_player("--batch --no-float --channels 1 --stdout " + shell_quoted(song.string()), dir / "unused.raw",
                       "> " + shell_quoted(ref16.string()) + " 2>/dev/null")
                .status,
            0);
  EXPECT_EQ(
      run_player("--batch --no-float --channels 1 --driver waveout " + shell_quoted(song.string()), capture).status, 0);
  EXPECT_EQ(quarvel_test::read_bytes(capture), quarvel_test::read_bytes(ref16));

  // Equal lengths prove little about the content while the engine still renders silence.
  if (std::all_of(expected.begin(), expected.end(), [](std::uint8_t b) { return b == 0; }))
    GTEST_SKIP() << "lengths checked; the engine renders this song as silence yet, so the content is not";
}

TEST_F(PlayerDeviceOutput, DeviceHelpListsDevices) {
  const run_result r = run_player("--device help", capture);
  EXPECT_EQ(r.status, 0);
  const auto at = r.out.find(" Available devices:\n    default: default\n portaudio:\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    0: ALSA (default) - default (high latency: ", at), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" waveout:\n", at), std::string::npos) << r.out;
}

TEST_F(PlayerDeviceOutput, NoJackMessagesOnStandardError) {
  // PortAudio's JACK host API looks for a JACK server at start-up; where none runs, JACK's own
  // complaints must not reach the user before every song.
  const std::string song = shell_quoted(write_song().string());
  for (const std::string &args : {"--batch --end-time 1 --driver portaudio " + song,
                                  "--batch --end-time 1 --verbose --driver portaudio " + song,
                                  std::string("--device help")}) {
    SCOPED_TRACE(args);
    const run_result r = run_player(args, capture, "2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    std::string lower = r.out;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("jack"), std::string::npos) << r.out;
  }
}

TEST_F(PlayerDeviceOutput, DeviceFailuresEndTheRun) {
  struct failure_case {
    const char *args;
    std::string message;
  };
  const failure_case cases[] = {
      {"--batch --driver directsound x.mod", "error: audio driver 'directsound' not found\n"},
      {"--batch --device 57 x.mod", std::string("PortAudio error: Invalid device") + quarvel123::no_sound_device_hint + "\n"},
  };
  for (const auto &c : cases) {
    const run_result r = run_player(c.args, capture, "2>&1 >/dev/null");
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << "\n" << r.out;
  }
  // The wave device says so too, in one line.
  const run_result r = run_player("--batch --driver waveout --device 57 " + shell_quoted(write_song().string()), capture,
                                  "2>&1 >/dev/null");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, std::string("error: waveout: no such device") + quarvel123::no_sound_device_hint + "\n");
  EXPECT_FALSE(fs::exists(capture));
}

TEST_F(PlayerDeviceOutput, WithoutASoundCardOneLineNamesTheWaysOut) {
  // ALSA set up for a card that is not there, as on a machine without one.
  const fs::path config = dir / "no-card.conf";
  std::ofstream(config) << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
  const std::string song = shell_quoted(write_song().string());
  const std::string player = "ALSA_CONFIG_PATH=" + shell_quoted(config.string()) + " " +
                             shell_quoted(quarvel_test::player_binary().string());
  struct row {
    std::string args;
    std::string err;
  };
  const std::vector<row> rows = {
      {"--batch " + song, std::string("PortAudio error: Invalid device") + quarvel123::no_sound_device_hint + "\n"},
      {"--batch -v " + song, std::string("PortAudio error: Invalid device") + quarvel123::no_sound_device_hint + "\n"},
      {"--batch --driver waveout " + song,
       std::string("error: waveout: no such device") + quarvel123::no_sound_device_hint + "\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args);
    const run_result only_err = quarvel_test::run_command(player + " " + r.args + " </dev/null 2>&1 >/dev/null");
    EXPECT_EQ(only_err.status, 1);
    EXPECT_EQ(only_err.out, r.err);
  }
  // ALSA's own complaints are in the verbose log, where someone looking for them finds them.
  const run_result log = quarvel_test::run_command(player + " --batch -v " + song + " </dev/null 2>/dev/null");
  EXPECT_NE(log.out.find("ALSA: "), std::string::npos) << log.out;
}

TEST_F(PlayerDeviceOutput, NoAlsaMessagesOnStandardErrorWhilePlaying) {
  // The system's ALSA configuration with a working default device: PortAudio looks at every
  // device the configuration names, and ALSA complains about each card that is not there.
  const fs::path system_config = "/usr/share/alsa/alsa.conf";
  if (!fs::exists(system_config))
    GTEST_SKIP() << "no system ALSA configuration";
  const fs::path config = dir / "with-system.conf";
  std::ofstream(config) << "<" << system_config.string() << ">\n"
                        << "pcm.!default { type file slave.pcm \"null\" file \"/dev/null\" format \"raw\" }\n"
                        << "pcm.null { type null }\n";
  const std::string player = "ALSA_CONFIG_PATH=" + shell_quoted(config.string()) + " " +
                             shell_quoted(quarvel_test::player_binary().string());
  const run_result r = quarvel_test::run_command(player + " --batch --end-time 1 " +
                                                 shell_quoted(write_song().string()) + " </dev/null 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

}  // namespace
