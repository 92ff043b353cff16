// The engine side of logging: the sink interface that CSoundFile writes to, the level names, the
// default log on the standard error stream and the non-fatal assertion report.
#pragma once

#include <cstdint>
#include <string>

namespace Quarvel {

// Levels 1 (error) to 5 (debug); the enumerators are defined in soundlib/model/Snd_defs.h.
enum LogLevel : int32_t;

// "error", "warning", "notify", "info", "debug"; "unknown" for any other value.
const char *LogLevelToString(LogLevel level);

// Receives the song's non-fatal messages. Text is a wide string.
class ILog {
public:
  virtual ~ILog();
  virtual void AddToLog(LogLevel level, const std::wstring &text) const = 0;
};

// Where a default-log report says it comes from: fixed text (see QUARVEL_ASSERT_AT).
struct SourceLocation {
  const char *file;
  int line;
  const char *function;
};

namespace qvl::log {

// Messages above this level are dropped by the default log; every level from 1 to 5 passes.
inline constexpr int32_t GlobalLogLevel = 5;

// One line on standard error: "libquarvel: file(line): level: message [function]". Leading and
// trailing line breaks of the message are removed; the category is not printed.
void DefaultLog(const SourceLocation &where, LogLevel level, const char *category, const std::wstring &message);

// Reports "ASSERTION FAILED: expr (message)" to the default log at level 1; execution continues.
void AssertionFailed(const SourceLocation &where, const char *expression, const char *message = nullptr);

}  // namespace qvl::log

}  // namespace Quarvel

// A check that is reported, never fatal. The location is fixed text chosen by the caller, not
// taken from the compiler: reports keep naming the same file, line and function whatever the
// source file is called or where the check stands in it.
#define QUARVEL_ASSERT_AT(expr, file, line, function)                                  \
  do {                                                                                  \
    if (!(expr))                                                                        \
      ::Quarvel::qvl::log::AssertionFailed(::Quarvel::SourceLocation{file, line, function}, #expr); \
  } while (0)
