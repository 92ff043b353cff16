// The aligned label/value lines of the per-file details block and the size and duration texts.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "player/textout.hpp"

namespace quarvel123 {

using field_list = std::vector<std::pair<std::string, std::string>>;

// A stream for one field: constructing it appends (label, "") to the list, and what was written
// to it becomes that field's value when it goes out of scope.
class set_field : public std::ostringstream {
public:
  set_field(field_list &fields, const std::string &label);
  ~set_field() override;
  set_field(const set_field &) = delete;
  set_field &operator=(const set_field &) = delete;

private:
  field_list &fields;
};

// One line per field: the label padded with "." or cut to 11 characters, ": ", the value with its
// continuation lines aligned under the first. Flushes after each line.
void print_fields(textout &out, const field_list &fields);

// 1023 -> "1023B", 12000 -> "11KiB", 12345678 -> "11MiB".
std::string format_size(std::int64_t bytes);

// 125.5 -> "02:05.500", 3725.5 -> "1:02:05.500".
std::string format_duration(double seconds);

}  // namespace quarvel123
