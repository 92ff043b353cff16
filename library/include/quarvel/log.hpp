// Where the library's non-fatal messages go. A caller implements log_interface or uses the
// ready-made std_ostream_log.
#pragma once

#include <iosfwd>
#include <string>

#include "quarvel/config.hpp"

namespace quarvel {

class QUARVEL_API log_interface {
public:
  virtual ~log_interface();
  // message is UTF-8, one message per call, without a trailing newline.
  virtual void log(const std::string &message) const = 0;
};

// Writes every message as one line to a stream it does not own.
class QUARVEL_API std_ostream_log : public log_interface {
public:
  explicit std_ostream_log(std::ostream &dst);
  ~std_ostream_log() override;
  void log(const std::string &message) const override;

private:
  std::ostream &destination;
};

}  // namespace quarvel
