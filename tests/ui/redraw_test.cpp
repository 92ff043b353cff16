// The ui area redrawn in place on a terminal of a given size: it never needs more rows than the
// terminal has (or every redraw would scroll), goes back exactly over what it drew, and after a
// resize or a stop starts clean.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "player/display.hpp"
#include "quarvel/module.hpp"

namespace {

using namespace quarvel123;

class recording_textout final : public textout {
public:
  std::string emitted;

protected:
  void emit_text(const std::string &text) override { emitted += text; }
};

std::size_t count(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// The cursor-up distances of a redraw text.
std::vector<int> ups(const std::string &text) {
  std::vector<int> result;
  static const std::regex up("\x1b\\[(\\d+)A");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), up); it != std::sregex_iterator(); ++it)
    result.push_back(std::stoi((*it)[1]));
  return result;
}

// The printed lines of a redraw text, escape sequences taken out.
std::vector<std::string> printed_lines(const std::string &text) {
  static const std::regex escapes("\x1b\\[\\d*[AJK]|\r");
  const std::string plain = std::regex_replace(text, escapes, "");
  std::vector<std::string> lines;
  std::istringstream in(plain);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

class AreaRedraw : public ::testing::Test {
protected:
  void SetUp() override {
    auto writer = quarvel_test::ModWriter("M.K.").sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64));
    writer.orders({0, 0});
    writer.note(0, 0, 0, 49, 1);
    const auto bytes = writer.build();
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::ostringstream log;
    try {
      mod = std::make_unique<quarvel::module>(in, log);
    } catch (const std::exception &e) {
      GTEST_SKIP() << "the library cannot load MOD files yet: " << e.what();
    }
    // The ui with everything on: 7 lines, and the pattern view takes the rest of an assumed
    // 23-row terminal.
    settings.mode = play_mode::batch;  // no keyboard set-up; the area is drawn the same way
    settings.show_ui = settings.show_meters = settings.show_details = settings.show_progress = true;
    settings.show_pattern = true;
    settings.channels = 2;
    settings.terminal_height = 23;
    settings.terminal_width = 79;
  }

  std::unique_ptr<quarvel::module> mod;
  player_settings settings;
};

TEST_F(AreaRedraw, TheAreaFitsTheTerminal) {
  struct row {
    terminal_size size;
    std::size_t pattern_lines;  // what is left of the 15 the settings ask for
  };
  const std::vector<row> rows = {
      {{80, 30}, 15},  // room for all of it
      {{80, 23}, 15},
      {{80, 20}, 12},  // the pattern view gives up rows first
      {{60, 10}, 2},
      {{80, 8}, 0},
      {{80, 5}, 0},    // then the meters, from the top
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.size.columns) + "x" + std::to_string(r.size.rows));
    interactive_display display(settings, [&](textout &) { return std::optional<terminal_size>(r.size); });
    recording_textout log;
    display.begin_file(settings, *mod, log);
    render_status status;
    status.duration_seconds = 15.36;
    for (int redraw = 0; redraw < 4; ++redraw) {
      log.emitted.clear();
      display.draw(settings, *mod, status, log);
      log.flush_text();
      const std::string &text = log.emitted;
      // At most one row less than the terminal has, so that going back up never scrolls.
      const std::size_t newlines = count(text, "\n");
      EXPECT_LE(newlines, static_cast<std::size_t>(r.size.rows - 1)) << text;
      // The first redraw makes its room from the cursor down; later ones go back exactly that far.
      if (redraw == 0) {
        EXPECT_TRUE(ups(text).empty()) << text;
      } else {
        EXPECT_EQ(ups(text), std::vector<int>{static_cast<int>(newlines)}) << text;
      }
      const std::vector<std::string> lines = printed_lines(text);
      std::size_t pattern = 0;
      for (const std::string &line : lines) {
        EXPECT_LE(line.size(), static_cast<std::size_t>(r.size.columns - 1)) << line;
        pattern += line.rfind(" :", 0) == 0 || line.rfind(">+", 0) == 0 ? 1 : 0;
      }
      EXPECT_EQ(pattern, r.pattern_lines) << text;
      // The position is the last line to go.
      EXPECT_EQ(count(text, "Position...: "), 1u) << text;
      EXPECT_EQ(count(text, "Settings...: "), r.size.rows >= 6 ? 1u : 0u) << text;
    }
  }
}

TEST_F(AreaRedraw, AfterAResizeTheOldRowsAreCountedAtTheNewWidthAndCleared) {
  drawn_area last;
  const std::vector<std::string> lines = {std::string(70, '>'), std::string(70, '>'), "Settings...: x", "Position...: y"};
  area_redraw(lines, {80, 24}, last, false, true);
  EXPECT_EQ(last.rows, 5);
  // Unchanged size: back over the five rows.
  EXPECT_EQ(area_redraw(lines, {80, 24}, last, false, false).rfind("\r\x1b[5A\n", 0), 0u);
  // At 40 columns a terminal that rewraps shows each 70-column line on two rows: seven rows to go
  // back over and clear. The lines are then drawn cut to 39 columns.
  const std::string narrower = area_redraw(lines, {40, 24}, last, true, false);
  EXPECT_EQ(narrower.rfind("\r\x1b[7A\x1b[J\n", 0), 0u) << narrower;
  EXPECT_EQ(last.widths, (std::vector<std::size_t>{0, 39, 39, 14, 14}));
  // ...and never further up than the terminal is high.
  area_redraw(lines, {80, 24}, last, false, false);
  EXPECT_EQ(area_redraw(lines, {10, 4}, last, true, false).rfind("\r\x1b[3A\x1b[J\n", 0), 0u);
}

TEST_F(AreaRedraw, AfterAStopTheAreaIsDrawnAfreshBelowTheShell) {
  drawn_area last;
  const std::vector<std::string> lines = {"Settings...: x", "Position...: y"};
  area_redraw(lines, {80, 24}, last, false, true);
  const std::string again = area_redraw(lines, {80, 24}, last, false, true);
  EXPECT_TRUE(ups(again).empty()) << again;
  EXPECT_EQ(printed_lines(again), (std::vector<std::string>{"", "Settings...: x", "Position...: y"}));
  // Whatever a taller area left below is cleared.
  EXPECT_NE(again.find("\x1b[J"), std::string::npos);
}

}  // namespace
