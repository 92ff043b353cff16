// Single-key input on a pseudo-terminal standing in for standard input: keys arrive unechoed and
// one by one, and the terminal settings come back when the input object goes and when a signal
// ends the process.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "player/keyboard.hpp"

namespace {

// A pseudo-terminal whose slave side is standard input while this object lives.
class pty_stdin {
public:
  pty_stdin() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
      return;
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0)
      return;
    saved_stdin = ::dup(STDIN_FILENO);
    ::dup2(slave, STDIN_FILENO);
  }
  ~pty_stdin() {
    if (saved_stdin >= 0) {
      ::dup2(saved_stdin, STDIN_FILENO);
      ::close(saved_stdin);
    }
    if (slave >= 0)
      ::close(slave);
    if (master >= 0)
      ::close(master);
  }
  bool ok() const { return slave >= 0; }
  void type(const std::string &bytes) { (void)!::write(master, bytes.data(), bytes.size()); }
  termios settings() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  int slave_fd() const { return slave; }

private:
  int master = -1, slave = -1, saved_stdin = -1;
};

bool canonical_with_echo(const termios &t) { return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0; }

// The bytes travel through the pty asynchronously: waits until `expected` codes have come (or 5
// seconds have passed), then takes whatever else is waiting already.
std::vector<int> read_all(quarvel123::terminal_keys &keys, size_t expected) {
  std::vector<int> codes;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (codes.size() < expected && std::chrono::steady_clock::now() < give_up) {
    while (keys.key_waiting())
      codes.push_back(keys.read_key());
    if (codes.size() < expected)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (keys.key_waiting())
    codes.push_back(keys.read_key());
  return codes;
}

TEST(TerminalKeys, RawWhileAliveRestoredAfter) {
  pty_stdin pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(canonical_with_echo(pty.settings()));
  {
    quarvel123::terminal_keys keys;
    ASSERT_TRUE(keys.active());
    const termios raw = pty.settings();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still interrupts
    EXPECT_FALSE(keys.key_waiting());
    EXPECT_EQ(keys.read_key(), -1);

    // No Enter needed: each key is there at once, cursor keys as prefix and scan code.
    pty.type("q \x1b[C");
    EXPECT_EQ(read_all(keys, 4), (std::vector<int>{'q', ' ', quarvel123::extended_key_prefix, 77}));
    // A lone escape key is reported once it is clear nothing follows.
    pty.type("\x1b");
    EXPECT_EQ(read_all(keys, 1), (std::vector<int>{27}));
  }
  EXPECT_TRUE(canonical_with_echo(pty.settings()));
}

TEST(TerminalKeys, NotATerminalMeansNoKeys) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDIN_FILENO);
  ::dup2(fds[0], STDIN_FILENO);
  (void)!::write(fds[1], "q", 1);
  {
    quarvel123::terminal_keys keys;
    EXPECT_FALSE(keys.active());
    EXPECT_FALSE(keys.key_waiting());
    EXPECT_EQ(keys.read_key(), -1);
  }
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ::close(fds[0]);
  ::close(fds[1]);
}

// A player killed by a signal while in single-key mode leaves the terminal as it found it, and
// still dies of that signal.
TEST(TerminalKeys, SignalsRestoreTheTerminal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT}) {
    SCOPED_TRACE(sig);
    pty_stdin pty;
    ASSERT_TRUE(pty.ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      quarvel123::terminal_keys keys;
      if (!keys.active())
        std::_Exit(3);
      ::raise(sig);
      std::_Exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(canonical_with_echo(pty.settings()));
  }
}

// Ctrl-Z clears the ui area before the process stops, so the shell gets a clean screen, and a
// continue is noted for the display to draw the area anew; a change of size is noted too.
TEST(TerminalKeys, StopClearsTheAreaAndContinueAndResizeAreNoted) {
  pty_stdin pty;
  ASSERT_TRUE(pty.ok());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(out[0]);
    // A group of its own whose parent is in another group of the session: the kernel discards
    // stop signals sent to an orphaned group, which the test runner's group can be.
    ::setpgid(0, 0);
    quarvel123::terminal_keys keys;
    if (!keys.active())
      std::_Exit(3);
    if (quarvel123::take_terminal_resized() || quarvel123::take_terminal_continued())
      std::_Exit(4);
    ::raise(SIGWINCH);
    if (!quarvel123::take_terminal_resized() || quarvel123::take_terminal_resized())
      std::_Exit(5);
    quarvel123::set_display_area(out[1], 12);
    ::raise(SIGTSTP);  // stops here until the parent continues it
    if (!quarvel123::take_terminal_continued() || quarvel123::take_terminal_continued())
      std::_Exit(6);
    std::_Exit(0);
  }
  ::close(out[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  // While stopped the terminal is the shell's again.
  EXPECT_TRUE(canonical_with_echo(pty.settings()));
  char text[64] = {};
  const ssize_t n = ::read(out[0], text, sizeof text);
  EXPECT_EQ(std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0), "\r\x1b[12A\x1b[J");
  ::kill(child, SIGCONT);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

}  // namespace
