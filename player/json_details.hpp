// The details of --info --json: one JSON object per file, one line each (JSON Lines).
#pragma once

#include <cstdint>
#include <string>

#include "quarvel/module.hpp"

namespace quarvel123 {

// The object for a loaded file: its name and size, the metadata texts as the library decoded
// them, the duration of what plays (the chosen subsong, or all), the subsong list and the counts.
std::string json_details(const std::string &filename, std::int64_t size, const quarvel::module &mod);

// The object for a file that could not be loaded.
std::string json_failure(const std::string &filename, const std::string &message);

}  // namespace quarvel123
