#include "player/command_line.hpp"

#include <algorithm>
#include <cmath>
#include <thread>
#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>

#include "player/backends.hpp"
#include "player/exceptions.hpp"
#include "player/folders.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

// Numbers are read like a C++ stream reads them, in the classic locale, from the start of the
// text; trailing text is ignored. A text that does not start with a number changes nothing.
void read_int(const std::string &text, std::int32_t &field) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::int32_t value = 0;
  in >> value;
  // On overflow the stream stores the nearest limit and fails; take that like the stream does.
  if (!in.fail() || value != 0)
    field = value;
}

// Returns false and leaves value untouched when no finite number can be read. The callers ignore
// the result and rely on this, so value must already hold the wanted default.
bool read_real(const std::string &text, double &value) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0.0;
  in >> v;
  if (in.fail() && v == 0.0)
    return false;
  if (!std::isfinite(v))
    return false;
  value = v;
  return true;
}

// Drops the fraction like a plain cast, but first sends NaN to 0 and out-of-range values to the
// nearest limit, because casting those to an integer is undefined.
std::int32_t saturate_int32(double v) {
  if (!(v == v))
    return 0;
  if (v >= 2147483647.0)
    return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// round(24 * log2 f), halves away from zero. A factor of 0 or below has no logarithm; it stands
// for the slowest/lowest setting the player allows.
std::int32_t factor_to_steps(const std::string &text) {
  // Text without a number keeps the factor 1, which gives 0 steps. A factor of 2 gives 24, 0.5
  // gives -24, and 1.5 gives 14 (24 * 0.585 = 14.04).
  double f = 1.0;
  read_real(text, f);
  if (f <= 0.0)
    return -48;
  return saturate_int32(std::round(24.0 * std::log2(f)));
}

}  // namespace

std::string driver_list_text() {
  return " Available drivers:\n"
         "    default\n"
         "    portaudio\n"
         "    waveout\n";
}

player_settings parse_command_line(const std::vector<std::string> &args) {
  if (args.size() < 2)
    throw args_error_exception();
  player_settings s;
  // Left at none unless a mode option is given, so that sanitizing can tell a chosen ui mode from
  // the default one.
  s.mode = play_mode::none;
  bool files_only = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &arg = args[i];
    const std::string next = i + 1 < args.size() ? args[i + 1] : std::string();
    const bool has_value = !next.empty();

    if (files_only || arg.empty() || arg[0] != '-') {
      s.filenames.push_back(arg);
      continue;
    }
    if (arg == "--") {
      files_only = true;
      continue;
    }
    if (arg == "-h" || arg == "--help")
      throw show_help_exception{std::string(), true};

    // Options without a value.
    if (arg == "--help-keyboard") throw show_help_keyboard_exception();
    if (arg == "-q" || arg == "--quiet") { s.quiet = true; continue; }
    if (arg == "-v" || arg == "--verbose") { s.verbose = true; continue; }
    if (arg == "--man-version") throw show_man_version_exception();
    if (arg == "--man-help") throw show_man_help_exception();
    if (arg == "--version") throw show_version_number_exception();
    if (arg == "--short-version") throw show_short_version_number_exception();
    if (arg == "--long-version") throw show_long_version_number_exception();
    if (arg == "--credits") throw show_credits_exception();
    if (arg == "--license") throw show_license_exception();
    if (arg == "--info") { s.mode = play_mode::info; continue; }
    if (arg == "--ui") { s.mode = play_mode::ui; continue; }
    if (arg == "--batch") { s.mode = play_mode::batch; continue; }
    if (arg == "--render") { s.mode = play_mode::render; continue; }
    if (arg == "--progress") { s.show_progress = true; continue; }
    if (arg == "--no-progress") { s.show_progress = false; continue; }
    if (arg == "--meters") { s.show_meters = true; continue; }
    if (arg == "--no-meters") { s.show_meters = false; continue; }
    if (arg == "--channel-meters") { s.show_channel_meters = true; continue; }
    if (arg == "--no-channel-meters") { s.show_channel_meters = false; continue; }
    if (arg == "--pattern") { s.show_pattern = true; continue; }
    if (arg == "--no-pattern") { s.show_pattern = false; continue; }
    if (arg == "--details") { s.show_details = true; continue; }
    if (arg == "--no-details") { s.show_details = false; continue; }
    if (arg == "--message") { s.show_message = true; continue; }
    if (arg == "--no-message") { s.show_message = false; continue; }
    if (arg == "--stdout") { s.use_stdout = true; continue; }
    if (arg == "--force") { s.force_overwrite = true; continue; }
    if (arg == "--float") { s.use_float = true; continue; }
    if (arg == "--no-float") { s.use_float = false; continue; }
    if (arg == "--shuffle") { s.shuffle = true; continue; }
    if (arg == "--json") { s.json = true; continue; }
    if (arg == "--no-json") { s.json = false; continue; }
    if (arg == "--stems") { s.stems = true; continue; }
    if (arg == "--no-stems") { s.stems = false; continue; }
    if (arg == "--no-shuffle") { s.shuffle = false; continue; }

    // Options with a value: recognised only when a non-empty value follows.
    if (has_value) {
      bool consumed = true;
      if (arg == "--terminal-width") read_int(next, s.terminal_width);
      else if (arg == "--terminal-height") read_int(next, s.terminal_height);
      else if (arg == "--driver") {
        if (next == "help")
          throw show_help_exception{driver_list_text(), true};
        s.driver = next == "default" ? std::string() : next;
      } else if (arg == "--device") {
        if (next == "help")
          throw show_help_exception{device_list_text(), true};
        s.device = next == "default" ? std::string() : next;
      }
      else if (arg == "--buffer") read_int(next, s.buffer_ms);
      else if (arg == "--period") read_int(next, s.period_ms);
      else if (arg == "--update") read_int(next, s.ui_redraw_interval_ms);
      else if (arg == "-o" || arg == "--output") s.output_filename = next;
      else if (arg == "--output-type") s.output_type = next;
      else if (arg == "--samplerate") read_int(next, s.samplerate);
      else if (arg == "--channels") read_int(next, s.channels);
      else if (arg == "--gain") {
        double db = 0.0;
        read_real(next, db);
        s.gain_millibel = saturate_int32(db * 100.0);
      }
      else if (arg == "--stereo") read_int(next, s.stereo_separation_percent);
      else if (arg == "--filter") read_int(next, s.filter_taps);
      else if (arg == "--ramping") read_int(next, s.ramping);
      else if (arg == "--tempo") s.tempo_steps = factor_to_steps(next);
      else if (arg == "--pitch") s.pitch_steps = factor_to_steps(next);
      else if (arg == "--dither") read_int(next, s.dither);
      else if (arg == "--repeat") read_int(next, s.repeat_count);
      else if (arg == "--subsong") read_int(next, s.subsong);
      else if (arg == "--jobs") read_int(next, s.jobs);
      else if (arg == "--ctl") {
        std::istringstream in(next);
        std::string word;
        in >> word;
        const std::size_t eq = word.find('=');
        if (eq == std::string::npos || eq == 0)
          throw args_error_exception();
        s.ctls[word.substr(0, eq)] = word.substr(eq + 1);
      }
      else if (arg == "--seek") read_real(next, s.seek_target_seconds);
      else if (arg == "--end-time") read_real(next, s.end_time_seconds);
      else consumed = false;
      if (consumed) {
        ++i;
        continue;
      }
    }
    // Unknown options, options missing their value, and a lone "-" outside the file-name part.
    throw args_error_exception();
  }
  return s;
}

void sanitize_settings(player_settings &s) {
  if (s.filenames.empty())
    throw args_error_exception();
  if (s.use_stdout && (!s.device.empty() || !s.output_filename.empty()))
    throw args_error_exception();
  if (!s.output_filename.empty() && (!s.device.empty() || s.use_stdout))
    throw args_error_exception();
  for (const std::string &name : s.filenames)
    if (name == "-")
      s.can_ui = false;
  s.show_ui = s.can_ui;
  // Without a terminal the default mode plays as batch only where the audio goes to a file or to
  // standard output (as in a script); towards the sound device it stays a usage error, with a
  // reason.
  const bool output_given = s.use_stdout || !s.output_filename.empty();
  if (s.mode == play_mode::none)
    s.mode = s.can_ui ? play_mode::ui : output_given ? play_mode::batch : play_mode::ui;
  if (s.mode == play_mode::ui && !s.can_ui)
    throw args_error_exception{"the interactive display needs a terminal; use --batch, --render or --stdout"};
  if (s.show_progress && !s.can_progress)
    throw args_error_exception();
  switch (s.mode) {
  case play_mode::info:
    s.show_ui = s.show_progress = s.show_meters = s.show_channel_meters = s.show_pattern = false;
    break;
  case play_mode::render:
    s.show_ui = s.show_meters = s.show_channel_meters = s.show_pattern = false;
    break;
  case play_mode::batch:
    s.show_meters = s.show_channel_meters = s.show_pattern = false;
    break;
  case play_mode::ui:
  case play_mode::none:
    break;
  }
  if (s.quiet) {
    s.verbose = false;
    s.show_details = s.show_ui = s.show_progress = s.show_channel_meters = false;
  }
  if (s.verbose)
    s.show_details = true;
  if (s.channels != 1 && s.channels != 2 && s.channels != 4)
    s.channels = player_settings().channels;
  // A rate of 0 cannot be mixed or written; it is treated like the other unusable rates.
  if (s.samplerate <= 0)
    s.samplerate = player_settings().samplerate;
  if (s.samplerate > max_samplerate)
    throw args_error_exception{"the sample rate can be at most " + std::to_string(max_samplerate) + " Hz"};
  if (!s.output_filename.empty()) {
    // The extension is looked for in the last path component only, so that a dot in a folder
    // name is not taken for one.
    const std::size_t slash = s.output_filename.find_last_of('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = s.output_filename.find_last_of('.');
    s.output_type = (dot == std::string::npos || dot < base) ? std::string() : s.output_filename.substr(dot + 1);
  }
  if (s.mode == play_mode::render && s.output_type.empty())
    throw args_error_exception();
  // The collection options belong to one mode each.
  if (s.subsong < -1 || s.jobs < 0 || (s.json && s.mode != play_mode::info) ||
      (s.stems && s.mode != play_mode::render) || (s.jobs != 1 && s.mode != play_mode::render))
    throw args_error_exception();
  if (s.jobs == 0)
    s.jobs = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  s.filenames = expand_folders(s.filenames, quarvel::supported_extensions());
  // Stems beside -o are named after it, which leaves room for one song only.
  if (s.stems && !s.output_filename.empty() && s.filenames.size() != 1)
    throw args_error_exception();
}

}  // namespace quarvel123
