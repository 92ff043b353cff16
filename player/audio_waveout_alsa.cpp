#include "player/audio_waveout_alsa.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include <alsa/asoundlib.h>

namespace quarvel123 {

struct wave_out_device {
  snd_pcm_t *pcm = nullptr;
  snd_pcm_hw_params_t *params = nullptr;  // format, channels and rate chosen at open
  snd_pcm_format_t format = SND_PCM_FORMAT_S16;
  unsigned channels = 2;
  unsigned rate = 48000;
  unsigned block_align = 4;
  bool configured = false;
  bool broken = false;      // configuration failed: writes fail without blocking
  bool paused = false;      // submitted headers are held back until restart
  bool hw_paused = false;   // ALSA itself is paused (otherwise the PCM just runs dry)
  bool can_pause = false;
  std::uint64_t frames_written = 0;
  std::vector<wave_header *> prepared;
  std::vector<wave_header *> queue;  // in submission order, which is also playback order
};

namespace {

// ALSA prints its own errors on standard error, where they would push the display about and,
// on a machine without a sound card, bury the one line that matters. They go to a log instead
// (the verbose log, when there is one) or nowhere.
std::ostream *alsa_log = nullptr;

void alsa_message(const char *, int, const char *function, int err, const char *format, ...) {
  if (alsa_log == nullptr || format == nullptr)
    return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  *alsa_log << "ALSA: " << (function != nullptr ? function : "") << ": " << text;
  if (err != 0)
    *alsa_log << ": " << snd_strerror(err);
  *alsa_log << "\n";
}

void silence_alsa() {
  static const bool done = [] {
    snd_lib_error_set_handler(alsa_message);
    return true;
  }();
  (void)done;
}

struct device_entry {
  std::string name;
  std::string description;
};

// Playback-capable PCMs the ALSA configuration advertises, in its order.
std::vector<device_entry> output_devices() {
  silence_alsa();
  std::vector<device_entry> result;
  void **hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr)
    return result;
  for (void **h = hints; *h != nullptr; ++h) {
    char *name = snd_device_name_get_hint(*h, "NAME");
    char *desc = snd_device_name_get_hint(*h, "DESC");
    char *ioid = snd_device_name_get_hint(*h, "IOID");
    const bool output = ioid == nullptr || std::string(ioid) == "Output";
    if (name != nullptr && output) {
      device_entry e;
      e.name = name;
      if (desc != nullptr) {
        e.description = desc;
        e.description = e.description.substr(0, e.description.find('\n'));
      }
      result.push_back(std::move(e));
    }
    std::free(name);
    std::free(desc);
    std::free(ioid);
  }
  snd_device_name_free_hint(hints);
  return result;
}

// The ring geometry is only known once the caller has prepared its headers, so ALSA's buffer is
// set up at the first write: one ALSA period per header, as many periods as headers.
bool configure(wave_out_device &dev) {
  if (dev.configured)
    return true;
  if (dev.broken)
    return false;
  std::uint32_t longest = 0;
  for (const wave_header *h : dev.prepared)
    longest = std::max(longest, h->buffer_length);
  snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(longest / dev.block_align, 1);
  snd_pcm_uframes_t buffer = period * std::max<snd_pcm_uframes_t>(dev.prepared.size(), 2);
  int dir = 0;
  bool ok = snd_pcm_hw_params_set_period_size_near(dev.pcm, dev.params, &period, &dir) >= 0 &&
            snd_pcm_hw_params_set_buffer_size_near(dev.pcm, dev.params, &buffer) >= 0 &&
            snd_pcm_hw_params(dev.pcm, dev.params) >= 0;
  if (ok) {
    dev.can_pause = snd_pcm_hw_params_can_pause(dev.params) == 1;
    snd_pcm_sw_params_t *sw = nullptr;
    ok = snd_pcm_sw_params_malloc(&sw) >= 0;
    if (ok) {
      // Playback starts with the first data, as a wave device does.
      ok = snd_pcm_sw_params_current(dev.pcm, sw) >= 0 && snd_pcm_sw_params_set_start_threshold(dev.pcm, sw, 1) >= 0 &&
           snd_pcm_sw_params_set_avail_min(dev.pcm, sw, period) >= 0 && snd_pcm_sw_params(dev.pcm, sw) >= 0;
      snd_pcm_sw_params_free(sw);
    }
  }
  dev.configured = ok;
  dev.broken = !ok;
  return ok;
}

// Hands the not yet written headers to ALSA, blocking while it has no room.
void pump(wave_out_device &dev) {
  for (wave_header *h : dev.queue) {
    if (dev.paused)
      return;
    if (h->written)
      continue;
    const std::uint8_t *p = h->data;
    snd_pcm_uframes_t left = h->buffer_length / dev.block_align;
    const snd_pcm_uframes_t frames = left;
    while (left > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(dev.pcm, p, left);
      if (n < 0) {
        // Underruns and suspends are recovered; anything else drops the rest of this buffer.
        if (snd_pcm_recover(dev.pcm, static_cast<int>(n), 1) < 0)
          break;
        continue;
      }
      left -= static_cast<snd_pcm_uframes_t>(n);
      p += static_cast<std::size_t>(n) * dev.block_align;
    }
    dev.frames_written += frames;
    h->end_frame = dev.frames_written;
    h->written = true;
  }
}

// Frames the device has played (or will never play) so far.
std::uint64_t played_frames(wave_out_device &dev) {
  switch (snd_pcm_state(dev.pcm)) {
  case SND_PCM_STATE_RUNNING:
  case SND_PCM_STATE_DRAINING:
  case SND_PCM_STATE_PAUSED: {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(dev.pcm, &delay) < 0)
      return dev.frames_written;
    const std::uint64_t pending = static_cast<std::uint64_t>(std::max<snd_pcm_sframes_t>(delay, 0));
    return pending >= dev.frames_written ? 0 : dev.frames_written - pending;
  }
  case SND_PCM_STATE_PREPARED: {
    // Data below the start threshold: start it rather than wait forever.
    snd_pcm_sframes_t delay = 0;
    if (dev.frames_written > 0 && snd_pcm_delay(dev.pcm, &delay) >= 0 && delay > 0 && snd_pcm_start(dev.pcm) >= 0)
      return dev.frames_written - std::min<std::uint64_t>(static_cast<std::uint64_t>(delay), dev.frames_written);
    return dev.frames_written;
  }
  case SND_PCM_STATE_XRUN:
    // Ran dry: everything written has been played.
    snd_pcm_prepare(dev.pcm);
    return dev.frames_written;
  default:
    // Set-up, suspended or disconnected: nothing queued will play any more.
    return dev.frames_written;
  }
}

void finish_header(wave_header *h) {
  h->flags &= ~whdr_inqueue;
  h->flags |= whdr_done;
  h->written = false;
}

}  // namespace

void route_alsa_messages(std::ostream *log) {
  silence_alsa();
  alsa_log = log;
}

int wave_out_open(wave_out_handle *handle, int device_id, const wave_format &format) {
  if (handle == nullptr)
    return wave_out_error;
  *handle = nullptr;
  silence_alsa();
  std::string name = "default";
  if (device_id != wave_mapper) {
    std::vector<device_entry> devices = output_devices();
    if (device_id < 0 || static_cast<std::size_t>(device_id) >= devices.size())
      return wave_out_bad_device_id;
    name = devices[static_cast<std::size_t>(device_id)].name;
  }
  snd_pcm_format_t pcm_format = SND_PCM_FORMAT_UNKNOWN;
  if (format.format_tag == wave_format_ieee_float && format.bits_per_sample == 32)
    pcm_format = SND_PCM_FORMAT_FLOAT;
  else if (format.format_tag == wave_format_pcm && format.bits_per_sample == 16)
    pcm_format = SND_PCM_FORMAT_S16;
  const unsigned bytes = format.bits_per_sample / 8u;
  if (pcm_format == SND_PCM_FORMAT_UNKNOWN || format.channels == 0 || format.samples_per_sec == 0 ||
      format.block_align != format.channels * bytes)
    return wave_out_bad_format;

  auto dev = std::make_unique<wave_out_device>();
  if (snd_pcm_open(&dev->pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0) < 0)
    return wave_out_bad_device_id;
  dev->format = pcm_format;
  dev->channels = format.channels;
  dev->rate = format.samples_per_sec;
  dev->block_align = format.block_align;
  // A wave device either plays the format as asked or refuses it; a rate other than the one asked
  // for would play at the wrong pitch.
  bool ok = snd_pcm_hw_params_malloc(&dev->params) >= 0 && snd_pcm_hw_params_any(dev->pcm, dev->params) >= 0 &&
            snd_pcm_hw_params_set_rate_resample(dev->pcm, dev->params, 1) >= 0 &&
            snd_pcm_hw_params_set_access(dev->pcm, dev->params, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
            snd_pcm_hw_params_set_format(dev->pcm, dev->params, pcm_format) >= 0 &&
            snd_pcm_hw_params_set_channels(dev->pcm, dev->params, dev->channels) >= 0 &&
            snd_pcm_hw_params_set_rate(dev->pcm, dev->params, dev->rate, 0) >= 0;
  if (!ok) {
    if (dev->params != nullptr)
      snd_pcm_hw_params_free(dev->params);
    snd_pcm_close(dev->pcm);
    return wave_out_bad_format;
  }
  *handle = dev.release();
  return wave_out_ok;
}

int wave_out_prepare_header(wave_out_handle handle, wave_header *header) {
  if (handle == nullptr)
    return wave_out_invalid_handle;
  if (header == nullptr)
    return wave_out_error;
  if ((header->flags & whdr_prepared) == 0) {
    header->flags |= whdr_prepared;
    header->written = false;
    handle->prepared.push_back(header);
    // Keeps wave_out_write free of allocation: the queue never holds more than the prepared set.
    handle->queue.reserve(handle->prepared.size());
  }
  return wave_out_ok;
}

int wave_out_write(wave_out_handle handle, wave_header *header) {
  if (handle == nullptr)
    return wave_out_invalid_handle;
  if (header == nullptr)
    return wave_out_error;
  if ((header->flags & whdr_prepared) == 0)
    return wave_out_unprepared;
  if ((header->flags & whdr_inqueue) != 0)
    return wave_out_still_playing;
  if (!configure(*handle))
    return wave_out_error;
  header->flags &= ~whdr_done;
  header->flags |= whdr_inqueue;
  header->written = false;
  handle->queue.push_back(header);
  pump(*handle);
  return wave_out_ok;
}

void wave_out_poll(wave_out_handle handle) {
  if (handle == nullptr || handle->queue.empty())
    return;
  const std::uint64_t played = played_frames(*handle);
  std::size_t finished = 0;
  for (wave_header *h : handle->queue) {
    if (!h->written || h->end_frame > played)
      break;
    finish_header(h);
    ++finished;
  }
  handle->queue.erase(handle->queue.begin(), handle->queue.begin() + static_cast<std::ptrdiff_t>(finished));
}

int wave_out_pause(wave_out_handle handle) {
  if (handle == nullptr)
    return wave_out_invalid_handle;
  if (handle->paused)
    return wave_out_ok;
  handle->paused = true;
  // Without pause support the PCM plays out what it holds and then runs dry.
  if (handle->configured && handle->can_pause && snd_pcm_state(handle->pcm) == SND_PCM_STATE_RUNNING)
    handle->hw_paused = snd_pcm_pause(handle->pcm, 1) >= 0;
  return wave_out_ok;
}

int wave_out_restart(wave_out_handle handle) {
  if (handle == nullptr)
    return wave_out_invalid_handle;
  if (!handle->paused)
    return wave_out_ok;
  handle->paused = false;
  if (handle->hw_paused) {
    handle->hw_paused = false;
    if (snd_pcm_pause(handle->pcm, 0) < 0)
      snd_pcm_prepare(handle->pcm);
  }
  pump(*handle);
  return wave_out_ok;
}

int wave_out_reset(wave_out_handle handle) {
  if (handle == nullptr)
    return wave_out_invalid_handle;
  if (handle->configured) {
    snd_pcm_drop(handle->pcm);
    snd_pcm_prepare(handle->pcm);
  }
  handle->hw_paused = false;
  for (wave_header *h : handle->queue)
    finish_header(h);
  handle->queue.clear();
  return wave_out_ok;
}

int wave_out_unprepare_header(wave_out_handle handle, wave_header *header) {
  if (handle == nullptr)
    return wave_out_invalid_handle;
  if (header == nullptr)
    return wave_out_error;
  if ((header->flags & whdr_inqueue) != 0)
    return wave_out_still_playing;
  header->flags &= ~whdr_prepared;
  auto &list = handle->prepared;
  list.erase(std::remove(list.begin(), list.end(), header), list.end());
  return wave_out_ok;
}

int wave_out_close(wave_out_handle handle) {
  if (handle == nullptr)
    return wave_out_invalid_handle;
  // Closing with buffers still queued drops them rather than leaving headers owned by a dead device.
  if (!handle->queue.empty())
    wave_out_reset(handle);
  for (wave_header *h : handle->prepared)
    h->flags &= ~whdr_prepared;
  if (handle->params != nullptr)
    snd_pcm_hw_params_free(handle->params);
  snd_pcm_close(handle->pcm);
  delete handle;
  return wave_out_ok;
}

unsigned wave_out_get_num_devs() { return static_cast<unsigned>(output_devices().size()); }

int wave_out_get_dev_caps(unsigned device_id, wave_out_caps *caps) {
  if (caps == nullptr)
    return wave_out_error;
  std::vector<device_entry> devices = output_devices();
  if (device_id >= devices.size())
    return wave_out_bad_device_id;
  const device_entry &e = devices[device_id];
  caps->product_name = e.description.empty() ? e.name : e.name + " (" + e.description + ")";
  return wave_out_ok;
}

void sleep_ms(std::int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 0))); }

}  // namespace quarvel123
