// The public song object of libquarvel: constructed from a stream holding a module file, it
// renders planar PCM in chunks, seeks, chooses subsongs and answers questions about the song.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "quarvel/config.hpp"
#include "quarvel/exception.hpp"

namespace quarvel {

// File extensions the loaders know, in probing order.
QUARVEL_API std::vector<std::string> supported_extensions();

// Library information strings: "library_version", "library_features", "core_version", "build",
// "credits", "contact", "license". Unknown or empty keys give the empty text.
QUARVEL_API std::string library_info(const std::string &key);
QUARVEL_API std::vector<std::string> library_info_keys();

class module_core;

class QUARVEL_API module {
public:
  // Identifiers for set_render_parameter.
  enum render_parameter : std::int32_t {
    master_gain = 1,        // millibel
    stereo_separation = 2,  // percent
    filter_length = 3,      // interpolation filter taps
    ramping_strength = 4,   // -1 default, 0 off, n > 0 milliseconds
  };

  // Reads and loads the whole song. `log` receives the library's messages; `ctls` are the initial
  // controls (see set_control). Throws exception("error loading file") when no reader takes the
  // data, "module contains no songs" when there is no order list, or a rejected control's message.
  explicit module(std::istream &stream, std::ostream &log = std::clog,
                  const std::map<std::string, std::string> &ctls = {});
  virtual ~module();
  module(const module &) = delete;
  module &operator=(const module &) = delete;

  // Subsongs and position.
  void choose_subsong(std::int32_t subsong);  // -1 plays all subsongs in turn
  void set_repeats(std::int32_t repeats);     // negative = forever, 0 = once, n = n extra times
  double duration_seconds() const;
  double position_seconds() const;
  double seek_seconds(double seconds);
  double seek_order_row(std::int32_t order, std::int32_t row);

  // Rendering into planar buffers; counts and results are frames. Returns fewer frames than
  // requested only at the end of the song, 0 once it has ended. Null buffers throw "null pointer".
  std::size_t render(std::int32_t samplerate, std::size_t count, std::int16_t *mono);
  std::size_t render(std::int32_t samplerate, std::size_t count, std::int16_t *left, std::int16_t *right);
  std::size_t render(std::int32_t samplerate, std::size_t count, std::int16_t *left, std::int16_t *right,
                     std::int16_t *rear_left, std::int16_t *rear_right);
  std::size_t render(std::int32_t samplerate, std::size_t count, float *mono);
  std::size_t render(std::int32_t samplerate, std::size_t count, float *left, float *right);
  std::size_t render(std::int32_t samplerate, std::size_t count, float *left, float *right, float *rear_left,
                     float *rear_right);

  // State.
  std::int32_t current_speed() const;
  std::int32_t current_tempo() const;
  std::int32_t current_order() const;
  std::int32_t current_pattern() const;
  std::int32_t current_row() const;
  std::int32_t active_voice_count() const;
  float channel_level_left(std::int32_t channel) const;
  float channel_level_right(std::int32_t channel) const;
  std::int32_t channel_count() const;
  // Leaves a pattern channel (0 ... channel_count() - 1) out of the output: its voices, the
  // background voices it started included, are silent, and nothing else of the playback changes.
  // Throws exception("invalid channel") for a channel outside that range.
  void set_channel_mute(std::int32_t channel, bool mute);
  bool get_channel_mute(std::int32_t channel) const;
  std::int32_t order_count() const;
  std::int32_t pattern_count() const;
  std::int32_t instrument_count() const;
  std::int32_t sample_count() const;
  std::int32_t pattern_rows(std::int32_t pattern) const;
  // One pattern cell as text of the given width (cut, or with pad filled with spaces).
  std::string format_cell(std::int32_t pattern, std::int32_t row, std::int32_t channel, std::size_t width,
                          bool pad = true) const;

  // Render parameters and controls (ctls); both throw exception on bad input and then change
  // nothing.
  void set_render_parameter(std::int32_t id, std::int32_t value);
  void set_control(const std::string &key, const std::string &value);

  // Metadata: "type", "type_long", "container", "container_long", "tracker", "artist", "title",
  // "date", "message", "message_raw", "warnings". Values are UTF-8; unknown keys give "".
  std::vector<std::string> metadata_keys() const;
  std::string metadata_value(const std::string &key) const;

private:
  module_core *core = nullptr;
};

}  // namespace quarvel
