// Exceptions of the player. Most of them are control decisions (help, version texts, quit, moving
// in the playlist) that travel up to main; `exception` is a run-ending or per-file failure.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "quarvel/exception.hpp"

namespace quarvel123 {

// A failure of the player; its message is shown as "error: " + message.
class exception : public quarvel::exception {
public:
  explicit exception(const std::string &text) noexcept : quarvel::exception(text) {}
};

// A failure of the audio output (a file that cannot be written, standard output, a sound
// device). Unlike a file that does not play, it ends the run whichever file is playing.
class output_error : public exception {
public:
  explicit output_error(const std::string &text) noexcept : exception(text) {}
};

// A sound-device failure; shown as "PortAudio error: " + message.
class portaudio_exception : public output_error {
public:
  explicit portaudio_exception(const std::string &text) noexcept : output_error(text) {}
};

// The reader of standard output went away: the run ends at once, without a message (as filters
// do) but without a success status either.
struct output_closed {};

// Any command-line problem: the short help is shown and the run ends with status 1. A reason,
// when there is one, is shown as one "error: " line.
struct args_error_exception {
  std::string reason;
};

struct show_help_exception {
  std::string message;
  bool long_help = true;
};

struct show_help_keyboard_exception {};

struct show_man_help_exception : std::exception {};
struct show_man_version_exception : std::exception {};
struct show_version_number_exception : std::exception {};
struct show_short_version_number_exception : std::exception {};
struct show_long_version_number_exception : std::exception {};
struct show_credits_exception : std::exception {};
struct show_license_exception : std::exception {};
// The quit key: nothing more is played, exit status 0.
struct silent_exit_exception : std::exception {};

// Moving in the playlist by `count` files (keys n/N and m/M).
struct prev_file {
  std::int32_t count = 1;
};
struct next_file {
  std::int32_t count = 1;
};

}  // namespace quarvel123
