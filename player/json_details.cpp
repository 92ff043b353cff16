/*
 * Fills an object that keeps its keys in the order of assignment and writes it as one line; a
 * failure differs from a loaded file by its "error" key.
 */
#include "player/json_details.hpp"

#include <nlohmann/json.hpp>

namespace quarvel123 {

namespace {

// Invalid UTF-8 (a file name from disk, say) becomes U+FFFD rather than failing the line.
std::string dump_line(const nlohmann::ordered_json &object) {
  // An indent of -1 keeps the object on one line; line breaks inside a song message are escaped.
  // `false` leaves non-ASCII text as UTF-8.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::string json_details(const std::string &filename, std::int64_t size, const quarvel::module &mod) {
  nlohmann::ordered_json j;
  j["filename"] = filename;
  // A negative size means unknown and becomes null, so the key is present either way.
  if (size >= 0)
    j["size"] = size;
  else
    j["size"] = nullptr;
  for (const char *key : {"type", "type_long", "container", "container_long", "tracker", "title", "artist", "date",
                          "message", "warnings"})
    j[key] = mod.metadata_value(key);
  j["duration"] = mod.duration_seconds();
  // Made an array explicitly, so that a module without subsongs gives [] and not null.
  nlohmann::ordered_json subsongs = nlohmann::ordered_json::array();
  for (const quarvel::subsong_info &info : mod.subsongs())
    subsongs.push_back({{"duration", info.duration_seconds}, {"name", info.name}});
  j["subsongs"] = std::move(subsongs);
  j["channels"] = mod.channel_count();
  j["orders"] = mod.order_count();
  j["patterns"] = mod.pattern_count();
  j["instruments"] = mod.instrument_count();
  j["samples"] = mod.sample_count();
  return dump_line(j);
}

std::string json_failure(const std::string &filename, const std::string &message) {
  nlohmann::ordered_json j;
  j["filename"] = filename;
  j["error"] = message;
  return dump_line(j);
}

}  // namespace quarvel123
