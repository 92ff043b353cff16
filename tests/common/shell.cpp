/*
 * Runs shell commands through a pipe, gathering output and exit status, and quotes strings for use
 * in them.
 */
#include "common/shell.hpp"

#include <cstdio>

#include <sys/wait.h>

namespace quarvel_test {

shell_result run_command(const std::string &command) {
  shell_result r;
  FILE *p = ::popen(command.c_str(), "r");
  if (p == nullptr)
    return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
    r.out.append(buf, n);
  const int wstatus = ::pclose(p);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return r;
}

std::string shell_quoted(const std::string &s) {
  std::string r = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // quote and reopens it.
  for (char c : s)
    r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

}  // namespace quarvel_test
