#include "quarvel/log.hpp"

#include <ostream>

namespace quarvel {

log_interface::~log_interface() = default;

std_ostream_log::std_ostream_log(std::ostream &dst) : destination(dst) {}

std_ostream_log::~std_ostream_log() = default;

// Stream errors only set the stream's state; logging never throws on its own.
void std_ostream_log::log(const std::string &message) const {
  try {
    if (destination.good())
      destination.flush();
    destination << message << std::endl;
    destination.flush();
  } catch (...) {
  }
}

}  // namespace quarvel
