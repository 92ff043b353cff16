/*
 * Runs the player with --info on a file and turns the printed lines into a map from key to value.
 */
#include "common/corpus_info.hpp"

#include <sstream>

#include "common/paths.hpp"
#include "common/shell.hpp"

namespace quarvel_test {

std::map<std::string, std::string> info_fields(const std::filesystem::path &file) {
  const shell_result info =
      run_command(shell_quoted(player_binary().string()) + " --info " + shell_quoted(file.string()) + " 2>/dev/null");
  std::map<std::string, std::string> fields;
  std::istringstream lines(info.out);
  std::string s;
  while (std::getline(lines, s)) {
    while (!s.empty() && s.back() == '\r') s.pop_back();
    // The split is at the first ": ", so "Title..: A: B" gives "Title" the value "A: B", and a
    // repeated key keeps its last value.
    const size_t colon = s.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = s.substr(0, colon);
    while (!key.empty() && key.back() == '.') key.pop_back();
    fields[key] = s.substr(colon + 2);
  }
  return fields;
}

}  // namespace quarvel_test
