/*
 * Forwards the public calls of module to the module_core it owns. Each constructor loads the whole
 * song or throws, so a finished object has a loaded song behind it. State, range checks and errors
 * live in the core. What this layer adds is the packing of separate channel pointers into an
 * array, whose length tells the core how many channels to mix. After a move the source's core is
 * null, so that object may then only be destroyed or assigned to.
 */
#include "quarvel/module.hpp"

#include <iostream>

#include "library/module_core.h"
#include "soundlib/formats/FormatTable.h"

namespace quarvel {

std::vector<std::string> supported_extensions() { return Quarvel::SupportedExtensions(); }

// With no log given, messages go to std::clog, and the empty map leaves the controls at their
// defaults.
module::module(std::istream &stream) : core(std::make_unique<module_core>(stream, std::clog, std::map<std::string, std::string>{})) {}

// The core wraps the log stream without owning it and can write to it after loading, so the stream
// must outlive the module.
module::module(std::istream &stream, std::ostream &log, const std::map<std::string, std::string> &ctls)
    : core(std::make_unique<module_core>(stream, log, ctls)) {}

// The module shares ownership of the log. A null log is accepted: log_forwarder then drops the
// messages.
module::module(std::istream &stream, std::shared_ptr<log_interface> log, const std::map<std::string, std::string> &ctls)
    : core(std::make_unique<module_core>(stream, std::move(log), ctls)) {}

// A null pointer is accepted only together with a size of 0, which goes to the loader as empty
// input; with any other size the core throws null_pointer.
module::module(const void *data, std::size_t size, std::shared_ptr<log_interface> log,
               const std::map<std::string, std::string> &ctls)
    : core(std::make_unique<module_core>(data, size, std::move(log), ctls)) {}

// Defaulted here, where module_core.h is included, because deleting the owned core needs its full
// definition.
module::~module() = default;
module::module(module &&other) noexcept = default;
module &module::operator=(module &&other) noexcept = default;

std::int32_t module::subsong_count() const { return core->subsong_count(); }
std::vector<subsong_info> module::subsongs() const { return core->subsong_infos(); }

void module::choose_subsong(std::int32_t subsong) { core->choose_subsong(subsong); }
void module::set_repeats(std::int32_t repeats) { core->set_repeats(repeats); }
double module::duration_seconds() const { return core->duration_seconds(); }
double module::position_seconds() const { return core->position_seconds(); }
// The result is the time actually reached, which can differ from the request, since the core seeks
// to the start of a row.
double module::seek_seconds(double seconds) { return core->seek_seconds(seconds); }
double module::seek_order_row(std::int32_t order, std::int32_t row) { return core->seek_order_row(order, row); }

// The array length of 1 is what selects mono. Changing to an overload with another channel count
// between calls makes the core apply new mixer settings first.
std::size_t module::render(std::int32_t samplerate, std::size_t count, std::int16_t *mono) {
  std::int16_t *const buffers[1] = {mono};
  return core->render(samplerate, count, buffers, 1);
}
std::size_t module::render(std::int32_t samplerate, std::size_t count, std::int16_t *left, std::int16_t *right) {
  std::int16_t *const buffers[2] = {left, right};
  return core->render(samplerate, count, buffers, 2);
}
std::size_t module::render(std::int32_t samplerate, std::size_t count, std::int16_t *left, std::int16_t *right,
                           std::int16_t *rear_left, std::int16_t *rear_right) {
  std::int16_t *const buffers[4] = {left, right, rear_left, rear_right};
  return core->render(samplerate, count, buffers, 4);
}
std::size_t module::render(std::int32_t samplerate, std::size_t count, float *mono) {
  float *const buffers[1] = {mono};
  return core->render(samplerate, count, buffers, 1);
}
std::size_t module::render(std::int32_t samplerate, std::size_t count, float *left, float *right) {
  float *const buffers[2] = {left, right};
  return core->render(samplerate, count, buffers, 2);
}
std::size_t module::render(std::int32_t samplerate, std::size_t count, float *left, float *right, float *rear_left,
                           float *rear_right) {
  float *const buffers[4] = {left, right, rear_left, rear_right};
  return core->render(samplerate, count, buffers, 4);
}

// The count is in frames, so the buffer needs count * channels elements: 512 frames of stereo take
// 1024.
std::size_t module::render_interleaved(std::int32_t samplerate, std::size_t count, std::int32_t channels,
                                       std::int16_t *buffer) {
  return core->render_interleaved(samplerate, count, channels, buffer);
}
std::size_t module::render_interleaved(std::int32_t samplerate, std::size_t count, std::int32_t channels,
                                       float *buffer) {
  return core->render_interleaved(samplerate, count, channels, buffer);
}

std::int32_t module::current_speed() const { return core->current_speed(); }
std::int32_t module::current_tempo() const { return core->current_tempo(); }
std::int32_t module::current_order() const { return core->current_order(); }
std::int32_t module::current_pattern() const { return core->current_pattern(); }
std::int32_t module::current_row() const { return core->current_row(); }
std::int32_t module::active_voice_count() const { return core->active_voice_count(); }
// A channel out of range reads as level 0, while the mute methods throw for it.
float module::channel_level_left(std::int32_t channel) const { return core->channel_level_left(channel); }
float module::channel_level_right(std::int32_t channel) const { return core->channel_level_right(channel); }
std::int32_t module::channel_count() const { return core->channel_count(); }
void module::set_channel_mute(std::int32_t channel, bool mute) { core->set_channel_mute(channel, mute); }
bool module::get_channel_mute(std::int32_t channel) const { return core->get_channel_mute(channel); }
std::int32_t module::order_count() const { return core->order_count(); }
std::int32_t module::pattern_count() const { return core->pattern_count(); }
std::int32_t module::instrument_count() const { return core->instrument_count(); }
std::int32_t module::sample_count() const { return core->sample_count(); }
std::int32_t module::pattern_rows(std::int32_t pattern) const { return core->pattern_rows(pattern); }
// A pattern, row or channel that does not exist gives blank text rather than an exception.
std::string module::format_cell(std::int32_t pattern, std::int32_t row, std::int32_t channel, std::size_t width,
                                bool pad) const {
  return core->format_cell(pattern, row, channel, width, pad);
}

// The id reaches the core as a plain integer, so the values of render_parameter must stay in step
// with the core's case labels 1 to 4.
void module::set_render_parameter(render_parameter id, std::int32_t value) { core->set_render_parameter(id, value); }
void module::set_control(const std::string &key, const std::string &value) { core->set_control(key, value); }
std::string module::get_control(const std::string &key) const { return core->get_control(key); }
std::vector<std::string> module::control_keys() { return module_core::control_keys(); }
std::vector<std::string> module::metadata_keys() const { return module_core::metadata_keys(); }
std::string module::metadata_value(const std::string &key) const { return core->metadata_value(key); }

}  // namespace quarvel
