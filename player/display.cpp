/*
 * Turns playback state and audio buffers into the text display. Between draws the feed_meters
 * calls keep peak, hold and clip levels per output channel; draw then takes a snapshot of the
 * module, builds the lines with the text functions and writes either one status line ended by a
 * carriage return or a multi-line area. On a terminal area_redraw moves back over the previous
 * area, whose row count and line widths are kept in drawn between calls; otherwise each block is
 * appended. begin_file resets this state and must run before the first draw of a file.
 */
#include "player/display.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>

#include <sys/ioctl.h>
#include <unistd.h>

#include "player/fields.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

// A pattern view taller than this would only cost memory and time; no terminal is that high.
constexpr std::int32_t max_pattern_lines = 512;

// Truncating conversion that maps -inf, NaN and out-of-range values to the ends of the int range
// (silence has a level of -inf dB).
int saturating_int(double v) {
  if (std::isnan(v) || v <= static_cast<double>(INT_MIN))
    return INT_MIN;
  if (v >= static_cast<double>(INT_MAX))
    return INT_MAX;
  return static_cast<int>(v);
}

// Full scale 1.0 gives 0 dB, 0.5 about -6.02 dB, and 0 gives -inf, which callers must be ready
// for.
float level_db(float linear) { return 20.0f * std::log10(linear); }

template <typename Sample>
void feed_meters_impl(meter_states &meters, std::int32_t samplerate, std::size_t frames,
                      const std::vector<const Sample *> &buffers, float scale) {
  if (frames == 0) {
    meters = meter_states{};
    return;
  }
  // k is the factor by which the hold level decays per sample. Over one second it amounts to 11.76
  // dB, or 20 dB in 1.7 s, whatever the sample rate. The rate is kept at 1 or more to avoid
  // dividing by zero.
  const float r = static_cast<float>(std::max(samplerate, 1));
  const float exponent = -11.764706f / r * 0.05f;
  const double k = std::pow(10.0, static_cast<double>(exponent));
  const std::size_t channels = std::min<std::size_t>(buffers.size(), meters.size());
  for (std::size_t c = 0; c < channels; ++c) {
    meter_state &m = meters[c];
    const Sample *in = buffers[c];
    // The peak covers this buffer alone, while hold and clip state run on across buffers; a null
    // channel therefore reads as silent but keeps its hold level.
    m.chunk_peak = 0.0f;
    if (in == nullptr)
      continue;
    for (std::size_t i = 0; i < frames; ++i) {
      const float a = std::fabs(static_cast<float>(in[i]) * scale);
      // The clip sign fades from 1 to 0 in about two seconds of audio. It fades before the test
      // below, so a sample at full scale leaves it at exactly 1.
      if (m.clip_glow != 0.0f) {
        m.clip_glow -= 0.5f / r;
        if (m.clip_glow <= 0.0f)
          m.clip_glow = 0.0f;
      }
      if (a >= 1.0f)
        m.clip_glow = 1.0f;
      if (a > m.chunk_peak)
        m.chunk_peak = a;
      // Decays first and is then raised to the sample if that is louder; hold_time counts the
      // seconds since the last raise.
      m.hold_level = static_cast<float>(m.hold_level * k);
      if (m.hold_level < a) {
        m.hold_level = a;
        m.hold_time = 0.0f;
      } else {
        m.hold_time += 1.0f / r;
      }
    }
  }
}

// The terminal the log writes to, as it is now.
std::optional<terminal_size> log_terminal(textout &log) {
  auto *console = dynamic_cast<textout_console *>(&log);
  if (console == nullptr || ::isatty(console->descriptor()) != 1)
    return std::nullopt;
  terminal_size size;
  winsize ws{};
  if (::ioctl(console->descriptor(), TIOCGWINSZ, &ws) == 0) {
    size.columns = ws.ws_col;
    size.rows = ws.ws_row;
  }
  return size;
}

int log_descriptor(textout &log) {
  auto *console = dynamic_cast<textout_console *>(&log);
  return console != nullptr ? console->descriptor() : -1;
}

// Terminal columns a text takes: one per character (UTF-8 continuation bytes take none).
std::size_t columns_of(const std::string &text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++n;
  return n;
}

// The start of `text` that takes at most `columns` columns, cut between characters.
std::string cut_to_columns(const std::string &text, std::size_t columns) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // The limit is tested at the start of the next character, so all bytes of the last kept one
      // stay: "aéb" cut to 2 columns keeps the three bytes of "aé".
      if (n == columns)
        return text.substr(0, i);
      ++n;
    }
  }
  return text;
}

display_snapshot take_snapshot(quarvel::module &mod, const render_status &status) {
  display_snapshot s;
  s.order = mod.current_order();
  s.order_count = mod.order_count();
  s.pattern = mod.current_pattern();
  s.row = mod.current_row();
  s.speed = mod.current_speed();
  s.tempo = mod.current_tempo();
  s.voices = mod.active_voice_count();
  s.position = mod.position_seconds();
  s.duration = status.duration_seconds;
  s.cpu_load = status.cpu_load;
  return s;
}

std::string module_channel_meters(const player_settings &settings, quarvel::module &mod) {
  std::vector<std::pair<float, float>> levels;
  const std::int32_t n = std::max(mod.channel_count(), 0);
  levels.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i)
    levels.emplace_back(mod.channel_level_left(i), mod.channel_level_right(i));
  return channel_meters_text(settings.terminal_width, levels);
}

}  // namespace

void feed_meters(meter_states &meters, std::int32_t samplerate, std::size_t frames,
                 const std::vector<const float *> &buffers) {
  feed_meters_impl(meters, samplerate, frames, buffers, 1.0f);
}

void feed_meters(meter_states &meters, std::int32_t samplerate, std::size_t frames,
                 const std::vector<const std::int16_t *> &buffers) {
  // Dividing by 32768 maps -32768 to exactly 1.0, which counts as clipped, while 32767 stays just
  // below.
  feed_meters_impl(meters, samplerate, frames, buffers, 1.0f / 32768.0f);
}

// Each result is two characters wide, blanks included, which keeps the bars of meter_line aligned.
std::string channel_name(std::int32_t channels, std::int32_t channel) {
  static const char *const mono[] = {" C"};
  static const char *const stereo[] = {" L", " R"};
  static const char *const quad[] = {"FL", "FR", "RL", "RR"};
  if (channel < 0)
    return "  ";
  if (channels == 1 && channel < 1)
    return mono[channel];
  if (channels == 2 && channel < 2)
    return stereo[channel];
  if (channels == 4 && channel < 4)
    return quad[channel];
  return "  ";
}

// One column stands for 1 dB: 48 columns below full scale, one at index 48 for 0 dB and 12 above
// it, 61 in all. A peak of 0.5 is about -6.02 dB, so 41.98 is truncated to 41 '>' signs. Silence
// ends up as an empty bar.
std::string meter_line(const meter_state &meter, const std::string &name) {
  const float level = level_db(meter.chunk_peak);
  const int hold = saturating_int(static_cast<double>(level_db(meter.hold_level)) + 48.0);
  const int d = std::max(saturating_int(static_cast<double>(level) + 48.0), 0);
  const int f = std::min(d, 48);
  const int e = std::clamp(d - f, 0, 12);
  // The first dB above full scale falls on the middle column, so one fewer is drawn to its right:
  // a peak of 2.0 gives d = 54, e = 6 and o = 5.
  const int o = std::max(e - 1, 0);
  std::string bar;
  bar.reserve(61);
  bar.append(static_cast<std::size_t>(f), '>');
  bar.append(static_cast<std::size_t>(48 - f), ' ');
  bar.push_back(meter.clip_glow != 0.0f ? '#' : ':');
  bar.append(static_cast<std::size_t>(o), '>');
  bar.append(static_cast<std::size_t>(12 - o), ' ');
  // Written last, over the bar. A hold_level of 0.5 lands at index 41, just right of a 41-column
  // bar; levels off the scale get no mark.
  if (hold >= 0 && hold <= 60)
    bar[static_cast<std::size_t>(hold)] = hold == 48 ? '#' : ':';
  return std::string(8, ' ') + name + " : " + bar;
}

// The steps lie 6 dB apart: a peak of 0.3 is about -10.5 dB and gives 'o'. A clip sign that is
// still fading wins over the current level.
char meter_char(const meter_state &meter) {
  const float level = level_db(meter.chunk_peak);
  if (meter.clip_glow != 0.0f || level >= 0.0f)
    return '#';
  if (level > -6.0f)
    return 'O';
  if (level > -12.0f)
    return 'o';
  if (level > -18.0f)
    return '.';
  return ' ';
}

char level_char(float v) {
  if (v >= 1.0f)
    return '#';
  if (v >= 0.5f)
    return 'O';
  if (v >= 0.25f)
    return 'o';
  if (v >= 0.125f)
    return '.';
  return ' ';
}

// Both sides grow outwards from the middle, one column per doubling of the level: width 4 with
// both levels at 0.6 gives " <> ", and width 5 puts ':' between them. Widths above 16 become 17,
// eight columns a side plus the middle.
std::string pair_bar(std::int32_t width, float left, float right) {
  std::int32_t b = std::max(width, 0);
  if (b > 16)
    b = 17;
  const std::int32_t half = b / 2;
  std::string bar;
  // Outer end first on the left: threshold 1, then 1/2, 1/4 ... towards the middle.
  for (std::int32_t j = 0; j < half; ++j) {
    const float threshold = std::ldexp(1.0f, -j);
    bar.push_back(left >= threshold ? (j == 0 ? '#' : '<') : ' ');
  }
  if (b % 2 == 1)
    bar.push_back(':');
  for (std::int32_t j = half - 1; j >= 0; --j) {
    const float threshold = std::ldexp(1.0f, -j);
    bar.push_back(right >= threshold ? (j == 0 ? '#' : '>') : ' ');
  }
  return bar;
}

std::string channel_meters_text(std::int32_t terminal_width, const std::vector<std::pair<float, float>> &levels) {
  std::string text = " ";
  if (levels.empty())
    return text;
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(levels.size(), INT_MAX));
  // With the leading space and the closing ':' the text stays within terminal_width - 1 columns
  // unless w had to be raised to 1. At 80 columns 4 channels get 11 each, 16 get 4 (of which 3 are
  // used), 32 get 2 and 64 get 1.
  const std::int32_t w = std::clamp((terminal_width - 3) / n, 1, 11);
  for (const auto &[l, r] : levels) {
    if (w > 2)
      text.push_back(':');
    if (w == 1) {
      text.push_back(level_char((l + r) / std::sqrt(2.0f)));
    } else if (w > 4) {
      text += pair_bar(w - 1, l, r);
    } else {
      text.push_back(level_char(l));
      text.push_back(level_char(r));
    }
  }
  if (w > 2)
    text.push_back(':');
  return text;
}

std::vector<std::string> pattern_view(std::int32_t terminal_width, std::int32_t lines, const pattern_source &src) {
  std::vector<std::string> out;
  const std::int32_t count = std::clamp(lines, 0, max_pattern_lines);
  out.reserve(static_cast<std::size_t>(count));
  const std::int32_t n = std::max(src.channels, 0);
  const std::int32_t w = n > 0 ? std::clamp((terminal_width - 3) / n, 1, 14) : 1;
  const std::size_t cell_width = static_cast<std::size_t>(w > 2 ? w - 1 : w);
  for (std::int32_t k = 0; k < count; ++k) {
    // Puts the current row on line count / 2. With 9 lines and current row 0 the rows run from -4
    // to 4, and the four before the pattern are drawn as blank cells.
    const std::int32_t row = src.current_row + k - count / 2;
    const bool current = row == src.current_row;
    std::string line = current ? ">" : " ";
    const bool outside = row < 0 || row >= src.rows;
    for (std::int32_t c = 0; c < n; ++c) {
      if (outside) {
        if (w > 2)
          line.push_back(':');
        line.append(cell_width, ' ');
        continue;
      }
      if (w > 2)
        line.push_back(current ? '+' : ':');
      std::string cell = src.cell ? src.cell(row, c, cell_width) : std::string();
      cell.resize(cell_width, ' ');
      // Note names can come from the file (tunings carry their own).
      line += printable_text(cell);
    }
    if (n > 0 && w > 2)
      line.push_back(':');
    out.push_back(std::move(line));
  }
  return out;
}

std::string settings_line(const player_settings &s) {
  std::ostringstream out;
  out << "Settings...: " << "Gain: " << static_cast<float>(s.gain_millibel) * 0.01f << " dB" << "   " << "Stereo: "
      << s.stereo_separation_percent << " %" << "   " << "Filter: " << s.filter_taps << " taps" << "   "
      << "Ramping: " << s.ramping << "   ";
  return out.str();
}

std::string mixer_line(const display_snapshot &snap) {
  std::ostringstream out;
  out << "Mixer......: " << "CPU:" << std::setfill(':') << std::setw(6) << std::right << snap.cpu_load << "   "
      << "Chn:" << std::setfill(':') << std::setw(3) << snap.voices << "   ";
  return out.str();
}

std::string player_line(const display_snapshot &snap) {
  std::ostringstream out;
  // setw holds for one value only while setfill stays, so each number sets its own width: order 7
  // of 42 prints as "Ord:::7/:42".
  out << "Player.....: " << "Ord:" << std::setfill(':') << std::setw(3) << snap.order << "/" << std::setw(3)
      << snap.order_count << " " << "Pat:" << std::setfill(':') << std::setw(3) << snap.pattern << " "
      << "Row:" << std::setfill(':') << std::setw(3) << snap.row << "   " << "Spd:" << std::setfill(':')
      << std::setw(2) << snap.speed << " " << "Tmp:" << std::setfill(':') << std::setw(3) << snap.tempo << "   ";
  return out.str();
}

std::string position_line(const display_snapshot &snap) {
  return "Position...: " + format_duration(snap.position) + " / " + format_duration(snap.duration) + "   ";
}

std::string status_line(const player_settings &s, const display_snapshot &snap, const meter_states &meters,
                        const std::string &channel_meters) {
  std::ostringstream out;
  // Channel meters take the line for themselves; with neither details nor progress on, the result
  // is empty.
  if (s.show_channel_meters) {
    if (s.show_details || s.show_progress)
      out << " " << channel_meters;
    return out.str();
  }
  if (s.show_meters) {
    out << " ";
    const std::int32_t n = std::clamp(s.channels, 0, static_cast<std::int32_t>(meters.size()));
    for (std::int32_t c = 0; c < n; ++c)
      out << meter_char(meters[static_cast<std::size_t>(c)]);
  }
  if (s.show_details && s.show_progress) {
    out << " " << "Ord:" << std::setfill(':') << std::setw(3) << snap.order << "/" << std::setw(3) << snap.order_count
        << "|" << "Pat:" << std::setfill(':') << std::setw(3) << snap.pattern << "|" << "Row:" << std::setfill(':')
        << std::setw(3) << snap.row << " " << "Spd:" << std::setfill(':') << std::setw(2) << snap.speed << "|"
        << "Tmp:" << std::setfill(':') << std::setw(3) << snap.tempo;
  }
  if (s.show_progress)
    out << " " << format_duration(snap.position) << "/" << format_duration(snap.duration);
  return out.str();
}

display_area reserve_area(const player_settings &s) {
  display_area a;
  // Has to match what draw pushes: the 2 stands for the empty first line and the settings line.
  // Two meters, details and progress make 7; on 24 rows that leaves 24 - 7 - 1 = 16 pattern lines.
  a.lines = 2 + (s.show_meters ? std::clamp(s.channels, 0, 4) : 0) + (s.show_channel_meters ? 1 : 0) +
            (s.show_details ? 1 : 0) + (s.show_progress ? 1 : 0) + (s.show_details && s.show_progress ? 1 : 0);
  if (s.show_pattern) {
    // A terminal too low for any pattern line gets none rather than an area that drifts.
    a.pattern_lines = std::clamp(s.terminal_height - a.lines - 1, 0, max_pattern_lines);
    a.lines += a.pattern_lines;
  }
  return a;
}

// A rows value of 0 or below means an unknown height, so the wanted count is kept. Otherwise one
// row stays free for the cursor: 16 wanted beside 7 others on 20 rows gives 12.
std::int32_t pattern_lines_that_fit(std::int32_t wanted, std::int32_t other_lines, std::int32_t rows) {
  if (rows <= 0)
    return std::max(wanted, 0);
  return std::clamp(rows - 1 - other_lines, 0, std::max(wanted, 0));
}

// Returns the text and escape sequences for one redraw and updates last to match. Relies on the
// cursor standing on the row just below the area, where the previous call left it.
std::string area_redraw(const std::vector<std::string> &lines, terminal_size size, drawn_area &last, bool resized,
                        bool fresh) {
  std::string out = "\r";
  if (!fresh) {
    std::int64_t up = last.rows;
    // A terminal that rewraps its lines at the new width shows a line wider than it on several rows.
    if (resized && size.columns > 0) {
      up = 0;
      // A width of 79 on 40 columns takes (79 + 39) / 40 = 2 rows; an empty line still takes 1.
      for (std::size_t w : last.widths)
        up += std::max<std::int64_t>(1, (static_cast<std::int64_t>(w) + size.columns - 1) / size.columns);
    }
    if (size.rows > 0)
      up = std::min<std::int64_t>(up, size.rows - 1);
    if (up > 0)
      out += "\x1b[" + std::to_string(up) + "A";
    if (resized)
      out += "\x1b[J";
  }
  // The first line of the area and the cursor's own row take two of the terminal's rows.
  std::size_t first = 0;
  if (size.rows > 0) {
    const std::size_t room = static_cast<std::size_t>(std::max(size.rows - 2, 0));
    // Lines are dropped from the top: 25 lines on 24 rows have room for 22, so the first 3 are
    // skipped.
    if (lines.size() > room)
      first = lines.size() - room;
  }
  // The last column stays empty, so that a full line does not wrap and upset the row count.
  const std::size_t width = size.columns >= 2 ? static_cast<std::size_t>(size.columns) - 1 : std::string::npos;
  // The first entry is the empty line made by the line feed below, so the number of widths equals
  // the rows to move up next time.
  last.widths.assign(1, 0);
  out += "\n";
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string text = width == std::string::npos ? lines[i] : cut_to_columns(lines[i], width);
    out += text;
    // Each line also clears what a longer earlier text left behind.
    out += "\x1b[K\n";
    last.widths.push_back(columns_of(text));
  }
  // And below the area, what a taller earlier area left.
  out += "\x1b[J";
  last.rows = static_cast<std::int32_t>(last.widths.size());
  last.columns = size.columns;
  return out;
}

// ------------------------------------------------------------------ the display object

interactive_display::interactive_display(const player_settings &settings, terminal_probe terminal)
    : probe(terminal ? std::move(terminal) : terminal_probe(log_terminal)) {
  if (settings.mode == play_mode::ui)
    keys = std::make_unique<terminal_keys>();
}

interactive_display::~interactive_display() = default;

void interactive_display::begin_file(player_settings &settings, quarvel::module &, textout &log) {
  meters = meter_states{};
  area = display_area{};
  drawn = drawn_area{};
  move_cursor = false;
  fresh = true;
  set_display_area(-1, 0);
  if (settings.show_ui) {
    area = reserve_area(settings);
    move_cursor = probe(log).has_value();
    // On a terminal the first redraw makes its own room, only as much as the terminal has.
    if (!move_cursor) {
      log << std::string(static_cast<std::size_t>(area.lines), '\n');
      log.flush_text();
    }
  } else if (settings.show_details || settings.show_progress) {
    log << "\n";
  }
}

void interactive_display::poll_keys(player_settings &settings, quarvel::module &mod, write_buffers_interface &sink) {
  if (!keys || !keys->active())
    return;
  while (keys->key_waiting())
    on_key(keys->read_key(), sink, settings, mod);
}

void interactive_display::feed_meters(const player_settings &settings, std::size_t frames,
                                      const std::vector<const float *> &buffers) {
  // Qualified because the member functions of this name hide the free ones.
  quarvel123::feed_meters(meters, settings.samplerate, frames, buffers);
}

void interactive_display::feed_meters(const player_settings &settings, std::size_t frames,
                                      const std::vector<const std::int16_t *> &buffers) {
  quarvel123::feed_meters(meters, settings.samplerate, frames, buffers);
}

void interactive_display::draw(const player_settings &s, quarvel::module &mod, const render_status &status,
                               textout &log) {
  const display_snapshot snap = take_snapshot(mod, status);
  if (!s.show_ui) {
    const std::string chm = s.show_channel_meters ? module_channel_meters(s, mod) : std::string();
    log << status_line(s, snap, meters, chm);
    // The three blanks cover the end of a slightly longer earlier text, and the carriage return
    // lets the next draw write over the line.
    if (s.show_details || s.show_progress || s.show_channel_meters)
      log << "   " << "\r";
    return;
  }

  log.flush_text();
  const std::optional<terminal_size> terminal = move_cursor ? probe(log) : std::nullopt;
  const terminal_size size = terminal.value_or(terminal_size{});
  std::vector<std::string> lines;
  if (s.show_meters) {
    const std::int32_t n = std::clamp(s.channels, 0, 4);
    for (std::int32_t c = 0; c < n; ++c)
      lines.push_back(meter_line(meters[static_cast<std::size_t>(c)], channel_name(n, c)));
  }
  if (s.show_channel_meters)
    lines.push_back(module_channel_meters(s, mod));
  // The pattern goes between the meters and the settings line, but its height is known only after
  // the other lines are counted, so the place is remembered and the rows are inserted later.
  const std::size_t pattern_at = lines.size();
  lines.push_back(settings_line(s));
  if (s.show_details) {
    lines.push_back(mixer_line(snap));
    if (s.show_progress)
      lines.push_back(player_line(snap));
  }
  if (s.show_progress)
    lines.push_back(position_line(snap));
  // The pattern view gives up rows first when the terminal is too low for the whole area.
  const std::int32_t pattern_lines =
      pattern_lines_that_fit(area.pattern_lines, static_cast<std::int32_t>(lines.size()) + 1, size.rows);
  if (s.show_pattern && pattern_lines > 0) {
    pattern_source src;
    src.current_row = snap.row;
    src.rows = mod.pattern_rows(snap.pattern);
    src.channels = mod.channel_count();
    const std::int32_t pattern = snap.pattern;
    // mod is held by reference and must outlive src, which ends with this block. pattern_view asks
    // only for rows from 0 to src.rows - 1.
    src.cell = [&mod, pattern](std::int32_t row, std::int32_t channel, std::size_t width) {
      return mod.format_cell(pattern, row, channel, width, true);
    };
    const std::vector<std::string> view = pattern_view(s.terminal_width, pattern_lines, src);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pattern_at), view.begin(), view.end());
  }

  if (!move_cursor) {
    log << "\n";
    for (const std::string &text : lines)
      log << text << "\n";
    return;
  }
  const bool resized = take_terminal_resized();
  // Fetched on its own line so that the call is made even when fresh is already true. After a
  // continue the area is drawn anew from the cursor's row down rather than over the old one.
  const bool continued = take_terminal_continued();
  log << area_redraw(lines, size, drawn, resized, fresh || continued);
  fresh = false;
  set_display_area(log_descriptor(log), drawn.rows);
}

}  // namespace quarvel123
