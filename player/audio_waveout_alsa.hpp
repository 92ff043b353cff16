// A small wave-output device layer over ALSA: the caller prepares a ring of fixed buffers
// ("headers"), submits filled ones and polls until the device has played them. Playback is
// single-threaded: a submitted header is written to the ALSA PCM at once (blocking while ALSA has
// no room), and the header counts as done when the PCM's playback position has passed its end.
// Failures are reported by result codes only; a device that could not be opened plays nothing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace quarvel123 {

// Result codes of the wave_out_* calls.
enum wave_out_result : int {
  wave_out_ok = 0,
  wave_out_error = 1,           // generic failure (device gone, ALSA refused)
  wave_out_bad_device_id = 2,   // no device with that id
  wave_out_invalid_handle = 5,  // null handle
  wave_out_bad_format = 32,     // the device cannot play this format
  wave_out_still_playing = 33,  // the header is still queued
  wave_out_unprepared = 34,     // the header was not prepared
};

// Device id of the system's default output.
constexpr int wave_mapper = -1;

constexpr std::uint16_t wave_format_pcm = 1;
constexpr std::uint16_t wave_format_ieee_float = 3;

struct wave_format {
  std::uint16_t format_tag = wave_format_pcm;
  std::uint16_t channels = 2;
  std::uint32_t samples_per_sec = 48000;
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits_per_sample = 16;
  std::uint16_t extra_size = 0;
};

// Header flags.
constexpr std::uint32_t whdr_done = 0x01;
constexpr std::uint32_t whdr_prepared = 0x02;
constexpr std::uint32_t whdr_inqueue = 0x10;

struct wave_header {
  std::uint8_t *data = nullptr;
  std::uint32_t buffer_length = 0;  // bytes to play (a multiple of the block alignment)
  std::uint32_t flags = 0;
  // Owned by the device while queued: the frame count at which this header's data ends.
  std::uint64_t end_frame = 0;
  bool written = false;
};

struct wave_out_device;
using wave_out_handle = wave_out_device *;

// Opens output device `device_id` (wave_mapper for the default) for `format`. On failure *handle
// is null.
int wave_out_open(wave_out_handle *handle, int device_id, const wave_format &format);
int wave_out_prepare_header(wave_out_handle handle, wave_header *header);
// Queues a prepared header; its data is handed to ALSA before the call returns unless the device
// is paused. The header stays in queue (whdr_inqueue) until wave_out_poll sees it played.
int wave_out_write(wave_out_handle handle, wave_header *header);
// Refreshes the done flags of the queued headers from the device's playback position.
void wave_out_poll(wave_out_handle handle);
int wave_out_pause(wave_out_handle handle);
int wave_out_restart(wave_out_handle handle);
// Stops playback at once, discards what is queued and marks every queued header done.
int wave_out_reset(wave_out_handle handle);
int wave_out_unprepare_header(wave_out_handle handle, wave_header *header);
int wave_out_close(wave_out_handle handle);

// Output devices, in id order: their names (what the id opens) and descriptions.
struct wave_out_caps {
  std::string product_name;
};
unsigned wave_out_get_num_devs();
int wave_out_get_dev_caps(unsigned device_id, wave_out_caps *caps);

void sleep_ms(std::int32_t ms);

// ALSA's own error messages (of this layer and of every other user of ALSA in the process, such
// as PortAudio) go to `log` from now on; null discards them. They never reach standard error.
void route_alsa_messages(std::ostream *log);

}  // namespace quarvel123
