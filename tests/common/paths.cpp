/*
 * Resolves the tests' directories and files from compile-time macros, two of them overridable by
 * environment variables, and reads whole files into memory.
 */
#include "common/paths.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace quarvel_test {

namespace {
std::filesystem::path existing_or_empty(const char *env, const char *builtin) {
  // An empty variable counts as unset; a non-empty one naming no directory yields an empty path,
  // not the built-in.
  std::filesystem::path p = (env && *env) ? env : builtin;
  std::error_code ec;
  return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path{};
}
}  // namespace

std::filesystem::path corpus_dir() {
  return existing_or_empty(std::getenv("QUARVEL_CORPUS_DIR"), QUARVEL_TEST_CORPUS_DIR);
}
std::filesystem::path tools_dir() {
  return existing_or_empty(std::getenv("QUARVEL_TOOLS_DIR"), QUARVEL_TEST_TOOLS_DIR);
}
// Returned unchecked, so the path may not exist.
std::filesystem::path source_dir() { return QUARVEL_TEST_SOURCE_DIR; }
std::filesystem::path player_binary() { return QUARVEL_TEST_PLAYER; }

std::vector<std::uint8_t> read_bytes(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty vector, just like an empty file.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quarvel_test
