#include "common/corpus_info.hpp"

#include <cstdio>

#include "common/paths.hpp"

namespace quarvel_test {

std::map<std::string, std::string> info_fields(const std::filesystem::path &file) {
  const std::string cmd = "'" + player_binary().string() + "' --info '" + file.string() + "' 2>/dev/null";
  std::map<std::string, std::string> fields;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return fields;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const size_t colon = s.find(": ");
    if (colon == std::string::npos) continue;
    std::string key = s.substr(0, colon);
    while (!key.empty() && key.back() == '.') key.pop_back();
    fields[key] = s.substr(colon + 2);
  }
  pclose(p);
  return fields;
}

}  // namespace quarvel_test
