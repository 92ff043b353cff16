/*
 * Turns label and value pairs into aligned text lines; a set_field adds an empty entry when built
 * and fills it when destroyed, so print_fields shows a value only once its stream is gone.
 */
#include "player/fields.hpp"

#include <cmath>
#include <cstdio>

namespace quarvel123 {

set_field::set_field(field_list &list, const std::string &label) : fields(list) {
  fields.emplace_back(label, std::string());
}

// The text goes to the last entry, so no other entry may be appended while this stream lives.
set_field::~set_field() {
  if (!fields.empty())
    fields.back().second = str();
}

void print_fields(textout &out, const field_list &fields) {
  constexpr std::size_t width = 11;
  for (const auto &[label, raw_value] : fields) {
    std::string line = label.substr(0, width);
    line.resize(width, '.');
    line += ": ";
    // Values come from the file (and its name); their line breaks become continuation lines.
    std::string value = printable_text(raw_value, true);
    // One final line break is dropped, as it would leave an empty continuation line.
    if (!value.empty() && value.back() == '\n')
      value.pop_back();
    for (char c : value) {
      line += c;
      if (c == '\n')
        line += std::string(width, ' ') + ": ";
    }
    out << line << "\n";
    out.flush_text();
  }
}

// Division truncates: 9999 stays 9999B, while 10000 becomes 9KiB.
std::string format_size(std::int64_t bytes) {
  static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  while (bytes > 9999 && unit < 5) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + units[unit];
}

std::string format_duration(double seconds) {
  // Out-of-range inputs (never produced by a real song) are pinned so the conversion is defined.
  double ms_real = seconds * 1000.0;
  if (!std::isfinite(ms_real))
    ms_real = 0.0;
  if (ms_real > 9.0e18)
    ms_real = 9.0e18;
  if (ms_real < -9.0e18)
    ms_real = -9.0e18;
  // For 3725.5 seconds this is 3725500 ms: h is 1, m is 62 % 60 = 2, s is 3725 % 60 = 5 and f is
  // 500.
  const std::int64_t ms = static_cast<std::int64_t>(ms_real);
  const std::int64_t h = ms / 3600000;
  const std::int64_t m = (ms / 60000) % 60;
  const std::int64_t s = (ms / 1000) % 60;
  const std::int64_t f = ms % 1000;
  char buf[96];
  if (h > 0)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(h),
                  static_cast<long long>(m), static_cast<long long>(s), static_cast<long long>(f));
  else
    std::snprintf(buf, sizeof buf, "%02lld:%02lld.%03lld", static_cast<long long>(m), static_cast<long long>(s),
                  static_cast<long long>(f));
  return buf;
}

}  // namespace quarvel123
