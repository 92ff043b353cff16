/*
 * Writes rendered audio as WAV, FLAC or raw files, or straight to standard output.
 * file_audio_stream_raii picks the file writer from the output type and forwards each call to it.
 * The file writers hold an output_file, which normally collects the data in a temporary file and
 * renames it to the final name on commit. Tags must arrive before the first frames, and finish()
 * must come last, because it completes the headers and commits. After a failed write a file writer
 * drops its output_file and ignores further frames.
 */
#include "player/file_writers.hpp"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

#include "player/exceptions.hpp"
#include "player/help.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

// Storing byte by byte gives little-endian fields, as RIFF needs, whatever the byte order of the
// machine.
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

// Copying the bytes is the defined way to read a float's bit pattern; a pointer cast would break
// the aliasing rules.
std::uint32_t float_bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// Raw output is in the machine's own byte order, so the interleave buffer is written as it is.
template <typename T> bool write_native(std::FILE *file, const std::vector<T> &samples) {
  return samples.empty() || std::fwrite(samples.data(), sizeof(T), samples.size(), file) == samples.size();
}

// umask() reports the mask only by replacing it, so the old value is put back at once.
mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string value_of(const std::map<std::string, std::string> &metadata, const char *key) {
  auto it = metadata.find(key);
  return it == metadata.end() ? std::string() : it->second;
}

const std::string wave_error = "error writing wave file";

}  // namespace

std::int32_t float_to_int24(float sample) {
  if (!(sample == sample))
    return 0;
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  const double scaled = std::round(static_cast<double>(clamped) * 8388608.0);
  return static_cast<std::int32_t>(std::clamp(scaled, -8388608.0, 8388607.0));
}

// ---------------------------------------------------------------------------------- output file

output_file::output_file(const std::string &filename, const std::string &error_message)
    : name(filename), message(error_message) {
  // lstat does not follow links, so a symbolic link counts as not regular and is written through
  // in place; a rename would replace the link itself. Devices and pipes take the same way.
  struct stat st {};
  const bool exists = ::lstat(name.c_str(), &st) == 0;
  if (!exists || S_ISREG(st.st_mode)) {
    // The temporary file lies beside the target so that the rename in commit() stays within one
    // file system. mkstemp replaces the X characters in pattern, which then holds the real name.
    std::string pattern = name + ".partial-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      // mkstemp makes the file private; the finished file gets the permissions of the file it
      // replaces, or those a new file would get.
      ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~current_umask()));
      file = ::fdopen(fd, "w+b");
      // A constructor that throws gets no destructor call, so the descriptor and the temporary
      // file are cleaned up here by hand.
      if (file == nullptr) {
        ::close(fd);
        ::unlink(pattern.c_str());
        fail();
      }
      temporary = pattern;
      return;
    }
    // A file that may be overwritten in a folder that may not be written to, or a name too long
    // for a temporary one beside it: written in place, then.
    if (!((exists && errno == EACCES) || errno == ENAMETOOLONG))
      fail();
  }
  file = std::fopen(name.c_str(), "w+b");
  if (file == nullptr)
    fail();
}

// A name left in temporary means that commit() did not succeed, so the partial file is removed. A
// file written in place stays as it is.
output_file::~output_file() {
  if (file != nullptr)
    std::fclose(file);
  if (!temporary.empty())
    ::unlink(temporary.c_str());
}

void output_file::fail() const { throw output_error(message); }

// Makes the file final: flush, close, then rename, so the target name appears only with complete
// contents. It works once; a second call finds file null and fails.
void output_file::commit() {
  if (file == nullptr)
    fail();
  // Buffered bytes that do not fit on the disk show up only here.
  bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
  // fclose stands first so that it runs even after a failed flush. The pointer is cleared whatever
  // the result, because the stream may not be closed again by the destructor.
  ok = std::fclose(file) == 0 && ok;
  file = nullptr;
  if (ok && !temporary.empty())
    ok = std::rename(temporary.c_str(), name.c_str()) == 0;
  if (!ok)
    fail();  // the destructor removes the temporary file
  temporary.clear();
}

// ---------------------------------------------------------------------------------- selector

void file_audio_stream_raii::check(const player_settings &settings, const std::string &filename) {
  // Both tests run before anything is created or truncated. The type test applies even when
  // overwriting is allowed, and writer() depends on it: its last branch takes whatever is neither
  // raw nor wav as flac.
  if (!settings.force_overwrite) {
    std::ifstream probe(filename, std::ios::binary);
    if (probe.is_open())
      throw output_error("file already exists");
  }
  const std::string &type = settings.output_type;
  if (type != "raw" && type != "wav" && type != "flac")
    throw output_error("file format handler '" + type + "' not found");
}

file_audio_stream_raii::file_audio_stream_raii(const player_settings &s, const std::string &name, textout &log_out,
                                               bool deferred)
    : settings(s), filename(name), log(log_out) {
  // Checked even when creation is deferred, so that a bad type or an existing file is reported
  // before any song is loaded.
  check(settings, filename);
  if (!deferred)
    writer();
}

// Creates the format writer on first use and returns the same one from then on, without checking
// again.
file_audio_stream_base &file_audio_stream_raii::writer() {
  if (impl)
    return *impl;
  // Checked again: the file may have appeared while the song was loading.
  check(settings, filename);
  const std::string &type = settings.output_type;
  if (type == "raw")
    impl = std::make_unique<raw_stream_raii>(filename, settings, log);
  else if (type == "wav")
    impl = std::make_unique<mmio_stream_raii>(filename, settings, log);
  else
    impl = std::make_unique<flac_stream_raii>(filename, settings, log);
  return *impl;
}

file_audio_stream_raii::~file_audio_stream_raii() = default;

// Setting tags is enough to create a deferred output, even if no frames follow.
void file_audio_stream_raii::set_metadata(std::map<std::string, std::string> metadata) {
  writer().set_metadata(std::move(metadata));
}
void file_audio_stream_raii::set_next_metadata(std::map<std::string, std::string> metadata) {
  writer().set_next_metadata(std::move(metadata));
}
void file_audio_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  writer().write_frames(buffers, frames);
}
void file_audio_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  writer().write_frames(buffers, frames);
}
// A deferred output that never received a song is never created.
void file_audio_stream_raii::finish() {
  if (impl)
    impl->finish();
}

// ---------------------------------------------------------------------------------- WAV

namespace {
constexpr std::size_t wave_header_size = 46;  // RIFF header 12 + fmt chunk 8+18 + data header 8
// A multiple of both sample sizes, 2 and 4, so samples fill the buffer without a gap.
constexpr std::size_t wave_buffer_size = 64 * 1024;
}  // namespace

// The largest count of data bytes that the 32-bit RIFF size allows, rounded down to whole frames.
// The RIFF size leaves out its own first 8 bytes but counts the other 38 of the header: 4294967295
// - 38 = 4294967257, which for 4-byte frames becomes 4294967256. The minimum of 1 avoids a
// division by zero.
std::uint64_t mmio_stream_raii::data_limit(std::uint32_t block_align) {
  const std::uint64_t riff_room = std::numeric_limits<std::uint32_t>::max() - (wave_header_size - 8);
  const std::uint64_t align = std::max<std::uint32_t>(block_align, 1);
  return riff_room / align * align;
}

mmio_stream_raii::mmio_stream_raii(const std::string &filename, const player_settings &s, textout &)
    : settings(s), buffer(wave_buffer_size) {
  const std::uint16_t sample_bytes = settings.use_float ? 4 : 2;
  // One frame over all channels: stereo takes 4 bytes with 16-bit samples and 8 with floats.
  const std::uint16_t block_align = static_cast<std::uint16_t>(settings.channels * sample_bytes);
  limit = data_limit(block_align);
  // The rate and the bytes per second are 32-bit fields too.
  const std::uint64_t bytes_per_second = std::uint64_t{block_align} * static_cast<std::uint64_t>(settings.samplerate);
  if (settings.samplerate <= 0 || bytes_per_second > std::numeric_limits<std::uint32_t>::max())
    throw output_error("sample rate too high for a wave file");
  out = std::make_unique<output_file>(filename, wave_error);
  unsigned char header[wave_header_size] = {};
  std::memcpy(header + 0, "RIFF", 4);
  // The sizes at offsets 4 and 42 are not known yet; finish() goes back and fills them in.
  put_le32(header + 4, 0);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  put_le32(header + 16, 18);
  // Format tag 3 is IEEE float, 1 is integer PCM.
  put_le16(header + 20, settings.use_float ? 3 : 1);
  put_le16(header + 22, static_cast<std::uint16_t>(settings.channels));
  put_le32(header + 24, static_cast<std::uint32_t>(settings.samplerate));
  put_le32(header + 28, static_cast<std::uint32_t>(bytes_per_second));
  put_le16(header + 32, block_align);
  put_le16(header + 34, static_cast<std::uint16_t>(sample_bytes * 8));
  // Length of the format extension, here none; these two bytes are why the fmt chunk has 18 bytes
  // and not 16.
  put_le16(header + 36, 0);
  std::memcpy(header + 38, "data", 4);
  put_le32(header + 42, 0);
  if (std::fwrite(header, 1, sizeof header, out->stream()) != sizeof header)
    fail();
}

// A writer dropped without finish() still completes and commits its file. Errors are swallowed,
// since a destructor must not throw; a caller who needs to see them calls finish() itself.
mmio_stream_raii::~mmio_stream_raii() {
  try {
    finish();
  } catch (...) {
  }
}

// finished is set before the file goes, so later writes and the finish() in the destructor return
// early and do not touch the null out.
void mmio_stream_raii::fail() {
  finished = true;
  out.reset();  // removes what was written
  throw output_error(wave_error);
}

void mmio_stream_raii::flush_buffer() {
  if (buffered == 0)
    return;
  if (!out || std::fwrite(buffer.data(), 1, buffered, out->stream()) != buffered)
    fail();
  buffered = 0;
}

template <typename T>
void mmio_stream_raii::write_samples(const std::vector<const T *> &buffers, std::size_t frames) {
  if (finished)
    return;
  // The whole block is tested before its first sample is stored, so data_bytes never passes the
  // limit and finish() can narrow it to 32 bits. The sum is done in 64 bits to keep it from
  // wrapping. With 4-byte frames the last one that fits is number 1073741814.
  if (data_bytes + std::uint64_t{frames} * buffers.size() * sizeof(T) > limit) {
    finished = true;
    out.reset();
    throw output_error("wave file too long: RIFF sizes end at 4 GiB");
  }
  for (std::size_t i = 0; i < frames; ++i) {
    for (const T *channel : buffers) {
      if (buffer.size() - buffered < sizeof(T))
        flush_buffer();
      // Two-byte samples keep their two's complement bits, so -1 is stored as FF FF; floats are
      // stored as their bit pattern.
      if constexpr (sizeof(T) == 2)
        put_le16(&buffer[buffered], static_cast<std::uint16_t>(channel[i]));
      else
        put_le32(&buffer[buffered], float_bits(channel[i]));
      buffered += sizeof(T);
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
  // The buffered tail has to reach the file before the seeks below, or it would land behind the
  // patched header fields.
  flush_buffer();
  finished = true;
  // Within the limit, so both sizes fit their 32 bits.
  unsigned char size[4];
  // One second of 16-bit stereo at 48000 Hz has 192000 data bytes, so 192038 goes to offset 4 and
  // 192000 to offset 42. An output that cannot seek fails here.
  put_le32(size, static_cast<std::uint32_t>(data_bytes + wave_header_size - 8));
  std::FILE *file = out->stream();
  bool ok = std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4;
  put_le32(size, static_cast<std::uint32_t>(data_bytes));
  ok = ok && std::fseek(file, 42, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4;
  if (!ok)
    fail();
  // Released before committing, so that a failing commit leaves no writer holding the file.
  std::unique_ptr<output_file> done = std::move(out);
  done->commit();
}

// ---------------------------------------------------------------------------------- FLAC

std::string flac_stream_raii::encoder_text() {
  return std::string(player_name) + " " + player_version + " (libquarvel " + quarvel::library_info("library_version") +
         ", Quarvel " + quarvel::library_info("core_version") + ")";
}

// Builds the tag list from the song's metadata. Keys that are missing give empty values, which
// stay in the list and are left out later by set_metadata(). With type "xm" and tracker "T" the
// source text starts with 'xm' tracked music file, made with 'T'.
std::vector<std::pair<std::string, std::string>>
flac_stream_raii::tags_for(const std::map<std::string, std::string> &metadata) {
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

namespace {

const std::string flac_error = "error writing flac file";

// The encoder writes through these into the writer's own file, so that every failed write is seen
// and the file stays the writer's to remove.
FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder *, const FLAC__byte data[], size_t bytes,
                                          uint32_t, uint32_t, void *client) {
  return std::fwrite(data, 1, bytes, static_cast<std::FILE *>(client)) == bytes
             ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
             : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// The encoder seeks back at the end to complete its stream header. For a pipe the answer is
// "unsupported", not "error", so the encoder can go on without that rewrite.
FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *client) {
  if (::fseeko(static_cast<std::FILE *>(client), static_cast<off_t>(offset), SEEK_SET) == 0)
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  return errno == ESPIPE ? FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *client) {
  const off_t at = ::ftello(static_cast<std::FILE *>(client));
  if (at < 0)
    return errno == ESPIPE ? FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED : FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

}  // namespace

flac_stream_raii::flac_stream_raii(const std::string &name, const player_settings &s, textout &) : settings(s) {
  encoder = FLAC__stream_encoder_new();
  if (!encoder)
    throw output_error("error creating flac encoder");
  FLAC__stream_encoder_set_channels(encoder, static_cast<unsigned>(settings.channels));
  // Must agree with write_frames(): float samples are converted to 24-bit integers, 16-bit ones
  // are passed on unchanged. Calling the 16-bit overload with use_float set would give audio 256
  // times too quiet.
  FLAC__stream_encoder_set_bits_per_sample(encoder, settings.use_float ? 24 : 16);
  FLAC__stream_encoder_set_sample_rate(encoder, static_cast<unsigned>(settings.samplerate));
  FLAC__stream_encoder_set_compression_level(encoder, 8);
  try {
    out = std::make_unique<output_file>(name, flac_error);
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the encoder is released here.
    FLAC__stream_encoder_delete(encoder);
    throw;
  }
}

// finish() comes first because the encoder still uses both the file and the tag block. The encoder
// only refers to the block, which therefore has to live until encoding has ended.
flac_stream_raii::~flac_stream_raii() {
  try {
    finish();
  } catch (...) {
  }
  if (encoder)
    FLAC__stream_encoder_delete(encoder);
  if (flac_metadata)
    FLAC__metadata_object_delete(flac_metadata);
}

void flac_stream_raii::set_metadata(std::map<std::string, std::string> metadata) {
  // The tags are written when the encoder starts, so later ones could no longer reach the file.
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
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    // The call allocates the entry and refuses names or values that are not valid in a Vorbis
    // comment; such a tag is skipped without failing the file. Appending with false hands the
    // allocated memory to the block instead of copying it.
    if (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name.c_str(), value.c_str()))
      FLAC__metadata_object_vorbiscomment_append_comment(flac_metadata, entry, false);
  }
  FLAC__StreamMetadata *blocks[1] = {flac_metadata};
  FLAC__stream_encoder_set_metadata(encoder, blocks, 1);
}

// Finishing the encoder may still write through the callbacks, so the FILE must be open until
// then. Its result is ignored, as an error is thrown anyway.
void flac_stream_raii::fail() {
  finished = true;
  // The encoder lets go of the file before the file goes.
  if (encoder_started)
    FLAC__stream_encoder_finish(encoder);
  encoder_started = false;
  out.reset();
  throw output_error(flac_error);
}

void flac_stream_raii::start() {
  encoder_started = true;
  // Set-up problems (such as a rate the encoder refuses) show up here.
  if (FLAC__stream_encoder_init_stream(encoder, flac_write, flac_seek, flac_tell, nullptr, out->stream()) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    // Reset so that fail() does not finish an encoder that was never initialised.
    encoder_started = false;
    fail();
  }
}

void flac_stream_raii::process(std::size_t frames) {
  // Tested before encoding, so an overlong song is given up with its own message and its temporary
  // file is removed.
  if (frames_written + frames > limit) {
    finished = true;
    if (encoder_started)
      FLAC__stream_encoder_finish(encoder);
    encoder_started = false;
    out.reset();
    throw output_error("flac file too long: its header counts at most 2^36 frames");
  }
  // The count is frames per channel, not single values: 1024 stereo frames mean 2048 entries in
  // interleaved.
  if (!FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), static_cast<unsigned>(frames)))
    fail();
  frames_written += frames;
}

void flac_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  if (finished)
    return;
  if (!encoder_started)
    start();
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
  // A song without audio still gives a file that decodes.
  if (!encoder_started)
    start();
  // Writes the last, possibly short block and completes the header, so it has to run before
  // commit() closes the file. encoder_started is cleared on failure too, which keeps fail() from
  // finishing the encoder a second time.
  if (!FLAC__stream_encoder_finish(encoder)) {
    encoder_started = false;
    fail();
  }
  encoder_started = false;
  finished = true;
  // Released before committing, so that a failing commit leaves no writer holding the file.
  std::unique_ptr<output_file> done = std::move(out);
  done->commit();
}

// ---------------------------------------------------------------------------------- raw

raw_stream_raii::raw_stream_raii(const std::string &filename, const player_settings &s, textout &)
    : settings(s), out(std::make_unique<output_file>(filename, "error writing raw file")) {}

raw_stream_raii::~raw_stream_raii() {
  try {
    finish();
  } catch (...) {
  }
}

// Blocks that arrive after a failure or after finish() are ignored. A short write drops the file
// and throws once.
template <typename T> void raw_stream_raii::write_samples(const std::vector<T> &samples) {
  if (failed || !out)
    return;
  if (!write_native(out->stream(), samples)) {
    failed = true;
    out.reset();
    throw output_error("error writing raw file");
  }
}

void raw_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  interleave(buffers, frames, int16_buffer);
  write_samples(int16_buffer);
}

void raw_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  interleave(buffers, frames, float_buffer);
  write_samples(float_buffer);
}

void raw_stream_raii::finish() {
  if (failed || !out)
    return;
  // Moving out leaves it null, so the finish() in the destructor does nothing after an explicit
  // one, even if the commit threw.
  std::unique_ptr<output_file> done = std::move(out);
  done->commit();
}

// ---------------------------------------------------------------------------------- stdout

void stdout_stream_raii::write_bytes(const void *data, std::size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      // A signal interrupted the call before anything was written, so the same bytes are tried
      // again.
      if (errno == EINTR)
        continue;
      // EPIPE is seen only when SIGPIPE is ignored or handled; by default the signal ends the
      // process first.
      if (errno == EPIPE)
        throw output_closed{};
      throw output_error("error writing to standard output");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void stdout_stream_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  interleave(buffers, frames, int16_buffer);
  write_bytes(int16_buffer.data(), int16_buffer.size() * sizeof(std::int16_t));
}

void stdout_stream_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  interleave(buffers, frames, float_buffer);
  write_bytes(float_buffer.data(), float_buffer.size() * sizeof(float));
}

}  // namespace quarvel123
