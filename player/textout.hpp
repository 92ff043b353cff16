// Text outputs of the player. Text is written with the usual stream operators, collects in memory
// and reaches its destination in one piece when the output is flushed, so a redraw of the display
// costs one write however long it is.
#pragma once

#include <sstream>
#include <string>

namespace quarvel123 {

// Text taken from a file (metadata, sample and instrument names, messages, file names, messages
// quoting them) as it may reach any text output: a terminal must never receive its control
// characters, which would let a file clear the screen, recolour or retitle the terminal. Every C0
// control, DEL and C1 control (so also every escape sequence), and every byte that is not part of
// valid UTF-8, becomes U+FFFD; a tab becomes a space. With `keep_line_breaks`, "\n", "\r\n" and
// "\r" stay line breaks (as "\n"). The metadata itself stays as the file holds it; only what is
// shown is changed.
std::string printable_text(const std::string &text, bool keep_line_breaks = false);

class textout : public std::ostringstream {
public:
  textout() = default;
  ~textout() override = default;
  textout(const textout &) = delete;
  textout &operator=(const textout &) = delete;

  // Hands the collected text to emit_text and empties the buffer.
  virtual void flush_text();

protected:
  virtual void emit_text(const std::string &text) = 0;
};

// Discards everything (the log of quiet runs).
class textout_dummy final : public textout {
protected:
  void emit_text(const std::string &text) override;
};

// Writes to standard output or standard error. Text is written also when the descriptor is not a
// terminal, so that information output can be piped or redirected.
class textout_console final : public textout {
public:
  enum class stream { output, error };
  explicit textout_console(stream which);
  ~textout_console() override;

  int descriptor() const { return fd; }

protected:
  void emit_text(const std::string &text) override;

private:
  int fd;
};

}  // namespace quarvel123
