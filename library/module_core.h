// The implementation behind quarvel::module: owns the song and everything the public interface
// keeps beside it, and translates between the caller's world (seconds, sample rates, planar
// buffers) and the engine's (order lists, rows, mixer settings, conversion targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/log_sinks.h"
#include "quarvel/log.hpp"

namespace Quarvel {
class CSoundFile;
class Dither;
class FileCursor;
class ILog;
enum class LoadFlags : std::uint32_t;
}  // namespace Quarvel

namespace quarvel {

// Loading reports an exception that is neither an allocation failure nor a failing stream as
// "error loading file", with the exception's text in the log. Test and fuzz programs turn this on
// so that such an exception (an engine fault, not a damaged file) escapes and fails them loudly.
void set_internal_errors_fatal(bool fatal);
bool internal_errors_fatal();

// Loads the song as construction does: throws load_error "error loading file" when no reader
// takes the file, when the stream failed while being read or when loading raised an exception
// (its reason goes to `errors` at error level).
void load_song(Quarvel::CSoundFile &song, const Quarvel::FileCursor &file, Quarvel::LoadFlags flags,
               const Quarvel::ILog &errors);

struct subsong_info;

struct subsong_data {
  double duration = 0.0;
  std::int32_t start_row = 0;
  std::int32_t start_order = 0;
  std::uint8_t sequence = 0;
};

class module_core {
public:
  module_core(std::istream &stream, std::ostream &log_stream, const std::map<std::string, std::string> &ctls);
  // A null log drops the messages.
  module_core(std::istream &stream, std::shared_ptr<log_interface> log,
              const std::map<std::string, std::string> &ctls);
  module_core(const void *data, std::size_t size, std::shared_ptr<log_interface> log,
              const std::map<std::string, std::string> &ctls);
  // Adopts a song that is already loaded (built in memory) together with the messages of its
  // load, and does everything construction does after loading. Used by tests of the interface
  // that need songs no reader writes.
  module_core(std::unique_ptr<Quarvel::CSoundFile> loaded_song, std::ostream &log_stream,
              const std::map<std::string, std::string> &ctls, const loader_log &load_messages = loader_log{});
  ~module_core();
  module_core(const module_core &) = delete;
  module_core &operator=(const module_core &) = delete;

  std::int32_t subsong_count() const;
  std::vector<subsong_info> subsong_infos() const;
  void choose_subsong(std::int32_t subsong);
  void set_repeats(std::int32_t repeats);
  double duration_seconds() const;
  double position_seconds() const { return position; }
  double seek_seconds(double seconds);
  double seek_order_row(std::int32_t order, std::int32_t row);

  template <typename T>
  std::size_t render(std::int32_t samplerate, std::size_t count, T *const *buffers, std::uint32_t channels);
  template <typename T>
  std::size_t render_interleaved(std::int32_t samplerate, std::size_t count, std::int32_t channels, T *buffer);

  std::int32_t current_speed() const;
  std::int32_t current_tempo() const;
  std::int32_t current_order() const;
  std::int32_t current_pattern() const;
  std::int32_t current_row() const;
  std::int32_t active_voice_count() const;
  float channel_level_left(std::int32_t channel) const;
  float channel_level_right(std::int32_t channel) const;
  std::int32_t channel_count() const;
  void set_channel_mute(std::int32_t channel, bool mute);
  bool get_channel_mute(std::int32_t channel) const;
  std::int32_t order_count() const;
  std::int32_t pattern_count() const;
  std::int32_t instrument_count() const;
  std::int32_t sample_count() const;
  std::int32_t pattern_rows(std::int32_t pattern) const;
  std::string format_cell(std::int32_t pattern, std::int32_t row, std::int32_t channel, std::size_t width,
                          bool pad) const;

  void set_render_parameter(std::int32_t id, std::int32_t value);
  void set_control(const std::string &key, const std::string &value) { apply_control(key, value, true); }
  std::string get_control(const std::string &key) const;
  static std::vector<std::string> control_keys();

  static std::vector<std::string> metadata_keys();
  std::string metadata_value(const std::string &key) const;

  // For tests of the engine behind the interface.
  Quarvel::CSoundFile &sound_file() { return *song; }

private:
  void apply_control(std::string key, const std::string &value, bool errors_enabled);
  module_core(std::shared_ptr<log_interface> log_sink, std::unique_ptr<Quarvel::CSoundFile> prepared);
  void load(std::istream &stream);
  void load(Quarvel::FileCursor file);
  template <typename T>
  std::size_t render_into(std::int32_t samplerate, std::size_t count, T *interleaved, T *const *planar,
                          std::uint32_t channels);
  void finish_loading(const loader_log &collector);
  void finish_construction(const std::map<std::string, std::string> &ctls);
  std::vector<subsong_data> compute_subsongs() const;
  // The cached list, or a fresh one computed into scratch for this call when none was kept.
  const std::vector<subsong_data> &subsong_list(std::vector<subsong_data> &scratch) const;
  // Puts playback at (order, row) before the walk that settles the state there (the start of
  // the song when the order is 0).
  void reposition_to_order(std::int32_t order, std::int32_t row);
  float channel_level(std::int32_t channel, bool left) const;
  std::string song_text(const std::string &bytes) const;

  std::shared_ptr<log_interface> log;
  std::unique_ptr<log_forwarder> forwarder;
  std::int32_t chosen_subsong = 0;
  double position = 0.0;
  std::unique_ptr<Quarvel::CSoundFile> song;
  std::unique_ptr<Quarvel::Dither> dither;
  std::vector<subsong_data> subsongs;
  float gain = 1.0f;
  bool skip_samples = false;
  bool skip_patterns = false;
  bool skip_subsongs_init = false;
  bool sync_samples = false;
  // The factors as last set, reported by get_control (the song keeps them rounded to fixed point).
  double tempo_factor = 1.0;
  double pitch_factor = 1.0;
  std::vector<std::string> loader_messages;
  bool loaded = false;
};

}  // namespace quarvel
