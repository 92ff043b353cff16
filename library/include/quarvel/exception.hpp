// The one exception type of libquarvel: every failing public operation throws it with a fixed
// English message.
#pragma once

#include <exception>
#include <string>

#include "quarvel/config.hpp"

namespace quarvel {

class QUARVEL_API exception : public std::exception {
public:
  explicit exception(const std::string &text) noexcept;
  exception(const exception &other) noexcept;
  exception &operator=(const exception &other) noexcept;
  ~exception() noexcept override;
  // The message; "unknown quarvel exception" when the copy of the text could not be allocated.
  const char *what() const noexcept override;

private:
  // Heap copy of the text; null when the allocation failed (throwing must not throw again).
  char *text = nullptr;
};

}  // namespace quarvel
