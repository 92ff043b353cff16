// The date text of the file history and the tempo swing tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;

namespace {

// Takes the year in full but the month counted from 0, as in tm, so 11 stands for December. The
// values go in unchecked, which lets the cases below pass fields that are out of range.
FileHistoryEntry Entry(int year, int month0, int day, int hour, int minute, int second, int dst = 0,
                       uint32_t openTime = 0) {
  FileHistoryEntry e;
  // tm counts years from 1900, so passing 1900 stores 0, which the last case expects to give no
  // text.
  e.loadDate.tm_year = year - 1900;
  e.loadDate.tm_mon = month0;
  e.loadDate.tm_mday = day;
  e.loadDate.tm_hour = hour;
  e.loadDate.tm_min = minute;
  e.loadDate.tm_sec = second;
  e.loadDate.tm_isdst = dst;
  e.openTime = openTime;
  return e;
}

}  // namespace

TEST(HistoryEntryDate, FormatsTheFieldsThatAreValid) {
  // The open time is counted in ticks of about 18.2 per second and is added to the load time: 182
  // ticks make 10 s, 10 ticks make 0.55 s and round up, 9 ticks make 0.49 s and round down.
  // Daylight saving changes only the suffix, so 12:00 stays 12:00. A field out of range drops
  // itself and whatever finer fields come after it.
  struct Case {
    const char* name;
    FileHistoryEntry entry;
    const char* text;
  } cases[] = {
      {"full moment", Entry(2015, 11, 24, 22, 14, 19), "2015-12-24T22:14:19Z"},
      {"open for 182 ticks adds 10 s", Entry(2015, 11, 24, 22, 14, 19, 0, 182), "2015-12-24T22:14:29Z"},
      {"open time crosses midnight", Entry(2015, 11, 31, 23, 59, 55, 0, 182), "2016-01-01T00:00:05Z"},
      {"0.55 s rounds to a second", Entry(2015, 11, 24, 22, 14, 19, 0, 10), "2015-12-24T22:14:20Z"},
      {"0.49 s rounds to nothing", Entry(2015, 11, 24, 22, 14, 19, 0, 9), "2015-12-24T22:14:19Z"},
      {"midnight has no time", Entry(2015, 11, 24, 0, 0, 0), "2015-12-24"},
      {"invalid month stops after the year", Entry(2015, 12, 24, 22, 14, 19), "2015"},
      {"invalid day stops after the month", Entry(2015, 11, 0, 22, 14, 19), "2015-12"},
      {"invalid hour drops the time", Entry(2015, 11, 24, 24, 14, 19), "2015-12-24"},
      {"invalid second drops the seconds", Entry(2015, 11, 24, 22, 14, 62), "2015-12-24T22:14Z"},
      {"leap second is kept", Entry(2015, 11, 24, 22, 14, 61), "2015-12-24T22:14:61Z"},
      {"daylight saving", Entry(2015, 6, 1, 12, 0, 0, 1), "2015-07-01T12:00:00+01:00"},
      {"year 0 gives nothing", Entry(1900, 11, 24, 22, 14, 19), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HistoryEntryDate(c.entry), c.text);
  }
}

TEST(HistoryEntryDate, SongReportsTheLastEntry) {
  CSoundFile song;
  EXPECT_EQ(song.GetHistoryDate(), "");
  song.m_FileHistory.push_back(Entry(2001, 0, 2, 3, 4, 5));
  song.m_FileHistory.push_back(Entry(2015, 11, 24, 0, 0, 0));
  // The last entry in the vector counts. Its time is midnight, so only the date is given.
  EXPECT_EQ(song.GetHistoryDate(), "2015-12-24");
}

// ---------------------------------------------------------------- swing

namespace {

// Adds in 64 bits, because 256 entries of 1.0 (0x1000000) would already overflow a 32-bit sum.
uint64_t Sum(const TempoSwing& s) {
  uint64_t sum = 0;
  for (uint32_t v : s) sum += v;
  return sum;
}

// Writes a 16-bit count and then 32-bit factors, low byte first. The count is passed separately,
// so that a test can promise more factors than it stores.
std::vector<uint8_t> StoredSwing(const std::vector<uint32_t>& factors, uint16_t count) {
  std::vector<uint8_t> b{static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
  for (uint32_t f : factors)
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(f >> (8 * i)));
  return b;
}

}  // namespace

TEST(Swing, NormalisingKeepsTheAverageAtOne) {
  // 0x1000000 stands for 1.0. The first table holds 0.5, 1.5, 1 and 1, which average 1 and stay as
  // they are. 8.0 is first limited to 4.0, and two zeros are raised to 0.25 each; scaling then
  // brings both tables to 1.0.
  struct Case {
    const char* name;
    TempoSwing in;
    TempoSwing out;
  } cases[] = {
      {"already average 1", {0x800000, 0x1800000, 0x1000000, 0x1000000}, {0x800000, 0x1800000, 0x1000000, 0x1000000}},
      {"single entry limited to 4.0 then scaled", {0x8000000}, {0x1000000}},
      {"tiny entries limited to 0.25", {0, 0}, {0x1000000, 0x1000000}},
      {"empty stays empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Normalising works in place, so it gets a copy and the case keeps its input.
    TempoSwing s = c.in;
    NormaliseSwing(s);
    EXPECT_EQ(s, c.out);
  }
}

TEST(Swing, EntriesAlwaysAddUpExactly) {
  TempoSwing s{0x1000000, 0x1000000, 0x2000000};
  NormaliseSwing(s);
  // Three entries have to add up to exactly 3.0, with no rounding error left over. The input 1, 1,
  // 2 adds up to 4.0, so each entry shrinks to about three quarters and the last one drops below
  // 2.0.
  EXPECT_EQ(Sum(s), 3u << 24);
  EXPECT_LT(s[2], 0x2000000u);
}

TEST(Swing, StoredTableResizedToRowsPerBeat) {
  const auto bytes = StoredSwing({0x800000, 0x1800000}, 2);
  FileCursor file = FileCursor::FromMemory(bytes.data(), bytes.size());
  TempoSwing s;
  ReadSwingTable(s, file);
  ResizeSwing(s, 4);
  // The two stored factors already average 1, so they survive unchanged and the two added rows are
  // neutral.
  EXPECT_EQ(s, (TempoSwing{0x800000, 0x1800000, 0x1000000, 0x1000000}));
}

TEST(Swing, StoredTableCutShortKeepsTheRestNeutral) {
  const auto bytes = StoredSwing({0x1000000}, 3);  // promises 3, holds 1
  FileCursor file = FileCursor::FromMemory(bytes.data(), bytes.size());
  TempoSwing s;
  ReadSwingTable(s, file);
  EXPECT_EQ(s, (TempoSwing{0x1000000, 0x1000000, 0x1000000}));
}
