// The pieces of the live display: meters, channel meters, pattern view, status texts and the
// size of the redrawn area.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "player/display.hpp"

namespace {

using namespace quarvel123;
using floats = std::vector<const float *>;

meter_state meter(float peak, float hold, float glow = 0.0f) {
  meter_state m;
  m.chunk_peak = peak;
  m.hold_level = hold;
  m.clip_glow = glow;
  return m;
}

// The bar part of a meter line (after 8 spaces, the two-character name and " : ").
std::string bar_of(const meter_state &m) { return meter_line(m, " L").substr(13); }

TEST(MeterLine, BarsMarksAndHold) {
  const std::string prefix = "         L : ";
  EXPECT_EQ(meter_line(meter(0, 0), " L").substr(0, 13), prefix);

  // Silence: an empty bar with only the 0 dB mark; a hold of -inf dB is not drawn.
  EXPECT_EQ(bar_of(meter(0, 0)), std::string(48, ' ') + ":" + std::string(12, ' '));

  // Full scale that clipped: the whole bar, the mark glows and the hold sits on it.
  EXPECT_EQ(bar_of(meter(1.0f, 1.0f, 1.0f)), std::string(48, '>') + "#" + std::string(12, ' '));

  // -6 dB with the hold at the same level: 41 characters, hold mark at index 41.
  std::string half = std::string(41, '>') + std::string(7, ' ') + ":" + std::string(12, ' ');
  half[41] = ':';
  EXPECT_EQ(bar_of(meter(0.5f, 0.5f)), half);

  // +6 dB: past the mark the first decibel is hidden under it, then 5 more.
  std::string over = std::string(48, '>') + "#" + std::string(5, '>') + std::string(7, ' ');
  over[54] = ':';
  EXPECT_EQ(bar_of(meter(2.0f, 2.0f, 1.0f)), over);

  // Far beyond: the bar stops at 12 characters over the mark and a hold beyond 60 is not drawn.
  EXPECT_EQ(bar_of(meter(1000.0f, 1000.0f)), std::string(48, '>') + ":" + std::string(11, '>') + " ");

  // A hold above a quiet chunk.
  std::string quiet_hold = std::string(48, ' ') + ":" + std::string(12, ' ');
  quiet_hold[41] = ':';
  EXPECT_EQ(bar_of(meter(0.0f, 0.5f)), quiet_hold);
  EXPECT_EQ(meter_line(meter(0, 0), "FL").size(), 13u + 61u);
}

TEST(MeterLine, ChannelNames) {
  EXPECT_EQ(channel_name(1, 0), " C");
  EXPECT_EQ(channel_name(2, 0), " L");
  EXPECT_EQ(channel_name(2, 1), " R");
  const char *quad[] = {"FL", "FR", "RL", "RR"};
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(channel_name(4, c), quad[c]);
}

TEST(MeterChar, Thresholds) {
  struct char_case {
    float peak, glow;
    char expected;
  };
  const char_case cases[] = {
      {1.0f, 0, '#'}, {1.5f, 0, '#'}, {0.6f, 0, 'O'}, {0.3f, 0, 'o'}, {0.15f, 0, '.'},
      {0.1f, 0, ' '}, {0.0f, 0, ' '}, {0.0f, 0.3f, '#'},
  };
  for (const auto &c : cases)
    EXPECT_EQ(meter_char(meter(c.peak, 0, c.glow)), c.expected) << c.peak;
}

TEST(FeedMeters, ClipGlowLastsTwoSecondsAndHoldDecays) {
  const int rate = 1000;
  std::vector<float> loud(100, 1.0f), quiet(100, 0.0f);
  meter_states m{};
  feed_meters(m, rate, 100, floats{loud.data(), loud.data()});
  EXPECT_EQ(m[0].chunk_peak, 1.0f);
  EXPECT_EQ(m[0].clip_glow, 1.0f);
  EXPECT_EQ(meter_char(m[1]), '#');
  // 1.9 seconds of silence: the square wave still shows at the 0 dB mark.
  for (int i = 0; i < 19; ++i)
    feed_meters(m, rate, 100, floats{quiet.data(), quiet.data()});
  EXPECT_EQ(m[0].chunk_peak, 0.0f);
  EXPECT_GT(m[0].clip_glow, 0.0f);
  EXPECT_EQ(meter_char(m[0]), '#');
  EXPECT_EQ(bar_of(m[0])[48], '#');
  for (int i = 0; i < 2; ++i)
    feed_meters(m, rate, 100, floats{quiet.data(), quiet.data()});
  EXPECT_EQ(m[0].clip_glow, 0.0f);
  EXPECT_EQ(meter_char(m[0]), ' ');
  // The hold falls about 11.76 dB per second: after 2.1 s of silence it is near -24.7 dB.
  EXPECT_NEAR(20.0 * std::log10(m[0].hold_level), -11.764706 * 2.1, 0.1);
  EXPECT_NEAR(m[0].hold_time, 2.1f, 0.01f);
  // An empty read clears everything.
  feed_meters(m, rate, 0, floats{quiet.data(), quiet.data()});
  EXPECT_EQ(m[0].hold_level, 0.0f);
  EXPECT_EQ(m[1].hold_time, 0.0f);
}

TEST(FeedMeters, Int16ScalesToFullScale) {
  std::vector<std::int16_t> top{32767}, bottom{-32768}, mid{-16384};
  meter_states m{};
  feed_meters(m, 48000, 1, std::vector<const std::int16_t *>{top.data(), bottom.data(), mid.data(), mid.data()});
  EXPECT_EQ(m[0].clip_glow, 0.0f);  // 32767 stays just below full scale
  EXPECT_EQ(m[1].clip_glow, 1.0f);
  EXPECT_EQ(m[1].chunk_peak, 1.0f);
  EXPECT_EQ(m[2].chunk_peak, 0.5f);
  EXPECT_EQ(m[3].hold_level, 0.5f);
}

TEST(ChannelMeters, LevelCharsAndPairBars) {
  const std::pair<float, char> levels[] = {{1.0f, '#'}, {0.5f, 'O'}, {0.25f, 'o'}, {0.125f, '.'}, {0.1f, ' '}};
  for (auto [v, c] : levels)
    EXPECT_EQ(level_char(v), c) << v;

  struct bar_case {
    int width;
    float l, r;
    const char *expected;
  };
  const bar_case cases[] = {
      {10, 1.0f, 0.0f, "#<<<<     "},
      {10, 0.3f, 0.3f, "  <<<>>>  "},
      {10, 0.0f, 1.0f, "     >>>>#"},
      {5, 0.6f, 0.6f, " <:> "},
      {5, 0.0f, 0.0f, "  :  "},
      {1, 1.0f, 1.0f, ":"},
      {20, 0.0f, 0.0f, "        :        "},  // wider than 16 counts as 17
  };
  for (const auto &c : cases)
    EXPECT_EQ(pair_bar(c.width, c.l, c.r), c.expected) << c.width << " " << c.l << " " << c.r;
}

TEST(ChannelMeters, WidthFollowsTerminalAndChannelCount) {
  // 64 channels on an 80-column terminal: one character each.
  std::vector<std::pair<float, float>> many(64, {0.0f, 0.0f});
  many[3] = {1.0f, 1.0f};
  const std::string wide = channel_meters_text(79, many);
  ASSERT_EQ(wide.size(), 65u);
  EXPECT_EQ(wide[0], ' ');
  EXPECT_EQ(wide[4], '#');  // (1 + 1) / sqrt 2 is above 1

  // Four channels: capped at 11 characters each.
  std::vector<std::pair<float, float>> four(4, {0.3f, 0.0f});
  EXPECT_EQ(channel_meters_text(79, four), " :  <<<     :  <<<     :  <<<     :  <<<     :");

  // Three or four columns: a separator and one character per side; two columns: no separator.
  std::vector<std::pair<float, float>> twenty(20, {0.5f, 0.25f});
  EXPECT_EQ(channel_meters_text(3 + 3 * 20, twenty).substr(0, 7), " :Oo:Oo");
  EXPECT_EQ(channel_meters_text(3 + 2 * 20, twenty).substr(0, 5), " OoOo");

  // Degenerate sizes: no channels, a negative width.
  EXPECT_EQ(channel_meters_text(79, {}), " ");
  EXPECT_EQ(channel_meters_text(-40, twenty).size(), 21u);
}

TEST(PatternView, RowsAroundTheCurrentOne) {
  pattern_source src;
  src.current_row = 1;
  src.rows = 4;
  src.channels = 2;
  src.cell = [](std::int32_t row, std::int32_t channel, std::size_t width) {
    std::string text = "C-5 0" + std::to_string(channel + 1) + "v40 A0" + std::to_string(row);
    return text.substr(0, width);
  };
  // 2 channels, width 13 each: cells of 12 characters.
  const auto lines = pattern_view(3 + 2 * 13, 5, src);
  ASSERT_EQ(lines.size(), 5u);
  const std::string blank = ":" + std::string(12, ' ');
  EXPECT_EQ(lines[0], " " + blank + blank + ":");  // row -1
  EXPECT_EQ(lines[1], " :C-5 01v40 A0:C-5 02v40 A0:");
  EXPECT_EQ(lines[2], ">+C-5 01v40 A0+C-5 02v40 A0:");
  EXPECT_EQ(lines[4], " :C-5 01v40 A0:C-5 02v40 A0:");  // row 3, the last one

  // Narrow columns: no separators, the cell takes the whole width.
  const auto narrow = pattern_view(3 + 2 * 2, 1, src);
  ASSERT_EQ(narrow.size(), 1u);
  EXPECT_EQ(narrow[0], ">C-C-");

  // Short cells are padded; nothing breaks without channels or lines.
  src.cell = [](std::int32_t, std::int32_t, std::size_t) { return std::string("..."); };
  EXPECT_EQ(pattern_view(3 + 2 * 6, 1, src)[0], ">+...  +...  :");
  src.channels = 0;
  EXPECT_EQ(pattern_view(79, 3, src), (std::vector<std::string>{" ", ">", " "}));
  EXPECT_TRUE(pattern_view(79, 0, src).empty());
  EXPECT_TRUE(pattern_view(79, -4, src).empty());
}

TEST(PatternView, NoteNamesFromTheFileAreShownWithoutControlCharacters) {
  // A tuning's note names come from the file; one that holds an escape sequence must not reach the
  // terminal as one.
  pattern_source src;
  src.current_row = 0;
  src.rows = 1;
  src.channels = 1;
  src.cell = [](std::int32_t, std::int32_t, std::size_t width) { return std::string("\x1b[2J\x07x").substr(0, width); };
  const auto lines = pattern_view(3 + 13, 1, src);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], ">+\xEF\xBF\xBD[2J\xEF\xBF\xBDx      :");
}

TEST(StatusTexts, MultiLineTexts) {
  player_settings s;
  s.gain_millibel = 0;
  s.stereo_separation_percent = 100;
  s.filter_taps = 8;
  s.ramping = -1;
  EXPECT_EQ(settings_line(s), "Settings...: Gain: 0 dB   Stereo: 100 %   Filter: 8 taps   Ramping: -1   ");
  s.gain_millibel = -150;
  EXPECT_EQ(settings_line(s).substr(0, 26), "Settings...: Gain: -1.5 dB");

  display_snapshot snap;
  snap.order = 5;
  snap.order_count = 12;
  snap.pattern = 7;
  snap.row = 63;
  snap.speed = 6;
  snap.tempo = 125;
  snap.voices = 4;
  snap.cpu_load = "1.23%";
  snap.position = 125.5;
  snap.duration = 3725.5;
  EXPECT_EQ(mixer_line(snap), "Mixer......: CPU::1.23%   Chn:::4   ");
  EXPECT_EQ(player_line(snap), "Player.....: Ord:::5/:12 Pat:::7 Row::63   Spd::6 Tmp:125   ");
  EXPECT_EQ(position_line(snap), "Position...: 02:05.500 / 1:02:05.500   ");
}

TEST(StatusTexts, SingleLine) {
  display_snapshot snap;
  snap.order = 1;
  snap.order_count = 3;
  snap.pattern = 2;
  snap.row = 10;
  snap.speed = 6;
  snap.tempo = 125;
  snap.position = 1.0;
  snap.duration = 60.0;
  meter_states meters{};
  meters[0] = meter(1.0f, 1.0f);
  meters[1] = meter(0.3f, 0.3f);

  struct line_case {
    bool meters, details, progress, channel_meters;
    const char *expected;
  };
  const line_case cases[] = {
      {false, true, true, false, " Ord:::1/::3|Pat:::2|Row::10 Spd::6|Tmp:125 00:01.000/01:00.000"},
      {false, false, true, false, " 00:01.000/01:00.000"},
      {false, true, false, false, ""},
      {true, false, true, false, " #o 00:01.000/01:00.000"},
      {true, true, true, true, "  :ch:"},
      {false, false, false, true, ""},
  };
  for (const auto &c : cases) {
    player_settings s;
    s.channels = 2;
    s.show_meters = c.meters;
    s.show_details = c.details;
    s.show_progress = c.progress;
    s.show_channel_meters = c.channel_meters;
    EXPECT_EQ(status_line(s, snap, meters, " :ch:"), c.expected);
  }
}

TEST(DisplayArea, LineCounts) {
  struct area_case {
    bool meters, channel_meters, details, progress, pattern;
    int channels, height, lines, pattern_lines;
  };
  const area_case cases[] = {
      {true, false, true, true, false, 2, 23, 7, 0},   // the ui defaults
      {true, false, true, true, false, 4, 23, 9, 0},
      {false, false, false, false, false, 2, 23, 2, 0},
      {true, true, false, false, false, 1, 23, 4, 0},
      {true, false, true, true, true, 2, 23, 22, 15},  // the pattern view fills the terminal
      {true, false, true, true, true, 2, 5, 7, 0},     // too low for any pattern line
      {false, false, false, false, true, 2, 100000, 514, 512},
  };
  for (const auto &c : cases) {
    player_settings s;
    s.show_meters = c.meters;
    s.show_channel_meters = c.channel_meters;
    s.show_details = c.details;
    s.show_progress = c.progress;
    s.show_pattern = c.pattern;
    s.channels = c.channels;
    s.terminal_height = c.height;
    const display_area a = reserve_area(s);
    EXPECT_EQ(a.lines, c.lines);
    EXPECT_EQ(a.pattern_lines, c.pattern_lines);
  }
}

}  // namespace
