#include "player/keyboard.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "player/apply_settings.hpp"
#include "player/exceptions.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

// ------------------------------------------------------------------ key decoding

void key_decoder::push(int code) {
  if (count < sizeof(codes) / sizeof(codes[0]))
    codes[count++] = code;
}

void key_decoder::push_extended(int scan) {
  push(extended_key_prefix);
  push(scan);
}

std::optional<int> key_decoder::next() {
  if (read_pos >= count) {
    read_pos = count = 0;
    return std::nullopt;
  }
  return codes[read_pos++];
}

void key_decoder::flush_escape() {
  if (state == state_t::escape)
    push(27);
  state = state_t::ground;
  parameter = 0;
}

namespace {

void seek_if_there(quarvel::module &mod, std::int32_t order, std::int32_t row) {
  try {
    mod.seek_order_row(order, row);
  } catch (const quarvel::invalid_position &) {
  }
}

int scan_code_of_final(unsigned char final_byte) {
  switch (final_byte) {
  case 'A': return 72;
  case 'B': return 80;
  case 'C': return 77;
  case 'D': return 75;
  case 'H': return 71;
  case 'F': return 79;
  default: return -1;
  }
}

int scan_code_of_tilde(int parameter) {
  switch (parameter) {
  case 1:
  case 7: return 71;
  case 2: return 82;
  case 3: return 83;
  case 4:
  case 8: return 79;
  case 5: return 73;
  case 6: return 81;
  default: return -1;
  }
}

}  // namespace

void key_decoder::feed(unsigned char byte) {
  switch (state) {
  case state_t::ground:
    if (byte == 27)
      state = state_t::escape;
    else
      push(byte);
    return;
  case state_t::escape:
    if (byte == '[') {
      state = state_t::csi;
      parameter = 0;
    } else if (byte == 'O') {
      state = state_t::ss3;
    } else {
      // Escape followed by an ordinary key (the Alt modifier): the escape does nothing.
      state = state_t::ground;
      push(27);
      feed(byte);
    }
    return;
  case state_t::csi:
    if (byte >= '0' && byte <= '9') {
      parameter = std::min(parameter * 10 + (byte - '0'), 1000);
      return;
    }
    if (byte == ';') {
      parameter = 0;  // modifiers are ignored; the key number came first
      return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
      const int scan = byte == '~' ? scan_code_of_tilde(parameter) : scan_code_of_final(byte);
      if (scan >= 0)
        push_extended(scan);
      state = state_t::ground;
      parameter = 0;
      return;
    }
    if (byte < 0x20 || byte > 0x7E) {
      // Not part of any sequence: give up on it.
      state = state_t::ground;
      parameter = 0;
    }
    return;
  case state_t::ss3: {
    const int scan = scan_code_of_final(byte);
    if (scan >= 0)
      push_extended(scan);
    state = state_t::ground;
    return;
  }
  }
}

// ------------------------------------------------------------------ terminal mode

namespace {

// The terminal state to put back, reachable from signal handlers.
termios saved_termios{};
termios raw_termios{};
volatile std::sig_atomic_t termios_saved = 0;

// Every signal that ends the process by default, so that not even a crash leaves the terminal unusable.
constexpr int restored_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
struct sigaction previous_actions[sizeof(restored_signals) / sizeof(restored_signals[0])];
struct sigaction previous_tstp;
struct sigaction previous_winch;

void restore_terminal() {
  if (termios_saved)
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios);
}

void restore_and_reraise(int sig) {
  restore_terminal();
  termios_saved = 0;
  // Die the way the signal would have killed us without the handler.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

volatile std::sig_atomic_t resized_flag = 0;
volatile std::sig_atomic_t continued_flag = 0;
volatile std::sig_atomic_t area_fd = -1;
volatile std::sig_atomic_t area_rows = 0;

void note_resize(int) { resized_flag = 1; }

// "\r", cursor up `rows` lines, clear to the end of the screen; only async-signal-safe calls.
void clear_area() {
  const int fd = area_fd;
  int rows = area_rows;
  if (fd < 0)
    return;
  char text[32] = "\r\x1b[";
  std::size_t n = 3;
  if (rows > 0) {
    char digits[12];
    std::size_t d = 0;
    while (rows > 0 && d < sizeof digits) {
      digits[d++] = static_cast<char>('0' + rows % 10);
      rows /= 10;
    }
    while (d > 0)
      text[n++] = digits[--d];
    text[n++] = 'A';
    text[n++] = '\x1b';
    text[n++] = '[';
  }
  text[n++] = 'J';
  (void)!::write(fd, text, n);
}

// Ctrl-Z: hand the shell a normal terminal (and a screen without the ui area), take the raw mode
// back when continued and have the area drawn anew.
void suspend_with_terminal(int) {
  const int saved_errno = errno;
  clear_area();
  restore_terminal();
  struct sigaction dfl {}, mine {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, &mine);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(SIGTSTP);
  // Continued.
  ::sigaction(SIGTSTP, &mine, nullptr);
  if (termios_saved)
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios);
  continued_flag = 1;
  errno = saved_errno;
}

void restore_at_exit() { restore_terminal(); }

// Interrupts of a file output: the first one is only noted, for the render loop to see between reads.
constexpr int deferred_signals[] = {SIGINT, SIGTERM};
struct sigaction before_deferral[2];
volatile std::sig_atomic_t interrupt_signal = 0;

void note_interrupt(int sig) {
  if (interrupt_signal != 0) {
    restore_and_reraise(sig);
    return;
  }
  interrupt_signal = sig;
}

}  // namespace

interrupt_guard::interrupt_guard() {
  interrupt_signal = 0;
  struct sigaction act {};
  act.sa_handler = note_interrupt;
  sigemptyset(&act.sa_mask);
  // The writes of the file go on undisturbed.
  act.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < 2; ++i) {
    ::sigaction(deferred_signals[i], nullptr, &before_deferral[i]);
    if (before_deferral[i].sa_handler != SIG_IGN)
      installed[i] = ::sigaction(deferred_signals[i], &act, nullptr) == 0;
  }
}

interrupt_guard::~interrupt_guard() {
  for (std::size_t i = 0; i < 2; ++i)
    if (installed[i])
      ::sigaction(deferred_signals[i], &before_deferral[i], nullptr);
}

int pending_interrupt() { return interrupt_signal; }

bool take_terminal_resized() {
  const bool was = resized_flag != 0;
  resized_flag = 0;
  return was;
}

bool take_terminal_continued() {
  const bool was = continued_flag != 0;
  continued_flag = 0;
  return was;
}

void set_display_area(int fd, int rows) {
  area_fd = -1;  // never a descriptor with the rows of another
  area_rows = rows;
  area_fd = fd;
}

terminal_keys::terminal_keys() {
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &saved_termios) != 0)
    return;
  raw_termios = saved_termios;
  // Keys arrive one by one and unechoed; Ctrl-C still interrupts, output is processed as before.
  raw_termios.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw_termios.c_cc[VMIN] = 1;
  raw_termios.c_cc[VTIME] = 0;

  static const bool exit_hook = [] { return std::atexit(restore_at_exit) == 0; }();
  (void)exit_hook;

  struct sigaction act {};
  act.sa_handler = restore_and_reraise;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;
  termios_saved = 1;
  // Only where the signal would end (or stop) the process: an ignored or handled signal (nohup,
  // a parent's choice) stays as it is.
  for (std::size_t i = 0; i < sizeof(restored_signals) / sizeof(restored_signals[0]); ++i) {
    ::sigaction(restored_signals[i], nullptr, &previous_actions[i]);
    if (previous_actions[i].sa_handler == SIG_DFL)
      ::sigaction(restored_signals[i], &act, nullptr);
  }
  ::sigaction(SIGTSTP, nullptr, &previous_tstp);
  if (previous_tstp.sa_handler == SIG_DFL) {
    struct sigaction tstp {};
    tstp.sa_handler = suspend_with_terminal;
    sigemptyset(&tstp.sa_mask);
    ::sigaction(SIGTSTP, &tstp, nullptr);
  }
  struct sigaction winch {};
  winch.sa_handler = note_resize;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &winch, &previous_winch);

  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios) == 0)
    raw = true;
}

terminal_keys::~terminal_keys() {
  if (termios_saved == 0 && !raw)
    return;
  restore_terminal();
  termios_saved = 0;
  for (std::size_t i = 0; i < sizeof(restored_signals) / sizeof(restored_signals[0]); ++i)
    ::sigaction(restored_signals[i], &previous_actions[i], nullptr);
  ::sigaction(SIGTSTP, &previous_tstp, nullptr);
  ::sigaction(SIGWINCH, &previous_winch, nullptr);
  set_display_area(-1, 0);
  raw = false;
}

namespace {

bool input_ready(int timeout_ms) {
  pollfd p{};
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR)
      continue;
    return r > 0 && (p.revents & POLLIN) != 0;
  }
}

}  // namespace

bool terminal_keys::fill() {
  if (ready)
    return true;
  if (!raw)
    return false;
  for (;;) {
    if (auto code = decoder.next()) {
      ready = code;
      return true;
    }
    // The rest of an escape sequence follows at once; a lone escape key does not.
    if (!input_ready(decoder.pending_escape() ? 25 : 0)) {
      if (!decoder.pending_escape())
        return false;
      decoder.flush_escape();
      continue;
    }
    unsigned char byte = 0;
    const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n <= 0)
      return false;  // end of input or an error: no key
    decoder.feed(byte);
  }
}

bool terminal_keys::key_waiting() { return fill(); }

int terminal_keys::read_key() {
  if (!fill())
    return -1;
  const int key = *ready;
  ready.reset();
  return key;
}

// ------------------------------------------------------------------ commands

bool on_key(int key, write_buffers_interface &sink, player_settings &s, quarvel::module &mod) {
  if (key < 32 || key > 117)
    return true;
  auto adjust = [&](std::int32_t &field, std::int32_t delta) {
    field += delta;
    apply_settings_to_module(s, mod);
  };
  auto seek_by = [&](double delta) {
    // A negative time would send the module to the end of the song; before the first seconds,
    // seeking back means the start.
    mod.seek_seconds(std::max(mod.position_seconds() + delta, 0.0));
  };
  switch (key) {
  case 'q': throw silent_exit_exception();
  case ' ':
    if (s.paused) {
      s.paused = false;
      sink.resume_output();
    } else {
      s.paused = sink.pause_output();
    }
    break;
  case 'n': throw prev_file{1};
  case 'm': throw next_file{1};
  case 'N': throw prev_file{10};
  case 'M': throw next_file{10};
  case 'h': seek_by(-10.0); break;
  case 'j': seek_by(-1.0); break;
  case 'k': seek_by(1.0); break;
  case 'l': seek_by(10.0); break;
  case 'u': adjust(s.tempo_steps, -1); break;
  case 'i': adjust(s.tempo_steps, 1); break;
  case 'o': adjust(s.pitch_steps, -1); break;
  case 'p': adjust(s.pitch_steps, 1); break;
  case '3': adjust(s.gain_millibel, -100); break;
  case '4': adjust(s.gain_millibel, 100); break;
  case '5': adjust(s.stereo_separation_percent, -5); break;
  case '6': adjust(s.stereo_separation_percent, 5); break;
  case '7':
    s.filter_taps /= 2;
    apply_settings_to_module(s, mod);
    break;
  case '8':
    s.filter_taps *= 2;
    apply_settings_to_module(s, mod);
    break;
  case '9': adjust(s.ramping, -1); break;
  case '0': adjust(s.ramping, 1); break;
  // Stepping past the first or last order or row stays where it is.
  case 'H': seek_if_there(mod, mod.current_order() - 1, 0); break;
  case 'L': seek_if_there(mod, mod.current_order() + 1, 0); break;
  case 'J': seek_if_there(mod, mod.current_order(), mod.current_row() - 1); break;
  case 'K': seek_if_there(mod, mod.current_order(), mod.current_row() + 1); break;
  default: break;
  }
  return true;
}

}  // namespace quarvel123
