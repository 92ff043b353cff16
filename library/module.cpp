#include "quarvel/module.hpp"

// Temporary frame: until the engine can load songs, every construction fails the way a file
// that no reader accepts fails.
namespace quarvel {

std::vector<std::string> supported_extensions() { return {}; }

module::module(std::istream &, std::ostream &, const std::map<std::string, std::string> &) {
  throw exception("error loading file");
}
module::~module() = default;

void module::choose_subsong(std::int32_t) {}
void module::set_repeats(std::int32_t) {}
double module::duration_seconds() const { return 0.0; }
double module::position_seconds() const { return 0.0; }
double module::seek_seconds(double) { return 0.0; }
double module::seek_order_row(std::int32_t, std::int32_t) { return 0.0; }
std::size_t module::render(std::int32_t, std::size_t, std::int16_t *) { return 0; }
std::size_t module::render(std::int32_t, std::size_t, std::int16_t *, std::int16_t *) { return 0; }
std::size_t module::render(std::int32_t, std::size_t, std::int16_t *, std::int16_t *, std::int16_t *,
                           std::int16_t *) {
  return 0;
}
std::size_t module::render(std::int32_t, std::size_t, float *) { return 0; }
std::size_t module::render(std::int32_t, std::size_t, float *, float *) { return 0; }
std::size_t module::render(std::int32_t, std::size_t, float *, float *, float *, float *) { return 0; }
std::int32_t module::current_speed() const { return 0; }
std::int32_t module::current_tempo() const { return 0; }
std::int32_t module::current_order() const { return 0; }
std::int32_t module::current_pattern() const { return 0; }
std::int32_t module::current_row() const { return 0; }
std::int32_t module::active_voice_count() const { return 0; }
float module::channel_level_left(std::int32_t) const { return 0.0f; }
float module::channel_level_right(std::int32_t) const { return 0.0f; }
std::int32_t module::channel_count() const { return 0; }
std::int32_t module::order_count() const { return 0; }
std::int32_t module::pattern_count() const { return 0; }
std::int32_t module::instrument_count() const { return 0; }
std::int32_t module::sample_count() const { return 0; }
std::int32_t module::pattern_rows(std::int32_t) const { return 0; }
std::string module::format_cell(std::int32_t, std::int32_t, std::int32_t, std::size_t width, bool pad) const {
  return pad ? std::string(width, ' ') : std::string();
}
void module::set_render_parameter(std::int32_t, std::int32_t) {}
void module::set_control(const std::string &, const std::string &) {}
std::vector<std::string> module::metadata_keys() const {
  return {"type", "type_long", "container", "container_long", "tracker", "artist",
          "title", "date", "message", "message_raw", "warnings"};
}
std::string module::metadata_value(const std::string &) const { return {}; }

}  // namespace quarvel
