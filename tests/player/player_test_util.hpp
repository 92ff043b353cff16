// Helpers of the player tests: a text output that records what it emits, a scratch folder, and
// running the built player with its standard streams captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "player/textout.hpp"

namespace player_test {

class recording_textout final : public quarvel123::textout {
public:
  std::string emitted;
  int emits = 0;

protected:
  void emit_text(const std::string &text) override {
    emitted += text;
    ++emits;
  }
};

// A fresh folder under the system's temporary folder, removed with the object.
class scratch_dir {
public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;
  const std::filesystem::path &path() const { return dir; }
  std::filesystem::path operator/(const std::string &name) const { return dir / name; }

private:
  std::filesystem::path dir;
};

struct run_result {
  int status = -1;  // exit status, or -1 when the player did not exit normally
  std::string out;
  std::string err;
};

// Runs the built player with the arguments (the program name is added) in `cwd` (the current
// folder when empty); standard input comes from `stdin_file` (/dev/null when empty).
run_result run_player(const std::vector<std::string> &args, const std::filesystem::path &cwd = {},
                      const std::filesystem::path &stdin_file = {});

// The built player running in the background, started like run_player but with SIGINT and SIGTERM
// at their default actions whatever the test runner ignores. Killed if still running at the end.
class running_player {
public:
  running_player(const std::vector<std::string> &args, const std::filesystem::path &cwd);
  ~running_player();
  running_player(const running_player &) = delete;
  running_player &operator=(const running_player &) = delete;

  void send(int signal_number);
  // Waits at most `seconds` for the player to end; one that is still running is killed. `status`
  // is -1 unless the player exited by itself.
  run_result wait(double seconds);

private:
  scratch_dir capture;
  int pid = -1;
};

std::string read_file(const std::filesystem::path &p);
void write_file(const std::filesystem::path &p, const std::string &bytes);

// Runs a shell command, returns its exit status and (merged) output.
run_result run_shell(const std::string &command);

}  // namespace player_test
