// Running shell commands from a test: what they print and how they end.
#pragma once

#include <string>

namespace quarvel_test {

struct shell_result {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;  // standard output
};

// Runs `command` through /bin/sh and collects its standard output.
shell_result run_command(const std::string &command);

// `s` as one shell word.
std::string shell_quoted(const std::string &s);

}  // namespace quarvel_test
