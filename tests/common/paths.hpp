// Where the tests find things outside the build: the optional real-world corpus, the
// comparison tools and the built player.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarvel_test {

// Root of the real-world module corpus, or empty when it is not present on this machine.
std::filesystem::path corpus_dir();
// Folder of the comparison tools (peer-compare, duration-check), or empty when absent.
std::filesystem::path tools_dir();
std::filesystem::path source_dir();
std::filesystem::path player_binary();

// The whole file; empty when it cannot be read.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path &file);

}  // namespace quarvel_test

// Skips the current test with a clear message when the corpus is missing.
#define QUARVEL_REQUIRE_CORPUS()                                                          \
  do {                                                                                    \
    if (::quarvel_test::corpus_dir().empty())                                             \
      GTEST_SKIP() << "real-world corpus not found (expected ../shared/corpus); skipped"; \
  } while (0)
