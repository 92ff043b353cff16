/*
 * Runs the built player as a child process and hands its exit status and output to the tests. Both
 * ways of running it go through `spawn_player`, which puts the child's output streams into files
 * of a scratch folder: `run_player` blocks until the child ends, while `running_player` keeps it
 * alive so that it can be signalled and then waited for with a time limit. The files are read
 * after the child has been reaped, so they are complete, and the scratch folder has to outlive the
 * child.
 */
#include "player_test_util.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/paths.hpp"
#include "common/shell.hpp"

extern char **environ;

namespace player_test {

scratch_dir::scratch_dir() {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // Process id, counter and random number together keep names apart between threads and between
  // test programs running at once. `create_directories` accepts an existing folder silently, so a
  // clash would go unnoticed.
  dir = std::filesystem::temp_directory_path() /
        ("quarvel-player-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(rd()));
  std::filesystem::create_directories(dir);
}

scratch_dir::~scratch_dir() {
  // The overload with an error code reports failures without throwing; an exception leaving a
  // destructor would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path &p, const std::string &bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Starts the player with its standard streams on files in `capture`.
pid_t spawn_player(const std::vector<std::string> &args, const std::filesystem::path &cwd,
                   const std::filesystem::path &stdin_file, const scratch_dir &capture, bool default_signals) {
  const std::string out_path = (capture / "out").string();
  const std::string err_path = (capture / "err").string();
  const std::string in_path = stdin_file.empty() ? std::string("/dev/null") : stdin_file.string();
  // Made absolute here because the child may change its folder before the program is started.
  const std::string binary = std::filesystem::absolute(quarvel_test::player_binary()).string();

  std::vector<std::string> argv_text;
  argv_text.push_back(binary);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers refer to the strings in `argv_text`, which must therefore be complete before
  // the first one is taken.
  std::vector<char *> argv;
  for (auto &a : argv_text)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the order they are added. The folder change comes last, so a relative
  // `stdin_file` is looked up from the test's own folder.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // An ignored signal stays ignored in a started program, and the player would then never see the
  // one a test sends.
  if (default_signals) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("cannot start " + binary);
  return pid;
}

}  // namespace

run_result run_player(const std::vector<std::string> &args, const std::filesystem::path &cwd,
                      const std::filesystem::path &stdin_file) {
  scratch_dir capture;
  const pid_t pid = spawn_player(args, cwd, stdin_file, capture, false);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run_result r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = read_file(capture / "out");
  r.err = read_file(capture / "err");
  return r;
}

// `capture` is declared before `pid`, so the folder exists when `spawn_player` is called.
running_player::running_player(const std::vector<std::string> &args, const std::filesystem::path &cwd)
    : pid(spawn_player(args, cwd, {}, capture, true)) {}

running_player::~running_player() {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

void running_player::send(int signal_number) {
  // After `wait` the pid is -1, and `kill` with -1 would signal every process the user may signal.
  if (pid > 0)
    ::kill(pid, signal_number);
}

run_result running_player::wait(double seconds) {
  run_result r;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  pid_t done = 0;
  // The child is polled before the clock is looked at, so even a limit of 0 seconds notices one
  // that has already ended.
  while (pid > 0 && (done = ::waitpid(pid, &wstatus, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (pid > 0 && done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &wstatus, 0);
  } else if (done == pid) {
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  // The child has been reaped and the system may reuse its number, so `send` and the destructor
  // must no longer act on it.
  pid = -1;
  r.out = read_file(capture / "out");
  r.err = read_file(capture / "err");
  return r;
}

run_result run_shell(const std::string &command) {
  quarvel_test::shell_result shell = quarvel_test::run_command(command + " 2>&1");
  run_result r;
  // `err` stays empty; callers look at `out` only.
  r.status = shell.status;
  r.out = std::move(shell.out);
  return r;
}

}  // namespace player_test
