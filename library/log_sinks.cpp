#include "library/log_sinks.h"

#include "support/TextConversion.h"

namespace quarvel {

void log_forwarder::AddToLog(Quarvel::LogLevel level, const std::wstring &text) const {
  if (!destination)
    return;
  try {
    destination->log(std::string(Quarvel::LogLevelToString(level)) + ": " + Quarvel::ToUTF8(text));
  } catch (...) {
    // Logging never throws on its own; a caller's log that throws loses this message only.
  }
}

void loader_log::AddToLog(Quarvel::LogLevel level, const std::wstring &text) const {
  try {
    collected.emplace_back(level, Quarvel::ToUTF8(text));
  } catch (...) {
  }
}

}  // namespace quarvel
