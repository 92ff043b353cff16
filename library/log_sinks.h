// The two adapters between the engine's log sink (ILog) and the caller's log_interface.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarvel/log.hpp"
#include "soundlib/model/Snd_defs.h"
#include "support/Logging.h"

namespace quarvel {

// Passes every song message on to the caller's log as "level: text" in UTF-8.
class log_forwarder final : public Quarvel::ILog {
public:
  explicit log_forwarder(std::shared_ptr<log_interface> dest) : destination(std::move(dest)) {}
  void AddToLog(Quarvel::LogLevel level, const std::wstring &text) const override;

private:
  std::shared_ptr<log_interface> destination;
};

// Collects the messages of a load; nothing is printed.
class loader_log final : public Quarvel::ILog {
public:
  void AddToLog(Quarvel::LogLevel level, const std::wstring &text) const override;
  const std::vector<std::pair<Quarvel::LogLevel, std::string>> &messages() const { return collected; }

private:
  mutable std::vector<std::pair<Quarvel::LogLevel, std::string>> collected;
};

}  // namespace quarvel
