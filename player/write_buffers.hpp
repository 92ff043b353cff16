// The player's audio sink: everything the render loop hands its audio to (file writers, standard
// output, sound devices, the discarding sink of information mode) implements this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarvel123 {

class write_buffers_interface {
public:
  virtual ~write_buffers_interface() = default;

  // Song metadata (keys as the module reports them). set_metadata is for a sink that receives
  // exactly one song; set_next_metadata announces the next song of a longer stream.
  virtual void set_metadata(std::map<std::string, std::string> metadata) { (void)metadata; }
  virtual void set_next_metadata(std::map<std::string, std::string> metadata) { (void)metadata; }

  // Planar audio: buffers[j] holds channel j, `frames` samples long. The list holds one buffer per
  // output channel. The list is kept by the caller for a whole file, so passing it costs nothing.
  virtual void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) = 0;
  virtual void write_frames(const std::vector<const float *> &buffers, std::size_t frames) = 0;

  // Pausing: a sink that cannot pause returns false (the player then keeps playing).
  virtual bool pause_output() { return false; }
  virtual bool resume_output() { return false; }
  // Waits about `ms` milliseconds while paused; false when the sink cannot wait.
  virtual bool idle_ms(std::int32_t ms) {
    (void)ms;
    return false;
  }
  // True for the sink of information mode, which throws all audio away.
  virtual bool discards_output() { return false; }
};

}  // namespace quarvel123
