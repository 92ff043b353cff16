/*
 * Plays audio by turning per-channel sample arrays into interleaved bytes and feeding them, one
 * fixed-size buffer at a time, to the wave-output layer. The constructor opens the device and
 * prepares the headers; each write then appends to the byte queue and submits full buffers,
 * blocking while no header is free. Header flags are the state shared with the device layer, and
 * they turn to done when wave_out_poll runs, so the waiting loops here poll before they look. The
 * destructor plays out the remainder unless paused, then resets, unprepares and closes in that
 * order.
 */
#include "player/audio_waveout.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "player/audio_devices.hpp"
#include "player/exceptions.hpp"

namespace quarvel123 {

namespace {

constexpr std::int32_t longest_buffer_ms = 10000;

int device_id_from_text(const std::string &text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  int id = wave_mapper;
  // A failed read of text such as "abc" stores 0 in id, which would select the first device, so
  // the mapper is returned explicitly. Trailing text is ignored: "3abc" gives 3.
  if (!(in >> id))
    return wave_mapper;
  return id;
}

const char *failure_text(int result) {
  switch (result) {
  case wave_out_bad_device_id: return "no such device";
  case wave_out_bad_format: return "the device cannot play this format";
  default: return "the device failed";
  }
}

}  // namespace

// Worked in 64 bits so the products cannot overflow. With 150 ms, 30 ms and 48000 Hz, count is 5,
// total is 7200 and each buffer holds 1440 frames. With 50 ms, 30 ms and 44100 Hz, count is 2 and
// 2205 frames round up to 1103 per buffer.
waveout_ring_geometry waveout_geometry(std::int32_t buffer_ms, std::int32_t period_ms, std::int32_t samplerate) {
  const std::int64_t buffer = std::clamp<std::int64_t>(buffer_ms, 1, longest_buffer_ms);
  const std::int64_t period = std::max<std::int64_t>(period_ms, 1);
  const std::int64_t rate = std::max<std::int64_t>(samplerate, 0);
  const std::int64_t count = std::max<std::int64_t>((buffer + period - 1) / period, 2);
  const std::int64_t total = buffer * rate / 1000;
  const std::int64_t frames = std::max<std::int64_t>((total + count - 1) / count, 1);
  waveout_ring_geometry g;
  g.buffer_count = static_cast<std::uint32_t>(count);
  g.frames_per_buffer = static_cast<std::uint32_t>(std::min<std::int64_t>(frames, 0x7FFFFFFF));
  return g;
}

waveout_stream_raii::waveout_stream_raii(player_settings &settings) {
  if (settings.buffer_ms == -1)
    settings.buffer_ms = 150;
  else if (settings.buffer_ms == -2)
    settings.buffer_ms = 50;
  if (settings.period_ms == -1)
    settings.period_ms = 30;
  else if (settings.period_ms == -2)
    settings.period_ms = 10;
  fill_interval_defaults(settings);

  channels = settings.channels;
  buffer_ms = settings.buffer_ms;
  const std::uint16_t sample_bytes = settings.use_float ? 4 : 2;
  wave_format format;
  format.format_tag = settings.use_float ? wave_format_ieee_float : wave_format_pcm;
  format.bits_per_sample = static_cast<std::uint16_t>(sample_bytes * 8);
  // A negative count would wrap to a large unsigned value; as 0 it makes wave_out_open refuse the
  // format. The sample rate below is treated the same way.
  format.channels = static_cast<std::uint16_t>(std::max(channels, 0));
  format.samples_per_sec = static_cast<std::uint32_t>(std::max(settings.samplerate, 0));
  format.block_align = static_cast<std::uint16_t>(format.channels * sample_bytes);
  format.avg_bytes_per_sec = format.block_align * format.samples_per_sec;
  format.extra_size = 0;
  block_align = std::max<std::uint32_t>(format.block_align, 1);

  const int opened = wave_out_open(&handle, device_id_from_text(settings.device), format);
  // wave_out_open clears the handle first and sets it only on success, so a null handle means
  // failure and `opened` holds the reason.
  if (handle == nullptr)
    throw output_error(std::string("waveout: ") + failure_text(opened) + no_sound_device_hint);

  ring = waveout_geometry(settings.buffer_ms, settings.period_ms, settings.samplerate);
  bytes_per_buffer_ = ring.frames_per_buffer * block_align;
  // A device that did not open never gets buffers, so absurd settings cannot cost memory for nothing.
  if (handle == nullptr)
    return;
  headers.resize(ring.buffer_count);
  buffers.resize(ring.buffer_count);
  // The device layer keeps the header addresses and each header points into its buffer, so neither
  // vector may be resized after this loop.
  for (std::uint32_t i = 0; i < ring.buffer_count; ++i) {
    buffers[i].assign(bytes_per_buffer_, 0);
    headers[i].data = buffers[i].data();
    // The full length must be set before the first write, because the device sizes its period from
    // the longest prepared header.
    headers[i].buffer_length = bytes_per_buffer_;
    headers[i].flags = 0;
    wave_out_prepare_header(handle, &headers[i]);
  }
  queue.reserve(static_cast<std::size_t>(bytes_per_buffer_) * 2);
}

waveout_stream_raii::~waveout_stream_raii() {
  if (handle == nullptr)
    return;
  // A paused device would never play the rest, so quitting while paused drops it instead of waiting
  // forever.
  if (!paused) {
    const std::size_t left = queue.size() - queue_start;
    try {
      if (left > 0)
        submit(left);
    } catch (...) {
      // The device failed; there is nothing to wait for.
    }
    // Should the device stop making progress, give up after well over the time the ring needs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * std::max(buffer_ms, 0) + 2000);
    for (;;) {
      wave_out_poll(handle);
      const bool all_free = std::all_of(headers.begin(), headers.end(), [](const wave_header &h) {
        return (h.flags & whdr_inqueue) == 0 || (h.flags & whdr_done) != 0;
      });
      if (all_free || std::chrono::steady_clock::now() >= deadline)
        break;
      sleep_ms(1);
    }
  }
  // Reset takes queued headers back from the device; unpreparing one that is still queued would be
  // refused.
  wave_out_reset(handle);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    headers[i].buffer_length = bytes_per_buffer_;
    wave_out_unprepare_header(handle, &headers[i]);
  }
  wave_out_close(handle);
  handle = nullptr;
}

// A header that was never submitted has neither flag set and counts as free. The scan starts at
// the first header each time, and playback order follows submission, not position in the vector.
wave_header &waveout_stream_raii::wait_for_free_header() {
  for (;;) {
    wave_out_poll(handle);
    for (wave_header &h : headers) {
      if ((h.flags & whdr_inqueue) == 0 || (h.flags & whdr_done) != 0)
        return h;
    }
    sleep_ms(1);
  }
}

// `bytes` must fit in one buffer and be present in the queue.
void waveout_stream_raii::submit(std::size_t bytes) {
  wave_header &h = wait_for_free_header();
  std::memcpy(h.data, queue.data() + queue_start, bytes);
  // Advanced before the write, so bytes whose write fails are not submitted a second time.
  queue_start += bytes;
  h.buffer_length = static_cast<std::uint32_t>(bytes);
  const int written = wave_out_write(handle, &h);
  if (written != wave_out_ok)
    throw output_error(std::string("waveout: ") + failure_text(written) + no_sound_device_hint);
}

template <typename Sample>
void waveout_stream_raii::write_samples(const std::vector<const Sample *> &channel_buffers, std::size_t frames) {
  if (handle == nullptr || frames == 0)
    return;
  // Fewer buffers than channels would mean reading past the list.
  const std::size_t chans = std::min(channel_buffers.size(), static_cast<std::size_t>(std::max(channels, 0)));
  const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(Sample);
  // Samples of the other type are dropped: a stereo float stream has a block_align of 8, while
  // 16-bit stereo frames take 4 bytes.
  if (frame_bytes != block_align)
    return;
  std::size_t pos = queue.size();
  queue.resize(pos + frames * frame_bytes);
  std::uint8_t *out = queue.data() + pos;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
      // Channels without a source buffer are filled with silence, which keeps the frame size
      // intact.
      const Sample s = c < chans ? channel_buffers[c][i] : Sample{};
      std::memcpy(out, &s, sizeof(Sample));
      out += sizeof(Sample);
    }
  }
  // With 5760-byte buffers, 8000 queued bytes give one submit and leave 2240 for the next call.
  while (queue.size() - queue_start >= bytes_per_buffer_)
    submit(bytes_per_buffer_);
  // Keep the short remainder at the front so the queue does not grow.
  const std::size_t left = queue.size() - queue_start;
  // When nothing was submitted, source and destination are the same, which memmove permits.
  std::memmove(queue.data(), queue.data() + queue_start, left);
  queue.resize(left);
  queue_start = 0;
}

void waveout_stream_raii::write_frames(const std::vector<const std::int16_t *> &channel_buffers, std::size_t frames) {
  write_samples(channel_buffers, frames);
}

void waveout_stream_raii::write_frames(const std::vector<const float *> &channel_buffers, std::size_t frames) {
  write_samples(channel_buffers, frames);
}

bool waveout_stream_raii::pause_output() {
  wave_out_pause(handle);
  // The destructor reads this to decide whether to wait for playback.
  paused = true;
  return true;
}

bool waveout_stream_raii::resume_output() {
  wave_out_restart(handle);
  paused = false;
  return true;
}

// Sleeps without polling; finished headers are noticed at the next submit.
bool waveout_stream_raii::idle_ms(std::int32_t ms) {
  sleep_ms(ms);
  return true;
}

}  // namespace quarvel123
