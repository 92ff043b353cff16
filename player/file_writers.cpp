/*
 * Takes blocks of samples held one array per channel and writes them interleaved as WAV, FLAC or
 * raw files, or to standard output. The selector builds one writer from the output type and passes
 * metadata, sample and finish calls on to it. A file writer takes blocks through write_frames
 * until finish() completes the file; its destructor also calls finish() but drops the error, so a
 * caller that wants to hear of late failures must call finish() itself. FLAC tags have to arrive
 * before the first block, while the WAV sizes are known only at the end and are patched into the
 * header then.
 */
#include "player/file_writers.hpp"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <unistd.h>

#include "player/exceptions.hpp"
#include "player/help.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

// Shifting rather than copying memory puts the low byte first on any host, as RIFF requires:
// 0x1234 is stored as 34 12.
void put_le16(unsigned char *p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put_le32(unsigned char *p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Raw output is in the machine's own byte order, so the interleave buffer is written as it is.
template <typename T> bool write_native(std::FILE *file, const std::vector<T> &samples) {
  // An empty block counts as success without reaching fwrite, since data() may be null for an
  // empty vector.
  return samples.empty() || std::fwrite(samples.data(), sizeof(T), samples.size(), file) == samples.size();
}

bool write_all(int fd, const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    // write() may accept fewer bytes than asked, for example on a pipe, so the loop moves p on by
    // what was taken and tries again with the rest.
    ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // A signal that arrives before any byte was transferred is no failure; the same range is
      // simply written again.
      if (errno == EINTR)
        continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A missing key and an empty value look the same to the caller, which lets tags_for test with
// empty() alone.
std::string value_of(const std::map<std::string, std::string> &metadata, const char *key) {
  auto it = metadata.find(key);
  return it == metadata.end() ? std::string() : it->second;
}

const std::string wave_error = "error writing wave file";

}  // namespace

std::int32_t float_to_int24(float sample) {
  // NaN is the one value unequal to itself. It has to be caught here because clamp would let it
  // through and converting NaN to an integer is undefined.
  if (!(sample == sample))
    return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  const double scaled = std::round(static_cast<double>(clamped) * 8388608.0);
  // The positive end needs this second clamp: 1.0 scales to 8388608, one more than 24 bits can
  // hold, and becomes 8388607. -1.0 gives -8388608, which fits.
  return static_cast<std::int32_t>(std::clamp(scaled, -8388608.0, 8388607.0));
}

// ---------------------------------------------------------------------------------- selector

file_audio_stream_raii::file_audio_stream_raii(const player_settings &settings, const std::string &filename,
                                               textout &log) {
  // The probe opens for reading only and must come before a writer is built, because the WAV and
  // raw constructors truncate the file at once.
  if (!settings.force_overwrite) {
    std::ifstream probe(filename, std::ios::binary);
    if (probe.is_open())
      throw exception("file already exists");
  }
  const std::string &type = settings.output_type;
  if (type == "raw")
    impl = std::make_unique<raw_stream_raii>(filename, settings, log);
  else if (type == "wav")
    impl = std::make_unique<mmio_stream_raii>(filename, settings, log);
  else if (type == "flac")
    impl = std::make_unique<flac_stream_raii>(filename, settings, log);
  else
    throw exception("file format handler '" + type + "' not found");
}

// Destroying impl runs the chosen writer's destructor, which finishes the file if finish() was not
// called.
file_audio_stream_raii::~file_audio_stream_raii() = default;

void file_audio_stream_raii::set_metadata(std::map<std::string, std::string> metadata) {
  impl->set_metadata(std::move(metadata));
}
void file_audio_stream_raii::set_next_metadata(std::map<std::string, std::string> metadata) {
  impl->set_next_metadata(std::move(metadata));
}
void file_audio_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  impl->write_frames(buffers, frames);
}
void file_audio_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  impl->write_frames(buffers, frames);
}
void file_audio_stream_raii::finish() { impl->finish(); }

// ---------------------------------------------------------------------------------- WAV

namespace {
constexpr std::size_t wave_header_size = 46;  // RIFF header 12 + fmt chunk 8+18 + data header 8
// A multiple of both sample sizes, 2 and 4 bytes, so samples of one format fill the buffer exactly
// and are not split between two flushes.
constexpr std::size_t wave_buffer_size = 64 * 1024;
}  // namespace

mmio_stream_raii::mmio_stream_raii(const std::string &filename, const player_settings &s, textout &)
    : settings(s), buffer(wave_buffer_size) {
  file = std::fopen(filename.c_str(), "w+b");
  if (!file)
    throw exception(wave_error);
  // Stereo float at 48000 Hz gives 4 bytes a sample, 8 bytes a frame and 384000 bytes a second in
  // the header below.
  const std::uint16_t sample_bytes = settings.use_float ? 4 : 2;
  const std::uint16_t block_align = static_cast<std::uint16_t>(settings.channels * sample_bytes);
  unsigned char header[wave_header_size] = {};
  std::memcpy(header + 0, "RIFF", 4);
  // A placeholder, like the one at offset 42; finish() seeks back to both once the amount of data
  // is known.
  put_le32(header + 4, 0);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  // 18 is the 16-byte basic format plus the two-byte extension length at offset 36, which is zero.
  // Format tag 3 below means IEEE float and 1 means integer PCM.
  put_le32(header + 16, 18);
  put_le16(header + 20, settings.use_float ? 3 : 1);
  put_le16(header + 22, static_cast<std::uint16_t>(settings.channels));
  put_le32(header + 24, static_cast<std::uint32_t>(settings.samplerate));
  put_le32(header + 28, static_cast<std::uint32_t>(block_align) * static_cast<std::uint32_t>(settings.samplerate));
  put_le16(header + 32, block_align);
  put_le16(header + 34, static_cast<std::uint16_t>(sample_bytes * 8));
  put_le16(header + 36, 0);
  std::memcpy(header + 38, "data", 4);
  put_le32(header + 42, 0);
  // The file is closed by hand here because the destructor does not run for an object whose
  // constructor throws.
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
    std::fclose(file);
    file = nullptr;
    throw exception(wave_error);
  }
}

mmio_stream_raii::~mmio_stream_raii() {
  try {
    finish();
  } catch (...) {
  }
  // Still open only if finish() threw while flushing. Once finish() has called fclose the pointer
  // is null, even after an error, so the file is not closed twice.
  if (file)
    std::fclose(file);
}

void mmio_stream_raii::flush_buffer() {
  if (buffered == 0)
    return;
  // buffered is reset only after a complete write; a short write throws and leaves it as it was.
  if (!file || std::fwrite(buffer.data(), 1, buffered, file) != buffered)
    throw exception(wave_error);
  buffered = 0;
}

template <typename T>
void mmio_stream_raii::write_samples(const std::vector<const T *> &buffers, std::size_t frames) {
  // After finish() the file is closed and its sizes are fixed, so late samples are dropped without
  // an error.
  if (finished)
    return;
  for (std::size_t i = 0; i < frames; ++i) {
    for (const T *channel : buffers) {
      // Flushes only when the next sample does not fit, so up to a full buffer stays in memory
      // until finish() writes it out.
      if (buffer.size() - buffered < sizeof(T))
        flush_buffer();
      // The sample size picks the branch at compile time: two bytes means int16_t, otherwise the
      // sample is a float and goes out as its bit pattern.
      if constexpr (sizeof(T) == 2)
        put_le16(&buffer[buffered], static_cast<std::uint16_t>(channel[i]));
      else
        put_le32(&buffer[buffered], float_bits(channel[i]));
      buffered += sizeof(T);
      // Counts bytes accepted, including those still buffered, in 64 bits so that the total does
      // not wrap at 4 GiB before finish() caps it.
      data_bytes += sizeof(T);
    }
  }
}

void mmio_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  write_samples(buffers, frames);
}
void mmio_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  write_samples(buffers, frames);
}

void mmio_stream_raii::finish() {
  if (finished)
    return;
  // Set before anything can throw, so that the destructor does not repeat a finish that failed.
  finished = true;
  flush_buffer();
  // RIFF sizes are 32 bits; a longer file keeps the largest size that can be stated.
  const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
  // 38 is the 46-byte header less the 8 bytes that the RIFF size leaves out. Taking it off the
  // limit keeps data_size + 38 from wrapping: 1000 data bytes give sizes 1038 and 1000.
  const std::uint32_t data_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, limit - 38));
  unsigned char size[4];
  put_le32(size, data_size + 38);
  bool ok = std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4;
  put_le32(size, data_size);
  ok = ok && std::fseek(file, 42, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4;
  // fclose stands first so that it runs even when an earlier step failed; with ok on the left, the
  // short circuit would leave the file open.
  ok = (std::fclose(file) == 0) && ok;
  file = nullptr;
  if (!ok)
    throw exception(wave_error);
}

// ---------------------------------------------------------------------------------- FLAC

std::string flac_stream_raii::encoder_text() {
  return std::string(player_name) + " " + player_version + " (libquarvel " + quarvel::library_info("library_version") +
         ", Quarvel " + quarvel::library_info("core_version") + ")";
}

std::vector<std::pair<std::string, std::string>>
flac_stream_raii::tags_for(const std::map<std::string, std::string> &metadata) {
  // Entries with empty values stay in this list; set_metadata skips them when it builds the
  // comment block.
  std::vector<std::pair<std::string, std::string>> result;
  result.emplace_back("TITLE", value_of(metadata, "title"));
  result.emplace_back("ARTIST", value_of(metadata, "artist"));
  result.emplace_back("DATE", value_of(metadata, "date"));
  result.emplace_back("COMMENT", value_of(metadata, "message"));
  const std::string type = value_of(metadata, "type");
  const std::string type_long = value_of(metadata, "type_long");
  const std::string tracker = value_of(metadata, "tracker");
  const std::string encoder = encoder_text();
  std::string source;
  if (!type.empty() && !tracker.empty())
    source = "'" + type + "' tracked music file, made with '" + tracker + "', rendered with '" + encoder + "'";
  else if (!type_long.empty())
    source = "'" + type + "' tracked music file, rendered with '" + encoder + "'";
  else if (!tracker.empty())
    source = "tracked music file, made with '" + tracker + "', rendered with '" + encoder + "'";
  else
    source = "tracked music file, rendered with '" + encoder + "'";
  result.emplace_back("SOURCEMEDIA", source);
  result.emplace_back("ENCODER", encoder);
  return result;
}

flac_stream_raii::flac_stream_raii(const std::string &name, const player_settings &s, textout &)
    : settings(s), filename(name) {
  // Only sets up the encoder. These settings must precede the init call in start(), since libFLAC
  // refuses changes to a running encoder.
  encoder = FLAC__stream_encoder_new();
  if (!encoder)
    throw exception("error creating flac encoder");
  FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(settings.channels));
  // Must agree with what the write_frames overloads deliver: float_to_int24 results for float,
  // plain 16-bit values otherwise.
  FLAC__stream_encoder_set_bits_per_sample(encoder, settings.use_float ? 24 : 16);
  FLAC__stream_encoder_set_sample_rate(encoder, static_cast<unsigned>(settings.samplerate));
  FLAC__stream_encoder_set_compression_level(encoder, 8);
}

flac_stream_raii::~flac_stream_raii() {
  try {
    finish();
  } catch (...) {
  }
  // The encoder goes first because it refers to the metadata object without owning it.
  if (encoder)
    FLAC__stream_encoder_delete(encoder);
  if (flac_metadata)
    FLAC__metadata_object_delete(flac_metadata);
}

void flac_stream_raii::set_metadata(std::map<std::string, std::string> metadata) {
  // The tags are part of the header written by start(), so later changes can no longer reach the
  // file and are ignored.
  if (encoder_started)
    return;
  tags = tags_for(metadata);
  // A second call before the first write replaces the tags of the first.
  if (flac_metadata) {
    FLAC__metadata_object_delete(flac_metadata);
    flac_metadata = nullptr;
  }
  flac_metadata = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (!flac_metadata)
    return;
  for (const auto &[name, value] : tags) {
    if (value.empty())
      continue;
    // The call allocates the entry's text, and appending with copy set to false hands that memory
    // to flac_metadata, so it is not freed here.
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    if (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()))
      FLAC__metadata_object_vorbiscomment_append_comment(flac_metadata, entry, false);
  }
  FLAC__StreamMetadata *blocks[1] = {flac_metadata};
  FLAC__stream_encoder_set_metadata(encoder, blocks, 1);
}

void flac_stream_raii::start() {
  encoder_started = true;
  // An encoder that cannot start (unwritable file, unsupported rate) would otherwise silently
  // produce no file at all.
  if (FLAC__stream_encoder_init_file(encoder, filename.c_str(), nullptr, nullptr) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // Marks the stream as done, so later writes return at once and the destructor does not try to
    // finish an encoder that never started.
    finished = true;
    throw exception("error writing flac file");
  }
}

void flac_stream_raii::process(std::size_t frames) {
  // libFLAC counts samples per channel here: 1000 stereo frames are passed as 1000, although
  // interleaved holds 2000 values.
  if (!FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), static_cast<unsigned>(frames)))
    throw exception("error writing flac file");
}

void flac_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  if (finished)
    return;
  if (!encoder_started)
    start();
  // No converter is given, so each 16-bit sample is just widened, sign included, to the int32_t
  // that libFLAC takes.
  interleave(buffers, frames, interleaved);
  process(frames);
}

void flac_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  if (finished)
    return;
  if (!encoder_started)
    start();
  interleave(buffers, frames, interleaved, [](float sample) { return float_to_int24(sample); });
  process(frames);
}

void flac_stream_raii::finish() {
  if (finished)
    return;
  finished = true;
  // If write_frames was never called, the encoder was not started and no file is created.
  if (encoder_started && !FLAC__stream_encoder_finish(encoder))
    throw exception("error writing flac file");
}

// ---------------------------------------------------------------------------------- raw

raw_stream_raii::raw_stream_raii(const std::string &filename, const player_settings &s, textout &) : settings(s) {
  file = std::fopen(filename.c_str(), "wb");
  // Writing into nothing would look like success; say so instead.
  if (!file)
    throw exception("error writing raw file");
}

raw_stream_raii::~raw_stream_raii() {
  try {
    // No further cleanup is needed, as finish() clears the pointer even when closing fails.
    finish();
  } catch (...) {
  }
}

void raw_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  // After finish() the block is still interleaved but goes nowhere, because file is null.
  interleave(buffers, frames, int16_buffer);
  if (file && !write_native(file, int16_buffer))
    throw exception("error writing raw file");
}

void raw_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  interleave(buffers, frames, float_buffer);
  if (file && !write_native(file, float_buffer))
    throw exception("error writing raw file");
}

void raw_stream_raii::finish() {
  if (!file)
    return;
  // fclose writes out what stdio still holds, so a full disk may show up only here. The pointer is
  // invalid afterwards whatever the result, hence the reset before the throw.
  const bool ok = std::fclose(file) == 0;
  file = nullptr;
  if (!ok)
    throw exception("error writing raw file");
}

// ---------------------------------------------------------------------------------- stdout

void stdout_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  interleave(buffers, frames, int16_buffer);
  // Writes to the descriptor directly, past the stdio buffer, so no flush is needed; the size is
  // in bytes, not samples.
  write_all(STDOUT_FILENO, int16_buffer.data(), int16_buffer.size() * sizeof(std::int16_t));
}

void stdout_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  interleave(buffers, frames, float_buffer);
  write_all(STDOUT_FILENO, float_buffer.data(), float_buffer.size() * sizeof(float));
}

}  // namespace quarvel123
