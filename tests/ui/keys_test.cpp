// Turning terminal input into key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "player/keyboard.hpp"

namespace {

std::vector<int> decode(const std::string &input, bool input_ends = true) {
  quarvel123::key_decoder d;
  std::vector<int> codes;
  for (unsigned char c : input) {
    d.feed(c);
    while (auto code = d.next())
      codes.push_back(*code);
  }
  if (input_ends && d.pending_escape()) {
    d.flush_escape();
    while (auto code = d.next())
      codes.push_back(*code);
  }
  return codes;
}

TEST(KeyDecoder, PlainAndExtendedKeys) {
  const int ext = quarvel123::extended_key_prefix;
  struct key_case {
    const char *input;
    std::vector<int> codes;
  };
  const key_case cases[] = {
      {"q", {'q'}},
      {" 3M", {' ', '3', 'M'}},
      // Cursor keys become the prefix and their scan codes: up acts as "H", left as "K", right as "M".
      {"\x1b[A", {ext, 72}},
      {"\x1b[D", {ext, 75}},
      {"\x1b[C", {ext, 77}},
      {"\x1b[B", {ext, 80}},
      {"\x1bOA", {ext, 72}},  // application cursor mode
      {"\x1b[H\x1b[F", {ext, 71, ext, 79}},
      {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {ext, 73, ext, 81, ext, 82, ext, 83}},
      {"\x1b[1;5C", {ext, 77}},  // with a modifier
      {"\x1b[200~x", {'x'}},     // unknown sequences are swallowed
      {"\x1b[99999999999A", {ext, 72}},
      {"\x1b", {27}},            // a lone escape key
      {"\x1bq", {27, 'q'}},      // Alt+q
      {"\x1b\x1b[A", {27, ext, 72}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(decode(c.input), c.codes) << testing::PrintToString(std::string(c.input));
}

TEST(KeyDecoder, SequenceSplitAcrossReads) {
  quarvel123::key_decoder d;
  d.feed(27);
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.pending_escape());
  d.feed('[');
  EXPECT_FALSE(d.next());
  d.feed('A');
  EXPECT_EQ(d.next(), quarvel123::extended_key_prefix);
  EXPECT_EQ(d.next(), 72);
  EXPECT_FALSE(d.next());
  EXPECT_FALSE(d.pending_escape());
}

}  // namespace
