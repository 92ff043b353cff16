// A sound device for machines without one: an ALSA configuration whose default PCM writes the
// raw interleaved samples it is given into a file (or FIFO) named by an environment variable, over
// a "null" slave that discards them at once. Both drivers of the player (PortAudio's ALSA host API
// and the wave device layer) play into it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/paths.hpp"  // read_bytes

namespace quarvel_test {

inline constexpr const char *alsa_output_variable = "QUARVEL_TEST_ALSA_OUT";

// Writes the configuration once per process into a private temporary folder.
inline std::filesystem::path alsa_capture_config() {
  static const std::filesystem::path config = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-alsa-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char *dir = ::mkdtemp(buf.data());
    std::filesystem::path path = std::filesystem::path(dir != nullptr ? dir : "/tmp") / "asound.conf";
    std::ofstream out(path);
    out << "pcm.!default {\n"
           "  type file\n"
           "  slave.pcm \"null\"\n"
           "  file { @func getenv vars [ " << alsa_output_variable << " ] default \"/dev/null\" }\n"
           "  format \"raw\"\n"
           "}\n"
           "pcm.null { type null }\n";
    return path;
  }();
  return config;
}

// Points this process (and the children it starts) at the capture device, writing to `output`.
inline void use_alsa_capture(const std::filesystem::path &output) {
  ::setenv("ALSA_CONFIG_PATH", alsa_capture_config().c_str(), 1);
  ::setenv(alsa_output_variable, output.c_str(), 1);
  // PortAudio's JACK host API must not try to start a server.
  ::setenv("JACK_NO_START_SERVER", "1", 1);
}

inline std::filesystem::path fresh_temp_file(const std::string &stem) {
  static std::atomic<int> counter{0};
  std::filesystem::path p = std::filesystem::temp_directory_path() /
                            (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove(p);
  return p;
}

// A FIFO the capture device writes into, drained by a thread at a fixed byte rate, so that playback
// proceeds in real time as on a sound card. Counts what arrived.
class paced_capture {
public:
  paced_capture(std::uint64_t bytes_per_second) : rate(bytes_per_second) {
    path = fresh_temp_file("quarvel-fifo");
    ::mkfifo(path.c_str(), 0600);
    reader = std::thread([this] { run(); });
  }
  ~paced_capture() {
    stopping = true;
    // Unblock a reader still waiting in open().
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
      ::close(fd);
    reader.join();
    std::filesystem::remove(path);
  }
  const std::filesystem::path &fifo() const { return path; }
  std::uint64_t bytes() const { return received; }

private:
  void run() {
    std::vector<char> chunk(4096);
    // A token bucket: at most a fifth of a second may arrive in one burst, so a pause does not
    // let the player race ahead afterwards.
    const double burst = static_cast<double>(rate) / 5.0;
    double credit = 0.0;
    auto last = std::chrono::steady_clock::now();
    while (!stopping) {
      // The device may open and close the file more than once.
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0)
        return;
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        credit = std::min(burst, credit + std::chrono::duration<double>(now - last).count() * static_cast<double>(rate));
        last = now;
        if (credit < static_cast<double>(chunk.size())) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (stopping)
            break;
          continue;
        }
        ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n <= 0)
          break;
        credit -= static_cast<double>(n);
        received += static_cast<std::uint64_t>(n);
      }
      ::close(fd);
    }
  }

  std::uint64_t rate;
  std::filesystem::path path;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> received{0};
  std::thread reader;
};

}  // namespace quarvel_test
