// quarvel123 as a person uses it: in a terminal (a tmux pane), playing to a sound device that
// consumes audio in real time, with the display redrawn in place and single keys acting on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "audio/alsa_capture.hpp"
#include "common/mod_writer.hpp"
#include "common/paths.hpp"
#include "common/shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using quarvel_test::shell_quoted;

std::string run_command(const std::string &command) { return quarvel_test::run_command(command).out; }

// A module of about a minute: a looped square wave on all four channels, eight orders.
void write_song(const fs::path &path, const std::string &title) {
  auto writer = quarvel_test::ModWriter("M.K.").title(title).sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64));
  writer.orders({0, 0, 0, 0, 0, 0, 0, 0});
  for (int ch = 0; ch < 4; ++ch)
    writer.note(0, 0, ch, 49 + ch * 3, 1);
  const auto bytes = writer.build();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// One private tmux server with one pane, 30 lines high.
class tmux_pane {
public:
  explicit tmux_pane(const fs::path &dir) : socket(dir / "tmux.sock") {}
  ~tmux_pane() { tmux("kill-server"); }

  void start(const std::string &command, int columns = 100, int rows = 30) {
    tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " -s player " +
         shell_quoted(command));
  }
  std::string screen() { return tmux("capture-pane -p -t player"); }
  // The screen with everything that scrolled off its top.
  std::string history() { return tmux("capture-pane -p -S - -t player"); }
  void resize(int columns, int rows) {
    tmux("resize-window -t player -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  void keys(const std::string &keys) { tmux("send-keys -t player " + keys); }

  // Waits until `pred` holds for the screen; returns the screen it held for (or the last one).
  std::string wait_for(const std::function<bool(const std::string &)> &pred, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string s;
    do {
      s = screen();
      if (pred(s))
        return s;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return s;
  }
  std::string wait_for_text(const std::string &text, std::chrono::milliseconds timeout = 10s) {
    return wait_for([&](const std::string &s) { return s.find(text) != std::string::npos; }, timeout);
  }

private:
  std::string tmux(const std::string &args) { return run_command("tmux -S " + shell_quoted(socket.string()) + " " + args + " 2>/dev/null"); }
  fs::path socket;
};

// Song position shown on the "Position" line, in seconds; -1 when there is none.
double shown_position(const std::string &screen) {
  static const std::regex line(R"(Position\.\.\.: (?:(\d+):)?(\d\d):(\d\d)\.(\d\d\d) / )");
  std::smatch m;
  if (!std::regex_search(screen, m, line))
    return -1.0;
  const double h = m[1].matched ? std::stod(m[1]) : 0.0;
  return h * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]) + std::stod(m[4]) / 1000.0;
}

// Terminal state printed by the pane's shell after the player exits.
const char *const after_exit = "; echo EXIT:$?; stty -a | tr ' ;' '\\n\\n' | grep -E '^-?(icanon|echo)$' | tr '\\n' ' '; echo; sleep 60";

class UiSession : public ::testing::Test {
protected:
  void SetUp() override {
    if (run_command("command -v tmux").empty())
      GTEST_SKIP() << "tmux is not installed";
    dir = quarvel_test::fresh_temp_file("quarvel-ui");
    fs::create_directories(dir);
    first = dir / "first.mod";
    second = dir / "second.mod";
    write_song(first, "first song");
    write_song(second, "second song");
    const std::string info = run_command(shell_quoted(quarvel_test::player_binary().string()) + " --info " +
                                         shell_quoted(first.string()) + " 2>&1");
    if (info.find("Title......: first song") == std::string::npos)
      GTEST_SKIP() << "the player cannot load MOD files yet:\n" << info;
    // Float stereo at 48 kHz, consumed in real time.
    capture = std::make_unique<quarvel_test::paced_capture>(48000 * 8);
  }
  void TearDown() override {
    pane.reset();
    capture.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Standard error stays on the terminal: the progress display depends on it.
  std::string player_command(const std::string &args) {
    // The shell survives Ctrl-C to report how the player ended (a trap, unlike an ignored signal,
    // is not inherited by the player).
    return "trap : INT; env ALSA_CONFIG_PATH=" + shell_quoted(quarvel_test::alsa_capture_config().string()) + " " +
           quarvel_test::alsa_output_variable + "=" + shell_quoted(capture->fifo().string()) +
           " JACK_NO_START_SERVER=1 " + shell_quoted(quarvel_test::player_binary().string()) + " " + args + after_exit;
  }
  void start(const std::string &args, int columns = 100, int rows = 30) {
    pane = std::make_unique<tmux_pane>(dir);
    pane->start(player_command(args), columns, rows);
  }

  // Waits until neither the shown position nor the bytes the device got have changed for
  // `quiet` (a pause has taken effect, the device's buffer included); false after `timeout`.
  bool wait_until_still(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    double position = shown_position(pane->screen());
    auto bytes = capture->bytes();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      const double p = shown_position(pane->screen());
      const auto b = capture->bytes();
      const auto now = std::chrono::steady_clock::now();
      if (p != position || b != bytes) {
        position = p;
        bytes = b;
        since = now;
      } else if (now - since >= quiet) {
        return true;
      }
    }
    return false;
  }

  fs::path dir, first, second;
  std::unique_ptr<quarvel_test::paced_capture> capture;
  std::unique_ptr<tmux_pane> pane;
};

TEST_F(UiSession, DisplayAndKeys) {
  start("--ui " + shell_quoted(first.string()) + " " + shell_quoted(second.string()));
  std::string s = pane->wait_for([](const std::string &s) { return shown_position(s) >= 0.5; });
  ASSERT_GE(shown_position(s), 0.5) << s;
  for (const char *text : {"Playlist...: 1/2", "Title......: first song", "         L : ", "         R : ",
                           "Settings...: Gain: 0 dB   Stereo: 100 %   Filter: 8 taps   Ramping: -1",
                           "Mixer......: CPU:", "Player.....: Ord:", "Position...: "})
    EXPECT_NE(s.find(text), std::string::npos) << text << "\n" << s;
  // Redrawn in place: the area appears once.
  EXPECT_EQ(s.find("Position...: "), s.rfind("Position...: ")) << s;

  // Space pauses: the position stands still and the device gets nothing more.
  pane->keys("Space");
  ASSERT_TRUE(wait_until_still());
  const double paused_at = shown_position(pane->screen());
  const auto bytes_paused = capture->bytes();
  // Nothing may move for a while: a change ends the wait early and fails.
  s = pane->wait_for([&](const std::string &s) { return shown_position(s) != paused_at; }, 700ms);
  EXPECT_EQ(shown_position(s), paused_at);
  EXPECT_EQ(capture->bytes(), bytes_paused);
  pane->keys("Space");
  s = pane->wait_for([&](const std::string &s) { return shown_position(s) > paused_at + 0.3; });
  EXPECT_GT(shown_position(s), paused_at + 0.3) << s;
  EXPECT_GT(capture->bytes(), bytes_paused);

  // "l" seeks ten seconds forward, "h" back again.
  const double before_seek = shown_position(pane->screen());
  pane->keys("l");
  s = pane->wait_for([&](const std::string &s) { return shown_position(s) >= before_seek + 9.5; }, 3s);
  EXPECT_GE(shown_position(s), before_seek + 9.5) << s;
  EXPECT_LT(shown_position(s), before_seek + 12.0) << s;
  const double after_seek = shown_position(s);
  pane->keys("h");
  s = pane->wait_for([&](const std::string &s) { return shown_position(s) <= after_seek - 8.0; }, 3s);
  EXPECT_LE(shown_position(s), after_seek - 8.0) << s;

  // Gain in 1 dB steps.
  pane->keys("4");
  EXPECT_NE(pane->wait_for_text("Settings...: Gain: 1 dB").find("Gain: 1 dB"), std::string::npos);
  pane->keys("3 3");
  EXPECT_NE(pane->wait_for_text("Settings...: Gain: -1 dB").find("Gain: -1 dB"), std::string::npos);

  // "m" moves to the next file; the gain stays.
  pane->keys("m");
  s = pane->wait_for_text("Title......: second song");
  EXPECT_NE(s.find("Playlist...: 2/2"), std::string::npos) << s;
  s = pane->wait_for([](const std::string &s) {
    return s.find("Title......: second song") != std::string::npos && s.rfind("Position...: ") > s.find("second song");
  });
  EXPECT_NE(s.find("Gain: -1 dB"), std::string::npos) << s;

  // "q" quits at once with status 0 and gives the terminal back as it was.
  pane->keys("q");
  s = pane->wait_for_text("EXIT:");
  EXPECT_NE(s.find("EXIT:0"), std::string::npos) << s;
  s = pane->wait_for_text("icanon echo");
  EXPECT_NE(s.find("icanon echo"), std::string::npos) << s;
}

// The wave-device driver pauses and resumes the same way.
TEST_F(UiSession, PauseWithWaveDevice) {
  start("--ui --driver waveout " + shell_quoted(first.string()));
  std::string s = pane->wait_for([](const std::string &s) { return shown_position(s) >= 0.5; });
  ASSERT_GE(shown_position(s), 0.5) << s;
  pane->keys("Space");
  ASSERT_TRUE(wait_until_still());
  const double paused_at = shown_position(pane->screen());
  const auto bytes_paused = capture->bytes();
  s = pane->wait_for([&](const std::string &s) { return shown_position(s) != paused_at; }, 600ms);
  EXPECT_EQ(shown_position(s), paused_at);
  EXPECT_EQ(capture->bytes(), bytes_paused);
  pane->keys("Space");
  s = pane->wait_for([&](const std::string &s) { return shown_position(s) > paused_at + 0.3; });
  EXPECT_GT(shown_position(s), paused_at + 0.3) << s;
  // Quitting while paused must not wait for the device.
  pane->keys("Space");
  ASSERT_TRUE(wait_until_still());
  pane->keys("q");
  s = pane->wait_for_text("EXIT:", 3s);
  EXPECT_NE(s.find("EXIT:0"), std::string::npos) << s;
}

// Meter lines are wider than 50 columns; wrapped, they would push the area down at every redraw.
TEST_F(UiSession, NarrowTerminalKeepsTheAreaInPlace) {
  start("--ui " + shell_quoted(first.string()), 50);
  std::string s = pane->wait_for([](const std::string &s) { return shown_position(s) >= 1.0; });
  ASSERT_GE(shown_position(s), 1.0) << s;
  EXPECT_EQ(s.find("Settings...: "), s.rfind("Settings...: ")) << s;
  EXPECT_NE(s.find("\n         L :"), std::string::npos) << s;
  pane->keys("q");
}

// A terminal lower than the area (the pattern view assumes 23 rows): the area is clipped to it
// instead of scrolling the terminal at every redraw, also after the terminal is made smaller.
TEST_F(UiSession, LowTerminalKeepsTheAreaInPlace) {
  start("--ui --pattern " + shell_quoted(first.string()), 100, 20);
  std::string s = pane->wait_for([](const std::string &s) { return shown_position(s) >= 1.5; });
  ASSERT_GE(shown_position(s), 1.5) << s;
  EXPECT_EQ(s.find("Settings...: "), s.rfind("Settings...: ")) << s;
  // Nothing scrolled away: the meter lines at the top of the area are there once, and what went
  // into the history is the banner and details block.
  std::string all = pane->history();
  EXPECT_EQ(all.find("         L : "), all.rfind("         L : ")) << all;
  pane->resize(80, 14);
  const double before = shown_position(pane->screen());
  s = pane->wait_for([&](const std::string &s) { return shown_position(s) >= before + 1.0; });
  ASSERT_GE(shown_position(s), before + 1.0) << s;
  EXPECT_EQ(s.find("Settings...: "), s.rfind("Settings...: ")) << s;
  EXPECT_NE(s.find("Position...: "), std::string::npos) << s;
  pane->keys("q");
}

TEST_F(UiSession, InterruptRestoresTerminal) {
  start("--ui " + shell_quoted(first.string()));
  std::string s = pane->wait_for([](const std::string &s) { return shown_position(s) >= 0.2; });
  ASSERT_GE(shown_position(s), 0.2) << s;
  pane->keys("C-c");
  s = pane->wait_for_text("EXIT:");
  EXPECT_NE(s.find("EXIT:130"), std::string::npos) << s;
  s = pane->wait_for_text("icanon echo");
  EXPECT_NE(s.find("icanon echo"), std::string::npos) << s;
}

TEST_F(UiSession, BatchStatusLine) {
  // Without a terminal on standard input there are no keys and no multi-line area.
  start("--batch --end-time 1.5 " + shell_quoted(first.string()) + " </dev/null");
  std::string s = pane->wait_for_text("EXIT:");
  EXPECT_NE(s.find("EXIT:0"), std::string::npos) << s;
  // The single status line: order, pattern, row, speed, tempo and position, rewritten in place.
  static const std::regex status(R"( Ord:::\d/::8\|Pat:::0\|Row:[:\d]{3} Spd::6\|Tmp:125 00:0\d\.\d{3}/01:01\.4\d\d)");
  EXPECT_TRUE(std::regex_search(s, status)) << s;
}

}  // namespace
