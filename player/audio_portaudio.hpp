// The "portaudio" driver: a blocking PortAudio output stream, opened non-interleaved when the host
// API allows it and interleaved otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include <portaudio.h>

#include "player/settings.hpp"
#include "player/write_buffers.hpp"

namespace quarvel123 {

// Results of 0 or more succeed; an output underflow writes "PortAudio warning: " + text to `log`
// and succeeds; anything else throws portaudio_exception with PortAudio's error text.
void check_portaudio_result(PaError result, std::ostream &log);

// Initialises PortAudio for as long as it lives. With `verbose`, PortAudio's own debug messages
// (where the library lets a caller see them) go to `log`.
class portaudio_raii {
public:
  portaudio_raii(bool verbose, std::ostream &log);
  ~portaudio_raii();
  portaudio_raii(const portaudio_raii &) = delete;
  portaudio_raii &operator=(const portaudio_raii &) = delete;

private:
  std::ostream &log;
  bool log_set = false;
  bool portaudio_initialized = false;
};

// The buffer and period decisions of the PortAudio stream, made before it is opened.
struct portaudio_timing {
  double suggested_latency = 0.0;  // seconds
  unsigned long frames_per_buffer = 0;  // 0: PortAudio chooses
};

// Resolves buffer_ms and period_ms in place: buffer -1/-2 take the device's default high/low output
// latency (stored back as whole milliseconds); in ui mode period -1/-2 become min(buffer / 3, 50 or
// 10) and other periods fix the frames per buffer; in other modes the period is min(buffer / 3, 50)
// whatever was asked. A period of 0 or less ends up as 1.
portaudio_timing resolve_portaudio_timing(player_settings &settings, double default_low_latency,
                                          double default_high_latency);

// Opens with `params` as given; when that fails, once more interleaved. Sets `interleaved` when the
// second attempt was needed and worked. Returns the result of the last attempt.
PaError open_with_interleave_fallback(PaStreamParameters &params, bool &interleaved,
                                      const std::function<PaError(const PaStreamParameters &)> &open);

class portaudio_stream_blocking_raii final : public write_buffers_interface {
public:
  // Resolves the interval placeholders in `settings`. Throws portaudio_exception.
  portaudio_stream_blocking_raii(player_settings &settings, std::ostream &log);
  ~portaudio_stream_blocking_raii() override;
  portaudio_stream_blocking_raii(const portaudio_stream_blocking_raii &) = delete;
  portaudio_stream_blocking_raii &operator=(const portaudio_stream_blocking_raii &) = delete;

  void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) override;
  void write_frames(const std::vector<const float *> &buffers, std::size_t frames) override;
  bool pause_output() override;
  bool resume_output() override;
  bool idle_ms(std::int32_t ms) override;

  bool interleaved() const { return needs_interleave; }
  PaStreamFlags stream_flags() const { return flags; }
  unsigned long frames_per_buffer() const { return timing.frames_per_buffer; }
  double suggested_latency() const { return timing.suggested_latency; }

private:
  template <typename Sample>
  void write_samples(const std::vector<const Sample *> &buffers, std::size_t frames, std::vector<Sample> &interleave);
  void close_stream() noexcept;

  std::ostream &log;
  portaudio_raii portaudio;
  PaStream *stream = nullptr;
  bool needs_interleave = false;
  std::int32_t channels = 2;
  PaStreamFlags flags = paNoFlag;
  portaudio_timing timing;
  std::vector<float> interleave_float;
  std::vector<std::int16_t> interleave_int16;
};

}  // namespace quarvel123
