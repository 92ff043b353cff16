// Audio sinks that write files (WAV, FLAC, raw PCM), standard output, and the sink of information
// mode that throws everything away.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

#include "player/settings.hpp"
#include "player/textout.hpp"
#include "player/write_buffers.hpp"


namespace quarvel123 {

// A sink that writes one file. finish() completes the file and reports failures by throwing;
// the destructor finishes a file that was not finished yet and swallows errors, because it may run
// while another exception is on its way. Every failure is an output_error.
class file_audio_stream_base : public write_buffers_interface {
public:
  ~file_audio_stream_base() override = default;
  virtual void finish() {}
};

// Where a writer's bytes go. A plain file is written under a temporary name beside the one asked
// for and renamed to it once complete, so that a failed or interrupted output never leaves a
// broken file under the user's name; a name that is not a plain file (a FIFO, a device, a
// symbolic link) is written in place. Every failure throws output_error(message).
class output_file {
public:
  output_file(const std::string &name, const std::string &error_message);
  // Removes the temporary file unless commit() succeeded.
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  std::FILE *stream() const { return file; }
  // The name the bytes are written to until commit().
  const std::string &writing_name() const { return temporary.empty() ? name : temporary; }
  [[noreturn]] void fail() const;
  // Flushes, closes and gives the file its name.
  void commit();

private:
  std::string name;
  std::string temporary;  // empty when written in place
  std::string message;
  std::FILE *file = nullptr;
};

// Chooses the writer for settings.output_type ("raw", "wav" or "flac", compared exactly) and
// forwards to it. Unless settings.force_overwrite, refuses a file that already exists. A deferred
// selector checks both at once but creates the file only when the first song's metadata or audio
// arrives, so that a song that does not load leaves nothing behind.
class file_audio_stream_raii final : public file_audio_stream_base {
public:
  file_audio_stream_raii(const player_settings &settings, const std::string &filename, textout &log,
                         bool deferred = false);
  ~file_audio_stream_raii() override;

  void set_metadata(std::map<std::string, std::string> metadata) override;
  void set_next_metadata(std::map<std::string, std::string> metadata) override;
  void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) override;
  void write_frames(const std::vector<const float *> &buffers, std::size_t frames) override;
  void finish() override;

  // Throws output_error for an existing file (unless forced) or an unknown type.
  static void check(const player_settings &settings, const std::string &filename);

private:
  file_audio_stream_base &writer();

  std::unique_ptr<file_audio_stream_base> impl;
  player_settings settings;
  std::string filename;
  textout &log;
};

// RIFF WAVE: "fmt " chunk of 18 bytes (PCM 16-bit or IEEE float 32-bit), then "data". The chunk
// sizes are filled in when the file is finished.
class mmio_stream_raii final : public file_audio_stream_base {
public:
  mmio_stream_raii(const std::string &filename, const player_settings &settings, textout &log);
  ~mmio_stream_raii() override;

  void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) override;
  void write_frames(const std::vector<const float *> &buffers, std::size_t frames) override;
  void finish() override;

  // The RIFF size fields are 32 bits: the "data" chunk ends where the RIFF size would pass
  // 0xFFFFFFFF, rounded down to whole frames. Writing beyond it throws output_error.
  static std::uint64_t data_limit(std::uint32_t block_align);
  // Tests set a smaller limit instead of writing gigabytes.
  void set_data_limit(std::uint64_t bytes) { limit = bytes; }

private:
  template <typename T> void write_samples(const std::vector<const T *> &buffers, std::size_t frames);
  void flush_buffer();
  [[noreturn]] void fail();

  player_settings settings;
  std::unique_ptr<output_file> out;
  std::vector<unsigned char> buffer;  // samples not yet written to the file
  std::size_t buffered = 0;
  std::uint64_t data_bytes = 0;
  std::uint64_t limit = 0;
  bool finished = false;
};

// FLAC with Vorbis-comment tags. The file is created at the first write, so that tags set before
// it (set_metadata) go into the header; 24-bit for float input, 16-bit otherwise.
class flac_stream_raii final : public file_audio_stream_base {
public:
  flac_stream_raii(const std::string &filename, const player_settings &settings, textout &log);
  ~flac_stream_raii() override;

  void set_metadata(std::map<std::string, std::string> metadata) override;
  void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) override;
  void write_frames(const std::vector<const float *> &buffers, std::size_t frames) override;
  void finish() override;

  // The "ENCODER" tag text.
  static std::string encoder_text();
  // The tags set_metadata would write for this metadata, in order (empty values included).
  static std::vector<std::pair<std::string, std::string>> tags_for(const std::map<std::string, std::string> &metadata);

  // STREAMINFO counts the frames in 36 bits; writing more throws output_error.
  static constexpr std::uint64_t frame_limit = (std::uint64_t{1} << 36) - 1;
  // Tests set a smaller limit instead of encoding days of audio.
  void set_frame_limit(std::uint64_t frames) { limit = frames; }

private:
  void start();
  void process(std::size_t frames);
  [[noreturn]] void fail();

  player_settings settings;
  std::unique_ptr<output_file> out;
  FLAC__StreamEncoder *encoder = nullptr;
  std::uint64_t frames_written = 0;
  std::uint64_t limit = frame_limit;
  bool failed = false;
  bool encoder_started = false;
  bool finished = false;
  std::vector<std::pair<std::string, std::string>> tags;
  FLAC__StreamMetadata *flac_metadata = nullptr;
  std::vector<std::int32_t> interleaved;
};

// Interleaved samples in native byte order, no header.
class raw_stream_raii final : public file_audio_stream_base {
public:
  raw_stream_raii(const std::string &filename, const player_settings &settings, textout &log);
  ~raw_stream_raii() override;

  void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) override;
  void write_frames(const std::vector<const float *> &buffers, std::size_t frames) override;
  void finish() override;

private:
  template <typename T> void write_samples(const std::vector<T> &samples);

  player_settings settings;
  std::unique_ptr<output_file> out;
  bool failed = false;
  std::vector<float> float_buffer;
  std::vector<std::int16_t> int16_buffer;
};

// Raw interleaved samples on standard output.
// A write error throws output_error; a reader that has gone away (with SIGPIPE ignored, else
// the signal ends the process) throws output_closed.
class stdout_stream_raii final : public write_buffers_interface {
public:
  // `fd` is standard output but for tests.
  explicit stdout_stream_raii(int fd = 1) : fd(fd) {}
  void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) override;
  void write_frames(const std::vector<const float *> &buffers, std::size_t frames) override;

private:
  void write_bytes(const void *data, std::size_t size);

  int fd;
  std::vector<float> float_buffer;
  std::vector<std::int16_t> int16_buffer;
};

// Information mode: nothing is written anywhere.
class void_audio_stream final : public write_buffers_interface {
public:
  void write_frames(const std::vector<const std::int16_t *> &, std::size_t) override {}
  void write_frames(const std::vector<const float *> &, std::size_t) override {}
  bool discards_output() override { return true; }
};

// Frame i, channel j -> out[i * channels + j], through `convert` where the sink stores another
// sample format. `out` is resized (its capacity is kept).
template <typename T, typename Out = T, typename Convert = std::identity>
void interleave(const std::vector<const T *> &buffers, std::size_t frames, std::vector<Out> &out,
                Convert convert = {}) {
  const std::size_t channels = buffers.size();
  if constexpr (std::is_same_v<Convert, std::identity> && std::is_same_v<T, Out>) {
    if (channels == 2) {
      out.resize(frames * 2);  // every value is written below, so no clearing
      interleave_stereo(buffers[0], buffers[1], frames, out.data());
      return;
    }
  }
  out.clear();
  out.resize(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t j = 0; j < channels; ++j)
      out[i * channels + j] = convert(buffers[j][i]);
}

// A float sample as a 24-bit integer: clamped to -1..1, scaled by 2^23, rounded half away from
// zero and clamped to the 24-bit range. NaN becomes 0.
std::int32_t float_to_int24(float sample);

}  // namespace quarvel123
