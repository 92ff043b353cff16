// The live display of the render loop: the multi-line area of ui mode, redrawn in place once per
// display interval, or the single status line of batch and render modes, rewritten after a
// carriage return; with peak meters, channel meters and the pattern view. The text pieces are free
// functions over plain values so that each can be checked on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "player/keyboard.hpp"
#include "player/settings.hpp"
#include "player/textout.hpp"
#include "player/ui_hooks.hpp"

namespace quarvel123 {

// Peak meter of one output channel.
struct meter_state {
  float chunk_peak = 0.0f;  // highest absolute sample of the last chunk
  float clip_glow = 0.0f;   // 1 after a sample at full scale, fading to 0 over two seconds
  float hold_level = 0.0f;  // decaying peak hold (about 11.76 dB per second)
  float hold_time = 0.0f;   // seconds since hold_level was last raised
};

using meter_states = std::array<meter_state, 4>;

// Runs `frames` samples of each channel through the meters (float samples as they are, int16
// scaled by 1/32768). A chunk of 0 frames clears every meter.
void feed_meters(meter_states &meters, std::int32_t samplerate, std::size_t frames,
                 const std::vector<const float *> &buffers);
void feed_meters(meter_states &meters, std::int32_t samplerate, std::size_t frames,
                 const std::vector<const std::int16_t *> &buffers);

// " C"; " L", " R"; "FL", "FR", "RL", "RR".
std::string channel_name(std::int32_t channels, std::int32_t channel);
// One meter line of the multi-line display (without the newline): 8 spaces, the channel name,
// " : " and the 61-character bar with the 0 dB and peak-hold marks.
std::string meter_line(const meter_state &meter, const std::string &name);
// The meter character of the single-line display: "#", "O", "o", "." or " ".
char meter_char(const meter_state &meter);

// "#", "O", "o", "." or " " for a linear level of at least 1, 1/2, 1/4, 1/8 or below.
char level_char(float level);
// A left/right bar of `width` characters, filling from the middle outwards.
std::string pair_bar(std::int32_t width, float left, float right);
// The channel meter text: " " then one cell per pattern channel, as wide as the terminal allows
// (at most 11).
std::string channel_meters_text(std::int32_t terminal_width, const std::vector<std::pair<float, float>> &levels);

// What the pattern view reads from the module.
struct pattern_source {
  std::int32_t current_row = 0;
  std::int32_t rows = 0;  // rows of the current pattern
  std::int32_t channels = 0;
  // Cell text of (row, channel) cut or padded to the width.
  std::function<std::string(std::int32_t row, std::int32_t channel, std::size_t width)> cell;
};
// `lines` lines (without newlines) centred on the current row.
std::vector<std::string> pattern_view(std::int32_t terminal_width, std::int32_t lines, const pattern_source &source);

// The module state one redraw shows.
struct display_snapshot {
  std::int32_t order = 0, order_count = 0, pattern = 0, row = 0, speed = 0, tempo = 0, voices = 0;
  double position = 0.0, duration = 0.0;
  std::string cpu_load;
};

std::string settings_line(const player_settings &settings);
std::string mixer_line(const display_snapshot &snap);
std::string player_line(const display_snapshot &snap);
std::string position_line(const display_snapshot &snap);
// The single status line (without the final "   " and carriage return).
std::string status_line(const player_settings &settings, const display_snapshot &snap, const meter_states &meters,
                        const std::string &channel_meters);

// The area of ui mode: its line count, and how many of them the pattern view takes.
struct display_area {
  std::int32_t lines = 0;
  std::int32_t pattern_lines = 0;
};
display_area reserve_area(const player_settings &settings);

// The size of the terminal the display is drawn on; 0 where it is not known.
struct terminal_size {
  std::int32_t columns = 0;
  std::int32_t rows = 0;
};

// What the last in-place redraw of the ui area left on the screen, for the next one to go back over.
struct drawn_area {
  std::int32_t rows = 0;             // lines from the top of the area down to the cursor
  std::int32_t columns = 0;          // the terminal width they were drawn for
  std::vector<std::size_t> widths;   // columns of each line drawn
};

// Lines of the pattern view that fit beside the `other_lines` of the area on a terminal of `rows`
// rows (0: any number), at most `wanted`.
std::int32_t pattern_lines_that_fit(std::int32_t wanted, std::int32_t other_lines, std::int32_t rows);

// The text of one in-place redraw of the area: its first line (kept blank) and `lines`. The area
// is clipped to the terminal, as a terminal cannot move the cursor above its first row: every line
// is cut to `columns` - 1 and lines are given up from the top until the area holds at most
// `rows` - 1 lines. It starts by going back over what `last` says was drawn; after a resize
// (`resized`) it counts the rows those lines take at the new width and clears them, and when the
// area was left (`fresh`, after a stop and continue, or at the start of a file when nothing was
// drawn yet) it is drawn from the cursor down. `last` is updated.
std::string area_redraw(const std::vector<std::string> &lines, terminal_size size, drawn_area &last, bool resized,
                        bool fresh);

// How the display learns whether its log is a terminal and how large it is: nothing when it is not
// a terminal.
using terminal_probe = std::function<std::optional<terminal_size>(textout &log)>;

// The ui_hooks of an interactive or batch run.
class interactive_display final : public ui_hooks {
public:
  // In ui mode the terminal is put into single-key input until the display is destroyed. `probe`
  // replaces the look at the log's terminal (for tests).
  explicit interactive_display(const player_settings &settings, terminal_probe probe = {});
  ~interactive_display() override;

  void begin_file(player_settings &settings, quarvel::module &mod, textout &log) override;
  void poll_keys(player_settings &settings, quarvel::module &mod, write_buffers_interface &sink) override;
  void feed_meters(const player_settings &settings, std::size_t frames,
                   const std::vector<const float *> &buffers) override;
  void feed_meters(const player_settings &settings, std::size_t frames,
                   const std::vector<const std::int16_t *> &buffers) override;
  void draw(const player_settings &settings, quarvel::module &mod, const render_status &status, textout &log) override;

private:
  std::unique_ptr<terminal_keys> keys;
  terminal_probe probe;
  meter_states meters{};
  display_area area;
  drawn_area drawn;
  bool move_cursor = false;  // the area can be redrawn in place
  bool fresh = true;         // nothing of this file's area is on the screen to go back over
};

}  // namespace quarvel123
