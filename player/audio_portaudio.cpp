/*
 * Plays audio through PortAudio's blocking write calls. portaudio_raii opens and initialises the
 * library and routes its messages; the stream class holds one as a member, so the library is ready
 * before the stream opens and ends after it closes. Opening settles the device, latency and
 * intervals, writes the resolved intervals back into the settings, and tries separate channel
 * buffers before interleaved ones. That outcome decides how write_samples hands over each block.
 */
#include "player/audio_portaudio.hpp"

#include <algorithm>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include <dlfcn.h>

#include "player/audio_devices.hpp"
#include "player/audio_waveout_alsa.hpp"
#include "player/exceptions.hpp"
#include "player/sound_libraries.hpp"

namespace quarvel123 {

namespace {

// PortAudio's debug output hook is not part of its public interface and not every build exports
// it, so it is looked up at run time; where it is missing the library's messages stay internal.
using debug_print_callback = void (*)(const char *);
using set_debug_print_function = void (*)(debug_print_callback);

// The C callbacks below carry no user pointer, so their target has to live at file level. It is
// borrowed, not owned, and null means that messages are dropped.
std::ostream *debug_log = nullptr;

// Adds no newline, unlike jack_message: PortAudio's text is passed on as it comes.
void debug_print(const char *text) {
  if (debug_log != nullptr && text != nullptr)
    *debug_log << "PortAudio: " << text;
}

bool install_debug_hook(std::ostream *log) {
  auto set = reinterpret_cast<set_debug_print_function>(::dlsym(RTLD_DEFAULT, "PaUtil_SetDebugPrintFunction"));
  // Set before the lookup is tested, because jack_message writes through the same pointer even
  // where PortAudio's hook is missing.
  debug_log = log;
  if (set == nullptr)
    return false;
  set(debug_print);
  return true;
}

// JACK's callbacks stay registered; once the pointer is null they drop their text.
void remove_debug_hook() {
  auto set = reinterpret_cast<set_debug_print_function>(::dlsym(RTLD_DEFAULT, "PaUtil_SetDebugPrintFunction"));
  if (set != nullptr)
    set(nullptr);
  debug_log = nullptr;
}

// JACK, which PortAudio's JACK host API brings along, prints its own errors (such as every failed
// attempt to reach a server) on standard error. They are looked up at run time, like the hook
// above, so that nothing new is linked; with --verbose they join PortAudio's messages in the log.
using jack_message_callback = void (*)(const char *);
using set_jack_message_function = void (*)(jack_message_callback);

void jack_message(const char *text) {
  if (debug_log != nullptr && text != nullptr)
    *debug_log << "JACK: " << text << "\n";
}

// Must run after the PortAudio library is open, since only then can JACK's names be found. A name
// that is not loaded is skipped.
void route_jack_messages() {
  for (const char *name : {"jack_set_error_function", "jack_set_info_function"}) {
    auto set = reinterpret_cast<set_jack_message_function>(::dlsym(RTLD_DEFAULT, name));
    if (set != nullptr)
      set(jack_message);
  }
}

// Constructing a std::string from a null pointer is undefined, so null becomes empty text.
std::string error_text(PaError result) {
  const char *text = Pa_GetErrorText(result);
  return text != nullptr ? text : "";
}

// Only warns: used where a failure must not stop anything (closing).
void warn_on_error(PaError result, std::ostream &log) {
  if (result < 0)
    log << "PortAudio warning: " << error_text(result) << "\n";
}

// Gives -1, which the caller takes as the default device, for text that does not start with a
// number or overflows an int. Trailing text is ignored: "3abc" gives 3.
int device_index_from_text(const std::string &text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  int index = -1;
  if (!(in >> index))
    return -1;
  return index;
}

}  // namespace

// Errors are negative; zero and positive values are ordinary results. An underflow means that
// output ran dry for a moment, so it is logged and playback goes on, while other errors throw.
void check_portaudio_result(PaError result, std::ostream &log) {
  if (result >= 0)
    return;
  if (result == paOutputUnderflowed) {
    log << "PortAudio warning: " << error_text(result) << "\n";
    return;
  }
  throw portaudio_exception(error_text(result));
}

// The message hooks go in before Pa_Initialize because its search for devices is what produces
// many of the messages.
portaudio_raii::portaudio_raii(bool verbose, std::ostream &log_stream) : log(log_stream) {
  open_portaudio_library();  // before the hooks below are looked up by name
  install_debug_hook(verbose ? &log : nullptr);
  log_set = true;
  route_jack_messages();
  // PortAudio's ALSA host API makes ALSA print dozens of lines where devices are missing.
  route_alsa_messages(verbose ? &log : nullptr);
  check_portaudio_result(Pa_Initialize(), log);
  // Set only after success, as Pa_Terminate must pair with a successful Pa_Initialize.
  portaudio_initialized = true;
  if (verbose)
    log << "\n";
}

// Terminates while the hooks are still in place, so messages from the shutdown reach the log, and
// detaches the log afterwards.
portaudio_raii::~portaudio_raii() {
  if (portaudio_initialized) {
    try {
      check_portaudio_result(Pa_Terminate(), log);
    } catch (...) {
      // A destructor cannot report; the library is gone either way.
    }
    portaudio_initialized = false;
  }
  if (log_set) {
    remove_debug_hook();
    route_alsa_messages(nullptr);
    log_set = false;
  }
}

// Replaces the placeholders -1 and -2 with real values in the settings. With buffer_ms and
// period_ms both -1 and a high latency of 0.25 s, the buffer becomes 250 ms and the period min(83,
// 50) = 50 ms.
portaudio_timing resolve_portaudio_timing(player_settings &settings, double default_low_latency,
                                          double default_high_latency) {
  portaudio_timing t;
  if (settings.buffer_ms == -1) {
    t.suggested_latency = default_high_latency;
    // The cast drops the fraction: 0.0125 s is stored as 12 ms, while suggested_latency keeps the
    // exact value.
    settings.buffer_ms = static_cast<std::int32_t>(default_high_latency * 1000.0);
  } else if (settings.buffer_ms == -2) {
    t.suggested_latency = default_low_latency;
    settings.buffer_ms = static_cast<std::int32_t>(default_low_latency * 1000.0);
  } else {
    t.suggested_latency = settings.buffer_ms * 0.001;
  }
  std::int64_t frames = 0;
  // Only a period given explicitly in ui mode sets the frame count: 20 ms at 48000 Hz is 960
  // frames. Otherwise it stays 0, which leaves the block size to PortAudio. Other modes overwrite
  // the given period.
  if (settings.mode == play_mode::ui) {
    if (settings.period_ms == -1) {
      settings.period_ms = std::min(settings.buffer_ms / 3, 50);
    } else if (settings.period_ms == -2) {
      settings.period_ms = std::min(settings.buffer_ms / 3, 10);
    } else {
      frames = static_cast<std::int64_t>(settings.period_ms) * settings.samplerate / 1000;
    }
  } else {
    settings.period_ms = std::min(settings.buffer_ms / 3, 50);
  }
  // A short buffer can round down to nothing: 2 ms / 3 is 0, raised here to 1.
  if (settings.period_ms <= 0)
    settings.period_ms = 1;
  // A negative period would reach PortAudio as an enormous unsigned frame count.
  t.frames_per_buffer = frames > 0 ? static_cast<unsigned long>(frames) : 0;
  return t;
}

// Retries after any failure, not just a rejected format. The second attempt clears the flag in the
// caller's params, and its error is the one returned if both fail.
PaError open_with_interleave_fallback(PaStreamParameters &params, bool &interleaved,
                                      const std::function<PaError(const PaStreamParameters &)> &open) {
  interleaved = false;
  PaError result = open(params);
  if (result == paNoError)
    return result;
  params.sampleFormat &= ~static_cast<PaSampleFormat>(paNonInterleaved);
  result = open(params);
  if (result == paNoError)
    interleaved = true;
  return result;
}

// If the body throws, the portaudio member is already built and its destructor still ends the
// library.
portaudio_stream_blocking_raii::portaudio_stream_blocking_raii(player_settings &settings, std::ostream &log_stream)
    : log(log_stream), portaudio(settings.verbose, log_stream) {
  channels = settings.channels;

  PaDeviceIndex device = device_index_from_text(settings.device);
  // Pa_GetDefaultOutputDevice is itself negative when there is no device, hence the check before
  // the info lookup. Other negative indexes are not replaced and end in the exception.
  if (device == -1)
    device = Pa_GetDefaultOutputDevice();
  const PaDeviceInfo *info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
  // No default device, or an index PortAudio does not know.
  if (info == nullptr)
    throw portaudio_exception(error_text(paInvalidDevice) + no_sound_device_hint);
  const PaHostApiInfo *host = Pa_GetHostApiInfo(info->hostApi);

  PaStreamParameters params;
  std::memset(&params, 0, sizeof(params));
  params.device = device;
  params.channelCount = channels;
  params.sampleFormat = (settings.use_float ? paFloat32 : paInt16) | paNonInterleaved;
  params.hostApiSpecificStreamInfo = nullptr;

  // Has to wait until the device is known, because the placeholders resolve to that device's own
  // latencies.
  timing = resolve_portaudio_timing(settings, info->defaultLowOutputLatency, info->defaultHighOutputLatency);
  params.suggestedLatency = timing.suggested_latency;
  fill_interval_defaults(settings);

  if (settings.verbose) {
    log << "PortAudio:" << "\n";
    log << " device: " << device << " [ " << (host != nullptr && host->name != nullptr ? host->name : "") << " / "
        << (info->name != nullptr ? info->name : "") << " ] " << "\n";
    log << " low latency: " << info->defaultLowOutputLatency << "\n";
    log << " high latency: " << info->defaultHighOutputLatency << "\n";
    log << " suggested latency: " << params.suggestedLatency << "\n";
    log << " frames per buffer: " << timing.frames_per_buffer << "\n";
    log << " ui redraw: " << settings.period_ms << "\n";
  }

  flags = settings.dither <= 0 ? paDitherOff : paNoFlag;
  const double samplerate = settings.samplerate;
  // Passing no callback makes this a blocking stream, fed through Pa_WriteStream.
  const PaError opened = open_with_interleave_fallback(params, needs_interleave, [&](const PaStreamParameters &p) {
    return Pa_OpenStream(&stream, nullptr, &p, samplerate, timing.frames_per_buffer, flags, nullptr, nullptr);
  });
  if (opened != paNoError) {
    stream = nullptr;
    throw portaudio_exception(error_text(opened) + no_sound_device_hint);
  }
  const PaError started = Pa_StartStream(stream);
  if (started < 0) {
    // The destructor does not run when a constructor throws, so the opened stream is closed here.
    close_stream();
    throw portaudio_exception(error_text(started) + no_sound_device_hint);
  }

  if (settings.verbose) {
    // These are the values PortAudio settled on, which may differ from those requested.
    const PaStreamInfo *si = Pa_GetStreamInfo(stream);
    log << " channels: " << channels << "\n";
    log << " sampleformat: " << (settings.use_float ? "paFloat32" : "paInt16") << "\n";
    if (si != nullptr) {
      log << " latency: " << si->outputLatency << "\n";
      log << " samplerate: " << si->sampleRate << "\n";
    }
    log << "\n";
  }
}

// Clearing the pointer at the end makes a second call do nothing.
void portaudio_stream_blocking_raii::close_stream() noexcept {
  if (stream == nullptr)
    return;
  try {
    // 0 means still running, 1 already stopped, and a negative value is an error; warn_on_error
    // ignores the 1.
    const PaError stopped = Pa_IsStreamStopped(stream);
    if (stopped == 0)
      warn_on_error(Pa_StopStream(stream), log);
    else
      warn_on_error(stopped, log);
    warn_on_error(Pa_CloseStream(stream), log);
  } catch (...) {
  }
  stream = nullptr;
}

// Runs before the portaudio member is destroyed, so the stream is closed ahead of Pa_Terminate.
portaudio_stream_blocking_raii::~portaudio_stream_blocking_raii() { close_stream(); }

template <typename Sample>
void portaudio_stream_blocking_raii::write_samples(const std::vector<const Sample *> &buffers, std::size_t frames,
                                                   std::vector<Sample> &interleave) {
  if (frames == 0)
    return;
  // Fewer buffers than channels would let PortAudio read past the list.
  if (buffers.size() < static_cast<std::size_t>(channels))
    throw exception("audio output got fewer channel buffers than channels");
  if (!needs_interleave) {
    // A non-interleaved stream expects an array of channel pointers, which is what the vector's
    // data is.
    check_portaudio_result(Pa_WriteStream(stream, static_cast<const void *>(buffers.data()), frames), log);
    return;
  }
  const std::size_t chans = static_cast<std::size_t>(channels);
  // The scratch vector belongs to the stream object and keeps its capacity, so later blocks of the
  // same size need no allocation.
  interleave.resize(frames * chans);
  Sample *out = interleave.data();
  // Two channels and two frames come out as L0 R0 L1 R1.
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < chans; ++c)
      *out++ = buffers[c][i];
  check_portaudio_result(Pa_WriteStream(stream, interleave.data(), frames), log);
}

// The sample type has to match the format chosen at opening from use_float, since PortAudio sees
// only an untyped pointer.
void portaudio_stream_blocking_raii::write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) {
  write_samples(buffers, frames, interleave_int16);
}

void portaudio_stream_blocking_raii::write_frames(const std::vector<const float *> &buffers, std::size_t frames) {
  write_samples(buffers, frames, interleave_float);
}

// Pa_StopStream lets queued audio finish before it returns. The stream stays open, so
// resume_output can start it again.
bool portaudio_stream_blocking_raii::pause_output() {
  check_portaudio_result(Pa_StopStream(stream), log);
  return true;
}

bool portaudio_stream_blocking_raii::resume_output() {
  check_portaudio_result(Pa_StartStream(stream), log);
  return true;
}

bool portaudio_stream_blocking_raii::idle_ms(std::int32_t ms) {
  Pa_Sleep(std::max<std::int32_t>(ms, 0));
  return true;
}

}  // namespace quarvel123
