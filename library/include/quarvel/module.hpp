// The public song object of libquarvel: constructed from a stream or a memory block holding a
// module file, it renders PCM in chunks, seeks, chooses subsongs and answers questions about the
// song.
//
// Threads: a module is used by one thread at a time (it holds no lock); different modules are
// independent and may be used on different threads at once. The free functions may be called
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quarvel/config.hpp"
#include "quarvel/exception.hpp"
#include "quarvel/log.hpp"

namespace quarvel {

// File extensions the loaders know, in probing order.
QUARVEL_API std::vector<std::string> supported_extensions();

// Library information strings: "library_version", "library_features", "core_version", "build",
// "credits", "contact", "license". Unknown or empty keys give the empty text.
QUARVEL_API std::string library_info(const std::string &key);
QUARVEL_API std::vector<std::string> library_info_keys();

// The quick probe: whether data is a module of a supported format, from its first bytes.
// probe_size bytes (or the whole file when shorter) are enough for every format's header.
inline constexpr std::size_t probe_size = QUARVEL_PROBE_SIZE;

struct probe_result {
  enum answer_type : std::int32_t {
    not_supported = 0,  // no reader takes the data
    supported = 1,      // a reader takes the header
    maybe = 2,          // a packer (XPK, PP20, MMCMP) whose content needs the whole file, or a
                        // reader that wanted bytes past those given
  };
  answer_type answer = not_supported;
  std::string type;       // as the "type" metadata ("mod", "xm", ...); empty when only loading tells
  std::string type_long;  // as "type_long"
  std::string container;  // as "container" ("umx", "xpk", ...); empty when not wrapped
};

// data: the first size bytes of the file. file_size: the file's whole length, or -1 when unknown
// (the block is then taken as the whole file). Never throws for bad input; a null data pointer
// with a size above 0 gives not_supported.
QUARVEL_API probe_result probe(const void *data, std::size_t size, std::int64_t file_size = -1) noexcept;

// One entry of the subsong list.
struct subsong_info {
  double duration_seconds = 0.0;
  std::string name;  // the name of its order list; often empty
  std::int32_t start_order = 0;
  std::int32_t start_row = 0;
};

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

  // Each constructor reads and loads the whole song. Messages go to the log given: a stream, a
  // log_interface (null drops them), or std::clog when none is given. ctls are the initial
  // controls (see set_control). Throws load_error("error loading file") when no reader takes the
  // data, load_error("module contains no songs") when there is no order list, or a rejected
  // control's exception.
  explicit module(std::istream &stream);
  module(std::istream &stream, std::ostream &log, const std::map<std::string, std::string> &ctls = {});
  module(std::istream &stream, std::shared_ptr<log_interface> log,
         const std::map<std::string, std::string> &ctls = {});
  // From a memory block the caller keeps alive during construction only (the song is copied).
  module(const void *data, std::size_t size, std::shared_ptr<log_interface> log = {},
         const std::map<std::string, std::string> &ctls = {});
  ~module();
  module(module &&other) noexcept;
  module &operator=(module &&other) noexcept;
  module(const module &) = delete;
  module &operator=(const module &) = delete;
  // A moved-from module may only be destroyed or assigned to.

  // Subsongs and position.
  std::int32_t subsong_count() const;
  std::vector<subsong_info> subsongs() const;
  void choose_subsong(std::int32_t subsong);  // -1 plays all subsongs in turn
  void set_repeats(std::int32_t repeats);     // negative = forever, 0 = once, n = n extra times
  double duration_seconds() const;
  double position_seconds() const;
  double seek_seconds(double seconds);
  // A marker at the order takes row 0; an order or row outside the song throws invalid_position.
  double seek_order_row(std::int32_t order, std::int32_t row);

  // Rendering; counts and results are frames. Returns fewer frames than requested only at the
  // end of the song, 0 once it has ended. Null buffers throw null_pointer, a sample rate of 0 or
  // below invalid_render_format.
  std::size_t render(std::int32_t samplerate, std::size_t count, std::int16_t *mono);
  std::size_t render(std::int32_t samplerate, std::size_t count, std::int16_t *left, std::int16_t *right);
  std::size_t render(std::int32_t samplerate, std::size_t count, std::int16_t *left, std::int16_t *right,
                     std::int16_t *rear_left, std::int16_t *rear_right);
  std::size_t render(std::int32_t samplerate, std::size_t count, float *mono);
  std::size_t render(std::int32_t samplerate, std::size_t count, float *left, float *right);
  std::size_t render(std::int32_t samplerate, std::size_t count, float *left, float *right, float *rear_left,
                     float *rear_right);
  // Interleaved: channels is 1, 2 or 4 (left, right, rear left, rear right); the buffer holds
  // count * channels samples.
  std::size_t render_interleaved(std::int32_t samplerate, std::size_t count, std::int32_t channels,
                                 std::int16_t *buffer);
  std::size_t render_interleaved(std::int32_t samplerate, std::size_t count, std::int32_t channels, float *buffer);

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
  // Throws invalid_channel for a channel outside that range.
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

  // Render parameters and controls (ctls); both throw on bad input and then change nothing.
  void set_render_parameter(render_parameter id, std::int32_t value);
  // Keys: "load.skip_samples", "load.skip_patterns", "load.skip_subsongs_init",
  // "seek.sync_samples" (booleans as integers), "play.tempo_factor", "play.pitch_factor" (reals,
  // 0 < f <= 4), "dither" (integer). Text that does not start with a number throws.
  void set_control(const std::string &key, const std::string &value);
  // The control's current value as text ("1", "0.5", ...); an unknown key throws invalid_control.
  std::string get_control(const std::string &key) const;
  static std::vector<std::string> control_keys();

  // Metadata: "type", "type_long", "container", "container_long", "tracker", "artist", "title",
  // "date", "message", "message_raw", "warnings". Values are UTF-8; unknown keys give "".
  std::vector<std::string> metadata_keys() const;
  std::string metadata_value(const std::string &key) const;

private:
  std::unique_ptr<module_core> core;
};

}  // namespace quarvel
