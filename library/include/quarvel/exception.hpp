// The exceptions of libquarvel. Every failing public operation throws a subclass of
// quarvel::exception with a fixed English message; the subclass tells the failures apart, so a
// caller never needs to compare message texts.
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

// No reader takes the data ("error loading file"), the song has no order list ("module contains
// no songs"), or the stream could not be read.
class QUARVEL_API load_error : public exception {
public:
  using exception::exception;
  ~load_error() noexcept override;
};

// choose_subsong or a subsong query with an index that is not a subsong: "invalid subsong".
class QUARVEL_API invalid_subsong : public exception {
public:
  using exception::exception;
  ~invalid_subsong() noexcept override;
};

// seek_order_row to an order or row the song does not have: "invalid order or row".
class QUARVEL_API invalid_position : public exception {
public:
  using exception::exception;
  ~invalid_position() noexcept override;
};

// A render call with a sample rate of 0 or below ("invalid sample rate") or an interleaved
// channel count other than 1, 2 or 4 ("invalid channel count").
class QUARVEL_API invalid_render_format : public exception {
public:
  using exception::exception;
  ~invalid_render_format() noexcept override;
};

// A render buffer (or another required pointer) is null: "null pointer".
class QUARVEL_API null_pointer : public exception {
public:
  using exception::exception;
  ~null_pointer() noexcept override;
};

// set_render_parameter: "unknown render param", "negative filter length".
class QUARVEL_API invalid_render_parameter : public exception {
public:
  using exception::exception;
  ~invalid_render_parameter() noexcept override;
};

// set_channel_mute / get_channel_mute with a channel the song does not have: "invalid channel".
class QUARVEL_API invalid_channel : public exception {
public:
  using exception::exception;
  ~invalid_channel() noexcept override;
};

// set_control / get_control: "empty ctl: := " + value, "unknown ctl: " + key + " := " + value,
// "invalid tempo factor", "invalid pitch factor", "invalid ctl value: " + key + " := " + value.
class QUARVEL_API invalid_control : public exception {
public:
  using exception::exception;
  ~invalid_control() noexcept override;
};

}  // namespace quarvel
