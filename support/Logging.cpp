#include "support/Logging.h"

#include <iostream>

#include "support/TextConversion.h"

namespace Quarvel {

const char *LogLevelToString(LogLevel level) {
  switch (static_cast<int32_t>(level)) {
    case 1: return "error";
    case 2: return "warning";
    case 3: return "notify";
    case 4: return "info";
    case 5: return "debug";
    default: return "unknown";
  }
}

ILog::~ILog() = default;

namespace qvl::log {

void DefaultLog(const SourceLocation &where, LogLevel level, const char * /*category*/, const std::wstring &message) {
  if (static_cast<int32_t>(level) > GlobalLogLevel)
    return;
  std::wstring text = message;
  const auto isBreak = [](wchar_t c) { return c == L'\r' || c == L'\n'; };
  while (!text.empty() && isBreak(text.back()))
    text.pop_back();
  std::size_t first = 0;
  while (first < text.size() && isBreak(text[first]))
    first++;
  text.erase(0, first);
  try {
    std::string line = "libquarvel: ";
    line += where.file ? where.file : "";
    // Appended piece by piece: GCC 12 misreads `"(" + std::string` as an overlapping copy.
    line += '(';
    line += std::to_string(where.line);
    line += "): ";
    line += LogLevelToString(level);
    line += ": ";
    line += ToUTF8(text);
    line += " [";
    line += where.function ? where.function : "";
    line += "]\n";
    std::cerr << line;
    std::cerr.flush();
  } catch (...) {
    // Logging never throws on its own.
  }
}

void AssertionFailed(const SourceLocation &where, const char *expression, const char *message) {
  std::string text = "ASSERTION FAILED: ";
  text += expression ? expression : "";
  if (message) {
    text += " (";
    text += message;
    text += ")";
  }
  DefaultLog(where, static_cast<LogLevel>(1), "", FromUTF8(text));
}

}  // namespace qvl::log

}  // namespace Quarvel
