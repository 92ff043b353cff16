// The player's single settings record, filled from the command line and read by every part of
// the player. Later stages change a few fields in place (interval placeholders, adjusting keys,
// pause, playlist position).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarvel123 {

enum class play_mode : std::int32_t {
  none = 0,
  info = 1,
  ui = 2,
  batch = 3,
  render = 4,
};

// The highest sample rate the player accepts: one that sound devices and every output format
// (WAV, FLAC within its streamable subset, raw) carry.
constexpr std::int32_t max_samplerate = 384000;

// "none", "info", "ui", "batch", "render"; the empty text for any other value.
std::string mode_to_string(play_mode mode);

struct player_settings {
  // The terminal facts (can_ui, can_progress, terminal_width and the show_* fields derived from
  // them) are read from the process's terminals each time a record is constructed.
  player_settings();

  play_mode mode = play_mode::ui;
  bool can_ui = false;
  std::int32_t ui_redraw_interval_ms = -1;  // -1 default, -2 low latency (fill_interval_defaults)
  bool can_progress = false;
  std::string driver;  // empty: default driver
  std::string device;  // empty: default device; otherwise a device number as text
  std::int32_t buffer_ms = -1;  // -1/-2 placeholders
  std::int32_t period_ms = -1;  // -1/-2 placeholders
  std::int32_t samplerate = 48000;
  std::int32_t channels = 2;  // 1, 2 or 4
  std::int32_t gain_millibel = 0;
  std::int32_t stereo_separation_percent = 100;
  std::int32_t filter_taps = 8;
  std::int32_t ramping = -1;  // -1: library default
  std::int32_t tempo_steps = 0;  // tempo factor 2^(tempo_steps/24)
  std::int32_t pitch_steps = 0;  // pitch factor 2^(pitch_steps/24)
  std::int32_t dither = 1;  // 0 off, 1 auto, 2 0.5 bit, 3 1 bit
  std::int32_t repeat_count = 0;  // -1 forever
  std::map<std::string, std::string> ctls;
  double seek_target_seconds = 0.0;
  double end_time_seconds = 0.0;  // 0: play to the end
  bool quiet = false;
  bool verbose = false;
  std::int32_t terminal_width = 72;
  std::int32_t terminal_height = 23;
  bool show_details = true;
  bool show_message = false;
  bool show_ui = false;
  bool show_progress = false;
  bool show_meters = false;
  bool show_channel_meters = false;
  bool show_pattern = false;
  bool use_float = true;
  bool use_stdout = false;
  bool shuffle = false;
  std::int32_t playlist_index = 0;
  std::vector<std::string> filenames;
  std::string output_filename;
  std::string output_type = "wav";  // "wav", "flac" or "raw"
  bool force_overwrite = false;
  std::int32_t subsong = -1;  // -1: all subsongs in turn
  bool json = false;          // details as JSON Lines (information mode)
  std::int32_t jobs = 1;      // files rendered at a time; 0: one per core
  bool stems = false;         // render mode: one file per channel
  std::int32_t solo_channel = -1;  // >= 0: every other channel is muted (one stem)
  bool paused = false;
};

// Replaces the -1/-2 placeholders of the interval fields with their defaults:
// update -1 -> 50, -2 -> 10; buffer -1 -> 250, -2 -> 50; period -1 -> 50, -2 -> 10.
void fill_interval_defaults(player_settings &settings);

// 2^(steps/24): the tempo or pitch factor a step count stands for.
double steps_to_factor(std::int32_t steps);

}  // namespace quarvel123
