#include "quarvel/exception.hpp"

#include <cstdlib>
#include <cstring>

namespace quarvel {

namespace {

// A failed allocation leaves the copy absent; what() then reports a generic text.
char *copy_text(const char *src, std::size_t len) noexcept {
  char *dst = static_cast<char *>(std::malloc(len + 1));
  if (dst) {
    std::memcpy(dst, src, len);
    dst[len] = '\0';
  }
  return dst;
}

}  // namespace

exception::exception(const std::string &message) noexcept : text(copy_text(message.data(), message.size())) {}

exception::exception(const exception &other) noexcept
    : std::exception(other), text(other.text ? copy_text(other.text, std::strlen(other.text)) : nullptr) {}

exception &exception::operator=(const exception &other) noexcept {
  if (this != &other) {
    // The new copy is made before the old text is freed. If it fails, the old text still goes and
    // this object is left with null.
    char *copy = other.text ? copy_text(other.text, std::strlen(other.text)) : nullptr;
    std::free(text);
    text = copy;
  }
  return *this;
}

exception::~exception() noexcept { std::free(text); }

const char *exception::what() const noexcept { return text ? text : "unknown quarvel exception"; }

}  // namespace quarvel

namespace quarvel {

// Out of line, so that each class's type information lives in the library alone.
load_error::~load_error() noexcept = default;
invalid_subsong::~invalid_subsong() noexcept = default;
invalid_position::~invalid_position() noexcept = default;
invalid_render_format::~invalid_render_format() noexcept = default;
null_pointer::~null_pointer() noexcept = default;
invalid_render_parameter::~invalid_render_parameter() noexcept = default;
invalid_control::~invalid_control() noexcept = default;
invalid_channel::~invalid_channel() noexcept = default;

}  // namespace quarvel
