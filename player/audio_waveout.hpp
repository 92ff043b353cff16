// The "waveout" driver: a ring of fixed-size buffers fed to the wave-output device layer. Samples
// are interleaved into a byte queue; every full buffer's worth goes into the next free buffer of the
// ring, waiting (1 ms polls) while the device still plays them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "player/audio_waveout_alsa.hpp"
#include "player/settings.hpp"
#include "player/write_buffers.hpp"

namespace quarvel123 {

// How the buffer and period lengths split into the ring.
struct waveout_ring_geometry {
  std::uint32_t buffer_count = 2;
  std::uint32_t frames_per_buffer = 1;
};

// buffer_count = ceil(buffer_ms / period_ms), at least 2; frames_per_buffer =
// ceil((buffer_ms * samplerate / 1000) / buffer_count), at least 1. Lengths that make no sense
// (a period of 0 or less, a buffer of 0 or less or beyond ten seconds) are brought into range first.
waveout_ring_geometry waveout_geometry(std::int32_t buffer_ms, std::int32_t period_ms, std::int32_t samplerate);

class waveout_stream_raii final : public write_buffers_interface {
public:
  // Resolves the buffer (-1: 150 ms, -2: 50 ms) and period (-1: 30 ms, -2: 10 ms) placeholders in
  // `settings`, then the remaining interval placeholders. A device that cannot be opened, or that
  // fails at a write, throws output_error.
  explicit waveout_stream_raii(player_settings &settings);
  ~waveout_stream_raii() override;
  waveout_stream_raii(const waveout_stream_raii &) = delete;
  waveout_stream_raii &operator=(const waveout_stream_raii &) = delete;

  void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) override;
  void write_frames(const std::vector<const float *> &buffers, std::size_t frames) override;
  bool pause_output() override;
  bool resume_output() override;
  bool idle_ms(std::int32_t ms) override;

  std::uint32_t buffer_count() const { return ring.buffer_count; }
  std::uint32_t frames_per_buffer() const { return ring.frames_per_buffer; }
  std::uint32_t bytes_per_buffer() const { return bytes_per_buffer_; }
  bool device_open() const { return handle != nullptr; }

private:
  template <typename Sample>
  void write_samples(const std::vector<const Sample *> &buffers, std::size_t frames);
  wave_header &wait_for_free_header();
  void submit(std::size_t bytes);

  wave_out_handle handle = nullptr;
  std::int32_t channels = 2;
  std::int32_t buffer_ms = 150;
  std::uint32_t block_align = 4;
  waveout_ring_geometry ring;
  std::uint32_t bytes_per_buffer_ = 0;
  bool paused = false;
  std::vector<wave_header> headers;
  std::vector<std::vector<std::uint8_t>> buffers;
  // Interleaved bytes not yet handed to the device: queue[queue_start, end).
  std::vector<std::uint8_t> queue;
  std::size_t queue_start = 0;
};

}  // namespace quarvel123
