/*
 * Turns 16-bit tracker version words into display text, formatting into a local buffer that is
 * returned as a string; the dated form relies on the small calendar helpers for its carries.
 */
#include "soundlib/formats/S3MTools.h"

#include <cstdio>

namespace Quarvel {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {  // month 1..12
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::string SchismVersionText(uint16_t version) {
  const uint32_t v = version & 0x0FFF;
  char text[64];
  if (v <= 0x050) {
    std::snprintf(text, sizeof text, "Schism Tracker 0.%x", static_cast<unsigned>(version & 0xFF));
    return text;
  }
  // Later builds count days since the last numbered release.
  int year = 2009, month = 10, day = 31;
  // Walks one day at a time, so month lengths and leap years come out of the carry: 0x406F masks
  // to 0x06F, n starts at 31, and 31 October becomes 2009-12-01.
  for (uint32_t n = v - 0x050; n > 0; n--) {
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        year++;
      }
    }
  }
  std::snprintf(text, sizeof text, "Schism Tracker %04d-%02d-%02d", year, month, day);
  return text;
}

std::string TrackerVersionText(const char *name, uint16_t version) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %u.%02x", name, static_cast<unsigned>((version >> 8) & 0x0F),
                static_cast<unsigned>(version & 0xFF));
  return text;
}

}  // namespace Quarvel
