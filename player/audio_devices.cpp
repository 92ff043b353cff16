/*
 * Turns a driver name into an output stream, and builds the text that lists the devices of both
 * drivers. The two jobs share no state; they meet in the numbers, since an index or id printed by
 * the list is what the matching stream constructor parses from the device setting. PortAudio is
 * initialised just for the length of its part of the list.
 */
#include "player/audio_devices.hpp"

#include <sstream>

#include <portaudio.h>

#include "player/audio_portaudio.hpp"
#include "player/audio_waveout.hpp"
#include "player/audio_waveout_alsa.hpp"
#include "player/exceptions.hpp"

namespace quarvel123 {

std::unique_ptr<write_buffers_interface> make_audio_device_stream(player_settings &settings, std::ostream &log) {
  if (settings.driver.empty() || settings.driver == "portaudio")
    return std::make_unique<portaudio_stream_blocking_raii>(settings, log);
  if (settings.driver == "waveout")
    return std::make_unique<waveout_stream_raii>(settings);
  throw exception("audio driver '" + settings.driver + "' not found");
}

std::string audio_device_list(std::ostream &warnings) {
  std::ostringstream out;
  out << " Available devices:" << "\n";
  out << "    " << "default" << ": " << "default" << "\n";

  out << " portaudio:" << "\n";
  {
    portaudio_raii portaudio(false, warnings);
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is an error code and throws here, before the loop.
    check_portaudio_result(count, warnings);
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
      // Input-only devices are skipped without renumbering, so the printed indexes can have gaps.
      if (info == nullptr || info->maxOutputChannels < 1)
        continue;
      out << "    " << i << ": ";
      const PaHostApiInfo *host = Pa_GetHostApiInfo(info->hostApi);
      if (host != nullptr && host->name != nullptr)
        out << host->name;
      else
        out << "Host API " << info->hostApi;
      if (host != nullptr && host->defaultOutputDevice == i)
        out << " (default)";
      out << " - ";
      if (info->name != nullptr)
        out << info->name;
      else
        out << "Device " << i;
      out << " (" << "high latency: " << info->defaultHighOutputLatency << ", " << "low latency: "
          << info->defaultLowOutputLatency << ")" << "\n";
    }
  }

  out << " waveout:" << "\n";
  const unsigned devices = wave_out_get_num_devs();
  for (unsigned id = 0; id < devices; ++id) {
    wave_out_caps caps;
    // wave_out_get_dev_caps lists the devices afresh, so an id counted above may be gone by now.
    if (wave_out_get_dev_caps(id, &caps) != wave_out_ok)
      continue;
    out << "    " << id << ": " << caps.product_name << "\n";
  }
  return out.str();
}

}  // namespace quarvel123
