// Text outputs, the details block and the size and duration texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/fields.hpp"
#include "player_test_util.hpp"

using namespace quarvel123;
using player_test::recording_textout;

// Text gathers in the output until `flush_text` hands it on in one piece. The emit count shows
// that a flush without new text does not reach `emit_text`.
TEST(TextOut, CollectsUntilFlushed) {
  recording_textout out;
  out << "a" << 1 << "\n";
  EXPECT_EQ(out.emitted, "");
  out.flush_text();
  EXPECT_EQ(out.emitted, "a1\n");
  out.flush_text();  // nothing new: nothing emitted
  EXPECT_EQ(out.emits, 1);
  out << "b";
  out.flush_text();
  EXPECT_EQ(out.emitted, "a1\nb");
}

TEST(Fields, FormatSize) {
  // A value moves to the next unit only from 10000 upwards, and the division drops the fraction.
  // So 10239999 is 9999KiB, while 10240000 is exactly 10000KiB, is divided once more and becomes
  // 9MiB.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0B"},           {1023, "1023B"},       {9999, "9999B"},     {10000, "9KiB"},
      {10240, "10KiB"},    {12000, "11KiB"},      {12345678, "11MiB"}, {10239999, "9999KiB"},
      {10240000, "9MiB"},  {INT64_C(9223372036854775807), "8191PiB"},
  };
  for (const auto &[bytes, text] : cases)
    EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(Fields, FormatDuration) {
  // Milliseconds are cut off, not rounded: 3599.9996 stays at 59:59.999 and does not tip over into
  // the hour form. The hours appear from 3600 seconds on, without a leading zero, and may grow
  // past two digits.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "00:00.000"},        {125.5, "02:05.500"},          {3725.5, "1:02:05.500"},
      {3599.9996, "59:59.999"},  {3600.0, "1:00:00.000"},       {59.9999, "00:59.999"},
      {360000.0, "100:00:00.000"},
  };
  for (const auto &[seconds, text] : cases)
    EXPECT_EQ(format_duration(seconds), text) << seconds;
  // Values no song produces still give some text instead of undefined behaviour.
  EXPECT_FALSE(format_duration(1.0 / 0.0).empty());
  EXPECT_FALSE(format_duration(0.0 / 0.0).empty());
  EXPECT_FALSE(format_duration(1e300).empty());
}

TEST(Fields, PrintFieldsAlignsLabelsAndContinuationLines) {
  struct fields_case {
    std::string label, value, line;
  };
  // Labels are filled with dots or cut to 11 characters, and further lines of a value are indented
  // by the same width. One newline at the end of a value is dropped: "one\ntwo\n" gives two lines,
  // while "one\n\n" keeps an empty second one.
  const std::vector<fields_case> cases = {
      {"Title", "Song", "Title......: Song\n"},
      {"Instruments", "3", "Instruments: 3\n"},
      {"Much-too-long-label", "x", "Much-too-lo: x\n"},
      {"", "", "...........: \n"},
      {"Message", "one\ntwo\n", "Message....: one\n           : two\n"},
      {"Message", "one\n\n", "Message....: one\n           : \n"},
      {"Message", "a\nb\nc", "Message....: a\n           : b\n           : c\n"},
  };
  for (const fields_case &c : cases) {
    recording_textout out;
    print_fields(out, {{c.label, c.value}});
    EXPECT_EQ(out.emitted, c.line) << c.label;
  }
}

TEST(Fields, OneFlushPerLine) {
  recording_textout out;
  print_fields(out, {{"A", "1"}, {"B", "2"}});
  // Two fields make two emits, so the lines are handed on one by one and not as a block.
  EXPECT_EQ(out.emits, 2);
  EXPECT_EQ(out.emitted, "A..........: 1\nB..........: 2\n");
}

TEST(Fields, SetFieldBecomesTheValueOfItsLabel) {
  field_list fields;
  // The temporary lives until the end of the statement, so the streamed parts are joined into one
  // value, here "2/5".
  set_field(fields, "Playlist") << 2 << "/" << 5;
  set_field(fields, "Empty");
  {
    // A named object lives longer than a temporary; the block ends it before the list is read.
    set_field f(fields, "Duration");
    f << "01:00.000";
  }
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"Playlist", "2/5"}));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"Empty", ""}));
  EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"Duration", "01:00.000"}));
}
