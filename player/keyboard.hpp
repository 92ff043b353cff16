// Single-key commands of the interactive mode: the terminal is switched to unbuffered, unechoed
// input for as long as a terminal_keys object lives (and put back on every way out, including
// Ctrl-C, SIGTERM and SIGHUP), keys are read without waiting, and on_key acts on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "player/settings.hpp"
#include "player/write_buffers.hpp"

namespace quarvel {
class module;
}

namespace quarvel123 {

// Prefix code of an extended key; the key's scan code follows.
constexpr int extended_key_prefix = 224;

// Turns terminal input bytes into key codes: plain characters as they are, and the escape
// sequences of the cursor and page keys into the prefix code followed by the key's scan code
// (up 72, left 75, right 77, down 80, home 71, end 79, page up 73, page down 81, insert 82,
// delete 83). Other escape sequences are swallowed; a lone escape is the key 27.
class key_decoder {
public:
  // Feeds one input byte; afterwards next() yields the codes it completed.
  void feed(unsigned char byte);
  // The escape that began a sequence turned out to stand alone (no more bytes followed in time).
  void flush_escape();
  bool pending_escape() const { return state != state_t::ground; }
  std::optional<int> next();

private:
  enum class state_t { ground, escape, csi, ss3 };
  void push(int code);
  void push_extended(int scan);

  state_t state = state_t::ground;
  int parameter = 0;
  int codes[4] = {};
  std::size_t count = 0;
  std::size_t read_pos = 0;
};

// Unbuffered, unechoed keyboard input on standard input while it lives. Does nothing when
// standard input is not a terminal.
class terminal_keys {
public:
  terminal_keys();
  ~terminal_keys();
  terminal_keys(const terminal_keys &) = delete;
  terminal_keys &operator=(const terminal_keys &) = delete;

  bool active() const { return raw; }
  // A key is waiting (without blocking).
  bool key_waiting();
  // The next key code, or -1 when none is waiting.
  int read_key();

private:
  bool fill();

  bool raw = false;
  key_decoder decoder;
  std::optional<int> ready;
};

// Terminal events the ui area is redrawn after, noted while a terminal_keys lives: the terminal
// changed its size (SIGWINCH), or the player was stopped and continued (Ctrl-Z, then fg). Each is
// reported once.
bool take_terminal_resized();
bool take_terminal_continued();
// Where the ui area is drawn (descriptor, and lines from its top down to the cursor; a negative
// descriptor for none), so that a stop can clear it first and leave the shell a clean screen.
void set_display_area(int fd, int rows);

// While one lives, SIGINT and SIGTERM no longer end the process at once: they are noted, the
// render loop stops at its next read and the file being written is completed. A second such signal
// ends the process the default way. Signals the process was started with ignored stay ignored.
class interrupt_guard {
public:
  interrupt_guard();
  ~interrupt_guard();
  interrupt_guard(const interrupt_guard &) = delete;
  interrupt_guard &operator=(const interrupt_guard &) = delete;

private:
  bool installed[2] = {};
};

// The signal that asked the render loop to stop (also after its guard is gone), or 0.
int pending_interrupt();

// Acts on one key (ui mode). Returns true.
bool on_key(int key, write_buffers_interface &sink, player_settings &settings, quarvel::module &mod);

}  // namespace quarvel123
